// Two-body engines against the closed form of the toy model, the scaling of
// the multiple-scattering remainder, finite differences and the path table.
#include <gtest/gtest.h>

#include <ostream>

#include "common/testing/korva_test.h"
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>

#include "signal/engines/g2.h"
#include "signal/toolkit/toolkit.h"
#include "signal/engines/tests/toy.h"

using namespace korva;
using korva_test::cd;
using korva_test::Model;

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

using korva_test::capture_stdout;

// Difference of two phases reduced to (-pi, pi].
double phase_diff(double a, double b) {
    double d = std::fmod(a - b, kTwoPi);
    if (d > std::numbers::pi) d -= kTwoPi;
    if (d <= -std::numbers::pi) d += kTwoPi;
    return d;
}

struct Result {
    int nkt = 0;
    EnergyRow at{}, ft{};
    std::array<int, NX_> mkx{};
    std::unique_ptr<std::array<EnergyRow, NX_>> a0 = std::make_unique<std::array<EnergyRow, NX_>>();
    std::unique_ptr<std::array<EnergyRow, NX_>> psi0 =
        std::make_unique<std::array<EnergyRow, NX_>>();
    std::string out;
};

Result run_g2tx(const Model& m, double R, int iw, int npt, float eps, int l0 = 1,
                float fill = 0.0f) {
    Result r;
    for (auto& row : *r.a0) row.fill(fill);
    for (auto& row : *r.psi0) row.fill(fill);
    r.at.fill(fill);
    r.ft.fill(fill);
    float rl[5];
    for (int n = 0; n < 5; ++n) rl[n] = static_cast<float>(2 * (n + 1) * R);
    r.out = capture_stdout([&] {
        g2tx(static_cast<float>(R), m.mesh(l0), {1, 2},
             EngineControls{.tlm = 0.0f, .eps = eps, .iw = iw}, npt, rl, r.nkt, r.at, r.ft, r.mkx,
             *r.a0, *r.psi0);
    });
    return r;
}

cd signal(float a, float f) { return std::polar(static_cast<double>(a), static_cast<double>(f)); }

}  // namespace

// Total and each path term equal the closed form (amplitude relative,
// phase modulo 2 pi) at every energy point.
TEST(G2MatchesClosedForm, TotalAndPathsMatchClosedForm) {
    const Model m = korva_test::toy();
    for (double R : {3.0, 4.0, 5.5}) {
        const Result r = run_g2tx(m, R, 3, 5, 1e-7f);
        ASSERT_EQ(r.nkt, m.np);
        for (int e = 0; e < m.np; ++e) {
            const auto c = korva_test::toy_closed(m, e, R);
            EXPECT_NEAR(r.at[e], std::abs(c.total), 1e-5 * std::abs(c.total))
                << "R " << R << " e " << e;
            EXPECT_NEAR(phase_diff(r.ft[e], std::arg(c.total)), 0.0, 1e-5)
                << "R " << R << " e " << e;
            for (int n = 0; n < 5; ++n) {
                EXPECT_NEAR((*r.a0)[n][e], std::abs(c.path[n]), 1e-5 * std::abs(c.path[n]))
                    << "X" << 2 * (n + 1) << " e " << e;
                EXPECT_NEAR(phase_diff((*r.psi0)[n][e], std::arg(c.path[n])), 0.0, 1e-5)
                    << "X" << 2 * (n + 1) << " e " << e;
            }
        }
    }
}

