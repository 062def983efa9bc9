// Free-propagator matrices with run-long coefficient caches.
//
// The angular coefficients (products of Wigner 3j symbols) do not depend on
// energy or distance.  Each builder computes them once, for every l up to
// its table limit, so that any later call with a larger l-limit than the
// first one still finds them; a call then only needs one Hankel factor per
// L and one short sum per matrix element.
#include "signal/toolkit/propagators.h"
#include "signal/toolkit/float_constants.h"
#include "signal/toolkit/point_pool.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <type_traits>
#include <vector>

#include "signal/toolkit/coupling.h"
#include "signal/toolkit/hankel_legendre.h"
#include "signal/toolkit/recursion.h"  // cdiv
#include "signal/toolkit/toolkit_state.h"
#include "signal/toolkit/src/tkmsg.h"

namespace korva {

namespace {

// h(L) = e^{i rho} c_L(rho) / rho for L = 0..lmax2.
void hankel_table(cplx k, float r, int lmax2, cplx* h) {
    const cplx rho = k * r;
    const cplx e = std::exp(cplx(0.0f, 1.0f) * rho);
    for (int L = 0; L <= lmax2; ++L) {
        const float al = static_cast<float>(L) * static_cast<float>(L + 1);
        h[L] = e * hank(rho, L, al) / rho;
    }
}

float sgnf(int p) { return (std::abs(p) % 2) == 0 ? 1.0f : -1.0f; }

// ---- prop0 ---------------------------------------------------------------

// h(L) = i^(L+1) h_L(rho) for L = 0..lmax2, with the Hankel polynomial summed
// inline in single precision and every complex division by Smith's rule.
void hankel_table_single(cplx k, float r, int lmax2, cplx* h) {
    const cplx rho = k * r;
    const cplx e = std::exp(cplx(0.0f, 1.0f) * rho);
    h[0] = cdiv(e, rho);
    const cplx w = cdiv(cplx(0.0f, 1.0f), 2.0f * rho);
    for (int n = 1; n <= lmax2; ++n) {
        const float a = static_cast<float>(n) * static_cast<float>(n + 1);
        cplx t = a * w;
        cplx sum = 1.0f + t;
        for (int q = 2; q <= n; ++q) {
            t = t * w * (a / static_cast<float>(q) - static_cast<float>(q - 1));
            sum += t;
        }
        h[n] = cdiv(sum, rho) * e;
    }
}

// One cache per configuration.
template <class Cfg>
struct Prop0State {
    bool sq_done = false;
    float sq[Cfg::P0_LMAX + 1][Cfg::P0_LMAX + 1] = {};
    bool filled[3] = {false, false, false};
    std::vector<float> coe[3];
};
template <class Cfg>
Prop0State<Cfg>& p0();

template <class Cfg>
void fill_prop0(int am, int lmax_call, int m0_call) {
    Prop0State<Cfg>& s = p0<Cfg>();
    std::vector<float>& c = s.coe[am];
    c.clear();
    const float s0 = sgnf(am);
    // Each l on a thread of the pool (korva's edition; dunev's runs on one
    // thread), joined in the order of l.
    coupling_ready();
    std::vector<std::vector<float>> rows(Cfg::P0_LMAX + 1);
    auto each_l = [](int n, const std::function<void(int)>& body) {
        if constexpr (std::is_same_v<Cfg, KorvaCfg>)
            for_points(n, body);
        else
            for (int l = 0; l < n; ++l) body(l);
    };
    each_l(Cfg::P0_LMAX + 1, [&](int l) {
        std::vector<float>& row = rows[static_cast<std::size_t>(l)];
        for (int lp = 0; lp <= l; ++lp) {
            if (std::min(l, lp) < am) continue;
            for (int L = l - lp; L <= l + lp; L += 2) {
                // For am = 0 both factors are the same call: made once.
                const float z = c3j_shared(l, lp, L, 0, 0, 0);
                const float w = am == 0 ? z : c3j_shared(l, lp, L, am, -am, 0);
                row.push_back(static_cast<float>(2 * L + 1) * z * w * s0);
            }
        }
    });
    for (const std::vector<float>& row : rows) c.insert(c.end(), row.begin(), row.end());
    const int ind = static_cast<int>(c.size());
    tk::msgf(Cfg::prop0_coeff_line, {ind, lmax_call, m0_call});
    if (ind > Cfg::P0_NIND)
        tk::msg({" *** DIMENSION ERROR IN SUBROUTINE \"PROP0\" INCREASE PARAMETER NIND TO", ind,
                 " ***"});
    s.filled[am] = true;
}

// ---- prop1 / prop2 / prop3 ---------------------------------------------------

enum Kind { P1 = 0, P2 = 1, P3 = 2 };
const char* const kName[3] = {"\"PROP1\"", "\"PROP2\"", "\"PROP3\""};
const int kNind[3] = {PROP1_NIND, PROP2_NIND, PROP3_NIND};

struct PropCache {
    bool filled = false;
    int mmax = -1;
    float sq[325] = {};
    std::vector<float> coe;
};
struct PropState {
    PropCache c[3];
};
PropState& ps();
// Hankel factors and their products with the theta factors of one call:
// per thread, so the caches above are the only state the threads share
// (read only once filled).
struct PropScratch {
    cplx h[2 * PROP_LMAX + 1];
    std::vector<cplx> hy = std::vector<cplx>((2 * PROP_LMAX + 1) * (2 * PROP_LMAX + 1));
};
PropScratch& scratch() {
    thread_local PropScratch s;
    return s;
}

int tri(int l, int lp) { return l * (l + 1) / 2 + lp; }

// First l1 of the (l, lp, m, mp) sum of prop2/prop3.
int l1_start(int l, int lp, int d) {
    const int par = std::abs(l + lp - d) % 2;
    return std::max(l - lp, std::abs(d) + par);
}

void fill_prop(Kind kd, int mmax, int lmax_call) {
    PropCache& pc = ps().c[kd];
    pc.coe.clear();
    const float pi = kPi;
    // The coefficients of each l are computed on the pool's threads and
    // joined in the order of l, which is the order of one loop over l.
    coupling_ready();
    std::vector<std::vector<float>> rows(PROP_LMAX + 1);
    for_points(PROP_LMAX + 1, [&](int l) {
        std::vector<float>& row = rows[static_cast<std::size_t>(l)];
        // c3j(l, lp, l1; 0 0 0) does not depend on m or mp: computed once
        // per (l, lp, l1) and reused (the same call with the same
        // arguments, so the same value; every triad here is valid, so no
        // call would mark an error).
        float z3j[2 * PROP_LMAX + 1];
        auto zero_row = [&](int lp) {
            for (int l1 = l - lp; l1 <= l + lp; ++l1)
                z3j[l1] = (l + lp + l1) % 2 == 0 ? c3j_shared(l, lp, l1, 0, 0, 0) : 0.0f;
        };
        for (int lp = 0; lp <= l; ++lp) {
            zero_row(lp);
            const float p = static_cast<float>((2 * l + 1) * (2 * lp + 1));
            pc.sq[tri(l, lp)] = kd == P1 ? std::sqrt(p) : std::sqrt(p * 4.0f * pi);
            if (kd == P1) {
                for (int m = 0; m <= std::min(mmax, lp); ++m)
                    for (int l1 = l - lp; l1 <= l + lp; l1 += 2)
                        row.push_back(z3j[l1] * static_cast<float>(2 * l1 + 1) *
                                      c3j_shared(l, lp, l1, m, -m, 0) * sgnf(m));
            } else {
                const int ml = std::min(mmax, l), mlp = std::min(mmax, lp);
                for (int m = 0; m <= ml; ++m)
                    for (int mp = -mlp; mp <= mlp; ++mp) {
                        const int d = mp - m;
                        for (int l1 = l1_start(l, lp, d); l1 <= l + lp; l1 += 2)
                            row.push_back(z3j[l1] * std::sqrt(static_cast<float>(2 * l1 + 1)) *
                                          c3j_shared(l, lp, l1, m, -mp, d) * sgnf(mp));
                    }
            }
        }
    });
    for (const std::vector<float>& row : rows) pc.coe.insert(pc.coe.end(), row.begin(), row.end());
    const int ind = static_cast<int>(pc.coe.size());
    tk::msgf("(1X,'>>>>  ',I6,' COEFF.    COMPUTED   ','Lmax =',I4     ,'  ',10X,'      <<<<')",
             {ind, lmax_call});
    if (ind > kNind[kd])
        tk::msg({" *** DIMENSION ERROR IN SUBROUTINE ", kName[kd], " INCREASE PARAMETER NIND TO",
                 ind, " ***"});
    pc.filled = true;
    pc.mmax = mmax;
}

// Checks shared by the three builders; returns the l-limit to serve, or -1
// when nothing may be written.
int prop_entry(Kind kd, int LM, int n, int lmax, int& mmax) {
    if (lmax > PROP_LMAX)
        tk::msg({" WARNING IN SUBROUTINE ", kName[kd], " ", "PARAMETER LMAX MUST BE ", lmax,
                 " AT LEAST"});
    if (lmax < 0) return -1;
    if (mmax < 0) mmax = 0;
    int l = std::min(lmax, PROP_LMAX);
    if (kd != P1 && l > LM) {
        tk::msg({" *** ERROR IN SUBROUTINE ", kName[kd], " LMAX", lmax,
                 " NEEDS THETA FACTORS BEYOND LM =", LM, " ***"});
        l = LM;
        if (l < 0) return -1;
    }
    const int nb = dimlm(l, mmax);
    if (nb > n) {
        tk::msg({" *** DIMENSION ERROR IN SUBROUTINE ", kName[kd], " BASIS SIZE", nb,
                 " ABOVE DECLARED DIMENSION", n, " ***"});
        return -1;
    }
    PropCache& pc = ps().c[kd];
    if (!pc.filled || pc.mmax != mmax) fill_prop(kd, mmax, lmax);
    return l;
}

// One prop_matrix call's output: the column-major n x n matrix, the place
// of each l block in the basis, and the next coefficient of the cache (the
// blocks read them in the order fill_prop wrote them).
struct PropFill {
    const PropCache& pc;
    const PropScratch& w;
    cplx* g;
    std::size_t N;
    int M;                // highest |m| of the basis: min(mmax, lmax)
    std::size_t ind = 0;  // next coefficient of pc.coe

