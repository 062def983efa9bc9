// Recursion solvers against a dense LU solve (Eigen) on matrices of the
// shapes the engines build, and the small cases with closed answers.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <bit>
#include <cstdint>
#include <cmath>
#include <complex>
#include <vector>

#include "signal/toolkit/hankel_legendre.h"
#include "signal/toolkit/propagators.h"
#include "signal/toolkit/recursion.h"
#include "common/testing/korva_test.h"

using namespace korva;
using CM = Eigen::MatrixXcd;

namespace {

// A column-major matrix with its index lists, as the engines hold them.
struct Sys {
    // M is the declared leading dimension of A and of in. n is the size actually solved, and n
    // never exceeds M.
    int M, n;
    std::vector<cplx> A;
    // mx[i-1] counts the columns listed for row i. in holds those column numbers at (i, 1..mx), in
    // column-major order with leading dimension M.
    std::vector<int> mx, in;
    Sys(int MM, int nn)
        : M(MM),
          n(nn),
          A(static_cast<std::size_t>(MM) * MM, cplx(0, 0)),
          mx(static_cast<std::size_t>(MM), 0),
          in(static_cast<std::size_t>(MM) * MM, 0) {}
    cplx& a(int i, int j) { return A[cm(i, j, M)]; }
    // Appends column j to row i's list, with both indices starting at 1. A row can be listed more
    // than once only if the caller does so.
    void list(int i, int j) { in[cm(i, ++mx[static_cast<std::size_t>(i - 1)], M)] = j; }
    // every non-zero entry and every diagonal entry listed, in column order
    void list_all() {
        // Clearing the counts first lets list_all be called again on a matrix whose values have
        // changed.
        std::fill(mx.begin(), mx.end(), 0);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j)
                if (i == j || a(i, j) != cplx(0, 0) || a(j, i) != cplx(0, 0)) list(i, j);
    }
    // The reference is element (s, s) of the inverse. It comes from solving A x = e_s in double
    // precision with partial-pivot LU on the n x n leading block. For example, the 2 x 2 case with
    // off-diagonals x and y gives 1 / (1 - x y).
    std::complex<double> exact(int s) const {
        CM m(n, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) m(i, j) = std::complex<double>(A[cm(i + 1, j + 1, M)]);
        Eigen::VectorXcd e = Eigen::VectorXcd::Zero(n);
        e(s - 1) = 1.0;
        Eigen::VectorXcd x = m.partialPivLu().solve(e);
        return x(s - 1);
    }
};

// The sentinel values show any output that a solver leaves unwritten.
struct Out {
    int nit = -1;
    cplx R{-9, -9};
    float err = -9;
    std::string text;
};

// t-matrix of a hard sphere of radius a: tan d_l = j_l(ka) / y_l(ka),
// t_l = e^{i d} sin d (strong scattering at low l, falling fast with l as
// real phase shifts do).
std::vector<cplx> tmat(int lmax, float a, float k = 1.4f) {
    std::vector<cplx> t(static_cast<std::size_t>(lmax + 1));
    for (int l = 0; l <= lmax; ++l) {
        // x = k a is the same for every l. Only the order of the Bessel functions changes from one
        // l to the next.
        const double x = static_cast<double>(k) * a;
        // Because atan is used, d lies in (-pi/2, pi/2).
        const double d = std::atan(std::sph_bessel(l, x) / std::sph_neumann(l, x));
        t[static_cast<std::size_t>(l)] = cplx(static_cast<float>(std::cos(d) * std::sin(d)),
                                              static_cast<float>(std::sin(d) * std::sin(d)));
    }
    return t;
}

// This K belongs to this file's anonymous namespace. It is not the K used in the propagator tests.
const cplx K(1.4f, 0.07f);

// Two-site matrix of one projection, built like the two-body engine:
// A(l) = l + 1, B(l) = L + 2 + l; lists: A(l) itself then B(0..L); B(l):
// A(0..L) then B(l) itself.
Sys two_site(int L, int m0, float R, const std::vector<cplx>& ta, const std::vector<cplx>& tb) {
    // prop0 with LD 35 writes a block with leading dimension 36, which is why G is indexed at l +
    // 36 lp.
    std::vector<cplx> G(36 * 36);
    korva_test::capture_stdout([&] { prop0(35, L, m0, K, R, G.data()); });
    // The declared size 72 holds two blocks even at L = 35. For example, L = 18 gives n = 38.
    Sys s(72, 2 * L + 2);
    auto A = [&](int l) { return l + 1; };
    auto B = [&](int l) { return L + 2 + l; };
    for (int i = 1; i <= s.n; ++i) s.a(i, i) = cplx(1, 0);
    for (int l = 0; l <= L; ++l)
        for (int lp = 0; lp <= L; ++lp) {
            const cplx g = G[static_cast<std::size_t>(l + lp * 36)];
            // Row A(l), column B(lp) carries the bond element times site b's t(lp).
            s.a(A(l), B(lp)) = g * tb[static_cast<std::size_t>(lp)];
            // The reverse block takes the factor (-1)^{l+lp} and site a's t(lp). For example, l =
            // 1 and lp = 2 flip the sign.
            s.a(B(l), A(lp)) = ((l + lp) % 2 ? -1.0f : 1.0f) * g * ta[static_cast<std::size_t>(lp)];
        }
    // The lists are written by hand rather than with list_all. A rows put the diagonal first and B
    // rows put it last, as the comment above says.
    for (int l = 0; l <= L; ++l) {
        s.list(A(l), A(l));
        for (int lp = 0; lp <= L; ++lp) s.list(A(l), B(lp));
        for (int lp = 0; lp <= L; ++lp) s.list(B(l), A(lp));
        s.list(B(l), B(l));
    }
    return s;
}

