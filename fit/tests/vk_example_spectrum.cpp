// Writes the spectrum of tamrel_vk's example: two Cu shells (R1 2.50 A,
// sigma^2 0.005 A^2, 12 atoms; R2 = R1 sqrt(2), sigma^2 0.008 A^2, 6 atoms)
// from KORVA's text signal files through the independent forward model, with
// Gaussian noise 1e-3 (fixed seed).  Usage: vk_example_spectrum <dir with
// CU_G21.der and CU_G22.der> <output file>.
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "fit/tests/cu_forward.h"

int main(int argc, char** argv) {
    using namespace fit_forward;
    if (argc != 3) {
        std::fprintf(stderr, "usage: vk_example_spectrum <signal dir> <output>\n");
        return 2;
    }
    const std::string dir = argv[1];
    Truth t1;
    t1.r = 2.50;
    t1.s2 = 0.005;
    t1.cn = 12;
    Truth t2 = t1;
    t2.r = 2.50 * std::sqrt(2.0);
    t2.s2 = 0.008;
    t2.cn = 6;
    const Forward f1(read_g2(dir + "/CU_G21.der"), t1), f2(read_g2(dir + "/CU_G22.der"), t2);
    std::mt19937_64 rng(20261214);
    std::normal_distribution<double> nd(0, 1);
    std::FILE* f = std::fopen(argv[2], "w");
    if (!f) return 1;
    std::fprintf(f, "# Cu K edge, two shells, synthetic (energy eV, absorption)\n");
    for (int i = 0; i <= 650; ++i) {
        const double e = 8800 + i;
        const double m = t1.a + t1.b * e + t1.jump * f1.norm(e) * (1 + f1.chi(e) + f2.chi(e)) + 1e-3 * nd(rng);
        std::fprintf(f, "%.1f %.9e\n", e, m);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
