// The three-body engines against independent references: closed-form
// scattering matrices inverted by Eigen, path sums enumerated as products
// of matrix blocks, the two-body engine, and each other.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <memory>
#include <regex>
#include <set>
#include <vector>

#include "signal/engines/g2.h"
#include "signal/engines/g3/g3.h"
#include "signal/engines/g3/tests/g3model.h"
#include "signal/toolkit/toolkit.h"

using namespace korva;
using g3test::cd;
using g3test::Model;

// The suites share the engines' coefficient tables, filled once each.
class G3TotalSignals : public g3test::EngineSuite {};
class G3PathSums : public g3test::EngineSuite {};
class G3EnginesAgree : public g3test::EngineSuite {};

namespace {

using CMat = Eigen::Matrix<cd, Eigen::Dynamic, Eigen::Dynamic>;

// Triangle with the absorber at the origin, the first neighbour on the x axis at x1p and the
// second at (x2p, y2p). roi, rjo and rij are the three side lengths. fi1 is the cosine of the
// i-to-j direction against the x axis, and fi2 the cosine of the O-to-j direction. For {4.0, 1.5,
// 3.8}: rjo = sqrt(16.69) ≈ 4.085, rij = sqrt(20.69) ≈ 4.549, fi1 ≈ -2.5/4.549 ≈ -0.550 and fi2 ≈
// 1.5/4.085 ≈ 0.367.
struct Tri {
    float x1p, x2p, y2p;
    float roi() const { return x1p; }
    float rjo() const { return std::sqrt(x2p * x2p + y2p * y2p); }
    float rij() const { return std::sqrt((x2p - x1p) * (x2p - x1p) + y2p * y2p); }
    double fi1() const { return (x2p - x1p) / rij(); }
    double fi2() const { return x2p / rjo(); }
};

// Widens the model's single-precision wave number to double, so the reference matrices are built
// in double precision.
cd dk(const Model& m, int e) { return cd(m.sqk[e].real(), m.sqk[e].imag()); }
// Phase-shift sets are numbered from 1 here, as in the engines' set lists, while the table is
// indexed from 0; set 1 reads til[0].
cd dt(const Model& m, int set, int l, int e) {
    const cf v = (*m.til)[set - 1][l][e];
    return cd(v.real(), v.imag());
}

// ---- the toy triangle: five channels, closed-form matrix ---------------------

// K of the toy triangle: channels 0..2 the absorber's l = 1, m = -1, 0, 1;
// 3 the first neighbour's s wave, 4 the second's.
CMat toy_K(const Model& m, const Tri& g, int e, int seti, int setj) {
    // The complex k carries the model's damping, so both h functions decay with distance as well
    // as oscillate.
    const cd k = dk(m, e);
    const cd I(0, 1);
    auto h0 = [&](double r) { const cd rho = k * r; return std::exp(I * rho) / rho; };
    auto h1 = [&](double r) {
        const cd rho = k * r;
        return std::exp(I * rho) * (1.0 + I / rho) / rho;
    };
    // Real l = 1 spherical harmonics at azimuth zero, taken as functions of the cosine against the
    // x axis. With z = 1 (the first neighbour, on the axis) the m = ±1 values vanish, so only m =
    // 0 couples to channel 3.
    const double pi = 3.14159265358979323846;
    auto y1 = [&](int mm, double z) {
        // The max guards against a cosine rounded just past 1 making the square root NaN.
        const double s = std::sqrt(std::max(0.0, 1 - z * z));
        if (mm == 0) return std::sqrt(3 / (4 * pi)) * z;
        return (mm > 0 ? -1.0 : 1.0) * std::sqrt(3 / (8 * pi)) * s;
    };
    // The absorber scatters only in l = 1 and the neighbours only in l = 0, so these three t
    // values are all the matrix needs.
    const cd tO = dt(m, 1, 1, e), ti = dt(m, seti, 0, e), tj = dt(m, setj, 0, e);
    // Each entry is a propagator times the t of the column's atom. Coupling in the reverse
    // direction flips the sign, because l + l' = 1 is odd; atom-to-atom s-wave coupling keeps it.
    CMat K = CMat::Zero(5, 5);
    for (int mm = -1; mm <= 1; ++mm) {
        const int a = mm + 1;
        const cd Goi = -std::sqrt(4 * pi) * y1(mm, 1.0) * h1(g.roi());
        const cd Goj = -std::sqrt(4 * pi) * y1(mm, g.fi2()) * h1(g.rjo());
        K(a, 3) = Goi * ti;
        K(3, a) = -Goi * tO;
        K(a, 4) = Goj * tj;
        K(4, a) = -Goj * tO;
    }
    K(3, 4) = -h0(g.rij()) * tj;
    K(4, 3) = -h0(g.rij()) * ti;
    return K;
}

// Takes the rows and columns listed in keep, forms I + K on them and returns the diagonal element
// of the inverse for channel ch. ch must be one of keep; otherwise pos stays 0 and the first kept
// channel is returned instead.
cd diag_inv(const CMat& K, const std::vector<int>& keep, int ch) {
    const int n = static_cast<int>(keep.size());
    CMat A = CMat::Identity(n, n);
    int pos = 0;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) A(r, c) += K(keep[r], keep[c]);
        if (keep[r] == ch) pos = r;
    }
    const CMat inv = A.inverse();
    return inv(pos, pos);
}

