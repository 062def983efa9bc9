// Derived distances of three- and four-body peaks, the peak-parameter file
// and the peak block of the reconstruction deck.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "common/testing/korva_test.h"
#include "common/fmt.h"
#include "fit/fitmodel/peakfiles.h"

using namespace korva::fit;
using korva_test::capture_stdout;
using korva_test::slurp;

namespace {

// Degrees-to-radians factor, pi/180. Angles in the parameters and in the angle rows of the
// covariances are in degrees.
constexpr double kDeg = 0.017453292519943295;

// Lower Cholesky factor of an n x n covariance (positive definite).
template <int N>
void cholesky(const double C[N][N], double Lc[N][N]) {
    // The whole factor is zeroed first because the loop below fills only j <= i, so the upper
    // triangle has to stay zero for the sampling y = mu + Lc z.
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) Lc[i][j] = 0;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = C[i][j];
            for (int k = 0; k < j; ++k) s -= Lc[i][k] * Lc[j][k];
            // The diagonal takes the square root of what is left after the earlier columns. This
            // needs C positive definite; otherwise s is negative or Lc[j][j] is zero.
            Lc[i][j] = (i == j) ? std::sqrt(s) : s / Lc[j][j];
        }
}

// Law of cosines: the distance between the far ends of bonds a and b that meet at angle tdeg. For
// a = b = 2 and 60 degrees it gives sqrt(4 + 4 - 8 * 0.5) = 2.
double tri(double a, double b, double tdeg) {
    return std::sqrt(a * a + b * b - 2 * a * b * std::cos(tdeg * kDeg));
}

// Atom positions of the chain 1-2-3-4 and its three long distances.
void chain(const double x[6], double& r4, double& r5, double& r6) {
    // x is R1, R2, theta, R3, phi, psi. theta is the angle at atom 2 and phi the angle at atom 3,
    // since a2 - a3 and a4 - a3 meet at cos f. psi turns atom 4 out of the x-y plane.
    const double R1 = x[0], R2 = x[1], t = x[2] * kDeg, R3 = x[3], f = x[4] * kDeg, p = x[5] * kDeg;
    // Atom 2 at the origin, atom 3 on the x axis, atom 1 in the x-y plane.
    const double a1[3] = {R1 * std::cos(t), R1 * std::sin(t), 0};
    const double a3[3] = {R2, 0, 0};
    // psi = 0 puts atom 4 on the same side as atom 1. With unit bonds and right angles, a1 =
    // (0,1,0) and a4 = (1,1,0) give R6 = 1, and psi = 180 gives a4 = (1,-1,0) and R6 = sqrt(5).
    const double a4[3] = {R2 - R3 * std::cos(f), R3 * std::sin(f) * std::cos(p), R3 * std::sin(f) * std::sin(p)};
    auto dist = [](const double* a, const double* b) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    };
    const double a2[3] = {0, 0, 0};
    // R4 spans atoms 1-3, R5 atoms 2-4 and R6 atoms 1-4, the order in which longbond4 returns
    // them.
    r4 = dist(a1, a3);
    r5 = dist(a2, a4);
    r6 = dist(a1, a4);
}

}  // namespace

// Here the theta variance is zero and R1, R2 each have variance 0.01. At a = b = 2 and 60 degrees,
// dd/da = (2 - 1) / 2 = 0.5 and d2d/da2 = (1 - 0.25) / 2 = 0.375. The mean is 2 + 0.5 * (0.375 *
// 0.01 * 2) = 2.00375 and the variance is 0.25 * 0.01 * 2 = 0.005.
TEST(Longbond, ExactCases) {
    double C[3][3] = {{0.01, 0, 0}, {0, 0.01, 0}, {0, 0, 0}};
    double r3, v3;
    // longbond writes r3 and v3 through references and may change C in place, so a C that is
    // reused must be a copy.
    longbond<double>(2.0, 2.0, 60.0, C, r3, v3, 'G');
    EXPECT_NEAR(r3, 2.00375, 1e-12);
    EXPECT_NEAR(v3, 0.005, 1e-12);

    // At theta = 180 the bonds are collinear and the distance is a + b = 3.5. Both bond
    // derivatives are 1, so the variance is 0.01 + 0.01 = 0.02.
    double Cl[3][3] = {{0.01, 0, 0}, {0, 0.01, 0}, {0, 0, 25}};
    longbond<double>(2.0, 1.5, 180.0, Cl, r3, v3, 'L');
    // The angle fluctuation shortens the distance by ab/(a+b) times var(theta) in rad squared: 25
    // deg² is 0.0076154 rad², times 3/3.5 gives 0.0065275.
    EXPECT_NEAR(r3, 3.5 - (3 / 3.5) * 25 * kDeg * kDeg, 1e-12);
    EXPECT_NEAR(r3, 3.4934725, 5e-8);
    EXPECT_NEAR(v3, 0.02, 1e-12);
    // The angle entries were converted in place.
    EXPECT_NEAR(Cl[2][2], 25 * kDeg * kDeg, 1e-15);
}

