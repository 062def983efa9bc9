// Small scattering models for the three-body engine tests, held as the
// tables the phase-shift reader stores: complex wave numbers with the
// damping in the imaginary part, a t-matrix table per phase set and the
// final-state factor.
#pragma once
#include <gtest/gtest.h>

#include "common/testing/korva_test.h"
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "signal/engines/g3/g3.h"

namespace g3test {

using cd = std::complex<double>;
using korva::cf;

struct Model {
    int np = 16;
    int l0 = 1;
    int lmax = 2;
    double kmin = 0.9, kmax = 3.0, path = 12.0;
    korva::CRow sqk{};
    korva::CRow cfac{};
    std::unique_ptr<korva::TTable> til = std::make_unique<korva::TTable>();
    korva::EnergyMesh mesh() const { return korva::EnergyMesh{np, l0, lmax, sqk, cfac, *til}; }
    double k(int e) const { return kmin + (kmax - kmin) * e / (np - 1); }
};

inline cd tmat(double delta) { return std::exp(cd(0, delta)) * std::sin(delta); }

inline void set_mesh(Model& m) {
    for (int e = 0; e < m.np; ++e)
        m.sqk[e] = cf(static_cast<float>(m.k(e)), static_cast<float>(1.0 / m.path));
}

// Toy triangle: the absorber (set 1) scatters only in l = 1, the
// neighbours (sets 2 and 3) only in l = 0; l0 = 1.
inline std::unique_ptr<Model> toy(double lambda = 1.0) {
    auto m = std::make_unique<Model>();
    set_mesh(*m);
    for (int e = 0; e < m->np; ++e) {
        const double k = m->k(e);
        const double da = 0.6 + 0.15 * k;
        m->cfac[e] = cf(std::exp(cd(0, 2.0 * da)));
        (*m->til)[0][1][e] = cf(lambda * tmat(da));
        (*m->til)[1][0][e] = cf(lambda * tmat(1.1 - 0.10 * k));
        (*m->til)[2][0][e] = cf(lambda * tmat(0.9 - 0.05 * k));
    }
    return m;
}

// Weak scatterers in every l up to lmax, three different sets (and set 4
// equal to set 2), every t scaled by lambda.
inline std::unique_ptr<Model> weak(double lambda, int lmax, int l0 = 1) {
    auto m = std::make_unique<Model>();
    m->lmax = lmax;
    m->l0 = l0;
    set_mesh(*m);
    const double amp[4] = {0.5, 0.4, 0.3, 0.4};
    for (int e = 0; e < m->np; ++e) {
        const double k = m->k(e);
        for (int s = 0; s < 4; ++s)
            for (int l = 0; l <= lmax; ++l) {
                const double d = amp[s] * std::exp(-0.45 * l) * (1 + 0.1 * k) * (1 + 0.05 * s * l);
                (*m->til)[s][l][e] = cf(lambda * tmat(d));
            }
        const double d0 = amp[0] * std::exp(-0.45 * l0) * (1 + 0.1 * k);
        m->cfac[e] = cf(std::exp(cd(0, 2.0 * d0)));
    }
    return m;
}

using korva_test::capture_stdout;

// Base of the engine suites.  The one-off set-up every suite shares is the
// process's run-long coefficient tables (3j and propagator coefficients,
// filled up to the table limits by the first engine call): one small call
// of both engines fills them once per suite, which runs as one test process,
// so each case then costs only its own work.
class EngineSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto m = weak(0.5, 4);
        auto K = std::make_unique<korva::G3Kinds>();
        auto pt = std::make_unique<korva::PathTable>();
        const korva::EngineControls c{.tlm = 0.0f, .eps = 1e-6f, .mm = 4, .iout = 0};
        capture_stdout([&] {
            int nek = 0, ncut = 6, npt = 0, npx = 0;
            korva::g3f(4.2f, 1.1f, 3.6f, 2, 1.0f, 1.0f, 1.0f, {1, 2, 3}, m->mesh(), c, nek, *K);
            korva::g3x(4.2f, 1.1f, 3.6f, {1, 2, 3}, m->mesh(), c, ncut, 0, npt, *pt, npx);
        });
    }
};

inline cd polar_of(float a, float f) {
    return std::polar(static_cast<double>(a), static_cast<double>(f));
}

}  // namespace g3test
