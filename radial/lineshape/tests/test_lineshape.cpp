// The shapes against independent truth.
#include <gsl/gsl_integration.h>
#include <gsl/gsl_sf_gamma.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "radial/lineshape/lineshape.h"

// libcerf: the Voigt profile and the real and imaginary parts of the
// Faddeeva function w(z).
extern "C" {
double voigt(double x, double sigma, double gamma);
double re_w_of_z(double x, double y);
double im_w_of_z(double x, double y);
}

namespace ls = korva::lineshape;

namespace {

std::vector<float> grid(float a, float b, int n) {
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[i] = a + (b - a) * static_cast<float>(i) / static_cast<float>(n - 1);
    return x;
}

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSqrt2Pi = 2.5066282746310002;

// Broadening ratios on both sides of the regime switch and across the range
// the fits meet.
const double kRatios[] = {0.0005, 0.001, 0.0011, 0.002, 0.01, 0.05, 0.2, 0.5, 1.0, 2.0, 5.0};

TEST(Voigt, AgreesWithFaddeevaVoigtAcrossRegimes) {
    const float A = 1.3f, x0 = 0.4f, w = 0.8f;
    auto x = grid(-8.0f, 8.0f, 641);
    std::vector<float> y(x.size());
    for (double e : kRatios) {
        const float sigma = static_cast<float>(e) * w;
        ls::voigt(static_cast<int>(x.size()), 1, static_cast<int>(x.size()), x.data(), y.data(), A, x0, w, sigma);
        for (size_t i = 0; i < x.size(); ++i) {
            const double truth = A * ::voigt(x[i] - x0, sigma, w);
            ASSERT_NEAR(y[i], truth, 5e-5 * A / w) << "e = " << e << " x = " << x[i];
        }
    }
}

TEST(Voigt, NoBroadeningIsTheLorentzian) {
    auto x = grid(-5.0f, 5.0f, 101);
    std::vector<float> y(x.size());
    ls::voigt(101, 1, 101, x.data(), y.data(), 2.0f, 0.5f, 0.3f, 0.0f);
    for (size_t i = 0; i < x.size(); ++i) {
        const double u = (x[i] - 0.5) / 0.3;
        EXPECT_NEAR(y[i], 2.0 / (M_PI * 0.3 * (1 + u * u)), 2e-6);
    }
}

// The regime switch sits exactly at sigma/w = 0.001: at the ratio itself the
// centre value is the closed form A (1 - e^2)/(pi w); just above, the
// 50-term sum, whose centre value is below the closed form's by the
// discretisation of the Gaussian (about 4e-5 relative).
TEST(Voigt, RegimeSwitchAtOneThousandth) {
    float x[1] = {0.0f}, y[1];
    ls::voigt(1, 1, 1, x, y, 1.0f, 0.0f, 1.0f, 0.001f);
    EXPECT_FLOAT_EQ(y[0], (1.0f - 1e-6f) / ls::kPi);
    ls::voigt(1, 1, 1, x, y, 1.0f, 0.0f, 1.0f, 0.0010001f);
    EXPECT_GT(std::fabs(y[0] - 1.0f / ls::kPi), 2e-6f);
    EXPECT_NEAR(y[0], 1.0 / M_PI, 5e-5);
}

// The sum uses one arctangent per term (atan2 of the difference); the same
// sum from two arctangents per term must agree to single-precision rounding.
TEST(Voigt, OneArctangentPerTermMatchesTwo) {
    auto x = grid(-300.0f, 300.0f, 2001);
    std::vector<float> y(x.size());
    const float A = 1.0f, x0 = 1.0f, w = 1.5f;
    for (float sigma : {0.01f, 1.0f, 3.0f}) {
        ls::voigt(2001, 1, 2001, x.data(), y.data(), A, x0, w, sigma);
        const float e = sigma / w;
        const float f = A * 0.01f / (ls::kSqrt2Pi * ls::kPi * sigma);
        for (size_t i = 0; i < x.size(); ++i) {
            const float u = (x[i] - x0) / w;
            float s = 0;
            for (int m = 1; m <= 50; ++m) {
                const float fm = static_cast<float>(m);  // the term index, exact
                const float wm = m == 1 ? 0.99501246f : std::exp(-0.005f * fm * fm);
                const double t = 0.1f * e * fm;
                s += static_cast<float>(static_cast<double>(fm * wm) * (std::atan(u + t) - std::atan(u - t)));
            }
            ASSERT_NEAR(y[i], f * s, 4e-7f * std::fabs(f * s) + 1e-9f) << sigma << " " << x[i];
        }
    }
}

// The same for the step (one arctangent for the sum, with the far-side
// form) and the Fano line (one logarithm per term).
TEST(Arctg, OneArctangentPerTermMatchesTwo) {
    auto x = grid(-300.0f, 300.0f, 2001);
    std::vector<float> y(x.size()), z(x.size());
    const float A = 1.3f, x0 = -2.0f, w = 1.5f, q = 0.7f;
    for (float sigma : {0.01f, 1.0f, 3.0f}) {
        ls::arctg(2001, 1, 2001, x.data(), y.data(), A, x0, w, sigma);
        ls::fanog(2001, 1, 2001, x.data(), z.data(), A, x0, w, q, sigma);
        const float e = sigma / w;
        const float f = A * 0.01f / (ls::kSqrt2Pi * ls::kPi * sigma);
        for (size_t i = 0; i < x.size(); ++i) {
            const float u = (x[i] - x0) / w;
            float s = static_cast<float>(std::atan(static_cast<double>(u))), p = 0;
            for (int m = 1; m <= 50; ++m) {
                const float fm = static_cast<float>(m);  // the term index, exact
                const float wm = m == 1 ? 0.99501246f : std::exp(-0.005f * fm * fm);
                const double t = 0.1f * e * fm, a = u + t, b = u - t;
                s += static_cast<float>(wm * (std::atan(a) + std::atan(b)));
                p += static_cast<float>(static_cast<double>(fm * wm) *
                                        ((1 - q * q) * (std::atan(a) - std::atan(b)) +
                                         q * (std::log(a * a + 1) - std::log(b * b + 1))));
            }
            const float step = A * (0.5f + 0.012698727f * s);
            // The step sums about 100 arctangents of size up to pi/2 in single
            // precision: a few roundings of that sum (4e-6 each, times
            // 0.0127 A) are the same numbers.
            ASSERT_NEAR(y[i], step, 3e-7f * A) << sigma << " " << x[i];
            ASSERT_NEAR(z[i], f * p, 4e-7f * std::fabs(f * p) + 2e-9f) << sigma << " " << x[i];
        }
    }
}

TEST(Fanog, AgreesWithRealAndImaginaryFaddeeva) {
    const float A = 0.7f, x0 = -0.3f, w = 1.2f;
    auto x = grid(-9.0f, 9.0f, 361);
    std::vector<float> y(x.size());
    for (float q : {-1.5f, -0.4f, 0.0f, 0.8f, 2.0f})
        for (double e : kRatios) {
            const float sigma = static_cast<float>(e) * w;
            ls::fanog(361, 1, 361, x.data(), y.data(), A, x0, w, q, sigma);
            for (size_t i = 0; i < x.size(); ++i) {
                const double zr = (x[i] - x0) / (sigma * kSqrt2), zi = w / (sigma * kSqrt2);
                const double truth =
                    A * ((1 - q * q) * re_w_of_z(zr, zi) + 2 * q * im_w_of_z(zr, zi)) / (sigma * kSqrt2Pi);
                const double scale = A * (1 + q * q) / w;
                ASSERT_NEAR(y[i], truth, 5e-5 * scale) << "q " << q << " e " << e << " x " << x[i];
            }
        }
}

TEST(Fanog, NoBroadeningIsTheFanoLine) {
    auto x = grid(-5.0f, 5.0f, 101);
    std::vector<float> y(x.size());
    const double q = 0.6;
    ls::fanog(101, 1, 101, x.data(), y.data(), 1.0f, 0.0f, 0.5f, 0.6f, 0.0f);
    for (size_t i = 0; i < x.size(); ++i) {
        const double u = x[i] / 0.5;
        EXPECT_NEAR(y[i], ((1 - q * q) + 2 * q * u) / (M_PI * 0.5 * (1 + u * u)), 3e-6);
    }
}

// Narrow unbroadened lines on a g(r)-like grid (points 0.01 apart over
// 1.5 to 8): the values are those of the line in long double, A ((1 - q^2)
// + 2 q u)/(pi w (1 + u^2)), down to widths whose u^6 and u^4 overflow
// single precision (the Fano line gave NaN below about 4e-7, the
// Lorentzian below 1e-18); where 1 + u^2 itself overflows (w of 1e-20 and
// less) the line is below 1e-15 and given as 0.  A broadening small enough for the closed form
// (ratio 1e-4) on the same lines agrees too: its corrections vanish there.
TEST(Fanog, NarrowLinesStayFiniteAndRight) {
    auto x = grid(1.5f, 8.0f, 651);
    std::vector<float> y(x.size()), z(x.size());
    const float A = 2.0f, x0 = 3.6f;
    for (float w : {1e-3f, 1e-5f, 4e-7f, 1e-7f, 1e-9f, 1e-12f, 1e-20f, 3e-23f})
        for (float q : {0.0f, 0.3f, -1.2f})
            for (float ratio : {0.0f, 1e-4f}) {
                const float sigma = ratio * w;
                ls::fanog(651, 1, 651, x.data(), y.data(), A, x0, w, q, sigma);
                ls::voigt(651, 1, 651, x.data(), z.data(), A, x0, w, sigma);
                for (size_t i = 0; i < x.size(); ++i) {
                    const long double u = (static_cast<long double>(x[i]) - x0) / w;
                    const long double lor = A / (3.14159265358979323846L * w * (1 + u * u));
                    const long double fano = lor * ((1 - static_cast<long double>(q) * q) + 2 * q * u);
                    ASSERT_TRUE(std::isfinite(y[i]) && std::isfinite(z[i])) << w << " " << q << " " << x[i];
                    ASSERT_NEAR(y[i], static_cast<double>(fano), 2e-6 * std::fabs(static_cast<double>(fano)) + 1e-15)
                        << "w " << w << " q " << q << " r " << x[i];
                    ASSERT_NEAR(z[i], static_cast<double>(lor), 2e-6 * static_cast<double>(lor) + 1e-15)
                        << "w " << w << " r " << x[i];
                }
            }
}

// Where the closed forms were finite they keep their bits: the corrections
// written out as before, on wide and narrow lines, with and without a
// broadening under the regime switch.
TEST(Fanog, ClosedFormKeepsItsBitsWhereItWasFinite) {
    auto x = grid(-4.0f, 4.0f, 801);
    std::vector<float> y(x.size()), z(x.size());
    const float A = 1.7f, x0 = 0.05f, q = 0.45f;
    int compared = 0;
    for (float w : {2.0f, 0.3f, 1e-3f, 1e-6f})
        for (float ratio : {0.0f, 1e-4f, 1e-3f}) {
            const float sigma = ratio * w, e = sigma / w;
            ls::fanog(801, 1, 801, x.data(), y.data(), A, x0, w, q, sigma);
            ls::voigt(801, 1, 801, x.data(), z.data(), A, x0, w, sigma);
            for (size_t i = 0; i < x.size(); ++i) {
                const float u = (x[i] - x0) / w, u2 = u * u;
                const float c = (e / (1.0f + u2)) * (e / (1.0f + u2));
                const float u6 = u2 * u2 * u2;
                const float even = 1.0f - c * (1.0f - 3.0f * u2) + 6.0f * c * c * u2 * (3.0f - 5.0f * u2);
                const float odd = 1.0f + c * (u2 - 3.0f) + 6.0f * c * c * (5.0f - 10.0f * u6);
                const float fano = A / (ls::kPi * w) / (1.0f + u2) * ((1.0f - q * q) * even + 2.0f * q * u * odd);
                const float lor = A / (ls::kPi * w) * (even / (1.0f + u2));
                if (!std::isfinite(fano) || !std::isfinite(lor)) continue;
                ASSERT_EQ(y[i], fano) << w << " " << ratio << " " << x[i];
                ASSERT_EQ(z[i], lor) << w << " " << ratio << " " << x[i];
                ++compared;
            }
        }
    EXPECT_GT(compared, 8000);
}

// The broadened step by Gauss-Hermite quadrature on 200 nodes, checked
// against GSL's adaptive integrator where the arctangent is sharper than
// the Gaussian.
double step_truth(double x, double A, double x0, double w, double sigma) {
    static gsl_integration_fixed_workspace* gh =
        gsl_integration_fixed_alloc(gsl_integration_fixed_hermite, 200, 0.0, 0.5, 0.0, 0.0);
    struct P { double x, x0, w, sigma; } p{x, x0, w, sigma};
    gsl_function f;
    f.function = [](double s, void* v) {
        const P& q = *static_cast<P*>(v);
        return 0.5 + std::atan((q.x - q.sigma * s - q.x0) / q.w) / M_PI;
    };
    f.params = &p;
    double r = 0;
    if (sigma / w < 0.5) {
        gsl_integration_fixed(&f, &r, gh);
        return A * r / kSqrt2Pi;
    }
    gsl_function g;
    g.function = [](double s, void* v) {
        const P& q = *static_cast<P*>(v);
        return (0.5 + std::atan((q.x - q.sigma * s - q.x0) / q.w) / M_PI) * std::exp(-s * s / 2);
    };
    g.params = &p;
    static gsl_integration_workspace* ws = gsl_integration_workspace_alloc(2000);
    double err = 0;
    gsl_integration_qagi(&g, 1e-13, 1e-12, 2000, ws, &r, &err);
    return A * r / kSqrt2Pi;
}

TEST(Arctg, AgreesWithQuadratureOfTheBroadenedStep) {
    const float A = 1.7f, x0 = 0.2f, w = 0.9f;
    auto x = grid(-10.0f, 10.0f, 201);
    std::vector<float> y(x.size());
    for (double e : kRatios) {
        const float sigma = static_cast<float>(e) * w;
        ls::arctg(201, 1, 201, x.data(), y.data(), A, x0, w, sigma);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(y[i], step_truth(x[i], A, x0, w, sigma), 2e-5 * A) << "e " << e << " x " << x[i];
    }
}

TEST(VoigtWithTail, CentreValueAndTail) {
    const float A = 2.0f, x0 = 1.0f, w = 0.25f, T = 0.5f;
    std::vector<float> x = {0.5f, 1.0f, 1.0001f, 1.5f, 8.0f};
    std::vector<float> y(x.size()), v(x.size());
    for (float sigma : {0.0f, 0.1f}) {
        ls::voigt1(5, 1, 5, x.data(), y.data(), A, x0, w, T, sigma);
        ls::voigt(5, 1, 5, x.data(), v.data(), A, x0, w, sigma);
        EXPECT_EQ(y[0], v[0]);  // below the centre: the Voigt value
        EXPECT_EQ(y[1], v[1]);  // at the centre too
        EXPECT_NEAR(y[2], v[1], 1e-3f * v[1]);  // just above: the centre value
        const double decay = std::exp(-(1.5 - 1.0) / T);
        EXPECT_NEAR(y[3], v[3] + (v[1] - v[3]) * decay, 2e-4f * v[1]);
        EXPECT_NEAR(y[4], v[4], 1e-3f * v[4]);  // far above: back to the Voigt shape
    }
}

TEST(StepShapes, DefiningCases) {
    struct Case { float x; float expect; };
    // hgtail: A above x0, the Gaussian flank down to -8 widths, 0 there.
    const float A = 3.0f, x0 = 1.0f, w = 0.5f;
    const Case hg[] = {{1.0f, A}, {2.0f, A}, {0.5f, A * std::exp(-0.5f)}, {-3.0f, 0.0f},
                       {-2.999f, A * std::exp(-0.5f * 7.998f * 7.998f)}};
    for (const auto& c : hg) EXPECT_NEAR(ls::hgtail_at(c.x, A, x0, w), c.expect, 1e-6f * A) << c.x;
    // sigmo: half height at x0, A far above with no slope, slope a above.
    EXPECT_FLOAT_EQ(ls::sigmo_at(x0, A, x0, w, 0.3f), A / 2);
    EXPECT_NEAR(ls::sigmo_at(x0 + 40 * w, A, x0, w, 0.0f), A, 1e-6f);
    EXPECT_NEAR(ls::sigmo_at(x0 + 40 * w, A, x0, w, 0.1f), A * (1 + 0.1f * 40), 1e-5f);
    EXPECT_NEAR(ls::sigmo_at(x0 - 40 * w, A, x0, w, 0.1f), 0.0f, 1e-6f);
    // arctg1 with no slope is the plain step; at x0 it adds a/(pi w).
    std::vector<float> x = {-2.0f, 0.0f, 1.0f, 3.0f}, y(4), z(4);
    ls::arctg1(4, 1, 4, x.data(), y.data(), A, x0, w, 0.0f);
    ls::arctg(4, 1, 4, x.data(), z.data(), A, x0, w, 0.0f);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(y[i], z[i], 1e-6f);
    EXPECT_NEAR(ls::arctg1_at(x0, A, x0, w, 0.2f), A * (0.5f + 0.2f / (ls::kPi * w)), 1e-6f);
    // The step with no broadening.
    EXPECT_NEAR(z[2], A * 0.5f, 1e-6f);
    EXPECT_NEAR(z[3], A * (0.5 + std::atan(4.0) / M_PI), 1e-6f);
}

TEST(ShapeIndexRange, FillOnlyTheIndexRange) {
    auto x = grid(0.5f, 4.0f, 10);
    std::vector<float> y(10, 7.0f);
    ls::voigt(10, 3, 5, x.data(), y.data(), 1.0f, 2.0f, 0.3f, 0.1f);
    ls::arctg(10, 6, 5, x.data(), y.data(), 1.0f, 2.0f, 0.3f, 0.1f);  // last < first: nothing
    for (int i : {0, 1, 5, 6, 7, 8, 9}) EXPECT_EQ(y[i], 7.0f) << i;
    for (int i : {2, 3, 4}) EXPECT_NE(y[i], 7.0f) << i;
}

// Moments of N neighbours in 4 pi rho r^2 y(r): area N, mean R, standard
// deviation sigma and skewness beta.
struct Moments { double area, mean, sd, skew; };
template <class Ed>
Moments moments(float N, float R, float sigma, float beta, float rho) {
    const int n = 6001;
    auto x = grid(0.5f, 6.5f, n);
    std::vector<float> y(n, 0.0f);
    ls::gammas<Ed>(n, 1, n, x.data(), y.data(), N, R, sigma, beta, rho);
    double m0 = 0, m1 = 0, m2 = 0, m3 = 0;
    for (int i = 0; i < n; ++i) {
        const double r = x[i], d = 4 * M_PI * rho * r * r * y[i] * ((i == 0 || i == n - 1) ? 0.5 : 1.0);
        m0 += d;
        m1 += d * r;
    }
    const double h = 6.0 / (n - 1), mean = m1 / m0;
    for (int i = 0; i < n; ++i) {
        const double r = x[i], d = 4 * M_PI * rho * r * r * y[i];
        m2 += d * (r - mean) * (r - mean);
        m3 += d * std::pow(r - mean, 3);
    }
    const double sd = std::sqrt(m2 / m0);
    return {m0 * h, mean, sd, m3 / m0 / (sd * sd * sd)};
}

TEST(Gammas, AreaMeanAndWidthOfTheDistribution) {
    struct Case { float N, R, s2, beta; };
    const Case cases[] = {{12, 2.55f, 0.006f, 0.0f}, {6, 3.61f, 0.010f, 0.3f}, {4, 2.45f, 0.004f, 0.5f},
                          {8, 3.0f, 0.02f, 0.2f}};
    for (const auto& c : cases) {
        const float s = std::sqrt(c.s2);
        for (const Moments& m : {moments<ls::GammasDecomposition>(c.N, c.R, s, c.beta, 0.0847f),
                                 moments<ls::GammasReconstruction>(c.N, c.R, s, c.beta, 0.0847f)}) {
            EXPECT_NEAR(m.area, c.N, 1e-4 * c.N) << c.beta;
            EXPECT_NEAR(m.mean, c.R, 1e-4) << c.beta;
            EXPECT_NEAR(m.sd, s, 1e-4) << c.beta;
            EXPECT_NEAR(m.skew, c.beta, 0.01) << c.beta;
        }
    }
    // The reconstruction mirrors a negative beta about R.
    const Moments m = moments<ls::GammasReconstruction>(6, 3.61f, 0.1f, -0.5f, 0.0847f);
    EXPECT_NEAR(m.area, 6, 6e-4);
    EXPECT_NEAR(m.mean, 3.61, 1e-4);
    EXPECT_NEAR(m.sd, 0.1, 1e-4);
    EXPECT_NEAR(m.skew, -0.5, 0.01);
}

TEST(Gammas, EditionsDifferOnNegativeBeta) {
    auto x = grid(2.0f, 5.0f, 301);
    std::vector<float> g(301), s(301), k(301), kp(301);
    const float R = 3.5f, sig = 0.2f;
    ls::gammas<ls::GammasDecomposition>(301, 1, 301, x.data(), g.data(), 6, R, sig, 0.0f, 0.05f);
    ls::gammas<ls::GammasDecomposition>(301, 1, 301, x.data(), s.data(), 6, R, sig, -0.5f, 0.05f);
    ls::gammas<ls::GammasReconstruction>(301, 1, 301, x.data(), k.data(), 6, R, sig, -0.5f, 0.05f);
    ls::gammas<ls::GammasReconstruction>(301, 1, 301, x.data(), kp.data(), 6, R, sig, 0.5f, 0.05f);
    for (int i = 0; i < 301; ++i) EXPECT_EQ(s[i], g[i]);  // decomposition: Gaussian
    // Reconstruction: y(R + d) r^2 at beta -0.5 is y(R - d) r^2 at beta 0.5.
    for (int i = 0; i < 301; ++i) {
        const int j = 300 - i;  // the grid is symmetric about R
        const double a = k[i] * double(x[i]) * x[i], b = kp[j] * double(x[j]) * x[j];
        EXPECT_NEAR(a, b, 1e-5 * (1 + std::fabs(b))) << x[i];
    }
}

TEST(Gammas, CutsAndUntouchedPoints) {
    // Gaussian: 0 at exactly 6 sigma from R, not just inside.
    std::vector<float> x = {-1.0f, 0.0f, 2.0f, 4.99f, 5.0f}, y(5, 9.0f);
    ls::gammas<ls::GammasDecomposition>(5, 1, 5, x.data(), y.data(), 1.0f, 2.0f, 0.5f, 0.0f, 0.1f);
    EXPECT_EQ(y[0], 0.0f);  // r <= 0: no neighbour there, whatever the buffer held
    EXPECT_EQ(y[1], 0.0f);
    EXPECT_GT(y[3], 0.0f);
    EXPECT_EQ(y[4], 0.0f);
    // The trace of the reconstruction sees each point's value before it is replaced.
    std::vector<std::pair<float, float>> seen;
    ls::GammasTrace tr = [&](float r, float v) { seen.emplace_back(r, v); };
    std::fill(y.begin(), y.end(), 3.0f);
    ls::gammas<ls::GammasReconstruction>(5, 1, 5, x.data(), y.data(), 1.0f, 2.0f, 0.5f, 0.4f, 0.1f, &tr);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, 2.0f);
    EXPECT_EQ(seen[0].second, 3.0f);
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_EQ(y[1], 0.0f);
}

