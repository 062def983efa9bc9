// TASBIN's card errors, worded as its users have always read them: the card
// named, a number that is not finite in double precision said so, other text
// quoted.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "cluster/tasbin/deck.h"
#include "common/testing/korva_test.h"

namespace {

using korva_test::stop_message;

struct Case {
    const char* deck;
    const char* stop;  // the message line, "" when the cards read
};

TEST(TasbinDeck, ErrorsKeepTheirWording) {
    const Case cases[] = {
        {"2 1.5\nCu\n", ""},
        {"", " *** ERROR: THE DECK ENDS BEFORE THE SIZE CARD"},
        {"2 x\n", " *** ERROR: THE SIZE CARD: 'x' IS NOT A VALID NUMBER"},
        {"2 inf\n", " *** ERROR: THE SIZE CARD: NUMBER NOT FINITE"},
        {"2 1e400\n", " *** ERROR: THE SIZE CARD: NUMBER NOT FINITE"},
        // Beyond float but within double: an invalid number, not a non-finite one.
        {"2 1e39\n", " *** ERROR: THE SIZE CARD: '1e39' IS NOT A VALID NUMBER"},
        {"2 1.5\n", " *** ERROR: THE DECK ENDS BEFORE THE TITLE CARD"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.deck);
        korva::cards().rebind(in);
        const auto msg = stop_message([&] {
            int n = 0;
            float x = 0;
            korva::tasbin::read_list("THE SIZE CARD", n, x);
            (void)korva::tasbin::read_text("THE TITLE CARD", 10);
        });
        EXPECT_EQ(msg.value_or(""), c.stop) << '"' << c.deck << '"';
    }
    korva::cards().rebind(std::cin);
}

}  // namespace
