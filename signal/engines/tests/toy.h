// Small scattering models for the engine tests, built directly as the
// tables the reader would store (wave numbers, t-matrix slices and the
// final-state factor with the stored sign convention).
//
// Toy model: the absorber scatters only in l = 1, the backscatterer only in
// l = 0, and the core state has Lin = 0 (l0 = 1).  Then only the m0 = 0
// projection couples the two atoms and the two-site inverse is a scalar
// continued fraction, so the two-body signal has a closed form:
//   gamma2 = -cfac h1^2 tB / (1 + 3 h1^2 tA tB),
//   X(2n)  = -cfac h1^2 tB (-3 h1^2 tA tB)^(n-1),
// with h1 = e^{i rho} (1 + i/rho) / rho, rho = k R.
#pragma once
#include <cmath>
#include <complex>
#include <memory>

#include "signal/engines/engine_inputs.h"

namespace korva_test {

using cd = std::complex<double>;

struct Model {
    int np = 40;
    double kmin = 0.6, kmax = 2.4;   // inverse Bohr
    double path = 30.0;              // free path, Bohr (Im k = 1/path)
    korva::CRow sqk{};
    korva::CRow cfac{};
    // Phase set 1 is the absorber (ta), set 2 the backscatterer (tb).
    std::unique_ptr<korva::TTable> til = std::make_unique<korva::TTable>();
    korva::TSlice* ta = &(*til)[0];
    korva::TSlice* tb = &(*til)[1];
    int lmax = 2;
    korva::EnergyMesh mesh(int l0 = 1) const { return {np, l0, lmax, sqk, cfac, *til}; }
};

inline double kval(const Model& m, int e) {
    return m.kmin + (m.kmax - m.kmin) * e / (m.np - 1);
}

inline cd tmat(cd delta) { return std::exp(cd(0, 1) * delta) * std::sin(delta); }

// Phase shifts of the toy model.
inline double toy_delta_a(double k) { return 1.3 + 0.05 * k; }  // absorber, l = 1
inline double toy_delta_b(double k) { return 1.5 - 0.05 * k; }  // backscatterer, l = 0

// Toy model with every t scaled by lambda.
inline Model toy(double lambda = 1.0) {
    Model m;
    for (int e = 0; e < m.np; ++e) {
        const double k = kval(m, e);
        m.sqk[e] = korva::cf(static_cast<float>(k), static_cast<float>(1.0 / m.path));
        m.cfac[e] = korva::cf(std::exp(cd(0, 2.0 * toy_delta_a(k))));
        (*m.ta)[1][e] = korva::cf(lambda * tmat(toy_delta_a(k)));
        (*m.tb)[0][e] = korva::cf(lambda * tmat(toy_delta_b(k)));
    }
    return m;
}

// Scatterers in many l with the phase shifts of a small sphere (radius
// a = 1 Bohr): delta_l = c x^(2l+1) / ((2l+1)!! (2l-1)!!), x = k a, c = 0.8
// for the absorber and 0.6 for the backscatterer, so that they fall off fast
// beyond l ~ k a as real phase shifts do; every t scaled by lambda.
inline Model weak(double lambda = 1.0, int lmax = 8) {
    Model m;
    m.lmax = lmax;
    auto delta = [](double c, int l, double x) {
        double v = c * x;
        for (int j = 1; j <= l; ++j) v *= x * x / ((2.0 * j + 1) * (2.0 * j - 1));
        return v;
    };
    for (int e = 0; e < m.np; ++e) {
        const double k = kval(m, e);
        m.sqk[e] = korva::cf(static_cast<float>(k), static_cast<float>(1.0 / m.path));
        m.cfac[e] = korva::cf(std::exp(cd(0, 2.0 * delta(0.8, 1, k))));
        for (int l = 0; l <= lmax; ++l) {
            (*m.ta)[l][e] = korva::cf(lambda * tmat(delta(0.8, l, k)));
            (*m.tb)[l][e] = korva::cf(lambda * tmat(delta(0.6, l, k)));
        }
    }
    return m;
}

// Closed form of the toy model (double precision, from the stored values).
struct ToyClosed {
    cd total;
    cd path[6];
};

inline ToyClosed toy_closed(const Model& m, int e, double R) {
    const cd k(m.sqk[e].real(), m.sqk[e].imag());
    const cd rho = k * R;
    const cd h1 = std::exp(cd(0, 1) * rho) * (1.0 + cd(0, 1) / rho) / rho;
    const cd tA((*m.ta)[1][e].real(), (*m.ta)[1][e].imag());
    const cd tB((*m.tb)[0][e].real(), (*m.tb)[0][e].imag());
    const cd cf(m.cfac[e].real(), m.cfac[e].imag());
    ToyClosed c;
    const cd q = 3.0 * h1 * h1 * tA * tB;
    c.total = -cf * h1 * h1 * tB / (1.0 + q);
    cd x = -cf * h1 * h1 * tB;
    for (int n = 0; n < 6; ++n) {
        c.path[n] = x;
        x *= -q;
    }
    return c;
}

}  // namespace korva_test
