// korva from its example folder with the deck changed as a user would change
// it: a large energy offset, an absurd permutation weight, output names
// that cannot be files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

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

// DGP 3e38 on a permutation of a peak whose DEG is 8 (a g4 star peak added
// to the example, or the example's g3 peak in working mode 2): the weight
// DGP x DEG the engines form in single precision is infinite, and so would
// be the signal.  The run stops at the card that gives the weight, before
// any work and any file, with the same line on one thread and on eight,
// run after run.  A weight whose product still fits is taken.
TEST(KorvaExampleDecks, AWeightBeyondSinglePrecisionStopsAtItsCard) {
    struct Case {
        const char* name;
        std::string deck;
        const char* card;
    };
    const std::string star = "1 1 1\n'S' 2.5527 2.5527 60.0 2.5527 60.0 60.0 8.0 2\n"
                             "1 3e38 1 2 2 2 1 2 3 4\n2 1.0 2 1 2 2 1 2 3 4\n";
    const std::vector<Case> cases = {
        {"g4 star peak", example_deck("4.0\n0 1 0\n", "4.0\n" + star),
         "  *** ERROR IN KORVA: PERMUTATION           1  OF G4 PEAK           1 : DGP   3.00000001E+38 "
         " TIMES DEG   8.00000000      LEAVES SINGLE PRECISION ***"},
        {"g3 peak, working mode 2",
         example_deck("CU_\n3 6\n", "CU_\n2 6\n").replace(
             example_deck().find(" 8.0 3 1 1.0 "), 13, " 8.0 3 1 3e38 "),
         "  *** ERROR IN KORVA: PERMUTATION           1  OF G3 PEAK           1 : DGP   3.00000001E+38 "
         " TIMES DEG   8.00000000      LEAVES SINGLE PRECISION ***"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* threads : {"1", "8", "1", "8", "8", "8", "8"}) {
            Scratch s;
            copy_inputs(s);
            ::setenv("KORVA_THREADS", threads, 1);
            const RunResult r = run_korva(s, c.deck);
            ::unsetenv("KORVA_THREADS");
            EXPECT_EQ(r.status, 1) << threads;
            EXPECT_EQ(last_line(r.out), c.card) << threads << " threads";
            EXPECT_EQ(r.out.find("CALCULATING SIGNALS"), std::string::npos);
            EXPECT_EQ(folder(s).size(), 2u) << threads;
        }
    }
    // DGP 1e37 x DEG 8 fits: the deck is read to its end.
    Scratch s;
    copy_inputs(s);
    const RunResult r = run_korva(s, cases[0].deck.substr(0, cases[0].deck.find("1 3e38 ")) +
                                         "1 1e37 " +
                                         cases[0].deck.substr(cases[0].deck.find("1 3e38 ") + 7));
    EXPECT_EQ(r.out.find("LEAVES SINGLE PRECISION"), std::string::npos);
    EXPECT_NE(r.out.find("CALCULATING SIGNALS"), std::string::npos);
}

// DGP 3e38 on the example's g3 peak with DEG 1 in working mode 2: the card
// takes the weight (it fits single precision), the path terms it scales do
// not.  The run stops at the first table row that holds one, after the same
// report, with the same line on one thread and on eight, run after run; the
// row's fields are formatted one by one, so the line names the place of the
// number in the row and shows the row.
TEST(KorvaExampleDecks, AnInfinitePathTermStopsWithTheSameLineOnEveryThreadCount) {
    std::string deck = example_deck("CU_\n3 6\n", "CU_\n2 6\n");
    deck.replace(deck.find(" 8.0 3 1 1.0 "), 13, " 1.0 3 1 3e38 ");
    std::string first_report, first_stop;
    for (const char* threads : {"1", "8", "1", "8", "8", "8", "8"}) {
        SCOPED_TRACE(std::string(threads) + " threads");
        Scratch s;
        copy_inputs(s);
        ::setenv("KORVA_THREADS", threads, 1);
        const RunResult r = run_korva(s, deck);
        ::unsetenv("KORVA_THREADS");
        EXPECT_EQ(r.status, 1);
        const std::string stop = last_line(r.out);
        EXPECT_EQ(stop.rfind(" !!! ERROR: A NON-FINITE NUMBER WOULD BE WRITTEN ON STANDARD OUTPUT: "
                             "Infinity at column 13 of the line \"   0.8152   Infinity",
                             0),
                  0u)
            << stop;
        // The report before the stop, CPU times aside, is the same too.
        std::string report;
        for (const std::string& l : lines_of(r.out))
            if (l.find(" ms ") == std::string::npos && l.find("CPU") == std::string::npos) report += l + "\n";
        if (first_stop.empty()) {
            first_stop = stop;
            first_report = report;
        }
        EXPECT_EQ(stop, first_stop);
        EXPECT_TRUE(report == first_report);
    }
}

// After a clean run of the example (its files are the earlier results), a
// later output name that cannot be a file (a folder, a FIFO, a link into a
// missing folder, a link to a folder) stops the run before its first output:
// exit 1, the stop names the file, every earlier file as it was, none added.
// The names are spread over the run, up to the last one it writes.  An
// output on /dev/null (a link to it) is written there, as before.
TEST(KorvaExampleDecks, AnOutputNameThatCannotBeAFileStopsBeforeTheFirstOutput) {
    Scratch s;
    copy_inputs(s);
    const std::string deck = example_deck();
    s.write("deck", deck);
    {
        const RunResult r = run_korva(s, deck);
        ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    }
    const auto earlier = folder(s);
    ASSERT_GT(earlier.size(), 100u);
    fs::create_directory(s / "a_folder");
    const char* const kinds[] = {"folder", "FIFO", "link into a missing folder", "link to a folder"};
    for (const char* name : {"CU_G21X4.der", "CU_G22.PLO", "CU_G2n.gnu", "CU_G31P2X402.DER",
                             "CU_G31TET.der", "CU_G31.dat", "CU_VQ.PLO", "CU_VQ.dat", "CU_VQ.gnu"}) {
        ASSERT_TRUE(earlier.count(name)) << name;
        for (const char* kind : kinds) {
            SCOPED_TRACE(std::string(name) + " as a " + kind);
            const fs::path p = s / name;
            const std::string kept = slurp(p);
            fs::remove(p);
            if (kind == kinds[0]) fs::create_directory(p);
            if (kind == kinds[1]) {
                ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
            }
            if (kind == kinds[2]) fs::create_symlink("missing_folder/x", p);
            if (kind == kinds[3]) fs::create_symlink("a_folder", p);
            const RunResult r = run_korva_redirected(s, "deck", "report.txt");
            const std::string report = slurp(s / "report.txt");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(last_line(report).rfind(" *** ERROR: CANNOT OPEN OUTPUT FILE \"" + std::string(name) + "\"", 0), 0u)
                << last_line(report);
            EXPECT_EQ(report.find("CALCULATING SIGNALS"), std::string::npos);
            fs::remove(p);
            fs::remove(s / "report.txt");
            fs::remove(s / "stderr.txt");
            EXPECT_TRUE(fs::is_empty(s / "a_folder"));
            EXPECT_FALSE(fs::exists(s / "missing_folder"));
            EXPECT_TRUE(folder(s) == [&] {
                auto f = earlier;
                f.erase(name);
                return f;
            }());
            s.write(name, kept);
        }
    }
    // Two outputs on /dev/null: the run goes on, the links stay, the other
    // files are those of the clean run.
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
