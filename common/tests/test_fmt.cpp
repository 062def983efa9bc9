// Formatted and list-directed output.  Every expected string in these tables
// was written by the compiler runtime's own formatted WRITE for the same
// layout and value (REAL(4) rows use float values, REAL(8) rows doubles).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/testing/korva_test.h"
#include "common/fmt.h"

using namespace korva;

namespace {

// One row of the runtime table: a layout holding one real edit, a value and the exact text
// expected. REAL(4) rows reach format as the float's own binary value. So 9.9999f gives "
// 0.99999E+01" in E12.5, but E10.4 rounds the same value up to "0.1000E+02".
struct FieldCase {
    const char* layout;
    double value;  // float literals are exact in a double
    const char* want;
};

// Each value is tried under a fixed set of layouts, first the float set and then the double set.
// Worked cases: F5.0 settles ties to even, so 0.5 gives "   0.", 2.5 gives "   2." and 3.5 gives "
// 4.". F4.2 of -0.001 drops the leading zero to fit as "-.00". F4.2 of 100 needs six characters
// and becomes "****". E15.7 of 1e100 has a three-digit exponent, so the E is dropped: "+101".
const FieldCase kFields[] = {
    {"(F6.2)", 0.125f, "  0.12"},
    {"(F4.2)", 0.125f, "0.12"},
    {"(F3.1)", 0.125f, "0.1"},
    {"(F5.0)", 0.125f, "   0."},
    {"(E12.5)", 0.125f, " 0.12500E+00"},
    {"(E10.4)", 0.125f, "0.1250E+00"},
    {"(G12.5)", 0.125f, " 0.12500    "},
    {"(1PE12.4)", 0.125f, "  1.2500E-01"},
    {"(F6.2)", 0.375f, "  0.38"},
    {"(F4.2)", 0.375f, "0.38"},
    {"(F3.1)", 0.375f, "0.4"},
    {"(F5.0)", 0.375f, "   0."},
    {"(E12.5)", 0.375f, " 0.37500E+00"},
    {"(E10.4)", 0.375f, "0.3750E+00"},
    {"(G12.5)", 0.375f, " 0.37500    "},
    {"(1PE12.4)", 0.375f, "  3.7500E-01"},
    {"(F6.2)", 2.5f, "  2.50"},
    {"(F4.2)", 2.5f, "2.50"},
    {"(F3.1)", 2.5f, "2.5"},
    {"(F5.0)", 2.5f, "   2."},
    {"(E12.5)", 2.5f, " 0.25000E+01"},
    {"(E10.4)", 2.5f, "0.2500E+01"},
    {"(G12.5)", 2.5f, "  2.5000    "},
    {"(1PE12.4)", 2.5f, "  2.5000E+00"},
    {"(F6.2)", 3.5f, "  3.50"},
    {"(F4.2)", 3.5f, "3.50"},
    {"(F3.1)", 3.5f, "3.5"},
    {"(F5.0)", 3.5f, "   4."},
    {"(E12.5)", 3.5f, " 0.35000E+01"},
    {"(E10.4)", 3.5f, "0.3500E+01"},
    {"(G12.5)", 3.5f, "  3.5000    "},
    {"(1PE12.4)", 3.5f, "  3.5000E+00"},
    {"(F6.2)", -0.001f, " -0.00"},
    {"(F4.2)", -0.001f, "-.00"},
    {"(F3.1)", -0.001f, "-.0"},
    {"(F5.0)", -0.001f, "  -0."},
    {"(E12.5)", -0.001f, "-0.10000E-02"},
    {"(E10.4)", -0.001f, "-.1000E-02"},
    {"(G12.5)", -0.001f, "-0.10000E-02"},
    {"(1PE12.4)", -0.001f, " -1.0000E-03"},
    {"(F6.2)", 0.0f, "  0.00"},
    {"(F4.2)", 0.0f, "0.00"},
    {"(F3.1)", 0.0f, "0.0"},
    {"(F5.0)", 0.0f, "   0."},
    {"(E12.5)", 0.0f, " 0.00000E+00"},
    {"(E10.4)", 0.0f, "0.0000E+00"},
    {"(G12.5)", 0.0f, "  0.0000    "},
    {"(1PE12.4)", 0.0f, "  0.0000E+00"},
    {"(F6.2)", -0.0f, " -0.00"},
    {"(F4.2)", -0.0f, "-.00"},
    {"(F3.1)", -0.0f, "-.0"},
    {"(F5.0)", -0.0f, "  -0."},
    {"(E12.5)", -0.0f, "-0.00000E+00"},
    {"(E10.4)", -0.0f, "-.0000E+00"},
    {"(G12.5)", -0.0f, " -0.0000    "},
    {"(1PE12.4)", -0.0f, " -0.0000E+00"},
    {"(F6.2)", 100.0f, "100.00"},
    {"(F4.2)", 100.0f, "****"},
    {"(F3.1)", 100.0f, "***"},
    {"(F5.0)", 100.0f, " 100."},
    {"(E12.5)", 100.0f, " 0.10000E+03"},
    {"(E10.4)", 100.0f, "0.1000E+03"},
    {"(G12.5)", 100.0f, "  100.00    "},
    {"(1PE12.4)", 100.0f, "  1.0000E+02"},
    {"(F6.2)", 1.0e10f, "******"},
    {"(F4.2)", 1.0e10f, "****"},
    {"(F3.1)", 1.0e10f, "***"},
    {"(F5.0)", 1.0e10f, "*****"},
    {"(E12.5)", 1.0e10f, " 0.10000E+11"},
    {"(E10.4)", 1.0e10f, "0.1000E+11"},
    {"(G12.5)", 1.0e10f, " 0.10000E+11"},
    {"(1PE12.4)", 1.0e10f, "  1.0000E+10"},
    {"(F6.2)", 0.5f, "  0.50"},
    {"(F4.2)", 0.5f, "0.50"},
    {"(F3.1)", 0.5f, "0.5"},
    {"(F5.0)", 0.5f, "   0."},
    {"(E12.5)", 0.5f, " 0.50000E+00"},
    {"(E10.4)", 0.5f, "0.5000E+00"},
    {"(G12.5)", 0.5f, " 0.50000    "},
    {"(1PE12.4)", 0.5f, "  5.0000E-01"},
    {"(F6.2)", -0.5f, " -0.50"},
    {"(F4.2)", -0.5f, "-.50"},
    {"(F3.1)", -0.5f, "-.5"},
    {"(F5.0)", -0.5f, "  -0."},
    {"(E12.5)", -0.5f, "-0.50000E+00"},
    {"(E10.4)", -0.5f, "-.5000E+00"},
    {"(G12.5)", -0.5f, "-0.50000    "},
    {"(1PE12.4)", -0.5f, " -5.0000E-01"},
    {"(F6.2)", 9.9999f, " 10.00"},
    {"(F4.2)", 9.9999f, "****"},
    {"(F3.1)", 9.9999f, "***"},
    {"(F5.0)", 9.9999f, "  10."},
    {"(E12.5)", 9.9999f, " 0.99999E+01"},
    {"(E10.4)", 9.9999f, "0.1000E+02"},
    {"(G12.5)", 9.9999f, "  9.9999    "},
    {"(1PE12.4)", 9.9999f, "  9.9999E+00"},
    {"(F6.2)", 12345.678f, "******"},
    {"(F4.2)", 12345.678f, "****"},
    {"(F3.1)", 12345.678f, "***"},
    {"(F5.0)", 12345.678f, "*****"},
    {"(E12.5)", 12345.678f, " 0.12346E+05"},
    {"(E10.4)", 12345.678f, "0.1235E+05"},
    {"(G12.5)", 12345.678f, "  12346.    "},
    {"(1PE12.4)", 12345.678f, "  1.2346E+04"},
    {"(F6.2)", 1.0e-5f, "  0.00"},
    {"(F4.2)", 1.0e-5f, "0.00"},
    {"(F3.1)", 1.0e-5f, "0.0"},
    {"(F5.0)", 1.0e-5f, "   0."},
    {"(E12.5)", 1.0e-5f, " 0.10000E-04"},
    {"(E10.4)", 1.0e-5f, "0.1000E-04"},
    {"(G12.5)", 1.0e-5f, " 0.10000E-04"},
    {"(1PE12.4)", 1.0e-5f, "  1.0000E-05"},
    {"(F6.2)", 0.125, "  0.12"},
    {"(F12.3)", 0.125, "       0.125"},
    {"(E15.7)", 0.125, "  0.1250000E+00"},
    {"(E11.5)", 0.125, "0.12500E+00"},
    {"(D12.4)", 0.125, "  0.1250D+00"},
    {"(G15.7)", 0.125, "  0.1250000    "},
    {"(ES12.4)", 0.125, "  1.2500E-01"},
    {"(E12.4E3)", 0.125, " 0.1250E+000"},
    {"(F6.2)", 0.375, "  0.38"},
    {"(F12.3)", 0.375, "       0.375"},
    {"(E15.7)", 0.375, "  0.3750000E+00"},
    {"(E11.5)", 0.375, "0.37500E+00"},
    {"(D12.4)", 0.375, "  0.3750D+00"},
    {"(G15.7)", 0.375, "  0.3750000    "},
    {"(ES12.4)", 0.375, "  3.7500E-01"},
    {"(E12.4E3)", 0.375, " 0.3750E+000"},
    {"(F6.2)", 2.5, "  2.50"},
    {"(F12.3)", 2.5, "       2.500"},
    {"(E15.7)", 2.5, "  0.2500000E+01"},
    {"(E11.5)", 2.5, "0.25000E+01"},
    {"(D12.4)", 2.5, "  0.2500D+01"},
    {"(G15.7)", 2.5, "   2.500000    "},
    {"(ES12.4)", 2.5, "  2.5000E+00"},
    {"(E12.4E3)", 2.5, " 0.2500E+001"},
    {"(F6.2)", 1.005, "  1.00"},
    {"(F12.3)", 1.005, "       1.005"},
    {"(E15.7)", 1.005, "  0.1005000E+01"},
    {"(E11.5)", 1.005, "0.10050E+01"},
    {"(D12.4)", 1.005, "  0.1005D+01"},
    {"(G15.7)", 1.005, "   1.005000    "},
    {"(ES12.4)", 1.005, "  1.0050E+00"},
    {"(E12.4E3)", 1.005, " 0.1005E+001"},
    {"(F6.2)", 2.675, "  2.67"},
    {"(F12.3)", 2.675, "       2.675"},
    {"(E15.7)", 2.675, "  0.2675000E+01"},
    {"(E11.5)", 2.675, "0.26750E+01"},
    {"(D12.4)", 2.675, "  0.2675D+01"},
    {"(G15.7)", 2.675, "   2.675000    "},
    {"(ES12.4)", 2.675, "  2.6750E+00"},
    {"(E12.4E3)", 2.675, " 0.2675E+001"},
    {"(F6.2)", -0.001, " -0.00"},
    {"(F12.3)", -0.001, "      -0.001"},
    {"(E15.7)", -0.001, " -0.1000000E-02"},
    {"(E11.5)", -0.001, "-.10000E-02"},
    {"(D12.4)", -0.001, " -0.1000D-02"},
    {"(G15.7)", -0.001, " -0.1000000E-02"},
    {"(ES12.4)", -0.001, " -1.0000E-03"},
    {"(E12.4E3)", -0.001, "-0.1000E-002"},
    {"(F6.2)", 1e100, "******"},
    {"(F12.3)", 1e100, "************"},
    {"(E15.7)", 1e100, "  0.1000000+101"},
    {"(E11.5)", 1e100, "0.10000+101"},
    {"(D12.4)", 1e100, "  0.1000+101"},
    {"(G15.7)", 1e100, "  0.1000000+101"},
    {"(ES12.4)", 1e100, "  1.0000+100"},
    {"(E12.4E3)", 1e100, " 0.1000E+101"},
    {"(F6.2)", 1e-100, "  0.00"},
    {"(F12.3)", 1e-100, "       0.000"},
    {"(E15.7)", 1e-100, "  0.1000000E-99"},
    {"(E11.5)", 1e-100, "0.10000E-99"},
    {"(D12.4)", 1e-100, "  0.1000D-99"},
    {"(G15.7)", 1e-100, "  0.1000000E-99"},
    {"(ES12.4)", 1e-100, "  1.0000-100"},
    {"(E12.4E3)", 1e-100, " 0.1000E-099"},
    {"(F6.2)", 123456789.123, "******"},
    {"(F12.3)", 123456789.123, "************"},
    {"(E15.7)", 123456789.123, "  0.1234568E+09"},
    {"(E11.5)", 123456789.123, "0.12346E+09"},
    {"(D12.4)", 123456789.123, "  0.1235D+09"},
    {"(G15.7)", 123456789.123, "  0.1234568E+09"},
    {"(ES12.4)", 123456789.123, "  1.2346E+08"},
    {"(E12.4E3)", 123456789.123, " 0.1235E+009"},
    {"(F6.2)", 0.0123, "  0.01"},
    {"(F12.3)", 0.0123, "       0.012"},
    {"(E15.7)", 0.0123, "  0.1230000E-01"},
    {"(E11.5)", 0.0123, "0.12300E-01"},
    {"(D12.4)", 0.0123, "  0.1230D-01"},
    {"(G15.7)", 0.0123, "  0.1230000E-01"},
    {"(ES12.4)", 0.0123, "  1.2300E-02"},
    {"(E12.4E3)", 0.0123, " 0.1230E-001"},
    // more fields from the same runtime
    {"(F8.4)", 100.0f, "100.0000"},
    {"(E10.5)", -1.0f, "**********"},
    {"(E15.7)", 0.0123f, "  0.1230000E-01"},
    {"(E12.4)", 1.0e-40f, "  0.1000E-39"},
    {"(3PE14.4)", 12.345f, "    123.45E-01"},
    {"(-1PE14.4)", 12.345f, "    0.0123E+03"},
    {"(2PF10.3)", 1.5f, "   150.000"},
    {"(F0.3)", 3.14159f, "3.142"},
    {"(F0.3)", -0.5f, "-.500"},
    {"(F0.3)", 0.5f, ".500"},
    {"(F0.1)", 0.0f, ".0"},
    {"(F0.0)", 3.6f, "4."},
    {"(E9.3)", 1.0e-5f, "0.100E-04"},
    {"(E9.3)", -1.0e-5f, "-.100E-04"},
    {"(E8.3)", 1.0e-5f, ".100E-04"},
    {"(ES10.3)", 0.0f, " 0.000E+00"},
    {"(ES9.2)", -1234.5f, "-1.23E+03"},
    {"(G12.5)", 0.099996, " 0.99996E-01"},
    {"(G12.5)", 0.0999996, " 0.10000    "},
    {"(G12.5)", 99999.6, " 0.10000E+06"},
    {"(G12.5)", 99999.4, "  99999.    "},
    {"(G12.3)", 1234.0, "   0.123E+04"},
    {"(G10.3)", 1.0, "  1.00    "},
    {"(G12.5E3)", 1.0, " 1.0000     "},
};

// Parameterized fixture; each instance receives one FieldCase from kFields.
class FormattedFields : public ::testing::TestWithParam<FieldCase> {};

// GoogleTest calls this to name a failing parameter, printing the layout and value instead of the
// raw bytes of the struct.
void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.layout << " of " << c.value;
}

