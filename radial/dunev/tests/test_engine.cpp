// The two-body engine shared by korva and dunev: both configurations on one
// t-matrix, the axial propagator's cache and closed form, and the total
// against a dense solve of the two-site problem.
#include <Eigen/Dense>

#include <array>
#include <complex>

#include "radial/dunev/tests/common.h"
#include "radial/dunev/tests/dense.h"
#include "signal/engines/g2.h"
#include "signal/toolkit/toolkit.h"

using namespace korva;
using dunev_test::phase_diff;

namespace {

template <class Cfg>
struct Out {
    EnergyRowT<Cfg> at{}, ft{};
    std::array<int, NX_> mkx{};
    std::unique_ptr<std::array<EnergyRowT<Cfg>, NX_>> a0 =
        std::make_unique<std::array<EnergyRowT<Cfg>, NX_>>();
    std::unique_ptr<std::array<EnergyRowT<Cfg>, NX_>> psi0 =
        std::make_unique<std::array<EnergyRowT<Cfg>, NX_>>();
    int nkt = 0;
};

template <class Cfg>
std::unique_ptr<Out<Cfg>> run_engine(const TablesT<Cfg>& t, float R, int l0, int iw, float tlm,
                                     float eps, int lmax) {
    auto o = std::make_unique<Out<Cfg>>();
    CRowT<Cfg> cfac{};
    for (int i = 0; i < t.mke; ++i) cfac[i] = t.exdl0[0][i];
    const float rl[5] = {2 * R, 4 * R, 6 * R, 8 * R, 10 * R};
    korva_test::capture_stdout([&] {
        g2tx_t<Cfg>(R, EnergyMeshT<Cfg>{t.mke, l0, lmax, t.sqk, cfac, t.til}, {1, 2},
                    EngineControls{.tlm = tlm, .eps = eps, .iw = iw}, 1, rl, o->nkt, o->at, o->ft,
                    o->mkx, *o->a0, *o->psi0);
    });
    return o;
}

template <class A, class B>
void compare(const TablesT<A>& ta, const TablesT<B>& tb, float R, int l0, int iw, double tol,
             double& worst_amp, double& worst_phase) {
    auto oa = run_engine<A>(ta, R, l0, iw, 0.001f, 1e-7f, ta.lmax);
    auto ob = run_engine<B>(tb, R, l0, iw, 0.001f, 1e-7f, tb.lmax);
    const auto& aa = iw == 2 ? (*oa->a0)[0] : oa->at;
    const auto& fa = iw == 2 ? (*oa->psi0)[0] : oa->ft;
    const auto& ab = iw == 2 ? (*ob->a0)[0] : ob->at;
    const auto& fb = iw == 2 ? (*ob->psi0)[0] : ob->ft;
    for (int i = 0; i < ta.mke; ++i) {
        SCOPED_TRACE(::testing::Message() << "R " << R << " l0 " << l0 << " iw " << iw
                                          << " point " << i + 1);
        const double da = std::fabs(ab[i] / aa[i] - 1.0);
        const double dp = std::fabs(phase_diff(fb[i], fa[i]));
        worst_amp = std::max(worst_amp, da);
        worst_phase = std::max(worst_phase, dp);
        EXPECT_LT(da, tol);
        EXPECT_LT(dp, tol);
    }
}

struct Case {
    float R;
    int l0;
    int iw;
};
const Case kCases[] = {{4.8255f, 1, 1}, {6.8242f, 1, 1}, {4.8255f, 2, 1}, {4.8255f, 1, 2},
                       {8.3580f, 1, 4}};

}  // namespace

// The same engine compiled for both programs gives the same signal on one
// t-matrix (l up to 20 here, inside both tables), for the total, the X2 term
// and the adaptive mode, for both final-state channels, once the Hankel
// polynomial is summed alike.
TEST(DunevSharedEngine, BothConfigurationsAgree) {
    auto tk = dunev_test::cu_tables<KorvaCfg>();
    auto td = dunev_test::cu_tables<DunevCheckCfg>();
    ASSERT_EQ(tk->mke, td->mke);
    ASSERT_GT(tk->mke, 10);
    ASSERT_LE(tk->lmax, 24);
    double wa = 0, wp = 0;
    for (const Case c : kCases)
        compare<KorvaCfg, DunevCheckCfg>(*tk, *td, c.R, c.l0, c.iw, 1e-5, wa, wp);
    std::printf("korva vs dunev engine (double Hankel): amplitude %.2e, phase %.2e rad\n", wa, wp);
}

