// Theoretical absorption of a parameter vector: the model part (signal sums
// and added discontinuities of every edge), the interpolation windows that
// follow the fitted E0, and the added discontinuities.
#pragma once
#include "fit/fitmodel/state.h"
#include "fit/fitmodel/synth.h"

namespace korva::fit {

// Maps x onto the model (assvar), clears and refills the edge signal sums
// (theory arrays 2..6), the peak contributions and the added-discontinuity
// sums (7..11), moving the interpolation windows when E0 has moved.
// x[j-1] is parameter j.
template <class Ed>
void fx(FitState<Ed>& st, ModelWork& w, const double* x);

// Builds the Lagrange windows of every signal for the data-mesh points from
// the first point of edge k on, with the E0 of edge k taken from x.
template <class Ed>
void relinter(FitState<Ed>& st, const double* x, int k);

// Added-discontinuity sums of every edge at the data-mesh points i1..i2.
template <class Ed>
void addedge(FitState<Ed>& st, const double* x, int i1, int i2);

// Contribution of one added discontinuity of type `type` at u = E - Ed
// (jump a, width wd, energy ed, extra values x4..x6).
double added_shape(char type, double u, double ed, double a, double wd, double x4, double x5, double x6,
                   double pi = constants::kPi);

}  // namespace korva::fit
