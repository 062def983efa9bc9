// Signals of one four-atom configuration per energy point: against dense
// inverses built independently of the propagator builders, the solver on
// the engine's own matrices against LU, the two-body engine, and the
// symmetries of the configuration.
#include <gtest/gtest.h>

#include <cstring>

#include <Eigen/Dense>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "signal/engines/g2.h"
#include "signal/engines/g3/g3.h"
#include "signal/toolkit/point_pool.h"
#include "signal/engines/g4/g4.h"
#include "signal/engines/g4/tests/g4model.h"
#include "signal/engines/g4/g4work.h"
#include "signal/toolkit/toolkit.h"

using namespace korva;
using g4test::cd;

namespace {

using Pos = std::array<std::array<float, 3>, 4>;

struct G4Run {
    KindFlags ngf{};
    std::unique_ptr<PathTable> pt = std::make_unique<PathTable>();
};

G4Run run_g4f(const g4test::Model& m, const Pos& p, char tf, int jp, std::array<int, 4> ip,
            int mmax, float eps = 1e-7f, float toll = 0.0f, float w = 1.0f) {
    G4Run r;
    g4test::quiet([&] {
        g4f_sites(p, tf, jp, w, ip, m.mesh(), EngineControls{.tlm = toll, .eps = eps, .mm = mmax},
                  r.ngf, *r.pt);
    });
    return r;
}

double rel(cd a, cd b, double scale) { return std::abs(a - b) / scale; }

// ---- an independent dense model of the toy configuration -------------------
//
// The absorber scatters only in l = 1 and the neighbours only in l = 0, so
// only those states couple: three p states of the absorber and one s state
// per neighbour.  Elements of the free propagator between them:
//   G((0,0),(0,0)) = -h0,
//   G((1,m),(0,0)) = -sqrt(4 pi) y(1,m) e^{-i m phi} h1,
//   G((0,0),(1,m)) = -sqrt(4 pi) y(1,m) e^{+i m phi} h1,
// with the bond's polar angle from the absorber-A axis and its azimuth phi
// about that axis measured from +y towards +z.
cd toy_X(const g4test::Model& m, int e, const Pos& p, const std::vector<int>& sites) {
    const cd k(m.sqk[e].real(), m.sqk[e].imag());
    const cd ta((*m.til)[0][1][e].real(), (*m.til)[0][1][e].imag());
    const cd tb((*m.til)[1][0][e].real(), (*m.til)[1][0][e].imag());
    const int n = 3 + static_cast<int>(sites.size());
    Eigen::MatrixXcd M = Eigen::MatrixXcd::Identity(n, n);
    const double pi = std::numbers::pi;
    auto bond = [&](int i, int j, double& r, double& ct, double& st, double& phi) {
        const double dx = p[j][0] - p[i][0], dy = p[j][1] - p[i][1], dz = p[j][2] - p[i][2];
        r = std::sqrt(dx * dx + dy * dy + dz * dz);
        ct = dx / r;
        st = std::sqrt(std::max(0.0, 1 - ct * ct));
        phi = std::atan2(dz, dy);
    };
    auto h = [&](int l, double r) {
        const cd rho = k * r;
        const cd ex = std::exp(cd(0, 1) * rho) / rho;
        return l == 0 ? ex : ex * (1.0 + cd(0, 1) / rho);
    };
    auto y1 = [&](int mm, double ct, double st) {
        if (mm == 0) return std::sqrt(3 / (4 * pi)) * ct;
        return (mm == 1 ? -1.0 : 1.0) * std::sqrt(3 / (8 * pi)) * st;
    };
    for (size_t a = 0; a < sites.size(); ++a) {
        const int j = sites[a];
        double r, ct, st, phi;
        bond(0, j, r, ct, st, phi);
        const int col = 3 + static_cast<int>(a);
        for (int mm = -1; mm <= 1; ++mm) {
            const cd gl0 =
                -std::sqrt(4 * pi) * y1(mm, ct, st) * std::exp(cd(0, -mm * phi)) * h(1, r);
            const cd g0l =
                -std::sqrt(4 * pi) * y1(mm, ct, st) * std::exp(cd(0, mm * phi)) * h(1, r);
            M(mm + 1, col) = gl0 * tb;   // block (0, j)
            M(col, mm + 1) = -g0l * ta;  // block (j, 0), parity (-1)^(0+1)
        }
        for (size_t b = a + 1; b < sites.size(); ++b) {
            const int jj = sites[b];
            double r2, c2, s2, f2;
            bond(j, jj, r2, c2, s2, f2);
            const cd g00 = -h(0, r2);
            M(col, 3 + static_cast<int>(b)) = g00 * tb;
            M(3 + static_cast<int>(b), col) = g00 * tb;
        }
    }
    const Eigen::MatrixXcd inv = M.inverse();
    return inv(0, 0) + inv(1, 1) + inv(2, 2);
}

}  // namespace

