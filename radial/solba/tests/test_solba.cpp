// SOLBA: the fit of a known g(r), its output files, the external
// contribution and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "common/testing/korva_test.h"
#include "minuit/minuit.h"
#include "radial/frame/testing/files_left.h"
#include "radial/frame/testing/radial_fit_test.h"
#include "radial/solba/solba.h"

namespace fs = std::filesystem;
using korva_test::count_of;
using korva_test::run_program;
using korva_test::ScratchDir;
using korva_test::slurp;

namespace {

constexpr double kRho = 0.0847;

// One shell of n neighbours at R as its contribution to g(r), written from
// the gamma distribution of r in double precision (beta 0: the Gaussian).
double shell(double r, double n, double R, double s2, double beta) {
    const double s = std::sqrt(s2);
    double d;
    if (beta == 0) {
        d = n * std::exp(-0.5 * (r - R) * (r - R) / s2) / (std::sqrt(2 * M_PI) * s);
    } else {
        const double p = 4 / (beta * beta), u = p + (r - R) * 2 / (beta * s);
        d = u > 0 ? 2 * n / (beta * s) * std::exp((p - 1) * std::log(u) - u - std::lgamma(p)) : 0;
    }
    return d / (4 * M_PI * kRho * r * r);
}

// Two shells (12 at 2.55, sigma^2 0.006; 6 at 3.61, sigma^2 0.010, beta
// 0.3) on 0.01 A steps from 1.5 to 4.5, Gaussian noise 1e-3.
void write_two_shells(const std::string& name, double noise = 1e-3) {
    std::mt19937 gen(12345);
    std::normal_distribution<double> z(0.0, noise);
    std::ofstream f(name);
    f << "# two shells\n";
    f.setf(std::ios::fixed);
    for (int i = 0; i <= 300; ++i) {
        const double r = 1.5 + 0.01 * i;
        f.precision(2);
        f << r << ' ';
        f.precision(7);
        f << shell(r, 12, 2.55, 0.006, 0) + shell(r, 6, 3.61, 0.010, 0.3) + z(gen) << '\n';
    }
}

struct Start { double n1, s1, r1, n2, s2, r2, b2; };

std::string param_cards(const Start& s) {
    std::ostringstream o;
    o << "1 'N1' " << s.n1 << " 0.5 5.0 20.0\n"
      << "2 'S2_1' " << s.s1 << " 0.001 0.001 0.05\n"
      << "3 'R1' " << s.r1 << " 0.01 2.3 2.8\n"
      << "4 'B1' 0.0 0.0\n"
      << "5 'N2' " << s.n2 << " 0.5 1.0 12.0\n"
      << "6 'S2_2' " << s.s2 << " 0.001 0.001 0.05\n"
      << "7 'R2' " << s.r2 << " 0.01 3.3 3.9\n"
      << "8 'B2' " << s.b2 << " 0.02 0.01 0.8\n\n";
    return o.str();
}

const char* kSolbaCards = "gr2.dat\n0.0847\n2\n'N' 1 2 3 4\n'G' 5 6 7 8\n1.6 4.4\n1.5 4.5\n";

std::string deck(const Start& s, const std::string& com = "cu2", const std::string& commands =
                                                                       "SET ERR 1E-6\nSET EPS 1E-7\nMIGRAD 2000 1E-3\nHESSE\nEND\n") {
    return "two shells\n" + param_cards(s) + kSolbaCards + com + "\n" + commands;
}

const Start kStarts[] = {
    {11.0, 0.007, 2.53, 5.0, 0.012, 3.63, 0.25},
    {13.0, 0.005, 2.57, 7.0, 0.008, 3.59, 0.40},
    {10.5, 0.0075, 2.52, 6.8, 0.011, 3.64, 0.15},
};

using Fit = radial_test::InProcessFit;

// The program's user function on the minimiser, in this process: the eight
// parameters, and with `other` the residual there.
Fit fit_in_process(const Start& s, const double* other = nullptr) {
    return radial_test::fit_in_process<korva::solba::Solba>(
        deck(s, "cu2", "SET ERR 1E-6\nSET EPS 1E-7\nMIGRAD 2000 1E-3\nHESSE\nRETURN\n"), {1, 2, 3, 4, 5, 6, 7, 8},
        other);
}

TEST(SolbaFit, TwoShellsBackWithinOnePercentFromPerturbedStarts) {
    ScratchDir dir;
    write_two_shells("gr2.dat");
    const double truth[8] = {12, 0.006, 2.55, 0, 6, 0.010, 3.61, 0.3};
    for (const Start& s : kStarts) {
        const Fit f = fit_in_process(s);
        for (int k : {0, 1, 2, 4, 5, 6, 7})
            EXPECT_NEAR(f.v[k], truth[k], 0.01 * truth[k]) << "parameter " << k + 1 << " from start " << s.n1;
        // The gamma-like shape in single precision leaves a rounding noise of
        // about 1e-7 in the residual (its log-gamma terms cancel to 1e-5 of
        // their size), a tenth of the error definition; the distance to the
        // minimum that the minimiser estimates stays within a few of those.
        EXPECT_LT(f.edm, 1e-5);
    }
}

TEST(SolbaFit, MinimumAgreesWithIminuit) {
    ScratchDir dir;
    if (const std::string why = radial_test::oracle_missing(dir.path()); !why.empty()) GTEST_SKIP() << why;
    write_two_shells("gr2.dat");
    const Start& s = kStarts[0];
    std::vector<std::string> args = {SOLBA_ORACLE, "gr2.dat", "0.0847", "1.6", "4.4"};
    for (double v : {s.n1, s.s1, s.r1, s.n2, s.s2, s.r2, s.b2}) args.push_back(std::to_string(v));
    const radial_test::OracleMinimum o = radial_test::run_oracle(dir.path(), args, 7);
    ASSERT_TRUE(o.ok);
    const double fmin = o.fmin, edm = o.edm;
    const std::vector<double>& v = o.v;
    double xi[100] = {v[0], v[1], v[2], 0, v[3], v[4], v[5], v[6]};
    const Fit f = fit_in_process(s, xi);
    // The program's residual (single precision) at iminuit's minimum and at
    // its own agree within the two estimated distances to the minimum and
    // the rounding noise of the single-precision model (about 1e-7 here).
    EXPECT_NEAR(f.at_other, f.fmin, f.edm + edm + 3e-7);
    // The two double-precision and single-precision residuals differ by the
    // rounding of the model, a few 1e-4 of the minimum.
    EXPECT_NEAR(f.fmin, fmin, 1e-3 * fmin);
    const int ext[7] = {0, 1, 2, 4, 5, 6, 7};
    for (int k = 0; k < 7; ++k) EXPECT_NEAR(f.v[ext[k]], v[k], f.err[ext[k]]) << "parameter " << ext[k] + 1;
}

// Runs the program in a fresh directory holding the two-shell g(r).
struct SolbaRun {
    ScratchDir dir;
    korva_test::RunResult r;
    explicit SolbaRun(const std::string& d, bool data = true) {
        if (data) write_two_shells("gr2.dat");
        r = run_program(SOLBA_BIN, "solba", dir.path(), d);
    }
};

// The two-number rows of a file.
std::vector<std::pair<double, double>> pairs(const std::string& file) { return korva_test::number_pairs(slurp(file)); }

TEST(SolbaFiles, FourFilesAndTheTailRule) {
    SolbaRun run(deck(kStarts[0]));
    ASSERT_EQ(run.r.status, 0) << run.r.out;
    for (const char* f : {"cu2.GRF", "cu2.TAI", "cu2.SDK", "cu2.OUT"}) {
        EXPECT_TRUE(fs::exists(f)) << f;
        EXPECT_EQ(count_of(run.r.out, std::string(" >>> Opening output file ") + f), 1) << f;
    }
    // The tail: data minus model above the highest point where the model
    // exceeds the data, 0 from there down.  With the fitted shells and noise
    // the tail is noise-sized where it is not 0, and 0 at the lowest points.
    const auto t = pairs("cu2.TAI");
    ASSERT_EQ(t.size(), 301u);
    EXPECT_DOUBLE_EQ(t[0].first, 1.5);
    int nonzero = 0;
    bool zero_seen = false;
    for (int i = 300; i >= 0; --i) {
        if (t[i].second == 0) zero_seen = true;
        else {
            EXPECT_FALSE(zero_seen) << "a positive tail below a zero at r = " << t[i].first;
            EXPECT_GT(t[i].second, 0);
            EXPECT_LT(t[i].second, 6e-3);
            ++nonzero;
        }
    }
    EXPECT_LT(nonzero, 301);
    // Sum rules and the peak table.
    const std::string out = slurp("cu2.OUT");
    EXPECT_NE(out.find("SOLBA program: FITTING RESULTS"), std::string::npos);
    EXPECT_NE(out.find("   >>> g(r) tail          ->  cu2.TAI"), std::string::npos);
    EXPECT_NE(out.find("     2.55000    0.00600    0.0000"), std::string::npos) << out;
    // S(k): 200 data points then 200 model points; at large k both near 1.
    const std::string sdk = slurp("cu2.SDK");
    EXPECT_EQ(count_of(sdk, "JOIN \n"), 1);
    EXPECT_EQ(count_of(sdk, "JOIN DASHES"), 1);
    const auto sk = pairs("cu2.SDK");
    ASSERT_EQ(sk.size(), 400u);
    EXPECT_NEAR(sk[199].first, 10.0, 1e-5);
    EXPECT_NEAR(sk[399].second, sk[199].second, 0.05);
    // .GRF: one label block per peak, no second page.
    const std::string grf = slurp("cu2.GRF");
    EXPECT_EQ(count_of(grf, "TITLE \"S203="), 2);
    EXPECT_EQ(count_of(grf, "join dashes"), 2);
    EXPECT_EQ(count_of(grf, "NEW PLOT"), 0);
}

// The tail rule on its two limits: a model below the data everywhere
// leaves data minus model at every point; a model above the data at the
// last point leaves 0 everywhere.
TEST(SolbaFiles, TailRuleLimits) {
    struct Case { double g; double expect_sign; };
    for (const Case c : {Case{2.0, 1.0}, Case{0.0, 0.0}}) {
        ScratchDir dir;
        {
            std::ofstream f("g.dat");
            for (int i = 0; i < 100; ++i) f << 2.0 + 0.02 * i << " " << c.g << "\n";
        }
        std::istringstream in("g.dat\n0.05\n1\nA 1 2 3 4\n0 9\n0 9\ntl1\n");
        korva::CardReader cards(in);
        korva::solba::Solba sb(cards);
        double x[100] = {0.5, 0.01, 3.0, 0.0};  // a step of 0.5 at 3 A, width 0.1
        double f = 0;
        korva_test::capture_stdout([&] {
            sb.fcn(3, nullptr, f, x, 1);
            sb.fcn(3, nullptr, f, x, 3);
        });
        std::fflush(nullptr);  // the run is still going: its files are buffered
        const auto t = pairs("tl1.TAI");
        ASSERT_EQ(t.size(), 100u);
        for (int i = 0; i < 100; ++i) {
            if (c.expect_sign > 0)
                EXPECT_FLOAT_EQ(static_cast<float>(t[i].second), static_cast<float>(c.g) - sb.model().q[i]) << i;
            else
                EXPECT_EQ(t[i].second, 0.0) << i;
        }
    }
}

// The S(k) sum against the hard sphere: g = 0 below r0, 1 above.
TEST(SolbaFiles, StructureFactorOfHardSpheres) {
    ScratchDir dir;
    {
        std::ofstream f("hs.dat");
        for (int i = 0; i <= 1000; ++i) f << 2.5 + 0.01 * i << " 1.0\n";  // r0 = 2.495
    }
    // The 1001st point is dropped with a warning.
    const std::string d = "hs\n1 'A' 0.0 0.0\n\nhs.dat\n0.05\n1\nN 1 1 1 1\n2.6 9\n2.5 12\nhsp\nEND\n";
    const auto r = run_program(SOLBA_BIN, "solba", dir.path(), d);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count_of(r.out, "*** WARNING too many points in g(r) input file!!"), 1);
    const auto sk = pairs("hsp.SDK");
    ASSERT_EQ(sk.size(), 400u);
    const double r0 = 2.495, rho = 0.05;
    for (int j = 20; j < 200; ++j) {
        const double k = sk[j].first;
        const double truth = 1 - 4 * M_PI * rho * (std::sin(k * r0) - k * r0 * std::cos(k * r0)) / (k * k * k);
        // The sum stops at 12.49 A, where g - 1 = 0, so only the r steps differ.
        EXPECT_NEAR(sk[j].second, truth, 0.02 * std::fabs(truth) + 2e-3) << k;
    }
}

