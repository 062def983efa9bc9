// The g(r) programs' card errors, worded as their users have always read
// them: each names its card; an integer's message gives its bounds.
#include <gtest/gtest.h>

#include <iostream>

#include "common/testing/korva_test.h"
#include "radial/frame/radial_io.h"

namespace {

TEST(RadialDeck, ErrorsKeepTheirWording) {
    namespace rd = korva::radial;
    korva::CardReader src(std::cin);
    const std::string count = "  *** ERROR! on the card of the count: an integer from 0 to 10 is needed";
    // A window real and a count on one card, then a name card.
    EXPECT_EQ(korva_test::stop_mismatches(
                  src,
                  {{"1.5 4\nname\n", ""},
                   {"", "  *** ERROR! unexpected end of input reading the window"},
                   {"abc 4\n", "  *** ERROR! unreadable value on the card of the window: abc"},
                   {"1e39 4\n", "  *** ERROR! value out of range on the card of the window"},
                   {"1.5 12\n", count},
                   {"1.5 2.5\n", count},
                   {"1.5 4\n", "  *** ERROR! unexpected end of input reading the name"}},
                  [&] {
                      const korva::Deck deck = rd::deck_of(src);
                      {
                          auto items = deck.items("the window");
                          (void)items.real();
                          (void)items.as("the count").integer(0, 10);
                      }
                      (void)rd::read_name(deck, 80, "the name");
                  }),
              "");
}

}  // namespace