// The suite shares the engine's tables and work blocks, filled once.
class G4TotalSignals : public g4test::EngineSuite {};

// Runs an engine call on the calling thread alone, so that its work block
// holds the call's last point afterwards (on several threads any thread may
// compute any point).
template <class F>
auto last_point_on_caller(F&& f) {
    struct OneThread {
        OneThread() { set_point_threads(1); }
        ~OneThread() { set_point_threads(0); }
    } one;
    return f();
}

TEST_F(G4TotalSignals, ToyChainMatchesIndependentInverse) {
    const g4test::Model m = g4test::toy(5);
    const Pos p = {{{0, 0, 0}, {4.2f, 0, 0}, {6.0f, 3.1f, 0}, {8.3f, 4.4f, 2.6f}}};
    G4Run r = run_g4f(m, p, 'C', 1, {1, 2, 2, 2}, 2);
    for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(r.ngf[k]) << k;
        ASSERT_EQ(r.pt->mkx[k], m.np) << k;
    }
    for (int e = 0; e < m.np; ++e) {
        const cd x0abc = toy_X(m, e, p, {1, 2, 3}), x0ab = toy_X(m, e, p, {1, 2}),
                 x0ac = toy_X(m, e, p, {1, 3}), x0bc = toy_X(m, e, p, {2, 3}),
                 x0a = toy_X(m, e, p, {1}), x0b = toy_X(m, e, p, {2}), x0c = toy_X(m, e, p, {3});
        const cd ta((*m.til)[0][1][e].real(), (*m.til)[0][1][e].imag());
        const cd c = cd(m.cfac[e].real(), m.cfac[e].imag()) / (3.0 * ta);
        const cd want[5] = {c * (x0abc - x0ab - x0ac - x0bc + x0a + x0b + x0c - 3.0),
                            c * (x0ac - x0a - x0c + 3.0), c * (x0bc - x0b - x0c + 3.0),
                            c * (x0c - 3.0), c * (x0abc - x0ab)};
        const double scale = std::abs(c) * 3.0;
        for (int k = 0; k < 5; ++k) {
            EXPECT_LT(rel(g4test::signal(*r.pt, k, e), want[k], scale), 2e-6)
                << "kind " << k << " point " << e << " got " << g4test::signal(*r.pt, k, e)
                << " want " << want[k];
            EXPECT_GT(std::abs(want[k]), 1e-6) << "a vanishing reference tests nothing";
        }
    }
}

