// Fixed-column Iw / Fw.d fields: blank fields, signs, exponents, implied
// decimals and malformed fields, in both blank styles, against exact values
// and against the list-directed reader on the same text.
#include <gtest/gtest.h>

#include <cmath>
#include <bit>
#include <limits>
#include <string>

#include "common/fixedcol.h"
#include "common/listread.h"

using namespace korva;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FixedField, ColumnsPastTheRecordReadAsAbsent) {
    const std::string rec = "  123  4.5";
    EXPECT_EQ(fixed_field(rec, 1, 5), "  123");
    EXPECT_EQ(fixed_field(rec, 6, 10), "  4.5");  // cut at the end of the record
    EXPECT_EQ(fixed_field(rec, 10, 3), "5");
    EXPECT_EQ(fixed_field(rec, 11, 3), "");
    EXPECT_EQ(fixed_field(rec, 200, 3), "");
    EXPECT_EQ(fixed_field("", 1, 3), "");
}

struct IntCase {
    const char* field;
    bool ok_ignored, ok_trimmed;
    long v;  // when read
};

TEST(FixedField, IntegerFields) {
    const IntCase cases[] = {
        {"", true, true, 0},
        {"     ", true, true, 0},
        {"   42", true, true, 42},
        {"  -42", true, true, -42},
        {"   +7", true, true, 7},
        {"42   ", true, true, 42},
        {" 4 2 ", true, false, 42},    // an inner blank: dropped, or a damaged field
        {"\t42", true, false, 42},     // a tab is a blank only where blanks are dropped
        {"  - 3", true, false, -3},
        {"   4x", false, false, 0},
        {"  4.0", false, false, 0},
        {"    -", false, false, 0},
        {"   +-1", false, false, 0},
        {"2147483647", true, true, 2147483647L},
        {"-2147483647", true, true, -2147483647L},
        // Beyond what the integer it goes into holds: refused, never wrapped.
        {"2147483648", false, false, 0},
        {"-2147483648", false, false, 0},
        {"4294967302", false, false, 0},
        {"99999999999999999999999", false, false, 0},
    };
    for (const auto& c : cases) {
        for (const FieldBlanks b : {FieldBlanks::Ignored, FieldBlanks::Trimmed}) {
            const bool ok = b == FieldBlanks::Ignored ? c.ok_ignored : c.ok_trimmed;
            long v = -999;
            EXPECT_EQ(read_i_field(c.field, b, v), ok) << '"' << c.field << '"';
            if (ok) {
                EXPECT_EQ(v, c.v) << '"' << c.field << '"';
            }
        }
    }
}

struct RealCase {
    const char* field;
    int d;
    bool ok_ignored, ok_trimmed;
    double v;  // exact decimal value when read
};

TEST(FixedField, RealFields) {
    const RealCase cases[] = {
        {"", 5, true, true, 0.0},
        {"          ", 5, true, true, 0.0},
        {"   1.50000", 5, true, true, 1.5},
        {"  -0.25000", 5, true, true, -0.25},
        {"  +2.", 5, true, true, 2.0},
        {"   .5", 5, true, true, 0.5},
        // Without a point the mantissa takes d implied decimals.
        {"      2", 5, true, true, 2e-5},
        {"    -3", 5, true, true, -3e-5},
        {"    123", 0, true, true, 123.0},
        {"   1e-3", 5, true, true, 1e-8},
        {"   1.e-3", 5, true, true, 1e-3},
        {"   2.5D1", 5, true, true, 25.0},
        {"   2.5d1", 5, true, true, 25.0},
        {"   2.5q+1", 5, true, true, 25.0},
        {"   1.0+3", 5, true, true, 1000.0},  // exponent without its letter
        {"   1.0-3", 0, true, true, 1e-3},
        {"  1 2", 5, true, false, 0.00012},
        {" 1.5 E2", 5, true, false, 150.0},
        {"\t1.5", 5, true, false, 1.5},
        {"abc", 5, false, false, 0},
        {"1.5e", 5, false, false, 0},
        {"1.5e+", 5, false, false, 0},
        {"1.2.3", 5, false, false, 0},
        {"  .", 5, false, false, 0},
        {"  -", 5, false, false, 0},
        {" nan", 5, false, false, 0},
        {" inf", 5, false, false, 0},
        {"1.5x", 5, false, false, 0},
        {"e5", 5, false, false, 0},
        // An exponent beyond the range of a long: the limit of the type.
        {"-8-8888888888888888888888888", 5, true, true, -0.0},
        {"1.5+8888888888888888888888888", 5, true, true, kInf},
        {"-1.5e400", 5, true, true, -kInf},
    };
    for (const auto& c : cases) {
        for (const FieldBlanks b : {FieldBlanks::Ignored, FieldBlanks::Trimmed}) {
            const bool ok = b == FieldBlanks::Ignored ? c.ok_ignored : c.ok_trimmed;
            double v = -999;
            EXPECT_EQ(read_f_field(c.field, b, c.d, v), ok) << '"' << c.field << '"';
            if (!ok) continue;
            if (std::isinf(c.v)) {
                EXPECT_EQ(v, c.v) << '"' << c.field << '"';
            } else {
                EXPECT_DOUBLE_EQ(v, c.v) << '"' << c.field << '"';
                EXPECT_EQ(std::signbit(v), std::signbit(c.v)) << '"' << c.field << '"';
            }
            float f = -999.f;
            EXPECT_TRUE(read_f_field(c.field, b, c.d, f)) << '"' << c.field << '"';
            if (std::isinf(c.v)) {
                EXPECT_EQ(f, static_cast<float>(c.v)) << '"' << c.field << '"';
            } else {
                EXPECT_FLOAT_EQ(f, static_cast<float>(c.v)) << '"' << c.field << '"';
            }
        }
    }
}

// With d = 0 and trimmed blanks a field reads exactly as the list-directed
// reader reads the same token, to the last bit of the float.
TEST(FixedField, TrimmedFloatAgreesWithListDirectedToken) {
    const char* tokens[] = {"1.80500",   "-0.00001",   "3.14159",  "1e-40",   "-7.5D-3", "0.1",
                            "123456789", "16777217.0", "1.0+3",    "2.5q2",   "1.17549435e-38",
                            "3.4028234e38"};
    for (const char* t : tokens) {
        float list = 0.f, fixed = -1.f;
        ASSERT_TRUE(parse_float(t, list)) << t;
        ASSERT_TRUE(read_f_field(std::string("  ") + t + "  ", FieldBlanks::Trimmed, 0, fixed)) << t;
        EXPECT_EQ(std::bit_cast<unsigned>(fixed), std::bit_cast<unsigned>(list)) << t;
    }
}

// A decimal just above the midpoint between 1 and the next float: through a
// double it lands on the midpoint and rounds to even (1), read straight to a
// float it rounds up.  The float reading must not round twice.
TEST(FixedField, FloatReadRoundsOnce) {
    const char* field = "1.00000005960464477539063";
    float f = 0.f;
    double v = 0.0;
    ASSERT_TRUE(read_f_field(field, FieldBlanks::Trimmed, 0, f));
    ASSERT_TRUE(read_f_field(field, FieldBlanks::Trimmed, 0, v));
    EXPECT_EQ(f, std::nextafter(1.f, 2.f));
    EXPECT_EQ(static_cast<float>(v), 1.f);
}

}  // namespace
