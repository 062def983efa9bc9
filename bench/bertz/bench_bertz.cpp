// CPU time of bertz's inner work: the absorption scan of BaTiO3 (three
// elements, 1000 energies from 4 to 40 keV) and the parse of a formula with
// the search of the 79-entry density table.
#include <benchmark/benchmark.h>

#include "sample/bertz/bertz.h"

namespace {

using namespace korva::bertz;

void BM_Scan(benchmark::State& state) {
    Formula f;
    idcomp("BaTiO3", f);
    for (auto _ : state) {
        float sum = 0;
        for (int i = 0; i < 1000; ++i) {
            const float e = 4000.0f + 36.0f * static_cast<float>(i) + 7.0f;
            for (int j = 0; j < f.n; ++j) sum += f.frac[j] * cross(f.z[j], e).value_or(0.0f);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Scan);

void BM_FormulaAndDensity(benchmark::State& state) {
    for (auto _ : state) {
        Formula f;
        idcomp("SnI4", f);
        benchmark::DoNotOptimize(denstab(f));
    }
}
BENCHMARK(BM_FormulaAndDensity);

}  // namespace

BENCHMARK_MAIN();