// With a zero covariance both psi values must give the plain geometry of the chain, with all three
// variances exactly 0.
TEST(Longbond4, ExactCases) {
    for (double psi : {0.0, 180.0}) {
        double C[6][6] = {};
        double r4, v4, r5, v5, r6, v6;
        longbond4<double>(1, 1, 90, 1, 90, psi, C, r4, v4, r5, v5, r6, v6, 'G');
        EXPECT_NEAR(r4, std::sqrt(2.0), 1e-12);
        EXPECT_NEAR(r5, std::sqrt(2.0), 1e-12);
        EXPECT_NEAR(r6, psi == 0 ? 1.0 : std::sqrt(5.0), 1e-12);
        EXPECT_EQ(v4, 0);
        EXPECT_EQ(v5, 0);
        EXPECT_EQ(v6, 0);
    }
}

// This checks longbond4 against the independent atom construction in chain(), at a general
// geometry with a negative dihedral.
TEST(Longbond4, DistancesAgreeWithAtomPositions) {
    const double x[6] = {2.1, 2.4, 105, 1.9, 118, -120};
    double r4, r5, r6;
    chain(x, r4, r5, r6);
    double C[6][6] = {};
    double m4, v4, m5, v5, m6, v6;
    longbond4<double>(x[0], x[1], x[2], x[3], x[4], x[5], C, m4, v4, m5, v5, m6, v6, 'G');
    EXPECT_NEAR(m4, r4, 1e-12);
    EXPECT_NEAR(m5, r5, 1e-12);
    EXPECT_NEAR(m6, r6, 1e-12);
}

// Mean and variance of the sampled distances against the expansions: the
// mean is exact to second order, so with small fluctuations the two agree
// within the sampling error plus a higher-order remainder.
TEST(Longbond, AgainstMonteCarlo) {
    // The angle's mean and spread are in degrees, like the covariance longbond expects.
    const double mu[3] = {2.3, 2.6, 75};
    const double sd[3] = {0.08, 0.1, 5.0};
    const double rho[3][3] = {{1, 0.3, -0.2}, {0.3, 1, 0.1}, {-0.2, 0.1, 1}};
    double C[3][3], Cs[3][3], Lc[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) C[i][j] = Cs[i][j] = rho[i][j] * sd[i] * sd[j];
    cholesky<3>(C, Lc);
    double r3, v3;
    longbond<double>(mu[0], mu[1], mu[2], Cs, r3, v3, 'G');
    // A fixed seed makes the million samples, and so the test, repeat exactly.
    std::mt19937_64 rng(2024);
    std::normal_distribution<double> g;
    const int n = 1000000;
    double s = 0, s2 = 0;
    // Each draw is y = mu + Lc z with z standard normal, so y has covariance C, correlations
    // included.
    for (int k = 0; k < n; ++k) {
        double z[3] = {g(rng), g(rng), g(rng)}, y[3];
        for (int i = 0; i < 3; ++i) {
            y[i] = mu[i];
            for (int j = 0; j <= i; ++j) y[i] += Lc[i][j] * z[j];
        }
        const double d = tri(y[0], y[1], y[2]);
        s += d;
        s2 += d * d;
    }
    // These are the sample variance and the standard error of the sample mean.
    const double mean = s / n, var = s2 / n - mean * mean;
    const double se = std::sqrt(var / n);
    const double d0 = tri(mu[0], mu[1], mu[2]);
    // Four standard errors cover sampling noise; the extra 1e-5 allows for the remainder beyond
    // second order.
    EXPECT_NEAR(r3, mean, 4 * se + 1e-5);
    // Without this the test would also pass for an r3 equal to the bare distance d0, with no
    // correction at all.
    EXPECT_GT(std::fabs(mean - d0), 5 * se);  // the correction is really there
    // The variance is compared as a ratio, within 1 percent.
    EXPECT_NEAR(v3 / var, 1.0, 0.01);
}

