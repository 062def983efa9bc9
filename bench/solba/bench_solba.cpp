// One evaluation of SOLBA's residual at 1000 points and 10 peaks.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench/bench_support.h"
#include "common/fmt.h"
#include "common/testing/korva_test.h"
#include "minuit/minuit.h"
#include "radial/solba/solba.h"

namespace {

using korva_bench::Quiet;

void BM_SolbaEvaluation(benchmark::State& state) {
    const korva_test::ScratchDir scratch;
    {
        std::ofstream f("g.dat");
        for (int i = 0; i < 1000; ++i) {
            const double r = 1.0 + 0.01 * i;
            f << r << " " << 1.0 + 0.5 * std::sin(3 * r) * std::exp(-0.2 * r) << "\n";
        }
    }
    // Ten peaks over the shapes: Gaussian and gamma-like distributions, steps
    // and a tail peak; parameters 4k+1..4k+4 for peak k.
    std::ostringstream deck;
    deck << "g.dat\n0.05\n10\n";
    const char* letters = "NGGNGTASQH";
    for (int k = 0; k < 10; ++k) deck << letters[k] << " " << 4 * k + 1 << " " << 4 * k + 2 << " " << 4 * k + 3 << " " << 4 * k + 4 << "\n";
    deck << "0.5 12\n0.5 12\nbnc\n";
    std::istringstream in(deck.str());
    korva::CardReader cards(in);
    korva::solba::Solba sb(cards);
    double x[100] = {};
    for (int k = 0; k < 10; ++k) {
        x[4 * k] = 4 + k;
        x[4 * k + 1] = 0.005 + 0.001 * k;
        x[4 * k + 2] = 2.0 + 0.7 * k;
        x[4 * k + 3] = 0.2 + 0.02 * k;
    }
    double f = 0;
    Quiet keep;
    sb.fcn(40, nullptr, f, x, 1);
    // Two vectors that differ in every peak's position, taken in turn, so
    // that every call computes every shape (a call with unchanged values
    // would reuse them).
    double x2[100];
    for (int k = 0; k < 100; ++k) x2[k] = x[k];
    for (int k = 0; k < 10; ++k) x2[4 * k + 2] += 0.001;
    bool odd = false;
    for (auto _ : state) {
        sb.fcn(40, nullptr, f, odd ? x2 : x, 4);
        odd = !odd;
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_SolbaEvaluation)->Unit(benchmark::kMicrosecond);

// The example deck as the program runs it (MIGRAD, HESSE, the final call and
// its four files), in this process.
void BM_SolbaExample(benchmark::State& state) {
    const std::string dir = KORVA_SOURCE_DIR "/examples/solba/";
    const korva_test::ScratchDir scratch;
    std::filesystem::copy_file(dir + "gr2.dat", "gr2.dat");
    const std::string deck = korva_test::slurp(dir + "solba.deck");
    Quiet keep;
    for (auto _ : state) {
        std::istringstream in(deck);
        korva::CardReader c(in);
        korva::solba::Solba sb(c);
        korva::minuit::Options opt;
        opt.out = [](std::string_view) {};
        korva::minuit::Session m([&](int np, double* g, double& fv, const double* xx, int fl) { sb.fcn(np, g, fv, xx, fl); },
                          c, opt);
        m.run();
    }
}
BENCHMARK(BM_SolbaExample)->Unit(benchmark::kMillisecond);

}  // namespace