TEST_F(G4TotalSignals, SolverMatchesLuOnTheFourSiteMatrix) {
    const g4test::Model m = g4test::weak(2, 4);
    const Pos p = {{{0, 0, 0}, {4.0f, 0, 0}, {5.5f, 3.2f, 0}, {7.1f, 2.0f, 3.0f}}};
    const int mmax = 3;
    G4Run r = last_point_on_caller([&] { return run_g4f(m, p, 'C', 1, {1, 2, 3, 4}, mmax, 1e-6f); });
    G4Work& w = g4_work();
    const int nd = w.ndim;
    ASSERT_EQ(nd, g4_ndim(4, mmax));
    const int e = m.np - 1;  // the matrices hold the last point
    struct Case {
        const ZeroBlock<cplx>* a;
        int M, sites;
    };
    // Each matrix is stored at the point's order (leading dimension
    // sites * nd); a solve of fewer sites takes its leading ones.
    const Case cases[] = {{&w.gt, 4 * nd, 4},     {&w.gt, 4 * nd, 3},     {&w.gt124, 3 * nd, 3},
                          {&w.gt134, 3 * nd, 3}, {&w.gt124, 3 * nd, 2}, {&w.gt134, 3 * nd, 2},
                          {&w.gt14, 2 * nd, 2}};
    cd X[7] = {};
    for (int c = 0; c < 7; ++c) {
        const int n = cases[c].sites * nd;
        Eigen::MatrixXcd A(n, n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const cplx v = (*cases[c].a)[cm(i + 1, j + 1, cases[c].M)];
                A(i, j) = cd(v.real(), v.imag());
            }
        const Eigen::PartialPivLU<Eigen::MatrixXcd> lu(A);
        for (int m0 = -1; m0 <= 1; ++m0) {
            const int s = 1 * 2 + m0 + 1;
            Eigen::VectorXcd es = Eigen::VectorXcd::Zero(n);
            es(s - 1) = 1.0;
            const cd want = lu.solve(es)(s - 1);
            int nit = 0;
            float err = 0;
            cplx R;
            g4test::quiet(
                [&] { haygen(cases[c].M, n, cases[c].a->data(), s, 2, 40, 1e-7f, nit, R, err); });
            EXPECT_LT(std::abs(cd(R.real(), R.imag()) - want), 1e-5 * std::abs(want))
                << "case " << c << " m0 " << m0;
            X[c] += want;
        }
    }
    // Every azimuth is non-zero here, so all three projections carry weight 1.
    const cd t0((*m.til)[0][1][e].real(), (*m.til)[0][1][e].imag());
    const cd cc = cd(m.cfac[e].real(), m.cfac[e].imag()) / (3.0 * t0);
    const cd g4 = cc * (X[0] - X[1] - X[2] - X[3] + X[4] + X[5] + X[6] - 3.0);
    const cd et = cc * (X[0] - X[1]);
    const cd s3 = cc * (X[2] - X[4] - X[6] + 3.0);
    const double scale = std::abs(cc) * 3.0;
    EXPECT_LT(rel(g4test::signal(*r.pt, 0, e), g4, scale), 1e-5);
    EXPECT_LT(rel(g4test::signal(*r.pt, 1, e), s3, scale), 1e-5);
    EXPECT_LT(rel(g4test::signal(*r.pt, 4, e), et, scale), 1e-5);
}

TEST_F(G4TotalSignals, TransposesAndLockstepSolvesMatchTheMatrices) {
    // The transposes written at assembly hold every off-diagonal block of
    // their matrix, and the lockstep solves on them give haygen's bits.
    const g4test::Model m = g4test::weak(2, 4);
    const Pos p = {{{0, 0, 0}, {4.0f, 0, 0}, {5.5f, 3.2f, 0}, {7.1f, 2.0f, 3.0f}}};
    last_point_on_caller([&] { return run_g4f(m, p, 'C', 1, {1, 2, 3, 4}, 3, 1e-6f); });
    G4Work& w = g4_work();
    const int nd = w.ndim;
    struct Case {
        const ZeroBlock<cplx>* a;
        const ZeroBlock<cplx>* t;
        int M, sites;
        bool axial;
    };
    const Case cases[] = {{&w.gt, &w.gtT, 4 * nd, 4, true},
                          {&w.gt124, &w.gt124T, 3 * nd, 3, true},
                          {&w.gt134, &w.gt134T, 3 * nd, 3, false},
                          {&w.gt14, &w.gt14T, 2 * nd, 2, false}};
    for (const Case& c : cases) {
        const int n = c.sites * nd;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                if (i / nd == j / nd && i != j) continue;  // unit blocks: diagonal only
                const cplx a = (*c.a)[cm(i + 1, j + 1, c.M)], t = (*c.t)[cm(j + 1, i + 1, n)];
                ASSERT_EQ(std::memcmp(&a, &t, sizeof a), 0) << c.sites << " " << i << " " << j;
            }
        SiteBlockShape sh = SiteBlockShape::uniform(nd, c.sites, &w.mof[1]);
        if (c.axial) sh.axial = (1u << 1) | (1u << 4);
        const int chans[3] = {2, 3, 4};
        int nit[3] = {};
        cplx R[3];
        float err[3] = {};
        g4test::quiet([&] {
            haygen_sites(c.M, c.a->data(), n, c.t->data(), sh, 3, chans, 2, 40, 1e-6f, nit, R, err);
        });
        for (int k = 0; k < 3; ++k) {
            int nit1 = 0;
            cplx R1;
            float err1 = 0;
            g4test::quiet([&] { haygen(c.M, n, c.a->data(), chans[k], 2, 40, 1e-6f, nit1, R1, err1); });
            EXPECT_EQ(nit[k], nit1);
            EXPECT_EQ(std::memcmp(&R[k], &R1, sizeof R1), 0) << c.sites << " start " << chans[k];
            EXPECT_EQ(std::memcmp(&err[k], &err1, sizeof err1), 0);
        }
    }
}

