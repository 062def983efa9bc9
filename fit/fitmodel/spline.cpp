// Background spline: splifit, spligen, splipar.
#include <cmath>

#include "fit/fitmodel/io.h"
#include "fit/fitmodel/routines.h"

namespace korva::fit {

namespace {

// x**m for an integer m >= 0, by repeated squaring.
inline double ipow(double x, int m) {
    double r = (m & 1) ? x : 1.0;
    while (m >>= 1) {
        x = x * x;
        if (m & 1) r *= x;
    }
    return r;
}

enum class Letter { Plain, J, D, SY };

inline Letter letter_of(char c) {
    switch (c) {
        case 'J': return Letter::J;
        case 'D': return Letter::D;
        case 'S':
        case 'Y': return Letter::SY;
        default: return Letter::Plain;
    }
}

// Power of x that multiplies first-piece coefficient j (0 for a coefficient
// whose term is not a pure power: the c1 terms of the plain, J, S and Y letters).
inline int first_piece_power(Letter L, int j) {
    switch (L) {
        case Letter::Plain: return j - 1;
        case Letter::J: return j;
        case Letter::D: return j + 1;
        case Letter::SY: return j;
    }
    return 0;
}

// First coefficient of the first piece that the basis table holds.
inline int first_table_column(Letter L) { return L == Letter::D ? 1 : 2; }

// Basis value of coefficient column c of edge k at energy e (direct computation).
template <class St>
double basis(const St& st, Letter L, int k, double x, double e, int c) {
    const int n1 = st.spline.n(1, k);
    if (c <= n1) return ipow(x, first_piece_power(L, c));
    int col = n1;
    for (int p = 2; p <= st.spline.nspl(k); ++p) {
        const int np = st.spline.n(p, k);
        if (c <= col + np) {
            const double u = e - static_cast<double>(st.spline.bp(p, k));
            return u > 0 ? ipow(u, c - col + 1) : 0.0;
        }
        col += np;
    }
    return 0.0;
}

// The weighted normal equations of the background coefficients of edge k
// (n of them), point by point over the edge's range.
template <class Ed>
struct EdgeNormalEquations {
    using real = typename Ed::real;
    FitState<Ed>& st;
    Letter L;
    bool rebuild;  // the basis table is computed again, every point counts
    int mode;      // 2: the background is fitted to the data themselves
    int k;
    int n;
    double M[NSPC][NSPC] = {};
    double R[NSPC] = {};

    // The basis functions of point i (energy e, x from the first break
    // point; N and chi the normalisation and signal of the edge).
    void basis_row(int i, real e, double x, double N, double chi, double* f) {
        for (int c = first_table_column(L); c <= n; ++c) {
            if (rebuild) st.splen.t(i, c, k) = basis(st, L, k, x, static_cast<double>(e), c);
            f[c - 1] = st.splen.t(i, c, k);
        }
        switch (L) {
            case Letter::Plain: f[0] = 1 + N * chi; break;
            case Letter::J: f[0] = x; break;
            case Letter::D: break;
            case Letter::SY: f[0] = (1 + chi) * N; break;
        }
        if (L == Letter::J && st.spline.n(1, k) < 1) f[0] = 0;
    }

    // What the background of point i is fitted to: the data, or what the
    // edge's signal and the edges below it leave of the pre-edge-corrected data.
    double target(int i, double N, double chi) const {
        if (mode == 2) return st.data.A(i);
        double y = static_cast<double>(st.data.P(i, k)) - st.teor.t(i, 6 + k);
        for (int j = 1; j < k; ++j) y -= static_cast<double>(st.jump.J(j)) * st.anor.N(i, j) * st.teor.t(i, 1 + j);
        if (L == Letter::J) y -= static_cast<double>(st.jump.J(k)) * (1 + N * chi);
        if (L == Letter::D) y -= static_cast<double>(st.jump.J(k)) * N * (1 + chi);
        return y;
    }

    void add_point(int i) {
        const double w = st.apes.w(i);
        if (!rebuild && w == 0) return;
        const real e = st.energy.E(i);
        const double x = static_cast<double>(e - st.spline.bp(1, k));
        const double N = st.anor.N(i, k);
        const double chi = st.teor.t(i, 1 + k);
        double f[NSPC];
        basis_row(i, e, x, N, chi, f);
        const double y = target(i, N, chi);
        for (int a = 0; a < n; ++a) {
            const double fa = f[a] * w;
            R[a] += fa * y;
            for (int b = 0; b <= a; ++b) M[a][b] += fa * f[b];
        }
    }