TEST(SolbaFiles, SecondFinalCallStartsANewPlot) {
    SolbaRun run(deck(kStarts[0], "cu2", "CALL FCN 3\nEND\n"));
    ASSERT_EQ(run.r.status, 0) << run.r.out;
    const std::string grf = slurp("cu2.GRF");
    EXPECT_EQ(count_of(grf, "NEW PLOT"), 1);
    EXPECT_EQ(count_of(grf, "SET MODE VECTOR"), 2);
    EXPECT_EQ(count_of(slurp("cu2.OUT"), "SOLBA program: FITTING RESULTS"), 2);
    // The files are opened once; the second call continues them.
    EXPECT_EQ(count_of(run.r.out, " >>> Opening output file cu2.GRF"), 1);
    // Same parameters: the same sums.
    EXPECT_EQ(count_of(run.r.out, "TOTAL COORDINATION NUMBER"), 2);
}

// A CALL FCN with a value other than 2, 3 and 4 reads the cards again.
TEST(SolbaDeck, CallFcnFiveReadsTheCardsAgain) {
    SolbaRun run(deck(kStarts[0], "cu2", std::string("CALL FCN 5\n") + kSolbaCards + "cu3\nEND\n"));
    ASSERT_EQ(run.r.status, 0) << run.r.out;
    EXPECT_EQ(count_of(run.r.out, "> Input file (2 columns ASCII r, g(r))"), 2);
    EXPECT_TRUE(fs::exists("cu3.GRF"));
    EXPECT_FALSE(fs::exists("cu2.GRF"));
}

