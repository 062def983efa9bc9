// ribolt as a user runs it: decks on standard input, in a clean directory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"

namespace fs = std::filesystem;
using korva_test::RunResult;
using korva_test::ScratchDir;

namespace {

RunResult ribolt(const std::string& dir, const std::string& deck) {
    return korva_test::run_program(RIBOLT_BIN, "ribolt", dir, deck);
}

// The number rows of a file.
std::vector<std::vector<double>> table(const std::string& path) { return korva_test::number_rows(korva_test::slurp(path)); }

// A Cu K edge broadened by a Lorentzian (an arctangent step of width
// 1.5 eV), a linear pre-edge, EXAFS above the edge and seeded noise; eV.
int write_edge(const std::string& name, double noise = 1e-4, bool duplicate = false) {
    std::mt19937 gen(5);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> es;
    for (double v = 8800; v < 8960; v += 2.0) es.push_back(v);
    for (double v = 8960; v < 9000; v += 0.3) es.push_back(v);
    for (double v = 9000; v < 9600; v += 1.0) es.push_back(v);
    std::ofstream f(name);
    f << "# arctangent edge\n";
    int n = 0;
    for (double v : es) {
        const double x = v - 8979.0;
        const double step = 0.5 + std::atan(x / 1.5) / M_PI;
        const double k = x > 0 ? std::sqrt(0.2625 * x) : 0.0;
        const double chi = k > 0 ? 0.1 * std::sin(2 * k * 2.55) * std::exp(-0.01 * k * k) / k * (1 - std::exp(-x / 5)) : 0.0;
        const double a = 0.3 - 1e-4 * (v - 8979.0) + step * (1 - 2.6667 * x / 8979.0) * (1 + chi) + noise * g(gen);
        char buf[80];
        std::snprintf(buf, sizeof buf, "%.4f %.8f\n", v, a);
        f << buf;
        ++n;
        if (duplicate && n == 10) {
            std::snprintf(buf, sizeof buf, "%.4f %.8f\n", v, a + 0.002);
            f << buf;
        }
    }
    return n;
}

const std::string kTail = "8.979 0.0015 9.25\n";

}  // namespace