// dunev sums the Hankel polynomial in single precision: at high energies,
// where l reaches 20 and the polynomial of order 40 cancels strongly, its
// signal departs from the double sum by up to a few 1e-4.
TEST(DunevSharedEngine, SinglePrecisionHankelStaysClose) {
    auto td = dunev_test::cu_tables<DunevCfg>();
    auto tc = dunev_test::cu_tables<DunevCheckCfg>();
    double wa = 0, wp = 0;
    for (const Case c : kCases)
        compare<DunevCheckCfg, DunevCfg>(*tc, *td, c.R, c.l0, c.iw, 5e-4, wa, wp);
    std::printf("dunev single vs double Hankel: amplitude %.2e, phase %.2e rad\n", wa, wp);
}

namespace {

using dunev_test::axial;
using cd = std::complex<double>;

template <class Cfg = DunevCfg>
std::array<cplx, 25 * 25> run_prop0(int lmax, int m0, cplx k, float R) {
    std::array<cplx, 25 * 25> g{};
    korva_test::capture_stdout([&] { prop0_t<Cfg>(24, lmax, m0, k, R, g.data()); });
    return g;
}

}  // namespace

// The coefficient rows are built once per run and |m0|, for l up to 24
// whatever the first call's l-limit, with their line naming that l-limit.
TEST(DunevAxialPropagator, CoefficientRowsOncePerProjection) {
    reset_toolkit_state();
    std::array<cplx, 25 * 25> g{};
    struct Step { int lmax, m0; const char* line; };
    const Step steps[] = {
        {5, 0, "  >>>>    2925 COEFF.    COMPUTED   Lmax =   5  M0 =   0        <<<<\n"},
        {20, 0, ""},
        {7, 1, "  >>>>    2900 COEFF.    COMPUTED   Lmax =   7  M0 =   1        <<<<\n"},
        {7, -1, ""},
        {3, 2, "  >>>>    2852 COEFF.    COMPUTED   Lmax =   3  M0 =   2        <<<<\n"},
        {24, -2, ""},
    };
    for (const Step& s : steps) {
        const std::string out = korva_test::capture_stdout(
            [&] { prop0_t<DunevCfg>(24, s.lmax, s.m0, cplx(1.2f, 0.05f), 4.8f, g.data()); });
        EXPECT_EQ(out, s.line) << "lmax " << s.lmax << " m0 " << s.m0;
    }
}

TEST(DunevAxialPropagator, ClosedFormZerosAndSymmetry) {
    const cplx k(1.3f, 0.04f);
    const float R = 4.2f;
    const auto g0 = run_prop0(0, 0, k, R);
    const cd rho = cd(k) * static_cast<double>(R);
    const cd want = -std::exp(cd(0, 1) * rho) / rho;
    EXPECT_LT(std::abs(cd(g0[0]) - want), 1e-6 * std::abs(want));
    for (int m0 : {1, 2, -2}) {
        const auto g = run_prop0(12, m0, k, R);
        for (int l = 0; l <= 12; ++l)
            for (int lp = 0; lp <= 12; ++lp) {
                const cplx v = g[static_cast<size_t>(l + 25 * lp)];
                EXPECT_EQ(v, g[static_cast<size_t>(lp + 25 * l)]);
                if (std::min(l, lp) < std::abs(m0)) {
                    EXPECT_EQ(v, cplx(0.0f)) << l << " " << lp;
                }
            }
    }
}

