// The whole korva program on the full Cu deck (cu_full.deck: five g2 shells,
// ten g3 triangles, three g4 chains and stars, derivatives on) and on its
// g2, g3 and g4 peaks alone, on 1, 2, 4 and 8 threads (KORVA_THREADS).
// Each iteration runs the built binary in a fresh scratch directory with
// the deck on standard input and no gnuplot on PATH (no live display and no
// one-second pause).  Counters: the child's CPU time (user + system), its
// peak resident memory and its minor page faults.  Wall time is the
// benchmark's real time; on a shared machine prefer the CPU time.
// KORVA_BENCH_BINARY=path runs another build of korva instead (an older one,
// for before-and-after figures).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_support.h"
#include "common/testing/korva_test.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// The deck with only the peaks of one order computed (order 0: all): the
// count cards of the others ask for no peak.
std::string deck_for(int order) {
    std::string d = read_text(fs::path(KORVA_FULL_DIR) / "cu_full.deck");
    const char* counts[3] = {"5 1 5\n", "10 1 10\n", "3 1 3\n"};
    const char* none[3] = {"5 1 0\n", "10 1 0\n", "3 1 0\n"};
    for (int o = 2; o <= 4; ++o) {
        if (order == 0 || order == o) continue;
        const auto at = d.find(counts[o - 2]);
        if (at != std::string::npos) d.replace(at, std::string(counts[o - 2]).size(), none[o - 2]);
    }
    return d;
}

using korva_bench::ChildUsage;

ChildUsage run_once(const std::string& deck, const char* threads) {
    const korva_test::TempDir scratch;
    const fs::path dir = scratch.path();
    for (const char* f : {"cu_phase.dat", "cu_sigma0.dat"})
        fs::copy_file(fs::path(KORVA_EXAMPLE_DIR) / f, dir / f);
    const char* bin = std::getenv("KORVA_BENCH_BINARY");
    return korva_bench::run_child(bin && *bin ? bin : KORVA_BIN, "korva", dir.string(), deck,
                                  {{"KORVA_THREADS", threads}, {"PATH", "/nonexistent/korva-bench"}});
}

// Arguments: peak order (0 all, 2, 3, 4) and thread count.
void BM_KorvaCuDeck(benchmark::State& st) {
    const std::string deck = deck_for(static_cast<int>(st.range(0)));
    const std::string threads = std::to_string(st.range(1));
    double cpu = 0, rss = 0, flt = 0;
    for (auto _ : st) {
        const ChildUsage u = run_once(deck, threads.c_str());
        if (!u.ok) {
            st.SkipWithError("korva did not end with status 0");
            return;
        }
        cpu += u.cpu;
        rss = std::max(rss, u.maxrss_kb);
        flt += u.minflt;
    }
    const double n = static_cast<double>(st.iterations());
    st.counters["cpu_s"] = cpu / n;
    st.counters["peak_MB"] = rss / 1024.0;
    st.counters["minor_faults"] = flt / n;
}
BENCHMARK(BM_KorvaCuDeck)
    ->ArgNames({"order", "threads"})
    ->ArgsProduct({{0, 2, 3, 4}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
