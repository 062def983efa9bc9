// TASBIN routines in process: labels, core-hole widths, the exchange sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>

#include "cluster/tasbin/ga_table.h"
#include "cluster/tasbin/tasbin.h"

using namespace korva::tasbin;

TEST(TasbinLabels, SymbolsAndPhaseIndices) {
    // Symbols match case-sensitively, and a one-letter symbol must stand in the second column. So
    // " O   " is oxygen, while "O    " and "CU   " give 0.
    EXPECT_EQ(element_lookup("Cu1  "), 29);
    EXPECT_EQ(element_lookup(" O   "), 8);
    EXPECT_EQ(element_lookup("O    "), 0);
    EXPECT_EQ(element_lookup("CU   "), 0);
    // Labels are five characters wide and right-aligned: the symbol alone for index 0, otherwise
    // the symbol followed by the index, as in " Fe12".
    EXPECT_EQ(make_label(29, 0), "   Cu");
    EXPECT_EQ(make_label(8, 0), "    O");
    EXPECT_EQ(make_label(8, 3), "   O3");
    EXPECT_EQ(make_label(26, 12), " Fe12");
}

TEST(TasbinCoreHole, WidthsAndModes) {
    // For Cu and edge 1, the modes give 1.55 (mode 1), half of that (mode 2), 1.55/13.6 (mode 3)
    // and 1.55/27.2 = 0.0569853 (mode 4). Modes up to 1 act as mode 1, and modes above 4 act as
    // mode 3.
    EXPECT_NEAR(gamma_hole(29, 1, 4), 0.0569853, 1e-7);
    EXPECT_FLOAT_EQ(gamma_hole(29, 1, 1), 1.55f);
    EXPECT_FLOAT_EQ(gamma_hole(29, 1, 2), 0.775f);
    EXPECT_NEAR(gamma_hole(29, 1, 3), 1.55 / 13.6, 1e-7);
    EXPECT_FLOAT_EQ(gamma_hole(29, 1, 0), 1.55f);   // up to 1: mode 1
    EXPECT_NEAR(gamma_hole(29, 1, 7), 1.55 / 13.6, 1e-7);  // above 4: mode 3
    for (int z = 1; z <= 9; ++z)
        for (int e = 1; e <= 4; ++e) EXPECT_EQ(gamma_hole(z, e, 1), 0.f);
}

TEST(TasbinCoreHole, CopperRowEqualsTheIndependentCompilation) {
    // Krause-Oliver widths as python3-xraydb gives them for Cu (K, L1, L2, L3).
    const float cu[4] = {1.55f, 3.06f, 0.62f, 0.56f};
    // The table is indexed [Z−1][edge−1], so row 28 is copper. Row 109, Z = 110, holds 193 for its
    // first edge.
    for (int e = 0; e < 4; ++e) EXPECT_FLOAT_EQ(kCoreHoleWidth[28][e], cu[e]);
    EXPECT_FLOAT_EQ(kCoreHoleWidth[109][0], 193.f);
}

TEST(TasbinSort, TreeSearchMatchesThePairwiseExchangeLoop) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        // The fixed seed makes every trial reproducible. Sizes run from 1 to 80, and at most 12
        // distinct distances make ties common. The exchange sort is not stable, so comparing each
        // entry's identity (shell), and not only its distance, checks that tied entries move
        // exactly as in the pairwise loop.
        const int n = 1 + static_cast<int>(rng() % 80);
        const int levels = 1 + static_cast<int>(rng() % 12);  // few levels: many ties
        std::vector<Kind> a(n);
        for (int i = 0; i < n; ++i) {
            a[i].shell = i;  // identity of the entry
            a[i].d = static_cast<float>(rng() % levels) * 0.5f;
        }
        auto b = a;
        exchange_sort_plain(a);
        exchange_sort(b);
        for (int i = 0; i < n; ++i) ASSERT_EQ(a[i].shell, b[i].shell) << "trial " << trial << " position " << i;
    }
}

// ---------------------------------------------------------------------------
// The bond tree against a plain transcription of its rules: shell
// membership by scanning the member lists, the first matching kind by a scan
// of the table, and the pairwise exchange sort.

