// Propagator matrices: closed low-order elements, the off-axis identity
// G((l,m),(0,0)) = -sqrt(4 pi) y(l,m) h(l), agreement of the axial, planar
// and general builders where they describe the same bond, rotation
// covariance, and the caches.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include "signal/toolkit/hankel_legendre.h"
#include "signal/toolkit/propagators.h"
#include "common/testing/korva_test.h"

using namespace korva;

namespace {

const cplx K(1.3f, 0.08f);
const float RR = 4.7f;

cplx hfac(int l, cplx k = K, float r = RR) {
    const cplx rho = k * r;
    return std::exp(cplx(0, 1) * rho) * hank(rho, l, static_cast<float>(l * (l + 1))) / rho;
}

std::vector<float> ytab(double z, int lm) {
    int lmax = 2 * lm;
    std::vector<double> d(static_cast<std::size_t>((lmax + 1) * (lmax + 1)));
    legendre(z, static_cast<int>(d.size()), lmax, d.data());
    return std::vector<float>(d.begin(), d.end());
}

struct Mat {
    int n;
    std::vector<cplx> a;
    explicit Mat(int nn) : n(nn), a(static_cast<std::size_t>(nn * nn), cplx(-9, -9)) {}
    cplx& operator()(int i, int j) { return a[cm(i, j, n)]; }
};

::testing::AssertionResult close(cplx a, cplx b, float tol) {
    if (std::abs(a - b) <= tol * std::max(1.0f, std::abs(b))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " vs " << b;
}

}  // namespace

// A first call with lmax 0 and projection 0 fills the coefficient cache, prints one line and
// writes only G[0]. Resetting first makes sure that this line appears, because the cache is shared
// by every test.
TEST(AxialPropagators, CoefficientLinesAndLmaxZero) {
    reset_toolkit_state();
    std::vector<cplx> G(36 * 36, cplx(-9, -9));
    std::string out = korva_test::capture_stdout([&] { prop0(35, 0, 0, K, RR, G.data()); });
    EXPECT_EQ(out, " >>>>    9139 COEFF.    COMPUTED   Lmax =   0  M0 =   0        <<<<\n");
    // With lmax 0 only the (0,0) element exists, and it is -h(0). This follows from the off-axis
    // identity with y(0,0) = 1/sqrt(4 pi).
    EXPECT_TRUE(close(G[0], -hfac(0), 1e-6f));
    EXPECT_EQ(G[1], cplx(-9, -9));  // l above lmax untouched
    // A second call with the same projection and a larger lmax prints nothing. The fill made by
    // the first call already covers lmax 5.
    out = korva_test::capture_stdout([&] { prop0(35, 5, 0, K, RR, G.data()); });
    EXPECT_EQ(out, "");
    out = korva_test::capture_stdout([&] {
        // Of the three projections, -1 and 2 each print a fill line, and +1 then prints nothing.
        // Projections +1 and -1 therefore share one fill.
        prop0(35, 4, -1, K, RR, G.data());
        prop0(35, 4, 2, K, RR, G.data());
        prop0(35, 4, 1, K, RR, G.data());
    });
    EXPECT_EQ(out, " >>>>    9102 COEFF.    COMPUTED   Lmax =   4  M0 =  -1        <<<<\n"
                   " >>>>    9030 COEFF.    COMPUTED   Lmax =   4  M0 =   2        <<<<\n");
}

TEST(AxialPropagators, FirstColumnIsTheOffAxisIdentityOnTheAxis) {
    // at z = 1 only m = 0 survives: G(l, 0) = -sqrt(4 pi) y(l, 0) h(l) = -sqrt(2l+1) h(l)
    std::vector<cplx> G(36 * 36);
    // Filling the whole 36 x 36 table (LD 35, lmax 35) checks every l that the table can hold.
    prop0(35, 35, 0, K, RR, G.data());
    for (int l = 0; l <= 35; ++l) {
        const cplx want = -std::sqrt(2.0f * static_cast<float>(l) + 1.0f) * hfac(l);
        // G[l] is element (l, 0) of the column-major array with leading dimension 36. Its expected
        // value is -sqrt(2l+1) h(l); for example, l = 3 gives -sqrt(7) h(3).
        EXPECT_TRUE(close(G[static_cast<std::size_t>(l)], want, 2e-5f)) << l;
        // G[l*36] is element (0, l). The first row must match the first column bit for bit, not
        // only within the tolerance.
        EXPECT_EQ(G[static_cast<std::size_t>(l * 36)], G[static_cast<std::size_t>(l)]);
    }
}

TEST(AxialPropagators, ProjectionSymmetries) {
    // LD 24 gives a leading dimension of 25, so element (l, lp) sits at l + 25 lp.
    const int LD = 24;
    std::vector<cplx> Gp(25 * 25), Gm(25 * 25), G2(25 * 25, cplx(-9, -9));
    prop0(LD, 12, 1, K, RR, Gp.data());
    prop0(LD, 12, -1, K, RR, Gm.data());
    for (int l = 0; l <= 12; ++l)
        for (int lp = 0; lp <= 12; ++lp) {
            const std::size_t i = static_cast<std::size_t>(l + lp * 25);
            // Projections +1 and -1 must give bit-identical matrices. The matrix must also be
            // exactly symmetric in (l, lp).
            EXPECT_EQ(Gp[i], Gm[i]);
            EXPECT_EQ(Gp[i], Gp[static_cast<std::size_t>(lp + l * 25)]);
        }
    // For projection 2, every element with l < 2 or lp < 2 must be exactly zero, because no state
    // there has |m| = 2. Element (2, 2) is the first one that is non-zero.
    prop0(LD, 12, 2, K, RR, G2.data());
    for (int l = 0; l <= 12; ++l)
        for (int lp = 0; lp <= 1; ++lp) {
            EXPECT_EQ(G2[static_cast<std::size_t>(l + lp * 25)], cplx(0, 0));
            EXPECT_EQ(G2[static_cast<std::size_t>(lp + l * 25)], cplx(0, 0));
        }
    EXPECT_NE(G2[static_cast<std::size_t>(2 + 2 * 25)], cplx(0, 0));
}

TEST(AxialPropagators, LimitsNeverWriteBeyondTheMatrix) {
    // The 6 x 6 matrix for LD 5 is followed by four sentinel entries. These show whether the
    // builder wrote past the matrix.
    std::vector<cplx> G(6 * 6 + 4, cplx(-9, -9));
    // Asking for lmax 40 with LD 5 must print a warning that names 40. The guard entries must keep
    // their sentinel.
    std::string out = korva_test::capture_stdout([&] { prop0(5, 40, 0, K, RR, G.data()); });
    EXPECT_NE(
        out.find(" WARNING IN SUBROUTINE \"PROP0\" PARAMETER LMAX MUST BE           40  AT LEAST"),
        std::string::npos)
        << out;
    for (int i = 36; i < 40; ++i) EXPECT_EQ(G[static_cast<std::size_t>(i)], cplx(-9, -9));
    // Projection 3 with lmax 3 must also produce a message naming PROP0. This is the same
    // projection that the readying test calls "beyond its table and projection".
    out = korva_test::capture_stdout([&] { prop0(5, 3, 3, K, RR, G.data()); });
    EXPECT_NE(out.find("PROP0"), std::string::npos);
}

TEST(ChannelCounts, Sizes) {
    // dimlm(L, M) counts 2 min(l, M) + 1 states for each l from 0 to L. For example, dimlm(35, 3)
    // = 1 + 3 + 5 + 33 x 7 = 240, and dimlm(24, 7) = 64 + 17 x 15 = 319.
    EXPECT_EQ(dimlm(35, 3), 240);
    EXPECT_EQ(dimlm(2, 5), 9);
    EXPECT_EQ(dimlm(24, 7), 319);
    EXPECT_EQ(dimlm(22, 6), 257);
    int n = 0;
    // The overload with three arguments returns the count through its last argument.
    dimlm(0, 0, n);
    EXPECT_EQ(n, 1);
    // lm_pos numbers the states from 1, l by l, with m running from -min(l, M) up to +min(l, M).
    // So (1, -1) is state 2, and the last state (24, 7) is state 319.
    EXPECT_EQ(lm_pos(0, 0, 24, 7), 1);
    EXPECT_EQ(lm_pos(1, -1, 24, 7), 2);
    EXPECT_EQ(lm_pos(24, 7, 24, 7), 319);
    EXPECT_EQ(lm_pos(8, -7, 24, 7), 65);  // first state after l = 7 (64 states)
}

TEST(OffAxisPropagators, FirstCallFillsToTheTableLimit) {
    // a small first call, then a larger one: same matrix as a fresh run that
    // starts with the larger call
    const int lm = 10, M = 3, n = dimlm(lm, M);
    // The table is built for LM 24, so it covers l up to 48, with 49 x 49 entries. Every prop2
    // call below uses that LM.
    const auto y = ytab(0.37, 24);
    Mat a(n), b(n);
    reset_toolkit_state();
    std::string out = korva_test::capture_stdout([&] {
        Mat s(dimlm(2, M));
        // The first call asks only for lmax 2, but it fills the cache to the table limit. The
        // second call, with lmax 10, therefore adds no line. The single line shows the lmax of the
        // call that did the fill.
        prop2(24, s.n, 2, M, K, RR, y.data(), s.a.data());
        prop2(24, n, lm, M, K, RR, y.data(), a.a.data());
    });
    EXPECT_EQ(korva_test::count_of(out, "COEFF."), 1);
    EXPECT_NE(out.find("Lmax =   2"), std::string::npos) << out;
    reset_toolkit_state();
    korva_test::capture_stdout([&] { prop2(24, n, lm, M, K, RR, y.data(), b.a.data()); });
    // The matrix must be bit-identical to one built after a reset by the larger call alone. So the
    // earlier small fill leaves no trace in the values.
    EXPECT_EQ(a.a, b.a);
}

TEST(OffAxisPropagators, OffAxisIdentity) {
    const int lm = 12, M = 4, n = dimlm(lm, M);
    // These z values cover a bond above the plane, one below it, and one very close to the axis.
    for (double z : {0.83, -0.41, 0.9976}) {
        const auto y = ytab(z, 24);
        Mat g(n);
        korva_test::capture_stdout([&] { prop2(24, n, lm, M, K, RR, y.data(), g.a.data()); });
        for (int l = 0; l <= lm; ++l)
            for (int m = -std::min(l, M); m <= std::min(l, M); ++m) {
                const cplx want = -std::sqrt(4.0f * 3.1415927f) *
                                  y[static_cast<std::size_t>(l * (l + 1) + m)] * hfac(l);
                // Column 1 and row 1 belong to state (0,0), since lm_pos(0, 0, ...) is 1. Both
                // must carry the same identity value.
                const int P = lm_pos(l, m, lm, M);
                EXPECT_TRUE(close(g(P, 1), want, 2e-5f)) << l << " " << m << " z=" << z;
                EXPECT_TRUE(close(g(1, P), want, 2e-5f)) << l << " " << m;
            }
        // prop3 at azimuth phi: the same element times e^{-i m phi} (and e^{+i m phi} transposed)
        const float phi = 0.7f;
        Mat g3(n);
        // prop3 takes the same y table and differs only in the azimuth, phi = 0.7.
        korva_test::capture_stdout([&] { prop3(24, n, lm, M, K, RR, y.data(), phi, g3.a.data()); });
        for (int l = 0; l <= lm; ++l)
            for (int m = -std::min(l, M); m <= std::min(l, M); ++m) {
                const cplx base = -std::sqrt(4.0f * 3.1415927f) *
                                  y[static_cast<std::size_t>(l * (l + 1) + m)] * hfac(l);
                // e is e^{i m phi}. For example, m = -2 gives an angle of -1.4.
                const cplx e(std::cos(static_cast<float>(m) * phi),
                             std::sin(static_cast<float>(m) * phi));
                const int P = lm_pos(l, m, lm, M);
                // The column for (0,0) picks up conj(e), and the row picks up e. The tolerance is
                // looser than for prop2 because of the extra phase arithmetic.
                EXPECT_TRUE(close(g3(P, 1), base * std::conj(e), 3e-5f)) << l << " " << m;
                EXPECT_TRUE(close(g3(1, P), base * e, 3e-5f)) << l << " " << m;
            }
    }
}

TEST(OffAxisPropagators, Prop2EqualsProp3AtZeroAzimuth) {
    const int lm = 14, M = 5, n = dimlm(lm, M);
    const auto y = ytab(-0.62, 24);
    Mat g2(n), g3(n);
    korva_test::capture_stdout([&] {
        prop2(24, n, lm, M, K, RR, y.data(), g2.a.data());
        // At azimuth 0 the phase factors are all 1, so prop3 must reproduce prop2 to within 1e-6
        // relative.
        prop3(24, n, lm, M, K, RR, y.data(), 0.0f, g3.a.data());
    });
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) EXPECT_TRUE(close(g2(i, j), g3(i, j), 1e-6f)) << i << " " << j;
}

