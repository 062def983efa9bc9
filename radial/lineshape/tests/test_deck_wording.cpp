// The g(r) programs' card errors, worded as their users have always read
// them: each names its card; an integer's message gives its bounds.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/testing/korva_test.h"
#include "radial/lineshape/radial_io.h"

namespace {

namespace rd = korva::radial;
using korva_test::stop_message;

struct Case {
    const char* deck;
    const char* stop;  // the message line, "" when the card reads
};

TEST(RadialDeck, ErrorsKeepTheirWording) {
    const Case cases[] = {
        {"1.5 4\nname\n", ""},
        {"", "  *** ERROR! unexpected end of input reading the window"},
        {"abc 4\n", "  *** ERROR! unreadable value on the card of the window: abc"},
        {"1e39 4\n", "  *** ERROR! value out of range on the card of the window"},
        {"1.5 12\n", "  *** ERROR! on the card of the count: an integer from 0 to 10 is needed"},
        {"1.5 2.5\n", "  *** ERROR! on the card of the count: an integer from 0 to 10 is needed"},
        {"1.5 4\n", "  *** ERROR! unexpected end of input reading the name"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.deck);
        korva::CardReader src(in);
        const auto msg = stop_message([&] {
            {
                korva::ListRead r(src);
                (void)rd::read_real(r, "the window");
                (void)rd::read_int(r, "the count", 0, 10);
            }
            (void)rd::read_name(src, 80, "the name");
        });
        EXPECT_EQ(msg.value_or(""), c.stop) << '"' << c.deck << '"';
    }
}

}  // namespace
