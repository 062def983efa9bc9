// The g3 peak driver: symmetry classes, derivative columns, working modes,
// the path table and the handling of the path-order cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "signal/engines/g3/g3.h"
#include "signal/engines/engine_state.h"
#include "signal/toolkit/point_pool.h"
#include "signal/engines/g3/tests/g3model.h"

using namespace korva;
using g3test::cd;

namespace {

struct PeakRun {
    std::unique_ptr<G3Kinds> k = std::make_unique<G3Kinds>();
    std::unique_ptr<PathTable> pt = std::make_unique<PathTable>();
    std::string out;
    int mx = 6;
};

// Three permutation records of one triangle, all atoms of set s.
G3Peak triangle(float q1, float q2, float q3, float dgp, int s2 = 2, int s3 = 3) {
    G3Peak p;
    p.q = {q1, q2, q3};
    p.npph = 3;
    p.mph = {1, 2, 3};
    p.deg = 2.0f;
    p.dgp = {dgp, dgp, dgp};
    p.ad2 = 1.0f;
    for (int r = 0; r < 3; ++r) {
        p.labels[r] = {1, 2, 3};
        p.sets[r] = {1, s2, s3};
    }
    return p;
}

PeakRun run(const G3Peak& p, const g3test::Model& m, int iw, int ld, int mx, int iout = 1) {
    PeakRun r;
    r.mx = mx;
    EngineControls c;
    c.tlm = 0.0f;
    c.eps = 1e-6f;
    c.iw = iw;
    c.mm = 4;
    c.ld = ld;
    c.iout = iout;
    // The report arrives through the run's sink, not on standard output.
    // One state serves every test of the file: its caches are built once.
    static SignalRunState st;
    st.tk.out = [&](std::string_view line) {
        r.out.append(line);
        r.out.push_back('\n');
    };
    const SignalRunScope bind(st);
    g3xas(p, m.mesh(), c, r.mx, *r.k, *r.pt);
    return r;
}

}  // namespace

// The one-off set-up of the suite: the coefficient tables of the file's run
// state, filled by one small peak before the first case.
class G3PeakKindsAndTables : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto m = g3test::weak(0.5, 4);
        m->np = 8;
        run(triangle(4.2f, 4.6f, 70.0f, 1.0f), *m, 3, 1, 6, 0);
    }
};

TEST_F(G3PeakKindsAndTables, EquilateralGivesEqualVertexKindsAndDerivativeColumns) {
    auto m = g3test::weak(0.5, 4);
    m->np = 8;
    const float d = 2.5527f / 0.5291772f;
    const PeakRun r = run(triangle(d, d, 60.0f, 3.0f, 1, 1), *m, 3, 1, 6);
    EXPECT_NE(r.out.find("EQUILATERAL TRIANGLE"), std::string::npos);
    EXPECT_NE(r.out.find("USE SYMMETRIZED COVARIANCE MATRIX IN TAMREL"), std::string::npos);
    EXPECT_NE(r.out.find("PLANAR CONFIGURATION"), std::string::npos);
    for (int kk : {0, 1, 2, 3, 4, 5, 6, 7, 8}) EXPECT_TRUE(r.k->ngf[kk]) << kk;
    // Three frames, three recursions: equal up to single-precision rounding
    // of the diagonal elements (relative to the largest value).
    double big = 0;
    for (int e = 0; e < m->np; ++e) big = std::max(big, static_cast<double>(r.k->at[0][e]));
    for (int e = 0; e < m->np; ++e) {
        const cd p1 = g3test::polar_of(r.k->at[0][e], r.k->ft[0][e]);
        for (int kk : {1, 4}) {
            const cd pk = g3test::polar_of(r.k->at[kk][e], r.k->ft[kk][e]);
            EXPECT_LT(std::abs(pk - p1), 1e-4 * big) << kk << " " << e;
        }
        for (int kk = 0; kk < NK3_; ++kk) {
            EXPECT_EQ(r.k->at1[kk][0][e], r.k->at1[kk][2][e]);
            EXPECT_EQ(r.k->at1[kk][1][e], r.k->at1[kk][2][e]);
            EXPECT_EQ(r.k->ft1[kk][0][e], r.k->ft1[kk][2][e]);
        }
        for (int s = 0; s < r.pt->npt; ++s) EXPECT_EQ(r.pt->a1[s][0][e], r.pt->a1[s][2][e]);
    }
    // Every permutation is i <-> j symmetric: 10 slots each, one long side.
    EXPECT_EQ(r.pt->npt, 3 * 10 + 3);
}