// Each row goes through runtime_layout because the layout is a table string known only at run
// time. The row's single value is formatted, and the whole text must match exactly, blanks
// included.
TEST_P(FormattedFields, AsTheCompilerRuntime) {
    const FieldCase& c = GetParam();
    EXPECT_EQ(format(runtime_layout(c.layout), {c.value}), c.want) << c.layout << " " << c.value;
}

// Instantiates every kFields row, with names built by korva_test::case_index_name.
INSTANTIATE_TEST_SUITE_P(Runtime, FormattedFields, ::testing::ValuesIn(kFields),
                         korva_test::case_index_name);

// Non-finite values are right-justified in their field. Infinity takes the long spelling
// "-Infinity" when F10.2 has room, and "Inf" when F3.1 is just three wide. The trailing I4 shows
// that the items after them are still formatted.
TEST(FormattedFields, NonFinite) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(format("(F6.2,\"|\",F10.2,\"|\",E12.4,\"|\",F3.1,\"|\",F8.1,\"|\",I4)",
                     {inf, -inf, nan, inf, nan, 5}),
              "   Inf| -Infinity|         NaN|Inf|     NaN|   5");
    // "-Inf" needs four characters, one more than the width of 3, so the field fills with
    // asterisks.
    EXPECT_EQ(fmt_f(-inf, 3, 1), "***");
}

