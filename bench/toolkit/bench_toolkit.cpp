// Timing of the toolkit's hot spots.
//
// BM_haygen_level: the dense generalised solver on an n x n complex single
// precision matrix with unit diagonal (n = 306, 459, 612: the two-, three-
// and four-site matrices of a g4 point at l-limit 14 and Mmax 6 ... as the
// four-body engine declares them), forced to run 40 levels (EPS = 0); the
// reported time per level covers the two matrix-vector products, the
// three-term step and the continued fraction of one level.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "bench/bench_support.h"
#include "signal/toolkit/toolkit.h"

using namespace korva;

namespace {

// The cache-fill lines go to /dev/null.
using korva_bench::quietly;

std::vector<cplx> dense(int n) {
    std::vector<cplx> a(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            a[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * n] =
                i == j ? cplx(1, 0)
                       : cplx(0.3f * std::sin(0.37f * static_cast<float>(i) + 1.3f * static_cast<float>(j)) / std::sqrt(static_cast<float>(n)),
                              0.2f * std::cos(0.11f * static_cast<float>(i * j) + 0.5f) / std::sqrt(static_cast<float>(n)));
    return a;
}

void BM_haygen_level(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const auto a = dense(n);
    const int levels = 40;
    int nit = 0;
    cplx R;
    float err = 0;
    for (auto _ : st) {
        haygen(n, n, a.data(), 1, 2, levels, 0.0f, nit, R, err);
        benchmark::DoNotOptimize(R);
    }
    st.counters["levels"] = nit;
    st.counters["s_per_level"] =
        benchmark::Counter(static_cast<double>(nit - 1), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_haygen_level)->Arg(306)->Arg(459)->Arg(514)->Arg(576)->Arg(612)->Unit(benchmark::kMillisecond);

void BM_haygenx_level(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const auto a = dense(n);
    int nit = 0;
    cplx R;
    float err = 0;
    for (auto _ : st) {
        haygenx(n, n, a.data(), 1, 2, 40, 0.0f, nit, R, err);
        benchmark::DoNotOptimize(R);
    }
    st.counters["levels"] = nit;
    st.counters["s_per_level"] =
        benchmark::Counter(static_cast<double>(nit - 1), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_haygenx_level)->Arg(612)->Unit(benchmark::kMillisecond);

// Two-site matrix of the two-body engine at l-limit L, solved to the end.
void BM_hayspix_two_site(benchmark::State& st) {
    const int L = static_cast<int>(st.range(0));
    const int M = 72, n = 2 * L + 2;
    std::vector<cplx> A(static_cast<std::size_t>(M) * M, cplx(0, 0));
    std::vector<int> mx(M, 0), in(static_cast<std::size_t>(M) * M, 0);
    auto put = [&](int i, int j) { in[cm(i, ++mx[static_cast<std::size_t>(i - 1)], M)] = j; };
    for (int i = 1; i <= n; ++i) A[cm(i, i, M)] = cplx(1, 0);
    for (int l = 0; l <= L; ++l)
        for (int lp = 0; lp <= L; ++lp) {
            const float v = 0.3f / (1.0f + static_cast<float>(l + lp));
            A[cm(l + 1, L + 2 + lp, M)] = cplx(v, 0.1f * v);
            A[cm(L + 2 + l, lp + 1, M)] = cplx(0.8f * v, -0.1f * v);
        }
    for (int l = 0; l <= L; ++l) {
        put(l + 1, l + 1);
        for (int lp = 0; lp <= L; ++lp) put(l + 1, L + 2 + lp);
        for (int lp = 0; lp <= L; ++lp) put(L + 2 + l, lp + 1);
        put(L + 2 + l, L + 2 + l);
    }
    int nit = 0;
    cplx R;
    float err = 0;
    for (auto _ : st) {
        hayspix(M, n, A.data(), mx.data(), in.data(), 2, 2, n, 0.0f, nit, R, err);
        benchmark::DoNotOptimize(R);
    }
    st.counters["levels"] = nit;
}
BENCHMARK(BM_hayspix_two_site)->Arg(12)->Arg(24)->Unit(benchmark::kMicrosecond);

// One propagator matrix of the four-body engine (l-limit 22, Mmax 6), after
// the cache is filled.
void BM_prop3_matrix(benchmark::State& st) {
    const int lm = 22, Mm = 6, n = 257;
    std::vector<double> yd(45 * 45);
    double z = 0.4;
    int l2 = 44;
    legendre(z, static_cast<int>(yd.size()), l2, yd.data());
    std::vector<float> y(yd.begin(), yd.end());
    std::vector<cplx> g(static_cast<std::size_t>(n) * n);
    quietly([&] { prop3(22, n, lm, Mm, cplx(1.5f, 0.05f), 4.8f, y.data(), 0.9f, g.data()); });
    for (auto _ : st) {
        prop3(22, n, lm, Mm, cplx(1.5f, 0.05f), 4.8f, y.data(), 0.9f, g.data());
        benchmark::DoNotOptimize(g.data());
    }
}
BENCHMARK(BM_prop3_matrix)->Unit(benchmark::kMillisecond);

// The one-off cache fills (the whole table to l = 24 at the given Mmax).
void BM_prop2_cache_fill(benchmark::State& st) {
    const int Mm = static_cast<int>(st.range(0));
    std::vector<float> y(49 * 49, 0.1f);
    std::vector<cplx> g(1);
    for (auto _ : st) {
        reset_toolkit_state();
        quietly([&] { prop2(24, 1, 0, Mm, cplx(1.5f, 0.05f), 4.8f, y.data(), g.data()); });
    }
}
BENCHMARK(BM_prop2_cache_fill)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond)->Iterations(2);

// Every integer 3j of an off-axis coefficient table (l, l' <= 20, m0 = -1..1,
// m' = 0..l', the l1 of each triangle): the calls one serial cache fill of
// the path expansion makes.
void BM_c3j_table_sweep(benchmark::State& st) {
    const int lmm = static_cast<int>(st.range(0));
    long calls = 0;
    for (auto _ : st) {
        float acc = 0.0f;
        calls = 0;
        for (int m0 = -1; m0 <= 1; ++m0)
            for (int mp = 0; mp <= lmm; ++mp)
                for (int l = std::abs(m0); l <= lmm; ++l)
                    for (int lp = mp; lp <= lmm; ++lp)
                        for (int l1 = std::abs(l - lp); l1 <= l + lp; l1 += 2) {
                            acc += c3j(l, lp, l1, 0, 0, 0) * c3j(l, lp, l1, m0, -mp, mp - m0);
                            calls += 2;
                        }
        benchmark::DoNotOptimize(acc);
    }
    st.counters["calls"] = static_cast<double>(calls);
    st.counters["s_per_call"] = benchmark::Counter(
        static_cast<double>(calls) * static_cast<double>(st.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_c3j_table_sweep)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
