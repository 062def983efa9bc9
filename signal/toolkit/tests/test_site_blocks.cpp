// Block products and lockstep site solvers against the scalar code they
// replace, bit for bit (memcmp): the products against the dense column
// sweep and transposed dot products, the solvers against haygen, hayspi and
// hayspix3 called once per start channel.  Matrices: random site blocks
// with the unit and axial zeros, and blocks built from the propagators and
// t-matrices as the engines build them.  Each vector width is checked.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "signal/toolkit/cproducts.h"
#include "signal/toolkit/hankel_legendre.h"
#include "signal/toolkit/propagators.h"
#include "signal/toolkit/recursion.h"

using namespace korva;

namespace {

// Compares raw bytes rather than using ==, so +0.0 and -0.0 count as different and the sign of a
// zero result must match too; this is why vec plants zeros of both signs.
bool same_bits(const cplx* a, const cplx* b, int n) {
    return std::memcmp(a, b, sizeof(cplx) * static_cast<std::size_t>(n)) == 0;
}
// Scalar overloads compare copies of the two values byte for byte, for single solver results and
// single vector entries.
bool same_bits(cplx a, cplx b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// m of each position of the basis l = 0.., |m| <= min(l, mm).
std::vector<int> projections(int lmax, int mm) {
    std::vector<int> m;
    for (int l = 0; l <= lmax; ++l)
        for (int q = -std::min(l, mm); q <= std::min(l, mm); ++q) m.push_back(q);
    return m;
}

// A site-block matrix of leading dimension ld with its transpose (leading
// dimension extent): unit diagonal blocks, axial blocks zero off equal m,
// other blocks filled by fill(i, j).  Unread entries are exactly zero.
struct Blocks {
    // mof is assigned in the constructor body, not in the initializer list, because mof is
    // declared after sh and is initialized later; the shape then points into this object's own m
    // list.
    SiteBlockShape sh;
    // ld may exceed n, so A has padding rows and columns beyond the sites; n is the summed site
    // extent.
    int ld = 0, n = 0;
    // A is column-major ld by ld. AT is its n by n transpose with leading dimension n, so the
    // transposed product also runs on a matrix with no padding.
    std::vector<cplx> A, AT;
    std::vector<int> mof;
    template <class Fill>
    Blocks(const SiteBlockShape& shape, int LD, const std::vector<int>& m, Fill fill)
        : sh(shape), ld(LD), n(shape.extent()), mof(m) {
        sh.mof = mof.data();
        // Zero-filling first makes the padding and every skipped axial entry exactly zero, so a
        // product that reads them could only add zeros.
        A.assign(static_cast<std::size_t>(ld) * static_cast<std::size_t>(ld), cplx(0, 0));
        for (int I = 0; I < sh.nsites; ++I)
            for (int J = 0; J < sh.nsites; ++J)
                for (int p = 0; p < sh.size[I]; ++p)
                    for (int q = 0; q < sh.size[J]; ++q) {
                        const int i = sh.off[I] + p, j = sh.off[J] + q;
                        cplx v(0, 0);
                        if (I == J) v = p == q ? cplx(1, 0) : cplx(0, 0);
                        else if (!sh.is_axial(I, J) || mof[static_cast<std::size_t>(p)] == mof[static_cast<std::size_t>(q)])
                            v = fill(I, J, p, q);
                        // Global row i and column j are stored column-major: element (i, j) sits
                        // at i + j * ld.
                        A[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(ld)] = v;
                    }
        // Only the first n rows and columns are transposed, so AT drops A's padding.
        AT.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), cplx(0, 0));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                AT[static_cast<std::size_t>(j) + static_cast<std::size_t>(i) * static_cast<std::size_t>(n)] =
                    A[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(ld)];
    }
};

// Makes a uniform layout with no m list attached; Blocks sets the m pointer later, and axial is
// overwritten with the mask given.
SiteBlockShape uniform(int nd, int sites, unsigned axial) {
    SiteBlockShape sh = SiteBlockShape::uniform(nd, sites, nullptr);
    sh.axial = axial;
    return sh;
}
// This is the axial mask the tests pass when the bond of sites 0 and 1 is marked axial. The
// meaning of each bit is whatever SiteBlockShape::is_axial reads.
constexpr unsigned AXIAL01 = (1u << 1) | (1u << 4);