struct IntCase { const char* layout; long v; const char* want; };

// I4 of -1000 needs five characters and overflows. I5.3 pads the digits to three with zeros after
// the sign. I4.0 of zero prints no digits at all, only blanks. I0 uses just the width the number
// needs.
TEST(FormattedFields, Integers) {
    const IntCase cases[] = {
        {"(I4)", 12345, "****"}, {"(I4)", -999, "-999"}, {"(I4)", -1000, "****"},
        {"(I5.3)", 7, "  007"}, {"(I5.3)", -7, " -007"}, {"(I4.0)", 0, "    "},
        {"(I0)", -123, "-123"}, {"(I11)", -2147483647, "-2147483647"},
        {"(I3)", 0, "  0"},
    };
    // The value is a long, so it reaches format as an integer item, not a real.
    for (const auto& c : cases) EXPECT_EQ(format(runtime_layout(c.layout), {c.v}), c.want) << c.layout << c.v;
    EXPECT_EQ(fmt_i(42, 5), "   42");
    EXPECT_EQ(fmt_i(123456, 5), "*****");
    // The most negative 32-bit value fits exactly in eleven characters, sign included.
    EXPECT_EQ(fmt_i(-2147483648L, 11), "-2147483648");
}

// The fmt_* helpers take width and digits directly and must give the same text as the matching
// layout rows. fmt_a keeps the leftmost characters when the text is too long and right-justifies
// it when it is short.
TEST(FormattedFields, HelpersMatchTheLayouts) {
    EXPECT_EQ(fmt_f(100.0, 8, 4), "100.0000");
    EXPECT_EQ(fmt_f(-0.001, 6, 2), " -0.00");
    EXPECT_EQ(fmt_e(0.0123, 15, 7), "  0.1230000E-01");
    EXPECT_EQ(fmt_e(1.234567, 11, 5), "0.12346E+01");
    EXPECT_EQ(fmt_es(0.125, 12, 4), "  1.2500E-01");
    EXPECT_EQ(fmt_g(2.5, 15, 7), "   2.500000    ");
    EXPECT_EQ(fmt_a("abcdefgh", 5), "abcde");
    EXPECT_EQ(fmt_a("abc", 8), "     abc");
}

