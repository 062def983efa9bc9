// The data-driven protocol: cards, first calls, IFLAG sequence, final-call
// rule, ending commands, parameter bookkeeping, listing layout.
#include <gtest/gtest.h>

#include <iomanip>
#include <ostream>

#include "common/testing/korva_test.h"

#include <array>
#include <cmath>

#include "minuit/tests/deck_run.h"
#include "minuit/tests/functions.h"

using namespace minuit_test;
using korva::minuit::Ending;

namespace {

// A quadratic that sets FVAL at every call except 3 and 5.
void quad_fcn(int, double*, double& f, const double* x, int iflag) {
    // The final call (IFLAG 3) and IFLAG 5 leave FVAL as it was, so the minimiser sees no new
    // value from them.
    if (iflag == 3 || iflag == 5) return;
    f = quadratic(x);
}
// Same, but also sets FVAL at the final call.
void quad_fcn_sets3(int, double*, double& f, const double* x, int iflag) {
    // Setting FVAL on IFLAG 3 as well lets a CALL FCN 3 return the current minimum, which the
    // final-call rule below depends on.
    if (iflag == 5) return;
    f = quadratic(x);
}

// The title, two parameter cards and the blank card that closes the parameter list; tests append
// their command cards after it.
const char* kQuadHead = "quadratic test\n1 'A' 0 0.5\n2 'B' 0 0.5\n\n";

TEST(Protocol, IflagSequenceOfADeck) {
    // END makes the final IFLAG 3 call and starts a new data block. The input ends at that block's
    // title card, so the run's ending is end of input, not RETURN.
    DeckRun r(std::string(kQuadHead) + "MIGRAD\nCALL FCN 5\nMIGRAD\nEND\n", quad_fcn);
    // The shortest sequence possible is 1, 4, 5, 3.
    ASSERT_GE(r.iflags.size(), 4u);
    EXPECT_EQ(r.iflags[0], 1);
    EXPECT_EQ(r.iflags[1], 4);
    EXPECT_EQ(r.flag_count(5), 1);
    EXPECT_EQ(r.flag_count(3), 1);
    EXPECT_EQ(r.iflags.back(), 3);
    // 1, 4, then only 4 until the 5, then 4 until the final 3.
    for (size_t i = 2; i + 1 < r.iflags.size(); ++i)
        EXPECT_TRUE(r.iflags[i] == 4 || r.iflags[i] == 5) << i << " " << r.iflags[i];
    // END starts a new block: the end of input comes at its title.
    EXPECT_EQ(r.end, Ending::EndOfInput);
    EXPECT_TRUE(r.has("MINUIT DATA BLOCK NO.   2"));
    EXPECT_TRUE(r.has(" CALL TO USER FUNCTION WITH IFLAG = 3"));
}

TEST(Protocol, NoFinalCallAtEndOfInput) {
    // Without an ending command, running out of cards makes no final call.
    DeckRun r(std::string(kQuadHead) + "MIGRAD\nHESSE\n", quad_fcn);
    EXPECT_EQ(r.end, Ending::EndOfInput);
    EXPECT_EQ(r.flag_count(3), 0);
    EXPECT_TRUE(r.has(" END OF DATA ON UNIT NO.  5"));
    EXPECT_TRUE(r.has("TERMINATED BY END-OF-DATA ON PRIMARY INPUT FILE."));
}

TEST(Protocol, EndOfInputAnywhere) {
    // Input may stop anywhere: with no title, after the title, in the middle of the parameter
    // list, or right after the blank card. None of these makes a final call.
    const char* decks[] = {"", "title only\n", "title\n1 'A' 0 0.5\n", "title\n1 'A' 0 0.5\n\n"};
    for (const char* d : decks) {
        DeckRun r(d, quad_fcn);
        EXPECT_EQ(r.end, Ending::EndOfInput) << d;
        EXPECT_EQ(r.flag_count(3), 0);
    }
    // *EOF counts as an end of input.
    DeckRun r(std::string(kQuadHead) + "MIGRAD\n*EOF\n", quad_fcn);
    EXPECT_EQ(r.end, Ending::EndOfInput);
}

// commands are appended to kQuadHead. sets3 chooses the function that also sets FVAL on IFLAG 3.
// finals is the expected number of IFLAG 3 calls, and end is the expected ending.
struct FinalCase {
    const char* commands;
    bool sets3;
    int finals;
    Ending end;
};

// What a failing case prints (not the raw bytes of the case).
inline void PrintTo(const FinalCase& c, std::ostream* os) { *os << std::quoted(std::string(c.commands)); }

class FinalCallRule : public ::testing::TestWithParam<FinalCase> {};

TEST_P(FinalCallRule, CountsFinalCalls) {
    const FinalCase& c = GetParam();
    DeckRun r(std::string(kQuadHead) + c.commands,
              c.sets3 ? korva::minuit::Fcn(quad_fcn_sets3) : korva::minuit::Fcn(quad_fcn));
    EXPECT_EQ(r.flag_count(3), c.finals) << c.commands << r.out;
    EXPECT_EQ(r.end, c.end);
}

// The final call is skipped when the last value FCN returned on IFLAG 3 already equals the
// minimum.
const FinalCase kFinal[] = {
    {"MIGRAD\nEXIT\n", false, 1, Ending::Exit},
    {"MIGRAD\nSTOP\n", false, 1, Ending::Stop},
    {"MIGRAD\nRETURN\n", false, 1, Ending::Return},
    {"MIGRAD\nEND RETURN\n", false, 1, Ending::Return},
    // CALL FCN 3 returning AMIN suppresses the ending command's call.
    {"MIGRAD\nCALL FCN 3\nEXIT\n", true, 1, Ending::Exit},
    // A final call that leaves FVAL alone does not.
    {"MIGRAD\nCALL FCN 3\nEXIT\n", false, 2, Ending::Exit},
    // A non-zero argument never calls.
    {"MIGRAD\nEXIT 1\n", false, 0, Ending::Exit},
    // Two ending commands in a row: the second sees FVAL3 = AMIN.
    {"MIGRAD\nEND\nquadratic again\n1 'A' 0 0.5\n\nRETURN\n", true, 2, Ending::Return},
    // STO is taken as END (new block), as the ending word is searched for STOP.
    {"MIGRAD\nSTO\n", false, 1, Ending::EndOfInput},
};

INSTANTIATE_TEST_SUITE_P(Endings, FinalCallRule, ::testing::ValuesIn(kFinal),
                         korva_test::case_index_name);

TEST(Protocol, FirstCallsAndTimeDependentWarning) {
    int n = 0;
    // FCN returns a new value at every call, so two evaluations at the same point disagree and the
    // time-dependent warning is printed.
    auto f = [&](int, double*, double& fval, const double*, int) { fval = ++n; };
    // RETURN 1 makes no final call, so exactly three calls remain, the third with IFLAG 4.
    DeckRun r("time\n1 'A' 0 1\n\nRETURN 1\n", f);
    EXPECT_TRUE(r.has(" MINUIT: FIRST CALL TO USER FUNCTION, WITH IFLAG=1"));
    EXPECT_TRUE(r.has("FCN IS TIME-DEPENDENT")) << r.out;
    ASSERT_EQ(r.iflags.size(), 3u);
    EXPECT_EQ(r.iflags[2], 4);
}

TEST(Protocol, UserFunctionThatNeverSetsItsValueIsFatal) {
    // FVAL is never written, which stops the run at the first call that needs a value.
    auto f = [](int, double*, double&, const double*, int) {};
    DeckRun r("lazy\n1 'A' 0 1\n\nMIGRAD\n", f);
    EXPECT_EQ(r.end, Ending::Fatal);
    EXPECT_TRUE(r.has(" USER HAS NOT CALCULATED FUNCTION VALUE WHEN IFLAG=1 OR 4"));
    EXPECT_EQ(r.s->fatal_message(), " ..........MINUIT TERMINATED BY ERROR IN USER FUNCTION.");
}

TEST(Protocol, UserCardsBetweenParametersAndCommands) {
    korva::CardReader* rd = nullptr;
    std::string got;
    auto f = [&](int, double*, double& fval, const double* x, int iflag) {
        if (iflag == 1) rd->next(got);
        fval = quadratic(x);
    };
    std::string deck = std::string(kQuadHead) + "MY OWN CARD\nMIGRAD\nRETURN\n";
    std::istringstream in(deck);
    korva::CardReader reader(in);
    rd = &reader;
    std::string out;
    korva::minuit::Options o;
    o.out = [&](std::string_view l) { out += std::string(l) + "\n"; };
    // Session is built directly rather than through DeckRun so that the same CardReader serves
    // both Session and FCN.
    korva::minuit::Session s(f, reader, o);
    EXPECT_EQ(s.run(), Ending::Return);
    EXPECT_EQ(got, "MY OWN CARD");
    EXPECT_NEAR(s.param(1).value, 1.0, 1e-4);
    // If the IFLAG 1 call came after commands were read, the user card would have been rejected as
    // an unknown command.
    EXPECT_EQ(out.find("UNKNOWN COMMAND"), std::string::npos) << out;
}

TEST(Protocol, UndefinedParametersReadAsZero) {
    std::array<double, 100> seen{};
    auto f = [&](int, double*, double& fval, const double* x, int) {
        // The test reads 100 entries of x, so it expects the array to span every possible
        // parameter number, undefined ones included.
        for (int i = 0; i < 100; ++i) seen[i] = x[i];
        fval = (x[4] - 1) * (x[4] - 1);
    };
    // Parameter 5 is variable, 7 is a constant (step 0) at 2.5, and 9 is a constant at 0. nparx is
    // the highest number defined (9), and npari counts only the variable parameter 5.
    DeckRun r("sparse\n5 'E' 3 1\n7 'C0' 2.5 0\n9 'Z' 0 0\n\nMIGRAD\nRETURN\n", f);
    for (int i = 0; i < 100; ++i) {
        if (i == 4) EXPECT_NEAR(seen[i], 1.0, 1e-4);
        else if (i == 6) EXPECT_EQ(seen[i], 2.5);
        else EXPECT_EQ(seen[i], 0.0) << i;  // a constant at 0 arrives as exactly 0
    }
    EXPECT_EQ(r.s->status().nparx, 9);
    EXPECT_EQ(r.s->status().npari, 1);
}

TEST(Protocol, FixedAndFreeFormatCardsDefineTheSame) {
    // Fixed-format cards: number, name and numbers in fixed columns. The third card's zero step
    // makes C a constant.
    std::string fixed_deck =
        "formats\n"
        "         1A           1.5       0.1       0.0       2.0\n"
        "         2BETA       -0.25      0.05\n"
        "         3C            7.0       0.0\n\nRETURN 1\n";
    std::string free_deck =
        "formats\n1 'A' 1.5 0.1 0 2\n2 'BETA', -.25, 0.05\n3 'C' 7\n0\nRETURN 1\n";
    DeckRun a(fixed_deck, quad_fcn), b(free_deck, quad_fcn);
    for (int k = 1; k <= 3; ++k) {
        korva::minuit::ParamInfo pa = a.s->param(k), pb = b.s->param(k);
        EXPECT_EQ(pa.kind, pb.kind) << k;
        EXPECT_EQ(pa.name, pb.name) << k;
        EXPECT_EQ(pa.value, pb.value) << k;
        EXPECT_EQ(pa.error, pb.error) << k;
        EXPECT_EQ(pa.limited, pb.limited) << k;
        EXPECT_EQ(pa.upper, pb.upper) << k;
    }
    EXPECT_EQ(a.s->param(2).name, "BETA");
    EXPECT_EQ(a.s->param(3).kind, korva::minuit::ParamInfo::Constant);
    EXPECT_EQ(b.s->param(1).upper, 2.0);
}

TEST(Protocol, BadParameterCardsAreFatalWithoutCalls) {
    const char* decks[] = {
        "bad\n101 'X' 0 1\n\nMIGRAD\n",      // number too large
        "bad\n1 'X' 0 1 2 2\n\nMIGRAD\n",    // equal limits
        "bad\n    abc   X  0 1\n\nMIGRAD\n",  // unreadable fixed card
        "bad\n-1 'X' 0 1\n\nMIGRAD\n",       // free card with number < 1 ends the list: fine
    };
    // The listed cases must each stop fatally before FCN is ever called.
    for (int i = 0; i < 3; ++i) {
        DeckRun r(decks[i], quad_fcn);
        EXPECT_EQ(r.end, Ending::Fatal) << decks[i];
        EXPECT_TRUE(r.iflags.empty());
        EXPECT_TRUE(r.has(" ERROR IN PARAMETER DEFINITION"));
    }
    std::string many = "many\n";
    // 51 variable parameters exceed the limit of 50.
    for (int k = 1; k <= 51; ++k) many += std::to_string(k) + " 'P' 0 1\n";
    DeckRun r(many + "\n", quad_fcn);
    EXPECT_EQ(r.end, Ending::Fatal);
    EXPECT_TRUE(r.has("TOO MANY VARIABLE PARAMETERS."));
}

TEST(Protocol, FixReleaseRestoreChangeNpar) {
    std::vector<int> seen;
    int mark = 0;
    // npar is recorded only for IFLAG 6 and above, so each CALL FCN 6 records the current count of
    // variable parameters.
    auto f = [&](int npar, double*, double& fval, const double* x, int iflag) {
        if (iflag == 7) mark = 1;
        if (iflag >= 6) seen.push_back(npar);
        double a = x[0] - 1, b = x[1] - 2, c = x[2] - 3;
        fval = a * a + b * b + c * c + 0.5 * a * b;
    };
    DeckRun r("fix\n1 'A' 0 1\n2 'B' 0 1\n3 'C' 0 1\n\n"
              "CALL FCN 6\nFIX 2\nCALL FCN 6\nFIX 3\nCALL FCN 6\nRELEASE 2\nCALL FCN 6\n"
              "RESTORE\nCALL FCN 6\nFIX 1 2\nRESTORE 1\nCALL FCN 6\nFIX 9\nRELEASE 3\nRETURN\n", f);
    (void)mark;
    // Trace: 3 free gives 3; FIX 2 gives 2; FIX 3 gives 1; RELEASE 2 gives 2; RESTORE frees all,
    // giving 3; FIX 1 2 then RESTORE 1 gives 2. FIX 9 and RELEASE 3 are rejected with messages and
    // change nothing.
    std::vector<int> want = {3, 2, 1, 2, 3, 2};
    EXPECT_EQ(seen, want) << r.out;
    EXPECT_TRUE(r.has("PARAMETER   9 IS UNDEFINED.  IGNORED.")) << r.out;
    EXPECT_TRUE(r.has("ALREADY VARIABLE. IGNORED.")) << r.out;
}

TEST(Protocol, NparDropsDuringMinos) {
    std::vector<int> npars;
    auto f = [&](int npar, double*, double& fval, const double* x, int) {
        npars.push_back(npar);
        fval = quadratic(x);
    };
    DeckRun r(std::string(kQuadHead) + "MIGRAD\nMINOS\nRETURN\n", f);
    // While MINOS scans one parameter, that parameter is held, so FCN sees npar 1. After MINOS
    // both are free again for the final call.
    EXPECT_NE(std::find(npars.begin(), npars.end(), 1), npars.end());
    EXPECT_EQ(npars.back(), 2);
}

TEST(Protocol, UnknownAndMalformedCommandsGoOn) {
    // Each line exercises one path: "* a comment" is an unknown command, "MIGRAD 100 abc" has a
    // bad number, an empty card is a blank command, and SET FOO has an unknown SET word. The
    // closing MIGRAD proves the run went on.
    DeckRun r(std::string(kQuadHead) +
                  "* a comment\nFROBNICATE 3\nMIGRAD 100 abc\n\nSET FOO\nSET ERR 1\nMIGRAD\nRETURN\n",
              quad_fcn);
    EXPECT_TRUE(r.has("UNKNOWN COMMAND IGNORED:* a comment")) << r.out;
    EXPECT_TRUE(r.has("UNKNOWN COMMAND IGNORED:FROBNICATE 3"));
    EXPECT_TRUE(r.has(" FORMAT ERROR IN NUMERIC FIELD"));
    EXPECT_TRUE(r.has(" BLANK COMMAND IGNORED."));
    EXPECT_TRUE(r.has(" THE COMMAND: SET FOO IS UNKNOWN."));
    EXPECT_NEAR(r.s->param(1).value, 1.0, 1e-4);
    EXPECT_EQ(r.end, Ending::Return);
}

TEST(Protocol, AbbreviationsAndObsoleteWords) {
    // The commands are in lowercase and abbreviated. The obsolete "ERROR DEF 4" still sets UP to
    // 4, so MINOS gives A the crossing 2 * sqrt(4) = 4.
    DeckRun r(std::string(kQuadHead) +
                  "set errordef 1\nERROR DEF 4\nmig\nhes\nmino\nSHO ERR\nsho par\nRET\n",
              quad_fcn);
    EXPECT_TRUE(r.has(" OBSOLETE COMMAND: ERROR DEF      PLEASE USE: SET ERRDEF")) << r.out;
    EXPECT_TRUE(r.has(" ERRORS CORRESPOND TO FUNCTION CHANGE OF   4.0000")) << r.out;
    EXPECT_TRUE(r.has("STATUS=SUCCESSFUL"));
    EXPECT_NEAR(r.s->param(1).eplus, 4.0, 1e-3);  // MINOS ran under UP = 4
    EXPECT_EQ(r.end, Ending::Return);
}

// A command word is known by its leading letters: a deck with the shortest
// accepted form runs the same as with the full word (listing, calls and
// ending alike, the echo of the word aside).
struct Spelling {
    // typed is what the deck carries and full is the word it must act as.
    const char* typed;
    const char* full;
};
// MINOX still selects MINOS, and STO acts as END, the same as in the final-call table.
const Spelling kSpellings[] = {
    {"mig", "MIGRAD"},         {"MIN", "MINIMIZE"},     {"MINI", "MINIMIZE"},
    {"MINO", "MINOS"},         {"MINOX", "MINOS"},      {"SIM", "SIMPLEX"},
    {"HES", "HESSE"},          {"SEE", "SEEK"},         {"IMP", "IMPROVE"},
    {"FIX 1", "FIX 1"},        {"rel 1", "RELEASE 1"},  {"RES", "RESTORE"},
    {"CAL 4", "CALL FCN 4"},   {"TOP", "TOP"},          {"CLE", "CLEAR"},
    {"HEL", "HELP"},           {"SAV", "SAVE"},         {"SHO FCN", "SHOW FCN"},
    {"SET PRI 0", "SET PRINTOUT 0"}, {"RET", "RETURN"}, {"STO", "END"},
};

inline void PrintTo(const Spelling& c, std::ostream* os) {
    *os << std::quoted(std::string(c.typed)) << " as " << std::quoted(std::string(c.full));
}

// Drops lines starting with " **", which hold the echo of each command card and its framing stars.
// That echo differs between a typed and a full word while everything else must match.
std::string without_echo(const std::string& out) {
    std::string r;
    std::istringstream in(out);
    std::string l;
    while (std::getline(in, l))
        if (l.rfind(" **", 0) != 0) r += l + '\n';
    return r;
}

class CommandSpelling : public ::testing::TestWithParam<Spelling> {};

TEST_P(CommandSpelling, RunsAsTheFullWord) {
    const Spelling& sp = GetParam();
    const std::string tail = "\nMIGRAD\nFIX 2\nMINOS\nRETURN\n";
    // Parameter 1 is fixed first so that RELEASE 1 and RESTORE have something to act on. The tail
    // then runs with whatever state the command under test left behind.
    DeckRun a(std::string(kQuadHead) + "MIGRAD\nFIX 1\n" + sp.typed + tail, quad_fcn);
    DeckRun b(std::string(kQuadHead) + "MIGRAD\nFIX 1\n" + sp.full + tail, quad_fcn);
    EXPECT_EQ(without_echo(a.out), without_echo(b.out));
    EXPECT_EQ(a.iflags, b.iflags);
    EXPECT_EQ(a.end, b.end);
    EXPECT_FALSE(a.has("UNKNOWN COMMAND")) << a.out;
}
INSTANTIATE_TEST_SUITE_P(Words, CommandSpelling, ::testing::ValuesIn(kSpellings),
                         korva_test::case_index_name);

TEST(Protocol, TooShortOrUnknownWordsAreNotCommands) {
    // MI is too short to tell apart several commands, and MNX matches none. SCA, MNC and JUM are
    // recognised words but report themselves unavailable.
    DeckRun r(std::string(kQuadHead) + "MI\nMNX\nSCA\nMNC\nJUM\nRETURN\n", quad_fcn);
    EXPECT_TRUE(r.has("UNKNOWN COMMAND IGNORED:MI")) << r.out;
    EXPECT_TRUE(r.has("UNKNOWN COMMAND IGNORED:MNX")) << r.out;
    EXPECT_TRUE(r.has(" COMMAND SCA IS NOT AVAILABLE IN THIS MINIMISER. IGNORED."));
    EXPECT_TRUE(r.has(" COMMAND MNC IS NOT AVAILABLE IN THIS MINIMISER. IGNORED."));
    EXPECT_TRUE(r.has(" COMMAND JUM IS NOT AVAILABLE IN THIS MINIMISER. IGNORED."));
    EXPECT_EQ(r.end, Ending::Return);
}

TEST(Protocol, SetParameterAndLimits) {
    // SET LIM confines B to (-1.5, 0), so the first MIGRAD stops short of the minimum -2. SET LIM
    // 2 with no bounds removes the limit, and the second MIGRAD reaches -2.
    DeckRun r(std::string(kQuadHead) +
                  "SET PARAM 1 5\nSET LIM 2 -1.5 0\nMIGRAD\nSET LIM 2\nMIGRAD\nRETURN\n",
              quad_fcn);
    EXPECT_FALSE(r.s->param(2).limited);
    EXPECT_NEAR(r.s->param(1).value, 1.0, 1e-4);
    EXPECT_NEAR(r.s->param(2).value, -2.0, 1e-4) << r.out;
    EXPECT_TRUE(r.has("FIRST CALL TO USER FUNCTION AT NEW START POINT, WITH IFLAG=4."));
}

TEST(Protocol, ParameterCommandRedefinesInTheCommandStream) {
    DeckRun r(std::string(kQuadHead) + "PARAMETERS\n1 'A' 3 0.5\n\nMIGRAD\nRETURN\n", quad_fcn);
    // Redefining parameter 1 in the command stream must not repeat the IFLAG 1 first call.
    EXPECT_EQ(r.flag_count(1), 1);
    EXPECT_NEAR(r.s->param(1).value, 1.0, 1e-4);
}

TEST(Protocol, ClearAndStrategyAndEps) {
    DeckRun r(std::string(kQuadHead) +
                  "SET STRATEGY 2\nSET EPS 1.E-10\nMIGRAD\nSHOW STR\nCLEAR\nRETURN\n",
              quad_fcn);
    EXPECT_TRUE(r.has(" NOW USING STRATEGY  2: MAKE SURE MINIMUM TRUE, ERRORS CORRECT")) << r.out;
    // SET EPS 1.E-10 is echoed in the listing as 0.100E-09.
    EXPECT_TRUE(r.has(" FLOATING-POINT NUMBERS ASSUMED ACCURATE TO   0.100E-09")) << r.out;
    // CLEAR leaves every parameter undefined, so none is variable afterwards.
    EXPECT_EQ(r.s->status().npari, 0);
    EXPECT_EQ(r.s->param(1).kind, korva::minuit::ParamInfo::Undefined);
}

TEST(Protocol, SetGradientRefusedWhenFcnGivesNone) {
    // quad_fcn never fills the gradient, so the single IFLAG 2 check call is refused and MIGRAD
    // falls back to its own derivatives, still reaching the minimum.
    DeckRun r(std::string(kQuadHead) + "SET GRAD\nMIGRAD\nRETURN\n", quad_fcn);
    EXPECT_TRUE(r.has("MINUIT DOES NOT ACCEPT DERIVATIVE CALCULATIONS BY FCN")) << r.out;
    EXPECT_EQ(r.flag_count(2), 1);
    EXPECT_NEAR(r.s->param(1).value, 1.0, 1e-4);
}

TEST(Protocol, SetGradientAcceptedWhenRight) {
    auto f = [](int, double* g, double& fval, const double* x, int iflag) {
        fval = quadratic(x);
        if (iflag == 2) {
            // The quadratic's covariance is [[4, 1.2], [1.2, 1]] with determinant 4 - 1.44 = 2.56.
            // The gradient is 2 * C^-1 * d, where C^-1 = [[1, -1.2], [-1.2, 4]] / 2.56 and d is
            // the distance from the minimum (1, -2).
            double d0 = x[0] - 1, d1 = x[1] + 2, det = 4 - 1.44;
            g[0] = 2 * (d0 / det - 1.2 * d1 / det);
            g[1] = 2 * (-1.2 * d0 / det + 4 * d1 / det);
        }
    };
    DeckRun r(std::string(kQuadHead) + "SET GRAD\nMIGRAD\nRETURN\n", f);
    EXPECT_FALSE(r.has("DOES NOT ACCEPT")) << r.out;
    // More than one IFLAG 2 call shows the supplied gradient was accepted and used during
    // minimisation.
    EXPECT_GT(r.flag_count(2), 1);
    EXPECT_NEAR(r.s->param(2).value, -2.0, 1e-4);
}

TEST(ListingLayout, FamiliarLayout) {
    DeckRun r("Rosenbrock test\n1 'X' -1.2 0.1\n2 'Y' 1.0 0.1\n\nMIGRAD\nMINOS\nRETURN\n",
              [](int, double*, double& f, const double* x, int) { f = rosenbrock(x); });
    // Each entry is a substring of the listing; a trailing newline also fixes where that line
    // ends. FCN starts at 100 * (1 - 1.44)^2 + 2.2^2 = 24.2 at (-1.2, 1).
    const char* lines[] = {
        " MINUIT: FIRST CALL TO USER FUNCTION, WITH IFLAG=1",
        " FCN=   24.20000     FROM PARAMETR  STATUS=RESET          2 CALLS        2 TOTAL",
        "                     EDM= unknown      STRATEGY= 1      NO ERROR MATRIX",
        "  EXT PARAMETER               CURRENT GUESS      PHYSICAL LIMITS",
        "  NO.   NAME        VALUE          ERROR       NEGATIVE      POSITIVE",
        "   1      X        -1.2000       0.10000\n",
        "   2      Y         1.0000       0.10000\n",
        " **********\n **    1 **MIGRAD\n **********\n",
        " START MIGRAD MINIMIZATION.  STRATEGY 1.  CONVERGENCE WHEN EDM .LT. 0.10E-03",
        "  EXT PARAMETER               CURRENT GUESS       STEP         FIRST",
        "  NO.   NAME        VALUE          ERROR          SIZE      DERIVATIVE",
        " MIGRAD MINIMIZATION HAS CONVERGED.",
        " MIGRAD WILL VERIFY CONVERGENCE AND ERROR MATRIX.",
        " COVARIANCE MATRIX CALCULATED SUCCESSFULLY",
        "STATUS=CONVERGED",
        "ERROR MATRIX ACCURATE",
        " EXTERNAL ERROR MATRIX.    NDIM=  50    NPAR=  2    ERR DEF=  1.00",
        " PARAMETER  CORRELATION COEFFICIENTS",
        "       NO.  GLOBAL     1     2\n",
        "  EXT PARAMETER                  PARABOLIC         MINOS ERRORS",
        "  NO.   NAME        VALUE          ERROR      NEGATIVE      POSITIVE",
        "FROM MINOS     STATUS=SUCCESSFUL",
        " **    3 **RETURN",
        " ..........MINUIT TERMINATED AND RETURNS TO USER PROGRAM.",
    };
    for (const char* l : lines) EXPECT_TRUE(r.has(l)) << "missing: " << l << "\n" << r.out;
}

// The shared reader of the last parameter table (the tests of the fitting
// programs take their fitted values from it) against what the minimiser
// holds: a name with a blank, a fixed and a constant parameter, a limited
// one, the MINOS table last, and an ERR DEF line under it.
TEST(ParameterTableReader, ReadsTheLastTableAsTheMinimiserHoldsIt) {
    auto fcn = [](int, double*, double& f, const double* x, int) {
        // x[2] is fixed, so the linear term 0.01 * x[2] only shifts FCN and moves no minimum.
        // Parameter 5's minimum at 0.3 lies inside its limits (0, 1).
        f = quadratic(x) + 4.0 * (x[4] - 0.3) * (x[4] - 0.3) + 0.01 * x[2];
    };
    DeckRun r("table test\n1 'A' 0 0.5\n2 'B C' 0 0.5\n3 'FIXED' 2.5 0.1\n4 'K' 7 0\n"
              "5 'LIM' 0.5 0.1 0 1\n\nFIX 3\nSET ERR 0.5\nMIGRAD\nMINOS\nRETURN\n",
              fcn);
    ASSERT_TRUE(r.has("MINOS ERRORS")) << r.out;
    ASSERT_TRUE(r.has("ERR DEF= 0.5")) << r.out;
    // The table maps each parameter number to its row. Parameters that are not variable give a NaN
    // error.
    const auto table = korva_test::last_parameter_table(r.out);
    ASSERT_EQ(table.size(), 5u) << r.out;
    for (int k = 1; k <= 5; ++k) {
        const korva::minuit::ParamInfo p = r.s->param(k);
        ASSERT_TRUE(table.count(k)) << k;
        const korva_test::ParameterRow& row = table.at(k);
        EXPECT_EQ(row.name, p.name) << k;
        // Five significant digits in the listing.
        EXPECT_NEAR(row.value, p.value, 1e-4 * std::max(1.0, std::fabs(p.value))) << k;
        if (p.kind == korva::minuit::ParamInfo::Variable)
            EXPECT_NEAR(row.error, p.error, 1e-4 * p.error) << k;
        else
            EXPECT_TRUE(std::isnan(row.error)) << k << " " << row.error;
    }
    EXPECT_EQ(table.at(2).name, "B C");
    // An earlier table does not leak into the last one, and a listing
    // without a table gives no rows.
    EXPECT_TRUE(korva_test::last_parameter_table(" FCN=   1.0\n").empty());
    // Cutting the listing before the last table's header leaves the previous table as the last
    // one, which must still yield all 5 rows.
    const std::string cut = r.out.substr(0, r.out.rfind("  NO.   NAME"));
    EXPECT_EQ(korva_test::last_parameter_table(cut).size(), 5u);
}

}  // namespace
