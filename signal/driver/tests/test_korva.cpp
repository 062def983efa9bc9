// The korva program run on decks: prompts and echoes, limit messages and
// errors as a table, the toy model end to end against its closed form, and
// the Cu first shell.
#include <gtest/gtest.h>

#include <ostream>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <set>

#include "signal/driver/tests/helpers.h"

using namespace korva_test;

namespace {

// Each field holds the text of one deck card, or of several cards joined by newlines. The defaults
// make a deck that runs on the toy files, and tests edit single fields before calling str(). The
// phase and sigma names match the files write_toy writes. The common string TOY is the prefix of
// every output name, as in TOYG21.der.
struct Deck {
    std::string phase = "toy_phase.dat", sigma = "toy_sigma.dat", clu = "TOY";
    // Working mode 3 with maximum MS order 4, so path files X2 and X4 are written and X6 is not. A
    // distance cutoff of 10.0 A, and the derivative card.
    std::string mode = "3 4", rcut = "10.0", ld = "2";
    // Number of g2 peaks, then the first and last peak to compute. The count must equal the number
    // of g2 cards, or the cards that follow fall out of step.
    std::string g2count = "2 1 2";
    // One card per peak: R in A, DEG, two phase-shift sets and two labels, in the order the prompt
    // lists them. Here they are peak 1 at 1.4 A with degeneracy 3 and peak 2 at 1.7 A with
    // degeneracy 6.
    std::vector<std::string> g2 = {"1.4 3.0 1 2 1 2", "1.7 6.0 1 2 1 2"};
    // A count of 0 means no g3 card follows, so g3 stays empty. The 1 and 0 after it select no
    // peak.
    std::string g3count = "0 1 0";
    std::vector<std::string> g3;
    std::string g4count = "0 1 0";
    std::vector<std::string> g4;
    // LIN, then toll_lmax, Mmax, EPS and NEP (NEP 180 equals the energy-point dimension the
    // program prints), then the output flag and the plot exponent.
    std::string lin = "0", tol = "0.0 2 1e-7 180", iout = "2", esp = "1.0";
    // K_MIN, K_MAX and DK of the output k mesh, then the energy offset card.
    std::string kmesh = "1.0 8.0 0.1", etheo = "0.0";

    // Joins the cards in the program's prompt order, one card per line. An empty vector adds no
    // line, so its count line is followed directly by the next count line. An empty string still
    // writes an empty line, and the "deck ends early" case relies on this.
    std::string str() const {
        std::string s = phase + "\n" + sigma + "\n" + clu + "\n" + mode + "\n" + rcut + "\n" + ld +
                        "\n" + g2count + "\n";
        for (const auto& c : g2) s += c + "\n";
        s += g3count + "\n";
        for (const auto& c : g3) s += c + "\n";
        s += g4count + "\n";
        for (const auto& c : g4) s += c + "\n";
        return s + lin + "\n" + tol + "\n" + iout + "\n" + esp + "\n" + kmesh + "\n" + etheo + "\n";
    }
};

// Writes both data files under the names Deck uses by default. Cases that need another model call
// it again after the default write, which overwrites the toy files.
void write_toy(const Scratch& s, const FileModel& m = toy_model()) {
    s.write("toy_phase.dat", phase_file(m));
    s.write("toy_sigma.dat", sigma_file(m));
}

// A substring test, so expectations may be fragments of a line, or a line's start with its
// trailing numbers left out.
bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Wraps a - b into (-pi, pi]. fmod keeps the sign of a - b, so one correction in either direction
// suffices. Example: a = 3.1 and b = -3.1 give 6.2, which is above pi, so the result is 6.2 -
// 6.2832 = -0.083.
double phase_diff(double a, double b) {
    double d = std::fmod(a - b, kTwoPi);
    if (d > std::numbers::pi) d -= kTwoPi;
    if (d <= -std::numbers::pi) d += kTwoPi;
    return d;
}

}  // namespace

// The prompts and echoes of a whole deck, in their order.
TEST(KorvaDeckDialogue, PromptsAndEchoesInOrder) {
    // Scratch is the directory the run works in. Inputs are written into it and outputs are
    // checked relative to it.
    Scratch s;
    write_toy(s);
    const RunResult r = run_korva(s, Deck().str());
    ASSERT_EQ(r.status, 0) << r.out;
    // The two RP values are the X2 and X4 path lengths of peak 1. 1.4 A / 0.5291772 is 2.6456, and
    // twice that is 5.2912, as the toy test below computes.
    const std::vector<std::string> expected = {
        "  ******************************************************",
        "  ***        KORVA PROGRAM : SIGNAL CALCULATION      ***",
        "           Version  12.2023 (Tolvessa source)        ",
        "                Version - January 2022    ",
        "   PRESENT MAIN DIMENSION PARAMETERS:",
        "   -> number of energy points:                180",
        "   -> number different phase shifts:           12",
        "   -> Maximum angular momentum:                35",
        "   -> number of g2, g3 and g4 peaks:           30          20          20",
        " > INPUT PHASE SHIFTS FILE NAME",
        " > INPUT CROSS-SECTION FILE NAME",
        " > COMMON (A3) STRING FOR OUTPUT FILES",
        " > WORKING MODE, AND MAXIMUM MS ORDER 2,3,4,5,6: ",
        "   (1) TOTAL vq CONTRIBUTION,     (2) MS TERMS ONLY",
        "   (3) = 1 + 2                    (4) = 3 OPTIMIZED",
        " > DISTANCE CUTOFF (A)",
        " > DERIVATIVE CALCULATION? (1)",
        " > NUMBER OF g2 PEAKS, initial and final peaks to be calculated",
        " > R,DEG,PHASE1, PHASE2, LABEL1, LABEL2",
        " > NUMBER OF g3 PEAKS, initial and final peaks to be calculated",
        " > NUMBER OF g4 PEAKS, initial and final peaks to be calculated",
        " > Core state angular momentum, LIN",
        " > toll_lmax, Mmax, EPS, NEP",
        " > OUTPUT FLAG: IOUT",
        "   INITIAL ANGULAR MOMENTUM           0",
        "   ESPONENTE K**ESP DEL PLOT ",
        "   CURVILINEAR COORDINATES",
        "          ",
        " COMMENT LINE FOUND IN PHASESHIFTS FILE",
        " COMMENT LINE FOUND IN SIGMA0 FILE",
        " ** PHASE SHIFTS READ FOR    2  ATOMS AND   40 ENERGY POINTS **",
        " ATOM   1   MAXIMUM L VALUE:   2",
        " ATOM   2   MAXIMUM L VALUE:   2",
        "  >>> INITIAL ANGULAR MOMENTUM Lin = 0",
        "  >>> ONLY THE L+1 CHANNEL EXISTS     ",
        "  input K_MIN K_MAX, DK for output plots A**-1",
        "  Energy offset (Ry) to calculate the k scale",
        " >>>>   INTERPOLATION MESH GENERATED   <<<<",
        " ***************************************************************************",
        " CALCULATING SIGNALS ASSOCIATED WITH      PEAK NUMBER   1 OF THE G2",
        " PATH  X2      DEG.   3.00      RP =   5.2912",
        "           --->  ATOMS    1    2    1",
        " PATH  X4      DEG.   3.00      RP =  10.5825",
        "  >>> Opening output file TOYG21.DER                              ",
        "  ... creating new binary file ...",
        "  >>> Opening output file TOYG21.der                              ",
        "  ... creating new ascii file ...",
        "  >>> Opening output file TOYG21X2.DER                            ",
        "  >>> Opening output file TOYG21X4.der                            ",
        "  >>> Opening output file TOYG21.PLO                              ",
        "  ... creating new file ...",
        "   Xn           2    PLOT DONE",
        " CALCULATING SIGNALS ASSOCIATED WITH      PEAK NUMBER   2 OF THE G2",
        "  >>> Opening output file TOYVQ.PLO                               ",
        "   Xn           2    PLOT DONE",
    };
    // Each expected line must appear whole and in this order, with any other lines allowed in
    // between. An empty return means all were found.
    ASSERT_EQ(korva_test::missing_in_order(r.out, expected, 0, korva_test::Match::whole_line), "")
        << "missing in order\n" << r.out.substr(0, 4000);
    // With mode 3 and order 4, each of the two peaks gets a total file and X2 and X4 path files in
    // both the binary .DER and text .der editions. Each peak also gets a .PLO, and the run writes
    // one VQ summary.
    for (const char* f : {"TOYG21.DER", "TOYG21.der", "TOYG21X2.DER", "TOYG21X2.der",
                          "TOYG21X4.DER", "TOYG21X4.der", "TOYG22.DER", "TOYG22.der",
                          "TOYG22X2.DER", "TOYG22X4.der", "TOYG21.PLO", "TOYG22.PLO", "TOYVQ.PLO"})
        EXPECT_TRUE(s.exists(f)) << f;
    // Order 4 stops at X4, so no X6 file exists. No stray scratch file may be left in the
    // directory.
    EXPECT_FALSE(s.exists("TOYG21X6.der"));
    EXPECT_FALSE(s.exists("fort.99"));
    EXPECT_FALSE(s.exists(".fifo"));
}

