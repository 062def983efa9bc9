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
                                              int n = 0;
                                              double x = 0;
                                              korva::fit::read_card(src, n, x);
                                              (void)korva::fit::read_letter(src);
                                              (void)korva::fit::read_text(src, 10);
                                          }),
              "");
    // check_read on a read the caller made itself.
    EXPECT_EQ(korva_test::stop_mismatches(src, {{"3 four\n", unreadable + "four"}},
                                          [&] {
                                              korva::ListRead r(src);
                                              int a = 0, b = 0;
                                              r >> a >> b;
                                              korva::fit::check_read(r);
                                          }),
              "");
}

}  // namespace
