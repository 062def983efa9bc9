// Four-atom bond description and the g4 kind-slot index.
#include <gtest/gtest.h>

#include <cmath>

#include "signal/toolkit/geometry4.h"
#include "common/testing/korva_test.h"
#include "signal/toolkit/tkbase.h"

using namespace korva;

namespace {
struct Bonds {
    float rr[6] = {}, cfi[6] = {}, th[6] = {};
    bool flt = true;
    std::string out;
};
Bonds run(const float x[4], const float y[4], const float z[4]) {
    Bonds b;
    b.out = korva_test::capture_stdout([&] { angles(4, 6, 4, x, y, z, b.rr, b.cfi, b.th, b.flt); });
    return b;
}
}  // namespace

TEST(BondAngles, PlanarUpperHalfHasZeroAzimuths) {
    reset_toolkit_state();
    const float x[4] = {0, 2, 1, 3}, y[4] = {0, 0, 1.5f, 2.5f}, z[4] = {0, 0, 0, 0};
    Bonds b = run(x, y, z);
    EXPECT_FALSE(b.flt);
    EXPECT_FLOAT_EQ(b.rr[0], 2.0f);
    EXPECT_FLOAT_EQ(b.rr[1], std::sqrt(1 + 2.25f));
    EXPECT_FLOAT_EQ(b.cfi[1], 1 / std::sqrt(1 + 2.25f));
    for (float t : b.th) EXPECT_EQ(t, 0.0f);
    EXPECT_EQ(korva_test::count_of(b.out, " BOND "), 6);
    EXPECT_EQ(b.out.substr(0, b.out.find('\n')),
              "  BOND    1   ATOMS   1   2   R=   2.00000   COS(FI)=   1.00000  THETA=   0.00000");
}

TEST(BondAngles, BondBelowTheAxisGetsPi) {
    reset_toolkit_state();
    // atom 4 below the x axis: bond (1, 4) points to negative y
    const float x[4] = {0, 2, 1, 3}, y[4] = {0, 0, 1.5f, -1.0f}, z[4] = {0, 0, 0, 0};
    Bonds b = run(x, y, z);
    EXPECT_TRUE(b.flt);
    EXPECT_FLOAT_EQ(b.th[2], 3.1415927f);  // bond 3 = (1, 4)
}

TEST(BondAngles, OutOfPlaneAzimuthAndOrientation) {
    reset_toolkit_state();
    const float x[4] = {0, 2, 1, 1}, y[4] = {0, 0, 1, 0}, zc[4] = {0, 0, 0, 1};
    Bonds b = run(x, y, zc);
    EXPECT_TRUE(b.flt);
    // bond (1, 4) points to +z: azimuth pi/2 from +y about +x is -pi/2 -> 3pi/2
    const float a = b.th[2];
    EXPECT_NEAR(std::cos(a), 0.0f, 1e-6);
    const float mz[4] = {0, 0, 0, -1};
    Bonds c = run(x, y, mz);  // mirror image: the opposite azimuth
    EXPECT_NEAR(std::sin(a), -std::sin(c.th[2]), 1e-6);
    EXPECT_NEAR(std::fabs(std::sin(a)), 1.0f, 1e-6);
}

TEST(BondAngles, CollinearFirstTriangleTakesReferenceFromBond3) {
    reset_toolkit_state();
    const float x[4] = {0, 2, 4, 1}, y[4] = {0, 0, 0, 1}, z[4] = {0, 0, 0, 0};
    Bonds b = run(x, y, z);
    EXPECT_EQ(b.cfi[1], 1.0f);  // bond (1, 3) along the axis
    EXPECT_EQ(b.th[1], 0.0f);
    EXPECT_EQ(b.th[2], 0.0f);  // bond (1, 4) sets the reference
    // bond (2, 3) lies on the axis after the reference is set: azimuth pi/2
    EXPECT_FLOAT_EQ(b.th[3], 1.5707964f);
    EXPECT_TRUE(b.flt);
}

TEST(BondAngles, AxisParallelBondAfterReferenceGetsHalfPi) {
    reset_toolkit_state();
    const float x[4] = {0, 2, 1, 3}, y[4] = {0, 0, 1, 1}, z[4] = {0, 0, 0, 0};
    Bonds b = run(x, y, z);
    // bond 6 = (3, 4) is parallel to the axis: xt = 0, azimuth arccos(0)
    EXPECT_FLOAT_EQ(b.th[5], 1.5707964f);
    EXPECT_TRUE(b.flt);
}

TEST(BondAngles, ReferenceKeptAcrossCalls) {
    reset_toolkit_state();
    const float x[4] = {0, 2, 1, 3}, y[4] = {0, 0, 1, 1}, z[4] = {0, 0, 0, 0.5f};
    run(x, y, z);
    // second call: atom 3 rotated onto +z; its azimuth is measured from the
    // first call's +y reference
    const float x2[4] = {0, 2, 1, 3}, y2[4] = {0, 0, 0, 1}, z2[4] = {0, 0, 1, 0};
    Bonds b = run(x2, y2, z2);
    EXPECT_NEAR(std::cos(b.th[1]), 0.0f, 1e-6);
    EXPECT_TRUE(b.flt);
}

TEST(BondAngles, ShortArraysAreNeverOverrun) {
    reset_toolkit_state();
    const float x[4] = {0, 2, 1, 3}, y[4] = {0, 0, 1, 1}, z[4] = {0, 0, 0, 0};
    float rr[7] = {}, cfi[7] = {}, th[7] = {};
    rr[3] = -5;
    bool flt = false;
    std::string out = korva_test::capture_stdout([&] { angles(4, 3, 4, x, y, z, rr, cfi, th, flt); });
    EXPECT_EQ(rr[3], -5.0f);
    EXPECT_NE(out.find("ANGLES"), std::string::npos);
}

TEST(PairSlotIndex, Slots) {
    EXPECT_EQ(indice(3, 4), 12);
    EXPECT_EQ(indice(2, 2), 7);
    EXPECT_EQ(indice(1, 3), 8);
    EXPECT_EQ(indice(5, 1), 5);
    EXPECT_EQ(indice(5, 4), 14);
    EXPECT_EQ(indice(1, 0), 0);
    EXPECT_EQ(indice(1, 5), 0);
}
