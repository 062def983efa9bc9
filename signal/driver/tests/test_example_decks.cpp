// korva from its example folder with the deck or the phase-shift file
// changed as a user would change them: a large energy offset, weights,
// angles and wave numbers whose path terms single precision cannot hold, a
// report number the output layer refuses, output names that cannot be
// files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/testing/output_kinds.h"
#include "signal/driver/tests/helpers.h"

using namespace korva_test;

namespace {

// The example's deck with `from` replaced by `to` (once).
std::string example_deck(const std::string& from = {}, const std::string& to = {}) {
    std::string deck = slurp(fs::path(KORVA_EXAMPLE_DIR) / "deck");
    if (!from.empty()) {
        const std::size_t at = deck.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) deck.replace(at, from.size(), to);
    }
    return deck;
}

// A scratch copy of the example's input files.
void copy_inputs(const Scratch& s) {
    for (const char* f : {"cu_phase.dat", "cu_sigma0.dat"})
        fs::copy_file(fs::path(KORVA_EXAMPLE_DIR) / f, s / f);
}

// Every regular file of the folder and its content, but the runs' own deck
// and report.
std::map<std::string, std::string> folder(const Scratch& s) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(s.dir()))
        if (fs::is_regular_file(fs::symlink_status(e.path())) &&
            e.path().filename() != "deck.in" && e.path().filename() != "stdout.txt")
            files[e.path().filename().string()] = slurp(e.path());
    return files;
}

// Every name in the folder, hidden ones, folders and links included.
std::set<std::string> names_in(const Scratch& s) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(s.dir())) names.insert(e.path().filename().string());
    return names;
}

std::string last_line(const std::string& report) {
    const auto ls = lines_of(report);
    return ls.empty() ? std::string() : ls.back();
}

}  // namespace

// An energy offset that puts k past 99.99 A^-1 (3000 Ry: k from about 104)
// and past 999.99 (20000 Ry: k from about 268).  TopDrawer files are read
// free-format: the label's position is written whole, and no file the run
// writes holds a number lost to asterisks.  The position is where the curve
// labels go: three quarters of the output k mesh, taken from the summary's
// data file.
TEST(KorvaExampleDecks, LargeEnergyOffsetLeavesNoAsteriskInAnyFile) {
    struct Case {
        const char* mesh;
        const char* offset;
    };
    const std::regex lost(R"((^|[^A-Za-z])\*{2,})");  // "A**-1" and "K**ESP" are text
    for (const Case& c : {Case{"2.0 116.0 0.05", "3000.0"}, Case{"2.0 300.0 0.05", "20000.0"}}) {
        SCOPED_TRACE(c.offset);
        Scratch s;
        copy_inputs(s);
        const std::string deck = example_deck("2.0 16.0 0.05\n0.0", std::string(c.mesh) + "\n" + c.offset);
        const RunResult r = run_korva(s, deck);
        ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
        const auto files = folder(s);
        ASSERT_GT(files.size(), 100u);
        int plo = 0;
        for (const auto& [name, text] : files) {
            if (name == "cu_phase.dat" || name == "cu_sigma0.dat") continue;
            std::smatch m;
            EXPECT_FALSE(std::regex_search(text, m, lost))
                << name << ": " << text.substr(static_cast<std::size_t>(std::max<long>(0, m.position(0) - 60)), 120);
            plo += name.size() > 4 && name.substr(name.size() - 4) == ".PLO";
        }
        EXPECT_EQ(plo, 5);
        // The k mesh from the summary's data file (first column).
        std::vector<double> k;
        for (const std::string& l : lines_of(files.at("CU_VQ.dat")))
            if (!l.empty() && l[0] != '#') k.push_back(std::stod(l));
        ASSERT_GT(k.size(), 10u);
        const double x = 0.75 * (k.back() - k.front()) + k.front();
        EXPECT_GT(x, 99.99);
        int titles = 0;
        for (const std::string& l : lines_of(files.at("CU_G21.PLO"))) {
            if (l.find(" DATA SIZE 2.8 ") == std::string::npos) continue;
            ++titles;
            ASSERT_EQ(l.rfind(" TITLE ", 0), 0u) << l;
            EXPECT_NEAR(std::stod(l.substr(7)), x, 0.006) << l;
            EXPECT_NE(l.find(" 0.00 DATA SIZE 2.8 "), std::string::npos) << l;
        }
        EXPECT_EQ(titles, 2);
    }
}

