// The fitting programs' deck errors, worded as their users have always read
// them: the end of the input whatever the card, the text of a value that is
// not a number (a list-directed line, so one blank more in front).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/testing/korva_test.h"
#include "fit/fitmodel/io.h"

namespace {

using korva_test::stop_message;

struct Case {
    const char* deck;
    const char* stop;  // the message line, "" when the cards read
};

TEST(FitDeck, ErrorsKeepTheirWording) {
    const Case cases[] = {
        {"1 2.5\nA\nname\n", ""},
        {"", " !!! ERROR! unexpected end of input"},
        {"1\n", " !!! ERROR! unexpected end of input"},
        {"1 x\n", "  !!! ERROR! unreadable value on an input card: x"},
        {"1 nan\n", "  !!! ERROR! unreadable value on an input card: nan"},
        {"1 2\n", " !!! ERROR! unexpected end of input"},   // the letter card is missing
        {"1 2\nY\n", " !!! ERROR! unexpected end of input"},  // the text card is missing
    };
    for (const Case& c : cases) {
        std::istringstream in(c.deck);
        korva::CardReader src(in);
        int n = 0;
        double x = 0;
        const auto msg = stop_message([&] {
            korva::fit::read_card(src, n, x);
            (void)korva::fit::read_letter(src);
            (void)korva::fit::read_text(src, 10);
        });
        EXPECT_EQ(msg.value_or(""), c.stop) << '"' << c.deck << '"';
    }
}

// check_read on a read the caller made itself words it the same way.
TEST(FitDeck, CheckReadOfAnOpenRead) {
    std::istringstream in("3 four\n");
    korva::CardReader src(in);
    const auto msg = stop_message([&] {
        korva::ListRead r(src);
        int a = 0, b = 0;
        r >> a >> b;
        korva::fit::check_read(r);
    });
    EXPECT_EQ(msg.value_or(""), "  !!! ERROR! unreadable value on an input card: four");
}

}  // namespace
