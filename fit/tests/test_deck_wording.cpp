// The fitting programs' deck errors, worded as their users have always read
// them: the end of the input whatever the card, the text of a value that is
// not a number (a list-directed line, so one blank more in front).
#include <gtest/gtest.h>

#include <iostream>

#include "common/testing/korva_test.h"
#include "fit/fitmodel/io.h"

namespace {

TEST(FitDeck, ErrorsKeepTheirWording) {
    korva::CardReader src(std::cin);
    const std::string unreadable = "  !!! ERROR! unreadable value on an input card: ";
    const std::string end = " !!! ERROR! unexpected end of input";
    // A number card, a letter card, a text card.
    EXPECT_EQ(korva_test::stop_mismatches(src,
                                          {{"1 2.5\nA\nname\n", ""},
                                           {"", end},
                                           {"1\n", end},
                                           {"1 x\n", unreadable + "x"},
                                           {"1 nan\n", unreadable + "nan"},
                                           {"1 2\n", end},
                                           {"1 2\nY\n", end}},
                                          [&] {
                                              const korva::Deck deck = korva::fit::deck(src);
                                              int n = 0;
                                              double x = 0;
                                              deck.card("N X", n, x);
                                              (void)deck.letter("LETTER");
                                              (void)deck.text("NAME", 10);
                                          }),
              "");
    // A card read item by item.
    EXPECT_EQ(korva_test::stop_mismatches(src, {{"3 four\n", unreadable + "four"}, {"3\n", end}},
                                          [&] {
                                              auto items = korva::fit::deck(src).items("A B");
                                              int a = 0, b = 0;
                                              items >> a >> b;
                                          }),
              "");
    // The facade the fit-model routines read their cards through.
    EXPECT_EQ(korva_test::stop_mismatches(src, {{"1 2.5\n", ""}, {"1 y\n", unreadable + "y"}, {"", end}},
                                          [&] {
                                              int n = 0;
                                              double x = 0;
                                              korva::fit::read_card(src, n, x);
                                          }),
              "");
}

}  // namespace
