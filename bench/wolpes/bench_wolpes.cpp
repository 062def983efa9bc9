// CPU time of the wolpes searches on fcc Cu clusters (a = 3.615 A, bonds
// 2.6 A, EPSILON 0.001 A) written by the test generator:
//  - the g4 search on the cluster of radius 10 A (369 atoms) for g4 cutoffs
//    6 to 10 A with the indexed look-up, and 6 to 7 A with the plain scan of
//    every stored peak in every ordering, which the index reproduces peak
//    for peak (wolpes_peak_tests checks that);
//  - the g4 search on the clusters of 9, 12 and 14 A at a g4 cutoff equal to
//    the radius, centred on the origin and moved away from it, beside
//    g4_brute.py's plain enumeration of the same configurations;
//  - the g2 and g3 searches on the cluster of radius 14.5 A at RMAX 14.5 A:
//    about 1e5 triangles with more shapes than the 1000-peak table holds.
// The searches' messages go to /dev/null.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "common/testing/korva_test.h"
#include "cluster/wolpes/tests/cluster_gen.h"
#include "cluster/wolpes/wolpes.h"

namespace {

using korva_bench::quietly;

// A cluster read once from a file written into a temporary directory;
// with `shift` every atom is moved by that much along each axis, so the
// differences to the central atom are rounded as in a cluster built around
// an atom away from the origin.
std::unique_ptr<korva::wolpes::Wolpes> cluster(double radius, double shift = 0) {
    auto w = std::make_unique<korva::wolpes::Wolpes>();
    {
        const korva_test::TempDir dir;
        const std::string file = dir.path() + "/cu.ato";
        auto atoms = wolpes_test::fcc_sphere(3.615, radius);
        for (auto& a : atoms) {
            a.x += shift;
            a.y += shift;
            a.z += shift;
        }
        wolpes_test::write_ato(file, "Cu fcc 3.615", atoms, 2.6, wolpes_test::cu_labels(), radius);
        quietly([&] { korva::wolpes::read_cluster(*w, file); });
    }
    w->eps = 0.001f;
    return w;
}

korva::wolpes::Wolpes& cu10() {
    static auto w = cluster(10.0);
    return *w;
}

void g4(benchmark::State& st, korva::wolpes::G4Lookup lookup) {
    korva::wolpes::Wolpes& w = cu10();
    w.g4cut = static_cast<float>(st.range(0));
    w.g4lookup = lookup;
    for (auto _ : st) quietly([&] { korva::wolpes::g4_search(w); });
    st.counters["configurations"] = static_cast<double>(w.g4_configs);
    st.counters["peaks"] = static_cast<double>(w.g4.size());
}

void BM_G4Indexed(benchmark::State& st) { g4(st, korva::wolpes::G4Lookup::Indexed); }
void BM_G4Naive(benchmark::State& st) { g4(st, korva::wolpes::G4Lookup::Naive); }
BENCHMARK(BM_G4Indexed)->DenseRange(6, 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G4Naive)->DenseRange(6, 7)->Unit(benchmark::kMillisecond);

// The g4 search alone on the clusters of the program benchmark (radius 9,
// 12 and 14 A, g4 cutoff = radius), centred on the origin and moved by
// 14.46 A along each axis; its figures stand beside those of
// g4_brute.py, the plain enumeration of the same configurations.
void BM_G4Cluster(benchmark::State& st) {
    const int radius = static_cast<int>(st.range(0));
    const bool shifted = st.range(1) != 0;
    static std::unique_ptr<korva::wolpes::Wolpes> cached[2][15];
    auto& w = cached[shifted][radius];
    if (!w) w = cluster(radius, shifted ? 14.46 : 0.0);
    w->g4cut = static_cast<float>(radius);
    for (auto _ : st) quietly([&] { korva::wolpes::g4_search(*w); });
    st.counters["configurations"] = static_cast<double>(w->g4_configs);
    st.counters["peaks"] = static_cast<double>(w->g4.size());
}
BENCHMARK(BM_G4Cluster)->ArgNames({"radius", "shifted"})->ArgsProduct({{9, 12, 14}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_G3FullTable(benchmark::State& st) {
    static auto w = cluster(14.5);
    w->rmax = 14.5f;
    for (auto _ : st) quietly([&] {
            korva::wolpes::g2_search(*w);
            korva::wolpes::g3_search(*w);
        });
    st.counters["atoms"] = static_cast<double>(w->c.atoms.size());
    st.counters["kept"] = static_cast<double>(w->g3.size());
    st.counters["dropped"] = static_cast<double>(w->g3_dropped);
}
BENCHMARK(BM_G3FullTable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