// gamma3, long-side signal of the toy (l0 = 1), weights adp and ad2.
void toy_exact(const Model& m, const Tri& g, int e, int seti, int setj, double adp, double ad2,
               cd& gamma3, cd& side) {
    // Works by inclusion-exclusion over the three absorber channels. Each channel adds the
    // three-site diagonal element minus the two two-site ones. Each of these carries the
    // identity's 1, so the 1 + (1 − 1 − 1) per channel cancels, and the sum is 0 when neither
    // neighbour scatters.
    const CMat K = toy_K(m, g, e, seti, setj);
    cd sum = 3.0, s2 = 0.0;
    for (int ch = 0; ch < 3; ++ch) {
        const cd T3 = diag_inv(K, {0, 1, 2, 3, 4}, ch);
        const cd T2a = diag_inv(K, {0, 1, 2, 3}, ch);
        const cd T2b = diag_inv(K, {0, 1, 2, 4}, ch);
        sum += T3 - T2a - T2b;
        // The side signal is the O–j pair alone, minus the unscattered 1. In the suite's triangle
        // that pair is the longer side: rjo ≈ 4.085 against roi = 4.0.
        s2 += T2b - 1.0;
    }
    // Normalises by the final-state factor, the 2·l0 + 1 = 3 absorber channels and the absorber's
    // own l = 1 t.
    const cd c0 = cd(m.cfac[e].real(), m.cfac[e].imag()) / 3.0 / dt(m, 1, 1, e);
    gamma3 = c0 * adp * sum;
    side = c0 * ad2 * s2;
}

// ---- path sums as products of matrix blocks -----------------------------------

// Atom sequences a slot stands for: the path, its reverse and, for an i <-> j
// symmetric triangle, their mirror images.
std::set<std::vector<int>> slot_sequences(int sel, int jt) {
    // Each row lists 1-based atom numbers, ended by a 0 or by NAT_ entries. They become 0-based
    // indices here, matching the block layout (0 O, 1 i, 2 j).
    const int* row = sel == 0 ? topo3_nt[jt - 1] : topo3_nu[jt - 1];
    std::vector<int> s;
    for (int k = 0; k < NAT_ && row[k] != 0; ++k) s.push_back(row[k] - 1);
    // A set, so that a sequence equal to its own reverse, such as 0,1,0, is counted once and not
    // twice.
    std::set<std::vector<int>> out;
    std::vector<int> r(s.rbegin(), s.rend());
    out.insert(s);
    out.insert(r);
    // Only sel 1, the table for a triangle whose two neighbours are alike, adds mirror images.
    // These swap atoms 1 and 2, so 0,1,0 also brings in 0,2,0.
    if (sel == 1) {
        auto mirror = [](std::vector<int> v) {
            for (int& x : v) x = x == 1 ? 2 : (x == 2 ? 1 : x);
            return v;
        };
        out.insert(mirror(s));
        out.insert(mirror(r));
    }
    return out;
}

// Sum over the absorber's final-state channels of (-1)^n times the product
// of the blocks along one sequence.
cd sequence_sum(const std::vector<std::vector<CMat>>& Kb, const std::vector<int>& seq,
                const std::vector<int>& finals) {
    // Needs at least two atoms. Blocks are chained pairwise along the sequence, so 0,1,2,0 gives
    // K[0][1]·K[1][2]·K[2][0].
    CMat P = Kb[static_cast<std::size_t>(seq[0])][static_cast<std::size_t>(seq[1])];
    for (std::size_t q = 2; q < seq.size(); ++q)
        P = P * Kb[static_cast<std::size_t>(seq[q - 1])][static_cast<std::size_t>(seq[q])];
    cd s = 0;
    for (int f : finals) s += P(f, f);
    // The sign is (−1) to the number of hops, as in the series of (I + K)^-1: 0,1,0 has two hops
    // and counts +, 0,1,2,0 has three and counts −.
    return ((seq.size() - 1) % 2 == 0 ? 1.0 : -1.0) * s;
}