// Multi-site matrix in the (l, m) basis: sites on a bent chain, bonds by
// prop1 (first bond, on the axis), prop2 (in the xz plane) or prop3.
Sys multi_site(int nsite, int lm, int Mmax, int Mdecl) {
    // For lm 6 and Mmax 2, nb = dimlm(6, 2) = 29, so three sites give n = 87.
    const int nb = dimlm(lm, Mmax);
    Sys s(Mdecl, nsite * nb);
    // The bond 0 to 1 is (0, 0, 4.6), on the axis, and goes to prop1. Bonds 0 to 2 and 1 to 2 have
    // y = 0 and x > 0, and go to prop2. Every bond to site 3 goes to prop3.
    const float pos[4][3] = {{0, 0, 0}, {0, 0, 4.6f}, {3.5f, 0, 6.1f}, {1.0f, 2.9f, -2.5f}};
    const std::vector<cplx> t[4] = {tmat(lm, 1.7f), tmat(lm, 2.2f), tmat(lm, 1.9f),
                                    tmat(lm, 1.5f)};
    for (int i = 1; i <= s.n; ++i) s.a(i, i) = cplx(1, 0);
    std::vector<cplx> g(static_cast<std::size_t>(nb) * nb);
    for (int i = 0; i < nsite; ++i)
        for (int j = i + 1; j < nsite; ++j) {
            const float d[3] = {pos[j][0] - pos[i][0], pos[j][1] - pos[i][1],
                                pos[j][2] - pos[i][2]};
            const float r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // z is the cosine of the bond's polar angle. phi is its azimuth, which only prop3
            // uses.
            double z = d[2] / r;
            const float phi = std::atan2(d[1], d[0]);
            // The table reaches 2 lm, which matches the LM = lm passed to prop2 and prop3.
            int l2 = 2 * lm;
            std::vector<double> yd(static_cast<std::size_t>((l2 + 1) * (l2 + 1)));
            legendre(z, static_cast<int>(yd.size()), l2, yd.data());
            std::vector<float> y(yd.begin(), yd.end());
            korva_test::capture_stdout([&] {
                if (d[0] == 0 && d[1] == 0)
                    prop1(nb, lm, Mmax, K, r, g.data());
                else if (d[1] == 0 && d[0] > 0)
                    prop2(lm, nb, lm, Mmax, K, r, y.data(), g.data());
                else
                    prop3(lm, nb, lm, Mmax, K, r, y.data(), phi, g.data());
            });
            for (int l = 0; l <= lm; ++l)
                for (int m = -std::min(l, Mmax); m <= std::min(l, Mmax); ++m)
                    for (int lp = 0; lp <= lm; ++lp)
                        for (int mp = -std::min(lp, Mmax); mp <= std::min(lp, Mmax); ++mp) {
                            const int P = lm_pos(l, m, lm, Mmax), Q = lm_pos(lp, mp, lm, Mmax);
                            const cplx G = g[cm(P, Q, nb)];
                            // Block (i, j) carries G times site j's t(lp). This is the same rule
                            // as in two_site, extended over the (l, m) basis.
                            s.a(i * nb + P, j * nb + Q) = G * t[j][static_cast<std::size_t>(lp)];
                            s.a(j * nb + P, i * nb + Q) = ((l + lp) % 2 ? -1.0f : 1.0f) * G *
                                                          t[i][static_cast<std::size_t>(lp)];
                        }
        }
    // The lists are built only after every block is filled, so they reflect the final non-zero
    // pattern.
    s.list_all();
    return s;
}