TEST(OffAxisPropagators, RotationCovarianceOfProp3) {
    // turning the bond by phi about the axis multiplies (l m, l' m') by e^{-i(m-m')phi}
    const int lm = 10, M = 4, n = dimlm(lm, M);
    const auto y = ytab(0.3, 24);
    const float phi = 2.1f;
    Mat g2(n), g3(n);
    korva_test::capture_stdout([&] {
        prop2(24, n, lm, M, K, RR, y.data(), g2.a.data());
        prop3(24, n, lm, M, K, RR, y.data(), phi, g3.a.data());
    });
    for (int l = 0; l <= lm; ++l)
        for (int m = -std::min(l, M); m <= std::min(l, M); ++m)
            for (int lp = 0; lp <= lm; ++lp)
                for (int mp = -std::min(lp, M); mp <= std::min(lp, M); ++mp) {
                    const int P = lm_pos(l, m, lm, M), Q = lm_pos(lp, mp, lm, M);
                    // Worked example: m = 2, mp = -1 and phi = 2.1 give an angle of -6.3, so the
                    // factor is e^{-6.3 i}.
                    const float a = -static_cast<float>(m - mp) * phi;
                    const cplx want = g2(P, Q) * cplx(std::cos(a), std::sin(a));
                    EXPECT_TRUE(close(g3(P, Q), want, 5e-5f)) << l << m << " " << lp << mp;
                }
}