// The phases come back continuous along the mesh: no jump near 2 pi between
// neighbouring points, and the total's phase grows by about 2R per unit k.
TEST(G2MatchesClosedForm, PhasesAreUnwrapped) {
    const Model m = korva_test::toy();
    const double R = 5.0;
    const Result r = run_g2tx(m, R, 3, 2, 1e-7f);
    for (int e = 1; e < m.np; ++e) {
        const double dk = m.sqk[e].real() - m.sqk[e - 1].real();
        EXPECT_LT(std::abs(r.ft[e] - r.ft[e - 1] - 2 * R * dk), 3.0) << e;
        EXPECT_LT(std::abs((*r.psi0)[1][e] - (*r.psi0)[1][e - 1] - 4 * R * dk), 3.0) << e;
    }
    const double slope = (r.ft[m.np - 1] - r.ft[0]) / (m.sqk[m.np - 1].real() - m.sqk[0].real());
    EXPECT_NEAR(slope, 2 * R, 0.2 * 2 * R);
}

// With every t scaled by lambda, total minus the sum of npt path terms is
// the series from X(2 npt + 2) on, which scales like lambda^(2 npt + 1):
// lambda^5 for X2 + X4.
struct ScaleCase {
    const char* model;
    int npt;
    int l0;
    double R;
};

// A case prints as what it checks, never as its raw bytes.
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.model << ", " << c.npt << " paths, l0 " << c.l0 << ", R " << c.R; }

class G2SeriesScaling : public ::testing::TestWithParam<ScaleCase> {};

