// Signal synthesis on the data mesh (theosig) and phase unwrapping (piadj).
//
// One signal of the signal table is moved from the coordinates it was
// calculated at to the model coordinates of its peak (Taylor expansion with
// the stored derivatives), averaged over the peak's distribution (shape
// letter), damped by the mean free path, the resolution and the path length,
// scaled by S0**2, the coordination number and the A factor over the
// degeneracy, carried onto the data mesh by 4-point Lagrange interpolation
// and extrapolated beyond the end of its grid.
#pragma once
#include <cmath>

#include "fit/fitmodel/state.h"

namespace korva::fit {

// Work data of the model that lives from one evaluation to the next and is
// reset with every reading of the deck.
struct ModelWork {
    F1<int, NX_> accwarn;   // accuracy warning of the E shape written for signal n
    F1<int, NX_> noextrap;  // extrapolation refused for signal n
    long e0_moved = 0;      // evaluations with E0 more than 15 eV from its start
    long piadj_jumps = 0;   // phase jumps of five turns or more
    long nonfinite = 0;     // grid points whose shape gave no finite value (amplitude 0 there)
};

// Makes the phases ph[n1..n2] continuous against the expected slope along
// the abscissas ak (1-based arrays).  on_jump(i, turns) is called for every
// jump of five turns or more (the adjustment is made all the same).
template <class R, class OnJump>
void piadj(int n1, int n2, const R* ak, R* ph, R slope, R twopi, OnJump&& on_jump) {
    long t = 0;
    for (int i = n1 + 1; i <= n2; ++i) {
        const R pred = ph[i - 1] + slope * (ak[i] - ak[i - 1]);
        const long n = std::lround((pred - (ph[i] + twopi * static_cast<R>(t))) / twopi);
        t += n;
        ph[i] = ph[i] + twopi * static_cast<R>(t);
        if (n >= 5 || n <= -5) on_jump(i, n);
    }
}

// Synthesises signal n of peak p (edge from the signal table) and adds it to
// the edge signal sum (theory array 1 + edge) and the peak contribution.
// ets[i] (i = 1..200) are the absolute grid energies, eV; x[j-1] parameter j.
template <class Ed>
void theosig(FitState<Ed>& st, ModelWork& w, int p, int n, const typename Ed::real* ets, const double* x);

// The grid amplitude and phase of signal n of peak p at grid points
// first..npts, without projection (amp[i], pha[i], 1-based).  theosig uses
// it; tests compare it with numerical averages.
template <class Ed>
void theosig_grid(FitState<Ed>& st, ModelWork& w, int p, int n, const double* x, typename Ed::real* amp,
                  typename Ed::real* pha);

}  // namespace korva::fit