struct LayoutCase {
    const char* layout;
    std::vector<double> reals;  // unused when ints given
    const char* want;
};

// Fields for text read free-format: the layout's field where the value
// fits, the whole number where it does not.
TEST(FormattedFields, KeptFieldsWidenInsteadOfAsterisks) {
    // When the value fits, fmt_f_kept gives the plain F text. When it does not, as with -10.0 in a
    // width of 7, it widens to the eight characters needed instead of writing asterisks.
    EXPECT_EQ(korva::fmt_f_kept(-0.35, 7, 4), "-0.3500");
    EXPECT_EQ(korva::fmt_f_kept(0.3, 7, 4), " 0.3000");
    EXPECT_EQ(korva::fmt_f_kept(-10.0, 7, 4), "-10.0000");
    EXPECT_EQ(korva::fmt_f_kept(-69.0, 7, 4), "-69.0000");
    EXPECT_EQ(korva::fmt_f_kept(5.6, 6, 3), " 5.600");
    EXPECT_EQ(korva::fmt_f_kept(123.25, 6, 3), "123.250");
    // The integer form behaves the same way: 150 in width 2 becomes "150", and the most negative
    // long keeps all eleven characters.
    EXPECT_EQ(korva::fmt_i_kept(7, 2), " 7");
    EXPECT_EQ(korva::fmt_i_kept(150, 2), "150");
    EXPECT_EQ(korva::fmt_i_kept(10, 1), "10");
    EXPECT_EQ(korva::fmt_i_kept(-2147483648L, 4), "-2147483648");
    // Not a number to keep: the output check must still know it.
    for (const double v : {std::nan(""), -HUGE_VAL, HUGE_VAL})
        for (const int w : {1, 3, 7, 12})
            EXPECT_FALSE(korva::nonfinite_in(korva::fmt_f_kept(v, w, 1)).empty()) << v << " in " << w;
    // Huge values widen instead of overflowing. The text must have no asterisk and must read back
    // through strtod within a relative 1e-15, so enough digits survive.
    for (const double v : {104279.40625, -3.0e30, 1.7e308}) {
        const std::string t = korva::fmt_f_kept(v, 10, 5);
        EXPECT_EQ(t.find('*'), std::string::npos) << t;
        EXPECT_NEAR(std::strtod(t.c_str(), nullptr) / v, 1.0, 1e-15) << t;
    }
}