    cplx& at(int P, int Q) const {
        return g[static_cast<std::size_t>(P - 1) + static_cast<std::size_t>(Q - 1) * N];
    }
    // Basis index of (l, m = 0).
    int cen(int l) const { return l <= M ? l * (l + 1) + 1 : (2 * M + 1) * l - M * M + 1; }
    cplx hy(int l1, int d) const { return w.hy[static_cast<std::size_t>(l1 * (l1 + 1) + d)]; }
};

// Places of the element (l, m; lp, mp), of its transpose, and of both with
// the signs of m and mp turned.
struct ElementPlace {
    int P, Q, Pm, Qm;
};
ElementPlace element_place(const PropFill& f, int l, int m, int lp, int mp) {
    return {f.cen(l) + m, f.cen(lp) + mp, f.cen(l) - m, f.cen(lp) - mp};
}

// The (l, lp) block of prop1, which couples equal projections only: every
// element of the block is written (zero where m != mp), with its transpose
// and its mirror in the sign of m.
void prop1_block(PropFill& f, int l, int lp, int mmax) {
    const float sv = f.pc.sq[tri(l, lp)];
    const int ml = std::min(mmax, l), mlp = std::min(mmax, lp);
    for (int m = 0; m <= ml; ++m)
        for (int mp = -mlp; mp <= mlp; ++mp) {
            const auto [P, Q, Pm, Qm] = element_place(f, l, m, lp, mp);
            cplx v(0.0f, 0.0f);
            if (m == mp) {
                cplx sum(0.0f, 0.0f);
                for (int l1 = l - lp; l1 <= l + lp; l1 += 2) sum += f.pc.coe[f.ind++] * f.w.h[l1];
                v = -sv * sum;
            }
            f.at(P, Q) = v;
            f.at(Q, P) = v;
            if (m > 0) {
                f.at(Pm, Qm) = v;
                f.at(Qm, Pm) = v;
            }
        }
}

// The (l, lp) block of prop2 (symmetric) or prop3 (its transpose from the
// opposite projection difference), with the mirrors in the sign of m.
void prop23_block(PropFill& f, Kind kd, int l, int lp, int mmax) {
    const float sv = f.pc.sq[tri(l, lp)];
    const int ml = std::min(mmax, l), mlp = std::min(mmax, lp);
    for (int m = 0; m <= ml; ++m)
        for (int mp = -mlp; mp <= mlp; ++mp) {
            const auto [P, Q, Pm, Qm] = element_place(f, l, m, lp, mp);
            const int d = mp - m;
            cplx s1(0.0f, 0.0f), s2(0.0f, 0.0f);
            for (int l1 = l1_start(l, lp, d); l1 <= l + lp; l1 += 2) {
                const float c = f.pc.coe[f.ind++];
                s1 += c * f.hy(l1, d);
                if (kd == P3) s2 += c * f.hy(l1, -d);
            }
            const float sg = sgnf(m + mp);
            if (kd == P2) {
                const cplx v = -sv * s1;
                f.at(P, Q) = v;
                f.at(Q, P) = v;
                if (m > 0) {
                    f.at(Pm, Qm) = sg * v;
                    f.at(Qm, Pm) = sg * v;
                }
            } else {
                f.at(P, Q) = -sv * s1;
                f.at(Q, P) = sg * (-sv * s2);
                if (m > 0) {
                    f.at(Pm, Qm) = -sv * s2;
                    f.at(Qm, Pm) = sg * (-sv * s1);
                }
            }
        }
}

// Writes the matrix of l-limit lmax into g at leading dimension n, or at
// the block's own order when packed; returns the leading dimension used.
int prop_matrix(Kind kd, int n, int lmax, int mmax, cplx* g, PropLayout layout) {
    const int ld = layout == PropLayout::Packed ? dimlm(lmax, mmax) : n;
    PropFill f{.pc = ps().c[kd], .w = scratch(), .g = g, .N = static_cast<std::size_t>(ld),
               .M = std::min(mmax, lmax)};
    for (int l = 0; l <= lmax; ++l)
        for (int lp = 0; lp <= l; ++lp) {
            if (kd == P1) prop1_block(f, l, lp, mmax);
            else prop23_block(f, kd, l, lp, mmax);
        }
    return ld;
}

}  // namespace

namespace {

// prop0's checks and caches for a call: the l-limit it serves, or -1 for a
// projection it does not serve.
template <class Cfg>
int prop0_entry(int LD, int lmax, int m0) {
    Prop0State<Cfg>& s = p0<Cfg>();
    if (lmax > Cfg::P0_LMAX)
        tk::msg({" WARNING IN SUBROUTINE \"PROP0\" ", "PARAMETER LMAX MUST BE ", lmax, " AT LEAST"});
    const int am = std::abs(m0);
    if (am > 2) {
        tk::msg({" *** ERROR IN SUBROUTINE \"PROP0\" PROJECTION M0 =", m0, " OUTSIDE -2..2 ***"});
        return -1;
    }
    int lm = std::min(lmax, Cfg::P0_LMAX);
    if (lm > LD) {
        tk::msg({" *** ERROR IN SUBROUTINE \"PROP0\" LMAX", lmax, " ABOVE DECLARED INDEX LD =", LD,
                 " ***"});
        lm = LD;
    }
    if (!s.sq_done) {
        for (int l = 0; l <= Cfg::P0_LMAX; ++l)
            for (int lp = 0; lp <= l; ++lp)
                s.sq[l][lp] = std::sqrt(static_cast<float>((2 * l + 1) * (2 * lp + 1)));
        s.sq_done = true;
    }
    if (!s.filled[am]) fill_prop0<Cfg>(am, lmax, m0);
    return lm;
}

}  // namespace

void prop0_ready(int LD, int lmax, int m0) { prop0_entry<KorvaCfg>(LD, lmax, m0); }

template <class Cfg>
void prop0_t(int LD, int lmax, int m0, cplx k, float r, cplx* G) {
    Prop0State<Cfg>& s = p0<Cfg>();
    const int lm = prop0_entry<Cfg>(LD, lmax, m0);
    if (lm < 0) return;
    const int am = std::abs(m0);
    // The Hankel factors of this call only: points on several threads each
    // keep their own.
    cplx h[2 * Cfg::P0_LMAX + 1];
    if constexpr (Cfg::hankel_double)
        hankel_table(k, r, 2 * lm, h);
    else
        hankel_table_single(k, r, 2 * lm, h);
    const std::size_t ld = static_cast<std::size_t>(LD) + 1;
    const std::vector<float>& c = s.coe[am];
    std::size_t ind = 0;
    for (int l = 0; l <= lm; ++l)
        for (int lp = 0; lp <= l; ++lp) {
            cplx v(0.0f, 0.0f);
            if (std::min(l, lp) >= am) {
                cplx sum(0.0f, 0.0f);
                for (int L = l - lp; L <= l + lp; L += 2) sum += c[ind++] * h[L];
                v = -s.sq[l][lp] * sum;
            }
            G[static_cast<std::size_t>(l) + static_cast<std::size_t>(lp) * ld] = v;
            G[static_cast<std::size_t>(lp) + static_cast<std::size_t>(l) * ld] = v;
        }
}

template void prop0_t<KorvaCfg>(int, int, int, cplx, float, cplx*);
template void prop0_t<DunevCfg>(int, int, int, cplx, float, cplx*);
template void prop0_t<DunevCheckCfg>(int, int, int, cplx, float, cplx*);

void prop0(int LD, int lmax, int m0, cplx k, float r, cplx* G) {
    prop0_t<KorvaCfg>(LD, lmax, m0, k, r, G);
}

void dimlm(int l, int mmax, int& n) {
    const int m = std::min(mmax, l);
    n = (2 * m + 1) * (l - m) + (m + 1) * (m + 1);
}

int lm_pos(int l, int m, int lmax, int Mmax) {
    const int M = std::min(Mmax, lmax);
    const int c = l <= M ? l * (l + 1) + 1 : (2 * M + 1) * l - M * M + 1;
    return c + m;
}

void prop1_ready(int n, int lmax, int Mmax) { prop_entry(P1, PROP_LMAX, n, lmax, Mmax); }
void prop2_ready(int LM, int n, int lmax, int Mmax) { prop_entry(P2, LM, n, lmax, Mmax); }
void prop3_ready(int LM, int n, int lmax, int Mmax) { prop_entry(P3, LM, n, lmax, Mmax); }

namespace {
// What a builder returns when it wrote nothing.
int unwritten(int n, PropLayout layout) { return layout == PropLayout::Packed ? 0 : n; }
}  // namespace

int prop1(int n, int lmax, int Mmax, cplx k, float r, cplx* g, PropLayout layout) {
    const int l = prop_entry(P1, PROP_LMAX, n, lmax, Mmax);
    if (l < 0) return unwritten(n, layout);
    hankel_table(k, r, 2 * l, scratch().h);
    return prop_matrix(P1, n, l, Mmax, g, layout);
}

int prop2(int LM, int n, int lmax, int Mmax, cplx k, float r, const float* y, cplx* g,
          PropLayout layout) {
    const int l = prop_entry(P2, LM, n, lmax, Mmax);
    if (l < 0) return unwritten(n, layout);
    PropScratch& w = scratch();
    hankel_table(k, r, 2 * l, w.h);
    for (int L = 0; L <= 2 * l; ++L)
        for (int m = -L; m <= L; ++m) {
            const std::size_t i = static_cast<std::size_t>(L * (L + 1) + m);
            w.hy[i] = y[i] * w.h[L];
        }
    return prop_matrix(P2, n, l, Mmax, g, layout);
}

int prop3(int LM, int n, int lmax, int Mmax, cplx k, float r, const float* y, float phi,
          cplx* g, PropLayout layout) {
    const int l = prop_entry(P3, LM, n, lmax, Mmax);
    if (l < 0) return unwritten(n, layout);
    PropScratch& w = scratch();
    hankel_table(k, r, 2 * l, w.h);
    for (int L = 0; L <= 2 * l; ++L)
        for (int m = -L; m <= L; ++m) {
            const std::size_t i = static_cast<std::size_t>(L * (L + 1) + m);
            const float a = static_cast<float>(m) * phi;
            w.hy[i] = y[i] * w.h[L] * cplx(std::cos(a), std::sin(a));
        }
    return prop_matrix(P3, n, l, Mmax, g, layout);
}

// The coefficient caches of every propagator builder for a run: prop0's of
// each build configuration, and prop1/prop2/prop3's.
struct tk::PropagatorCaches {
    Prop0State<KorvaCfg> korva;
    Prop0State<DunevCfg> dunev;
    Prop0State<DunevCheckCfg> dunev_check;
    PropState p123;
};

namespace {
template <class Cfg>
Prop0State<Cfg>& p0() {
    tk::PropagatorCaches& c = toolkit_state().propagators();
    if constexpr (std::is_same_v<Cfg, KorvaCfg>)
        return c.korva;
    else if constexpr (std::is_same_v<Cfg, DunevCfg>)
        return c.dunev;
    else
        return c.dunev_check;
}
PropState& ps() { return toolkit_state().propagators().p123; }
}  // namespace

namespace tk {
PropagatorCaches* new_propagators() { return new PropagatorCaches(); }
void delete_propagators(PropagatorCaches* c) { delete c; }
void reset_propagators(PropagatorCaches& c) {
    c.korva = Prop0State<KorvaCfg>{};
    c.dunev = Prop0State<DunevCfg>{};
    c.dunev_check = Prop0State<DunevCheckCfg>{};
    for (auto& p : c.p123.c) {
        p.filled = false;
        p.mmax = -1;
        p.coe.clear();
    }
}
}  // namespace tk

}  // namespace korva
