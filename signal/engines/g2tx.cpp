// Two-body signal of one pair of atoms, the absorber 0 and a backscatterer
// B at distance R, per energy point.
//
// Total to all orders: with G the free propagator between the two sites
// (prop0: axial frame, projection m0) and t0, tB the sites' t-matrices, the
// two-site matrix M = 1 - G t is inverted at the absorber's final-state
// channel l0 by the recursion solver (hayspix), T = [M^-1](l0, l0) summed
// over m0 = -l0..l0 (weight 1 for m0 = 0, 2 otherwise), and
//   gamma2 = cfac / ((2 l0 + 1) t0(l0)) * (T - (2 l0 + 1)),
// cfac being the final-state factor of the point.  Above l-limit 24
// (korva's single-scattering cut) the total is its first term X2.
//
// Path terms: X(2n), the n-fold back-and-forth path of length 2 n R,
//   X2     = (-1)^l0 cfac/(2 l0 + 1) sum_m0 w(m0) u1^T tB u1,   u1 = G(., l0),
//   X(2n)  = the same with u_n = G t u_(n-1), the t alternating between tB
//            (odd n) and t0 (even n), closed with the other one,
// for n = 1..npt (npt <= 5, X2..X10).
//
// Adaptive path count (working mode 4): at every point the partial sum of
// X2..X(2n) replaces the total once it and its last term are within eps of
// it; the count grows while the last term exceeds eps (back to the total
// beyond npt terms) and shrinks while the term before it is below eps.
//
// The per-point l-limit is point_l_limits (engine_inputs.h) over both sites.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "common/fmt.h"
#include "signal/engines/g2.h"
#include "common/sys.h"
#include "signal/engines/engine_state.h"
#include "signal/toolkit/point_pool.h"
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

// A thread's work block for korva's points on the pool, with the call it
// was last set up for and the l-limit of its matrix pattern.
struct PointWork {
    unsigned call = 0;
    int pattern_L = -1;
    Work<KorvaCfg> w;
};

PointWork& point_work() {
    thread_local PointWork pw;
    return pw;
}

// One g2tx call: its inputs, the per-point l-limits and sums, and the steps
// that fill the outputs, in the order g2tx_t runs them.
template <class Cfg>
class PairSignal {
public:
    static constexpr int NE = Cfg::NE;
    static constexpr int LM = Cfg::LM;
    static constexpr int LDG = Work<Cfg>::LDG;
    static constexpr int NG = Work<Cfg>::NG;
    static constexpr int MT = Work<Cfg>::MT;
    static constexpr bool report = Cfg::engine_report;

    PairSignal(float R, const EnergyMeshT<Cfg>& m, const std::array<int, 2>& sets,
               const EngineControls& ctl, int npt)
        : R_(R),
          sqk_(m.sqk),
          cfac_(m.cfac),
          til0_(m.til[static_cast<std::size_t>(sets[0] - 1)]),
          til1_(m.til[static_cast<std::size_t>(sets[1] - 1)]),
          eps_(ctl.eps),
          iw_(ctl.iw),
          np_(std::clamp(m.np, 0, NE)),
          npt_(std::clamp(npt, 0, G2_MAXPATH)),
          l0_(std::clamp(m.l0, 0, 2)),
          mode_(ctl.iw),
          count_(npt_),
          lim_(point_l_limits<Cfg>(m, {sets[0], sets[1], 0, 0}, 2, np_, ctl.tlm,
                                   LimitScope::all_sites)) {}

    // 1. Point counts: nkt points within the table's l range, the first mk4
    //    of them with the full treatment (the rest by the single-scattering
    //    term); the l-limit and the counts reported.
    void point_counts(int& nkt, std::array<int, NX_>& mkx) {
        if constexpr (report) sink_listed({">>>>  MAXIMUM L VALUE USED:", lim_.top});
        nkt = 0;
        mk4_ = 0;
        for (int e = 0; e < np_; ++e) {
            if (lim_.point[e] <= LM) nkt = e + 1;
            if (!Cfg::ss_cut || lim_.point[e] <= G2_LFULL) mk4_ = e + 1;
        }
        nkt_ = nkt;
        if (npt_ >= 1) mkx[0] = nkt;
        for (int n = 1; n < npt_; ++n) mkx[n] = mk4_;
        if (report && nkt < np_)
            sink_print("(1X,' *****  CALCULATION PROCEEDS FOR THE FIRST',I5,' ENERGY POINTS')",
                       {nkt});
    }