namespace {

// The stop line of a run and whether it got to the computation.
struct Stopped {
    int status = -1;
    std::string stop;
    std::string report;
    bool computed = false;
};

Stopped run_on(const Scratch& s, const std::string& deck, const char* threads) {
    ::setenv("KORVA_THREADS", threads, 1);
    const RunResult r = run_korva(s, deck);
    ::unsetenv("KORVA_THREADS");
    Stopped out;
    out.status = r.status;
    out.stop = last_line(r.out);
    for (const std::string& l : lines_of(r.out))
        if (l.find(" ms ") == std::string::npos && l.find("CPU") == std::string::npos) out.report += l + "\n";
    out.computed = r.out.find("CALCULATING SIGNALS") != std::string::npos;
    return out;
}

// The example's deck in working mode `mode` with its g3 peak's first card
// (" 8.0 3 1 1.0 ": DEG, NPPH, MPH, DGP) replaced by `card`.
std::string example_g3(const char* mode, const std::string& card) {
    std::string deck = example_deck("CU_\n3 6\n", std::string("CU_\n") + mode + "\n");
    deck.replace(deck.find(" 8.0 3 1 1.0 "), 13, card);
    return deck;
}

}  // namespace

// Weights the engines would multiply into path terms that single precision
// cannot hold (a DGP x DEG product at the float range, or far beyond any
// count of equivalent paths although finite; a DEG or a two-body
// degeneration of 3e38), run over the results of an earlier run of the
// example: the run stops at the card that gives the weight, naming card and
// value, before any work, exit 1, on one thread and on eight; the earlier
// results stay as they were, byte for byte, and no file is added.
TEST(KorvaExampleDecks, WeightsThePathTermsCannotHoldStopAtTheirCardOverEarlierResults) {
    struct Case {
        const char* name;
        std::string deck;
        const char* stop;
    };
    const std::vector<Case> cases = {
        {"DGP 4.25e37, DEG 8, working mode 2", example_g3("2 6", " 8.0 3 1 4.25e37 "),
         "  *** ERROR IN KORVA: PERMUTATION           1  OF G3 PEAK           1 : DGP   4.24999994E+37 "
         " TIMES DEG   8.00000000      EXCEEDS THE LARGEST WEIGHT   1.00000000E+09  ***"},
        {"DGP 3e38, DEG 1, working mode 1", example_g3("1 6", " 1.0 3 1 3e38 "),
         "  *** ERROR IN KORVA: PERMUTATION           1  OF G3 PEAK           1 : DGP   3.00000001E+38 "
         " TIMES DEG   1.00000000      EXCEEDS THE LARGEST WEIGHT   1.00000000E+09  ***"},
        {"DGP 5e8 and DEG 8 each fit, their product does not", example_g3("3 6", " 8.0 3 1 5e8 "),
         "  *** ERROR IN KORVA: PERMUTATION           1  OF G3 PEAK           1 : DGP   500000000.     "
         " TIMES DEG   8.00000000      EXCEEDS THE LARGEST WEIGHT   1.00000000E+09  ***"},
        {"DEG 3e38, working mode 1", example_g3("1 6", " 3e38 3 1 1.0 "),
         "  *** ERROR IN KORVA: DEG   3.00000001E+38  OF G3 PEAK           1  EXCEEDS THE LARGEST WEIGHT "
         "  1.00000000E+09  ***"},
        {"two-body degeneration 3e38, working mode 1",
         example_deck("CU_\n3 6\n", "CU_\n1 6\n").replace(example_deck().find("\n4.0\n0 1 0"), 10,
                                                          "\n3e38\n0 1 0"),
         "  *** ERROR IN KORVA: TWO-BODY DEGENERATION   3.00000001E+38  OF G3 PEAK           1  EXCEEDS "
         "THE LARGEST WEIGHT   1.00000000E+09  ***"},
        {"g2 DEG -3e38", example_deck("2.5527 12.0 1 2 1 2", "2.5527 -3e38 1 2 1 2"),
         "  *** ERROR IN KORVA: DEG  -3.00000001E+38  OF G2 PEAK           1  EXCEEDS THE LARGEST WEIGHT "
         "  1.00000000E+09  ***"},
    };
    Scratch s;
    copy_inputs(s);
    ASSERT_EQ(run_on(s, example_deck(), "8").status, 0);
    const auto earlier = folder(s);
    ASSERT_GT(earlier.size(), 20u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* threads : {"1", "8"}) {
            const Stopped r = run_on(s, c.deck, threads);
            EXPECT_EQ(r.status, 1) << threads << " threads";
            EXPECT_EQ(r.stop, c.stop) << threads << " threads";
            EXPECT_FALSE(r.computed) << threads << " threads";
            EXPECT_TRUE(folder(s) == earlier) << threads << " threads: the earlier results changed";
        }
    }
    // A weight of a hundred million equivalent paths (DGP 1.25e7 x DEG 8)
    // is taken, and the example computed with it.
    Scratch t;
    copy_inputs(t);
    const Stopped taken = run_on(t, example_g3("3 6", " 8.0 3 1 1.25e7 "), "8");
    EXPECT_EQ(taken.status, 0) << taken.stop;
    EXPECT_TRUE(taken.computed);
}

