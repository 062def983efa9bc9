// Edge analysis, the solver and the background fit.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <vector>

#include "reduction/edge/tests/support.h"
#include "reduction/edge/tests/synthetic.h"

using namespace korva::reduction;
using namespace reduction_test;

TEST(Simq, AgreesWithPivotedLU) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int n : {1, 3, 5, 11, 15}) {
        Eigen::MatrixXd m(n, n);
        Eigen::VectorXd b(n);
        for (int i = 0; i < n; ++i) {
            b(i) = u(gen);
            for (int j = 0; j < n; ++j) m(i, j) = u(gen);
        }
        std::vector<double> a(m.data(), m.data() + n * n), x(b.data(), b.data() + n);
        ASSERT_EQ(simq(a.data(), x.data(), n), korva::SolveResult::solved);
        const Eigen::VectorXd ref = m.partialPivLu().solve(b);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], ref(i), 1e-9 * (1 + std::fabs(ref(i)))) << n;
    }
    double zero_col[9] = {1, 2, 3, 0, 0, 0, 4, 5, 6}, b[3] = {1, 1, 1};
    EXPECT_EQ(simq(zero_col, b, 3), korva::SolveResult::singular);
}

namespace {

// A spectrum whose derivative between neighbours is given: A(i+1) = A(i) +
// D(i) h, energies E(1) + (i-1) h (keV), plus a line s E + c.
template <class Ed>
Spectrum<Ed> from_derivative(const std::vector<double>& d, double e1, double h, double s = 0,
                             double c = 0) {
    Spectrum<Ed> sp;
    sp.n = static_cast<int>(d.size()) + 1;
    sp.resize(sp.n);
    sp.file = "test";
    double a = 0;
    for (int i = 1; i <= sp.n; ++i) {
        const double e = e1 + (i - 1) * h;
        sp.e[i] = static_cast<typename Ed::real>(e);
        sp.a[i] = static_cast<typename Ed::real>(a + s * e + c);
        if (i <= static_cast<int>(d.size())) a += d[i - 1] * h;
    }
    return sp;
}

// Pre-edge zeros, an edge shape, then a slow fall that turns negative.
std::vector<double> edge_shape(std::vector<double> peak, int pre = 20, int post = 30) {
    std::vector<double> d(pre, 0.0);
    d.insert(d.end(), peak.begin(), peak.end());
    for (int i = 0; i < post; ++i) d.push_back(-0.05 - 0.001 * i);
    return d;
}

// Vertex of the parabola through three equally spaced points (spacing h),
// relative to the middle one.
double vertex3(double ym, double y0, double yp, double h) { return 0.5 * h * (ym - yp) / (ym - 2 * y0 + yp); }

}  // namespace

TEST(EdgeAnalysis, EdgeRegionAndVertex) {
    // A soft-X-ray edge near 0.92 keV: the 20 points of 1 eV before it reach
    // more than 0.5 % below the edge, the pre-edge region every spectrum needs.
    const double h = 0.001, e1 = 0.9;
    struct Case {
        const char* what;
        std::vector<double> peak;
        int i1, i2, m;  // expected region and maximum (derivative indices)
    };
    // Indices: 20 leading zeros, so the peak values start at index 21.
    const Case cases[] = {
        {"three points above 0.8", {0.1, 0.5, 0.9, 1.0, 0.85, 0.3, 0.1}, 23, 25, 24},
        {"one point widened to three", {0.1, 0.5, 1.0, 0.5, 0.1}, 22, 24, 23},
        {"two points widened below", {0.1, 0.5, 0.9, 1.0, 0.3, 0.1}, 22, 24, 24},
        {"five points by least squares", {0.1, 0.82, 0.9, 1.0, 0.95, 0.81, 0.3}, 22, 26, 24},
        {"equal maxima: the first", {0.1, 1.0, 0.5, 1.0, 0.1}, 21, 23, 22},
    };
    for (const Case& k : cases) {
        auto sp = from_derivative<RiboltEdition>(edge_shape(k.peak), e1, h);
        Edge<RiboltEdition> ed;
        Captured c = captured([&] { analyse_edge(sp, ed); });
        ASSERT_EQ(c.error, "") << k.what;
        EXPECT_EQ(ed.m, k.m) << k.what;
        EXPECT_EQ(ed.i1, k.i1) << k.what;
        EXPECT_EQ(ed.i2, k.i2) << k.what;
        const double emax = e1 + (k.m - 0.5) * h;
        double e0;
        if (k.i2 - k.i1 == 2) {
            const int mid = k.i1 + 1;
            e0 = e1 + (mid - 0.5) * h +
                 vertex3(sp.a[mid] - sp.a[mid - 1], sp.a[mid + 1] - sp.a[mid], sp.a[mid + 2] - sp.a[mid + 1], h);
        } else {
            // Least-squares parabola by QR, an independent solver.
            const int np = k.i2 - k.i1 + 1;
            Eigen::MatrixXd a(np, 3);
            Eigen::VectorXd y(np);
            for (int j = 0; j < np; ++j) {
                const double x = e1 + (k.i1 + j - 0.5) * h - emax;
                a(j, 0) = x * x;
                a(j, 1) = x;
                a(j, 2) = 1;
                y(j) = (sp.a[k.i1 + j + 1] - sp.a[k.i1 + j]) / h;
            }
            const Eigen::Vector3d p = a.colPivHouseholderQr().solve(y);
            e0 = emax - p(1) / (2 * p(0));
        }
        EXPECT_NEAR(ed.e0, e0, 1e-9) << k.what;
        // Wave numbers and the first point above the edge.
        EXPECT_TRUE(sp.e[ed.ne0] > ed.e0 && sp.e[ed.ne0 - 1] <= ed.e0) << k.what;
        EXPECT_NEAR(ed.k[ed.ne0], std::sqrt(263.0 * (sp.e[ed.ne0] - ed.e0)), 1e-12);
    }
}

