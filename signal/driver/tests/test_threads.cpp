// korva on one thread and on several: every file it writes and its report
// (CPU-time fields aside) are the same, byte for byte, on a small Cu deck
// with a g3 and a g4 peak and their derivatives.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <tuple>

#include "common/testing/stand_in.h"
#include "signal/driver/tests/helpers.h"

using namespace korva_test;

namespace {

const char* const kDeck =
    "cu_phase.dat\ncu_sigma0.dat\nCUT\n3 6\n6.0\n1\n"
    "1 1 1\n2.5527 12.0 1 2 1 2\n"
    "1 1 1\n2.5527 3.6100 45.0 24.0 2 1 1.0 1 2 2 1 2 3\n2 1.0 2 1 2 1 2 3\n6.0\n"
    "1 1 1\n'C' 2.5527 2.5527 90.0 2.5527 90.0 0.0 12.0 1\n1 1.0 1 2 2 2 1 2 3 4\n"
    "0\n0.001 2 1e-4 180\n2\n1.0\n2.0 9.0 0.1\n0.0\n";

struct KorvaRun {
    int status = -1;
    std::string report;
    std::map<std::string, std::string> files;
};

std::string slurp_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

KorvaRun run_with_threads(const char* threads, const char* deck = kDeck,
                          const std::function<void(const fs::path&)>& prepare = {}) {
    Scratch s;
    for (const char* f : {"cu_phase.dat", "cu_sigma0.dat"})
        fs::copy_file(fs::path(KORVA_EXAMPLE_DIR) / f, s / f);
    if (prepare) prepare(s.dir());
    ::setenv("KORVA_THREADS", threads, 1);
    const RunResult r = run_korva(s, deck);
    ::unsetenv("KORVA_THREADS");
    KorvaRun out;
    out.status = r.status;
    // CPU times differ from run to run.
    static const std::regex cpu(" *[0-9.*]+( CPU)? ms");
    out.report = std::regex_replace(r.out, cpu, " T$1 ms");
    for (const auto& e : fs::directory_iterator(s.dir())) {
        const std::string name = e.path().filename().string();
        // The inputs, and the report the runner keeps (compared above, masked).
        if (name == "cu_phase.dat" || name == "cu_sigma0.dat" || name == "stdout.txt") continue;
        // What the test put in the way of an output (a folder, a link to a
        // device) is not a file the run wrote.
        if (!e.is_regular_file() || e.is_symlink()) continue;
        out.files[name] = slurp_file(e.path());
    }
    return out;
}

// The run on `threads` threads is the run on one: status, report and every
// file, byte for byte.
void expect_same_run(const KorvaRun& one, const KorvaRun& many, const char* threads) {
    EXPECT_EQ(many.status, one.status) << threads << " threads";
    EXPECT_TRUE(one.report == many.report) << "reports differ on " << threads << " threads";
    EXPECT_EQ(one.files.size(), many.files.size()) << threads << " threads";
    for (const auto& [name, text] : one.files) {
        auto it = many.files.find(name);
        ASSERT_NE(it, many.files.end()) << name << ", " << threads << " threads";
        EXPECT_TRUE(it->second == text) << name << " differs on " << threads << " threads";
    }
}

}  // namespace

TEST(KorvaThreadCountInvariance, OneThreadAndTwoFourEightGiveTheSameFilesAndReport) {
    const KorvaRun one = run_with_threads("1");
    ASSERT_EQ(one.status, 0) << one.report.substr(0, 2000);
    EXPECT_GT(one.files.size(), 20u);
    for (const char* threads : {"2", "4", "8"}) {
        const KorvaRun many = run_with_threads(threads);
        ASSERT_EQ(many.status, 0) << threads << " threads\n" << many.report.substr(0, 2000);
        ASSERT_EQ(one.files.size(), many.files.size()) << threads << " threads";
        for (const auto& [name, text] : one.files) {
            auto it = many.files.find(name);
            ASSERT_NE(it, many.files.end()) << name << ", " << threads << " threads";
            EXPECT_TRUE(it->second == text) << name << " differs on " << threads << " threads";
        }
        EXPECT_TRUE(one.report == many.report) << "reports differ on " << threads << " threads";
    }
    // The g3 and g4 point lines are there (the loops ran).
    EXPECT_NE(one.report.find("Lm="), std::string::npos);
}

