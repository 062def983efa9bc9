// Two-body engines: the signal of one pair of atoms per energy point
// (total to all orders and the path terms X2..X10) and the g2 peak driver
// with derivatives in the pair distance.
#pragma once
#include <functional>

#include "signal/engines/engine_inputs.h"
#include "signal/toolkit/point_pool.h"

namespace korva {

inline constexpr int G2_MAXPATH = 5;   // path terms X2..X10
inline constexpr int G2_LFULL = 24;    // highest l-limit with the full treatment

// Signal of the pair (absorber: phase set sets[0], backscatterer: sets[1],
// 1-based) at distance R (Bohr) on energy points 1..m.np.  Working mode
// ctl.iw: 1 total only, 2 path terms only (the total is then the sum of the
// terms computed), 3 both, 4 both with the adaptive path count.  npt path
// terms (0..5, term n is X(2n), unwrapped with slope rl[n-1]) go into
// columns 0..npt-1 of a0/psi0 with their valid point counts in mkx; every
// one of the npt terms is computed at every point whatever mode 4 decides,
// so no column keeps values from an earlier call.  Reads ctl.tlm, ctl.eps
// and ctl.iw.  Prints the l-limit, timing and the per-point report.
void g2tx(float R, const EnergyMesh& m, const std::array<int, 2>& sets, const EngineControls& ctl,
          int npt, const float* rl, int& nkt, EnergyRow& atot, EnergyRow& phase,
          std::array<int, NX_>& mkx, std::array<EnergyRow, NX_>& a0,
          std::array<EnergyRow, NX_>& psi0);

// g2tx as one engine call of a joined point loop (for_points_of): its
// set-up (point counts, l-limit, coefficient caches) runs here, printing its
// lines; the loop computes its points beside the other calls' and its
// finish prints its table and unwraps its phases, with the slopes rl()
// gives then.  With the adaptive path count (ctl.iw 4) the points depend on
// each other: the loop has none and the finish computes them in order.
PointLoop g2tx_points(float R, const EnergyMesh& m, const std::array<int, 2>& sets,
                      const EngineControls& ctl, int npt, std::function<const float*()> rl,
                      int& nkt, EnergyRow& atot, EnergyRow& phase, std::array<int, NX_>& mkx,
                      std::array<EnergyRow, NX_>& a0, std::array<EnergyRow, NX_>& psi0);

// g2tx of a build configuration (config.h): table sizes Cfg::NE and
// Cfg::LM, the propagator cache of that configuration, and with
// Cfg::engine_report false no line of its own (the propagator's coefficient
// lines and the phase-unwrapping warning remain).  g2tx is g2tx_t<KorvaCfg>.
template <class Cfg>
void g2tx_t(float R, const EnergyMeshT<Cfg>& m, const std::array<int, 2>& sets,
            const EngineControls& ctl, int npt, const float* rl, int& nkt,
            EnergyRowT<Cfg>& atot, EnergyRowT<Cfg>& phase, std::array<int, NX_>& mkx,
            std::array<EnergyRowT<Cfg>, NX_>& a0, std::array<EnergyRowT<Cfg>, NX_>& psi0);

// One g2 peak: the total (times DEG) with its first and second derivatives
// in R (ld >= 1; the phase's second derivative only for ld >= 2), and the
// path table slots X2..X(2 npt) with theirs.  The number of path terms
// follows from c.iw, mx and RCUT (n R <= RCUT); tot and the slots in use are
// rewritten for every point they cover (derivatives are zero without ld).
void g2xas(float R, float deg, const std::array<int, 2>& labels, const EnergyMesh& m,
           const std::array<int, 2>& sets, const EngineControls& c, int mx, float rcut,
           G2Total& tot, PathTable& pt);

}  // namespace korva
