// Coupling coefficients against GSL and against a 100-digit evaluation of
// Racah's sums over the ranges the propagator caches use.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_sf_coupling.h>
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_bin_float.hpp>
#include <boost/multiprecision/cpp_int.hpp>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include "signal/toolkit/coupling.h"
#include "common/testing/korva_test.h"

using namespace korva;
using big = boost::multiprecision::cpp_bin_float_100;
using bigint = boost::multiprecision::cpp_int;

namespace {

// k / 2 as the coupling routines take it (exact for every k here).
inline float half(int k) { return static_cast<float>(k) / 2.0f; }


big bfact(int n) {
    bigint f = 1;
    for (int i = 2; i <= n; ++i) f *= i;
    return big(f);
}

// Wigner 3j for integer arguments, Racah's form in 100 digits (exact factorials).
double exact3j(int j1, int j2, int j3, int m1, int m2, int m3) {
    // Any broken projection sum, triangle or |m| bound gives an exact zero here, before any
    // factorial is formed with a negative argument.
    if (m1 + m2 + m3 != 0) return 0.0;
    if (j3 < std::abs(j1 - j2) || j3 > j1 + j2) return 0.0;
    if (std::abs(m1) > j1 || std::abs(m2) > j2 || std::abs(m3) > j3) return 0.0;
    // The triangle coefficient Δ(j1 j2 j3) = (j1+j2−j3)!(j1−j2+j3)!(−j1+j2+j3)!/(j1+j2+j3+1)!,
    // formed from exact integer factorials so no digits are lost before the square root.
    big tri =
        bfact(j1 + j2 - j3) * bfact(j1 - j2 + j3) * bfact(-j1 + j2 + j3) / bfact(j1 + j2 + j3 + 1);
    big pre = sqrt(tri * bfact(j1 + m1) * bfact(j1 - m1) * bfact(j2 + m2) * bfact(j2 - m2) *
                   bfact(j3 + m3) * bfact(j3 - m3));
    // The bounds keep every factorial argument in the sum non-negative; kmin > kmax leaves the sum
    // at zero.
    const int kmin = std::max({0, j2 - j3 - m1, j1 - j3 + m2});
    const int kmax = std::min({j1 + j2 - j3, j1 - m1, j2 + m2});
    big sum = 0;
    for (int k = kmin; k <= kmax; ++k) {
        big t = 1 / (bfact(k) * bfact(j1 + j2 - j3 - k) * bfact(j1 - m1 - k) * bfact(j2 + m2 - k) *
                     bfact(j3 - j2 + m1 + k) * bfact(j3 - j1 - m2 + k));
        sum += (k % 2 ? -t : t);
    }
    // The phase is (−1)^(j1−j2−m3); std::abs is needed because % on a negative int gives a
    // negative remainder, e.g. ph = −1 gives −1 % 2 = −1.
    const int ph = j1 - j2 - m3;
    big v = pre * sum * ((std::abs(ph) % 2) ? -1 : 1);
    return static_cast<double>(v);
}

// |f - x| within `ulps` float ulps of x (absolute floor for exact zeros).
::testing::AssertionResult near_ulps(float f, double x, double ulps) {
    // The tolerance is `ulps` float epsilons relative to |x|, plus a 1e-12 floor so an expected
    // exact zero still accepts a result of that size. For x = 0.5 and 2 ulps, tol ≈ 2 · 1.19e-7 ·
    // 0.5 ≈ 1.19e-7.
    const double tol = ulps * FLT_EPSILON * std::fabs(x) + 1e-12;
    if (std::fabs(static_cast<double>(f) - x) <= tol) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << f << " vs " << x << " (diff " << (f - x) << ")";
}

// GSL takes doubled angular momenta, so integer j and m are passed as 2j and 2m.
double gsl3j(int j1, int j2, int j3, int m1, int m2, int m3) {
    return gsl_sf_coupling_3j(2 * j1, 2 * j2, 2 * j3, 2 * m1, 2 * m2, 2 * m3);
}

// The constructor of this namespace-scope object runs before any test and turns off GSL's error
// handler. GSL calls in the sweeps that hit domain errors then return instead of aborting the test
// binary.
struct GslQuiet {
    GslQuiet() { gsl_set_error_handler_off(); }
} gsl_quiet;

}  // namespace

