// Run-long work storage of the four-body engine: the scattering matrices of
// the site sets, kept between points and calls so only their off-diagonal
// blocks are rewritten, their transposes (written at assembly for the
// solver's transposed products), the propagator matrix of the current bond
// and the Legendre factors of the bonds.  Exposed for the tests, which check
// the solver on the very matrices the engine builds.
#pragma once
#include <array>
#include <vector>

#include "signal/engines/g4/g4.h"
#include "signal/toolkit/tkbase.h"
#include "common/zero_block.h"

namespace korva {

inline constexpr int G4_NG = 257;     // order of the propagator matrix
inline constexpr int G4_NYLM = 2025;  // Legendre factors per bond, l <= 44
inline constexpr int G4_LYLM = 44;

// The matrices have room for their declared order and start as zeros that
// are never written; a point stores a matrix at its own order (leading
// dimension sites * ndim), so only the pages of that order are mapped.
struct G4Work {
    ZeroBlock<cplx> gt;     // room G4_ND4^2: sites 0, A, B, C
    ZeroBlock<cplx> gt124;  // room G4_ND3^2: sites 0, A, C
    ZeroBlock<cplx> gt134;  // room G4_ND3^2: sites 0, B, C
    ZeroBlock<cplx> gt14;   // room G4_ND2^2: sites 0, C
    // Transposes of gt, gt124, gt134, gt14 over their active order, leading
    // dimension sites * ndim (only the off-diagonal blocks and the main
    // diagonal are written), each with room for its matrix's declared order.
    ZeroBlock<cplx> gtT, gt124T, gt134T, gt14T;
    ZeroBlock<cplx> gg;     // room G4_NG^2: propagator of one bond (stored at its own order)
    std::vector<float> ylm;   // 5 x G4_NYLM: bonds 2..6
    std::array<std::array<float, NER_>, 14> ytot{};  // report table by kind
    // Basis of the last computed point (for the tests).
    int ndim = 0, lm = 0;
    // l and m of each basis position (1-based) of the last computed point.
    std::array<int, G4_NG + 1> lof{}, mof{};
    // Call of the last point this block held, and the basis size whose
    // layout the unit diagonal blocks of gt, gt124, gt134, gt14 hold (-1:
    // none; their main diagonals are set with the layout).
    unsigned call = 0;
    std::array<int, 4> layout{-1, -1, -1, -1};
    void allocate();
};

G4Work& g4_work();

// Basis size of the l-limit lm and largest |m| mmax.
int g4_ndim(int lm, int mmax);

}  // namespace korva
