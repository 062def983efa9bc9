// The minimiser and the project's stop: a user function that stops the run
// (korva::Stop) passes through every command unchanged, the minimiser never
// calls it again and holds nothing outside its session, and mintio ends its
// runs through the stop and the normal end that the program frame catches.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/frame.h"
#include "common/testing/korva_test.h"
#include "minuit/tests/deck_run.h"
#include "minuit/tests/functions.h"

using namespace minuit_test;

namespace {

const std::string kHead = "Rosenbrock test\n1 'X' -1.2 0.1\n2 'Y' 1.0 0.1\n\n";

// The Rosenbrock function that stops the run at its call number `stop_at`
// (never when 0), counting every call it gets.
struct StoppingFcn {
    long stop_at = 0;
    long calls = 0;
    long calls_after_stop = 0;
    bool stopped = false;
    void operator()(int, double*, double& f, const double* x, int) {
        ++calls;
        if (stopped) ++calls_after_stop;
        if (calls == stop_at) {
            stopped = true;
            throw korva::Stop(" !!! ERROR! signal file cannot be read at call " + std::to_string(calls));
        }
        f = rosenbrock(x);
    }
};

struct Case {
    const char* commands;
    long stop_at;
};

class StopThroughCommands : public ::testing::TestWithParam<Case> {};

// The deck run to its end without a stop: the listing and the result that
// a session started after a stopped one must give again.
struct Clean {
    std::string out;
    double x = 0, ex = 0;
    long calls = 0;
};

Clean clean_run(const std::string& deck) {
    StoppingFcn f;
    DeckRun r(deck, [&f](int n, double* g, double& v, const double* x, int i) { f(n, g, v, x, i); });
    return {r.out, r.s->param(1).value, r.s->param(1).error, f.calls};
}

TEST_P(StopThroughCommands, StopPassesUnchangedAndLeavesNothingBehind) {
    const Case c = GetParam();
    const std::string deck = kHead + c.commands;
    const Clean before = clean_run(deck);
    // -1: the last call of the run (its final call).
    const long stop_at = c.stop_at < 0 ? before.calls : c.stop_at;
    ASSERT_GE(before.calls, stop_at) << "the stop must fall inside the run";

    StoppingFcn f;
    f.stop_at = stop_at;
    std::string message;
    try {
        DeckRun r(deck, [&f](int n, double* g, double& v, const double* x, int i) { f(n, g, v, x, i); });
        ADD_FAILURE() << "the run went on after the stop";
    } catch (const korva::Stop& s) {
        message = s.what();
    }
    EXPECT_EQ(message, " !!! ERROR! signal file cannot be read at call " + std::to_string(stop_at));
    EXPECT_EQ(f.calls, stop_at);
    EXPECT_EQ(f.calls_after_stop, 0);

    // No state outside the session: the same deck again gives the same
    // listing, bit for bit the same result and the same number of calls.
    const Clean after = clean_run(deck);
    EXPECT_EQ(after.out, before.out);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.ex, before.ex);
    EXPECT_EQ(after.calls, before.calls);
}

// The first call (IFLAG 1), inside MIGRAD's line searches, inside HESSE,
// inside MINOS and SIMPLEX, and in the final call (IFLAG 3).
INSTANTIATE_TEST_SUITE_P(Minimiser, StopThroughCommands,
                         ::testing::Values(Case{"MIGRAD\nRETURN\n", 1}, Case{"MIGRAD\nRETURN\n", 2},
                                           Case{"MIGRAD\nRETURN\n", 40}, Case{"HESSE\nRETURN\n", 5},
                                           Case{"MIGRAD\nMINOS\nRETURN\n", 150},
                                           Case{"SIMPLEX\nRETURN\n", 30},
                                           Case{"MIGRAD\nCALL FCN 3\nRETURN\n", -1}),
                         korva_test::case_index_name);

// mintio: a fatal end of the session is the stop with the session's last
// line; EXIT, STOP and the end of input are the normal end; RETURN returns.
TEST(Mintio, EndsThroughTheFrame) {
    auto fcn = [](int, double*, double& f, const double* x, int) { f = rosenbrock(x); };
    auto run = [&](const std::string& deck) {
        std::istringstream in(deck);
        korva::CardReader cards(in);
        std::string kind;
        korva_test::capture_stdout([&] {
            try {
                kind = "returned " + std::to_string(korva::minuit::mintio(fcn, cards));
            } catch (const korva::Stop& s) {
                kind = std::string("stop:") + s.what();
            } catch (const korva::NormalEnd&) {
                kind = "normal end";
            }
        });
        return kind;
    };
    EXPECT_EQ(run(kHead + "MIGRAD\nRETURN\n"), "returned 0");
    EXPECT_EQ(run(kHead + "MIGRAD\nEXIT\n"), "normal end");
    EXPECT_EQ(run(kHead + "MIGRAD\nSTOP\n"), "normal end");
    EXPECT_EQ(run(kHead + "MIGRAD\n"), "normal end");
    // A user function that never sets its value is fatal.
    auto unset = [](int, double*, double&, const double*, int) {};
    std::istringstream in(kHead + "MIGRAD\nRETURN\n");
    korva::CardReader cards(in);
    std::string msg;
    korva_test::capture_stdout([&] {
        try {
            korva::minuit::mintio(unset, cards);
        } catch (const korva::Stop& s) {
            msg = s.what();
        }
    });
    EXPECT_NE(msg.find("MINUIT TERMINATED"), std::string::npos) << msg;
}

}  // namespace

