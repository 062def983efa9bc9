// Three-body total signals: at every energy point the diagonal element, at
// the absorber's final-state channel, of the inverse of the unit-diagonal
// scattering matrix of the three atoms (T3), of the absorber with its first
// neighbour (T2a) and with its second neighbour (T2b), by the recursion
// solvers of the toolkit.  gamma3 = T3 - T2a - T2b + 1 keeps the paths that
// visit both neighbours; T2b - 1 is the two-body signal of the long side.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/fmt.h"
#include "signal/engines/g3/g3.h"
#include "signal/toolkit/point_pool.h"
#include "common/sys.h"
#include "signal/engines/engine_state.h"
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
// change, each propagator at its own order).  The solvers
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
    // Projection limit and l-limits of the last point this block held: the
    // matrix's layout and pattern (its zeros) follow from them alone, so a
    // point of another call with the same ones finds it ready.
    int mm = -1;
    int lm1 = -1, lm2 = -1, lm3 = -1;

    // Stored at the point's order nd1 + nd2 + nd3 (not the declared one): a
    // thread's first points touch only the pages their entries need.
    cplx& at(int i, int j) { return gt[cm(i, j, nd1 + nd2 + nd3)]; }
    // A(i, j) = v and its transpose's (j, i)
    void set(int i, int j, cplx v) {
        gt[cm(i, j, nd1 + nd2 + nd3)] = v;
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

// 1. Limits of the call: whether it runs, and the projection limit (raised
// to L0 so the final-state channel is in the basis).
bool call_limits(const EnergyMesh& m, const EngineControls& ctl, const std::array<int, 3>& ip,
                 int mph, int& mm) {
    const int mmax = ctl.mm;
    if (mmax > G3_MM_) sink_listed({"  *****  ERROR IN G3F!  INCREASE M_  TO ", mmax});
    if (m.np > NER_) sink_listed({"  *****  ERROR IN G3F!  INCREASE NE_  TO ", m.np});
    const int l0 = m.l0;
    if (l0 < 0 || l0 > 2) return false;  // prop0 serves |m0| <= 2 only
    for (const int i : ip)
        if (i < 1 || i > NPH_) return false;
    if (mph < 1 || mph > 3) return false;
    // The tables hold |m| <= 7; the final-state channel must be in the basis.
    mm = std::clamp(mmax, 0, G3_MM_);
    if (mm < l0) {
        sink_listed({"  *****  WARNING IN G3F!  Mmax RAISED TO L0 =", l0});
        mm = l0;
    }
    return true;
}

// The triangle's sides and the cosines of its two bond angles.
struct Frame {
    float roi = 0, rjo = 0, rij = 0, fi1 = 0, fi2 = 0;
};

// 2. Frame, and its echo.
Frame frame(float x1p, float x2p, float y2p, const EnergyMesh& m, const EngineControls& ctl) {
    Frame f;
    f.roi = x1p;
    f.rjo = std::sqrt(x2p * x2p + y2p * y2p);
    f.rij = std::sqrt((x2p - x1p) * (x2p - x1p) + y2p * y2p);
    f.fi2 = x2p / f.rjo;
    f.fi1 = (x2p - x1p) / f.rij;
    if (ctl.iout >= 1) {
        sink_listed({"ROI,RIJ,RJO  ", f.roi, f.rij, f.rjo});
        sink_listed({"FI1,FI2,FIB  ", f.fi1, f.fi2, 0.0f});
        sink_listed({"  L0 =", m.l0});
        sink_listed({"   "});
        sink_listed({"  LMAX=", m.lmax, "         MMAX=", ctl.mm, "        AND"});
        sink_listed({"  TLM=", ctl.tlm, "   EPS =", ctl.eps});
        sink_listed({"   "});
    }
    return f;
}

// 5. Point limit: the leading run of points whose bases fit the matrix,
// settled at the first call of a peak; the number of points this call runs.
int settle_point_count(const std::vector<std::array<int, 4>>& lmxe, int np, int iout, int& nek,
                       G3Kinds& K) {
    if (nek == 0) {
        auto d7 = [](int l) { return basis(l, G3_MM_); };
        int e = 0;
        while (e < np) {
            const auto& q = lmxe[static_cast<std::size_t>(e)];
            const int big = std::max({q[0], q[1], q[2]});
            if (big > G3_LM_ || d7(q[0]) + d7(q[1]) + d7(q[2]) > G3_ND_) break;
            ++e;
        }
        nek = e;
        K.mkg.fill(nek);
    }
    if (nek < np && iout >= 1)
        sink_print("(1X,' *****  CALCULATION PROCEEDS FOR THE FIRST',I5,' ENERGY POINTS')", {nek});
    return std::clamp(nek, 0, np);
}

// 6. Theta factors of the two bond angles (microseconds each: handing them
// to the pool would cost more than it saves).
struct ThetaFactors {
    std::vector<float> y1 = std::vector<float>(NY), y2 = std::vector<float>(NY);
};

ThetaFactors theta_factors(const Frame& f, int lmm) {
    ThetaFactors t;
    const float zs[2] = {f.fi1, f.fi2};
    float* ys[2] = {t.y1.data(), t.y2.data()};
    for (int q = 0; q < 2; ++q) g3_theta_factors(zs[q], lmm, ys[q]);
    return t;
}

// 7. Coefficient caches of the propagator builders, filled (with the
// checks and lines a call at the largest l-limit makes) by the calling
// thread before the points read them.
void warm_caches(const EnergyMesh& m, int ne, int lmm, int mm) {
    if (ne <= 0) return;
    for (int m0 = 0; m0 <= m.l0; ++m0) prop0_ready(G3_LM_, lmm, m0);
    prop1_ready(G3_NB_, lmm, mm);
    prop2_ready(G3_LM_, G3_NB_, lmm, mm);
}

// Kinds of one vertex: gamma3, and for the side vertices gamma2 of the long
// side and eta3.
struct VertexKinds {
    int kg, kl2, ket;
    bool side;
    explicit VertexKinds(int mph)
        : kg(std::max(3 * mph - 4, 1) - 1), kl2(3 * mph - 3 - 1), ket(3 * mph - 2 - 1),
          side(mph == 2 || mph == 3) {}
};

// What every point of a call reads: filled before the point loop, read only
// inside it.
struct CallTables {
    const EnergyMesh& m;
    const Frame& f;
    const ThetaFactors& ylm;
    const TSlice* ts[3];                           // t-matrices of the absorber, i and j
    const std::vector<std::array<int, 4>>& lmxe;  // per-point l-limits of the sites
    int mm, mmax;
    float eps, adp, ad2, add2;
    float cx, wsum;                                // 1 / (2 L0 + 1) and 2 L0 + 1
    VertexKinds vk;
    int iout;
};

// One point's l-limits and the sizes of its site bases.
struct PointState {
    int e = 0;
    cplx k;
    int lm1 = 0, lm2 = 0, lm3 = 0;
    int lmoi = 0, lmoj = 0, lmij = 0;  // l-limits of the three pairs
    bool fln = false;                   // l-limits changed since the thread's last point
};

// 8.1 The thread's block for this call's projection limit and the point's
// l-limits.
PointState point_limits(const CallTables& ct, ThreeSite& w, int e) {
    if (w.mm != ct.mm) {
        w.mm = ct.mm;
        w.lm1 = w.lm2 = w.lm3 = -1;
        basis_tables(w, ct.mm);
    }
    PointState p;
    p.e = e;
    p.k = ct.m.sqk[e];
    const auto& q = ct.lmxe[static_cast<std::size_t>(e)];
    p.lm1 = std::min(q[0], G3_LM_);
    p.lm2 = std::min(q[1], G3_LM_);
    p.lm3 = std::min(q[2], G3_LM_);
    p.fln = p.lm1 != w.lm1 || p.lm2 != w.lm2 || p.lm3 != w.lm3;
    w.lm1 = p.lm1;
    w.lm2 = p.lm2;
    w.lm3 = p.lm3;
    p.lmoi = std::max(p.lm1, p.lm2);
    p.lmoj = std::max(p.lm1, p.lm3);
    p.lmij = std::max(p.lm2, p.lm3);
    return p;
}

// 8.2 The three pair propagators and the three-site matrix of the point.
void three_site_matrix(const CallTables& ct, const PointState& p, ThreeSite& w) {
    const Frame& f = ct.f;
    const int e = p.e, mm = ct.mm;
    // Each bond's propagator at its own order: a point reads only its block.
    const PropLayout packed = PropLayout::Packed;
    const int ldoi = prop1(G3_NB_, p.lmoi, mm, p.k, f.roi, w.goi.data(), packed);
    const int ldoj =
        prop2(G3_LM_, G3_NB_, p.lmoj, mm, p.k, f.rjo, ct.ylm.y2.data(), w.goj.data(), packed);
    const int ldij =
        prop2(G3_LM_, G3_NB_, p.lmij, mm, p.k, f.rij, ct.ylm.y1.data(), w.gij.data(), packed);

    w.nd1 = basis(p.lm1, mm);
    w.nd2 = basis(p.lm2, mm);
    w.nd3 = basis(p.lm3, mm);
    const int n1 = w.nd1, n2 = w.nd2, n3 = w.nd3, nd = n1 + n2 + n3;
    const int oi = n1, oj = n1 + n2;
    if (p.fln) {
        for (int j = 1; j <= nd; ++j)
            std::fill_n(&w.gt[cm(1, j, nd)], nd, cplx(0.0f, 0.0f));
        for (int x = 1; x <= nd; ++x) {
            w.at(x, x) = 1.0f;
            w.gtT[cm(x, x, nd)] = 1.0f;
        }
    }
    auto G = [](const ZeroBlock<cplx>& g, int ld, int a, int b) { return g[cm(a, b, ld)]; };
    const TSlice& tO = *ct.ts[0];
    const TSlice& tI = *ct.ts[1];
    const TSlice& tJ = *ct.ts[2];
    for (int a = 1; a <= n1; ++a) {
        const int la = w.pl[a - 1];
        const cplx toa = tO[la][e];
        for (int b = 1; b <= n2; ++b) {
            if (w.pm[a - 1] != w.pm[b - 1]) continue;
            const int lb = w.pl[b - 1];
            w.set(a, oi + b, G(w.goi, ldoi, a, b) * tI[lb][e]);
            w.set(oi + b, a, par(la + lb) * G(w.goi, ldoi, b, a) * toa);
        }
        for (int c = 1; c <= n3; ++c) {
            const int lc = w.pl[c - 1];
            w.set(a, oj + c, G(w.goj, ldoj, a, c) * tJ[lc][e]);
            w.set(oj + c, a, par(la + lc) * G(w.goj, ldoj, c, a) * toa);
        }
    }
    for (int b = 1; b <= n2; ++b) {
        const int lb = w.pl[b - 1];
        const cplx tib = tI[lb][e];
        for (int c = 1; c <= n3; ++c) {
            const int lc = w.pl[c - 1];
            w.set(oi + b, oj + c, G(w.gij, ldij, b, c) * tJ[lc][e]);
            w.set(oj + c, oi + b, par(lb + lc) * G(w.gij, ldij, c, b) * tib);
        }
    }
}

// The two-site solve of the O, i pair along its axis for projection m0.
cplx axial_pair(const CallTables& ct, const PointState& p, ThreeSite& w, int m0) {
    const int e = p.e;
    const TSlice& tO = *ct.ts[0];
    const TSlice& tI = *ct.ts[1];
    int nit = 0;
    float err = 0.0f;
    cplx T2a;
    prop0(G3_LM_, p.lmoi, m0, p.k, ct.f.roi, w.g0.data());
    const int lm = p.lmoi;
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
    haygenx(NG0, n0, w.gt0.data(), ct.m.l0 + 1, 2, 40, ct.eps, nit, T2a, err);
    return T2a;
}

// The point's unnormalised sums: xt = sum over m0 of T3 - T2a - T2b, and
// x2l = sum of T2b (side vertices only).
struct PointSums {
    cplx xt{0.0f, 0.0f}, x2l{0.0f, 0.0f};
};

// 8.3 The three-site solves of every projection advance together over
// the matrix's block pattern (the (O, i) bond along the axis couples
// equal m only); the two-site solve of the O, i pair runs per
// projection; the sums keep the order of a loop over m0.
PointSums point_sums(const CallTables& ct, const PointState& p, ThreeSite& w) {
    const int l0 = ct.m.l0;
    const int n1 = w.nd1, n2 = w.nd2, n3 = w.nd3, nd = n1 + n2 + n3;
    const int oi = n1, oj = n1 + n2;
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
    hayspi_sites(nd, w.gt.data(), nd, w.gtT.data(), sh3, l0 + 1, chan, 2, 40, ct.eps, nit3,
                 T3, err3);
    hayspix3_sites(nd, w.gt.data(), nd, w.gtT.data(), shx, nd, l0 + 1, chan, 2, 40, ct.eps,
                   nitx, T2b, errx);
    PointSums s;
    for (int m0 = 0; m0 <= l0; ++m0) {
        const float wt = m0 == 0 ? 1.0f : 2.0f;
        s.xt += wt * T3[m0];
        const cplx T2a = axial_pair(ct, p, w, m0);
        s.xt -= wt * T2a;
        if (ct.vk.side) s.x2l += wt * T2b[m0];
        s.xt -= wt * T2b[m0];
    }
    return s;
}

// The rows of the table the report prints: gamma3, and gamma2 of the long
// side and eta3 at the side vertices.
struct SignalRows {
    EnergyRow y{}, y2l{}, ye{};
};

// Amplitude and phase of one kind at point e.
void store(G3Kinds& K, cplx v, int kind, int e, const char* warn) {
    K.at[static_cast<std::size_t>(kind)][e] = std::abs(v);
    if (v == cplx(0.0f, 0.0f)) {
        K.ft[static_cast<std::size_t>(kind)][e] = 0.0f;
        if (e == 0) sink_listed({warn});
    } else {
        K.ft[static_cast<std::size_t>(kind)][e] = std::atan2(v.imag(), v.real());
    }
}

// 8.4 Normalisation by the final-state factor and the absorber's t at l0,
// and the point's kinds.
void store_point(const CallTables& ct, const PointState& p, PointSums s, SignalRows& r,
                 G3Kinds& K) {
    const int e = p.e;
    const VertexKinds& vk = ct.vk;
    const cplx cx0 = cdiv(ct.cx * ct.m.cfac[e], (*ct.ts[0])[ct.m.l0][e]);
    cplx xt = cx0 * ct.adp * (ct.wsum + s.xt);
    r.y[e] = xt.imag();
    store(K, xt, vk.kg, e, " ****  WARNING TOTAL GAMMA 3 SIGNAL IS 0.  ****");
    if (vk.side) {
        const cplx x2l = cx0 * ct.ad2 * (s.x2l - ct.wsum);
        r.y2l[e] = x2l.imag();
        store(K, x2l, vk.kl2, e, " ****  WARNING TOTAL GAMMA 2 SIGNAL IS 0.  ****");
        const cplx xet = xt + x2l / ct.add2;
        r.ye[e] = xet.imag();
        store(K, xet, vk.ket, e, " ****  WARNING ETA TOTAL SIGNAL IS 0.  ****");
    }
}

// A row of the report's table: k and the point's signals.
std::string report_row(float k, const SignalRows& r, bool side, int e) {
    std::string row = " " + fmt_f(k, 8, 4) + "  " + fmt_f(r.y[e], 9, 4);
    if (side) row += fmt_f(r.y2l[e], 9, 4) + fmt_f(r.ye[e], 9, 4);
    return row;
}

// 9. Report: the call's time and the table of the point rows (made by the
// points themselves, output level 2).
void report(const std::vector<std::string>& rows, bool side, int iout, double tcpu00) {
    if (iout >= 1) sink_listed({"  "});
    const double tcpu = cpu_seconds();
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
        for (const std::string& row : rows) sink_line(row);
    }
}

