// Three-body engines: the irreducible signal of a triangle of atoms around
// the photoabsorber, as an explicit sum of its multiple-scattering paths of
// three to six legs (g3x) and to all orders by recursion on the three-site
// scattering matrix (g3f), and the g3 peak driver (g3xas) that runs both for
// every photoabsorber permutation and displaced geometry of a peak, forms
// the derivatives in the peak coordinates and fills the kind arrays and the
// path table.
#pragma once
#include <array>

#include "signal/engines/engine_inputs.h"
#include "signal/toolkit/point_pool.h"

namespace korva {

inline constexpr int NK3_ = 9;      // signal kinds of a g3 peak
inline constexpr int G3_LM_ = 24;   // highest l of the three-body engines (LM_)
inline constexpr int G3_MM_ = 7;    // highest |m| of a site basis (M_)
inline constexpr int G3_NB_ = 319;  // channels of one site at l 24, |m| 7
inline constexpr int G3_ND_ = 957;  // order of the three-site matrix
inline constexpr int G3_MF_ = 3;    // projections |m0| of the final state (MF_)
inline constexpr int G3_NPATH = 17; // three-body paths of one permutation, X3..X6

// The nine signal kinds of a g3 peak: 1 P1G, 2 P2G, 3 P2L, 4 P2E, 5 P3G,
// 6 P3L, 7 P3E, 8 TGA, 9 TET (index kind - 1).
struct G3Kinds {
    std::array<bool, NK3_> ngf{};        // kind computed
    std::array<int, NK3_> mkg{};         // valid energy points
    std::array<EnergyRow, NK3_> at{};    // amplitude
    std::array<EnergyRow, NK3_> ft{};    // continuous phase
    std::array<DerivRows, NK3_> at1{};   // amplitude derivative columns 0..2
    std::array<DerivRows, NK3_> ft1{};   // phase derivative columns 0..2
};

// One g3 peak as the deck gives it (coordinate type 1).
struct G3Peak {
    std::array<float, 3> q{};                        // Q1, Q2 (Bohr), Q3 (degrees)
    int npph = 1;                                    // permutation records, 1..3
    std::array<int, 3> mph{};                        // photoabsorber vertex per record
    float deg = 0;                                   // peak degeneracy DEG
    std::array<float, 3> dgp{};                      // weight per record
    float ad2 = 0;                                   // two-body degeneracy
    std::array<std::array<int, 3>, 3> labels{};      // [record][vertex]
    std::array<std::array<int, 3>, 3> sets{};        // [record][vertex], 1-based
};

// Clamps the highest path order of the three-body expansion to 3..6, with
// the engine's messages at output level 1 or more.
void g3_clamp_order(int& ncut, int iout);

// Cuts the highest l of a three-body call to the tables (l <= 24), with the
// named engine's messages at output level 1 or more.
int g3_clamp_angular_range(int lmm, int iout, const char* engine);

// Theta factors of one bond angle (cosine z) up to l = 2 lmm, computed in
// double precision and kept in single precision: (2 G3_LM_ + 1)^2 entries.
void g3_theta_factors(float z, int lmm, float* y);

// Path terms X3..X6 of one permutation: the triangle with the absorber at
// the origin, i at (x1p, 0), j at (x2p, y2p) (Bohr); phase sets ip of the
// absorber, i and j (1-based).  Reads ctl.tlm, ctl.mm and ctl.iout.  flag 1 for an i <-> j
// symmetric triangle (10 paths), 0 otherwise (17 paths), fewer when ncut < 6 (clamped in place
// to 3..6). Appends its paths to slots npt .. of pt (their adg already set), writing amplitude,
// phase and mkx; npt grows by the number of paths.  npx is the point count: 0 asks the routine to
// choose it (and to fill every mkx when mkx[0] is 0).  Nothing is written beyond the NX_ slots.
void g3x(float x1p, float x2p, float y2p, const std::array<int, 3>& ip, const EnergyMesh& m,
         const EngineControls& ctl, int& ncut, int flag, int& npt, PathTable& pt, int& npx);

// g3x up to its point loop, which it returns with the rest of the call: run
// by for_points_of, alone or beside other calls' points.  Everything the
// arguments refer to must outlive the loop's finish.
PointLoop g3x_points(float x1p, float x2p, float y2p, const std::array<int, 3>& ip,
                     const EnergyMesh& m, const EngineControls& ctl, int& ncut, int flag,
                     int& npt, PathTable& pt, int& npx);

// Total three-body signal of one permutation (absorber at vertex mph) at
// one geometry: gamma3 (weight adp) and, for mph 2 or 3, the two-body signal
// of the long side (weight ad2) and eta3 = gamma3 + long side / add2, into
// the kinds of that vertex.  nek is the point count (0: the routine chooses
// it and sets mkg of every kind).  Reads ctl.tlm, ctl.eps,
// ctl.mm and ctl.iout.
void g3f(float x1p, float x2p, float y2p, int mph, float adp, float ad2, float add2,
         const std::array<int, 3>& ip, const EnergyMesh& m, const EngineControls& ctl, int& nek,
         G3Kinds& k);

// g3f up to its point loop, which it returns with the rest of the call (as
// g3x_points).
PointLoop g3f_points(float x1p, float x2p, float y2p, int mph, float adp, float ad2, float add2,
                     const std::array<int, 3>& ip, const EnergyMesh& m,
                     const EngineControls& ctl, int& nek, G3Kinds& k);

// Everything one g3 peak gives: the kinds with their derivatives and the
// path table.  mx is the caller's highest path order, clamped in place to
// 3..6 when path terms are computed.
void g3xas(const G3Peak& pk, const EnergyMesh& m, const EngineControls& c, int& mx, G3Kinds& k,
           PathTable& pt);

}  // namespace korva