// A second run over the same files overwrites them, with the warnings.
TEST(KorvaDeckDialogue, SecondRunOverwrites) {
    // The first run creates every file, so the second finds all of them already present.
    Scratch s;
    write_toy(s);
    ASSERT_EQ(run_korva(s, Deck().str()).status, 0);
    const RunResult r = run_korva(s, Deck().str());
    ASSERT_EQ(r.status, 0);
    // The spelling "asci" is the program's own output and must stay as written.
    EXPECT_TRUE(contains(r.out, "  ... warning! overwriting old binary file ..."));
    EXPECT_TRUE(contains(r.out, "  ... warning! overwriting old asci file ..."));
    EXPECT_TRUE(contains(r.out, "  ... warning! overwriting previous version ..."));
    // No file may be reported as new on the second run, which shows every output name of the first
    // run was reused.
    EXPECT_FALSE(contains(r.out, "creating new"));
}

// Deck variants that run: messages that must (and must not) appear, files
// that must (and must not) exist.
struct RunCase {
    // Shown by PrintTo as the test's parameter name.
    const char* name;
    // Applied after write_toy, so it may edit the deck and may also rewrite the data files in the
    // scratch directory.
    std::function<void(Deck&, const Scratch&)> edit;
    // Substrings that must appear in the output.
    std::vector<std::string> says;
    // Names that must exist after the run.
    std::vector<std::string> files;
    // Names that must not exist after the run.
    std::vector<std::string> absent;
};

// A case prints as what it checks, never as its raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// A parameterised fixture. Each RunCase in the Table instantiation below becomes one test.
class KorvaDeckRuns : public ::testing::TestWithParam<RunCase> {};

// One deck variant: the toy files, then the edit, then one run that must exit with status 0. After
// that come the three checks for messages, present files and absent files.
TEST_P(KorvaDeckRuns, Case) {
    const RunCase& c = GetParam();
    Scratch s;
    write_toy(s);
    Deck d;
    // The edit comes after write_toy, so a case that writes its own model (lin 1) replaces the
    // default files rather than being overwritten by them.
    c.edit(d, s);
    const RunResult r = run_korva(s, d.str());
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out.substr(0, 3000);
    for (const auto& m : c.says) EXPECT_TRUE(contains(r.out, m)) << c.name << ": [" << m << "]";
    for (const auto& f : c.files) EXPECT_TRUE(s.exists(f)) << c.name << ": " << f;
    for (const auto& f : c.absent) EXPECT_FALSE(s.exists(f)) << c.name << ": " << f;
}

// n identical g2 cards at 1.5 A, inside the default cutoff, for counts above the 30-peak
// dimension.
std::vector<std::string> many_g2(int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back("1.5 1.0 1 2 1 2");
    return v;
}

// Cases that run to completion. The two coordinate-card cases put an extra line before the
// working-mode card. A card of 1 passes without comment, and a card of 0 is reported as ignored;
// both still write path files.
INSTANTIATE_TEST_SUITE_P(
    Table, KorvaDeckRuns,
    ::testing::Values(
        RunCase{"coordinate card 1",
                [](Deck& d, const Scratch&) { d.mode = "1\n3 4"; },
                {},
                {"TOYG21X4.der"},
                {}},
        RunCase{"coordinate card 0",
                [](Deck& d, const Scratch&) { d.mode = "0\n3 4"; },
                {" .... unrecognized input, coordinate type card with            0  ignored ..."},
                {"TOYG21X4.der"},
                {}},
        RunCase{"31 g2 peaks",
                [](Deck& d, const Scratch&) {
                    // 31 peaks exceed the g2 dimension of 30 printed at start. The run reduces the
                    // count to 30 and continues. The expected names carry two-digit peak numbers
                    // (TOYG201), and the one-digit name must not appear.
                    d.g2count = "31 1 1";
                    d.g2 = many_g2(31);
                },
                {"  *** WARNING IN PROGRAM \"KORVA\" NG2 > NG2_ ***",
                 "  ***  NG2 REDUCED TO           30  IN THIS RUN  ***"},
                {"TOYG201.der", "TOYVQ.PLO"},
                {"TOYG21.der"}},
        RunCase{"first above last",
                [](Deck& d, const Scratch&) { d.g2count = "2 2 1"; },
                {"  Xn           0    PLOT DONE"},
                {"TOYVQ.PLO"},
                {"TOYG21.der", "TOYG22.der", "TOYG21.PLO"}},
        RunCase{"beyond rcut",
                [](Deck& d, const Scratch&) { d.rcut = "1.5"; },
                {"  *** PEAK NUMBER            2    OF THE G2 IS BEYOND RCUT",
                 ">>>>  RCUT LIMITS NUMBER OF PATHS TO  X 2   <<<<"},
                {"TOYG21.der", "TOYG21X2.der"},
                {"TOYG22.der", "TOYG22.PLO", "TOYG21X4.der"}},
        RunCase{"at rcut",
                [](Deck& d, const Scratch&) { d.rcut = "1.7"; },
                {">>>>  RCUT LIMITS NUMBER OF PATHS TO  X 2   <<<<"},
                {"TOYG22.der", "TOYG22.PLO", "TOYG22X2.der"},
                {"TOYG22X4.der"}},
        RunCase{"mode 1",
                [](Deck& d, const Scratch&) { d.mode = "1 6"; },
                {},
                {"TOYG21.der", "TOYG21.DER", "TOYG21.PLO"},
                {"TOYG21X2.der", "TOYG21X2.DER"}},
        RunCase{"mode 4",
                [](Deck& d, const Scratch&) { d.mode = "4 10"; d.tol = "0.0 2 1e-3 180"; },
                {"MS SERIES CONVERGES"},
                {"TOYG21X10.der", "TOYG21X10.DER"},
                {}},
        RunCase{"NEP clips",
                [](Deck& d, const Scratch&) { d.tol = "0.0 2 1e-7 30"; },
                {"  NUMBER OF ENERGY POINTS REDUCED TO           30"},
                {"TOYG21.der"},
                {}},
        RunCase{"offset reset",
                [](Deck& d, const Scratch&) { d.etheo = "-5.0"; },
                {"  Energy offset reset to "},
                {"TOYG21.der"},
                {}},
        RunCase{"lin 1",
                [](Deck& d, const Scratch& s) {
                    // Both the data files and the deck say LIN 1. The files are rewritten from a
                    // model with lin 1 so that they agree with the deck card.
                    FileModel m = toy_model();
                    m.lin = 1;
                    write_toy(s, m);
                    d.lin = "1";
                },
                {"  >>> INITIAL ANGULAR MOMENTUM Lin =           1 > 0",
                 "  >>> ONLY THE L+1 CHANNEL WILL BE CONSIDERED "},
                {"TOYG21.der"},
                {}},
        RunCase{"g3 and g4 cards read and skipped",
                [](Deck& d, const Scratch&) {
                    // A count of 1 with first peak 2 and last peak 1 computes no g3 peak. The
                    // cards must still be read so that the later cards stay aligned. Here the g3
                    // peak spans three lines and the g4 peak two lines.
                    d.g3count = "1 2 1";
                    d.g3 = {"2.5 2.5 60 1.0 2 1 1.0 1 2 2 1 2 2", "2 1.0 2 1 2 2 1 2", "3.0"};
                    d.g4count = "1 2 1";
                    d.g4 = {"'C' 2.5 2.5 120 2.5 120 0 1.0 1", "1 1.0 1 2 2 2 1 2 3 4"};
                },
                {" TWO-BODY DEGENERATION?"},
                {"TOYG21.der", "TOYVQ.PLO"},
                {}}));

