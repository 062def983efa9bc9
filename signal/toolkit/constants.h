// Numerical constants of the toolkit and the signal engines, named once.
//
// The engines compute in single precision, and these are the single-
// precision values their arithmetic has always used: each literal is the
// float nearest to the constant, and the results (published signals and
// phases) depend on that exact float.  Where a formula needs pi / 180 it
// uses kDegToRad, not kPi / 180 computed in float (the two differ in the
// last bit), and g4's bond angles keep their own deg * kPi / 180 form.
#pragma once

namespace korva {

inline constexpr float kPi = 3.1415927f;         // pi
inline constexpr float kTwoPi = 6.2831855f;      // 2 pi: one turn of a phase
inline constexpr float kDegToRad = 0.017453292f; // pi / 180: the deck's angles are in degrees
inline constexpr float kSqrt4Pi = 3.5449078f;    // sqrt(4 pi): normalisation of Y_l0 in the
                                                 // axial propagators, sqrt((2l+1)/4pi)

}  // namespace korva
