// CPU time of one g2 peak of korva on the Cu fixture (59 energy points, l
// up to 20 for the absorber and 18 for the scatterer, toll_lmax 1e-3):
// the two-body peak driver alone (three distances, total and paths X2 to
// X10 with central derivatives), and the g2 loop's whole work for the peak
// (engine, path list, signal files of both editions, curves, TopDrawer and
// gnuplot files).  Runs in a scratch directory holding copies of the
// fixture; the reports go to /dev/null, the results to standard error.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "common/cards.h"
#include "common/testing/korva_test.h"
#include "signal/driver/korva_deck.h"
#include "signal/engines/g2.h"
#include "signal/driver/peaks.h"
#include "signal/driver/korva_state.h"
#include "bench/bench_support.h"

namespace {

namespace fs = std::filesystem;
using namespace korva;

// The example's first three shells; the benchmark argument picks one.
const char* const kShells[3] = {"2.5527 12.0 1 2 1 2", "3.6100  6.0 1 2 1 2",
                                "4.4214 24.0 1 2 1 2"};

std::string deck(int shell) {
    return std::string("cu_phase.dat\ncu_sigma0.dat\nBNC\n3 10\n10.0\n1\n1 1 1\n") +
           kShells[shell] + "\n0 1 0\n0 1 0\n0\n0.001 2 1e-4 180\n2\n1.0\n2.0 16.0 0.05\n0.0\n";
}

// A scratch directory with the fixture, the process inside it for the run.
struct Fixture {
    korva_test::ScratchDir dir;
    Fixture() {
        for (const char* f : {"cu_phase.dat", "cu_sigma0.dat"})
            fs::copy_file(fs::path(KORVA_EXAMPLE_DIR) / f, fs::path(dir.path()) / f);
    }
};

using korva_bench::Quiet;

std::unique_ptr<KorvaState> prepared(int shell) {
    auto s = std::make_unique<KorvaState>();
    std::istringstream in(deck(shell));
    CardReader cr(in);
    const Deck cards(cr, kKorvaStyle);
    startup(*s);
    read_deck(*s, cards);
    prepare_tables(*s, cards);
    return s;
}

void BM_g2_engine(benchmark::State& st) {
    Fixture fx;
    Quiet q;
    auto s = prepared(static_cast<int>(st.range(0)));
    const G2Peaks& g = s->g2;
    for (auto _ : st) {
        g2xas(g.r2[0], g.a2[0], g.n2[0], s->mesh(), g.i2[0], s->controls(), s->c.mx, s->c.rcut,
              s->g2t, s->pt);
        benchmark::DoNotOptimize(s->g2t.at[0]);
    }
}
BENCHMARK(BM_g2_engine)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

void BM_g2_peak_with_files(benchmark::State& st) {
    Fixture fx;
    Quiet q;
    auto s = prepared(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        s->cv.nplot = 0;
        s->gp = GnuplotRun{};
        g2_loop(*s);
        benchmark::DoNotOptimize(s->cv.xplot[0][0]);
    }
}
BENCHMARK(BM_g2_peak_with_files)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
