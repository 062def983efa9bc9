// Fourier transform of a k-weighted EXAFS curve on the data mesh of one edge.
//
// The transform is a direct sum over the (generally non-uniform) k mesh:
//
//   S(R_m) = sum_j chi_j k_j^n w(k_j) (k_j - k_{j-1}) exp(2 i R_m k_j),
//   R_m = m Rmax / NR, m = 0..NR,
//
// with no normalisation factor and the smoothed window w of ft_window().
// The R grid is uniform, so exp(2 i R_m k_j) is advanced from one R to the
// next by one complex multiplication (angle addition) instead of a sine and
// a cosine per term; over 300 steps the phasor stays within a few units of
// double rounding.
#pragma once
#include <vector>

namespace korva::fit {

// Window of the transform: 1 on [kmin, kmax], 0 outside, with Gaussian
// tapers exp(-d^2/0.4) over the first and last 1.5 inverse Angstrom (0.4 is
// the single-precision constant); where the two tapers overlap (a window
// narrower than 3) the upper one wins.
double ft_window(double k, double kmin, double kmax);

// Result of one transform, NR + 1 values each (index m = 0..NR).
struct FtResult {
    std::vector<double> im, re, rr, mod;
};

// Transforms curve(first..last) (1-based, on the k column kcol, 1-based).
// The step of the first point uses the point before it; when the range
// starts at the first mesh point (there is none before), the step to the
// next point is used.  first > last gives zero sums.
template <class R>
void fourier_transform(int first, int last, const R* kcol, const R* curve, double kmin, double kmax,
                       double n, double Rmax, int NR, FtResult& out);

}  // namespace korva::fit
