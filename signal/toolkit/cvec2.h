// Two complex single-precision channels in one vector of four floats
// (re, im, re, im), for kernels that must round exactly as the scalar
// complex code: elementwise vector arithmetic rounds every lane as the
// scalar operation would, negation is exact, and a sum of two products
// rounds the same in either order.  No fused multiply-add is ever formed
// (-ffp-contract=off).
#pragma once
#include <cstring>

#include "signal/toolkit/tkbase.h"

namespace korva::cv {

using v4 = float __attribute__((vector_size(16)));
using v4i = int __attribute__((vector_size(16)));

inline v4 swap_pairs(v4 a) {
#if defined(__clang__)
    return __builtin_shufflevector(a, a, 1, 0, 3, 2);
#else
    return __builtin_shuffle(a, v4i{1, 0, 3, 2});
#endif
}

inline v4 load2(const cplx* p) {
    v4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store2(cplx* p, v4 v) { std::memcpy(static_cast<void*>(p), &v, sizeof v); }

inline v4 splat(float x) { return v4{x, x, x, x}; }

// x c for both channels: lanes xr cr + xi (-ci) = xr cr - xi ci and
// xi cr + xr ci, the product std::complex forms for finite values.
inline v4 times(v4 x, cplx c) {
    const v4 vi = {-c.imag(), c.imag(), -c.imag(), c.imag()};
    return x * splat(c.real()) + swap_pairs(x) * vi;
}

}  // namespace korva::cv
