// Hankel factor against closed forms, theta factors against the standard
// library's spherical harmonics and exact low-order forms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "signal/toolkit/hankel_legendre.h"
#include "common/testing/korva_test.h"

using namespace korva;

namespace {

// h_l(z) = j_l + i y_l for real z; c_l = h_l z e^{-iz} i^{l+1}
std::complex<double> c_closed(int l, double z) {
    const std::complex<double> h(std::sph_bessel(l, z), std::sph_neumann(l, z));
    return h * z * std::exp(std::complex<double>(0, -z)) * std::pow(std::complex<double>(0, 1), l + 1);
}

}  // namespace

// Order 0 and any negative order both give exactly 1 whatever z is. For order 1 the result is 1 +
// i/z. The third argument of hank is l(l+1) in every call here: 0, 2, 6 and 12 for orders 0 to 3.
TEST(HankelFactors, EdgeValues) {
    EXPECT_EQ(hank(cplx(2.0f, 0.3f), 0, 0.0f), cplx(1.0f, 0.0f));
    EXPECT_EQ(hank(cplx(2.0f, 0.3f), -1, 0.0f), cplx(1.0f, 0.0f));
    const cplx z(1.7f, 0.2f);
    const cplx want = cplx(1.0f, 0.0f) + cplx(0.0f, 1.0f) / z;
    const cplx got = hank(z, 1, 2.0f);
    EXPECT_NEAR(got.real(), want.real(), 1e-6);
    EXPECT_NEAR(got.imag(), want.imag(), 1e-6);
}

// Each z keeps imaginary part 0.15, so the check covers complex arguments. The tolerance scales
// with |c|, so for the small z = 0.7, where the 1/z^3 terms dominate, the bound grows with the
// value.
TEST(HankelFactors, ClosedFormsLowOrders) {
    // c_2 = 1 + 3i/z - 3/z^2, c_3 = 1 + 6i/z - 15/z^2 - 15i/z^3
    for (float zr : {0.7f, 2.3f, 9.1f}) {
        const std::complex<double> z(zr, 0.15);
        const std::complex<double> I(0, 1);
        const std::complex<double> c2 = 1.0 + 3.0 * I / z - 3.0 / (z * z);
        const std::complex<double> c3 = 1.0 + 6.0 * I / z - 15.0 / (z * z) - 15.0 * I / (z * z * z);
        const cplx zf(zr, 0.15f);
        const cplx g2 = hank(zf, 2, 6.0f), g3 = hank(zf, 3, 12.0f);
        EXPECT_NEAR(g2.real(), c2.real(), 2e-6 * std::abs(c2));
        EXPECT_NEAR(g2.imag(), c2.imag(), 2e-6 * std::abs(c2));
        EXPECT_NEAR(g3.real(), c3.real(), 2e-6 * std::abs(c3));
        EXPECT_NEAR(g3.imag(), c3.imag(), 2e-6 * std::abs(c3));
    }
}

// Real arguments only, because std::sph_bessel and std::sph_neumann take real z. The skip keeps l
// <= 2z + 10: for z = 3 only l up to 16 is compared, while for z = 45 all of 0..48 are.
TEST(HankelFactors, AgainstSphericalBesselUpTo48) {
    for (double z : {3.0, 8.5, 20.0, 45.0})
        for (int l = 0; l <= 48; ++l) {
            if (l > 2 * z + 10) continue;  // sph_neumann overflows far below the turning point
            const std::complex<double> want = c_closed(l, z);
            const cplx got = hank(cplx(static_cast<float>(z), 0.0f), l, static_cast<float>(l * (l + 1)));
            // The tolerance is relative, 4e-6 of |want|, which is near single precision. hank
            // works in float while the reference is double.
            const double tol = 4e-6 * std::abs(want);
            EXPECT_NEAR(got.real(), want.real(), tol) << l << " " << z;
            EXPECT_NEAR(got.imag(), want.imag(), tol) << l << " " << z;
        }
}

