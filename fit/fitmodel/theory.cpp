// Theoretical absorption: fx, relinter, addedge.
#include "fit/fitmodel/theory.h"

#include <cmath>

#include "common/fmt.h"
#include "fit/fitmodel/io.h"
#include "fit/fitmodel/routines.h"

namespace korva::fit {

// Returns one added discontinuity's value at u = E - ed, by its type letter; an unknown letter
// gives 0. The piecewise types P, R and F meet their pieces at the switch points (P gives wd*a
// from both sides at u = wd), so the curves stay continuous.
double added_shape(char type, double u, double ed, double a, double wd, double x4, double x5, double x6, double pi) {
    // Linear taper used by E, S and Q; 8/3 is formed in float, then widened. Example: u = 30, ed =
    // 240 gives c = 1 - 2.667*30/240 ≈ 0.667.
    const double c = 1 - static_cast<double>(8.0f / 3.0f) * u / ed;
    // Saturation 1 - (wd/(u+wd))**2: 0 at the edge, 0.75 at u = wd, tending to 1 far above.
    auto sat = [&] { const double r = wd / (u + wd); return 1 - r * r; };
    // Arctangent step: a/2 at u = 0, rising from 0 far below to a far above, with wd its half
    // width.
    auto step = [&] { return a * (std::atan(u / wd) / pi + 0.5); };
    switch (type) {
        case 'A': return step();
        case 'G': { const double z = (u + x5) / x4; return step() + a * x6 / (1 + z * z); }
        // E, S, Q and X are zero at and below the edge.
        case 'E': return u > 0 ? c * a * sat() : 0.0;
        case 'S': return u > 0 ? u * a * c * sat() : 0.0;
        case 'Q': return u > 0 ? c * a * std::sqrt(u / wd) : 0.0;
        case 'X': return u > 0 ? a * std::sqrt(u / wd) * std::exp(-u / x4) : 0.0;
        case 'L': { const double z = u / wd; return a / (1 + z * z); }
        case 'P':
            if (u > wd) return u * a;
            if (u > -wd) return (u + wd) * (u + wd) * a * 0.25 / wd;
            return 0.0;
        case 'R':
            if (u > wd) return (u / wd + 1) * 0.5 * a;
            if (u > 0) return std::sqrt(u / wd) * a;
            return 0.0;
        case 'F':
            if (u > 0) return (u * x5 + a) * sat() + 2 * a * x4 / wd;
            if (u > -2 * x4) return (2 * x4 + u) * (2 * x4 + u) * a / (2 * wd * x4);
            return 0.0;
        // The step's own width wu blends from x4 far below the edge to wd far above it.
        case 'T': {
            const double wu = (std::atan(u / ((wd + x4) / 4)) / pi + 0.5) * (wd - x4) + x4;
            return (x5 * u + a) * (std::atan(u / wu) / pi + 0.5) + x5 * x4 / pi;
        }
        default: return 0.0;
    }
}

// Clears the added-discontinuity sum of every edge at each point j, then adds each discontinuity
// whose energy lies inside that edge's region, E(efirst) to E(elast), to every point of that
// region.
template <class Ed>
void addedge(FitState<Ed>& st, const double* x, int i1, int i2) {
    using real = typename Ed::real;
    // A parameter number outside 1..NPARAM, such as an extra value that was never read, gives 0.
    auto X = [x](int j) { return (j >= 1 && j <= Ed::NPARAM) ? x[j - 1] : 0.0; };
    const int nxas = st.piuedge.nxas;
    auto& E = st.energy.E;
    for (int j = i1; j <= i2; ++j) {
        for (int k = 1; k <= nxas; ++k) st.teor.t(j, 6 + k) = 0;
        for (int k = 1; k <= nxas; ++k) {
            const int f = st.stati2.efirst(k), l = st.stati2.elast(k);
            // Edges whose region was never set (f < 1) receive nothing.
            if (j < f || j > l || f < 1) continue;
            for (int d = 1; d <= st.edge21.ned; ++d) {
                const double ed = st.edge22.v(d, 1);
                // Written as a negation so that a NaN energy is skipped too.
                if (!(ed >= E(f) && ed <= E(l))) continue;
                double v = added_shape(st.edge21.type(d), static_cast<double>(E(j)) - ed, ed, st.edge22.v(d, 2),
                                       st.edge22.v(d, 3), X(st.edge23.par(d, 4)), X(st.edge23.par(d, 5)),
                                       X(st.edge23.par(d, 6)), static_cast<double>(Ed::pi));
                if (!std::isfinite(v)) v = 0;  // a zero width at its own energy
                st.teor.t(j, 6 + k) += static_cast<real>(v);
            }
        }
    }
}

template <class Ed>
void relinter(FitState<Ed>& st, const double* x, int k) {
    using real = typename Ed::real;
    auto X = [x](int j) { return (j >= 1 && j <= Ed::NPARAM) ? x[j - 1] : 0.0; };
    // Values below 150 are taken as keV: 8.979 becomes 8979 eV.
    double e0 = X(st.e0.par(k));
    if (e0 < 150) e0 = 1000 * e0;
    st.e0.window(k) = static_cast<real>(e0);
    // Windows are rebuilt for every signal, each with its own edge's stored window E0, from the
    // first fitting point of edge k to the last fitting point of the last edge.
    const int l1 = st.poin.first(k), l2 = st.poin.last(st.piuedge.nxas);
    const int half = st.interp.NLAG / 2;
    auto& E = st.energy.E;
    for (int n = 1; n <= st.ggg.nsignals; ++n) {
        const int npts = st.escale.npts(n), first = st.escale.first(n);
        if (npts - first + 1 < st.interp.NLAG) continue;  // left out of the model
        const real e0w = st.e0.window(st.escale.edge(n));
        const real elast = st.escale.e(npts, n) + e0w;
        int j = first;
        for (int l = l1; l <= l2; ++l) {
            // lastpt ends as the last mesh point below the signal grid's end; points past it are
            // beyond the grid.
            if (elast > E(l)) st.interp.lastpt(n) = l;
            while (E(l) > st.escale.e(j, n) + e0w && j < npts) ++j;
            int s = j - half;
            // Windows start at the first point whose amplitude and phase are computed.
            if (s < first) s = first;
            // Keeps s..s+3 inside the grid; with half = 2 and npts = 50, j = 50 gives s = 48,
            // clamped to 47, so the window is 47..50.
            if (s > npts - 3) s = npts - 3;
            st.pinterp.start(l, n) = s;
        }
    }
}

// Maps x, clears the sums, adds the discontinuities, refreshes the windows, then computes the mean
// free path and resolution damping of each signal before theosig adds it.
template <class Ed>
void fx(FitState<Ed>& st, ModelWork& w, const double* x) {
    using real = typename Ed::real;
    auto X = [x](int j) { return (j >= 1 && j <= Ed::NPARAM) ? x[j - 1] : 0.0; };
    assvar(st, x);
    const int nxas = st.piuedge.nxas, np = st.energy.NP;
    for (int k = 1; k <= nxas; ++k)
        for (int l = 1; l <= np; ++l) {
            st.teor.t(l, 1 + k) = 0;
            for (int p = 1; p <= st.ggg.npeaks; ++p) st.chin.peak(l, p, k) = 0;
        }
    if (st.edge21.ned > 0) addedge(st, x, st.poin.first(1), np);

    // Interpolation windows that follow E0.
    for (int k = 1; k <= nxas; ++k) {
        const double e0t = st.e0.theo(k), e0w = st.e0.window(k), e0i = st.e0.init(k);
        // Windows are rebuilt only when E0 has drifted more than 2 eV from them and stays within
        // 15 eV of its start; otherwise the old windows stay in use.
        if (std::fabs(e0t - e0w) > 2) {
            if (std::fabs(e0t - e0i) > 15) {
                // The post-increment writes the warning on the first occurrence only; later ones
                // are only counted.
                if (w.e0_moved++ == 0) {
                    warn_both(st, korva::listed({" *** WARNING! E0 MOVED MORE THAN 15 eV FROM INITIAL E0 VALUE: ",
                                                 st.e0.theo(k), " ( edge n.", k, ")"}));
                    warn_both(st, korva::listed({" *** NO REFINING OF THE ENERGY SCALE!"}));
                    warn_both(st, korva::listed({" *** (repeated: further E0 warnings are counted, not written)"}));
                }
            } else {
                say({" *** REFINING INTERPOLATION ENERGY SCALE! ***"});
                relinter(st, x, k);
            }
        }
    }

    // Every signal of every edge.
    real ets[NGRID + 1];
    const double a0 = Ed::bohr;
    for (int k = 1; k <= nxas; ++k) {
        const real e0t = st.e0.theo(k);
        const double gres = X(st.res.par(k));
        // n runs through every peak's paths in table order so that it matches the signal index;
        // signals of other edges are skipped.
        int n = 0;
        for (int p = 1; p <= st.ggg.npeaks; ++p) {
            for (int s = 1; s <= st.npath.n(p); ++s) {
                ++n;
                if (st.escale.edge(n) != k) continue;
                for (int i = 1; i <= st.escale.maxpts(k) && i <= NGRID; ++i) ets[i] = 0;
                const int first = st.escale.first(n), npts = st.escale.npts(n);
                // Signal 1 reads column 2k-1 of the clm table; every other signal reads column 2k.
                const int col = (n == 1) ? 2 * k - 1 : 2 * k;
                for (int i = first; i <= npts; ++i) {
                    const double xk = st.escale.k(i, n);
                    const double q = xk / a0;
                    // Without a wave number the huge mean free path removes any damping.
                    if (xk <= 0) {
                        st.chin.mfp(i, n) = static_cast<real>(10000000.0);
                        st.res.term(i, n) = 0;  // no resolution damping where there is no wave number
                        continue;
                    }
                    st.res.term(i, n) = static_cast<real>(gres * gres / (xk * xk) / Ed::rydberg2 * 0.125);
                    double lam;
                    if (st.clm.fitflag == 1) {
                        // Harmonic combination of a power law plus a q**-4 term with the linear
                        // term q*v4, converted through a0.
                        const double l0 = st.clm.v(2, col) * std::pow(q, static_cast<double>(st.clm.v(1, col))) +
                                          st.clm.v(3, col) / (q * q * q * q);
                        lam = 1 / (1 / l0 + 1 / (q * st.clm.v(4, col))) / a0;
                    } else {
                        lam = q * st.clm.v(4, 2 * k - 1) / a0;
                    }
                    st.chin.mfp(i, n) = static_cast<real>(lam);
                }
                // Grid energies are relative to E0, so they are shifted onto the absolute scale.
                for (int i = first; i <= npts; ++i) ets[i] = st.escale.e(i, n) + e0t;
                theosig(st, w, p, n, ets, x);
            }
        }
    }
}

// Explicit instantiations for the three editions.
#define KORVA_THEORY_INST(Ed)                                              \
    template void fx<Ed>(FitState<Ed>&, ModelWork&, const double*);       \
    template void relinter<Ed>(FitState<Ed>&, const double*, int);        \
    template void addedge<Ed>(FitState<Ed>&, const double*, int, int);
KORVA_THEORY_INST(TamrelEd)
KORVA_THEORY_INST(VkEd)
KORVA_THEORY_INST(FloatCheckEd)

}  // namespace korva::fit
