// Fourier transform of an EXAFS curve (direct sum, angle-addition recurrence).
#include "fit/fitmodel/fourier.h"

#include <cmath>
#include <complex>

namespace korva::fit {

// With kmin = 3, a point at k = 3.5 lies 1.0 below the end of the lower taper, so w = exp(-1/0.4)
// ≈ 0.082; at k = kmin itself d = 1.5 and w ≈ 0.0036.
double ft_window(double k, double kmin, double kmax) {
    const double c = static_cast<double>(0.4f);
    double w = (k >= kmin && k <= kmax) ? 1.0 : 0.0;
    if (k >= kmin && k < kmin + 1.5) {
        const double d = kmin + 1.5 - k;
        w = std::exp(-d * d / c);
    }
    if (k > kmax - 1.5 && k <= kmax) {
        const double d = k - (kmax - 1.5);
        w = std::exp(-d * d / c);
    }
    return w;
}

template <class R>
void fourier_transform(int first, int last, const R* kcol, const R* curve, double kmin, double kmax,
                       double n, double Rmax, int NR, FtResult& out) {
    // A negative NR is read as zero: one output at R = 0, dR = 0, so the phasor stays 1 and each
    // value is the plain weighted sum.
    const int nr = NR < 0 ? 0 : NR;
    out.im.assign(nr + 1, 0.0);
    out.re.assign(nr + 1, 0.0);
    out.rr.assign(nr + 1, 0.0);
    out.mod.assign(nr + 1, 0.0);
    const double dR = nr > 0 ? Rmax / nr : 0.0;
    for (int m = 0; m <= nr; ++m) out.rr[m] = m * Rmax / (nr > 0 ? nr : 1);

    std::vector<std::complex<double>> acc(nr + 1, {0.0, 0.0});
    for (int j = first; j <= last; ++j) {
        const double k = kcol[j - 1];
        double kprev;
        if (j > 1) {
            kprev = kcol[j - 2];
        } else {
            // No mesh point before the first: take the step to the next one.
            kprev = last > j ? k - (static_cast<double>(kcol[j]) - k) : k;
        }
        const double w = ft_window(k, kmin, kmax);
        // Points outside the window add nothing, so the R loop is skipped for them.
        if (w == 0) continue;
        const double c = static_cast<double>(curve[j - 1]) * std::pow(k, n) * w * (k - kprev);
        if (c == 0) continue;
        // exp(2 i R_m k) = z^m; the phasor is rebuilt from sin/cos every 64
        // steps so the rounding of the products cannot accumulate.
        const std::complex<double> z(std::cos(2 * dR * k), std::sin(2 * dR * k));
        std::complex<double> p(1.0, 0.0);
        for (int m = 0; m <= nr; ++m) {
            // At m = 64, 128, ... the phasor restarts from rr[m], the same R the outputs report.
            if (m % 64 == 0 && m > 0) {
                const double a = 2 * out.rr[m] * k;
                p = {std::cos(a), std::sin(a)};
            }
            acc[m] += c * p;
            p *= z;
        }
    }
    for (int m = 0; m <= nr; ++m) {
        out.re[m] = acc[m].real();
        out.im[m] = acc[m].imag();
        out.mod[m] = std::sqrt(out.im[m] * out.im[m] + out.re[m] * out.re[m]);
    }
}

// Both real types are built: double and float meshes share the one summation, carried out in
// double.
template void fourier_transform<double>(int, int, const double*, const double*, double, double, double,
                                        double, int, FtResult&);
template void fourier_transform<float>(int, int, const float*, const float*, double, double, double,
                                       double, int, FtResult&);

}  // namespace korva::fit
