// tamrel from end to end on the bundled Ge chain example, with the deck
// changed as a user changes it: a far trial point of the minimiser, later
// data blocks that must fit as if they were the first, the KIVRU file after
// several final calls, a block that returns to an earlier common string and
// a final call at a point where the model overflows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"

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