// A g2 peak, two g3 peaks and a g4 peak: each peak's files are written
// while the next is computed on more than one thread, from one loop into the
// next.  What the writing meets must reach the report where a run on one
// thread puts it, and a stop there must end the run before anything of the
// next peak: no line, no file.
const char* const kTwoG3Deck =
    "cu_phase.dat\ncu_sigma0.dat\nCUT\n3 6\n6.0\n1\n"
    "1 1 1\n2.5527 12.0 1 2 1 2\n"
    "2 1 2\n2.5527 3.6100 45.0 24.0 2 1 1.0 1 2 2 1 2 3\n2 1.0 2 1 2 1 2 3\n6.0\n"
    "2.5527 2.5527 60.0 24.0 1 1 1.0 1 2 2 1 2 3\n"
    "1 1 1\n'C' 2.5527 2.5527 90.0 2.5527 90.0 0.0 12.0 1\n1 1.0 1 2 2 2 1 2 3 4\n"
    "0\n0.001 2 1e-4 180\n2\n1.0\n2.0 9.0 0.1\n0.0\n";

TEST(KorvaThreadCountInvariance, WritingFaultsOfAPeakReportInPlaceWhileTheNextIsComputed) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> prepare;
        const char* expect;  // in the report
        bool stops;
        const char* next_peak;  // the next peak's head line, and one of its files
        const char* next_file;
    };
    const Case cases[] = {
        {"a folder where a signal file of the g2 peak goes",
         [](const fs::path& d) { fs::create_directory(d / "CUTG21X2.der"); },
         "CANNOT OPEN OUTPUT FILE \"CUTG21X2.der\"", true, "PEAK NUMBER   1 OF THE G3",
         "CUTG31P1G.DER"},
        {"a signal file of the g2 peak that cannot be written",
         [](const fs::path& d) { fs::create_symlink("/dev/full", d / "CUTG21.der"); },
         " *** ERROR WRITING FILE CUTG21.der", false, "PEAK NUMBER   1 OF THE G3",
         "CUTG31P1G.DER"},
        {"a folder where a signal file of the first g3 peak goes",
         [](const fs::path& d) { fs::create_directory(d / "CUTG31P2X402.der"); },
         "CANNOT OPEN OUTPUT FILE \"CUTG31P2X402.der\"", true, "PEAK NUMBER   2 OF THE G3",
         "CUTG32P1G.DER"},
        {"a signal file of the first g3 peak that cannot be written",
         [](const fs::path& d) { fs::create_symlink("/dev/full", d / "CUTG31P1X501.der"); },
         " *** ERROR WRITING FILE CUTG31P1X501.der", false, "PEAK NUMBER   2 OF THE G3",
         "CUTG32P1G.DER"},
        {"a folder where the plot file of the last g3 peak goes",
         [](const fs::path& d) { fs::create_directory(d / "CUTG32.PLO"); },
         "CANNOT OPEN OUTPUT FILE \"CUTG32.PLO\"", true, "PEAK NUMBER   1 OF THE G4",
         "CUTG41P1G.DER"},
        {"a signal file of the last g3 peak that cannot be written",
         [](const fs::path& d) { fs::create_symlink("/dev/full", d / "CUTG32P1G.der"); },
         " *** ERROR WRITING FILE CUTG32P1G.der", false, "PEAK NUMBER   1 OF THE G4",
         "CUTG41P1G.DER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.stops && !fs::exists("/dev/full")) continue;
        const KorvaRun one = run_with_threads("1", kTwoG3Deck, c.prepare);
        EXPECT_NE(one.status, 0);
        const std::size_t at = one.report.find(c.expect);
        ASSERT_NE(at, std::string::npos) << one.report.substr(one.report.size() - 2000);
        const std::size_t next = one.report.find(c.next_peak);
        EXPECT_EQ(next != std::string::npos, !c.stops);
        if (!c.stops) {
            EXPECT_LT(at, next);
        }
        EXPECT_EQ(one.files.count(c.next_file), c.stops ? 0u : 1u);
        for (const char* threads : {"2", "8"})
            expect_same_run(one, run_with_threads(threads, kTwoG3Deck, c.prepare), threads);
    }
}