TEST(Longbond4, AgainstMonteCarlo) {
    const double mu[6] = {2.1, 2.4, 105, 1.9, 118, -120};
    const double sd[6] = {0.04, 0.05, 2.0, 0.03, 2.5, 3.0};
    double C[6][6], Cs[6][6], Lc[6][6];
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            // (i+j) % 3 - 1 takes -1, 0 or 1, so the off-diagonal correlations are -0.15, 0 or
            // 0.15. For example, (0,2) gives 0.15 and (1,2) gives -0.15.
            const double r = (i == j) ? 1.0 : 0.15 * ((i + j) % 3 - 1);
            C[i][j] = Cs[i][j] = r * sd[i] * sd[j];
        }
    cholesky<6>(C, Lc);
    double m[3], v[3];
    longbond4<double>(mu[0], mu[1], mu[2], mu[3], mu[4], mu[5], Cs, m[0], v[0], m[1], v[1], m[2], v[2], 'G');
    std::mt19937_64 rng(77);
    std::normal_distribution<double> g;
    const int n = 1000000;
    double s[3] = {}, s2[3] = {};
    for (int k = 0; k < n; ++k) {
        double z[6], y[6];
        for (double& q : z) q = g(rng);
        for (int i = 0; i < 6; ++i) {
            y[i] = mu[i];
            for (int j = 0; j <= i; ++j) y[i] += Lc[i][j] * z[j];
        }
        double d[3];
        chain(y, d[0], d[1], d[2]);
        for (int q = 0; q < 3; ++q) {
            s[q] += d[q];
            s2[q] += d[q] * d[q];
        }
    }
    for (int q = 0; q < 3; ++q) {
        const double mean = s[q] / n, var = s2[q] / n - mean * mean;
        const double se = std::sqrt(var / n);
        // q = 0, 1, 2 label R4, R5 and R6, in the order chain() returns them.
        EXPECT_NEAR(m[q], mean, 4 * se + 1e-5) << "R" << q + 4;
        // The four-body variances get a looser 2 percent because they come from six correlated
        // parameters.
        EXPECT_NEAR(v[q] / var, 1.0, 0.02) << "R" << q + 4;
    }
}

// Both angles here are 180 degrees. R4 = 1.5 + 2 is shortened by (3/3.5) times 16 deg² in radians,
// and R5 = 1.5 + 1 by (1.5/2.5) times 9 deg². Each variance is the sum of its two bond variances.
TEST(Longbond4, CollinearLetter) {
    double C[6][6] = {};
    C[0][0] = C[1][1] = C[3][3] = 0.01;
    C[2][2] = 16;
    C[4][4] = 9;
    double r4, v4, r5, v5, r6, v6;
    longbond4<double>(2.0, 1.5, 180, 1.0, 180, 0, C, r4, v4, r5, v5, r6, v6, 'L');
    EXPECT_NEAR(r4, 3.5 - (3 / 3.5) * 16 * kDeg * kDeg, 1e-12);
    EXPECT_NEAR(r5, 2.5 - (1.5 / 2.5) * 9 * kDeg * kDeg, 1e-12);
    EXPECT_NEAR(v4, 0.02, 1e-12);
    EXPECT_NEAR(v5, 0.02, 1e-12);
}