namespace {
// Every entry starts at -99, so any slot legendre leaves unwritten shows up in a check. The size
// is (lmax+1)^2, for example 9 for lmax = 2, and it is passed as the capacity.
std::vector<double> table(double z, int lmax) {
    std::vector<double> y(static_cast<std::size_t>((lmax + 1) * (lmax + 1)), -99.0);
    legendre(z, static_cast<int>(y.size()), lmax, y.data());
    return y;
}
// Degree l occupies slots l^2 .. l^2+2l, with m running from -l to l, so m = 0 sits at l(l+1). For
// example, (l, m) = (2, -2) is slot 4 and (1, 1) is slot 3.
double Y(const std::vector<double>& y, int l, int m) { return y[static_cast<std::size_t>(l * (l + 1) + m)]; }
}  // namespace

TEST(LegendreFactors, LowOrderExactForms) {
    const double pi4 = 12.56637061435917;
    for (double z : {-1.0, -0.3, 0.0, 0.5, 0.99, 1.0}) {
        auto y = table(z, 2);
        const double s = std::sqrt(1 - z * z);
        EXPECT_NEAR(Y(y, 0, 0), std::sqrt(1 / pi4), 1e-15);
        EXPECT_NEAR(Y(y, 1, 0), std::sqrt(3 / pi4) * z, 1e-15);
        // The m = 1 value is negative and the m = -1 value positive, which shows the (-1)^m phase
        // is in the table.
        EXPECT_NEAR(Y(y, 1, 1), -std::sqrt(3 / (2 * pi4)) * s, 1e-15);
        EXPECT_NEAR(Y(y, 1, -1), std::sqrt(3 / (2 * pi4)) * s, 1e-15);
        EXPECT_NEAR(Y(y, 2, 0), std::sqrt(5 / pi4) * 0.5 * (3 * z * z - 1), 1e-15);
        EXPECT_NEAR(Y(y, 2, 2), std::sqrt(15 / (8 * pi4)) * s * s, 1e-15);
    }
    // With lmax 0 the table holds one value, 1/sqrt(4 pi), about 0.2820948, whatever z is.
    auto y0 = table(0.3, 0);
    ASSERT_EQ(y0.size(), 1u);
    EXPECT_NEAR(y0[0], 0.2820948, 1e-7);
}

TEST(LegendreFactors, AgainstStdSphLegendreUpTo48NearPoles) {
    for (double z : {-0.9999, -0.9976, -0.5, 0.0, 0.5, 0.9, 0.9976, 0.99999, 0.9999999}) {
        auto y = table(z, 48);
        const double theta = std::acos(z);
        for (int l = 0; l <= 48; ++l) {
            double rowmax = 0.0;
            for (int m = 0; m <= l; ++m) rowmax = std::max(rowmax, std::fabs(std::sph_legendre(l, m, theta)));
            for (int m = 0; m <= l; ++m) {
                // std::sph_legendre includes the (-1)^m phase as y(l, m) does
                const double want = std::sph_legendre(l, m, theta);
                // The bound is relative to the largest |value| in row l. Near the poles the high-m
                // entries become tiny, and the added 1e-300 keeps the bound from ever being zero.
                EXPECT_NEAR(Y(y, l, m), want, 1e-12 * rowmax + 1e-300) << l << " " << m << " z=" << z;
                // The negative-m entry must equal (-1)^m times the positive-m entry exactly, not
                // just within a tolerance.
                EXPECT_EQ(Y(y, l, -m), (m % 2 ? -1.0 : 1.0) * Y(y, l, m));
            }
        }
    }
}

// At z = 1 every m > 0 entry is exactly zero. The m = 0 entry is sqrt((2l+1)/(4 pi)).
TEST(LegendreFactors, PoleValues) {
    auto y = table(1.0, 48);
    for (int l = 0; l <= 48; ++l) {
        EXPECT_NEAR(Y(y, l, 0), std::sqrt((2 * l + 1) / 12.56637061435917), 1e-13);
        for (int m = 1; m <= l; ++m) EXPECT_EQ(Y(y, l, m), 0.0);
    }
}

