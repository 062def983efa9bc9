// Three-body path expansion: the closed paths of three to six legs that
// start and end at the absorber and visit both neighbours, each summed over
// the angular-momentum channels as a chain of scatter-and-propagate steps.
//
// The propagators are built from Hankel factors without their plane-wave
// factor e^{i rho}; each path term gets exp(i k L) for its length L at the
// end.  Three frames serve the chains: A with its axis along o->i, B along
// o->j and C along i->j.  The angular coefficients (products of 3j symbols)
// depend only on (L0, lmm, Mmax) and are kept between calls.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/fmt.h"
#include "signal/engines/g3/g3.h"
#include "signal/toolkit/float_constants.h"
#include "signal/engines/engine_state.h"
#include "signal/toolkit/point_pool.h"
#include "common/sys.h"
#include "signal/toolkit/toolkit.h"

namespace korva {

namespace {

constexpr int LD = G3_LM_ + 1;        // vectors and matrices over l = 0..24
constexpr int NHK = 2 * G3_LM_ + 3;   // Hankel factors l = 0..50
constexpr int NY = (2 * G3_LM_ + 1) * (2 * G3_LM_ + 1);  // 2401 theta factors

float par(int n) { return (std::abs(n) % 2 == 0) ? 1.0f : -1.0f; }

}  // namespace

// Angular coefficients, filled once per (L0, lmm, Mmax) and kept in the
// run state.
struct G3xCoeffs {
    int L0 = -1, lmm = -1, mm = -1;
    // Off-axis: c(l, l', l1) = (-1)^mp sqrt(2 l1 + 1) (l l' l1; 000)(l l' l1; m0 -mp mp-m0)
    // for m0 = -L0..L0, mp = 0..lmm, l = |m0|..lmm, l' = mp..lmm.
    std::vector<int> off_o;
    std::vector<float> co;
    long n_off = 0;
    // Axial: (-1)^m (2 l1 + 1)(l l' l1; 000)(l l' l1; m -m 0), m = 0..max(L0, Mmax),
    // l = m..lmm, l' = l..lmm.
    std::vector<int> off_a;
    std::vector<float> ca;
    long n_ij = 0;  // entries of the i-j axis (m <= Mmax)
    int ma = 0;     // highest m of the axial table

