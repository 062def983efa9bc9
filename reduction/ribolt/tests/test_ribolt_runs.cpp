// ribolt as a user runs it: decks on standard input, in a clean directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "reduction/edge/tests/support.h"
#include "reduction/edge/tests/synthetic.h"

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

// The same edge on 5000 points in 0.2 eV steps, 8800 to 9799.8 eV.
void write_fine_edge(const std::string& name) {
    std::ofstream f(name);
    for (int i = 0; i < 5000; ++i) {
        const double v = 8800.0 + 0.2 * i, x = v - 8979.0;
        const double a = 0.3 - 1e-4 * x + (0.5 + std::atan(x / 1.5) / M_PI) * (1 - 2.6667 * x / 8979.0);
        char buf[80];
        std::snprintf(buf, sizeof buf, "%.4f %.8f\n", v, a);
        f << buf;
    }
}

// The number after `label` in the output, NaN when it is missing.
double after(const std::string& out, const std::string& label, int skip = 0) {
    size_t p = out.find(label);
    if (p == std::string::npos) return NAN;
    std::istringstream in(out.substr(p + label.size(), 120));
    double v = NAN;
    for (int i = 0; i <= skip; ++i) in >> v;
    return v;
}

bool no_files(const std::string& prefix) {
    for (const char* ext : {".bkg", ".ftr", ".dec"})
        if (fs::exists(prefix + ext)) return false;
    return !fs::exists("fort.66");
}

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

// A card that cannot be read stops with its own line, whole: the card named,
// then the end of the deck or the text that is not a number.
TEST(RiboltRun, CardErrorsKeepTheirLines) {
    ScratchDir dir;
    write_edge("cu.dat");
    const std::pair<std::string, const char*> cases[] = {
        {"cu.dat\np\nx\n", " !!! ERROR: cannot read the advanced option card: x"},
        {"cu.dat\np\n0\n", " !!! ERROR: cannot read the tail card: the deck ends"},
        {"cu.dat\np\n0\n8.979 nan 8.81\n", " !!! ERROR: cannot read the tail card: nan"},
        {"cu.dat\np\n0\n" + kTail + "1e999 0\n", " !!! ERROR: cannot read the widths card: 1e999"},
        // Text cards: the deck ends before them; the filter card's own items.
        {"cu.dat\n", " !!! ERROR: the deck ends before the output prefix card"},
        {"cu.dat\np\n0\n" + kTail + "0 0\n", " !!! ERROR: the deck ends before the filter card"},
        {"cu.dat\np\n0\n" + kTail + "0 0\n'G'\n", " !!! ERROR: cannot read the filter card: parameters missing"},
        {"cu.dat\np\n0\n" + kTail + "0 0\n'W' 1 x\n", " !!! ERROR: cannot read the filter card: x"},
    };
    for (const auto& [deck, line] : cases) {
        RunResult r = ribolt(dir.path(), deck);
        EXPECT_EQ(r.status, 1) << deck << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string("\n") + line + "\n"), std::string::npos) << deck << "\n" << r.out;
    }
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

// A Cu K edge with a Gaussian broadening of 3 eV: the arctangent step of
// width 1.5 eV convolved (by quadrature) with a Gaussian of sigma 3 eV, a
// linear pre-edge, no noise; eV, 0.3 eV steps across the edge.
void write_gaussian_edge(const std::string& name) {
    auto step = [](double x) {
        double s = 0, w = 0;
        for (int i = -400; i <= 400; ++i) {
            const double t = i * 18.0 / 400.0, g = std::exp(-t * t / 18.0);
            s += g * (0.5 + std::atan((x - t) / 1.5) / M_PI);
            w += g;
        }
        return s / w;
    };
    std::vector<double> es;
    for (int i = 0; i < 80; ++i) es.push_back(8800.0 + 2.0 * i);
    for (int i = 0; i < 134; ++i) es.push_back(8960.0 + 0.3 * i);
    for (int i = 0; i < 600; ++i) es.push_back(9000.2 + i);
    std::ofstream f(name);
    for (double v : es) {
        const double x = v - 8979.0;
        char buf[80];
        std::snprintf(buf, sizeof buf, "%.4f %.8f\n", v, 0.3 - 1e-4 * x + step(x) * (1 - 2.6667 * x / 8979.0));
        f << buf;
    }
}

