// Phase-shift files with known phase shifts, for the viewer's tests.
#pragma once
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>
#include "common/testing/korva_test.h"

namespace zendri_test {

using cd = std::complex<double>;
constexpr double kPi = 3.141592653589793;

// The record fields (tr, ti) of a phase shift delta as the phase-shift file
// stores them: the complex conjugate of t = (e^{2i delta} - 1) / (2i).
inline void t_fields(cd delta, double& tr, double& ti) {
    const cd i(0, 1);
    const cd t = std::conj((std::exp(2.0 * i * delta) - 1.0) / (2.0 * i));
    tr = t.real();
    ti = t.imag();
}

// The ramps of the fixture: atom 1 rises, atom 2 falls, steeper for higher
// l, so the higher curves cross +-pi/2 several times over 0.5-20 Ry.
inline double ramp(int atom, int l, double e) {
    const double s = atom == 1 ? 1.0 : -1.0;
    return s * (0.2 + 0.12 * (l + 1) * e);
}
// Imaginary part of the complex variant (absorption: Im delta > 0).
inline double damping(int atom, int l, double e) { return 0.05 + 0.01 * e + 0.002 * (atom + l); }

inline double fixture_energy(int k) { return 0.5 + k * (19.5 / 149.0); }

struct Fixture {
    int atoms = 2, lmax = 4, points = 150;
    bool complex = false;
    bool comment = false;
};

// The fixture file: every energy point holds atoms 1..atoms and l 0..lmax.
inline std::string phase_file(const Fixture& f) {
    std::ostringstream o;
    if (f.comment) o << "# ramped phase shifts: E Re k Im k atom l Re t Im t\n";
    char buf[256];
    for (int k = 0; k < f.points; ++k) {
        const double e = fixture_energy(k);
        for (int a = 1; a <= f.atoms; ++a)
            for (int l = 0; l <= f.lmax; ++l) {
                const cd delta(ramp(a, l, e), f.complex ? damping(a, l, e) : 0.0);
                double tr, ti;
                t_fields(delta, tr, ti);
                std::snprintf(buf, sizeof buf, "%.10e %.10e %.10e %d %d %.12e %.12e\n", e, std::sqrt(e),
                              f.complex ? -0.05 : 0.0, a, l, tr, ti);
                o << buf;
            }
    }
    return o.str();
}

// Records at five energy points whose per-energy maxima of l are given.
inline std::string lmax_file(const std::vector<int>& maxima) {
    std::ostringstream o;
    char buf[256];
    for (std::size_t k = 0; k < maxima.size(); ++k)
        for (int l = 0; l <= maxima[k]; ++l) {
            double tr, ti;
            t_fields(cd(0.1 * (l + 1), 0.0), tr, ti);
            std::snprintf(buf, sizeof buf, "%.4f 1.0 0.0 1 %d %.10e %.10e\n", 1.0 + static_cast<double>(k), l, tr, ti);
            o << buf;
        }
    return o.str();
}

using korva_test::lines_of;

inline std::vector<double> numbers_of(const std::string& line) {
    std::vector<double> v;
    std::istringstream in(line);
    for (double x; in >> x;) v.push_back(x);
    return v;
}

}  // namespace zendri_test
