// HESSE's standard errors on five NIST StRD nonlinear least-squares problems
// (strongly correlated parameters), each fitted from both of its starting
// points, against the full Hessian of the residual sum of squares at the
// certified minimum.  That Hessian is computed here, independently of the
// minimiser: analytically in long double, and checked against
// Richardson-extrapolated central differences, also in long double.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "minuit/tests/deck_run.h"
#include "minuit/tests/nist.h"

using namespace minuit_test;

namespace {

using MatL = Eigen::Matrix<LD, Eigen::Dynamic, Eigen::Dynamic>;

// Residual sum of squares in long double and its analytic Hessian
// 2 sum (g g^T - r h).
LD rss_ld(const Model& m, const Nist& d, const std::vector<LD>& b, MatL* hess) {
    const int p = m.p;
    LD s = 0;
    if (hess) *hess = MatL::Zero(p, p);
    std::vector<LD> g(p), h(p * p);
    for (std::size_t k = 0; k < d.x.size(); ++k) {
        LD mv;
        m.derivs(b.data(), d.x[k], mv, g.data(), h.data());
        LD r = d.y[k] - mv;
        s += r * r;
        if (hess)
            for (int i = 0; i < p; ++i)
                for (int j = 0; j < p; ++j) (*hess)(i, j) += 2 * (g[i] * g[j] - r * h[i * p + j]);
    }
    return s;
}

// The same Hessian by central differences with one Richardson step, steps
// a small fraction of each certified standard deviation.
MatL rss_fd_hessian(const Model& m, const Nist& d, const std::vector<LD>& b0) {
    const int p = m.p;
    auto at = [&](int i, LD di, int j, LD dj) {
        std::vector<LD> b = b0;
        b[i] += di;
        b[j] += dj;
        return rss_ld(m, d, b, nullptr);
    };
    auto second = [&](int i, int j, LD hi, LD hj) {
        if (i == j) return (at(i, hi, i, 0) + at(i, -hi, i, 0) - 2 * at(i, 0, i, 0)) / (hi * hi);
        return (at(i, hi, j, hj) - at(i, hi, j, -hj) - at(i, -hi, j, hj) + at(i, -hi, j, -hj)) /
               (4 * hi * hj);
    };
    MatL H(p, p);
    for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j) {
            LD hi = 0.05L * d.sd[i], hj = 0.05L * d.sd[j];
            H(i, j) = (4 * second(i, j, hi / 2, hj / 2) - second(i, j, hi, hj)) / 3;
        }
    return H;
}

std::string fixture(const char* name) {
    return std::string(MINUIT_NIST_DIR) + "/" + name + ".dat";
}

struct NistCase {
    const Model* model;
    int start;
};

void PrintTo(const NistCase& c, std::ostream* os) { *os << c.model->name << " start " << c.start; }

class NistHesse : public ::testing::TestWithParam<NistCase> {};

TEST_P(NistHesse, StandardErrorsMatchFullHessianAtCertifiedMinimum) {
    const Model& m = *GetParam().model;
    const int start = GetParam().start;
    Nist d;
    std::string err;
    ASSERT_TRUE(read_nist(fixture(m.name), d, err)) << "missing fixture: " << err;
    ASSERT_EQ(static_cast<int>(d.cert.size()), m.p);
    const int n = static_cast<int>(d.x.size());
    const double dof = n - m.p;

    // Reference: errors from the full Hessian at the certified minimum, with
    // the certified residual sum of squares for the scale.
    std::vector<LD> bc(d.cert.begin(), d.cert.end());
    MatL H;
    LD rss_c = rss_ld(m, d, bc, &H);
    ASSERT_NEAR(static_cast<double>(rss_c), d.rss, 1e-8 * d.rss) << "model or data misread";
    MatL Hfd = rss_fd_hessian(m, d, bc);
    for (int i = 0; i < m.p; ++i)
        for (int j = 0; j < m.p; ++j)
            ASSERT_NEAR(static_cast<double>(Hfd(i, j) / H(i, j)), 1.0, 1e-7)
                << "analytic Hessian element " << i << "," << j;
    MatL Hinv = H.inverse();

    std::string deck = nist_cards(m, d, start);
    deck += "SET PRINT 0\nMIGRAD 20000 1E-10\nHESSE\nRETURN\n";
    auto fcn = [&](int, double*, double& f, const double* b, int iflag) {
        if (iflag != 3) f = nist_rss(m, d, b);
    };
    DeckRun r(deck, fcn);
    ASSERT_EQ(r.end, korva::minuit::Ending::Return) << r.out;
    const korva::minuit::Status st = r.s->status();
    // The minimiser must be at the certified minimum for the comparison to mean
    // anything.
    EXPECT_NEAR(st.fmin, d.rss, 1e-9 * d.rss) << r.out;
    for (int k = 0; k < m.p; ++k)
        EXPECT_NEAR(r.s->param(k + 1).value, d.cert[k], 1e-3 * d.sd[k]) << "b" << k + 1;
    EXPECT_EQ(st.istat, 3) << "error matrix not accurate\n" << r.out;
    EXPECT_TRUE(r.has("ERROR MATRIX ACCURATE")) << r.out;
    for (int k = 0; k < m.p; ++k) {
        double ours = r.s->param(k + 1).error * std::sqrt(st.fmin / dof);
        double ref = std::sqrt(static_cast<double>(2 * Hinv(k, k) * rss_c) / dof);
        EXPECT_NEAR(ours / ref, 1.0, 1e-3) << m.name << " start " << start << " b" << k + 1
                                           << ": HESSE " << ours << ", full Hessian " << ref;
        std::printf("%-9s start %d b%d  HESSE %.10g  full Hessian %.10g  rel %+.2e\n", m.name,
                    start, k + 1, ours, ref, ours / ref - 1.0);
    }
}