    // The coefficients into R.
    SolveResult solve() {
        for (int i = st.poin.first(k); i <= st.poin.last(k) && i >= 1; ++i) add_point(i);
        double Apk[NSPC * NSPC];
        for (int a = 0; a < n; ++a)
            for (int b = 0; b <= a; ++b) Apk[a + b * n] = Apk[b + a * n] = M[a][b];
        return simq(Apk, R, n);
    }
};

// The coefficients of every edge in the energy units of the deck (scaled by
// the tenth of the edge energy or break point they multiply).
template <class Ed>
void list_coefficients(const FitState<Ed>& st, const Coef& bss, Letter L) {
    for (int k = 1; k <= st.piuedge.nxas; ++k) {
        if (L != Letter::J && L != Letter::D) say({"Jump:", st.jump.J(k)});
        say({"spline coefficients:"});
        const int n1 = st.spline.n(1, k);
        const double ee10 = static_cast<double>(st.edge.ee(k)) / 10;
        if (L == Letter::Plain) {
            for (int j = 2; j <= n1; ++j) say({bss(j, k) * ipow(ee10, j - 1)});
        } else if (L == Letter::SY) {
            for (int j = 2; j <= n1; ++j) say({bss(j, k) * ipow(ee10, j)});
        } else {
            for (int j = 1; j <= n1; ++j) say({bss(j, k) * ipow(ee10, j + 1)});
        }
        int c = n1;
        for (int p = 2; p <= st.spline.nspl(k); ++p) {
            const double bp10 = static_cast<double>(st.spline.bp(p, k)) / 10;
            for (int m = 2; m <= st.spline.n(p, k) + 1; ++m) {
                ++c;
                if (c > NSPC) break;
                say({bss(c, k) * ipow(bp10, m)});
            }
        }
    }
}

}  // namespace

template <class Ed>
int splifit(FitState<Ed>& st, Coef& bss, int ninfo, int mode) {
    using real = typename Ed::real;
    const Letter L = letter_of(st.spline.letter);
    const bool rebuild = st.splen.rebuild;
    int unusable = 0;  // the first edge whose solution is not finite
    for (int k = 1; k <= st.piuedge.nxas; ++k) {
        const int n = st.spline.npar(k);
        if (n <= 0) continue;
        if (n > NSPC) stop_listed({" !!! ERROR! more than", NSPC, " spline coefficients for edge", k});
        EdgeNormalEquations<Ed> eq{st, L, rebuild, mode, k, n};
        if (eq.solve() == SolveResult::singular) {
            // The previous coefficients of this edge stay in use.
            say({"Singular Matrix found !!!!!"});
            continue;
        }
        // A model that is not finite at a trial point gives coefficients that
        // are not: the previous ones stay, and the caller hears of the edge.
        bool finite = true;
        for (int j = 0; j < n; ++j) finite = finite && usable_real<real>(eq.R[j]);
        if (!finite) {
            if (unusable == 0) unusable = k;
            continue;
        }
        for (int j = 1; j <= n; ++j) bss(j, k) = eq.R[j - 1];
        if (L != Letter::J && L != Letter::D) st.jump.J(k) = static_cast<real>(bss(1, k));
    }

    st.splen.rebuild = (mode == 1 || mode == 2);
    if (unusable != 0) return unusable;  // no listing of a failed fit
    ++st.splen.calls;
    if (ninfo == 0 || st.splen.calls >= ninfo) {
        list_coefficients(st, bss, L);
        st.splen.calls = 0;
    }
    return 0;
}

template <class Ed>
double spligen(const FitState<Ed>& st, typename Ed::real e, int i, const Coef& bss, int k) {
    const Letter L = letter_of(st.spline.letter);
    const int n1 = st.spline.n(1, k);
    const double x = static_cast<double>(e - st.spline.bp(1, k));
    const bool table = st.apes.w(i) != 0;
    auto term = [&](int c) {
        return table ? st.splen.t(i, c, k) : basis(st, L, k, x, static_cast<double>(e), c);
    };
    double v = 0;
    int jstart = 1;
    switch (L) {
        case Letter::Plain:
            v = bss(1, k);
            if (n1 >= 2) v += bss(2, k) * x;
            jstart = 3;
            break;
        case Letter::J:
            v = st.jump.J(k);
            if (n1 >= 1) v += bss(1, k) * x;
            jstart = 2;
            break;
        case Letter::D:
            v = static_cast<double>(st.jump.J(k)) * st.anor.N(i, k);
            jstart = 1;
            break;
        case Letter::SY:
            v = bss(1, k) * st.anor.N(i, k);
            jstart = 2;
            break;
    }
    for (int j = jstart; j <= n1; ++j) v += bss(j, k) * term(j);
    int c = n1;
    for (int p = 2; p <= st.spline.nspl(k); ++p) {
        const int np = st.spline.n(p, k);
        if (static_cast<double>(e - st.spline.bp(p, k)) > 0) {
            for (int m = 1; m <= np; ++m) v += bss(c + m, k) * term(c + m);
        }
        c += np;
    }
    return v;
}

template <class Ed>
double splipar(const FitState<Ed>& st, typename Ed::real e, typename Ed::real nval, const double* x,
               int k, int isp) {
    auto X = [x](int j) { return (j >= 1 && j <= Ed::NPARAM) ? x[j - 1] : 0.0; };
    const Letter L = letter_of(st.spline.letter);
    const int n1 = st.spline.n(1, k);
    const double ee = st.edge.ee(k);
    const double u = 10 * static_cast<double>(e - st.edge.ee(k)) / ee;
    double v;
    if (L == Letter::SY) {
        v = X(isp) * nval;
        for (int m = 2; m <= n1; ++m) v += X(isp + m - 1) * ipow(u, m);
    } else {
        v = X(isp);
        if (n1 >= 2) v += X(isp + 1) * u;
        for (int m = 2; m <= n1 - 1; ++m) v += X(isp + m) * ipow(u, m);
    }
    int next = isp + n1;
    for (int p = 2; p <= st.spline.nspl(k); ++p) {
        const int np = st.spline.n(p, k);
        const double up = 10 * (static_cast<double>(e) / static_cast<double>(st.spline.bp(p, k)) - 1);
        if (up > 0)
            for (int m = 2; m <= np + 1; ++m) v += X(next + m - 2) * ipow(up, m);
        next += np;
    }
    return v;
}

#define KORVA_FIT_SPLINE(Ed)                                                                   \
    template int splifit<Ed>(FitState<Ed>&, Coef&, int, int);                                  \
    template double spligen<Ed>(const FitState<Ed>&, Ed::real, int, const Coef&, int);         \
    template double splipar<Ed>(const FitState<Ed>&, Ed::real, Ed::real, const double*, int, int);
KORVA_FIT_SPLINE(TamrelEd)
KORVA_FIT_SPLINE(VkEd)
KORVA_FIT_SPLINE(FloatCheckEd)

}  // namespace korva::fit
