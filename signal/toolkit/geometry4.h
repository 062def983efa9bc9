// Bond description of a small cluster of atoms and the g4 kind-slot index.
#pragma once
#include "signal/toolkit/tkbase.h"

namespace korva {

// For atoms 1..n at (x, y, z) (Bohr): bond 1 = (1, 2) is the axis; then the
// pairs (i, j), i = 1..n, j = max(i+1, 3)..n, numbered 2, 3, ...  For each
// bond: length rr, cosine cfi of its angle with the axis, azimuth theta
// (radians, [0, 2 pi)) about the axis measured from a reference direction
// set once per run by the first bond not parallel to the axis.  flt is true
// when some azimuth is non-zero.  Prints one " BOND" line per bond (up to
// 50).  Arrays rr, cfi, theta hold nb entries; x, y, z nd entries; bonds or
// atoms beyond them are not computed (a message names the limit).
void angles(int nd, int nb, int n, const float* x, const float* y, const float* z, float* rr,
            float* cfi, float* theta, bool& flt);

// Path-table slot of g4 signal letter c (1..5 = G, S, F, L, E) and
// permutation i (1..4): c + (0, 5, 7, 9)[i]; 0 for i outside 1..4.
int indice(int c, int i);

}  // namespace korva
