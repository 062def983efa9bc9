// Parameter mapping and the crystal set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/testing/korva_test.h"
#include "fit/fitmodel/peak_distributions.h"
#include "fit/tests/helpers.h"

using namespace korva::fit;
using korva_test::capture_stdout;

namespace {
const double a0 = 0.529177210903;
}

// Parameter 1 (8.979) comes back multiplied by 1000 as 8979 while parameter 2 (150) is kept as it
// is. Both slots 1 and 2 of column 4 read parameter 3, so they must end equal. Parameter 4 (0.001)
// must give 16000 in slot 3.
TEST(Assvar, E0KevRuleAndHoleWidth) {
    auto st = make_state<TamrelEd>();
    st->piuedge.nxas = 2;
    st->e0.par(1) = 1;
    st->e0.par(2) = 2;
    st->clm.par(4, 1) = 3;
    st->clm.par(4, 2) = 3;
    st->clm.par(4, 3) = 4;
    st->clm.par(4, 4) = 4;
    // Slot k-1 of x holds parameter k, since the mapping's parameter numbers start at 1.
    double x[100] = {};
    x[0] = 8.979;
    x[1] = 150.0;
    x[2] = 2.0;
    x[3] = 0.001;
    assvar(*st, x);
    EXPECT_DOUBLE_EQ(st->e0.theo(1), 8979.0);
    EXPECT_DOUBLE_EQ(st->e0.theo(2), 150.0);
    EXPECT_DOUBLE_EQ(st->clm.v(4, 1), (7.808000087738037 / 2.0) / 0.5127999782562256);
    EXPECT_DOUBLE_EQ(st->clm.v(4, 2), st->clm.v(4, 1));
    EXPECT_EQ(st->clm.v(4, 3), 16000.0);
}

// The worked numbers are N = 12 and x = 0.25, giving (1-x)N = 9 and xN = 3. For the second-moment
// pair, R1^2+S1 = 6.26 and R2^2+S2 = 9.63, so CN3 = (8*9.63-60)/3.37 ≈ 5.056 and CN4 ≈ 2.944.
TEST(Assvar, RatioAndSecondMomentPairs) {
    auto st = make_state<TamrelEd>();
    auto& cd = st->coord;
    cd.ncn = 4;
    // Ratio pair: N = 12, x = 0.25.
    cd.par(1) = 1; cd.letter(1) = 'N'; cd.code(1) = -1;
    cd.par(2) = 2; cd.letter(2) = 'N'; cd.code(2) = 1;
    // Second-moment pair on N = 8.
    cd.par(3) = 3; cd.letter(3) = 'M'; cd.code(3) = -2;
    // Both entries read parameter 3, the shared N, and codes -2 and 2 mark them as the two halves
    // of one pair.
    cd.par(4) = 3; cd.letter(4) = 'M'; cd.code(4) = 2;
    // Constraint entries 1..5 read parameters 4..8, which are M2, R1, S1, R2 and S2 in that order.
    for (int i = 1; i <= 5; ++i) st->constra.par(i) = 3 + i;
    double x[100] = {};
    x[0] = 12; x[1] = 0.25; x[2] = 8;
    const double R1 = 2.5, S1 = 0.01, R2 = 3.1, S2 = 0.02, M2 = 60.0;
    x[3] = M2; x[4] = R1; x[5] = S1; x[6] = R2; x[7] = S2;
    assvar(*st, x);
    EXPECT_DOUBLE_EQ(cd.CN(1), 9.0);
    EXPECT_DOUBLE_EQ(cd.CN(2), 3.0);
    EXPECT_NEAR(cd.CN(3) + cd.CN(4), 8.0, 1e-12);
    EXPECT_NEAR(cd.CN(3) * (R1 * R1 + S1) + cd.CN(4) * (R2 * R2 + S2), M2, 1e-10);
}

