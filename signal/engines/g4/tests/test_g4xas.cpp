// The g4 peak driver: frames of every permutation against an independent
// construction of the atoms, the totals, the counts and labels of the total
// slots, symmetric chains, planar stars, working mode 2 and the derivative
// columns.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "signal/engines/g4/g4.h"
#include "signal/engines/g4/tests/g4model.h"

using namespace korva;
using g4test::cd;

namespace {

using P3 = std::array<double, 3>;

double dist(const P3& a, const P3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// Atoms 1..4 of a peak built directly from its definition.
std::array<P3, 4> atoms(char tf, const std::array<float, 6>& x) {
    // Converts degrees to radians: x[0], x[1] and x[3] are lengths used as given, while x[2], x[4]
    // and x[5] are angles in degrees.
    const double d = std::numbers::pi / 180;
    const double X1 = x[0], X2 = x[1], Y2 = x[2] * d, X3 = x[3], Y3 = x[4] * d, Z3 = x[5] * d;
    std::array<P3, 4> a{};
    if (tf == 'C') {
        // 2 at the origin, 3 on +x, 1 in the xy plane at angle 1-2-3, 4 at
        // angle 2-3-4 with dihedral Z3 (0: same side as 1).
        a[1] = {0, 0, 0};
        // Atom 1 lies at distance X1 from atom 2 at angle Y2 from the +x direction toward atom 3,
        // so the angle 1-2-3 is Y2.
        a[2] = {X2, 0, 0};
        a[0] = {X1 * std::cos(Y2), X1 * std::sin(Y2), 0};
        // From atom 3, the component -X3 cos Y3 along x points back toward atom 2, which makes the
        // angle 2-3-4 equal to Y3. The perpendicular part is turned by Z3 about the x axis; at Z3
        // = 0 it lies on +y, the side of atom 1.
        a[3] = {X2 - X3 * std::cos(Y3), X3 * std::sin(Y3) * std::cos(Z3),
                X3 * std::sin(Y3) * std::sin(Z3)};
    } else {
        // 1 at the origin, 2 on +x, 3 in the xy plane at angle Y2 from 2, 4 at
        // angles Y3 from 2 and Z3 from 3.
        a[0] = {0, 0, 0};
        a[1] = {X1, 0, 0};
        // Atom 3 is placed at angle Y2 from atom 2 as seen from atom 1, which sits at the origin.
        a[2] = {X2 * std::cos(Y2), X2 * std::sin(Y2), 0};
        const double cx = std::cos(Y3);
        // cy solves cx cos Y2 + cy sin Y2 = cos Z3, so the unit direction of atom 4 makes angle Z3
        // with atom 3. This needs sin Y2 to be nonzero.
        const double cy = (std::cos(Z3) - std::cos(Y3) * std::cos(Y2)) / std::sin(Y2);
        // The clamp absorbs rounding in planar stars. For example, Y2 = Y3 = Z3 = 120 gives cx =
        // -0.5 and cy = -0.866, so 1 - 0.25 - 0.75 = 0 and cz = 0. The +z root is always taken.
        const double cz = std::sqrt(std::max(0.0, 1 - cx * cx - cy * cy));
        a[3] = {X3 * cx, X3 * cy, X3 * cz};
    }
    return a;
}

// A test peak defaults to a chain with permutation 1 only. mph lists the permutation numbers, and
// labels and ip give four atom labels and four phase-set indices for each permutation.
struct Peak {
    char tf = 'C';
    std::array<float, 6> x{};
    int npr4 = 1;
    std::array<int, 4> mph{1, 2, 3, 4};
    float deg = 1.0f;
    std::array<float, 4> dgg{1, 1, 1, 1};
    std::array<std::array<int, 4>, 4> labels{};
    std::array<std::array<int, 4>, 4> ip{};
};

struct Result {
    KindFlags ngf{};
    // The table is heap-allocated because every slot carries amplitude, phase and six derivative
    // rows over the whole energy mesh.
    std::unique_ptr<PathTable> pt = std::make_unique<PathTable>();
    std::string out;
};

// iw is passed as the working mode, mmax as mm and ld as the derivative level. With keep_output
// the printed report is captured for text checks; otherwise it is silenced.
Result run(const g4test::Model& m, const Peak& pk, int ld, int iw = 3, int mmax = 3,
           bool keep_output = false) {
    Result r;
    auto f = [&] {
        g4xas(1, pk.tf, pk.x, pk.npr4, pk.mph, pk.deg, pk.dgg, pk.labels, pk.ip, m.mesh(),
              EngineControls{.tlm = 0.0f, .eps = 1e-6f, .iw = iw, .mm = mmax, .ld = ld}, r.ngf,
              *r.pt);
    };
    if (keep_output) r.out = g4test::capture_stdout(f);
    else g4test::quiet(f);
    return r;
}

// Converts Angstrom to Bohr by dividing by the Bohr radius in Angstrom. For example, b(2.55) is
// about 4.82.
float b(float a) { return a / 0.5291772f; }

Peak chain(float z3 = 40.0f) {
    Peak p;
    p.tf = 'C';
    // Equal bonds and two 120-degree angles make the chain mirror-symmetric whenever the phase
    // sets are too. All four permutations are requested.
    p.x = {b(2.55f), b(2.55f), 120.0f, b(2.55f), 120.0f, z3};
    p.npr4 = 4;
    p.labels = {{{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}}};
    p.ip = {{{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}}};
    return p;
}

}  // namespace

// The suite shares the engine's tables and work blocks, filled once.
class G4PeakKindsAndTables : public g4test::EngineSuite {};

// ord lists the 1-based atom numbers in frame order, with the chosen permutation first. Distances
// are invariant under the frame's rotation, so they can be compared with the independent
// construction.
TEST(G4PermutationFrames, EveryPermutationKeepsTheSixDistances) {
    // Chains take any angles; a star's three angles must fit around atom 1.
    const std::array<float, 6> chains[] = {{4.1f, 5.2f, 110.0f, 4.7f, 95.0f, 37.0f},
                                           {4.8f, 4.8f, 120.0f, 4.8f, 120.0f, 0.0f},
                                           {4.1f, 5.2f, 140.0f, 4.7f, 100.0f, 180.0f},
                                           {4.1f, 5.2f, 100.0f, 4.7f, 115.0f, 243.0f}};
    // These star rows keep each sum of two of the three angles at atoms 1 no smaller than the
    // third. The last row sums to 360 and is planar.
    const std::array<float, 6> stars[] = {{4.1f, 5.2f, 110.0f, 4.7f, 95.0f, 37.0f},
                                          {4.1f, 5.2f, 100.0f, 4.7f, 115.0f, 123.0f},
                                          {4.8f, 4.4f, 90.0f, 5.0f, 90.0f, 90.0f},
                                          {4.1f, 5.2f, 120.0f, 4.7f, 120.0f, 120.0f}};
    for (char tf : {'C', 'S'}) {
        for (const auto& x : tf == 'C' ? chains : stars) {
            const auto at = atoms(tf, x);
            for (int mph = 1; mph <= 4; ++mph) {
                std::array<std::array<float, 3>, 4> pos{};
                std::array<int, 4> ord{};
                ASSERT_TRUE(g4_frame(tf, x, mph, pos, ord));
                EXPECT_EQ(ord[0], mph);
                // The frame places its second atom on the +x axis and its third atom in the xy
                // plane.
                EXPECT_FLOAT_EQ(pos[1][1], 0.0f);
                EXPECT_FLOAT_EQ(pos[2][2], 0.0f);
                EXPECT_GT(pos[1][0], 0.0f);
                for (int i = 0; i < 4; ++i)
                    for (int j = i + 1; j < 4; ++j) {
                        const P3 pi = {pos[i][0], pos[i][1], pos[i][2]};
                        const P3 pj = {pos[j][0], pos[j][1], pos[j][2]};
                        EXPECT_NEAR(dist(pi, pj), dist(at[ord[i] - 1], at[ord[j] - 1]), 1e-3)
                            << tf << " mph " << mph << " pair " << i << j << " angles " << x[2]
                            << " " << x[4] << " " << x[5];
                    }
            }
        }
    }
    std::array<std::array<float, 3>, 4> pos{};
    std::array<int, 4> ord{};
    // Only permutations 1 to 4 exist, so 5 is refused.
    EXPECT_FALSE(g4_frame('C', chains[0], 5, pos, ord));
}

TEST_F(G4PeakKindsAndTables, SymmetricChainGivesEqualPermutationsOneAndFour) {
    const g4test::Model m = g4test::weak(4, 3);
    Peak p = chain(40.0f);
    // Atoms 1 <-> 4 and 2 <-> 3 carry the same phase sets.
    p.ip = {{{1, 2, 2, 1}, {1, 2, 2, 1}, {1, 2, 2, 1}, {1, 2, 2, 1}}};
    const Result r = run(m, p, 1);
    for (int k = 0; k < 5; ++k) {
        // Slot k belongs to permutation 1 and slot 9 + k to permutation 4. Each kind index in 0..4
        // must be produced by both, with equal point counts.
        ASSERT_TRUE(r.ngf[k] && r.ngf[9 + k]);
        ASSERT_EQ(r.pt->mkx[k], r.pt->mkx[9 + k]);
        for (int e = 0; e < r.pt->mkx[k]; ++e) {
            const cd a = g4test::signal(*r.pt, k, e), c = g4test::signal(*r.pt, 9 + k, e);
            EXPECT_LT(std::abs(a - c), 2e-5 * std::abs(a) + 1e-8) << "kind " << k << " point " << e;
        }
    }
    // Mirror symmetry maps the coordinates X1 <-> X3 and Y2 <-> Y3.
    const int swap[6] = {3, 1, 4, 0, 2, 5};
    for (int k = 0; k < 5; ++k)
        for (int e = 0; e < r.pt->mkx[k]; ++e)
            for (int c = 0; c < 6; ++c) {
                const float a = r.pt->a1[k][c][e], q = r.pt->a1[9 + k][swap[c]][e];
                EXPECT_NEAR(a, q, 2e-3 * (std::fabs(a) + 1e-3)) << "kind " << k << " col " << c;
            }
}

TEST_F(G4PeakKindsAndTables, TotalsSumTheirOwnSlotsWithTheirOwnCounts) {
    const g4test::Model m = g4test::weak(4, 3);
    Peak p = chain(60.0f);
    p.labels = {{{7, 8, 9, 10}, {7, 8, 9, 10}, {7, 8, 9, 10}, {7, 8, 9, 10}}};
    const Result r = run(m, p, 0);
    // Slot 14 is the sum of slots 0, 5, 7 and 9, and slot 15 the sum of 4, 5, 7 and 13. Each takes
    // the point count of its first term.
    ASSERT_TRUE(r.ngf[14] && r.ngf[15]);
    EXPECT_EQ(r.pt->mkx[14], r.pt->mkx[0]);
    EXPECT_EQ(r.pt->mkx[15], r.pt->mkx[4]);
    for (int e = 0; e < r.pt->mkx[14]; ++e) {
        const cd tga = g4test::signal(*r.pt, 0, e) + g4test::signal(*r.pt, 5, e) +
                       g4test::signal(*r.pt, 7, e) + g4test::signal(*r.pt, 9, e);
        EXPECT_LT(std::abs(g4test::signal(*r.pt, 14, e) - tga), 1e-5 * std::abs(tga));
        const cd tet = g4test::signal(*r.pt, 4, e) + g4test::signal(*r.pt, 5, e) +
                       g4test::signal(*r.pt, 7, e) + g4test::signal(*r.pt, 13, e);
        EXPECT_LT(std::abs(g4test::signal(*r.pt, 15, e) - tet), 1e-5 * std::abs(tet));
    }
    // The total slots carry the labels of permutation 1, back to the absorber.
    for (int k : {14, 15}) {
        // Labels 7 to 10 stand for atoms 1 to 4. Index 4 repeats the absorber, which closes the
        // path.
        EXPECT_EQ(r.pt->nat[k][0], 7);
        EXPECT_EQ(r.pt->nat[k][3], 10);
        EXPECT_EQ(r.pt->nat[k][4], 7);
    }
    // Permutation 3 of a chain looks from atom 3: its frame order is 3 4 2 1.
    EXPECT_EQ(r.pt->nat[7][0], 9);
    EXPECT_EQ(r.pt->nat[7][1], 10);
    EXPECT_EQ(r.pt->nat[7][2], 8);
    EXPECT_EQ(r.pt->nat[7][3], 7);
    // Slots from 16 up are left unfilled.
    for (int k = 16; k < NX_; ++k) EXPECT_EQ(r.pt->mkx[k], 0);
}

TEST_F(G4PeakKindsAndTables, StarKeepsItsTotalWithEtaAndIsFiniteWhenPlanar) {
    const g4test::Model m = g4test::weak(3, 3);
    Peak p;
    p.tf = 'S';
    p.x = {b(2.4f), b(2.5f), 120.0f, b(2.6f), 120.0f, 120.0f};  // planar
    p.npr4 = 2;
    p.mph = {1, 2, 0, 0};
    p.labels = {{{1, 2, 3, 4}, {1, 2, 3, 4}, {}, {}}};
    p.ip = {{{1, 2, 3, 4}, {1, 2, 3, 4}, {}, {}}};
    const Result r = run(m, p, 1, 3, 3, true);
    // At three 120-degree angles the star is planar, and the driver reports this line.
    EXPECT_NE(r.out.find(" ANGLES CAN ONLY DECREASE"), std::string::npos);
    for (int k = 0; k < 16; ++k) {
        const bool want = k == 0 || k == 5 || k == 14 || k == 15;
        // With permutations 1 and 2 of a star, only slots 0, 5, 14 and 15 are flagged.
        EXPECT_EQ(r.ngf[k], want) << k;
    }
    // A star's eta total is its gamma total, with the same points.
    EXPECT_EQ(r.pt->mkx[15], m.np);
    EXPECT_EQ(r.pt->mkx[14], m.np);
    for (int k : {0, 5, 14, 15})
        for (int e = 0; e < r.pt->mkx[k]; ++e) {
            EXPECT_TRUE(std::isfinite(r.pt->a0[k][e]) && std::isfinite(r.pt->psi0[k][e])) << k;
            for (int c = 0; c < 6; ++c)
                EXPECT_TRUE(std::isfinite(r.pt->a1[k][c][e]) && std::isfinite(r.pt->psi1[k][c][e]))
                    << k << " col " << c;
        }
    for (int e = 0; e < m.np; ++e) {
        EXPECT_FLOAT_EQ(r.pt->a0[15][e], r.pt->a0[14][e]);
        EXPECT_FLOAT_EQ(r.pt->psi0[15][e], r.pt->psi0[14][e]);
    }
}

TEST_F(G4PeakKindsAndTables, WorkingModeTwoComputesNothing) {
    const g4test::Model m = g4test::weak(3, 3);
    const Result r = run(m, chain(), 1, 2, 3, true);
    for (int k = 0; k < 14; ++k) EXPECT_FALSE(r.ngf[k]);
    // In mode 2 the totals are flagged but hold no points.
    EXPECT_TRUE(r.ngf[14] && r.ngf[15]);
    EXPECT_EQ(r.pt->mkx[14], 0);
    EXPECT_EQ(r.pt->mkx[15], 0);
    // Two lines per permutation and geometry: 4 x 7.
    size_t n = 0;
    // Searching from p + 1 counts every occurrence of the heading once.
    for (size_t p = r.out.find(" *** COMPUTING SIGNAL"); p != std::string::npos;
         p = r.out.find(" *** COMPUTING SIGNAL", p + 1))
        ++n;
    EXPECT_EQ(n, 28u);
}

TEST_F(G4PeakKindsAndTables, DerivativeColumnsAreForwardDifferences) {
    // Column 6 (the dihedral angle, step 0.5 degrees away from any boundary)
    // against a second run at the displaced angle.
    const g4test::Model m = g4test::weak(3, 3);
    Peak p = chain(50.0f);
    p.npr4 = 1;
    const Result r0 = run(m, p, 1);
    Peak q = p;
    // The step is in degrees, so the expected column is per degree.
    q.x[5] += 0.5f;
    // ld is 0 because only the values of the displaced run are used.
    const Result rq = run(m, q, 0);
    // This is 2 pi in single precision. std::remainder reduces the phase difference to within pi,
    // so a 2-pi wrap between the two runs does not enter the quotient.
    const float tau = 6.2831855f;
    for (int k : {0, 1, 4, 14})
        for (int e = 0; e < m.np; ++e) {
            const float wa = (rq.pt->a0[k][e] - r0.pt->a0[k][e]) / 0.5f;
            EXPECT_NEAR(r0.pt->a1[k][5][e], wa, 1e-3f * std::fabs(wa) + 1e-6f) << k << " " << e;
            float dp = std::remainder(rq.pt->psi0[k][e] - r0.pt->psi0[k][e], tau);
            EXPECT_NEAR(r0.pt->psi1[k][5][e], dp / 0.5f, 1e-3f * std::fabs(dp / 0.5f) + 1e-5f)
                << k << " " << e;
        }
}
