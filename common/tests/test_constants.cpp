// The named constants against the formulas they come from: pi and its
// relatives from the standard library's values, the Bohr radius, the
// Rydberg energy and 2m/hbar^2 from the fundamental constants (CODATA 2018).
#include <gtest/gtest.h>

#include <cmath>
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
}

}  // namespace
