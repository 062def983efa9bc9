// Named physical and mathematical constants, one home per precision.  Each
// program's stored results were produced with one particular spelling of pi,
// of the Bohr radius and of the Rydberg energy, in one particular precision;
// changing the spelling changes the last digits of published numbers.  So a
// value that exists in several precisions or roundings is given once per
// rounding, each with the reason it is kept and the formula it comes from,
// and callers pick the one their arithmetic was built on.  Header only.
#pragma once

namespace korva::constants {

// --- pi ----------------------------------------------------------------------

// pi = 4 atan 1, the double nearest it.  The double-precision programs
// (minimiser limits, cluster geometry, phase-shift unwrapping) use this.
inline constexpr double kPi = 3.14159265358979323846;
static_assert(kPi == 3.141592653589793, "pi rounded to double");

// pi rounded to float: single-precision arithmetic (transforms, windows,
// line shapes, phase plots) forms its angles with this value.
inline constexpr float kPiF = 3.1415927f;
static_assert(static_cast<float>(kPi) == kPiF, "the float pi is pi rounded");

// The float pi widened to double: where a single-precision constant was
// carried into double arithmetic (the reduction main program's step and
// transform spacing), the widened value, not the double pi, is what the
// stored results hold.
inline constexpr double kPiFWidened = static_cast<double>(kPiF);

// pi written to 14 decimals (3.14159265358979), a double that differs from
// kPi in its last bits.  The absorption-edge tail integrals were built on
// this spelling and keep it.
inline constexpr double kPi14Digits = 3.14159265358979;
static_assert(kPi14Digits != kPi, "the 14-digit pi is its own double");

// 2 pi, a full turn: in double (exact twice kPi) and in float (exact twice
// kPiF), for phases formed in either precision.
inline constexpr double kTwoPi = 2.0 * kPi;
inline constexpr float kTwoPiF = 2.0f * kPiF;
static_assert(kTwoPi == 6.283185307179586 && kTwoPiF == 6.2831855f, "2 pi in each precision");

// 4 pi written to 14 decimals (12.56637061435917), a double one bit below
// 4 kPi: the scattering toolkit's double-precision spherical harmonics
// (Y_00 = sqrt(1 / 4 pi)) were built on this spelling and the stored
// signals keep it.
inline constexpr double kFourPi14Digits = 12.56637061435917;
static_assert(kFourPi14Digits != 4.0 * kPi, "the 14-digit 4 pi is its own double");

// pi / 180, degrees to radians, the double nearest it (kPi / 180 rounds to
// it): the double edition of the fit model turns its angles with it.
inline constexpr double kDegToRad = kPi / 180.0;
static_assert(kDegToRad == 0.017453292519943295, "pi / 180 in double");

// pi / 180 rounded to float: the single-precision programs turn the deck's
// angles as angle * kDegToRadF, one rounding, which is not angle * kPiF /
// 180 formed in float (two roundings; the two differ in the last bit for
// many angles).
inline constexpr float kDegToRadF = static_cast<float>(kDegToRad);
static_assert(kDegToRadF == 0.017453292f, "pi / 180 rounded to float");

// sqrt(4 pi), rounded to float: the normalisation sqrt((2l+1) / 4 pi) of
// Y_l0 in the axial propagators.
inline constexpr float kSqrt4PiF = 3.5449078f;

// sqrt(2 pi), the Gaussian's normalisation, rounded to float.
inline constexpr float kSqrt2PiF = 2.5066283f;
// 4 pi, the solid angle of a shell (4 pi rho r^2), rounded to float.
inline constexpr float kFourPiF = 12.566371f;
// ln 2, which turns a half width at half maximum into a variance, rounded to
// float.
inline constexpr float kLn2F = 0.6931472f;

// --- the Bohr radius (Angstrom per Bohr) ---------------------------------------

// a0 = hbar^2 / (m_e e^2) in Angstrom, the CODATA 2018 value 0.529177210903.
// Double-precision distance conversions use it.
inline constexpr double kBohrAngstrom = 0.529177210903;

// a0 squared in double, for the double-precision Bohr^2 <-> Angstrom^2
// conversion of Debye-Waller terms.
inline constexpr double kBohrAngstromSquared = kBohrAngstrom * kBohrAngstrom;
static_assert(kBohrAngstromSquared == 0.2800285205390781, "a0^2 in double");

// a0 to 7 significant digits in float (0.5291772f): the scattering engines'
// cluster geometry is converted to Bohr with this value.
inline constexpr float kBohrAngstrom7F = 0.5291772f;

// a0 to 6 significant digits in float (0.529177f): the fit model's
// single-precision edition converts its distances with this value.
inline constexpr float kBohrAngstrom6F = 0.529177f;

// The 6-digit a0 squared, formed in single precision: the fit model's
// Bohr^2 <-> Angstrom^2 conversion of its Debye-Waller terms.
inline constexpr float kBohrAngstrom6SquaredF = kBohrAngstrom6F * kBohrAngstrom6F;

// a0 to 3 significant digits in float (0.529f): the cluster builder's
// phase-shift geometry and the g(r)-averaged signals were stored with this
// short value, so their conversions keep it.
inline constexpr float kBohrAngstromShortF = 0.529f;

// The short a0 squared, formed in single precision (0.529f * 0.529f, not
// the float nearest 0.279841): an Angstrom^2 distance term divided by it is
// in Bohr^2 as the stored signals expect.
inline constexpr float kBohrAngstromShortSquaredF = kBohrAngstromShortF * kBohrAngstromShortF;
static_assert(kBohrAngstromShortSquaredF == 0.27984098f, "0.529 squared in single precision");

// --- the Rydberg energy ----------------------------------------------------------

// Ry = m_e e^4 / (2 hbar^2) in eV, the CODATA 2018 value 13.605693122994:
// the double edition of the fit model turns its resolution widths into
// Rydberg with it.
inline constexpr double kRydbergEv = 13.605693122994;

// The CODATA Rydberg energy squared, in double, for variances in eV^2.
inline constexpr double kRydbergEvSquared = kRydbergEv * kRydbergEv;
static_assert(kRydbergEvSquared == 185.11488535708622, "Ry^2 in double");

// The CODATA Rydberg energy rounded to float (13.605693f): the scattering
// program's k scale turns its Rydberg energies into eV with it.
inline constexpr float kRydbergEvCodataF = static_cast<float>(kRydbergEv);
static_assert(kRydbergEvCodataF == 13.605693f, "Ry rounded to float");

// The Rydberg energy to 3 significant digits (13.6f): the g(r)-averaged
// program's k scale and its core-hole damping were stored with this short
// value.
inline constexpr float kRydbergEvShortF = 13.6f;

// Ry = m_e e^4 / (2 hbar^2) in eV, as the resolution terms carry it
// (13.6058, an older tabulation of today's 13.605693), in float: a
// resolution width in eV divided by it is in Rydberg, the unit of the
// energy meshes.
inline constexpr float kRydbergEvF = 13.6058f;

// The Rydberg energy squared, formed in single precision: the variance of a
// resolution width in eV^2 divided by it is in Rydberg^2.
inline constexpr float kRydbergEvSquaredF = kRydbergEvF * kRydbergEvF;
static_assert(kRydbergEvSquaredF == 185.11778f, "13.6058 squared in single precision");

// eV per Rydberg in the core-hole damping exp(-Gamma r / k): the hole width
// typed in eV, divided by this, is in Rydberg (r in Bohr, k in 1/Bohr).  The
// damping takes the short value 13.6, with which its signals are stored.
inline constexpr float kEvPerRydbergDampingF = kRydbergEvShortF;

// --- the photoelectron wave number -------------------------------------------

// 2 m_e / hbar^2 in eV^-1 Angstrom^-2: k^2 = kTwoMOverHbar2 (E - E0) turns
// an energy above the edge into the squared wave number.  Double precision,
// as the fit model's double edition forms its k mesh.
inline constexpr double kTwoMOverHbar2 = 0.262468423929156;

// The short energy-to-k^2 factor 0.263 (Angstrom^-2 per eV) in float: the
// scattering programs' k meshes were built on it and their stored signals
// keep it, although 2 m_e / hbar^2 is 0.26247 (0.2 % less).
inline constexpr float kTwoMOverHbar2ShortF = 0.263f;

// --- the core-hole mean free path ---------------------------------------------

// The hole-width term of the fit model's mean free path, lambda_hole =
// k (7.808 / Gamma) / 0.5128 (k in 1/Angstrom, Gamma the hole width in eV,
// lambda in Angstrom).  It is the core-hole lifetime path 1 / Im k, with
// k^2 = 0.263 (E + i Gamma / 2), that is about 4k / (0.263 Gamma), in the
// coefficients the model was first tabulated with: 0.5128 is sqrt(0.263) to
// four decimals and the quotient 15.226 lies 0.1 % above 4 / 0.263.  Both
// are single-precision constants whose quotient is formed in double, so
// the stored fits keep exactly these floats.
inline constexpr float kHoleMfpNumeratorF = 7.808f;
inline constexpr float kHoleMfpDenominatorF = 0.5128f;

}  // namespace korva::constants