// In working mode 2 the g3 and g4 peaks have curves without points: each
// prints its warnings, which must follow the peak's signal-file lines on any
// thread count, also while the previous peak's files are still being
// written.  Two g3 peaks after a g2 peak, then two g4 peaks.
TEST(KorvaThreadCountInvariance, CurveWarningsOfALaterPeakFollowItsSignalFiles) {
    std::string deck = kTwoG3Deck;
    deck.replace(deck.find("\n3 6\n"), 5, "\n2 6\n");
    const std::string g4 = "'C' 2.5527 2.5527 90.0 2.5527 90.0 0.0 12.0 1\n1 1.0 1 2 2 2 1 2 3 4\n";
    deck.replace(deck.find("1 1 1\n'C'"), 6 + g4.size(), "2 1 2\n" + g4 + g4);
    const KorvaRun one = run_with_threads("1", deck.c_str());
    ASSERT_EQ(one.status, 0) << one.report.substr(0, 3000);
    // Each later peak: its last signal file's lines, then its warnings.
    for (const auto& [peak, last_file, warning] :
         {std::tuple{"PEAK NUMBER   2 OF THE G3", "CUTG32TET.der", " WARNING! No interpolation done! "},
          std::tuple{"PEAK NUMBER   1 OF THE G4", "CUTG41TET.der",
                     "WARNING! No calculated points for signal"},
          std::tuple{"PEAK NUMBER   2 OF THE G4", "CUTG42TET.der",
                     "WARNING! No calculated points for signal"}}) {
        SCOPED_TRACE(peak);
        const std::size_t head = one.report.find(peak);
        ASSERT_NE(head, std::string::npos);
        const std::size_t file = one.report.find(last_file, head);
        const std::size_t warn = one.report.find(warning, head);
        ASSERT_NE(file, std::string::npos);
        ASSERT_NE(warn, std::string::npos);
        EXPECT_LT(file, warn);
    }
    for (const char* threads : {"2", "3", "8"})
        expect_same_run(one, run_with_threads(threads, deck.c_str()), threads);
}

// Cards that collapse the k scale (an energy offset so large that single
// precision no longer tells the energies apart, a step too small for the k
// it starts at) are refused at their card, naming it and its value: exit 1,
// no file, the same report on one thread and on eight.
TEST(KorvaThreadCountInvariance, CardsThatCollapseTheKScaleStopBeforeAnyFile) {
    struct Case {
        const char* mesh;  // the last two cards
        const char* expect;
    };
    for (const Case& c :
         {Case{"2.0 9.0 0.1\n1e7\n",
               " *** ERROR IN KORVA: THE ENERGY OFFSET CARD (   10000000.0      RY) LEAVES ENERGY"
               " POINTS"},
          Case{"2.0 9.0 1e-7\n0.0\n", " *** ERROR IN KORVA: THE K_MIN K_MAX, DK CARD: DK"}}) {
        SCOPED_TRACE(c.mesh);
        std::string deck = kDeck;
        deck.replace(deck.find("2.0 9.0 0.1\n0.0\n"), 16, c.mesh);
        KorvaRun one = run_with_threads("1", deck.c_str());
        one.files.erase("deck.in");  // the runner's copy of the deck
        EXPECT_EQ(one.status, 1);
        EXPECT_NE(one.report.find(c.expect), std::string::npos)
            << one.report.substr(one.report.size() > 1500 ? one.report.size() - 1500 : 0);
        EXPECT_EQ(one.report.find("NaN"), std::string::npos);
        EXPECT_TRUE(one.files.empty()) << one.files.begin()->first;
        KorvaRun eight = run_with_threads("8", deck.c_str());
        eight.files.erase("deck.in");
        EXPECT_EQ(eight.status, 1);
        EXPECT_TRUE(one.report == eight.report);
        EXPECT_TRUE(eight.files.empty());
    }
}

