// tamrel from end to end on the bundled Ge chain example, with the deck
// changed as a user changes it: a far trial point of the minimiser, later
// data blocks that must fit as if they were the first, the KIVRU file after
// several final calls, a block that returns to an earlier common string and
// a final call at a point where the model overflows.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "common/testing/output_kinds.h"

namespace {

namespace fs = std::filesystem;
using korva_test::count_of;

// The signal files tamrel.deck names, made once by korva for the suite.
const char* const kSignals[] = {"GE_G21.DER", "GE_G22.DER", "GE_G31TGA.DER"};

std::string replaced(std::string s, const std::string& what, const std::string& with) {
    const size_t p = s.find(what);
    EXPECT_NE(p, std::string::npos) << "example deck changed: [" << what << "] not found";
    if (p != std::string::npos) s.replace(p, what.size(), with);
    return s;
}

// The example's deck with `commands` in place of its minimiser commands.
std::string chain_deck(const std::string& commands) {
    const std::string d = korva_test::slurp(fs::path(CHAIN_EXAMPLE_DIR) / "tamrel.deck");
    return d.substr(0, d.find("SET ERR")) + commands;
}
const std::string kExampleCommands = "SET ERR 6.4E-9\nMIGRAD\nHESSE\nEXIT\n";

// The same model without the triangles' signal.
std::string without_triangle(const std::string& deck) {
    return replaced(deck, "1\nG\n3 3 11 4 12 12 4 12 13\n1\nGE_G31TGA.DER\n1 1.5\n0\n", "0\n0\n");
}

// The number after the last occurrence of `key` (NaN when there is none).
double last_after(const std::string& text, const std::string& key) {
    const size_t p = text.rfind(key);
    if (p == std::string::npos) return NAN;
    return std::strtod(text.c_str() + p + key.size(), nullptr);
}

// The last report of a parameter file: from its last DATE line on.
std::string last_report(const std::string& par) {
    const size_t p = par.rfind(" DATE: ");
    return p == std::string::npos ? std::string() : par.substr(p);
}

class ChainFit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (signals_) return;
        signals_ = new korva_test::ScratchDir();  // lives for the whole suite
        const fs::path ex = CHAIN_EXAMPLE_DIR;
        const std::string d = signals_->path();
        for (const char* f : {"ge_phase.dat", "ge_sigma0.dat"}) fs::copy_file(ex / f, fs::path(d) / f);
        fs::create_directory(fs::path(d) / "no-gnuplot");
        // korva's deck as the example carries it (the peaks of the Ge cluster pasted in).
        const auto k = korva_test::run_program(KORVA_BIN, "korva", d, korva_test::slurp(ex / "korva.deck"), {},
                                               d + "/no-gnuplot");
        ASSERT_EQ(k.status, 0) << k.out;
    }
    static void TearDownTestSuite() {
        delete signals_;
        signals_ = nullptr;
    }
    static inline korva_test::ScratchDir* signals_ = nullptr;

    // Each run in a folder of its own holding the inputs only.
    static void fill(const korva_test::TempDir& t) {
        for (const char* f : kSignals) {
            EXPECT_TRUE(fs::exists(fs::path(signals_->path()) / f)) << f << ": korva did not write it";
            fs::copy_file(fs::path(signals_->path()) / f, fs::path(t.path()) / f);
        }
        fs::copy_file(fs::path(CHAIN_EXAMPLE_DIR) / "ge_kedge_measured.dat", fs::path(t.path()) / "ge_kedge_measured.dat");
    }
    static korva_test::RunResult tamrel(const std::string& dir, const std::string& deck) {
        return korva_test::run_program(TAMREL_BIN, "tamrel", dir, deck, {}, signals_->path() + "/no-gnuplot");
    }
    // Every file of `dir` with its content.
    static std::map<std::string, std::string> files_of(const std::string& dir) {
        std::map<std::string, std::string> m;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) m[e.path().filename().string()] = korva_test::slurp(e.path());
        return m;
    }
};

// The spline letter D with a typed jump of 1.04: some 150 evaluations into
// MIGRAD the minimiser tries E0 near 20.9 keV with S0**2 below 0, where the
// model overflows.  That point is refused with R = 1E30 and the fit goes on
// to the Ge distances, with the coefficient listing at every refit and at
// every tenth; nothing anywhere holds a NaN.
TEST_F(ChainFit, FarTrialPointIsRefusedAndTheFitConverges) {
    for (const std::string spline : {"Y\n", "N\n3 1\n"}) {
        SCOPED_TRACE(spline);
        const korva_test::TempDir dir;
        fill(dir);
        const std::string deck =
            replaced(chain_deck(kExampleCommands), "3 3 3\nY\n0\n0\n3 0\nY\n", "3 3 3\nD\n1.04\n0\n0\n3 0\n" + spline);
        const auto r = tamrel(dir.path(), deck);
        ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
        EXPECT_NE(r.out.find(" *** WARNING! evaluation n."), std::string::npos);
        EXPECT_NE(r.out.find(" not finite: R set to 1E30\n"), std::string::npos);
        EXPECT_NE(r.out.find("STATUS=CONVERGED"), std::string::npos);
        EXPECT_EQ(r.out.find("NaN"), std::string::npos);
        for (const auto& [name, text] : files_of(dir.path())) {
            EXPECT_EQ(text.find("NaN"), std::string::npos) << name;
            EXPECT_EQ(text.find("Infinity"), std::string::npos) << name;
        }
        const std::string par = korva_test::slurp(fs::path(dir.path()) / "ge_.out");
        EXPECT_NEAR(last_after(par, "X( 3)="), 2.450, 0.01);
        EXPECT_NEAR(last_after(par, "X( 8)="), 4.001, 0.03);
        EXPECT_LT(last_after(par, "R value ="), 2e-5);
    }
}