// A Cu deck with a g2 peak, a g3 peak and two g4 peaks (a chain and a star
// of four permutations) in which one weight or one g4 angle is at +-3e38,
// the edge of single precision: refused at its card, naming card and value,
// before any work and any file, with the same report and stop on one, two,
// three and eight threads.  An angle of many turns has no geometry in
// single precision (the engines step it by half a degree); any angle within
// one turn either way is a geometry.
TEST(KorvaExampleDecks, G3AndG4WeightsAndAnglesAtTheFloatRangeStopAtTheirCardOnEveryThreadCount) {
    const std::string g3 = "2.5527 2.5527 90.0 1.0 1 1 1.0 1 2 2 1 2 4\n";
    const std::string chain = "'C' 2.5527 2.5527 90.0 2.5527 90.0 0.0 12.0 1\n1 1.0 1 2 2 2 1 2 3 4\n";
    const std::string star = "'S' 2.5527 2.5527 60.0 2.5527 60.0 60.0 1.0 4\n"
                             "1 1.0 1 2 2 2 1 2 3 4\n2 1.0 2 1 2 2 1 2 3 4\n"
                             "3 1.0 2 2 1 2 1 2 3 4\n4 1.0 2 2 2 1 1 2 3 4\n";
    const std::string head = "cu_phase.dat\ncu_sigma0.dat\nCUF\n3 6\n6.0\n1\n1 1 1\n2.5527 12.0 1 2 1 2\n1 1 1\n";
    const std::string tail = "0\n0.001 2 1e-4 180\n2\n1.0\n2.0 16.0 0.05\n0.0\n";
    // The deck with the n-th field (from 0) of the line holding `line` set to `v`.
    auto deck_with = [&](const std::string& line, int n, const std::string& v) {
        std::string d = head + g3 + "2 1 2\n" + chain + star + tail;
        const std::size_t at = d.find(line);
        std::istringstream is(line);
        std::vector<std::string> f;
        for (std::string w; is >> w;) f.push_back(w);
        f[static_cast<std::size_t>(n)] = v;
        std::string joined;
        for (const std::string& w : f) joined += (joined.empty() ? "" : " ") + w;
        return d.replace(at, line.size(), joined);
    };
    const std::string sline = "'S' 2.5527 2.5527 60.0 2.5527 60.0 60.0 1.0 4";
    const std::string cline = "'C' 2.5527 2.5527 90.0 2.5527 90.0 0.0 12.0 1";
    struct Case {
        std::string deck;
        std::string stop;
    };
    std::vector<Case> cases;
    for (const std::string v : {"3e38", "-3e38"}) {
        const std::string x = v[0] == '-' ? "  -3.00000001E+38" : "   3.00000001E+38";
        cases.push_back({deck_with(g3.substr(0, g3.size() - 1), 6, v),
                         "  *** ERROR IN KORVA: PERMUTATION           1  OF G3 PEAK           1 : DGP" + x +
                             "  TIMES DEG   1.00000000      EXCEEDS THE LARGEST WEIGHT   1.00000000E+09  ***"});
        for (const auto& [n, name] : {std::pair<int, const char*>{3, "Y2"}, {5, "Y3"}, {6, "Z3"}})
            cases.push_back({deck_with(sline, n, v),
                             std::string("  *** ERROR IN KORVA: ANGLE ") + name + " =" + x +
                                 "  OF G4 PEAK           2  OUTSIDE  -360.000000      TO   360.000000      "
                                 "DEGREES ***"});
        cases.push_back({deck_with(cline, 6, v),
                         "  *** ERROR IN KORVA: ANGLE Z3 =" + x +
                             "  OF G4 PEAK           1  OUTSIDE  -360.000000      TO   360.000000      DEGREES ***"});
        cases.push_back({deck_with(sline, 7, v),
                         "  *** ERROR IN KORVA: DEG" + x +
                             "  OF G4 PEAK           2  EXCEEDS THE LARGEST WEIGHT   1.00000000E+09  ***"});
        cases.push_back({deck_with("3 1.0 2 2 1 2 1 2 3 4", 1, v),
                         "  *** ERROR IN KORVA: PERMUTATION           3  OF G4 PEAK           2 : DGP" + x +
                             "  TIMES DEG   1.00000000      EXCEEDS THE LARGEST WEIGHT   1.00000000E+09  ***"});
        cases.push_back({deck_with("4 1.0 2 2 2 1 1 2 3 4", 1, v),
                         "  *** ERROR IN KORVA: PERMUTATION           4  OF G4 PEAK           2 : DGP" + x +
                             "  TIMES DEG   1.00000000      EXCEEDS THE LARGEST WEIGHT   1.00000000E+09  ***"});
    }
    ASSERT_EQ(cases.size(), 16u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stop);
        Stopped first;
        for (const char* threads : {"1", "2", "3", "8"}) {
            Scratch s;
            copy_inputs(s);
            const Stopped r = run_on(s, c.deck, threads);
            EXPECT_EQ(r.status, 1) << threads << " threads";
            EXPECT_EQ(r.stop, c.stop) << threads << " threads";
            EXPECT_FALSE(r.computed) << threads << " threads";
            EXPECT_EQ(folder(s).size(), 2u) << threads << " threads";
            if (first.status < 0) first = r;
            EXPECT_TRUE(r.report == first.report) << threads << " threads";
        }
    }
}

