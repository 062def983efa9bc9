// Hankel factor of the outgoing spherical Hankel function and the theta
// factors of the spherical harmonics.
#pragma once
#include "signal/toolkit/tkbase.h"

namespace korva {

// c_l(z) = sum_{k=0..l} t_k, t_0 = 1, t_k = t_{k-1} (al/k - (k-1)) i/(2z),
// summed in double precision; with al = l(l+1) the outgoing Hankel function
// is h_l(z) = (-i)^(l+1) e^{iz} c_l(z) / z.  Returns 1 for l <= 0.
cplx hank(cplx z, int l, float al);

// Largest l of legendre().
inline constexpr int LMAX_ = 100;

// Theta factors y(l, m) = Y_lm(theta, phi = 0) (with the (-1)^m phase) of
// z = cos(theta) for l = 0..lmax, m = -l..l, into ylm[l(l+1)+m] (double).
// n is the length of ylm.  z outside [-1, 1] is clamped with a warning and
// the caller sees the clamped value; lmax above LMAX_ is lowered to LMAX_
// with the two dimension messages, and lowered further (with a message) so
// that (lmax+1)^2 <= n.  Computed by the stable three-term recurrence of the
// normalised associated functions, accurate near |z| = 1.
void legendre(double& z, int n, int& lmax, double* ylm);

// One differentiation step of the polynomial cd (cd[j] is the coefficient of
// z^j, n entries) of degree 2l - id and one parity: divides by k (k != 0,
// m == 0), by sqrt((l-m+1)(l+m)) (k == 0, m != 0) or by 1; id += 1.
// Coefficients beyond n are never touched.
void derlag(int n, double* cd, int l, int k, int m, int& id);

}  // namespace korva