// Slot order of g3x (topology numbers of the call's paths).
std::vector<int> slot_topologies(int flag) {
    // flag 0 gives slots for topologies 1 to 17 and flag 1 for 1 to 10, which are the path counts
    // the tests expect g3x to report.
    if (flag == 0) {
        std::vector<int> v;
        for (int jt = 1; jt <= 17; ++jt) v.push_back(jt);
        return v;
    }
    return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
}

// The weight of each slot is adp times the degeneracy of its topology, taken from the table that
// matches flag.
void set_degeneracies(PathTable& pt, int flag, float adp) {
    const auto tops = slot_topologies(flag);
    for (std::size_t s = 0; s < tops.size(); ++s)
        pt.adg[s] = adp * static_cast<float>(flag == 0 ? topo3_dg[tops[s] - 1]
                                                       : topo3_dg1[tops[s] - 1]);
}

// Blocks of the three-site matrix in a full (l <= L, |m| <= M) basis from the
// toolkit's propagator builders: K[a][b] couples atom a to atom b (0 O, 1 i,
// 2 j), times the column atom's t.
std::vector<std::vector<CMat>> blocks(const Model& m, const Tri& g, int e, int L, int M,
                                      const int sets[3]) {
    // pl records the l of each 0-based basis position. lm_pos is 1-based, hence the − 1.
    const int n = dimlm(L, M);
    std::vector<int> pl(static_cast<std::size_t>(n));
    for (int l = 0; l <= L; ++l)
        for (int mm = -std::min(l, M); mm <= std::min(l, M); ++mm)
            pl[static_cast<std::size_t>(lm_pos(l, mm, L, M) - 1)] = l;
    const int NB = G3_NB_;
    std::vector<cplx> goi(NB * NB), goj(NB * NB), gij(NB * NB);
    std::vector<double> yd(2401);
    std::vector<float> y1(2401), y2(2401);
    double z1 = g.fi1(), z2 = g.fi2();
    // The order is set again before the second call, so both angle tables are asked for with the
    // same 2L.
    int lt = 2 * L;
    legendre(z1, 2401, lt, yd.data());
    // The propagator builders take single-precision angle tables, so the double results are
    // narrowed here.
    for (int q = 0; q < 2401; ++q) y1[q] = static_cast<float>(yd[q]);
    lt = 2 * L;
    legendre(z2, 2401, lt, yd.data());
    for (int q = 0; q < 2401; ++q) y2[q] = static_cast<float>(yd[q]);
    const cplx k = m.sqk[e];
    // O–i runs along the axis and needs no angle table. O–j uses the table at fi2, and i–j the one
    // at fi1.
    prop1(NB, L, M, k, g.roi(), goi.data());
    prop2(24, NB, L, M, k, g.rjo(), y2.data(), goj.data());
    prop2(24, NB, L, M, k, g.rij(), y1.data(), gij.data());
    // Each pair of atoms shares one propagator in both directions. The diagonal stays null and is
    // never read, because a == b is skipped.
    const std::vector<cplx>* G[3][3] = {{nullptr, &goi, &goj}, {&goi, nullptr, &gij},
                                        {&goj, &gij, nullptr}};
    std::vector<std::vector<CMat>> K(3, std::vector<CMat>(3, CMat::Zero(n, n)));
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            if (a == b) continue;
            const std::vector<cplx>& gm = *G[a][b];
            for (int p = 0; p < n; ++p)
                for (int q = 0; q < n; ++q) {
                    // The builders store column-major with leading dimension NB, so element (p, q)
                    // sits at p + q·NB.
                    const cplx v = gm[static_cast<std::size_t>(p + q * NB)];
                    // The reverse direction (a > b) takes the sign (−1)^(l + l'). For l = 1 to l'
                    // = 0 this is the same flip as in toy_K.
                    const double sg = (a > b && (pl[p] + pl[q]) % 2 == 1) ? -1.0 : 1.0;
                    K[a][b](p, q) = sg * cd(v.real(), v.imag()) * dt(m, sets[b], pl[q], e);
                }
        }
    return K;
}

// PathTable lives on the heap; callers take ownership at once through a unique_ptr.
PathTable* new_table() { return new PathTable(); }

}  // namespace

// ------------------------------------------------------------------------------