// Deck and data errors: the message and exit status 1, and no output file.
struct ErrorCase {
    // Shown by PrintTo as the test's parameter name.
    const char* name;
    std::function<void(Deck&, const Scratch&)> edit;
    // A substring of the output; it may be a prefix that leaves out trailing numbers.
    std::string message;
};

// A case prints as what it checks, never as its raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class KorvaDeckErrors : public ::testing::TestWithParam<ErrorCase> {};

// Every deck or data error must end with status 1, the expected message, and no signal or plot
// file in the directory.
TEST_P(KorvaDeckErrors, StopsWithMessage) {
    const ErrorCase& c = GetParam();
    Scratch s;
    write_toy(s);
    Deck d;
    c.edit(d, s);
    const RunResult r = run_korva(s, d.str());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(contains(r.out, c.message))
        << c.name << ": [" << c.message << "]\n"
        << r.out.substr(r.out.size() > 1500 ? r.out.size() - 1500 : 0);
    // Any name containing .der, .DER or .PLO fails the test. Names shorter than four characters
    // are not checked.
    for (const auto& e : fs::directory_iterator(s.dir())) {
        const std::string n = e.path().filename().string();
        EXPECT_TRUE(n.size() < 4 || (n.find(".der") == std::string::npos &&
                                     n.find(".DER") == std::string::npos &&
                                     n.find(".PLO") == std::string::npos))
            << c.name << ": " << n;
    }
}

// A copy of the toy model with one change applied, for cases that need slightly different data
// files.
FileModel toy_with(std::function<void(FileModel&)> f) {
    FileModel m = toy_model();
    f(m);
    return m;
}