// The tail-free spectrum Z of the background file (column 5) and the same
// after the broadening removal, R minus the tail (column 3 of the restored
// file), on points 2..ifin-1, in keV.
struct Removal {
    std::vector<double> e, z, r;
    explicit Removal(const std::string& prefix) {
        const auto bkg = table(prefix + ".bkg"), dec = table(prefix + ".dec");
        for (std::size_t k = 0; k < dec.size(); ++k) {
            e.push_back(dec[k][0]);
            r.push_back(dec[k][2]);
            z.push_back(bkg[k + 1][4]);
        }
    }
    // R, linearly interpolated, convolved with a Gaussian of sigma s (keV).
    double broadened(double x, double s) const {
        double acc = 0, w = 0;
        for (int j = -200; j <= 200; ++j) {
            const double t = j * 6.0 * s / 200.0, g = std::exp(-t * t / (2 * s * s));
            const double at = x - t;
            const std::size_t i = std::upper_bound(e.begin(), e.end(), at) - e.begin();
            const double v = i == 0 ? r.front()
                             : i == e.size() ? r.back()
                                             : r[i - 1] + (at - e[i - 1]) / (e[i] - e[i - 1]) * (r[i] - r[i - 1]);
            acc += g * v;
            w += g;
        }
        return acc / w;
    }
};

// A Gaussian width the transform cannot remove without a filter: the gain
// exp(SG^2 q^2 / 2) would be beyond what single-precision transforms carry.
// The run stops with status 1 before any file is written and names a filter
// that keeps the gain within e and still removes a net Gaussian width; run
// with it, the removal is real: the restored spectrum differs from the data,
// and broadened again by the net width it gives the data back.  A filter
// that takes back all the gain runs with a warning.
// A smooth edge whose step falls by a fifth over 800 eV: the tail, fitted
// far above the step and extrapolated down to it, overshoots the data near
// the step by up to 14 %.  Such a tail is a model of the data (a positive
// width, no pole among the data) and the run goes on to its files.
TEST(RiboltRun, TailOvershootingAFallingStepRuns) {
    for (const char* tail : {"8.979 0.0015 9.7", "8.979 0.0015 9.79"}) {
        ScratchDir dir;
        write_fine_edge("fine.dat");
        RunResult r = ribolt(dir.path(), std::string("fine.dat\nfine\n0\n") + tail + "\n0 0\n'G' 0\n");
        ASSERT_EQ(r.status, 0) << tail << "\n" << r.out;
        EXPECT_GT(after(r.out, "tail parameters,", 1), 1.0) << tail;  // the width, keV
        double data = 0, top = 0;
        for (const auto& row : table("fine.bkg")) {
            data = std::max(data, std::fabs(row[1]));
            top = std::max(top, std::fabs(row[3]));
        }
        EXPECT_GT(top, 1.08 * data) << tail;
        EXPECT_LT(top, 1.2 * data) << tail;
    }
}