TEST(ShapeMemo, ReusesOnlyTheSameBitsAndWindow) {
    ls::ShapeMemo m;
    EXPECT_FALSE(m.reuse(0, 'L', {1.0f, 2.0f, 0.5f}, 1, 10));  // first time: compute
    EXPECT_TRUE(m.reuse(0, 'L', {1.0f, 2.0f, 0.5f}, 1, 10));
    EXPECT_FALSE(m.reuse(1, 'L', {1.0f, 2.0f, 0.5f}, 1, 10));  // another peak has its own entry
    // Each differs from {1, 2, 0} over 1..10 in one thing only.
    struct Case { char kind; std::array<float, 3> v; int first, last; };
    const float next = std::nextafter(2.0f, 3.0f);
    for (const Case& c : {Case{'L', {1.0f, next, 0.0f}, 1, 10}, Case{'L', {1.0f, 2.0f, 0.0f}, 2, 10},
                          Case{'L', {1.0f, 2.0f, 0.0f}, 1, 9}, Case{'F', {1.0f, 2.0f, 0.0f}, 1, 10},
                          Case{'L', {1.0f, 2.0f, -0.0f}, 1, 10}}) {
        ls::ShapeMemo k;
        ASSERT_FALSE(k.reuse(0, 'L', {1.0f, 2.0f, 0.0f}, 1, 10));
        ASSERT_TRUE(k.reuse(0, 'L', {1.0f, 2.0f, 0.0f}, 1, 10));
        EXPECT_FALSE(k.reuse(0, c.kind, {c.v[0], c.v[1], c.v[2]}, c.first, c.last));
    }
    // A NaN is never taken as the same value.
    const float nan = std::nanf("");
    EXPECT_FALSE(m.reuse(2, 'A', {nan}, 1, 5));
    EXPECT_FALSE(m.reuse(2, 'A', {nan}, 1, 5));
    m.forget(0);
    EXPECT_FALSE(m.reuse(0, 'L', {1.0f, 2.0f, 0.5f}, 1, 10));
    EXPECT_TRUE(m.reuse(0, 'L', {1.0f, 2.0f, 0.5f}, 1, 10));
    m.forget_all();
    EXPECT_FALSE(m.reuse(0, 'L', {1.0f, 2.0f, 0.5f}, 1, 10));
}