// A phase-shift file whose first energy point has a positive but tiny Re k
// (1e-30, or 0.005 inverse Bohr: a wavelength longer than three times any
// distance a deck may give), run over the results of an earlier run:
// refused at the file and line of the point, before any file, exit 1, on
// one thread and on eight; the earlier results stay as they were.
TEST(KorvaExampleDecks, ATinyWaveNumberIsRefusedAtItsFileAndLineOverEarlierResults) {
    Scratch s;
    copy_inputs(s);
    ASSERT_EQ(run_on(s, example_deck(), "8").status, 0);
    const std::string phase = slurp(s / "cu_phase.dat");
    const std::string k = " 8.15219800E-01 ";
    const std::size_t first = phase.find('\n') + 1;
    ASSERT_EQ(phase.find(k), phase.find(' ', first)) << "Re k of the first record";
    for (const auto& [value, shown] : {std::pair<const char*, const char*>{"1e-30", "1.00000000E-30"},
                                       {"0.005", "4.99999989E-03"}}) {
        SCOPED_TRACE(value);
        s.write("cu_phase.dat", std::string(phase).replace(phase.find(k), k.size(), std::string(" ") + value + " "));
        const auto earlier = folder(s);
        for (const char* threads : {"1", "8"}) {
            const Stopped r = run_on(s, example_deck(), threads);
            EXPECT_EQ(r.status, 1) << threads << " threads";
            EXPECT_EQ(r.stop, std::string("   ** ERROR IN THE PHASE SHIFTS FILE cu_phase.dat: RE K =   ") + shown +
                                  "  OF ENERGY POINT           1  (LINE           2 ) IS BELOW 0.01"
                                  " INVERSE BOHR: NO PATH TERM OF IT FITS SINGLE PRECISION **")
                << threads << " threads";
            EXPECT_FALSE(r.computed);
            EXPECT_TRUE(folder(s) == earlier) << threads << " threads: the earlier results changed";
        }
    }
}

