#include <algorithm>
#include <cmath>
#include <vector>

#include "common/fmt.h"
#include "signal/engines/g2.h"
#include "common/sys.h"
#include "signal/engines/run_state.h"
#include "signal/toolkit/toolkit.h"

namespace korva {

namespace {

// Sizes of one configuration: G is (0:LDG, 0:LDG), NG its leading dimension,
// MT the two-site matrix order limit (72 for korva, 50 for dunev).
template <class Cfg>
struct Work {
    static constexpr int LDG = Cfg::LM;
    static constexpr int NG = LDG + 1;
    static constexpr int MT = 2 * (Cfg::LM + 1);
    std::vector<cplx> g = std::vector<cplx>(NG * NG);
    std::vector<cplx> gt = std::vector<cplx>(MT * MT);
    std::vector<int> in = std::vector<int>(MT * MT);
    std::vector<int> mx = std::vector<int>(MT);
    cplx ta[NG], tb[NG];
    cplx u[G2_MAXPATH][NG];
};

inline int idxA(int l) { return l + 1; }
inline int idxB(int l, int L) { return L + 2 + l; }

// Rows of the two-site matrix list the other atom's channels and their own
// diagonal; couplings within one atom are zero.
template <class Cfg>
void build_pattern(Work<Cfg>& w, int L) {
    constexpr int MT = Work<Cfg>::MT;
    for (int l = 0; l <= L; ++l)
        for (int lp = 0; lp <= L; ++lp) {
            if (l == lp) continue;
            w.gt[cm(idxA(l), idxA(lp), MT)] = 0.0f;
            w.gt[cm(idxB(l, L), idxB(lp, L), MT)] = 0.0f;
        }
    for (int l = 0; l <= L; ++l) {
        const int a = idxA(l), b = idxB(l, L);
        w.mx[a - 1] = L + 2;
        w.mx[b - 1] = L + 2;
        w.in[cm(a, 1, MT)] = a;
        for (int j = 0; j <= L; ++j) w.in[cm(a, j + 2, MT)] = idxB(j, L);
        for (int j = 0; j <= L; ++j) w.in[cm(b, j + 1, MT)] = idxA(j);
        w.in[cm(b, L + 2, MT)] = b;
    }
}

float sgn(int l) { return (l % 2 == 0) ? 1.0f : -1.0f; }

void set_amp_phase(cplx x, float& amp, float& ph) {
    amp = std::abs(x);
    ph = std::atan2(x.imag(), x.real());
}

}  // namespace

template <class Cfg>
void g2tx_t(float R, const EnergyMeshT<Cfg>& m, const std::array<int, 2>& sets,
            const EngineControls& ctl, int npt, const float* rl, int& nkt,
            EnergyRowT<Cfg>& atot, EnergyRowT<Cfg>& phase, std::array<int, NX_>& mkx,
            std::array<EnergyRowT<Cfg>, NX_>& a0, std::array<EnergyRowT<Cfg>, NX_>& psi0) {
    constexpr int NER_ = Cfg::NE;
    constexpr int LMPH_ = Cfg::LM;
    constexpr int LDG = Work<Cfg>::LDG;
    constexpr int NG = Work<Cfg>::NG;
    constexpr int MT = Work<Cfg>::MT;
    constexpr bool report = Cfg::engine_report;
    const CRowT<Cfg>& sqk = m.sqk;
    const CRowT<Cfg>& cfac = m.cfac;
    const TSliceT<Cfg>& til0 = m.til[static_cast<std::size_t>(sets[0] - 1)];
    const TSliceT<Cfg>& til1 = m.til[static_cast<std::size_t>(sets[1] - 1)];
    const float eps = ctl.eps;
    const int iw = ctl.iw;
    const int np = std::clamp(m.np, 0, NER_);
    npt = std::clamp(npt, 0, G2_MAXPATH);
    const int l0 = std::clamp(m.l0, 0, 2);
    int mode = iw;
    int count = npt;  // current path count (mode 4 moves it)

    // Per-point l-limit against the running largest t-matrix modulus.
    const PointLLimits lim = point_l_limits<Cfg>({&til0, &til1, nullptr, nullptr}, 2, np, m.lmax,
                                                 ctl.tlm, LimitScope::all_sites);
    const std::vector<int>& lmxe = lim.point;
    const int lmm = lim.top;
    if constexpr (report) sink_listed({">>>>  MAXIMUM L VALUE USED:", lmm});

    nkt = 0;
    int mk4 = 0;
    for (int e = 0; e < np; ++e) {
        if (lmxe[e] <= LMPH_) nkt = e + 1;
        if (!Cfg::ss_cut || lmxe[e] <= G2_LFULL) mk4 = e + 1;
    }
    if (npt >= 1) mkx[0] = nkt;
    for (int n = 1; n < npt; ++n) mkx[n] = mk4;
    if (report && nkt < np)
        sink_print("(1X,' *****  CALCULATION PROCEEDS FOR THE FIRST',I5,' ENERGY POINTS')", {nkt});

    Work<Cfg> w;
    if (nkt > 0)
        for (int m0 = 0; m0 <= l0; ++m0) prop0_t<Cfg>(LDG, lmm, m0, sqk[nkt - 1], R, w.g.data());
    for (int i = 1; i <= MT; ++i) w.gt[cm(i, i, MT)] = 1.0f;
    const double t_start = report ? cpu_seconds() : 0.0;
    const float cc = 1.0f / static_cast<float>(2 * l0 + 1);
    const float sl0 = sgn(l0);

    std::array<cplx, NER_> xtot{};
    std::array<std::array<cplx, G2_MAXPATH>, NER_> xim{};
    EnergyRowT<Cfg> ytot{};
    std::array<EnergyRowT<Cfg>, G2_MAXPATH> xr{};
    int pattern_L = -1;

    for (int e = 0; e < nkt; ++e) {
        const int L = std::min(lmxe[e], LMPH_);
        const int n2 = 2 * L + 2;
        for (int repeat = 0; repeat < 4 * G2_MAXPATH + 4; ++repeat) {
            const bool want_total = mode != 2;
            xtot[e] = 0.0f;
            for (int n = 0; n < npt; ++n) xim[e][n] = 0.0f;
            cplx x2sum = 0.0f;  // single-scattering term, every projection
            if (want_total && L != pattern_L) {
                build_pattern<Cfg>(w, L);
                pattern_L = L;
            }
            for (int l = 0; l <= L; ++l) {
                w.ta[l] = sgn(l) * til0[l][e];
                w.tb[l] = sgn(l) * til1[l][e];
            }
            for (int m0 = 0; m0 <= l0; ++m0) {
                const float wt = m0 == 0 ? 1.0f : 2.0f;
                prop0_t<Cfg>(LDG, L, m0, sqk[e], R, w.g.data());
                auto G = [&](int l, int lp) { return w.g[l + lp * NG]; };
                // X2 of this projection (needed by the paths and, above the
                // full-treatment range, by the total).
                for (int l = m0; l <= L; ++l) w.u[0][l] = G(l, l0);
                cplx x2;
                prosct(NG, m0, L, w.u[0], w.u[0], w.tb, x2);
                x2sum += wt * x2;
                if (want_total) {
                    for (int l = 0; l <= L; ++l)
                        for (int lp = 0; lp <= L; ++lp) {
                            w.gt[cm(idxA(l), idxB(lp, L), MT)] = G(l, lp) * til1[lp][e];
                            w.gt[cm(idxB(l, L), idxA(lp), MT)] =
                                sgn(l + lp) * G(l, lp) * til0[lp][e];
                        }
                    cplx T;
                    if (e + 1 <= mk4) {
                        int nit = 0;
                        float err = 0;
                        hayspix(MT, n2, w.gt.data(), w.mx.data(), w.in.data(), idxA(l0), 2, n2,
                                eps, nit, T, err);
                    } else {
                        T = x2;
                    }
                    xtot[e] += wt * T;
                }
                if (mode != 1 && npt > 0) {
                    xim[e][0] += wt * x2;
                    if (e + 1 <= mk4) {
                        for (int n = 1; n < npt; ++n) {
                            // Odd terms propagate with the backscatterer's
                            // t, even ones with the absorber's.
                            const cplx* tprop = (n % 2 == 1) ? w.tb : w.ta;
                            const cplx* tclose = (n % 2 == 1) ? w.ta : w.tb;
                            prorct_t<Cfg>(NG, m0, L, m0, L, w.u[n - 1], tprop, w.g.data(), w.u[n]);
                            cplx xn;
                            prosct(NG, m0, L, w.u[n], w.u[n], tclose, xn);
                            xim[e][n] += wt * xn;
                        }
                    }
                }
            }
            const cplx z = cc * cfac[e];
            if (want_total) {
                const cplx t0 = til0[l0][e];
                if (e + 1 <= mk4 && t0 != cplx(0.0f))
                    xtot[e] = (z / t0) * (xtot[e] - static_cast<float>(2 * l0 + 1));
                else if (e + 1 <= mk4)
                    xtot[e] = sl0 * z * x2sum;  // absorber without an l0 channel
                else
                    xtot[e] = sl0 * z * xtot[e];
            }
            if (mode != 1) {
                for (int n = 0; n < npt; ++n) {
                    xim[e][n] = sl0 * z * xim[e][n];
                    xr[n][e] = xim[e][n].imag();
                    set_amp_phase(xim[e][n], a0[n][e], psi0[n][e]);
                }
            }
            if (mode == 2 && iw != 4) {
                cplx xs = 0.0f;
                for (int n = 0; n < npt; ++n) xs += xim[e][n];
                xtot[e] = xs;
            }
            if (want_total || iw != 4) {
                ytot[e] = xtot[e].imag();
                set_amp_phase(xtot[e], atot[e], phase[e]);
            }
            if (iw != 4) break;

            // Adaptive path count.
            const int c = count;
            cplx xs = 0.0f;
            for (int n = 1; n <= c; ++n) {
                xs += xim[e][n - 1];
                if (mode == 4 && std::abs(xs - xtot[e]) <= eps && std::abs(xim[e][n - 1]) <= eps) {
                    count = n;
                    mode = 2;
                    if constexpr (report)
                        sink_print(
                            "(1X,'>>>>  KEN=',I4,' MS SERIES CONVERGES, PATHS UP TO X',I2,"
                            "' ARE SUFFICIENT  <<<<')",
                            {e + 1, 2 * n});
                }
            }
            if (mode != 2) break;
            int p = count;
            if (p >= 1 && std::abs(xim[e][p - 1]) > eps) {
                if (p >= npt) {
                    mode = 4;
                    if constexpr (report)
                        sink_print(
                            "(1X,'>>>>  KEN=',I4,' MS SERIES DOES NOT CONVERGE, ',"
                            "'--> TOTAL SIGNAL COMPUTED     <<<<')",
                            {e + 1});
                } else {
                    count = ++p;
                    if constexpr (report)
                        sink_print("(1X,'>>>>  KEN=',I4,' MS SERIES UP TO X',I2,' REQUIRED    <<<<')",
                              {e + 1, 2 * p});
                }
                continue;  // the point again
            }
            if (p >= 2 && std::abs(xim[e][p - 2]) < eps) {
                count = --p;
                if constexpr (report)
                    sink_print("(1X,'>>>>  KEN=',I4,' MS SERIES UP TO X',I2,' IS SUFFICIENT   <<<<')",
                          {e + 1, 2 * p});
            }
            xtot[e] = xs;
            ytot[e] = xs.imag();
            set_amp_phase(xs, atot[e], phase[e]);
            break;
        }
    }

    std::array<float, NER_> ak{};
    for (int e = 0; e < nkt; ++e) ak[e] = sqk[e].real();
    if constexpr (report) {
        const double t_end = cpu_seconds();
        sink_print("(1X,'>>>>  TOTAL SIGNAL   COMPUTED',4X,F6.2,' CPU ms  <<<<')",
              {1000.0 * (t_end - t_start)});
        sink_listed({"  "});
        sink_print("(1X,'  k (a.u.)',7X,'G2',9X,'X2',9X,'X4',9X,'X6',9X,'X8',8X,'X10')");
        for (int e = 0; e < nkt; ++e) {
            std::string row = " " + fmt_f(ak[e], 8, 4) + "  " + fmt_f(ytot[e], 11, 5);
            if (iw != 1)
                for (int n = 0; n < npt; ++n) row += fmt_f(xr[n][e], 11, 5);
            sink_line(row);
        }
    }
    piadj(NER_, nkt, ak.data(), phase.data(), 2.0f * R);
    for (int n = 0; n < npt; ++n) piadj(NER_, nkt, ak.data(), psi0[n].data(), rl[n]);
}

#define KORVA_G2TX_INSTANCE(Cfg)                                                            \
    template void g2tx_t<Cfg>(float, const EnergyMeshT<Cfg>&, const std::array<int, 2>&,       \
                              const EngineControls&, int, const float*, int&,                \
                              EnergyRowT<Cfg>&, EnergyRowT<Cfg>&, std::array<int, NX_>&,     \
                              std::array<EnergyRowT<Cfg>, NX_>&,                             \
                              std::array<EnergyRowT<Cfg>, NX_>&);
KORVA_G2TX_INSTANCE(KorvaCfg)
KORVA_G2TX_INSTANCE(DunevCfg)
KORVA_G2TX_INSTANCE(DunevCheckCfg)
#undef KORVA_G2TX_INSTANCE

void g2tx(float R, const EnergyMesh& m, const std::array<int, 2>& sets, const EngineControls& ctl,
          int npt, const float* rl, int& nkt, EnergyRow& atot, EnergyRow& phase,
          std::array<int, NX_>& mkx, std::array<EnergyRow, NX_>& a0,
          std::array<EnergyRow, NX_>& psi0) {
    g2tx_t<KorvaCfg>(R, m, sets, ctl, npt, rl, nkt, atot, phase, mkx, a0, psi0);
}

}  // namespace korva
