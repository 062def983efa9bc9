// Hankel factor and theta factors of the spherical harmonics.
#include "signal/toolkit/hankel_legendre.h"

#include <algorithm>
#include <cmath>
#include "common/constants.h"

#include "signal/toolkit/src/tkmsg.h"

namespace korva {

// Sum of t_k for k = 0..l, with t_0 = 1, t_1 = al q, t_k = t_{k-1} q (al/k - (k - 1)) and q =
// i/(2z), computed in double. Example: l = 1, al = 2 gives 1 + i/z.
cplx hank(cplx z, int l, float al) {
    if (l <= 0) return cplx(1.0f, 0.0f);
    const cplxd zd(z.real(), z.imag());
    const double ald = al;
    const cplxd q = cplxd(0.0, 1.0) / (2.0 * zd);
    cplxd t = ald * q;
    cplxd sum = 1.0 + t;
    for (int k = 2; k <= l; ++k) {
        t = (t * q) * (ald / k - (k - 1));
        sum += t;
    }
    return cplx(static_cast<float>(sum.real()), static_cast<float>(sum.imag()));
}

namespace {
constexpr double FOURPI = constants::kFourPi14Digits;
}

// Fills ylm[l(l+1) + m] for -l <= m <= l. It may lower the caller's lmax, to LMAX_ or to what fits
// in n, and may clamp the caller's z into [-1, 1].
void legendre(double& z, int n, int& lmax, double* ylm) {
    if (lmax > LMAX_) {
        tk::msg({" DIMENSION ERROR IN SUBROUTINE ", "\"LEGENDRE\"", " SET LMAX_ TO ", lmax});
        lmax = LMAX_;
        tk::msg({" CALCULATION LIMITED TO ANGULAR MOMENTUM ", lmax});
    }
    bool clamped = false;
    if (z > 1.0) {
        tk::msg({" WARNING ORIGINAL VALUE OF Z =", z, " CHANGED INTO 1.D0"});
        z = 1.0;
        clamped = true;
    } else if (z < -1.0) {
        tk::msg({" WARNING ORIGINAL VALUE OF Z =", z, " CHANGED INTO -1.D0"});
        z = -1.0;
        clamped = true;
    }
    if (lmax < 0) return;
    // The output must hold (lmax+1)^2 values: lower lmax to what fits.
    if (static_cast<long>(lmax + 1) * (lmax + 1) > static_cast<long>(n)) {
        // fit is the largest L with (L+1)^2 <= n: n = 10 gives 2, since 9 <= 10 < 16; n = 0 gives
        // -1, and the call returns.
        int fit = n > 0 ? static_cast<int>(std::sqrt(static_cast<double>(n))) - 1 : -1;
        while (fit >= 0 && (fit + 1) * (fit + 1) > n) --fit;
        while ((fit + 2) * (fit + 2) <= n) ++fit;
        tk::msg({" DIMENSION ERROR IN SUBROUTINE ", "\"LEGENDRE\"", " ARRAY LENGTH ", n,
                 " TOO SHORT FOR LMAX =", lmax});
        lmax = fit;
        tk::msg({" CALCULATION LIMITED TO ANGULAR MOMENTUM ", lmax});
        if (lmax < 0) return;
    }
    const double x = z;
    // s = sin theta, set exactly to zero when z was clamped to ±1.
    const double s = clamped ? 0.0 : std::sqrt(std::max(0.0, (1.0 - x) * (1.0 + x)));
    auto at = [&](int l, int m) -> double& { return ylm[l * (l + 1) + m]; };
    // Normalised associated functions by the three-term recurrence in l for
    // each m, started from the sectoral value y(m, m); every step is a
    // contraction, so the values stay accurate for all z and l <= 100.
    double ymm = std::sqrt(1.0 / FOURPI);  // y(0, 0)
    for (int m = 0; m <= lmax; ++m) {
        // Sectoral step: y(m, m) = -sqrt((2m+1)/(2m)) s y(m-1, m-1).
        if (m > 0) ymm = -std::sqrt((2.0 * m + 1.0) / (2.0 * m)) * s * ymm;
        at(m, m) = ymm;
        if (m + 1 <= lmax) {
            at(m + 1, m) = std::sqrt(2.0 * m + 3.0) * x * ymm;
        }
        for (int l = m + 2; l <= lmax; ++l) {
            const double l2 = static_cast<double>(l) * l, m2 = static_cast<double>(m) * m;
            const double a = std::sqrt((4.0 * l2 - 1.0) / (l2 - m2));
            const double lp = static_cast<double>(l - 1);
            const double b = std::sqrt(((lp * lp) - m2) / (4.0 * lp * lp - 1.0));
            at(l, m) = a * (x * at(l - 1, m) - b * at(l - 2, m));
        }
    }
    // Negative m from y(l, -m) = (-1)^m y(l, m).
    for (int l = 1; l <= lmax; ++l)
        for (int m = 1; m <= l; ++m) at(l, -m) = (m % 2 == 0 ? 1.0 : -1.0) * at(l, m);
}

// Each cd[j] of one parity, chosen by id, moves to cd[j-1] times j/div and is then cleared. If
// cd[j] holds the coefficient of x^j, this is a derivative divided by div. id is incremented, so
// the next call takes the other parity and a lower degree.
void derlag(int n, double* cd, int l, int k, int m, int& id) {
    double div = 1.0;
    if (k != 0 && m == 0)
        div = static_cast<double>(k);
    else if (k == 0 && m != 0)
        div = std::sqrt(static_cast<double>(l - m + 1) * static_cast<double>(l + m));
    const int deg = 2 * l - id;
    for (int j = 2 - (id % 2); j <= deg && j < n; j += 2) {
        cd[j - 1] = j * cd[j] / div;
        cd[j] = 0.0;
    }
    id += 1;
}

}  // namespace korva
