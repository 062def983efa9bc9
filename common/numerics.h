// Small dense numerics that several programs share: Gauss elimination with
// partial pivoting and Lagrange interpolation through a few points.  The fit
// model, the spectrum-reduction core and the signal meshes all call these;
// one copy keeps their rounding identical everywhere.
#pragma once

namespace korva {

// Solves A x = b by Gaussian elimination with partial pivoting (the first
// row of largest magnitude in a column is the pivot).  a is n x n, stored
// column by column (a[i + j n] is row i, column j), and is destroyed; b is
// the right-hand side and receives the solution.  A column with no nonzero
// pivot left makes the system singular: a and b are then left partly reduced
// and the caller decides what stands in for the solution.
enum class SolveResult { solved, singular };
[[nodiscard]] SolveResult simq(double* a, double* b, int n);

// Lagrange interpolation through the n points (x, y) at xx, in the
// precision of R; with ider != 0 also the first derivative (dy is 0
// otherwise).  n <= 0 gives 0.  Coincident abscissas divide by zero: callers
// pass strictly ordered nodes.
template <class R>
void minterp(const R* x, const R* y, int n, R xx, R& yy, R& dy, int ider) {
    yy = 0;
    dy = 0;
    if (n <= 0) return;
    for (int j = 0; j < n; ++j) {
        R p = 1, q = 1;
        for (int k = 0; k < n; ++k) {
            if (k == j) continue;
            p *= xx - x[k];
            q *= x[j] - x[k];
        }
        yy += y[j] * p / q;
        if (ider != 0) {
            R dp = 0;
            for (int k = 0; k < n; ++k) {
                if (k == j) continue;
                R prod = 1;
                for (int m = 0; m < n; ++m)
                    if (m != j && m != k) prod *= xx - x[m];
                dp += prod;
            }
            dy += y[j] * dp / q;
        }
    }
}

}  // namespace korva
