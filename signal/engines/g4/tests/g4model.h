// Scattering models for the four-body tests, stored as the reader would
// store them (wave numbers and final-state factor per point, t-matrix table
// by phase set), and small helpers.
#pragma once
#include <gtest/gtest.h>

#include "common/testing/korva_test.h"
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

#include "signal/engines/g4/g4.h"

namespace g4test {

using cd = std::complex<double>;
using korva::cf;

struct Model {
    int np = 6;
    double kmin = 1.0, kmax = 2.6;  // inverse Bohr
    double path = 12.0;             // free path (Im k = 1/path)
    int lmax = 4;
    korva::CRow sqk{};
    korva::CRow cfac{};
    std::unique_ptr<korva::TTable> til = std::make_unique<korva::TTable>();
    // The mesh of the model with l0 = 1.
    korva::EnergyMesh mesh() const { return korva::EnergyMesh{np, 1, lmax, sqk, cfac, *til}; }
};

inline double kval(const Model& m, int e) {
    return m.np == 1 ? m.kmin : m.kmin + (m.kmax - m.kmin) * e / (m.np - 1);
}

inline cd tmat(double d) { return std::exp(cd(0, 1) * d) * std::sin(d); }

// Phase sets 1..4 scatter in every l up to lmax with phase shifts
// a_s exp(-l/2) (1 + 0.1 k); the final state follows set 1 at l0 = 1.
inline Model weak(int np = 6, int lmax = 4, double strength = 1.0, double kmin = 1.0) {
    Model m;
    m.kmin = kmin;
    m.np = np;
    m.lmax = lmax;
    const double amp[4] = {0.9 * strength, 0.6 * strength, 0.75 * strength, 0.5 * strength};
    for (int e = 0; e < np; ++e) {
        const double k = kval(m, e);
        m.sqk[e] = cf(static_cast<float>(k), static_cast<float>(1.0 / m.path));
        m.cfac[e] = cf(std::exp(cd(0, 2.0 * amp[0] * std::exp(-0.5) * (1 + 0.1 * k))));
        for (int s = 0; s < 4; ++s)
            for (int l = 0; l <= lmax; ++l)
                (*m.til)[s][l][e] =
                    cf(tmat(amp[s] * std::exp(-0.5 * l) * (1 + 0.1 * k)));
    }
    return m;
}

// Toy model: set 1 (the absorber) scatters only in l = 1, set 2 only in
// l = 0; the table holds l up to 2.
inline double toy_da(double k) { return 0.6 + 0.15 * k; }
inline double toy_db(double k) { return 1.1 - 0.10 * k; }
inline Model toy(int np = 5) {
    Model m;
    m.np = np;
    m.lmax = 2;
    for (int e = 0; e < np; ++e) {
        const double k = kval(m, e);
        m.sqk[e] = cf(static_cast<float>(k), static_cast<float>(1.0 / m.path));
        m.cfac[e] = cf(std::exp(cd(0, 2.0 * toy_da(k))));
        (*m.til)[0][1][e] = cf(tmat(toy_da(k)));
        (*m.til)[1][0][e] = cf(tmat(toy_db(k)));
    }
    return m;
}

// Runs f with standard output sent to /dev/null (the engines print a great
// deal).
inline void quiet(const std::function<void()>& f) {
    std::fflush(stdout);
    const int saved = ::dup(1);
    std::FILE* sink = std::fopen("/dev/null", "w");
    ::dup2(::fileno(sink), 1);
    f();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::fclose(sink);
}

using korva_test::capture_stdout;

// Base of the engine suites.  The one-off set-up every suite shares is the
// process's run-long coefficient tables and the engine's per-thread work
// blocks, filled and sized by the first call: one call on a four-atom
// chain of the weak model does it once per suite, which runs as one test
// process, so each case then costs only its own work.
class EngineSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const Model m = weak(6, 4);
        const std::array<std::array<float, 3>, 4> pos = {
            {{0, 0, 0}, {4.2f, 0, 0}, {6.0f, 3.1f, 0}, {8.3f, 4.4f, 2.6f}}};
        korva::KindFlags ngf{};
        auto pt = std::make_unique<korva::PathTable>();
        quiet([&] {
            korva::g4f_sites(pos, 'C', 1, 1.0f, {1, 2, 3, 4}, m.mesh(),
                             korva::EngineControls{.tlm = 0.0f, .eps = 1e-7f, .mm = 4}, ngf,
                             *pt);
        });
    }
};

// Complex signal of slot k at point e from amplitude and phase.
inline cd signal(const korva::PathTable& pt, int k, int e) {
    return std::polar(static_cast<double>(pt.a0[k][e]), static_cast<double>(pt.psi0[k][e]));
}

}  // namespace g4test
