// The fitted peaks in words: the peak-parameter file and the peak block of
// the g(r) reconstruction program's deck, with the derived distances of the
// three- and four-body peaks.
#pragma once
#include "common/frame.h"
#include "fit/fitmodel/state.h"

namespace korva::fit {

// Mean (to second order in the fluctuations) and variance (to first order)
// of the third side of a triangle R1, R2, theta (Angstrom, degrees).
// C is the covariance of (R1, R2, theta) with one factor of degrees per
// angle index; its angle entries are converted to radians in place.  The
// shape letter 'L' (collinear peak) replaces the mean across the straight
// angle by R1 + R2 - R1 R2 / d * C(theta, theta).
template <class R>
void longbond(R r1, R r2, R th, R C[3][3], R& r3, R& v3, char letter);

// The same for the four-atom chain 1-2-3-4 (R1, R2, theta, R3, phi, psi):
// R4 = |1-3|, R5 = |2-4|, R6 = |1-4|, with the 6 x 6 covariance C.
template <class R>
void longbond4(R r1, R r2, R th, R r3, R phi, R psi, R C[6][6], R& r4, R& v4, R& r5, R& v5, R& r6, R& v6,
               char letter);

// Writes every peak of the model at parameter vector x (x[j-1] is
// parameter j) on standard output and in the peak-parameter file `vq`, and
// the g2 peaks in the reconstruction-deck file `kvr` (may be null when the
// model has no g2 peak).
template <class Ed>
void wripeaks(FitState<Ed>& st, const double* x, korva::OutFile& vq, korva::OutFile* kvr);

}  // namespace korva::fit