// Each case makes one change to a deck or data file that otherwise runs, so the named message is
// the only cause of the stop.
INSTANTIATE_TEST_SUITE_P(
    Table, KorvaDeckErrors,
    ::testing::Values(
        ErrorCase{"phase file missing", [](Deck& d, const Scratch&) { d.phase = "nothere.dat"; },
                  "  *** ERROR PHASE SHIFT FILE NOT FOUND ***"},
        ErrorCase{"sigma file missing", [](Deck& d, const Scratch&) { d.sigma = "nothere.dat"; },
                  "  *** ERROR CROSS-SECTION FILE NOT FOUND ***"},
        ErrorCase{"phase file is a directory",
                  [](Deck& d, const Scratch& s) {
                      // The deck names a directory instead of a file.
                      fs::create_directory(s / "dir");
                      d.phase = "dir";
                  },
                  "*** NOT A REGULAR FILE: dir is a directory"},
        // A FIFO would block the run in open, a device would be read for ever.
        ErrorCase{"phase file is a FIFO",
                  [](Deck& d, const Scratch& s) {
                      // Mode 0600 makes a FIFO in the scratch directory. The assertion stops the
                      // case before the run if it cannot be made.
                      ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0600), 0);
                      d.phase = "fifo";
                  },
                  "*** NOT A REGULAR FILE: fifo is a FIFO"},
        ErrorCase{"cross-section file is a device",
                  [](Deck& d, const Scratch&) { d.sigma = "/dev/zero"; },
                  "*** NOT A REGULAR FILE: /dev/zero is a device"},
        ErrorCase{"common string with slash", [](Deck& d, const Scratch&) { d.clu = "a/b"; },
                  "COMMON STRING \"a/b\" REFUSED"},
        ErrorCase{"common string with dots", [](Deck& d, const Scratch&) { d.clu = "../x"; },
                  "COMMON STRING \"../\" REFUSED"},
        ErrorCase{"common string leading minus", [](Deck& d, const Scratch&) { d.clu = "-ab"; },
                  "COMMON STRING \"-ab\" REFUSED"},
        ErrorCase{"common string short", [](Deck& d, const Scratch&) { d.clu = "ab"; },
                  "COMMON STRING \"ab \" REFUSED"},
        ErrorCase{"common string blank inside", [](Deck& d, const Scratch&) { d.clu = "a b"; },
                  "REFUSED"},
        ErrorCase{"common string backquote", [](Deck& d, const Scratch&) { d.clu = "`x`"; },
                  "REFUSED"},
        ErrorCase{"working mode 5", [](Deck& d, const Scratch&) { d.mode = "5 4"; },
                  "WORKING MODE           5  MUST BE 1, 2, 3 OR 4"},
        ErrorCase{"working mode line without number",
                  [](Deck& d, const Scratch&) { d.mode = "abc"; }, "CANNOT READ THE WORKING MODE CARD"},
        ErrorCase{"bad number", [](Deck& d, const Scratch&) { d.rcut = "1.2.3"; },
                  "CANNOT READ THE DISTANCE CUTOFF CARD (\"1.2.3\")"},
        ErrorCase{"deck ends early",
                  [](Deck& d, const Scratch&) {
                      // Both last cards become empty lines. The program must name the first card
                      // it could not get.
                      d.kmesh = "";
                      d.etheo = "";
                  },
                  "THE DECK ENDS BEFORE THE K_MIN K_MAX, DK CARD"},
        ErrorCase{"negative count", [](Deck& d, const Scratch&) { d.g2count = "-1 1 1"; },
                  "NG2 =          -1  MUST NOT BE NEGATIVE"},
        ErrorCase{"last g2 beyond count", [](Deck& d, const Scratch&) { d.g2count = "2 1 3"; },
                  "G2 PEAKS           1  TO           3  ARE NOT AMONG THE PEAKS 1 TO           2"},
        ErrorCase{"first g2 below 1", [](Deck& d, const Scratch&) { d.g2count = "2 0 2"; },
                  "ARE NOT AMONG THE PEAKS"},
        ErrorCase{"g2 peak 31 selected",
                  [](Deck& d, const Scratch&) {
                      // The count of 31 is first reduced to 30, so last peak 31 falls outside 1 to
                      // 30. The two limits interact.
                      d.g2count = "31 1 31";
                      d.g2 = many_g2(31);
                  },
                  "ARE NOT AMONG THE PEAKS 1 TO          30"},
        ErrorCase{"phase set 13",
                  [](Deck& d, const Scratch&) { d.g2 = {"1.4 3.0 1 13 1 2", "1.7 6.0 1 2 1 2"}; },
                  "PHASE-SHIFT SET          13  OF G2 PEAK           1  OUTSIDE 1 TO NPH_ ="},
        ErrorCase{"phase set 0",
                  [](Deck& d, const Scratch&) { d.g2 = {"1.4 3.0 0 2 1 2", "1.7 6.0 1 2 1 2"}; },
                  "OUTSIDE 1 TO NPH_ ="},
        ErrorCase{"phase set not in the file",
                  [](Deck& d, const Scratch&) { d.g2 = {"1.4 3.0 1 3 1 2", "1.7 6.0 1 2 1 2"}; },
                  "PHASE-SHIFT SET           3  OF G2 PEAK           1  IS NOT IN THE PHASE SHIFTS FILE"},
        ErrorCase{"zero distance",
                  [](Deck& d, const Scratch&) { d.g2 = {"0.0 3.0 1 2 1 2", "1.7 6.0 1 2 1 2"}; },
                  "DISTANCE R OF G2 PEAK           1  MUST BE POSITIVE"},
        // Geometry the formulas cannot take: refused where it is read.
        ErrorCase{"g2 distance 1e-30",
                  [](Deck& d, const Scratch&) { d.g2[0] = "1e-30 3.0 1 2 1 2"; },
                  "OF G2 PEAK           1  OUTSIDE  0.500000000      TO   100.000000      A"},
        ErrorCase{"g2 distance 1e30",
                  [](Deck& d, const Scratch&) { d.g2[1] = "1e30 3.0 1 2 1 2"; },
                  "OF G2 PEAK           2  OUTSIDE"},
        ErrorCase{"g3 angle 0",
                  [](Deck& d, const Scratch&) {
                      // On a g3 card an angle of 0 degrees between the two sides gives no
                      // triangle.
                      d.g3count = "1 1 1";
                      d.g3 = {"2.5 2.5 0 1.0 1 1 1.0 1 2 2 1 2 2"};
                  },
                  "OF G3 PEAK           1  LEAVES NO TRIANGLE"},
        ErrorCase{"g3 distance 0",
                  [](Deck& d, const Scratch&) {
                      d.g3count = "1 1 1";
                      // A g3 side of 0 is caught by the same range check as g2 distances.
                      d.g3 = {"0 2.5 60 1.0 1 1 1.0 1 2 2 1 2 2"};
                  },
                  "OF G3 PEAK           1  OUTSIDE"},
        ErrorCase{"g4 distance -1e30",
                  [](Deck& d, const Scratch&) {
                      d.g4count = "1 1 1";
                      // A g4 distance of -1e30 fails the same range check.
                      d.g4 = {"S 2.5 -1e30 109 2.5 109 109 1.0 1"};
                  },
                  "OF G4 PEAK           1  OUTSIDE"},
        ErrorCase{"k step inf", [](Deck& d, const Scratch&) { d.kmesh = "1.0 8.0 inf"; },
                  "CANNOT READ THE"},
        ErrorCase{"LIN 2", [](Deck& d, const Scratch&) { d.lin = "2"; },
                  "LIN =           2  MUST BE 0 OR 1"},
        ErrorCase{"NPPH 4",
                  [](Deck& d, const Scratch&) {
                      // The fifth field of the g3 card is the permutation count. 4 lies above the
                      // allowed 1 to 3.
                      d.g3count = "1 1 1";
                      d.g3 = {"2.5 2.5 60 1.0 4 1 1.0 1 2 2 1 2 2"};
                  },
                  "  *** INPUT ERROR IN KORVA, A G3 PEAK MAY HAVE 1, 2 OR 3 PERMUTATIONS OF THE "
                  "PHOTOABSORBER ***"},
        ErrorCase{"MPH 4 on a g3 peak",
                  [](Deck& d, const Scratch&) {
                      // The sixth field is the photoabsorber position. 4 is refused, even though
                      // the count of 1 and last peak 1 against first peak 2 compute no g3 peak.
                      d.g3count = "1 2 1";
                      d.g3 = {"2.5 2.5 60 1.0 1 4 1.0 1 2 2 1 2 2"};
                  },
                  "PHOTOABSORBER POSITION MPH =           4"},
        ErrorCase{"NPR4 5",
                  [](Deck& d, const Scratch&) {
                      // The last field of the g4 card is NPR4. 5 lies above the allowed 1 to 4.
                      d.g4count = "1 2 1";
                      d.g4 = {"S 2.5 2.5 109 2.5 109 109 1.0 5"};
                  },
                  "NPR4 =           5  OF G4 PEAK           1  OUTSIDE 1 TO           4"},
        ErrorCase{"g3 phase set not in the file",
                  [](Deck& d, const Scratch&) {
                      d.g3count = "1 1 1";
                      // The triangle names phase set 3, which the two-atom toy file lacks.
                      d.g3 = {"2.5 2.5 60 1.0 1 1 1.0 1 2 3 1 2 3"};
                      d.tol = "0.0 2 1e-7 180";
                  },
                  "PHASE-SHIFT SET           3  OF G3 PEAK           1  IS NOT IN THE PHASE SHIFTS FILE"},
        ErrorCase{"Mmax below l0 for g3",
                  [](Deck& d, const Scratch&) {
                      d.g3count = "1 1 1";
                      d.g3 = {"2.5 2.5 60 1.0 1 1 1.0 1 2 2 1 2 2"};
                      // Mmax 0 is accepted for g2 peaks but refused as soon as a g3 peak is read.
                      d.tol = "0.0 0 1e-7 180";
                  },
                  "Mmax =           0  MUST LIE IN           1  TO           7  FOR G3 PEAKS"},
        ErrorCase{"181 energy points",
                  [](Deck&, const Scratch& s) {
                      // A file of 181 points, one above the 180 dimension. These two cases run the
                      // same input and check the warning and then the error, so both must appear
                      // in one run.
                      write_toy(s, toy_with([](FileModel& m) { m.np = 181; }));
                  },
                  "  **** WARNING IN \"PSREAD\" NUMBER OF ENERGY POINTS EXCEEDS DIMENSION NER_= "},
        ErrorCase{"181 energy points: NER_ error",
                  [](Deck&, const Scratch& s) {
                      write_toy(s, toy_with([](FileModel& m) { m.np = 181; }));
                  },
                  "  ***** ERROR IN \"PSREAD\", INCREASE NER_ TO          181  IN THE CALLING PROGRAM"},
        ErrorCase{"atom 13",
                  [](Deck&, const Scratch& s) {
                      // 13 atoms, one above the 12 sets of the dimension.
                      write_toy(s, toy_with([](FileModel& m) { m.natoms = 13; }));
                  },
                  "  ***** ERROR IN \"PSREAD\", INCREASE NPH_ TO           13  IN THE CALLING PROGRAM"},
        ErrorCase{"l 36",
                  [](Deck&, const Scratch& s) {
                      write_toy(s, toy_with([](FileModel& m) {
                          // l = 36, one above the maximum angular momentum of 35 printed at start.
                          m.lmax = 36;
                          m.np = 6;
                      }));
                  },
                  "  ***** ERROR IN \"PSREAD\", INCREASE LMPH_ TO           36  IN THE CALLING PROGRAM"},
        ErrorCase{"non-numeric record",
                  [](Deck&, const Scratch& s) {
                      // A record appended to the valid file, with a non-numeric field.
                      s.write("toy_phase.dat", phase_file(toy_model()) + "1.0 1.0 0.0 1 x 0 0\n");
                  },
                  "  ** ERROR WHILE READING PHASE SHIFTS **"},
        ErrorCase{"atom 0 in a record",
                  [](Deck&, const Scratch& s) {
                      // An appended record naming atom 0.
                      s.write("toy_phase.dat", phase_file(toy_model()) + "9.0 3.0 0.0 0 1 0 0\n");
                  },
                  "  ** ERROR WHILE READING PHASE SHIFTS **"},
        ErrorCase{"non-numeric cross section",
                  [](Deck&, const Scratch& s) { s.write("toy_sigma.dat", "t\n1 2 3 4 5 six 7\n"); },
                  "  ** ERROR WHILE READING SIGMA0 **"},
        ErrorCase{"short cross-section file",
                  [](Deck&, const Scratch& s) {
                      // The first ten points of the full file: same energies, cut short.
                      const std::string full = sigma_file(toy_model());
                      // Walks to the eleventh newline, taking the title line and the first ten
                      // points. The read must then fail at point 11.
                      std::size_t cut = 0;
                      for (int n = 0; n < 11; ++n) cut = full.find('\n', cut) + 1;
                      s.write("toy_sigma.dat", full.substr(0, cut));
                  },
                  "THE SIGMA0 FILE ENDS BEFORE ENERGY POINT          11"},
        // The two files must pair line by line: energies checked.
        ErrorCase{"cross-section lines in another order",
                  [](Deck&, const Scratch& s) {
                      auto l = korva_test::lines_of(sigma_file(toy_model()));
                      std::swap(l[2], l[3]);
                      std::string text;
                      for (const auto& x : l) text += x + "\n";
                      s.write("toy_sigma.dat", text);
                  },
                  "OF THE SIGMA0 FILE DIFFERS FROM ENERGY"},
        // A record may continue on the next line; a file that ends inside
        // its last record has lost part of it.
        ErrorCase{"phase-shift file ending inside its last record",
                  [](Deck&, const Scratch& s) {
                      std::string text = phase_file(toy_model());
                      // Cuts from the last space to the end, which drops the final value and its
                      // newline. The newline is added back, so only the value is lost.
                      text.erase(text.find_last_of(' '));
                      s.write("toy_phase.dat", text + "\n");
                  },
                  "** ERROR WHILE READING PHASE SHIFTS: LINE"},
        ErrorCase{"cross-section file ending inside its last line",
                  [](Deck&, const Scratch& s) {
                      std::string text = sigma_file(toy_model());
                      // The same cut on the cross-section file leaves its last line short of the
                      // seven values each point needs.
                      text.erase(text.find_last_of(' '));
                      s.write("toy_sigma.dat", text + "\n");
                  },
                  "STARTS SEVEN VALUES THAT THE END OF THE FILE CUTS"},
        ErrorCase{"Re k of 0 at an energy point",
                  [](Deck&, const Scratch& s) {
                      auto l = korva_test::lines_of(phase_file(toy_model()));
                      // Record 1 of point 1 (after the title line).
                      l[1].replace(16, 15, " 0.00000000E+00");
                      std::string text;
                      for (const auto& x : l) text += x + "\n";
                      s.write("toy_phase.dat", text);
                  },
                  "RE K =   0.00000000      OF ENERGY POINT           1  (LINE           2 ) IS NOT ABOVE 0"},
        ErrorCase{"Im k above 0 at an energy point",
                  [](Deck&, const Scratch& s) {
                      auto l = korva_test::lines_of(phase_file(toy_model()));
                      // The 15 characters from offset 32 are the field named as Im k. A positive
                      // value is refused there.
                      l[1].replace(32, 15, " 3.00000000E-02");
                      std::string text;
                      for (const auto& x : l) text += x + "\n";
                      s.write("toy_phase.dat", text);
                  },
                  "OF ENERGY POINT           1  (LINE           2 ) IS ABOVE 0: THE PATHS WOULD GROW"},
        ErrorCase{"huge t-matrix element",
                  [](Deck&, const Scratch& s) {
                      auto l = korva_test::lines_of(phase_file(toy_model()));
                      // The last 15 characters of the sixth line get a value far above the modulus
                      // limit of 10.0 named in the message.
                      l[5].replace(l[5].size() - 15, 15, " 2.14748365E+09");
                      std::string text;
                      for (const auto& x : l) text += x + "\n";
                      s.write("toy_phase.dat", text);
                  },
                  "ON LINE           6  IS LARGER THAN   10.0000000      IN MODULUS"},
        ErrorCase{"g4 chain angle of 0 between equal bonds",
                  [](Deck& d, const Scratch&) {
                      d.g4count = "1 1 1";
                      // A chain angle of 0 between two bonds of 2.5 A puts two atoms at one place.
                      d.g4 = {"'C' 2.5 2.5 0 2.5 120 0 1.0 1", "1 1.0 1 2 2 2 1 2 3 4"};
                  },
                  "THE ANGLES OF G4 PEAK           1  PUT TWO ATOMS"},
        ErrorCase{"g4 star angle of 0 between equal bonds",
                  [](Deck& d, const Scratch&) {
                      d.g4count = "1 1 1";
                      // In the star shape, the angle of 0 between equal bonds is the second angle.
                      d.g4 = {"'S' 2.5 2.5 60 2.5 0 60 1.0 1", "1 1.0 1 2 2 2 1 2 3 4"};
                  },
                  "THE ANGLES OF G4 PEAK           1  PUT TWO ATOMS"},
        ErrorCase{"too few energy points",
                  [](Deck&, const Scratch& s) {
                      // 3 points is one below the minimum of 4 the message names.
                      write_toy(s, toy_with([](FileModel& m) { m.np = 3; }));
                  },
                  "THE ENERGY MESH HAS           3  POINTS, AT LEAST           4  ARE NEEDED"},
        ErrorCase{"empty phase file",
                  [](Deck&, const Scratch& s) { s.write("toy_phase.dat", "# nothing\n"); },
                  "THE ENERGY MESH HAS           0  POINTS"},
        // LIN 1 reads two lines per point: a file of one line per point
        // pairs point 1 with the energy of point 2, which is the cause
        // named, not the end of the file that follows from it.
        ErrorCase{"lin 1 with one cross-section line per point",
                  [](Deck& d, const Scratch&) { d.lin = "1"; },
                  "  ** ERROR: ENERGY  0.417514801      ON LINE           3  OF THE SIGMA0 FILE "
                  "DIFFERS FROM ENERGY  0.360000014      OF THE PHASE SHIFTS FILE (POINT           1"
                  " ) **"},
        // The ends of the integer range where a count or index goes: each
        // is refused like any value beyond its limit, nothing wraps.
        ErrorCase{"g2 peak count 2147483647",
                  [](Deck& d, const Scratch&) { d.g2count = "2147483647 1 2"; },
                  "  *** WARNING IN PROGRAM \"KORVA\" NG2 > NG2_ ***"},
        ErrorCase{"last g2 peak 2147483647",
                  [](Deck& d, const Scratch&) { d.g2count = "2 1 2147483647"; },
                  "G2 PEAKS           1  TO  2147483647  ARE NOT AMONG THE PEAKS 1 TO           2"},
        ErrorCase{"first g2 peak -2147483648",
                  [](Deck& d, const Scratch&) { d.g2count = "2 -2147483648 2"; },
                  "G2 PEAKS -2147483648  TO           2  ARE NOT AMONG THE PEAKS 1 TO           2"},
        ErrorCase{"g3 permutations 2147483647",
                  [](Deck& d, const Scratch&) {
                      // Each extreme of the int range goes into one field. The message must echo
                      // it unchanged.
                      d.g3count = "1 1 1";
                      d.g3 = {"2.5 2.5 60 1.0 2147483647 1 1.0 1 2 2 1 2 2"};
                  },
                  "A G3 PEAK MAY HAVE 1, 2 OR 3 PERMUTATIONS"},
        ErrorCase{"g4 permutations 2147483647",
                  [](Deck& d, const Scratch&) {
                      d.g4count = "1 1 1";
                      d.g4 = {"'C' 2.5 2.5 120 2.5 120 0 1.0 2147483647", "1 1.0 1 2 2 2 1 2 3 4"};
                  },
                  "NPR4 =  2147483647  OF G4 PEAK           1  OUTSIDE 1 TO           4"},
        ErrorCase{"g4 photoabsorber position 2147483647",
                  [](Deck& d, const Scratch&) {
                      d.g4count = "1 1 1";
                      d.g4 = {"'C' 2.5 2.5 120 2.5 120 0 1.0 1", "2147483647 1.0 1 2 2 2 1 2 3 4"};
                  },
                  "MPH =  2147483647  OF G4 PEAK           1  OUTSIDE 1 TO           4"},
        ErrorCase{"phase-shift set -2147483648",
                  [](Deck& d, const Scratch&) { d.g2[0] = "1.4 3.0 -2147483648 2 1 2"; },
                  "PHASE-SHIFT SET -2147483648  OF G2 PEAK           1  OUTSIDE 1 TO NPH_"},
        ErrorCase{"working mode 2147483647", [](Deck& d, const Scratch&) { d.mode = "2147483647 4"; },
                  "WORKING MODE  2147483647  MUST BE 1, 2, 3 OR 4"},
        ErrorCase{"NEP -2147483648",
                  [](Deck& d, const Scratch&) { d.tol = "0.0 2 1e-7 -2147483648"; },
                  "THE ENERGY MESH HAS -2147483648  POINTS"},
        ErrorCase{"dk zero", [](Deck& d, const Scratch&) { d.kmesh = "1.0 8.0 0.0"; },
                  "NO OUTPUT k MESH FROM K_MIN"},
        ErrorCase{"kmin above kmax", [](Deck& d, const Scratch&) { d.kmesh = "4.0 3.0 0.1"; },
                  "NO OUTPUT k MESH FROM K_MIN"}));