// The unknowns are the six S numbers and nothing sets them in x. The mapping must solve them from
// the six right-hand sides, which are built below from known truths, and recover each truth within
// 1e-8.
TEST(Assvar, BinaryMixtureSolvesItsSixEquations) {
    auto st = make_state<TamrelEd>();
    auto& cd = st->coord;
    cd.ncn = 6;
    for (int j = 1; j <= 6; ++j) { cd.letter(j) = 'S'; cd.code(j) = j; cd.par(j) = 19 + j; }
    // Entry 6 reads c, entries 7..18 read the six R,S pairs, and entries 19..24 read the six
    // right-hand sides in x[13..18].
    for (int i = 6; i <= 24; ++i) st->constra.par(i) = i - 5;  // parameters 1..19
    double x[100] = {};
    const double c = 0.3;
    x[0] = c;
    const double R[6] = {2.4, 3.9, 2.6, 4.1, 2.5, 4.0}, S[6] = {0.01, 0.02, 0.012, 0.03, 0.011, 0.025};
    for (int m = 0; m < 6; ++m) { x[1 + 2 * m] = R[m]; x[2 + 2 * m] = S[m]; }
    const double truth[6] = {4, 6, 3, 8, 2, 5};
    // Right-hand sides from the known numbers.
    double rhs[6] = {};
    for (int m = 0; m < 6; ++m) {
        // Shells go in groups of two (g = m/2), and each group has its own three weights e1, e2
        // and e3. The last three equations repeat the first three weighted by R^2+S.
        const int g = m / 2;
        const double e1 = g == 0 ? c : g == 1 ? 1 - c : 2 * c;
        const double e2 = g == 0 ? c * (1 - c) * (1 - c) : g == 1 ? c * c * (1 - c) : -2 * c * c * (1 - c);
        const double e3 = g == 0 ? c * (1 - c) : g == 1 ? -c * (1 - c) : c * (1 - 2 * c);
        const double gm = R[m] * R[m] + S[m];
        rhs[0] += e1 * truth[m]; rhs[1] += e2 * truth[m]; rhs[2] += e3 * truth[m];
        rhs[3] += e1 * gm * truth[m]; rhs[4] += e2 * gm * truth[m]; rhs[5] += e3 * gm * truth[m];
    }
    for (int e = 0; e < 6; ++e) x[13 + e] = rhs[e];
    assvar(*st, x);
    for (int m = 0; m < 6; ++m) EXPECT_NEAR(cd.CN(m + 1), truth[m], 1e-8) << m;
}

// Peak 1 is a g2 peak whose letter-C values (0.1 and 0.2) land unscaled in slots 1 and 7. Peak 2
// is a g3 peak with ctype 2, so its third coordinate is an angle. Distances are divided by a0,
// variances by a0^2, a distance-angle covariance once by a0, and the angle terms not at all.
TEST(Assvar, PeakCoordinatesCovariancesAndCumulants) {
    auto st = make_state<TamrelEd>();
    st->sig.ctype = 2;
    st->ggg.npeaks = 2;
    st->ggg.order(1) = 2;
    st->ggg.order(2) = 3;
    st->nongau.letter(1) = 'C';
    st->nongau.letter(2) = 'C';
    st->fit.par(1, 1) = 1; st->fit.par(1, 2) = 2;
    st->nongau.par(1, 1) = 3; st->nongau.par(1, 2) = 4;
    for (int v = 1; v <= 9; ++v) st->fit.par(2, v) = 4 + v;  // parameters 5..13
    st->nongau.par(2, 1) = 14; st->nongau.par(2, 2) = 15;  // coordinate 1
    // Number 0 for coordinate 2 marks it Gaussian, so its slots 2 and 8 must come out zero.
    st->nongau.par(2, 3) = 0; st->nongau.par(2, 4) = 0;    // coordinate 2 Gaussian
    double x[100] = {};
    x[0] = 2.45; x[1] = 0.004; x[2] = 0.1; x[3] = 0.2;
    const double V1 = 0.005, r12 = 0.3, r13 = -0.2, V2 = 0.006, r23 = 0.1, V3 = 25.0;
    x[4] = 2.4; x[5] = 2.6; x[6] = 109.5;
    x[7] = V1; x[8] = r12; x[9] = r13; x[10] = V2; x[11] = r23; x[12] = V3;
    x[13] = 0.5; x[14] = 0.7;
    // Set to 99 beforehand so that the zero checked below shows the mapping clears this slot and
    // does not just leave it untouched.
    st->nongau.val(2, 2) = 99;
    assvar(*st, x);
    EXPECT_DOUBLE_EQ(st->sig.coord(1, 1), 2.45 / a0);
    // The divisor is a0 squared, so the 0.004 variance goes to the same units as the distance.
    EXPECT_DOUBLE_EQ(st->sig.cov(1, 1, 1), 0.004 / 0.2800285205390781);
    EXPECT_EQ(st->nongau.val(1, 1), 0.1);
    EXPECT_EQ(st->nongau.val(1, 7), 0.2);
    EXPECT_DOUBLE_EQ(st->sig.coord(2, 3), 109.5);
    EXPECT_DOUBLE_EQ(st->sig.cov(2, 1, 1), V1 / (a0 * a0));
    EXPECT_DOUBLE_EQ(st->sig.cov(2, 3, 3), V3);
    EXPECT_DOUBLE_EQ(st->sig.cov(2, 1, 3), r13 * std::sqrt(V1 * V3) / a0);
    EXPECT_EQ(st->sig.cov(2, 2, 1), st->sig.cov(2, 1, 2));
    const double s11 = st->sig.cov(2, 1, 1);
    // For the cumulant letter, the third cumulant is its number times s11^1.5 and the fourth its
    // number times s11^2, where s11 is the mapped variance.
    EXPECT_DOUBLE_EQ(st->nongau.val(2, 1), std::pow(s11, 1.5) * 0.5);
    EXPECT_DOUBLE_EQ(st->nongau.val(2, 7), s11 * s11 * 0.7);
    EXPECT_EQ(st->nongau.val(2, 2), 0.0);
    EXPECT_EQ(st->nongau.val(2, 8), 0.0);
}

