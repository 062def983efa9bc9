// Signals of one four-atom configuration per energy point, to all orders of
// multiple scattering: for every set of sites that contains the
// photoabsorber the scattering matrix is assembled from the bond
// propagators and the t-matrices, the recursion solver returns the diagonal
// element of its inverse at the final state, and the irreducible signals are
// inclusion-exclusion combinations of these totals.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>

#include "common/fmt.h"
#include "signal/engines/g4/g4.h"
#include "signal/engines/g4/g4work.h"
#include "signal/toolkit/cvec2.h"
#include "signal/toolkit/point_pool.h"
#include "common/sys.h"
#include "signal/engines/engine_state.h"
#include "signal/toolkit/toolkit.h"

namespace korva {

void G4Work::allocate() {
    if (!gt.empty()) return;
    gt.reset(static_cast<std::size_t>(G4_ND4) * G4_ND4);
    gt124.reset(static_cast<std::size_t>(G4_ND3) * G4_ND3);
    gt134.reset(static_cast<std::size_t>(G4_ND3) * G4_ND3);
    gt14.reset(static_cast<std::size_t>(G4_ND2) * G4_ND2);
    gg.reset(static_cast<std::size_t>(G4_NG) * G4_NG);
    gtT.reset(gt.size());
    gt124T.reset(gt124.size());
    gt134T.reset(gt134.size());
    gt14T.reset(gt14.size());
    ylm.assign(static_cast<std::size_t>(5) * G4_NYLM, 0.0f);
}

G4Work& g4_work() {
    thread_local G4Work w;  // one per thread: the points of a call run in parallel
    return w;
}

int g4_ndim(int lm, int mmax) {
    const int m = std::min(lm, mmax);
    return (m + 1) * (m + 1) + (lm - m) * (2 * m + 1);
}

namespace {

float dist(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Complex value in the list-directed form, followed by the level count and
// the last change of the recursion.
void solve_line(cplx xc, int nit, float err) {
    auto trim = [](std::string s) {
        const auto b = s.find_first_not_of(' ');
        const auto e = s.find_last_not_of(' ');
        return b == std::string::npos ? std::string("0") : s.substr(b, e - b + 1);
    };
    sink_line(" (" + trim(listed_real(xc.real())) + "," + trim(listed_real(xc.imag())) + ")" +
               listed({nit, err}));
}

// Point-count message of one matrix size.
void proceeds(const char* name, int blanks, float k, int count) {
    const std::string layout = std::string("('  *****  ") + name + std::string(blanks, ' ') +
                               "CALCULATION PROCEEDS UP TO k=',F10.5,' a.u.',/,'  *****  ',I5,"
                               "'  ENERGY POINTS WILL BE USED')";
    sink_print(runtime_layout(layout), {k, count});
}

// Legendre factors of bonds 2..6, computed in double precision and kept in
// single precision.
void bond_legendre(const float* cfi, G4Work& wk) {
    for_points(5, [&](int q) {  // the five bonds on the pool's threads
        const int b = q + 2;
        std::vector<double> yd(G4_NYLM, 0.0);
        double z = cfi[b - 1];
        int ll = G4_LYLM;
        legendre(z, G4_NYLM, ll, yd.data());
        float* col = &wk.ylm[static_cast<std::size_t>(b - 2) * G4_NYLM];
        for (int i = 0; i < G4_NYLM; ++i) col[i] = static_cast<float>(yd[i]);
    });
}

// Block position of each site (1..4 = 0, A, B, C) in each matrix; 0 when
// the matrix does not hold the site.
constexpr int POS4[4] = {1, 2, 3, 4};
constexpr int POS124[4] = {1, 2, 0, 3};
constexpr int POS134[4] = {1, 0, 2, 3};
constexpr int POS14[4] = {1, 0, 0, 2};

// One scattering matrix of a point: entries and transpose (both of leading
// dimension nd = sites * ndim, the point's order), site positions, built at
// this point.
struct SiteMatrix {
    cplx* a;
    int nd;
    ZeroBlock<cplx>& tv;
    cplx* t;
    const int* pos;
    int sites;
    bool on;
    int& layout;
};

// l and m of every basis position (1-based) of the l-limit lm.
void basis_tables(int lm, int mmax, G4Work& tw) {
    const int mm = std::min(lm, mmax);
    int q = 1;
    for (int l = 0; l <= lm; ++l)
        for (int m = -std::min(l, mm); m <= std::min(l, mm); ++m) {
            tw.lof[static_cast<std::size_t>(q)] = l;
            tw.mof[static_cast<std::size_t>(q)] = m;
            ++q;
        }
}

// Unit diagonal blocks of a matrix in the layout of basis size ndim: their
// off-diagonal entries cleared and the main diagonals of the matrix and its
// transpose set over the active order, once per layout (the off-diagonal
// blocks never reach them).
void unit_blocks(SiteMatrix& M, int ndim) {
    const int ld = M.sites * ndim;
    const std::size_t size = static_cast<std::size_t>(ld) * static_cast<std::size_t>(ld);
    if (M.tv.size() < size) M.tv.reset(size);  // never: sites * ndim <= nd
    M.t = M.tv.data();
    if (M.layout == ndim) return;
    M.layout = ndim;
    for (int ps = 1; ps <= M.sites; ++ps) {
        const int off = (ps - 1) * ndim;
        for (int c = 1; c <= ndim; ++c)
            for (int r = 1; r <= ndim; ++r)
                if (r != c) M.a[cm(off + r, off + c, M.nd)] = cplx(0.0f, 0.0f);
    }
    for (int i = 1; i <= ld; ++i) {
        M.a[cm(i, i, M.nd)] = cplx(1.0f, 0.0f);
        M.t[cm(i, i, ld)] = cplx(1.0f, 0.0f);
    }
}

// Off-diagonal blocks (i, j) and (j, i) of every matrix built at point e
// that holds sites i and j, and of their transposes, from the bond
// propagator g (tw.gg at leading dimension ldg): A(i r, j c) = g(r, c) t_j(l_c),
// A(j r, i c) = (-1)^(l_r + l_c) g(r, c) t_i(l_c).
void bond_blocks(SiteMatrix* mats, int i, int j, int ndim, const G4Work& tw, int ldg,
                 const TSlice& ti, const TSlice& tj, int e) {
    for (int q = 0; q < 4; ++q) {
        SiteMatrix& M = mats[q];
        const int pi = M.pos[i - 1], pj = M.pos[j - 1];
        if (!M.on || pi == 0 || pj == 0) continue;
        const int oi = (pi - 1) * ndim, oj = (pj - 1) * ndim;
        const int ld = M.sites * ndim;
        for (int c = 1; c <= ndim; ++c) {
            const int lc = tw.lof[static_cast<std::size_t>(c)];
            const cplx tjc = tj[lc][e], tic = ti[lc][e];
            const cplx* g = &tw.gg[cm(1, c, ldg)];
            cplx* colA = &M.a[cm(oi + 1, oj + c, M.nd)];
            cplx* colB = &M.a[cm(oj + 1, oi + c, M.nd)];
            auto sign = [&](int r) {
                return ((tw.lof[static_cast<std::size_t>(r)] + lc) & 1) ? -1.0f : 1.0f;
            };
            int r = 1;
            for (; r + 1 <= ndim; r += 2) {  // positions r and r + 1 together
                const cv::v4 G = cv::load2(g + r - 1);
                cv::store2(colA + r - 1, cv::times(G, tjc));
                const float s0 = sign(r), s1 = sign(r + 1);
                cv::store2(colB + r - 1, cv::times(G, tic) * cv::v4{s0, s0, s1, s1});
            }
            for (; r <= ndim; ++r) {
                const cplx G = g[r - 1];
                colA[r - 1] = G * tjc;
                const cplx v = G * tic;
                colB[r - 1] = sign(r) < 0.0f ? -v : v;
            }
            for (int x = 1; x <= ndim; ++x) {
                M.t[cm(oj + c, oi + x, ld)] = colA[x - 1];
                M.t[cm(oi + c, oj + x, ld)] = colB[x - 1];
            }
        }
    }
}

// Every bond's blocks at point e (wave number k, l-limit lm, basis size
// ndim): the bond
// propagator of sites i, j (along the axis for 0, A; in the xy plane or of
// any direction for the others, from the Legendre factors ylm of bonds
// 2..6), for the matrices built at this point that hold both sites.
void assemble_bonds(SiteMatrix* mats, G4Work& tw, const std::vector<float>& ylm, int lm,
                    int ndim, int mmax, cplx k, const float* rr, const float* theta,
                    const TSlice* const* t, int e) {
    auto ycol = [&](int b) { return &ylm[static_cast<std::size_t>(b - 2) * G4_NYLM]; };
    int b = 0;
    for (int i = 1; i <= 4; ++i)
        for (int j = i + 1; j <= 4; ++j) {
            ++b;
            // Only the matrices built at this point take the bond.
            bool need = false;
            for (int q = 0; q < 4; ++q)
                need = need || (mats[q].on && mats[q].pos[i - 1] != 0 && mats[q].pos[j - 1] != 0);
            if (!need) continue;
            // At the bond's own order: a point touches only its block.
            const PropLayout packed = PropLayout::Packed;
            int ldg = 0;
            if (b == 1) ldg = prop1(G4_NG, lm, mmax, k, rr[0], tw.gg.data(), packed);
            else if (theta[b - 1] == 0.0f)
                ldg = prop2(LM2_, G4_NG, lm, mmax, k, rr[b - 1], ycol(b), tw.gg.data(), packed);
            else
                ldg = prop3(LM2_, G4_NG, lm, mmax, k, rr[b - 1], ycol(b), theta[b - 1], tw.gg.data(),
                            packed);
            bond_blocks(mats, i, j, ndim, tw, ldg, *t[i - 1], *t[j - 1], e);
        }
}

// The seven solves of a point: matrix (0 gt, 1 gt124, 2 gt134, 3 gt14) and
// the sites of the leading order solved.
struct Solve {
    int mat, sites;
};
constexpr Solve SOLVES[7] = {{0, 4}, {0, 3}, {1, 3}, {2, 3}, {1, 2}, {2, 2}, {3, 2}};

// Sums of the solves over the projections of the final state.
struct PointSums {
    cplx xg4{0.0f, 0.0f}, x3s{0.0f, 0.0f}, x3l{0.0f, 0.0f}, x2l{0.0f, 0.0f}, xet{0.0f, 0.0f};
};

// Every solve of every projection m0 (channel l0 (l0 + 1) + m0 + 1), the
// projections of one solve advanced together; then the solve lines and the
// sums in the order of a loop over m0 with the solves inside.
PointSums solve_point(SiteMatrix* mats, int ndim, const G4Work& tw, bool b4, bool b3, bool flt,
                      int l0, float eps) {
    constexpr int NP = 2 * G4_MMAX + 1;
    const int m0lo = flt ? -l0 : 0;
    const int nproj = l0 - m0lo + 1;
    int chan[NP] = {}, nit[7][NP] = {};
    cplx xc[7][NP] = {};
    float err[7][NP] = {};
    for (int k = 0; k < nproj; ++k) chan[k] = l0 * (l0 + 1) + (m0lo + k) + 1;
    for (int c = 0; c < 7; ++c) {
        if ((c < 2 && !b4) || (c >= 2 && c < 6 && !b3)) continue;
        SiteMatrix& M = mats[SOLVES[c].mat];
        SiteBlockShape sh = SiteBlockShape::uniform(ndim, SOLVES[c].sites, &tw.mof[1]);
        // sites 0 and A on the quantisation axis: their bond couples equal m only
        if (M.pos[1] == 2) sh.axial = (1u << 1) | (1u << 4);
        for (int k0 = 0; k0 < nproj; k0 += SITE_SOLVES_MAX) {
            const int ns = std::min(SITE_SOLVES_MAX, nproj - k0);
            haygen_sites(M.nd, M.a, M.sites * ndim, M.t, sh, ns, chan + k0, 2, 40, eps,
                         nit[c] + k0, xc[c] + k0, err[c] + k0);
        }
    }
    PointSums x;
    for (int k = 0; k < nproj; ++k) {
        const int m0 = m0lo + k;
        const float fact = (m0 > 0 && !flt) ? 2.0f : 1.0f;
        auto solve = [&](int c) {
            solve_line(xc[c][k], nit[c][k], err[c][k]);
            return fact * xc[c][k];
        };
        if (b4) {
            const cplx x4 = solve(0);
            x.xg4 += x4;
            x.xet += x4;
            const cplx x3 = solve(1);
            x.xg4 -= x3;
            x.xet -= x3;
        }
        if (b3) {
            const cplx xac = solve(2);
            x.xg4 -= xac;
            x.x3s += xac;
            const cplx xbc = solve(3);
            x.xg4 -= xbc;
            x.x3l += xbc;
            const cplx xa = solve(4);
            x.xg4 += xa;
            x.x3s -= xa;
            const cplx xb = solve(5);
            x.xg4 += xb;
            x.x3l -= xb;
        }
        const cplx xcc = solve(6);
        x.xg4 += xcc;
        x.x3s -= xcc;
        x.x3l -= xcc;
        x.x2l += xcc;
    }
    return x;
}

// 1. Checks of the call: the matrices hold |m| <= 6 and 180 points, a
// larger request is announced and then served within those limits; a
// phase set or final state out of range computes nothing.
bool call_checks(const std::array<int, 4>& ip, int jp, int l0, int& mmax, int& np) {
    if (mmax > G4_MMAX) {
        sink_listed({"  *****  ERROR IN G4F!  INCREASE M_  TO ", mmax});
        mmax = G4_MMAX;
    }
    if (np > NER_) {
        sink_listed({"  *****  ERROR IN G4F!  INCREASE NE_  TO ", np});
        np = NER_;
    }
    for (int s = 0; s < 4; ++s)
        if (ip[s] < 1 || ip[s] > NPH_) {
            sink_listed({"  *****  ERROR IN G4F!  PHASE SET OUT OF RANGE:", ip[s]});
            return false;
        }
    if (l0 < 0 || l0 > mmax || jp < 1 || jp > 4) {
        // The final state (l0, m0) must lie in the angular basis.
        sink_listed({"  *****  ERROR IN G4F!  L0 =", l0, " ABOVE MMAX =", mmax,
                      " OR PERMUTATION", jp, " OUT OF RANGE: NO SIGNAL COMPUTED"});
        return false;
    }
    return true;
}

// The configuration's bonds (lengths, cosines, azimuths), whether it is
// flat, and the path lengths of its kinds.
struct Geometry {
    float rr[6] = {}, cfi[6] = {}, theta[6] = {};
    bool flt = false;
    float r3s = 0, r3l = 0, r2l = 0, rg4 = 0;
};

Geometry geometry(const std::array<std::array<float, 3>, 4>& p) {
    Geometry g;
    const float d0A = dist(p[0], p[1]), d0B = dist(p[0], p[2]), d0C = dist(p[0], p[3]);
    const float dAB = dist(p[1], p[2]), dAC = dist(p[1], p[3]), dBC = dist(p[2], p[3]);
    g.r3s = d0A + dAC + d0C;
    g.r3l = d0B + dBC + d0C;
    g.r2l = 2.0f * d0C;
    g.rg4 = std::min({d0A + dAB + dBC + d0C, d0A + dAC + dBC + d0B, dAB + d0B + dAC + d0C});
    sink_listed({" distances", g.rg4, g.r3s, g.r3l, g.r2l});

    float xs[4], ys[4], zs[4];
    for (int s = 0; s < 4; ++s) {
        xs[s] = p[s][0];
        ys[s] = p[s][1];
        zs[s] = p[s][2];
    }
    angles(4, 6, 4, xs, ys, zs, g.rr, g.cfi, g.theta, g.flt);
    return g;
}

// Kinds of the call's permutation: gamma4 always; gamma3 of the short side
// (fls); every kind with gamma3 and gamma2 of the long side and eta4 (fle).
struct CallKinds {
    int kG, kS, kF, kL, kE;
    bool fls = false, fle = false;
};

CallKinds call_kinds(char tf, int jp) {
    CallKinds c{indice(1, jp), indice(2, jp), indice(3, jp), indice(4, jp), indice(5, jp)};
    if (tf == 'C') {
        c.fls = jp == 2 || jp == 3;
        c.fle = jp == 1 || jp == 4;
    }
    return c;
}

void announce_kinds(const CallKinds& c) {
    if (c.fle) sink_listed({" CALCULATING GAMMA4, GAMMA3S, GAMMA3L, GAMMA2L. AND", " ETA4 SIGNALS"});
    if (c.fls) sink_listed({" CALCULATING GAMMA4 AND GAMMA3S SIGNAL"});
    if (!c.fle && !c.fls) sink_listed({" CALCULATING GAMMA4 SIGNALS ONLY"});
}

// Point counts of the two-, three- and four-site matrices and the l-limit
// each point is computed with.
struct PointCounts {
    int mk2 = 0, mk3 = 0, mk4 = 0;
    std::array<int, NER_> lme{};
};

// 3. Point counts, and the l-limits lowered to the matrix limits inside the
// counts.
PointCounts point_counts(const std::vector<int>& lmxe, int lmm, int np, const CRow& sqk) {
    auto count = [&](int lim, const char* limname, const char* name, int blanks) {
        if (lmm <= lim) return np;
        sink_listed({std::string("  *****  WARNING IN G4F!  INCREASE ") + limname + "  TO ", lmm});
        int c = 1;
        for (int e = 0; e < np; ++e)
            if (lmxe[static_cast<std::size_t>(e)] <= lim) c = e + 1;
        proceeds(name, blanks, sqk[c - 1].real(), c);
        return c;
    };
    PointCounts pc;
    pc.mk2 = count(LM2_, "LM2_", "THE GAMMA2", 36);
    pc.mk3 = count(LM3_, "LM3_", "THE GAMMA 3", 35);
    pc.mk4 = count(LM4_, "LM4_", "THE GAMMA4", 36);
    // A point inside a count whose own l-limit exceeds the limit of the
    // largest matrix built there (l-limits need not fall with energy) is
    // computed with its l-limit lowered to that limit, so its basis fits.
    bool capped = false;
    for (int e = 0; e < pc.mk2; ++e) {
        const int lim = e < pc.mk4 ? LM4_ : e < pc.mk3 ? LM3_ : LM2_;
        pc.lme[e] = std::min(lmxe[static_cast<std::size_t>(e)], lim);
        capped = capped || pc.lme[e] != lmxe[static_cast<std::size_t>(e)];
    }
    if (capped)
        sink_listed({"  *****  WARNING IN G4F!  L-LIMITS LOWERED TO THE MATRIX LIMITS AT SOME"
                      " POINTS BELOW THE COUNTS"});
    return pc;
}

// 5. Coefficient caches of the three propagator builders, filled (with
// the checks and lines a call at the table's l-limit makes) by the calling
// thread before the points read them.
void warm_caches(int mmax) {
    prop1_ready(G4_NG, LM2_, mmax);
    prop2_ready(LM2_, G4_NG, LM2_, mmax);
    prop3_ready(LM2_, G4_NG, LM2_, mmax);
}

// What every point of a call reads: filled before the point loop, read only
// inside it.
struct CallTables {
    const EnergyMesh& mesh;
    const Geometry& g;
    const PointCounts& pc;
    const CallKinds& ck;
    const TSlice* t[4];         // t-matrices of the four sites
    const std::vector<float>& ylm;
    int mmax;
    float eps, w;
    float cx, s;                // 1 / (2 L0 + 1) and 2 L0 + 1
    unsigned call;
};

// What the point loop writes: the report rows (of the calling thread's work
// block), the kinds each point set, and the path table.
struct CallOutput {
    std::array<std::array<float, NER_>, 14>& ytot;
    std::array<std::uint16_t, NER_> kinds_set{};
    PathTable& pt;
    std::vector<std::string> rows;  // [e]: the point's row of the table
};

// 7.1 The thread's work block at point e: its call, basis and the four
// matrices' layouts; which matrices the point builds.
void point_basis(const CallTables& ct, G4Work& tw, int lm, int ndim) {
    tw.allocate();
    if (tw.call != ct.call) {
        tw.call = ct.call;
        tw.layout.fill(-1);
    }
    tw.ndim = ndim;
    tw.lm = lm;
    basis_tables(lm, ct.mmax, tw);
}

// 7.3 The point's kinds from its sums: normalised by the final-state factor
// and the absorber's t at l0, weighted, and stored.
void store_point(const CallTables& ct, CallOutput& out, int e, bool b4, bool b3,
                 const PointSums& x) {
    const CallKinds& ck = ct.ck;
    const float s = ct.s;
    const int l0 = ct.mesh.l0;
    const cplx xg4 = x.xg4, x3s = x.x3s, x3l = x.x3l, x2l = x.x2l;
    cplx xet = x.xet;
    const cplx c = cdiv(ct.cx * ct.mesh.cfac[e], (*ct.t[0])[l0][e]);
    auto put = [&](int kind, cplx v) {
        const cplx z = c * (ct.w * v);
        const int sl = kind - 1;
        out.kinds_set[static_cast<std::size_t>(e)] |= static_cast<std::uint16_t>(1u << sl);
        out.ytot[sl][e] = z.imag();
        out.pt.a0[sl][e] = std::abs(z);
        out.pt.psi0[sl][e] = std::atan2(z.imag(), z.real());
    };
    if (b4) put(ck.kG, xg4 - s);
    if (b3 && (ck.fle || ck.fls)) put(ck.kS, x3s + s);
    if (b3 && ck.fle) put(ck.kF, x3l + s);
    if (ck.fle) {
        put(ck.kL, x2l - s);
        if (!b4) xet = b3 ? (x3s + s) + (x3l + s) + (x2l - s) : x2l - s;
        put(ck.kE, xet);
    }
}

// The kinds in the columns of the call's table.
std::array<int, 5> table_kinds(const CallKinds& ck, int& nk) {
    if (ck.fle) {
        nk = 5;
        return {ck.kG, ck.kS, ck.kF, ck.kL, ck.kE};
    }
    if (ck.fls) {
        nk = 2;
        return {ck.kG, ck.kS, 0, 0, 0};
    }
    nk = 1;
    return {ck.kG, 0, 0, 0, 0};
}

// A row of the table: k and the kinds' imaginary parts at point e.
std::string table_row(const CallKinds& ck, float k,
                      const std::array<std::array<float, NER_>, 14>& ytot, int e) {
    int nk = 0;
    const std::array<int, 5> kinds = table_kinds(ck, nk);
    std::string line = " " + fmt_f(k, 8, 4) + "  ";
    for (int q = 0; q < nk; ++q) line += fmt_f(ytot[kinds[q] - 1][e], 9, 4);
    return line;
}

// 7. One point: its basis, the matrices it builds, their bonds, the seven
// solves and its kinds.
void compute_point(const CallTables& ct, CallOutput& out, int e) {
    // The point's own time on its thread (the process's clock would add
    // every other thread's meanwhile).
    const double tpoint = thread_cpu_seconds();
    const PointCounts& pc = ct.pc;
    G4Work& tw = g4_work();
    const int lm = pc.lme[static_cast<std::size_t>(e)];
    const int ndim = g4_ndim(lm, ct.mmax);
    point_basis(ct, tw, lm, ndim);
    const bool b4 = e < pc.mk4, b3 = e < pc.mk3;
    const cplx k = ct.mesh.sqk[e];

    // Each matrix is stored at the point's order, not its declared one: a
    // thread's first points then touch only the pages their entries need
    // (a first touch costs far more than the writes), and the layout is
    // rebuilt whole when ndim changes (unit blocks here, every off-diagonal
    // block by the bonds).
    SiteMatrix mats[4] = {
        {tw.gt.data(), 4 * ndim, tw.gtT, nullptr, POS4, 4, b4, tw.layout[0]},
        {tw.gt124.data(), 3 * ndim, tw.gt124T, nullptr, POS124, 3, b3, tw.layout[1]},
        {tw.gt134.data(), 3 * ndim, tw.gt134T, nullptr, POS134, 3, b3, tw.layout[2]},
        {tw.gt14.data(), 2 * ndim, tw.gt14T, nullptr, POS14, 2, true, tw.layout[3]}};
    for (SiteMatrix& M : mats)
        if (M.on) unit_blocks(M, ndim);

    assemble_bonds(mats, tw, ct.ylm, lm, ndim, ct.mmax, k, ct.g.rr, ct.g.theta, ct.t, e);

    // Projections of the final state and the seven solves of each.
    const PointSums x = solve_point(mats, ndim, tw, b4, b3, ct.g.flt, ct.mesh.l0, ct.eps);
    store_point(ct, out, e, b4, b3, x);
    out.rows[static_cast<std::size_t>(e)] = table_row(ct.ck, k.real(), out.ytot, e);
    sink_print("(1X,'>>>>  point ',I3,'    Lm=',I2,'  Mm=',I2,3X,F6.2,' ms    <<<<')",
          {e + 1, lm, ct.mmax, (thread_cpu_seconds() - tpoint) * 1000.0});
}

// 9. Point counts of the call's kinds.
void record_counts(const CallKinds& ck, const PointCounts& pc, PathTable& pt) {
    pt.mkx[ck.kG - 1] = pc.mk4;
    if (ck.fls) pt.mkx[ck.kS - 1] = pc.mk3;
    if (ck.fle) {
        pt.mkx[ck.kS - 1] = pc.mk3;
        pt.mkx[ck.kF - 1] = pc.mk3;
        pt.mkx[ck.kL - 1] = pc.mk2;
        pt.mkx[ck.kE - 1] = pc.mk2;
    }
}

// 10. Table of the call's kinds, its rows made by the points.
void report_table(const CallKinds& ck, const std::vector<std::string>& rows) {
    if (ck.fle)
        sink_print("(1X,' k (a.u.)      G4       G3S      G3L                      G2L      ETA4')");
    else if (ck.fls)
        sink_print("(1X,' k (a.u.)      G4       G3S')");
    else
        sink_print("(1X,' k (a.u.)      G4')");
    sink_listed({"  "});
    for (const std::string& row : rows) sink_line(row);
}

// 11. Path lengths and continuous phases.
void continuous_phases(const CallKinds& ck, const Geometry& g, const EnergyRow& ak,
                       PathTable& pt) {
    pt.rp[14] = g.rg4;
    pt.rp[15] = g.rg4;
    auto unwrap = [&](int kind, float len) {
        pt.rp[kind - 1] = len;
        piadj(NER_, pt.mkx[kind - 1], ak.data(), pt.psi0[kind - 1].data(), len);
    };
    unwrap(ck.kG, g.rg4);
    if (ck.fle || ck.fls) unwrap(ck.kS, g.r3s);
    if (ck.fle) {
        unwrap(ck.kF, g.r3l);
        unwrap(ck.kL, g.r2l);
        unwrap(ck.kE, g.rg4);
    }
}

}  // namespace

void g4f_sites(const std::array<std::array<float, 3>, 4>& p, char tf, int jp, float w,
               const std::array<int, 4>& ip, const EnergyMesh& mesh, const EngineControls& ctl,
               KindFlags& ngf, PathTable& pt) {
    int np = mesh.np;
    const int l0 = mesh.l0, lmax = mesh.lmax;
    const CRow& sqk = mesh.sqk;
    const TTable& til = mesh.til;
    const float eps = ctl.eps;
    int mmax = ctl.mm;
    G4Work& wk = g4_work();
    wk.allocate();

    // 1. Checks and set-up.
    if (!call_checks(ip, jp, l0, mmax, np)) return;
    const Geometry g = geometry(p);

    sink_listed({"  L0 =", l0});
    sink_listed({"   "});
    sink_listed({"  LMAX=", lmax, "         MMAX=", mmax, "        AND"});
    sink_listed({"  EPS =", eps});
    sink_listed({"   "});
    double tcpu0 = cpu_seconds();
    sink_print("(1X,35X,' CPU time      ')");

    const CallKinds ck = call_kinds(tf, jp);
    announce_kinds(ck);

    if (np < 1) return;  // no point to compute

    // 2. L-limit of every point from the largest t-matrix modulus met so far.
    const TSlice* t[4] = {&til[ip[0] - 1], &til[ip[1] - 1], &til[ip[2] - 1], &til[ip[3] - 1]};
    const PointLLimits lims =
        point_l_limits<KorvaCfg>(mesh, ip, 4, np, ctl.tlm, LimitScope::all_sites);
    const int lmm = lims.top;
    sink_listed({">>>>  MAXIMUM L VALUE USED =", lmm});

    // 3. Point counts of the two-, three- and four-site matrices.
    const PointCounts pc = point_counts(lims.point, lmm, np, sqk);

    // 4. Legendre factors of bonds 2..6.
    bond_legendre(g.cfi, wk);
    double tcpu = cpu_seconds();
    sink_print("(1X,'>>>>    Ylm FUNCTIONS  COMPUTED   ',F6.2,' ms    <<<<')",
          {(tcpu - tcpu0) * 1000.0});

    // 5. Coefficient caches of the three propagator builders.
    warm_caches(mmax);

    // 6. (The unit main diagonals are set with each matrix's layout.)
    // 7. Point loop, on several threads: each thread builds the matrices in
    // its own work block, kept between its points (a matrix's unit blocks
    // are cleared when its layout changes).  The propagator caches were
    // filled above; every point writes only its own entries of the shared
    // rows.
    const CallTables ct{mesh, g, pc, ck, {t[0], t[1], t[2], t[3]}, wk.ylm, mmax, eps, w,
                        1.0f / static_cast<float>(2 * l0 + 1), static_cast<float>(2 * l0 + 1),
                        next_call_id()};
    CallOutput out{wk.ytot, {}, pt, std::vector<std::string>(static_cast<std::size_t>(pc.mk2))};
    for_points(pc.mk2, [&](int e) { compute_point(ct, out, e); });
    for (int e = 0; e < pc.mk2; ++e)
        for (int sl = 0; sl < 16; ++sl)
            if (out.kinds_set[static_cast<std::size_t>(e)] & (1u << sl)) ngf[sl] = true;

    // 8. Report.
    sink_listed({"  "});
    tcpu = cpu_seconds();
    sink_print("(1X,'>>>>  TOTAL SIGNAL    COMPUTED   ',F6.2,' ms    <<<<')", {tcpu * 1000.0});
    sink_listed({"  "});

    // 9. Point counts.
    record_counts(ck, pc, pt);

    // 10. Table.
    EnergyRow ak{};
    for (int e = 0; e < pc.mk2; ++e) ak[e] = sqk[e].real();
    report_table(ck, out.rows);

    // 11. Path lengths and continuous phases.
    continuous_phases(ck, g, ak, pt);
}

void g4f(float x1, float x2, float y2, float x3, float y3, float z3, char tf, int jp, float w,
         const std::array<int, 4>& ip, const EnergyMesh& mesh, const EngineControls& ctl,
         KindFlags& ngf, PathTable& pt) {
    const std::array<std::array<float, 3>, 4> pos = {
        {{0.0f, 0.0f, 0.0f}, {x1, 0.0f, 0.0f}, {x2, y2, 0.0f}, {x3, y3, z3}}};
    g4f_sites(pos, tf, jp, w, ip, mesh, ctl, ngf, pt);
}

}  // namespace korva