// 10. Continuous phases of every kind computed so far.
void continuous_phases(const EnergyRow& ak, const Frame& f, G3Kinds& K) {
    const float perim = f.roi + f.rjo + f.rij;
    for (int kk = 0; kk < NK3_; ++kk) {
        if (!K.ngf[static_cast<std::size_t>(kk)]) continue;
        const float slope = (kk == 2 || kk == 5) ? 2.0f * f.rjo : perim;
        piadj(NER_, std::clamp(K.mkg[static_cast<std::size_t>(kk)], 0, NER_), ak.data(),
              K.ft[static_cast<std::size_t>(kk)].data(), slope);
    }
}

}  // namespace

namespace {

// What a call's points and its finish share, made by its set-up.
struct G3fCall {
    Frame f{};
    PointLLimits lims;
    ThetaFactors ylm;
    std::unique_ptr<CallTables> ct;
    SignalRows rows;
    std::vector<std::string> report_rows;  // [e]: output level 2
    int ne = 0, np = 0;
    double tcpu00 = 0;
};

}  // namespace

PointLoop g3f_points(float x1p, float x2p, float y2p, int mph, float adp, float ad2, float add2,
                     const std::array<int, 3>& ip, const EnergyMesh& m,
                     const EngineControls& ctl, int& nek, G3Kinds& K) {
    const int iout = ctl.iout;
    // 1. Limits.
    int mm = 0;
    if (!call_limits(m, ctl, ip, mph, mm)) return {};
    auto call = std::make_shared<G3fCall>();
    G3fCall& c = *call;
    c.np = std::clamp(m.np, 0, NER_);

    // 2. Frame.
    c.f = frame(x1p, x2p, y2p, m, ctl);

    // 3. The call's CPU clock starts: the theta factors' lap and the
    // report's total are read from here.
    const double tcpu0 = cpu_seconds();
    c.tcpu00 = tcpu0;

    // 4. Per-point l-limits.
    const TSlice* ts[3] = {&m.til[static_cast<std::size_t>(ip[0] - 1)],
                           &m.til[static_cast<std::size_t>(ip[1] - 1)],
                           &m.til[static_cast<std::size_t>(ip[2] - 1)]};
    c.lims = point_l_limits<KorvaCfg>(m, {ip[0], ip[1], ip[2], 0}, 3, c.np, ctl.tlm,
                                      LimitScope::per_site);
    const std::vector<std::array<int, 4>>& lmxe = c.lims.site;
    const int lmm = g3_clamp_angular_range(c.lims.top, iout, "G3F");

    // 5. Point limit.
    c.ne = settle_point_count(lmxe, c.np, iout, nek, K);

    // 6. Theta factors of the two bond angles.
    c.ylm = theta_factors(c.f, lmm);
    if (iout >= 1) sink_print("(1X,38X,'CPU time')");
    const double tcpu = cpu_seconds();
    if (iout >= 1)
        sink_print("(1X,'>>>>    Ylm FUNCTIONS  COMPUTED      ',F6.2,' ms                <<<<')",
              {1000.0 * (tcpu - tcpu0)});

    // 7. Coefficient caches of the propagator builders.
    warm_caches(m, c.ne, lmm, mm);
    c.ct.reset(new CallTables{.m = m,
                              .f = c.f,
                              .ylm = c.ylm,
                              .ts = {ts[0], ts[1], ts[2]},
                              .lmxe = lmxe,
                              .mm = mm,
                              .mmax = ctl.mm,
                              .eps = ctl.eps,
                              .adp = adp,
                              .ad2 = ad2,
                              .add2 = add2,
                              .cx = 1.0f / static_cast<float>(2 * m.l0 + 1),
                              .wsum = static_cast<float>(2 * m.l0 + 1),
                              .vk = VertexKinds(mph),
                              .iout = iout});

    // 8. Points, on several threads: each thread keeps the three-site
    // matrix and its lists in its own block between its points and calls
    // (cleared when the projection limit or the l-limits change).  The
    // coefficient caches were filled above.
    PointLoop loop;
    loop.n = c.ne;
    if (iout >= 2) c.report_rows.resize(static_cast<std::size_t>(std::max(c.ne, 0)));
    loop.body = [call, &K, iout, mmc = ctl.mm](int e) {
        const CallTables& ct = *call->ct;
        // The point's own time on its thread (the process's clock would add
        // every other thread's meanwhile): read only for the line that
        // shows it.
        const double tpoint = iout >= 2 ? thread_cpu_seconds() : 0.0;
        ThreeSite& w = three_site();
        const PointState p = point_limits(ct, w, e);
        three_site_matrix(ct, p, w);
        const PointSums s = point_sums(ct, p, w);
        store_point(ct, p, s, call->rows, K);
        if (iout >= 2)
            call->report_rows[static_cast<std::size_t>(e)] =
                report_row(ct.m.sqk[e].real(), call->rows, ct.vk.side, e);
        if (iout >= 2)
            sink_print("(1X,'>>>>  point ',I3,'  Lm=',I2,1X,I2,1X,I2,'  Mm=',I2,2X,F6.2,' ms    ',"
                  "F10.5,'  <<<<')",
                  {e + 1, p.lm1, p.lm2, p.lm3, mmc, 1000.0 * (thread_cpu_seconds() - tpoint),
                   call->rows.y[e]});
    };
    loop.finish = [call, &K, &m, iout] {
        const G3fCall& done = *call;
        const VertexKinds& vk = done.ct->vk;
        if (done.ne > 0) {
            K.ngf[static_cast<std::size_t>(vk.kg)] = true;
            if (vk.side) {
                K.ngf[static_cast<std::size_t>(vk.kl2)] = true;
                K.ngf[static_cast<std::size_t>(vk.ket)] = true;
            }
        }

        // 9. Report.
        EnergyRow ak{};
        for (int e = 0; e < done.np; ++e) ak[e] = m.sqk[e].real();
        report(done.report_rows, vk.side, iout, done.tcpu00);

        // 10. Continuous phases of every kind computed so far.
        continuous_phases(ak, done.f, K);
    };
    return loop;
}

void g3f(float x1p, float x2p, float y2p, int mph, float adp, float ad2, float add2,
         const std::array<int, 3>& ip, const EnergyMesh& m, const EngineControls& ctl, int& nek,
         G3Kinds& K) {
    std::vector<PointLoop> loops;
    loops.push_back(g3f_points(x1p, x2p, y2p, mph, adp, ad2, add2, ip, m, ctl, nek, K));
    for_points_of(loops);
}

}  // namespace korva
