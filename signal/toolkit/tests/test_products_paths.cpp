// Complex kernels, phase unwrapping and path-topology tables.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "signal/toolkit/cproducts.h"
#include "signal/toolkit/phase_paths.h"
#include "common/testing/korva_test.h"

using namespace korva;

// prosct sums x*y*z over the index range given by its second and third arguments, inclusive. The
// range 2..1 is empty and yields 0, while 0..0 yields a single product. prosc1 does the same with
// two factors.
TEST(ChannelProducts, ProsctAndProsc1) {
    std::vector<cplx> x = {{1, 2}, {3, -1}, {0.5f, 0.5f}}, y = {{2, 0}, {1, 1}, {-1, 2}},
                      z = {{0, 1}, {2, 2}, {1, 0}};
    cplx s;
    prosct(3, 0, 0, x.data(), y.data(), z.data(), s);
    EXPECT_EQ(s, x[0] * y[0] * z[0]);
    prosct(3, 2, 1, x.data(), y.data(), z.data(), s);
    EXPECT_EQ(s, cplx(0, 0));
    prosct(3, 0, 2, x.data(), y.data(), z.data(), s);
    EXPECT_EQ(s, x[0] * y[0] * z[0] + x[1] * y[1] * z[1] + x[2] * y[2] * z[2]);
    prosc1(3, 1, 2, x.data(), y.data(), s);
    EXPECT_EQ(s, x[1] * y[1] + x[2] * y[2]);
}

// From the next test, w[i] is the sum over j of a[j + i*n] t[j] v[j]. Here j runs over 1..3 and i
// over 0..4. With a the identity and t all ones, w[1..3] equals v. w[0] and w[4] are 0 because a
// has no diagonal entry inside the j range for those rows. w[5] lies outside the written range.
TEST(ChannelProducts, ProrctIdentity) {
    const int n = 6;
    std::vector<cplx> a(n * n, cplx(0, 0)), v(n), t(n, cplx(1, 0)), w(n, cplx(-7, -7));
    for (int i = 0; i < n; ++i) {
        a[static_cast<std::size_t>(i + i * n)] = cplx(1, 0);
        v[static_cast<std::size_t>(i)] = cplx(static_cast<float>(i + 1), 0.5f);
    }
    prorct(n, 1, 3, 0, 4, v.data(), t.data(), a.data(), w.data());
    EXPECT_EQ(w[0], cplx(0, 0));  // outside the j range
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(w[static_cast<std::size_t>(i)], v[static_cast<std::size_t>(i)]);
    EXPECT_EQ(w[4], cplx(0, 0));
    EXPECT_EQ(w[5], cplx(-7, -7));  // outside i1..i2: untouched
}

// Row i of the result uses column i of the column-major matrix a, so this is the transposed
// product weighted elementwise by t. It is checked against a double-precision sum to 1e-5.
TEST(ChannelProducts, ProrctTransposedProduct) {
    const int n = 4;
    std::vector<cplx> a(n * n), v(n), t(n), w(n);
    for (int i = 0; i < n * n; ++i) a[static_cast<std::size_t>(i)] =
            cplx(0.1f * static_cast<float>(i), 1.0f - 0.05f * static_cast<float>(i));
    for (int i = 0; i < n; ++i) {
        v[static_cast<std::size_t>(i)] =
            cplx(1.0f + static_cast<float>(i), -0.5f * static_cast<float>(i));
        t[static_cast<std::size_t>(i)] = cplx(0.3f, 0.2f * static_cast<float>(i));
    }
    prorct(n, 0, 3, 0, 3, v.data(), t.data(), a.data(), w.data());
    for (int i = 0; i < n; ++i) {
        std::complex<double> want = 0;
        for (int j = 0; j < n; ++j)
            want += std::complex<double>(a[static_cast<std::size_t>(j + i * n)]) *
                    std::complex<double>(t[static_cast<std::size_t>(j)]) *
                    std::complex<double>(v[static_cast<std::size_t>(j)]);
        EXPECT_NEAR(w[static_cast<std::size_t>(i)].real(), want.real(), 1e-5);
        EXPECT_NEAR(w[static_cast<std::size_t>(i)].imag(), want.imag(), 1e-5);
    }
}

// n = 38 exceeds the internal work size. The message appears once, yet the identity product still
// gives w[37] = v[37] = 2.
TEST(ChannelProducts, ProrctBeyondWorkVectorStaysInBounds) {
    const int n = 38;
    std::vector<cplx> a(n * n, cplx(0, 0)), v(n, cplx(2, 0)), t(n, cplx(1, 0)), w(n);
    for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(i + i * n)] = cplx(1, 0);
    std::string out = korva_test::capture_stdout(
        [&] { prorct(n, 0, 37, 0, 37, v.data(), t.data(), a.data(), w.data()); });
    EXPECT_EQ(korva_test::count_of(out, "PRORCT"), 1);
    EXPECT_NE(out.find(" DIMENSION ERROR IN SUBROUTINE \"PRORCT\" INCREASE M_ TO          38"),
              std::string::npos)
        << out;
    EXPECT_EQ(w[37], cplx(2, 0));  // computed in full
    // ranges beyond the vectors are cut
    prorct(4, -3, 9, -1, 9, v.data(), t.data(), a.data(), w.data());
}