// Against an independent double-precision build (GSL 3j symbols, upward
// recurrence of the Hankel functions), element (l, l') measured against the
// scale of its rows l and l' (the elements grow steeply with l at small k R,
// and small ones are sums of large cancelling terms).  With the Hankel
// polynomial summed in double the match is to float rounding; dunev's
// single-precision sum loses up to six digits where the polynomial of order
// L cancels, at k R near L (measured: 8e-2 of the row scale for L = 40 at
// k R = 46), which moves the signal by about 1e-4
// (DunevSharedEngine.SinglePrecisionHankelStaysClose).
template <class Cfg>
double worst_prop0_error() {
    struct Case { cplx k; float R; int lmax; };
    double worst = 0;
    for (const Case c : {Case{cplx(0.9f, 0.03f), 4.8f, 10}, Case{cplx(2.5f, 0.08f), 4.8f, 14},
                         Case{cplx(1.6f, 0.02f), 6.8f, 12}, Case{cplx(9.5f, 0.2f), 4.8f, 20}}) {
        for (int m0 = 0; m0 <= 2; ++m0) {
            const auto g = run_prop0<Cfg>(c.lmax, m0, c.k, c.R);
            const Eigen::MatrixXcd G = axial(c.lmax, m0, cd(c.k), c.R);
            const Eigen::VectorXd rowmax = G.cwiseAbs().rowwise().maxCoeff();
            for (int l = 0; l <= c.lmax; ++l)
                for (int lp = 0; lp <= c.lmax; ++lp) {
                    const double ref = std::sqrt(rowmax(l) * rowmax(lp));
                    if (ref == 0.0) continue;
                    worst = std::max(worst, std::abs(cd(g[static_cast<size_t>(l + 25 * lp)]) -
                                                     G(l, lp)) / ref);
                }
        }
    }
    return worst;
}

TEST(DunevAxialPropagator, MatchesIndependentDoubleBuild) {
    const double wd = worst_prop0_error<DunevCheckCfg>();
    const double ws = worst_prop0_error<DunevCfg>();
    std::printf("prop0 against the double build: double Hankel %.2e, single Hankel %.2e\n", wd, ws);
    EXPECT_LT(wd, 1e-5);
    EXPECT_LT(ws, 0.1);
}

// The recursion of the total, carried to convergence, gives element (l0, l0)
// of the inverse of 1 - A of the two-site matrix: a dense double solve with
// Eigen on the same t-matrices and propagators.
TEST(DunevSharedEngine, TotalEqualsDenseSolve) {
    auto t = dunev_test::cu_tables<DunevCheckCfg>();
    const float R = 4.8255f;
    for (int l0 : {1, 2}) {
        CRowT<DunevCheckCfg> cfac{};
        for (int i = 0; i < t->mke; ++i) cfac[i] = t->exdl0[0][i];
        auto o = run_engine<DunevCheckCfg>(*t, R, l0, 1, 0.0f, 1e-8f, t->lmax);
        const auto& ta = t->til[0];
        const auto& tb = t->til[1];
        std::vector<cd> dense, engine;
        for (int i = 0; i < t->mke; i += 3) {
            int lm = 2;
            for (int l = t->lmax; l > 2; --l)
                if (std::max(std::abs(ta[l][i]), std::abs(tb[l][i])) > 0.0f) {
                    lm = l;
                    break;
                }
            const int n = lm + 1;
            cd sum = 0;
            for (int m0 = 0; m0 <= l0; ++m0) {
                const Eigen::MatrixXcd G = axial(lm, m0, cd(t->sqk[i]), R);
                Eigen::MatrixXcd M = Eigen::MatrixXcd::Identity(2 * n, 2 * n);
                for (int l = 0; l <= lm; ++l)
                    for (int lp = 0; lp <= lm; ++lp) {
                        M(l, n + lp) -= G(l, lp) * cd(tb[lp][i]);
                        M(n + l, lp) -= ((l + lp) % 2 == 0 ? 1.0 : -1.0) * G(l, lp) * cd(ta[lp][i]);
                    }
                Eigen::VectorXcd e = Eigen::VectorXcd::Zero(2 * n);
                e(l0) = 1.0;
                const Eigen::VectorXcd x = M.partialPivLu().solve(e);
                sum += (m0 == 0 ? 1.0 : 2.0) * (x(l0) - 1.0);
            }
            // The engine's sum over m0 (weights f) of the element x, from
            // its signal: chi (2 l0 + 1) ta(l0) / cfac = sum f (x - 1).
            const cd chi = std::polar<double>(o->at[i], o->ft[i]);
            dense.push_back(sum + (2.0 * l0 + 1.0));
            engine.push_back(chi * (2.0 * l0 + 1.0) * cd(ta[l0][i]) / cd(cfac[i]) +
                             (2.0 * l0 + 1.0));
        }
        for (size_t j = 0; j < dense.size(); ++j)
            EXPECT_LT(std::abs(engine[j] - dense[j]), 1e-5 * std::abs(dense[j]))
                << "l0 " << l0 << " point " << 3 * j + 1;
    }
}