// legendre takes z and lmax by reference and changes them in place. A z just above 1 becomes 1 and
// -1.5 becomes -1, each time with a warning. An lmax of 150 is cut to 100, the most the 101*101
// array holds.
TEST(LegendreFactors, ClampsAndMessages) {
    std::vector<double> y(101 * 101, -99.0);
    double z = 1.0000001;
    int lmax = 3;
    std::string out = korva_test::capture_stdout([&] { legendre(z, static_cast<int>(y.size()), lmax, y.data()); });
    EXPECT_EQ(z, 1.0);
    EXPECT_NE(out.find(" WARNING ORIGINAL VALUE OF Z ="), std::string::npos) << out;
    EXPECT_NE(out.find(" CHANGED INTO 1.D0"), std::string::npos);
    EXPECT_NEAR(Y(y, 3, 0), std::sqrt(7 / 12.56637061435917), 1e-14);
    EXPECT_EQ(Y(y, 3, 2), 0.0);
    z = -1.5;
    out = korva_test::capture_stdout([&] { legendre(z, static_cast<int>(y.size()), lmax, y.data()); });
    EXPECT_EQ(z, -1.0);
    EXPECT_NE(out.find(" CHANGED INTO -1.D0"), std::string::npos);

    z = 0.4;
    lmax = 150;
    std::fill(y.begin(), y.end(), -99.0);
    out = korva_test::capture_stdout([&] { legendre(z, static_cast<int>(y.size()), lmax, y.data()); });
    EXPECT_EQ(lmax, 100);
    // The cut of lmax prints exactly two lines: the dimension error and the new limit.
    EXPECT_EQ(korva_test::count_of(out, "\n"), 2);
    EXPECT_NE(out.find(" DIMENSION ERROR IN SUBROUTINE \"LEGENDRE\" SET LMAX_ TO          150"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  CALCULATION LIMITED TO ANGULAR MOMENTUM          100"), std::string::npos) << out;
    EXPECT_NE(y.back(), -99.0);  // all 101^2 elements written
    EXPECT_NEAR(Y(y, 100, 0), std::sph_legendre(100, 0, std::acos(0.4)), 1e-12);
}

// A capacity of 16 admits l up to 3, since (3+1)^2 = 16, so lmax 6 is lowered to 3. Slot 16 keeps
// its sentinel.
TEST(LegendreFactors, ShortOutputArrayIsNeverOverrun) {
    std::vector<double> y(20, -99.0);  // holds l <= 3 (16 values)
    double z = 0.2;
    int lmax = 6;
    std::string out = korva_test::capture_stdout([&] { legendre(z, 16, lmax, y.data()); });
    EXPECT_EQ(lmax, 3);
    EXPECT_EQ(y[16], -99.0);
    EXPECT_NE(out.find("LEGENDRE"), std::string::npos);
}

TEST(LegendreFactors, DerlagDifferentiatesInPlace) {
    // (z^2 - 1)^2 = z^4 - 2 z^2 + 1; l = 2: two steps with k = 4, 2 give P_2 = (3z^2 - 1)/2
    std::vector<double> cd(201, 0.0);
    cd[0] = 1;
    cd[2] = -2;
    cd[4] = 1;
    int id = 0;
    // cd holds polynomial coefficients indexed by power. After the call, id is set to 1.
    derlag(201, cd.data(), 2, 4, 0, id);
    EXPECT_EQ(id, 1);
    EXPECT_DOUBLE_EQ(cd[3], 1.0);  // 4 z^3 / 4
    EXPECT_DOUBLE_EQ(cd[1], -1.0); // -4 z / 4
    EXPECT_EQ(cd[4], 0.0);
    // The second step turns z^3 - z into (3z^2 - 1)/2, that is, the derivative divided by 2.
    derlag(201, cd.data(), 2, 2, 0, id);
    EXPECT_DOUBLE_EQ(cd[2], 1.5);
    EXPECT_DOUBLE_EQ(cd[0], -0.5);
    // an associated step divides by sqrt((l-m+1)(l+m)) = sqrt(6) for l = 2, m = 1
    derlag(201, cd.data(), 2, 0, 1, id);
    EXPECT_DOUBLE_EQ(cd[1], 3.0 / std::sqrt(6.0));
    // a short array is never written past its end
    std::vector<double> small(3, 1.0);
    int id2 = 0;
    // With only 3 slots and l = 5 the call still sets id to 1. The vector's storage bounds any
    // writes.
    derlag(3, small.data(), 5, 0, 0, id2);
    EXPECT_EQ(id2, 1);
}