namespace {

// The same outputs as the tree under test: tree bonds, ring closures, visit order and the kind
// table.
struct PlainTree {
    std::vector<std::array<int, 2>> bonds, rings;
    std::vector<int> visit;
    std::vector<Kind> kinds;
};

// Shell 1 holds the root's neighbours. Each later shell i scans the neighbours p of every member m
// of shell i−1. A neighbour p already in shell i or i−1 closes a ring and becomes one of p's
// predecessors; any other p enters shell i. Kinds are then found by a linear scan for the first
// matching entry, and a new kind is added only while the table has fewer than NKIND entries.
PlainTree plain_treegen(const Slab& sl, int root) {
    PlainTree t;
    std::vector<std::vector<int>> shell(NSHELL + 1), pred(NSHELL + 1);
    std::vector<std::vector<std::vector<int>>> preds(NSHELL + 1);
    t.visit.push_back(root);
    for (int e = 0; e < sl.nn[root]; ++e) {
        const int p = sl.nb[root][e];
        shell[1].push_back(p);
        preds[1].push_back({root});
        t.bonds.push_back({p, root});
        t.visit.push_back(p);
    }
    auto find = [&](int sh, int p) {
        for (size_t k = 0; k < shell[sh].size(); ++k)
            if (shell[sh][k] == p) return static_cast<int>(k);
        return -1;
    };
    for (int i = 2; i <= NSHELL; ++i)
        for (size_t mi = 0; mi < shell[i - 1].size(); ++mi) {
            const int m = shell[i - 1][mi];
            for (int e = 0; e < sl.nn[m]; ++e) {
                const int p = sl.nb[m][e];
                const auto& pl = preds[i - 1][mi];
                // The bond back to one of m's own predecessors is neither a ring nor a new member.
                if (std::find(pl.begin(), pl.end(), p) != pl.end()) continue;
                int k = find(i, p);
                if (k >= 0) {
                    t.rings.push_back({p, m});
                    preds[i][k].push_back(m);
                    continue;
                }
                k = find(i - 1, p);
                if (k >= 0) {
                    t.rings.push_back({p, m});
                    preds[i - 1][k].push_back(m);
                    continue;
                }
                shell[i].push_back(p);
                preds[i].push_back({m});
                t.bonds.push_back({p, m});
                t.visit.push_back(p);
            }
        }
    // The distance is computed in float with the same steps as the tree's own, so the kind
    // distances can be compared with exact equality.
    const V3& r0 = sl.r[root];
    for (int i = 1; i <= NSHELL; ++i)
        for (const int m : shell[i]) {
            const float dx = sl.r[m][0] - r0[0], dy = sl.r[m][1] - r0[1], dz = sl.r[m][2] - r0[2];
            const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
            bool found = false;
            for (auto& k : t.kinds)
                if (k.shell == i && k.label == sl.label[m] && k.z == sl.z[m] && std::fabs(d - k.d) < 3.0e-5f) {
                    ++k.count;
                    found = true;
                    break;
                }
            if (!found && t.kinds.size() < static_cast<size_t>(NKIND)) t.kinds.push_back(Kind{i, 1, sl.label[m], d, sl.z[m]});
        }
    exchange_sort_plain(t.kinds);
    return t;
}

void expect_same_tree(Tasbin& s, int root, const std::string& what) {
    // A limit of 1e4 marks every shell member, and mode 2 prints nothing. The kind check leaves
    // out Z, which the kind matching already requires to agree.
    treegen(s, root, 1e4f, 2);
    const PlainTree p = plain_treegen(s.slab, root);
    ASSERT_EQ(s.tree.bonds, p.bonds) << what;
    ASSERT_EQ(s.tree.rings, p.rings) << what;
    ASSERT_EQ(s.tree.visit, p.visit) << what;
    ASSERT_EQ(s.kinds.size(), p.kinds.size()) << what;
    for (size_t k = 0; k < p.kinds.size(); ++k) {
        EXPECT_EQ(s.kinds[k].shell, p.kinds[k].shell) << what << " kind " << k;
        EXPECT_EQ(s.kinds[k].count, p.kinds[k].count) << what << " kind " << k;
        EXPECT_EQ(s.kinds[k].label, p.kinds[k].label) << what << " kind " << k;
        EXPECT_EQ(s.kinds[k].d, p.kinds[k].d) << what << " kind " << k;
    }
}

}  // namespace

TEST(TasbinTree, PerAtomShellsKeepThePlainScanResults) {
    // A random molecule of two elements with symmetric neighbour lists (at
    // most 12), distances on a coarse grid so that kinds coincide often.
    std::mt19937 rng(11);
    for (int trial = 0; trial < 6; ++trial) {
        Tasbin s;
        const int n = 300;
        Slab& sl = s.slab;
        sl.n = n;
        sl.r.resize(n);
        sl.label.resize(n);
        sl.z.resize(n);
        sl.nn.assign(n, 0);
        sl.nb.assign(n, {});
        for (int i = 0; i < n; ++i) {
            // Coordinates lie on a 0.25 grid from 0 to 9.75, and about a third of the atoms are
            // oxygen. A pair within 1.6 is bonded only while both lists have room below NNB_, so
            // every bond appears in both lists.
            for (int q = 0; q < 3; ++q) sl.r[i][q] = static_cast<float>(rng() % 40) * 0.25f;
            sl.z[i] = (rng() % 3 == 0) ? 8 : 29;
            sl.label[i] = make_label(sl.z[i], 0);
        }
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                const float dx = sl.r[i][0] - sl.r[j][0], dy = sl.r[i][1] - sl.r[j][1], dz = sl.r[i][2] - sl.r[j][2];
                const float d2 = dx * dx + dy * dy + dz * dz;
                if (d2 > 0.f && d2 <= 1.6f * 1.6f && sl.nn[i] < NNB_ && sl.nn[j] < NNB_) {
                    sl.nb[i][sl.nn[i]++] = j;
                    sl.nb[j][sl.nn[j]++] = i;
                }
            }
        // treegen writes both mark arrays, so they must be sized to the atom count. The same
        // Tasbin is reused for each root, because treegen resets its tree first.
        s.cmark.assign(n, ' ');
        s.tmark.assign(n, '\0');
        for (int root : {0, 7, 150, 299}) expect_same_tree(s, root, "trial " + std::to_string(trial));
    }
}
