// Gauss elimination with partial pivoting.
#include "common/numerics.h"

#include <cmath>
#include <utility>

namespace korva {

// Solves a·x = b in place by Gauss elimination with partial pivoting, with a being n×n stored
// column by column (element i,j at a[i + j*n]). Each pivot row is scaled to a unit diagonal, so
// back substitution needs no division; x ends in b and a is overwritten. A column whose largest
// pivot candidate is zero or NaN returns singular.
SolveResult simq(double* a, double* b, int n) {
    auto A = [a, n](int i, int j) -> double& { return a[i + j * n]; };
    for (int j = 0; j < n; ++j) {
        int imax = j;
        double big = std::fabs(A(j, j));
        for (int i = j + 1; i < n; ++i)
            if (std::fabs(A(i, j)) > big) { big = std::fabs(A(i, j)); imax = i; }
        if (!(big > 0)) return SolveResult::singular;
        if (imax != j) {
            for (int c = j; c < n; ++c) std::swap(A(j, c), A(imax, c));
            std::swap(b[j], b[imax]);
        }
        const double p = A(j, j);
        for (int c = j; c < n; ++c) A(j, c) /= p;
        b[j] /= p;
        for (int i = j + 1; i < n; ++i) {
            const double f = A(i, j);
            if (f == 0) continue;
            for (int c = j; c < n; ++c) A(i, c) -= f * A(j, c);
            b[i] -= f * b[j];
        }
    }
    for (int i = n - 2; i >= 0; --i)
        for (int c = i + 1; c < n; ++c) b[i] -= A(i, c) * b[c];
    return SolveResult::solved;
}

}  // namespace korva
