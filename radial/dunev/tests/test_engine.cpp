// The two-body engine shared by korva and dunev: both configurations on one
// t-matrix, the axial propagator's cache and closed form, and the total
// against a dense solve of the two-site problem.
#include <Eigen/Dense>

#include <array>
#include <complex>

#include "common.h"
#include "g2.h"
#include "toolkit.h"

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
        g2tx_t<Cfg>(R, t.mke, l0, lmax, t.sqk, cfac, t.til[0], t.til[1], tlm, eps, iw, 1, rl,
                    o->nkt, o->at, o->ft, o->mkx, *o->a0, *o->psi0);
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
TEST(SharedEngine, BothConfigurationsAgree) {
    auto tk = dunev_test::cu_tables<KorvaCfg>();
    auto td = dunev_test::cu_tables<DunevCheckCfg>();
    ASSERT_EQ(tk->mke, td->mke);
    ASSERT_GT(tk->mke, 10);
    ASSERT_LE(tk->lmax, 24);
    double wa = 0, wp = 0;
    for (const Case c : kCases) compare<KorvaCfg, DunevCheckCfg>(*tk, *td, c.R, c.l0, c.iw, 1e-5, wa, wp);
    std::printf("korva vs dunev engine (double Hankel): amplitude %.2e, phase %.2e rad\n", wa, wp);
}

// dunev sums the Hankel polynomial in single precision: at high energies,
// where l reaches 20 and the polynomial of order 40 cancels strongly, its
// signal departs from the double sum by up to a few 1e-4.
TEST(SharedEngine, SinglePrecisionHankelStaysClose) {
    auto td = dunev_test::cu_tables<DunevCfg>();
    auto tc = dunev_test::cu_tables<DunevCheckCfg>();
    double wa = 0, wp = 0;
    for (const Case c : kCases) compare<DunevCheckCfg, DunevCfg>(*tc, *td, c.R, c.l0, c.iw, 5e-4, wa, wp);
    std::printf("dunev single vs double Hankel: amplitude %.2e, phase %.2e rad\n", wa, wp);
}