// An input named like a file the deck's peaks may write (the summary, the
// g2 script, a signal file of a path of a g3 peak, a g4 kind) stops the run
// before any work, naming the input's role: the folder holds the inputs
// alone afterwards, and the input is intact.
TEST(KorvaInputsNamedLikeOutputs, StopBeforeAnyWorkAndAnyOutput) {
    struct Case {
        const char* input;
        const char* renamed;
        const char* role;
    };
    for (const Case& c : {Case{"cu_phase.dat", "CUTVQ.PLO", "PHASE-SHIFT FILE"},
                          Case{"cu_sigma0.dat", "CUTG2n.gnu", "CROSS-SECTION FILE"},
                          Case{"cu_phase.dat", "CUTG21X4.der", "PHASE-SHIFT FILE"},
                          Case{"cu_sigma0.dat", "CUTG31P2X403.DER", "CROSS-SECTION FILE"},
                          Case{"cu_phase.dat", "CUTG31.gnu", "PHASE-SHIFT FILE"},
                          Case{"cu_sigma0.dat", "CUTG41TET.der", "CROSS-SECTION FILE"}}) {
        SCOPED_TRACE(c.renamed);
        std::string deck = kDeck;
        deck.replace(deck.find(c.input), std::string(c.input).size(), c.renamed);
        std::string kept;
        KorvaRun r = run_with_threads("8", deck.c_str(), [&](const fs::path& d) {
            kept = slurp_file(d / c.input);
            fs::rename(d / c.input, d / c.renamed);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.report.find(std::string(" !!! ERROR: THE OUTPUT FILE ") + c.renamed + " IS THE " +
                                c.role + " READ BY THIS RUN: IT IS NOT OVERWRITTEN"),
                  std::string::npos)
            << r.report.substr(r.report.size() > 1500 ? r.report.size() - 1500 : 0);
        EXPECT_EQ(r.report.find("CALCULATING SIGNALS"), std::string::npos);
        r.files.erase("deck.in");
        ASSERT_EQ(r.files.size(), 1u) << r.files.rbegin()->first;
        EXPECT_TRUE(r.files.begin()->first == c.renamed && r.files.begin()->second == kept);
    }
}

namespace {

bool holds_nonfinite_word(const std::string& line) {
    static const std::regex word("(^|[^A-Za-z0-9_.+])-?(NaN|Inf|Infinity)($|[^A-Za-z0-9_.])");
    return std::regex_search(line, word);
}

}  // namespace

// A g3 peak of two 1.0 A bonds at a right angle (the cards take it): the
// higher orders of its multiple-scattering series leave single precision.
// Its engine's point lines, computed on the pool, would hold NaN and
// infinities: the run stops before the first peak at the g3 card, naming
// it, with the same report and the same stop (exit 1) on one, two and
// eight threads; no line of the report holds NaN or an infinity, and no
// file is written (the g2 peak before it included).
TEST(KorvaThreadCountInvariance, ATriangleBeyondSinglePrecisionStopsAlikeOnEveryThreadCount) {
    std::string deck = kDeck;
    const std::string card = "2.5527 3.6100 45.0 24.0 2 1 1.0 ";
    ASSERT_NE(deck.find(card), std::string::npos);
    deck.replace(deck.find(card), card.size(), "1.0 1.0 90.0 24.0 2 1 1.0 ");
    const KorvaRun one = run_with_threads("1", deck.c_str());
    EXPECT_EQ(one.status, 1);
    const auto ls = lines_of(one.report);
    ASSERT_FALSE(ls.empty());
    EXPECT_EQ(ls.back(), " *** ERROR IN KORVA: G3 PEAK 1 WITH SIDES 1.0000 A AND 1.0000 A AT 90.0000 "
                         "DEGREES: ITS SIGNAL LEAVES SINGLE PRECISION WITH THE PHASE SHIFTS OF "
                         "cu_phase.dat (A PATH TERM, DERIVATIVE OR REPORT NUMBER IS NOT FINITE) ***");
    for (const std::string& l : ls) EXPECT_FALSE(holds_nonfinite_word(l)) << l;
    EXPECT_EQ(one.report.find("CALCULATING SIGNALS"), std::string::npos);
    for (const auto& [name, text] : one.files) EXPECT_EQ(name, "deck.in");  // the runner's
    for (const char* threads : {"2", "8"}) expect_same_run(one, run_with_threads(threads, deck.c_str()), threads);
}

// The deck redirected from a file named like an output of the run (a
// signal file of any kind or path, a plot file, a data file, a script):
// the run stops before any work naming the deck, exit 1; the folder holds
// the inputs alone afterwards, the deck intact.  Every name a full run of
// the deck writes is tried.
TEST(KorvaInputsNamedLikeOutputs, DeckOnStandardInputNamedLikeEveryOutput) {
    std::vector<std::string> outputs;
    {
        const KorvaRun full = run_with_threads("8");
        ASSERT_EQ(full.status, 0) << full.report.substr(0, 2000);
        for (const auto& [name, text] : full.files)
            if (name != "deck.in") outputs.push_back(name);
    }
    ASSERT_GT(outputs.size(), 40u);
    for (const char* summary : {"CUTVQ.dat", "CUTVQ.gnu", "CUTG2n.gnu", "CUTG31.gnu"})
        EXPECT_NE(std::find(outputs.begin(), outputs.end(), summary), outputs.end()) << summary;
    Scratch s;
    for (const char* f : {"cu_phase.dat", "cu_sigma0.dat"})
        fs::copy_file(fs::path(KORVA_EXAMPLE_DIR) / f, s / f);
    const std::set<std::string> inputs = {"cu_phase.dat", "cu_sigma0.dat", "report.txt", "stderr.txt"};
    for (const std::string& name : outputs) {
        SCOPED_TRACE(name);
        s.write(name, kDeck);
        const RunResult r = run_korva_redirected(s, name, "report.txt");
        const std::string report = slurp(s / "report.txt");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(report.find(" !!! ERROR: THE OUTPUT FILE " + name +
                              " IS THE DECK READ ON STANDARD INPUT: IT IS NOT OVERWRITTEN"),
                  std::string::npos)
            << report.substr(report.size() > 1500 ? report.size() - 1500 : 0);
        EXPECT_EQ(report.find("CALCULATING SIGNALS"), std::string::npos);
        EXPECT_TRUE(slurp(s / name) == kDeck);
        for (const auto& e : fs::directory_iterator(s.dir())) {
            const std::string n = e.path().filename().string();
            EXPECT_TRUE(inputs.count(n) || n == name) << n;
        }
        fs::remove(s / name);
    }
}

// A report that cannot be written (standard output on a full device) ends
// the run with exit 1 and, on standard error, the line that says so with the
// system's reason, also when the live display has started gnuplot (its
// start flushes the report first), on one thread and on eight.
TEST(KorvaReport, OnAFullDeviceTheStopNamesTheSystemsReason) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const bool with_gnuplot : {false, true}) {
        for (const char* threads : {"1", "8"}) {
            SCOPED_TRACE(std::string(with_gnuplot ? "gnuplot started, " : "no gnuplot, ") +
                         threads + " threads");
            Scratch s;
            for (const char* f : {"cu_phase.dat", "cu_sigma0.dat", "deck"})
                fs::copy_file(fs::path(KORVA_EXAMPLE_DIR) / f, s / f);
            const StandIn gp;
            ::setenv("KORVA_THREADS", threads, 1);
            const RunResult r = run_korva_redirected(
                s, "deck", "/dev/full", with_gnuplot ? gp.path("/usr/bin:/bin") : kNoGnuplotPath);
            ::unsetenv("KORVA_THREADS");
            if (with_gnuplot) {
                EXPECT_TRUE(gp.finished());
            }
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, " *** ERROR WRITING THE REPORT ON STANDARD OUTPUT (" +
                                 std::string(std::strerror(ENOSPC)) + "): IT IS INCOMPLETE\n");
        }
    }
}