TEST(CouplingCoefficients, EdgeValuesTable) {
    struct Case {
        const char* what;
        float got;
        double want;
    };
    // This local array shadows the half() helper inside this test, so half[k] here is a plain
    // float.
    const float half[6] = {0.5f, 0.5f, 1.0f, 0.5f, -0.5f, 0.0f};
    const float nine[9] = {1, 1, 0, 1, 1, 0, 0, 0, 0};
    // Worked entries: fg01d(2,1,1) is (−1)^(2−1)·√3·(2 1 1; 0 0 0) = −√3·√(2/15) = −√(2/5).
    // fg02c(1,1,1,1,1,1) is √(3·3)·(1/6) = 3/6. The 0.4999 arguments must come out like 0.5, and
    // c3j(1,1,1,1,1,1) is zero because the projections do not add to zero.
    const Case cases[] = {
        {"fg01a(1,1,0,0,0,0)", fg01a(1, 1, 0, 0, 0, 0), -1.0 / std::sqrt(3.0)},
        {"fg01b(1,1,0,0,0,0)", fg01b(1, 1, 0, 0, 0, 0), -1.0 / std::sqrt(3.0)},
        {"fg01b(1,1,2,1,1,2)", fg01b(1, 1, 2, 1, 1, 2), 1.0},
        {"fg01a(.5,.5,1,.5,-.5,0)", fg01a(half[0], half[1], half[2], half[3], half[4], half[5]),
         1.0 / std::sqrt(6.0)},
        {"fg01a(.4999,...)", fg01a(0.4999f, 0.4999f, 1.0f, 0.4999f, -0.4999f, 0.0f),
         1.0 / std::sqrt(6.0)},
        {"fg01c(2,1,1)", fg01c(2, 1, 1), std::sqrt(2.0 / 15.0)},
        {"fg01c(1,1,1)", fg01c(1, 1, 1), 0.0},
        {"fg02a(1,1,1,1,1,1)", fg02a(1, 1, 1, 1, 1, 1), 1.0 / 6.0},
        {"fg02b(1,1,1,1,1,1)", fg02b(1, 1, 1, 1, 1, 1), 1.0 / 6.0},
        {"fg03a(1,1,0;1,1,0;0,0,0)", fg03a(nine), 1.0 / 3.0},
        {"fg03b(1,1,0;1,1,0;0,0,0)", fg03b(nine), 1.0 / 3.0},
        {"(36 36 72;0 0 0)", fg01a(36, 36, 72, 0, 0, 0), exact3j(36, 36, 72, 0, 0, 0)},
        {"fg01d(2,1,1)", fg01d(2, 1, 1), -std::sqrt(2.0 / 5.0)},
        {"fg02c(1,1,1,1,1,1)", fg02c(1, 1, 1, 1, 1, 1), 3.0 / 6.0},
        {"c3j(1,1,1,1,1,1)", c3j(1, 1, 1, 1, 1, 1), 0.0},
    };
    // Every case must lie within 2 float ulps of its reference; the label is streamed only on
    // failure.
    for (const Case& c : cases) EXPECT_TRUE(near_ulps(c.got, c.want, 2)) << c.what;
}

TEST(CouplingCoefficients, ErrorWordMarks) {
    // The flag is cleared and the counter sampled first, because earlier calls in the process may
    // already have marked the error word.
    fgercm().word[0] = 0;
    const int before = fgercm().word[1];
    EXPECT_EQ(c3j(1, 1, 1, 1, 1, 1), 0.0f);
    EXPECT_EQ(fgercm().word[0], 0);  // c3j does not reach the routine
    EXPECT_EQ(fgercm().word[1], before);
    // A rejected call raises the flag and adds one to the running count in word[1].
    EXPECT_EQ(fg01a(1, 1, 1, 1, 1, 1), 0.0f);
    EXPECT_EQ(fgercm().word[0], 1);
    EXPECT_EQ(fgercm().word[1], before + 1);
    EXPECT_EQ(fg01c(1, 1, 1), 0.0f);  // odd sum
    EXPECT_EQ(fgercm().word[0], 1);
    // A valid call clears the flag left by the two rejected calls above it.
    EXPECT_NE(fg01a(1, 1, 0, 0, 0, 0), 0.0f);
    EXPECT_EQ(fgercm().word[0], 0);  // cleared on entry
    // 9j with an empty k range: 0 and no mark
    const float empty[9] = {1, 5, 4, 1, 1, 0, 9, 0, 9};
    EXPECT_EQ(fg03a(empty), 0.0f);
    EXPECT_EQ(fgercm().word[0], 0);
}