TEST_F(G4TotalSignals, TwoBodyKindEqualsTheTwoBodyEngine) {
    // With every l of the table inside the basis (lmax <= Mmax) the pair
    // 0, C of the four-body engine is the two-body total at |0C|.
    const g4test::Model m = g4test::weak(6, 4);
    const Pos p = {{{0, 0, 0}, {4.0f, 0, 0}, {5.5f, 3.2f, 0}, {7.1f, 2.0f, 3.0f}}};
    G4Run r = run_g4f(m, p, 'C', 1, {1, 2, 3, 4}, 4, 1e-7f);
    const float R = std::sqrt(7.1f * 7.1f + 2.0f * 2.0f + 3.0f * 3.0f);
    int nkt = 0;
    auto at = std::make_unique<EnergyRow>();
    auto ph = std::make_unique<EnergyRow>();
    std::array<int, NX_> mkx{};
    auto a0 = std::make_unique<std::array<EnergyRow, NX_>>();
    auto psi0 = std::make_unique<std::array<EnergyRow, NX_>>();
    float rl[5] = {};
    g4test::quiet([&] {
        g2tx(R, m.mesh(), {1, 4}, EngineControls{.tlm = 0.0f, .eps = 1e-7f, .iw = 1}, 0, rl, nkt,
             *at, *ph, mkx, *a0, *psi0);
    });
    ASSERT_EQ(r.pt->mkx[3], m.np);
    for (int e = 0; e < m.np; ++e) {
        const cd want = std::polar(static_cast<double>((*at)[e]), static_cast<double>((*ph)[e]));
        // The signal is a small difference of totals near 3: its rounding is
        // measured on that scale.
        const cd t0((*m.til)[0][1][e].real(), (*m.til)[0][1][e].imag());
        const double scale = 3.0 * std::abs(cd(m.cfac[e].real(), m.cfac[e].imag()) / (3.0 * t0));
        EXPECT_LT(std::abs(g4test::signal(*r.pt, 3, e) - want), 1e-6 * scale) << "point " << e;
        EXPECT_NEAR(r.pt->rp[3], 2 * R, 1e-4);
    }
}

TEST_F(G4TotalSignals, ThreeBodyKindEqualsTheThreeBodyEngine) {
    // With every l of the table inside the basis (lmax <= Mmax) the
    // triangle 0, A, C of the four-body engine (kind P1S) is gamma3 of that
    // triangle from the three-body total solver: A on the axis, C in the
    // triangle's own plane at (x_C, sqrt(y_C^2 + z_C^2)).
    const g4test::Model m = g4test::weak(6, 4);
    struct Config {
        Pos p;
        const char* what;
    };
    const Config configs[] = {
        {{{{0, 0, 0}, {4.0f, 0, 0}, {5.5f, 3.2f, 0}, {7.1f, 2.0f, 3.0f}}}, "general"},
        {{{{0, 0, 0}, {4.4f, 0, 0}, {6.0f, 3.9f, 0}, {1.2f, 4.1f, 0}}}, "planar, C above B's side"},
        {{{{0, 0, 0}, {4.2f, 0, 0}, {5.0f, 3.5f, 0}, {2.1f, 0, -3.6f}}}, "C below the plane"},
    };
    for (const Config& cfg : configs) {
        const Pos& p = cfg.p;
        G4Run r = run_g4f(m, p, 'C', 1, {1, 2, 3, 4}, 4, 1e-7f);
        ASSERT_TRUE(r.ngf[1]) << cfg.what;
        ASSERT_EQ(r.pt->mkx[1], m.np) << cfg.what;

        const EnergyMesh mesh = m.mesh();
        auto k = std::make_unique<G3Kinds>();
        int nek = 0;
        const float xa = p[1][0];
        const float xc = p[3][0];
        const float yc = std::sqrt(p[3][1] * p[3][1] + p[3][2] * p[3][2]);
        g4test::quiet([&] {
            g3f(xa, xc, yc, 1, 1.0f, 0.0f, 1.0f, {1, 2, 4}, mesh,
                korva::EngineControls{.tlm = 0.0f, .eps = 1e-7f, .mm = 4, .iout = 0}, nek, *k);
        });
        ASSERT_TRUE(k->ngf[0]) << cfg.what;
        ASSERT_EQ(k->mkg[0], m.np) << cfg.what;
        for (int e = 0; e < m.np; ++e) {
            const cd want =
                std::polar(static_cast<double>(k->at[0][e]), static_cast<double>(k->ft[0][e]));
            const cd got = g4test::signal(*r.pt, 1, e);
            // Rounding scale: differences of totals near 3 times cfac / (3 t(l0)).
            const cd t0((*m.til)[0][1][e].real(), (*m.til)[0][1][e].imag());
            const double scale = std::abs(cd(m.cfac[e].real(), m.cfac[e].imag()) / t0);
            EXPECT_LT(std::abs(got - want), 2e-6 * scale)
                << cfg.what << " point " << e << ": " << got << " vs " << want;
        }
        // Both engines give the perimeter of the triangle as the path length.
        const double ac = std::hypot(p[3][0] - p[1][0], std::hypot(p[3][1], p[3][2]));
        const double oc = std::hypot(p[3][0], std::hypot(p[3][1], p[3][2]));
        EXPECT_NEAR(r.pt->rp[1], xa + ac + oc, 1e-4) << cfg.what;
    }
}