    // 2. The axial propagator's coefficient cache filled at the run's
    //    largest l-limit, the two-site matrix's unit diagonal.
    void prepare() {
        // Every point builds its own propagator: here only the cache fill
        // (korva's edition readies it without building a matrix).
        if (nkt_ > 0)
            for (int m0 = 0; m0 <= l0_; ++m0) {
                if constexpr (std::is_same_v<Cfg, KorvaCfg>)
                    prop0_ready(LDG, lim_.top, m0);
                else
                    prop0_t<Cfg>(LDG, lim_.top, m0, sqk_[nkt_ - 1], R_, w_.g.data());
            }
        for (int i = 1; i <= MT; ++i) w_.gt[cm(i, i, MT)] = 1.0f;
        t_start_ = report ? cpu_seconds() : 0.0;
    }

    // 3. Every point: the sums over the projections (4.), normalised (5.),
    //    with the adaptive path count (6.) repeating a point when it moves.
    void points(EnergyRowT<Cfg>& atot, EnergyRowT<Cfg>& phase,
                std::array<EnergyRowT<Cfg>, NX_>& a0, std::array<EnergyRowT<Cfg>, NX_>& psi0) {
        if constexpr (std::is_same_v<Cfg, KorvaCfg>) {
            // Without the adaptive path count every point stands alone:
            // korva's points run on the pool, each thread with its own work
            // block (dunev's edition stays on one thread).
            if (points_stand_alone()) {
                const unsigned call = next_call_id();
                make_rows();
                for_points(nkt_, [&](int e) { pool_point(call, e, atot, phase, a0, psi0); });
                return;
            }
        }
        points_in_order(atot, phase, a0, psi0);
    }

    // Without the adaptive path count every point stands alone.
    bool points_stand_alone() const { return iw_ != 4; }
    // The points on the pool make their own rows of the table.
    void make_rows() {
        if constexpr (report) rows_.assign(static_cast<std::size_t>(std::max(nkt_, 0)), {});
    }
    int point_count() const { return nkt_; }

    // Point e on any thread of the pool, with the thread's own work block
    // (set up afresh for a new call).
    void pool_point(unsigned call, int e, EnergyRowT<Cfg>& atot, EnergyRowT<Cfg>& phase,
                    std::array<EnergyRowT<Cfg>, NX_>& a0,
                    std::array<EnergyRowT<Cfg>, NX_>& psi0) {
        PointWork& pw = point_work();
        if (pw.call != call) {
            pw.call = call;
            pw.pattern_L = -1;
            for (int i = 1; i <= MT; ++i) pw.w.gt[cm(i, i, MT)] = 1.0f;
        }
        cplx x2sum = 0.0f;
        projection_sums(e, std::min(lim_.point[e], LM), pw.w, pw.pattern_L, x2sum);
        normalise(e, x2sum, atot, phase, a0, psi0);
        if constexpr (report) rows_[static_cast<std::size_t>(e)] = row(e);
    }

    // Every point in order on the calling thread, the adaptive path count
    // repeating a point when it moves.
    void points_in_order(EnergyRowT<Cfg>& atot, EnergyRowT<Cfg>& phase,
                         std::array<EnergyRowT<Cfg>, NX_>& a0,
                         std::array<EnergyRowT<Cfg>, NX_>& psi0) {
        for (int e = 0; e < nkt_; ++e) {
            const int L = std::min(lim_.point[e], LM);
            for (int repeat = 0; repeat < 4 * G2_MAXPATH + 4; ++repeat) {
                projection_sums(e, L, w_, pattern_L_, x2sum_);
                normalise(e, x2sum_, atot, phase, a0, psi0);
                if (iw_ != 4) break;
                if (!adapt(e, atot, phase)) break;
            }
        }
    }