// An energy offset whose k scale reaches 1000 inverse Angstrom (about 2.8e5
// Rydberg) would put asterisks in the k column (F8.4) of every data file:
// it is refused at its card, naming the card and the value, before any
// file.  On a coarse mesh (10 energy points, which single precision still
// tells apart at such offsets) 2.7e5 Ry gives k near 983 and runs; 3e5 Ry
// gives k near 1036 (sqrt(3e5 x 13.605693 x 0.263)) and is refused.
TEST(KorvaEnergyOffset, KScaleBeyondTheDataFilesKColumnIsRefusedAtItsCard) {
    // The offset card, the expected exit status, and one substring the output must hold.
    struct Case {
        const char* etheo;
        int status;
        const char* expect;
    };
    for (const Case& c :
         {Case{"2.7e5", 0, "  MINIMUM k VALUE INCREASED =   982.92"},
          Case{"3e5", 1,
               " *** ERROR IN KORVA: THE ENERGY OFFSET CARD (   300000.000      RY) PUTS THE"
               " OUTPUT k UP TO   1036.10"},
          Case{"9.9e5", 1, " *** ERROR IN KORVA: THE ENERGY OFFSET CARD (   990000.000      RY)"}}) {
        SCOPED_TRACE(c.etheo);
        Scratch s;
        // A mesh of 10 points, the coarse mesh that the comment above this test describes.
        write_toy(s, toy_with([](FileModel& m) { m.np = 10; }));
        Deck d;
        d.kmesh = "1.0 2000.0 0.1";  // a mesh up to where the k scale goes
        d.etheo = c.etheo;
        const RunResult r = run_korva(s, d.str());
        EXPECT_EQ(r.status, c.status) << r.out.substr(r.out.size() > 800 ? r.out.size() - 800 : 0);
        EXPECT_TRUE(contains(r.out, c.expect))
            << r.out.substr(r.out.size() > 1500 ? r.out.size() - 1500 : 0);
        if (c.status == 0) {
            // The k column holds every k: no asterisks in any data file.
            for (const char* f : {"TOYG21.dat", "TOYG22.dat", "TOYVQ.dat"}) {
                ASSERT_TRUE(s.exists(f)) << f;
                const std::string t = slurp(s / f);
                // The search starts after the first newline, so only the data rows below the k
                // header are checked.
                EXPECT_EQ(t.find('*', t.find('\n')), std::string::npos) << f;  // past "k(A**-1)"
            }
            // A run that succeeds needs none of the refusal checks below.
            continue;
        }
        EXPECT_TRUE(contains(r.out, " A**-1: THE k COLUMN OF THE DATA FILES (F8.4) CANNOT HOLD IT ***"));
        // Refused at the card: nothing of the mesh is reported, no file exists.
        EXPECT_FALSE(contains(r.out, "MINIMUM k VALUE"));
        // The directory after a refused run may hold only the two inputs, deck.in and stdout.txt.
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(s.dir())) left.insert(e.path().filename().string());
        EXPECT_EQ(left, (std::set<std::string>{"toy_phase.dat", "toy_sigma.dat", "deck.in", "stdout.txt"}));
    }
}