namespace {

using St = FitState<TamrelEd>;

// Two g2 peaks (G with two signals, E), one g3 peak (C) and one g4 peak (C).
std::unique_ptr<St> model(double* x) {
    auto st = make_state<TamrelEd>();
    St& s = *st;
    s.ggg.ng2 = 2;
    s.ggg.ng3 = 1;
    s.ggg.ng4 = 1;
    s.ggg.npeaks = 4;
    s.ggg.order(1) = 2;
    s.ggg.order(2) = 2;
    s.ggg.order(3) = 3;
    s.ggg.order(4) = 4;
    s.coord.ncn = 3;
    s.coord.CN(1) = 12;
    s.coord.CN(2) = 4;
    s.coord.CN(3) = 2;
    for (int c = 1; c <= 3; ++c) s.coord.letter(c) = 'n';
    // n(p) counts the signals of peak p, so para entries 1-2 belong to peak 1 and entries 3, 4 and
    // 5 to peaks 2, 3 and 4.
    s.npath.n(1) = 2;
    s.npath.n(2) = 1;
    s.npath.n(3) = 1;
    s.npath.n(4) = 1;
    const int cn[5] = {1, 1, 2, 3, 3};
    const double A[5] = {1.0, 0.5, 1.0, 1.0, 2.0};
    for (int j = 1; j <= 5; ++j) {
        s.para.cn(j) = cn[j - 1];
        s.para.A(j) = A[j - 1];
    }
    s.nongau.letter(1) = 'G';
    s.nongau.letter(2) = 'E';
    s.nongau.letter(3) = 'C';
    s.nongau.letter(4) = 'C';
    // g2: R, sigma**2.
    s.fit.par(1, 1) = 1; x[0] = 2.55; s.fit.par(1, 2) = 2; x[1] = 0.0081;
    s.fit.par(2, 1) = 3; x[2] = 3.1; s.fit.par(2, 2) = 4; x[3] = 0.012;
    // The E peak's one non-Gaussian value, 0.25, is the beta written after sigma**2 in the peak
    // file.
    s.nongau.par(2, 1) = 5; x[4] = 0.25;
    // g3: R1 R2 theta, then var(R1) rho rho var(R2) rho var(theta).
    const double g3[9] = {2.0, 2.0, 60.0, 0.01, 0.0, 0.0, 0.01, 0.0, 0.0};
    // fit.par holds 1-based indices into x, so slot k of this peak reads x[5 + k - 1].
    for (int k = 1; k <= 9; ++k) { s.fit.par(3, k) = 5 + k; x[5 + k - 1] = g3[k - 1]; }
    // The listing shows odd slots 1, 3, 5 as bet(1..3) = 0.001, 0.003, 0.005.
    for (int k = 1; k <= 6; ++k) { s.nongau.par(3, k) = 14 + k; x[14 + k - 1] = 0.001 * k; }
    // g4: the unit square chain, no fluctuations, cumulants 0.01 * k.
    const double g4c[6] = {1, 1, 90, 1, 90, 180};
    for (int k = 1; k <= 6; ++k) { s.fit.par(4, k) = 20 + k; x[20 + k - 1] = g4c[k - 1]; }
    // Slots 7 to 27 of this peak point at index 0, and the expected R6 variance is then 0.
    for (int k = 7; k <= 27; ++k) s.fit.par(4, k) = 0;  // all zero
    for (int k = 1; k <= 12; ++k) { s.nongau.par(4, k) = 26 + k; x[26 + k - 1] = 0.01 * k; }
    return st;
}

}  // namespace

