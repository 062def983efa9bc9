// Peak shapes of the signal synthesis against independent numerical
// averages of the signal A(r) exp(i phi(r)) over the peak's distribution.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "fit/fitmodel/peak_distributions.h"
#include "fit/fitmodel/synth.h"

namespace {

using korva::fit::FitState;
using korva::fit::ModelWork;
using korva::fit::TamrelEd;
using St = FitState<TamrelEd>;
using cd = std::complex<double>;
constexpr double kPi = 3.141592653589793;

// Gauss-Hermite nodes and weights for the standard normal (Golub-Welsch).
struct GaussHermite {
    std::vector<double> x, w;
    explicit GaussHermite(int n) {
        Eigen::MatrixXd J = Eigen::MatrixXd::Zero(n, n);
        for (int i = 1; i < n; ++i) J(i, i - 1) = J(i - 1, i) = std::sqrt(static_cast<double>(i));
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(J);
        for (int i = 0; i < n; ++i) {
            x.push_back(es.eigenvalues()(i));
            const double v = es.eigenvectors()(0, i);
            w.push_back(v * v);
        }
    }
    // E[f(Z)], Z standard normal.
    cd mean(const std::function<cd(double)>& f) const {
        cd s = 0;
        for (size_t i = 0; i < x.size(); ++i) s += w[i] * f(x[i]);
        return s;
    }
};

double wrap(double a) { return std::remainder(a, 2 * kPi); }

// One peak with one signal on a grid of `np` points; damping 1, F = 1.
struct Fixture {
    std::unique_ptr<St> st = korva::fit::make_state<TamrelEd>();
    ModelWork w;
    double x[100] = {};
    int np;
    Fixture(int order, char letter, int npts = 5) : np(npts) {
        St& s = *st;
        s.piuedge.nxas = 1;
        s.ggg.npeaks = 1;
        s.ggg.nsignals = 1;
        s.ggg.order(1) = order;
        s.npath.n(1) = 1;
        s.nongau.letter(1) = letter;
        s.escale.edge(1) = 1;
        s.escale.npts(1) = npts;
        s.escale.first(1) = 1;
        s.adeg.deg(1) = 1;
        s.adeg.plen(1) = 5;
        s.para.A(1) = 1;
        s.para.cn(1) = 1;
        s.coord.CN(1) = 1;
        s.s02.par(1) = 1;
        x[0] = 1;
        for (int i = 1; i <= npts; ++i) {
            s.chin.mfp(i, 1) = 1e300;
            s.res.term(i, 1) = 0;
            s.escale.k(i, 1) = 1 + 0.2 * i;
        }
    }
    void point(int i, double a0, double p0, std::initializer_list<double> da, std::initializer_list<double> dp) {
        st->amfas.t(i, 1, 1) = a0;
        st->amfas.t(i, 1, 2) = p0;
        int c = 1;
        for (double v : da) st->amfad.t(i, 1, c++) = v;
        c = 7;
        for (double v : dp) st->amfad.t(i, 1, c++) = v;
    }
    std::pair<std::vector<double>, std::vector<double>> run() {
        std::vector<double> a(np + 1), p(np + 1);
        korva::fit::theosig_grid(*st, w, 1, 1, x, a.data(), p.data());
        return {a, p};
    }
};

struct G2Case {
    double s2, delta, a0, a1, a2, p0, p1, p2;
};

// A G-shaped g2 signal equals the Gauss-Hermite average of the quadratic
// Taylor model A(r) exp(i phi(r)) about the file distance.
TEST(SignalShapes, G2GaussianAgainstGaussHermite) {
    const GaussHermite gh(80);
    const G2Case cases[] = {
        {0.0, 0.0, 0.4, -0.1, 0.05, 1.0, 9.6, 0.0},      {0.01, 0.0, 0.4, -0.1, 0.05, 1.0, 9.6, 0.0},
        {0.02, 0.05, 0.4, -0.2, 0.3, 2.0, 12.0, -0.5},   {0.03, -0.1, 0.2, 0.05, -0.4, -1.0, 15.0, 3.0},
        {0.005, 0.2, 1.0, -1.0, 2.0, 0.3, 20.0, 10.0},   {0.05, 0.0, 0.3, 0.1, 0.1, 0.0, 8.0, -20.0},
    };
    for (const auto& c : cases) {
        Fixture f(2, 'G', 1);
        const double rf = 4.8;
        f.st->sig.fcoord(1, 1) = rf;
        f.st->sig.coord(1, 1) = rf + c.delta;
        f.st->sig.cov(1, 1, 1) = c.s2;
        f.point(1, c.a0, c.p0, {c.a1, c.a2}, {c.p1, c.p2});
        auto [a, p] = f.run();
        const cd avg = gh.mean([&](double z) {
            const double d = c.delta + std::sqrt(c.s2) * z;  // r - file distance
            const double A = c.a0 + c.a1 * d + 0.5 * c.a2 * d * d;
            const double ph = c.p0 + c.p1 * d + 0.5 * c.p2 * d * d;
            return A * std::exp(cd(0, ph));
        });
        EXPECT_NEAR(a[1], std::abs(avg), 1e-12 + 1e-10 * std::abs(avg)) << c.s2 << " " << c.delta;
        EXPECT_NEAR(wrap(p[1] - std::arg(avg)), 0.0, 1e-10) << c.s2 << " " << c.delta;
    }
}

// The first-order letter g is the Gaussian average of the linear model.
TEST(SignalShapes, G2FirstOrderAgainstGaussHermite) {
    const GaussHermite gh(60);
    Fixture f(2, 'g', 1);
    const double s2 = 0.02, delta = 0.07;
    f.st->sig.fcoord(1, 1) = 4.8;
    f.st->sig.coord(1, 1) = 4.8 + delta;
    f.st->sig.cov(1, 1, 1) = s2;
    f.point(1, 0.4, 0.5, {-0.3, 5.0}, {11.0, 7.0});  // second derivatives ignored by g
    auto [a, p] = f.run();
    const cd avg = gh.mean([&](double z) {
        const double d = delta + std::sqrt(s2) * z;
        return (0.4 - 0.3 * d) * std::exp(cd(0, 0.5 + 11.0 * d));
    });
    EXPECT_NEAR(a[1], std::abs(avg), 1e-12);
    EXPECT_NEAR(wrap(p[1] - std::arg(avg)), 0.0, 1e-10);
}

// The gamma-like shape E against numerical integration over the gamma
// distribution of mean R, variance sigma^2 and skewness beta (linear model,
// for which the shape is exact), in both forms of its exponent.
TEST(SignalShapes, G2GammaLikeAgainstIntegration) {
    for (double beta : {0.3, 0.02, -0.25}) {
        Fixture f(2, 'E', 1);
        const double s2 = 0.015, delta = 0.03, a0 = 0.35, a1 = -0.2, p0 = 0.4, p1 = 10.0;
        f.st->sig.fcoord(1, 1) = 4.8;
        f.st->sig.coord(1, 1) = 4.8 + delta;
        f.st->sig.cov(1, 1, 1) = s2;
        f.st->nongau.val(1, 1) = beta;
        f.point(1, a0, p0, {a1, 0.0}, {p1, 0.0});
        auto [a, p] = f.run();
        // r - R = sign(beta) (Y - P theta), Y ~ Gamma(P, theta), P = 4/beta^2, theta = s|beta|/2.
        const double P = 4 / (beta * beta), th = std::sqrt(s2) * std::fabs(beta) / 2, sg = beta > 0 ? 1 : -1;
        const double lg = std::lgamma(P);
        auto dens = [&](double y) { return std::exp((P - 1) * std::log(y) - y / th - lg - P * std::log(th)); };
        auto part = [&](bool im) {
            auto fn = [&](double y) {
                const double d = delta + sg * (y - P * th);
                const cd v = (a0 + a1 * d) * std::exp(cd(0, p0 + p1 * d)) * dens(y);
                return im ? v.imag() : v.real();
            };
            const double m = P * th, sd = std::sqrt(P) * th;
            return boost::math::quadrature::gauss_kronrod<double, 61>::integrate(fn, std::max(0.0, m - 40 * sd),
                                                                                 m + 40 * sd, 15, 1e-13);
        };
        const cd avg(part(false), part(true));
        EXPECT_NEAR(a[1], std::abs(avg), 1e-9) << beta;
        EXPECT_NEAR(wrap(p[1] - std::arg(avg)), 0.0, 1e-8) << beta;
    }
    // Below |beta| = 0.01 the series form is used: it tends to the Gaussian.
    Fixture e(2, 'E', 1), g(2, 'G', 1);
    for (Fixture* f : {&e, &g}) {
        f->st->sig.fcoord(1, 1) = 4.8;
        f->st->sig.coord(1, 1) = 4.8;
        f->st->sig.cov(1, 1, 1) = 0.015;
        f->st->nongau.val(1, 1) = 0.005;
        f->point(1, 0.35, 0.4, {-0.2, 0.0}, {10.0, 0.0});
    }
    auto [ae, pe] = e.run();
    auto [ag, pg] = g.run();
    EXPECT_NEAR(ae[1] / ag[1], 1.0, 1e-3);
    EXPECT_NEAR(wrap(pe[1] - pg[1]), 0.0, 2e-3);
}

// Cumulant expansion with zero third and fourth cumulants is the Gaussian
// (phase second derivative 0, where the two expansions coincide).
TEST(SignalShapes, G2CumulantWithZeroCumulantsIsGaussian) {
    Fixture c(2, 'C', 1), g(2, 'G', 1);
    for (Fixture* f : {&c, &g}) {
        f->st->sig.fcoord(1, 1) = 4.8;
        f->st->sig.coord(1, 1) = 4.9;
        f->st->sig.cov(1, 1, 1) = 0.02;
        f->point(1, 0.35, 0.4, {-0.2, 0.7}, {10.0, 0.0});
    }
    auto [ac, pc] = c.run();
    auto [ag, pg] = g.run();
    EXPECT_NEAR(ac[1], ag[1], 1e-13);
    EXPECT_NEAR(wrap(pc[1] - pg[1]), 0.0, 1e-13);
}

// A zero amplitude at a grid point gives amplitude 0 there, never NaN.
TEST(SignalShapes, ZeroAmplitudeGivesNoNan) {
    for (char L : {'G', 'g', 'E', 'C'}) {
        Fixture f(2, L, 2);
        f.st->sig.fcoord(1, 1) = 4.8;
        f.st->sig.coord(1, 1) = 4.8;
        f.st->sig.cov(1, 1, 1) = 0.01;
        f.st->nongau.val(1, 1) = 0.2;
        f.point(1, 0.0, 0.5, {0.0, 0.0}, {10.0, 1.0});
        f.point(2, 0.3, 0.5, {0.1, 0.0}, {10.0, 1.0});
        auto [a, p] = f.run();
        EXPECT_EQ(a[1], 0.0) << L;
        EXPECT_TRUE(std::isfinite(p[1])) << L;
        EXPECT_GT(a[2], 0.0) << L;
    }
    // A negative variance gives no meaningful average: 0, not NaN.
    Fixture f(2, 'E', 1);
    f.st->sig.cov(1, 1, 1) = -0.01;
    f.st->nongau.val(1, 1) = 0.2;
    f.point(1, 0.3, 0.5, {0.1, 0.0}, {10.0, 1.0});
    auto [a, p] = f.run();
    EXPECT_TRUE(std::isfinite(a[1]));
    EXPECT_TRUE(std::isfinite(p[1]));
}

TEST(SignalShapes, G2DampingLimitGivesZeroAmplitudeAndAPhase) {
    Fixture f(2, 'G', 1);
    f.st->sig.cov(1, 1, 1) = 140.0 / 100.0;  // dw/2 = 70 with phi' = 10
    f.point(1, 0.3, 0.5, {0.0, 0.0}, {10.0, 0.0});
    auto [a, p] = f.run();
    EXPECT_EQ(a[1], 0.0);
    EXPECT_NEAR(p[1], 0.5, 1e-15);
}

// Three- and four-body Gaussian shapes: the exact average of the linear model
// over a multivariate normal (product Gauss-Hermite with a Cholesky factor).
TEST(SignalShapes, G3AndG4GaussianAgainstMultivariateQuadrature) {
    const GaussHermite gh(90);
    for (int order : {3, 4}) {
        const int m = order == 3 ? 3 : 6;
        Fixture f(order, 'G', 1);
        Eigen::MatrixXd L(m, m);
        L.setZero();
        for (int i = 0; i < m; ++i)
            for (int j = 0; j <= i; ++j) L(i, j) = (i == j) ? 0.1 + 0.02 * i : 0.01 * (i - j);
        const Eigen::MatrixXd M = L * L.transpose();
        double dl[6], da[6], dp[6];
        for (int c = 0; c < m; ++c) {
            dl[c] = 0;  // the shape's b uses the file amplitude: exact without a shift
            da[c] = -0.05 * (c + 1);
            dp[c] = 3.0 + c;
            f.st->sig.fcoord(1, c + 1) = 4;
            f.st->sig.coord(1, c + 1) = 4 + dl[c];
            f.st->amfad.t(1, 1, c + 1) = da[c];
            f.st->amfad.t(1, 1, 7 + c) = dp[c];
            for (int d = 0; d < m; ++d) f.st->sig.cov(1, c + 1, d + 1) = M(c, d);
        }
        f.st->amfas.t(1, 1, 1) = 0.5;
        f.st->amfas.t(1, 1, 2) = 0.3;
        auto [a, p] = f.run();
        // Nested product rule over m standard normals (12^m points for m <= 6 is too many:
        // the model is linear, so only the projection onto phi' and A' matters; use the
        // exact one-dimensional reduction along the combined direction as the quadrature).
        // Linear model: A0 + A'.d, phi0 + phi'.d with d ~ N(dl, M).
        Eigen::VectorXd vp(m), va(m);
        for (int c = 0; c < m; ++c) { vp(c) = dp[c]; va(c) = da[c]; }
        const double sp = vp.dot(M * vp), cov_ap = va.dot(M * vp), sa = va.dot(M * va);
        // (u, v) = (phi'.z, A'.z) is bivariate normal: integrate with 2-D Gauss-Hermite.
        const double rho = cov_ap / std::sqrt(sp * sa);
        cd avg = 0;
        double sh_a = 0, sh_p = 0;
        for (int c = 0; c < m; ++c) { sh_a += da[c] * dl[c]; sh_p += dp[c] * dl[c]; }
        for (size_t i = 0; i < gh.x.size(); ++i)
            for (size_t j = 0; j < gh.x.size(); ++j) {
                const double z1 = gh.x[i], z2 = gh.x[j];
                const double u = std::sqrt(sp) * z1, v = std::sqrt(sa) * (rho * z1 + std::sqrt(1 - rho * rho) * z2);
                avg += gh.w[i] * gh.w[j] * (0.5 + sh_a + v) * std::exp(cd(0, 0.3 + sh_p + u));
            }
        EXPECT_NEAR(a[1], std::abs(avg), 1e-12) << order;
        EXPECT_NEAR(wrap(p[1] - std::arg(avg)), 0.0, 1e-12) << order;
    }
}

TEST(SignalShapes, G3AndG4ShiftWithoutDisorderIsTheFirstOrderTaylorStep) {
    for (int order : {3, 4}) {
        Fixture f(order, 'G', 1);
        f.point(1, 0.5, 0.3, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {1, 2, 3, 4, 5, 6});
        double sa = 0, sp = 0;
        for (int c = 1; c <= (order == 3 ? 3 : 6); ++c) {
            f.st->sig.fcoord(1, c) = 4;
            f.st->sig.coord(1, c) = 4 + 0.01 * c;
            sa += 0.1 * c * 0.01 * c;
            sp += c * 0.01 * c;
        }
        auto [a, p] = f.run();
        EXPECT_NEAR(a[1], 0.5 + sa, 1e-13);
        EXPECT_NEAR(p[1], 0.3 + sp, 1e-13);
    }
}

TEST(SignalShapes, G3AndG4WithoutDisorderOrShiftReproduceTheFile) {
    for (int order : {3, 4})
        for (char L : {'G', 'C'}) {
            Fixture f(order, L, 1);
            f.point(1, 0.5, 0.3, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {1, 2, 3, 4, 5, 6});
            auto [a, p] = f.run();
            EXPECT_EQ(a[1], 0.5);
            EXPECT_EQ(p[1], 0.3);
        }
}

// Special geometries on their defining distributions: bending of a collinear
// chain (2-D Gaussian, quadratic in the bend), an extremal dihedral angle
// (1-D Gaussian, quadratic in the angle) and an equilateral triangle whose
// three sides move together.
TEST(SignalShapes, SpecialGeometriesOnTheirDefiningCases) {
    const GaussHermite gh(60);
    // 1-D average over the bend b of E[f(b)] for b = |u|^2/2 ... expressed through
    // u1, u2 ~ N(0, gamma) each: rho = (u1^2 + u2^2)/2.
    auto bend2 = [&](double gam, const std::function<cd(double)>& f) {
        cd s = 0;
        for (size_t i = 0; i < gh.x.size(); ++i)
            for (size_t j = 0; j < gh.x.size(); ++j) {
                const double u1 = std::sqrt(gam) * gh.x[i], u2 = std::sqrt(gam) * gh.x[j];
                s += gh.w[i] * gh.w[j] * f(0.5 * (u1 * u1 + u2 * u2));
            }
        return s;
    };
    const double A0 = 0.5, P0 = 0.2;
    {  // g4 S: bonds 2-3 and 3-4 collinear, bend in coordinate 5 (amplitude term exact).
        Fixture f(4, 'S', 1);
        const double gam = 0.004, a5 = -2.0, p5 = 30.0;
        f.st->sig.cov(1, 5, 5) = gam;
        f.point(1, A0, P0, {0, 0, 0, 0, a5, 0}, {0, 0, 0, 0, p5, 0});
        auto [a, p] = f.run();
        // rho = (u1^2 + u2^2)/2 has mean gamma: A = A0 + a5 rho, phi = P0 + p5 rho.
        const cd avg = bend2(gam, [&](double r) { return (A0 + a5 * r) * std::exp(cd(0, P0 + p5 * r)); });
        EXPECT_NEAR(a[1], std::abs(avg), 1e-12);
        EXPECT_NEAR(wrap(p[1] - std::arg(avg)), 0.0, 1e-12);
    }
    {  // g4 T: the same with coordinate 3.
        Fixture f(4, 'T', 1);
        const double gam = 0.003, a3 = 1.5, p3 = -25.0;
        f.st->sig.cov(1, 3, 3) = gam;
        f.point(1, A0, P0, {0, 0, a3, 0, 0, 0}, {0, 0, p3, 0, 0, 0});
        auto [a, p] = f.run();
        const cd avg = bend2(gam, [&](double r) { return (A0 + a3 * r) * std::exp(cd(0, P0 + p3 * r)); });
        EXPECT_NEAR(a[1], std::abs(avg), 1e-12);
        EXPECT_NEAR(wrap(p[1] - std::arg(avg)), 0.0, 1e-12);
    }
    {  // g3 L: collinear triangle, bend in coordinate 3 (phase term; amplitude derivative 0).
        Fixture f(3, 'L', 1);
        const double gam = 0.005, p3 = 40.0;
        f.st->sig.cov(1, 3, 3) = gam;
        f.point(1, A0, P0, {0, 0, 0}, {0, 0, p3});
        auto [a, p] = f.run();
        const cd avg = bend2(gam, [&](double r) { return A0 * std::exp(cd(0, P0 + p3 * r)); });
        EXPECT_NEAR(a[1], std::abs(avg), 1e-12);
        EXPECT_NEAR(wrap(p[1] - std::arg(avg)), 0.0, 1e-12);
    }
    {  // g4 D: extremal dihedral angle, A and phi quadratic in the angle psi ~ N(0, gamma).
        Fixture f(4, 'D', 1);
        const double gam = 0.01, a6 = 0.8, p6 = 20.0;
        f.st->sig.cov(1, 6, 6) = gam;
        f.point(1, A0, P0, {0, 0, 0, 0, 0, a6}, {0, 0, 0, 0, 0, p6});
        auto [a, p] = f.run();
        const cd avg = gh.mean([&](double z) {
            const double s = std::sqrt(gam) * z;
            return (A0 + 0.5 * a6 * s * s) * std::exp(cd(0, P0 + 0.5 * p6 * s * s));
        });
        EXPECT_NEAR(a[1], std::abs(avg), 1e-12);
        EXPECT_NEAR(wrap(p[1] - std::arg(avg)), 0.0, 1e-12);
    }
    {  // g4 L: both bends, independent.
        Fixture f(4, 'L', 1);
        const double g3 = 0.003, g5 = 0.002;
        f.st->sig.cov(1, 3, 3) = g3;
        f.st->sig.cov(1, 5, 5) = g5;
        f.point(1, A0, P0, {0, 0, 0.7, 0, -0.9, 0}, {0, 0, 20.0, 0, 15.0, 0});
        auto [a, p] = f.run();
        cd avg = 0;
        // Product of the two bends: E[(A0 + a3 r3 + a5 r5) e^{i(P0 + p3 r3 + p5 r5)}].
        const cd e3 = bend2(g3, [&](double r) { return std::exp(cd(0, 20.0 * r)); });
        const cd e5 = bend2(g5, [&](double r) { return std::exp(cd(0, 15.0 * r)); });
        const cd m3 = bend2(g3, [&](double r) { return r * std::exp(cd(0, 20.0 * r)); });
        const cd m5 = bend2(g5, [&](double r) { return r * std::exp(cd(0, 15.0 * r)); });
        avg = std::exp(cd(0, P0)) * (A0 * e3 * e5 + 0.7 * m3 * e5 - 0.9 * e3 * m5);
        EXPECT_NEAR(a[1], std::abs(avg), 1e-12);
        EXPECT_NEAR(wrap(p[1] - std::arg(avg)), 0.0, 1e-12);
    }
    {  // g3 Q: equilateral triangle, S = d1 + d2 + d3 ~ N(3 delta, 3 M11 + 6 M12).
        Fixture f(3, 'Q', 1);
        const double m11 = 0.01, m12 = 0.004, delta = 0.0, a1 = -0.1, p1 = 4.0;
        f.st->sig.cov(1, 1, 1) = m11;
        f.st->sig.cov(1, 1, 2) = m12;
        f.st->sig.coord(1, 1) = 4 + delta;
        f.st->sig.fcoord(1, 1) = 4;
        f.point(1, A0, P0, {a1, 0, 0}, {p1, 0, 0});
        auto [a, p] = f.run();
        const double s = 3 * m11 + 6 * m12;
        const cd avg = gh.mean([&](double z) {
            const double S = 3 * delta + std::sqrt(s) * z;
            return (A0 + a1 * S) * std::exp(cd(0, P0 + p1 * S));
        });
        EXPECT_NEAR(a[1], std::abs(avg), 1e-12);
        EXPECT_NEAR(wrap(p[1] - std::arg(avg)), 0.0, 1e-12);
    }
}

TEST(SignalShapes, PhaseUnwrappingCountsTurns) {
    double ak[4] = {0, 0, 1, 2}, ph[4] = {0, 0, 0.5, 0.5 - 2 * kPi};
    int jumps = 0;
    korva::fit::piadj(1, 3, ak, ph, 0.0, 2 * kPi, [&](int, long) { ++jumps; });
    EXPECT_NEAR(ph[3], 0.5, 1e-15);
    EXPECT_EQ(jumps, 0);
    double ph2[3] = {0, 0, 5 * 2 * kPi};
    double ak2[3] = {0, 0, 1};
    long turns = 0;
    korva::fit::piadj(1, 2, ak2, ph2, 0.0, 2 * kPi, [&](int, long n) { turns = n; ++jumps; });
    EXPECT_EQ(jumps, 1);
    EXPECT_EQ(turns, -5);
    EXPECT_NEAR(ph2[2], 0.0, 1e-12);
}

// Every letter, upper and lower case, on every order: the synthesis stops
// for a letter exactly when the table of peak distributions has none of that
// letter for the order, and gives a finite value otherwise.
TEST(SignalShapes, ExactlyTheLettersOfTheDistributionTable) {
    int known = 0;
    for (int order = 2; order <= 4; ++order) {
        Fixture f(order, ' ', 1);
        for (int c = 1; c <= 6; ++c) {
            f.st->sig.coord(1, c) = 0.01 * c;
            f.st->sig.cov(1, c, c) = 0.002 * c;
            f.st->nongau.val(1, c) = 0.1;
            f.st->nongau.val(1, 6 + c) = 0.05;
        }
        f.point(1, 0.4, 1.0, {-0.05, -0.1, -0.15, -0.2, -0.25, -0.3}, {3, 4, 5, 6, 7, 8});
        for (int i = 0; i < 52; ++i) {
            const char letter = static_cast<char>(i < 26 ? 'A' + i : 'a' + i - 26);
            f.st->nongau.letter(1) = letter;
            f.w = ModelWork{};
            std::vector<double> a;
            const auto msg = korva_test::stop_message([&] { a = f.run().first; });
            const std::string what = std::string(1, letter) + " for order " + std::to_string(order);
            if (korva::fit::find_distribution(letter, order)) {
                ++known;
                EXPECT_FALSE(msg) << what << ": " << msg.value_or("");
                ASSERT_EQ(a.size(), 2u) << what;
                EXPECT_NE(a[1], 0.0) << what;
                EXPECT_TRUE(std::isfinite(a[1])) << what;
                EXPECT_EQ(f.w.nonfinite, 0) << what;
            } else {
                ASSERT_TRUE(msg) << what;
                EXPECT_NE(msg->find("not available for g"), std::string::npos) << *msg;
            }
        }
    }
    // g G E C for pairs; g G C L Q for triangles; g G C L T S D for four atoms.
    EXPECT_EQ(known, 4 + 5 + 7);
}

}  // namespace