// X before a later item writes blanks, but a trailing X writes nothing. A with no width uses the
// string as given, trailing blanks included. Doubled quotes collapse to one. nH takes the next n
// characters literally.
TEST(Layouts, TextSkipsAndCharacters) {
    EXPECT_EQ(format("(I3,5X)", {1}), "  1");  // trailing skip writes nothing
    EXPECT_EQ(format("(I3,5X,\"|\")", {1}), "  1     |");
    EXPECT_EQ(format("(A5)", {"abcdefgh"}), "abcde");
    EXPECT_EQ(format("(A8,\"|\")", {"abc"}), "     abc|");
    EXPECT_EQ(format("(A,\"|\")", {"abc  "}), "abc  |");
    // L writes T or F right-justified, taking the integers 1 and 0 as true and false.
    EXPECT_EQ(format("(L3,L1)", {1, 0}), "  TF");
    // 2A4 pads "ab" on the left to "  ab" and cuts "cdefg" to "cdef".
    EXPECT_EQ(format("(2X,2A4)", {"ab", "cdefg"}), "    abcdef");
    EXPECT_EQ(format("(1X,A,I3,A)", {"n=", 5, " end"}), " n=  5 end");
    EXPECT_EQ(format("('it''s',1X,\"say \"\"hi\"\"\")"), "it's say \"hi\"");
    EXPECT_EQ(format("(1X,'''',A1,'''')", {"G"}), " 'G'");
    EXPECT_EQ(format("(5HHELLO,2X,I1)", {7}), "HELLO  7");
    EXPECT_EQ(format("( 1X , F8 . 3 )", {1.5}), "    1.500");  // blanks are not significant
}

// Positions are one-based. T10 puts y in column 10; T3 then goes back and writes z in column 3,
// and the gaps are blank. In the second line, "abc" leaves the position at column 4. TL2 moves to
// column 2, so X overwrites b. TR3 moves from column 3 to column 6 for Y.
TEST(Layouts, Tabs) {
    EXPECT_EQ(format("(\"x\",T10,\"y\",T3,\"z\")"), "x z      y");
    EXPECT_EQ(format("(\"abc\",TL2,\"X\",TR3,\"Y\")"), "aXc  Y");
}

// When items remain at the end of the layout, a new record starts. The layout resumes at the last
// top-level group, keeping that group's repeat count, or at the start when there is no group.
TEST(Layouts, RecordsAndReversion) {
    EXPECT_EQ(format("(1X,3I4)", {1, 2, 3, 4, 5, 6, 7}), "    1   2   3\n    4   5   6\n    7");
    EXPECT_EQ(format("(1X,I2,2(1X,F5.1))", {1, 2.0, 3.0, 4.0, 5.0, 6.0}),
              "  1   2.0   3.0\n   4.0   5.0\n   6.0");
    EXPECT_EQ(format("(1X,I2,(1X,F5.1))", {1, 2.0, 3.0, 4.0}), "  1   2.0\n   3.0\n   4.0");
    EXPECT_EQ(format("(\"A\",I2,2(\"<\",I1,\">\"),\"Z\")", {1, 2, 3, 4, 5}),
              "A 1<2><3>Z\n<4><5>Z");
    // Output stops at the first edit that needs an item once none are left. So " a " is written
    // but " b" is not. A colon stops even before such literal text.
    EXPECT_EQ(format("(I3,\" a \",I3,\" b\")", {1}), "  1 a ");  // stops at the next data item
    EXPECT_EQ(format("(I3,\" a \",I3,\" b\")", {1, 2}), "  1 a   2 b");
    EXPECT_EQ(format("(I3,:,\" a \",I3)", {1}), "  1");
    EXPECT_EQ(format("(I3,/,I3,//,I3)", {1, 2, 3}), "  1\n  2\n\n  3");
    // Trace: " 1  2" is written, then / ends the record. The layout ends with data left, so
    // another record begins, giving the empty line. Reversion to the group writes " 3  4", and the
    // final / ends that record.
    EXPECT_EQ(format("(2(I2,1X),/)", {1, 2, 3, 4}), " 1  2\n\n 3  4\n");
    // The scale factor set by 1P also applies to the following F8.3, so 1.5 prints as 15.000.
    EXPECT_EQ(format("(1PE12.4, F8.3)", {12.345f, 1.5f}), "  1.2345E+01  15.000");  // P persists
    EXPECT_EQ(format("(' title only')"), " title only");
    EXPECT_EQ(format("(3/)"), "\n\n\n");
    // The layout consumes no items, so reversion would never use up the data. format makes one
    // pass and stops.
    EXPECT_EQ(format("('no data',(' x'))", {1, 2}), "no data x");  // never loops
}

