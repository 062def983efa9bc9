// Editions of the fit model.
//
// The fit-model routines are written once and built for each edition of the
// fitting program.  An edition fixes the real type of the stored quantities,
// the capacity of the data mesh and the physical constants its routines use.
// Quantities that stay double in every edition (parameter vector, spline
// coefficients and basis table, fitting weights, norm factors, the linear
// systems) are plain double in the code.
#pragma once

#include "common/answers.h"
#include "common/constants.h"

namespace korva::fit {

// The double-precision fitting program.
struct TamrelEd {
    using real = double;
    static constexpr const char* name = "TAMREL";
    static constexpr int NPMAX = 30000;  // data-mesh capacity (all files together)
    static constexpr int NP_ = 6000;     // the limit the overflow message names
    // k^2 = kconst (E - EE), E in eV, k in 1/Angstrom.
    static constexpr real kconst = constants::kTwoMOverHbar2;
    static constexpr real pi = constants::kPi;
    static constexpr real twopi = constants::kTwoPi;
    static constexpr real expm4 = 0.01831563888873418;  // e^-4
    static constexpr real deg = constants::kDegToRad;                   // pi/180
    static constexpr double bohr = constants::kBohrAngstrom;            // Angstrom
    static constexpr double bohr2 = constants::kBohrAngstromSquared;  // Angstrom^2
    static constexpr double rydberg = constants::kRydbergEv;            // eV
    static constexpr double rydberg2 = constants::kRydbergEvSquared;    // eV^2
    static constexpr int NPARAM = 100;  // entries of the parameter vector handed over
    static constexpr bool has_binary_mixture = true;
    static constexpr bool has_arctan_letter = true;
    static constexpr bool has_constraints = false;  // constraint formulas at the head of the deck
    static constexpr int NFRM = 0;                   // formula slots
    // The mapping forms its Bohr conversions in single precision, step by
    // step (covariances, cumulants, E0, coordination-number quotients).
    static constexpr bool single_steps = false;
    // Re-mesh accepted for this kmax / Delta-k.
    // Compared in floating point: a tiny step must not overflow a conversion.
    static bool remesh_fits(double kmax, double dk) {
        return kmax / dk < 30000.0;
    }
};

// The single-precision edition with constraint formulas.
struct VkEd {
    using real = float;
    static constexpr const char* name = "tamrel_vk";
    static constexpr int NPMAX = 7500;
    static constexpr int NP_ = 7500;  // the whole mesh in this edition
    static constexpr real kconst = constants::kTwoMOverHbar2ShortF;
    static constexpr real pi = constants::kPiF;
    static constexpr real twopi = constants::kTwoPiF;
    static constexpr real expm4 = 0.01831563888873418f;
    static constexpr real deg = constants::kDegToRadF;
    static constexpr double bohr = static_cast<double>(constants::kBohrAngstrom6F);
    static constexpr double bohr2 = static_cast<double>(constants::kBohrAngstrom6SquaredF);  // B**2 formed in single precision
    static constexpr double rydberg = static_cast<double>(constants::kRydbergEvF);
    static constexpr double rydberg2 = static_cast<double>(constants::kRydbergEvSquaredF);
    static constexpr int NPARAM = 100;
    static constexpr bool has_binary_mixture = false;
    static constexpr bool has_arctan_letter = false;
    static constexpr bool has_constraints = true;
    static constexpr int NFRM = 40;
    static constexpr bool single_steps = true;
    static bool remesh_fits(double kmax, double dk) {
        return kmax / dk + 1 < 7501.0;
    }
};

// Test-only edition for the agreement check of the two precisions: single
// precision and the single edition's capacity, with the double edition's
// constants (as single-precision values where they are reals), deck and texts.
struct FloatCheckEd : TamrelEd {
    using real = float;
    static constexpr int NPMAX = 7500;
    static constexpr int NP_ = 7500;
    static constexpr real kconst = static_cast<real>(TamrelEd::kconst);
    static constexpr real pi = static_cast<real>(TamrelEd::pi);
    static constexpr real twopi = static_cast<real>(TamrelEd::twopi);
    static constexpr real expm4 = static_cast<real>(TamrelEd::expm4);
    static constexpr real deg = static_cast<real>(TamrelEd::deg);
};

// The Bohr radius in Angstrom in single precision.  The expected phase
// slope of the E shape's unwrapping (2R, R in Bohr) is formed with it in
// both editions, as it always has been: the unwrapped phases, and so the
// fitted signals, stay what stored results were made with.
inline constexpr float BOHR_SINGLE = constants::kBohrAngstrom6F;

// The letters a one-character answer of the deck takes as yes, in both
// editions: "Y" or "S", upper case only.
inline constexpr YesLetters kAnswerYes = YesLetters::YorS;

// Limits common to both editions (the names are those of the messages).
inline constexpr int NXAS_MAX = 5;   // edges
inline constexpr int NFILE_MAX = 5;  // data files
inline constexpr int NG_ = 25;       // peaks
inline constexpr int NX_ = 60;       // signals
inline constexpr int NGRID = 200;    // points of one signal file
inline constexpr int NED_ = 10;      // added discontinuities
inline constexpr int NSP_ = 15;      // spline coefficients per edge named by the deck
inline constexpr int NSPC = 30;      // coefficient stores per edge
inline constexpr int NPIECE = 14;    // spline pieces per edge
inline constexpr int NCN_MAX = 18;   // coordination numbers
inline constexpr int NINTE_MAX = 10; // excluded intervals
inline constexpr int NPARDECK = 60;  // parameter numbers the deck may bind
inline constexpr int NAME_LEN = 70;

}  // namespace korva::fit
