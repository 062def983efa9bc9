// The fit-model routines, written once and built for every edition.
//
// They work on the fit state (state.h) of their edition; cards that a routine
// reads itself come from st.in, messages go to standard output and, where
// the program copies them, to the warning file (st.wrn).
#pragma once
#include <istream>
#include <string>

#include <type_traits>

#include "common/checked.h"
#include "common/numerics.h"
#include "fit/fitmodel/state.h"

namespace korva::fit {

// A value the edition can keep: finite, and in the single-precision edition
// within the range of a REAL.
template <class Real>
inline bool usable_real(double v) {
    return std::is_same_v<Real, float> ? korva::fits_float(v) : std::isfinite(v);
}

// Spline coefficient store: 30 per edge, 5 edges.
using Coef = F2<double, NSPC, 5>;

// ------------------------------------------------------------ data files
// Strips a directory part ending in ']' from a 70-character name.
void nome(std::string& name);

// Reads the next absorption data file of the deck block (read_data_file of
// datafile.h), keeps its record in st.piuedge.files, places its points in the
// data mesh from point offset+1 on (energy in eV after the keV rule,
// absorption), and returns the number of data points the file holds.  Points
// beyond the mesh capacity are counted but not kept; the caller reports the
// overflow.  `name` is the file name as opened (reported without its
// directory part).  A file whose energies decrease from one point to the
// next ends the run.
template <class Ed>
int avafile(FitState<Ed>& st, std::istream& file, const std::string& name, int nce, int nca,
            int offset = 0);

// Largest column number a data line may be asked for.
inline constexpr int MAXCOL = 50;

// Re-meshes a one-edge run on a constant k step read from the deck (dk out);
// ans becomes 'N' when the mesh would not be coarser.
template <class Ed>
void meshspe(FitState<Ed>& st, double& dk, char& ans);

// Lagrange interpolation through n points (dy only when ider != 0):
// korva::minterp of common/numerics.h.

// ------------------------------------------------------- edge pre-analysis
template <class Ed>
void alfapre(FitState<Ed>& st, F1<typename Ed::real, 5>& ewl, F1<typename Ed::real, 5>& slope,
             F1<typename Ed::real, 5>& hwl);

// ------------------------------------------------------- background spline
// Gauss elimination with partial pivoting: korva::simq of common/numerics.h
// (solved or singular).

// Weighted least-squares fit of the background coefficients of every edge.
// Returns 0, or the first edge whose solution was not finite: that edge
// keeps its previous coefficients and jump, and no coefficients are listed.
template <class Ed>
int splifit(FitState<Ed>& st, Coef& bss, int ninfo, int mode);

// Background of edge k at point i (energy e) from the coefficients.
template <class Ed>
double spligen(const FitState<Ed>& st, typename Ed::real e, int i, const Coef& bss, int k);

// Background of edge k at energy e with the coefficients taken from the
// parameter vector x (x[j-1] is parameter j) from parameter isp on.
template <class Ed>
double splipar(const FitState<Ed>& st, typename Ed::real e, typename Ed::real nval, const double* x,
               int k, int isp);

// ------------------------------------------------------ parameter mapping
template <class Ed>
void assvar(FitState<Ed>& st, const double* x);

// Crystal set-up of the tied peaks (BCC only); ends the run for a set-up it
// cannot represent.
template <class Ed>
void crys(FitState<Ed>& st, const std::string& crytyp);

}  // namespace korva::fit