TEST(OffAxisPropagators, AxialBuildersAgree) {
    // prop1, prop2 at z = 1 and prop0 per projection describe the same bond
    const int lm = 12, M = 2, n = dimlm(lm, M);
    // A z of 1 puts the bond on the axis, which is what prop1 builds without any table.
    const auto y = ytab(1.0, 24);
    Mat g1(n), g2(n);
    std::vector<cplx> G0(25 * 25);
    korva_test::capture_stdout([&] {
        prop1(n, lm, M, K, RR, g1.a.data());
        prop2(24, n, lm, M, K, RR, y.data(), g2.a.data());
    });
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) EXPECT_TRUE(close(g1(i, j), g2(i, j), 3e-5f)) << i << " " << j;
    for (int m0 = -2; m0 <= 2; ++m0) {
        // prop0 writes one projection's block with leading dimension 25. Each entry (l, lp) with l
        // and lp at least |m0| must equal the prop1 entry at (l, m0), (lp, m0).
        prop0(24, lm, m0, K, RR, G0.data());
        for (int l = std::abs(m0); l <= lm; ++l)
            for (int lp = std::abs(m0); lp <= lm; ++lp)
                EXPECT_TRUE(close(g1(lm_pos(l, m0, lm, M), lm_pos(lp, m0, lm, M)),
                                  G0[static_cast<std::size_t>(l + lp * 25)], 2e-5f))
                    << l << " " << lp << " " << m0;
    }
}