TEST_F(G3TotalSignals, ToyTriangleEqualsSmallMatrixInverse) {
    // Runs both engine modes on the toy. mph 1 fills kind 0, and mph 2 fills kind 1 plus the
    // long-side kinds 2 and 3.
    auto m = g3test::toy();
    const Tri g{4.0f, 1.5f, 3.8f};
    for (int mph : {1, 2}) {
        auto K = std::make_unique<G3Kinds>();
        int nek = 0;
        const float adp = 1.5f, ad2 = 2.0f;
        g3test::capture_stdout([&] {
            g3f(g.x1p, g.x2p, g.y2p, mph, adp, ad2, 1.0f, {1, 2, 3}, m->mesh(),
                EngineControls{.tlm = 0.0f, .eps = 1e-7f, .mm = 2, .iout = 2}, nek, *K);
        });
        // Every mesh point must have been computed before the per-point comparison is meaningful.
        ASSERT_EQ(nek, m->np);
        const int kg = mph == 1 ? 0 : 1;
        for (int e = 0; e < m->np; ++e) {
            cd gam, side;
            toy_exact(*m, g, e, 2, 3, adp, ad2, gam, side);
            // Each kind is stored as amplitude and phase, so it is rebuilt as a complex number
            // before comparing.
            const cd got = g3test::polar_of(K->at[kg][e], K->ft[kg][e]);
            EXPECT_LT(std::abs(got - gam), 1e-5 * std::max(1.0, std::abs(gam))) << "point " << e;
            if (mph == 2) {
                const cd gl = g3test::polar_of(K->at[2][e], K->ft[2][e]);
                const cd ge = g3test::polar_of(K->at[3][e], K->ft[3][e]);
                EXPECT_LT(std::abs(gl - side), 1e-5 * std::max(1.0, std::abs(side)));
                // Kind 3 must be the sum of the three-body and long-side signals.
                EXPECT_LT(std::abs(ge - (gam + side)), 1e-5 * std::max(1.0, std::abs(gam)));
            }
        }
        // The kind's flag is raised by both modes, while kind 2's flag is raised only by mph 2.
        EXPECT_TRUE(K->ngf[kg]);
        EXPECT_EQ(K->ngf[2], mph == 2);
    }
}

TEST_F(G3TotalSignals, ListsFollowStructureNotZeroValues) {
    // The second neighbour does not scatter at the first point: its columns
    // of the matrix are exactly zero there, with the same l-limits as later.
    auto m = g3test::toy();
    (*m->til)[2][0][0] = cf(0.0f, 0.0f);
    // Zeroing only the t entry leaves the model's structure unchanged, so the engine must not drop
    // the second neighbour's channels.
    const Tri g{4.0f, 1.5f, 3.8f};
    auto K = std::make_unique<G3Kinds>();
    int nek = 0;
    g3test::capture_stdout([&] {
        g3f(g.x1p, g.x2p, g.y2p, 1, 1.0f, 0.0f, 1.0f, {1, 2, 3}, m->mesh(),
            EngineControls{.tlm = 0.0f, .eps = 1e-7f, .mm = 2, .iout = 0}, nek, *K);
    });
    // Checks points 1 onward, where the second neighbour scatters again, against the full toy
    // matrix.
    for (int e = 1; e < m->np; ++e) {
        cd gam, side;
        toy_exact(*m, g, e, 2, 3, 1.0, 0.0, gam, side);
        const cd got = g3test::polar_of(K->at[0][e], K->ft[0][e]);
        EXPECT_LT(std::abs(got - gam), 1e-5 * std::max(1.0, std::abs(gam))) << "point " << e;
    }
}