TEST(SolbaDeck, NoEndingCommandMeansNoFinalCall) {
    SolbaRun run(deck(kStarts[0], "cu2", "SET ERR 1E-6\nMIGRAD\n"));
    EXPECT_EQ(run.r.status, 0) << run.r.out;
    EXPECT_FALSE(fs::exists("cu2.GRF"));
    EXPECT_FALSE(fs::exists("cu2.OUT"));
}

TEST(SolbaDeck, CommonStringRefusals) {
    for (const char* bad : {"a/b", "-ab", "a b", "..", "x\"y"}) {
        SolbaRun run(deck(kStarts[0], bad, "END\n"));
        EXPECT_EQ(run.r.status, 1) << bad << "\n" << run.r.out;
        EXPECT_NE(run.r.out.find("common string"), std::string::npos) << bad;
        EXPECT_TRUE(fs::is_empty(fs::current_path()) || !fs::exists("a"));
    }
}

// The external contribution as people write it: the whole grid, a shorter
// file, one written on a longer g(r) (its first points are this grid's: they
// are used, the same fit as the file cut to the grid), blank lines after the
// data, a "#" line that ends the data (named, with the points before it
// used), and a first distance off the grid (switched off, named).
TEST(SolbaDeck, ExternalContributionIsPickedUpAndNamed) {
    struct Case { int lines; bool shifted; int hash_at; const char* tail_text; const char* message; const char* same_as; };
    const Case cases[] = {
        {301, false, 0, "", " External input file succesfully read         301   Points", nullptr},
        {120, false, 0, "", " External input file contains a smaller number of points          120   Points", nullptr},
        {301, true, 0, "", " *** External input file fort.80 exists but has a different distance scale", nullptr},
        {340, false, 0, "",
         " *** the external input file fort.80 goes on beyond the g(r) file: its first         301  points, on the "
         "same distances, are used",
         "whole"},
        {301, false, 0, "\n  \n\n", " External input file succesfully read         301   Points", "whole"},
        {301, false, 40, "",
         "  *** reading of fort.80 ended at line 40: not a pair of numbers (this program reads no \"#\" comment "
         "lines)",
         nullptr},
    };
    std::string whole;  // the summary of the fit with the whole grid's file
    for (const auto& c : cases) {
        ScratchDir dir;
        write_two_shells("gr2.dat");
        {
            std::ofstream f("fort.80");
            const auto g = pairs("gr2.dat");
            for (int i = 0; i < c.lines; ++i) {
                if (i + 1 == c.hash_at) f << "# second part\n";
                const double r = i < 301 ? g[i].first : 4.5 + 0.01 * (i - 300);
                f << r + ((c.shifted && i == 0) ? 1e-4 : 0.0) << " 0.001\n";
            }
            f << c.tail_text;
        }
        const auto r = run_program(SOLBA_BIN, "solba", dir.path(), deck(kStarts[0], "cu2", "END\n"));
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(count_of(r.out, " >>> External input file fort.80 found"), 1);
        EXPECT_EQ(count_of(r.out, c.message), 1) << c.message << "\n" << r.out;
        EXPECT_EQ(count_of(r.out, "different distance scale"), c.shifted ? 1 : 0) << r.out;
        if (c.hash_at) {
            EXPECT_NE(r.out.find(" External input file contains a smaller number of points           39   Points"),
                      std::string::npos) << r.out;
        }
        if (whole.empty()) whole = slurp("cu2.OUT");
        if (c.same_as) {
            EXPECT_EQ(slurp("cu2.OUT"), whole) << c.message;
        }
    }
}