TEST(OffAxisPropagators, SmallCases) {
    // The reset forces prop1 to do its own fill, so its line can be checked.
    reset_toolkit_state();
    Mat g(1);
    const auto y = ytab(0.5, 24);
    std::string out = korva_test::capture_stdout([&] { prop1(1, 0, 0, K, RR, g.a.data()); });
    // the cache holds every l up to 24 (2925 coefficients at Mmax 0); the
    // line shows the lmax of the call that filled it
    EXPECT_EQ(out, " >>>>    2925 COEFF.    COMPUTED   Lmax =   0                  <<<<\n");
    EXPECT_TRUE(close(g(1, 1), -hfac(0), 1e-6f));
    Mat h(1);
    // With lmax 0, prop2 gives only the (0,0) element, -sqrt(4 pi) y[0] h(0). Here y[0] is the l =
    // 0, m = 0 entry at index l(l+1) + m = 0.
    korva_test::capture_stdout([&] { prop2(24, 1, 0, 0, K, RR, y.data(), h.a.data()); });
    EXPECT_TRUE(close(h(1, 1), -std::sqrt(4 * 3.1415927f) * y[0] * hfac(0), 1e-6f));
    // Mmax above lp: no element for |m| > lp in prop1
    const int n = dimlm(3, 3);
    // With lmax 3 and Mmax 3 the basis has dimlm(3, 3) = 16 states.
    Mat a(n);
    korva_test::capture_stdout([&] { prop1(n, 3, 3, K, RR, a.a.data()); });
    // On the axis only equal projections couple. Entries with m different from m' are exactly
    // zero, while (3,2),(2,2) is not.
    EXPECT_EQ(a(lm_pos(3, 3, 3, 3), lm_pos(1, 1, 3, 3)), cplx(0, 0));
    EXPECT_EQ(a(lm_pos(3, 2, 3, 3), lm_pos(2, -2, 3, 3)), cplx(0, 0));
    EXPECT_NE(a(lm_pos(3, 2, 3, 3), lm_pos(2, 2, 3, 3)), cplx(0, 0));
}

