// The statistics and peak files of the single-precision edition: errstat's
// noise against an injected deviation, the F-test of three final calls with
// 10, 12 and 12 parameters, the refused interval size, the KIVRU lines of G
// and E peaks and of the crystal case, and the derived distances against
// numeric derivatives.  The glitch rule of both editions is tested with the
// double edition's statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

#include <unistd.h>

#include "common/fmt.h"
#include "common/testing/korva_test.h"
#include "fit/fitmodel/peakfiles.h"
#include "fit/fitmodel/stats.h"
#include "fit/tests/one_edge_stats.h"

using namespace korva::fit;
using korva_test::capture_stdout;
using korva_test::slurp;

namespace {

using St = FitState<VkEd>;
using Kept = ErrstatKept<VkEd>;

// The statistics tests' spectrum (fit/tests/one_edge_stats.h) in single
// precision, run as "vks" with four free parameters unless told otherwise.
struct VkOneEdge : korva_test::OneEdgeStats<VkEd> {
    using OneEdgeStats::OneEdgeStats;
    std::string run(int npar = 4) { return OneEdgeStats::run(npar, "vks"); }
};

}  // namespace

// The noise found from the local fits lies within 15 % of the injected
// deviation 1e-3, whatever the noise sample.
TEST(VkErrstat, NoiseWithinFifteenPercentOfTheInjectedDeviation) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        VkOneEdge t(1e-3, seed);
        t.run();
        EXPECT_NEAR(t.st->stati3.sdev(1) / 1e-3, 1.0, 0.15) << "seed " << seed;
    }
}

