// Shared helpers of the dunev tests: the example's phase-shift tables read
// under a configuration, phase differences, and files.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <type_traits>

#include "common/testing/korva_test.h"
#include "signal/formats/psread.h"

namespace dunev_test {

inline std::string example(const std::string& name) {
    return std::string(DUNEV_EXAMPLE_DIR) + "/" + name;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) ADD_FAILURE() << "missing fixture " << path;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Difference of two phases reduced to (-pi, pi].
inline double phase_diff(double a, double b) {
    const double tp = 2.0 * std::numbers::pi;
    double d = std::fmod(a - b, tp);
    if (d > std::numbers::pi) d -= tp;
    if (d <= -std::numbers::pi) d += tp;
    return d;
}

// The example's copper phase shifts read into the tables of Cfg.
// The check-only configuration shares dunev's tables: they are read as
// dunev's and copied over.
template <class Cfg>
std::unique_ptr<korva::TablesT<Cfg>> cu_tables(int lin = 0) {
    auto t = std::make_unique<korva::TablesT<Cfg>>();
    std::istringstream ph(read_file(example("cu_phase.dat")));
    std::istringstream sg(read_file(example("cu_sigma0.dat")));
    if constexpr (std::is_same_v<Cfg, korva::DunevCheckCfg>) {
        auto d = std::make_unique<korva::TablesT<korva::DunevCfg>>();
        korva_test::capture_stdout([&] { korva::psread<korva::DunevCfg>(ph, sg, lin, *d); });
        t->napr = d->napr;
        t->lmax = d->lmax;
        t->mke = d->mke;
        t->e = d->e;
        t->sqk = d->sqk;
        t->til = d->til;
        t->exdl0 = d->exdl0;
        t->present = d->present;
    } else {
        korva_test::capture_stdout([&] { korva::psread<Cfg>(ph, sg, lin, *t); });
    }
    return t;
}

}  // namespace dunev_test