TEST(OffAxisPropagators, LimitsNeverWriteBeyondTheMatrix) {
    const auto y = ytab(0.5, 24);
    // dimlm(5, 2) is 24, which is more than the declared size of 10. The call must print a message
    // naming PROP2 and leave the last entry with its sentinel.
    Mat g(10);
    std::string out =
        korva_test::capture_stdout([&] { prop2(24, 10, 5, 2, K, RR, y.data(), g.a.data()); });
    EXPECT_NE(out.find("PROP2"), std::string::npos);
    EXPECT_EQ(g(10, 10), cplx(-9, -9));
    // dimlm(24, 1) = 73. The lmax asked for, 30, is above the 24 the builders serve, so a warning
    // naming 30 is expected.
    const int n = dimlm(24, 1);
    Mat big(n);
    out = korva_test::capture_stdout([&] { prop1(n, 30, 1, K, RR, big.a.data()); });
    EXPECT_NE(
        out.find(" WARNING IN SUBROUTINE \"PROP1\" PARAMETER LMAX MUST BE           30  AT LEAST"),
        std::string::npos)
        << out;
    // theta factors only up to 2 LM: lmax is cut to LM
    std::vector<float> ys(25 * 25, 0.1f);
    // The 25 x 25 table only reaches l = 24 = 2 x 12. Asking for lmax 14 with LM 12 must produce a
    // message containing "LM =".
    Mat s(dimlm(12, 1));
    out = korva_test::capture_stdout([&] { prop2(12, s.n, 14, 1, K, RR, ys.data(), s.a.data()); });
    EXPECT_NE(out.find("LM ="), std::string::npos) << out;
}

// A packed matrix holds the very values of the declared layout's leading
// block, at the order of the l-limit actually served (a limit above 24, or
// above LM's theta factors, is cut first); nothing beyond that order is
// written, and a call that writes nothing says so.
TEST(OffAxisPropagators, PackedLayoutHoldsTheDeclaredBlock) {
    const auto y = ytab(0.3, 24);
    // Every case builds into a declared 319 x 319 array, the size of dimlm(24, 7).
    const int N = dimlm(24, 7);
    struct Case {
        int kind, LM, lmax, mmax, served;
    };
    // served is the l-limit that is actually built. lmax 30 is cut to 24, and LM 8 cuts lmax 11 to
    // 8. An mmax of -1 is counted as 0. For example, {1, 24, 9, 3} gives a packed size of dimlm(9,
    // 3) = 9 + 7 x 7 = 58.
    const Case cases[] = {{1, 24, 0, 0, 0},  {1, 24, 9, 3, 9},   {2, 24, 6, 7, 6},
                          {3, 24, 11, 2, 11}, {3, 8, 11, 2, 8},  {1, 24, 30, 1, 24},
                          {2, 24, 5, -1, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "prop" << c.kind << " lmax " << c.lmax << " mmax "
                                          << c.mmax);
        Mat d(N);
        std::vector<cplx> p(static_cast<std::size_t>(N) * N, cplx(-9, -9));
        // The builder returns the leading dimension it used. Its stdout is swallowed because only
        // the matrices are compared here.
        auto build = [&](cplx* g, PropLayout lay) {
            int ld = 0;
            korva_test::capture_stdout([&] {
                if (c.kind == 1) ld = prop1(N, c.lmax, c.mmax, K, RR, g, lay);
                else if (c.kind == 2) ld = prop2(c.LM, N, c.lmax, c.mmax, K, RR, y.data(), g, lay);
                else ld = prop3(c.LM, N, c.lmax, c.mmax, K, RR, y.data(), 0.7f, g, lay);
            });
            return ld;
        };
        EXPECT_EQ(build(d.a.data(), PropLayout::Declared), N);
        const int ld = build(p.data(), PropLayout::Packed);
        // A packed build must report dimlm(served, max(mmax, 0)) as its leading dimension, not N.
        ASSERT_EQ(ld, dimlm(c.served, std::max(c.mmax, 0)));
        for (int j = 1; j <= ld; ++j)
            for (int i = 1; i <= ld; ++i) ASSERT_EQ(p[cm(i, j, ld)], d(i, j)) << i << "," << j;
        // The first entry after the ld x ld block must keep its sentinel.
        EXPECT_EQ(p[static_cast<std::size_t>(ld) * ld], cplx(-9, -9));
    }
    std::vector<cplx> g(4, cplx(-9, -9));
    // An lmax of -1 builds nothing. The call must return 0 and leave g untouched.
    EXPECT_EQ(prop1(2, -1, 0, K, RR, g.data(), PropLayout::Packed), 0);
    EXPECT_EQ(g[0], cplx(-9, -9));
}

