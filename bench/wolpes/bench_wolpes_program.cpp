// The wolpes program on whole fcc Cu clusters (a = 3.615 A, bonds 2.6 A,
// EPSILON 0.001 A) of radius 9, 12 and 14 A (249, 627 and 959 atoms) with
// RMAX and the g4 cutoff equal to the radius, and on the largest cluster the
// example tasbin deck gives (size 20: 2572 atoms, cutoffs 14.461 A, the
// useful size of its reduced block).  Each iteration runs the built binary
// in a fresh scratch directory with the deck on standard input.  Counters:
// the child's CPU time (user + system) and its peak resident memory; wall
// time is the benchmark's real time (on a shared machine prefer the CPU
// time).  WOLPES_BENCH_BINARY=path runs another build of wolpes instead (an
// older one, for before-and-after figures).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cluster/wolpes/tests/cluster_gen.h"
#include "bench/bench_support.h"
#include "common/testing/korva_test.h"

namespace {

namespace fs = std::filesystem;

using korva_bench::ChildUsage;

// Runs `bin` in `dir` with `deck` on standard input, output discarded.
ChildUsage run_in(const char* bin, const char* name, const fs::path& dir, const std::string& deck) {
    return korva_bench::run_child(bin, name, dir.string(), deck);
}

const char* wolpes_bin() {
    const char* bin = std::getenv("WOLPES_BENCH_BINARY");
    return bin && *bin ? bin : WOLPES_BIN;
}

// The cluster file of a case, written once: radius 9, 12 or 14 from the
// test generator; 20 from the example tasbin deck at size 20.
const std::string& cluster_file(int radius) {
    static korva_test::TempDir store;
    static std::string files[21];
    std::string& f = files[radius];
    if (!f.empty()) return f;
    f = store.path() + "/c" + std::to_string(radius) + ".ato";
    if (radius == 20) {
        const korva_test::TempDir work;
        std::ifstream in(std::string(TASBIN_EXAMPLE_DIR) + "/cu.deck");
        std::string deck, line;
        while (std::getline(in, line)) deck += (line == "6.0" ? "20.0" : line) + "\n";
        run_in(TASBIN_BIN, "tasbin", work.path(), deck);
        fs::copy_file(fs::path(work.path()) / "cu .ato", f);
    } else {
        const double r = radius;
        wolpes_test::write_ato(f, "Cu fcc 3.615", wolpes_test::fcc_sphere(3.615, r), 2.6, wolpes_test::cu_labels(), r);
    }
    return f;
}

void BM_WolpesCu(benchmark::State& st) {
    const int radius = static_cast<int>(st.range(0));
    const std::string& ato = cluster_file(radius);
    const std::string cut = radius == 20 ? "14.461" : std::to_string(radius) + ".";
    const std::string deck = "cub\n0.001\n" + cut + "\n" + cut + "\n";
    double cpu = 0, rss = 0;
    for (auto _ : st) {
        st.PauseTiming();
        const korva_test::TempDir scratch;
        fs::copy_file(ato, fs::path(scratch.path()) / "cub.ato");
        st.ResumeTiming();
        const ChildUsage u = run_in(wolpes_bin(), "wolpes", scratch.path(), deck);
        if (!u.ok) {
            st.SkipWithError("wolpes did not end with status 0");
            return;
        }
        cpu += u.cpu;
        rss = std::max(rss, u.maxrss_kb);
    }
    st.counters["cpu_s"] = cpu / static_cast<double>(st.iterations());
    st.counters["peak_MB"] = rss / 1024.0;
}
BENCHMARK(BM_WolpesCu)->ArgName("radius")->Arg(9)->Arg(12)->Arg(14)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
