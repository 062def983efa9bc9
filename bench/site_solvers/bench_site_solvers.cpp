// The four-body engine's solves of one point on one matrix: two start
// channels (the projections m0 = 0, 1 of l0 = 1) by haygen, once each over
// the dense matrix, against haygen_sites, both in lockstep over the block
// products (unit and axial blocks skipped, the transpose for A^T).  And
// the products alone: the dense column sweep against site_block_product at
// each vector width.  Matrix: four sites of 69 channels (l <= 14, |m| <= 2),
// weak random couplings so the recursions run to their level limit.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "signal/toolkit/cproducts.h"
#include "signal/toolkit/recursion.h"

namespace {

using namespace korva;

// Each site has nd = 69 channels (1 + 3 + 13 * 5 for l = 0..14, |m| <= 2), so n = 276. A is
// column-major with leading dimension M = 612 and AT holds the transpose with leading dimension n.
struct Matrix {
    int nd = 0, n = 0, M = 612;
    std::vector<int> mof;
    std::vector<cplx> A, AT;
    SiteBlockShape sh;
    Matrix() {
        for (int l = 0; l <= 14; ++l)
            for (int m = -std::min(l, 2); m <= std::min(l, 2); ++m) mof.push_back(m);
        nd = static_cast<int>(mof.size());
        n = 4 * nd;
        sh = SiteBlockShape::uniform(nd, 4, mof.data());
        // Sets the axial mask that is_axial reads when the couplings are filled in below.
        sh.axial = (1u << 1) | (1u << 4);
        // Fixed seed, so every run builds the same matrix.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-0.02f, 0.02f);
        // Zeroed first, so every entry outside the n by n corner stays zero.
        A.assign(static_cast<std::size_t>(M) * static_cast<std::size_t>(M), cplx(0, 0));
        AT.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), cplx(0, 0));
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const int I = i / nd, J = j / nd, p = i % nd, q = j % nd;
                cplx v(0, 0);
                // Diagonal blocks are identities: the unit blocks.
                if (I == J) v = p == q ? cplx(1, 0) : cplx(0, 0);
                else if (!sh.is_axial(I, J) || mof[static_cast<std::size_t>(p)] == mof[static_cast<std::size_t>(q)])
                    v = cplx(u(rng), u(rng));
                // A[i + j*M] is element (i, j); AT[j + i*n] puts it at (j, i), giving the
                // transpose.
                A[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(M)] = v;
                AT[static_cast<std::size_t>(j) + static_cast<std::size_t>(i) * static_cast<std::size_t>(n)] = v;
            }
    }
};

// Built on first use and shared by every benchmark in this file.
Matrix& mat() {
    static Matrix m;
    return m;
}

void BM_haygen_two_channels(benchmark::State& st) {
    Matrix& m = mat();
    int nit = 0;
    cplx R;
    float err = 0;
    for (auto _ : st)
        for (int s : {3, 4}) {
            haygen(m.M, m.n, m.A.data(), s, 2, 40, 0.0f, nit, R, err);
            benchmark::DoNotOptimize(R);
        }
    // Levels of the last solve, channel 4.
    st.counters["levels"] = nit;
}
BENCHMARK(BM_haygen_two_channels)->Unit(benchmark::kMicrosecond);

void BM_haygen_sites_two_channels(benchmark::State& st) {
    Matrix& m = mat();
    // The width is chosen before the check; Best is restored at the end so later benchmarks run at
    // the default width.
    set_sweep_width(static_cast<SweepWidth>(st.range(0)));
    if (!sweep_width_available(static_cast<SweepWidth>(st.range(0)))) {
        st.SkipWithError("vector width not available here");
        return;
    }
    const int s[2] = {3, 4};
    int nit[2] = {};
    cplx R[2];
    float err[2] = {};
    for (auto _ : st) {
        // Both start channels in one call over the shared block products.
        haygen_sites(m.M, m.A.data(), m.n, m.AT.data(), m.sh, 2, s, 2, 40, 0.0f, nit, R, err);
        benchmark::DoNotOptimize(R);
    }
    st.counters["levels"] = nit[0];
    set_sweep_width(SweepWidth::Best);
}
BENCHMARK(BM_haygen_sites_two_channels)
    ->ArgName("width")
    ->Arg(static_cast<int>(SweepWidth::Sse2))
    ->Arg(static_cast<int>(SweepWidth::Avx))
    ->Unit(benchmark::kMicrosecond);

void BM_dense_product(benchmark::State& st) {
    Matrix& m = mat();
    std::vector<cplx> q(static_cast<std::size_t>(m.n), cplx(0.5f, -0.25f)), out(q.size());
    for (auto _ : st) {
        dense_product(m.n, m.A.data(), m.M, q.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_dense_product)->Unit(benchmark::kMicrosecond);

void BM_site_block_product(benchmark::State& st) {
    Matrix& m = mat();
    set_sweep_width(static_cast<SweepWidth>(st.range(0)));
    if (!sweep_width_available(static_cast<SweepWidth>(st.range(0)))) {
        st.SkipWithError("vector width not available here");
        return;
    }
    std::vector<cplx> q(static_cast<std::size_t>(m.n), cplx(0.5f, -0.25f)), out(q.size());
    const cplx* qp = q.data();
    cplx* op = out.data();
    for (auto _ : st) {
        // One vector, passed as one-element arrays of input and output pointers.
        site_block_product(m.sh, m.A.data(), m.M, 1, &qp, &op);
        benchmark::DoNotOptimize(out.data());
    }
    set_sweep_width(SweepWidth::Best);
}
BENCHMARK(BM_site_block_product)
    ->ArgName("width")
    ->Arg(static_cast<int>(SweepWidth::Sse2))
    ->Arg(static_cast<int>(SweepWidth::Avx))
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
