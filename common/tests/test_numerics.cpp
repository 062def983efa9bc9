// The shared dense numerics: simq against Eigen's LU and on singular
// systems, Lagrange interpolation reproducing a cubic with its derivative.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <vector>

#include "common/numerics.h"

using korva::minterp;
using korva::simq;
using korva::SolveResult;

// Systems of several sizes are drawn from a fixed seed, so every run sees the same matrices.
// simq() gets the matrix by columns and the right-hand side in x, which it overwrites with the
// solution. The result is compared with Eigen's partial-pivot LU within a tolerance of 1e-9
// relative to the size of each component.
TEST(Simq, AgreesWithEigenLU) {
    std::mt19937 gen(12345);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n : {1, 2, 3, 5, 8, 15, 30}) {
        for (int rep = 0; rep < 5; ++rep) {
            Eigen::MatrixXd A(n, n);
            Eigen::VectorXd b(n);
            for (int i = 0; i < n; ++i) {
                b(i) = u(gen);
                for (int j = 0; j < n; ++j) A(i, j) = u(gen);
            }
            std::vector<double> a(n * n), x(n);
            // Element (i, j) is stored at i + j*n, column by column, which is the layout simq()
            // expects.
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) a[i + j * n] = A(i, j);  // by columns
            for (int i = 0; i < n; ++i) x[i] = b(i);
            ASSERT_EQ(simq(a.data(), x.data(), n), SolveResult::solved);
            Eigen::VectorXd ref = A.partialPivLu().solve(b);
            for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], ref(i), 1e-9 * (1 + std::fabs(ref(i)))) << n;
        }
    }
}

TEST(Simq, SingularMatrices) {
    // Read by columns, the first three entries are the whole first column, so no pivot can be
    // found for it.
    double a3[9] = {0, 0, 0, 1, 2, 3, 4, 5, 7};  // first column zero
    double b3[3] = {1, 2, 3};
    EXPECT_EQ(simq(a3, b3, 3), SolveResult::singular);
    // By columns this is [[1,2],[2,4]]; the second column is twice the first.
    double a2[4] = {1, 2, 2, 4};  // rank one
    double b2[2] = {1, 1};
    EXPECT_EQ(simq(a2, b2, 2), SolveResult::singular);
    // In the 1x1 case a zero coefficient is singular; 4x = 2 gives 0.5, and the matrix entry is
    // left as 1.0, divided by its own pivot.
    double a1 = 0, b1 = 3;
    EXPECT_EQ(simq(&a1, &b1, 1), SolveResult::singular);
    double c1 = 4, d1 = 2;
    EXPECT_EQ(simq(&c1, &d1, 1), SolveResult::solved);
    EXPECT_EQ(d1, 0.5);
    EXPECT_EQ(c1, 1.0);
    // A zero pivot that a row interchange resolves is not singular.
    double a[4] = {0, 1, 1, 0};  // [[0,1],[1,0]]
    double b[2] = {2, 3};
    // The system swaps the unknowns, so x0 = b1 = 3 and x1 = b0 = 2.
    EXPECT_EQ(simq(a, b, 2), SolveResult::solved);
    EXPECT_DOUBLE_EQ(b[0], 3);
    EXPECT_DOUBLE_EQ(b[1], 2);
}

TEST(Minterp, CubicIsReproducedWithItsDerivative) {
    auto f = [](double x) { return 2 - 3 * x + 0.5 * x * x - 0.25 * x * x * x; };
    auto df = [](double x) { return -3 + x - 0.75 * x * x; };
    // Lagrange interpolation through four points reproduces a cubic exactly, so value and
    // derivative must match f and df everywhere, including at -2.0 and 3.3, which lie outside the
    // points.
    const double x[4] = {0.3, -1.2, 2.5, 1.1};  // need not be ordered
    double y[4];
    for (int i = 0; i < 4; ++i) y[i] = f(x[i]);
    for (double xx : {-2.0, 0.0, 0.7, 3.3}) {
        double yy, dy;
        // With the last argument 1 the derivative is computed as well; with 0, dy is set to 0.
        minterp(x, y, 4, xx, yy, dy, 1);
        EXPECT_NEAR(yy, f(xx), 1e-12);
        EXPECT_NEAR(dy, df(xx), 1e-12);
        minterp(x, y, 4, xx, yy, dy, 0);
        EXPECT_EQ(dy, 0.0);
    }
    double yy = 5, dy = 5;
    // With no points, both results are set to zero instead of being left at 5.
    minterp(x, y, 0, 1.0, yy, dy, 1);
    EXPECT_EQ(yy, 0.0);
    EXPECT_EQ(dy, 0.0);
    // Single precision build.
    const float xf[3] = {0, 1, 2}, yf[3] = {1, 2, 5};  // 1 + x^2
    float yv, dv;
    // Through (0,1), (1,2) and (2,5) the quadratic is 1 + x^2; at 1.5 it gives 3.25, and its
    // derivative is 2 * 1.5 = 3.
    minterp(xf, yf, 3, 1.5f, yv, dv, 1);
    EXPECT_FLOAT_EQ(yv, 3.25f);
    EXPECT_FLOAT_EQ(dv, 3.0f);
}