// A second data block fits exactly as the same block run alone, whatever
// block 1 left (a frozen background, a best residual of other data): the
// example deck again, and the model without the triangles.
TEST_F(ChainFit, LaterBlockFitsAsIfItWereTheFirst) {
    const std::string block1 = chain_deck("MIGRAD\nCALL FCN 5\nEND\n");
    const struct {
        const char* name;
        std::string block2;
    } cases[] = {
        {"example deck", chain_deck(kExampleCommands)},
        {"no triangles", without_triangle(chain_deck("SET ERR 6.4E-9\nMIGRAD\nCALL FCN 5\nMIGRAD\nEXIT\n"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const korva_test::TempDir two, alone;
        fill(two);
        fill(alone);
        const auto r2 = tamrel(two.path(), block1 + c.block2);
        const auto r1 = tamrel(alone.path(), c.block2);
        ASSERT_EQ(r2.status, 0) << r2.out;
        ASSERT_EQ(r1.status, 0) << r1.out;
        const std::string par2 = korva_test::slurp(fs::path(two.path()) / "ge_.out");
        const std::string par1 = korva_test::slurp(fs::path(alone.path()) / "ge_.out");
        EXPECT_EQ(count_of(par2, " DATE: "), 2);
        // The whole report of block 2 (background, R, every parameter).
        EXPECT_EQ(last_report(par2), last_report(par1));
        EXPECT_EQ(korva_test::last_parameter_table(r2.out).at(3).value,
                  korva_test::last_parameter_table(r1.out).at(3).value);
    }
}

// Two final calls (one at the start values, one after the fit) leave one
// block of peaks in the KIVRU file: the fitted one, from which kivru builds
// g(r) with the Ge shells.
TEST_F(ChainFit, KivruFileHoldsTheLastFinalCall) {
    const korva_test::TempDir twice, once;
    fill(twice);
    fill(once);
    const auto r2 = tamrel(twice.path(), chain_deck("CALL FCN 3\n" + kExampleCommands));
    const auto r1 = tamrel(once.path(), chain_deck(kExampleCommands));
    ASSERT_EQ(r2.status, 0) << r2.out;
    ASSERT_EQ(r1.status, 0) << r1.out;
    const std::string kvr = korva_test::slurp(fs::path(twice.path()) / "kvrge_.in");
    EXPECT_EQ(count_of(kvr, "# Number of g2 peaks"), 1);
    EXPECT_EQ(kvr, korva_test::slurp(fs::path(once.path()) / "kvrge_.in"));
    // The reports and peak lists keep both final calls.
    EXPECT_EQ(count_of(korva_test::slurp(fs::path(twice.path()) / "ge_.out"), " DATE: "), 2);

    // kivru's deck with the peak block pasted in (its comment lines left out).
    std::string block;
    std::istringstream in(kvr);
    for (std::string l; std::getline(in, l);)
        if (l.find_first_not_of(' ') == std::string::npos || l[l.find_first_not_of(' ')] != '#') block += l + "\n";
    const std::string deck =
        replaced(korva_test::slurp(fs::path(CHAIN_EXAMPLE_DIR) / "kivru.template"), "@kvr kvrge_.in\n", block);
    const auto k = korva_test::run_program(KIVRU_BIN, "kivru", twice.path(), deck);
    ASSERT_EQ(k.status, 0) << k.out;
    // The running coordination number: 4 after the first shell, 16 after the second.
    std::vector<std::pair<double, double>> rows;
    for (const auto& row : korva_test::number_rows(korva_test::slurp(fs::path(twice.path()) / "gek.ndr")))
        if (row.size() == 2) rows.emplace_back(row[0], row[1]);
    auto n_at = [&](double r) -> double {
        for (const auto& [x, n] : rows)
            if (x >= r) return n;
        return NAN;
    };
    EXPECT_NEAR(n_at(3.0), 4.0, 0.2);
    EXPECT_NEAR(n_at(4.6), 16.0, 0.5);
}

// Blocks under ge_, gx_ and ge_ again: block 3 goes on in block 1's files
// (reports appended, TopDrawer files after NEW PLOT) and replaces none.
TEST_F(ChainFit, ReturningCommonStringContinuesItsFiles) {
    const std::string ge = chain_deck("CALL FCN 3\nEND\n");
    const std::string gx = replaced(ge, "\nge_\n", "\ngx_\n");
    const korva_test::TempDir three, alone;
    fill(three);
    fill(alone);
    const auto r3 = tamrel(three.path(), ge + gx + replaced(ge, "CALL FCN 3\nEND\n", "CALL FCN 3\nEXIT\n"));
    const auto r1 = tamrel(alone.path(), chain_deck("CALL FCN 3\nEXIT\n"));
    ASSERT_EQ(r3.status, 0) << r3.out;
    ASSERT_EQ(r1.status, 0) << r1.out;
    const auto files = files_of(three.path());
    int tops = 0;
    for (const auto& [name, text] : files_of(alone.path())) {
        if (name.find("ge_") == std::string::npos || name == "ge_kedge_measured.dat") continue;
        ASSERT_TRUE(files.count(name)) << name;
        const std::string& got = files.at(name);
        std::string gxname = name;
        gxname.replace(gxname.find("ge_"), 3, "gx_");
        EXPECT_TRUE(files.count(gxname)) << gxname;
        if (name == "ge_.out" || name == "vqge_.out") {
            EXPECT_EQ(got, text + text) << name;  // block 1's report, then block 3's
        } else if (name.size() > 4 && name.substr(name.size() - 4) == ".top") {
            ++tops;
            EXPECT_EQ(got.substr(0, text.size()), text) << name;
            EXPECT_EQ(count_of(got, "NEW PLOT"), 2 * count_of(text, "NEW PLOT") + 1) << name;
        }
    }
    EXPECT_GE(tops, 2);
}

// A final call at a point where the model overflows (a negative sigma**2 of
// the first shell, E0 far beyond the edge, or MIGRAD left at such a point)
// stops before any of its files is opened, naming what is not finite.
TEST_F(ChainFit, OverflowingFinalPointWritesNoFile) {
    for (const std::string commands : {"SET PAR 4 -0.5\nCALL FCN 3\nEXIT\n", "SET PAR 1 1E14\nCALL FCN 3\nEXIT\n",
                                       "SET PAR 4 -5\nMIGRAD\nEXIT\n"}) {
        SCOPED_TRACE(commands);
        const korva_test::TempDir dir;
        fill(dir);
        const auto r = tamrel(dir.path(), chain_deck(commands));
        EXPECT_EQ(r.status, 1) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
        EXPECT_NE(r.out.find(" is not finite at the final point"), std::string::npos)
            << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
        EXPECT_EQ(r.out.find("NaN"), std::string::npos);
        // The inputs and the warning file of the deck, nothing else.
        for (const auto& [name, text] : files_of(dir.path())) {
            const bool input = name == "ge_kedge_measured.dat" || name.substr(name.size() - 4) == ".DER";
            EXPECT_TRUE(input || name == "tamrel.wrn" || name == "deck.in" || name == "stdout.txt") << name;
        }
    }
}

}  // namespace

namespace {

// The example's minimiser block with its common string replaced.
std::string block_named(const std::string& block, const std::string& comnam) {
    return replaced(block, "\nge_\n", "\n" + comnam + "\n");
}

// "x01" ... "x27": a common string of three characters.
std::string string_index(const char* stem, int i) { return stem + std::string(i < 10 ? "0" : "") + std::to_string(i); }

// A run under a lowered limit of open descriptors: the child inherits the
// soft limit from the moment it is forked, the test's own is restored.
korva_test::RunResult with_descriptor_limit(rlim_t n, const std::function<korva_test::RunResult()>& run) {
    rlimit old{};
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = std::min<rlim_t>(n, old.rlim_max);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    korva_test::RunResult r = run();
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    return r;
}

}  // namespace

// Twenty-eight blocks under distinct common strings run under a limit of 64
// open descriptors (the files of a string left behind are closed), and the
// string of the first block, returning after the other 27, continues its
// files exactly as a run that stays under it does.
TEST_F(ChainFit, ManyCommonStringsKeepFewFilesOpenAndAReturningOneContinues) {
    const std::string block = chain_deck("CALL FCN 3\nEND\n");
    std::string many = block;
    for (int i = 1; i <= 27; ++i) many += block_named(block, string_index("x", i));
    many += block;
    const korva_test::TempDir dir, stay;
    fill(dir);
    fill(stay);
    const auto r = with_descriptor_limit(64, [&] { return tamrel(dir.path(), many); });
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    EXPECT_EQ(r.out.find("Too many open files"), std::string::npos);
    const auto two = tamrel(stay.path(), block + block);
    ASSERT_EQ(two.status, 0) << two.out;
    const auto files = files_of(dir.path()), kept = files_of(stay.path());
    int compared = 0;
    for (const auto& [name, text] : kept) {
        if (name.find("ge_") == std::string::npos || name == "ge_kedge_measured.dat") continue;
        ASSERT_TRUE(files.count(name)) << name;
        EXPECT_EQ(files.at(name), text) << name;
        ++compared;
    }
    EXPECT_GE(compared, 10);
    for (int i : {1, 27}) EXPECT_TRUE(files.count(string_index("x", i) + ".out")) << i;
}

// At the far trial point of the D-letter deck the guard's one-line warning
// is the first line of the refused evaluation: the E0 warnings of that
// point come after it, never before.
TEST_F(ChainFit, RefusedPointWarnsBeforeAnyLineOfIt) {
    const korva_test::TempDir dir;
    fill(dir);
    const std::string deck =
        replaced(chain_deck(kExampleCommands), "3 3 3\nY\n0\n0\n3 0\nY\n", "3 3 3\nD\n1.04\n0\n0\n3 0\nY\n");
    const auto r = tamrel(dir.path(), deck);
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    const auto lines = korva_test::lines_of(r.out);
    int refused = 0, e0 = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(" *** WARNING! evaluation n.") != std::string::npos) {
            ++refused;
            // The line before the guard's warning is none of the point's own.
            ASSERT_GT(i, 0u);
            EXPECT_EQ(lines[i - 1].find("E0 MOVED"), std::string::npos) << lines[i - 1];
            EXPECT_EQ(lines[i - 1].find("(repeated: further E0"), std::string::npos) << lines[i - 1];
        }
        if (lines[i].find("E0 MOVED MORE THAN 15 eV") != std::string::npos) {
            ++e0;
            // This point is the refused one: its warning stands right before.
            ASSERT_GT(i, 0u);
            EXPECT_NE(lines[i - 1].find(" *** WARNING! evaluation n."), std::string::npos) << lines[i - 1];
        }
    }
    EXPECT_GE(refused, 1);
    EXPECT_EQ(e0, 1);
}

