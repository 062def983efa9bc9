// Microseconds per evaluation of TAMREL's user function (IFLAG 4: theory of
// every signal, background refit, residual) for a typical deck (one edge,
// 1500 points, 12 signals) and at the limits (30000 points, 60 signals).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bench/bench_support.h"
#include "common/cards.h"
#include "common/testing/korva_test.h"
#include "fit/tamrel/driver.h"

namespace {

using korva_bench::Quiet;

using korva_bench::write_signal;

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
    const double de = 1500.0 / npoints, ee = 8980, e0 = 8985;
    {
        std::ofstream d("data.dat");
        for (int i = 0; i < npoints; ++i) {
            const double e = 8800 + de * i;
            const double u = e - ee;
            const double mu = 0.05 + (u > 0 ? 1 - 0.0001 * u + 0.05 * std::sin(0.5 * std::sqrt(u)) / (1 + 0.01 * u) : 0);
            char l[64];
            std::snprintf(l, sizeof l, "%.4f %.7f\n", e, mu);
            d << l;
        }
    }
    s->x[0] = e0 / 1000;
    s->x[1] = 0.9;
    std::ostringstream deck;
    deck << "1\ndata.dat\nbch\n8800 8950\n0 0.5\n" << ee << "\nN\n1\n9000 " << 8800 + de * (npoints - 5)
         << "\n3\nY\n0\n0\n2 0\nY\n0\n54 55\n1\n53\n" << npeaks << "\n";
    int left = nsig;
    for (int p = 0; p < npeaks; ++p) {
        const int ns = left / (npeaks - p);
        left -= ns;
        const double r = 2.2 + 0.15 * p;
        s->x[2 + 2 * p] = r;
        s->x[3 + 2 * p] = 0.005 + 0.001 * p;
        deck << "G\n" << 3 + 2 * p << " " << 4 + 2 * p << "\n" << ns << "\n";
        for (int j = 0; j < ns; ++j) {
            const std::string name = "s" + std::to_string(p) + "_" + std::to_string(j) + ".DER";
            write_signal(name, (r + 0.01 * j) / 0.529177210903);
            deck << name << "\n1 1.0\n";
        }
    }
    s->x[52] = 6;
    s->x[53] = 1.5;
    s->x[54] = 1.0;
    deck << "0\n0\n1\n2\nN\n3\n0.001\nY\nN\nN\n";
    static std::istringstream in;
    in.clear();
    in.str(deck.str());
    korva::cards().rebind(in);
    s->t = std::make_unique<korva::tamrel::Tamrel>();
    double fval = 0;
    {
        Quiet q;
        s->t->fcn(s->npar, nullptr, fval, s->x, 1);
        for (int i = 0; i < 5; ++i) s->t->fcn(s->npar, nullptr, fval, s->x, 4);  // past the first refits
    }
    return s;
}

void evaluate(benchmark::State& state, Setup* s) {
    double fval = 0;
    int i = 0;
    {
        Quiet q;
        for (auto _ : state) {
            s->x[2] = 2.2 + 1e-4 * (i++ % 7);  // a new parameter vector every call
            s->t->fcn(s->npar, nullptr, fval, s->x, 4);
            benchmark::DoNotOptimize(fval);
        }
    }
    state.counters["R"] = fval;
}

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