TEST(RiboltRun, GainBeyondTheTransformStopsAndNamesAFilter) {
    ScratchDir dir;
    write_fine_edge("fine.dat");
    RunResult r = ribolt(dir.path(), "fine.dat\nfine\n0\n8.979 0.0015 9.7\n0 3\n'G' 0\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" !!! ERROR: removing the widths 0.00 and 3.00 eV with this filter multiplies the "
                         "transform by up to exp("),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("use a filter that falls faster, such as 'G' "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Computing Fourier transform"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("linear fit parameters"), std::string::npos) << r.out;
    EXPECT_TRUE(no_files("fine"));

    // The filter the message names, on an edge that carries the Gaussian.
    write_gaussian_edge("gauss.dat");
    const std::string cards = "gauss.dat\ng\n0\n" + kTail + "0 3\n";
    r = ribolt(dir.path(), cards + "'G' 0\n");
    ASSERT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(no_files("g"));
    const double sigma = after(r.out, "such as 'G' ");
    const double net = after(r.out, "removes a net Gaussian width of ");
    ASSERT_TRUE(sigma > 2.5 && sigma < 3.0) << r.out;
    EXPECT_NEAR(net, std::sqrt(9.0 - sigma * sigma), 0.006) << r.out;
    char filter[40];
    std::snprintf(filter, sizeof filter, "'G' %.2f\n", sigma);
    r = ribolt(dir.path(), cards + filter);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    const Removal advised("g");
    ASSERT_GT(advised.e.size(), 400u);
    double removed = 0, back = 0;
    for (std::size_t k = 0; k < advised.e.size(); ++k) {
        ASSERT_TRUE(std::isfinite(advised.r[k]) && std::fabs(advised.r[k]) < 10) << advised.r[k];
        if (std::fabs(advised.e[k] - 8.979) > 0.03) continue;
        removed = std::max(removed, std::fabs(advised.r[k] - advised.z[k]));
        back = std::max(back, std::fabs(advised.broadened(advised.e[k], 1e-3 * net) - advised.z[k]));
    }
    EXPECT_GT(removed, 2e-3);
    EXPECT_LT(back, 0.2 * removed);

    // A narrower Gaussian: the advice is typed finer than 0.01 eV where
    // 0.01 eV would give back the Gaussian removed.
    r = ribolt(dir.path(), "gauss.dat\ng\n0\n" + kTail + "0 1\n'G' 0\n");
    ASSERT_EQ(r.status, 1) << r.out;
    const double sigma1 = after(r.out, "such as 'G' ");
    ASSERT_TRUE(sigma1 > 0.9 && sigma1 < 1.0) << r.out;
    EXPECT_GT(after(r.out, "removes a net Gaussian width of "), 0.05) << r.out;
    std::snprintf(filter, sizeof filter, "'G' %.4f\n", sigma1);
    r = ribolt(dir.path(), "gauss.dat\ng\n0\n" + kTail + "0 1\n" + filter);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;

    // The filter as wide as the Gaussian removed: gain times filter is 1,
    // nothing is removed, and the run says so.
    r = ribolt(dir.path(), cards + "'G' 3\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" !!! WARNING: this filter takes back all the gain of the widths removed"), std::string::npos)
        << r.out;
    const Removal none("g");
    for (std::size_t k = 0; k < none.e.size(); ++k) EXPECT_NEAR(none.r[k], none.z[k], 0.1 * removed);
    // Removing nothing with no filter is no such case.
    r = ribolt(dir.path(), "gauss.dat\ng\n0\n" + kTail + "0 0\n'G' 0\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
}

// The pre-edge points 2..ipre must lie below Efin for the restored line:
// known once the tail card is read, refused there, before the tail is
// fitted and before any file (fort.66 of the advanced option included).
TEST(RiboltRun, PreEdgeBeyondEfinStopsBeforeAnyFile) {
    ScratchDir dir;
    write_edge("cu.dat");
    RunResult r = ribolt(dir.path(), "cu.dat\np\n1\n0.1 9.0 3\n0.02 9.05 2\n8.979 0.0015 8.90\n0 0\n'G' 0\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" !!! ERROR: the pre-edge points 2 to "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("below Efin = "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("tail parameters"), std::string::npos) << r.out;
    EXPECT_TRUE(no_files("p"));
}

// Steps 9 and 10 of the restoration: the restored line a2 + b2 (E - E(1))
// is the least-squares line of the restored spectrum R over the pre-edge
// points 2..ipre, and the printed line is the whole line removed from the
// absorption.  R and the line are recovered from the files: with Y the
// working spectrum (background file, column 3), the restored file holds
// Y - line (column 2) and R - line (column 4).
TEST(RiboltRun, RestoredLineAndPrintedLine) {
    ScratchDir dir;
    write_edge("cu.dat");
    RunResult r = ribolt(dir.path(), "cu.dat\nrl\n0\n" + kTail + "1.0 0\n'G' 1.0\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto bkg = table("rl.bkg");
    const auto dec = table("rl.dec");
    const auto data = table("cu.dat");
    ASSERT_EQ(bkg.size(), data.size());
    const double e1 = bkg[0][0];
    const double elim = after(r.out, " pre-edge linear fit range ", 1);
    ASSERT_TRUE(std::isfinite(elim)) << r.out;
    size_t ipre = 0;  // the last point not above the pre-edge limit (1-based)
    while (ipre < bkg.size() && bkg[ipre][0] <= elim) ++ipre;
    ASSERT_GT(ipre, 10u);
    // dec row k is point k + 2.
    std::vector<double> line(dec.size()), rest(dec.size());
    for (size_t k = 0; k < dec.size(); ++k) {
        ASSERT_DOUBLE_EQ(dec[k][0], bkg[k + 1][0]);
        line[k] = bkg[k + 1][2] - dec[k][1];
        rest[k] = dec[k][3] + line[k];
    }
    // The least-squares line of R over points 2..ipre, here about E(1).
    double n = 0, su = 0, su2 = 0, sy = 0, suy = 0;
    for (size_t k = 0; k + 2 <= ipre; ++k) {
        const double u = dec[k][0] - e1;
        n += 1;
        su += u;
        su2 += u * u;
        sy += rest[k];
        suy += u * rest[k];
    }
    const double b2 = (n * suy - su * sy) / (n * su2 - su * su);
    const double a2 = (sy - b2 * su) / n;
    // The line moves by b2 (E(2) - E(1)) between its two reference points:
    // large enough here for the comparison to tell them apart.
    ASSERT_GT(std::fabs(b2 * (bkg[1][0] - e1)), 1e-5);
    for (size_t k = 0; k < dec.size(); ++k)
        EXPECT_NEAR(line[k], a2 + b2 * (dec[k][0] - e1), 5e-7) << "point " << k + 2;
    // Step 10: absorption minus the printed line is the restored file's
    // column 2 at every point.
    const double c0 = after(r.out, " linear fit parameters "), c1 = after(r.out, " linear fit parameters ", 1);
    ASSERT_TRUE(std::isfinite(c0) && std::isfinite(c1)) << r.out;
    for (size_t k = 0; k < dec.size(); ++k)
        EXPECT_NEAR(dec[k][1], data[k + 1][1] - (c0 + c1 * dec[k][0]), 5e-7) << "point " << k + 2;
}

// A spectrum written from high to low energy: refused by the reader with
// the cause named, not as an absorption that never rises.
TEST(RiboltRun, FallingEnergiesNamed) {
    ScratchDir dir;
    write_edge("cu.dat");
    const auto lines = korva_test::lines_of(korva_test::slurp("cu.dat"));
    {
        std::ofstream f("down.dat");
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if ((*it)[0] != '#') f << *it << "\n";
    }
    RunResult r = ribolt(dir.path(), "down.dat\nd\n0\n" + kTail + "0 0\n'G' 0\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" !!! ERROR: line 2 of down.dat: the energy "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the energies of a spectrum must increase"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("never rises"), std::string::npos) << r.out;
    EXPECT_TRUE(no_files("d"));
}

// An absorption formed as ln(I1/I0) falls across the edge: the negative
// jump stops the run before any file, naming the likely cause.
TEST(RiboltRun, InvertedSpectrumStops) {
    ScratchDir dir;
    std::ofstream f("inv.dat");
    for (const auto& p : reduction_test::synth_cu()) f << p.e << " " << -p.a << "\n";
    f.close();
    RunResult r = ribolt(dir.path(), "inv.dat\np\n0\n" + kTail + "0 0\n'G' 0\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" !!! ERROR: the edge jump is negative (JUMP = -0.99"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the absorption falls across the edge, as when it was formed as ln(I1/I0)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("     JUMP= "), std::string::npos) << r.out;
    EXPECT_EQ(reduction_test::files_here(), std::set<std::string>{"inv.dat"});
}

// Energies are photon energies: above 0 and at most 1e6 eV (1000 keV; the
// first energy tells the unit).  One beyond (the last energy 1e308, still in
// order) stops the run at its line, and no message carries a value that is
// not finite.
TEST(RiboltRun, EnergiesOutsidePhotonEnergiesStopAtTheirLine) {
    ScratchDir dir;
    const int n = write_edge("cu.dat");
    const std::string body = korva_test::slurp("cu.dat");
    struct Case {
        std::string text, message;
    };
    const Case cases[] = {
        {body + "1e308 1.5\n", "line " + std::to_string(n + 2) +
                                   " of e.dat: the energy 1e+308 eV (energies are eV when the first is 100 or more)"},
        {"8.9 0.3\n9.0 0.5\n1500 0.6\n", "line 3 of e.dat: the energy 1500 keV (energies are keV when the first is "
                                         "below 100)"},
        {"-5 0.3\n8.9 0.3\n", "line 1 of e.dat: the energy -5 keV (energies are keV when the first is below 100)"},
    };
    for (const Case& k : cases) {
        reduction_test::write_file("e.dat", k.text);
        RunResult r = ribolt(dir.path(), "e.dat\np\n0\n" + kTail + "0 0\n'G' 0\n");
        EXPECT_EQ(r.status, 1) << k.message << "\n" << r.out;
        EXPECT_NE(r.out.find(" !!! ERROR: " + k.message + " is not a photon energy: the energies of a spectrum lie "
                             "above 0 and at most 1000000 eV (1000 keV)\n"),
                  std::string::npos)
            << r.out;
        for (const char* bad : {"nan", "NaN", "inf", "Inf"}) EXPECT_EQ(r.out.find(bad), std::string::npos) << r.out;
        EXPECT_EQ(reduction_test::files_here(), (std::set<std::string>{"cu.dat", "e.dat"}));
    }
}

// Values in messages carry the digits they were typed with, and a jump that
// is 0 is written 0.
TEST(RiboltRun, MessagesCarryTheTypedDigits) {
    ScratchDir dir;
    write_edge("cu.dat");
    RunResult r = ribolt(dir.path(), "cu.dat\np\n0\n8.979 0.0015 8.85\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("below Efin = 8.85 keV: "), std::string::npos) << r.out;
    reduction_test::SynthOptions short_range;
    short_range.kmax = 2.75;  // the last point 29.5 eV above the edge
    reduction_test::write_synth("short.dat", short_range);
    r = ribolt(dir.path(), "short.dat\np\n0\n" + kTail + "0 0\n'G' 0\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" !!! ERROR: the background fit gives no edge jump (JUMP = 0): too few points beyond E0 + "
                         "30 eV?\n"),
              std::string::npos)
        << r.out;
}

// The data file named like one of the outputs (the prefix with .bkg, .dec
// or .ftr, or fort.66 when the advanced option asks for it) stops the run
// as soon as both names are read: before the tail and the transforms and
// before any file is written.  With the advanced option 0 fort.66 is no
// output and the run goes on.
TEST(RiboltRun, DataNamedLikeAnOutputStopsBeforeAnyWork) {
    struct Case {
        std::string data, option;
        int status;
    };
    const Case cases[] = {{"p.bkg", "0\n", 1},
                          {"p.dec", "0\n", 1},
                          {"p.ftr", "0\n", 1},
                          {"fort.66", "1\n0.1 9.0 3\n0.02 9.05 2\n", 1},
                          {"fort.66", "0\n", 0}};
    for (const Case& k : cases) {
        ScratchDir dir;
        write_edge(k.data);
        RunResult r = ribolt(dir.path(), k.data + "\np\n" + k.option + kTail + "0.5 0\n'G' 0.5\n");
        if (k.status == 0) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(fs::exists("p.dec"));
        } else {
            reduction_test::expect_refused_before_work(
                r, k.data, " !!! ERROR: THE OUTPUT FILE " + k.data + " IS THE INPUT FILE READ BY THIS RUN: IT IS NOT OVERWRITTEN",
                "tail parameters");
        }
    }
}

// The advanced option at the ends of the int range: -2147483648 drops more
// points than there are (no negation overflows, clean under the
// sanitizers); 2147483647 asks for the profile like any positive value.
TEST(RiboltRun, ExtremeAdvancedOptions) {
    ScratchDir dir;
    write_edge("cu.dat");
    RunResult r = ribolt(dir.path(), "cu.dat\np\n-2147483648\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" !!! ERROR: advanced option -2147483648 drops all "), std::string::npos) << r.out;
    EXPECT_EQ(reduction_test::files_here(), std::set<std::string>{"cu.dat"});
    r = ribolt(dir.path(), "cu.dat\np\n2147483647\n0.1 9.0 3\n0.02 9.05 2\n" + kTail + "0.5 0\n'W' 1 0.01\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists("fort.66"));
    r = ribolt(dir.path(), "cu.dat\np\n2147483648\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" !!! ERROR: cannot read the advanced option card: 2147483648"), std::string::npos) << r.out;
}

namespace {

// The example's spectrum in the current directory (see
// reduction_test::write_example).
void write_example(int first = 1, double scale = 1.0) {
    reduction_test::write_example(std::string(RIBOLT_EXAMPLE_DIR) + "/ge_kedge_measured.dat", first, scale);
}

std::string example_deck() { return korva_test::slurp(std::string(RIBOLT_EXAMPLE_DIR) + "/ribolt.deck"); }

}  // namespace

// A spectrum that begins above its edge (the example from its 251st line,
// 11163 eV, 60 eV above the edge) has no pre-edge region: its largest
// derivative is an oscillation, so the run stops, as quom does on the same
// file, before any file.  So does a tail card whose step lies below the
// first data point.
TEST(RiboltRun, DataWithoutThePreEdgeStopBeforeAnyFile) {
    struct Case {
        const char* what;
        int first;
        std::string deck;
        const char* message;
    };
    const std::string deck = example_deck();
    const Case cases[] = {
        {"data from 11163 eV", 251, deck,
         " !!! ERROR: the data have no pre-edge region: the edge is found at 11173.19 eV, and the pre-edge line "
         "needs the points from the second one (11163.6 eV) up to 11117.33 eV, 0.5 % below it; a spectrum must "
         "begin below its edge"},
        {"Estep below the data", 1, "10.7" + deck.substr(deck.find(" 0.002")),
         " !!! ERROR: the step energy Estep = 10.7 keV of the tail card lies below the first data point, 10.8 keV: "
         "the data do not hold the edge"},
    };
    for (const Case& k : cases) {
        ScratchDir dir;
        write_example(k.first);
        const std::string d = k.first == 1 ? deck.substr(0, deck.find("11.1034")) + k.deck : k.deck;
        RunResult r = ribolt(dir.path(), d);
        EXPECT_EQ(r.status, 1) << k.what << "\n" << r.out;
        EXPECT_NE(r.out.find("\n" + std::string(k.message) + "\n"), std::string::npos) << k.what << "\n" << r.out;
        EXPECT_EQ(reduction_test::files_here(), std::set<std::string>{"ge_kedge_measured.dat"}) << k.what;
    }
    // The whole spectrum, with its pre-edge, still runs.
    ScratchDir dir;
    write_example();
    RunResult r = ribolt(dir.path(), deck);
    EXPECT_EQ(r.status, 0) << r.out;
}

// The absorption in raw counts (the example times 1e5): the report keeps
// every number, each 1e5 times the example's where it scales, and no number
// of a file or of the report is lost to asterisks.
TEST(RiboltRun, RawCountsLoseNoNumber) {
    ScratchDir ex;
    write_example();
    RunResult r1 = ribolt(ex.path(), example_deck());
    ASSERT_EQ(r1.status, 0) << r1.out;
    ScratchDir dir;
    write_example(1, 1e5);
    RunResult r = ribolt(dir.path(), example_deck());
    ASSERT_EQ(r.status, 0) << r.out;
    reduction_test::expect_no_lost_number(r.out, r1.out, "report");
    for (const char* f : {"ge.bkg", "ge.dec", "ge.ftr"})
        reduction_test::expect_no_lost_number(korva_test::slurp(f), "", f);
    EXPECT_NEAR(after(r.out, "JUMP= "), 1e5 * after(r1.out, "JUMP= "), 1e5 * 1e-4);
    EXPECT_NEAR(after(r.out, "EDGE= "), after(r1.out, "EDGE= "), 0.01);
    // The line removed from the absorption: intercept and slope scale too.
    for (int i = 0; i < 2; ++i) {
        const double v1 = after(r1.out, "linear fit parameters", i), v = after(r.out, "linear fit parameters", i);
        EXPECT_NEAR(v, 1e5 * v1, 1e-3 * std::fabs(1e5 * v1)) << i;
    }
}

// The deck read on standard input named like an output: the run stops
// naming it before any work, and the deck is intact.
TEST(RiboltRun, DeckNamedLikeAnOutputStopsBeforeAnyWork) {
    for (const char* name : {"ge.bkg", "ge.dec", "ge.ftr"}) {
        ScratchDir dir;
        write_example();
        const std::string deck = example_deck();
        RunResult r = reduction_test::run_deck_named(RIBOLT_BIN, "ribolt", dir.path(), deck, name);
        EXPECT_EQ(r.status, 1) << name << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string("\n !!! ERROR: THE OUTPUT FILE ") + name +
                             " IS THE DECK READ ON STANDARD INPUT: IT IS NOT OVERWRITTEN\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("tail parameters"), std::string::npos) << r.out;
        EXPECT_EQ(reduction_test::files_here(), (std::set<std::string>{"ge_kedge_measured.dat", name})) << name;
        EXPECT_EQ(korva_test::slurp(name), deck);
    }
}
