// MIGRAD followed by HESSE on an n-parameter positive-definite quadratic:
// user-function calls used, and the minimiser's own time (total time minus
// the time spent inside the user function).
#include <benchmark/benchmark.h>

#include <chrono>
#include <sstream>
#include <string>

#include "functions.h"
#include "minuit.h"

namespace {

std::string deck_for(int n, bool listing) {
    std::string d = "quadratic " + std::to_string(n) + "\n";
    for (int k = 1; k <= n; ++k) d += std::to_string(k) + " 'P" + std::to_string(k) + "' 0 0.1\n";
    d += "\n";
    if (!listing) d += "SET PRINT -1\n";
    d += "MIGRAD\nHESSE\nRETURN 1\n";
    return d;
}

void BM_MigradHesse(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool listing = state.range(1) != 0;
    const std::string deck = deck_for(n, listing);
    using clk = std::chrono::steady_clock;
    double fcn_seconds = 0.0, total_seconds = 0.0;
    long calls = 0;
    for (auto _ : state) {
        std::istringstream in(deck);
        korva::CardReader reader(in);
        long c = 0;
        double inside = 0.0;
        minuit::Fcn f = [&](int, double*, double& fval, const double* x, int) {
            auto t0 = clk::now();
            fval = minuit_test::quad_n(x, n);
            inside += std::chrono::duration<double>(clk::now() - t0).count();
            ++c;
        };
        minuit::Options o;
        o.out = [](std::string_view) {};
        auto t0 = clk::now();
        minuit::Session s(f, reader, o);
        s.run();
        total_seconds += std::chrono::duration<double>(clk::now() - t0).count();
        fcn_seconds += inside;
        calls += c;
        benchmark::DoNotOptimize(s.status().fmin);
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["calls"] = static_cast<double>(calls) / it;
    state.counters["minimiser_ms"] = 1e3 * (total_seconds - fcn_seconds) / it;
    state.counters["fcn_ms"] = 1e3 * fcn_seconds / it;
}

BENCHMARK(BM_MigradHesse)->Args({20, 0})->Args({50, 0})->Args({20, 1})->Args({50, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