// The lambda ignores its indices and draws two numbers per filled entry in Blocks' loop order. The
// same seed and shape therefore rebuild the same matrix, but a change in which entries are filled
// shifts every later value.
Blocks random_blocks(const SiteBlockShape& sh, int ld, const std::vector<int>& m, unsigned seed,
                     float scale) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-scale, scale);
    return Blocks(sh, ld, m, [&](int, int, int, int) { return cplx(u(rng), u(rng)); });
}

// Blocks as the four-body engine builds them: the bond of sites 0 and 1
// along the axis (prop1), the others of any direction (prop3), times the
// t-matrix of the column's site and l, with the parity sign of the mirrored
// block.
Blocks engine_blocks(int lmax, int mm, int sites, int ld) {
    // lof below runs parallel to m and holds the l of each position, so the t-matrix and the
    // parity sign can be looked up by position.
    const std::vector<int> m = projections(lmax, mm);
    const int nd = static_cast<int>(m.size());
    std::vector<int> lof;
    for (int l = 0; l <= lmax; ++l)
        for (int q = -std::min(l, mm); q <= std::min(l, mm); ++q) lof.push_back(l);
    // NG is the leading dimension of the propagator arrays g1 and g3, so each site size must stay
    // below 120 for the r and c indices in the fill. For example, lmax 7 with mm 2 gives 34
    // positions.
    const int NG = 120;
    std::vector<cplx> g1(NG * NG), g3(NG * NG);
    std::vector<double> yd(static_cast<std::size_t>((2 * PROP_LMAX + 1) * (2 * PROP_LMAX + 1)));
    std::vector<float> y(yd.size());
    double z = 0.3;
    int lt = 2 * lmax;
    // The library calls may print, so their output is captured to keep the test log clean.
    korva_test::capture_stdout([&] {
        // Legendre values are computed in double at z = 0.3 up to degree lt = 2 * lmax, then
        // narrowed to float because prop3 takes float input.
        legendre(z, static_cast<int>(yd.size()), lt, yd.data());
        for (std::size_t i = 0; i < yd.size(); ++i) y[i] = static_cast<float>(yd[i]);
        prop1(NG, lmax, mm, cplx(1.3f, 0.05f), 4.8f, g1.data());
        prop3(PROP_LMAX, NG, lmax, mm, cplx(1.3f, 0.05f), 5.6f, y.data(), 0.7f, g3.data());
    });
    // This is a made-up t-matrix that varies with site and l. For example, site 0 and l = 0 give d
    // = 1.1, and the result is (cos 1.1 sin 1.1, sin² 1.1).
    auto t = [&](int site, int l) {
        const float d = 1.1f / static_cast<float>(1 + l * l) + 0.1f * static_cast<float>(site);
        return cplx(std::cos(d) * std::sin(d), std::sin(d) * std::sin(d));
    };
    SiteBlockShape sh = uniform(nd, sites, AXIAL01);
    return Blocks(sh, ld, m, [&](int I, int J, int p, int q) {
        const std::vector<cplx>& g = (I + J == 1) ? g1 : g3;
        const int r = std::min(p, q), c = std::max(p, q);  // upper triangle, mirrored
        // The product uses the t-matrix of the column's site J at the column position's l.
        cplx v = g[static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * NG] * t(J, lof[static_cast<std::size_t>(q)]);
        // Blocks below the diagonal of sites change sign when l_p + l_q is odd. For example, p
        // with l = 1 and q with l = 2 give -v.
        if (I > J && ((lof[static_cast<std::size_t>(p)] + lof[static_cast<std::size_t>(q)]) & 1)) v = -v;
        return v;
    });
}

// Vectors with exact zeros of both signs among random entries.
std::vector<cplx> vec(int n, unsigned seed) {
    // Entries at i % 7 == 3 (3, 10, 17, …) become (-0, +0), and entries at i % 11 == 5 (5, 16, 27,
    // …) become (+0, -0). Where both hold, as at i = 38, the second assignment wins.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<cplx> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        v[static_cast<std::size_t>(i)] = cplx(u(rng), u(rng));
        if (i % 7 == 3) v[static_cast<std::size_t>(i)] = cplx(-0.0f, 0.0f);
        if (i % 11 == 5) v[static_cast<std::size_t>(i)] = cplx(0.0f, -0.0f);
    }
    return v;
}