std::vector<NistCase> all_cases() {
    std::vector<NistCase> v;
    for (const Model& m : kModels)
        for (int s : {1, 2}) v.push_back({&m, s});
    return v;
}

INSTANTIATE_TEST_SUITE_P(StRD, NistHesse, ::testing::ValuesIn(all_cases()),
                         [](const auto& tp) {
                             return std::string(tp.param.model->name) + "_start" +
                                    std::to_string(tp.param.start);
                         });

// ---------------------------------------------------------------------------
// "ERROR MATRIX ACCURATE" only when the errors are: a quadratic with
// correlation 0.99 (exact errors 2 and 1), plus deterministic noise of a
// chosen size, standing for a user function computed with limited precision.

double noise_at(const double* x) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 2; ++i) {
        std::uint64_t b;
        std::memcpy(&b, &x[i], sizeof b);
        h ^= b + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h ^= h >> 30;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 27;
        h *= 0x94D049BB133111EBull;
        h ^= h >> 31;
    }
    return static_cast<double>(h >> 11) * 0x1.0p-53 * 2.0 - 1.0;  // [-1, 1)
}

struct NoiseCase {
    double amplitude;
    bool accurate;  // what the status must say
};

void PrintTo(const NoiseCase& c, std::ostream* os) { *os << "noise " << c.amplitude; }

class NoisyQuadratic : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(NoisyQuadratic, AccurateOnlyWhenErrorsAre) {
    const NoiseCase c = GetParam();
    const double rho = 0.99, s1 = 2.0, s2 = 1.0;
    auto f = [&](int, double*, double& fval, const double* x, int iflag) {
        if (iflag == 3) return;
        double u = (x[0] - 1.0) / s1, v = (x[1] + 2.0) / s2;
        fval = (u * u - 2.0 * rho * u * v + v * v) / (1.0 - rho * rho) + c.amplitude * noise_at(x);
    };
    DeckRun r("noisy\n1 'A' 1 0.5\n2 'B' -2 0.5\n\nHESSE\nRETURN\n", f);
    const korva::minuit::Status st = r.s->status();
    double e1 = r.s->param(1).error / s1 - 1.0, e2 = r.s->param(2).error / s2 - 1.0;
    if (c.accurate) {
        EXPECT_EQ(st.istat, 3) << r.out;
        EXPECT_TRUE(r.has("ERROR MATRIX ACCURATE")) << r.out;
    } else {
        EXPECT_LT(st.istat, 3) << r.out;
        EXPECT_FALSE(r.has("ERROR MATRIX ACCURATE")) << r.out;
        if (st.istat == 1) {
            EXPECT_TRUE(r.has("ERROR MATRIX UNCERTAINTY=")) << r.out;
        }
    }
    if (st.istat == 3) {
        EXPECT_NEAR(e1, 0.0, 1e-3) << r.out;
        EXPECT_NEAR(e2, 0.0, 1e-3) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Hesse, NoisyQuadratic,
                         ::testing::Values(NoiseCase{0.0, true}, NoiseCase{1e-12, true},
                                           NoiseCase{1e-10, true}, NoiseCase{1e-6, false},
                                           NoiseCase{1e-4, false}));

}  // namespace

namespace {

// A parameter known to a few parts in 1e7 of its value (an edge energy in
// eV, say): its steps sit near the resolution of the value itself, and the
// errors must still be exact and the matrix accurate.  Correlation 0.95,
// errors 0.003 and 0.5; a small quartic term keeps truncation in play.
TEST(Hesse, ParameterFarFromZeroKeepsItsAccuracy) {
    const double rho = 0.95, s1 = 0.003, s2 = 0.5, a0 = 11103.0, b0 = 2.0;
    auto f = [&](int, double*, double& fval, const double* x, int iflag) {
        if (iflag == 3) return;
        double u = (x[0] - a0) / s1, v = (x[1] - b0) / s2;
        fval = (u * u - 2.0 * rho * u * v + v * v) / (1.0 - rho * rho) + 1e-4 * u * u * u * u;
    };
    DeckRun r("far\n1 'E0' 11103 0.01\n2 'B' 2 0.1\n\nMIGRAD\nHESSE\nRETURN\n", f);
    const korva::minuit::Status st = r.s->status();
    EXPECT_EQ(st.istat, 3) << r.out;
    // 2 H^-1 at the minimum, where the quartic term adds nothing.
    EXPECT_NEAR(r.s->param(1).error / s1, 1.0, 1e-4) << r.out;
    EXPECT_NEAR(r.s->param(2).error / s2, 1.0, 1e-4) << r.out;
    EXPECT_NEAR(r.s->correlation(1, 2), rho, 1e-4) << r.out;
}

}  // namespace