// The toy model end to end: every g2 signal file against the closed form;
// text and binary editions hold the same numbers; derivative columns are
// the central differences of the closed form.
TEST(KorvaToyMatchesClosedForm, SignalFilesMatchClosedForm) {
    // Mode 3 with order 10 writes path files up to X10 for both toy peaks.
    Scratch s;
    const FileModel m = toy_model();
    write_toy(s, m);
    Deck d;
    d.mode = "3 10";
    const RunResult r = run_korva(s, d.str());
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 3000);
    const struct { const char* stem; float RA, deg; } peaks[] = {{"TOYG21", 1.4f, 3.0f},
                                                                  {"TOYG22", 1.7f, 6.0f}};
    for (const auto& p : peaks) {
        // R is the distance after dividing by 0.5291772, the value the binary header stores. For
        // 1.4 A this is 2.6456, and the X2 RP printed in the dialogue test is twice that, 5.2912.
        const double R = static_cast<double>(p.RA / 0.5291772f);
        // The step for central differences is 2% of R, capped at 0.16. Peak 1 gives 0.0529, and
        // peak 2 at R = 3.2125 gives 0.0643.
        const double dr = std::min(0.02 * R, 0.16);
        // Path files exist up to order 10 and within the 10 A cutoff. 10/1.4 = 7.1 and 10/1.7 =
        // 5.9 both cap at 5, so n runs from 0 to 5, giving the total and X2 to X10.
        const int nterms = std::min(5, static_cast<int>(10.0f / p.RA));
        for (int n = 0; n <= nterms; ++n) {
            // n = 0 is the peak's total file. n >= 1 is path X(2n).
            const std::string stem =
                std::string(p.stem) + (n == 0 ? "" : "X" + std::to_string(2 * n));
            const Signal t = read_der(s / (stem + ".der"));
            const Signal b = read_DER(s / (stem + ".DER"));
            ASSERT_TRUE(t.ok) << stem << " " << t.error;
            ASSERT_TRUE(b.ok) << stem << " " << b.error;
            // Every file has one row per energy point of the model. The total has perm 0, type 1
            // and na 2. Path X(2n) has perm 1, type 0, na 2n and length 2nR.
            EXPECT_EQ(b.points, m.np);
            EXPECT_EQ(b.n, 2);
            EXPECT_EQ(b.nd, 2);
            EXPECT_EQ(b.perm, n == 0 ? 0 : 1);
            EXPECT_EQ(b.type, n == 0 ? 1 : 0);
            EXPECT_EQ(b.na, n == 0 ? 2 : 2 * n);
            EXPECT_FLOAT_EQ(b.coords[0], static_cast<float>(R));
            EXPECT_FLOAT_EQ(b.dist, static_cast<float>(n == 0 ? R : 2 * n * R));
            EXPECT_FLOAT_EQ(b.deg, p.deg);
            for (int e = 0; e < b.points; ++e) {
                const auto& rb = b.rows[e];
                const auto& rt = t.rows[e];
                // The text edition must hold the binary numbers to within its printed precision.
                // Values 2 to 4 are passed to text_tolerance as exponent columns.
                for (size_t v = 0; v < rb.size(); ++v) {
                    const bool expo = v >= 2 && v <= 4;
                    EXPECT_NEAR(rt[v], rb[v], text_tolerance(rb[v], expo))
                        << stem << " point " << e << " value " << v;
                }
                // Closed form from the stored (single precision) inputs.
                const double k = m.k(e);
                // The complex k has imaginary part 1/path. Both parts are rounded to float, as the
                // stored inputs are.
                const cd kk(static_cast<float>(k), static_cast<float>(1.0 / m.path));
                // The closed form of path 2n is x2 times (-q) to the power n-1. The total is their
                // geometric sum, x2/(1+q). The t-matrices and the factor cfac go through float to
                // match single-precision inputs.
                auto gamma = [&](double RR) {
                    const cd rho = kk * RR;
                    const cd h1 = std::exp(cd(0, 1) * rho) * (1.0 + cd(0, 1) / rho) / rho;
                    const cd tA = cd(std::complex<float>(tmat(toy_delta(1, 1, k))));
                    const cd tB = cd(std::complex<float>(tmat(toy_delta(2, 0, k))));
                    const cd cfac =
                        cd(std::complex<float>(std::exp(cd(0, 2.0 * toy_delta(1, 1, k)))));
                    const cd q = 3.0 * h1 * h1 * tA * tB;
                    const cd x2 = -cfac * h1 * h1 * tB;
                    return n == 0 ? x2 / (1.0 + q) : x2 * std::pow(-q, n - 1);
                };
                // The value at R and at R plus or minus dr, for the central differences of
                // amplitude and phase.
                const cd g0 = gamma(R), gp = gamma(R + dr), gm = gamma(R - dr);
                // Column 0 holds k squared, column 1 holds k, and column 2 holds the amplitude
                // times DEG. Column 5 holds the phase, compared modulo 2 pi by phase_diff.
                EXPECT_NEAR(rb[0], static_cast<float>(k * k), 1e-6 * k * k);
                EXPECT_NEAR(rb[1], k, 1e-6);
                EXPECT_NEAR(rb[2], std::abs(g0) * p.deg, 2e-5 * std::abs(g0) * p.deg)
                    << stem << " " << e;
                EXPECT_NEAR(phase_diff(rb[5], std::arg(g0)), 0.0, 2e-5) << stem << " " << e;
                const double da = (std::abs(gp) - std::abs(gm)) / (2 * dr) * p.deg;
                // The amplitude derivative is allowed a relative error plus a part scaled by the
                // amplitude itself, since the derivative can pass near zero.
                EXPECT_NEAR(rb[3], da, 2e-3 * std::abs(da) + 1e-3 * std::abs(g0) * p.deg)
                    << stem << " " << e;
                // The phase difference is wrapped before dividing by 2 dr, so a jump of 2 pi
                // between gp and gm does not count as slope.
                const double df = phase_diff(std::arg(gp), std::arg(gm)) / (2 * dr);
                EXPECT_NEAR(rb[6], df, 2e-3) << stem << " " << e;
            }
        }
    }
}