// Readying a builder before the points run on several threads: the same
// lines and cache fills as a call with those arguments (warnings and
// dimension messages included), no matrix; the points' calls then print
// nothing more and build the same matrices as in a run that never readied.
TEST(PropagatorCaches, ReadyDoesWhatACallDoesButTheMatrix) {
    const auto y = ytab(0.37, 24);
    const int M = 3;
    struct Case {
        const char* what;
        std::function<void()> ready;
        std::function<void(std::vector<cplx>&)> call;  // the same arguments
        std::function<void(std::vector<cplx>&)> later; // a point's call
    };
    // n = dimlm(10, 3) = 1 + 3 + 5 + 8 x 7 = 65.
    const int n = dimlm(10, M);
    // Each case pairs a ready with the full call it stands for. It also has a later call with a
    // smaller lmax or another projection, of the kind each point makes.
    const Case cases[] = {
        {"prop0", [] { prop0_ready(35, 6, 1); },
         [](std::vector<cplx>& g) { prop0(35, 6, 1, K, RR, g.data()); },
         [](std::vector<cplx>& g) { prop0(35, 4, 1, K, RR, g.data()); }},
        {"prop0 beyond its table and projection", [] { prop0_ready(35, 40, 3); },
         [](std::vector<cplx>& g) { prop0(35, 40, 3, K, RR, g.data()); },
         [](std::vector<cplx>& g) { prop0(35, 4, 0, K, RR, g.data()); }},
        {"prop1", [&] { prop1_ready(n, 10, M); },
         [&](std::vector<cplx>& g) { prop1(n, 10, M, K, RR, g.data()); },
         [&](std::vector<cplx>& g) { prop1(n, 7, M, K, RR, g.data()); }},
        {"prop2", [&] { prop2_ready(24, n, 10, M); },
         [&](std::vector<cplx>& g) { prop2(24, n, 10, M, K, RR, y.data(), g.data()); },
         [&](std::vector<cplx>& g) { prop2(24, n, 8, M, K, RR, y.data(), g.data()); }},
        {"prop3 with a basis above its matrix", [&] { prop3_ready(24, 4, 10, M); },
         [&](std::vector<cplx>& g) { prop3(24, 4, 10, M, K, RR, y.data(), 0.4f, g.data()); },
         [&](std::vector<cplx>& g) { prop3(24, n, 8, M, K, RR, y.data(), 0.4f, g.data()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer is large enough for either prop0's 36 x 36 block or an n x n matrix. fresh
        // and untouched start as copies of the same sentinel fill.
        std::vector<cplx> g(36 * 36 + n * n, cplx(-9, -9)), fresh = g, untouched = g;
        reset_toolkit_state();
        // Each run starts from a reset. This way readying and the full call are compared from the
        // same empty caches.
        const std::string by_call = korva_test::capture_stdout([&] { c.call(g); });
        reset_toolkit_state();
        const std::string by_ready = korva_test::capture_stdout(c.ready);
        EXPECT_EQ(by_ready, by_call);
        // A ready must itself print its lines; an empty output would hide the missing fill.
        EXPECT_NE(by_ready, "");
        std::vector<cplx> after = untouched;
        const std::string point = korva_test::capture_stdout([&] { c.later(after); });
        reset_toolkit_state();
        korva_test::capture_stdout([&] { c.later(fresh); });
        // The point's matrix must be the same whether or not the caches were readied first.
        EXPECT_EQ(after, fresh);
        // After a full call the point's call prints what it prints after readying.
        reset_toolkit_state();
        korva_test::capture_stdout([&] { c.call(g); });
        // After a full call, the same point call must print exactly what it printed after
        // readying.
        EXPECT_EQ(korva_test::capture_stdout([&] { c.later(g); }), point);
    }
}