// Compares each g3x path slot with the sum of its block products, built from the same five-channel
// toy matrix.
TEST_F(G3PathSums, ToyPathsEqualEnumeratedSequences) {
    auto m = g3test::toy();
    struct Case {
        Tri g;
        int flag, setj;
    };
    // A general triangle, and an isosceles one whose neighbours share a set.
    for (const Case& cs : {Case{{4.0f, 1.5f, 3.8f}, 0, 3}, Case{{4.0f, 1.2f, 3.8157568f}, 1, 2}}) {
        // The isosceles case has rjo = sqrt(1.44 + 14.56) = 4.0 = roi and shares set 2 between the
        // neighbours, which is what flag 1's mirrored slots assume.
        std::unique_ptr<PathTable> pt(new_table());
        const float adp = 1.0f;
        set_degeneracies(*pt, cs.flag, adp);
        int npt = 0, npx = 0, ncut = 6;
        g3test::capture_stdout([&] {
            g3x(cs.g.x1p, cs.g.x2p, cs.g.y2p, {1, 2, cs.setj}, m->mesh(),
                EngineControls{.tlm = 0.0f, .eps = 0.0f, .mm = 2, .iout = 2}, ncut, cs.flag, npt,
                *pt, npx);
        });
        // The number of slots filled follows flag: 17 for the general table and 10 for the
        // symmetric one.
        ASSERT_EQ(npt, cs.flag == 0 ? 17 : 10);
        ASSERT_EQ(npx, m->np);
        const auto tops = slot_topologies(cs.flag);
        for (int e = 0; e < m->np; ++e) {
            const CMat K = toy_K(*m, cs.g, e, 2, cs.setj);
            // Each block keeps only the entries coupling atom a's channels to atom b's, inside the
            // full 5 × 5 space, so block products chain without reindexing.
            std::vector<std::vector<CMat>> Kb(3, std::vector<CMat>(3));
            const std::vector<int> ch[3] = {{0, 1, 2}, {3}, {4}};
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    Kb[a][b] = CMat::Zero(5, 5);
                    if (a == b) continue;
                    for (int r : ch[a])
                        for (int c : ch[b]) Kb[a][b](r, c) = K(r, c);
                }
            const cd c0 = cd(m->cfac[e].real(), m->cfac[e].imag()) / 3.0 / dt(*m, 1, 1, e);
            for (std::size_t s = 0; s < tops.size(); ++s) {
                cd want = 0;
                for (const auto& seq : slot_sequences(cs.flag, tops[s]))
                    want += sequence_sum(Kb, seq, {0, 1, 2});
                want *= c0 * static_cast<double>(adp);
                const cd got = g3test::polar_of(pt->a0[s][e], pt->psi0[s][e]);
                EXPECT_LT(std::abs(got - want), 2e-5 * std::abs(want) + 1e-9)
                    << "flag " << cs.flag << " slot " << s + 1 << " point " << e;
            }
        }
    }
}

// Repeats the block-product check with all l up to 4, taking the blocks from the toolkit's own
// propagators.
TEST_F(G3PathSums, PathsEqualBlockProductsInEveryChannel) {
    // Weak scatterers up to l = 4, both l0 = 1 and l0 = 2, bases untruncated.
    for (int l0 : {1, 2}) {
        auto m = g3test::weak(1.0, 4, l0);
        // Cutting np to 6 keeps only the first six mesh points, already set on the 16-point
        // spacing, to shorten the test.
        m->np = 6;
        const Tri g{4.2f, 1.1f, 3.6f};
        std::unique_ptr<PathTable> pt(new_table());
        set_degeneracies(*pt, 0, 2.0f);
        int npt = 0, npx = 0, ncut = 6;
        g3test::capture_stdout([&] {
            g3x(g.x1p, g.x2p, g.y2p, {1, 2, 3}, m->mesh(),
                EngineControls{.tlm = 0.0f, .eps = 0.0f, .mm = 4, .iout = 0}, ncut, 0, npt, *pt,
                npx);
        });
        ASSERT_EQ(npt, 17);
        const int sets[3] = {1, 2, 3};
        std::vector<int> finals;
        // The final channels are the 2·l0 + 1 absorber states of l0 in the (l ≤ 4, |m| ≤ 4) basis.
        for (int mm = -l0; mm <= l0; ++mm) finals.push_back(lm_pos(l0, mm, 4, 4) - 1);
        for (int e = 0; e < m->np; ++e) {
            const auto Kb = blocks(*m, g, e, 4, 4, sets);
            const cd c0 = cd(m->cfac[e].real(), m->cfac[e].imag()) / double(2 * l0 + 1) /
                          dt(*m, 1, l0, e);
            for (int s = 0; s < 17; ++s) {
                cd want = 0;
                for (const auto& seq : slot_sequences(0, s + 1))
                    want += sequence_sum(Kb, seq, finals);
                // The factor 2.0 matches the adp passed to set_degeneracies above.
                want *= c0 * 2.0;
                const cd got = g3test::polar_of(pt->a0[s][e], pt->psi0[s][e]);
                EXPECT_LT(std::abs(got - want), 1e-4 * std::abs(want) + 1e-10)
                    << "l0 " << l0 << " slot " << s + 1 << " point " << e;
            }
        }
    }
}

