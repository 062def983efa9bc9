// CPU time and peak memory of dunev's engine and of a whole run.
//
// The phase shifts are those of two hard spheres (t_l = sin d_l e^{i d_l},
// tan d_l = j_l(ka) / y_l(ka)), radius 1.6 and 1.9 Bohr, on 140 energy points
// up to k = 11 inverse Bohr, so that l reaches 24 at the top of the mesh.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "common/testing/korva_test.h"
#include "radial/dunev/dunev.h"
#include "signal/engines/g2.h"
#include "signal/formats/psread.h"

using namespace korva;

namespace {

constexpr int NPT = 140;

// Spherical Bessel functions j_l, y_l for l = 0..L by upward recurrence
// (fine for y; j taken from the downward-free closed forms at these sizes).
void bessel(double x, int L, std::vector<double>& j, std::vector<double>& y) {
    j.assign(static_cast<size_t>(L) + 2, 0.0);
    y.assign(static_cast<size_t>(L) + 2, 0.0);
    // j by downward recurrence, normalised with j_0
    const int start = L + 40;
    double jp = 0.0, jc = 1e-30;
    std::vector<double> tmp(static_cast<size_t>(start) + 2, 0.0);
    for (int l = start; l >= 1; --l) {
        const double jm = (2.0 * l + 1.0) / x * jc - jp;
        jp = jc;
        jc = jm;
        if (l - 1 <= L + 1) tmp[static_cast<size_t>(l) - 1] = jm;
    }
    const double norm = std::sin(x) / x / tmp[0];
    for (int l = 0; l <= L + 1; ++l) j[static_cast<size_t>(l)] = tmp[static_cast<size_t>(l)] * norm;
    y[0] = -std::cos(x) / x;
    y[1] = -std::cos(x) / (x * x) - std::sin(x) / x;
    for (int l = 1; l <= L; ++l)
        y[static_cast<size_t>(l) + 1] = (2.0 * l + 1.0) / x * y[static_cast<size_t>(l)] -
                                        y[static_cast<size_t>(l) - 1];
}

// The two files as text.
void hard_spheres(std::string& phase, std::string& sigma) {
    std::ostringstream p, s;
    p.setf(std::ios::scientific);
    s.setf(std::ios::scientific);
    std::vector<double> j, y;
    for (int i = 0; i < NPT; ++i) {
        const double k = 0.8 + 10.2 * i / (NPT - 1);
        const double e = k * k;
        for (int atom = 1; atom <= 2; ++atom) {
            const double a = atom == 1 ? 1.6 : 1.9;
            bessel(k * a, 24, j, y);
            for (int l = 0; l <= 24; ++l) {
                const double d = std::atan2(j[static_cast<size_t>(l)], y[static_cast<size_t>(l)]);
                const double re = std::sin(d) * std::cos(d), im = std::sin(d) * std::sin(d);
                if (std::hypot(re, im) < 1e-12) continue;
                p << e << " " << k << " " << -0.05 << " " << atom << " " << l << " " << re << " "
                  << -im << "\n";
            }
        }
        s << e << " -0.6 0.06 25.0 1e-4 0.7 -0.6\n";
        s << e << " -0.6 0.06 25.0 1e-4 0.6 -0.5\n";  // second line: lin = 1
    }
    phase = p.str();
    sigma = s.str();
}

struct Fixture {
    std::unique_ptr<TablesT<DunevCfg>> t = std::make_unique<TablesT<DunevCfg>>();
    std::string phase, sigma;
    Fixture() {
        hard_spheres(phase, sigma);
        std::istringstream ph(phase), sg(sigma);
        korva_bench::quietly([&] { psread<DunevCfg>(ph, sg, 1, *t); });
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_g2tx_n140_l24_l0_2(benchmark::State& st) {
    Fixture& f = fixture();
    CRowT<DunevCfg> cfac{};
    for (int i = 0; i < f.t->mke; ++i) cfac[i] = f.t->exdl0[1][i];
    auto at = std::make_unique<EnergyRowT<DunevCfg>>();
    auto ft = std::make_unique<EnergyRowT<DunevCfg>>();
    std::array<int, NX_> mkx{};
    auto a0 = std::make_unique<std::array<EnergyRowT<DunevCfg>, NX_>>();
    auto psi0 = std::make_unique<std::array<EnergyRowT<DunevCfg>, NX_>>();
    const float rl[5] = {};
    int nkt = 0;
    for (auto _ : st) {
        g2tx_t<DunevCfg>(4.8f,
                         EnergyMeshT<DunevCfg>{f.t->mke, 2, f.t->lmax, f.t->sqk, cfac, f.t->til},
                         {1, 2}, EngineControls{.tlm = 1e-6f, .eps = 1e-4f, .iw = 1}, 1, rl, nkt,
                         *at, *ft, mkx, *a0, *psi0);
        benchmark::DoNotOptimize(at->data());
    }
    st.counters["points"] = f.t->mke;
    st.counters["lmax"] = f.t->lmax;
}

// A whole run in a scratch directory: 250 bins (a Gaussian shell over
// 2.0-3.25 A), both passes, the signal file and the plots.
void BM_full_run_250_bins_derivatives(benchmark::State& st) {
    Fixture& f = fixture();
    const korva_test::ScratchDir scratch;
    std::ofstream("ph.dat") << f.phase;
    std::ofstream("sg.dat") << f.sigma;
    {
        std::ofstream g("gr.dat");
        for (int i = 0; i < 250; ++i) {
            const double r = 2.0 + 0.005 * i;
            g << r << " " << std::exp(-0.5 * std::pow((r - 2.55) / 0.1, 2)) << "\n";
        }
    }
    const std::string deck =
        "ph.dat\nsg.dat\nBEN\n1\n6.0\n1\n1\n0.085 5.0 0.1\n2.0 1.0 1.0\n1 2 1 2\ngr.dat\n1\n"
        "0.000001 2 1e-4 140\n0\n2.0\n2.0 16.0 0.05\n0.0\n1\n";
    for (auto _ : st) {
        std::istringstream in(deck);
        CardReader cr(in);
        korva_bench::quietly([&] { dunev::run(cr); });
    }
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    st.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

}  // namespace

BENCHMARK(BM_g2tx_n140_l24_l0_2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_full_run_250_bins_derivatives)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