// A single point has no neighbour to compare with, so the phase is kept even with a nonzero slope.
TEST(ContinuousPhases, SinglePointUnchanged) {
    float ak[1] = {1.0f}, ph[1] = {3.0f};
    piadj(1, 1, ak, ph, 5.0f);
    EXPECT_EQ(ph[0], 3.0f);
}

// With slope 0, the second phase moves by whole turns of 2 pi toward the first. A jump of 6 moves
// one turn and a jump of 12 moves two. A jump of 3.9 is left as is.
TEST(ContinuousPhases, OneTurnWindows) {
    float ak[2] = {1.0f, 1.1f};
    float up[2] = {0.0f, 6.0f};
    piadj(2, 2, ak, up, 0.0f);  // x = -6: one turn down
    EXPECT_FLOAT_EQ(up[1], 6.0f - 6.2831855f);
    float down[2] = {0.0f, -6.0f};
    piadj(2, 2, ak, down, 0.0f);
    EXPECT_FLOAT_EQ(down[1], -6.0f + 6.2831855f);
    float two[2] = {0.0f, -12.0f};
    piadj(2, 2, ak, two, 0.0f);  // x = 12: two turns
    EXPECT_FLOAT_EQ(two[1], -12.0f + 2 * 6.2831855f);
    float small[2] = {0.0f, 3.9f};
    piadj(2, 2, ak, small, 0.0f);
    EXPECT_EQ(small[1], 3.9f);
}

TEST(ContinuousPhases, LargeJumpWarnsAndKeepsTurns) {
    float ak[3] = {0.0f, 0.1f, 0.2f};
    // The expression reduces to 11. Starting from the corrected -6 + 2 pi, that is a jump of about
    // -17 from point 2.
    float ph[3] = {0.0f, -6.0f, -6.0f + 17.0f - 6.2831855f + 6.2831855f};
    // point 2: x = 6, c = 1; point 3: x = -17: warning, c stays 1
    std::string out = korva_test::capture_stdout([&] { piadj(3, 3, ak, ph, 0.0f); });
    EXPECT_EQ(out, "  ****  WARNING IN SUBROUTINE \"PIADJ\" USE A FINER ENERGY MESH  **** \n");
    EXPECT_FLOAT_EQ(ph[1], -6.0f + 6.2831855f);
    // Point 3 gets the turn from point 2 again, not one computed from its own jump.
    EXPECT_FLOAT_EQ(ph[2], 11.0f + 6.2831855f);
}

// Successive true phases differ by 9 * 0.05 = 0.45. atan2 folds each into (-pi, pi]. After piadj,
// the phases match the line up to the constant offset taken at the first point.
TEST(ContinuousPhases, RestoresALinearPhase) {
    // phase 2R k folded into (-pi, pi] comes back as the straight line
    const int n = 60;
    const float slope = 9.0f;
    std::vector<float> ak(n), ph(n), truth(n);
    for (int i = 0; i < n; ++i) {
        ak[static_cast<std::size_t>(i)] = 0.6f + 0.05f * static_cast<float>(i);
        truth[static_cast<std::size_t>(i)] = slope * ak[static_cast<std::size_t>(i)] + 0.3f;
        ph[static_cast<std::size_t>(i)] = std::atan2(std::sin(truth[static_cast<std::size_t>(i)]),
                                                     std::cos(truth[static_cast<std::size_t>(i)]));
    }
    piadj(n, n, ak.data(), ph.data(), slope);
    const float off = truth[0] - ph[0];
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(ph[static_cast<std::size_t>(i)] + off, truth[static_cast<std::size_t>(i)],
                    1e-4);
}

TEST(ContinuousPhases, CountCutToDeclaredLength) {
    float ak[2] = {0.0f, 0.1f}, ph[2] = {0.0f, 6.0f};
    // The second argument, 5, is larger than the arrays, yet only the two points are used and
    // point 2 still moves down one turn.
    piadj(2, 5, ak, ph, 0.0f);
    EXPECT_FLOAT_EQ(ph[1], 6.0f - 6.2831855f);
}

namespace {
// Every entry starts at -1 so unwritten slots can be detected. nat stores NAT_ labels per path
// slot, one column per slot, and at(k, i) reads the k-th label of slot i, both 1-based.
struct Table {
    int NXD;
    std::vector<int> npe, nx, nat;
    std::vector<float> dg, len;
    explicit Table(int n)
        : NXD(n), npe(n, -1), nx(n, -1), nat(NAT_ * n, -1), dg(n, -1), len(n, -1) {}
    int at(int k, int i) const { return nat[static_cast<std::size_t>((k - 1) + (i - 1) * NAT_)]; }
};
}  // namespace

