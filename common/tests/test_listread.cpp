// List-directed reading.  The expected values in the tables were taken from
// the compiler runtime's own list-directed READ on the same input text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "common/cards.h"
#include "common/listread.h"
#include "common/testing/korva_test.h"

using namespace korva;

namespace {

// A row of the integer table holds the text for one statement reading three ints, the values
// expected afterwards, the expected status and, on Error, the token the reader names.
struct IntCase {
    const char* input;
    int a, b, c;      // -1, -2, -3 mean "left unchanged"
    ReadStatus status;
    const char* bad;  // offending token on Error
};

// gtest finds this PrintTo by argument-dependent lookup and uses it to show a parameter in failure
// output; only the quoted input is printed.
void PrintTo(const IntCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class IntTable : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntTable, ThreeIntegers) {
    const IntCase& t = GetParam();
    std::istringstream in(t.input);
    CardReader src(in);
    // The sentinels differ from each other and from every value a row reads, so a row can tell a
    // variable that was never assigned from one that was.
    int a = -1, b = -2, c = -3;
    ReadStatus st;
    std::string bad;
    {
        // Status and bad token are copied out while r still exists; the variables are checked only
        // after r has been destroyed at the end of the block.
        ListRead r(src);
        r >> a >> b >> c;
        st = r.status();
        bad = r.bad_token();
    }
    EXPECT_EQ(st, t.status) << t.input;
    EXPECT_EQ(a, t.a) << t.input;
    EXPECT_EQ(b, t.b) << t.input;
    EXPECT_EQ(c, t.c) << t.input;
    // bad_token() is compared only on Error; for Ok and End rows the empty string in the table is
    // not checked.
    if (t.status == ReadStatus::Error) {
        EXPECT_EQ(bad, t.bad);
    }
}

// In the "5*5" row the repeat supplies five values for three items, and the surplus is dropped
// like the 10 of "+7 -8 9 10". In "1 2" the input runs out before c, so c keeps -3 and the status
// is End. In "2* 8" the repeat gives two nulls, so a and b keep their sentinels.
INSTANTIATE_TEST_SUITE_P(
    Fortran, IntTable,
    ::testing::Values(
        IntCase{"1 2 3\n", 1, 2, 3, ReadStatus::Ok, ""},
        IntCase{"1,,3\n", 1, -2, 3, ReadStatus::Ok, ""},         // null value
        IntCase{",2,3\n", -1, 2, 3, ReadStatus::Ok, ""},         // leading comma: null
        IntCase{"1\n,2 3\n", 1, 2, 3, ReadStatus::Ok, ""},       // comma after a value on the next line
        IntCase{"1,2,\n3\n", 1, 2, 3, ReadStatus::Ok, ""},       // record continues
        IntCase{"1 2/\n4 5 6\n", 1, 2, -3, ReadStatus::Ok, ""},  // slash ends early
        IntCase{"2*7 9\n", 7, 7, 9, ReadStatus::Ok, ""},         // r*v
        IntCase{"2* 8\n", -1, -2, 8, ReadStatus::Ok, ""},        // r* nulls
        IntCase{"4,,\n5\n", 4, -2, 5, ReadStatus::Ok, ""},
        IntCase{"+7 -8 9 10\n", 7, -8, 9, ReadStatus::Ok, ""},   // extra value dropped
        IntCase{"1\n\n   \n2\n3\n", 1, 2, 3, ReadStatus::Ok, ""}, // blank records skipped
        IntCase{"1\t2,  3\n", 1, 2, 3, ReadStatus::Ok, ""},
        IntCase{"1 2.0 3\n", 1, -2, -3, ReadStatus::Error, "2.0"},  // real for an integer
        IntCase{"1 x 3\n", 1, -2, -3, ReadStatus::Error, "x"},
        IntCase{"1 '2' 3\n", 1, -2, -3, ReadStatus::Error, "'2'"},
        IntCase{"1 99999999999 3\n", 1, -2, -3, ReadStatus::Error, "99999999999"},
        // The ends of a 4-byte integer read; one beyond them does not.
        IntCase{"2147483647 -2147483648 0\n", 2147483647, -2147483647 - 1, 0, ReadStatus::Ok, ""},
        IntCase{"1 2147483648 3\n", 1, -2, -3, ReadStatus::Error, "2147483648"},
        IntCase{"1 -2147483649 3\n", 1, -2, -3, ReadStatus::Error, "-2147483649"},
        IntCase{"1 18446744073709551617 3\n", 1, -2, -3, ReadStatus::Error, "18446744073709551617"},
        IntCase{"1 2\n", 1, 2, -3, ReadStatus::End, ""},
        IntCase{"", -1, -2, -3, ReadStatus::End, ""},
        IntCase{"3*5\n", 5, 5, 5, ReadStatus::Ok, ""},
        IntCase{"5*5\n", 5, 5, 5, ReadStatus::Ok, ""},
        IntCase{"1 2 3\r\n", 1, 2, 3, ReadStatus::Ok, ""}),
    korva_test::case_index_name);

TEST(ListRead, MixedItemsAsTheCompilerReadsThem) {
    // real, character*10, character*1, double precision per statement
    std::istringstream in(
        "1.5 abc Y 2.5d0\n"
        ".5,'it''s me',\"q\",1e3\n"
        "1. hello/ n 3\n"
        "1+3 \"x y z\" 'N' 1.5D-3\n"
        "0.1 2*'ab' 0.1\n"
        "1 ab,cd Y 5\n"
        "1 12 3 5\n");
    CardReader src(in);
    // The values expected after each statement. Row 2: "hello/" ends the statement, so ch and d
    // keep 'u' and -7.0. Row 3: "1+3" is the real 1e3. Row 4: "2*'ab'" gives "ab" to s and to ch,
    // and ch takes its first character 'a'. Row 5: unquoted ab and cd, split at the comma, fill s
    // and ch. Row 6: "12" is read as text and "3" as a character.
    struct Want { float x; const char* s; char ch; double d; };
    const Want want[] = {
        {1.5f, "abc", 'Y', 2.5},
        {0.5f, "it's me", 'q', 1000.0},
        {1.0f, "hello", 'u', -7.0},
        {1000.0f, "x y z", 'N', 1.5e-3},
        {0.1f, "ab", 'a', 0.1},
        {1.0f, "ab", 'c', -7.0},  // "Y" is not a number: error on the fourth item
        {1.0f, "12", '3', 5.0},
    };
    for (size_t i = 0; i < std::size(want); ++i) {
        float x = -9.f;
        std::string s = "unset";
        char ch = 'u';
        double d = -7.0;
        // A fresh ListRead is made for each statement on the one CardReader, so each statement
        // starts on the next line.
        ListRead r(src);
        r >> x >> s >> ch >> d;
        EXPECT_EQ(x, want[i].x) << i;
        EXPECT_EQ(s, want[i].s) << i;
        EXPECT_EQ(ch, want[i].ch) << i;
        EXPECT_EQ(d, want[i].d) << i;
        // Only the sixth statement fails: its fourth token "Y" is not a number, so d keeps -7.0
        // and the reader names that token.
        if (i == 5) {
            EXPECT_EQ(r.status(), ReadStatus::Error);
            EXPECT_EQ(r.bad_token(), "Y");
        } else {
            EXPECT_TRUE(r.ok()) << i;
        }
    }
}

// The first line ends after "1,", so the comma opening the next line follows a separator and gives
// s a null, leaving "unset"; 'x' goes to ch and the 4 is left over.
TEST(ListRead, CommaOpeningAContinuationAfterASeparatorIsNull) {
    std::istringstream in("1,\n,'x' 4\n");
    CardReader src(in);
    float x = 0;
    std::string s = "unset";
    char ch = 'u';
    ListRead r(src);
    r >> x >> s >> ch;
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(s, "unset");
    EXPECT_EQ(ch, 'x');
}

// The first statement takes 1 and 2 and drops 3 and 4 with the rest of its line; the second starts
// at "5 6" and takes 5.
TEST(ListRead, StatementDropsTheRestOfItsLastRecord) {
    std::istringstream in("1 2 3 4\n5 6\n");
    CardReader src(in);
    int a = 0, b = 0;
    { ListRead r(src); r >> a >> b; }
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    { ListRead r(src); r >> a; }
    EXPECT_EQ(a, 5);
    // lines_read() counts both lines as consumed, including the one whose 6 was never read.
    EXPECT_EQ(src.lines_read(), 2);
}

TEST(ListRead, StatementsNeverReadAheadOfTheirLastRecord) {
    // Two readers take turns on one source: each gets exactly its own line.
    std::istringstream in("7\nTITLE CARD\n8 9\n");
    CardReader src(in);
    int a = 0, b = 0, c = 0;
    { ListRead r(src); r >> a; }
    std::string title;
    // src.next() can return the title only if the first statement consumed "7" and its line and
    // nothing beyond them.
    ASSERT_TRUE(src.next(title));
    EXPECT_EQ(title, "TITLE CARD");
    { ListRead r(src); r >> b >> c; }
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 8);
    EXPECT_EQ(c, 9);
}