TEST(Layouts, IntegerValuesForRealFieldsAndBack) {
    EXPECT_EQ(format("(F6.2)", {3}), "  3.00");
    EXPECT_EQ(format("(I4)", {3.7}), "   3");
}

// Malformed layouts throw std::invalid_argument: F with no digit count, an unclosed parenthesis,
// an unknown edit letter, or an unterminated quote.
TEST(Layouts, BadLayoutIsAProgrammingError) {
    EXPECT_THROW(format(runtime_layout("(F8)"), {1.0}), std::invalid_argument);
    EXPECT_THROW(format(runtime_layout("(I4"), {1}), std::invalid_argument);
    EXPECT_THROW(format(runtime_layout("(Q4)"), {1}), std::invalid_argument);
    EXPECT_THROW(format(runtime_layout("('abc)")), std::invalid_argument);
}

// ----------------------------------------------------------- list-directed

TEST(ListDirectedOutput, SingleReals) {
    // A float is written with nine significant digits. Fixed form ends in four blanks; otherwise
    // an exponent form with two exponent digits is used. The choice depends on the float's stored
    // value: 0.099999999f rounds to the same float as 0.1f and goes fixed, while 0.0999999f falls
    // below it and goes to exponent form.
    const std::pair<float, const char*> cases[] = {
        {1.0f, "   1.00000000    "},      {0.1f, "  0.100000001    "},
        {-2.5f, "  -2.50000000    "},     {123456.7f, "   123456.703    "},
        {1.0e7f, "   10000000.0    "},    {1.0e-3f, "   1.00000005E-03"},
        {0.0f, "   0.00000000    "},      {3.14159265f, "   3.14159274    "},
        {1.0e-30f, "   1.00000000E-30"},  {9.99999e6f, "   9999990.00    "},
        {0.01f, "   9.99999978E-03"},     {1.0e8f, "   100000000.    "},
        {0.099999999f, "  0.100000001    "}, {0.0999999f, "   9.99998972E-02"},
        {999999936.f, "   999999936.    "}, {1.0e9f, "   1.00000000E+09"},
        {1.5e-45f, "   1.40129846E-45"},  {3.40282347e38f, "   3.40282347E+38"},
        {1.0e38f, "   9.99999968E+37"},   {1.0e-38f, "   9.99999935E-39"},
    };
    for (const auto& [v, want] : cases) {
        EXPECT_EQ(listed({v}), want) << v;
        // listed puts a separating blank before the item; listed_real returns the field without
        // it.
        EXPECT_EQ(" " + listed_real(v), want) << v;
    }
}

// A double is written with seventeen significant digits: fixed form ends in five blanks, and
// exponent form has three exponent digits. 1e16 is still fixed, while 1e17 switches to exponent
// form.
TEST(ListDirectedOutput, DoubleReals) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "   1.0000000000000000     "},
        {0.1, "  0.10000000000000001     "},
        {-2.5, "  -2.5000000000000000     "},
        {123456.7, "   123456.70000000000     "},
        {1e16, "   10000000000000000.     "},
        {1e-3, "   1.0000000000000000E-003"},
        {0.0, "   0.0000000000000000     "},
        {3.141592653589793, "   3.1415926535897931     "},
        {1e-300, "   1.0000000000000000E-300"},
        {0.01, "   1.0000000000000000E-002"},
        {0.09999999999999999, "   9.9999999999999992E-002"},
        {1e17, "   1.0000000000000000E+017"},
        {-1.7976931348623157e308, "  -1.7976931348623157E+308"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(listed({v}), want) << v;
}