// Every tied coordinate reads parameter 7, the cell side, which is x[6] = 3.3. Shell 2 gives R =
// a, shell 1 gives a*sqrt(3)/2 ≈ 0.866a, and triangle 9 gives two sides a*sqrt(2) and a 60-degree
// angle. Distances are divided by a0, but the angle is not.
TEST(Crys, BccShellsFollowTheCellSide) {
    auto st = make_state<TamrelEd>();
    st->sig.ctype = 2;
    st->ggg.ng2 = 2;
    st->ggg.ng3 = 1;
    st->ggg.npeaks = 3;
    st->ggg.order(1) = 2; st->ggg.order(2) = 2; st->ggg.order(3) = 3;
    st->cryst.flag = 1;
    st->cryst.cellpar = 7;
    st->fit.par(1, 1) = 7; st->cryst.npeacry(1) = 2;  // shell 2: R = a
    st->fit.par(2, 1) = 7; st->cryst.npeacry(2) = 1;  // shell 1: R = a sqrt(3)/2
    for (int v = 1; v <= 3; ++v) st->fit.par(3, v) = 7;
    st->cryst.npeacry(3) = 9;  // triangle 9: sqrt2, sqrt2, 60
    // crys prints the ties it sets up, and the misspelt phrase is matched just as the program
    // prints it.
    std::string out = capture_stdout([&] { crys(*st, "BCC"); });
    EXPECT_NE(out.find("g2 n. "), std::string::npos);
    EXPECT_NE(out.find("costrained by crystal structure"), std::string::npos);
    EXPECT_NE(out.find("(coord. 3) costrained by crystal structure"), std::string::npos);
    double x[100] = {};
    const double a = 3.3;
    x[6] = a;
    assvar(*st, x);
    EXPECT_DOUBLE_EQ(st->sig.coord(1, 1), a / a0);
    EXPECT_DOUBLE_EQ(st->sig.coord(2, 1), 0.8660254037844386 * a / a0);
    EXPECT_DOUBLE_EQ(st->sig.coord(3, 1), 1.4142135623730951 * a / a0);
    EXPECT_DOUBLE_EQ(st->sig.coord(3, 2), 1.4142135623730951 * a / a0);
    EXPECT_DOUBLE_EQ(st->sig.coord(3, 3), 60.0);
}