// A quoted string still open at the end of a line goes on in the next line with nothing put in for
// the line break, so "abc" and "def" join into "abcdef".
TEST(ListRead, QuotedStringGoesOnInTheNextRecord) {
    std::istringstream in("'abc\ndef' 3\n");
    CardReader src(in);
    std::string s;
    int n = 0;
    ListRead r(src);
    r >> s >> n;
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(s, "abcdef");
    EXPECT_EQ(n, 3);
}

// After "abc" fails for b, c is not assigned although 3 follows; only a, read before the failure,
// changes.
TEST(ListRead, ItemsAfterAFailureAreSkipped) {
    std::istringstream in("1 abc 3 4\n");
    CardReader src(in);
    double a = 0, b = 0, c = 0;
    ListRead r(src);
    r >> a >> b >> c;
    EXPECT_EQ(r.status(), ReadStatus::Error);
    EXPECT_EQ(r.bad_token(), "abc");
    EXPECT_EQ(a, 1.0);
    EXPECT_EQ(b, 0.0);
    EXPECT_EQ(c, 0.0);
}

TEST(ListRead, FloatItemIsParsedInSinglePrecision) {
    // 1.5000001 is a float of its own; 1.50000001 rounds to 1.5 in single
    // precision but not in double.
    std::istringstream in("1.5000001 1.50000001 1.50000001\n");
    CardReader src(in);
    float a = 0, b = 0;
    double c = 0;
    ListRead r(src);
    r >> a >> b >> c;
    EXPECT_NE(a, 1.5f);
    // a must equal what strtof gives for the same text, so the token is parsed straight into
    // single precision and not rounded through a double.
    EXPECT_EQ(a, std::strtof("1.5000001", nullptr));
    EXPECT_EQ(b, 1.5f);
    // c is a double item and keeps the extra digits, so it differs from 1.5.
    EXPECT_NE(c, 1.5);
}