TEST(CouplingCoefficients, BeyondFactorialTableIsRejectedWithMessage) {
    // fg01a(70,70,70,…) needs (j1+j2+j3+1)! = 211!, so the call must print the table-size message,
    // return 0 and set the flag.
    std::string out = korva_test::capture_stdout([] {
        EXPECT_EQ(fg01a(70, 70, 70, 0, 0, 0), 0.0f);  // needs 211!
    });
    EXPECT_NE(out.find("INCREASE NFACT TO"), std::string::npos) << out;
    EXPECT_EQ(fgercm().word[0], 1);
    // 100 100 0 needs 201! exactly: inside the table
    EXPECT_TRUE(near_ulps(fg01a(100, 100, 0, 0, 0, 0), 1.0 / std::sqrt(201.0), 2));
}

TEST(CouplingCoefficients, C3j0CacheAndMessages) {
    EXPECT_TRUE(near_ulps(static_cast<float>(c3j0(1, 2, 1)), std::sqrt(2.0 / 15.0), 1));
    // Swapping the first two of these arguments must give the same double.
    EXPECT_DOUBLE_EQ(c3j0(1, 1, 2), c3j0(2, 1, 1));
    EXPECT_EQ(c3j0(1, 1, 1), 0.0);
    EXPECT_EQ(c3j0(1, 1, 5), 0.0);
    // For the call (3,−1,2) the warning lists the values in the order −1, 2, 3, in fixed-width
    // integer fields.
    std::string out = korva_test::capture_stdout([] { EXPECT_EQ(c3j0(3, -1, 2), 0.0); });
    EXPECT_EQ(out, "  WARNING IN SUBROUTINE C3J0 L VALUES SHOULD BE NON NEGATIVE           -1"
                   "           2           3\n");
    out = korva_test::capture_stdout([] { EXPECT_EQ(c3j0(41, 41, 2), 0.0); });
    EXPECT_EQ(out, "  WARNING IN SUBROUTINE C3J0: L2=          41     MAXIMUM L VALUE ALLOWED IS "
                   "          40\n");
    // c starts at b and rises in steps of 2, so whenever a is odd every symbol has an odd sum and
    // the expected value is an exact zero.
    for (int a = 0; a <= 40; a += 7)
        for (int b = a; b <= 40; b += 3)
            for (int c = b; c <= a + b; c += 2)
                EXPECT_TRUE(
                    near_ulps(static_cast<float>(c3j0(c, a, b)), exact3j(a, b, c, 0, 0, 0), 2))
                    << a << " " << b << " " << c;
}

// Every symbol of the axial caches (l, l' <= 36, |m0| <= 2).
TEST(CouplingCoefficients, ThreeJOverAxialCacheRange) {
    int n = 0, gsl_off = 0;
    double worst_gsl = 0.0;
    for (int m0 = 0; m0 <= 2; ++m0)
        for (int l = 0; l <= 36; ++l)
            for (int lp = 0; lp <= l; ++lp) {
                // Symbols with |m0| above either l are skipped, since they would vanish trivially.
                if (std::min(l, lp) < m0) continue;
                // L moves in steps of 2 from l − lp, so l + lp + L stays even, as the axial caches
                // use it.
                for (int L = l - lp; L <= l + lp; L += 2) {
                    const float f = c3j(l, lp, L, m0, -m0, 0);
                    const double x = exact3j(l, lp, L, m0, -m0, 0);
                    ASSERT_TRUE(near_ulps(f, x, 2)) << l << " " << lp << " " << L << " " << m0;
                    const double g = gsl3j(l, lp, L, m0, -m0, 0);
                    // Relative GSL error is gathered only where the reference is not near zero, so
                    // no division by a tiny value inflates it.
                    if (std::fabs(x) > 1e-6)
                        worst_gsl = std::max(worst_gsl, std::fabs(g - x) / std::fabs(x));
                    // A GSL disagreement is only counted here; the binding check against the
                    // 100-digit value is the ASSERT above.
                    if (!near_ulps(f, g, 4)) ++gsl_off;
                    ++n;
                }
            }
    EXPECT_GT(n, 27000);
    // GSL is itself a double-precision Racah sum; where it loses digits the
    // 100-digit value above is the reference.
    RecordProperty("gsl_worst_relative", std::to_string(worst_gsl));
    // No more than one symbol in a thousand may differ from GSL by over 4 ulps.
    EXPECT_LE(gsl_off, n / 1000) << "worst GSL relative error " << worst_gsl;
    std::printf(
        "axial cache range: %d symbols, %d off GSL by more than 4 ulps, GSL worst relative %.2e\n",
        n, gsl_off, worst_gsl);
}