// The Cu fixture: the first shell (R = 2.5527 A, 12 neighbours) runs and
// writes every file; its amplitude decays, its phase grows like 2R plus the
// phase-shift slope.
TEST(KorvaCuSignals, FirstShell) {
    Scratch s;
    // The fixture files are copied from KORVA_EXAMPLE_DIR into the scratch directory, so the run
    // reads and writes only there.
    fs::copy_file(fs::path(KORVA_EXAMPLE_DIR) / "cu_phase.dat", s / "cu_phase.dat");
    fs::copy_file(fs::path(KORVA_EXAMPLE_DIR) / "cu_sigma0.dat", s / "cu_sigma0.dat");
    Deck d;
    d.phase = "cu_phase.dat";
    d.sigma = "cu_sigma0.dat";
    d.clu = "CU_";
    // Order 6 with a single peak at 2.5527 A writes paths up to X6, inside the 8.0 A cutoff.
    d.mode = "3 6";
    d.rcut = "8.0";
    d.g2count = "1 1 1";
    d.g2 = {"2.5527 12.0 1 2 1 2"};
    d.tol = "0.001 2 1e-4 180";
    d.kmesh = "2.0 16.0 0.05";
    const RunResult r = run_korva(s, d.str());
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 3000);
    EXPECT_TRUE(contains(r.out, " ** PHASE SHIFTS READ FOR    2  ATOMS AND   59 ENERGY POINTS **"));
    for (const char* f : {"CU_G21.DER", "CU_G21.der", "CU_G21X2.DER", "CU_G21X2.der",
                          "CU_G21X4.DER", "CU_G21X4.der", "CU_G21X6.DER", "CU_G21X6.der",
                          "CU_G21.PLO", "CU_VQ.PLO"})
        EXPECT_TRUE(s.exists(f)) << f;
    const Signal g = read_DER(s / "CU_G21.DER");
    ASSERT_TRUE(g.ok) << g.error;
    EXPECT_EQ(g.points, 59);
    // The same division as in the toy test: 2.5527/0.5291772 is about 4.8239.
    const double R = 2.5527 / 0.5291772;
    EXPECT_NEAR(g.coords[0], R, 1e-5);
    EXPECT_FLOAT_EQ(g.deg, 12.0f);

    // Reference phase from the files: the absorber's final-state factor and
    // the backscattering amplitude f(pi) = sum (2l+1)(-1)^l t_l of atom 2.
    std::vector<double> k, amp, ph;
    // Column 1 is k, column 2 is the amplitude, and column 5 is the phase.
    for (const auto& row : g.rows) {
        k.push_back(row[1]);
        amp.push_back(row[2]);
        ph.push_back(row[5]);
    }
    // Amplitude decays: the mean over 8..10 a.u. is well below that over 2..3.
    auto mean_amp = [&](double lo, double hi) {
        // The plain average of the amplitudes whose k lies in [lo, hi].
        double sum = 0;
        int n = 0;
        for (size_t i = 0; i < k.size(); ++i)
            if (k[i] >= lo && k[i] <= hi) {
                sum += amp[i];
                ++n;
            }
        return sum / n;
    };
    EXPECT_LT(mean_amp(8.0, 10.0), 0.3 * mean_amp(2.0, 3.0));
    // Phase slope against the scattering phases read from the input files.
    std::map<double, cd> fpi, cfac;
    {
        // Each record holds seven values: energy, Re k, Im k, atom, l, Re t and Im t. The map is
        // keyed by Re k, so its iteration runs in ascending k.
        std::ifstream in(s / "cu_phase.dat");
        std::string line;
        std::getline(in, line);
        double e, rk, ik, rt, it;
        int atom, l;
        while (in >> e >> rk >> ik >> atom >> l >> rt >> it)
            if (atom == 2) fpi[rk] += (2.0 * l + 1) * (l % 2 ? -1.0 : 1.0) * std::conj(cd(rt, it));
    }
    {
        // Keeps the conjugate of the last two values of each line, keyed by line index from 0, for
        // no more lines than the signal has rows.
        std::ifstream in(s / "cu_sigma0.dat");
        std::string line;
        std::getline(in, line);
        double e, rv, iv, lam, sg, rm, im;
        size_t i = 0;
        while (in >> e >> rv >> iv >> lam >> sg >> rm >> im && i < k.size())
            cfac[static_cast<double>(i++)] = std::conj(cd(rm, im));
    }
    // Least-squares slope of phi - arg(cfac) - arg(f(pi)) (unwrapped) over
    // 3..9 a.u.; plane-wave theory gives 2R.
    std::vector<double> xs, ys;
    double prev = 0, turns = 0;
    bool first = true;
    size_t i = 0;
    // The i-th map entry, in ascending Re k, is paired with the i-th signal row. Unwrapping moves
    // turns so that neighbouring references differ by at most pi. Example: prev 3.0 and ref -3.0
    // differ by -6.0, so turns gains 2 pi and ref becomes 3.28.
    for (auto it = fpi.begin(); it != fpi.end() && i < k.size(); ++it, ++i) {
        double ref = std::arg(cfac[static_cast<double>(i)]) + std::arg(it->second);
        if (!first) {
            while (ref + turns - prev > std::numbers::pi) turns -= kTwoPi;
            while (ref + turns - prev < -std::numbers::pi) turns += kTwoPi;
        }
        first = false;
        prev = ref + turns;
        if (k[i] >= 3.0 && k[i] <= 9.0) {
            xs.push_back(k[i]);
            ys.push_back(ph[i] - prev);
        }
    }
    // At least nine points in 3..9 a.u. are needed for a meaningful fit.
    ASSERT_GT(xs.size(), 8u);
    double mx = 0, my = 0;
    for (size_t j = 0; j < xs.size(); ++j) {
        mx += xs[j];
        my += ys[j];
    }
    mx /= static_cast<double>(xs.size());
    my /= static_cast<double>(xs.size());
    double sxy = 0, sxx = 0;
    for (size_t j = 0; j < xs.size(); ++j) {
        sxy += (xs[j] - mx) * (ys[j] - my);
        sxx += (xs[j] - mx) * (xs[j] - mx);
    }
    // The least-squares slope is sxy/sxx. The 5% tolerance around 2R of 9.648 allows about 0.48.
    const double slope = sxy / sxx;
    EXPECT_NEAR(slope, 2 * R, 0.05 * 2 * R) << "slope " << slope;
    // And the raw phase grows at least like 2R minus a few percent.
    const double raw = (ph.back() - ph[20]) / (k.back() - k[20]);
    EXPECT_GT(raw, 1.5 * R);
}

