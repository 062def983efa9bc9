// Output k mesh (inverse Angstrom) and the interpolation of signals onto it.
#pragma once
#include <array>
#include "common/cards.h"
#include "common/numerics.h"
#include "signal/driver/korva_state.h"

namespace korva {

// Prompts for and reads the output k mesh card and the energy offset card,
// then builds the mesh from the energy mesh of s.t (see build_kmesh).
void interpmesh(KorvaState& s, CardReader& cr);

// The same for any build configuration (config.h: its prompts, its k scale
// constants and its rule for an offset below the first energy).
template <class Cfg>
void interpmesh(KMeshT<Cfg>& km, int mke, const std::array<float, Cfg::NE>& e, CardReader& cr);

// Builds the output k mesh from km.akmin, km.akmax, km.dk and km.etheo as
// read: k of every energy point, clipping to the energy mesh and to NPI_,
// the mesh itself and the first node of every interpolation window.  Ends
// the run when fewer than INTERP_ORDER energy points exist or the mesh is
// empty (dk <= 0, K_MIN above K_MAX).
template <class Cfg>
void build_kmesh(KMeshT<Cfg>& km, int mke, const std::array<float, Cfg::NE>& e);

// A sin(phi) of one signal (amplitude and continuous phase on the energy
// mesh, valid for the first mk points) on the output k mesh, into xin, and
// added to sum.  Zero beyond the signal's last point; a signal without
// points gives a warning and zeros (the sum is left alone).
template <class Cfg>
void interpchin(const KMeshT<Cfg>& km, const std::array<float, Cfg::NE>& amp,
                const std::array<float, Cfg::NE>& phase, int mk,
                std::array<float, Cfg::NPI>& xin, std::array<float, Cfg::NPI>& sum);

// Lagrange interpolation of the output k mesh: korva::minterp of
// common/numerics.h, in single precision.

}  // namespace korva