TEST_F(G3PeakKindsAndTables, CollinearPeakTakesASecondDerivativeInTheAngle) {
    auto m = g3test::weak(1.0, 4);
    m->np = 6;
    const G3Peak p = triangle(4.0f, 4.6f, 180.0f, 1.0f);
    const PeakRun r = run(p, *m, 1, 1, 6);
    EXPECT_NE(r.out.find(" ================ COLLINEAR CONFIGURATION =============="),
              std::string::npos);
    // The same peak at 182 degrees without derivatives gives the displaced values.
    G3Peak q = p;
    q.q[2] = 182.0f;
    const PeakRun s = run(q, *m, 1, 0, 6, 0);
    for (int e = 0; e < m->np; ++e) {
        const float A = r.k->at[0][e], Ad = s.k->at[0][e];
        EXPECT_NEAR(r.k->at1[0][2][e], 2.0f * (Ad - A) / 4.0f, 1e-6f * std::fabs(A) + 1e-12f);
        EXPECT_TRUE(std::isfinite(r.k->ft1[0][2][e]));
    }
}

TEST_F(G3PeakKindsAndTables, NearlyCollinearPeakWarnsAndStaysFinite) {
    auto m = g3test::weak(1.0, 4);
    m->np = 5;
    const PeakRun r = run(triangle(4.0f, 4.6f, 176.0f, 1.0f), *m, 3, 1, 6);
    EXPECT_NE(r.out.find("NEARLY COLLINEAR PATH"), std::string::npos);
    for (int kk = 0; kk < NK3_; ++kk)
        for (int e = 0; e < r.k->mkg[kk]; ++e) {
            EXPECT_TRUE(std::isfinite(r.k->at[kk][e]));
            for (int d = 0; d < 3; ++d) EXPECT_TRUE(std::isfinite(r.k->ft1[kk][d][e]));
        }
}

TEST_F(G3PeakKindsAndTables, GeneralPeakFillsFiftyFourSlotsInTableOrder) {
    auto m = g3test::weak(0.5, 3);
    m->np = 5;
    const PeakRun r = run(triangle(4.0f, 4.6f, 75.0f, 1.0f), *m, 3, 1, 6, 0);
    ASSERT_EQ(r.pt->npt, 54);
    // Permutation 1's 17 paths, permutation 2's 17 and its 3 long-side paths,
    // then permutation 3's 17.
    EXPECT_EQ(r.pt->npe[0], 1);
    EXPECT_EQ(r.pt->npe[17], 2);
    EXPECT_EQ(r.pt->npe[34], 0);
    EXPECT_EQ(r.pt->nx[34], 2);
    EXPECT_EQ(r.pt->nx[36], 6);
    EXPECT_EQ(r.pt->npe[37], 3);
    for (int s = 0; s < 54; ++s) EXPECT_EQ(r.pt->mkx[s], m->np) << s;
    // Slot 1 is the X3 path of record 1 with the perimeter as its length.
    const float r23 = std::sqrt(4.0f * 4.0f + 4.6f * 4.6f -
                                2 * 4.0f * 4.6f * std::cos(75.0f * 3.1415927f / 180.0f));
    EXPECT_NEAR(r.pt->rp[0], 4.0f + 4.6f + r23, 1e-4f);
    EXPECT_EQ(r.pt->nat[0][0], 1);
    EXPECT_EQ(r.pt->nat[0][3], 1);
    // TET is TGA plus the long-side signal once (add2 = 2, two eta kinds).
    for (int e = 0; e < m->np; ++e) {
        const cd tga = g3test::polar_of(r.k->at[7][e], r.k->ft[7][e]);
        const cd tet = g3test::polar_of(r.k->at[8][e], r.k->ft[8][e]);
        const cd side = 0.5 * (g3test::polar_of(r.k->at[2][e], r.k->ft[2][e]) +
                               g3test::polar_of(r.k->at[5][e], r.k->ft[5][e]));
        EXPECT_LT(std::abs(tet - (tga + side)), 1e-5 * std::abs(tet));
    }
}