namespace {

Pos rotate_x(const Pos& p, double a) {
    Pos q = p;
    for (auto& v : q) {
        const double y = v[1], z = v[2];
        v[1] = static_cast<float>(std::cos(a) * y - std::sin(a) * z);
        v[2] = static_cast<float>(std::sin(a) * y + std::cos(a) * z);
    }
    return q;
}

// Rounding scale of the signals at point e: they are small differences of
// totals near 2 l0 + 1 = 3, times the normalisation cfac / (3 t(l0)).
double round_scale(const g4test::Model& m, int e) {
    const cd t0((*m.til)[0][1][e].real(), (*m.til)[0][1][e].imag());
    return std::abs(cd(m.cfac[e].real(), m.cfac[e].imag()) / t0);
}

void expect_same(const g4test::Model& m, const G4Run& a, const G4Run& b, int nslots, double tol,
                 const char* what) {
    for (int k = 0; k < nslots; ++k) {
        ASSERT_EQ(a.ngf[k], b.ngf[k]) << what << " slot " << k;
        if (!a.ngf[k]) continue;
        ASSERT_EQ(a.pt->mkx[k], b.pt->mkx[k]) << what << " slot " << k;
        for (int e = 0; e < a.pt->mkx[k]; ++e)
            EXPECT_LT(std::abs(g4test::signal(*a.pt, k, e) - g4test::signal(*b.pt, k, e)),
                      tol * round_scale(m, e))
                << what << " slot " << k << " point " << e;
    }
}

}  // namespace

TEST_F(G4TotalSignals, RotationAboutTheAxisAndMirrorChangeNothing) {
    // Scattering weak enough for the recursion to converge well within its
    // 40 levels: a truncated continued fraction depends on rounding.
    const g4test::Model m = g4test::weak(4, 4, 0.5, 1.8);
    // A planar configuration whose bonds all point to +y (every azimuth 0,
    // two projections with weights 1 and 2) and a general one.
    const Pos bases[2] = {{{{0, 0, 0}, {4.0f, 0, 0}, {5.8f, 3.0f, 0}, {7.9f, 4.6f, 0}}},
                          {{{0, 0, 0}, {4.0f, 0, 0}, {5.5f, 3.2f, 0}, {7.1f, 2.0f, 3.0f}}}};
    for (const Pos& base : bases) {
        for (int jp : {1, 2}) {
            const G4Run r0 = run_g4f(m, base, 'C', jp, {1, 2, 3, 4}, 4);
            for (double a : {0.7, 2.0, 3.14159265358979, 4.4}) {
                const G4Run r1 = run_g4f(m, rotate_x(base, a), 'C', jp, {1, 2, 3, 4}, 4);
                expect_same(m, r0, r1, 14, 1e-6, "rotation");
            }
            Pos mir = base;
            mir[3][2] = -mir[3][2];
            const G4Run r2 = run_g4f(m, mir, 'C', jp, {1, 2, 3, 4}, 4);
            expect_same(m, r0, r2, 14, 1e-6, "mirror");
        }
    }
}