// Each block uses a fresh state. The three set-ups are an FCC call with no shell number set here,
// a g2 shell number of 9, and a g3 peak with only its first distance tied to the cell.
TEST(CrysDeath, RefusesWhatItCannotRepresent) {
    {
        auto st = make_state<TamrelEd>();
        st->ggg.ng2 = 1;
        st->cryst.cellpar = 7;
        st->fit.par(1, 1) = 7;
        EXPECT_EQ(korva_test::stops_matching([&] { crys(*st, "FCC"); }), "");
    }
    {
        auto st = make_state<TamrelEd>();
        st->ggg.ng2 = 1;
        st->cryst.cellpar = 7;
        st->fit.par(1, 1) = 7;
        st->cryst.npeacry(1) = 9;  // beyond the eight g2 shells
        EXPECT_EQ(korva_test::stops_matching([&] { crys(*st, "BCC"); }), "");
    }
    {
        auto st = make_state<TamrelEd>();
        st->ggg.ng3 = 1;
        st->cryst.cellpar = 7;
        st->fit.par(1, 1) = 7;  // only R1 tied
        st->cryst.npeacry(1) = 3;
        EXPECT_EQ(korva_test::stops_matching([&] { crys(*st, "BCC"); }), "");
    }
}

// The single-precision edition: the cases of its mapping, and every stored
// value equal to the double formula rounded once to single precision, bit
// for bit, in the order of the steps the edition prescribes.
TEST(AssvarVk, EditionCasesBitForBit) {
    const float Bf = 0.529177f;
    // B is the single-precision value widened to double, so the expected values divide by exactly
    // what the edition holds.
    const double B = Bf;
    auto st = make_state<VkEd>();
    st->piuedge.nxas = 2;
    st->e0.par(1) = 1;
    st->e0.par(2) = 2;
    st->clm.par(4, 1) = 3;
    st->clm.par(4, 2) = 3;
    st->clm.par(4, 3) = 4;
    st->clm.par(4, 4) = 4;
    // Peak 1: g2 with sigma^2 = 0.0028; peak 2: g3 (letter C, cumulant
    // numbers 0 and 30 on coordinate 1); peak 3: g3 for the angular type.
    st->ggg.npeaks = 3;
    st->ggg.order(1) = 2;
    st->ggg.order(2) = 3;
    st->ggg.order(3) = 3;
    st->nongau.letter(1) = 'G';
    st->nongau.letter(2) = 'C';
    st->nongau.letter(3) = 'G';
    st->fit.par(1, 1) = 5;
    st->fit.par(1, 2) = 6;
    for (int v = 1; v <= 9; ++v) st->fit.par(2, v) = 10 + v;  // 11..19
    // Peak 3 reads the same nine parameters as peak 2. Only its letter G differs, and it must not
    // disturb peak 2's values.
    for (int v = 1; v <= 9; ++v) st->fit.par(3, v) = 10 + v;
    st->nongau.par(2, 1) = 0;
    st->nongau.par(2, 2) = 30;
    // Coordinate 1 has third-cumulant number 0 with 30 as its fourth. Coordinate 2 reads
    // parameters 31 and 32, which are x[30] = 0.5 and x[31] = 0.9.
    st->nongau.par(2, 3) = 31;
    st->nongau.par(2, 4) = 32;
    // Coordination numbers: ratio pair (N 8, x 0.25), second-moment pair (N 12).
    auto& cd = st->coord;
    cd.ncn = 4;
    cd.par(1) = 40; cd.letter(1) = 'N'; cd.code(1) = -1;
    cd.par(2) = 41; cd.letter(2) = 'N'; cd.code(2) = 1;
    cd.par(3) = 42; cd.letter(3) = 'M'; cd.code(3) = -2;
    cd.par(4) = 42; cd.letter(4) = 'M'; cd.code(4) = 2;
    for (int i = 1; i <= 5; ++i) st->constra.par(i) = 42 + i;
    double x[100] = {};
    x[0] = 8.979;
    x[1] = 150.0;
    x[2] = 1.0;
    x[3] = 0.001;
    x[4] = 2.55;
    x[5] = 0.0028;
    const double v1 = 0.004, r12 = 0.5, r13 = 0.3, v2 = 0.004, r23 = -0.2, v3 = 25.0;
    x[10] = 2.4; x[11] = 2.6; x[12] = 109.5;
    x[13] = v1; x[14] = r12; x[15] = r13; x[16] = v2; x[17] = r23; x[18] = v3;
    x[29] = 0.7; x[30] = 0.5; x[31] = 0.9;
    x[39] = 8; x[40] = 0.25; x[41] = 12;
    // With M2 = 68, R1 = 2 and R2 = 3 (zero widths), the equations are CN3 + CN4 = 12 and 4CN3 +
    // 9CN4 = 68. That gives CN3 = 8 and CN4 = 4, while the ratio pair gives 0.75*8 = 6 and 0.25*8
    // = 2.
    x[42] = 68; x[43] = 2.0; x[44] = 0.0; x[45] = 3.0; x[46] = 0.0;
    // ctype is set before the call because it decides whether the third g3 coordinate is an angle.
    st->sig.ctype = 2;
    assvar(*st, x);
    EXPECT_EQ(st->e0.theo(1), 8979.0f);
    EXPECT_EQ(st->e0.theo(2), 150.0f);
    EXPECT_NEAR(st->clm.v(4, 1), 15.2262, 1e-4);
    EXPECT_EQ(st->clm.v(4, 3), 16000.0f);
    // g2: B**2 formed in single precision.
    EXPECT_EQ(st->sig.cov(1, 1, 1), static_cast<float>(0.0028 / static_cast<double>(Bf * Bf)));
    EXPECT_NEAR(st->sig.cov(1, 1, 1), 0.0099989, 1e-7);
    EXPECT_EQ(st->sig.coord(1, 1), static_cast<float>(2.55 / B));
    // g3, angular: distances divided by B twice, angles multiplied back.
    EXPECT_EQ(st->sig.cov(2, 1, 1), static_cast<float>(v1 / B / B));
    EXPECT_EQ(st->sig.cov(2, 3, 3), 25.0f);
    EXPECT_EQ(st->sig.cov(2, 1, 2), static_cast<float>(r12 / B / B * std::sqrt(v1 * v2)));
    EXPECT_NEAR(st->sig.cov(2, 1, 2), 0.002 / (B * B), 1e-9);
    // With an angle as the third coordinate, the mixed term is divided by B twice and then
    // multiplied back by Bf in single precision. The order of the steps decides the bits.
    EXPECT_EQ(st->sig.cov(2, 1, 3), static_cast<float>(r13 / B / B * std::sqrt(v1 * v3)) * Bf);
    EXPECT_EQ(st->sig.cov(2, 2, 3), static_cast<float>(r23 / B / B * std::sqrt(v2 * v3)) * Bf);
    EXPECT_EQ(st->sig.cov(2, 3, 1), st->sig.cov(2, 1, 3));
    EXPECT_EQ(st->sig.coord(2, 3), 109.5f);
    EXPECT_EQ(st->sig.coord(2, 2), static_cast<float>(2.6 / B));
    // Letter C: third-cumulant number 0 zeroes both; coordinate 2 from its pair.
    EXPECT_EQ(st->nongau.val(2, 1), 0.0f);
    EXPECT_EQ(st->nongau.val(2, 7), 0.0f);
    const float s22 = st->sig.cov(2, 2, 2);
    EXPECT_EQ(st->nongau.val(2, 2), static_cast<float>(std::pow(s22, 1.5f) * 0.5));
    EXPECT_EQ(st->nongau.val(2, 8), static_cast<float>((s22 * s22) * 0.9));
    // Coordination numbers.
    EXPECT_EQ(cd.CN(1), 6.0f);
    EXPECT_EQ(cd.CN(2), 2.0f);
    EXPECT_EQ(cd.CN(3), 8.0f);
    EXPECT_EQ(cd.CN(4), 4.0f);
    // Another reference type: the third coordinate is a distance too.
    st->sig.ctype = 1;
    assvar(*st, x);
    EXPECT_EQ(st->sig.cov(2, 3, 3), static_cast<float>(25.0 / B / B));
    EXPECT_EQ(st->sig.coord(2, 3), static_cast<float>(109.5 / B));
    // With a distance as the third coordinate, the mixed term is no longer multiplied back by Bf.
    EXPECT_EQ(st->sig.cov(2, 1, 3), static_cast<float>(r13 / B / B * std::sqrt(v1 * v3)));
}