TEST(SolbaDeck, DataErrorsStopTheRun) {
    struct Case { const char* file; int status; const char* message; };
    const Case cases[] = {
        {"1.0 2.0\n1.1\n", 1, "fewer than two numbers on line 2"},
        {"1.0 2.0\n\n1.2 3.0\n", 1, "fewer than two numbers on line 2"},
        {"1.0 2.0\n1.1 1e99\n", 1, "out of range on line 2"},
        {"1.0 2.0\n1.1 2.0\nend of data\n1.3 3.0\n", 0, "ended at line 3"},
        // Blank lines after the data end them; a file without a data point
        // stops the run naming it.
        {"1.0 2.0\n1.1 2.0\n\n", 0, "           2   Points"},
        {"# r g\n1.0 2.0\n1.1 2.0\n  \n\t\n\r\n", 0, "           2   Points"},
        {"1.0 2.0\n\n\n1.2 3.0\n\n", 1, "fewer than two numbers on line 2"},
        {"# r g(r)\n# nothing else\n", 1, "no data point in the file g.dat"},
        {"\n\n", 1, "no data point in the file g.dat"},
        {"r g(r)\n1.0 2.0\n", 1, "no data point in the file g.dat: line 1 is not a pair of numbers"},
        // Distances must increase and stay within single-precision reach.
        {"1.0 2.0\n1.1 2.0\n1.05 2.0\n", 1, "the distances of g.dat must increase: point 3"},
        {"1.0 2.0\n1e30 2.0\n", 1, "the distance r = 1.00000002E+30 of point 2 of g.dat is beyond 10000.0000 A"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        std::ofstream("g.dat") << c.file;
        const auto r = run_program(SOLBA_BIN, "solba", dir.path(),
                                   "t\n1 'A' 1.0 0.0\n\ng.dat\n0.05\n1\nN 1 1 1 1\n0 9\n0 9\nabc\n");
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.message << "\n" << r.out;
    }
    ScratchDir dir;
    const auto r = run_program(SOLBA_BIN, "solba", dir.path(), "t\n1 'A' 1.0 0.0\n\nmissing.dat\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("missing.dat"), std::string::npos) << r.out;
    // More than 10 peaks: refused with the limit named.
    std::ofstream("g.dat") << "1 1\n2 2\n3 3\n";
    const auto r2 = run_program(SOLBA_BIN, "solba", dir.path(), "t\n1 'A' 1.0 0.0\n\ng.dat\n0.05\n11\n");
    EXPECT_EQ(r2.status, 1);
    EXPECT_NE(r2.out.find("NPEAKS = 10"), std::string::npos) << r2.out;
}

// A width stepping to sigma^2 < 0 gives a large finite residual, not NaN.
TEST(SolbaFit, NegativeWidthGivesALargeFiniteResidual) {
    ScratchDir dir;
    write_two_shells("gr2.dat");
    std::istringstream in(std::string(kSolbaCards) + "cu2\n");
    korva::CardReader cards(in);
    korva::solba::Solba sb(cards);
    double x[100] = {12, 0.006, 2.55, 0, 6, 0.010, 3.61, 0.3};
    double f = 0;
    korva_test::capture_stdout([&] { sb.fcn(7, nullptr, f, x, 1); });
    EXPECT_LT(f, 1e-3);
    x[5] = -0.001;
    sb.fcn(7, nullptr, f, x, 4);
    EXPECT_TRUE(std::isfinite(f));
    EXPECT_GT(f, 1e20);
    // A peak switched off by a zero intensity contributes nothing.
    x[5] = 0.010;
    x[4] = 0;
    sb.fcn(7, nullptr, f, x, 4);
    for (int i = 0; i < 301; ++i) EXPECT_EQ(sb.model().yl[1][i], 0.0f);
}

// Window rule: the first point is never in the fit; Rmax beyond the data
// takes every point up to the last; a window that holds no point (Rmax at
// the first point, or only the first point) is refused at the deck.
TEST(SolbaDeck, FitWindow) {
    struct Case { const char* bounds; int jmin, jmax; };
    const Case cases[] = {{"0.0 9.0", 2, 301}, {"1.6 4.4", 11, 290}, {"1.0 1.5", 2, 0}, {"1.0 1.505", 2, 1}};
    for (const auto& c : cases) {
        ScratchDir dir;
        write_two_shells("gr2.dat");
        std::istringstream in(std::string("gr2.dat\n0.0847\n1\nN 1 2 3 4\n") + c.bounds + "\n0 9\ncu2\n");
        korva::CardReader cards(in);
        korva::solba::Solba sb(cards);
        double x[100] = {12, 0.006, 2.55, 0};
        double f = -1;
        if (c.jmax < c.jmin) {
            EXPECT_THROW(korva_test::capture_stdout([&] { sb.fcn(3, nullptr, f, x, 1); }), korva::Stop) << c.bounds;
            continue;
        }
        korva_test::capture_stdout([&] { sb.fcn(3, nullptr, f, x, 1); });
        EXPECT_EQ(sb.windows().jmin, c.jmin) << c.bounds;
        EXPECT_EQ(sb.windows().jmax, c.jmax) << c.bounds;
    }
}

// A fit window below the data is a deck error, named with the data's range,
// not a fit of nothing reported as converged ("PUNTI USATI 0").
TEST(SolbaDeck, EmptyFitWindowStopsAtTheDeck) {
    struct Case { const char* bounds; const char* message; };
    const Case cases[] = {
        {"0.5 1.2", "  *** ERROR! no data point of gr2.dat lies in the fit window Rmin, Rmax FIT = 0.5 1.2 A: "
                    "the data run from 1.5 to 4.5 A\n"},
        {"1.4 1.505", "the data run from 1.5 to 4.5 A and the first point is never fitted\n"},
        {"5.0 9.0", "no data point of gr2.dat lies in the fit window Rmin, Rmax FIT = 5 9 A: "},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_two_shells("gr2.dat");
        std::string d = deck(kStarts[0]);
        d.replace(d.find("1.6 4.4"), 7, c.bounds);
        const auto r = run_program(SOLBA_BIN, "solba", dir.path(), d);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.message << "\n" << r.out;
        EXPECT_EQ(r.out.find("PUNTI USATI"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists("cu2.GRF"));
    }
}

// A peak whose sigma**2 is fixed at 0 is refused at the deck, naming the
// peak: every evaluation would have been refused and the fit would have
// "converged" without it.
// So is a width of 0 (fixed or free) under an intensity that starts at 0
// but is free: its first step is refused and the minimiser failed.
TEST(SolbaDeck, ZeroWidthIsRefusedNamingThePeak) {
    struct Case { const char* intensity; const char* card; const char* message; };
    const Case cases[] = {
        {nullptr, "2 'S2_1' 0.0 0.0", "  *** ERROR! zero width for peak n. 1 (its sigma**2 is parameter 2)"},
        {nullptr, "2 'S2_1' -0.001 0.0", "  *** ERROR! negative sigma**2 for peak n. 1 (its sigma**2 is parameter 2)"},
        {nullptr, "2 'S2_1' 0.0 0.001", "  *** ERROR! zero width for peak n. 1 (its sigma**2 is parameter 2)"},
        {"1 'N1' 0.0 0.5", "2 'S2_1' 0.0 0.0",
         "  *** ERROR! zero width for peak n. 1 (its sigma**2 is parameter 2, its intensity parameter 1 is free)"},
        {"1 'N1' 0.0 0.5 -5.0 20.0", "2 'S2_1' 0.0 0.001",
         "  *** ERROR! zero width for peak n. 1 (its sigma**2 is parameter 2, its intensity parameter 1 is free)"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_two_shells("gr2.dat");
        std::string d = deck(kStarts[0]);
        const std::string card = "2 'S2_1' 0.007 0.001 0.001 0.05";
        ASSERT_NE(d.find(card), std::string::npos);
        d.replace(d.find(card), card.size(), c.card);
        if (c.intensity) d.replace(d.find("1 'N1' "), std::string("1 'N1' 11 0.5 5.0 20.0").size(), c.intensity);
        const auto r = run_program(SOLBA_BIN, "solba", dir.path(), d);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(count_of(r.out, c.message), 1) << c.message << "\n" << r.out;
        EXPECT_EQ(r.out.find("MIGRAD"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists("cu2.GRF"));
    }
    // A peak switched off (intensity fixed at 0) may keep a width of 0.
    ScratchDir dir;
    write_two_shells("gr2.dat");
    std::string d = deck(kStarts[0], "cu2", "END\n");
    d.replace(d.find("1 'N1' "), std::string("1 'N1' 11 0.5 5.0 20.0").size(), "1 'N1' 0.0 0.0");
    d.replace(d.find("2 'S2_1' "), std::string("2 'S2_1' 0.007 0.001 0.001 0.05").size(), "2 'S2_1' 0.0 0.0");
    const auto r = run_program(SOLBA_BIN, "solba", dir.path(), d);
    EXPECT_EQ(r.status, 0) << d << r.out;
}

// One gamma-like shell of 12 neighbours fitted by its intensity alone, on a
// g(r) written from the double-precision distribution: the fit gives back
// 12 for every beta, which a small beta used to miss (12/12.12 at 0.01).
TEST(SolbaFit, GammaLikeShellGivesItsNeighboursForEveryBeta) {
    for (double beta : {0.0011, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.3, 0.5}) {
        ScratchDir dir;
        {
            std::ofstream f("g.dat");
            f.precision(9);
            for (int i = 0; i <= 300; ++i) {
                const double r = 1.5 + 0.01 * i;
                f << r << ' ' << shell(r, 12, 2.55, 0.005, beta) << '\n';
            }
        }
        std::ostringstream d;
        d << "one shell\n1 'N' 11.0 0.5 5.0 20.0\n2 'S2' 0.005 0.0\n3 'R' 2.55 0.0\n4 'B' " << beta
          << " 0.0\n\ng.dat\n0.0847\n1\n'G' 1 2 3 4\n1.6 4.4\n1.5 4.5\nshl\nSET ERR 1E-6\nSET EPS 1E-7\nMIGRAD 2000 1E-3\nEND\n";
        const auto r = run_program(SOLBA_BIN, "solba", dir.path(), d.str());
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string out = slurp("shl.OUT");
        std::istringstream table(out.substr(out.find("beta") + 5));
        double n = 0;
        table >> n;
        EXPECT_NEAR(n, 12.0, 1e-4 * 12) << "beta " << beta << "\n" << out;
    }
}

// The tail file under a name that reaches a device (a link to /dev/null):
// each final call's rewrite of the tail leaves it as the output layer leaves
// a device, and the run goes on to its second page and summary.
TEST(SolbaFiles, TailFileOnADevice) {
    ScratchDir dir;
    write_two_shells("gr2.dat");
    fs::create_symlink("/dev/null", "cu2.TAI");
    const auto r = run_program(SOLBA_BIN, "solba", dir.path(), deck(kStarts[0], "cu2", "CALL FCN 3\nEND\n"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("cannot rewrite"), std::string::npos) << r.out;
    EXPECT_EQ(count_of(slurp("cu2.OUT"), "SOLBA program: FITTING RESULTS"), 2);
    EXPECT_EQ(count_of(slurp("cu2.GRF"), "NEW PLOT"), 1);
    EXPECT_TRUE(fs::is_symlink("cu2.TAI"));
}

// Counts typed at the integer limits are refused like any count beyond its
// limit (the sanitizer build sees no overflow on the way).
TEST(SolbaDeck, CountsAtTheIntegerLimitsAreRefused) {
    struct Case { const char* cards; const char* message; };
    const Case cases[] = {
        {"2147483647\n", "the number of peaks (at most NPEAKS = 10): an integer from 0 to 10 is needed"},
        {"-2147483648\n", "the number of peaks (at most NPEAKS = 10): an integer from 0 to 10 is needed"},
        {"1\n'N' 2147483647 2 3 4\n", "parameter numbers 1 to 100): an integer from 1 to 100 is needed"},
        {"1\n'N' 1 -2147483648 3 4\n", "parameter numbers 1 to 100): an integer from 1 to 100 is needed"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_two_shells("gr2.dat");
        const auto r = run_program(SOLBA_BIN, "solba", dir.path(),
                                   param_cards(kStarts[0]).insert(0, "t\n") + "gr2.dat\n0.0847\n" + c.cards);
        EXPECT_EQ(r.status, 1) << c.cards << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.message << "\n" << r.out;
    }
}

// An input named like one of the outputs stops the run at the deck, before
// the fit: the folder holds the inputs alone, intact.  The deck read on
// standard input is one of them.
TEST(SolbaDeck, InputNamedLikeAnOutputStopsBeforeAnyOutput) {
    struct Case { const char* data; bool external; const char* deck_as; const char* message; };
    const Case cases[] = {
        {"tst.GRF", false, nullptr, "THE OUTPUT FILE tst.GRF IS THE INPUT FILE READ BY THIS RUN"},
        {"tst.TAI", false, nullptr, "THE OUTPUT FILE tst.TAI IS THE INPUT FILE READ BY THIS RUN"},
        {"tst.SDK", false, nullptr, "THE OUTPUT FILE tst.SDK IS THE INPUT FILE READ BY THIS RUN"},
        {"tst.OUT", false, nullptr, "THE OUTPUT FILE tst.OUT IS THE INPUT FILE READ BY THIS RUN"},
        // The tail of an earlier run linked as the external contribution.
        {"gr2.dat", true, nullptr, "THE OUTPUT FILE tst.TAI IS THE INPUT FILE fort.80 READ BY THIS RUN"},
        {"gr2.dat", false, "tst.GRF", "THE OUTPUT FILE tst.GRF IS THE DECK READ ON STANDARD INPUT: IT IS NOT OVERWRITTEN"},
        {"gr2.dat", false, "tst.TAI", "THE OUTPUT FILE tst.TAI IS THE DECK READ ON STANDARD INPUT: IT IS NOT OVERWRITTEN"},
        {"gr2.dat", false, "tst.SDK", "THE OUTPUT FILE tst.SDK IS THE DECK READ ON STANDARD INPUT: IT IS NOT OVERWRITTEN"},
        {"gr2.dat", false, "tst.OUT", "THE OUTPUT FILE tst.OUT IS THE DECK READ ON STANDARD INPUT: IT IS NOT OVERWRITTEN"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_two_shells(c.data);
        std::vector<std::string> inputs = {c.data};
        if (c.external) {
            std::ofstream t("tst.TAI");
            for (const auto& p : pairs(c.data)) t << p.first << " 0.0\n";
            fs::create_symlink("tst.TAI", "fort.80");
            inputs = {"fort.80", c.data, "tst.TAI"};
        }
        std::string d = deck(kStarts[0], "tst");
        d.replace(d.find("gr2.dat\n"), 7, c.data);
        if (c.deck_as) {
            std::ofstream(c.deck_as) << d;
            fs::create_hard_link(c.deck_as, "deck.in");
            inputs.push_back(c.deck_as);
            std::sort(inputs.begin(), inputs.end());
        }
        const auto r = run_program(SOLBA_BIN, "solba", dir.path(), d);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.message << "\n" << r.out;
        EXPECT_EQ(r.out.find("MIGRAD"), std::string::npos) << r.out;
        EXPECT_EQ(radial_test::files_left(dir.path()), inputs) << c.data;
        EXPECT_EQ(pairs(c.data).size(), 301u);
        if (c.deck_as) {
            EXPECT_EQ(slurp(c.deck_as), d) << c.deck_as;
        }
    }
}

}  // namespace

namespace {
// A position limit far beyond the g(r) (3e38, still a single-precision
// number, as every number of a parameter card must be) lets the fit push the
// first shell to about 3e32: its sum-rule terms overflow single precision.  The run ends
// normally with the peak left out of the sums, never an infinity in a file.
TEST(SolbaExample, PeakBeyondSinglePrecisionLeftOutOfTheSumRules) {
    ScratchDir dir;
    for (const char* f : {"solba.deck", "gr2.dat"}) {
        ASSERT_TRUE(fs::exists(fs::path(SOLBA_EXAMPLE_DIR) / f)) << "missing example file " << f;
        fs::copy_file(fs::path(SOLBA_EXAMPLE_DIR) / f, f);
    }
    std::string deck_text = slurp("solba.deck");
    const std::string card = "3 'R1'     2.53     0.01  2.3  2.8";
    const auto at = deck_text.find(card);
    ASSERT_NE(at, std::string::npos) << "the example's R1 card changed";
    deck_text.replace(at, card.size(), "3 'R1' 2.53 0.01 2.3 3e38");
    const auto r = run_program(SOLBA_BIN, "solba", dir.path(), deck_text);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("peak n. 1 is beyond single precision in the sum rules"), std::string::npos)
        << r.out;
    for (const char* f : {"cu2.GRF", "cu2.TAI", "cu2.SDK", "cu2.OUT"}) {
        const std::string text = slurp(f);
        for (const char* bad : {"Inf", "inf", "NaN", "nan"})
            EXPECT_EQ(text.find(bad), std::string::npos) << f << " holds " << bad;
    }
}

// A final call after HESSE (CALL FCN 3, then END): each final call reports
// the fitted vector, not the minimiser's last displaced point, and leaves one
// tail in the tail file, so kivru reads it as after a single final call.
TEST(SolbaExample, SecondFinalCallAfterHesseThenKivruReadsTheTail) {
    const std::vector<std::string> example = {"solba.deck", "gr2.dat"};
    auto run_solba = [&](const ScratchDir& dir, const std::string& ending) {
        for (const auto& f : example) fs::copy_file(fs::path(SOLBA_EXAMPLE_DIR) / f, f);
        std::string d = slurp("solba.deck");
        const auto at = d.find("HESSE\nEND\n");
        EXPECT_NE(at, std::string::npos) << "the example's ending changed";
        d.replace(at, std::string::npos, "HESSE\n" + ending);
        return run_program(SOLBA_BIN, "solba", dir.path(), d);
    };
    // N(r) at 8 A from kivru's example deck on a tail file.
    auto kivru_n8 = [](const ScratchDir& dir, const std::string& tai, std::string* ndr) {
        for (const char* f : {"kivru.deck", "gr2.dat", "kvrge_.in"})
            fs::copy_file(fs::path(KIVRU_EXAMPLE_DIR) / f, f, fs::copy_options::overwrite_existing);
        if (tai != "cu2.TAI") fs::copy_file(tai, "cu2.TAI", fs::copy_options::overwrite_existing);
        const auto r = run_program(KIVRU_BIN, "kivru", dir.path(), slurp("kivru.deck"));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("different distance scale"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" External input file succesfully read         651   Points"), std::string::npos)
            << r.out;
        *ndr = slurp("cmp.ndr");
        double n8 = -1;  // the first model's N(r) at 8 A
        for (const auto& p : korva_test::number_pairs(ndr->substr(0, ndr->find("JOIN"))))
            if (std::fabs(p.first - 8.0) < 1e-4) n8 = p.second;
        return n8;
    };
    ScratchDir one;
    const auto r1 = run_solba(one, "END\n");
    ASSERT_EQ(r1.status, 0) << r1.out;
    const std::string tai1 = fs::absolute("cu2.TAI").string(), grf1 = slurp("cu2.GRF"), out1 = slurp("cu2.OUT");
    ScratchDir two;
    const auto r2 = run_solba(two, "CALL FCN 3\nEND\n");
    ASSERT_EQ(r2.status, 0) << r2.out;
    EXPECT_EQ(count_of(r2.out, "FITTING RESULTS"), 2);
    const std::string tai2 = slurp("cu2.TAI");
    EXPECT_EQ(count_of(tai2, "\n"), 651);
    EXPECT_EQ(tai2, slurp(tai1));  // one tail, the same as after one final call
    // Both pages of the plot and both summaries are the fitted model's.
    const std::string grf2 = slurp("cu2.GRF");
    EXPECT_EQ(grf2, grf1 + " NEW PLOT\n" + grf1);
    EXPECT_EQ(slurp("cu2.OUT"), out1 + out1);
    std::string ndr1, ndr2;
    const double n8_two = kivru_n8(two, "cu2.TAI", &ndr2);
    const double n8_one = kivru_n8(two, tai1, &ndr1);
    EXPECT_EQ(ndr1, ndr2);
    EXPECT_NEAR(n8_two, 165.0, 1.0);
    EXPECT_EQ(n8_one, n8_two);
}

// The labels of the decomposition plot show the fitted values of the peak
// table (after HESSE the minimiser's last evaluation is a displaced point):
// S203 = N, S021 = sigma**2, R and B each as the table prints them, rounded
// to the label's digits.
TEST(SolbaExample, PlotLabelsAreTheFittedValues) {
    ScratchDir dir;
    for (const char* f : {"solba.deck", "gr2.dat"}) fs::copy_file(fs::path(SOLBA_EXAMPLE_DIR) / f, f);
    const auto r = run_program(SOLBA_BIN, "solba", dir.path(), slurp("solba.deck"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string out = slurp("cu2.OUT");
    std::istringstream table(out.substr(out.find("beta") + 5));
    const std::string grf = slurp("cu2.GRF");
    size_t at = 0;
    auto label = [&](const std::string& key) {
        at = grf.find("TITLE \"" + key, at);
        EXPECT_NE(at, std::string::npos) << key << "\n" << grf;
        at += key.size() + 7;
        return std::stod(grf.substr(at, 12));
    };
    for (int peak = 0; peak < 2; ++peak) {
        double n = 0, R = 0, s2 = 0, b = 0;
        table >> n >> R >> s2 >> b;
        EXPECT_NEAR(label("S203="), n, 6e-4 * n) << peak;  // G9.4
        EXPECT_NEAR(label("S021="), s2, 5.1e-4) << peak;   // F8.3
        EXPECT_NEAR(label("R ="), R, 5.1e-3) << peak;      // F9.2
        EXPECT_NEAR(label("B ="), b, 5.1e-4) << peak;      // F9.3
    }
}

// The example as a user runs it: its deck and g(r) copied into a clean
// directory.
TEST(SolbaExample, RunsEndToEnd) {
    ScratchDir dir;
    for (const char* f : {"solba.deck", "gr2.dat"}) {
        ASSERT_TRUE(fs::exists(fs::path(SOLBA_EXAMPLE_DIR) / f)) << "missing example file " << f;
        fs::copy_file(fs::path(SOLBA_EXAMPLE_DIR) / f, f);
    }
    const auto r = run_program(SOLBA_BIN, "solba", dir.path(), slurp("solba.deck"));
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* f : {"cu2.GRF", "cu2.TAI", "cu2.SDK", "cu2.OUT"}) EXPECT_TRUE(fs::exists(f)) << f;
    const std::string out = slurp("cu2.OUT");
    std::istringstream in(out.substr(out.find("beta") + 5));
    const double truth[2][4] = {{12, 2.55, 0.006, 0}, {6, 3.61, 0.010, 0.3}};
    for (const auto& t : truth)
        for (double v : t) {
            double x = -1;
            in >> x;
            EXPECT_NEAR(x, v, 0.01 * v + 1e-4) << out;
        }
}
}  // namespace
