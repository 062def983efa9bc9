// Phase unwrapping and path-topology tables.
#include "signal/toolkit/phase_paths.h"
#include "signal/toolkit/float_constants.h"

#include <cmath>

#include "signal/toolkit/src/tkmsg.h"

namespace korva {

// Unwraps ph in place, leaving ph[0] as it is. The mismatch x compares the step predicted by slope
// with the observed step, and c accumulates 2pi corrections. Example: ph = {3, -3} with zero slope
// gives x = 6, so c = 1 and ph[1] becomes about 3.28. A mismatch beyond 16 only warns and leaves c
// unchanged.
void piadj(int nd, int n, const float* ak, float* ph, float slope) {
    const float twopi = kTwoPi;
    if (n > nd) n = nd;
    int c = 0;
    for (int i = 1; i < n; ++i) {
        const float x =
            (ak[i] - ak[i - 1]) * slope + ph[i - 1] - (ph[i] + twopi * static_cast<float>(c));
        if (x > 4.0f && x <= 10.0f)
            c += 1;
        else if (x > 10.0f && x <= 16.0f)
            c += 2;
        else if (x >= -10.0f && x < -4.0f)
            c -= 1;
        else if (x >= -16.0f && x < -10.0f)
            c -= 2;
        else if (std::fabs(x) > 16.0f)
            tk::msg({" ****  WARNING IN SUBROUTINE \"PIADJ\" USE A FINER ENERGY MESH  **** "});
        ph[i] = ph[i] + twopi * static_cast<float>(c);
    }
}

// Row r is a closed path alternating atoms 1 and 2 with 2r + 3 entries, zero-padded to NAT_.
const int topo2_nt[NT2_][NAT_] = {
    {1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 2, 1, 2, 1, 0, 0, 0, 0, 0, 0},
    {1, 2, 1, 2, 1, 2, 1, 0, 0, 0, 0},
    {1, 2, 1, 2, 1, 2, 1, 2, 1, 0, 0},
    {1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1},
};
// Weight of each topo2 row; set2 multiplies it by deg.
const int topo2_dg[NT2_] = {1, 1, 1, 1, 1};

const int topo3_nt[NT3_][NAT_] = {
    {1, 2, 3, 1},          {1, 2, 1, 3, 1},       {1, 2, 3, 2, 1},       {1, 3, 2, 3, 1},
    {1, 2, 1, 2, 3, 1},    {1, 3, 1, 3, 2, 1},    {1, 2, 1, 3, 2, 1},    {1, 3, 1, 2, 3, 1},
    {1, 2, 3, 2, 3, 1},    {1, 2, 1, 2, 1, 3, 1}, {1, 3, 1, 3, 1, 2, 1}, {1, 2, 1, 3, 1, 2, 1},
    {1, 3, 1, 2, 1, 3, 1}, {1, 2, 1, 2, 3, 2, 1}, {1, 3, 1, 3, 2, 3, 1}, {1, 2, 3, 2, 3, 2, 1},
    {1, 3, 2, 3, 2, 3, 1}, {1, 2, 1, 3, 2, 3, 1}, {1, 3, 1, 2, 3, 2, 1}, {1, 2, 3, 1, 2, 3, 1},
    {1, 2, 3, 1, 3, 2, 1}, {1, 3, 2, 1, 2, 3, 1},
};
// Weight of each topo3_nt row, matched by index.
const int topo3_dg[NT3_] = {2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1, 1};

const int topo3_nu[NU3_][NAT_] = {
    {1, 2, 3, 1},          {1, 2, 1, 3, 1},       {1, 2, 3, 2, 1},       {1, 2, 1, 2, 3, 1},
    {1, 2, 1, 3, 2, 1},    {1, 2, 3, 2, 3, 1},    {1, 2, 1, 2, 1, 3, 1}, {1, 2, 1, 3, 1, 2, 1},
    {1, 2, 1, 2, 3, 2, 1}, {1, 2, 3, 2, 3, 2, 1}, {1, 2, 1, 3, 2, 3, 1}, {1, 2, 3, 1, 2, 3, 1},
    {1, 2, 3, 1, 3, 2, 1},
};
// Weight of each topo3_nu row, matched by index.
const int topo3_dg1[NU3_] = {2, 2, 2, 4, 4, 2, 4, 2, 4, 2, 4, 2, 2};

namespace {

// Labels of a sequence; entries beyond the table's sequence are 0 and map to
// no label, so only positions with a table entry are written.
void put_labels(const int* seq, const int* lab, int nlab, int nord, int i, int* nat) {
    // Slot i occupies nat[(i-1)*NAT_ .. i*NAT_). Zero table entries are skipped, so slots past the
    // path keep their old values.
    for (int k = 1; k <= nord + 1 && k <= NAT_; ++k) {
        const int e = seq[k - 1];
        if (e >= 1 && e <= nlab) nat[(k - 1) + (i - 1) * NAT_] = lab[e - 1];
    }
}

// Bounds for i, jt and nord; on failure it gives one message and the caller writes nothing.
bool slot_ok(const char* name, int NXD, int i, int nord, int jt, int njt) {
    if (i >= 1 && i <= NXD && jt >= 1 && jt <= njt && nord >= 0 && nord + 1 <= NAT_) return true;
    tk::msg({" *** ERROR IN SUBROUTINE ", name, " SLOT", i, " TOPOLOGY", jt, " ORDER", nord,
             " OUTSIDE THE TABLES ***"});
    return false;
}

}  // namespace

// Fills slot i with the order, the length, the table weight times deg, and the labels.
void set2(int NXD, const int lab[2], int i, int nord, int jt, float deg, float rl, int* nx,
          int* nat, float* dgn, float* len) {
    if (!slot_ok("\"SET2\"", NXD, i, nord, jt, NT2_)) return;
    nx[i - 1] = nord;
    len[i - 1] = rl;
    dgn[i - 1] = static_cast<float>(topo2_dg[jt - 1]) * deg;
    put_labels(topo2_nt[jt - 1], lab, 2, nord, i, nat);
}

void set3(int sel, int tag, int NXD, const int lab[3], int i, int nord, int jt, float deg,
          float rl, int* npe, int* nx, int* nat, float* dgn, float* len) {
    // sel 1 picks the nu tables; any other sel is checked against NT3_. A sel other than 0 or 1
    // writes npe, nx and len but leaves dgn and nat alone.
    const int njt = sel == 1 ? NU3_ : NT3_;
    if (!slot_ok("\"SET3\"", NXD, i, nord, jt, njt)) return;
    npe[i - 1] = tag;
    nx[i - 1] = nord;
    len[i - 1] = rl;
    if (sel == 0) {
        dgn[i - 1] = static_cast<float>(topo3_dg[jt - 1]) * deg;
        put_labels(topo3_nt[jt - 1], lab, 3, nord, i, nat);
    } else if (sel == 1) {
        dgn[i - 1] = static_cast<float>(topo3_dg1[jt - 1]) * deg;
        put_labels(topo3_nu[jt - 1], lab, 3, nord, i, nat);
    }
}

}  // namespace korva