TEST(EdgeAnalysis, WhiteLineAtTheDerivativeZero) {
    // Derivative 1, 0.5, then -0.5: the zero lies a third of the way from
    // M(i-1) to M(i); the parabola through the absorption moves it to its
    // vertex.
    const double h = 0.001;
    auto sp = from_derivative<RiboltEdition>(
        {0, 0, 0, 0, 0, 0, 0.1, 0.5, 1.0, 0.5, -0.5, -0.6, -0.6, -0.6, -0.6}, 0.9, h);
    Edge<RiboltEdition> ed;
    ASSERT_EQ(captured([&] { analyse_edge(sp, ed); }).error, "");
    // Absorption at points 11, 12, 13 (x from point 12): parabola vertex.
    const double v = vertex3(sp.a[10], sp.a[11], sp.a[12], h);
    EXPECT_NEAR(ed.ewl, sp.e[11] + v, 1e-12);
    const double c1 = (sp.a[10] - 2 * sp.a[11] + sp.a[12]) / (2 * h * h);
    EXPECT_NEAR(ed.hwl, sp.a[11] - c1 * v * v, 1e-12);
}

TEST(EdgeAnalysis, PreEdgeLineLeavesOutPointOneAndTakesTheFirstBeyond) {
    // A line s E + c everywhere except a spoiled point 1; the line comes
    // back exactly.
    const double s = -0.02, c = 6.5;
    for (bool quom : {false, true}) {
        std::vector<double> d = edge_shape({0.1, 0.5, 1.0, 0.5, 0.1}, 80, 60);
        if (quom) {
            auto sp = from_derivative<QuomEdition>(d, 8.9, 0.001, s, c);
            sp.a[1] += 1.0f;
            Edge<QuomEdition> ed;
            ASSERT_EQ(captured([&] { analyse_edge(sp, ed); }).error, "");
            EXPECT_NEAR(ed.s, s, 2e-3);
            EXPECT_NEAR(ed.c, c, 2e-2);
            EXPECT_FLOAT_EQ(ed.elim, ed.e0 - 0.005f * ed.e0);
            EXPECT_TRUE(sp.e[ed.ipre] <= ed.elim && sp.e[ed.ipre + 1] > ed.elim);
        } else {
            auto sp = from_derivative<RiboltEdition>(d, 8.9, 0.001, s, c);
            sp.a[1] += 1.0;
            Edge<RiboltEdition> ed;
            ASSERT_EQ(captured([&] { analyse_edge(sp, ed); }).error, "");
            EXPECT_NEAR(ed.s, s, 1e-7);
            EXPECT_NEAR(ed.c, c, 1e-6);
            // j05: first derivative above 0.05 of the largest, index 81.
            EXPECT_DOUBLE_EQ(ed.elim, sp.e[1] + 0.800000011920929 * (sp.e[81] - sp.e[1]));
            EXPECT_TRUE(sp.e[ed.ipre] <= ed.elim && sp.e[ed.ipre + 1] > ed.elim);
            EXPECT_NEAR(sp.x[10], 0.0, 1e-9);
            EXPECT_NEAR(sp.x[1], 1.0, 1e-9);
        }
    }
}

