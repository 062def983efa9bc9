// ribolt's hot spot: the forward transform of the quadratic interpolant and
// its inverse at 5000 points on the 20001-point q mesh (about 2e8 single-
// precision sin/cos), as direct sums and in the fast form (on one thread and
// on eight); and a whole run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "bench/bench_support.h"
#include "common/parallel.h"
#include "common/testing/korva_test.h"
#include "reduction/ribolt/ribolt.h"

namespace {

using namespace korva::ribolt;

// 5000 points: 2 eV below the edge, 0.3 eV across it, 1 eV above.
struct Spectrum5000 {
    std::vector<double> e{0.0}, z{0.0};
    Spectrum5000() {
        for (int i = 0; i < 5000; ++i) {
            const double v = i < 100 ? 8.78 + 0.002 * i : i < 300 ? 8.98 + 0.0003 * (i - 100) : 9.04 + 0.001 * (i - 300);
            e.push_back(v);
            const double x = v - 8.979;
            z.push_back(0.3 * std::exp(-x * x / 2e-6) + (x > 0 ? 0.05 * std::sin(60.0 * x) * std::exp(-x) : 0.0));
        }
    }
};

void transforms(benchmark::State& state, bool fast) {
    Spectrum5000 sp;
    const Segments s = segments(sp.e, sp.z, 5000, 8.979);
    const double dq = 3.1415927 / s.dmin / 20000.0;
    const int nq = 20001;
    std::vector<std::complex<double>> f;
    std::vector<double> w(nq + 1, 1.0), r, h;
    for (auto _ : state) {
        if (fast) {
            forward_fast(s, dq, nq, f);
            inverse_fast(s, dq, nq, f, w, r, h);
        } else {
            forward_direct(s, dq, nq, f);
            inverse_direct(s, dq, nq, f, w, r, h);
        }
        benchmark::DoNotOptimize(r.data());
    }
    state.counters["terms"] = 2.0 * s.count * (nq - 1);
}

void BM_Transforms5000Direct(benchmark::State& state) { transforms(state, false); }
// The fast form on the pool with the given thread count (KORVA_THREADS's
// override).
void BM_Transforms5000Fast(benchmark::State& state) {
    korva::set_parallel_threads(static_cast<int>(state.range(0)));
    transforms(state, true);
    korva::set_parallel_threads(0);
}

// The whole program on a 5000-point spectrum from its deck.
void BM_RiboltRun5000(benchmark::State& state) {
    const korva_test::ScratchDir scratch;
    {
        std::ofstream f("edge.dat");
        Spectrum5000 sp;
        char buf[80];
        for (int i = 1; i <= 5000; ++i) {
            const double x = sp.e[i] - 8.979;
            const double a = 0.3 - 0.1 * x + (0.5 + std::atan(x / 0.0015) / M_PI) * (1.0 + sp.z[i] * 0.1);
            std::snprintf(buf, sizeof buf, "%.7f %.8f\n", sp.e[i], a);
            f << buf;
        }
    }
    const korva_bench::Quiet quiet;
    for (auto _ : state) {
        std::istringstream deck("edge.dat\nbench\n0\n8.979 0.0015 10.0\n1.0 0\n'G' 0\n");
        korva::CardReader cards(deck);
        run(cards);
    }
}

}  // namespace

BENCHMARK(BM_Transforms5000Direct)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Transforms5000Fast)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RiboltRun5000)->Unit(benchmark::kMillisecond)->UseRealTime();
