// CPU time of the four-body engine on the Cu fixture (59 points, l up to
// 20): one g4f call (one permutation, one geometry) and whole g4 peaks, a
// chain (2.55 A x 3, 120, 120, dihedral 0) and a tetrahedral star, with the
// realistic controls toll_lmax 1e-3, Mmax 6, EPS 1e-4, derivatives on.
// The engines' report goes to /dev/null.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "signal/engines/g4/g4.h"
#include "signal/formats/psread.h"
#include "signal/driver/korva_state.h"

namespace {

using namespace korva;

struct Fixture {
    std::unique_ptr<Tables> t = std::make_unique<Tables>();
    CRow cfac{};
    Fixture() {
        const char* dir = std::getenv("KORVA_DATA");
        const std::string d = dir ? dir : KORVA_DATA_DIR;
        std::ifstream ph(d + "/cu_phase.dat"), sg(d + "/cu_sigma0.dat");
        korva_bench::quietly([&] { psread(ph, sg, 0, *t); });
        cfac = t->exdl0[0];
    }
};

Fixture& fx() {
    static Fixture f;
    return f;
}

constexpr float kB = 0.5291772f;

void BM_g4f_chain_one_call(benchmark::State& st) {
    Fixture& f = fx();
    KindFlags ngf{};
    auto pt = std::make_unique<PathTable>();
    std::array<std::array<float, 3>, 4> pos{};
    std::array<int, 4> ord{};
    const std::array<float, 6> x = {2.55f / kB, 2.55f / kB, 120.0f, 2.55f / kB, 120.0f, 0.0f};
    g4_frame('C', x, 1, pos, ord);
    for (auto _ : st)
        korva_bench::quietly([&] {
            g4f_sites(pos, 'C', 1, 1.0f, {1, 2, 2, 2},
                      EnergyMesh{f.t->mke, 1, f.t->lmax, f.t->sqk, f.cfac, f.t->til},
                      EngineControls{.tlm = 1e-3f, .eps = 1e-4f,
                                     .mm = static_cast<int>(st.range(0))},
                      ngf, *pt);
        });
    st.counters["points"] = f.t->mke;
}
BENCHMARK(BM_g4f_chain_one_call)->Arg(6)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1);

void peak(benchmark::State& st, char tf, std::array<float, 6> x, int npr4) {
    Fixture& f = fx();
    KindFlags ngf{};
    auto pt = std::make_unique<PathTable>();
    std::array<int, 4> mph = {1, 2, 3, 4};
    std::array<float, 4> dgg = {1, 1, 1, 1};
    std::array<std::array<int, 4>, 4> lab{}, ip{};
    for (int p = 0; p < 4; ++p) {
        lab[p] = {1, 2, 3, 4};
        ip[p] = {2, 2, 2, 2};
        ip[p][p] = 1;  // the photoabsorber of permutation p carries the core hole
    }
    for (auto _ : st)
        korva_bench::quietly([&] {
            g4xas(1, tf, x, npr4, mph, 1.0f, dgg, lab, ip,
                  EnergyMesh{f.t->mke, 1, f.t->lmax, f.t->sqk, f.cfac, f.t->til},
                  EngineControls{.tlm = 1e-3f, .eps = 1e-4f, .iw = 3, .mm = 6, .ld = 1}, ngf, *pt);
        });
}

void BM_g4_peak_chain(benchmark::State& st) {
    peak(st, 'C', {2.55f / kB, 2.55f / kB, 120.0f, 2.55f / kB, 120.0f, 0.0f}, 4);
}
void BM_g4_peak_star(benchmark::State& st) {
    peak(st, 'S', {2.55f / kB, 2.55f / kB, 109.47f, 2.55f / kB, 109.47f, 109.47f}, 1);
}
BENCHMARK(BM_g4_peak_chain)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_g4_peak_star)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