// The remainder is the series from X(2 npt + 2) on, X(2 npt + 2) / (1 + q)
// for the toy model, q being the ratio of successive terms; the pure power
// shows where q is small, and single precision (the total subtracts the
// unscattered term 2 l0 + 1 from a sum of that size) needs q not too small.
// So the points used are those where |X4 / X2| at lambda = 1 lies between
// 0.15 and 0.5, and lambda goes from 0.5 to 0.25.
TEST_P(G2SeriesScaling, RemainderScalesWithOddPower) {
    const ScaleCase c = GetParam();
    auto make = [&](double lam) {
        return std::string(c.model) == "toy" ? korva_test::toy(lam) : korva_test::weak(lam);
    };
    const double l1 = 0.5, l2 = 0.25;
    const Model m0 = make(1.0), m1 = make(l1), m2 = make(l2);
    const Result r0 = run_g2tx(m0, c.R, 3, 2, 1e-10f, c.l0);
    const Result r1 = run_g2tx(m1, c.R, 3, c.npt, 1e-10f, c.l0);
    const Result r2 = run_g2tx(m2, c.R, 3, c.npt, 1e-10f, c.l0);
    const double expected = 2 * c.npt + 1;
    int checked = 0;
    for (int e = 0; e < m1.np; ++e) {
        const double q = (*r0.a0)[1][e] / (*r0.a0)[0][e];
        if (q < 0.15 || q > 0.5) continue;
        cd s1 = signal(r1.at[e], r1.ft[e]), s2 = signal(r2.at[e], r2.ft[e]);
        for (int n = 0; n < c.npt; ++n) {
            s1 -= signal((*r1.a0)[n][e], (*r1.psi0)[n][e]);
            s2 -= signal((*r2.a0)[n][e], (*r2.psi0)[n][e]);
        }
        const double p = std::log(std::abs(s1) / std::abs(s2)) / std::log(l1 / l2);
        EXPECT_NEAR(p, expected, 0.3) << c.model << " npt " << c.npt << " e " << e << " q " << q;
        ++checked;
    }
    EXPECT_GE(checked, 5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, G2SeriesScaling,
    ::testing::Values(ScaleCase{"toy", 1, 1, 2.5}, ScaleCase{"toy", 2, 1, 2.5},
                      ScaleCase{"toy", 2, 1, 3.0}, ScaleCase{"weak", 1, 1, 2.2},
                      ScaleCase{"weak", 2, 1, 2.2}, ScaleCase{"weak", 2, 2, 1.9},
                      ScaleCase{"weak", 2, 0, 2.2}));

// Derivative columns of g2xas: the central differences at dr = 0.02 R of the
// closed form, and close to the exact derivative.
TEST(G2MatchesClosedForm, DerivativesAreCentralDifferences) {
    const Model m = korva_test::toy();
    const float R = 4.0f, deg = 3.0f;
    const float dr = std::min(0.02f * R, 0.16f);
    auto tot = std::make_unique<G2Total>();
    auto pt = std::make_unique<PathTable>();
    capture_stdout([&] {
        g2xas(R, deg, {1, 2}, m.mesh(), {1, 2},
              EngineControls{.tlm = 0.0f, .eps = 1e-7f, .iw = 3, .ld = 2}, 4, 100.0f, *tot, *pt);
    });
    ASSERT_EQ(tot->mk2, m.np);
    ASSERT_EQ(pt->npt, 2);
    const double Rp = static_cast<double>(R) + dr, Rm = static_cast<double>(R) - dr;
    for (int e = 0; e < m.np; ++e) {
        const auto cp = korva_test::toy_closed(m, e, Rp);
        const auto cm0 = korva_test::toy_closed(m, e, Rm);
        const auto c0 = korva_test::toy_closed(m, e, R);
        auto check = [&](cd p, cd mi, cd z, double D, const EnergyRow& a, const DerivRows& a1,
                         const DerivRows& f1, const char* what) {
            const double da = (std::abs(p) - std::abs(mi)) / (2 * dr) * D;
            const double d2a = (std::abs(p) + std::abs(mi) - 2 * std::abs(z)) * D / dr / dr;
            const double df = phase_diff(std::arg(p), std::arg(mi)) / (2 * dr);
            const double d2f = (phase_diff(std::arg(p), std::arg(z)) +
                                phase_diff(std::arg(mi), std::arg(z))) / dr / dr;
            EXPECT_NEAR(a[e], std::abs(z) * D, 1e-5 * std::abs(z) * D) << what << e;
            EXPECT_NEAR(a1[0][e], da, 1e-3 * std::abs(da) + 1e-6 * std::abs(z) * D) << what << e;
            // Single precision leaves the amplitude about 1.5e-5 relative
            // (see the closed-form test); the second difference divides that
            // by dr^2.
            EXPECT_NEAR(a1[1][e], d2a, 2e-2 * std::abs(d2a) + 6e-5 * std::abs(z) * D / dr / dr)
                << what << e;
            EXPECT_NEAR(f1[0][e], df, 1e-3) << what << e;
            EXPECT_NEAR(f1[1][e], d2f, 2e-2 * std::abs(d2f) + 8e-5 / dr / dr) << what << e;
        };
        check(cp.total, cm0.total, c0.total, deg, tot->at, tot->at1, tot->ft1, "total ");
        check(cp.path[0], cm0.path[0], c0.path[0], deg, pt->a0[0], pt->a1[0], pt->psi1[0], "X2 ");
        check(cp.path[1], cm0.path[1], c0.path[1], deg, pt->a0[1], pt->a1[1], pt->psi1[1], "X4 ");
        // Central difference against the exact derivative of the total.
        const double h = 1e-5;
        const double exact = (std::abs(korva_test::toy_closed(m, e, R + h).total) -
                              std::abs(korva_test::toy_closed(m, e, R - h).total)) / (2 * h) * deg;
        EXPECT_NEAR(tot->at1[0][e], exact, 2e-2 * std::abs(exact) + 1e-4 * tot->at[e]) << e;
    }
}

// ld = 1: the phase's second-derivative column is zero, the amplitude's is not.
TEST(G2MatchesClosedForm, FirstDerivativesOnlyForLd1) {
    const Model m = korva_test::toy();
    auto tot = std::make_unique<G2Total>();
    auto pt = std::make_unique<PathTable>();
    capture_stdout([&] {
        g2xas(4.0f, 1.0f, {1, 2}, m.mesh(), {1, 2},
              EngineControls{.tlm = 0.0f, .eps = 1e-7f, .iw = 3, .ld = 1}, 2, 100.0f, *tot, *pt);
    });
    bool amp2 = false;
    for (int e = 0; e < tot->mk2; ++e) {
        EXPECT_EQ(tot->ft1[1][e], 0.0f);
        EXPECT_EQ(pt->psi1[0][1][e], 0.0f);
        amp2 = amp2 || tot->at1[1][e] != 0.0f;
    }
    EXPECT_TRUE(amp2);
}

// Path slots: orders, atoms, lengths, degeneracies; the RCUT limit.
struct SlotCase {
    int iw, mx;
    float rcut_over_r;
    int npt;
    const char* message;  // expected RCUT line, or "" for none
};

// A case prints as what it checks, never as its raw bytes.
void PrintTo(const SlotCase& c, std::ostream* os) { *os << "mode " << c.iw << ", order " << c.mx << ", rcut/R " << c.rcut_over_r; }

class G2PathSlots : public ::testing::TestWithParam<SlotCase> {};

TEST_P(G2PathSlots, PathCountAndTable) {
    const SlotCase c = GetParam();
    const Model m = korva_test::toy();
    const float R = 4.0f;
    auto tot = std::make_unique<G2Total>();
    auto pt = std::make_unique<PathTable>();
    const std::string out = capture_stdout([&] {
        g2xas(R, 12.0f, {7, 12}, m.mesh(), {1, 2},
              EngineControls{.tlm = 0.0f, .eps = 1e-7f, .iw = c.iw}, c.mx, c.rcut_over_r * R, *tot,
              *pt);
    });
    EXPECT_EQ(pt->npt, c.npt);
    if (*c.message) EXPECT_NE(out.find(c.message), std::string::npos) << out.substr(0, 300);
    else EXPECT_EQ(out.find("RCUT LIMITS"), std::string::npos);
    for (int n = 1; n <= pt->npt; ++n) {
        EXPECT_EQ(pt->nx[n - 1], 2 * n);
        EXPECT_FLOAT_EQ(pt->rp[n - 1], static_cast<float>(2 * n) * R);
        EXPECT_FLOAT_EQ(pt->adg[n - 1], 12.0f);
        for (int a = 0; a <= 2 * n; ++a) EXPECT_EQ(pt->nat[n - 1][a], a % 2 == 0 ? 7 : 12);
        EXPECT_EQ(pt->mkx[n - 1], m.np);
        const std::string head = "  ------------ X" + std::to_string(2 * n) + " -------------\n";
        EXPECT_NE(out.find(head), std::string::npos) << head;
    }
    EXPECT_NE(out.find("  -------------- GAMMA 2 ----------------"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, G2PathSlots,
    ::testing::Values(SlotCase{1, 6, 10.0f, 0, ""}, SlotCase{3, 6, 2.5f, 2, "PATHS TO  X 4   <<<<"},
                      SlotCase{3, 10, 10.0f, 5, ""}, SlotCase{3, 3, 10.0f, 1, ""},
                      SlotCase{2, 6, 10.0f, 3, ""}, SlotCase{3, 6, 0.5f, 0, "PATHS TO  X 0"},
                      SlotCase{4, 1, 10.0f, 0, ""}));

// Mode 4 computes every path term at every point, so no column keeps a
// value from before the call; its total follows the series where the series
// converges.
TEST(G2ConvergenceMode, NoStaleValuesAndConvergenceLines) {
    const Model m = korva_test::weak(1.0);
    const double R = 4.0;
    const Result r3 = run_g2tx(m, R, 3, 5, 1e-4f);
    const Result r4 = run_g2tx(m, R, 4, 5, 1e-4f, 1, 999.0f);
    EXPECT_NE(r4.out.find("MS SERIES CONVERGES"), std::string::npos);
    ASSERT_EQ(r4.nkt, m.np);
    for (int n = 0; n < 5; ++n) {
        ASSERT_EQ(r4.mkx[n], m.np);
        for (int e = 0; e < m.np; ++e) {
            EXPECT_EQ((*r4.a0)[n][e], (*r3.a0)[n][e]) << n << " " << e;
            EXPECT_EQ((*r4.psi0)[n][e], (*r3.psi0)[n][e]) << n << " " << e;
        }
    }
    for (int e = 0; e < m.np; ++e) {
        EXPECT_NE(r4.at[e], 999.0f);
        const cd d = signal(r4.at[e], r4.ft[e]) - signal(r3.at[e], r3.ft[e]);
        EXPECT_LT(std::abs(d), 5e-3 * r3.at[e] + 1e-4) << e;
    }
}

// A signal that is exactly zero (backscatterer without scattering at some
// points) gets amplitude 0 and a phase of this call, not an old one.
TEST(G2ZeroSignal, ZeroSignalOverwritesEverything) {
    Model m = korva_test::toy();
    for (int e = 10; e < 16; ++e) (*m.tb)[0][e] = 0.0f;
    const Result r = run_g2tx(m, 4.0, 3, 3, 1e-7f, 1, 999.0f);
    for (int e = 10; e < 16; ++e) {
        EXPECT_EQ(r.at[e], 0.0f);
        EXPECT_NE(r.ft[e], 999.0f);
        for (int n = 0; n < 3; ++n) {
            EXPECT_EQ((*r.a0)[n][e], 0.0f);
            EXPECT_NE((*r.psi0)[n][e], 999.0f);
        }
    }
}

// Mode 1 gives the total only; mode 2 gives the terms, the total being
// their sum.
TEST(G2WorkingModes, TotalOnlyAndTermsOnly) {
    const Model m = korva_test::toy();
    const Result r1 = run_g2tx(m, 4.0, 1, 0, 1e-7f);
    const Result r2 = run_g2tx(m, 4.0, 2, 3, 1e-7f);
    const Result r3 = run_g2tx(m, 4.0, 3, 3, 1e-7f);
    for (int e = 0; e < m.np; ++e) {
        EXPECT_FLOAT_EQ(r1.at[e], r3.at[e]);
        cd s = 0;
        for (int n = 0; n < 3; ++n) s += signal((*r2.a0)[n][e], (*r2.psi0)[n][e]);
        EXPECT_NEAR(std::abs(s), r2.at[e], 1e-5 * r2.at[e]);
    }
    // Report rows: mode 1 holds k and the total only.
    const auto row_len = [](const std::string& out) {
        const size_t h = out.find("k (a.u.)");
        const size_t b = out.find('\n', h) + 1;
        return out.find('\n', b) - b;
    };
    EXPECT_EQ(row_len(r1.out), 1u + 8 + 2 + 11);
    EXPECT_EQ(row_len(r3.out), 1u + 8 + 2 + 4 * 11);
}

// Above l-limit 24 only the single-scattering term is computed: the total
// equals X2 there and the higher terms stop at the last full point.
TEST(G2AboveTheTableLimit, SingleScatteringAboveLimit24) {
    Model m = korva_test::weak(1.0, 8);
    m.lmax = 30;
    for (int e = 30; e < m.np; ++e) {
        (*m.ta)[28][e] = 0.05f;
        (*m.tb)[28][e] = 0.05f;
    }
    const Result r = run_g2tx(m, 4.0, 3, 3, 1e-7f);
    EXPECT_NE(r.out.find(">>>>  MAXIMUM L VALUE USED:"), std::string::npos);
    EXPECT_EQ(r.nkt, m.np);
    EXPECT_EQ(r.mkx[0], m.np);
    EXPECT_EQ(r.mkx[1], 30);
    EXPECT_EQ(r.mkx[2], 30);
    for (int e = 30; e < m.np; ++e) {
        EXPECT_FLOAT_EQ(r.at[e], (*r.a0)[0][e]);
        EXPECT_NEAR(phase_diff(r.ft[e], (*r.psi0)[0][e]), 0.0, 1e-6);
    }
}