TEST(ListRead, OneCharacterAnswers) {
    std::istringstream in("Y\n'S'\nno\n\"\"\n");
    CardReader src(in);
    // Unquoted "no" gives its first character 'n', and the empty quoted string gives a blank.
    const char want[] = {'Y', 'S', 'n', ' '};
    for (char w : want) {
        char c = '?';
        ListRead r(src);
        r >> c;
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(c, w);
    }
}

// A token, whether parse_double() must accept it, and the value it must give if it does.
struct NumCase { const char* tok; bool ok; double value; };

void PrintTo(const NumCase& c, std::ostream* os) { *os << '"' << c.tok << '"'; }

class RealTokens : public ::testing::TestWithParam<NumCase> {};

TEST_P(RealTokens, ParseDouble) {
    const NumCase& t = GetParam();
    // -123.0 is a sentinel; v is checked only when the token is accepted.
    double v = -123.0;
    EXPECT_EQ(parse_double(t.tok, v), t.ok) << t.tok;
    if (t.ok) {
        if (std::isnan(t.value)) EXPECT_TRUE(std::isnan(v));
        else EXPECT_EQ(v, t.value) << t.tok;
    }
}

// Exponents may use E, D, d or q, or a bare signed exponent as in "1.0+3", which gives 1000. The
// whole token must parse: "1 2", "3e abc" and "1.2.3" are refused, and a valid prefix is not
// enough.
INSTANTIATE_TEST_SUITE_P(
    Fortran, RealTokens,
    ::testing::Values(
        NumCase{"1.0", true, 1.0}, NumCase{"1.", true, 1.0}, NumCase{".5", true, 0.5},
        NumCase{"1e3", true, 1000.0}, NumCase{"1.0D3", true, 1000.0},
        NumCase{"1.0d-3", true, 1e-3}, NumCase{"+2", true, 2.0},
        NumCase{"-2.5E+2", true, -250.0}, NumCase{"1.0+3", true, 1000.0},
        NumCase{"2d0", true, 2.0}, NumCase{"1.5q1", true, 15.0},
        // Non-finite values and overflow are read errors, underflow is zero.
        NumCase{"inf", false, 0}, NumCase{"-Infinity", false, 0}, NumCase{"NaN", false, 0},
        NumCase{"1e400", false, 0}, NumCase{"-1.0D999", false, 0}, NumCase{"1e-400", true, 0.0},
        NumCase{"1e", false, 0}, NumCase{"0x10", false, 0}, NumCase{"*3", false, 0},
        NumCase{"-", false, 0}, NumCase{".", false, 0}, NumCase{"T", false, 0},
        NumCase{"", false, 0}, NumCase{"1.2.3", false, 0}, NumCase{"1e+", false, 0},
        NumCase{"e5", false, 0}, NumCase{"1 2", false, 0}, NumCase{"3e abc", false, 0}),
    korva_test::case_index_name);

