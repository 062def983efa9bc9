// The constraint formula language of tamrel_vk on one table of cases: the
// three reduction passes, signs, constants, division messages, the strict
// operand reading and the card extraction.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "common/cards.h"
#include "fit/fitmodel/io.h"
#include "fit/tamrel_vk/formula.h"
#include "common/testing/korva_test.h"

namespace {

using namespace korva::tamrel_vk;

struct Vec {
    double x[NXVAL] = {};
    Vec() {
        x[0] = 2.0;    // #1
        x[1] = 3.0;    // #2
        x[2] = 5.0;    // #3
        x[3] = 7.0;    // #4
        x[60] = 11.0;  // #61: the minimiser's parameter 61, not a constrained variable
        x[99] = 13.0;  // #100
    }
};

double eval(const std::string& card, const double* x) {
    std::string t;
    const int len = str_to_ch(card, t);
    return formula(t, len, x);
}

TEST(VkFormula, TableOfValues) {
    const Vec v;
    struct Case {
        const char* card;
        double want;
    };
    const Case cases[] = {
        {"&#3&", 5},
        {"& #1 + #2 &", 5},
        {"&-#1+#2&", 1},
        {"&-2+#1&", 0},
        {"&+#4&", 7},
        {"&#1-#2-#3&", -6},
        {"&#1*#2^2&", 18},       // ^ before *
        {"&6/#1*#2&", 1},        // every * before any /: 6/(2*3)
        {"&#1*#2/#3*#4&", 6.0 / 35.0},  // (a*b)/(c*d)
        {"&8/2/2&", 2},          // / from the left
        {"&2^3^2&", 64},         // ^ from the left
        {"&-2^2&", 4},           // the leading sign belongs to the first operand
        {"&-#1^2&", 4},
        {"&2*-3&", -6},          // a signed constant after an operator
        {"&2^-1&", 0.5},
        {"&--3&", 3},
        {"&+-3&", -3},
        {"&-+3&", -3},
        {"&#1+&", 2},            // a trailing operator in the last position is ignored
        {"&#61&", 11},
        {"&#100&", 13},
        {"&#+3&", 5},
        {"&1e3*#1&", 2000},
        {"&1.5d0&", 1.5},
        {"&1.5D1*2&", 30},
        {"&.5+1.&", 1.5},
        {"&2,5*#1&", 4},         // a value ends at a comma
        {"&#1*0.5& trailing text & ignored", 1},
        {"text before &#2&", 3},
        {"&#1+#2*#3-#4/#1&", 2 + 15 - 3.5},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(eval(c.card, v.x), c.want) << c.card;
    EXPECT_TRUE(std::isinf(eval("&inf&", v.x)));
}

TEST(VkFormula, DivisionBelowTheLimitIsReportedAndCarriedOut) {
    Vec v;
    v.x[1] = 0.0;
    double r = 0;
    std::string out = korva_test::capture_stdout([&] { r = eval("&#1/#2&", v.x); });
    EXPECT_EQ(out, " divide by 0?\n");
    EXPECT_TRUE(std::isinf(r));
    v.x[1] = -3.0;
    out = korva_test::capture_stdout([&] { r = eval("&#1/#2&", v.x); });
    EXPECT_EQ(out, "");
    EXPECT_DOUBLE_EQ(r, -2.0 / 3.0);
    v.x[1] = 1e-29;  // exactly the limit: no message
    out = korva_test::capture_stdout([&] { eval("&#1/#2&", v.x); });
    EXPECT_EQ(out, "");
    v.x[1] = 9.9e-30;
    out = korva_test::capture_stdout([&] { eval("&#1/#2&", v.x); });
    EXPECT_EQ(out, " divide by 0?\n");
    v.x[0] = 0.0;
    v.x[1] = 0.0;
    out = korva_test::capture_stdout([&] { r = eval("&#1/#2/#2&", v.x); });
    EXPECT_EQ(out, " divide by 0?\n divide by 0?\n");  // at every such division
    EXPECT_TRUE(std::isnan(r));
}

TEST(VkFormula, UnreadableOperandsAndNumbersAreRefused) {
    for (const char* card : {"&1e-3&", "&0x10&", "&#1.5&", "&#1+-#2&", "&#1+-&", "&#&", "&+&", "&-&", "&#1*(#2)&",
                             "&a+1&", "&#1*/2&", "&1e&", "&#0&", "&#101&", "&#-1&", "&&", "no ampersand", "&.&",
                             "&1e999&", "&#99999999999&", "&T&"}) {
        std::string t;
        const int len = str_to_ch(card, t);
        EXPECT_THROW(check_formula(t, len), FormulaError) << card;
    }
    for (const char* card : {"&#1+#2&", "&2*-3&", "&#100&", "&inf&", "&nan&"}) {
        std::string t;
        const int len = str_to_ch(card, t);
        EXPECT_NO_THROW(check_formula(t, len)) << card;
    }
}

TEST(VkFormula, CardExtractionAndLengths) {
    std::string t;
    EXPECT_EQ(str_to_ch("  & #1 * 0.5 &", t), 6);
    EXPECT_EQ(t, "#1*0.5");
    EXPECT_EQ(str_to_ch("&&", t), 0);
    EXPECT_EQ(str_to_ch("no ampersand", t), 0);
    // "&" in column 1 with no closing "&": up to column 80, 79 characters.
    const std::string long_card = "&" + std::string(79, '1');
    EXPECT_EQ(str_to_ch(long_card + "999", t), 79);
    // The operand readers move the position to the next operator.
    int pos = 1;
    EXPECT_EQ(get_int("#12+3", pos, 5), 12);
    EXPECT_EQ(pos, 3);
    pos = 0;
    EXPECT_DOUBLE_EQ(get_flo("-2.5*#1", pos, 7), -2.5);
    EXPECT_EQ(pos, 4);
    EXPECT_TRUE(is_op('^') && is_op('-') && !is_op('#') && !is_op('('));
    EXPECT_TRUE(is_bra('(') && is_bra(')') && !is_bra('+'));
}

TEST(VkFormula, CardsAreReadEchoedAndChecked) {
    std::istringstream deck("& #1 + #2 &\n&#3*0.5& comment\n");
    korva::CardReader in(deck);
    Formule f;
    const std::string out = korva_test::capture_stdout([&] { read_frm(korva::fit::deck(in), 2, f); });
    EXPECT_EQ(f.n, 2);
    EXPECT_EQ(f.text[0], "#1+#2");
    EXPECT_EQ(f.len[1], 6);
    EXPECT_NE(out.find(" Using constraint n.   1: #1+#2" + std::string(75, ' ') + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" Reading"), std::string::npos);
}

}  // namespace
