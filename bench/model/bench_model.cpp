// Microseconds per evaluation of TAMREL's user function (IFLAG 4: theory of
// every signal, background refit, residual) for a typical deck (one edge,
// 1500 points, 12 signals) and at the limits (30000 points, 60 signals).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "common/testing/korva_test.h"
#include "fit/tamrel/driver.h"

namespace {

using korva_bench::Quiet;

// The files live in a scratch directory, the working directory while the
// set-up lasts (to the end of the process): removed with the set-up.
struct Setup {
    korva_test::ScratchDir dir;
    std::unique_ptr<korva::tamrel::Tamrel> t;
    double x[100] = {};
    int npar = 5;
};

// Builds the files and reads the deck: npoints data points, npeaks g2 peaks
// with nsig signals in all.
std::unique_ptr<Setup> make(int npoints, int npeaks, int nsig) {
    auto s = std::make_unique<Setup>();
    korva_bench::read_cards(korva_bench::fit_deck(npoints, npeaks, nsig, s->x));
    s->t = std::make_unique<korva::tamrel::Tamrel>();
    korva_bench::start_fit(*s->t, s->x, s->npar);
    return s;
}

void evaluate(benchmark::State& state, Setup* s) { korva_bench::evaluate_fit(state, *s->t, s->x, s->npar); }

void BM_TypicalDeck(benchmark::State& state) {
    static const auto s = make(1500, 6, 12);
    evaluate(state, s.get());
}
BENCHMARK(BM_TypicalDeck)->Unit(benchmark::kMicrosecond);

// The model part alone: parameter mapping, every signal and the projection.
void BM_TypicalDeckModelOnly(benchmark::State& state) {
    static const auto s = make(1500, 6, 12);
    int i = 0;
    Quiet q;
    for (auto _ : state) {
        s->x[2] = 2.2 + 1e-4 * (i++ % 7);
        s->t->fx(s->x);
    }
}
BENCHMARK(BM_TypicalDeckModelOnly)->Unit(benchmark::kMicrosecond);

void BM_Limits(benchmark::State& state) {
    static const auto s = make(30000, 25, 60);
    evaluate(state, s.get());
}
BENCHMARK(BM_Limits)->Unit(benchmark::kMicrosecond);

}  // namespace