namespace {

// The stop of a peak whose signal single precision cannot hold.
std::string beyond_single_precision(const std::string& peak) {
    return " *** ERROR IN KORVA: " + peak +
           ": ITS SIGNAL LEAVES SINGLE PRECISION WITH THE PHASE SHIFTS OF cu_phase.dat (A PATH "
           "TERM, DERIVATIVE OR REPORT NUMBER IS NOT FINITE) ***";
}

bool holds_nonfinite_word(const std::string& text) {
    static const std::regex word("(^|[^A-Za-z0-9_.+])-?(NaN|Inf|Infinity)($|[^A-Za-z0-9_.])");
    return std::regex_search(text, word);
}

}  // namespace

// Peaks the cards take whose multiple-scattering series leave single
// precision with the example's phase shifts: a g2 shell moved to 1.0 A,
// the second shell moved to 1.05 A in working mode 2 (the first shell
// computes), a g3 triangle of two 1.0 A sides, and the example's own
// peaks with a phase-shift file whose first Re k is 0.015 inverse Bohr
// (the g2 shells compute, the g3 triangle does not).  Today's path terms
// would hold NaN and infinities from the highest orders on.  Run over the
// results of an earlier run of the example: the run stops before the first
// peak at the card of the first peak that cannot be computed, naming it,
// exit 1, with the same report on one, two, three and eight threads (the
// peaks before it computed and their files written, privately, on the
// way); no line of it holds NaN or an infinity, and every earlier file
// stays as it was, byte for byte, none added, nothing else left in the
// folder.
TEST(KorvaExampleDecks, APeakBeyondSinglePrecisionStopsAtItsCardBeforeAnyFile) {
    struct Case {
        const char* name;
        std::string deck;
        std::string phase_from, phase_to;  // a change of the phase-shift file
        std::string stop;
    };
    const std::string mode2 = example_deck("CU_\n3 6\n", "CU_\n2 6\n");
    const std::vector<Case> cases = {
        {"g2 shell at 1.0 A", example_deck("2.5527 12.0 1 2 1 2", "1.0 12.0 1 2 1 2"), {}, {},
         beyond_single_precision("G2 PEAK 1 AT R = 1.0000 A")},
        {"second g2 shell at 1.05 A, working mode 2",
         std::string(mode2).replace(mode2.find("3.6100  6.0"), 11, "1.05 6.0"), {}, {},
         beyond_single_precision("G2 PEAK 2 AT R = 1.0500 A")},
        {"g3 triangle of two 1.0 A sides",
         example_deck("2.5527 2.5527 60.0 8.0", "1.0 1.0 60.0 8.0"), {}, {},
         beyond_single_precision("G3 PEAK 1 WITH SIDES 1.0000 A AND 1.0000 A AT 60.0000 DEGREES")},
        {"first Re k 0.015", example_deck(), " 8.15219800E-01 ", " 0.015 ",
         beyond_single_precision("G3 PEAK 1 WITH SIDES 2.5527 A AND 2.5527 A AT 60.0000 DEGREES")},
    };
    Scratch s;
    copy_inputs(s);
    ASSERT_EQ(run_on(s, example_deck(), "8").status, 0);
    const std::string phase = slurp(s / "cu_phase.dat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.phase_from.empty()) {
            const std::size_t at = phase.find(c.phase_from);
            ASSERT_NE(at, std::string::npos);
            s.write("cu_phase.dat", std::string(phase).replace(at, c.phase_from.size(), c.phase_to));
        }
        const auto earlier = folder(s);
        const auto earlier_names = names_in(s);
        ASSERT_GT(earlier.size(), 100u);
        Stopped first;
        for (const char* threads : {"1", "2", "3", "8"}) {
            const Stopped r = run_on(s, c.deck, threads);
            EXPECT_EQ(r.status, 1) << threads << " threads";
            EXPECT_EQ(r.stop, c.stop) << threads << " threads";
            EXPECT_FALSE(r.computed) << threads << " threads";
            EXPECT_FALSE(holds_nonfinite_word(r.report)) << threads << " threads";
            EXPECT_TRUE(folder(s) == earlier) << threads << " threads: the earlier results changed";
            // Nothing the run wrote on its way is left either.
            EXPECT_TRUE(names_in(s) == earlier_names) << threads << " threads";
            if (first.status < 0) first = r;
            EXPECT_TRUE(r.report == first.report) << threads << " threads";
        }
        s.write("cu_phase.dat", phase);
    }
}