// Final calls with 10, 12 and 12 free parameters: the second is tested
// against the first in real arithmetic (2 added parameters over N - 12
// degrees of freedom), the third cannot be tested.
TEST(VkErrstat, FtestOfTenTwelveTwelveParameters) {
    korva_test::ScratchDir dir;
    VkOneEdge t(1e-3, 1);
    St& s = *t.st;
    s.statis.N = 300;
    s.wrn = korva::open_silent("tamrel.wrn");
    korva::OutFile par = korva::open_silent("t.out");
    auto call = [&](int npar, double R) {
        return capture_stdout([&] { errstat(s, t.ks, "vks", npar, 1, R, 'N', t.npof, 'T', &par); });
    };
    EXPECT_EQ(call(10, 1.0), "");
    // F(2, 288) between the rows 200 (3.04) and 300 (3.03) of the table.
    const double F = 3.04 + (3.03 - 3.04) * (288 - 200) / 100.0;
    const double minr = (2 * F + 288) / 290.0;
    EXPECT_GT(minr, 1.0);  // integer quotients would give 0: every test "OK"
    std::string out = call(12, 1.0 / 1.01);
    EXPECT_NE(out.find(" >>> F-test NOT OK: R value did not decrease of a statistical significative value !!\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(korva::format("(' >>> Minimum improvement (5%): ',F10.7)", {minr})), std::string::npos) << out;
    EXPECT_NE(out.find(" >>>    2 added parameters over  288 degrees of freedom (n2)"), std::string::npos);
    out = call(12, 0.5);
    EXPECT_NE(out.find(" >>> The F-Test can not be applied! "), std::string::npos);
    EXPECT_NE(out.find(" >>> In the second run number of parameters must increase."), std::string::npos);
    s.wrn.close();
    par.close();
    EXPECT_NE(slurp("tamrel.wrn").find(" *** WARNING! THE F-TEST COULD NOT BE APPLIED! "), std::string::npos);
    const std::string p = slurp("t.out");
    EXPECT_NE(p.find(" >>> F-test NOT OK"), std::string::npos);
    EXPECT_EQ(p.find("can not be applied"), std::string::npos);
}

// Fewer than one point per noise interval is refused with a message.
TEST(VkErrstat, IntervalSizeBelowOneIsRefused) {
    VkOneEdge t(1e-3, 1);
    t.st->stati3.npint(1) = 0;
    EXPECT_EQ(korva_test::stops_matching([&] { errstat(*t.st, t.ks, "vks", 4, 0, 0.0, 'N', t.npof, 'T'); },
                                         "points for the variance determination of file n."),
              "");
}

// The KIVRU lines of a G and an E peak, then of the crystal case (no head,
// R of a peak tied to the cell side = side x its shell ratio).
TEST(VkWripeaks, GammaAndGaussianPeaksAndTheCrystalCase) {
    for (bool crystal : {false, true}) {
        korva_test::ScratchDir dir;
        auto st = make_state<VkEd>();
        St& s = *st;
        double x[100] = {};
        s.ggg.ng2 = 2;
        s.ggg.npeaks = 2;
        s.ggg.order(1) = s.ggg.order(2) = 2;
        s.npath.n(1) = s.npath.n(2) = 1;
        s.coord.ncn = 2;
        s.coord.CN(1) = 12;
        s.coord.CN(2) = 6;
        for (int j = 1; j <= 2; ++j) {
            s.para.cn(j) = j;
            s.para.A(j) = 1;
        }
        s.nongau.letter(1) = 'G';
        s.nongau.letter(2) = 'E';
        s.fit.par(1, 1) = 1, x[0] = 2.55;
        s.fit.par(1, 2) = 2, x[1] = 0.0081;
        s.fit.par(2, 1) = 3, x[2] = 3.6;
        s.fit.par(2, 2) = 4, x[3] = 0.012;
        s.nongau.par(2, 1) = 5, x[4] = 0.25;
        if (crystal) {
            s.cryst.flag = 1;
            s.cryst.cellpar = 40;
            x[39] = 3.61;
            s.fit.par(1, 1) = 40;
            s.cryst.S(1, 1) = static_cast<float>(std::sqrt(0.5));
        }
        korva::OutFile vq = korva::open_silent("vq.out");
        korva::OutFile kvr = korva::open_silent("kvr.in");
        capture_stdout([&] { wripeaks(s, x, vq, &kvr); });
        vq.close();
        kvr.close();
        const std::string head = " # Input parameters for KIVRU program - g(r) reconstruction -\n"
                                 " # Number of g2 peaks, type, CN, R, sigma**2, beta\n" +
                                 korva::listed({2}) + "\n";
        const std::string r1 =
            crystal ? korva::fmt_f(3.61 * static_cast<double>(static_cast<float>(std::sqrt(0.5))), 15, 7)
                    : "      2.5500000";
        const std::string want = (crystal ? "" : head) + " 'G'\n      12.0000000" + r1 +
                                 "  0.8100000E-02      0.0000000\n"
                                 " 'E'\n       6.0000000      3.6000000  0.1200000E-01      0.2500000\n";
        EXPECT_EQ(slurp("kvr.in"), want) << (crystal ? "crystal" : "plain");
        EXPECT_NE(slurp("vq.out").find("\n\n  Gamma distribution  \n\n  bet  = 0.2500000\n"), std::string::npos);
    }
}

namespace {

// Third side of the triangle (R1, R2, theta in degrees).
double side(const double* v) {
    const double t = v[2] * M_PI / 180;
    return std::sqrt(v[0] * v[0] + v[1] * v[1] - 2 * v[0] * v[1] * std::cos(t));
}

// Value to second order and variance to first order of f over the
// covariance C (angle entries in degrees), from central differences.
template <int N>
void propagate(const std::function<double(const double*)>& f, const double* x0, const double C[N][N], double& mean,
               double& var) {
    double g[N], H[N][N];
    double x[N];
    const double h = 1e-3;
    for (int i = 0; i < N; ++i) {
        for (int k = 0; k < N; ++k) x[k] = x0[k];
        x[i] = x0[i] + h;
        const double fp = f(x);
        x[i] = x0[i] - h;
        const double fm = f(x);
        g[i] = (fp - fm) / (2 * h);
        H[i][i] = (fp - 2 * f(x0) + fm) / (h * h);
        for (int j = 0; j < i; ++j) {
            double s = 0;
            for (int si : {1, -1})
                for (int sj : {1, -1}) {
                    for (int k = 0; k < N; ++k) x[k] = x0[k];
                    x[i] += si * h;
                    x[j] += sj * h;
                    s += si * sj * f(x);
                }
            H[i][j] = H[j][i] = s / (4 * h * h);
        }
    }
    mean = f(x0);
    var = 0;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            mean += 0.5 * H[i][j] * C[i][j];
            var += g[i] * g[j] * C[i][j];
        }
}

}  // namespace

// longbond and longbond4 against numeric first and second derivatives of
// the distances, with full covariance matrices (single precision as the
// edition calls them; agreement within 1e-5).
TEST(VkLongbond, AgainstNumericDerivatives) {
    const double x3[3] = {2.3, 2.6, 75.0};
    const double C3[3][3] = {{0.004, 0.001, 0.02}, {0.001, 0.006, -0.03}, {0.02, -0.03, 4.0}};
    double mean, var;
    propagate<3>(side, x3, C3, mean, var);
    float Cf[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) Cf[i][j] = static_cast<float>(C3[i][j]);
    float r3, v3;
    longbond<float>(2.3f, 2.6f, 75.0f, Cf, r3, v3, 'G');
    EXPECT_NEAR(r3, mean, 1e-5);
    EXPECT_NEAR(v3, var, 1e-5);

    // The chain 1-2-3-4: R4 = |1-3|, R5 = |2-4|, R6 = |1-4|.
    const double x6[6] = {2.2, 2.5, 100.0, 2.4, 110.0, 40.0};
    auto end_to_end = [](const double* v) {
        const double d = M_PI / 180, th = v[2] * d, ph = v[4] * d, ps = v[5] * d;
        const double a = v[3] * std::sin(ph) * std::cos(ps) - v[0] * std::sin(th);
        const double b = v[1] - v[3] * std::cos(ph) - v[0] * std::cos(th);
        const double c = v[3] * std::sin(ph) * std::sin(ps);
        return std::sqrt(a * a + b * b + c * c);
    };
    std::function<double(const double*)> f4 = [](const double* v) {
        const double t[3] = {v[0], v[1], v[2]};
        return side(t);
    };
    std::function<double(const double*)> f5 = [](const double* v) {
        const double t[3] = {v[1], v[3], v[4]};
        return side(t);
    };
    double C6[6][6];
    const double sd[6] = {0.05, 0.06, 2.0, 0.07, 1.5, 3.0};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) C6[i][j] = sd[i] * sd[j] * (i == j ? 1.0 : 0.1 * ((i + j) % 3 - 1));
    float Cg[6][6];
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) Cg[i][j] = static_cast<float>(C6[i][j]);
    float r4, v4, r5, v5, r6, v6;
    longbond4<float>(2.2f, 2.5f, 100.0f, 2.4f, 110.0f, 40.0f, Cg, r4, v4, r5, v5, r6, v6, 'G');
    double m, v;
    propagate<6>(f4, x6, C6, m, v);
    EXPECT_NEAR(r4, m, 1e-5);
    EXPECT_NEAR(v4, v, 1e-5);
    propagate<6>(f5, x6, C6, m, v);
    EXPECT_NEAR(r5, m, 1e-5);
    EXPECT_NEAR(v5, v, 1e-5);
    propagate<6>(end_to_end, x6, C6, m, v);
    EXPECT_NEAR(r6, m, 1e-5);
    EXPECT_NEAR(v6, v, 1e-5);
}
