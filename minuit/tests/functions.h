// Test functions with known minima and errors.
#pragma once
#include <cmath>

namespace minuit_test {

inline double rosenbrock(const double* x) {
    double a = 1.0 - x[0], b = x[1] - x[0] * x[0];
    return a * a + 100.0 * b * b;
}

// d^T C^-1 d with d = (a-1, b+2), C = [[4, 1.2], [1.2, 1]].
inline double quadratic(const double* x) {
    double d0 = x[0] - 1.0, d1 = x[1] + 2.0;
    double det = 4.0 * 1.0 - 1.2 * 1.2;
    double i00 = 1.0 / det, i11 = 4.0 / det, i01 = -1.2 / det;
    return d0 * d0 * i00 + 2.0 * d0 * d1 * i01 + d1 * d1 * i11;
}

// Chi-square of a straight line through five points, sigma 0.5.
inline double line_chi2(const double* x) {
    static const double y[5] = {1.0, 2.9, 5.1, 7.0, 8.9};
    double s = 0.0;
    for (int i = 0; i < 5; ++i) {
        double r = (y[i] - (x[0] + x[1] * i)) / 0.5;
        s += r * r;
    }
    return s;
}

// Chi-square of a Gaussian (height, centre, width) to exact data.
inline double gauss_chi2(const double* x) {
    double s = 0.0;
    for (int k = 0; k < 13; ++k) {
        double xk = -3.0 + 0.5 * k;
        double t = (xk - 0.5) / 1.2;
        double y = 10.0 * std::exp(-0.5 * t * t);
        double u = (xk - x[1]) / x[2];
        double m = x[0] * std::exp(-0.5 * u * u);
        double r = (y - m) / 0.5;
        s += r * r;
    }
    return s;
}

// Asymmetric: the profile in a is (ln a / s)^2 exactly, so the MINOS
// crossings are exp(+-s) - 1.
constexpr double kAsymS = 0.3;
inline double asym(const double* x) {
    if (x[0] <= 0.0) return std::nan("");
    double l = std::log(x[0]) / kAsymS;
    double d = (x[1] - x[0]) / 0.5;
    return l * l + d * d;
}

inline double goldstein_price(const double* v) {
    double x = v[0], y = v[1];
    double a = 1 + (x + y + 1) * (x + y + 1) * (19 - 14 * x + 3 * x * x - 14 * y + 6 * x * y + 3 * y * y);
    double b = 30 + (2 * x - 3 * y) * (2 * x - 3 * y) *
                        (18 - 32 * x + 12 * x * x + 48 * y - 36 * x * y + 27 * y * y);
    return a * b;
}

inline double wood(const double* x) {
    double a = x[1] - x[0] * x[0], b = x[3] - x[2] * x[2];
    return 100 * a * a + (1 - x[0]) * (1 - x[0]) + 90 * b * b + (1 - x[2]) * (1 - x[2]) +
           10.1 * ((x[1] - 1) * (x[1] - 1) + (x[3] - 1) * (x[3] - 1)) +
           19.8 * (x[1] - 1) * (x[3] - 1);
}

// Sum of (x_i - i)^2 / sigma_i^2 with neighbouring correlations: a
// positive-definite quadratic in n parameters (for the benchmark and the
// large-listing tests).
inline double quad_n(const double* x, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
        double d = x[i] - 0.1 * (i + 1);
        double w = 1.0 + 0.1 * (i % 5);
        s += w * d * d;
        if (i + 1 < n) {
            double e = x[i + 1] - 0.1 * (i + 2);
            s += 0.3 * d * e;
        }
    }
    return s;
}

}  // namespace minuit_test