    // 7. The table of the total and the path terms (korva's edition).
    void table() {
        for (int e = 0; e < nkt_; ++e) ak_[e] = sqk_[e].real();
        if constexpr (report) {
            const double t_end = cpu_seconds();
            sink_print("(1X,'>>>>  TOTAL SIGNAL   COMPUTED',4X,F6.2,' CPU ms  <<<<')",
                       {1000.0 * (t_end - t_start_)});
            sink_listed({"  "});
            sink_print(
                "(1X,'  k (a.u.)',7X,'G2',9X,'X2',9X,'X4',9X,'X6',9X,'X8',8X,'X10')");
            for (int e = 0; e < nkt_; ++e)
                sink_line(rows_.empty() ? row(e) : rows_[static_cast<std::size_t>(e)]);
        }
    }

    // 8. Continuous phases: the total along 2R, term n along rl[n].
    void unwrap(const float* rl, EnergyRowT<Cfg>& phase, std::array<EnergyRowT<Cfg>, NX_>& psi0) {
        piadj(NE, nkt_, ak_.data(), phase.data(), 2.0f * R_);
        for (int n = 0; n < npt_; ++n) piadj(NE, nkt_, ak_.data(), psi0[n].data(), rl[n]);
    }

private:
    // The table's row of point e, once the point is computed.
    std::string row(int e) const {
        std::string r = " " + fmt_f(sqk_[e].real(), 8, 4) + "  " + fmt_f(ytot_[e], 11, 5);
        if (iw_ != 1)
            for (int n = 0; n < npt_; ++n) r += fmt_f(xr_[n][e], 11, 5);
        return r;
    }

    // 4. One pass over the projections m0 of point e: the total (the
    //    two-site recursion, or X2 above the full-treatment range) and the
    //    path terms X2..X(2 npt) by repeated propagation.
    void projection_sums(int e, int L, Work<Cfg>& w, int& pattern_L, cplx& x2sum) {
        const int n2 = 2 * L + 2;
        const bool want_total = mode_ != 2;
        xtot_[e] = 0.0f;
        for (int n = 0; n < npt_; ++n) xim_[e][n] = 0.0f;
        x2sum = 0.0f;  // single-scattering term, every projection
        if (want_total && L != pattern_L) {
            build_pattern<Cfg>(w, L);
            pattern_L = L;
        }
        for (int l = 0; l <= L; ++l) {
            w.ta[l] = sgn(l) * til0_[l][e];
            w.tb[l] = sgn(l) * til1_[l][e];
        }
        for (int m0 = 0; m0 <= l0_; ++m0) {
            const float wt = m0 == 0 ? 1.0f : 2.0f;
            prop0_t<Cfg>(LDG, L, m0, sqk_[e], R_, w.g.data());
            auto G = [&](int l, int lp) { return w.g[l + lp * NG]; };
            // X2 of this projection (needed by the paths and, above the
            // full-treatment range, by the total).
            for (int l = m0; l <= L; ++l) w.u[0][l] = G(l, l0_);
            cplx x2;
            prosct(NG, m0, L, w.u[0], w.u[0], w.tb, x2);
            x2sum += wt * x2;
            if (want_total) {
                for (int l = 0; l <= L; ++l)
                    for (int lp = 0; lp <= L; ++lp) {
                        w.gt[cm(idxA(l), idxB(lp, L), MT)] = G(l, lp) * til1_[lp][e];
                        w.gt[cm(idxB(l, L), idxA(lp), MT)] =
                            sgn(l + lp) * G(l, lp) * til0_[lp][e];
                    }
                cplx T;
                if (e + 1 <= mk4_) {
                    int nit = 0;
                    float err = 0;
                    hayspix(MT, n2, w.gt.data(), w.mx.data(), w.in.data(), idxA(l0_), 2, n2,
                            eps_, nit, T, err);
                } else {
                    T = x2;
                }
                xtot_[e] += wt * T;
            }
            if (mode_ != 1 && npt_ > 0) {
                xim_[e][0] += wt * x2;
                if (e + 1 <= mk4_) {
                    for (int n = 1; n < npt_; ++n) {
                        // Odd terms propagate with the backscatterer's
                        // t, even ones with the absorber's.
                        const cplx* tprop = (n % 2 == 1) ? w.tb : w.ta;
                        const cplx* tclose = (n % 2 == 1) ? w.ta : w.tb;
                        prorct_t<Cfg>(NG, m0, L, m0, L, w.u[n - 1], tprop, w.g.data(),
                                      w.u[n]);
                        cplx xn;
                        prosct(NG, m0, L, w.u[n], w.u[n], tclose, xn);
                        xim_[e][n] += wt * xn;
                    }
                }
            }
        }
    }

