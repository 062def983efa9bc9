// The background refit that runs at every evaluation once the refinement
// schedule starts, and the background evaluation over the fitting range.
#include <benchmark/benchmark.h>

#include <cmath>

#include "fit/fitmodel/routines.h"

using namespace korva::fit;

namespace {

// Builds a one-edge state of np energies spaced evenly from 8990 to 9990 with unit weights, and a
// background spline of `pieces` pieces whose breakpoints span the same range.
std::unique_ptr<FitState<TamrelEd>> edge_state(int np, int pieces) {
    auto st = make_state<TamrelEd>();
    st->piuedge.nxas = 1;
    st->energy.NP = np;
    st->edge.ee(1) = 8979;
    for (int i = 1; i <= np; ++i) {
        const double e = 8990 + 1000.0 * (i - 1) / (np - 1);
        st->energy.E(i) = e;
        st->anor.N(i, 1) = 1.0 / (1 + 0.001 * (e - 8979));
        st->teor.t(i, 2) = 0.05 * std::sin(0.05 * (e - 8990));
        st->data.P(i, 1) = 1 + 1e-4 * (e - 8990);
        st->apes.w(i) = 1;
    }
    st->poin.first(1) = 1;
    st->poin.last(1) = np;
    auto& sp = st->spline;
    sp.nspl(1) = pieces;
    for (int p = 1; p <= pieces + 1; ++p) sp.bp(p, 1) = 8990 + 1000.0 * (p - 1) / pieces;
    sp.n(1, 1) = 4;
    sp.npar(1) = 4;
    // The first piece carries 4 parameters and each later one adds 2, so npar = 2*pieces + 2; for
    // 5 pieces that gives 12.
    for (int p = 2; p <= pieces; ++p) {
        sp.n(p, 1) = 2;
        sp.npar(1) += 2;
    }
    return st;
}

void BM_SplifitReuse(benchmark::State& s) {
    auto st = edge_state(static_cast<int>(s.range(0)), static_cast<int>(s.range(1)));
    Coef bss;
    // A listing interval never reached: no coefficient listing.
    splifit(*st, bss, 1000000, 0);  // builds the basis table
    // Only the refits after the first are timed, each one on the same state.
    for (auto _ : s) {
        splifit(*st, bss, 1000000, 0);
        benchmark::DoNotOptimize(bss(1, 1));
    }
}
// The arguments are the number of energy points and the number of spline pieces.
BENCHMARK(BM_SplifitReuse)->Args({1000, 1})->Args({1000, 5})->Args({6000, 5})->Args({30000, 7});

void BM_SpligenRange(benchmark::State& s) {
    auto st = edge_state(static_cast<int>(s.range(0)), 5);
    Coef bss;
    for (int j = 1; j <= st->spline.npar(1); ++j) bss(j, 1) = 1e-3 * j;
    splifit(*st, bss, 1000000, 0);
    for (auto _ : s) {
        double sum = 0;
        // One iteration evaluates the background at every energy point and sums the values, so the
        // work is kept.
        for (int i = 1; i <= st->energy.NP; ++i) sum += spligen(*st, st->energy.E(i), i, bss, 1);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_SpligenRange)->Arg(1000)->Arg(6000)->Arg(30000);

}  // namespace
