// An independent double-precision build of the two-site problem for the
// dunev tests: the axial propagator from GSL's 3j symbols and the spherical
// Hankel functions, and the pair's total signal by a dense solve of
// 1 - G t on both sites.
#pragma once
#include <Eigen/Dense>
#include <gsl/gsl_sf_coupling.h>

#include <algorithm>
#include <complex>
#include <cstdlib>
#include <vector>

namespace dunev_test {

using cd = std::complex<double>;

// i^(L+1) h_L(z), h_L the spherical Hankel function of the first kind, by
// the upward recurrence (stable for h_L), in double precision.
inline std::vector<cd> hankel_factors(cd z, int lmax2) {
    std::vector<cd> h(static_cast<size_t>(lmax2) + 2);
    const cd I(0, 1);
    h[0] = -I * std::exp(I * z) / z;
    if (lmax2 >= 1) h[1] = -std::exp(I * z) * (z + I) / (z * z);
    for (int n = 1; n + 1 <= lmax2; ++n)
        h[static_cast<size_t>(n) + 1] = (2.0 * n + 1.0) / z * h[static_cast<size_t>(n)] -
                                        h[static_cast<size_t>(n) - 1];
    std::vector<cd> f(static_cast<size_t>(lmax2) + 1);
    cd ip = I;
    for (int L = 0; L <= lmax2; ++L, ip *= I)
        f[static_cast<size_t>(L)] = ip * h[static_cast<size_t>(L)];
    return f;
}

// The axial propagator of projection m0 in double precision from GSL's 3j
// symbols: G(l, l') = -sqrt((2l+1)(2l'+1)) sum_L (2L+1) (l l' L;000)
// (l l' L; m0 -m0 0) (-1)^m0 i^(L+1) h_L(kR).
inline Eigen::MatrixXcd axial(int lmax, int m0, cd k, double R) {
    const auto h = hankel_factors(k * R, 2 * lmax);
    Eigen::MatrixXcd G = Eigen::MatrixXcd::Zero(lmax + 1, lmax + 1);
    for (int l = 0; l <= lmax; ++l)
        for (int lp = 0; lp <= lmax; ++lp) {
            if (std::min(l, lp) < std::abs(m0)) continue;
            cd s = 0;
            for (int L = std::abs(l - lp); L <= l + lp; ++L)
                s += (2.0 * L + 1.0) * gsl_sf_coupling_3j(2 * l, 2 * lp, 2 * L, 0, 0, 0) *
                     gsl_sf_coupling_3j(2 * l, 2 * lp, 2 * L, 2 * m0, -2 * m0, 0) *
                     (m0 % 2 == 0 ? 1.0 : -1.0) * h[static_cast<size_t>(L)];
            G(l, lp) = -std::sqrt((2.0 * l + 1.0) * (2.0 * lp + 1.0)) * s;
        }
    return G;
}

// The pair's total signal at one energy point: with ta, tb the t-matrices
// of the absorber and the backscatterer (l = 0..lm), the element (l0, l0)
// of the inverse of the two-site matrix 1 - G t, summed over the
// projections m0 = -l0..l0, less its unit part, and scaled by
// cfac / ((2 l0 + 1) ta(l0)).
template <class T>
cd dense_total(const std::vector<T>& ta, const std::vector<T>& tb, int lm, int l0, cd k, double R,
               cd cfac) {
    const int n = lm + 1;
    cd sum = 0;
    for (int m0 = 0; m0 <= l0; ++m0) {
        const Eigen::MatrixXcd G = axial(lm, m0, k, R);
        Eigen::MatrixXcd M = Eigen::MatrixXcd::Identity(2 * n, 2 * n);
        for (int l = 0; l <= lm; ++l)
            for (int lp = 0; lp <= lm; ++lp) {
                M(l, n + lp) -= G(l, lp) * cd(tb[static_cast<size_t>(lp)]);
                M(n + l, lp) -= ((l + lp) % 2 == 0 ? 1.0 : -1.0) * G(l, lp) * cd(ta[static_cast<size_t>(lp)]);
            }
        Eigen::VectorXcd e = Eigen::VectorXcd::Zero(2 * n);
        e(l0) = 1.0;
        const Eigen::VectorXcd x = M.partialPivLu().solve(e);
        sum += (m0 == 0 ? 1.0 : 2.0) * (x(l0) - 1.0);
    }
    return cfac / ((2.0 * l0 + 1.0) * cd(ta[static_cast<size_t>(l0)])) * sum;
}

}  // namespace dunev_test