    // 5. The final-state factor and the absorber's t at l0: the total
    //    (gamma2 = (cfac / t0)(T - (2 l0 + 1)) / (2 l0 + 1)) and the path
    //    terms, as amplitudes and phases.
    void normalise(int e, cplx x2sum, EnergyRowT<Cfg>& atot, EnergyRowT<Cfg>& phase,
                   std::array<EnergyRowT<Cfg>, NX_>& a0, std::array<EnergyRowT<Cfg>, NX_>& psi0) {
        const bool want_total = mode_ != 2;
        const float cc = 1.0f / static_cast<float>(2 * l0_ + 1);
        const float sl0 = sgn(l0_);
        const cplx z = cc * cfac_[e];
        if (want_total) {
            const cplx t0 = til0_[l0_][e];
            if (e + 1 <= mk4_ && t0 != cplx(0.0f))
                xtot_[e] = (z / t0) * (xtot_[e] - static_cast<float>(2 * l0_ + 1));
            else if (e + 1 <= mk4_)
                xtot_[e] = sl0 * z * x2sum;  // absorber without an l0 channel
            else
                xtot_[e] = sl0 * z * xtot_[e];
        }
        if (mode_ != 1) {
            for (int n = 0; n < npt_; ++n) {
                xim_[e][n] = sl0 * z * xim_[e][n];
                xr_[n][e] = xim_[e][n].imag();
                set_amp_phase(xim_[e][n], a0[n][e], psi0[n][e]);
            }
        }
        if (mode_ == 2 && iw_ != 4) {
            cplx xs = 0.0f;
            for (int n = 0; n < npt_; ++n) xs += xim_[e][n];
            xtot_[e] = xs;
        }
        if (want_total || iw_ != 4) {
            ytot_[e] = xtot_[e].imag();
            set_amp_phase(xtot_[e], atot[e], phase[e]);
        }
    }

    // 6. Adaptive path count (working mode 4): the sum of the terms up to
    //    X(2n) stands for the total once it and the last term are within
    //    eps; the count grows while the last term is above eps (up to npt,
    //    then back to the total) and shrinks while the one before is below.
    //    True: compute the point again with the new count.
    bool adapt(int e, EnergyRowT<Cfg>& atot, EnergyRowT<Cfg>& phase) {
        const int c = count_;
        cplx xs = 0.0f;
        for (int n = 1; n <= c; ++n) {
            xs += xim_[e][n - 1];
            if (mode_ == 4 && std::abs(xs - xtot_[e]) <= eps_ &&
                std::abs(xim_[e][n - 1]) <= eps_) {
                count_ = n;
                mode_ = 2;
                if constexpr (report)
                    sink_print("(1X,'>>>>  KEN=',I4,' MS SERIES CONVERGES, PATHS UP TO X',I2,"
                               "' ARE SUFFICIENT  <<<<')",
                               {e + 1, 2 * n});
            }
        }
        if (mode_ != 2) return false;
        int p = count_;
        if (p >= 1 && std::abs(xim_[e][p - 1]) > eps_) {
            if (p >= npt_) {
                mode_ = 4;
                if constexpr (report)
                    sink_print("(1X,'>>>>  KEN=',I4,' MS SERIES DOES NOT CONVERGE, ',"
                               "'--> TOTAL SIGNAL COMPUTED     <<<<')",
                               {e + 1});
            } else {
                count_ = ++p;
                if constexpr (report)
                    sink_print("(1X,'>>>>  KEN=',I4,' MS SERIES UP TO X',I2,' REQUIRED    <<<<')",
                               {e + 1, 2 * p});
            }
            return true;  // the point again
        }
        if (p >= 2 && std::abs(xim_[e][p - 2]) < eps_) {
            count_ = --p;
            if constexpr (report)
                sink_print("(1X,'>>>>  KEN=',I4,' MS SERIES UP TO X',I2,' IS SUFFICIENT   <<<<')",
                           {e + 1, 2 * p});
        }
        xtot_[e] = xs;
        ytot_[e] = xs.imag();
        set_amp_phase(xs, atot[e], phase[e]);
        return false;
    }