TEST_F(G4TotalSignals, SignalSetsFollowTopologyAndPermutation) {
    const g4test::Model m = g4test::weak(3, 3);
    const Pos p = {{{0, 0, 0}, {4.0f, 0, 0}, {5.5f, 3.2f, 0}, {7.1f, 2.0f, 3.0f}}};
    struct Case {
        char tf;
        int jp;
        std::vector<int> slots;
    };
    const Case cases[] = {{'C', 1, {0, 1, 2, 3, 4}}, {'C', 2, {5, 6}}, {'C', 3, {7, 8}},
                          {'C', 4, {9, 10, 11, 12, 13}}, {'S', 1, {0}}, {'S', 4, {9}}};
    for (const Case& c : cases) {
        const G4Run r = run_g4f(m, p, c.tf, c.jp, {1, 2, 3, 4}, 3);
        for (int k = 0; k < NX_; ++k) {
            const bool want = std::find(c.slots.begin(), c.slots.end(), k) != c.slots.end();
            EXPECT_EQ(r.ngf[k], want) << c.tf << c.jp << " slot " << k;
        }
        EXPECT_GT(r.pt->rp[14], 0.0f);
        EXPECT_EQ(r.pt->rp[14], r.pt->rp[15]);
    }
}

TEST_F(G4TotalSignals, SquarePrintsItsDistances) {
    const g4test::Model m = g4test::weak(1, 2);
    const float a = 4.0f;
    KindFlags ngf{};
    auto pt = std::make_unique<PathTable>();
    const std::string out = g4test::capture_stdout([&] {
        g4f(a, a, a, 0.0f, a, 0.0f, 'S', 1, 1.0f, {1, 2, 3, 4}, m.mesh(),
            EngineControls{.tlm = 0.0f, .eps = 1e-5f, .mm = 2}, ngf, *pt);
    });
    const auto pos = out.find(" distances");
    ASSERT_NE(pos, std::string::npos);
    double v[4];
    ASSERT_EQ(std::sscanf(out.c_str() + pos + 11, "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]),
              4);
    EXPECT_NEAR(v[0], 4 * a, 1e-4);
    EXPECT_NEAR(v[1], (2 + std::sqrt(2.0)) * a, 1e-4);
    EXPECT_NEAR(v[2], (2 + std::sqrt(2.0)) * a, 1e-4);
    EXPECT_NEAR(v[3], 2 * a, 1e-4);
    EXPECT_NE(out.find(" CALCULATING GAMMA4 SIGNALS ONLY"), std::string::npos);
}

TEST_F(G4TotalSignals, LargeLLimitsCutTheMatricesAndStayInBounds) {
    // l-limits of 16 at every point: the four-site matrix cannot hold them,
    // so its count is 1 (no qualifying point) and that point is computed
    // with the l-limit lowered to 14; three- and two-site signals go on.
    const g4test::Model m = g4test::weak(3, 16);
    const Pos p = {{{0, 0, 0}, {4.0f, 0, 0}, {5.5f, 3.2f, 0}, {7.1f, 2.0f, 3.0f}}};
    G4Run r;
    const std::string out = g4test::capture_stdout([&] {
        g4f_sites(p, 'C', 1, 1.0f, {1, 2, 3, 4}, m.mesh(),
                  EngineControls{.tlm = 0.0f, .eps = 1e-4f, .mm = 2}, r.ngf, *r.pt);
    });
    EXPECT_NE(out.find("INCREASE LM4_  TO"), std::string::npos);
    EXPECT_EQ(out.find("INCREASE LM3_"), std::string::npos);
    EXPECT_EQ(out.find("INCREASE LM2_"), std::string::npos);
    EXPECT_NE(
        out.find("  *****  THE GAMMA4" + std::string(36, ' ') + "CALCULATION PROCEEDS UP TO k="),
        std::string::npos);
    EXPECT_EQ(r.pt->mkx[0], 1);
    EXPECT_EQ(r.pt->mkx[1], m.np);
    EXPECT_EQ(r.pt->mkx[3], m.np);
    EXPECT_EQ(r.pt->mkx[4], m.np);
    for (int k = 0; k < 5; ++k)
        for (int e = 0; e < r.pt->mkx[k]; ++e) {
            EXPECT_TRUE(std::isfinite(r.pt->a0[k][e]));
            EXPECT_TRUE(std::isfinite(r.pt->psi0[k][e]));
        }
    // Beyond the four-site count eta4 is the sum of the three companions.
    for (int e = 1; e < m.np; ++e) {
        const cd sum = g4test::signal(*r.pt, 1, e) + g4test::signal(*r.pt, 2, e) +
                       g4test::signal(*r.pt, 3, e);
        EXPECT_LT(std::abs(g4test::signal(*r.pt, 4, e) - sum), 1e-5 * std::abs(sum));
    }
}

