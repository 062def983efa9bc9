// The toolkit's and the signal engines' short names for the single-
// precision constants of common/constants.h.
//
// The engines compute in single precision, and these are the single-
// precision values their arithmetic has always used: each is the float
// nearest to the constant, and the results (published signals and phases)
// depend on that exact float.  Where a formula needs pi / 180 it uses
// kDegToRad, not kPi / 180 computed in float (the two differ in the last
// bit), and g4's bond angles keep their own deg * kPi / 180 form.
#pragma once

#include "common/constants.h"

namespace korva {

inline constexpr float kPi = constants::kPiF;            // pi
inline constexpr float kTwoPi = constants::kTwoPiF;      // 2 pi: one turn of a phase
inline constexpr float kDegToRad = constants::kDegToRadF; // pi / 180: the deck's angles are in degrees
inline constexpr float kSqrt4Pi = constants::kSqrt4PiF;  // sqrt(4 pi): normalisation of Y_l0 in the
                                                         // axial propagators, sqrt((2l+1)/4pi)

}  // namespace korva