    const float R_;
    const CRowT<Cfg>& sqk_;
    const CRowT<Cfg>& cfac_;
    const TSliceT<Cfg>& til0_;
    const TSliceT<Cfg>& til1_;
    const float eps_;
    const int iw_;
    const int np_, npt_, l0_;
    int mode_;
    int count_;  // current path count (mode 4 moves it)
    const PointLLimits lim_;
    int nkt_ = 0, mk4_ = 0;
    Work<Cfg> w_;
    double t_start_ = 0.0;
    int pattern_L_ = -1;
    cplx x2sum_ = 0.0f;
    std::array<cplx, NE> xtot_{};
    std::array<std::array<cplx, G2_MAXPATH>, NE> xim_{};
    EnergyRowT<Cfg> ytot_{};
    std::array<EnergyRowT<Cfg>, G2_MAXPATH> xr_{};
    std::array<float, NE> ak_{};
    std::vector<std::string> rows_;  // made by the points on the pool (else empty)
};

}  // namespace

template <class Cfg>
void g2tx_t(float R, const EnergyMeshT<Cfg>& m, const std::array<int, 2>& sets,
            const EngineControls& ctl, int npt, const float* rl, int& nkt,
            EnergyRowT<Cfg>& atot, EnergyRowT<Cfg>& phase, std::array<int, NX_>& mkx,
            std::array<EnergyRowT<Cfg>, NX_>& a0, std::array<EnergyRowT<Cfg>, NX_>& psi0) {
    auto run = std::make_unique<PairSignal<Cfg>>(R, m, sets, ctl, npt);
    run->point_counts(nkt, mkx);
    run->prepare();
    run->points(atot, phase, a0, psi0);
    run->table();
    run->unwrap(rl, phase, psi0);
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

PointLoop g2tx_points(float R, const EnergyMesh& m, const std::array<int, 2>& sets,
                      const EngineControls& ctl, int npt, std::function<const float*()> rl,
                      int& nkt, EnergyRow& atot, EnergyRow& phase, std::array<int, NX_>& mkx,
                      std::array<EnergyRow, NX_>& a0, std::array<EnergyRow, NX_>& psi0) {
    const std::shared_ptr<PairSignal<KorvaCfg>> run =
        std::make_shared<PairSignal<KorvaCfg>>(R, m, sets, ctl, npt);
    run->point_counts(nkt, mkx);
    run->prepare();
    PointLoop loop;
    if (run->points_stand_alone()) {
        run->make_rows();
        loop.n = run->point_count();
        const unsigned call = next_call_id();
        loop.body = [run, call, &atot, &phase, &a0, &psi0](int e) {
            run->pool_point(call, e, atot, phase, a0, psi0);
        };
    }
    loop.finish = [run, rl = std::move(rl), &atot, &phase, &a0, &psi0] {
        if (!run->points_stand_alone()) run->points_in_order(atot, phase, a0, psi0);
        run->table();
        run->unwrap(rl(), phase, psi0);
    };
    return loop;
}

void g2tx(float R, const EnergyMesh& m, const std::array<int, 2>& sets, const EngineControls& ctl,
          int npt, const float* rl, int& nkt, EnergyRow& atot, EnergyRow& phase,
          std::array<int, NX_>& mkx, std::array<EnergyRow, NX_>& a0,
          std::array<EnergyRow, NX_>& psi0) {
    g2tx_t<KorvaCfg>(R, m, sets, ctl, npt, rl, nkt, atot, phase, mkx, a0, psi0);
}

}  // namespace korva