std::vector<SweepWidth> widths() {
    // SSE2 is always tested; AVX is added only where sweep_width_available reports it.
    std::vector<SweepWidth> w = {SweepWidth::Sse2};
    if (sweep_width_available(SweepWidth::Avx)) w.push_back(SweepWidth::Avx);
    return w;
}

struct WidthGuard {
    // Restores the global sweep width to Best on scope exit, so a test that sets a narrower width
    // does not leak that setting into later tests.
    ~WidthGuard() { set_sweep_width(SweepWidth::Best); }
};

}  // namespace

TEST(SiteBlockProductsMatchDense, EqualsTheDenseProductsBitForBit) {
    WidthGuard guard;
    struct Case {
        const char* name;
        Blocks b;
    };
    // The first random case has ld 130 against n = 116, and the engine cases have 136 of 160 and
    // 111 of 140. Every case therefore carries padding, and "2 sites" uses only the first 5 m
    // values.
    const std::vector<int> m7 = projections(6, 2);  // 29 positions: odd tails
    std::vector<Case> cases;
    cases.push_back({"random 4 sites axial", random_blocks(uniform(29, 4, AXIAL01), 130, m7, 1, 1.0f)});
    cases.push_back({"random 3 sites", random_blocks(uniform(29, 3, 0), 90, m7, 2, 3.0f)});
    cases.push_back({"random 2 sites axial", random_blocks(uniform(5, 2, AXIAL01), 10, m7, 3, 1.0f)});
    cases.push_back({"engine 4 sites", engine_blocks(7, 2, 4, 160)});
    cases.push_back({"engine 3 sites mm 3", engine_blocks(6, 3, 3, 140)});
    for (SweepWidth w : widths()) {
        set_sweep_width(w);
        for (const Case& c : cases) {
            const int n = c.b.n;
            // K runs from 1 to 3, so single-vector and multi-vector calls are both checked against
            // the per-vector dense reference.
            for (int K = 1; K <= 3; ++K) {
                std::vector<std::vector<cplx>> q, out(static_cast<std::size_t>(K)),
                    outT(static_cast<std::size_t>(K));
                std::vector<const cplx*> qp;
                std::vector<cplx*> op, opT;
                for (int k = 0; k < K; ++k) {
                    q.push_back(vec(n, static_cast<unsigned>(10 * K + k)));
                    // Outputs are pre-filled with 7 + 7i so that a product that leaves an entry
                    // unwritten fails the byte comparison.
                    out[static_cast<std::size_t>(k)].assign(static_cast<std::size_t>(n), cplx(7, 7));
                    outT[static_cast<std::size_t>(k)].assign(static_cast<std::size_t>(n), cplx(7, 7));
                }
                for (int k = 0; k < K; ++k) {
                    qp.push_back(q[static_cast<std::size_t>(k)].data());
                    op.push_back(out[static_cast<std::size_t>(k)].data());
                    opT.push_back(outT[static_cast<std::size_t>(k)].data());
                }
                site_block_product(c.b.sh, c.b.A.data(), c.b.ld, K, qp.data(), op.data());
                // The transposed shape applied to AT is compared against dense_tproduct on the
                // untransposed A.
                site_block_product(c.b.sh.transposed(), c.b.AT.data(), n, K, qp.data(), opT.data());
                for (int k = 0; k < K; ++k) {
                    std::vector<cplx> ref(static_cast<std::size_t>(n)), refT(static_cast<std::size_t>(n));
                    dense_product(n, c.b.A.data(), c.b.ld, qp[static_cast<std::size_t>(k)], ref.data());
                    dense_tproduct(n, c.b.A.data(), c.b.ld, qp[static_cast<std::size_t>(k)], refT.data());
                    EXPECT_TRUE(same_bits(ref.data(), op[static_cast<std::size_t>(k)], n))
                        << c.name << " K " << K << " k " << k << " width " << static_cast<int>(w);
                    EXPECT_TRUE(same_bits(refT.data(), opT[static_cast<std::size_t>(k)], n))
                        << c.name << " transposed K " << K << " k " << k;
                }
            }
        }
    }
}

