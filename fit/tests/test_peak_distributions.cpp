// The table of peak distributions against the code that computes them: the
// synthesis accepts exactly the letters the table gives each peak order, the
// mapping takes exactly the non-Gaussian values the table counts, and the
// counts fit the state's per-peak parameter slots.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "fit/fitmodel/peak_distributions.h"
#include "fit/fitmodel/routines.h"
#include "fit/fitmodel/synth.h"

namespace {

using namespace korva::fit;
using St = FitState<TamrelEd>;

// The largest peak fits the parameter slots every peak has.
static_assert(peak_variables(4) == 27 && peak_variables(3) == 9 && peak_variables(2) == 2);
static_assert(nongaussian_values('C', 4) == 12 && nongaussian_values('C', 3) == 6 && nongaussian_values('C', 2) == 2);
static_assert(nongaussian_values('E', 2) == 1 && nongaussian_values('E', 3) == 0);

// One peak of `order` and `letter` with one signal on a one-point grid, all
// moments small and finite.
std::unique_ptr<St> one_peak(int order, char letter) {
    auto st = make_state<TamrelEd>();
    St& s = *st;
    s.piuedge.nxas = 1;
    s.ggg.npeaks = 1;
    s.ggg.nsignals = 1;
    s.ggg.order(1) = order;
    s.npath.n(1) = 1;
    s.nongau.letter(1) = letter;
    s.escale.edge(1) = 1;
    s.escale.npts(1) = 1;
    s.escale.first(1) = 1;
    s.adeg.deg(1) = 1;
    s.adeg.plen(1) = 5;
    s.para.A(1) = 1;
    s.para.cn(1) = 1;
    s.coord.CN(1) = 1;
    s.s02.par(1) = 1;
    s.chin.mfp(1, 1) = 1e300;
    s.escale.k(1, 1) = 1.2;
    s.amfas.t(1, 1, 1) = 0.4;
    s.amfas.t(1, 1, 2) = 1.0;
    for (int c = 1; c <= 6; ++c) {
        s.sig.coord(1, c) = 0.01 * c;
        s.sig.cov(1, c, c) = 0.002 * c;
        s.nongau.val(1, c) = 0.1;
        s.nongau.val(1, 6 + c) = 0.05;
        s.amfad.t(1, 1, c) = -0.05 * c;
        s.amfad.t(1, 1, 6 + c) = 2.0 + c;
    }
    return st;
}

// Every letter, upper and lower case, on every order: the synthesis stops
// for a letter exactly when the table has no distribution of that letter
// for the order, and gives a finite value otherwise.
TEST(PeakDistributions, SynthesisKnowsExactlyTheTablesLetters) {
    std::vector<char> letters;
    for (char c = 'A'; c <= 'Z'; ++c) letters.push_back(c);
    for (char c = 'a'; c <= 'z'; ++c) letters.push_back(c);
    int known = 0;
    for (int order = 2; order <= 4; ++order)
        for (char letter : letters) {
            auto st = one_peak(order, letter);
            ModelWork w;
            double x[100] = {1.0};
            double amp[2] = {}, pha[2] = {};
            const auto msg = korva_test::stop_message([&] { theosig_grid(*st, w, 1, 1, x, amp, pha); });
            const std::string what = std::string(1, letter) + " for order " + std::to_string(order);
            if (find_distribution(letter, order)) {
                ++known;
                EXPECT_FALSE(msg) << what << ": " << msg.value_or("");
                EXPECT_NE(amp[1], 0.0) << what;
                EXPECT_EQ(w.nonfinite, 0) << what;
            } else {
                ASSERT_TRUE(msg) << what;
                EXPECT_NE(msg->find("not available for g"), std::string::npos) << *msg;
            }
        }
    // g G E C for pairs; g G C L Q for triangles; g G C L T S D for four atoms.
    EXPECT_EQ(known, 4 + 5 + 7);
}

// The mapping stores a pair's non-Gaussian values in the slots of its one
// coordinate (third cumulant or skewness in 1, fourth cumulant in 7), as
// many as the table counts, and scales a larger peak's cumulants only for
// the cumulant expansion.
TEST(PeakDistributions, MappingTakesTheCountedValues) {
    struct Case {
        int order;
        char letter;
    };
    const Case cases[] = {{2, 'g'}, {2, 'G'}, {2, 'E'}, {2, 'C'}, {3, 'G'}, {3, 'C'}, {3, 'L'},
                          {3, 'Q'}, {4, 'C'}, {4, 'D'}, {4, 'S'}, {4, 'T'}, {4, 'L'}};
    for (const Case& c : cases) {
        auto st = make_state<TamrelEd>();
        St& s = *st;
        s.ggg.npeaks = 1;
        s.ggg.order(1) = c.order;
        s.nongau.letter(1) = c.letter;
        double x[100] = {};
        for (int j = 1; j <= 100; ++j) x[j - 1] = 0.01 * j;
        for (int v = 1; v <= 27; ++v) s.fit.par(1, v) = v;
        for (int v = 1; v <= 12; ++v) s.nongau.par(1, v) = 40 + v;
        for (int v = 1; v <= 12; ++v) s.nongau.val(1, v) = -7;  // what the mapping leaves shows as -7
        assvar(s, x);
        const int nc = peak_coordinates(c.order);
        const int expected = nongaussian_values(c.letter, c.order);
        int taken = 0;
        for (int v = 1; v <= 12; ++v)
            if (s.nongau.val(1, v) != -7) ++taken;
        const std::string what = std::string(1, c.letter) + " for order " + std::to_string(c.order);
        if (c.order == 2) {
            EXPECT_EQ(taken, expected) << what;
            if (expected >= 1) {
                EXPECT_DOUBLE_EQ(s.nongau.val(1, 1), x[40]) << what;
            }
            if (expected >= 2) {
                EXPECT_DOUBLE_EQ(s.nongau.val(1, 7), x[41]) << what;
            }
        } else {
            // The cumulant expansion writes both slots of every coordinate.
            EXPECT_EQ(taken, expected > 0 ? 2 * nc : 0) << what;
            EXPECT_EQ(expected, is_kind(c.letter, c.order, DistributionKind::Cumulant) ? 2 * nc : 0) << what;
        }
    }
}

}  // namespace
