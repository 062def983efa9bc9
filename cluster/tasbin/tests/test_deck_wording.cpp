// TASBIN's card errors, worded as its users have always read them: the card
// named, a number that is not finite in double precision said so, other text
// quoted.
#include <gtest/gtest.h>

#include "cluster/tasbin/deck_style.h"
#include "common/testing/korva_test.h"

namespace {

TEST(TasbinDeck, ErrorsKeepTheirWording) {
    const std::string not_finite = " *** ERROR: THE SIZE CARD: NUMBER NOT FINITE";
    // A number card, then a text card, from the deck on standard input.
    EXPECT_EQ(korva_test::stop_mismatches(
                  korva::cards(),
                  {{"2 1.5\nCu\n", ""},
                   {"", " *** ERROR: THE DECK ENDS BEFORE THE SIZE CARD"},
                   {"2 x\n", " *** ERROR: THE SIZE CARD: 'x' IS NOT A VALID NUMBER"},
                   {"2 inf\n", not_finite},
                   {"2 1e400\n", not_finite},
                   // Beyond float but within double: not a valid number, not a non-finite one.
                   {"2 1e39\n", " *** ERROR: THE SIZE CARD: '1e39' IS NOT A VALID NUMBER"},
                   {"2 1.5\n", " *** ERROR: THE DECK ENDS BEFORE THE TITLE CARD"}},
                  [] {
                      int n = 0;
                      float x = 0;
                      korva::tasbin::deck().card("THE SIZE CARD", n, x);
                      (void)korva::tasbin::deck().text("THE TITLE CARD", 10);
                  }),
              "");
}

}  // namespace