TEST(Gammas, LogGamma) {
    // p = 1 (beta 2): ln Gamma = 0; whole and fractional p against GSL's
    // ln Gamma, in single precision below an edition's precise_from and to
    // double precision from there up (where the Stirling form without its
    // 1/(12(p-1)) term was 2e-4 short at p = 400).
    EXPECT_EQ(ls::gammas_lngamma<ls::GammasDecomposition>(1.0f), 0.0);
    for (float p : {2.0f, 16.0f, 44.444443f, 0.5f, 3.7f, 177.77777f, 400.0f, 4e4f, 3.3e6f}) {
        const double truth = gsl_sf_lngamma(double(p));
        const double d = ls::gammas_lngamma<ls::GammasDecomposition>(p);
        const double k = ls::gammas_lngamma<ls::GammasReconstruction>(p);
        EXPECT_NEAR(d, truth, (p < ls::GammasDecomposition::precise_from ? 2e-6 : 1e-13) * (1 + std::fabs(truth)))
            << p;
        EXPECT_NEAR(k, truth, (p < ls::GammasReconstruction::precise_from ? 1e-6 : 1e-13) * (1 + std::fabs(truth)))
            << p;
    }
}

// The gamma-like distribution of N neighbours in double precision, written
// from its definition with GSL's ln Gamma: N times the gamma density of
// u = p + 2 (r - R)/(|beta| sigma), p = 4/beta^2, with the cuts of the
// shape (u <= 0, |r - R| > 6 sigma), mirrored about R for a negative beta
// in the reconstruction; not divided by 4 pi rho r^2.
double gamma_shell(double r, double N, double R, double s, double beta, bool mirror) {
    const double ab = std::fabs(beta), p = 4 / (beta * beta);
    const double rr = mirror && beta < 0 ? 2 * R - r : r;
    const double u = p + (rr - R) * 2 / (ab * s);
    if (u <= 0 || std::fabs(rr - R) > 6 * s) return 0;
    return 2 * N / (ab * s) * std::exp((p - 1) * std::log(u) - u - gsl_sf_lngamma(p));
}

