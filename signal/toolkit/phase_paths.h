// Phase unwrapping along the energy mesh and the path-topology tables that
// fill the slots of the path table.
#pragma once
#include "signal/toolkit/tkbase.h"

namespace korva {

// Makes ph(1..n) continuous against the straight-line continuation with the
// given slope (the path length): a deviation of one turn (4 < |x| <= 10) or
// two turns (10 < |x| <= 16) adds or removes that many 2 pi from this point
// on; a larger deviation prints the "USE A FINER ENERGY MESH" warning and
// keeps the turns counted so far.  n is cut to nd.
void piadj(int nd, int n, const float* ak, float* ph, float slope);

// Labels per path slot in the path table.
inline constexpr int NAT_ = 11;

// Topology tables: two-body sequences (jt = 1..5: 2 jt + 1 entries 1,2,1,..),
// three-body general (sel 0, jt = 1..22) and symmetric (sel 1, jt = 1..13)
// sequences (entries index the labels, 1 = absorber; 0 past the end) and
// multiplicities.
inline constexpr int NT2_ = 5;
inline constexpr int NT3_ = 22;
inline constexpr int NU3_ = 13;
extern const int topo2_nt[NT2_][NAT_];
extern const int topo2_dg[NT2_];
extern const int topo3_nt[NT3_][NAT_];
extern const int topo3_dg[NT3_];
extern const int topo3_nu[NU3_][NAT_];
extern const int topo3_dg1[NU3_];

// Slot i (1..NXD) of a two-body path: nx(i) = nord, len(i) = rl,
// dgn(i) = dg(jt) deg, nat(k, i) = lab[nt(k, jt) - 1], k = 1..nord+1.
// nat is (NAT_, NXD) column-major: nat(k, i) at nat[(k-1) + (i-1)*NAT_];
// the other arrays are indexed [i-1].  An i, jt or nord outside the tables
// prints a message and writes nothing.
void set2(int NXD, const int lab[2], int i, int nord, int jt, float deg, float rl, int* nx,
          int* nat, float* dgn, float* len);

// Slot i of a three-body path: npe(i) = tag, nx(i) = nord, len(i) = rl;
// sel 0 general table, sel 1 symmetric table (degeneracy and labels); any
// other sel leaves degeneracy and labels as they are.
void set3(int sel, int tag, int NXD, const int lab[3], int i, int nord, int jt, float deg,
          float rl, int* npe, int* nx, int* nat, float* dgn, float* len);

}  // namespace korva
