// Bond lengths, polar cosines and azimuths of a small cluster.
#include "signal/toolkit/geometry4.h"
#include "signal/toolkit/float_constants.h"

#include <cmath>

#include "signal/toolkit/toolkit_state.h"
#include "signal/toolkit/src/tkmsg.h"

namespace korva {

// The azimuth reference of angles(): the first bond's frame, kept for the
// run.
struct tk::AnglesCache {
    // Unit vector perpendicular to the first bond, taken from the first later bond that is not
    // collinear with it. jtheta becomes 1 once it is set, and both persist across calls until
    // reset.
    float xt0[3] = {0.0f, 0.0f, 0.0f};
    int jtheta = 0;
};

namespace {

tk::AnglesCache& ast() { return toolkit_state().angles(); }

void bond_line(int b, int i, int j, float r, float c, float t) {
    tk::msgf("(1X,' BOND ',I4,'   ATOMS',2I4,'   R=',F10.5,'   COS(FI)=', F10.5,'  THETA=',F10.5)",
             {b, i, j, r, c, t});
}

}  // namespace

namespace tk {
AnglesCache* new_angles() { return new AnglesCache(); }
void delete_angles(AnglesCache* c) { delete c; }
void reset_angles(AnglesCache& c) { c = AnglesCache{}; }
}  // namespace tk

// Bond 1 (atoms 1-2) is the polar axis. Every other pair gets its length, its cosine to that axis,
// and the azimuth of its perpendicular part measured from xt0 within [0, 2pi). flt is set when any
// azimuth is nonzero.
void angles(int nd, int nb, int n, const float* x, const float* y, const float* z, float* rr,
            float* cfi, float* theta, bool& flt) {
    tk::AnglesCache& s = ast();
    flt = false;
    // Too many atoms is reported and then handled by lowering n to nd.
    if (n > nd) {
        tk::msg({" *** ERROR IN SUBROUTINE \"ANGLES\": ATOMS", n, " ABOVE ARRAY LENGTH", nd, " ***"});
        n = nd;
    }
    if (n < 2 || nb < 1) return;
    const int need = n * (n - 1) / 2;
    // Too few bond slots is only reported; the loop stops writing once b passes nb.
    if (need > nb)
        tk::msg({" *** ERROR IN SUBROUTINE \"ANGLES\": BONDS", need, " ABOVE ARRAY LENGTH", nb,
                 " ***"});
    float zz[3] = {x[1] - x[0], y[1] - y[0], z[1] - z[0]};
    rr[0] = std::sqrt(zz[0] * zz[0] + zz[1] * zz[1] + zz[2] * zz[2]);
    cfi[0] = 1.0f;
    theta[0] = 0.0f;
    for (float& v : zz) v /= rr[0];
    bond_line(1, 1, 2, rr[0], cfi[0], theta[0]);
    int b = 1;
    for (int i = 1; i <= n; ++i) {
        // j starts at 3 for i = 1 and 2, so pair (1,2), already bond 1, is skipped. n = 4 gives
        // (1,2), (1,3), (1,4), (2,3), (2,4), (3,4): six bonds.
        for (int j = (i + 1 > 3 ? i + 1 : 3); j <= n; ++j) {
            ++b;
            if (b > nb) return;
            const int bi = b - 1;
            float u[3] = {x[j - 1] - x[i - 1], y[j - 1] - y[i - 1], z[j - 1] - z[i - 1]};
            rr[bi] = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
            for (float& v : u) v /= rr[bi];
            float c = u[0] * zz[0] + u[1] * zz[1] + u[2] * zz[2];
            // The clamp keeps rounding from pushing the cosine past ±1.
            if (c > 1.0f) c = 1.0f;
            if (c < -1.0f) c = -1.0f;
            cfi[bi] = c;
            float xt[3] = {u[0] - c * zz[0], u[1] - c * zz[1], u[2] - c * zz[2]};
            const float len = std::sqrt(xt[0] * xt[0] + xt[1] * xt[1] + xt[2] * xt[2]);
            if (len > 0.0f)
                for (float& v : xt) v /= len;
            // Bonds before the reference is found, including bonds collinear with the axis, get
            // azimuth 0.
            if (s.jtheta == 0) {
                theta[bi] = 0.0f;
                if (std::fabs(c) != 1.0f) {
                    for (int q = 0; q < 3; ++q) s.xt0[q] = xt[q];
                    s.jtheta = 1;
                }
            } else {
                const float xx = s.xt0[0] * xt[0] + s.xt0[1] * xt[1] + s.xt0[2] * xt[2];
                // A cosine outside [-1, 1] from rounding is treated as 0 or pi.
                if (xx > 1.0f) {
                    theta[bi] = 0.0f;
                } else if (xx < -1.0f) {
                    theta[bi] = kPi;
                    flt = true;
                } else {
                    float a = std::acos(xx);
                    const float cr[3] = {s.xt0[1] * xt[2] - s.xt0[2] * xt[1],
                                         s.xt0[2] * xt[0] - s.xt0[0] * xt[2],
                                         s.xt0[0] * xt[1] - s.xt0[1] * xt[0]};
                    // A negative sign of (xt0 × xt)·axis gives 2pi - a, so azimuths run once round
                    // the axis.
                    const float tp = cr[0] * zz[0] + cr[1] * zz[1] + cr[2] * zz[2];
                    if (a != 0.0f && tp < 0.0f) a = kTwoPi - a;
                    theta[bi] = a;
                    if (a != 0.0f) flt = true;
                }
            }
            // Only the first 50 bonds are printed.
            if (b <= 50) bond_line(b, i, j, rr[bi], cfi[bi], theta[bi]);
        }
    }
}

// Returns c plus 0, 5, 7 or 9 for i = 1..4; any other i gives 0 whatever c is.
int indice(int c, int i) {
    static const int ind[4] = {0, 5, 7, 9};
    if (i < 1 || i > 4) return 0;
    return c + ind[i - 1];
}

}  // namespace korva