TEST(RiboltRun, NoRemovalReproducesTheTailFreeSpectrum) {
    ScratchDir dir;
    const int n = write_edge("cu.dat");
    RunResult r = ribolt(dir.path(), "cu.dat\nrun7\n0\n" + kTail + "0 0\n'G' 0\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto bkg = table("run7.bkg");
    const auto dec = table("run7.dec");
    const auto ftr = table("run7.ftr");
    ASSERT_EQ(static_cast<int>(bkg.size()), n);
    int ifin = 0;
    for (const auto& row : bkg)
        if (row[0] < 9.25) ++ifin;
    ASSERT_EQ(static_cast<int>(dec.size()), ifin - 2);
    EXPECT_EQ(ftr.size(), 20001u);
    EXPECT_NE(r.out.find("     points reduced from "), std::string::npos);
    // Restored minus the tail (column 3) against the tail-free spectrum Z
    // (column 5 of the background file), within 1e-3 of the unit jump.
    double worst = 0;
    for (size_t i = 0; i < dec.size(); ++i) worst = std::max(worst, std::fabs(dec[i][2] - bkg[i + 1][4]));
    EXPECT_LT(worst, 1e-3);
    // With no filter the impulse response is 1/(2 dmin) per keV... at least
    // the filter column is 1.
    EXPECT_EQ(ftr[5][5], 1.0);
}

TEST(RiboltRun, MergeEliminationProfileAndPrefix) {
    ScratchDir dir;
    const int n = write_edge("cu.dat", 1e-4, true);
    RunResult r = ribolt(dir.path(), "cu.dat\nab cd\n-5\n" + kTail + "0.5 0\n'S' 10 2 1000 1500\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("      WARNING!,"), std::string::npos);
    EXPECT_NE(r.out.find(" 1  equal energy points found"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 5  points eliminated"), std::string::npos) << r.out;
    EXPECT_EQ(static_cast<int>(table("ab.bkg").size()), n - 5);
    EXPECT_FALSE(fs::exists("fort.66"));
    EXPECT_TRUE(fs::exists("ab.dec") && fs::exists("ab.ftr"));
    // The shifted-powers filter falls below 1e-30 inside the mesh: the
    // transform file ends at the reduced count.
    const size_t at = r.out.find("     Maximum q reduced to ");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::istringstream reduced(r.out.substr(at + 26, 80));
    double qmax;
    int nq;
    reduced >> qmax >> nq;
    EXPECT_LT(nq, 20001);
    EXPECT_EQ(static_cast<int>(table("ab.ftr").size()), nq);
    EXPECT_NEAR(table("ab.ftr").back()[0], qmax, 1e-3);

    r = ribolt(dir.path(), "cu.dat\nprof123456\n1\n0.1 9.0 3\n0.02 9.05 2\n" + kTail + "0.5 0\n'W' 1 0.01\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(static_cast<int>(table("fort.66").size()), n);
    EXPECT_GT(table("prof123456.dec").size(), 100u);
}

TEST(RiboltRun, RefusedDecks) {
    ScratchDir dir;
    write_edge("cu.dat");
    struct Case {
        const char* what;
        std::string deck;
        const char* msg;
    };
    const Case cases[] = {
        {"prefix with a slash", "cu.dat\nx/y\n0\n" + kTail, "holds '/'"},
        {"too few points below Efin", "cu.dat\np\n0\n8.979 0.0015 8.81\n", "the tail model needs 21"},
        {"removed width not below the step width", "cu.dat\np\n0\n" + kTail + "1.5 0\n", "not smaller than"},
        {"eliminating every point", "cu.dat\np\n-2000\n", "drops all"},
        {"unreadable advanced option", "cu.dat\np\nx\n", "advanced option card"},
        {"filter without its parameter", "cu.dat\np\n0\n" + kTail + "0 0\n'G'\n", "filter card"},
        {"filter with q3 = 0", "cu.dat\np\n0\n" + kTail + "0 0\n'S' 1 1 0 1\n", "q3 and q4"},
        {"truncated deck", "cu.dat\np\n0\n", "tail card"},
        {"missing data file", "nosuch.dat\n", "nosuch.dat"},
    };
    for (const Case& k : cases) {
        RunResult r = ribolt(dir.path(), k.deck);
        EXPECT_EQ(r.status, 1) << k.what << "\n" << r.out;
        EXPECT_NE(r.out.find(k.msg), std::string::npos) << k.what << "\n" << r.out;
    }
    EXPECT_FALSE(fs::exists("x"));
}

TEST(RiboltRun, MeasuredGeExample) {
    const std::string src = std::string(RIBOLT_EXAMPLE_DIR) + "/ge_kedge_measured.dat";
    ASSERT_TRUE(fs::exists(src)) << "missing fixture " << src;
    ScratchDir dir;
    fs::copy_file(src, "ge_kedge_measured.dat");
    RunResult r = ribolt(dir.path(), korva_test::slurp(std::string(RIBOLT_EXAMPLE_DIR) + "/ribolt.deck"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  tail parameters,"), std::string::npos);
    EXPECT_EQ(table("ge.bkg").size(), 1201u);
    const auto dec = table("ge.dec");
    EXPECT_GT(dec.size(), 800u);
    for (const auto& row : dec) {
        ASSERT_EQ(row.size(), 5u);
        for (double v : row) ASSERT_TRUE(std::isfinite(v));
    }
    // gnuplot reads the three tables.
    std::ofstream("plot.gp") << "set term dumb\nset output 'plot.txt'\n"
                                "plot 'ge.dec' u 1:4 w l, 'ge.bkg' u 1:5 w l\n"
                                "set logscale y\nplot 'ge.ftr' u 1:6 w l\n";
    RunResult g = korva_test::run_program("/usr/bin/gnuplot", "gnuplot", dir.path(), "", {"plot.gp"});
    ASSERT_EQ(g.status, 0) << "gnuplot (gnuplot-nox) is needed to check the tables: " << g.out;
    EXPECT_GT(fs::file_size(fs::path(dir.path()) / "plot.txt"), 100u);
}