TEST(ListDirectedOutput, ItemsAndSpacing) {
    // Each integer takes twelve characters, right-justified.
    EXPECT_EQ(listed({1, 2}), "           1           2");
    EXPECT_EQ(listed({-2147483647}), " -2147483647");
    EXPECT_EQ(listed({"abc"}), " abc");
    EXPECT_EQ(listed({1, "abc", 2}), "           1 abc           2");
    // A string after a non-string item gets one separating blank. A string right after another
    // string gets none, so "a","b" gives "ab". The blank before "c" follows the real's four
    // trailing blanks.
    EXPECT_EQ(listed({"a", "b", 1.0f, "c"}), " ab   1.00000000     c");
    EXPECT_EQ(listed({1.0f, "x", 2.0}), "   1.00000000     x   2.0000000000000000     ");
    // The separating blank is added even when the string already starts with one.
    EXPECT_EQ(listed({" ... creating new file ..."}), "  ... creating new file ...");
    EXPECT_EQ(listed({"n=", 5, " x=", 2.5f}), " n=           5  x=   2.50000000    ");
    EXPECT_EQ(listed({}), "");
    EXPECT_EQ(listed({1, 2.5f, 3}), "           1   2.50000000               3");
    const double inf = std::numeric_limits<double>::infinity();
    // Non-finite doubles fill the same 26-character field as finite double values,
    // right-justified.
    EXPECT_EQ(listed({inf, -inf, std::nan("")}),
              "                  Infinity                 -Infinity                       NaN");
    // A long that needs more than eleven digits widens its field instead of overflowing.
    EXPECT_EQ(listed({12345678901L}), " 12345678901");  // wider than 11: never asterisks
}

// Everything written to standard output inside the lambda is captured. Each record, including each
// one split off by /, ends with its own newline.
TEST(PrintedLines, WritesLinesOnStandardOutput) {
    std::string out = korva_test::capture_stdout([] {
        print("(1X,I3,F6.2)", {5, 1.25});
        print_listed({"x", 1});
        print_line(" plain");
        print("(I2,/,I2)", {1, 2});
    });
    EXPECT_EQ(out, "   5  1.25\n x           1\n plain\n 1\n 2\n");
}

}  // namespace

// A real that no integer can hold, written in an I field, fills the field
// with asterisks instead of an undefined conversion.
TEST(FormatOverflow, RealTooLargeForAnIntegerFieldGivesAsterisks) {
    EXPECT_EQ(korva::format("(I5)", {1e30}), "*****");
    EXPECT_EQ(korva::format("(I5)", {-4.1e71}), "*****");
    EXPECT_EQ(korva::format("(I5)", {std::nan("")}), "*****");
    EXPECT_EQ(korva::format("(I5)", {12.9}), "   12");
}

// A field wider than any number's digits keeps every digit it asks for.
TEST(FormatOverflow, VeryWideExponentFieldIsComplete) {
    // With 600 digits after "0." and a four-character exponent, the field still needs 606
    // characters. The full width of 620 is reached with leading blanks, and every digit is kept.
    const std::string s = korva::format("(E620.600)", {1.5});
    EXPECT_EQ(s.size(), 620u);
    EXPECT_NE(s.find("0.15000"), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 4), "E+01");
}

// ------------------------------------------------------ the layout grammar

