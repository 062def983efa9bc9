// Bond trees of TASBIN: one tree per atom of the cell or molecule, grown
// through the whole replicated block.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "cluster/tasbin/tasbin.h"
#include "bench/bench_support.h"

using namespace korva::tasbin;

namespace {

using korva_bench::Quiet;

// Makes every atom copper (Z = 29), rebuilds the symbol table, then sets bd(0,0) to 2.6, the bond
// length given for copper.
void labels(Tasbin& s) {
    for (int i = 0; i < s.atoms.n; ++i) {
        s.atoms.z[i] = 29;
        s.atoms.label[i] = make_label(29, 0);
    }
    symtab(s, false);
    s.cell.bd(0, 0) = 2.6f;
}

// fcc Cu, a = 3.615, bond 2.6, replicated for the cluster size.
Tasbin copper(float size) {
    Quiet q;
    Tasbin s;
    s.clup.option = "CRY";
    s.cell.a = {V3{3.615f, 0, 0}, V3{0, 3.615f, 0}, V3{0, 0, 3.615f}};
    // The four fcc basis sites in fractional coordinates; cell.pos holds the same sites times
    // 3.615.
    const float f[4][3] = {{0, 0, 0}, {0.5f, 0.5f, 0}, {0.5f, 0, 0.5f}, {0, 0.5f, 0.5f}};
    Atoms& a = s.atoms;
    a.n = 4;
    a.label.assign(4, "");
    a.z.assign(4, 0);
    a.nn.assign(4, 12);
    a.charge.assign(4, 0.f);
    a.radius.assign(4, 1.f);
    for (int i = 0; i < 4; ++i) {
        a.frac.push_back(V3{f[i][0], f[i][1], f[i][2]});
        s.cell.pos.push_back(V3{f[i][0] * 3.615f, f[i][1] * 3.615f, f[i][2] * 3.615f});
    }
    labels(s);
    search_crystal(s);
    const float t = 3.615f;
    // Replication count per axis: size 6.0 gives lround(6.0/3.615 + 0.5) = 2, so k = 5 per axis
    // and 500 atoms; the loop then shrinks all three counts together until the block holds at most
    // NAT_ atoms.
    const int m = static_cast<int>(std::lround(size / t + 0.5f));
    s.k = {2 * m + 1, 2 * m + 1, 2 * m + 1};
    while (s.k[0] * s.k[1] * s.k[2] * 4 > NAT_)
        for (auto& k : s.k) --k;
    s.size = size;
    replicate(s);
    // The marks are sized to the replicated slab, so replicate must run first.
    s.cmark.assign(s.slab.n, ' ');
    s.tmark.assign(s.slab.n, '\0');
    s.shell.assign(4, {});
    return s;
}

// A 1000-atom fcc Cu particle given by coordinates (the atoms nearest to a
// point inside a large block).
Tasbin particle() {
    Quiet q;
    Tasbin s;
    s.clup.option = "XYZ";
    std::vector<V3> pts;
    // Spacing 1.8075 is half of 3.615, and keeping even i+j+k leaves the fcc sites of a 17-point
    // cube.
    for (int i = -8; i <= 8; ++i)
        for (int j = -8; j <= 8; ++j)
            for (int k = -8; k <= 8; ++k)
                if (((i + j + k) & 1) == 0) pts.push_back(V3{static_cast<float>(i) * 1.8075f, static_cast<float>(j) * 1.8075f,
                                     static_cast<float>(k) * 1.8075f});
    const V3 c{0.3f, 0.2f, 0.1f};
    auto d2 = [&](const V3& p) {
        return (p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1]) + (p[2] - c[2]) * (p[2] - c[2]);
    };
    // Sorted by distance from c and cut to the nearest 1000.
    std::sort(pts.begin(), pts.end(), [&](const V3& x, const V3& y) { return d2(x) < d2(y); });
    pts.resize(1000);
    Atoms& a = s.atoms;
    a.n = 1000;
    a.label.assign(1000, "");
    a.z.assign(1000, 0);
    a.nn.assign(1000, 0);
    a.charge.assign(1000, 0.f);
    a.radius.assign(1000, 1.f);
    a.frac = pts;
    labels(s);
    // The slab is filled directly from the atoms rather than by replicate.
    Slab& sl = s.slab;
    sl.n = 1000;
    sl.r = pts;
    sl.z = a.z;
    sl.label = a.label;
    sl.nn.assign(1000, 0);
    sl.nb.assign(1000, {});
    sl.charge = a.charge;
    sl.radius = a.radius;
    search_molecule(s);
    s.cmark.assign(1000, ' ');
    s.tmark.assign(1000, '\0');
    s.shell.assign(1000, {});
    return s;
}

void BM_CopperTrees(benchmark::State& st) {
    // The argument is the size times ten: 60, 100 and 145 give 6.0, 10.0 and 14.5.
    Tasbin s = copper(static_cast<float>(st.range(0)) / 10.f);
    for (auto _ : st)
        for (int i = 0; i < 4; ++i) {
            // One tree per basis atom, the atom index shifted by clup.offset.
            treegen(s, s.clup.offset + i, s.size, 2);
            copy_first_shell(s, i);
        }
    st.counters["atoms"] = s.slab.n;
    st.counters["bonds"] = static_cast<double>(s.tree.bonds.size() + s.tree.rings.size());
}
BENCHMARK(BM_CopperTrees)->Arg(60)->Arg(100)->Arg(145)->Unit(benchmark::kMillisecond);

void BM_ParticleTrees(benchmark::State& st) {
    Tasbin s = particle();
    for (auto _ : st)
        for (int i = 0; i < 1000; ++i) {
            // A size of 10000 is far beyond the particle, so size never limits a tree.
            treegen(s, i, 10000.f, 2);
            copy_first_shell(s, i);
        }
    st.counters["kinds"] = static_cast<double>(s.kinds.size());
}
BENCHMARK(BM_ParticleTrees)->Unit(benchmark::kMillisecond);

void BM_KindSort(benchmark::State& st) {
    Tasbin s = particle();
    treegen(s, 0, 10000.f, 2);
    // Kinds are copied once; each iteration sorts the same reversed copy, so every timed sort
    // starts from identical input.
    const std::vector<Kind> kinds = s.kinds;
    std::vector<Kind> work;
    for (auto _ : st) {
        work = kinds;
        std::reverse(work.begin(), work.end());
        exchange_sort(work);
        benchmark::DoNotOptimize(work.data());
    }
    st.counters["entries"] = static_cast<double>(kinds.size());
}
BENCHMARK(BM_KindSort)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
