// Named constants of the g(r) programs and their line shapes.  The values
// and the reasons for their precision live in common/constants.h; these are
// the names the radial code reads them by.  Header only: dunev, which does
// not link the line-shape library, reads them too.
#pragma once

#include "common/constants.h"

namespace korva::radial {

// The shapes, the g(r) weights and the S(k) sums are single-precision
// arithmetic, as the stored results and the fits built on them expect.
inline constexpr float kPiF = korva::constants::kPiF;
inline constexpr float kSqrt2PiF = korva::constants::kSqrt2PiF;
inline constexpr float kFourPiF = korva::constants::kFourPiF;
inline constexpr float kLn2F = korva::constants::kLn2F;
inline constexpr float kRydbergEvF = korva::constants::kRydbergEvF;
inline constexpr float kRydbergEvSquaredF = korva::constants::kRydbergEvSquaredF;
inline constexpr float kEvPerRydbergDampingF = korva::constants::kEvPerRydbergDampingF;
inline constexpr float kBohrAngstromShortF = korva::constants::kBohrAngstromShortF;
inline constexpr float kBohrAngstromShortSquaredF = korva::constants::kBohrAngstromShortSquaredF;

// pi where the line shapes' convolution terms are formed in double
// precision (the arctangent sums far from a step).
inline constexpr double kPiD = korva::constants::kPi;

}  // namespace korva::radial
