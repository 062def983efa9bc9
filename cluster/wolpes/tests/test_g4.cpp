// g4 peaks: configuration counts against plain enumeration, the indexed
// look-up against the plain scan, and the geometry routines against vector
// algebra.
#include <cmath>
#include <fstream>
#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "cluster/wolpes/tests/cluster_gen.h"
#include "common/testing/korva_test.h"
#include "cluster/wolpes/tests/wolpes_run.h"

using korva_test::ScratchDir;
using namespace wolpes_test;

namespace {

std::map<int, long> g4_counts() {
    std::map<int, long> m;
    std::ifstream in(fixture("cu10.g4count"));
    int rc;
    long n;
    while (in >> rc >> n) m[rc] = n;
    return m;
}

double configurations(const korva::wolpes::Wolpes& w) {
    double s = 0;
    for (const auto& p : w.g4) s += p.n;
    return s;
}

TEST(FourBodyPeaks, CopperConfigurationCounts) {
    const auto oracle = g4_counts();
    ASSERT_EQ(oracle.at(6), 308);
    ASSERT_EQ(oracle.at(7), 3420);
    for (int rc : {6, 7}) {
        ScratchDir dir;
        auto a = analyse(fixture("cu10.ato"), "c10", "0.001\n6.\n" + std::to_string(rc) + ".\n");
        EXPECT_EQ(configurations(*a.w), oracle.at(rc)) << "cutoff " << rc;
        EXPECT_EQ(a.w->g4_configs, oracle.at(rc)) << "cutoff " << rc;
    }
}

// The smallest sextet (mA) of a peak over the orders of its atoms 2, 3, 4.
std::array<long, 6> canonical(const std::array<double, 6>& s) {
    // vertex distances: 1-a is s[a-2] of (d12, d13, d14); a-b from d23, d24, d34
    const double d1[3] = {s[0], s[1], s[3]};
    auto dab = [&](int a, int b) {
        if (a > b) std::swap(a, b);
        return a == 0 ? (b == 1 ? s[2] : s[4]) : s[5];
    };
    std::array<long, 6> best{};
    bool first = true;
    int v[3] = {0, 1, 2};
    do {
        const int a = v[0], b = v[1], c = v[2];
        const double x[6] = {d1[a], d1[b], dab(a, b), d1[c], dab(a, c), dab(b, c)};
        std::array<long, 6> k;
        for (size_t i = 0; i < 6; ++i) k[i] = std::lround(x[i] * 1000);
        if (first || k < best) best = k;
        first = false;
    } while (std::next_permutation(v, v + 3));
    return best;
}

TEST(FourBodyPeaks, PeaksAreTheShapesOfPlainEnumeration) {
    std::map<int, std::map<std::array<long, 6>, long>> oracle;
    {
        std::ifstream in(fixture("cu10.g4shapes"));
        int rc;
        long n;
        std::array<long, 6> k;
        while (in >> rc >> n >> k[0] >> k[1] >> k[2] >> k[3] >> k[4] >> k[5]) oracle[rc][k] = n;
    }
    ASSERT_EQ(oracle[6].size(), 10u);
    for (int rc : {6, 7}) {
        ScratchDir dir;
        auto a = analyse(fixture("cu10.ato"), "c10", "0.001\n6.\n" + std::to_string(rc) + ".\n");
        std::map<std::array<long, 6>, long> mine;
        for (const auto& p : a.w->g4) {
            const auto k = canonical(p.sext0);
            EXPECT_EQ(mine.count(k), 0u) << "two peaks of one shape at cutoff " << rc;
            mine[k] = static_cast<long>(p.n);
        }
        EXPECT_EQ(mine, oracle[rc]) << "cutoff " << rc;
    }
}

// The smallest sextet (mA) of four points over all 24 orders of them.
std::array<long, 6> unrooted(const std::array<double, 6>& s) {
    auto D = [&](int a, int b) {
        if (a > b) std::swap(a, b);
        if (a == 0) return b == 1 ? s[0] : b == 2 ? s[1] : s[3];
        if (a == 1) return b == 2 ? s[2] : s[4];
        return s[5];
    };
    std::array<long, 6> best{};
    bool first = true;
    int v[4] = {0, 1, 2, 3};
    do {
        const double x[6] = {D(v[0], v[1]), D(v[0], v[2]), D(v[1], v[2]), D(v[0], v[3]), D(v[1], v[3]), D(v[2], v[3])};
        std::array<long, 6> k;
        for (size_t i = 0; i < 6; ++i) k[i] = std::lround(x[i] * 1000);
        if (first || k < best) best = k;
        first = false;
    } while (std::next_permutation(v, v + 4));
    return best;
}

TEST(FourBodyPeaks, SymmetrizedPeaksAreTheShapesSeenFromAnyCopperAtom) {
    // In copper every atom carries the central atom's label: a symmetrized
    // peak joins exactly the conditioned peaks of one four-atom shape, and
    // its degeneracy is their configuration count.
    for (int rc : {6, 7}) {
        ScratchDir dir;
        auto a = analyse(fixture("cu10.ato"), "c10", "0.001\n6.\n" + std::to_string(rc) + ".\n");
        const auto& w = *a.w;
        std::map<std::array<long, 6>, int> group_of;
        std::map<int, double> count;
        for (const auto& p : w.g4) {
            const auto k = unrooted(p.sext0);
            auto it = group_of.find(k);
            if (it == group_of.end()) group_of[k] = p.group;
            else EXPECT_EQ(it->second, p.group) << "cutoff " << rc;
            count[p.group] += p.n;
        }
        EXPECT_EQ(group_of.size(), w.g4grp.size()) << "cutoff " << rc;
        for (size_t g = 0; g < w.g4grp.size(); ++g)
            EXPECT_EQ(static_cast<double>(w.g4grp[g].deg), count[static_cast<int>(g) + 1]) << "cutoff " << rc;
    }
}

TEST(FourBodyPeaks, NearestNeighbourTetrahedron) {
    ScratchDir dir;
    auto a = analyse(fixture("cu10.ato"), "c10", "0.001\n6.\n6.\n");
    const auto& w = *a.w;
    int found = 0, group = 0;
    for (const auto& p : w.g4) {
        if (std::fabs(p.xc[5] - 60.0f) < 1e-3f && std::fabs(p.xc[2] - 60.0f) < 1e-3f &&
            std::fabs(p.xc[4] - 60.0f) < 1e-3f && std::fabs(p.xc[0] - 2.55619f) < 1e-4f) {
            ++found;
            group = p.group;
            EXPECT_EQ(p.n, 8);
            EXPECT_EQ(p.type, 'S');
            EXPECT_EQ(p.ip, 1);
        }
    }
    ASSERT_EQ(found, 1);
    // The path listing gives it one path of degeneracy 6N.
    int rows = 0;
    bool g4_section = false;
    for (const auto& l : lines_of(korva_test::slurp("c10.chi"))) {
        if (l.find("G4 PEAKS:") != std::string::npos) g4_section = true;
        if (!g4_section || l.find(" X4 ") == std::string::npos) continue;
        std::istringstream is(l.substr(l.size() - 14));
        int peak, g;
        is >> peak >> g;
        if (g != group) continue;
        ++rows;
        EXPECT_NE(l.find("   48.00"), std::string::npos) << l;
    }
    EXPECT_EQ(rows, 1);
    // 24 triangles of nearest neighbours.
    for (const auto& p : w.g3)
        if (std::fabs(p.side[2] - 2.55619) < 1e-4) {
            EXPECT_EQ(p.n, 24);
        }
}

void expect_same_tables(const korva::wolpes::Wolpes& a, const korva::wolpes::Wolpes& b, const std::string& what) {
    ASSERT_EQ(a.g4.size(), b.g4.size()) << what;
    ASSERT_EQ(a.g4grp.size(), b.g4grp.size()) << what;
    for (size_t i = 0; i < a.g4.size(); ++i) {
        const auto &p = a.g4[i], &q = b.g4[i];
        EXPECT_EQ(p.sext, q.sext) << what << " peak " << i + 1;
        EXPECT_EQ(p.sext0, q.sext0) << what << " peak " << i + 1;
        EXPECT_EQ(p.atoms0, q.atoms0) << what << " peak " << i + 1;
        EXPECT_EQ(p.atoms, q.atoms) << what << " peak " << i + 1;
        EXPECT_EQ(p.n, q.n) << what << " peak " << i + 1;
        EXPECT_EQ(p.s4q, q.s4q) << what << " peak " << i + 1;
        EXPECT_EQ(p.hp, q.hp) << what << " peak " << i + 1;
        EXPECT_EQ(p.group, q.group) << what << " peak " << i + 1;
        EXPECT_EQ(p.type, q.type) << what << " peak " << i + 1;
        EXPECT_EQ(p.xc, q.xc) << what << " peak " << i + 1;
        EXPECT_EQ(p.ma, q.ma) << what << " peak " << i + 1;
        EXPECT_EQ(p.ip, q.ip) << what << " peak " << i + 1;
    }
    for (size_t g = 0; g < a.g4grp.size(); ++g) {
        EXPECT_EQ(a.g4grp[g].members, b.g4grp[g].members) << what << " group " << g + 1;
        EXPECT_EQ(a.g4grp[g].deg, b.g4grp[g].deg) << what << " group " << g + 1;
        EXPECT_EQ(a.g4grp[g].same, b.g4grp[g].same) << what << " group " << g + 1;
    }
}

TEST(FourBodyPeaks, IndexedLookUpReproducesThePlainScan) {
    struct Case { const char* ato; const char* cards; };
    const Case cases[] = {
        {"cu10.ato", "0.001\n6.\n6.\n"},
        {"cu10.ato", "0.001\n6.\n7.\n"},
        {"cudis.ato", "0.1\n6.\n"},     // disordered: many peaks, wide bins
        {"cudis.ato", "0.02\n6.\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        auto fast = analyse(fixture(c.ato), "idx", c.cards, korva::wolpes::G4Lookup::Indexed);
        auto slow = analyse(fixture(c.ato), "nai", c.cards, korva::wolpes::G4Lookup::Naive);
        EXPECT_GT(fast.w->g4.size(), 5u) << c.ato;
        expect_same_tables(*fast.w, *slow.w, std::string(c.ato) + " " + c.cards);
        // The files of both runs agree line for line.
        EXPECT_EQ(korva_test::slurp("idx.vmk"), korva_test::slurp("nai.vmk")) << c.ato;
        EXPECT_EQ(korva_test::slurp("idx.chi"), korva_test::slurp("nai.chi")) << c.ato;
    }
    // A cluster around an atom away from the origin: the same shapes with
    // distances that differ in their last bits, as a built cluster has them.
    ScratchDir dir;
    auto atoms = fcc_sphere(3.615, 10.0);
    for (auto& a : atoms) {
        a.x += 14.46;
        a.y += 14.46;
        a.z += 14.46;
    }
    write_ato("src.ato", "Cu fcc 3.615", atoms, 2.6, cu_labels(), 10.0);
    auto fast = analyse("src.ato", "idx", "0.001\n6.\n7.\n", korva::wolpes::G4Lookup::Indexed);
    auto slow = analyse("src.ato", "nai", "0.001\n6.\n7.\n", korva::wolpes::G4Lookup::Naive);
    EXPECT_EQ(fast.w->g4_configs, 3420);
    expect_same_tables(*fast.w, *slow.w, "moved cluster");
    EXPECT_EQ(korva_test::slurp("idx.vmk"), korva_test::slurp("nai.vmk"));
}

TEST(FourBodyPeaks, FullTableLookUpReproducesThePlainScan) {
    // 42 oxygen atoms at random round copper fill the table with distinct
    // shapes; three more lie 0.0002 A from the first three, so once the
    // table is full most configurations with one of them still match a
    // peak while the rest are dropped.
    ScratchDir dir;
    auto atoms = random_molecule(43, 5, 4.0);
    for (size_t i = 1; i < atoms.size(); ++i) atoms[i].lab = "    O";
    for (size_t i = 1; i <= 3; ++i) {
        GenAtom copy = atoms[i];
        copy.x += 0.0002;
        atoms.push_back(copy);
    }
    write_ato("src.ato", "random molecule", atoms, 0.0, {{"   Cu", 0, 29, {1, 2, 2}}, {"    O", 0, 8, {0, 3, 4}}}, 20.0);
    auto search = [](korva::wolpes::G4Lookup lookup) {
        auto w = std::make_unique<korva::wolpes::Wolpes>();
        korva_test::capture_stdout([&] {
            korva::wolpes::read_cluster(*w, "src.ato");
            w->eps = 0.001f;
            w->g4cut = 100.0f;
            w->g4lookup = lookup;
            korva::wolpes::g4_search(*w);
        });
        return w;
    };
    const auto fast = search(korva::wolpes::G4Lookup::Indexed);
    const auto slow = search(korva::wolpes::G4Lookup::Naive);
    ASSERT_EQ(fast->g4.size(), 10000u);
    EXPECT_EQ(fast->g4_configs, slow->g4_configs);
    EXPECT_EQ(fast->g4_dropped, slow->g4_dropped);
    EXPECT_GT(fast->g4_dropped, 0);
    // Configurations taken by peaks after the table filled.
    EXPECT_GT(configurations(*fast), 10100.0);
    expect_same_tables(*fast, *slow, "full table");
}

// The exchange sort defined pair by pair: the order its ties end in is the
// result the peak tables keep.
template <class T>
std::vector<int> pairwise_exchange(std::vector<T> k) {
    std::vector<int> idx(k.size());
    for (size_t i = 0; i < k.size(); ++i) idx[i] = static_cast<int>(i);
    for (size_t i = 0; i + 1 < k.size(); ++i)
        for (size_t j = i + 1; j < k.size(); ++j)
            if (k[j] < k[i]) {
                std::swap(k[i], k[j]);
                std::swap(idx[i], idx[j]);
            }
    return idx;
}

TEST(FourBodyPeaks, ExchangeOrderIsThePairwiseExchangeSort) {
    // Rising, falling and shuffled keys with many ties, lengths around the
    // block of sixteen the scan skips over.
    std::mt19937 g(7);
    for (size_t n : {0u, 1u, 2u, 15u, 16u, 17u, 33u, 250u, 1001u, 4099u}) {
        for (int shape = 0; shape < 3; ++shape) {
            std::vector<float> f(n);
            std::vector<int> v(n);
            for (size_t i = 0; i < n; ++i) {
                const int noise = static_cast<int>(g() % 40);
                const int trend = shape == 0 ? static_cast<int>(i) / 8 : shape == 1 ? -static_cast<int>(i) / 8 : 0;
                v[i] = trend + noise;
                f[i] = static_cast<float>(v[i]) * 0.25f;
            }
            EXPECT_EQ(korva::wolpes::exchange_order(f), pairwise_exchange(f)) << "float, n " << n << " shape " << shape;
            EXPECT_EQ(korva::wolpes::exchange_order(v), pairwise_exchange(v)) << "int, n " << n << " shape " << shape;
        }
    }
    // Few distinct keys in long runs of each, -0 beside +0, and keys that
    // compare with nothing (NaN).
    std::vector<float> f(600);
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<float>(g() % 3) * ((i % 7 == 0) ? -0.0f : 1.0f);
    EXPECT_EQ(korva::wolpes::exchange_order(f), pairwise_exchange(f)) << "three values";
    f[17] = f[300] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(korva::wolpes::exchange_order(f), pairwise_exchange(f)) << "with NaN";
}

TEST(FourBodyPeaks, PeakLimitGivesOneMessage) {
    // 45 atoms at random: 13244 configurations of distinct shapes against a
    // table of 10000 (oxygen round copper: no photoabsorber permutations).
    ScratchDir dir;
    auto atoms = random_molecule(45, 11, 4.0);
    for (size_t i = 1; i < atoms.size(); ++i) atoms[i].lab = "    O";
    write_ato("src.ato", "random molecule", atoms, 0.0, {{"   Cu", 0, 29, {1, 2, 2}}, {"    O", 0, 8, {0, 3, 4}}}, 20.0);
    // The search alone: the files of 10000 peaks are not the point here.
    auto w = std::make_unique<korva::wolpes::Wolpes>();
    const std::string out = korva_test::capture_stdout([&] {
        korva::wolpes::read_cluster(*w, "src.ato");
        w->eps = 0.001f;
        w->g4cut = 100.0f;
        korva::wolpes::g4_search(*w);
    });
    EXPECT_EQ(korva_test::count_of(out, "NUMBER OF g4 PEAKS LIMITED TO       10000  ***"), 1);
    EXPECT_EQ(korva_test::count_of(out, "        3244  CONFIGURATIONS THAT WOULD OPEN FURTHER g4 PEAKS WERE DROPPED"), 1);
    EXPECT_EQ(w->g4.size(), 10000u);
    EXPECT_EQ(w->g4_configs, 13244);
    // Sorted by group number, groups handed out by half path length.
    for (size_t i = 1; i < w->g4.size(); ++i) EXPECT_LE(w->g4[i - 1].group, w->g4[i].group);
}

TEST(FourBodyPeaks, CutoffCardOfALargeCluster) {
    // Above 100 atoms the g4 cutoff has its own card: 0 (the default) gives
    // no configuration; a value beyond the cluster's useful size is reduced
    // to it, as RMAX is.
    ScratchDir dir;
    const auto atoms = fcc_sphere(3.615, 7.0);
    ASSERT_GT(atoms.size(), 100u);
    write_ato("src.ato", "Cu fcc 3.615", atoms, 2.6, cu_labels(), 7.0);
    auto none = analyse("src.ato", "c07", "0.001\n0\n0\n");
    EXPECT_EQ(none.w->g4.size(), 0u);
    EXPECT_EQ(korva_test::count_of(none.out, "    0  conditioned g4 PEAKS FOUND <<<"), 1);
    EXPECT_EQ(lines_of(korva_test::slurp("c07.vmk")).back(), "           0");
    auto wide = analyse("src.ato", "c07", "0.001\n0\n12.\n");
    EXPECT_EQ(wide.w->g4cut, 7.0f);
    EXPECT_EQ(korva_test::count_of(wide.out, " **** CUTOFF DISTANCE FOR G4 REDUCED TO    7.00000000      A ****"), 1);
    EXPECT_EQ(korva_test::count_of(wide.out, " **** CUTOFF DISTANCE REDUCED TO "), 0);
    EXPECT_EQ(wide.w->g4_configs, 3420);
    // Both cards beyond the cluster: each reduction names its own cutoff,
    // in the order the cards are read.
    auto both = analyse("src.ato", "c07", "0.001\n9.\n12.\n");
    EXPECT_EQ(both.w->rmax, 7.0f);
    EXPECT_EQ(both.w->g4cut, 7.0f);
    EXPECT_EQ(korva_test::missing_in_order(both.out, {" **** CUTOFF DISTANCE REDUCED TO    7.00000000      A ****",
                                                      " FREQUENCY CUTOFF FOR G4 (Default = 0 A)",
                                                      " **** CUTOFF DISTANCE FOR G4 REDUCED TO    7.00000000      A ****"}),
              "");
}

struct V { double x, y, z; };
V sub(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double len(V a) { return std::sqrt(dot(a, a)); }

TEST(FourBodyGeometry, DihedralAngleAgreesWithPlaneNormals) {
    std::mt19937 g(4);
    std::uniform_real_distribution<double> u(-3, 3);
    for (int n = 0; n < 2000; ++n) {
        const V a{u(g), u(g), u(g)}, b{u(g), u(g), u(g)}, c{u(g), u(g), u(g)}, d{u(g), u(g), u(g)};
        const V n1 = cross(sub(b, a), sub(c, b)), n2 = cross(sub(c, b), sub(d, c));
        const double ref = std::acos(std::clamp(dot(n1, n2) / (len(n1) * len(n2)), -1.0, 1.0)) * 180 / korva::wolpes::kPi;
        const double got = korva::wolpes::dihang(len(sub(a, b)), len(sub(b, c)), len(sub(a, c)), len(sub(c, d)),
                                          len(sub(a, d)), len(sub(b, d)));
        EXPECT_NEAR(got, ref, 1e-6) << "quadruple " << n;
    }
    // a and d on the same side: 0; opposite: 180; a straight bond angle: 0.
    EXPECT_NEAR(korva::wolpes::dihang(1, 1, std::sqrt(2.0), 1, 1, std::sqrt(2.0)), 0.0, 1e-6);
    EXPECT_NEAR(korva::wolpes::dihang(1, 1, std::sqrt(2.0), 1, std::sqrt(5.0), std::sqrt(2.0)), 180.0, 1e-6);
    EXPECT_EQ(korva::wolpes::dihang(1, 1, 2, 1, 2.5, 1.5), 0.0);
}

// The sextet of four points.
std::array<double, 6> sextet(const std::array<V, 4>& p) {
    auto d = [&](int a, int b) { return len(sub(p[static_cast<size_t>(a)], p[static_cast<size_t>(b)])); };
    return {d(0, 1), d(0, 2), d(1, 2), d(0, 3), d(1, 3), d(2, 3)};
}

TEST(FourBodyGeometry, StarsAndChains) {
    struct Case {
        const char* what;
        std::array<V, 4> p;
        char type;
        std::array<int, 4> ma;
        int ip;
        std::array<float, 6> xc;
    };
    const double h = std::sqrt(2.0) / 2;
    const Case cases[] = {
        // A square 1-2-3-4: the open path round it, first in table order.
        {"square", {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}, 'C', {11, 12, 13, 14}, 1, {1, 1, 90, 1, 90, 0}},
        // A regular tetrahedron: all sums equal, the star on vertex 1 wins.
        {"tetrahedron", {{{0, 0, 0}, {1, 0, 0}, {0.5, std::sqrt(3.0) / 2, 0}, {0.5, std::sqrt(3.0) / 6, std::sqrt(2.0 / 3)}}},
         'S', {11, 12, 13, 14}, 1, {1, 1, 60, 1, 60, 60}},
        // Four atoms in a row 2-1-3-4: the chain runs through the central atom.
        {"row", {{{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {2, 0, 0}}}, 'C', {12, 11, 13, 14}, 2, {1, 1, 180, 1, 180, 0}},
        // Three atoms round vertex 3: the star on vertex 3.
        {"star on 3", {{{1.5, 0, 0}, {0, 1.5, 0}, {0, 0, 0}, {0, 0, 1.5}}}, 'S', {13, 11, 12, 14}, 2, {1.5, 1.5, 90, 1.5, 90, 90}},
        // A zigzag 1-2-3-4 in a plane, 1 and 4 on opposite sides.
        {"trans zigzag", {{{0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, -1, 0}}}, 'C', {11, 12, 13, 14}, 1, {1, 1, 90, 1, 90, 180}},
    };
    (void)h;
    for (const auto& c : cases) {
        char type = ' ';
        std::array<float, 6> xc{};
        std::array<int, 4> ma{};
        int ip = 0;
        korva::wolpes::scel({11, 12, 13, 14}, sextet(c.p), c.ma[static_cast<size_t>(c.ip - 1)], type, xc, ma, ip);
        EXPECT_EQ(type, c.type) << c.what;
        EXPECT_EQ(ma, c.ma) << c.what;
        EXPECT_EQ(ip, c.ip) << c.what;
        for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(xc[i], c.xc[i], 1e-4) << c.what << " coordinate " << i + 1;
    }
}

TEST(FourBodyGeometry, VertexOrdersAndReordering) {
    std::set<std::array<int, 4>> all(korva::wolpes::ihp.begin(), korva::wolpes::ihp.end());
    EXPECT_EQ(all.size(), 24u);
    EXPECT_EQ(korva::wolpes::ihp[0], (std::array<int, 4>{1, 2, 3, 4}));
    EXPECT_EQ(korva::wolpes::ihp[23], (std::array<int, 4>{4, 3, 1, 2}));
    // An irregular configuration and the same one with its vertices
    // relabelled: every relabelling is undone by the first matching order.
    const std::array<V, 4> p{{{0, 0, 0}, {2.1, 0, 0}, {0.3, 2.7, 0}, {0.5, 0.4, 3.3}}};
    const auto ref = sextet(p);
    for (const auto& sigma : korva::wolpes::ihp) {
        std::array<V, 4> q;
        std::array<int, 4> atoms;
        for (size_t i = 0; i < 4; ++i) {
            q[i] = p[static_cast<size_t>(sigma[i] - 1)];
            atoms[i] = 100 + sigma[i];  // the atom that sits at reference vertex sigma[i]
        }
        auto sx = sextet(q);
        std::array<int, 4> order{};
        ASSERT_TRUE(korva::wolpes::perma(ref, atoms, sx, order));
        EXPECT_EQ(atoms, (std::array<int, 4>{101, 102, 103, 104}));
        EXPECT_EQ(sx, ref);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(sigma[static_cast<size_t>(order[i] - 1)], static_cast<int>(i) + 1);
    }
    // Another shape: nothing changes.
    std::array<V, 4> other = p;
    other[3].z = 3.4;
    auto sx = sextet(other);
    const auto keep = sx;
    std::array<int, 4> atoms{1, 2, 3, 4}, order{};
    EXPECT_FALSE(korva::wolpes::perma(ref, atoms, sx, order));
    EXPECT_EQ(sx, keep);
    EXPECT_EQ(atoms, (std::array<int, 4>{1, 2, 3, 4}));
}

}  // namespace
