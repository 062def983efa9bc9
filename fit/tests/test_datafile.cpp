// Absorption data files, the data mesh and its re-meshing.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "common/testing/korva_test.h"
#include "fit/tests/helpers.h"

using namespace korva::fit;
using korva_test::capture_stdout;

namespace {

size_t count_of(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

struct ReadCase {
    const char* what;
    const char* text;
    int nce, nca;
    int np;                    // points reported
    std::vector<double> e;     // expected energies (first points)
    std::vector<double> a;     // expected absorptions
    int kev_msgs;
    bool short_warning;
};

const double kev8979 = static_cast<double>(8.979f) * 1000;

const ReadCase kCases[] = {
    {"comments anywhere", "# head\n8000 1.5\n# mid\n8001 2.5\n8002 3.5\n# tail\n", 1, 2, 3,
     {8000, 8001, 8002}, {1.5, 2.5, 3.5}, 0, false},
    {"hash in a later column is data end", "8000 1\n 8001 # 2\n8002 3\n", 1, 2, 1, {8000}, {1}, 0, false},
    {"keV values converted, message once", "8.979 1\n8.980 2\n9.0 3\n", 1, 2, 3,
     {kev8979, static_cast<double>(8.980f) * 1000, 9000}, {1, 2, 3}, 1, false},
    {"exactly 200 stays eV", "200 1\n201 2\n", 1, 2, 2, {200, 201}, {1, 2}, 0, false},
    {"column choice 3 and 5, sixth ignored", "1 2 8000 4 0.5 6\n1,2,8001,4,0.75,x\n", 3, 5, 2,
     {8000, 8001}, {0.5, 0.75}, 0, false},
    {"column choice reversed", "0.5 8000\n0.6 8001\n", 2, 1, 2, {8000, 8001}, {0.5, 0.6}, 0, false},
    {"title line without hash gives no points", "Energy  Absorption\n8000 1\n", 1, 2, 0, {}, {}, 0, false},
    {"title line later ends the data", "8000 1\n8001 2\nEnergy Absorption\n8002 3\n", 1, 2, 2,
     {8000, 8001}, {1, 2}, 0, false},
    {"short line in the middle ends the data with a warning", "8000 1\n8001\n8002 3\n", 1, 2, 1,
     {8000}, {1}, 0, true},
    {"blank last line is quiet", "8000 1\n8001 2\n\n   \n", 1, 2, 2, {8000, 8001}, {1, 2}, 0, false},
    {"Fortran exponents and commas", "8.0D3, 1.0E0\n8.001d3 ,2\n", 1, 2, 2, {8000, 8001}, {1, 2}, 0, false},
    {"carriage returns", "8000 1\r\n8001 2\r\n", 1, 2, 2, {8000, 8001}, {1, 2}, 0, false},
};

}  // namespace

TEST(Avafile, TableOfCases) {
    for (const ReadCase& c : kCases) {
        SCOPED_TRACE(c.what);
        auto st = make_state<TamrelEd>();
        std::istringstream file(c.text);
        int n = -1;
        std::string out = capture_stdout([&] { n = avafile(*st, file, "dir/x.dat", c.nce, c.nca); });
        EXPECT_EQ(n, c.np);
        EXPECT_EQ(st->energy.NP, c.np);
        // The record holds what the mesh got, under the name without its directory part.
        ASSERT_EQ(st->piuedge.files.size(), 1u);
        const auto& rec = st->piuedge.files[0];
        EXPECT_EQ(rec.name(), "dir/x.dat");
        ASSERT_EQ(rec.kept(), c.np);
        for (int i = 1; i <= c.np; ++i) {
            EXPECT_EQ(rec.E(i), st->energy.E(i));
            EXPECT_EQ(rec.A(i), st->data.A(i));
        }
        for (size_t i = 0; i < c.e.size(); ++i) {
            EXPECT_DOUBLE_EQ(st->energy.E(static_cast<int>(i) + 1), c.e[i]);
            EXPECT_DOUBLE_EQ(st->data.A(static_cast<int>(i) + 1), static_cast<double>(static_cast<float>(c.a[i])));
        }
        EXPECT_EQ(count_of(out, "ENERGY is in keV!"), static_cast<size_t>(c.kev_msgs));
        EXPECT_EQ(count_of(out, "*** WARNING! Line"), c.short_warning ? 1u : 0u);
        EXPECT_NE(out.find(" >>> FILE NAME: dir/x.dat"), std::string::npos);
        EXPECT_NE(out.find("DATA ENERGY POINTS!"), std::string::npos);
    }
}

TEST(Avafile, ValuesAreReadInSinglePrecision) {
    auto st = make_state<TamrelEd>();
    std::istringstream file("8979.123456789 0.123456789\n");
    capture_stdout([&] { avafile(*st, file, "a", 1, 2); });
    EXPECT_EQ(st->energy.E(1), static_cast<double>(8979.123456789f));
    EXPECT_EQ(st->data.A(1), static_cast<double>(0.123456789f));
}

TEST(Avafile, OffsetAppendsAfterEarlierFiles) {
    auto st = make_state<TamrelEd>();
    std::istringstream f1("8000 1\n8001 2\n"), f2("9000 3\n");
    capture_stdout([&] {
        avafile(*st, f1, "a", 1, 2, 0);
        avafile(*st, f2, "b", 1, 2, 2);
    });
    EXPECT_EQ(st->energy.NP, 3);
    EXPECT_EQ(st->energy.E(3), 9000);
    // Each file's record is kept once, in deck order, under its reported name.
    ASSERT_EQ(st->piuedge.files.size(), 2u);
    EXPECT_EQ(st->piuedge.name(1), "a");
    EXPECT_EQ(st->piuedge.name(2), "b");
    EXPECT_EQ(st->piuedge.name(3), "");
    EXPECT_EQ(st->piuedge.files[1].points(), 1);
    EXPECT_EQ(st->piuedge.files[1].E(1), 9000);
}

TEST(Avafile, TooManyPointsAreCountedNotStored) {
    // The single-precision edition holds 7500 points: a longer file is
    // counted in full, and nothing beyond the capacity is written.
    auto st = make_state<VkEd>();
    std::ostringstream os;
    for (int i = 0; i < 7600; ++i) os << 1000 + i << " 1\n";
    std::istringstream file(os.str());
    int n = 0;
    std::string out = capture_stdout([&] { n = avafile(*st, file, "big", 1, 2); });
    EXPECT_EQ(n, 7600);
    EXPECT_EQ(st->energy.NP, 7500);
    EXPECT_EQ(st->piuedge.files[0].points(), 7600);
    EXPECT_EQ(st->piuedge.files[0].kept(), 7500);
    EXPECT_EQ(st->energy.E(7500), 8499.0f);
    EXPECT_NE(out.find("7600"), std::string::npos);
}

TEST(AvafileDeath, EnergiesDecreasingAfterKevRuleAreRefused) {
    // 150 and 199 are read as keV, 201 as eV: the mesh would fall back.
    auto st = make_state<TamrelEd>();
    std::istringstream file("150 1\n199 2\n201 3\n");
    EXPECT_EQ(korva_test::stops_matching([&] { avafile(*st, file, "bad.dat", 1, 2); }), "");
}

// A value that is a number but not a finite REAL (nan, inf, beyond the float
// range) stops the run naming the line; text after the data still ends them.
TEST(AvafileDeath, NonFiniteValueInsideTheDataIsRefused) {
    // A fresh state for every case: a refusal leaves the state it stopped in.
    for (const char* bad : {"nan 1.0", "8981 inf", "8981 -Infinity", "1e39 2", "8981 1d40"}) {
        auto st = make_state<TamrelEd>();
        std::istringstream file(std::string("8979 1\n8980 2\n") + bad + "\n8983 3\n8984 4\n");
        EXPECT_EQ(korva_test::stops_matching([&] { avafile(*st, file, "bad.dat", 1, 2); }), "") << bad;
    }
    auto st = make_state<TamrelEd>();
    std::istringstream file("8979 1\n8980 2\nend of data\n8981 3\n");
    int n = 0;
    capture_stdout([&] { n = avafile(*st, file, "ok.dat", 1, 2); });
    EXPECT_EQ(n, 2);
}

TEST(AvafileDeath, ColumnBeyondTheBoundIsRefused) {
    auto st = make_state<TamrelEd>();
    std::istringstream file("1 2\n");
    EXPECT_EQ(korva_test::stops_matching([&] { avafile(*st, file, "a", 1, MAXCOL + 1); }), "");
}

TEST(Nome, StripsUpToTheBracket) {
    std::string n = "[dir.sub]spec.dat";
    nome(n);
    EXPECT_EQ(n.size(), 70u);
    EXPECT_EQ(n, "spec.dat" + std::string(62, ' '));
    std::string m = "plain/name.dat";
    nome(m);
    EXPECT_EQ(m, "plain/name.dat" + std::string(56, ' '));
}

namespace {

// A one-edge mesh starting exactly at the edge: E = EE + k^2/c is a quadratic
// in k, so the four-point re-mesh must reproduce it.
template <class Ed>
void edge_mesh(FitState<Ed>& st, int np, double ee, double de) {
    st.piuedge.nxas = 1;
    st.energy.NP = np;
    st.edge.ee(1) = ee;
    for (int i = 1; i <= np; ++i) {
        const double e = ee + (i - 1) * de;
        st.energy.E(i) = e;
        st.energy.K(i, 1) = std::sqrt(Ed::kconst * (e - ee));
        st.data.A(i) = 2 * e;
        st.data.P(i, 1) = e - ee;
        st.anor.N(i, 1) = 1;
    }
}

}  // namespace

TEST(Meshspe, CoarserMeshInterpolatesTheQuadratic) {
    auto st = make_state<TamrelEd>();
    edge_mesh(*st, 600, 9000.0, 1.0);
    fit_test::Cards<TamrelEd> cards(*st, "0.05\n");
    double dk = 0;
    char ans = 'Y';
    std::string out = capture_stdout([&] { meshspe(*st, dk, ans); });
    EXPECT_EQ(dk, 0.05);
    EXPECT_EQ(ans, 'Y');
    const double kmax = static_cast<float>(std::sqrt(TamrelEd::kconst * 599.0));
    // Points: 0, 0.05, ... by accumulation while below kmax.
    int m = 0;
    for (double k = 0;; k += 0.05) {
        ++m;
        if (!(k + 0.05 < kmax)) break;
    }
    EXPECT_EQ(st->energy.NP, m);
    for (int j = 1; j <= m; ++j) {
        const double k = st->energy.K(j, 1);
        EXPECT_NEAR(st->energy.E(j), 9000.0 + k * k / TamrelEd::kconst, 1e-9);
        EXPECT_NEAR(st->data.P(j, 1), k * k / TamrelEd::kconst, 1e-9);
        EXPECT_NEAR(st->data.A(j), 2 * (9000.0 + k * k / TamrelEd::kconst), 1e-8);
    }
    EXPECT_EQ(st->energy.K(m + 1, 1), 0.0);
    EXPECT_EQ(st->energy.E(m + 1), 0.0);
    EXPECT_NE(out.find("NEW VALUE ("), std::string::npos);
}

TEST(Meshspe, AccumulatedStepsStopBelowKmax) {
    // kmax = 0.5 exactly representable in single precision: 11 points, the
    // last one 0.49999999999999994 (ten additions of 0.05).
    auto st = make_state<TamrelEd>();
    const double ee = 9000;
    st->piuedge.nxas = 1;
    st->edge.ee(1) = ee;
    const int np = 40;
    st->energy.NP = np;
    for (int i = 1; i <= np; ++i) {
        const double k = 0.5 * (i - 1) / (np - 1);
        st->energy.K(i, 1) = k;
        st->energy.E(i) = ee + k * k / TamrelEd::kconst;
        st->anor.N(i, 1) = 1;
    }
    fit_test::Cards<TamrelEd> cards(*st, "0.05\n");
    double dk;
    char ans = 'S';
    capture_stdout([&] { meshspe(*st, dk, ans); });
    ASSERT_EQ(st->energy.NP, 11);
    EXPECT_EQ(st->energy.K(11, 1), 0.49999999999999994);
}

TEST(Meshspe, FinerMeshLeavesDataAndAnswersNo) {
    auto st = make_state<TamrelEd>();
    edge_mesh(*st, 300, 9000.0, 1.0);
    const double e300 = st->energy.E(300);
    korva::OutFile dummy;
    fit_test::Cards<TamrelEd> cards(*st, "0.001\n");
    double dk;
    char ans = 'Y';
    std::string out = capture_stdout([&] { meshspe(*st, dk, ans); });
    EXPECT_EQ(ans, 'N');
    EXPECT_EQ(st->energy.NP, 300);
    EXPECT_EQ(st->energy.E(300), e300);
    EXPECT_NE(out.find(" *** WARNING! NEW MESH IS FINER THAN DATA MESH"), std::string::npos);
    EXPECT_NE(out.find(" *** WARNING! NO CHANGE IN ENERGY MESH! --> USE LARGER DELTA-k"), std::string::npos);
}

namespace {

// meshspe refuses the step card on a 300-point mesh above an edge at 9000 eV
// (with flat_k every point at k = 0): the mesh stays as it was and the
// refusal is printed.  The answer stays, except after a mesh refused at the
// point limit, which says no re-mesh was made.
void expect_step_refused(const char* card, bool flat_k = false, char answer = 'Y') {
    auto st = make_state<TamrelEd>();
    edge_mesh(*st, 300, 9000.0, 1.0);
    if (flat_k)
        for (int i = 1; i <= 300; ++i) st->energy.K(i, 1) = 0;
    fit_test::Cards<TamrelEd> cards(*st, card);
    double dk;
    char ans = 'Y';
    std::string out = capture_stdout([&] { meshspe(*st, dk, ans); });
    EXPECT_EQ(st->energy.NP, 300) << card;
    EXPECT_EQ(ans, answer) << card;
    EXPECT_NE(out.find("NO CHANGE IN ENERGY MESH"), std::string::npos) << card;
}

}  // namespace

TEST(Meshspe, NonPositiveStepIsRefused) {
    for (const char* card : {"0\n", "-0.05\n"}) expect_step_refused(card);
}

TEST(Meshspe, TooSmallStepAndNoPointAboveEdge) {
    expect_step_refused("1e-6\n", false, 'N');
    expect_step_refused("0.05\n", true);
}

TEST(Meshspe, PointsBelowTheEdgeNeverShareAWindow) {
    // Ten points at and below the edge (k = 0): the windows must not hold two
    // of them, and the values stay finite.
    auto st = make_state<TamrelEd>();
    const int np = 400;
    st->piuedge.nxas = 1;
    st->edge.ee(1) = 9000;
    st->energy.NP = np;
    for (int i = 1; i <= np; ++i) {
        const double e = 8991.0 + (i - 1);
        st->energy.E(i) = e;
        st->energy.K(i, 1) = e > 9000 ? std::sqrt(TamrelEd::kconst * (e - 9000)) : 0.0;
        st->data.A(i) = 1;
        st->anor.N(i, 1) = 1;
    }
    fit_test::Cards<TamrelEd> cards(*st, "0.1\n");
    double dk;
    char ans = 'Y';
    capture_stdout([&] { meshspe(*st, dk, ans); });
    ASSERT_LT(st->energy.NP, np);
    for (int j = 1; j <= st->energy.NP; ++j) {
        ASSERT_TRUE(std::isfinite(st->energy.E(j))) << j;
        EXPECT_NEAR(st->data.A(j), 1.0, 1e-9);
    }
}

TEST(Meshspe, SinglePrecisionEditionLimit) {
    // 7500 points accepted, 7501 refused (int(kmax/dk + 1) <= 7500).
    EXPECT_TRUE(VkEd::remesh_fits(7499 * 0.001, 0.001 * 1.0000001));
    EXPECT_FALSE(VkEd::remesh_fits(7500 * 0.001 * 1.0000001, 0.001));
    EXPECT_TRUE(TamrelEd::remesh_fits(29999.5, 1.0));
    EXPECT_FALSE(TamrelEd::remesh_fits(30000.0, 1.0));
}
