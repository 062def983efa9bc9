// Four-body engines: the signals of one four-atom configuration seen from
// one photoabsorber permutation per energy point (gamma4 and, for a chain,
// its companion three- and two-body signals and eta4), and the g4 peak
// driver that runs every permutation over the displaced geometries, sums the
// two totals and forms the derivatives in the six peak coordinates.
//
// Path-table slots (0-based here, 1..16 in the printed tables and file
// names): 0..4 P1G P1S P1F P1L P1E, 5..6 P2G P2S, 7..8 P3G P3S,
// 9..13 P4G P4S P4F P4L P4E, 14 TGA, 15 TET.
#pragma once
#include <array>

#include "signal/engines/engine_inputs.h"

namespace korva {

// Largest l-limit of the two-, three- and four-site matrices and the largest
// |m| of the angular basis.
inline constexpr int LM2_ = 22;
inline constexpr int LM3_ = 17;
inline constexpr int LM4_ = 14;
inline constexpr int G4_MMAX = 6;
// Declared orders of the four matrices: sites times the basis at the limit.
inline constexpr int G4_ND4 = 612;  // 0, A, B, C
inline constexpr int G4_ND3 = 576;  // 0, A, C and 0, B, C
inline constexpr int G4_ND2 = 514;  // 0, C
inline constexpr int G4_NKIND = 16;

// Computed-kind flags of the path table.
using KindFlags = std::array<bool, NX_>;

// Signals of the configuration 0 (origin), A, B, C given by their Cartesian
// positions (Bohr; A normally on the +x axis, B in the xy plane), seen from
// permutation jp (1..4) with weight w.  tf 'C' (chain) adds the companion
// signals (all five for jp 1 and 4, gamma4 and gamma3S for 2 and 3); any
// other letter gives gamma4 only.  ip: phase sets (1-based) of 0, A, B, C.
// For each computed kind: ngf set, mkx, a0 (amplitude), psi0 (continuous
// phase) on its valid points, rp its slope length; rp of slots 14 and 15 is
// always the shortest closed four-leg path.  Reads ctl.tlm, ctl.eps and
// ctl.mm.  Prints the report of the call.
void g4f_sites(const std::array<std::array<float, 3>, 4>& pos, char tf, int jp, float w,
               const std::array<int, 4>& ip, const EnergyMesh& m, const EngineControls& ctl,
               KindFlags& ngf, PathTable& pt);

// The frame form: A = (x1, 0, 0), B = (x2, y2, 0), C = (x3, y3, z3).
void g4f(float x1, float x2, float y2, float x3, float y3, float z3, char tf, int jp, float w,
         const std::array<int, 4>& ip, const EnergyMesh& m, const EngineControls& ctl,
         KindFlags& ngf, PathTable& pt);

// One g4 peak.  jc: coordinate type (1; 0 stops the run); tf 'S' star or 'C'
// chain; x: X1 X2 Y2 X3 Y3 Z3 (Bohr, degrees); npr4 permutation records with
// mph (photoabsorber atom 1..4), dgg (weight), labels and ip (phase sets) of
// atoms 1..4; deg the peak degeneracy; ctl.iw the working mode (2: no
// signals); ctl.ld the derivative flag.  Fills slots 0..15 of the path table (labels,
// lengths, counts, amplitudes, phases and six derivative columns) and the
// flags; every other slot gets mkx 0.  Prints progress and tables.
void g4xas(int jc, char tf, const std::array<float, 6>& x, int npr4,
           const std::array<int, 4>& mph, float deg, const std::array<float, 4>& dgg,
           const std::array<std::array<int, 4>, 4>& labels,
           const std::array<std::array<int, 4>, 4>& ip, const EnergyMesh& m,
           const EngineControls& ctl, KindFlags& ngf, PathTable& pt);

// The frame of permutation record mph of a peak (A on x, B in the xy plane):
// pos[1..3] = A, B, C, and order = the peak's atoms (1..4) in the frame
// order 0, A, B, C.  A star whose angles leave no real height for C gets the
// diagnostic line and C in the plane (the radicand clamped to 0).  Returns
// false for an mph outside 1..4.
bool g4_frame(char tf, const std::array<float, 6>& x, int mph,
              std::array<std::array<float, 3>, 4>& pos, std::array<int, 4>& order);

}  // namespace korva