// The shortest shells that compute with the example's phase shifts (1.1
// and 1.2 A, the second in working mode 2): every peak is computed and
// written as at the example's distances, every signal file finite.
TEST(KorvaExampleDecks, AShortShellThatSinglePrecisionHoldsIsComputed) {
    const std::string mode2 = example_deck("CU_\n3 6\n", "CU_\n2 6\n");
    for (const std::string& deck :
         {example_deck("2.5527 12.0 1 2 1 2", "1.1 12.0 1 2 1 2"),
          std::string(mode2).replace(mode2.find("2.5527 12.0"), 11, "1.2 12.0")}) {
        Scratch s;
        copy_inputs(s);
        const Stopped r = run_on(s, deck, "8");
        ASSERT_EQ(r.status, 0) << r.stop;
        const auto files = folder(s);
        EXPECT_GT(files.size(), 90u);
        int der = 0;
        for (const auto& [name, text] : files) {
            if (name.size() < 4 || name.substr(name.size() - 4) != ".der") continue;
            ++der;
            EXPECT_FALSE(holds_nonfinite_word(text)) << name;
        }
        EXPECT_GT(der, 20);
        for (const char* peak : {"PEAK NUMBER   1 OF THE G2", "PEAK NUMBER   3 OF THE G2",
                                 "PEAK NUMBER   1 OF THE G3"})
            EXPECT_NE(r.report.find(peak), std::string::npos) << peak;
        EXPECT_TRUE(files.count("CU_G21X2.der") && files.count("CU_G21.PLO"));
    }
}

// After a clean run of the example (its files are the earlier results), a
// later output name that cannot be a file (a folder, a FIFO, a link into a
// missing folder, a link to a folder) stops the run before its first output:
// exit 1, the stop names the file, every earlier file as it was, none added.
// The names are spread over the run, up to the last one it writes.  An
// output on /dev/null (a link to it) is written there, as before.
TEST(KorvaExampleDecks, AnOutputNameThatCannotBeAFileStopsBeforeTheFirstOutput) {
    // A few outputs of every kind the example writes: text and binary
    // signal files of the three peak families, plot files, gnuplot tables
    // and scripts, the summary's files.  None may be refused only after a
    // peak was computed.
    const std::vector<std::string> planted = {"CU_G21X4.der", "CU_G22.PLO", "CU_G2n.gnu",
                                              "CU_G31P2X402.DER", "CU_G31TET.der", "CU_G31.dat",
                                              "CU_VQ.PLO", "CU_VQ.dat", "CU_VQ.gnu"};
    korva_test::Example example{"korva", KORVA_BIN,
                                {std::string(KORVA_EXAMPLE_DIR) + "/deck",
                                 std::string(KORVA_EXAMPLE_DIR) + "/cu_phase.dat",
                                 std::string(KORVA_EXAMPLE_DIR) + "/cu_sigma0.dat"},
                                "deck", {}, {}};
    example.planted = planted;
    for (const std::string& name : planted) example.not_reached[name] = "CALCULATING SIGNALS";
    korva_test::later_outputs_refused(example);
}

// Outputs on /dev/null: the run goes on, the links stay, the other files are
// those of the clean run.
TEST(KorvaExampleDecks, OutputsOnDevNullLetTheRunGoOn) {
    Scratch s;
    copy_inputs(s);
    const std::string deck = example_deck();
    {
        const RunResult r = run_korva(s, deck);
        ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    }
    const auto earlier = folder(s);
    ASSERT_GT(earlier.size(), 100u);
    for (const char* name : {"CU_G21.dat", "CU_VQ.gnu"}) {
        fs::remove(s / name);
        fs::create_symlink("/dev/null", s / name);
    }
    const RunResult r = run_korva(s, deck);
    EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    auto f = earlier;
    f.erase("CU_G21.dat");
    f.erase("CU_VQ.gnu");
    EXPECT_TRUE(folder(s) == f);
    for (const char* name : {"CU_G21.dat", "CU_VQ.gnu"}) {
        EXPECT_TRUE(fs::is_symlink(s / name)) << name;
        EXPECT_EQ(fs::read_symlink(s / name), "/dev/null") << name;
    }
}