// The residual between the total signal and the sum of path slots should fall like λ^5. Halving λ
// should then divide it by 2^5 = 32, and the window 26 to 40 allows for rounding and higher terms.
TEST_F(G3EnginesAgree, TotalMinusPathSumScalesLikeLambdaToTheFifth) {
    const Tri g{4.2f, 1.1f, 3.6f};
    double resid[2];
    const double lambdas[2] = {0.5, 0.25};
    for (int q = 0; q < 2; ++q) {
        auto m = g3test::weak(lambdas[q], 4);
        auto K = std::make_unique<G3Kinds>();
        std::unique_ptr<PathTable> pt(new_table());
        set_degeneracies(*pt, 0, 1.0f);
        int nek = 0, npt = 0, ncut = 6;
        g3test::capture_stdout([&] {
            g3f(g.x1p, g.x2p, g.y2p, 1, 1.0f, 0.0f, 1.0f, {1, 2, 3}, m->mesh(),
                EngineControls{.tlm = 0.0f, .eps = 1e-7f, .mm = 4, .iout = 0}, nek, *K);
            // nek doubles as the point count written by g3x; the loop below reads m->np.
            g3x(g.x1p, g.x2p, g.y2p, {1, 2, 3}, m->mesh(),
                EngineControls{.tlm = 0.0f, .eps = 0.0f, .mm = 4, .iout = 0}, ncut, 0, npt, *pt,
                nek);
        });
        double r = 0;
        for (int e = 0; e < m->np; ++e) {
            cd sum = 0;
            for (int s = 0; s < npt; ++s) sum += g3test::polar_of(pt->a0[s][e], pt->psi0[s][e]);
            r = std::max(r, std::abs(g3test::polar_of(K->at[0][e], K->ft[0][e]) - sum));
        }
        resid[q] = r;
    }
    const double ratio = resid[0] / resid[1];
    EXPECT_GT(ratio, 26.0) << resid[0] << " " << resid[1];
    EXPECT_LT(ratio, 40.0) << resid[0] << " " << resid[1];
}

// The long-side kinds must equal ad2 times the two-body total for sets 1 and 3 at distance rjo.
TEST_F(G3EnginesAgree, LongSideEqualsTwoBodyTotal) {
    // Untruncated bases (l <= 4 <= Mmax): P2L and P3L equal the two-body total
    // of the absorber and the second neighbour at their distance.
    auto m = g3test::weak(1.0, 4);
    const Tri g{4.2f, 1.1f, 3.6f};
    for (int mph : {2, 3}) {
        auto K = std::make_unique<G3Kinds>();
        int nek = 0;
        const float ad2 = 3.0f;
        EnergyRow at{}, ft{};
        auto mkx = std::make_unique<std::array<int, NX_>>();
        auto a0 = std::make_unique<std::array<EnergyRow, NX_>>();
        auto p0 = std::make_unique<std::array<EnergyRow, NX_>>();
        int nkt = 0;
        g3test::capture_stdout([&] {
            g3f(g.x1p, g.x2p, g.y2p, mph, 1.0f, ad2, 1.0f, {1, 2, 3}, m->mesh(),
                EngineControls{.tlm = 0.0f, .eps = 1e-7f, .mm = 4, .iout = 0}, nek, *K);
            g2tx(g.rjo(), m->mesh(), {1, 3}, EngineControls{.tlm = 0.0f, .eps = 1e-7f, .iw = 1}, 0,
                 nullptr, nkt, at, ft, *mkx, *a0, *p0);
        });
        // Maps mph 2 to kind 2 and mph 3 to kind 5.
        const int kl = 3 * mph - 4;
        ASSERT_EQ(nkt, m->np);
        // Both engines subtract the unscattered 1 from a single-precision
        // diagonal element: the scale of their rounding is the largest value.
        double scale = 0;
        // The tolerance is scaled by the largest amplitude, not per point, following the note
        // above.
        for (int e = 0; e < m->np; ++e) scale = std::max(scale, ad2 * static_cast<double>(at[e]));
        for (int e = 0; e < m->np; ++e) {
            const cd want = static_cast<double>(ad2) * g3test::polar_of(at[e], ft[e]);
            const cd got = g3test::polar_of(K->at[kl][e], K->ft[kl][e]);
            EXPECT_LT(std::abs(got - want), 1e-4 * scale) << "point " << e;
        }
    }
}

