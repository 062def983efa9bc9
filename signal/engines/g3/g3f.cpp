// Three-body total signals: at every energy point the diagonal element, at
// the absorber's final-state channel, of the inverse of the unit-diagonal
// scattering matrix of the three atoms (T3), of the absorber with its first
// neighbour (T2a) and with its second neighbour (T2b), by the recursion
// solvers of the toolkit.  gamma3 = T3 - T2a - T2b + 1 keeps the paths that
// visit both neighbours; T2b - 1 is the two-body signal of the long side.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/fmt.h"
#include "signal/engines/g3/g3.h"
#include "signal/toolkit/point_pool.h"
#include "common/sys.h"
#include "signal/engines/run_state.h"
#include "signal/toolkit/toolkit.h"
#include "common/zero_block.h"

namespace korva {

namespace {

constexpr int NG0 = 2 * (G3_LM_ + 1);  // order limit of the axial pair matrix (50)
constexpr int LG0 = G3_LM_ + 1;        // leading dimension of prop0's matrix
constexpr int NY = (2 * G3_LM_ + 1) * (2 * G3_LM_ + 1);

float par(int n) { return (std::abs(n) % 2 == 0) ? 1.0f : -1.0f; }

// Size of a site basis with l-limit L and projections |m| <= mm.
int basis(int L, int mm) {
    const int mu = std::min(L, mm);
    return (mu + 1) * (mu + 1) + (2 * mu + 1) * (L - mu);
}

// The three-site matrix and its transpose, kept across the points of a call
// and rebuilt when the l-limits change.  About 9 MB: one block per thread,
// allocated once and reused by every call (each call writes the active part
// it reads: the matrix is cleared over its active order when the l-limits
// change, the propagators over their leading basis blocks).  The solvers
// take the matrix's pattern from its block structure: the (O, i) blocks
// couple channels of equal m only, the other blocks between different atoms
// are full, and the diagonal blocks are unit matrices.
struct ThreeSite {
    // Zeros never written: only the pages of the active order are mapped.
    ZeroBlock<cplx> gt = ZeroBlock<cplx>(static_cast<std::size_t>(G3_ND_) * G3_ND_);
    // Transpose over the active order (leading dimension nd), written with
    // the matrix: its pattern's entries and main diagonal only.
    ZeroBlock<cplx> gtT = ZeroBlock<cplx>(gt.size());
    ZeroBlock<cplx> goi = ZeroBlock<cplx>(static_cast<std::size_t>(G3_NB_) * G3_NB_);
    ZeroBlock<cplx> goj = ZeroBlock<cplx>(goi.size());
    ZeroBlock<cplx> gij = ZeroBlock<cplx>(goi.size());
    std::vector<cplx> gt0 = std::vector<cplx>(NG0 * NG0);
    std::vector<cplx> g0 = std::vector<cplx>(LG0 * LG0);
    int pl[G3_NB_] = {}, pm[G3_NB_] = {};  // l and m of every basis position
    int nd1 = 0, nd2 = 0, nd3 = 0;
    // Call, projection limit and l-limits of the last point this block held.
    unsigned call = 0;
    int lm1 = -1, lm2 = -1, lm3 = -1;