TEST(ParseFloat, RefusesWhatDoesNotFitAReal) {
    float f = 7.0f;
    // parse_float() refuses values beyond float range in either sign, even those a double holds;
    // 3.4e38 is just below FLT_MAX and is accepted.
    EXPECT_FALSE(parse_float("1e39", f));
    EXPECT_FALSE(parse_float("-3.5e38", f));
    EXPECT_FALSE(parse_float("nan", f));
    EXPECT_EQ(f, 7.0f);  // untouched by a refused token
    EXPECT_TRUE(parse_float("3.4e38", f));
    // 1e-50 lies below the smallest float subnormal, about 1.4e-45, so it is accepted and gives 0.
    EXPECT_TRUE(parse_float("1e-50", f));
    EXPECT_EQ(f, 0.0f);
}

// parse_int() accepts only an optional sign followed by at least one digit; an exponent letter or
// a point makes it refuse the token.
TEST(ParseInt, StrictInteger) {
    long v = 0;
    EXPECT_TRUE(parse_int("+3", v));
    EXPECT_EQ(v, 3);
    EXPECT_TRUE(parse_int("-42", v));
    EXPECT_EQ(v, -42);
    EXPECT_FALSE(parse_int("2d0", v));
    EXPECT_FALSE(parse_int("1.", v));
    EXPECT_FALSE(parse_int("", v));
    EXPECT_FALSE(parse_int("+", v));
    // Twenty digits are more than long's largest value, 9223372036854775807, can hold.
    EXPECT_FALSE(parse_int("99999999999999999999", v));
    // The ends of long, and one past them; beyond 2^64 a product that wraps
    // must not come back as a small number (2^64 + 1 is not 1).
    EXPECT_TRUE(parse_int("9223372036854775807", v));
    EXPECT_EQ(v, std::numeric_limits<long>::max());
    EXPECT_TRUE(parse_int("-9223372036854775808", v));
    EXPECT_EQ(v, std::numeric_limits<long>::min());
    // The first two are one step beyond each end of long; the others are at or beyond 2^64, where
    // an accumulation that wraps would come back as 0 or 1.
    for (const char* t : {"9223372036854775808", "-9223372036854775809", "18446744073709551617",
                          "-18446744073709551617", "18446744073709551616"})
        EXPECT_FALSE(parse_int(t, v)) << t << " read as " << v;
}

TEST(TextCard, FixedWidthCutAndPad) {
    std::istringstream in("psfile.dat\n" "ABCDEFGHIJ\n");
    CardReader src(in);
    std::string s;
    // The card is padded with blanks to the width, so "psfile.dat" becomes 80 characters, and
    // rtrim() takes the 70 blanks off.
    ASSERT_TRUE(read_text_card(src, s, 80));
    EXPECT_EQ(s.size(), 80u);
    EXPECT_EQ(rtrim(s), "psfile.dat");
    // A width of 3 cuts "ABCDEFGHIJ" to its first three characters.
    ASSERT_TRUE(read_text_card(src, s, 3));
    EXPECT_EQ(s, "ABC");
    // At the end of input the call returns false, yet s is still set to the width, here one blank.
    EXPECT_FALSE(read_text_card(src, s, 1));
    EXPECT_EQ(s, " ");
}

TEST(Cards, LineByLine) {
    std::istringstream in("a\r\nb\nlast-without-newline");
    CardReader src(in);
    std::string l;
    ASSERT_TRUE(src.next(l));
    EXPECT_EQ(l, "a");
    ASSERT_TRUE(src.next(l));
    EXPECT_EQ(l, "b");
    ASSERT_TRUE(src.next(l));
    EXPECT_EQ(l, "last-without-newline");
    // Past the last line next() returns false, at_end() is true and l is emptied; lines_read()
    // counts only the three lines returned.
    EXPECT_FALSE(src.next(l));
    EXPECT_TRUE(src.at_end());
    EXPECT_EQ(l, "");
    EXPECT_EQ(src.lines_read(), 3);
}

}  // namespace
