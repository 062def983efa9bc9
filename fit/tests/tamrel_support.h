// Support of the tests that run tamrel: the synthetic K edge they fit and a
// run without gnuplot.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "common/testing/korva_test.h"

namespace fit_test {

// A K edge at 8979 eV on 501 points, 8800 to 9800 eV in steps of 2: pre-edge
// line, arctangent step, a slowly falling post-edge and a weak oscillation,
// with seeded Gaussian noise of width sigma (none at 0); kev writes the
// energies in keV.
inline void write_synthetic_edge(const char* name, double sigma = 0, bool kev = false) {
    std::mt19937_64 rng(4242);
    std::normal_distribution<double> g(0.0, sigma > 0 ? sigma : 1.0);
    std::ofstream f(name);
    f << (sigma > 0 ? "# synthetic spectrum with noise\n" : "# synthetic spectrum\n");
    for (int i = 0; i < 501; ++i) {
        const double e = 8800 + 2.0 * i;
        const double d = std::max(0.0, e - 8979);
        double mu = 0.2 + 1e-4 * (e - 8800) + (0.5 + std::atan((e - 8979) / 1.5) / M_PI) - 2e-4 * d + 5e-8 * d * d +
                    0.01 * std::sin(0.3 * std::sqrt(d) * 4) * (d > 0);
        if (sigma > 0) mu += g(rng);
        char line[80];
        std::snprintf(line, sizeof line, "%.4f %.6f\n", kev ? e / 1000 : e, mu);
        f << line;
    }
}

// An empty directory, for the whole test program, to serve as PATH.
inline const std::string& empty_path_dir() {
    static const korva_test::TempDir d;
    return d.path();
}

// While it lives, PATH is the empty directory: a final call run in this
// process starts no live gnuplot window and does not wait for one.
class NoGnuplotOnPath {
public:
    NoGnuplotOnPath() : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", empty_path_dir().c_str(), 1);
    }
    ~NoGnuplotOnPath() { ::setenv("PATH", old_.c_str(), 1); }
    NoGnuplotOnPath(const NoGnuplotOnPath&) = delete;
    NoGnuplotOnPath& operator=(const NoGnuplotOnPath&) = delete;

private:
    std::string old_;
};

// Runs tamrel with `deck` on standard input in the current directory, with no
// gnuplot on PATH: no live window, so no wait for one.
inline korva_test::RunResult run_tamrel_without_gnuplot(const std::string& deck) {
    return korva_test::run_program(TAMREL_BIN, "tamrel", ".", deck, {}, empty_path_dir());
}

}  // namespace fit_test
