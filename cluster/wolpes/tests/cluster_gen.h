// Cluster files for tests and benchmarks, written in the layout of the
// cluster builder: name, centre, cutoffs, label table, an empty record, then
// one record per atom with its bonds (the tree mark a NUL byte).
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace wolpes_test {

struct GenAtom {
    double x, y, z;
    std::string lab;  // 5 characters
};

struct GenLabel {
    std::string lab;  // 5 characters
    int nei;          // neighbour count in the structure
    int z;
    std::array<int, 3> fasi;
};

inline std::string fstr(const char* f, double v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}
inline std::string istr(const char* f, long v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// Sites of an fcc lattice (constant a) within radius r of the origin, the
// origin first, then by distance.
inline std::vector<GenAtom> fcc_sphere(double a, double r, const std::string& lab = "   Cu") {
    std::vector<GenAtom> out;
    const int n = static_cast<int>(std::ceil(r / a)) + 1;
    const double basis[4][3] = {{0, 0, 0}, {0.5, 0.5, 0}, {0.5, 0, 0.5}, {0, 0.5, 0.5}};
    for (int i = -n; i <= n; ++i)
        for (int j = -n; j <= n; ++j)
            for (int k = -n; k <= n; ++k)
                for (const auto& b : basis) {
                    GenAtom g{(i + b[0]) * a, (j + b[1]) * a, (k + b[2]) * a, lab};
                    if (std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z) <= r + 1e-6) out.push_back(g);
                }
    std::stable_sort(out.begin(), out.end(), [](const GenAtom& p, const GenAtom& q) {
        return p.x * p.x + p.y * p.y + p.z * p.z < q.x * q.x + q.y * q.y + q.z * q.z - 1e-9;
    });
    return out;
}

// Writes the cluster file; bonds join atoms closer than `bond` (at most 12
// per atom are written).
inline void write_ato(const std::string& path, const std::string& name, const std::vector<GenAtom>& at,
                      double bond, const std::vector<GenLabel>& labels, double cutoff) {
    std::ofstream f(path, std::ios::binary);
    double c[3] = {0, 0, 0};
    for (const auto& p : at) {
        c[0] += p.x;
        c[1] += p.y;
        c[2] += p.z;
    }
    for (double& v : c) v /= static_cast<double>(at.size());
    double far = 0;
    for (const auto& p : at)
        far = std::max(far, std::sqrt((p.x - c[0]) * (p.x - c[0]) + (p.y - c[1]) * (p.y - c[1]) +
                                      (p.z - c[2]) * (p.z - c[2])));
    std::string nm = name;
    nm.resize(20, ' ');
    f << " CRYSTAL    " << nm << "\n";
    f << " CENTRO DEL CLUSTER  " << fstr("%10.5f", c[0]) << fstr("%10.5f", c[1]) << fstr("%10.5f", c[2]) << "\n";
    f << " DISTANZA DI CUTOFF  " << fstr("%10.5f", 1.001 * far) << fstr("%10.5f", cutoff) << "\n";
    f << " " << istr("%5ld", static_cast<long>(labels.size())) << "  SIMBOLI\n";
    for (const auto& l : labels)
        f << " " << l.lab << "  " << istr("%2ld", l.nei) << " VICINI   Z=" << istr("%3ld", l.z) << "    FASI: "
          << istr("%5ld", l.fasi[0]) << istr("%5ld", l.fasi[1]) << istr("%5ld", l.fasi[2]) << "\n";
    f << "\n";
    for (size_t i = 0; i < at.size(); ++i) {
        std::vector<long> nb;
        for (size_t j = 0; j < at.size(); ++j) {
            if (j == i) continue;
            const double dx = at[i].x - at[j].x, dy = at[i].y - at[j].y, dz = at[i].z - at[j].z;
            if (std::sqrt(dx * dx + dy * dy + dz * dz) <= bond && nb.size() < 12) nb.push_back(static_cast<long>(j + 1));
        }
        f << " " << istr("%5ld", static_cast<long>(i + 1)) << "  " << at[i].lab << fstr("%10.5f", at[i].x)
          << fstr("%10.5f", at[i].y) << fstr("%10.5f", at[i].z) << " " << '\0' << "   "
          << istr("%3ld", static_cast<long>(nb.size()));
        for (long n : nb) f << istr("%5ld", n);
        f << "\n";
    }
}

// Copper as the examples use it.
inline std::vector<GenLabel> cu_labels() { return {{"   Cu", 12, 29, {1, 2, 2}}}; }

// A molecule of n atoms (seeded), atom k at 1.2 + k (r - 1.2) / n from atom
// 1 in a random direction and at least 0.8 A from the others: every atom
// opens its own g2 peak.
inline std::vector<GenAtom> random_molecule(int n, unsigned seed, double r = 8.0) {
    std::mt19937 g(seed);
    std::normal_distribution<double> u(0.0, 1.0);
    std::vector<GenAtom> out{{0, 0, 0, "   Cu"}};
    while (static_cast<int>(out.size()) < n) {
        const double d = 1.2 + static_cast<double>(out.size()) * (r - 1.2) / n;
        double v[3] = {u(g), u(g), u(g)};
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        GenAtom a{d * v[0] / l, d * v[1] / l, d * v[2] / l, "   Cu"};
        bool ok = true;
        for (const auto& p : out) {
            const double e = std::sqrt((a.x - p.x) * (a.x - p.x) + (a.y - p.y) * (a.y - p.y) + (a.z - p.z) * (a.z - p.z));
            if (e < 0.8) ok = false;
        }
        if (ok) out.push_back(a);
    }
    return out;
}

}  // namespace wolpes_test
