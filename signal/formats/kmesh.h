// Output k mesh (inverse Angstrom) and the interpolation of signals onto it.
#pragma once
#include <array>
#include <functional>
#include <vector>
#include "common/deck.h"
#include "common/numerics.h"
#include "signal/toolkit/config.h"

namespace korva {

inline constexpr int INTERP_ORDER = 4;  // points of the Lagrange window

// The two deck cards of the output k mesh as typed: K_MIN, K_MAX, DK
// (inverse Angstrom) and the energy offset (Rydberg).
struct KMeshCards {
    float akmin = 0, akmax = 0, dk = 0;
    float etheo = 0;
};

template <class Cfg>
class KMeshT;
template <class Cfg>
class EnergyPoints;

// The energy mesh e of mke points as the output k mesh is built on it: the
// one place its size is checked.  Ends the run, with the configuration's
// program named, when fewer than INTERP_ORDER points exist (or more than
// Cfg::NE).  A program checks as soon as its energy mesh is final (after the
// NEP cut), before anything that assumes a mesh.
template <class Cfg>
EnergyPoints<Cfg> energy_points(int mke, const std::array<float, Cfg::NE>& e);

template <class Cfg>
class EnergyPoints {
public:
    int mke() const { return mke_; }
    const std::array<float, Cfg::NE>& e() const { return *e_; }

private:
    friend EnergyPoints energy_points<Cfg>(int, const std::array<float, Cfg::NE>&);
    EnergyPoints(int mke, const std::array<float, Cfg::NE>& e) : mke_(mke), e_(&e) {}
    int mke_;
    const std::array<float, Cfg::NE>* e_;
};

// Builds the output k mesh from the deck's values on the energy points: k
// of every energy point, clipping to the energy mesh and to Cfg::NPI, the
// mesh itself and the first node of every interpolation window, with the
// messages of each adjustment.  Ends the run when the mesh is empty
// (dk <= 0, K_MIN above K_MAX).
template <class Cfg>
KMeshT<Cfg> build_kmesh(const KMeshCards& cards, const EnergyPoints<Cfg>& points);

// The output k mesh of one run and everything the interpolation onto it
// needs.  Only build_kmesh makes one; afterwards it is read, never changed:
// the run keeps a single copy and its users take it by const reference.
// A default mesh has no points (the state before the deck's mesh cards).
template <class Cfg>
class KMeshT {
public:
    KMeshT() = default;

    float akmin() const { return akmin_; }  // first output k, after clipping
    float akmax() const { return akmax_; }  // K_MAX after clipping (not always a mesh point)
    float dk() const { return dk_; }        // step
    float etheo() const { return etheo_; }  // energy offset, Rydberg, after any reset
    const std::array<float, Cfg::NE>& ak() const { return ak_; }  // k of every energy point
    int npi() const { return npi_; }                                // output points
    const std::array<float, Cfg::NPI>& aki() const { return aki_; } // the output k values
    // First energy point (1-based) of the interpolation window of each output point.
    const std::array<int, Cfg::NPI>& jxf() const { return jxf_; }

private:
    friend KMeshT build_kmesh<Cfg>(const KMeshCards&, const EnergyPoints<Cfg>&);

    float akmin_ = 0, akmax_ = 0, dk_ = 0;
    float etheo_ = 0;
    std::array<float, Cfg::NE> ak_{};
    int npi_ = 0;
    std::array<float, Cfg::NPI> aki_{};
    std::array<int, Cfg::NPI> jxf_{};
};
using KMesh = KMeshT<KorvaCfg>;

// Prompts for and reads the output k mesh card and the energy offset card
// from the program's deck, then builds the mesh on the energy points (see
// build_kmesh), for any build configuration (config.h: its prompts, its k
// scale constants and its rule for an offset below the first energy).
template <class Cfg>
KMeshT<Cfg> interpmesh(const Deck& deck, const EnergyPoints<Cfg>& points);

// A sin(phi) of one signal (amplitude and continuous phase on the energy
// mesh, valid for the first mk points) on the output k mesh, into xin, and
// added to sum.  Zero beyond the signal's last point; a signal without
// points gives a warning and zeros (the sum is left alone).
template <class Cfg>
void interpchin(const KMeshT<Cfg>& km, const std::array<float, Cfg::NE>& amp,
                const std::array<float, Cfg::NE>& phase, int mk,
                std::array<float, Cfg::NPI>& xin, std::array<float, Cfg::NPI>& sum);

// One curve for interpchin_all: its signal, where it goes, and what is
// printed just before it (may be empty).
template <class Cfg>
struct CurveJob {
    const std::array<float, Cfg::NE>* amp = nullptr;
    const std::array<float, Cfg::NE>* phase = nullptr;
    int mk = 0;
    std::array<float, Cfg::NPI>* xin = nullptr;
    std::function<void()> before;
};

// interpchin of every curve, the curves on the pool's threads: their lines
// come out in their order and each curve joins `sum` in that order, as one
// by one.  The destinations must be distinct.
template <class Cfg>
void interpchin_all(const KMeshT<Cfg>& km, const std::vector<CurveJob<Cfg>>& jobs,
                    std::array<float, Cfg::NPI>& sum);

// Lagrange interpolation of the output k mesh: korva::minterp of
// common/numerics.h, in single precision.

}  // namespace korva