// The Cu fixture with a g3 peak: the equilateral first-shell triangle
// (2.5527, 2.5527 A, 60 degrees) seen from each of its three vertices, after
// a g2 peak.  Every kind file and every path file is written in both
// editions with the header values of its kind, the two editions agree, and
// both peaks reach the summary plot.
TEST(KorvaCuSignals, G3FirstShellTriangle) {
    Scratch s;
    fs::copy_file(fs::path(KORVA_EXAMPLE_DIR) / "cu_phase.dat", s / "cu_phase.dat");
    fs::copy_file(fs::path(KORVA_EXAMPLE_DIR) / "cu_sigma0.dat", s / "cu_sigma0.dat");
    Deck d;
    d.phase = "cu_phase.dat";
    d.sigma = "cu_sigma0.dat";
    d.clu = "CU_";
    d.mode = "3 6";
    d.rcut = "10.0";
    // The derivative card is set to 1 here. Mmax 1 is the lowest value g3 peaks accept.
    d.ld = "1";
    d.g2count = "1 1 1";
    d.g2 = {"2.5527 12.0 1 2 1 2"};
    d.g3count = "1 1 1";
    // The first card carries the geometry with permutation count 3, and one card follows for each
    // permutation's vertex. The last card closes the peak.
    d.g3 = {"2.5527 2.5527 60.0 8.0 3 1 1.0 1 2 2 1 2 3", "2 1.0 2 1 2 1 2 3",
            "3 1.0 2 2 1 1 2 3", "4.0"};
    d.tol = "0.001 1 1e-4 180";
    d.kmesh = "2.0 16.0 0.05";
    const RunResult r = run_korva(s, d.str());
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    EXPECT_TRUE(
        contains(r.out, " CALCULATING SIGNALS ASSOCIATED WITH      PEAK NUMBER   1 OF THE G3"));
    EXPECT_TRUE(contains(r.out, "  THE TRIANGLE HAS A  i <-> j  SYMMETRY"));

    // The side in the same units as the g2 R, about 4.8239.
    const double b = 2.5527 / 0.5291772;
    struct Kind {
        const char* label;
        int perm, type;
        float deg;
    };
    // The label of each kind file with the perm, type and DEG its header must carry. The L kinds
    // carry half the peak's degeneracy, 4.0 against 8.0.
    const Kind kinds[] = {{"P1G", 1, 1, 8.0f}, {"P2G", 2, 1, 8.0f}, {"P2L", 2, 2, 4.0f},
                          {"P2E", 2, 3, 8.0f}, {"P3G", 3, 1, 8.0f}, {"P3L", 3, 2, 4.0f},
                          {"P3E", 3, 3, 8.0f}, {"TGA", 0, 1, 8.0f}, {"TET", 0, 3, 8.0f}};
    for (const Kind& k : kinds) {
        const std::string stem = std::string("CU_G31") + k.label;
        const Signal bin = read_DER(s / (stem + ".DER"));
        const Signal txt = read_der(s / (stem + ".der"));
        ASSERT_TRUE(bin.ok) << stem << ": " << bin.error;
        ASSERT_TRUE(txt.ok) << stem << ": " << txt.error;
        EXPECT_EQ(bin.n, 3) << stem;
        EXPECT_EQ(bin.code, 2) << stem;
        EXPECT_EQ(bin.perm, k.perm) << stem;
        EXPECT_EQ(bin.type, k.type) << stem;
        EXPECT_EQ(bin.ntop, 0) << stem;
        EXPECT_FLOAT_EQ(bin.deg, k.deg) << stem;
        EXPECT_EQ(bin.na, 3) << stem;
        EXPECT_NEAR(bin.coords[0], b, 1e-5) << stem;
        EXPECT_NEAR(bin.coords[1], b, 1e-5) << stem;
        EXPECT_NEAR(bin.coords[2], 60.0, 1e-5) << stem;
        // The kinds take their distance from the first X3 path: the perimeter.
        EXPECT_NEAR(bin.dist, 3 * b, 1e-4) << stem;
        EXPECT_GT(bin.points, 20) << stem;
        ASSERT_EQ(txt.points, bin.points) << stem;
        for (int i = 0; i < bin.points; ++i)
            for (size_t v = 0; v < bin.rows[i].size(); ++v)
                ASSERT_NEAR(
                    txt.rows[i][v], bin.rows[i][v],
                    text_tolerance(bin.rows[i][v], v >= 2 && v < bin.rows[i].size() / 2 + 1) +
                        2e-6 * std::abs(bin.rows[i][v]))
                    << stem << " point " << i << " value " << v;
    }
    // Paths: every vertex of the equilateral triangle sees an i <-> j
    // symmetric triangle, so 1, 2, 3 and 4 paths of orders 3 to 6 per
    // permutation, and the long side's X2, X4 and X6 once.
    const int per_order[4] = {1, 2, 3, 4};
    // For each permutation and order, index per_order+1 is also tried, so the file after the last
    // must not exist, in either edition.
    for (int p = 1; p <= 3; ++p)
        for (int o = 3; o <= 6; ++o)
            for (int n = 1; n <= per_order[o - 3] + 1; ++n) {
                char name[32];
                // Names such as CU_G31P1X301: permutation, order, then a two-digit path index.
                std::snprintf(name, sizeof name, "CU_G31P%dX%d%02d", p, o, n);
                const bool want = n <= per_order[o - 3];
                for (const char* ext : {".DER", ".der"})
                    EXPECT_EQ(s.exists(std::string(name) + ext), want) << name << ext;
                if (!want) continue;
                const Signal g = read_DER(s / (std::string(name) + ".DER"));
                ASSERT_TRUE(g.ok) << name << ": " << g.error;
                EXPECT_EQ(g.perm, p) << name;
                EXPECT_EQ(g.type, 0) << name;
                EXPECT_EQ(g.na, o) << name;
                EXPECT_GT(g.points, 0) << name;
            }
    // The long-side paths have length o times b, since every side of the equilateral triangle
    // equals b.
    for (int o : {2, 4, 6}) {
        const std::string name = "CU_G31LX" + std::to_string(o);
        const Signal g = read_DER(s / (name + ".DER"));
        ASSERT_TRUE(g.ok) << name << ": " << g.error;
        EXPECT_TRUE(read_der(s / (name + ".der")).ok) << name;
        EXPECT_EQ(g.na, o) << name;
        EXPECT_NEAR(g.dist, o * b, 1e-3) << name;
    }
    // Order 6 ends the long-side paths at X6.
    EXPECT_FALSE(s.exists("CU_G31LX8.der"));
    for (const char* f : {"CU_G21.DER", "CU_G21.der", "CU_G31.PLO", "CU_G21.PLO", "CU_VQ.PLO"})
        EXPECT_TRUE(s.exists(f)) << f;
    // The summary plot holds the g2 peak and the triangle's total.
    const std::string vq = slurp(s / "CU_VQ.PLO");
    EXPECT_TRUE(contains(vq, "\"3g42230 1 ")) << vq.substr(0, 2000);
    EXPECT_TRUE(contains(vq, "\"3g42330 1 ")) << vq.substr(0, 2000);
}