TEST(PathSlotTables, Set2Sequence) {
    Table t(56);
    const int lab[2] = {7, 12};
    // The fifth argument is the slot, 1-based, and the third is the topology. The fourth, 6, goes
    // to nx, and nx + 1 = 7 labels are written, stopping before label 8.
    set2(56, lab, 3, 6, 3, 2.5f, 9.0f, t.nx.data(), t.nat.data(), t.dg.data(), t.len.data());
    EXPECT_EQ(t.nx[2], 6);
    EXPECT_EQ(t.len[2], 9.0f);
    EXPECT_EQ(t.dg[2], 2.5f);
    const int want[7] = {7, 12, 7, 12, 7, 12, 7};
    for (int k = 1; k <= 7; ++k) EXPECT_EQ(t.at(k, 3), want[k - 1]);
    EXPECT_EQ(t.at(8, 3), -1);
    // every two-body topology alternates and returns to the absorber
    for (int jt = 1; jt <= 5; ++jt) {
        set2(56, lab, jt, 2 * jt, jt, 1.0f, 1.0f, t.nx.data(), t.nat.data(), t.dg.data(),
             t.len.data());
        // Topology jt with nx = 2jt yields 2jt + 1 labels alternating between the two atoms.
        for (int k = 1; k <= 2 * jt + 1; ++k) EXPECT_EQ(t.at(k, jt), k % 2 ? 7 : 12);
    }
}

TEST(PathSlotTables, Set3Tables) {
    Table t(56);
    const int lab[3] = {4, 5, 6};
    // The slot is 10, so results land at index 9. npe takes the second argument, 2. dg becomes deg
    // times the topology's entry in topo3_dg, as the loop below also checks with deg 1.
    set3(1, 2, 56, lab, 10, 5, 4, 1.5f, 20.0f, t.npe.data(), t.nx.data(), t.nat.data(), t.dg.data(),
         t.len.data());
    EXPECT_EQ(t.npe[9], 2);
    EXPECT_EQ(t.nx[9], 5);
    EXPECT_EQ(t.dg[9], 6.0f);  // 4 * deg
    const int want[6] = {4, 5, 4, 5, 6, 4};
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(t.at(k, 10), want[k - 1]);
    // every general topology: closed, starts at the absorber, no two equal neighbours
    for (int jt = 1; jt <= NT3_; ++jt) {
        int len = 0;
        while (len < NAT_ && topo3_nt[jt - 1][len] != 0) ++len;
        set3(0, 1, 56, lab, jt, len - 1, jt, 1.0f, 1.0f, t.npe.data(), t.nx.data(), t.nat.data(),
             t.dg.data(), t.len.data());
        EXPECT_EQ(t.at(1, jt), 4);
        EXPECT_EQ(t.at(len, jt), 4);
        for (int k = 1; k < len; ++k) EXPECT_NE(t.at(k, jt), t.at(k + 1, jt)) << jt;
        EXPECT_EQ(t.dg[static_cast<std::size_t>(jt - 1)], static_cast<float>(topo3_dg[jt - 1]));
    }
    // sel outside 0/1 leaves degeneracy and labels
    Table u(4);
    // With the first argument 2, npe, nx and len are still written, but dg and the labels keep
    // their -1.
    set3(2, 3, 4, lab, 1, 3, 1, 1.0f, 7.0f, u.npe.data(), u.nx.data(), u.nat.data(), u.dg.data(),
         u.len.data());
    EXPECT_EQ(u.npe[0], 3);
    EXPECT_EQ(u.len[0], 7.0f);
    EXPECT_EQ(u.dg[0], -1.0f);
    EXPECT_EQ(u.at(1, 1), -1);
}

TEST(PathSlotTables, OutOfTableCallsWriteNothing) {
    Table t(4);
    const int lab[3] = {1, 2, 3};
    // Each call is out of range: slot 5 in a 4-slot table, topology 23, and a set2 slot of 5. Each
    // prints one line and writes nothing.
    std::string out = korva_test::capture_stdout([&] {
        set3(0, 1, 4, lab, 5, 3, 1, 1.0f, 1.0f, t.npe.data(), t.nx.data(), t.nat.data(),
             t.dg.data(), t.len.data());
        set3(0, 1, 4, lab, 1, 3, 23, 1.0f, 1.0f, t.npe.data(), t.nx.data(), t.nat.data(),
             t.dg.data(), t.len.data());
        set2(4, lab, 1, 12, 5, 1.0f, 1.0f, t.nx.data(), t.nat.data(), t.dg.data(), t.len.data());
    });
    EXPECT_EQ(korva_test::count_of(out, "\n"), 3);
    EXPECT_EQ(t.nx[0], -1);
}