TEST(SiteBlockProductsMatchDense, InactiveRowsAreNeitherReadNorWritten) {
    // Sites 0 and 2 of three (the middle block left out, as hayspix3 does):
    // the product equals the dense product of the two-site matrix that
    // keeps only those rows and columns, and the middle rows keep their
    // values.
    const std::vector<int> m = projections(5, 2);
    // Three sites of 21 positions sit at offsets 0, 21 and 42. The m list has 24 entries, of which
    // only the first 21 are read.
    SiteBlockShape full = uniform(21, 3, 0);
    Blocks b = random_blocks(full, 70, m, 9, 1.0f);
    // The two-site shape copies the full one and replaces its second site with the third, so site
    // 1's rows are outside the shape.
    SiteBlockShape two = full;
    two.nsites = 2;
    two.off[1] = full.off[2];
    two.size[1] = full.size[2];
    const int n = b.n;
    // Every output is pre-filled with 5 - 5i, so rows the product should skip can be recognized
    // afterwards.
    std::vector<cplx> q = vec(n, 4), out(static_cast<std::size_t>(n), cplx(5, -5));
    const cplx* qp = q.data();
    cplx* op = out.data();
    site_block_product(two, b.A.data(), b.ld, 1, &qp, &op);
    // reference: the O and j rows and columns packed
    std::vector<int> keep;
    // These hard-coded ranges rely on the offsets 0 and 42 of the uniform 21-position layout and
    // must change with it.
    for (int i = 0; i < 21; ++i) keep.push_back(i);
    for (int i = 42; i < 63; ++i) keep.push_back(i);
    const int nk = static_cast<int>(keep.size());
    std::vector<cplx> P(static_cast<std::size_t>(nk * nk)), qk(static_cast<std::size_t>(nk)), ref(static_cast<std::size_t>(nk));
    for (int i = 0; i < nk; ++i) {
        qk[static_cast<std::size_t>(i)] = q[static_cast<std::size_t>(keep[static_cast<std::size_t>(i)])];
        for (int j = 0; j < nk; ++j)
            P[static_cast<std::size_t>(i + j * nk)] = b.A[static_cast<std::size_t>(keep[static_cast<std::size_t>(i)]) + static_cast<std::size_t>(keep[static_cast<std::size_t>(j)]) * 70];
    }
    dense_product(nk, P.data(), nk, qk.data(), ref.data());
    for (int i = 0; i < nk; ++i)
        EXPECT_TRUE(same_bits(ref[static_cast<std::size_t>(i)], out[static_cast<std::size_t>(keep[static_cast<std::size_t>(i)])])) << i;
    // The middle site's rows must still hold the pre-fill, which shows they were not written.
    for (int i = 21; i < 42; ++i) EXPECT_TRUE(same_bits(out[static_cast<std::size_t>(i)], cplx(5, -5))) << i;
}

namespace {

// Holds one solve's iteration count, result R and error, all compared exactly.
struct Solved {
    int nit;
    cplx R;
    float err;
};

void expect_same(const Solved& a, const Solved& b, const std::string& what) {
    EXPECT_EQ(a.nit, b.nit) << what;
    EXPECT_TRUE(same_bits(a.R, b.R)) << what << " R " << a.R << " vs " << b.R;
    EXPECT_TRUE(same_bits(a.err, b.err)) << what << " err " << a.err << " vs " << b.err;
}

}  // namespace