// The peak's distance and the cell side are both parameter 1 (3.0). The stored coordinate is the
// shell factor S(1,1) times the side, divided by B, all in single precision.
TEST(AssvarVk, CrystalCellSide) {
    auto st = make_state<VkEd>();
    st->ggg.npeaks = 1;
    st->ggg.order(1) = 2;
    st->nongau.letter(1) = 'G';
    st->fit.par(1, 1) = 1;
    st->fit.par(1, 2) = 2;
    st->cryst.flag = 1;
    st->cryst.cellpar = 1;
    st->cryst.S(1, 1) = 0.8660254f;
    double x[100] = {};
    x[0] = 3.0;
    x[1] = 0.004;
    assvar(*st, x);
    EXPECT_EQ(st->sig.coord(1, 1), 0.8660254f * 3.0f / 0.529177f);
}

// The largest peak fits the parameter slots every peak has.
static_assert(peak_variables(4) == 27 && peak_variables(3) == 9 && peak_variables(2) == 2);
// Letter C holds two values per coordinate: 1 coordinate for order 2, 6 values for order 3 and 12
// for order 4. Letter E holds one value for a pair and none for order 3.
static_assert(nongaussian_values('C', 4) == 12 && nongaussian_values('C', 3) == 6 && nongaussian_values('C', 2) == 2);
static_assert(nongaussian_values('E', 2) == 1 && nongaussian_values('E', 3) == 0);

