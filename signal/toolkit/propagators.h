// Free spherical-wave propagator matrices between two sites, with run-long
// coefficient caches built from Wigner 3j symbols.  All arithmetic is single
// precision except the Hankel sums.  rho = k r, h(L) = e^{i rho} c_L(rho)/rho.
#pragma once
#include "signal/toolkit/tkbase.h"
#include "signal/toolkit/config.h"

namespace korva {

// ---- axial propagator of one projection ---------------------------------

// Table limit of prop0's caches (l <= 36, Hankel factors up to 72) and
// the capacity of each of its three caches.
inline constexpr int PROP0_LMAX = KorvaCfg::P0_LMAX;
inline constexpr int PROP0_NIND = KorvaCfg::P0_NIND;

// Both atoms on the quantisation axis, projection m0 (|m0| <= 2):
// G(l, l') = G(l', l) = -sqrt((2l+1)(2l'+1)) sum_L c(l,l',L) h(L),
// c = (2L+1) (l l' L;000)(l l' L;m0 -m0 0)(-1)^m0, zero when min(l,l') < |m0|.
// G is (0:LD, 0:LD) column-major: G(l, l') at G[l + l'*(LD+1)]; entries with
// l or l' above lmax are untouched.  The cache of |m0| is filled for every l
// up to 36 by the first call that needs it, which prints the
// ">>>>  ... COEFF.    COMPUTED ..." line.  lmax above 36 prints the warning
// and is served up to 36; lmax above LD is cut to LD (never writes beyond G);
// |m0| > 2 prints a message and leaves G untouched.
void prop0(int LD, int lmax, int m0, cplx k, float r, cplx* G);

// prop0 of a build configuration (config.h): the cache covers l up to
// Cfg::P0_LMAX with Cfg::P0_NIND coefficients per projection, and the Hankel
// polynomial is summed in double (hank) or inline in single precision.
// Each configuration has its own cache.  prop0 above is prop0_t<KorvaCfg>.
template <class Cfg>
void prop0_t(int LD, int lmax, int m0, cplx k, float r, cplx* G);

// Size of the (l, m) basis truncated at l and |m| <= mmax:
// n = (2m+1)(l-m) + (m+1)^2 with m = min(mmax, l).
void dimlm(int l, int mmax, int& n);
inline int dimlm(int l, int mmax) { int n = 0; dimlm(l, mmax, n); return n; }

// 1-based position of (l, m) in the basis of prop1/prop2/prop3 for the
// given lmax and Mmax (l ascending, m from -min(Mmax,l) to +min(Mmax,l)).
int lm_pos(int l, int m, int lmax, int Mmax);

// ---- propagators in the (l, m) basis ---------------------------------------

// Table limit of prop1/prop2/prop3 (l <= 24, Hankel factors up to 48) and the
// capacities of their caches.
inline constexpr int PROP_LMAX = 24;
inline constexpr int PROP1_NIND = 50000;
inline constexpr int PROP2_NIND = 350000;
inline constexpr int PROP3_NIND = 350000;  // holds the whole table to l = 24 at Mmax 7

// Common rules of prop1/prop2/prop3:
// - g is n x n column-major (g[(P-1) + (Q-1)*n]); only the leading basis
//   block of size dimlm(lmax, Mmax) is written.  A basis larger than n
//   prints a dimension message and leaves g untouched.
// - The cache of each routine is filled up to l = 24 by its first call (the
//   ">>>>  ... COEFF.    COMPUTED ..." line, with that call's lmax) and
//   rebuilt only when a call brings another Mmax; any lmax <= 24 is served.
// - lmax above 24 prints the warning line and is served up to 24.
// - y is the theta-factor table of the bond (layout of legendre(), in single
//   precision, (2 LM + 1)^2 values, y[l(l+1)+m]), holding l up to 2 lmax.
// - With PropLayout::Packed the written block is stored at its own order
//   (leading dimension dimlm of the served l-limit) instead of n: an engine
//   whose matrices have room for the largest basis then touches, and keeps
//   in cache, only what a point's basis needs.  The values are the same.
// Each returns the leading dimension it wrote g at (with Packed, 0 when it
// wrote nothing).
enum class PropLayout { Declared, Packed };

// Bond along the quantisation axis; block diagonal in m, every |m| <= Mmax.
int prop1(int n, int lmax, int Mmax, cplx k, float r, cplx* g,
          PropLayout layout = PropLayout::Declared);

// What a call with these arguments checks, prints and fills in the caches,
// without its matrix: done once before a call's points run on several
// threads, so the points only read the caches.  prop0_ready is prop0's
// (korva's configuration).
void prop0_ready(int LD, int lmax, int m0);
void prop1_ready(int n, int lmax, int Mmax);
void prop2_ready(int LM, int n, int lmax, int Mmax);
void prop3_ready(int LM, int n, int lmax, int Mmax);

// Bond in the xz plane (azimuth 0), direction through y.
int prop2(int LM, int n, int lmax, int Mmax, cplx k, float r, const float* y, cplx* g,
          PropLayout layout = PropLayout::Declared);

// Bond of any direction: theta factors y and azimuth phi (radians).
int prop3(int LM, int n, int lmax, int Mmax, cplx k, float r, const float* y, float phi,
          cplx* g, PropLayout layout = PropLayout::Declared);

}  // namespace korva