TEST(SiteSolversMatchMatrixSolvers, HaygenSitesEqualsHaygenPerStartChannel) {
    WidthGuard guard;
    struct Case {
        const char* name;
        Blocks b;
        int sites;  // leading sites solved
    };
    const std::vector<int> m = projections(6, 2);
    std::vector<Case> cases;
    cases.push_back({"engine 4 of 4", engine_blocks(7, 2, 4, 160), 4});
    cases.push_back({"engine 3 of 4", engine_blocks(7, 2, 4, 160), 3});
    cases.push_back({"engine 2 of 3 mm 3", engine_blocks(5, 3, 3, 110), 2});
    cases.push_back({"random weak 3 sites", random_blocks(uniform(29, 3, AXIAL01), 90, m, 5, 0.05f), 3});
    for (SweepWidth w : widths()) {
        set_sweep_width(w);
        for (const Case& c : cases) {
            SiteBlockShape sh = c.b.sh;
            // Only the leading c.sites sites are solved. The matching scalar reference is haygen
            // on the leading principal submatrix of order c.sites * size[0], using the same ld.
            sh.nsites = c.sites;
            const int chans[3] = {3, 4, 2};  // l = 1: m0 = 0, 1, -1
            // eps 0.0 is included alongside the two positive tolerances, and each runs the
            // lockstep and per-channel solvers alike.
            for (const float eps : {1e-4f, 1e-7f, 0.0f}) {
                Solved got[3];
                int nit[3] = {};
                cplx R[3];
                float err[3] = {};
                korva_test::capture_stdout([&] {
                    haygen_sites(c.b.ld, c.b.A.data(), c.b.n, c.b.AT.data(), sh, 3, chans, 2, 40, eps,
                                 nit, R, err);
                });
                // Repacks the three per-start outputs of the one lockstep call so each can be
                // compared with its own scalar solve.
                for (int k = 0; k < 3; ++k) got[k] = {nit[k], R[k], err[k]};
                for (int k = 0; k < 3; ++k) {
                    Solved want{0, cplx(0, 0), 0.0f};
                    korva_test::capture_stdout([&] {
                        haygen(c.b.ld, c.sites * sh.size[0], c.b.A.data(), chans[k], 2, 40, eps, want.nit,
                               want.R, want.err);
                    });
                    expect_same(got[k], want, std::string(c.name) + " start " + std::to_string(chans[k]) +
                                                  " eps " + std::to_string(eps));
                }
            }
        }
    }
}

TEST(SiteSolversMatchMatrixSolvers, ListSolversOnTheThreeSitePatternEqualHayspiAndHayspix3) {
    // Three sites of unequal sizes (l-limits 6, 5, 4 at |m| <= 2), the
    // (O, i) bond axial; the lists hayspi and hayspix3 take are the
    // pattern's, each row ascending.
    WidthGuard guard;
    const std::vector<int> m = projections(6, 2);
    // n1, n2 and n3 are the sizes for l up to 6, 5 and 4 at |m| ≤ 2. This gives nd = 72 inside M =
    // 80, leaving padding.
    const int n1 = 29, n2 = 24, n3 = 19, nd = n1 + n2 + n3, M = 80;
    SiteBlockShape sh3;
    sh3.nsites = 3;
    sh3.off[0] = 0, sh3.size[0] = n1;
    sh3.off[1] = n1, sh3.size[1] = n2;
    sh3.off[2] = n1 + n2, sh3.size[2] = n3;
    sh3.axial = AXIAL01;
    for (const float scale : {0.04f, 0.3f}) {
        // A weak and a stronger scale are both tested with the same seed and shape.
        Blocks b = random_blocks(sh3, M, m, 17, scale);
        // lists, column-major in(x, j) as the engines hold them
        std::vector<int> mx(static_cast<std::size_t>(M)), in(static_cast<std::size_t>(M * M)),
            mxj(static_cast<std::size_t>(M)), inj(static_cast<std::size_t>(M * M));
        for (int x = 0; x < nd; ++x) {
            int len = 0, lenj = 0;
            for (int y = 0; y < nd; ++y) {
                // The pattern is symmetric: y is listed for row x if it is the diagonal or if
                // either A(x, y) or A(y, x) is nonzero. Entries are stored 1-based in slot order,
                // and each row comes out ascending because y ascends.
                const bool listed = x == y || b.A[static_cast<std::size_t>(x + y * M)] != cplx(0, 0) ||
                                    b.A[static_cast<std::size_t>(y + x * M)] != cplx(0, 0);
                if (!listed) continue;
                in[static_cast<std::size_t>(x + (len++) * M)] = y + 1;
                // The list for hayspix3 drops every pair that touches a middle-site row or column,
                // matching the two-site shape built below.
                const bool middle = (x >= n1 && x < n1 + n2) || (y >= n1 && y < n1 + n2);
                if (!middle) inj[static_cast<std::size_t>(x + (lenj++) * M)] = y + 1;
            }
            mx[static_cast<std::size_t>(x)] = len;
            mxj[static_cast<std::size_t>(x)] = lenj;
        }
        // The shape for hayspix3_sites keeps sites 0 and 2 as its two sites. axial is cleared
        // because only the (0, 1) bond was axial.
        SiteBlockShape shx = sh3;
        shx.nsites = 2;
        shx.off[1] = sh3.off[2];
        shx.size[1] = n3;
        shx.axial = 0;
        shx.mof = b.sh.mof;
        for (SweepWidth w : widths()) {
            set_sweep_width(w);
            // These are the three l = 2 channels, as noted. All are solved in a single lockstep
            // call per solver and then compared one by one with the scalar solvers.
            const int chans[3] = {5, 6, 7};  // l = 2: m0 = 0, 1, 2
            int nit[3] = {}, nitx[3] = {};
            cplx R[3], Rx[3];
            float err[3] = {}, errx[3] = {};
            korva_test::capture_stdout([&] {
                hayspi_sites(M, b.A.data(), nd, b.AT.data(), b.sh, 3, chans, 2, 40, 1e-6f, nit, R, err);
                hayspix3_sites(M, b.A.data(), nd, b.AT.data(), shx, nd, 3, chans, 2, 40, 1e-6f, nitx, Rx,
                               errx);
            });
            for (int k = 0; k < 3; ++k) {
                Solved a{0, cplx(0, 0), 0.0f}, x{0, cplx(0, 0), 0.0f};
                korva_test::capture_stdout([&] {
                    hayspi(M, nd, b.A.data(), mx.data(), in.data(), chans[k], 2, 40, 1e-6f, a.nit, a.R, a.err);
                    hayspix3(M, n1, n2, n3, b.A.data(), mxj.data(), inj.data(), chans[k], 2, 40, 1e-6f, x.nit,
                             x.R, x.err);
                });
                const std::string what = "scale " + std::to_string(scale) + " start " + std::to_string(chans[k]);
                expect_same({nit[k], R[k], err[k]}, a, "hayspi " + what);
                expect_same({nitx[k], Rx[k], errx[k]}, x, "hayspix3 " + what);
            }
        }
    }
}

