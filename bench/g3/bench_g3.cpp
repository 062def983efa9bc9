// CPU time per g3 peak and per engine call with realistic l-limits: 150
// energy points from k = 0.6 to 4.6 inverse Bohr, phase shifts that need
// l up to about 16 at the top of the mesh (toll_lmax 1e-3), Mmax 6, working
// mode 3, highest order 6, first derivatives (four geometries).
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <memory>

#include "signal/engines/g3/g3.h"

namespace {

using namespace korva;
using cd = std::complex<double>;

struct Deck {
    int np = 150;
    CRow sqk{}, cfac{};
    std::unique_ptr<TTable> til = std::make_unique<TTable>();
    EnergyMesh mesh() const { return EnergyMesh{np, 1, 24, sqk, cfac, *til}; }
};

// Three atom types with smooth phase shifts that fall off above l ~ k a.
std::unique_ptr<Deck> deck() {
    auto d = std::make_unique<Deck>();
    const double a[3] = {2.4, 2.2, 1.6}, amp[3] = {1.3, 1.0, 0.7};
    for (int e = 0; e < d->np; ++e) {
        const double k = 0.6 + 4.0 * e / (d->np - 1);
        d->sqk[e] = cf(static_cast<float>(k), 1.0f / 12.0f);
        for (int s = 0; s < 3; ++s)
            for (int l = 0; l <= 24; ++l) {
                const double x = l / (k * a[s]);
                const double del = amp[s] * std::exp(-2.7 * x * x);
                (*d->til)[s][l][e] = cf(std::exp(cd(0, del)) * std::sin(del));
            }
        d->cfac[e] = cf(std::exp(cd(0, 2.0 * amp[0] * std::exp(-2.7 / (k * a[0] * k * a[0])))));
    }
    return d;
}

EngineControls controls() {
    EngineControls c;
    c.tlm = 1e-3f;
    c.eps = 1e-4f;
    c.iw = 3;
    c.mm = 6;
    c.ld = 1;
    c.iout = 0;
    return c;
}

G3Peak peak(float q1, float q2, float q3, int npph, float dgp) {
    G3Peak p;
    p.q = {q1 / 0.5291772f, q2 / 0.5291772f, q3};
    p.npph = npph;
    p.mph = {1, 2, 3};
    p.deg = 12.0f;
    p.dgp = {dgp, dgp, dgp};
    p.ad2 = 6.0f;
    for (int r = 0; r < 3; ++r) {
        p.labels[r] = {1, 2, 3};
        p.sets[r] = {1, 2, 3};
    }
    return p;
}

// The engines print their reports on standard output: run the benchmark
// with standard output sent elsewhere and the results into a file
// (--benchmark_out).
void BM_g3_peak(benchmark::State& st, float q1, float q2, float q3, int npph, float dgp) {
    auto d = deck();
    auto K = std::make_unique<G3Kinds>();
    auto pt = std::make_unique<PathTable>();
    const EngineControls c = controls();
    const G3Peak p = peak(q1, q2, q3, npph, dgp);
    for (auto _ : st) {
        int mx = 6;
        g3xas(p, d->mesh(), c, mx, *K, *pt);
        benchmark::DoNotOptimize(K->at[7][0]);
    }
    st.counters["paths"] = pt->npt;
    st.counters["points"] = K->mkg[7];
}

void BM_g3f_call(benchmark::State& st) {
    auto d = deck();
    auto K = std::make_unique<G3Kinds>();
    for (auto _ : st) {
        int nek = 0;
        g3f(4.824f, 2.412f, 4.1777f, 1, 1.0f, 0.0f, 1.0f, {1, 2, 3}, d->mesh(),
            EngineControls{.tlm = 1e-3f, .eps = 1e-4f, .mm = 6, .iout = 0}, nek, *K);
        benchmark::DoNotOptimize(K->at[0][0]);
    }
}

void BM_g3x_call(benchmark::State& st) {
    auto d = deck();
    auto pt = std::make_unique<PathTable>();
    pt->adg.fill(1.0f);
    for (auto _ : st) {
        int npt = 0, npx = 0, ncut = 6;
        pt->mkx.fill(0);
        g3x(4.824f, 2.412f, 4.1777f, {1, 2, 3}, d->mesh(),
            EngineControls{.tlm = 1e-3f, .eps = 0.0f, .mm = 6, .iout = 0}, ncut, 0, npt, *pt, npx);
        benchmark::DoNotOptimize(pt->a0[0][0]);
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_g3_peak, equilateral_2p55_60deg_dgp3, 2.5527f, 2.5527f, 60.0f, 1, 3.0f)
    ->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_g3_peak, general_2p55_3p61_90deg_3perm, 2.5527f, 3.61f, 90.0f, 3, 1.0f)
    ->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_g3f_call)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_g3x_call)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
