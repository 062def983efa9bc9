// g2 and g3 peaks against numbers known for fcc Cu and against plain
// enumeration (numpy) of Si, NaCl and Cu clusters; the disorder file; the
// peak-limit messages.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "cluster/wolpes/tests/cluster_gen.h"
#include "common/testing/korva_test.h"
#include "cluster/wolpes/tests/wolpes_run.h"

using korva_test::count_of;
using korva_test::ScratchDir;
using namespace wolpes_test;

namespace {

std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

TEST(PeakLists, CopperSize6) {
    ScratchDir dir;
    auto a = analyse(fixture("cu6.ato"), "cu6", "0.001\n0\n");
    const auto& w = *a.w;
    const double r[] = {2.55619, 3.61500, 4.42745, 5.11238, 5.71582};
    const double n[] = {12, 6, 24, 12, 24};
    ASSERT_EQ(w.g2.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(w.g2[i].mean, r[i], 5e-6) << "g2 peak " << i + 1;
        EXPECT_EQ(w.g2[i].n, n[i]) << "g2 peak " << i + 1;
    }
    double total = 0;
    int equilateral = 0;
    for (const auto& p : w.g3) {
        total += p.n;
        if (std::fabs(p.side[2] - 2.55619) < 1e-4) {
            ++equilateral;
            EXPECT_EQ(p.n, 24);
            EXPECT_EQ(p.pos, 1);
            EXPECT_NEAR(p.mth, 60.0, 1e-4);
        }
    }
    EXPECT_EQ(total, 366);
    EXPECT_EQ(equilateral, 1);
    // The right-angle triangle of two nearest neighbours seen from the apex
    // and from a base vertex is one symmetrized peak; its long side is the
    // second g2 peak.
    EXPECT_EQ(w.g3grp.size(), 7u);
    EXPECT_EQ(w.g3grp[1].members.size(), 2u);
    EXPECT_EQ(w.g3grp[1].w, 36.0f);
    EXPECT_EQ(w.g3grp[1].two_body, 2);
    // A perfect crystal: no disorder file, no message.
    EXPECT_FALSE(std::filesystem::exists("cu6.dbw"));
    EXPECT_EQ(count_of(a.out, "DISORDERED"), 0);
}

// One line of an oracle file: the peaks of plain enumeration.
struct OracleG2 { std::string lab; double r; int n; double var; };
struct OracleG3 { int n; double r1, r2, r3, th; std::string desc; };

void read_oracle(const std::string& path, std::vector<OracleG2>& g2, std::vector<OracleG3>& g3) {
    std::ifstream in(path);
    ASSERT_TRUE(in) << "missing oracle " << path;
    for (std::string line; std::getline(in, line);) {
        std::istringstream is(line);
        std::string kind;
        is >> kind;
        if (kind == "G2") {
            OracleG2 o;
            is >> o.lab >> o.r >> o.n >> o.var;
            g2.push_back(o);
        } else if (kind == "G3") {
            OracleG3 o;
            is >> o.n >> o.r1 >> o.r2 >> o.r3 >> o.th;
            std::string v;
            while (is >> v) o.desc += (o.desc.empty() ? "" : " ") + v;
            g3.push_back(o);
        }
    }
}

// The vertices of a conditioned peak as the oracle names them: the side
// opposite each vertex (in mA), its label and whether it is the central atom.
std::string describe(const korva::wolpes::Wolpes& w, const korva::wolpes::G3Peak& p) {
    const double opp[3] = {p.side[2], p.side[1], p.side[0]};
    std::vector<std::tuple<long, std::string, int>> v;
    for (int k = 0; k < 3; ++k)
        v.emplace_back(std::lround(opp[k] * 1000), trim(w.c.lab[static_cast<size_t>(p.atom[static_cast<size_t>(k)])]),
                       p.pos == k + 1 ? 1 : 0);
    std::sort(v.begin(), v.end());
    std::string s;
    for (const auto& [o, l, c] : v) s += (s.empty() ? "" : " ") + std::to_string(o) + ":" + l + ":" + std::to_string(c);
    return s;
}

class PeaksAgainstEnumeration : public ::testing::TestWithParam<const char*> {};

TEST_P(PeaksAgainstEnumeration, EveryPeakAgreesWithPlainEnumeration) {
    const std::string name = GetParam();
    std::vector<OracleG2> o2;
    std::vector<OracleG3> o3;
    read_oracle(fixture(name + ".oracle"), o2, o3);
    ScratchDir dir;
    auto a = analyse(fixture(name + ".ato"), name.substr(0, 3), "0.001\n0\n");
    const auto& w = *a.w;
    ASSERT_EQ(w.g2.size(), o2.size());
    for (size_t i = 0; i < o2.size(); ++i) {
        EXPECT_EQ(trim(w.g2[i].label), o2[i].lab) << name << " g2 peak " << i + 1;
        EXPECT_NEAR(w.g2[i].mean, o2[i].r, 2e-6) << name << " g2 peak " << i + 1;
        EXPECT_EQ(w.g2[i].n, o2[i].n) << name << " g2 peak " << i + 1;
    }
    ASSERT_EQ(w.g3.size(), o3.size()) << name;
    std::map<std::string, const korva::wolpes::G3Peak*> mine;
    for (const auto& p : w.g3) {
        const std::string d = describe(w, p);
        EXPECT_EQ(mine.count(d), 0u) << name << ": two peaks for " << d;
        mine[d] = &p;
    }
    for (const auto& o : o3) {
        auto it = mine.find(o.desc);
        ASSERT_NE(it, mine.end()) << name << ": no peak for " << o.desc;
        const auto& p = *it->second;
        EXPECT_EQ(p.n, o.n) << name << " " << o.desc;
        EXPECT_NEAR(p.m1, o.r1, 2e-6) << name << " " << o.desc;
        EXPECT_NEAR(p.m2, o.r2, 2e-6) << name << " " << o.desc;
        EXPECT_NEAR(p.side[2], o.r3, 2e-6) << name << " " << o.desc;
        EXPECT_NEAR(p.mth, o.th, 2e-4) << name << " " << o.desc;
    }
}

INSTANTIATE_TEST_SUITE_P(Clusters, PeaksAgainstEnumeration, ::testing::Values("cu6", "si6", "nacl6"));

TEST(PeakLists, RockSaltPhaseIndicesInThePeakList) {
    // Na (excited 1, neutral 2, neighbour 3) in the centre, Cl (0, 4, 5) in
    // the first shell (neighbours) and beyond (neutral).
    ScratchDir dir;
    auto a = analyse(fixture("nacl6.ato"), "nac", "0.001\n0\n");
    const auto v = lines_of(korva_test::slurp("nac.vmk"));
    ASSERT_GE(v.size(), 3u);
    EXPECT_EQ(v[1], "    2.82000    6.00    1  5     1   2");  // Cl bonded to the centre
    EXPECT_EQ(v[2], "    3.98808   12.00    1  2     1   8");  // Na beyond
}

TEST(PeakLists, TwoBodyLineWithoutCoincidingPeak) {
    // A group whose photoabsorber sits off the apex gets its two-body line
    // even when no g2 peak lies at its long side: korva's deck asks for it.
    ScratchDir dir;
    korva::wolpes::Wolpes w;
    w.c.nlab = 1;
    w.c.labname(1) = "   Cu";
    w.c.fasi(1) = {1, 2, 2};
    for (int a : {1, 2, 3}) {
        w.c.lab[static_cast<size_t>(a)] = "   Cu";
        w.c.labidx[static_cast<size_t>(a)] = 1;
    }
    korva::wolpes::G3Peak p;
    p.side = {2.5, 2.6, 4.0};
    p.m1 = 2.5;
    p.m2 = 2.6;
    p.mth = 103.0;
    p.n = 4;
    p.lab = {1, 1, 1};
    p.atom = {2, 1, 3};
    p.pos = 2;
    p.group = 1;
    w.g3.push_back(p);
    w.g3perm = {0};
    w.g3grp.push_back({{1}, 4.0f, 3, 0});
    w.vmk.hold("t.vmk");
    korva::wolpes::vmk_g3(w);
    w.vmk.write_out();
    EXPECT_EQ(korva_test::slurp("t.vmk"),
              "           1\n"
              "    2.50000   2.60000 103.00000    1.33  1 2 3.0  2  1  2    2   1   3\n"
              "                          0.000\n");
}

TEST(PeakDisorder, VariancesEqualThePopulationVariances) {
    std::vector<OracleG2> o2;
    std::vector<OracleG3> o3;
    read_oracle(fixture("cudis.oracle"), o2, o3);
    ASSERT_EQ(o2.size(), 2u);
    ScratchDir dir;
    auto a = analyse(fixture("cudis.ato"), "dis", "0.4\n4.0\n");
    EXPECT_EQ(count_of(a.out, " *** DISORDERED SYSTEM: WRITING FILE dis.dbw"), 1);
    const auto lines = lines_of(korva_test::slurp("dis.dbw"));
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(lines[4], "  STRUCTURAL DISORDER PARAMETERS FOR g2 AND g3 PEAKS ");
    EXPECT_EQ(lines[5], "  Tolerance chosen: Epsilon=    0.4000000 A");
    // The g2 entries: one variance each, then a line of blanks.
    for (size_t i = 0; i < 2; ++i) {
        const double v = std::stod(lines[8 + 2 * i]);
        EXPECT_NEAR(v, o2[i].var, 1e-6) << "g2 peak " << i + 1;
        EXPECT_NEAR(a.w->g2[i].var, o2[i].var, 1e-9) << "g2 peak " << i + 1;
        EXPECT_EQ(a.w->g2[i].n, o2[i].n);
    }
    // Then three rows of a symmetric matrix per g3 peak, in creation order.
    const size_t g3 = a.w->g3.size();
    ASSERT_GT(g3, 0u);
    EXPECT_EQ(lines.size(), 12u + 4 * g3);
    std::istringstream r1(lines[12]), r2(lines[13]);
    double v11, v12, v13, w12;
    r1 >> v11 >> v12 >> v13;
    r2 >> w12;
    EXPECT_EQ(v12, w12);
    EXPECT_GT(v11, 0.0);
}

TEST(PeakDisorder, ThresholdIsTheSinglePrecisionValue) {
    // Only g2 variances above 2e-5 (as a float) make the system disordered.
    ScratchDir dir;
    korva::wolpes::Wolpes w;
    w.clu = "thr";
    korva::wolpes::G2Peak p;
    p.mean = 2.5;
    p.var = static_cast<double>(2e-5f);
    w.g2.push_back(p);
    auto out = korva_test::capture_stdout([&] { korva::wolpes::dbw_file(w); });
    EXPECT_EQ(out, "");
    EXPECT_FALSE(std::filesystem::exists("thr.dbw"));
    w.g2[0].var = std::nextafter(static_cast<double>(2e-5f), 1.0);
    out = korva_test::capture_stdout([&] { korva::wolpes::dbw_file(w); });
    w.dbw.write_out();
    EXPECT_EQ(count_of(out, "DISORDERED SYSTEM"), 1);
    EXPECT_TRUE(std::filesystem::exists("thr.dbw"));
}

TEST(PeakTableLimits, OneMessagePerFullPeakTable) {
    // 150 atoms at distinct distances: 149 would-be g2 peaks against 100,
    // 11026 triangles of distinct shapes against 1000.
    ScratchDir dir;
    auto atoms = random_molecule(150, 7);
    write_ato("src.ato", "random molecule", atoms, 0.0, {{"   Cu", 0, 29, {1, 2, 2}}}, 20.0);
    auto a = analyse("src.ato", "mol", "0.001\n0\n0\n");
    EXPECT_EQ(count_of(a.out, " NUMBER OF g2 PEAKS LIMITED TO         100  ***"), 1);
    EXPECT_EQ(count_of(a.out, "          49  ATOMS THAT WOULD OPEN FURTHER g2 PEAKS WERE DROPPED"), 1);
    EXPECT_EQ(count_of(a.out, " NUMBER OF g3 PEAKS LIMITED TO        1000  ***"), 1);
    EXPECT_EQ(count_of(a.out, "       10026  TRIANGLES THAT WOULD OPEN FURTHER g3 PEAKS WERE DROPPED"), 1);
    EXPECT_EQ(a.w->g2.size(), 100u);
    EXPECT_EQ(a.w->g3.size(), 1000u);
    // The kept g2 peaks are the first 100 atoms of the file, sorted.
    for (size_t i = 1; i < a.w->g2.size(); ++i) EXPECT_LE(a.w->g2[i - 1].mean, a.w->g2[i].mean);
    std::vector<int> first;
    for (const auto& p : a.w->g2) first.push_back(p.atom);
    std::sort(first.begin(), first.end());
    for (int i = 0; i < 100; ++i) EXPECT_EQ(first[static_cast<size_t>(i)], i + 2);
}

TEST(PeakTableLimits, CopperSize14_5AtTheFullCutoff) {
    // About 1e5 triangles with more shapes than the table holds: one
    // message, the first 1000 shapes kept and sorted by half path length.
    ScratchDir dir;
    write_ato("src.ato", "Cu fcc 3.615", fcc_sphere(3.615, 14.5), 2.6, cu_labels(), 14.5);
    auto a = analyse("src.ato", "c14", "0.001\n0\n0\n");
    const auto& w = *a.w;
    EXPECT_EQ(count_of(a.out, "NUMBER OF g3 PEAKS LIMITED TO"), 1);
    EXPECT_EQ(w.g3.size(), 1000u);
    double kept = 0;
    for (const auto& p : w.g3) kept += p.n;
    EXPECT_EQ(static_cast<long>(kept) + w.g3_dropped, 99930);
    EXPECT_EQ(count_of(a.out, std::to_string(w.g3_dropped) + "  TRIANGLES THAT WOULD OPEN FURTHER g3 PEAKS WERE DROPPED"), 1);
    for (size_t s = 1; s < w.g3perm.size(); ++s)
        EXPECT_LE(w.g3[static_cast<size_t>(w.g3perm[s - 1])].hp, w.g3[static_cast<size_t>(w.g3perm[s])].hp + 2e-5f);
}

}  // namespace