// CALL FCN 1 reading the deck again inside one block: with the same data
// the frozen background goes on (the same jump, to every digit, as the run
// that never re-reads, and no refit listed after the re-reading); with a
// changed fitting range the freeze is released and the background refined
// afresh.  The report says which holds.
TEST_F(ChainFit, DeckReadAgainKeepsAFrozenBackgroundForTheSameData) {
    const std::string d = chain_deck("");
    const std::string cards = d.substr(d.find("\n\n") + 2);
    const std::string head = d.substr(0, d.find("\n\n") + 2);
    const std::string freeze = "SET ERR 6.4E-9\nMIGRAD\nCALL FCN 5\n";
    const std::string finish = "MIGRAD\nCALL FCN 3\nEXIT\n";
    const std::string other = replaced(cards, "11140 11400 11700 12100", "11150 11400 11700 12100");
    const korva_test::TempDir plain, same, changed;
    for (const auto* t : {&plain, &same, &changed}) fill(*t);
    const auto a = tamrel(plain.path(), head + cards + freeze + finish);
    const auto b = tamrel(same.path(), head + cards + freeze + "CALL FCN 1\n" + cards + finish);
    const auto c = tamrel(changed.path(), head + cards + freeze + "CALL FCN 1\n" + other + finish);
    for (const auto* r : {&a, &b, &c}) ASSERT_EQ(r->status, 0) << r->out;
    const std::string stays = " >>> the deck read again brings the same data: the background stays frozen";
    const std::string released = " >>> the deck read again brings new data: the frozen background is released";
    EXPECT_EQ(count_of(b.out, stays), 1);
    EXPECT_EQ(count_of(b.out, released), 0);
    EXPECT_EQ(count_of(c.out, released), 1);
    EXPECT_EQ(count_of(a.out, stays) + count_of(a.out, released), 0);
    auto jump = [](const korva_test::TempDir& t) {
        const std::string par = korva_test::slurp(fs::path(t.path()) / "ge_.out");
        const size_t p = par.rfind(" JUMP=");
        return p == std::string::npos ? std::string() : par.substr(p, par.find('\n', p) - p);
    };
    EXPECT_FALSE(jump(plain).empty());
    EXPECT_EQ(jump(same), jump(plain));
    EXPECT_NE(jump(changed), jump(plain));
    // No background refit after the re-reading of the same data; refits after the changed one.
    const size_t at_b = b.out.find(stays), at_c = c.out.find(released);
    ASSERT_NE(at_b, std::string::npos);
    ASSERT_NE(at_c, std::string::npos);
    EXPECT_EQ(b.out.find("spline coefficients:", at_b), std::string::npos);
    EXPECT_NE(c.out.find("spline coefficients:", at_c), std::string::npos);
}

