// Numbers read from decks and data files: finite, and within the range of
// the variable they go into.  Every float-to-integer conversion of a read or
// computed value goes through to_int_checked, so none is ever undefined.
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace korva {

inline bool finite(double v) { return std::isfinite(v); }

// A finite double that also fits a float (REAL variables).
inline bool fits_float(double v) {
    return std::isfinite(v) && std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max());
}

// v converted toward zero (as Fortran INT does) when it is finite and the
// result lies in [lo, hi]; nullopt otherwise.
inline std::optional<long> to_int_checked(double v, long lo = std::numeric_limits<int>::min(),
                                          long hi = std::numeric_limits<int>::max()) {
    if (!std::isfinite(v)) return std::nullopt;
    const double t = std::trunc(v);
    if (t < static_cast<double>(lo) || t > static_cast<double>(hi)) return std::nullopt;
    return static_cast<long>(t);
}

// The same with rounding to nearest (Fortran NINT).
inline std::optional<long> nint_checked(double v, long lo = std::numeric_limits<int>::min(),
                                        long hi = std::numeric_limits<int>::max()) {
    if (!std::isfinite(v)) return std::nullopt;
    return to_int_checked(std::round(v), lo, hi);
}

// Clamped conversion for computed indices where saturation is the sound
// answer (a NaN gives `lo`).
inline long to_int_clamped(double v, long lo, long hi) {
    if (std::isnan(v)) return lo;
    if (v <= static_cast<double>(lo)) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<long>(v);
}

}  // namespace korva
