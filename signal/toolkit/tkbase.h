// Common conventions of the scattering toolkit.
//
// Scalars: single precision (float, std::complex<float>) unless a routine
// says otherwise.  Matrices are stored column-major with a leading dimension
// (the "declared dimension" of each routine), exactly as the engines build
// them: element (i, j) of a 1-based M x M matrix is a[(i-1) + (j-1)*M].
// Index lists of the sparse solvers use the same layout: in(i, j) is
// in[(i-1) + (j-1)*M] and holds a 1-based column number.  Start indices,
// list entries and basis positions are 1-based, as the engines count them;
// angular-momentum indexed vectors are 0-based (entry l is v[l]).
//
// Routine-owned state (coefficient caches, work vectors) lives for the whole
// run inside the toolkit; no routine is re-entrant.  reset_toolkit_state()
// empties every cache, for tests that need a fresh run.
#pragma once
#include <complex>
#include <cstddef>

namespace korva {

using cplx = std::complex<float>;
using cplxd = std::complex<double>;

// Offset of the 1-based element (i, j) of a column-major matrix with leading
// dimension ld.
constexpr std::size_t cm(int i, int j, int ld) {
    return static_cast<std::size_t>(i - 1) +
           static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(ld);
}

// Empties every cache of the toolkit (3j cache, propagator caches, the error
// word, the azimuth reference of angles()) as at the start of a run.
void reset_toolkit_state();

}  // namespace korva