// A negative k-weight where no point at k = 0 is weighted runs (an excluded
// interval around the edge, an onset that leaves the point at k = 0 without
// weight, a Fourier window from k = 3 for ESP) and writes no non-finite
// number; where the point at k = 0 is a fitting point (pes) or inside the
// Fourier window (ESP) it is refused at the deck, naming the exponent.
TEST_F(ChainFit, NegativeKWeightRefusedOnlyWhereKZeroIsWeighted) {
    const std::string d = chain_deck("CALL FCN 3\nEXIT\n");
    const std::string below = replaced(d, "11140 11400 11700 12100", "11090 11400 11700 12100");
    // 11103.2998046875 is the single-precision value of the mesh point
    // 11103.3, below the edge (k = 0): the onset gives it weight 0.
    const std::string onset = replaced(d, "11140 11400 11700 12100", "-11103.2998046875 11400 11700 12100\n20");
    const struct {
        const char* name;
        std::string deck;
        const char* refusal;  // nullptr: the run completes
    } cases[] = {
        {"pes, k = 0 a fitting point", replaced(below, "\n0\n3 0\nY\n", "\n0\n-1 0\nY\n"),
         " !!! ERROR! fitting weight exponent pes"},
        {"pes, excluded interval", replaced(below, "\n0\n3 0\nY\n", "\n1\n11080 11110\n-1 0\nY\n"), nullptr},
        {"pes, onset", replaced(onset, "\n0\n3 0\nY\n", "\n0\n-1 0\nY\n"), nullptr},
        {"ESP, window from 0", replaced(below, "Y\n3 15 3\n", "Y\n0 15 -1\n"), " !!! ERROR! Fourier weight exponent ESP"},
        {"ESP, window from 3", replaced(below, "Y\n3 15 3\n", "Y\n3 15 -1\n"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const korva_test::TempDir dir;
        fill(dir);
        const auto r = tamrel(dir.path(), c.deck);
        if (c.refusal) {
            EXPECT_EQ(r.status, 1) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
            EXPECT_NE(r.out.find(c.refusal), std::string::npos);
            EXPECT_NE(r.out.find("lies at k = 0") == std::string::npos ? r.out.find("starts at k = 0") : 0,
                      std::string::npos);
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
        EXPECT_NE(r.out.find("FIT LIMITS FOR k-SCALE"), std::string::npos);
        for (const auto& [name, text] : files_of(dir.path())) {
            if (name == "stdout.txt" || name == "deck.in") continue;
            for (const char* bad : {"NaN", "nan", "Infinity", "inf"}) EXPECT_EQ(text.find(bad), std::string::npos) << name;
        }
        EXPECT_EQ(r.out.find("NaN"), std::string::npos);
    }
}

// An input named like an output of the deck (the data file, or the deck
// itself on standard input) stops the run before any work, and the folder
// holds its inputs only, unchanged: not even the warning file is made.
TEST_F(ChainFit, NameClashLeavesOnlyTheInputs) {
    const std::string deck = chain_deck(kExampleCommands);
    const struct {
        std::string name;
        bool as_deck;  // the deck on standard input (else the data file) has the name
    } cases[] = {{"tamrel.wrn", false}, {"runfit.par", false}, {"ge_.out", false},   {"1.exa", false},
                 {"psge_.top", false},  {"kvrge_.in", false},  {"absge_.gnu", false}, {"tamrel.wrn", true},
                 {"ge_.out", true},     {"runfit.par", true},  {"pfge_.top", true},   {"noige_.dat", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (c.as_deck ? " (deck)" : " (data file)"));
        const korva_test::TempDir dir;
        fill(dir);
        const fs::path d(dir.path());
        std::string text = deck;
        if (c.as_deck) {
            // deck.in, which the run reads on standard input, is the same
            // file as the output's name.
            std::ofstream(d / c.name).close();
            fs::create_hard_link(d / c.name, d / "deck.in");
        } else {
            fs::rename(d / "ge_kedge_measured.dat", d / c.name);
            text = replaced(deck, "\nge_kedge_measured.dat\n", "\n" + c.name + "\n");
        }
        const std::string before = c.as_deck ? text : korva_test::slurp(d / c.name);
        const auto r = tamrel(dir.path(), text);
        EXPECT_EQ(r.status, 1) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
        EXPECT_NE(r.out.find(" !!! ERROR: THE OUTPUT FILE " + c.name + " IS THE " +
                             (c.as_deck ? "DECK READ ON STANDARD INPUT" : "DATA FILE")),
                  std::string::npos)
            << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
        EXPECT_EQ(r.out.find("PRE-COMPUTING"), std::string::npos);
        EXPECT_EQ(korva_test::slurp(d / c.name), before);
        for (const auto& [name, t] : files_of(dir.path())) {
            const bool input = name == c.name || name.substr(name.size() - 4) == ".DER" ||
                               (c.as_deck && name == "ge_kedge_measured.dat");
            EXPECT_TRUE(input || name == "deck.in" || name == "stdout.txt") << name;
        }
    }
}

// The most negative integer on a card whose magnitude the program takes
// (the number of edges, the graphic option) is refused at that card.
TEST_F(ChainFit, MostNegativeIntegerRefusedAtItsCard) {
    const std::string deck = chain_deck(kExampleCommands);
    const struct {
        const char* what;
        std::string deck;
        const char* message;
    } cases[] = {
        {"NXAS", replaced(deck, "\n\n1\nge_kedge_measured.dat\n", "\n\n-2147483648\nge_kedge_measured.dat\n"),
         "(NXAS card: -2147483648"},
        {"graphic", replaced(deck, "Y\n3 15 3\n5\n4\n", "Y\n3 15 3\n-2147483648\n4\n"),
         " !!! ERROR! GRAPHIC OUTPUT card -2147483648"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const korva_test::TempDir dir;
        fill(dir);
        const auto r = tamrel(dir.path(), c.deck);
        EXPECT_EQ(r.status, 1) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
        EXPECT_EQ(r.out.find("runtime error"), std::string::npos) << r.out;
    }
}

namespace {

// The "improved residual" lines of a report: the refinement counter and the
// residual of each.
struct Improved {
    long n;
    double r;
};
std::vector<Improved> improved_lines(const std::string& out, size_t from, size_t to) {
    std::vector<Improved> v;
    const std::string key = " improved residual ";
    for (size_t p = out.find(key, from); p != std::string::npos && p < to; p = out.find(key, p + 1)) {
        char* end = nullptr;
        const long n = std::strtol(out.c_str() + p + key.size(), &end, 10);
        v.push_back({n, std::strtod(end, nullptr)});
    }
    return v;
}


}  // namespace

// CALL FCN 6 reading the same deck again between two MIGRADs: the
// background refinement goes on where it stood.  Its counter continues (the
// refit's delay is not served again) and a residual is announced as
// improved only below the best one before the re-reading.  A re-reading
// that brings changed data starts the refinement afresh, as a first deck.
TEST_F(ChainFit, DeckReadAgainContinuesTheRefinementCounter) {
    const std::string d = chain_deck("");
    const std::string head = d.substr(0, d.find("\n\n") + 2);
    const std::string cards = d.substr(d.find("\n\n") + 2);
    const std::string other = replaced(cards, "11140 11400 11700 12100", "11150 11400 11700 12100");
    const std::string afresh = " >>> the deck read again brings new data: the background refinement starts afresh";
    const korva_test::TempDir same, changed;
    fill(same);
    fill(changed);
    const std::string before = head + cards + "MIGRAD\nMIGRAD\nCALL FCN 6\n";
    const auto a = tamrel(same.path(), before + cards + "MIGRAD\nEXIT\n");
    const auto b = tamrel(changed.path(), before + other + "MIGRAD\nEXIT\n");
    for (const auto* r : {&a, &b}) ASSERT_EQ(r->status, 0) << r->out.substr(r->out.size() > 3000 ? r->out.size() - 3000 : 0);
    // The second deck call begins where its CPU line stands.
    auto reread_at = [](const std::string& out) {
        const std::string key = " >>> CPU TIME used before the first call: ";
        return out.find(key, out.find(key) + 1);
    };
    for (const auto* r : {&a, &b}) ASSERT_NE(reread_at(r->out), std::string::npos);

    const auto a1 = improved_lines(a.out, 0, reread_at(a.out));
    const auto a2 = improved_lines(a.out, reread_at(a.out), std::string::npos);
    ASSERT_FALSE(a1.empty());
    ASSERT_FALSE(a2.empty());
    EXPECT_GT(a1.back().n, 100);
    EXPECT_GT(a2.front().n, a1.back().n) << "the counter started again after the re-reading";
    for (size_t i = 1; i < a2.size(); ++i) EXPECT_GT(a2[i].n, a2[i - 1].n);
    for (const auto& x : a2) EXPECT_LT(x.r, a1.back().r) << "improved residual " << x.n;
    EXPECT_EQ(count_of(a.out, afresh), 0);

    const auto b2 = improved_lines(b.out, reread_at(b.out), std::string::npos);
    EXPECT_EQ(count_of(b.out, afresh), 1);
    ASSERT_FALSE(b2.empty());
    EXPECT_EQ(b2.front().n, 1);
}

// A signal's A factor that would carry its amplitude out of single
// precision is refused at its card, naming the card and the value; the run
// writes no result and the results of an earlier run stay as they were.
TEST_F(ChainFit, SignalFactorBeyondSinglePrecisionRefusedAtItsCard) {
    const korva_test::TempDir earlier;
    fill(earlier);
    ASSERT_EQ(tamrel(earlier.path(), chain_deck("CALL FCN 3\nEXIT\n")).status, 0);
    for (const std::string factor : {"1e308", "-1e308", "1e30"}) {
        SCOPED_TRACE(factor);
        const korva_test::TempDir t;
        korva_test::copy_files(earlier.path(), t.path());
        fs::remove(fs::path(t.path()) / "tamrel.wrn");
        const auto kept = korva_test::run_folder_state(t.path());
        ASSERT_GT(kept.size(), 20u);
        const auto r = tamrel(t.path(), replaced(chain_deck(kExampleCommands), "GE_G21.DER\n1 1.0\n", "GE_G21.DER\n1 " + factor + "\n"));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(" !!! ERROR! the A factor of signal n.           1  (card CN A) is beyond what the model can use:"),
                  std::string::npos)
            << r.out.substr(r.out.size() > 1500 ? r.out.size() - 1500 : 0);
        EXPECT_EQ(r.out.find("Infinity"), std::string::npos);
        EXPECT_EQ(r.out.find("CPU TIME used for pre-analysis"), std::string::npos);
        // The warning file holds the stop; nothing else is new or changed.
        auto after = korva_test::run_folder_state(t.path());
        EXPECT_NE(after["tamrel.wrn"].find("the A factor of signal n."), std::string::npos);
        after.erase("tamrel.wrn");
        EXPECT_EQ(after, kept);
    }
}

// A folder, a FIFO, a link into a missing folder or a link to a folder under
// any output name of the example deck stops the run before its first
// output, naming the file: the earlier results under every other name stay
// as they were, and the obstacle too.
TEST_F(ChainFit, OutputNameThatCannotBeAFileStopsBeforeAnyOutput) {
    const korva_test::TempDir earlier;
    fill(earlier);
    const std::string deck = chain_deck(kExampleCommands);
    ASSERT_EQ(tamrel(earlier.path(), deck).status, 0);
    std::vector<std::string> outputs;
    for (const auto& [name, text] : files_of(earlier.path()))
        if (name != "deck.in" && name != "stdout.txt" && name != "ge_kedge_measured.dat" && name.find(".DER") == std::string::npos)
            outputs.push_back(name);
    ASSERT_GE(outputs.size(), 20u);
    for (const std::string& name : outputs) {
        if (name == "tamrel.wrn") continue;  // announced first: its own test
        for (const korva_test::Kind kind : korva_test::kKinds) {
            SCOPED_TRACE(name + " as " + korva_test::kind_name(kind));
            const korva_test::TempDir t;
            korva_test::copy_files(earlier.path(), t.path());
            korva_test::put_kind(t.path(), name, kind);
            const auto kept = korva_test::run_folder_state(t.path());
            const auto r = tamrel(t.path(), deck);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find(" *** ERROR: CANNOT OPEN OUTPUT FILE \"" + name + "\""), std::string::npos)
                << r.out.substr(r.out.size() > 1500 ? r.out.size() - 1500 : 0);
            EXPECT_EQ(r.out.find("CPU TIME used for pre-analysis"), std::string::npos);
            EXPECT_EQ(korva_test::run_folder_state(t.path()), kept);
        }
    }
}

// A folder named like the warning file is refused where the file is
// announced, before the deck's cards: no report of the deck before the
// stop, no file written.
TEST_F(ChainFit, WarningFileFolderRefusedWhereItIsAnnounced) {
    const korva_test::TempDir t;
    fill(t);
    fs::create_directory(fs::path(t.path()) / "tamrel.wrn");
    const auto kept = korva_test::run_folder_state(t.path());
    const auto r = tamrel(t.path(), chain_deck(kExampleCommands));
    EXPECT_EQ(r.status, 1);
    const size_t at = r.out.find(" *** ERROR: CANNOT OPEN OUTPUT FILE \"tamrel.wrn\" (Is a directory)");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_LT(korva_test::lines_of(r.out.substr(0, at)).size(), 60u) << r.out;
    EXPECT_EQ(r.out.find("overwriting previous version"), std::string::npos);
    EXPECT_EQ(r.out.find("Number of data files"), std::string::npos);
    EXPECT_EQ(korva_test::run_folder_state(t.path()), kept);
}

// Blocks under ge_, gx_ and ge_ again, the deck coming through a pipe: while
// block 3 is still unwritten, ge_.out of block 1 becomes a FIFO.  Block 3
// stops on it with the open rule's message instead of waiting for a reader
// (an alarm ends a run that blocks), and the other files of block 1 keep
// what block 1 wrote.
TEST_F(ChainFit, ReturningCommonStringWhoseFileBecameAFifoStops) {
    const std::string ge = chain_deck("CALL FCN 3\nEND\n");
    const std::string gx = replaced(ge, "\nge_\n", "\ngx_\n");
    const std::string third = replaced(ge, "CALL FCN 3\nEND\n", "CALL FCN 3\nEXIT\n");
    const korva_test::TempDir t;
    fill(t);
    const fs::path dir = t.path();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string out = (dir / "stdout.txt").string();
    const std::string path = "PATH=" + signals_->path() + "/no-gnuplot";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[1]);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
        ::dup2(fds[0], 0);
        ::dup2(o, 1);
        ::dup2(o, 2);
        ::close(fds[0]);
        ::close(o);
        char* argv[] = {const_cast<char*>("tamrel"), nullptr};
        char* envp[] = {const_cast<char*>(path.c_str()), nullptr};
        ::alarm(60);  // a run that blocks ends here, and the test fails
        ::execve(TAMREL_BIN, argv, envp);
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    ::close(fds[0]);
    std::signal(SIGPIPE, SIG_IGN);
    auto send = [&](const std::string& s) {
        for (size_t done = 0; done < s.size();) {
            const ssize_t n = ::write(fds[1], s.data() + done, s.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    };
    send(ge + gx);
    // Block 2's final call opens gx_.out after closing block 1's files; the
    // program then waits for block 3 on its standard input.
    for (int i = 0; i < 600 && !fs::exists(dir / "gx_.out"); ++i) ::usleep(100000);
    ASSERT_TRUE(fs::exists(dir / "gx_.out"));
    ASSERT_TRUE(fs::exists(dir / "ge_.out"));
    const std::string p1 = korva_test::slurp(dir / "p1ge_.top");
    fs::remove(dir / "ge_.out");
    ASSERT_EQ(::mkfifo((dir / "ge_.out").c_str(), 0600), 0);
    send(third);
    ::close(fds[1]);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    const std::string report = korva_test::slurp(out);
    ASSERT_TRUE(WIFEXITED(st)) << "the run did not end by itself (blocked?)\n" << report.substr(report.size() > 2000 ? report.size() - 2000 : 0);
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_NE(report.find(" *** ERROR: CANNOT OPEN OUTPUT FILE \"ge_.out\" (not a regular file)"), std::string::npos)
        << report.substr(report.size() > 2000 ? report.size() - 2000 : 0);
    EXPECT_TRUE(fs::is_fifo(dir / "ge_.out"));
    EXPECT_EQ(korva_test::slurp(dir / "p1ge_.top"), p1);
}

// Spline energy limits that do not increase (one of them typed as +-1e308)
// leave a piece of no width: refused at their card, before any output.
TEST_F(ChainFit, SplineLimitsThatDoNotIncreaseRefusedAtTheirCard) {
    for (const std::string limits : {"11140 1e308 11700 12100", "11140 11400 -1e308 12100", "11140 11400 11400 12100"}) {
        SCOPED_TRACE(limits);
        const korva_test::TempDir t;
        fill(t);
        const auto r = tamrel(t.path(), replaced(chain_deck(kExampleCommands), "11140 11400 11700 12100", limits));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(" !!! ERROR! SPLINE ENERGY LIMITS must increase, edge n.           1 :"), std::string::npos)
            << r.out.substr(r.out.size() > 1500 ? r.out.size() - 1500 : 0);
        EXPECT_EQ(r.out.find("NaN"), std::string::npos);
        for (const auto& [name, text] : files_of(t.path()))
            EXPECT_TRUE(name == "tamrel.wrn" || name == "deck.in" || name == "stdout.txt" || name == "ge_kedge_measured.dat" ||
                        name.find(".DER") != std::string::npos)
                << name;
    }
}

// A last spline limit far above the data (they end at 13102.4 eV) is how
// a user writes "to the end": the fit takes every point up to the last,
// exactly as with a limit just above it.  The fit's results, the KIVRU
// file and the absorption table are the same bytes; every other file
// differs only where it names the limit.
TEST_F(ChainFit, GenerousLastSplineLimitTakesTheDataToTheirEnd) {
    const std::string spline = "11140 11400 11700 12100\n";
    std::map<std::string, std::map<std::string, std::string>> runs;
    for (const std::string last : {"15000", "16000", "99999"}) {
        SCOPED_TRACE(last);
        const korva_test::TempDir t;
        fill(t);
        const auto r = tamrel(t.path(), replaced(chain_deck(kExampleCommands), spline, "11140 11400 11700 " + last + "\n"));
        ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 1500 ? r.out.size() - 1500 : 0);
        EXPECT_NE(r.out.find(" >>> FITTING ENERGY LIMITS:    11140.000000000000       -    " + last + ".000000000000"),
                  std::string::npos);
        auto files = files_of(t.path());
        files.erase("stdout.txt");
        files.erase("deck.in");
        // The limit where a file names it ("16000.0", "16000.000000000000").
        const std::string form = last + ".0";
        for (auto& [name, text] : files)
            for (size_t p = text.find(form); p != std::string::npos; p = text.find(form, p + 1))
                text.replace(p, form.size(), "15000.0");
        runs[last] = files;
    }
    const auto& base = runs["15000"];
    ASSERT_GT(base.size(), 20u);
    for (const std::string last : {"16000", "99999"}) {
        SCOPED_TRACE(last);
        const auto& run = runs[last];
        EXPECT_EQ(run.size(), base.size());
        for (const auto& [name, text] : base) {
            const auto it = run.find(name);
            ASSERT_NE(it, run.end()) << name;
            EXPECT_TRUE(it->second == text) << name << " differs from the 15000 eV run's";
        }
    }
    // The files the issue was noticed by, untouched by the masking above.
    for (const char* name : {"vqge_.out", "kvrge_.in", "absge_.dat"}) {
        EXPECT_EQ(base.at(name).find("15000"), std::string::npos) << name;
        EXPECT_EQ(runs["16000"].at(name), base.at(name)) << name;
        EXPECT_EQ(runs["99999"].at(name), base.at(name)) << name;
    }
}

// Energies of the deck far from the measured spectrum (10800 to 13102 eV)
// are taken wherever the fit can be computed with them, and refused at
// their card, naming it and the value, where it cannot: a theoretical edge
// with no data point above it or beyond the model's numbers, a spline limit
// beyond single precision, a fitting range or a spline piece without a
// data point.  A refused run leaves the earlier results as they were; a
// taken one writes no infinity and no field of asterisks that the example
// run does not write.
TEST_F(ChainFit, FarEnergiesTakenUnlessTheFitCannotBeComputed) {
    const korva_test::TempDir earlier;
    fill(earlier);
    ASSERT_EQ(tamrel(earlier.path(), chain_deck("CALL FCN 3\nEXIT\n")).status, 0);
    const std::string deck = chain_deck(kExampleCommands);
    const std::string e0 = " 1 'E0'      11.100   0.001\n";
    const std::string e0_card = " !!! ERROR! E0 PARAMETER card: parameter n.           1  starts at";
    const std::string pre = "ge_\n10800 11050\n";
    const std::string spline = "11140 11400 11700 12100\n";
    const std::string limits = " !!! ERROR! SPLINE ENERGY LIMITS of edge n.           1 :";
    const struct {
        const char* what;
        std::string deck;
        std::string message;  // empty: the deck is taken
    } cases[] = {
        {"E0 -1e308", replaced(deck, e0, " 1 'E0'      -1e308   0.001\n"),
         e0_card + "  -1.0000000000000000E+308 , a theoretical edge energy beyond the range of the model's numbers"},
        {"E0 1e308", replaced(deck, e0, " 1 'E0'      1e308   0.001\n"),
         e0_card + "   1.0000000000000000E+308 , a theoretical edge energy of   1.0000000000000000E+308  eV: no data "
                   "point lies above it (the last at   13102.400390625000       eV)"},
        {"E0 13.5 keV", replaced(deck, e0, " 1 'E0'      13.5   0.001\n"),
         e0_card + "   13.500000000000000      , a theoretical edge energy of   13500.000000000000       eV: no data"},
        {"spline end 1e308", replaced(deck, spline, "11140 11400 11700 1e308\n"),
         limits + " limit           4 (   1.0000000000000000E+308  eV) is beyond the single-precision range"},
        {"piece above the data", replaced(deck, spline, "11140 11400 13500 16000\n"),
         limits + " limit           3 (   13500.000000000000       eV) leaves its piece no data point: none lies above it "
                  "up to the last limit (   16000.000000000000       eV;"},
        {"range above the data", replaced(deck, spline, "13200 13300 13400 14000\n"),
         limits + " no data point (   10800.000000000000       -   13102.400390625000       eV) lies between the first "
                  "limit (   13200.000000000000       eV) and the last (   14000.000000000000       eV)"},
        {"E0 1.4e-45", replaced(deck, e0, " 1 'E0'      1.4e-45   0.001\n"), ""},
        {"pre-edge end 1e308", replaced(deck, pre, "ge_\n10800 1e308\n"), ""},
        {"spline start 1.4e-45", replaced(deck, spline, "1.4e-45 11400 11700 12100\n"), ""},
    };
    // Lines holding a field of asterisks.
    auto stars = [](const std::string& text) {
        size_t n = 0;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) n += line.find("****") != std::string::npos;
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const korva_test::TempDir t;
        korva_test::copy_files(earlier.path(), t.path());
        fs::remove(fs::path(t.path()) / "tamrel.wrn");
        const auto kept = korva_test::run_folder_state(t.path());
        ASSERT_GT(kept.size(), 20u);
        const auto r = tamrel(t.path(), c.deck);
        const std::string tail = r.out.substr(r.out.size() > 1500 ? r.out.size() - 1500 : 0);
        EXPECT_EQ(r.out.find("Infinity"), std::string::npos);
        EXPECT_EQ(r.out.find("NaN"), std::string::npos);
        auto after = korva_test::run_folder_state(t.path());
        if (c.message.empty()) {
            ASSERT_EQ(r.status, 0) << tail;
            EXPECT_TRUE(std::isfinite(last_after(after["ge_.out"], "R value ="))) << after["ge_.out"];
            for (const auto& [name, text] : after) {
                if (name == "stdout.txt" || name == "deck.in" || name.find(".DER") != std::string::npos) continue;
                EXPECT_EQ(text.find("Infinity"), std::string::npos) << name;
                EXPECT_EQ(text.find("NaN"), std::string::npos) << name;
                EXPECT_EQ(text.find("nan"), std::string::npos) << name;
                const auto was = kept.find(name);
                EXPECT_LE(stars(text), was == kept.end() ? 0u : stars(was->second)) << name;
            }
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.message), std::string::npos) << tail;
        EXPECT_EQ(r.out.find("CPU TIME used for pre-analysis"), std::string::npos);
        // The warning file holds the stop; nothing else is new or changed.
        EXPECT_NE(after["tamrel.wrn"].find(c.message.substr(1, 40)), std::string::npos) << after["tamrel.wrn"];
        after.erase("tamrel.wrn");
        EXPECT_EQ(after, kept);
    }
    // The edge energy in eV is the same start (a value of 150 or more is
    // not converted from keV): the same report of the start point.
    const korva_test::TempDir kev, ev;
    fill(kev);
    fill(ev);
    const auto a = tamrel(kev.path(), chain_deck("CALL FCN 3\nEXIT\n"));
    const auto b = tamrel(ev.path(), replaced(chain_deck("CALL FCN 3\nEXIT\n"), e0, " 1 'E0'      11100.   0.001\n"));
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0) << b.out.substr(b.out.size() > 1500 ? b.out.size() - 1500 : 0);
    EXPECT_EQ(korva_test::slurp(fs::path(ev.path()) / "kvrge_.in"), korva_test::slurp(fs::path(kev.path()) / "kvrge_.in"));
}
