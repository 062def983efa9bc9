// The record through which a peak engine hands its signals to the driver:
// up to NX_ path slots (path terms, or signal kinds for the four-body
// engine), each with its order, the atoms it visits, its length, its
// degeneracy and amplitude and continuous phase on the energy mesh with
// their derivatives in the peak coordinates.
#pragma once
#include <array>
#include <complex>
#include "signal/engines/sig_limits.h"

namespace korva {

using cf = std::complex<float>;
using EnergyRow = std::array<float, NER_>;          // one value per energy point
using DerivRows = std::array<EnergyRow, NDER_>;     // derivative columns
using CRow = std::array<cf, NER_>;                  // complex value per energy point
// t-matrix slice of one phase-shift set: til[l][e].
using TSlice = std::array<CRow, LMPH_ + 1>;

// The same rows sized by a build configuration (config.h).
template <class Cfg> using EnergyRowT = std::array<float, Cfg::NE>;
template <class Cfg> using CRowT = std::array<cf, Cfg::NE>;
template <class Cfg> using TSliceT = std::array<CRowT<Cfg>, Cfg::LM + 1>;
template <class Cfg> using DerivRowsT = std::array<EnergyRowT<Cfg>, NDER_>;

struct PathTable {
    int npt = 0;                                    // slots in use
    std::array<int, NX_> nx{};                      // order (number of legs)
    std::array<std::array<int, NAT_>, NX_> nat{};   // atoms visited, absorber first
    std::array<int, NX_> npe{};                     // photoabsorber permutation (3-body)
    std::array<float, NX_> rp{};                    // path length, Bohr
    std::array<float, NX_> adg{};                   // path degeneracy
    std::array<int, NX_> mkx{};                     // valid energy points
    std::array<EnergyRow, NX_> a0{};                // amplitude, times adg
    std::array<EnergyRow, NX_> psi0{};              // continuous phase
    std::array<DerivRows, NX_> a1{};                // amplitude derivatives
    std::array<DerivRows, NX_> psi1{};              // phase derivatives
};

// The all-order total signal of a two-body peak.
struct G2Total {
    int mk2 = 0;        // valid energy points
    EnergyRow at{};     // amplitude, times the degeneracy
    EnergyRow ft{};     // continuous phase
    DerivRows at1{};    // column 0: dA/dR, column 1: d2A/dR2
    DerivRows ft1{};    // column 0: dphi/dR, column 1: d2phi/dR2
};

}  // namespace korva