// The area of a gamma-like shell is its N, whatever beta, as the same
// shell in double precision gives it on the same grid; a small |beta|
// (p = 4/beta^2 up to 4e6) used to lose the normalisation in single
// precision (N = 12 drawn as 138 at beta 0.0011, 12.12 at 0.01).  Up to
// |beta| = 2 (p = 1): beyond, the density rises without bound towards the
// lower end of its range, which no grid integrates.
template <class Ed>
void check_areas(bool mirror) {
    const float N = 12, R = 2.55f, rho = 0.0847f;
    std::vector<float> betas = {1e-4f, 5e-4f, 0.001f, 0.0011f, 0.0015f, 0.002f, 0.003f, 0.005f, 0.0075f, 0.01f,
                                0.015f, 0.02f, 0.03f, 0.05f, 0.07f, 0.1f, 0.15f, 0.2f, 0.25f, 0.3f, 0.35f,
                                0.4f, 0.5f, 0.8f, 1.0f, 1.5f, 2.0f};
    if (mirror)
        for (std::size_t k = 0, n = betas.size(); k < n; ++k) betas.push_back(-betas[k]);
    for (float s2 : {0.005f, 0.0123f}) {
        const float s = std::sqrt(s2);
        const int n = 4000;  // no point on a cut, where float and double may decide apart
        auto x = grid(R - 8 * s, R + 8 * s, n);
        std::vector<float> y(n);
        for (float beta : betas) {
            ls::gammas<Ed>(n, 1, n, x.data(), y.data(), N, R, s, beta, rho);
            const bool gaussian = std::fabs(beta) <= 0.001f;
            double area = 0, truth = 0, top = 0;
            std::vector<double> d(n), t(n);
            for (int i = 0; i < n; ++i) {
                d[i] = 4 * M_PI * rho * double(x[i]) * x[i] * y[i];
                const double m = (double(x[i]) - R) / s;
                t[i] = gaussian ? (std::fabs(m) < 6 ? N * std::exp(-m * m / 2) / (kSqrt2Pi * s) : 0)
                                : gamma_shell(x[i], N, R, s, beta, mirror);
                area += d[i];
                truth += t[i];
                top = std::max(top, t[i]);
            }
            const double h = (double(x[n - 1]) - x[0]) / (n - 1);
            EXPECT_NEAR(area / truth, 1.0, 1e-4) << "beta " << beta << " sigma**2 " << s2;
            // Where the 6-sigma cut and the grid take nothing from the area.
            if (std::fabs(beta) <= 0.8f) {
                EXPECT_NEAR(area * h, N, 1e-4 * N) << "beta " << beta << " sigma**2 " << s2;
            }
            int off = 0;  // points whose value is not the formula's
            for (int i = 0; i < n; ++i) off += std::fabs(d[i] - t[i]) > 1e-4 * top;
            EXPECT_EQ(off, 0) << "beta " << beta << " sigma**2 " << s2;
        }
    }
}

TEST(Gammas, AreaIsNForEveryBeta) {
    check_areas<ls::GammasDecomposition>(false);
    check_areas<ls::GammasReconstruction>(true);
}

}  // namespace
