// Microseconds per evaluation of the user function (IFLAG 4: constrained
// variables, theory of every signal, background refit, residual) of the
// single-precision edition (tamrel_vk) against the double one (tamrel) on
// the same decks: a typical one (one edge, 1500 points, 12 signals) and the
// edition's limits (7500 points, 60 signals).  Then 40 formulas of 78
// characters evaluated on one parameter vector.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>

#include "bench/bench_support.h"
#include "common/cards.h"
#include "common/testing/korva_test.h"
#include "fit/tamrel/driver.h"
#include "fit/tamrel_vk/constraints.h"
#include "fit/tamrel_vk/formula.h"

namespace {

using korva_bench::Quiet;

using korva_bench::write_signal;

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
    if (constrained) deck << "-1\n&#3*1.0&\n";
    deck << "1\ndata.dat\nbch\n8800 8950\n0 0.5\n" << ee << "\nN\n1\n9000 " << 8800 + de * (npoints - 5)
         << "\n3\nY\n0\n0\n2 0\nY\n0\n54 55\n1\n53\n" << npeaks << "\n";
    int left = nsig;
    for (int p = 0; p < npeaks; ++p) {
        const int ns = left / (npeaks - p);
        left -= ns;
        const double r = 2.2 + 0.15 * p;
        s->x[2 + 2 * p] = r;
        s->x[3 + 2 * p] = 0.005 + 0.001 * p;
        const int rp = (p == 0 && constrained) ? 61 : 3 + 2 * p;
        deck << "G\n" << rp << " " << 4 + 2 * p << "\n" << ns << "\n";
        for (int j = 0; j < ns; ++j) {
            const std::string name = "s" + std::to_string(p) + "_" + std::to_string(j) + ".DER";
            write_signal(name, (r + 0.01 * j) / 0.529177210903);
            deck << name << "\n1 1.0\n";
        }
    }
    s->x[52] = 6;
    s->x[53] = 1.5;
    s->x[54] = 1.0;
    // Final-call files: transforms (window 3-12, k**2), graphic card 8
    // (TopDrawer files and tables, variant 4) and level 4.
    deck << "0\n0\n1\n2\n" << (final_files ? "Y\n3 12 2\n8\n4\n" : "N\n3\n") << "0.001\nY\nN\nN\n";
    static std::istringstream in;
    in.clear();
    in.str(deck.str());
    korva::cards().rebind(in);
    s->t = std::make_unique<Driver>();
    if constexpr (std::is_same_v<Driver, korva::tamrel_vk::VkDriver>) s->t->set_constraints(&s->cons);
    double fval = 0;
    {
        Quiet q;
        s->t->fcn(s->npar, nullptr, fval, s->x, 1);
        for (int i = 0; i < 5; ++i) s->t->fcn(s->npar, nullptr, fval, s->x, 4);  // past the first refits
    }
    return s;
}

template <class Driver>
void evaluate(benchmark::State& state, Setup<Driver>* s) {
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
