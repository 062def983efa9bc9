// The yes answer of a one-character card: which letters each set takes.
#include <gtest/gtest.h>

#include "common/answers.h"

namespace {

using korva::is_yes;
using korva::YesLetters;

TEST(YesAnswer, EachSetTakesItsUpperCaseLettersAndNothingElse) {
    struct Case {
        char answer;
        bool y_only, y_or_s;
    };
    // Lower-case letters, blanks, NUL and other capitals are listed, so a set that folded case or
    // took more letters would fail; 'S' is a yes only under YorS.
    const Case cases[] = {
        {'Y', true, true},   {'S', false, true},  {'y', false, false}, {'s', false, false},
        {'N', false, false}, {' ', false, false}, {'\0', false, false}, {'1', false, false},
        {'T', false, false}, {'A', false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_yes(c.answer, YesLetters::Y), c.y_only) << "answer '" << c.answer << "'";
        EXPECT_EQ(is_yes(c.answer, YesLetters::YorS), c.y_or_s) << "answer '" << c.answer << "'";
    }
}

TEST(YesAnswer, EveryCharacterOutsideTheSetsIsANo) {
    int yes_y = 0, yes_ys = 0;
    // The range -128 to 127 gives all 256 values of a char, whether char is signed or not.
    for (int c = -128; c < 128; ++c) {
        yes_y += is_yes(static_cast<char>(c), YesLetters::Y) ? 1 : 0;
        yes_ys += is_yes(static_cast<char>(c), YesLetters::YorS) ? 1 : 0;
    }
    // Exactly one yes ('Y') and two ('Y', 'S') mean no other byte is ever a yes.
    EXPECT_EQ(yes_y, 1);
    EXPECT_EQ(yes_ys, 2);
}

// Being a static_assert, this fails the build if is_yes stops being usable in constant
// expressions.
static_assert(is_yes('S', YesLetters::YorS) && !is_yes('S', YesLetters::Y), "usable at compile time");

}  // namespace
