// What this machine charges a program for running on several threads at
// once, apart from any program: the processor time of a first touch of a
// fresh page of memory, and of a matrix-vector sweep over a working set the
// size of a thread's scattering matrices (about 6 MB), each per thread on 1
// and on 8 threads at once.  korva's processor time on 8 threads over one
// cannot fall below what these two cost more on 8 threads: every thread has
// its own matrices, whose pages are touched first by that thread, and the 8
// sweeps share the processors' caches and memory.
//   bench_machine --benchmark_min_time=1
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <complex>
#include <cstddef>
#include <vector>

#include "common/sys.h"

namespace {

using korva::thread_cpu_seconds;

constexpr std::size_t kPage = 4096;
constexpr std::size_t kPages = 2048;  // 8 MB, as a thread's largest matrices

// A fresh anonymous mapping, one write per page, then unmapped: the
// counter is the processor time of one first touch.
void BM_FirstTouch(benchmark::State& state) {
    double cpu = 0;
    for (auto _ : state) {
        const double t0 = thread_cpu_seconds();
        void* m = mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            state.SkipWithError("no memory mapped");
            break;
        }
        auto* p = static_cast<volatile char*>(m);
        for (std::size_t i = 0; i < kPages; ++i) p[i * kPage] = 1;
        munmap(m, kPages * kPage);
        cpu += thread_cpu_seconds() - t0;
    }
    state.counters["cpu_us_per_page"] = benchmark::Counter(
        1e6 * cpu / static_cast<double>(kPages),
        benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FirstTouch)->Threads(1)->Threads(8)->UseRealTime();

// y = A x over a 900 x 900 complex matrix (6.5 MB) of the thread's own: the
// counter is the processor time of one sweep.
void BM_SweepWorkingSet(benchmark::State& state) {
    constexpr int n = 900;
    std::vector<std::complex<float>> a(static_cast<std::size_t>(n) * n), x(n), y(n);
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = {0.1f * static_cast<float>(i % 7), 0.01f * static_cast<float>(i % 5)};
    for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = 1.0f / static_cast<float>(i + 1);
    double cpu = 0;
    for (auto _ : state) {
        const double t0 = thread_cpu_seconds();
        for (int i = 0; i < n; ++i) {
            std::complex<float> s{};
            const std::complex<float>* row = &a[static_cast<std::size_t>(i) * n];
            for (int j = 0; j < n; ++j) s += row[j] * x[static_cast<std::size_t>(j)];
            y[static_cast<std::size_t>(i)] = s;
        }
        for (int i = 0; i < n; ++i)
            x[static_cast<std::size_t>(i)] =
                1e-3f * y[static_cast<std::size_t>(i)] + 1.0f / static_cast<float>(i + 1);
        benchmark::DoNotOptimize(x.data());
        cpu += thread_cpu_seconds() - t0;
    }
    state.counters["cpu_us_per_sweep"] = benchmark::Counter(
        1e6 * cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SweepWorkingSet)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