TEST(EdgeAnalysis, QuomPassesOverEqualEnergies) {
    auto sp = from_derivative<QuomEdition>(edge_shape({0.1, 0.5, 1.0, 0.5, 0.1}, 80), 8.9, 0.001);
    sp.e[6] = sp.e[5];  // the derivative of index 5 is not stored
    Edge<QuomEdition> ed;
    ASSERT_EQ(captured([&] { analyse_edge(sp, ed); }).error, "");
    EXPECT_FLOAT_EQ(ed.d[5], -ed.s);
    EXPECT_EQ(ed.m, 83);
}

TEST(EdgeAnalysis, EdgesThatCannotBeAnalysedStop) {
    struct Case {
        const char* what;
        std::vector<double> d;
        const char* message;
    };
    const Case cases[] = {
        {"edge at the first point", {1.0, 0.5, 0.2, -0.1, -0.2, -0.3}, "end of the data"},
        {"edge at the last point", {0, 0, 0, 0, 0.1, 0.3, 1.0}, "end of the data"},
        {"no white line", {0, 0, 0, 0.1, 0.5, 1.0, 0.5, 0.2, 0.1}, "never turns negative"},
        {"no rise", {0, -0.1, -0.1, -0.1, -0.1}, "never rises"},
        {"too few points", {1, 2}, "at least 4"},
    };
    for (const Case& k : cases) {
        auto sp = from_derivative<RiboltEdition>(k.d, 8.9, 0.001);
        Edge<RiboltEdition> ed;
        Captured c = captured([&] { analyse_edge(sp, ed); });
        EXPECT_NE(c.error.find(k.message), std::string::npos) << k.what << ": " << c.error;
    }
    // Pre-edge line with one point: the edge so close to the start that only
    // point 2 lies before the quom limit 0.995 E0.  No pre-edge region, in
    // both programs.
    auto sp = from_derivative<QuomEdition>({0.1, 1.0, 0.1, -0.2, -0.3, -0.3}, 8.9, 0.01);
    Edge<QuomEdition> ed;
    Captured c = captured([&] { analyse_edge(sp, ed); });
    EXPECT_NE(c.error.find("the data have no pre-edge region"), std::string::npos) << c.error;
    auto rb = from_derivative<RiboltEdition>({0.1, 1.0, 0.1, -0.2, -0.3, -0.3}, 8.9, 0.01);
    Edge<RiboltEdition> er;
    c = captured([&] { analyse_edge(rb, er); });
    EXPECT_NE(c.error.find("the data have no pre-edge region"), std::string::npos) << c.error;
}

namespace {

// Background fit on a spectrum that the basis spans exactly.
struct BgCase {
    double range;    // keV above E0 of the last point
    int np, nbkg;
    std::vector<double> inner;  // inner knots above E0, keV
};

}  // namespace

