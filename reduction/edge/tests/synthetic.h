// A seeded synthetic Cu K-edge spectrum for the reduction tests: linear
// pre-edge, an erf step of height 1 (sigma 1 eV) times 1 - (8/3)(E-E0)/E0,
// the EXAFS 0.1 sin(2k 2.55) exp(-0.01 k^2) / k, and Gaussian noise.
#pragma once
#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace reduction_test {

struct SynthOptions {
    double e0 = 8979.0;        // eV
    double noise = 2e-4;
    double kmax = 16.0;        // last wave number, 1/Angstrom
    double dk = 0.02;          // k step above the edge region
    int columns = 2;           // 2: E A; 5: E I0 I1 A 0; transmission: A = ln(I0/I1)
    bool kev = false;          // energies written in keV
    bool trailing_blank = false;
    bool comment = true;       // a '#' header line
    uint32_t seed = 12345;
};

struct SynthPoint {
    double e, a;
};

inline double synth_chi(double k) { return 0.1 * std::sin(2.0 * k * 2.55) * std::exp(-0.01 * k * k) / k; }

inline std::vector<SynthPoint> synth_cu(const SynthOptions& o = {}) {
    std::mt19937 gen(o.seed);
    // Box-Muller on the generator's raw output: the same numbers everywhere.
    auto gauss = [&gen]() {
        // 32-bit draws: exact as doubles.
        const double u1 = (static_cast<double>(gen()) + 1.0) / 4294967297.0,
                     u2 = static_cast<double>(gen()) / 4294967296.0;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
    };
    std::vector<double> es;
    for (double e = o.e0 - 280.0; e < o.e0 - 20.0; e += 2.0) es.push_back(e);
    for (double e = o.e0 - 20.0; e < o.e0 + 30.0; e += 0.5) es.push_back(e);
    const double kc = 0.262468;  // 1/(eV A^2)
    for (double k = std::sqrt(30.0 * kc); k <= o.kmax + 1e-9; k += o.dk) es.push_back(o.e0 + k * k / kc);
    std::vector<SynthPoint> out;
    for (double e : es) {
        const double x = e - o.e0;
        const double pre = 0.35 - 2.0e-4 * (e - o.e0);
        const double step = 0.5 * (1.0 + std::erf(x / (std::sqrt(2.0) * 1.0)));
        const double shape = 1.0 - (8.0 / 3.0) * x / o.e0;
        const double chi = x > 0 ? synth_chi(std::sqrt(kc * x)) : 0.0;
        out.push_back({e, pre + step * shape * (1.0 + chi) + o.noise * gauss()});
    }
    return out;
}

inline void write_synth(const std::string& path, const SynthOptions& o = {}) {
    std::ofstream f(path);
    if (o.comment) f << "# synthetic Cu K edge\n";
    char buf[200];
    for (const auto& p : synth_cu(o)) {
        const double e = o.kev ? p.e / 1000.0 : p.e;
        if (o.columns == 5) {
            const double i0 = 1.0e5, i1 = i0 * std::exp(-p.a);
            std::snprintf(buf, sizeof buf, o.kev ? "%.7f %.6f %.6f %.8f 0" : "%.4f %.6f %.6f %.8f 0", e, i0, i1,
                          p.a);
        } else {
            std::snprintf(buf, sizeof buf, o.kev ? "%.7f  %.8f" : "%.4f  %.8f", e, p.a);
        }
        f << buf << "\n";
    }
    if (o.trailing_blank) f << "\n";
}

}  // namespace reduction_test
