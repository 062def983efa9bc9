// A whole quom run on a synthetic Cu K edge of 15000 points: reader, edge
// analysis, background, normalisation, transform, noise and the files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "reduction/quom/quom.h"
#include "reduction/edge/tests/synthetic.h"

static void BM_QuomRun15000(benchmark::State& state) {
    char tmpl[] = "/tmp/bench_quomXXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    reduction_test::SynthOptions o;
    o.dk = 0.0009;
    const size_t n = reduction_test::synth_cu(o).size();
    reduction_test::write_synth("cu.dat", o);
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    for (auto _ : state) {
        std::istringstream deck("cu.dat\n2\n1\n");
        korva::CardReader cards(deck);
        korva::quom::run(cards);
    }
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(null);
    ::close(saved);
    state.counters["points"] = static_cast<double>(n);
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_QuomRun15000)->Unit(benchmark::kMillisecond);
