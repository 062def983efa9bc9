// Microseconds per evaluation of the user function (IFLAG 4: constrained
// variables, theory of every signal, background refit, residual) of the
// single-precision edition (tamrel_vk) against the double one (tamrel) on
// the same decks: a typical one (one edge, 1500 points, 12 signals) and the
// edition's limits (7500 points, 60 signals).  Then 40 formulas of 78
// characters evaluated on one parameter vector.
#include <benchmark/benchmark.h>

#include <cctype>
#include <memory>
#include <string>
#include <type_traits>

#include "bench/bench_support.h"
#include "common/testing/korva_test.h"
#include "fit/tamrel/driver.h"
#include "fit/tamrel_vk/constraints.h"
#include "fit/tamrel_vk/formula.h"

namespace {

using korva_bench::Quiet;

// The files live in a scratch directory, the working directory while the
// set-up lasts (to the end of the process): removed with the set-up.
template <class Driver>
struct Setup {
    korva_test::ScratchDir dir;
    korva::tamrel_vk::Constraints cons;
    std::unique_ptr<Driver> t;
    double x[100] = {};
    int npar = 5;
};

// The files and the deck: npoints data points, npeaks g2 peaks with nsig
// signals in all.  The single-precision deck starts with one constraint
// card (R of the first peak, recomputed at every evaluation) that its first
// peak names as parameter 61.
template <class Driver>
std::unique_ptr<Setup<Driver>> make(int npoints, int npeaks, int nsig, bool constrained, bool final_files = false) {
    auto s = std::make_unique<Setup<Driver>>();
    const std::string deck = std::string(constrained ? "-1\n&#3*1.0&\n" : "") +
                             korva_bench::fit_deck(npoints, npeaks, nsig, s->x, constrained ? 61 : 0, final_files);
    korva_bench::read_cards(deck);
    s->t = std::make_unique<Driver>();
    if constexpr (std::is_same_v<Driver, korva::tamrel_vk::VkDriver>) s->t->set_constraints(&s->cons);
    korva_bench::start_fit(*s->t, s->x, s->npar);
    return s;
}

template <class Driver>
void evaluate(benchmark::State& state, Setup<Driver>* s) {
    korva_bench::evaluate_fit(state, *s->t, s->x, s->npar);
}

using Dbl = korva::tamrel::Tamrel;
using Sgl = korva::tamrel_vk::VkDriver;

void BM_Typical_tamrel(benchmark::State& st) {
    static const auto s = make<Dbl>(1500, 6, 12, false);
    evaluate(st, s.get());
}
void BM_Typical_tamrel_vk(benchmark::State& st) {
    static const auto s = make<Sgl>(1500, 6, 12, true);
    evaluate(st, s.get());
}
void BM_Limits_tamrel(benchmark::State& st) {
    static const auto s = make<Dbl>(7500, 25, 60, false);
    evaluate(st, s.get());
}
void BM_Limits_tamrel_vk(benchmark::State& st) {
    static const auto s = make<Sgl>(7500, 25, 60, true);
    evaluate(st, s.get());
}
// One final call of tamrel_vk at the edition's limits (7500 points, 25
// peaks, 60 signals, graphic level 4, transforms on, TopDrawer files and
// tables): report and parameter file, every plot file (transforms of the
// edges, the 25 peaks and the 60 signals included), the tables and the peak
// files.
void BM_FinalCall_tamrel_vk(benchmark::State& state) {
    static const auto s = make<Sgl>(7500, 25, 60, true, true);
    double fval = 0;
    {
        Quiet q;
        for (auto _ : state) {
            s->t->fcn(s->npar, nullptr, fval, s->x, 3);
            benchmark::DoNotOptimize(fval);
        }
    }
    state.counters["R"] = fval;
}
BENCHMARK(BM_FinalCall_tamrel_vk)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK(BM_Typical_tamrel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Typical_tamrel_vk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Limits_tamrel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Limits_tamrel_vk)->Unit(benchmark::kMicrosecond);

// 40 formulas of 78 characters, each a chain of 13 operands.
void BM_FortyFormulas(benchmark::State& state) {
    std::string texts[40];
    for (int j = 0; j < 40; ++j) {
        std::string t = "#" + std::to_string(1 + j % 60);
        const char ops[] = {'*', '+', '/', '-', '^'};
        int m = 0;
        while (t.size() < 72) {
            t += ops[m % 5];
            t += (m % 5 == 4) ? std::string("1.0") : "#" + std::to_string(1 + (j + m * 7) % 60);
            ++m;
        }
        while (t.size() < 78) t += "+0";
        texts[j] = t.substr(0, 78);
        if (!std::isdigit(static_cast<unsigned char>(texts[j].back())) ) texts[j].back() = '1';
    }
    double x[100];
    for (int i = 0; i < 100; ++i) x[i] = 1.0 + 0.01 * i;
    double sum = 0;
    for (auto _ : state) {
        for (int j = 0; j < 40; ++j) sum += korva::tamrel_vk::formula(texts[j], 78, x);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_FortyFormulas)->Unit(benchmark::kMicrosecond);

}  // namespace