::testing::AssertionResult near_exact(cplx R, std::complex<double> x, double tol) {
    // This uses the same relative-or-absolute rule as the propagator tests, but in double
    // precision against the LU value.
    if (std::abs(std::complex<double>(R) - x) <= tol * std::max(1.0, std::abs(x)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << R << " vs " << x << " diff " << std::abs(std::complex<double>(R) - x);
}

}  // namespace

// ---- hayspix ----------------------------------------------------------------

TEST(TwoGroupListRecursion, TwoSiteMatricesAgainstLU) {
    for (int L : {2, 6, 12, 18}) {
        const auto ta = tmat(L, 1.6f), tb = tmat(L, 2.1f);
        for (int m0 = 0; m0 <= 2; ++m0) {
            Sys s = two_site(L, m0, 4.2f, ta, tb);
            // A(l) is row l + 1, so channel l0 = max(m0, 1) is row l0 + 1. For example, m0 = 0
            // starts at row 2 (l = 1), and m0 = 2 starts at row 3.
            const int st = std::max(m0, 1) + 1;  // channel l0 = max(m0, 1)
            Out o;
            const float eps = 1e-6f;
            // After the start channel come kmin = 2, kmax = n and the tolerance. The number of
            // iterations is then checked to be at most n.
            hayspix(s.M, s.n, s.A.data(), s.mx.data(), s.in.data(), st, 2, s.n, eps, o.nit, o.R,
                    o.err);
            EXPECT_TRUE(near_exact(o.R, s.exact(st), 2e-5))
                << "L=" << L << " m0=" << m0 << " nit=" << o.nit;
            EXPECT_LE(o.nit, s.n);
        }
    }
}

TEST(TwoGroupListRecursion, NoCoupling) {
    Sys s(4, 3);
    for (int i = 1; i <= 3; ++i) s.a(i, i) = cplx(1, 0);
    s.list_all();
    Out o;
    // With no off-diagonal entries the first approximant, 1/A(2, 2) = 1, is already exact. The
    // call must stop at one iteration with zero error.
    hayspix(4, 3, s.A.data(), s.mx.data(), s.in.data(), 2, 2, 6, 1e-6f, o.nit, o.R, o.err);
    EXPECT_EQ(o.R, cplx(1, 0));
    EXPECT_EQ(o.nit, 1);
    EXPECT_EQ(o.err, 0.0f);
}

TEST(TwoGroupListRecursion, TwoChannelsExact) {
    // values whose products are exact: the next coefficient is exactly 0
    const cplx x(0.5f, 0.0f), y(0.125f, 0.0f);
    Sys s(2, 2);
    s.a(1, 1) = s.a(2, 2) = cplx(1, 0);
    s.a(1, 2) = x;
    s.a(2, 1) = y;
    s.list_all();
    Out o;
    hayspix(2, 2, s.A.data(), s.mx.data(), s.in.data(), 1, 2, 10, 0.0f, o.nit, o.R, o.err);
    // Here (A^-1)(1,1) = 1 / (1 - 0.0625), which is about 1.0667.
    const cplx want = cplx(1, 0) / (cplx(1, 0) - x * y);
    EXPECT_NEAR(std::abs(o.R - want), 0.0f, 1e-6f);
    EXPECT_EQ(o.nit, 2);
    EXPECT_EQ(o.err, 0.0f);  // the next coefficient vanishes: exact stop
    // kmax = 2: the first approximant whatever the tolerance
    hayspix(2, 2, s.A.data(), s.mx.data(), s.in.data(), 1, 2, 2, 0.0f, o.nit, o.R, o.err);
    EXPECT_EQ(o.nit, 2);
    EXPECT_NEAR(std::abs(o.R - want), 0.0f, 1e-6f);
    // kmax = 1
    float err = 7.0f;
    // With kmax 1 the result is 1/A(1,1) = 1. err starts at 7 so that any write to it would show.
    hayspix(2, 2, s.A.data(), s.mx.data(), s.in.data(), 1, 2, 1, 0.0f, o.nit, o.R, err);
    EXPECT_EQ(o.nit, 1);
    EXPECT_EQ(o.R, cplx(1, 0));
}

TEST(TwoGroupListRecursion, MissingDiagonalIsReportedAndHandled) {
    const auto ta = tmat(4, 1.6f), tb = tmat(4, 2.1f);
    Sys s = two_site(4, 0, 4.2f, ta, tb);
    // t keeps the values of s but lists only the off-diagonal non-zeros.
    Sys t = s;  // the same matrix, lists without their diagonal entries
    std::fill(t.mx.begin(), t.mx.end(), 0);
    for (int i = 1; i <= t.n; ++i)
        for (int j = 1; j <= t.n; ++j)
            if (i != j && t.a(i, j) != cplx(0, 0)) t.list(i, j);
    Out a, b;
    hayspix(s.M, s.n, s.A.data(), s.mx.data(), s.in.data(), 2, 2, s.n, 1e-7f, a.nit, a.R, a.err);
    std::string out = korva_test::capture_stdout([&] {
        hayspix(t.M, t.n, t.A.data(), t.mx.data(), t.in.data(), 2, 2, t.n, 1e-7f, b.nit, b.R,
                b.err);
    });
    // A row without its diagonal must be reported. The result must still match LU, just as the
    // fully listed solve does.
    EXPECT_NE(out.find("DOES NOT LIST ITS DIAGONAL ENTRY"), std::string::npos) << out;
    EXPECT_TRUE(near_exact(b.R, s.exact(2), 2e-5));
    EXPECT_TRUE(near_exact(a.R, s.exact(2), 2e-5));
}

TEST(TwoGroupListRecursion, KminHoldsTheRecursion) {
    // The weak t values make the tolerance of 1e-2 easy to meet.
    const auto ta = tmat(6, 0.5f), tb = tmat(6, 0.6f);  // weak: converges at once
    Sys s = two_site(6, 0, 5.0f, ta, tb);
    Out a, b;
    hayspix(s.M, s.n, s.A.data(), s.mx.data(), s.in.data(), 2, 2, s.n, 1e-2f, a.nit, a.R, a.err);
    // A kmin of 6 holds the recursion to at least six iterations, even though the same tolerance
    // stops it earlier with kmin 2.
    hayspix(s.M, s.n, s.A.data(), s.mx.data(), s.in.data(), 2, 6, s.n, 1e-2f, b.nit, b.R, b.err);
    EXPECT_LT(a.nit, 6);
    EXPECT_GE(b.nit, 6);
}

TEST(TwoGroupListRecursion, DimensionWarningAndCallGoesOn) {
    Sys s(1054, 2);
    s.a(1, 1) = s.a(2, 2) = cplx(1, 0);
    s.a(1, 2) = cplx(0.2f, 0);
    s.a(2, 1) = cplx(0.1f, 0);
    s.list_all();
    Out o;
    std::string out = korva_test::capture_stdout([&] {
        // A declared dimension of 1054 draws a warning that names 1054. The solve still returns 1
        // / (1 - 0.2 x 0.1).
        hayspix(1054, 2, s.A.data(), s.mx.data(), s.in.data(), 1, 2, 4, 1e-6f, o.nit, o.R, o.err);
    });
    EXPECT_EQ(out,
              "   ** WARNING IN SUBROUTINE \"HAYSPIX\" ** \n   DIMENSION ERROR: INCREASE M_ TO     "
              "    1054\n");
    EXPECT_NEAR(o.R.real(), 1 / (1 - 0.02f), 1e-6f);
}

TEST(TwoGroupListRecursion, BadArgumentsNeverReadOutside) {
    Sys s(3, 3);
    for (int i = 1; i <= 3; ++i) s.a(i, i) = cplx(1, 0);
    s.list_all();
    // A list entry of 99 is outside the 3 x 3 matrix. It must be reported, not read.
    s.in[cm(1, 1, 3)] = 99;  // entry outside the matrix
    Out o;
    std::string out = korva_test::capture_stdout([&] {
        hayspix(3, 3, s.A.data(), s.mx.data(), s.in.data(), 1, 2, 6, 1e-6f, o.nit, o.R, o.err);
        // A start channel of 4, beyond n = 3, must produce an error message.
        hayspix(3, 3, s.A.data(), s.mx.data(), s.in.data(), 4, 2, 6, 1e-6f, o.nit, o.R, o.err);
    });
    EXPECT_NE(out.find("OUTSIDE"), std::string::npos);
    EXPECT_NE(out.find("ERROR IN SUBROUTINE \"HAYSPIX\""), std::string::npos);
}

// ---- hayspi / hayspix3 --------------------------------------------------------

TEST(ThreeSiteListRecursion, ThreeByThreeWorkedCase) {
    const cplx x(0.3f, 0.1f), y(0.2f, -0.25f), z(0.4f, 0.05f);
    Sys s(3, 3);
    s.a(1, 1) = s.a(2, 2) = s.a(3, 3) = cplx(1, 0);
    s.a(1, 2) = s.a(2, 1) = x;
    s.a(1, 3) = s.a(3, 1) = y;
    s.a(2, 3) = s.a(3, 2) = z;
    s.list_all();
    Out o;
    hayspi(3, 3, s.A.data(), s.mx.data(), s.in.data(), 1, 2, 3, 0.0f, o.nit, o.R, o.err);
    const cplx one(1, 0);
    // This is cofactor over determinant for the symmetric 3 x 3 matrix: (1 - z^2) / (1 + 2xyz -
    // x^2 - y^2 - z^2).
    const cplx want = (one - z * z) / (one + 2.0f * x * y * z - x * x - y * y - z * z);
    EXPECT_NEAR(std::abs(o.R - want), 0.0f, 2e-6f);
    EXPECT_TRUE(near_exact(o.R, s.exact(1), 2e-6));
    // kmax = 1: 1 / A(s, s)
    s.a(1, 1) = cplx(2, 0);
    hayspi(3, 3, s.A.data(), s.mx.data(), s.in.data(), 1, 2, 1, 0.0f, o.nit, o.R, o.err);
    EXPECT_EQ(o.nit, 1);
    EXPECT_EQ(o.R, cplx(0.5f, 0));
}

TEST(ThreeSiteListRecursion, ThreeSiteMatrixAgainstLU) {
    for (int lm : {3, 6}) {
        // For lm 3, nb = 14 and n = 42. For lm 6, n = 87. Both fit in the declared 957.
        Sys s = multi_site(3, lm, 2, 957);
        const int st = lm_pos(1, 0, lm, 2);
        Out o;
        hayspi(s.M, s.n, s.A.data(), s.mx.data(), s.in.data(), st, 2, 40, 1e-6f, o.nit, o.R, o.err);
        EXPECT_TRUE(near_exact(o.R, s.exact(st), 1e-4)) << "lm=" << lm << " nit=" << o.nit;
    }
}

TEST(ThreeSiteListRecursion, TwoGroupMatrixGivesHayspix) {
    const auto ta = tmat(5, 1.6f), tb = tmat(5, 2.1f);
    Sys s = two_site(5, 1, 4.4f, ta, tb);
    Out a, b;
    hayspix(s.M, s.n, s.A.data(), s.mx.data(), s.in.data(), 3, 2, 40, 1e-7f, a.nit, a.R, a.err);
    hayspi(s.M, s.n, s.A.data(), s.mx.data(), s.in.data(), 3, 2, 40, 1e-7f, b.nit, b.R, b.err);
    // hayspi must reproduce hayspix on a two-group matrix, starting at row 3 (l = 2 for projection
    // 1).
    EXPECT_NEAR(std::abs(a.R - b.R), 0.0f, 2e-5f);
}

TEST(ThreeSiteListRecursion, ZeroDiagonalCoefficientIsGuarded) {
    Sys s(2, 2);
    s.a(1, 1) = cplx(1, 0);
    s.a(2, 2) = cplx(0, 0);  // a(2) = 0
    s.a(1, 2) = cplx(0.3f, 0);
    s.a(2, 1) = cplx(0.4f, 0);
    s.list_all();
    Out o;
    // A(2,2) is zero, so a plain recursion would divide by zero at the second step.
    hayspi(2, 2, s.A.data(), s.mx.data(), s.in.data(), 1, 2, 40, 1e-6f, o.nit, o.R, o.err);
    EXPECT_TRUE(std::isfinite(o.R.real()) && std::isfinite(o.R.imag()));
    // The guarded result stays at the first approximant, 1/A(1,1) = 1, with zero error.
    EXPECT_EQ(o.R, cplx(1, 0));
    EXPECT_EQ(o.err, 0.0f);
}

TEST(OuterBlockListRecursion, PairOfTheThreeSiteMatrix) {
    // nb = dimlm(4, 2) = 19, so the three blocks span 57 rows.
    const int lm = 4, Mm = 2, nb = dimlm(lm, Mm);
    Sys s = multi_site(3, lm, Mm, 957);
    // lists of the first and last block only, as the three-body engine holds them
    Sys t = s;
    // Rows of the middle block get no list. The other rows list only columns outside the middle
    // block.
    std::fill(t.mx.begin(), t.mx.end(), 0);
    for (int i = 1; i <= s.n; ++i) {
        if (i > nb && i <= 2 * nb) continue;
        for (int j = 1; j <= s.n; ++j)
            if ((j <= nb || j > 2 * nb) && (i == j || t.a(i, j) != cplx(0, 0))) t.list(i, j);
    }
    // the reference: the sub-matrix of blocks 1 and 3
    Sys sub(2 * nb, 2 * nb);
    for (int i = 1; i <= 2 * nb; ++i)
        for (int j = 1; j <= 2 * nb; ++j) {
            // Block 3 sits nb rows further down in s. For example, with nb = 19, sub row 20 is row
            // 39 of s.
            const int I = i <= nb ? i : i + nb, J = j <= nb ? j : j + nb;
            sub.a(i, j) = s.a(I, J);
        }
    const int st = lm_pos(1, 1, lm, Mm);
    Out o;
    // The three block sizes follow M. The solve must equal LU on the two-block sub-matrix.
    hayspix3(t.M, nb, nb, nb, t.A.data(), t.mx.data(), t.in.data(), st, 2, 40, 1e-6f, o.nit, o.R,
             o.err);
    EXPECT_TRUE(near_exact(o.R, sub.exact(st), 1e-4)) << o.nit;
    // arbitrary values in the middle block change nothing
    Sys u = t;
    // Filling the middle block with NaN tests that it is never read. A single read would change
    // p.R.
    for (int i = nb + 1; i <= 2 * nb; ++i)
        for (int j = 1; j <= u.n; ++j) u.a(i, j) = u.a(j, i) = cplx(NAN, NAN);
    Out p;
    hayspix3(u.M, nb, nb, nb, u.A.data(), u.mx.data(), u.in.data(), st, 2, 40, 1e-6f, p.nit, p.R,
             p.err);
    EXPECT_EQ(p.R, o.R);
    // N2 = 0 on the sub-matrix: the same as hayspix
    Sys v = sub;
    // The sub-matrix has no middle block. With N2 = 0, hayspix3 must match hayspix in both value
    // and iteration count.
    v.list_all();
    Out q, r;
    hayspix3(v.M, nb, 0, nb, v.A.data(), v.mx.data(), v.in.data(), st, 2, 40, 1e-6f, q.nit, q.R,
             q.err);
    hayspix(v.M, v.n, v.A.data(), v.mx.data(), v.in.data(), st, 2, 40, 1e-6f, r.nit, r.R, r.err);
    EXPECT_EQ(q.R, r.R);
    EXPECT_EQ(q.nit, r.nit);
    // kmax = 1
    hayspix3(v.M, nb, 0, nb, v.A.data(), v.mx.data(), v.in.data(), st, 2, 1, 1e-6f, q.nit, q.R,
             q.err);
    // With kmax 1 the unit diagonal gives exactly 1 after one iteration.
    EXPECT_EQ(q.R, cplx(1, 0));
    EXPECT_EQ(q.nit, 1);
}

TEST(OuterBlockListRecursion, DimensionWarningsDiffer) {
    Sys s(1060, 2);
    s.a(1, 1) = s.a(2, 2) = cplx(1, 0);
    s.list_all();
    Out o;
    std::string a = korva_test::capture_stdout([&] {
        hayspi(1060, 2, s.A.data(), s.mx.data(), s.in.data(), 1, 2, 4, 1e-6f, o.nit, o.R, o.err);
    });
    std::string b = korva_test::capture_stdout([&] {
        hayspix3(1060, 1, 0, 1, s.A.data(), s.mx.data(), s.in.data(), 1, 2, 4, 1e-6f, o.nit, o.R,
                 o.err);
    });
    // The same declared size of 1060 draws no warning from hayspi, but does draw one from
    // hayspix3.
    EXPECT_EQ(a, "");
    EXPECT_EQ(b,
              "   ** WARNING IN SUBROUTINE \"HAYSPIX3\" ** \n   DIMENSION ERROR: INCREASE M_ TO    "
              "     1060\n");
}

// ---- haygen / haygenx -----------------------------------------------------------

TEST(GeneralDenseRecursion, FourSiteMatrixAgainstLU) {
    for (int lm : {3, 5}) {
        Sys s = multi_site(4, lm, 2, 612);
        for (int sites = 2; sites <= 4; ++sites) {
            // the leading sites of the stored matrix
            const int n = sites * dimlm(lm, 2);
            Sys lead(n, n);
            for (int i = 1; i <= n; ++i)
                for (int j = 1; j <= n; ++j) lead.a(i, j) = s.a(i, j);
            // lm_pos(1, -1, ...) is 2, the first l = 1 state of site 1.
            const int st = lm_pos(1, -1, lm, 2);
            Out o;
            // haygen gets the declared M = 612 but a smaller n. It must solve only the leading n x
            // n block.
            haygen(s.M, n, s.A.data(), st, 2, 40, 1e-6f, o.nit, o.R, o.err);
            EXPECT_TRUE(near_exact(o.R, lead.exact(st), 1e-4)) << "lm=" << lm << " sites=" << sites
                                                               << " nit=" << o.nit;
        }
    }
}

TEST(GeneralDenseRecursion, SmallCases) {
    Sys one(3, 1);
    one.a(1, 1) = cplx(2, 1);
    Out o;
    haygen(3, 1, one.A.data(), 1, 2, 40, 1e-6f, o.nit, o.R, o.err);
    EXPECT_EQ(o.nit, 1);
    EXPECT_EQ(o.err, 0.0f);
    // A 1 x 1 matrix gives 1/(2 + i) at once, with zero error.
    EXPECT_NEAR(std::abs(o.R - cplx(1, 0) / cplx(2, 1)), 0.0f, 1e-7f);
    const cplx a(1.2f, 0.1f), x(0.3f, 0.2f), y(-0.4f, 0.1f), d(0.9f, -0.2f);
    Sys t(2, 2);
    t.a(1, 1) = a;
    t.a(1, 2) = x;
    t.a(2, 1) = y;
    t.a(2, 2) = d;
    haygen(2, 2, t.A.data(), 1, 2, 40, 1e-6f, o.nit, o.R, o.err);
    // For 2 x 2, (A^-1)(1,1) = 1 / (a - x y / d).
    const cplx want = cplx(1, 0) / (a - x * y / d);
    EXPECT_NEAR(std::abs(o.R - want), 0.0f, 1e-6f);
    EXPECT_TRUE(near_exact(o.R, t.exact(1), 1e-6));
    // With kmax 1, haygen returns 1/a.
    haygen(2, 2, t.A.data(), 1, 2, 1, 1e-6f, o.nit, o.R, o.err);
    EXPECT_EQ(o.nit, 1);
    EXPECT_NEAR(std::abs(o.R - cplx(1, 0) / a), 0.0f, 1e-7f);
    // haygenx with kmax 1 returns exactly 1, not 1/a.
    haygenx(2, 2, t.A.data(), 1, 2, 1, 1e-6f, o.nit, o.R, o.err);
    EXPECT_EQ(o.nit, 1);
    EXPECT_EQ(o.R, cplx(1, 0));
}

TEST(TwoGroupDenseRecursion, TwoSiteMatrixAgreesWithHaygenAndLU) {
    for (int L : {4, 10, 16}) {
        const auto ta = tmat(L, 1.6f), tb = tmat(L, 2.1f);
        Sys s = two_site(L, 0, 4.0f, ta, tb);
        // the same matrix in a 50 x 50 declared array, as the three-body engine holds it
        Sys d(50, s.n);
        // Copying into a declared 50 x 50 array tests the leading-dimension handling. L = 16 gives
        // n = 34.
        for (int i = 1; i <= s.n; ++i)
            for (int j = 1; j <= s.n; ++j) d.a(i, j) = s.a(i, j);
        Out a, b;
        haygenx(50, s.n, d.A.data(), 2, 2, 40, 1e-6f, a.nit, a.R, a.err);
        haygen(50, s.n, d.A.data(), 2, 2, 40, 1e-6f, b.nit, b.R, b.err);
        EXPECT_TRUE(near_exact(a.R, s.exact(2), 2e-5)) << L;
        EXPECT_TRUE(near_exact(b.R, s.exact(2), 2e-5)) << L;
    }
}

// ---- hayxan, gsainv, gsaspi -------------------------------------------------------

TEST(TracedListRecursion, OneByOneAndTrace) {
    Sys one(2, 1);
    one.a(1, 1) = cplx(4, 0);
    one.list_all();
    Out o;
    // The last argument is the trace level. At 0 the expected result is simply 1/4.
    hayxan(2, 1, one.A.data(), one.mx.data(), one.in.data(), 1, 2, 40, 1e-6f, o.nit, o.R, o.err, 0);
    EXPECT_EQ(o.R, cplx(0.25f, 0));
    EXPECT_EQ(o.nit, 1);
    EXPECT_EQ(o.err, 0.0f);
    const cplx a(2, 0), x(0.5f, 0), y(0.5f, 0), d(1, 0);
    Sys t(2, 2);
    t.a(1, 1) = a;
    t.a(1, 2) = x;
    t.a(2, 1) = y;
    t.a(2, 2) = d;
    t.list_all();
    std::string out = korva_test::capture_stdout([&] {
        // At trace level 3 each step prints A(k), then B(k), and then the running S. For example,
        // S after A(2) is 1 / (2 - 0.5 x 0.5 / 1) = 4/7, about 0.5714286.
        hayxan(2, 2, t.A.data(), t.mx.data(), t.in.data(), 1, 2, 40, 0.0f, o.nit, o.R, o.err, 3);
    });
    EXPECT_EQ(
        out,
        "         A(  1) =     2.00000000    0.00000000     S=    0.50000000    0.00000000\n"
        "         B(  1) =     0.50000000    0.00000000\n"
        "         A(  2) =     1.00000000    0.00000000     S=    0.57142860    0.00000000\n");
    EXPECT_NEAR(o.R.real(), 1 / (2 - 0.25f), 1e-7f);
    EXPECT_EQ(o.err, 0.0f);
    EXPECT_EQ(o.nit, 2);
}

TEST(TracedListRecursion, ThreeSiteAgainstLU) {
    Sys s = multi_site(3, 4, 2, 1200);
    const int st = lm_pos(1, 0, 4, 2);
    Out o;
    hayxan(s.M, s.n, s.A.data(), s.mx.data(), s.in.data(), st, 2, 40, 1e-6f, o.nit, o.R, o.err, 0);
    EXPECT_TRUE(near_exact(o.R, s.exact(st), 1e-4)) << o.nit;
}

TEST(GaussSeidelIteration, SmallCases) {
    Sys dg(3, 3);
    dg.a(1, 1) = cplx(2, 0);
    dg.a(2, 2) = cplx(0, 4);
    dg.a(3, 3) = cplx(5, 0);
    Out o;
    // With a diagonal matrix, starting at row 2 gives 1/(4i) = -0.25i in two iterations with zero
    // error.
    gsainv(3, 3, dg.A.data(), 2, 2, 10, 1e-6f, o.nit, o.R, o.err);
    EXPECT_EQ(o.nit, 2);
    EXPECT_EQ(o.err, 0.0f);
    EXPECT_NEAR(std::abs(o.R - cplx(0, -0.25f)), 0.0f, 1e-7f);
    const cplx a(2, 0.1f), x(0.4f, 0), y(0.3f, 0.2f), d(1.5f, 0);
    Sys t(2, 2);
    t.a(1, 1) = a;
    t.a(1, 2) = x;
    t.a(2, 1) = y;
    t.a(2, 2) = d;
    gsainv(2, 2, t.A.data(), 1, 2, 200, 1e-7f, o.nit, o.R, o.err);
    // The cofactor formula gives (A^-1)(1,1) = d / (a d - x y).
    const cplx want = d / (a * d - x * y);
    EXPECT_NEAR(std::abs(o.R - want), 0.0f, 1e-6f);
    t.list_all();
    Out p;
    // gsaspi, which uses the lists, must give the same bits and iteration count as gsainv on the
    // dense array.
    gsaspi(2, 2, t.A.data(), t.mx.data(), t.in.data(), 1, 2, 200, 1e-7f, p.nit, p.R, p.err);
    EXPECT_EQ(p.R, o.R);
    EXPECT_EQ(p.nit, o.nit);
}

TEST(GaussSeidelIteration, DiagonallyDominantMatrixAgainstLU) {
    // a weakly scattering multi-site matrix: Gauss-Seidel converges there
    Sys s(40, 30);
    // Each off-diagonal term has magnitude at most sqrt(0.02^2 + 0.015^2) = 0.025. A row sum of at
    // most 29 x 0.025, about 0.73, keeps the matrix diagonally dominant.
    for (int i = 1; i <= 30; ++i)
        for (int j = 1; j <= 30; ++j)
            s.a(i, j) =
                i == j
                    ? cplx(1, 0)
                    : cplx(0.02f * std::sin(static_cast<float>(i * j)),
                           0.015f * std::cos(0.5f * static_cast<float>(i) + static_cast<float>(j)));
    s.list_all();
    Out a, b;
    gsainv(40, 30, s.A.data(), 7, 2, 100, 1e-7f, a.nit, a.R, a.err);
    gsaspi(40, 30, s.A.data(), s.mx.data(), s.in.data(), 7, 2, 100, 1e-7f, b.nit, b.R, b.err);
    EXPECT_TRUE(near_exact(a.R, s.exact(7), 1e-6));
    EXPECT_EQ(a.R, b.R);
}

TEST(GaussSeidelIteration, BoundedForSmallKmaxAndZeroDiagonal) {
    Sys s(2, 2);
    s.a(1, 1) = cplx(1, 0);
    s.a(1, 2) = cplx(3, 0);
    s.a(2, 1) = cplx(3, 0);
    s.a(2, 2) = cplx(1, 0);  // divergent sweeps
    Out o;
    // With off-diagonals of 3 the sweeps grow. A kmax of 0 with a kmin of 5 must still stop after
    // two iterations.
    gsainv(2, 2, s.A.data(), 1, 5, 0, 1e-7f, o.nit, o.R, o.err);
    EXPECT_EQ(o.nit, 2);
    s.a(2, 2) = cplx(0, 0);
    // A zero A(2,2) must give a finite result from both the dense and the listed solver.
    gsainv(2, 2, s.A.data(), 1, 2, 40, 1e-7f, o.nit, o.R, o.err);
    EXPECT_TRUE(std::isfinite(o.R.real()));
    s.list_all();
    gsaspi(2, 2, s.A.data(), s.mx.data(), s.in.data(), 1, 2, 40, 1e-7f, o.nit, o.R, o.err);
    EXPECT_TRUE(std::isfinite(o.R.real()));
}

TEST(ScaledComplexDivision, ScaledDivision) {
    const cplx a(3, -2), b(0.5f, 4);
    const cplx q = cdiv(a, b);
    EXPECT_NEAR(std::abs(q - a / b), 0.0f, 1e-6f);
    EXPECT_NEAR(std::abs(cdiv(a, cplx(4, 0.5f)) - a / cplx(4, 0.5f)), 0.0f, 1e-6f);
    // Dividing by zero must return 0 rather than infinity or NaN.
    EXPECT_EQ(cdiv(a, cplx(0, 0)), cplx(0, 0));
}

// ---- lists kept for several solves of one matrix -------------------------------

// Solves with kept lists give the very bits of separate solves, for every
// start channel, hayspi and hayspix3 interleaved as an engine calls them;
// a list fault is reported by every call as before.
TEST(SolverListReuse, SameBitsAndMessagesAsSeparateCalls) {
    // nb = dimlm(5, 2) = 24, so three sites give n = 72.
    const int lm = 5, Mmax = 2, nb = dimlm(lm, Mmax);
    Sys s = multi_site(3, lm, Mmax, 957);
    const int starts[3] = {lm_pos(1, 0, lm, Mmax), lm_pos(1, 1, lm, Mmax), lm_pos(2, -1, lm, Mmax)};
    // For each start, hayspi and then hayspix3 run on the same matrix, alternating as an engine
    // would call them.
    auto solve_all = [&](std::vector<Out>& out) {
        out.clear();
        for (int st : starts) {
            Out a, b;
            hayspi(s.M, s.n, s.A.data(), s.mx.data(), s.in.data(), st, 2, 40, 1e-7f, a.nit, a.R,
                   a.err);
            hayspix3(s.M, nb, nb, nb, s.A.data(), s.mx.data(), s.in.data(), st, 2, 40, 1e-7f, b.nit,
                     b.R, b.err);
            out.push_back(a);
            out.push_back(b);
        }
    };
    std::vector<Out> plain, kept;
    solve_all(plain);
    {
        // The kept lists last only for the lifetime of reuse. The first solve_all inside its scope
        // runs without them.
        const ListReuse reuse;
        solve_all(kept);
    }
    ASSERT_EQ(plain.size(), kept.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // R is a complex<float> of 8 bytes, so bit_cast compares it exactly, bit for bit, without
        // a tolerance.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(plain[i].R), std::bit_cast<std::uint64_t>(kept[i].R))
            << i;
        EXPECT_EQ(plain[i].nit, kept[i].nit) << i;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(plain[i].err),
                  std::bit_cast<std::uint32_t>(kept[i].err))
            << i;
    }
    // A list entry outside the matrix: one warning per call either way.
    s.in[cm(2, 1, s.M)] = s.n + 7;
    // Row 2's first list entry now points at n + 7, outside the matrix. Every call must warn about
    // it again, whether or not the lists are kept.
    std::string sep, with;
    sep = korva_test::capture_stdout([&] { solve_all(plain); });
    with = korva_test::capture_stdout([&] {
        const ListReuse reuse;
        solve_all(kept);
    });
    EXPECT_NE(sep.find("OUTSIDE THE MATRIX IGNORED"), std::string::npos);
    // The captured output with kept lists must match the separate calls exactly, including the
    // number of warnings.
    EXPECT_EQ(sep, with);
    for (std::size_t i = 0; i < plain.size(); ++i)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(plain[i].R), std::bit_cast<std::uint64_t>(kept[i].R))
            << i;
}