// The off-axis caches: (l lp l1; m -mp mp-m) for l <= 24, |m|, |mp| <= 7.
TEST(CouplingCoefficients, ThreeJOverOffAxisCacheRangeAgainstGsl) {
    int n = 0, off = 0;
    for (int l = 0; l <= 24; ++l)
        for (int lp = 0; lp <= l; ++lp)
            for (int m = 0; m <= std::min(7, l); ++m)
                for (int mp = -std::min(7, lp); mp <= std::min(7, lp); ++mp) {
                    // d = mp − m makes m + (−mp) + d = 0, so every symbol in this loop has a zero
                    // projection sum.
                    const int d = mp - m;
                    // l1 must cover both l − lp and |d|. It steps by 1, so odd sums, nonzero here
                    // when m ≠ 0, are also covered.
                    for (int l1 = std::max(l - lp, std::abs(d)); l1 <= l + lp; ++l1) {
                        const float f = c3j(l, lp, l1, m, -mp, d);
                        const double g = gsl3j(l, lp, l1, m, -mp, d);
                        ++n;
                        // The costly 100-digit evaluation runs only for symbols that are already
                        // off GSL, and there the result must still be within 2 ulps of it.
                        if (!near_ulps(f, g, 4)) {
                            const double x = exact3j(l, lp, l1, m, -mp, d);
                            ASSERT_TRUE(near_ulps(f, x, 2)) << l << " " << lp << " " << l1 << " "
                                                            << m << " " << mp;
                            ++off;
                        }
                    }
                }
    EXPECT_GT(n, 500000);
    EXPECT_LE(off, n / 1000);
    std::printf("off-axis cache range: %d symbols, %d off GSL by more than 4 ulps\n", n, off);
}

TEST(CouplingCoefficients, SampledAgainstHundredDigits) {
    // includes the worst case of a double Racah sum, (36 33 49; 1 -1 0)
    EXPECT_TRUE(near_ulps(c3j(36, 33, 49, 1, -1, 0), exact3j(36, 33, 49, 1, -1, 0), 2));
    // The coarse strides of l, lp and mp sample the off-axis range; every symbol is checked
    // against the 100-digit value without GSL in between.
    for (int l = 0; l <= 24; l += 3)
        for (int lp = 0; lp <= l; lp += 2)
            for (int m = 0; m <= std::min(7, l); ++m)
                for (int mp = -std::min(7, lp); mp <= std::min(7, lp); mp += 3) {
                    const int d = mp - m;
                    for (int l1 = std::max(l - lp, std::abs(d)); l1 <= l + lp; ++l1)
                        ASSERT_TRUE(
                            near_ulps(c3j(l, lp, l1, m, -mp, d), exact3j(l, lp, l1, m, -mp, d), 2))
                            << l << " " << lp << " " << l1 << " " << m << " " << mp;
                }
}

TEST(CouplingCoefficients, ClebschGordanAndHalfIntegersAgainstGsl) {
    // CG = (-1)^(j1-j2+m3) sqrt(2j3+1) (j1 j2 j3; m1 m2 -m3), doubled arguments
    int n = 0;
    for (int k1 = 0; k1 <= 9; ++k1)
        for (int k2 = 0; k2 <= 9; ++k2)
            for (int k3 = std::abs(k1 - k2); k3 <= k1 + k2; k3 += 2)
                for (int q1 = -k1; q1 <= k1; q1 += 2)
                    for (int q2 = -k2; q2 <= k2; q2 += 2) {
                        const int q3 = q1 + q2;
                        if (std::abs(q3) > k3) continue;
                        const double g3 = gsl_sf_coupling_3j(k1, k2, k3, q1, q2, -q3);
                        // ph is always an integer: q3 = q1 + q2 has the parity of k1 + k2, so k1 −
                        // k2 + q3 has the parity of 2·k1.
                        const int ph = (k1 - k2 + q3) / 2;
                        const double cg =
                            ((std::abs(ph) % 2) ? -1.0 : 1.0) * std::sqrt(k3 + 1.0) * g3;
                        // fg01b gets +m3 as a Clebsch–Gordan coefficient, while fg01a below gets
                        // −m3 to match the plain 3j.
                        EXPECT_TRUE(near_ulps(
                            fg01b(half(k1), half(k2), half(k3), half(q1), half(q2), half(q3)), cg,
                            4));
                        EXPECT_TRUE(near_ulps(
                            fg01a(half(k1), half(k2), half(k3), half(q1), half(q2), -half(q3)), g3,
                            4));
                        ++n;
                    }
    EXPECT_GT(n, 1000);
}

