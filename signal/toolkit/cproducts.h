// Complex kernels over angular-momentum channels (no conjugation anywhere).
// Vectors hold entry l at v[l]; the matrix of prorct is n x n column-major,
// entry (l, l') at a[l + l'*n].
#pragma once
#include "signal/toolkit/tkbase.h"
#include "signal/toolkit/config.h"

namespace korva {

// s = sum_{l=j1..j2} x(l) y(l) z(l), ascending l; 0 for an empty range.
void prosct(int n, int j1, int j2, const cplx* x, const cplx* y, const cplx* z, cplx& s);

// s = sum_{l=j1..j2} x(l) y(l), ascending l; 0 for an empty range.
void prosc1(int n, int j1, int j2, const cplx* x, const cplx* y, cplx& s);

// Size of prorct's own work vector; a larger n prints the dimension message
// (the result is still computed in full, never beyond the vectors).
inline constexpr int PRORCT_M_ = KorvaCfg::PRORCT_M;

// w(i) = sum_{j=j1..j2} a(j, i) t(j) v(j) for i = i1..i2 (ascending sums);
// other entries of w untouched.  Ranges are cut to 0..n-1.
void prorct(int n, int j1, int j2, int i1, int i2, const cplx* v, const cplx* t,
            const cplx* a, cplx* w);

// prorct with the work-vector size (the limit its message names) of a build
// configuration; prorct above is prorct_t<KorvaCfg>.
template <class Cfg>
void prorct_t(int n, int j1, int j2, int i1, int i2, const cplx* v, const cplx* t,
              const cplx* a, cplx* w);

}  // namespace korva