TEST(PairedProductsMatchScalarOrder, TwoOutputsPerVectorEqualTheScalarSumsBitForBit) {
    // w(i) = sum_j a(j, i) t(j) v(j) in ascending j, for ranges of both
    // parities (the odd output left over takes the scalar path).
    const int n = 23;
    // n = 23 is odd, so the full range leaves one output for the scalar path.
    std::vector<cplx> a(static_cast<std::size_t>(n * n)), v = vec(n, 31), t = vec(n, 32);
    std::mt19937 rng(33);
    std::uniform_real_distribution<float> u(-2, 2);
    for (cplx& x : a) x = cplx(u(rng), u(rng));
    // The ranges cover the full span (odd count, 23 outputs), an even inner span (20 outputs), a
    // single term with a single output, and j and i limits outside 0..22 that must be clipped.
    for (const auto& [j1, j2, i1, i2] : std::vector<std::array<int, 4>>{{0, 22, 0, 22}, {3, 17, 2, 21}, {5, 5, 4, 4}, {-2, 30, 1, 8}}) {
        // ref starts as a copy of w's 9 + 9i pre-fill, so outputs outside i1..i2 must stay
        // untouched in w.
        std::vector<cplx> w(static_cast<std::size_t>(n), cplx(9, 9)), ref = w;
        prorct(n, j1, j2, i1, i2, v.data(), t.data(), a.data(), w.data());
        for (int i = std::max(i1, 0); i <= std::min(i2, n - 1); ++i) {
            cplx s(0, 0);
            for (int j = std::max(j1, 0); j <= std::min(j2, n - 1); ++j)
                s += a[static_cast<std::size_t>(j + i * n)] * (t[static_cast<std::size_t>(j)] * v[static_cast<std::size_t>(j)]);
            ref[static_cast<std::size_t>(i)] = s;
        }
        EXPECT_TRUE(same_bits(ref.data(), w.data(), n)) << j1 << " " << j2 << " " << i1 << " " << i2;
    }
}