// wripeaks writes the listing to vq, copies it to standard output and writes the g2 peak block to
// kvr.
TEST(Wripeaks, KivruFileAndPeakLines) {
    korva_test::ScratchDir dir;
    double x[100] = {};
    auto st = model(x);
    korva::OutFile vq = korva::open_silent("vqsyn.out");
    korva::OutFile kvr = korva::open_silent("kvrsyn.in");
    const std::string out = capture_stdout([&] { wripeaks(*st, x, vq, &kvr); });
    vq.close();
    kvr.close();
    const std::string k = slurp("kvrsyn.in");
    // After the header and the g2 peak count, each peak gets its letter and then CN, R, sigma**2
    // and beta. beta is 0 for the Gaussian G and 0.25, from x[4], for E.
    const std::string want = " # Input parameters for KIVRU program - g(r) reconstruction -\n"
                             " # Number of g2 peaks, type, CN, R, sigma**2, beta\n" +
                             korva::listed({2}) + "\n"
                             " 'G'\n"
                             "       6.0000000      2.5500000  0.8100000E-02      0.0000000\n"
                             " 'E'\n"
                             "       4.0000000      3.1000000  0.1200000E-01      0.2500000\n";
    EXPECT_EQ(k, want);

    const std::string v = slurp("vqsyn.out");
    // The two signals of peak 1 show CN(1) times A: 12 * 1.0 = 12 and 12 * 0.5 = 6.
    EXPECT_NE(v.find("\n\n  Signal n.   1 CN =   12.00000\n\n  Signal n.   2 CN =    6.00000\n"), std::string::npos);
    EXPECT_NE(v.find("\n  R  = 2.5500000  sigR**2 =  0.0081000\n"), std::string::npos);
    EXPECT_NE(v.find("\n\n  Gamma distribution  \n\n  bet  = 0.2500000\n"), std::string::npos);
    EXPECT_NE(v.find("\n  R1 = 2.0000000     R2   =  2.0000000   theta   =   60.00000\n"), std::string::npos);
    EXPECT_NE(v.find("\n\n\n                  0.0100000       0.0000000       0.0000000\n"
                     "\n    M=                            0.0100000       0.0000000\n"
                     "\n                                                      0.0000000\n\n"),
              std::string::npos);
    EXPECT_NE(v.find("\n  bet(1)  = 0.0010000 bet(2)  = 0.0030000 bet(3)  = 0.0050000\n"), std::string::npos);
    // This geometry and covariance match Longbond.ExactCases, hence 2.00375 and 0.005 again.
    EXPECT_NE(v.find(" ... third distance associated with the three-body peak\n\n  R  = 2.0037500  sigR**2 =  0.0050000\n"),
              std::string::npos);
    // Four-body cumulants: two bet lines and two kur lines, each labelled 1 to 3.
    EXPECT_NE(v.find("\n  bet(1)  = 0.0100000 bet(2)  = 0.0300000 bet(3)  = 0.0500000\n\n"
                     "  bet(1)  = 0.0700000 bet(2)  = 0.0900000 bet(3)  = 0.1100000\n"),
              std::string::npos);
    // The even slots 8, 10 and 12 of the twelve four-body values, 0.01 * k, appear as kur(1..3).
    EXPECT_NE(v.find("\n  kur(1)  = 0.0800000 kur(2)  = 0.1000000 kur(3)  = 0.1200000\n"), std::string::npos);
    EXPECT_NE(v.find("\n  R1 = 1.0000000     R2   =  1.0000000   theta   =   90.00000\n"
                     " R3 = 1.0000000     phi   =   90.00000    psi    =  180.00000\n"),
              std::string::npos);
    EXPECT_NE(v.find(" ... R6 longest distance associated with the four-body peak\n\n  R  = 2.2360680  sigR**2 =  0.0000000\n"),
              std::string::npos);
    // The four-body heading: a blank line before it in the file only.
    EXPECT_NE(v.find(" \n" + korva::listed({" ... four-body peak n. ", 1})), std::string::npos);
    // On standard output the heading directly follows the 0.0050000 line. The " \n" blank line
    // appears in the file only.
    const size_t h = out.find(korva::listed({" ... four-body peak n. ", 1}));
    ASSERT_NE(h, std::string::npos);
    EXPECT_NE(out.substr(h - 11, 11), "0.0050000\n ");
    EXPECT_EQ(out.substr(h - 10, 10), "0.0050000\n");
    // Every line of the file except that blank line is on standard output.
    EXPECT_EQ(out.size() + 2, v.size());
}

TEST(Wripeaks, CrystalCaseWritesOnlyThePeakLines) {
    korva_test::ScratchDir dir;
    double x[100] = {};
    auto st = model(x);
    St& s = *st;
    s.cryst.flag = 1;
    // fit.par(1,1) is pointed at x index 40 below, with x[39] = 3.0.
    s.cryst.cellpar = 40;
    x[39] = 3.0;
    s.fit.par(1, 1) = 40;
    s.cryst.S(1, 1) = 0.8660254;
    korva::OutFile vq = korva::open_silent("vq.out");
    korva::OutFile kvr = korva::open_silent("kvr.in");
    const std::string out = capture_stdout([&] { wripeaks(s, x, vq, &kvr); });
    kvr.close();
    const std::string k = slurp("kvr.in");
    EXPECT_EQ(k.find('#'), std::string::npos);
    // The crystal case writes no '#' header. R is 3.0 * 0.8660254 = 2.5980762, x[39] scaled by
    // S(1,1).
    EXPECT_EQ(k.find(" 'G'\n       6.0000000      2.5980762"), 0u);
    EXPECT_NE(out.find(" crystal case for g4 not implemented! "), std::string::npos);
}