// The mapping stores a pair's non-Gaussian values in the slots of its one
// coordinate (third cumulant or skewness in 1, fourth cumulant in 7), as
// many as the table counts, and scales a larger peak's cumulants only for
// the cumulant expansion.
TEST(Assvar, NonGaussianValuesAsTheDistributionTableCounts) {
    struct Case {
        int order;
        char letter;
    };
    const Case cases[] = {{2, 'g'}, {2, 'G'}, {2, 'E'}, {2, 'C'}, {3, 'G'}, {3, 'C'}, {3, 'L'},
                          {3, 'Q'}, {4, 'C'}, {4, 'D'}, {4, 'S'}, {4, 'T'}, {4, 'L'}};
    for (const Case& c : cases) {
        auto st = make_state<TamrelEd>();
        auto& s = *st;
        s.ggg.npeaks = 1;
        s.ggg.order(1) = c.order;
        s.nongau.letter(1) = c.letter;
        double x[100] = {};
        // Each parameter k gets a distinct value 0.01*k; for example, non-Gaussian number 41 reads
        // 0.41, which is x[40].
        for (int j = 1; j <= 100; ++j) x[j - 1] = 0.01 * j;
        for (int v = 1; v <= 27; ++v) s.fit.par(1, v) = v;
        for (int v = 1; v <= 12; ++v) s.nongau.par(1, v) = 40 + v;
        // Any slot still at -7 after the call was left unwritten by the mapping, and that is how
        // taken counts the writes.
        for (int v = 1; v <= 12; ++v) s.nongau.val(1, v) = -7;  // what the mapping leaves shows as -7
        assvar(s, x);
        const int nc = peak_coordinates(c.order);
        const int expected = nongaussian_values(c.letter, c.order);
        int taken = 0;
        for (int v = 1; v <= 12; ++v)
            if (s.nongau.val(1, v) != -7) ++taken;
        const std::string what = std::string(1, c.letter) + " for order " + std::to_string(c.order);
        // For a pair, the count of written slots must match the table exactly. The first value
        // goes to slot 1 and the second to slot 7.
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
            // For larger peaks, only the cumulant kind writes anything: two slots for every
            // coordinate. All other letters leave every slot untouched.
            EXPECT_EQ(expected, is_kind(c.letter, c.order, DistributionKind::Cumulant) ? 2 * nc : 0) << what;
        }
    }
}