    cplx& at(int i, int j) { return gt[cm(i, j, G3_ND_)]; }
    // A(i, j) = v and its transpose's (j, i)
    void set(int i, int j, cplx v) {
        gt[cm(i, j, G3_ND_)] = v;
        gtT[cm(j, i, nd1 + nd2 + nd3)] = v;
    }
};

ThreeSite& three_site() {
    thread_local ThreeSite w;
    return w;
}

void basis_tables(ThreeSite& w, int mm) {
    int p = 0;
    for (int l = 0; l <= G3_LM_; ++l) {
        const int mu = std::min(l, mm);
        for (int m = -mu; m <= mu; ++m) {
            w.pl[p] = l;
            w.pm[p] = m;
            ++p;
        }
    }
}

}  // namespace

void g3f(float x1p, float x2p, float y2p, int mph, float adp, float ad2, float add2,
         const std::array<int, 3>& ip, const EnergyMesh& m, const EngineControls& ctl, int& nek,
         G3Kinds& K) {
    const int ip1 = ip[0], ip2 = ip[1], ip3 = ip[2];
    const float toll = ctl.tlm, eps = ctl.eps;
    const int mmax = ctl.mm;
    const int iout = ctl.iout;
    // 1. Limits.
    if (mmax > G3_MM_) sink_listed({"  *****  ERROR IN G3F!  INCREASE M_  TO ", mmax});
    if (m.np > NER_) sink_listed({"  *****  ERROR IN G3F!  INCREASE NE_  TO ", m.np});
    const int l0 = m.l0;
    if (l0 < 0 || l0 > 2) return;  // prop0 serves |m0| <= 2 only
    if (ip1 < 1 || ip1 > NPH_ || ip2 < 1 || ip2 > NPH_ || ip3 < 1 || ip3 > NPH_) return;
    if (mph < 1 || mph > 3) return;
    // The tables hold |m| <= 7; the final-state channel must be in the basis.
    int mm = std::clamp(mmax, 0, G3_MM_);
    if (mm < l0) {
        sink_listed({"  *****  WARNING IN G3F!  Mmax RAISED TO L0 =", l0});
        mm = l0;
    }
    const int np = std::clamp(m.np, 0, NER_);

    // 2. Frame.
    const float roi = x1p;
    const float rjo = std::sqrt(x2p * x2p + y2p * y2p);
    const float rij = std::sqrt((x2p - x1p) * (x2p - x1p) + y2p * y2p);
    const float fi2 = x2p / rjo;
    const float fi1 = (x2p - x1p) / rij;
    if (iout >= 1) {
        sink_listed({"ROI,RIJ,RJO  ", roi, rij, rjo});
        sink_listed({"FI1,FI2,FIB  ", fi1, fi2, 0.0f});
        sink_listed({"  L0 =", l0});
        sink_listed({"   "});
        sink_listed({"  LMAX=", m.lmax, "         MMAX=", mmax, "        AND"});
        sink_listed({"  TLM=", toll, "   EPS =", eps});
        sink_listed({"   "});
    }

    // 3.
    double tcpu0 = cpu_seconds();
    const double tcpu00 = tcpu0;

    // 4. Per-point l-limits.
    const TSlice* ts[3] = {&m.til[static_cast<std::size_t>(ip1 - 1)],
                           &m.til[static_cast<std::size_t>(ip2 - 1)],
                           &m.til[static_cast<std::size_t>(ip3 - 1)]};
    const PointLLimits lims = point_l_limits<KorvaCfg>({ts[0], ts[1], ts[2], nullptr}, 3, np,
                                                       m.lmax, toll, LimitScope::per_site);
    const std::vector<std::array<int, 4>>& lmxe = lims.site;
    int lmm = lims.top;
    if (iout >= 1) sink_listed({" MAXIMUM ANGULAR MOMENTUM USED = ", lmm});
    if (lmm > G3_LM_) {
        if (iout >= 1) {
            sink_listed({" *****  WARNING IN G3F!  INCREASE LM_ TO ", lmm, " *****"});
            sink_listed({" *****  calculation proceeds with Lmax = ", G3_LM_, " *****"});
        }
        lmm = G3_LM_;
    }

    // 5. Point limit: the leading run of points whose bases fit the matrix.
    if (nek == 0) {
        auto d7 = [](int l) { return basis(l, G3_MM_); };
        int e = 0;
        while (e < np) {
            const auto& q = lmxe[e];
            const int big = std::max({q[0], q[1], q[2]});
            if (big > G3_LM_ || d7(q[0]) + d7(q[1]) + d7(q[2]) > G3_ND_) break;
            ++e;
        }
        nek = e;
        K.mkg.fill(nek);
    }
    if (nek < np && iout >= 1)
        sink_print("(1X,' *****  CALCULATION PROCEEDS FOR THE FIRST',I5,' ENERGY POINTS')", {nek});
    const int ne = std::clamp(nek, 0, np);

    // 6. Theta factors of the two bond angles.
    std::vector<float> ylm1(NY), ylm2(NY);
    {
        const float zs[2] = {fi1, fi2};
        float* ys[2] = {ylm1.data(), ylm2.data()};
        for_points(2, [&](int q) {  // the two angles on two threads
            std::vector<double> yd(NY, 0.0);
            double z = zs[q];
            int lt = 2 * lmm;
            legendre(z, NY, lt, yd.data());
            for (int i = 0; i < NY; ++i) ys[q][i] = static_cast<float>(yd[i]);
        });
    }
    if (iout >= 1) sink_print("(1X,38X,'CPU time')");
    double tcpu = cpu_seconds();
    if (iout >= 1)
        sink_print("(1X,'>>>>    Ylm FUNCTIONS  COMPUTED      ',F6.2,' ms                <<<<')",
              {1000.0 * (tcpu - tcpu0)});
    tcpu0 = tcpu;

    // 7. Coefficient caches of the propagator builders.
    if (ne > 0) {
        ThreeSite& w = three_site();
        const cplx kl = m.sqk[ne - 1];
        for (int m0 = 0; m0 <= l0; ++m0) prop0(G3_LM_, lmm, m0, kl, roi, w.g0.data());
        prop1(G3_NB_, lmm, mm, kl, roi, w.goi.data());
        prop2(G3_LM_, G3_NB_, lmm, mm, kl, rjo, ylm2.data(), w.goj.data());
    }
    const float cx = 1.0f / static_cast<float>(2 * l0 + 1);
    const float wsum = static_cast<float>(2 * l0 + 1);

    // Kinds of this vertex.
    const int kg = std::max(3 * mph - 4, 1) - 1;
    const int kl2 = 3 * mph - 3 - 1;
    const int ket = 3 * mph - 2 - 1;
    const bool side = mph == 2 || mph == 3;
    EnergyRow y{}, y2l{}, ye{};

    auto store = [&](cplx v, int kind, int e, const char* warn) {
        K.at[kind][e] = std::abs(v);
        if (v == cplx(0.0f, 0.0f)) {
            K.ft[kind][e] = 0.0f;
            if (e == 0) sink_listed({warn});
        } else {
            K.ft[kind][e] = std::atan2(v.imag(), v.real());
        }
    };

    // 8. Points, on several threads: each thread keeps the three-site
    // matrix and its lists in its own block between its points (cleared at
    // its first point of the call and when the l-limits change).  The
    // coefficient caches were filled above.
    const unsigned call = next_call_id();
    for_points(ne, [&](int e) {
        const double tpoint = cpu_seconds();
        ThreeSite& w = three_site();
        if (w.call != call) {
            w.call = call;
            w.lm1 = w.lm2 = w.lm3 = -1;
            basis_tables(w, mm);
        }
        const cplx k = m.sqk[e];
        cplx xt(0.0f, 0.0f), x2l(0.0f, 0.0f);
        const int lm1 = std::min(lmxe[e][0], G3_LM_);
        const int lm2 = std::min(lmxe[e][1], G3_LM_);
        const int lm3 = std::min(lmxe[e][2], G3_LM_);
        const bool fln = lm1 != w.lm1 || lm2 != w.lm2 || lm3 != w.lm3;
        w.lm1 = lm1;
        w.lm2 = lm2;
        w.lm3 = lm3;

        const int lmoi = std::max(lm1, lm2), lmoj = std::max(lm1, lm3),
                  lmij = std::max(lm2, lm3);
        prop1(G3_NB_, lmoi, mm, k, roi, w.goi.data());
        prop2(G3_LM_, G3_NB_, lmoj, mm, k, rjo, ylm2.data(), w.goj.data());
        prop2(G3_LM_, G3_NB_, lmij, mm, k, rij, ylm1.data(), w.gij.data());

        // Three-site matrix.
        w.nd1 = basis(lm1, mm);
        w.nd2 = basis(lm2, mm);
        w.nd3 = basis(lm3, mm);
        const int n1 = w.nd1, n2 = w.nd2, n3 = w.nd3, nd = n1 + n2 + n3;
        const int oi = n1, oj = n1 + n2;
        if (fln) {
            for (int j = 1; j <= nd; ++j)
                std::fill_n(&w.gt[cm(1, j, G3_ND_)], nd, cplx(0.0f, 0.0f));
            for (int x = 1; x <= nd; ++x) {
                w.at(x, x) = 1.0f;
                w.gtT[cm(x, x, nd)] = 1.0f;
            }
        }
        auto G = [](const ZeroBlock<cplx>& g, int p, int q) { return g[cm(p, q, G3_NB_)]; };
        const TSlice& tO = *ts[0];
        const TSlice& tI = *ts[1];
        const TSlice& tJ = *ts[2];
        for (int a = 1; a <= n1; ++a) {
            const int la = w.pl[a - 1];
            const cplx toa = tO[la][e];
            for (int b = 1; b <= n2; ++b) {
                if (w.pm[a - 1] != w.pm[b - 1]) continue;
                const int lb = w.pl[b - 1];
                w.set(a, oi + b, G(w.goi, a, b) * tI[lb][e]);
                w.set(oi + b, a, par(la + lb) * G(w.goi, b, a) * toa);
            }
            for (int c = 1; c <= n3; ++c) {
                const int lc = w.pl[c - 1];
                w.set(a, oj + c, G(w.goj, a, c) * tJ[lc][e]);
                w.set(oj + c, a, par(la + lc) * G(w.goj, c, a) * toa);
            }
        }
        for (int b = 1; b <= n2; ++b) {
            const int lb = w.pl[b - 1];
            const cplx tib = tI[lb][e];
            for (int c = 1; c <= n3; ++c) {
                const int lc = w.pl[c - 1];
                w.set(oi + b, oj + c, G(w.gij, b, c) * tJ[lc][e]);
                w.set(oj + c, oi + b, par(lb + lc) * G(w.gij, c, b) * tib);
            }
        }

        // The three-site solves of every projection advance together over
        // the matrix's block pattern (the (O, i) bond along the axis couples
        // equal m only); the two-site solve of the O, i pair runs per
        // projection; the sums keep the order of a loop over m0.
        SiteBlockShape sh3;
        sh3.nsites = 3;
        sh3.off[0] = 0, sh3.size[0] = n1;
        sh3.off[1] = oi, sh3.size[1] = n2;
        sh3.off[2] = oj, sh3.size[2] = n3;
        sh3.mof = w.pm;
        sh3.axial = (1u << 1) | (1u << 4);
        SiteBlockShape shx;  // O and j only
        shx.nsites = 2;
        shx.off[0] = 0, shx.size[0] = n1;
        shx.off[1] = oj, shx.size[1] = n3;
        shx.mof = w.pm;
        constexpr int NPROJ = G3_MF_;
        int chan[NPROJ] = {}, nit3[NPROJ] = {}, nitx[NPROJ] = {};
        float err3[NPROJ] = {}, errx[NPROJ] = {};
        cplx T3[NPROJ], T2b[NPROJ];
        for (int m0 = 0; m0 <= l0; ++m0) chan[m0] = l0 * (l0 + 1) + m0 + 1;  // channel (l0, m0)
        hayspi_sites(G3_ND_, w.gt.data(), nd, w.gtT.data(), sh3, l0 + 1, chan, 2, 40, eps, nit3,
                     T3, err3);
        hayspix3_sites(G3_ND_, w.gt.data(), nd, w.gtT.data(), shx, nd, l0 + 1, chan, 2, 40, eps,
                       nitx, T2b, errx);
        for (int m0 = 0; m0 <= l0; ++m0) {
            const float wt = m0 == 0 ? 1.0f : 2.0f;
            int nit = 0;
            float err = 0.0f;
            cplx T2a;
            xt += wt * T3[m0];

            prop0(G3_LM_, lmoi, m0, k, roi, w.g0.data());
            const int lm = lmoi;
            const int n0 = 2 * lm + 2;
            for (int j = 1; j <= n0; ++j) std::fill_n(&w.gt0[cm(1, j, NG0)], n0, cplx(0, 0));
            for (int l = 0; l <= lm; ++l) {
                w.gt0[cm(l + 1, l + 1, NG0)] = 1.0f;
                w.gt0[cm(lm + 2 + l, lm + 2 + l, NG0)] = 1.0f;
            }
            for (int l = 0; l <= lm; ++l)
                for (int lp = 0; lp <= lm; ++lp) {
                    const cplx g = w.g0[static_cast<std::size_t>(l + lp * LG0)];
                    w.gt0[cm(l + 1, lm + 2 + lp, NG0)] = g * tI[lp][e];
                    w.gt0[cm(lm + 2 + l, lp + 1, NG0)] = par(l + lp) * g * tO[lp][e];
                }
            haygenx(NG0, n0, w.gt0.data(), l0 + 1, 2, 40, eps, nit, T2a, err);
            xt -= wt * T2a;

            if (side) x2l += wt * T2b[m0];
            xt -= wt * T2b[m0];
        }

        // Normalisation by the final-state factor and the absorber's t at l0.
        const cplx cx0 = cdiv(cx * m.cfac[e], tO[l0][e]);
        xt = cx0 * adp * (wsum + xt);
        y[e] = xt.imag();
        store(xt, kg, e, " ****  WARNING TOTAL GAMMA 3 SIGNAL IS 0.  ****");
        if (side) {
            x2l = cx0 * ad2 * (x2l - wsum);
            y2l[e] = x2l.imag();
            store(x2l, kl2, e, " ****  WARNING TOTAL GAMMA 2 SIGNAL IS 0.  ****");
            const cplx xet = xt + x2l / add2;
            ye[e] = xet.imag();
            store(xet, ket, e, " ****  WARNING ETA TOTAL SIGNAL IS 0.  ****");
        }
        if (iout >= 2)
            sink_print("(1X,'>>>>  point ',I3,'  Lm=',I2,1X,I2,1X,I2,'  Mm=',I2,2X,F6.2,' ms    ',"
                  "F10.5,'  <<<<')",
                  {e + 1, lm1, lm2, lm3, mmax, 1000.0 * (cpu_seconds() - tpoint), y[e]});
    });
    if (ne > 0) {
        K.ngf[static_cast<std::size_t>(kg)] = true;
        if (side) {
            K.ngf[static_cast<std::size_t>(kl2)] = true;
            K.ngf[static_cast<std::size_t>(ket)] = true;
        }
    }

    // 9. Report.
    EnergyRow ak{};
    for (int e = 0; e < np; ++e) ak[e] = m.sqk[e].real();
    if (iout >= 1) sink_listed({"  "});
    tcpu = cpu_seconds();
    if (iout >= 1) {
        sink_print("(1X,'>>>>  TOTAL SIGNAL    COMPUTED       ',F6.2,' ms  ',10X,'  <<<<')",
              {1000.0 * (tcpu - tcpu00)});
        sink_listed({"  "});
    }
    if (iout >= 2) {
        if (!side)
            sink_print("(1X,' k (a.u.)    gamma3   ')");
        else
            sink_print("(1X,' k (a.u.)    gamma3   gamma2 l   eta3')");
        sink_listed({"  "});
        for_points(ne, [&](int e) {  // rows formatted on the pool, printed in order
            std::string row = " " + fmt_f(ak[e], 8, 4) + "  " + fmt_f(y[e], 9, 4);
            if (side) row += fmt_f(y2l[e], 9, 4) + fmt_f(ye[e], 9, 4);
            sink_line(row);
        });
    }

    // 10. Continuous phases of every kind computed so far.
    const float perim = roi + rjo + rij;
    for (int kk = 0; kk < NK3_; ++kk) {
        if (!K.ngf[static_cast<std::size_t>(kk)]) continue;
        const float slope = (kk == 2 || kk == 5) ? 2.0f * rjo : perim;
        piadj(NER_, std::clamp(K.mkg[static_cast<std::size_t>(kk)], 0, NER_), ak.data(),
              K.ft[static_cast<std::size_t>(kk)].data(), slope);
    }
}

}  // namespace korva