// Checks gamma3 against dense inverses of the full multi-channel blocks, with the same
// inclusion-exclusion as toy_exact.
TEST_F(G3EnginesAgree, TotalsEqualDenseInverseWithGeneralChannels) {
    auto m = g3test::weak(0.5, 4);
    m->np = 6;
    const Tri g{4.2f, 1.1f, 3.6f};
    auto K = std::make_unique<G3Kinds>();
    int nek = 0;
    g3test::capture_stdout([&] {
        g3f(g.x1p, g.x2p, g.y2p, 1, 1.0f, 0.0f, 1.0f, {1, 2, 3}, m->mesh(),
            EngineControls{.tlm = 0.0f, .eps = 1e-7f, .mm = 4, .iout = 0}, nek, *K);
    });
    const int sets[3] = {1, 2, 3};
    for (int e = 0; e < m->np; ++e) {
        const auto Kb = blocks(*m, g, e, 4, 4, sets);
        const int n = static_cast<int>(Kb[0][1].rows());
        // Atom 0 is always listed first, so channel ch indexes inside the absorber's block of the
        // stacked matrix.
        auto inv_diag = [&](std::vector<int> atoms, int ch) {
            const int na = static_cast<int>(atoms.size());
            CMat A = CMat::Identity(na * n, na * n);
            for (int a = 0; a < na; ++a)
                for (int b = 0; b < na; ++b)
                    if (a != b) A.block(a * n, b * n, n, n) = Kb[atoms[a]][atoms[b]];
            return cd(A.inverse()(ch, ch));
        };
        // Starts at 3, one unscattered 1 for each l = 1 absorber channel, cancelling the −1 each
        // bracket below carries.
        cd sum = 3.0;
        for (int mm = -1; mm <= 1; ++mm) {
            const int ch = lm_pos(1, mm, 4, 4) - 1;
            sum += inv_diag({0, 1, 2}, ch) - inv_diag({0, 1}, ch) - inv_diag({0, 2}, ch);
        }
        const cd c0 = cd(m->cfac[e].real(), m->cfac[e].imag()) / 3.0 / dt(*m, 1, 1, e);
        const cd want = c0 * sum;
        const cd got = g3test::polar_of(K->at[0][e], K->ft[0][e]);
        // gamma3 is a difference of single-precision diagonal elements near
        // 1: their rounding, scaled by the normalisation, is the floor.
        const double floor = 1e-6 * 3.0 * std::abs(c0);
        EXPECT_LT(std::abs(got - want), 1e-4 * std::abs(want) + floor) << "point " << e;
    }
}

// Each case gives ncut in, the value written back, the slots filled and the message printed. 2 is
// raised to 3 with one path, 7 is lowered to 6 with 17 paths, and 4 is kept with four paths.
TEST_F(G3PathSums, OrderCutIsClampedAndWrittenBack) {
    auto m = g3test::toy();
    for (auto [in, out, npaths, msg] :
         {std::tuple{2, 3, 1, "NCUT INCREASED TO 3"}, std::tuple{7, 6, 17, "NCUT DECREASED TO 6"},
          std::tuple{4, 4, 4, ""}}) {
        std::unique_ptr<PathTable> pt(new_table());
        set_degeneracies(*pt, 0, 1.0f);
        int npt = 0, npx = 0, ncut = in;
        const std::string text = g3test::capture_stdout([&] {
            g3x(4.0f, 1.5f, 3.8f, {1, 2, 3}, m->mesh(),
                EngineControls{.tlm = 0.0f, .eps = 0.0f, .mm = 2, .iout = 1}, ncut, 0, npt, *pt,
                npx);
        });
        EXPECT_EQ(ncut, out);
        EXPECT_EQ(npt, npaths);
        // The unchanged case has an empty message, and a search for it would match any text, so it
        // is skipped.
        if (*msg) {
            EXPECT_NE(text.find(msg), std::string::npos);
        }
        EXPECT_EQ(pt->mkx[55], m->np);  // every slot's count set by the first call
    }
}

// With npt entering at 50, the call's paths would run past NX_. The count must stop at NX_ and the
// call must ask for more room.
TEST_F(G3PathSums, NeverWritesBeyondTheSlots) {
    auto m = g3test::toy();
    std::unique_ptr<PathTable> pt(new_table());
    pt->adg.fill(1.0f);
    int npt = 50, npx = 0, ncut = 6;
    const std::string text = g3test::capture_stdout([&] {
        g3x(4.0f, 1.5f, 3.8f, {1, 2, 3}, m->mesh(),
            EngineControls{.tlm = 0.0f, .eps = 0.0f, .mm = 2, .iout = 0}, ncut, 0, npt, *pt, npx);
    });
    EXPECT_EQ(npt, NX_);
    EXPECT_NE(text.find("INCREASE NX_"), std::string::npos);
}

TEST_F(G3PathSums, ZeroPathWarnsAtFirstPointAndZeroesPhase) {
    auto m = g3test::toy();
    std::unique_ptr<PathTable> pt(new_table());
    set_degeneracies(*pt, 0, 1.0f);
    // Filling psi0 with 9 first means a phase of exactly 0 afterwards can only come from the call.
    pt->adg[1] = 0.0f;  // path 2 carries no weight
    for (auto& row : pt->psi0) row.fill(9.0f);
    int npt = 0, npx = 0, ncut = 4;
    const std::string text = g3test::capture_stdout([&] {
        g3x(4.0f, 1.5f, 3.8f, {1, 2, 3}, m->mesh(),
            EngineControls{.tlm = 0.0f, .eps = 0.0f, .mm = 2, .iout = 0}, ncut, 0, npt, *pt, npx);
    });
    // The message text, including its spacing, is checked exactly.
    EXPECT_NE(text.find(" ****  WARNING SIGNAL #           2    IS 0.  ****"), std::string::npos)
        << text;
    for (int e = 0; e < m->np; ++e) EXPECT_EQ(pt->psi0[1][e], 0.0f);
}