TEST(EdgeBackground, KnotsCountsAndAnExactFit) {
    const BgCase cases[] = {
        {0.15, 1, 3, {}},
        {0.2, 1, 3, {}},
        {0.5, 2, 5, {0.35 * 0.5}},
        {1.0, 4, 9, {0.1, 0.25, 0.55}},
        {1.5, 5, 11, {0.08 * 1.5, 0.2 * 1.5, 0.45 * 1.5, 0.75 * 1.5}},
    };
    for (const BgCase& k : cases) {
        // E0 at the vertex of a symmetric derivative peak (index 100.5),
        // 50 eV of pre-edge before it (more than 0.5 % of E0).
        const double h = 0.0005, e1 = 8.91;
        std::vector<double> d(100, 0.0);
        for (double v : {0.3, 0.9, 1.0, 0.9, 0.3}) d.push_back(v);
        Spectrum<RiboltEdition> sp;
        const int n = 105 + static_cast<int>(std::lround((k.range - 0.002) / h)) + 1;
        std::vector<double> dd = d;
        while (static_cast<int>(dd.size()) < n - 1) dd.push_back(-0.02);
        sp = from_derivative<RiboltEdition>(dd, e1, h);
        Edge<RiboltEdition> ed;
        ASSERT_EQ(captured([&] { analyse_edge(sp, ed); }).error, "");
        // Replace the post-edge part by jump (1 - 8/3 x/E0) + 0.3 x^2 plus
        // truncated cubes: fitted exactly, whatever the weights.
        Background<RiboltEdition> bg;
        sp.n = n;
        Captured c = captured([&] { fit_background(sp, ed, bg); });  // knots first
        ASSERT_EQ(c.error, "");
        EXPECT_EQ(bg.np, k.np) << k.range;
        EXPECT_EQ(bg.nbkg, k.nbkg) << k.range;
        for (size_t j = 0; j < k.inner.size(); ++j)
            EXPECT_NEAR(bg.t(static_cast<int>(j) + 2) - ed.e0, k.inner[j] * (sp.e[n] - ed.e0) / k.range, 1e-6);
        EXPECT_NEAR(bg.t(1) - ed.e0, 0.03, 1e-8);
        for (int i = 1; i <= n; ++i) {
            const double x = sp.e[i] - ed.e0;
            double v = 1.2 * (1 - 2.6666667461395264 * x / ed.e0) + 0.3 * x * x;
            for (size_t j = 0; j < k.inner.size(); ++j) v += 0.1 * std::pow(std::max(0.0, sp.e[i] - bg.t(static_cast<int>(j) + 2)), 3);
            sp.x[i] = v;
        }
        c = captured([&] { fit_background(sp, ed, bg); });
        ASSERT_EQ(c.error, "");
        EXPECT_NEAR(bg.jump, 1.2, 1e-6) << k.range;
        EXPECT_NEAR(bg.value(0.1), sp.x[1] * 0 + 1.2 * (1 - 2.6666667461395264 * 0.1 / ed.e0) + 0.003 +
                                        [&] {
                                            double t = 0;
                                            for (size_t j = 0; j < k.inner.size(); ++j)
                                                t += 0.1 * std::pow(std::max(0.0, ed.e0 + 0.1 - bg.t(static_cast<int>(j) + 2)), 3);
                                            return t;
                                        }(),
                    1e-6);
    }
}

TEST(EdgeBackground, SyntheticCuEdgeJump) {
    // The seeded Cu edge: the background fit recovers the unit jump.
    for (bool quom : {false, true}) {
        auto pts = synth_cu();
        if (quom) {
            Spectrum<QuomEdition> sp;
            sp.n = static_cast<int>(pts.size());
            sp.resize(sp.n);
            for (int i = 1; i <= sp.n; ++i) {
                sp.e[i] = static_cast<float>(pts[i - 1].e) / 1000.0f;
                sp.a[i] = static_cast<float>(pts[i - 1].a);
            }
            Edge<QuomEdition> ed;
            Background<QuomEdition> bg;
            Captured c = captured([&] {
                analyse_edge(sp, ed);
                fit_background(sp, ed, bg);
                edge_report(ed, bg);
            });
            ASSERT_EQ(c.error, "");
            EXPECT_NEAR(ed.e0 * 1000, 8979.0, 0.5);
            EXPECT_NEAR(bg.jump, 1.0, 0.01);
            EXPECT_NE(c.out.find(" >>> degrees of the splines:          3          2          2          2"),
                      std::string::npos)
                << c.out;
            EXPECT_NE(c.out.find(" hwl=  "), std::string::npos);
        } else {
            Spectrum<RiboltEdition> sp;
            sp.n = static_cast<int>(pts.size());
            sp.resize(sp.n);
            for (int i = 1; i <= sp.n; ++i) {
                sp.e[i] = pts[i - 1].e / 1000.0;
                sp.a[i] = pts[i - 1].a;
            }
            Edge<RiboltEdition> ed;
            Background<RiboltEdition> bg;
            Captured c = captured([&] {
                analyse_edge(sp, ed);
                fit_background(sp, ed, bg);
                edge_report(ed, bg);
            });
            ASSERT_EQ(c.error, "");
            EXPECT_NEAR(ed.e0 * 1000, 8979.0, 0.5);
            EXPECT_NEAR(bg.jump, 1.0, 0.01);
            EXPECT_NE(c.out.find("     EDGE= "), std::string::npos);
            EXPECT_EQ(c.out.find("degrees"), std::string::npos);
        }
    }
}