TEST(Wripeaks, NoSignalAndNegativeVarianceGiveWarningsNotNaN) {
    korva_test::ScratchDir dir;
    double x[100] = {};
    auto st = model(x);
    St& s = *st;
    s.npath.n(2) = 0;
    s.npath.n(3) = 2;  // the signal numbering stays the same count
    // A negative var(R1) together with rho = 0.5 must yield a warning rather than a NaN from
    // longbond.
    x[5 + 4 - 1] = -0.01;  // var(R1) of the g3 peak
    x[5 + 5 - 1] = 0.5;    // rho(R1, R2)
    korva::OutFile vq = korva::open_silent("vq.out");
    korva::OutFile kvr = korva::open_silent("kvr.in");
    const std::string out = capture_stdout([&] { wripeaks(s, x, vq, &kvr); });
    vq.close();
    kvr.close();
    EXPECT_NE(out.find("has no signal: coordination number 0 written for it"), std::string::npos);
    EXPECT_NE(out.find("negative variance in the covariance of peak n."), std::string::npos);
    const std::string all = out + slurp("vq.out") + slurp("kvr.in");
    EXPECT_EQ(all.find("NaN"), std::string::npos);
    EXPECT_EQ(all.find("nan"), std::string::npos);
    // The E peak has no signal, so its coordination number is written as 0.0 while R stays 3.1.
    EXPECT_NE(slurp("kvr.in").find(" 'E'\n       0.0000000      3.1000000"), std::string::npos);
}

TEST(Wripeaks, NoTwoBodyPeakNoKivruLines) {
    korva_test::ScratchDir dir;
    double x[100] = {};
    auto st = model(x);
    St& s = *st;
    // Keep only the g3 and g4 peaks.
    s.ggg.ng2 = 0;
    s.ggg.order(1) = 3;
    s.ggg.order(2) = 4;
    s.ggg.npeaks = 2;
    // All 27 slots are copied so that peaks 1 and 2 read the g3 and g4 parameters under their new
    // orders.
    for (int k = 1; k <= 27; ++k) {
        s.fit.par(1, k) = s.fit.par(3, k);
        s.fit.par(2, k) = s.fit.par(4, k);
    }
    korva::OutFile vq = korva::open_silent("vq.out");
    // A null kvr pointer is passed and no peak file is opened, so kvr.in must stay absent.
    capture_stdout([&] { wripeaks(s, x, vq, nullptr); });
    EXPECT_FALSE(std::filesystem::exists("kvr.in"));
}

TEST(Wripeaks, SinglePrecisionEdition) {
    korva_test::ScratchDir dir;
    auto st = make_state<VkEd>();
    FitState<VkEd>& s = *st;
    double x[100] = {};
    s.ggg.ng2 = 1;
    s.ggg.npeaks = 1;
    s.ggg.order(1) = 2;
    s.npath.n(1) = 1;
    s.para.cn(1) = 1;
    s.para.A(1) = 1;
    s.coord.CN(1) = 8;
    // The same line format must come from the VkEd edition: letter g, CN 8, R 2.4, sigma**2 0.006,
    // beta 0.
    s.nongau.letter(1) = 'g';  // a Gaussian typed "g": no asymmetry parameter
    s.fit.par(1, 1) = 1;
    s.fit.par(1, 2) = 2;
    x[0] = 2.4;
    x[1] = 0.006;
    korva::OutFile vq = korva::open_silent("vq.out");
    korva::OutFile kvr = korva::open_silent("kvr.in");
    capture_stdout([&] { wripeaks(s, x, vq, &kvr); });
    kvr.close();
    EXPECT_NE(slurp("kvr.in").find(" 'g'\n       8.0000000      2.4000000  0.6000000E-02      0.0000000\n"),
              std::string::npos);
}
