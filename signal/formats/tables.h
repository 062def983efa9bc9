// The tables the phase-shift and cross-section files give, as psread
// fills them for a build configuration.
#pragma once
#include <array>

#include "signal/engines/engine_inputs.h"
#include "signal/engines/pathtable.h"
#include "signal/toolkit/config.h"

namespace korva {

// Everything the phase-shift and cross-section files give, sized by a build
// configuration (config.h).
template <class Cfg>
struct TablesT {
    int napr = 0;                    // highest atom index met
    int lmax = 0;                    // highest l of all atoms and energies
    int mke = 0;                     // energy points read
    std::array<float, Cfg::NE> e{};  // energies, Rydberg
    std::array<cf, Cfg::NE> sqk{};   // wave numbers (stored conjugated)
    std::array<TSliceT<Cfg>, Cfg::NPH> til{};  // t-matrix table by atom
    TModTableT<Cfg> tmod{};                    // its moduli
    std::array<std::array<cf, Cfg::NE>, 2> exdl0{};    // final-state factor by line
    std::array<std::array<float, Cfg::NE>, 2> sigma0{};
    std::array<std::array<int, Cfg::NE>, Cfg::NPH> lmae{}; // l-limit per atom and point
    std::array<int, Cfg::NPH> lma{};
    std::array<std::array<std::array<int, 2>, Cfg::NCP>, Cfg::NPH> lmcp{};  // change points
    std::array<int, Cfg::NPH> mcp{};
    std::array<bool, Cfg::NPH> present{};  // atom has records in the file
};
using Tables = TablesT<KorvaCfg>;

}  // namespace korva