TEST_F(G3PeakKindsAndTables, PathModeFlagsTotalsWithNoPoints) {
    auto m = g3test::weak(0.5, 3);
    m->np = 4;
    const PeakRun r = run(triangle(4.0f, 4.6f, 75.0f, 1.0f), *m, 2, 0, 6);
    for (int kk = 0; kk < 7; ++kk) EXPECT_FALSE(r.k->ngf[kk]);
    EXPECT_TRUE(r.k->ngf[7]);
    EXPECT_TRUE(r.k->ngf[8]);
    EXPECT_EQ(r.k->mkg[7], 0);
    EXPECT_EQ(r.k->mkg[8], 0);
    EXPECT_EQ(r.pt->npt, 54);
}

TEST_F(G3PeakKindsAndTables, TotalModeDescribesSlotOneButFillsNone) {
    auto m = g3test::weak(0.5, 3);
    m->np = 4;
    const PeakRun r = run(triangle(4.0f, 4.6f, 75.0f, 1.0f), *m, 1, 0, 2);
    EXPECT_EQ(r.pt->npt, 0);
    EXPECT_EQ(r.pt->nx[0], 3);
    EXPECT_EQ(r.mx, 2);  // no path terms: the cap is not touched
    EXPECT_NE(r.out.find("  0 TWO BODY  PATHS TO BE CALCULATED!"), std::string::npos);
}

TEST_F(G3PeakKindsAndTables, OrderCapDoesNotDependOnPeakOrder) {
    auto m = g3test::weak(0.5, 3);
    m->np = 4;
    G3Peak p = triangle(4.0f, 4.6f, 75.0f, 1.0f);
    p.mph = {2, 1, 3};
    const PeakRun first = run(p, *m, 3, 0, 10);
    EXPECT_EQ(first.mx, 6);
    const PeakRun second = run(p, *m, 3, 0, first.mx);
    EXPECT_EQ(first.pt->npt, second.pt->npt);
    EXPECT_EQ(first.pt->npt, 54);
    const PeakRun low = run(p, *m, 3, 0, 2);
    EXPECT_EQ(low.mx, 3);
    EXPECT_EQ(low.pt->npt, 3 * 1 + 1);
}

TEST_F(G3PeakKindsAndTables, RepeatedVertexAddsTheLongSideOnce) {
    auto m = g3test::weak(0.5, 3);
    m->np = 4;
    G3Peak p = triangle(4.0f, 4.6f, 75.0f, 1.0f);
    p.mph = {2, 2, 3};
    const PeakRun r = run(p, *m, 3, 0, 10);
    EXPECT_EQ(r.pt->npt, 3 * 17 + 3);
    EXPECT_LE(r.pt->npt, NX_);
}

// Every report line of the engines goes through the run's sink, none to
// standard output; the lines of points computed on several threads reach it
// in point order, and the signals are the same bits on one thread and four.
TEST(G3ReportLinesInPointOrder, PointLinesArriveInOrderOnAnyThreadCount) {
    auto m = g3test::weak(0.5, 4);
    m->np = 8;
    const G3Peak p = triangle(4.2f, 4.6f, 70.0f, 1.0f);
    std::vector<std::unique_ptr<PeakRun>> runs;
    for (const int threads : {1, 4}) {
        set_point_threads(threads);
        auto r = std::make_unique<PeakRun>();
        const std::string on_stdout = g3test::capture_stdout([&] { *r = run(p, *m, 3, 1, 6, 2); });
        EXPECT_EQ(on_stdout, "") << threads << " threads";
        std::vector<int> points;
        for (const std::string& line : korva_test::lines_of(r->out))
            if (line.rfind(" >>>>  point ", 0) == 0)
                points.push_back(std::stoi(line.substr(13, 3)));
        ASSERT_FALSE(points.empty()) << threads << " threads";
        // Each g3f call lists its points 1..np in order.
        for (std::size_t i = 0; i < points.size(); ++i)
            EXPECT_EQ(points[i], static_cast<int>(i % static_cast<std::size_t>(m->np)) + 1)
                << threads << " threads, line " << i;
        runs.push_back(std::move(r));
    }
    set_point_threads(0);
    for (int kk = 0; kk < NK3_; ++kk)
        for (int e = 0; e < m->np; ++e) {
            EXPECT_EQ(runs[0]->k->at[kk][e], runs[1]->k->at[kk][e])
                << "kind " << kk << " point " << e;
            EXPECT_EQ(runs[0]->k->ft[kk][e], runs[1]->k->ft[kk][e])
                << "kind " << kk << " point " << e;
        }
}
