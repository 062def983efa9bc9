// Named constants of the g(r) programs and their line shapes, one home per
// precision, each with the formula it comes from.  Header only: dunev, which
// does not link the line-shape library, reads them too.
#pragma once

namespace korva::radial {

// --- single precision --------------------------------------------------------
// The shapes, the g(r) weights and the S(k) sums are single-precision
// arithmetic, as the stored results and the fits built on them expect, so
// their constants are the float values nearest the exact ones.

// pi, 4 atan 1, rounded to float.
inline constexpr float kPiF = 3.1415927f;
// sqrt(2 pi), the Gaussian's normalisation, rounded to float.
inline constexpr float kSqrt2PiF = 2.5066283f;
// 4 pi, the solid angle of a shell (4 pi rho r^2), rounded to float.
inline constexpr float kFourPiF = 12.566371f;
// ln 2, which turns a half width at half maximum into a variance, rounded to
// float.
inline constexpr float kLn2F = 0.6931472f;

// The Rydberg energy in eV as the resolution term uses it (13.6058), and its
// square formed in single precision: a resolution width in eV divided by it
// is in Rydberg, the unit of the energy mesh.
inline constexpr float kRydbergEvF = 13.6058f;
inline constexpr float kRydbergEvSquaredF = kRydbergEvF * kRydbergEvF;
static_assert(kRydbergEvSquaredF == 185.11778f, "13.6058 squared in single precision");

// eV per Rydberg in the core-hole damping exp(-Gamma r / k): the hole width
// typed in eV, divided by this, is in Rydberg (r in Bohr, k in 1/Bohr).  The
// damping takes the short value 13.6, with which its signals are stored.
inline constexpr float kEvPerRydbergDampingF = 13.6f;

// Angstrom per Bohr as the g(r)-averaged signal holds it (0.529), and its
// square in single precision: an Angstrom^2 distance term divided by it is
// in Bohr^2.
inline constexpr float kBohrAngstromShortF = 0.529f;
inline constexpr float kBohrAngstromShortSquaredF = kBohrAngstromShortF * kBohrAngstromShortF;
static_assert(kBohrAngstromShortSquaredF == 0.27984098f, "0.529 squared in single precision");

// --- double precision --------------------------------------------------------
// pi where the line shapes' convolution terms are formed in double
// precision (the arctangent sums far from a step).
inline constexpr double kPiD = 3.14159265358979323846;
static_assert(static_cast<float>(kPiD) == kPiF, "the float pi is pi rounded");

}  // namespace korva::radial