TEST(CouplingCoefficients, SixJAndRacahAgainstGsl) {
    int n = 0;
    // d, e and f are not constrained, so many symbols break a triangle. For those GSL's value and
    // fg02a's must both be zero within the 1e-12 floor.
    for (int a = 0; a <= 8; ++a)
        for (int b = 0; b <= 8; ++b)
            for (int c = std::abs(a - b); c <= std::min(a + b, 8); c += 2)
                for (int d = 0; d <= 8; ++d)
                    for (int e = 0; e <= 8; ++e)
                        for (int f = 0; f <= 8; ++f) {
                            const double g = gsl_sf_coupling_6j(a, b, c, d, e, f);
                            // Loop values are doubled; half() turns them back into the j that
                            // fg02a takes.
                            const float v =
                                fg02a(half(a), half(b), half(c), half(d), half(e), half(f));
                            ASSERT_TRUE(near_ulps(v, g, 4)) << a << b << c << d << e << f;
                            // W(a b c d; e f) = (-1)^(a+b+c+d) {a b e; d c f}
                            const double gw = gsl_sf_coupling_6j(a, b, e, d, c, f);
                            const int ph = (a + b + c + d) / 2;
                            // The Racah comparison is made only when a + b + c + d is even in
                            // doubled form, so that ph counts whole units.
                            if ((a + b + c + d) % 2 == 0) {
                                const float w =
                                    fg02b(half(a), half(b), half(c), half(d), half(e), half(f));
                                ASSERT_TRUE(near_ulps(w, (ph % 2 ? -gw : gw), 4))
                                    << a << b << c << d << e << f;
                            }
                            ++n;
                        }
    EXPECT_GT(n, 10000);
    // larger integer arguments, as 9j sums meet them
    for (int j = 10; j <= 30; j += 5) {
        // The symbols {j j 2j; j j j} for j up to 30 reach the larger factorials that 9j sums
        // build on.
        const float fj = static_cast<float>(j);
        EXPECT_TRUE(near_ulps(fg02a(fj, fj, 2 * fj, fj, fj, fj),
                              gsl_sf_coupling_6j(2 * j, 2 * j, 4 * j, 2 * j, 2 * j, 2 * j), 4));
    }
}

TEST(CouplingCoefficients, NineJAgainstGsl) {
    int n = 0;
    std::vector<int> v(9);
    // The loops keep rows (a b c) and (d e f), columns (a d g) and (b e h), and the last row and
    // column through i as triangles, so every tested 9j is a valid symbol.
    for (int a = 0; a <= 4; ++a)
        for (int b = 0; b <= 4; ++b)
            for (int c = std::abs(a - b); c <= a + b; c += 2)
                for (int d = 0; d <= 4; ++d)
                    for (int e = 0; e <= 4; ++e)
                        for (int f = std::abs(d - e); f <= d + e; f += 2)
                            for (int g = std::abs(a - d); g <= a + d; g += 2)
                                for (int h = std::abs(b - e); h <= b + e; h += 2)
                                    for (int i = std::max(std::abs(c - f), std::abs(g - h));
                                         i <= std::min(c + f, g + h); i += 2) {
                                        const float j9[9] = {half(a), half(b), half(c),
                                                             half(d), half(e), half(f),
                                                             half(g), half(h), half(i)};
                                        const double want =
                                            gsl_sf_coupling_9j(a, b, c, d, e, f, g, h, i);
                                        ASSERT_TRUE(near_ulps(fg03a(j9), want, 4))
                                            << a << b << c << d << e << f << g << h << i;
                                        ++n;
                                    }
    EXPECT_GT(n, 1000);
}
