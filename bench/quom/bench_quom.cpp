// A whole quom run on a synthetic Cu K edge of 15000 points: reader, edge
// analysis, background, normalisation, transform, noise and the files.
#include <benchmark/benchmark.h>

#include <sstream>

#include "bench/bench_support.h"
#include "common/testing/korva_test.h"
#include "reduction/quom/quom.h"
#include "reduction/edge/tests/synthetic.h"

static void BM_QuomRun15000(benchmark::State& state) {
    const korva_test::ScratchDir scratch;
    reduction_test::SynthOptions o;
    o.dk = 0.0009;
    const size_t n = reduction_test::synth_cu(o).size();
    reduction_test::write_synth("cu.dat", o);
    {
        const korva_bench::Quiet quiet;
        for (auto _ : state) {
            std::istringstream deck("cu.dat\n2\n1\n");
            korva::CardReader cards(deck);
            korva::quom::run(cards);
        }
    }
    state.counters["points"] = static_cast<double>(n);
}
BENCHMARK(BM_QuomRun15000)->Unit(benchmark::kMillisecond);