// An error definition the errors cannot be formed from stops the deck at the
// command that sets it, before any minimisation with it; one within single
// precision, or one of zero or less (the default 1 again), is taken.
TEST(ErrorDefinition, BeyondSinglePrecisionStopsAtItsCommand) {
    long calls_before = 0;  // what a deck that sets UP and minimises nothing makes
    DeckRun none(kHead + "SET ERR 1\n", [&](int, double*, double& f, const double* x, int) {
        ++calls_before;
        f = rosenbrock(x);
    });
    for (const char* up : {"1e308", "3.5e38"}) {
        std::optional<std::string> msg;
        long calls_after = 0;
        try {
            DeckRun r(kHead + "SET ERR " + up + "\nMIGRAD\n", [&](int, double*, double& f, const double* x, int) {
                ++calls_after;
                f = rosenbrock(x);
            });
        } catch (const korva::Stop& s) {
            msg = s.what();
        }
        ASSERT_TRUE(msg) << up;
        EXPECT_EQ(msg->rfind(" *** ERROR IN SET ERRDEF: UP =", 0), 0u) << *msg;
        EXPECT_NE(msg->find("IS BEYOND SINGLE PRECISION"), std::string::npos) << *msg;
        EXPECT_EQ(calls_after, calls_before) << up;  // no minimisation with it
    }
    for (const char* up : {"1e30", "-1e308", "1.4e-45"}) {
        DeckRun r(kHead + "SET ERR " + up + "\nMIGRAD\n", [](int, double*, double& f, const double* x, int) {
            f = rosenbrock(x);
        });
        EXPECT_TRUE(r.has("MIGRAD MINIMIZATION HAS CONVERGED") || r.has("MIGRAD TERMINATED")) << up << r.out;
        EXPECT_FALSE(r.has("NaN")) << up;
    }
}

// The shared rule of the fit programs' parameter cards, checked when a data
// block reaches its first call: a step below single precision's normal
// range stops the run naming parameter, step and why, before the user
// function is called.  What the rule leaves alone runs to finite numbers:
// tiny values, a step just inside the range, starts far from the minimum.
TEST(ParameterCards, StepsTheFitCannotUseStopAtTheirCard) {
    const std::string head = "  *** ERROR! value out of range on the card of parameter 1 'A': ";
    const std::string below = " is below the smallest normal number of single precision (1.17549435e-38)";
    struct Case {
        std::string card;
        std::string message;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"1 'A' 0 1.4e-45", head + "its step 1.4e-45" + below},
        {"1 'A' 0 1e-300", head + "its step 1e-300" + below},
        {"1 'A' 5 4.9e-324 -10 10", head + "its step 5e-324" + below},
        {"1 'A' 1.4e-45", ""},
        {"1 'A' 0 1.2e-38", ""},
        {"1 'A' 2147483647 0.01", ""},
        {"1 'A' 1e20 0.01", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        std::istringstream in("cards\n" + c.card + "\n2 'B' 0 0.3\n\nMIGRAD\nRETURN\n");
        korva::CardReader reader(in);
        long calls = 0;
        const korva::minuit::Session* session = nullptr;
        korva::minuit::Options o;
        std::string out;
        o.out = [&out](std::string_view l) { (out += l) += '\n'; };
        o.block_start = [&] { korva::minuit::check_parameter_cards(*session, korva::minuit::CardCheck::steps); };
        korva::minuit::Session s([&](int, double*, double& f, const double* x, int) {
            ++calls;
            f = quadratic(x);
        }, reader, o);
        session = &s;
        std::optional<std::string> msg;
        try {
            s.run();
        } catch (const korva::Stop& e) {
            msg = e.what();
        }
        if (c.message.empty()) {
            EXPECT_FALSE(msg) << *msg;
            EXPECT_GT(calls, 2);
            EXPECT_EQ(out.find("NaN"), std::string::npos) << out;
        } else {
            ASSERT_TRUE(msg);
            EXPECT_EQ(*msg, c.message);
            EXPECT_EQ(calls, 0);
        }
    }
}