namespace {

// Layouts the grammar accepts and refuses.  Each row is judged twice: by
// the check a layout written in the code meets while compiling, and by
// format() on the same text given at run time.
struct GrammarCase {
    // The layout text, exactly as format or Layout would receive it.
    const char* layout;
    // True when the layout must be accepted both while compiling and at run time.
    bool valid;
};

// The empty string, a layout with no outer parentheses, and stray commas are accepted. (100000X)
// is accepted but (100001X) is refused. Zero or signed repeat counts before edits are refused;
// only P takes a sign.
constexpr GrammarCase kGrammar[] = {
    {"(I5)", true},
    {"(I5.3)", true},
    {"(F8.3)", true},
    {"(E12.4)", true},
    {"(E12.4E3)", true},
    {"(ES12.4)", true},
    {"(ES12.4E3)", true},
    {"(D15.7)", true},
    {"(G12.5)", true},
    {"(G12.5E2)", true},
    {"(A8,A)", true},
    {"(L2)", true},
    {"(3X,X)", true},
    {"(T10,TL2,TR3)", true},
    {"('it''s',1X,\"say \"\"hi\"\"\")", true},
    {"('(,)''')", true},
    {"(5HHELLO,2X,3HA,B)", true},
    {"(I3,/,I3,//,I3,3/)", true},
    {"(I3,:,' a ',I3)", true},
    {"(1PE12.4,-2PF8.3,+1P,0P)", true},
    {"(1X,I2,2(1X,3(I2,F5.1)),(A))", true},
    {"( 1X , F8 . 3 , 2 ( I 3 ) )", true},
    {"(i5,f8.3,es12.4e2,tl2,a)", true},
    {"(,,I3,,)", true},
    {"()", true},
    {"", true},
    {"1X,I3", true},
    {"(100000X)", true},
    {"(F8)", false},
    {"(E12)", false},
    {"(G12)", false},
    {"(F8.)", false},
    {"(E12.4E)", false},
    {"(I)", false},
    {"(L)", false},
    {"(I4", false},
    {"(2(I4)", false},
    {"(I4))", false},
    {"(I4)(I4)", false},
    {"I4)", false},
    {"(Q4)", false},
    {"(B8)", false},
    {"(H)", false},
    {"('abc)", false},
    {"('it''s)", false},
    {"(5HABC)", false},
    {"(0I4)", false},
    {"(0(I4))", false},
    {"(-2X)", false},
    {"(+3I4)", false},
    {"(T)", false},
    {"(TL)", false},
    {"(100001X)", false},
};

// Whether Layout accepts a row while compiling: a malformed layout makes
// the conversion no constant expression, so the requirement is not met.
constexpr int taken(Layout) { return 0; }
// The requirement names integral_constant<int, taken(...)>. This needs converting the row's text
// to Layout to be a constant expression. If the conversion rejects the text, the requirement fails
// and the variable is false, instead of stopping the build.
template <std::size_t I>
constexpr bool accepted_while_compiling =
    requires { typename std::integral_constant<int, taken(kGrammar[I].layout)>; };
// The same for a literal kept as plain text.
template <std::size_t I>
constexpr bool kept_while_compiling = requires {
    typename std::integral_constant<std::size_t, std::string_view(checked_layout(kGrammar[I].layout)).size()>;
};

// Expands the pack so that each row index gets its compile-time verdict, in table order.
template <std::size_t... I>
constexpr std::array<bool, sizeof...(I)> compile_verdicts(std::index_sequence<I...>) {
    return {accepted_while_compiling<I>...};
}
// The same expansion for the checked_layout verdicts.
template <std::size_t... I>
constexpr std::array<bool, sizeof...(I)> kept_verdicts(std::index_sequence<I...>) {
    return {kept_while_compiling<I>...};
}
// Both arrays are computed during compilation, over every row of kGrammar.
constexpr auto kCompileVerdict = compile_verdicts(std::make_index_sequence<std::size(kGrammar)>{});
constexpr auto kKeptVerdict = kept_verdicts(std::make_index_sequence<std::size(kGrammar)>{});

// Both compile-time verdicts must agree with the table's valid flag for every row. The
// static_assert below turns any disagreement into a build failure.
constexpr bool compile_verdicts_as_the_table() {
    for (std::size_t i = 0; i < std::size(kGrammar); ++i)
        if (kCompileVerdict[i] != kGrammar[i].valid || kKeptVerdict[i] != kGrammar[i].valid) return false;
    return true;
}
static_assert(compile_verdicts_as_the_table(),
              "the compile-time layout check disagrees with the grammar table");

// A constexpr string_view constant is checked like a literal.
constexpr std::string_view kNamedLayout = "(1X,I3,2(1X,F6.2))";
// A Layout built from a constexpr string_view constant keeps that text unchanged.
static_assert(Layout(kNamedLayout).text() == kNamedLayout);
// checked_layout passes a good literal through with the same characters.
static_assert(std::string_view(checked_layout("(1X,I3)")) == "(1X,I3)");

// Each layout is formatted with one integer, one real and one string, and only
// std::invalid_argument counts as a refusal. The compile-time verdicts are checked again here so
// that a disagreeing row is named at run time.
TEST(LayoutGrammar, CompileTimeCheckAndRunTimeParserAgreeWithTheTable) {
    for (std::size_t i = 0; i < std::size(kGrammar); ++i) {
        const GrammarCase& c = kGrammar[i];
        bool runtime_ok = true;
        try {
            (void)format(runtime_layout(c.layout), {1, 2.5, "x"});
        } catch (const std::invalid_argument&) {
            runtime_ok = false;
        }
        EXPECT_EQ(runtime_ok, c.valid) << "run time: \"" << c.layout << "\"";
        EXPECT_EQ(kCompileVerdict[i], c.valid) << "compile time: \"" << c.layout << "\"";
        EXPECT_EQ(kKeptVerdict[i], c.valid) << "compile time, plain text: \"" << c.layout << "\"";
    }
}

// The same text written as a literal and built at run time formats alike,
// and quoted and nH text come out with their quotes undone.
TEST(LayoutGrammar, RunTimeLayoutFormatsAsTheLiteral) {
    // The same characters as the literal below, but joined at run time, so only the run-time
    // parser sees them. 5HHE,LO takes five characters, so its comma is text and not a separator.
    const std::string built = std::string("(1X,'it''s',") + "2(I3,F6.2),5HHE,LO,A)";
    EXPECT_EQ(format(runtime_layout(built), {1, 2.5, 3, 4.25, "z"}),
              format("(1X,'it''s',2(I3,F6.2),5HHE,LO,A)", {1, 2.5, 3, 4.25, "z"}));
    EXPECT_EQ(format("(1X,'it''s',2(I3,F6.2),5HHE,LO,A)", {1, 2.5, 3, 4.25, "z"}),
              " it's  1  2.50  3  4.25HE,LOz");
    // "a""b" gives a"b, and 'c''''d' gives c''d. Each repeat of '''' writes one quote before its
    // A1 item.
    EXPECT_EQ(format("(\"a\"\"b\",'c''''d',2('''',A1))", {"x", "y"}), "a\"bc''d'x'y");
}

}  // namespace
