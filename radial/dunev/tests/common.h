// Shared helpers of the dunev tests: the example's phase-shift tables read
// under a configuration, the signal file read back, phase differences, and
// files.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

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

// One signal file in its binary edition.
struct Der {
    int order = 0, nd = 0, code = 0, perm = 0, type = 0, ntop = 0, version = 0;
    float coords[6] = {};
    int points = 0, na = 0;
    float deg = 0, dist = 0;
    std::vector<int> labels;
    std::vector<std::vector<float>> rows;  // E, k, A, dA..., phi, dphi...
    bool ok = false;
};

inline Der read_der(const std::string& path) {
    Der d;
    const std::string b = read_file(path);
    std::vector<std::string> recs;
    size_t p = 0;
    while (p + 4 <= b.size()) {
        uint32_t n = 0;
        std::memcpy(&n, b.data() + p, 4);
        if (p + 8 + n > b.size()) return d;
        uint32_t m = 0;
        std::memcpy(&m, b.data() + p + 4 + n, 4);
        if (m != n) return d;
        recs.push_back(b.substr(p + 4, n));
        p += 8 + n;
    }
    if (recs.size() < 2 || recs[0].size() != 52) return d;
    auto i4 = [](const std::string& r, size_t o) { int v; std::memcpy(&v, r.data() + o, 4); return v; };
    auto r4 = [](const std::string& r, size_t o) { float v; std::memcpy(&v, r.data() + o, 4); return v; };
    d.order = i4(recs[0], 0);
    d.nd = i4(recs[0], 4);
    d.code = i4(recs[0], 8);
    for (int c = 0; c < 6; ++c) d.coords[c] = r4(recs[0], 12 + 4 * c);
    d.perm = i4(recs[0], 36);
    d.type = i4(recs[0], 40);
    d.ntop = i4(recs[0], 44);
    d.version = i4(recs[0], 48);
    d.points = i4(recs[1], 0);
    d.deg = r4(recs[1], 4);
    d.na = i4(recs[1], 8);
    for (int a = 1; a < d.na; ++a) d.labels.push_back(i4(recs[1], 8 + 4 * a));
    d.dist = r4(recs[1], 8 + 4 * d.na);
    for (size_t r = 2; r < recs.size(); ++r) {
        std::vector<float> row(recs[r].size() / 4);
        for (size_t c = 0; c < row.size(); ++c) row[c] = r4(recs[r], 4 * c);
        d.rows.push_back(row);
    }
    d.ok = static_cast<int>(d.rows.size()) == d.points;
    return d;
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
