// TASBIN routines in process: labels, core-hole widths, the exchange sort.
#include <gtest/gtest.h>

#include <random>

#include "ga_table.h"
#include "tasbin.h"

using namespace korva::tasbin;

TEST(TasbinLabels, SymbolsAndPhaseIndices) {
    EXPECT_EQ(element_lookup("Cu1  "), 29);
    EXPECT_EQ(element_lookup(" O   "), 8);
    EXPECT_EQ(element_lookup("O    "), 0);
    EXPECT_EQ(element_lookup("CU   "), 0);
    EXPECT_EQ(make_label(29, 0), "   Cu");
    EXPECT_EQ(make_label(8, 0), "    O");
    EXPECT_EQ(make_label(8, 3), "   O3");
    EXPECT_EQ(make_label(26, 12), " Fe12");
}

TEST(TasbinCoreHole, WidthsAndModes) {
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
    for (int e = 0; e < 4; ++e) EXPECT_FLOAT_EQ(kCoreHoleWidth[28][e], cu[e]);
    EXPECT_FLOAT_EQ(kCoreHoleWidth[109][0], 193.f);
}

TEST(TasbinSort, TreeSearchMatchesThePairwiseExchangeLoop) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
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