// The points make their path terms and report rows themselves; the call
// still prints, on any number of threads, every point's line, then the
// zero-term warnings, the timing line and the table, as one by one.
TEST_F(G3PathSums, WarningsAndTableKeepTheirPlaceOnAnyThreadCount) {
    auto m = g3test::toy();
    // Timings vary from run to run, so they are replaced by a fixed token before texts are
    // compared.
    static const std::regex ms(" *[0-9.*]+ ms");
    for (int iout : {1, 2}) {
        std::string one;
        for (int threads : {1, 3, 8}) {
            // The thread count is reset to 0 after each call, so later tests do not inherit it.
            set_point_threads(threads);
            std::unique_ptr<PathTable> pt(new_table());
            set_degeneracies(*pt, 0, 1.0f);
            pt->adg[1] = 0.0f;
            int npt = 0, npx = 0, ncut = 4;
            const std::string text = std::regex_replace(g3test::capture_stdout([&] {
                g3x(4.0f, 1.5f, 3.8f, {1, 2, 3}, m->mesh(),
                    EngineControls{.tlm = 0.0f, .eps = 0.0f, .mm = 2, .iout = iout}, ncut, 0, npt,
                    *pt, npx);
            }), ms, " T ms");
            set_point_threads(0);
            // The single-thread output sets the order: the warning comes before the timing line,
            // and at output level 2 the timing line comes before the table header.
            if (threads == 1) {
                one = text;
                const std::size_t warn = text.find("WARNING SIGNAL #");
                const std::size_t lap = text.find("X3, X4, X5, X6   COMPUTED");
                ASSERT_NE(warn, std::string::npos);
                ASSERT_NE(lap, std::string::npos);
                EXPECT_LT(warn, lap);
                if (iout == 2) {
                    EXPECT_LT(lap, text.find(" k (a.u.)"));
                }
            } else {
                // Output from every other thread count must match it character for character.
                EXPECT_EQ(text, one) << iout << " output level, " << threads << " threads";
            }
        }
    }
}

// The theta factors of an angle asked for again (the engines of a record,
// the permutations of a triangle) are the ones made the first time, and the
// lines their making printed (a cosine past 1 is clamped with a warning) are
// printed again, each time where it is asked for.  More angles than the
// thread keeps push the first ones out: they are made afresh, the same.
TEST(G3ThetaFactors, AskedAgainGivesTheSameTablesAndLines) {
    // −7 fills the buffer so that any entry not written by the call would differ between runs.
    constexpr int kNY = (2 * G3_LM_ + 1) * (2 * G3_LM_ + 1);
    auto make = [](float z, int lmm, std::vector<float>& y) {
        y.assign(kNY, -7.0f);
        return korva_test::capture_stdout([&] { g3_theta_factors(z, lmm, y.data()); });
    };
    // Made from nothing kept: a cosine and an l range not asked for before.
    const std::vector<std::pair<float, int>> asks = {
        {1.0000001f, 11}, {0.3f, 11}, {-0.8f, 9}, {0.3f, 10}, {-1.5f, 11}};
    std::vector<std::vector<float>> first(asks.size());
    std::vector<std::string> first_lines(asks.size());
    for (std::size_t a = 0; a < asks.size(); ++a)
        first_lines[a] = make(asks[a].first, asks[a].second, first[a]);
    // A cosine past 1 in either direction is clamped and reported, while an ordinary cosine prints
    // nothing.
    EXPECT_NE(first_lines[0].find("CHANGED INTO 1.D0"), std::string::npos);
    EXPECT_NE(first_lines[4].find("CHANGED INTO -1.D0"), std::string::npos);
    EXPECT_EQ(first_lines[1], "");
    // Same cosine, l range 11 against 10: the tables must differ, so the l range is part of what
    // identifies a request.
    EXPECT_NE(first[1], first[3]);  // the l range is part of what is asked
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Asking again in reverse order means the lookup order differs from the order in which the
        // entries were made.
        for (std::size_t a = asks.size(); a-- > 0;) {
            std::vector<float> again;
            EXPECT_EQ(make(asks[a].first, asks[a].second, again), first_lines[a]) << a;
            EXPECT_EQ(again, first[a]) << a;
        }
        // Enough other angles to push every one of them out.
        std::vector<float> other;
        // The later rounds push out more angles, 20, 40 and then 60, all with l range 8 so none
        // matches a request above.
        for (int k = 0; k < 20 * (round + 1); ++k) make(0.01f * static_cast<float>(k), 8, other);
    }
}
