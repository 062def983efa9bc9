// Compile-time limits shared by the signal engines and the korva driver.
// The names are the ones the limit messages print.
#pragma once
#include "signal/toolkit/phase_paths.h"  // NAT_: atom labels per path slot
#include "signal/toolkit/config.h"

namespace korva {

inline constexpr int NER_ = KorvaCfg::NE;   // energy points of the energy mesh
inline constexpr int NPH_ = KorvaCfg::NPH;   // phase-shift sets (atom types)
inline constexpr int LMPH_ = KorvaCfg::LM;   // highest l of the t-matrix table
inline constexpr int NX_ = 56;     // slots of a path table
inline constexpr int NDER_ = 6;    // derivative columns per signal

}  // namespace korva
