// What every signal engine reads besides its geometry: the energy mesh with
// the scattering data of the run (EnergyMesh), the calculation controls of
// the deck (EngineControls), and the per-point angular-momentum limit that
// every engine derives from the t-matrices (point_l_limits).
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "signal/engines/pathtable.h"

namespace korva {

// The t-matrix table of every phase-shift set: til[set - 1][l][e].
template <class Cfg> using TTableT = std::array<TSliceT<Cfg>, Cfg::NPH>;
using TTable = TTableT<KorvaCfg>;

// Moduli of the t-matrix table, |til[set - 1][l][e]|, kept beside it by a
// run that reads the table (the engines' l-limits read them at every call).
template <class Cfg> using TModSliceT = std::array<std::array<float, Cfg::NE>, Cfg::LM + 1>;
template <class Cfg> using TModTableT = std::array<TModSliceT<Cfg>, Cfg::NPH>;

// Energy mesh and scattering data shared by every engine call of a run.
template <class Cfg>
struct EnergyMeshT {
    int np;                        // energy points
    int l0;                        // final-state angular momentum (core l + 1), 1 or 2
    int lmax;                      // highest l of the t-matrix table
    const CRowT<Cfg>& sqk;         // complex wave numbers (stored convention)
    const CRowT<Cfg>& cfac;        // final-state factor
    const TTableT<Cfg>& til;       // t-matrix table
    const TModTableT<Cfg>* tmod = nullptr;  // its moduli, when the run keeps them
};
using EnergyMesh = EnergyMeshT<KorvaCfg>;

// Calculation controls of the deck, as the engines read them.
struct EngineControls {
    float tlm = 0;   // toll_lmax: relative threshold of the per-point l-limit
    float eps = 0;   // tolerance of the recursion solvers and of the adaptive path count
    int iw = 3;      // working mode 1..4
    int mm = 0;      // Mmax, highest |m| of the angular bases
    int ld = 0;      // derivative flag
    int iout = 2;    // output level
};

// Whether an engine wants one l-limit per site of a point or one for all
// its sites (the largest of them).
enum class LimitScope { per_site, all_sites };

// Per-point l-limits of up to four sites.
struct PointLLimits {
    std::vector<std::array<int, 4>> site;  // [e][s]: per_site only
    std::vector<int> point;                // [e]: largest over the sites
    int top = 0;                           // largest over every point
};

// The l-limit of every energy point: the highest l (at least 2) whose
// t-matrix modulus on some site exceeds toll times the largest modulus met
// so far, a running maximum over every site, l = 0 .. min(lmax, LM), and the
// points up to this one.  The limit is searched from min(lmax, LM) down to 3.
// (The engines once scanned the running maximum from different floors, none,
// 0 or 2; a floor only matters when min(lmax, LM) < 3, where every limit is
// 2 whatever the maximum, so no floor is needed.)
namespace detail {

// point_l_limits over the modulus mod(s, l, e) of site s.
template <class Cfg, class Mod>
PointLLimits l_limits(const Mod& mod, int nsites, int np, int lmax, float toll,
                      LimitScope scope) {
    const int hi = std::min(Cfg::LM, lmax);
    PointLLimits r;
    r.point.assign(static_cast<std::size_t>(std::max(np, 0)), 2);
    if (scope == LimitScope::per_site) r.site.assign(r.point.size(), {2, 2, 2, 2});
    float amx = 0.0f;
    for (int e = 0; e < np; ++e) {
        const auto ue = static_cast<std::size_t>(e);
        for (int s = 0; s < nsites; ++s)
            for (int l = 0; l <= hi; ++l) amx = std::max(amx, mod(s, l, e));
        int big = 2;
        for (int s = 0; s < nsites; ++s) {
            int lim = 2;
            for (int l = hi; l > 2; --l)
                if (mod(s, l, e) > toll * amx) {
                    lim = l;
                    break;
                }
            if (scope == LimitScope::per_site) r.site[ue][static_cast<std::size_t>(s)] = lim;
            big = std::max(big, lim);
        }
        r.point[ue] = big;
        r.top = std::max(r.top, big);
    }
    return r;
}

}  // namespace detail

template <class Cfg>
PointLLimits point_l_limits(const std::array<const TSliceT<Cfg>*, 4>& sites, int nsites, int np,
                            int lmax, float toll, LimitScope scope) {
    return detail::l_limits<Cfg>(
        [&](int s, int l, int e) { return std::abs((*sites[static_cast<std::size_t>(s)])[l][e]); },
        nsites, np, lmax, toll, scope);
}

// The same for the phase-shift sets `sets` (1-based) of the mesh, from the
// moduli it keeps (else from its table).
template <class Cfg>
PointLLimits point_l_limits(const EnergyMeshT<Cfg>& m, const std::array<int, 4>& sets,
                            int nsites, int np, float toll, LimitScope scope) {
    auto set = [&](int s) { return static_cast<std::size_t>(sets[static_cast<std::size_t>(s)] - 1); };
    if (!m.tmod) {
        return detail::l_limits<Cfg>(
            [&](int s, int l, int e) { return std::abs(m.til[set(s)][l][e]); }, nsites, np,
            m.lmax, toll, scope);
    }
    const TModTableT<Cfg>& t = *m.tmod;
    return detail::l_limits<Cfg>([&](int s, int l, int e) { return t[set(s)][l][e]; }, nsites,
                                 np, m.lmax, toll, scope);
}

}  // namespace korva
