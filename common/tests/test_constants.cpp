// The named constants against the formulas they come from: pi and its
// relatives from the standard library's values, the Bohr radius, the
// Rydberg energy and 2m/hbar^2 from the fundamental constants (CODATA 2018).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "common/constants.h"

namespace {

namespace kc = korva::constants;

// CODATA 2018, SI.
constexpr double kElectronMass = 9.1093837015e-31;  // kg
constexpr double kHbar = 1.054571817e-34;           // J s
constexpr double kElementaryCharge = 1.602176634e-19;  // C, and J per eV
constexpr double kEpsilon0 = 8.8541878128e-12;      // F / m

TEST(Constants, PiInEachPrecisionIsPiRounded) {
    EXPECT_EQ(kc::kPi, std::numbers::pi);
    EXPECT_EQ(kc::kPiF, std::numbers::pi_v<float>);
    EXPECT_EQ(kc::kPiFWidened, static_cast<double>(std::numbers::pi_v<float>));
    EXPECT_NE(kc::kPiFWidened, kc::kPi);
    EXPECT_NEAR(kc::kPi14Digits, std::numbers::pi, 5e-15);
    EXPECT_EQ(kc::kTwoPi, 2.0 * std::numbers::pi);
    EXPECT_EQ(kc::kTwoPiF, static_cast<float>(2.0 * std::numbers::pi));
    EXPECT_EQ(kc::kSqrt2PiF, static_cast<float>(std::sqrt(2.0 * std::numbers::pi)));
    EXPECT_EQ(kc::kFourPiF, static_cast<float>(4.0 * std::numbers::pi));
    EXPECT_EQ(kc::kLn2F, std::numbers::ln2_v<float>);
    // 4 pi to 14 decimals: within a digit of the 14th decimal, yet not 4 pi.
    EXPECT_NEAR(kc::kFourPi14Digits, 4.0 * std::numbers::pi, 1e-14);
    EXPECT_NE(kc::kFourPi14Digits, 4.0 * std::numbers::pi);
    EXPECT_EQ(kc::kSqrt4PiF, static_cast<float>(std::sqrt(4.0 * std::numbers::pi)));
}

TEST(Constants, DegreesToRadiansIsPiOver180RoundedNotFormedInFloat) {
    EXPECT_EQ(kc::kDegToRad, std::numbers::pi / 180.0);
    EXPECT_EQ(kc::kDegToRadF, static_cast<float>(std::numbers::pi / 180.0));
    // angle * kDegToRadF is one rounding; angle * pi / 180 in float is two,
    // and the two differ for some whole-degree angles (40 of them below 360
    // at the least): which form a program uses is part of its results.
    volatile float pif = kc::kPiF;
    int differ = 0;
    for (int d = 1; d <= 360; ++d) {
        volatile float a = static_cast<float>(d);
        if (a * kc::kDegToRadF != a * pif / 180.0f) ++differ;
    }
    EXPECT_GT(differ, 40);
    EXPECT_FLOAT_EQ(90.0f * kc::kDegToRadF, std::numbers::pi_v<float> / 2.0f);
    EXPECT_NEAR(std::sin(30.0 * kc::kDegToRad), 0.5, 1e-15);
}

TEST(Constants, BohrRadiusSpellingsAgreeWithTheirDigits) {
    const double a0 = 4.0 * std::numbers::pi * kEpsilon0 * kHbar * kHbar /
                      (kElectronMass * kElementaryCharge * kElementaryCharge) * 1e10;
    EXPECT_NEAR(kc::kBohrAngstrom, a0, 1e-9);
    EXPECT_EQ(kc::kBohrAngstrom7F, static_cast<float>(kc::kBohrAngstrom));
    EXPECT_NEAR(kc::kBohrAngstrom6F, kc::kBohrAngstrom, 5e-7);
    EXPECT_NEAR(kc::kBohrAngstromShortF, kc::kBohrAngstrom, 5e-4);
    // The square is formed in single precision, not rounded from the exact square.
    volatile float a = kc::kBohrAngstromShortF;
    EXPECT_EQ(kc::kBohrAngstromShortSquaredF, a * a);
    volatile float a6 = kc::kBohrAngstrom6F;
    EXPECT_EQ(kc::kBohrAngstrom6SquaredF, a6 * a6);
}

TEST(Constants, RydbergEnergyAndWaveNumberFactorFromFundamentalConstants) {
    const double h = 2.0 * std::numbers::pi * kHbar;
    const double ry_ev = kElectronMass * std::pow(kElementaryCharge, 4) / (8.0 * kEpsilon0 * kEpsilon0 * h * h) /
                         kElementaryCharge;
    // The stored 13.6058 is an older tabulation, within 1e-5 (relative) of today's value.
    EXPECT_NEAR(kc::kRydbergEvF, ry_ev, 1.5e-4);
    volatile float r = kc::kRydbergEvF;
    EXPECT_EQ(kc::kRydbergEvSquaredF, r * r);
    const double two_m_over_hbar2 = 2.0 * kElectronMass / (kHbar * kHbar) * kElementaryCharge * 1e-20;
    EXPECT_NEAR(kc::kTwoMOverHbar2, two_m_over_hbar2, 1e-14);
    // The short factor is the stored 0.263, 0.2 % above the exact one.
    EXPECT_EQ(kc::kTwoMOverHbar2ShortF, 0.263f);
    EXPECT_NEAR(kc::kTwoMOverHbar2ShortF / two_m_over_hbar2, 1.0, 2.5e-3);
    // The CODATA Rydberg in double, its square, its float and the short 13.6.
    EXPECT_NEAR(kc::kRydbergEv, ry_ev, 5e-8);
    EXPECT_EQ(kc::kRydbergEvSquared, kc::kRydbergEv * kc::kRydbergEv);
    EXPECT_EQ(kc::kRydbergEvCodataF, static_cast<float>(kc::kRydbergEv));
    EXPECT_NEAR(kc::kRydbergEvShortF, ry_ev, 0.01);
    EXPECT_EQ(kc::kEvPerRydbergDampingF, kc::kRydbergEvShortF);
}

TEST(Constants, BohrRadiusSquaredInDouble) {
    EXPECT_EQ(kc::kBohrAngstromSquared, kc::kBohrAngstrom * kc::kBohrAngstrom);
    EXPECT_NEAR(kc::kBohrAngstromSquared, 0.28002852, 1e-8);
}

// The hole-width term of the mean free path against the lifetime path it
// stands for: k^2 = c (E + i Gamma / 2) with c = 2m / hbar^2 gives
// Im k = c Gamma / (4 k) to first order, so 1 / Im k = 4 k / (c Gamma).
// The tabulated coefficients agree with it to 0.2 % (with the short c the
// programs use, 0.1 %), and 0.5128 is sqrt(0.263) to four decimals.
TEST(Constants, HoleWidthMeanFreePathIsTheCoreHoleLifetimePath) {
    const double num = static_cast<double>(kc::kHoleMfpNumeratorF);
    const double den = static_cast<double>(kc::kHoleMfpDenominatorF);
    EXPECT_EQ(num, 7.808000087738037);
    EXPECT_EQ(den, 0.5127999782562256);
    EXPECT_NEAR(den, std::sqrt(static_cast<double>(kc::kTwoMOverHbar2ShortF)), 5e-5);
    EXPECT_NEAR((num / den) / (4.0 / static_cast<double>(kc::kTwoMOverHbar2ShortF)), 1.0, 1.5e-3);
    EXPECT_NEAR((num / den) / (4.0 / kc::kTwoMOverHbar2), 1.0, 2.5e-3);
    // The same from the complex wave number itself, at k = 8 / Angstrom and
    // a 2 eV hole: the exact path 1 / Im k against the term k (7.808 / G) / 0.5128.
    const double c = kc::kTwoMOverHbar2, k = 8.0, gamma = 2.0;
    const double e = k * k / c;
    const double im_k = std::sqrt(std::complex<double>(c * e, c * gamma / 2.0)).imag();
    EXPECT_NEAR(k * (num / gamma) / den * im_k, 1.0, 2.5e-3);
}

}  // namespace