    int n = 0;  // lmm + 1
    int io(int m0, int mp, int l, int lp) const {
        return off_o[static_cast<std::size_t>(((m0 + L0) * n + mp) * n * n + l * n + lp)];
    }
    int ia(int m, int l, int lp) const {
        return off_a[static_cast<std::size_t>((m * n + l) * n + lp)];
    }
};

namespace {

using Coeffs = G3xCoeffs;

int l1_first(int l, int lp, int d) {
    int s = std::abs(l - lp);
    while (s < std::abs(d)) s += 2;
    return s;
}

// The coefficients of each (m0, mp) pair (and of each m of the axial
// part) are computed on the pool's threads, each into its own list with
// offsets counted from its start, and joined in the order of one loop over
// the pairs, so the tables are the same on any number of threads.
struct CoeffBlock {
    std::vector<float> v;
    std::vector<std::pair<std::size_t, int>> at;  // (slot of the offset table, offset in v)
};

void fill_coeffs(Coeffs& c, int L0, int lmm, int mm) {
    if (c.L0 == L0 && c.lmm == lmm && c.mm == mm) return;
    c.L0 = L0;
    c.lmm = lmm;
    c.mm = mm;
    c.n = lmm + 1;
    const int n = c.n;
    coupling_ready();
    auto join = [](std::vector<CoeffBlock>& blocks, std::vector<float>& into,
                   std::vector<int>& off) {
        into.clear();
        for (CoeffBlock& b : blocks) {
            const int base = static_cast<int>(into.size());
            for (const auto& [slot, o] : b.at) off[slot] = base + o;
            into.insert(into.end(), b.v.begin(), b.v.end());
        }
    };
    c.off_o.assign(static_cast<std::size_t>((2 * L0 + 1) * n * n * n), -1);
    std::vector<CoeffBlock> pairs(static_cast<std::size_t>((2 * L0 + 1) * n));
    for_points(static_cast<int>(pairs.size()), [&](int t) {
        const int m0 = t / n - L0, mp = t % n;
        CoeffBlock& b = pairs[static_cast<std::size_t>(t)];
        for (int l = std::abs(m0); l <= lmm; ++l)
            for (int lp = mp; lp <= lmm; ++lp) {
                const int d = mp - m0;
                b.at.emplace_back(
                    static_cast<std::size_t>(((m0 + L0) * n + mp) * n * n + l * n + lp),
                    static_cast<int>(b.v.size()));
                for (int l1 = l1_first(l, lp, d); l1 <= l + lp; l1 += 2)
                    b.v.push_back(par(mp) * std::sqrt(static_cast<float>(2 * l1 + 1)) *
                                  c3j_shared(l, lp, l1, 0, 0, 0) *
                                  c3j_shared(l, lp, l1, m0, -mp, d));
            }
    });
    join(pairs, c.co, c.off_o);
    c.n_off = static_cast<long>(c.co.size());
    c.ma = std::min(std::max(L0, mm), lmm);
    c.off_a.assign(static_cast<std::size_t>((c.ma + 1) * n * n), -1);
    std::vector<CoeffBlock> ms(static_cast<std::size_t>(c.ma + 1));
    for_points(c.ma + 1, [&](int m) {
        CoeffBlock& b = ms[static_cast<std::size_t>(m)];
        for (int l = m; l <= lmm; ++l)
            for (int lp = l; lp <= lmm; ++lp) {
                b.at.emplace_back(static_cast<std::size_t>((m * n + l) * n + lp),
                                  static_cast<int>(b.v.size()));
                for (int l1 = lp - l; l1 <= l + lp; l1 += 2)
                    b.v.push_back(par(m) * static_cast<float>(2 * l1 + 1) *
                                  c3j_shared(l, lp, l1, 0, 0, 0) * c3j_shared(l, lp, l1, m, -m, 0));
            }
    });
    join(ms, c.ca, c.off_a);
    c.n_ij = 0;
    for (int m = 0; m <= std::min(c.ma, mm); ++m)
        c.n_ij += static_cast<long>(ms[static_cast<std::size_t>(m)].v.size());
}

Coeffs& coeffs() {
    auto& slot = signal_run().g3x_coeffs;
    if (!slot) slot = {new Coeffs(), [](Coeffs* c) { delete c; }};
    return *slot;
}

// Per-call work arrays (several MB), allocated once per thread; each call
// clears the part it uses, so every entry it reads is its own or zero.
struct G3xWork {
    std::vector<cplx> hoi, hij, hjo, goi, goj;
};

G3xWork& g3x_work() {
    thread_local G3xWork w;
    return w;
}

// The axial i-j propagators of one point, per thread.
struct G3xPoint {
    unsigned call = 0;
    std::vector<cplx> gij3, gji3;
};

G3xPoint& g3x_point() {
    thread_local G3xPoint w;
    return w;
}

std::vector<cplx>& cleared(std::vector<cplx>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
    std::fill_n(v.begin(), n, cplx(0.0f, 0.0f));
    return v;
}

// Axial propagator of projection m between sites on one axis, l, l' = m..lm
// (symmetric), from the Hankel factors h (no plane-wave factor).
void axial(const Coeffs& c, int m, int lm, const cplx* h, cplx* A) {
    for (int l = m; l <= lm; ++l)
        for (int lp = l; lp <= lm; ++lp) {
            const float* cc = c.ca.data() + c.ia(m, l, lp);
            cplx s(0.0f, 0.0f);
            int k = 0;
            for (int l1 = lp - l; l1 <= l + lp; l1 += 2) s += cc[k++] * h[l1];
            const cplx v = -std::sqrt(static_cast<float>((2 * l + 1) * (2 * lp + 1))) * s;
            A[l + lp * LD] = v;
            A[lp + l * LD] = v;
        }
}

// Paths of the general and the symmetric list: index into the 17 general
// paths for each path of the call.
constexpr int kSymToGen[10] = {0, 1, 2, 4, 6, 8, 9, 11, 13, 15};

struct Geo {
    float roi, rij, rjo, fi1, fi2, fib;
};

// The triangle's geometry and the paths of one g3x call: their lengths and
// their places in the general list of 17 (10 for an i <-> j symmetric
// triangle), up to order ncut.
struct PathList {
    Geo g{};
    float P = 0;  // perimeter
    bool sym = false;
    int np3 = 0, np4 = 0, np5 = 0, np6 = 0, npt1 = 0;
    float rp[G3_NPATH] = {};
    int gen[G3_NPATH] = {};
};

PathList path_list(float x1p, float x2p, float y2p, int ncut, int flag) {
    PathList L;
    L.g.roi = x1p;
    L.g.rjo = std::sqrt(x2p * x2p + y2p * y2p);
    L.g.rij = std::sqrt((x2p - x1p) * (x2p - x1p) + y2p * y2p);
    L.g.fi1 = (x2p - x1p) / L.g.rij;
    L.g.fi2 = x2p / L.g.rjo;
    L.g.fib = -((x1p - x2p) * x2p - y2p * y2p) / (L.g.rjo * L.g.rij);
    const float a = L.g.roi, b = L.g.rij, c = L.g.rjo;
    L.P = a + b + c;
    const float P = L.P;
    L.sym = flag == 1;
    const bool sym = L.sym;
    const int np3 = L.np3 = 1;
    const int np4 = L.np4 = ncut >= 4 ? (sym ? 2 : 3) : 0;
    const int np5 = L.np5 = ncut >= 5 ? (sym ? 3 : 5) : 0;
    const int np6 = L.np6 = ncut >= 6 ? (sym ? 4 : 8) : 0;
    const int npt1 = L.npt1 = np3 + np4 + np5 + np6;
    float* rp = L.rp;
    if (!sym) {
        const float r[G3_NPATH] = {P,
                                   2 * (a + c), 2 * (a + b), 2 * (b + c),
                                   P + 2 * a, P + 2 * c, P + 2 * a, P + 2 * c, P + 2 * b,
                                   2 * (2 * a + c), 2 * (a + 2 * c), 2 * (2 * a + c),
                                   2 * (a + 2 * c), 2 * (2 * a + b), 2 * (b + 2 * c),
                                   2 * (a + 2 * b), 2 * (2 * b + c)};
        std::copy(r, r + G3_NPATH, rp);
    } else {
        const float r[10] = {P,         2 * (a + c),     2 * (a + b),     P + 2 * a,
                             P + 2 * c, P + 2 * b,       2 * (2 * a + c), 2 * (2 * a + c),
                             2 * (2 * a + b), 2 * (a + 2 * b)};
        std::copy(r, r + 10, rp);
    }
    // Index of each path of the call in the general list (its chain).
    int* gen = L.gen;
    {
        int p = 0;
        auto add = [&](int first, int count) {
            for (int q = 0; q < count; ++q) {
                const int idx = first + q;  // position in the call's list
                gen[p++] = sym ? kSymToGen[idx] : idx;
            }
        };
        add(0, np3);
        add(1, np4);
        add(sym ? 3 : 4, np5);
        add(sym ? 6 : 9, np6);
        // path lengths follow the same positions
        float rr[G3_NPATH];
        int q = 0;
        auto addr = [&](int first, int count) {
            for (int k = 0; k < count; ++k) rr[q++] = rp[first + k];
        };
        addr(0, np3);
        addr(1, np4);
        addr(sym ? 3 : 4, np5);
        addr(sym ? 6 : 9, np6);
        std::copy(rr, rr + npt1, rp);
    }

    return L;
}

void report_path_list(const PathList& pl, int L0) {
    const Geo& g = pl.g;
    const float P = pl.P;
    const int np3 = pl.np3, np4 = pl.np4, np5 = pl.np5, np6 = pl.np6, npt1 = pl.npt1;
    sink_print("(1X,'  PATHS TO BE CALCULATED:',5X,I6,'  X3',/,31X,I6,'  X4',/,31X,I6,'  X5',/,"
               "31X,I6,'  X6',/,21X,' * TOTAL ',I6,'   PATHS')",
               {np3, np4, np5, np6, npt1});
    sink_listed({"  ", g.roi, g.rij, g.rjo});
    sink_listed({"  ", P});
    sink_listed({"  ", g.fi1, g.fi2, g.fib});
    sink_listed({"  L0 =", L0});
}

// CPU-time laps of a call's report: each prints the time since the last.
struct Laps {
    int iout = 0;
    double t0 = 0;
    void lap(Layout layout) {
        const double t = cpu_seconds();
        if (iout >= 1) sink_print(layout, {1000.0 * (t - t0)});
        t0 = t;
    }
    // The lap of the angular coefficients, printed as the second point
    // starts: the time since the propagators' lap.
    void coefficients(const Coeffs& cof, int ncut) {
        const double t = cpu_seconds();
        sink_print("(1X,'>>>> ',I6,1X,I5,' COEF. COMPUTED   ',F6.2,' ms    <<<<')",
                   {cof.n_off, ncut >= 5 ? cof.n_ij : 0L, 1000.0 * (t - t0)});
        t0 = t;
    }
};

// 7. Number of points: the leading run of points that fit the tables (a
// later point that fits again is not taken, so no point inside the run
// needs more than l = 24), unless the caller gives it.  A point handed in
// beyond the fitting run still stays within the tables: its l-limits are
// cut to the table range.
void settle_point_count(int NP, int lmm, int iout, std::vector<int>& lme, int& npx,
                        PathTable& pt) {
    if (npx == 0) {
        int e = 0;
        while (e < NP && lme[static_cast<std::size_t>(e)] <= G3_LM_) ++e;
        npx = e;
    }
    npx = std::clamp(npx, 0, NP);
    if (pt.mkx[0] == 0) pt.mkx.fill(npx);
    if (NP > npx && iout >= 1)
        sink_print("(1X,' *****  CALCULATION PROCEEDS FOR THE FIRST',I5,' ENERGY POINTS')", {npx});
    for (int e = 0; e < npx; ++e)
        lme[static_cast<std::size_t>(e)] = std::min(lme[static_cast<std::size_t>(e)], lmm);
}

// Path slots of the call: never beyond the table.
int fit_path_slots(int& npt, int npt1) {
    if (npt < 0) npt = 0;
    if (npt + npt1 > NX_) {
        sink_listed({"  *****  ERROR IN G3X INCREASE NX_  TO ", npt + npt1});
        npt1 = std::max(NX_ - npt, 0);
    }
    return npt1;
}

constexpr int MAT = LD * LD;

// 8.1 Hankel factors c_l(rho)/rho of the three sides, l = 0..2 lm, of
// point e: hoi, hij and hjo at [e * NHK + l].
void hankel_factors(const EnergyMesh& m, const Geo& g, int lm, int e, G3xWork& wk) {
    const float R3[3] = {g.roi, g.rij, g.rjo};
    std::vector<cplx>* H3[3] = {&wk.hoi, &wk.hij, &wk.hjo};
    for (int r = 0; r < 3; ++r) {
        cplx* h = H3[r]->data() + static_cast<std::size_t>(e * NHK);
        std::fill_n(h, NHK, cplx(0.0f, 0.0f));
        const cplx rho = m.sqk[e] * R3[r];
        for (int l = 0; l <= 2 * lm; ++l)
            h[l] = hank(rho, l, static_cast<float>(l) * static_cast<float>(l + 1)) / rho;
    }
}

// Theta factors of the three bond angles (cosines fi1, fi2, fib), up to
// l = 2 lmm.
struct ThetaFactors {
    std::vector<float> y1, y2, y3;
};

// 8.2 Theta factors of the three bond angles, once per call (every point
// shares the geometry).
ThetaFactors theta_factors(const Geo& g, int lmm) {
    ThetaFactors t{std::vector<float>(NY), std::vector<float>(NY), std::vector<float>(NY)};
    const float zs[3] = {g.fi1, g.fi2, g.fib};
    float* ys[3] = {t.y1.data(), t.y2.data(), t.y3.data()};
    // Each table takes some tens of microseconds: less than handing three
    // out to the pool's threads and waiting for them.
    for (int q = 0; q < 3; ++q) g3_theta_factors(zs[q], lmm, ys[q]);
    return t;
}

// 8.3 Axial propagators along o-i and (unless symmetric) o-j of point e
// (l-limit lm) and projection 0..L0: goi and goj at [(e (L0 + 1) + m) MAT].
void axial_oi_oj(const Coeffs& cof, int L0, bool sym, int lm, int e, G3xWork& wk) {
    for (int am = 0; am <= L0; ++am) {
        const std::size_t o = static_cast<std::size_t>((e * (L0 + 1) + am) * MAT);
        std::fill_n(wk.goi.data() + o, MAT, cplx(0.0f, 0.0f));
        axial(cof, am, lm, &wk.hoi[static_cast<std::size_t>(e * NHK)], &wk.goi[o]);
        if (!sym) {
            std::fill_n(wk.goj.data() + o, MAT, cplx(0.0f, 0.0f));
            axial(cof, am, lm, &wk.hjo[static_cast<std::size_t>(e * NHK)], &wk.goj[o]);
        }
    }
}

// Room for the per-point tables of npx points (each point clears and
// writes its own part).
void size_point_tables(int npx, int L0, bool sym, G3xWork& wk) {
    const std::size_t nhk = static_cast<std::size_t>(npx * NHK);
    for (std::vector<cplx>* v : {&wk.hoi, &wk.hij, &wk.hjo})
        if (v->size() < nhk) v->resize(nhk);
    const std::size_t ngo = static_cast<std::size_t>(npx * (L0 + 1) * MAT);
    if (wk.goi.size() < ngo) wk.goi.resize(ngo);
    if (!sym && wk.goj.size() < ngo) wk.goj.resize(ngo);
}

// What every point of a call reads: filled before the point loop, read only
// inside it (the timing laps aside, taken by the one point e = 1).
struct CallTables {
    const Coeffs& cof;
    const TSlice* ts[3];           // t-matrices of the absorber, i and j
    const std::vector<int>& lme;   // per-point l-limits
    const G3xWork& wk;             // Hankel factors and the axial o-i, o-j propagators
    const ThetaFactors& ylm;
    float sq[LD][LD];              // sqrt(4 pi (2l + 1)(2l' + 1))
    int L0, ncut, mmx, npt1;
    bool sym, frameC;
    const int* gen;                // place of each path of the call in the general list
    std::size_t ng3;               // entries of the per-thread i-j propagators
    unsigned call;
    int iout;
    Laps& laps;
};

// One point's t-vectors and its axial chains from the absorber.
struct PointState {
    int e = 0, lm = 0;
    const cplx *Hoi = nullptr, *Hij = nullptr, *Hjo = nullptr;  // Hankel factors of the point
    const cplx *gij3 = nullptr, *gji3 = nullptr;  // axial i-j and j-i propagators, m = 0..mmx
    // t-matrices of the absorber, i and j, and the same times (-1)^l.
    cplx to[LD], ti[LD], tj[LD], tto[LD], tti[LD], ttj[LD];
    // Chains from the absorber through i and through j (axial frames A, B).
    cplx gtoi[4][LD], gtoj[4][LD];
};

// The point's t-vectors, zero above its l-limit.
void point_t_vectors(const CallTables& ct, PointState& p) {
    std::fill(std::begin(p.to), std::end(p.to), cplx(0.0f, 0.0f));
    std::fill(std::begin(p.ti), std::end(p.ti), cplx(0.0f, 0.0f));
    std::fill(std::begin(p.tj), std::end(p.tj), cplx(0.0f, 0.0f));
    for (int l = 0; l <= p.lm; ++l) {
        p.to[l] = (*ct.ts[0])[l][p.e];
        p.ti[l] = (*ct.ts[1])[l][p.e];
        p.tj[l] = (*ct.ts[2])[l][p.e];
        p.tto[l] = par(l) * p.to[l];
        p.tti[l] = par(l) * p.ti[l];
        p.ttj[l] = par(l) * p.tj[l];
    }
}

// Axial i-j propagators (frame C) of the point for m = 0..min(mmx, lm), and
// their mirrors j-i, into the thread's block.
void frame_c_propagators(const CallTables& ct, const PointState& p, G3xPoint& pw) {
    for (int mm = 0; mm <= std::min(ct.mmx, p.lm); ++mm) {
        cplx* A = &pw.gij3[static_cast<std::size_t>(mm * MAT)];
        cplx* B = &pw.gji3[static_cast<std::size_t>(mm * MAT)];
        axial(ct.cof, mm, p.lm, p.Hij, A);
        for (int l = mm; l <= p.lm; ++l)
            for (int lp = mm; lp <= p.lm; ++lp) B[l + lp * LD] = par(l + lp) * A[l + lp * LD];
    }
}

// Axial chain from the absorber o through atom x for projection am: the
// propagator g (o to x) and its mirror, then gt[k], the k-fold alternating
// products starting from row L0.
void axial_chain(const CallTables& ct, const PointState& p, int am, const std::vector<cplx>& gox,
                 const cplx* tx, cplx (*gt)[LD]) {
    const int L0 = ct.L0, lm = p.lm;
    cplx Aox[MAT], Axo[MAT];
    const cplx* gx = &gox[static_cast<std::size_t>((p.e * (L0 + 1) + am) * MAT)];
    for (int l = am; l <= lm; ++l)
        for (int lp = am; lp <= lm; ++lp) {
            Aox[l + lp * LD] = gx[l + lp * LD];
            Axo[l + lp * LD] = par(l + lp) * gx[l + lp * LD];
        }
    for (int l = am; l <= lm; ++l) gt[0][l] = Aox[l + L0 * LD];
    prorct(LD, am, lm, am, lm, gt[0], tx, Axo, gt[1]);
    prorct(LD, am, lm, am, lm, gt[1], p.to, Aox, gt[2]);
    prorct(LD, am, lm, am, lm, gt[2], tx, Axo, gt[3]);
}

// One projection pair (m0 of the final state, mp of the far side) of a
// point: its off-axis propagators, path vectors and closing sums.
struct PairState {
    int am = 0, m0 = 0, mp = 0, d = 0;  // |m0|, m0, mp, mp - m0
    float w = 0, w2 = 0;                // weight of the pair, and times (-1)^L0
    bool cpath = false;                 // paths through frame C at this mp
    // Hankel factors times theta factors.
    cplx hyA1[NHK], hyA2[NHK], hyB2[NHK], hyB3[NHK], hyC1[NHK], hyC3[NHK];
    // Off-axis propagators in frames A (i-j, o-j) and B (o-i, j-i).
    cplx GijA[MAT], GojA[MAT], GoiB[MAT], GjiB[MAT];
    // Rows l = L0 towards frame C, and the closing rows of frames A and B.
    cplx goit[LD], gojt[LD], gl1[LD], gl01[LD];
    // Path vectors.
    cplx goij[LD], goioj[LD], goioij[LD], goioioj[LD];
    cplx goji[LD], gojoi[LD], gojoji[LD], gojojoi[LD];
    cplx tmp[LD], goiji[LD], gojim[LD], xmw[LD];
};

// Hankel factors times theta factors of the pair, l1 = |d|..2 lm.
void hankel_theta(const CallTables& ct, const PointState& p, PairState& q) {
    const int d = q.d;
    for (int l1 = std::abs(d); l1 <= 2 * p.lm; ++l1) {
        const std::size_t yi = static_cast<std::size_t>(l1 * (l1 + 1) + d);
        q.hyA1[l1] = p.Hij[l1] * ct.ylm.y1[yi];
        q.hyA2[l1] = p.Hjo[l1] * ct.ylm.y2[yi];
        q.hyB2[l1] = p.Hoi[l1] * ct.ylm.y2[yi];
        q.hyB3[l1] = p.Hij[l1] * ct.ylm.y3[yi];
        q.hyC1[l1] = p.Hoi[l1] * ct.ylm.y1[yi];
        q.hyC3[l1] = p.Hjo[l1] * ct.ylm.y3[yi];
    }
}

// Off-axis propagators of frames A and (unless symmetric) B, l = am..lm,
// l' = mp..lm.
void off_axis_propagators(const CallTables& ct, const PointState& p, PairState& q) {
    const Coeffs& cof = ct.cof;
    const int lm = p.lm, d = q.d;
    const bool sym = ct.sym;
    const float sd = par(d);
    for (int l = q.am; l <= lm; ++l)
        for (int lp = q.mp; lp <= lm; ++lp) {
            const float* cc = cof.co.data() + cof.io(q.m0, q.mp, l, lp);
            cplx s1(0, 0), s2(0, 0), s3(0, 0), s4(0, 0);
            int k = 0;
            for (int l1 = l1_first(l, lp, d); l1 <= l + lp; l1 += 2) {
                const float cv = cc[k++];
                s1 += cv * q.hyA1[l1];
                s2 += cv * q.hyA2[l1];
                if (!sym) {
                    s3 += cv * q.hyB2[l1];
                    s4 += cv * q.hyB3[l1];
                }
            }
            const float f = -ct.sq[l][lp];
            q.GijA[l + lp * LD] = f * s1;
            q.GojA[l + lp * LD] = f * s2;
            if (!sym) {
                q.GoiB[l + lp * LD] = f * s3;
                q.GjiB[l + lp * LD] = (sd * par(l + lp) * f) * s4;
            }
        }
}

// Rows l = L0 of the o-i and o-j propagators in frame C.
void frame_c_rows(const CallTables& ct, const PointState& p, PairState& q) {
    const Coeffs& cof = ct.cof;
    const int L0 = ct.L0, d = q.d;
    const float* cc0 = nullptr;
    for (int lp = q.mp; lp <= p.lm; ++lp) {
        cc0 = cof.co.data() + cof.io(q.m0, q.mp, L0, lp);
        cplx s1(0, 0), s2(0, 0);
        int k = 0;
        for (int l1 = l1_first(L0, lp, d); l1 <= L0 + lp; l1 += 2) {
            const float cv = cc0[k++];
            s1 += cv * q.hyC1[l1];
            s2 += cv * q.hyC3[l1];
        }
        q.goit[lp] = -ct.sq[L0][lp] * s1;
        q.gojt[lp] = -ct.sq[L0][lp] * s2;
    }
}

// The closing rows and the path vectors of frames A, B and C.
void path_vectors(const CallTables& ct, const PointState& p, PairState& q) {
    const int L0 = ct.L0, lm = p.lm, am = q.am, mp = q.mp, ncut = ct.ncut;
    const bool sym = ct.sym;
    for (int lp = mp; lp <= lm; ++lp) {
        q.gl1[lp] = par(L0 + lp) * q.GojA[L0 + lp * LD];
        if (!sym) q.gl01[lp] = par(L0 + lp) * q.GoiB[L0 + lp * LD];
    }
    prorct(LD, am, lm, mp, lm, p.gtoi[0], p.ti, q.GijA, q.goij);
    prorct(LD, am, lm, mp, lm, p.gtoi[1], p.to, q.GojA, q.goioj);
    if (ncut >= 5) prorct(LD, am, lm, mp, lm, p.gtoi[2], p.ti, q.GijA, q.goioij);
    if (ncut >= 6) prorct(LD, am, lm, mp, lm, p.gtoi[3], p.to, q.GojA, q.goioioj);
    if (!sym) {
        prorct(LD, am, lm, mp, lm, p.gtoj[0], p.tj, q.GjiB, q.goji);
        prorct(LD, am, lm, mp, lm, p.gtoj[1], p.to, q.GoiB, q.gojoi);
        if (ncut >= 5) prorct(LD, am, lm, mp, lm, p.gtoj[2], p.tj, q.GjiB, q.gojoji);
        if (ncut >= 6) prorct(LD, am, lm, mp, lm, p.gtoj[3], p.to, q.GoiB, q.gojojoi);
    }
    if (q.cpath) {
        const cplx* Aij = &p.gij3[static_cast<std::size_t>(mp * MAT)];
        const cplx* Aji = &p.gji3[static_cast<std::size_t>(mp * MAT)];
        prorct(LD, mp, lm, mp, lm, q.goit, p.ti, Aij, q.tmp);
        prorct(LD, mp, lm, mp, lm, q.tmp, p.tj, Aji, q.goiji);
        prorct(LD, mp, lm, mp, lm, q.gojt, p.tj, Aji, q.gojim);
        if (ncut >= 6 && !sym) prorct(LD, mp, lm, mp, lm, q.gojim, p.ti, Aij, q.xmw);
    }
}

// Closing sums of every general path of the pair, T[0..16] (0 where the
// order or the symmetry leaves a path out).
void closing_sums(const CallTables& ct, const PointState& p, const PairState& q,
                  cplx (&T)[G3_NPATH]) {
    const int ncut = ct.ncut, mp = q.mp, lm = p.lm;
    const bool sym = ct.sym, cpath = q.cpath;
    const float w = q.w, w2 = q.w2;
    auto close = [&](const cplx* x, const cplx* t, const cplx* z) {
        cplx s;
        prosct(LD, mp, lm, x, t, z, s);
        return s;
    };
    std::fill(std::begin(T), std::end(T), cplx(0.0f, 0.0f));
    T[0] = -w * close(q.goij, p.tj, q.gl1);
    if (ncut >= 4) {
        T[1] = w * close(q.goioj, p.tj, q.gl1);
        T[2] = w2 * close(q.goij, p.ttj, q.goij);
        if (!sym) T[3] = w2 * close(q.goji, p.tti, q.goji);
    }
    if (ncut >= 5) {
        T[4] = -w * close(q.goioij, p.tj, q.gl1);
        if (!sym) T[5] = -w * close(q.gojoji, p.ti, q.gl01);
        T[6] = -w2 * close(q.goioj, p.ttj, q.goij);
        if (!sym) T[7] = -w2 * close(q.gojoi, p.tti, q.goji);
        if (cpath) T[8] = -w2 * close(q.goiji, p.tti, q.gojim);
    }
    if (ncut >= 6) {
        T[9] = w * close(q.goioioj, p.tj, q.gl1);
        if (!sym) T[10] = w * close(q.gojojoi, p.ti, q.gl01);
        T[11] = w2 * close(q.goioj, p.ttj, q.goioj);
        if (!sym) T[12] = w2 * close(q.gojoi, p.tti, q.gojoi);
        T[13] = w2 * close(q.goioij, p.ttj, q.goij);
        if (!sym) T[14] = w2 * close(q.gojoji, p.tti, q.goji);
        if (cpath) T[15] = w2 * close(q.goiji, p.tti, q.goiji);
        if (cpath && !sym) T[16] = w2 * close(q.xmw, p.ttj, q.xmw);
    }
}

// 8.4 Path sums of one point: every projection |m0| = 0..L0 (both signs of
// a non-zero one) and every mp = 0..lm, added into S per path of the call.
// Runs on the point pool: the tables are read only; the axial i-j
// propagators are per thread, cleared at each thread's first point of the
// call.
void point_sums(const CallTables& ct, int e, std::array<cplx, G3_NPATH>& S) {
    G3xPoint& pw = g3x_point();
    if (pw.call != ct.call) {
        pw.call = ct.call;
        cleared(pw.gij3, ct.ng3);
        cleared(pw.gji3, ct.ng3);
    }
    PointState p;
    p.e = e;
    p.lm = ct.lme[static_cast<std::size_t>(e)];
    if (e == 1 && ct.iout >= 1) ct.laps.coefficients(ct.cof, ct.ncut);
    S.fill(cplx(0.0f, 0.0f));
    point_t_vectors(ct, p);
    p.Hoi = &ct.wk.hoi[static_cast<std::size_t>(e * NHK)];
    p.Hij = &ct.wk.hij[static_cast<std::size_t>(e * NHK)];
    p.Hjo = &ct.wk.hjo[static_cast<std::size_t>(e * NHK)];
    p.gij3 = pw.gij3.data();
    p.gji3 = pw.gji3.data();
    if (ct.frameC) frame_c_propagators(ct, p, pw);

    PairState q;
    for (int am = 0; am <= ct.L0; ++am) {
        // Frame-A (and B) axial chains for projection |m0|.
        axial_chain(ct, p, am, ct.wk.goi, p.ti, p.gtoi);
        if (!ct.sym) axial_chain(ct, p, am, ct.wk.goj, p.tj, p.gtoj);
        const int npass = am == 0 ? 1 : 2;
        for (int pass = 0; pass < npass; ++pass) {
            q.am = am;
            q.m0 = (am == 0) ? 0 : (pass == 0 ? -am : am);
            for (int mp = 0; mp <= p.lm; ++mp) {
                q.mp = mp;
                q.w = mp == 0 ? 1.0f : 2.0f;
                q.w2 = par(ct.L0) * q.w;
                q.d = mp - q.m0;
                q.cpath = ct.frameC && mp <= ct.mmx;
                hankel_theta(ct, p, q);
                off_axis_propagators(ct, p, q);
                if (ct.frameC) frame_c_rows(ct, p, q);
                path_vectors(ct, p, q);
                cplx T[G3_NPATH];
                closing_sums(ct, p, q, T);
                for (int k = 0; k < ct.npt1; ++k) S[static_cast<std::size_t>(k)] += T[ct.gen[k]];
            }
        }
    }
}

// 9. Path terms of point e: degeneracy, final-state factor and plane-wave
// factor, into the call's slots npt.. of the table (amplitude and phase);
// their imaginary parts (for the report) into xr.  The warnings of a term
// that is zero at the first point go to `warn` (written by the call's
// finish, where the terms of every point are done); other points pass none.
void path_terms_at(const EnergyMesh& m, int L0, int e, int npt, int npt1, const float* rp,
                   const std::array<cplx, G3_NPATH>& S, PathTable& pt,
                   std::array<float, G3_NPATH>& xr, std::string* warn) {
    const auto ue = static_cast<std::size_t>(e);
    const cplx c0 = m.cfac[ue] / static_cast<float>(2 * L0 + 1);
    for (int p = 0; p < npt1; ++p) {
        const auto up = static_cast<std::size_t>(p);
        const int s = npt + p;
        const cplx X = pt.adg[static_cast<std::size_t>(s)] * S[up] * c0 *
                       std::exp(cplx(0.0f, 1.0f) * m.sqk[ue] * rp[p]);
        xr[up] = X.imag();
        pt.a0[s][e] = std::abs(X);
        if (X == cplx(0.0f, 0.0f)) {
            pt.psi0[s][e] = 0.0f;
            if (warn) {
                *warn += listed({" ****  WARNING SIGNAL #", p + 1, "   IS 0.  ****"});
                *warn += '\n';
            }
        } else {
            pt.psi0[s][e] = std::atan2(X.imag(), X.real());
        }
    }
}

// 11. Wave numbers of the points (real part of the stored complex k).
EnergyRow wave_numbers(const EnergyMesh& m, int npx) {
    EnergyRow ak{};
    for (int e = 0; e < npx; ++e)
        ak[static_cast<std::size_t>(e)] = m.sqk[static_cast<std::size_t>(e)].real();
    return ak;
}

// A row of the table of the path terms' imaginary parts against k.
std::string report_row(float k, const std::array<float, G3_NPATH>& xr, int npt1, bool sym) {
    std::string row = " " + fmt_f(k, 8, 4) + "  ";
    if (sym) {
        for (int p = 0; p < npt1; ++p) row += fmt_f(xr[static_cast<std::size_t>(p)], 9, 4);
    } else {
        for (int p = 0; p < std::min(npt1, 10); ++p)
            row += fmt_f(xr[static_cast<std::size_t>(p)], 8, 4);
        if (npt1 > 10) {
            row += "\n ";
            for (int p = 10; p < npt1; ++p) row += fmt_f(xr[static_cast<std::size_t>(p)], 8, 4);
        }
    }
    return row;
}

// The table of the path terms' imaginary parts against k (output level 2),
// its rows made by the points.
void report_path_terms(const std::vector<std::string>& rows, bool sym) {
    if (sym)
        sink_print("(1X,' k (a.u.)      X3   ',2('    X4   '),3('    X5   '),4('    X6   '))");
    else
        sink_print("(1X,' k (a.u.)     X3    ',3('    X4   '),5('    X5   '),/,1X,"
                   "8('    X6   '))");
    sink_listed({"  "});
    for (const std::string& row : rows) sink_line(row);
}

// 12. Continuous phases of the call's path terms.
void continuous_phases(const EnergyRow& ak, int npx, int npt, int npt1, const float* rp,
                       PathTable& pt) {
    for (int p = 0; p < npt1; ++p) piadj(NER_, npx, ak.data(), pt.psi0[npt + p].data(), rp[p]);
}

}  // namespace

int g3_clamp_angular_range(int lmm, int iout, const char* engine) {
    if (iout >= 1) sink_listed({" MAXIMUM ANGULAR MOMENTUM USED = ", lmm});
    if (lmm > G3_LM_) {
        if (iout >= 1) {
            sink_listed({std::string(" *****  WARNING IN ") + engine + "!  INCREASE LM_ TO ", lmm,
                         " *****"});
            sink_listed({" *****  calculation proceeds with Lmax = ", G3_LM_, " *****"});
        }
        lmm = G3_LM_;
    }
    return lmm;
}

void g3_theta_factors(float z, int lmm, float* y) {
    // A record's two engines, and the permutations and displaced geometries
    // of a triangle, ask again for angles asked for just before: the last
    // tables made on this thread are kept with the lines their making
    // printed, which a table taken from here prints again.
    struct Made {
        float z = 0.0f;
        int lmm = -1;
        std::vector<float> y;
        std::string lines;
    };
    constexpr std::size_t kKept = 8;
    thread_local std::array<Made, kKept> kept;
    thread_local std::size_t next = 0;
    for (const Made& k : kept)
        if (k.lmm == lmm && std::bit_cast<std::uint32_t>(k.z) == std::bit_cast<std::uint32_t>(z)) {
            write_held(k.lines);
            std::copy(k.y.begin(), k.y.end(), y);
            return;
        }
    Made& k = kept[next];
    next = (next + 1) % kKept;
    k.lmm = -1;  // not kept until it is made
    k.lines.clear();
    k.y.resize(NY);
    {
        const HeldLines hold(k.lines);
        std::vector<double> yd(NY, 0.0);
        double zd = z;
        int lt = 2 * lmm;
        legendre(zd, NY, lt, yd.data());
        for (int i = 0; i < NY; ++i) k.y[static_cast<std::size_t>(i)] = static_cast<float>(yd[i]);
    }
    k.z = z;
    k.lmm = lmm;
    write_held(k.lines);
    std::copy(k.y.begin(), k.y.end(), y);
}

void g3_clamp_order(int& ncut, int iout) {
    if (ncut < 3) {
        ncut = 3;
        if (iout >= 1) sink_listed({" *** FIRST ORDER IS 3, NCUT INCREASED TO 3"});
    }
    if (ncut > 6) {
        ncut = 6;
        if (iout >= 1) sink_listed({" *** MAXIMUM ORDER IS 6, NCUT DECREASED TO 6"});
    }
}

namespace {

// What a call's points and its finish share, made by its set-up.
struct G3xCall {
    PathList pl;
    std::vector<int> lme;
    ThetaFactors ylm;
    std::vector<std::array<cplx, G3_NPATH>> S;
    Laps laps;
    std::unique_ptr<CallTables> ct;
    int npx = 0, npt1 = 0;
    int npt = 0;                           // the call's first slot of the table
    std::string warn;                      // the path terms' warnings (first point)
    std::vector<std::string> report_rows;  // [e]: output level 2
};

}  // namespace

PointLoop g3x_points(float x1p, float x2p, float y2p, const std::array<int, 3>& ip,
                     const EnergyMesh& m, const EngineControls& ctl, int& ncut, int flag,
                     int& npt, PathTable& pt, int& npx) {
    const int ip1 = ip[0], ip2 = ip[1], ip3 = ip[2];
    const int iout = ctl.iout;
    const int NP = std::clamp(m.np, 0, NER_);
    const int L0 = m.l0;
    // 1. Echo and checks.
    if (iout >= 1) sink_listed({x1p, x2p, y2p});
    if (L0 >= 3) sink_listed({"  *****  ERROR IN G3X INCREASE MF_   TO ", L0 + 1});
    if (m.np > NER_) sink_listed({"  *****  ERROR IN G3X INCREASE NER_  TO ", m.np});
    if (L0 >= 3 || L0 < 0) return {};  // the projection tables hold |m0| <= 2 only
    if (ip1 < 1 || ip1 > NPH_ || ip2 < 1 || ip2 > NPH_ || ip3 < 1 || ip3 > NPH_) return {};

    // 2. Order cut.
    g3_clamp_order(ncut, iout);

    // 3. Geometry and path list; 4. its report.
    auto call = std::make_shared<G3xCall>();
    G3xCall& c = *call;
    c.pl = path_list(x1p, x2p, y2p, ncut, flag);
    const PathList& pl = c.pl;
    if (iout >= 1) report_path_list(pl, L0);

    // 5. Per-point l-limits of the three sites.
    const TSlice* ts[3] = {&m.til[static_cast<std::size_t>(ip1 - 1)],
                           &m.til[static_cast<std::size_t>(ip2 - 1)],
                           &m.til[static_cast<std::size_t>(ip3 - 1)]};
    const PointLLimits lims = point_l_limits<KorvaCfg>(m, {ip1, ip2, ip3, 0}, 3, NP, ctl.tlm,
                                                       LimitScope::all_sites);
    c.lme = lims.point;

    // 6. Clamp of the angular range to the tables; 7. number of points.
    const int lmm = g3_clamp_angular_range(lims.top, iout, "G3X");
    settle_point_count(NP, lmm, iout, c.lme, npx, pt);
    c.npx = npx;
    c.npt1 = fit_path_slots(npt, pl.npt1);

    // 8. Path sums (the per-point propagator algebra).
    c.S.resize(static_cast<std::size_t>(std::max(c.npx, 1)));
    c.laps = Laps{iout, cpu_seconds()};
    // The Hankel factors and the axial propagators of a point are made by
    // the thread that computes the point, at its start (8.1, 8.3); here
    // only their room, the theta factors and the coefficients.
    G3xWork& wk = g3x_work();
    size_point_tables(c.npx, L0, pl.sym, wk);
    if (iout >= 1) {
        sink_listed({"  "});
        sink_print("(1X,36X,'CPU time')");
    }
    c.laps.lap("(1X,'>>>>   HANKEL FUNCTIONS COMPUTED   ',F6.2,' ms    <<<<')");
    c.ylm = theta_factors(pl.g, lmm);
    c.laps.lap("(1X,'>>>>     Ylm FUNCTIONS  COMPUTED   ',F6.2,' ms    <<<<')");
    Coeffs& cof = coeffs();
    const int mmx = std::clamp(ctl.mm, 0, G3_LM_);
    fill_coeffs(cof, L0, lmm, mmx);
    c.laps.lap("(1X,'>>>>   PROPAGATOR  Goi  COMPUTED   ',F6.2,' ms    <<<<')");

    c.ct.reset(new CallTables{.cof = cof,
                              .ts = {ts[0], ts[1], ts[2]},
                              .lme = c.lme,
                              .wk = wk,
                              .ylm = c.ylm,
                              .sq = {},
                              .L0 = L0,
                              .ncut = ncut,
                              .mmx = mmx,
                              .npt1 = c.npt1,
                              .sym = pl.sym,
                              .frameC = ncut >= 5,
                              .gen = pl.gen,
                              .ng3 = static_cast<std::size_t>((mmx + 1) * MAT),
                              .call = next_call_id(),
                              .iout = iout,
                              .laps = c.laps});
    for (int l = 0; l < LD; ++l)
        for (int lp = 0; lp < LD; ++lp)
            c.ct->sq[l][lp] =
                kSqrt4Pi * std::sqrt(static_cast<float>((2 * l + 1) * (2 * lp + 1)));
    c.npt = npt;
    if (iout >= 2) c.report_rows.resize(static_cast<std::size_t>(std::max(c.npx, 0)));
    PointLoop loop;
    loop.n = c.npx;
    loop.body = [call, &m, &wk, &cof, &pt, L0, iout](int e) {
        G3xCall& k = *call;
        const auto ue = static_cast<std::size_t>(e);
        const int lm = k.lme[ue];
        hankel_factors(m, k.pl.g, lm, e, wk);
        axial_oi_oj(cof, L0, k.pl.sym, lm, e, wk);
        point_sums(*k.ct, e, k.S[ue]);
        // 9. The point's path terms, and its row of the report.
        std::array<float, G3_NPATH> xr{};
        path_terms_at(m, L0, e, k.npt, k.npt1, k.pl.rp, k.S[ue], pt, xr, e == 0 ? &k.warn : nullptr);
        if (iout >= 2) k.report_rows[ue] = report_row(m.sqk[ue].real(), xr, k.npt1, k.pl.sym);
    };
    loop.finish = [call, &m, &npt, &pt, iout] {
        G3xCall& k = *call;
        // The path terms' warnings where their loop printed them.
        write_held(k.warn);

        // 10. Timing.
        if (iout >= 1) {
            k.laps.lap("(1X,'>>>>   X3, X4, X5, X6   COMPUTED   ',F6.2,' ms    <<<<')");
            sink_listed({"  "});
        }

        // 11. Wave numbers and report.
        const EnergyRow ak = wave_numbers(m, k.npx);
        if (iout >= 2) report_path_terms(k.report_rows, k.pl.sym);

        // 12. Continuous phases; 13. the call's paths join the table.
        continuous_phases(ak, k.npx, npt, k.npt1, k.pl.rp, pt);
        npt += k.npt1;
    };
    return loop;
}

void g3x(float x1p, float x2p, float y2p, const std::array<int, 3>& ip, const EnergyMesh& m,
         const EngineControls& ctl, int& ncut, int flag, int& npt, PathTable& pt, int& npx) {
    std::vector<PointLoop> loops;
    loops.push_back(g3x_points(x1p, x2p, y2p, ip, m, ctl, ncut, flag, npt, pt, npx));
    for_points_of(loops);
}

}  // namespace korva
