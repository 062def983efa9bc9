// Edge pre-analysis on synthetic edges with a known inflection point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "common/frame.h"
#include "common/testing/korva_test.h"
#include "fit/tests/helpers.h"

using namespace korva::fit;
using korva_test::capture_stdout;

namespace {

// Pre-edge line a + b E plus an arctangent step of height J centred at e0:
// the derivative is a Lorentzian whose maximum (the inflection point of the
// step) lies at e0.
template <class Ed>
void arctan_edge(FitState<Ed>& st, double e0, double gamma, double de = 0.5) {
    st.piuedge.nxas = 1;
    int n = 0;
    for (double e = e0 - 300.3; e <= e0 + 600; e += de) {
        ++n;
        st.energy.E(n) = static_cast<typename Ed::real>(e);
        st.data.A(n) = static_cast<typename Ed::real>(0.3 + 2e-5 * e +
                                                      1.2 * (0.5 + std::atan((e - e0) / gamma) / M_PI));
    }
    st.energy.NP = n;
}

}  // namespace

TEST(Alfapre, FindsTheInflectionPointOfASmoothStepExactly) {
    // A cubic smooth step of half width w: its derivative is a parabola with
    // its maximum at e0, and the difference quotients of the table are a
    // parabola too, so the edge fit is exact.  The pre-edge line is exact
    // below e0 - w.
    auto st = make_state<TamrelEd>();
    st->piuedge.nxas = 1;
    const double e0 = 8979.3, w = 5, J = 1.2, h = 0.5;
    int n = 0;
    for (double e = 8700; e <= 9400; e += h) {
        ++n;
        const double t = std::clamp((e - e0 + w) / (2 * w), 0.0, 1.0);
        st->energy.E(n) = e;
        st->data.A(n) = 0.3 + 2e-5 * e + J * t * t * (3 - 2 * t);
    }
    st->energy.NP = n;
    fit_test::Cards<TamrelEd> cards(*st, "8710 8850\n9000 0.5\n");
    F1<double, 5> ewl, slope, hwl;
    std::string out = capture_stdout([&] { alfapre(*st, ewl, slope, hwl); });
    EXPECT_NEAR(st->edge.ee(1), e0, 1e-6);
    EXPECT_NEAR(st->edge.slope(1), 2e-5, 1e-12);
    EXPECT_NEAR(st->edge.icpt(1), 0.3, 1e-8);
    EXPECT_NEAR(slope(1), 0.75 * J / w - J * h * h / (16 * w * w * w), 1e-9);
    EXPECT_EQ(st->deriva.nowl(1), 0);
    EXPECT_NE(out.find(" >>> EDGE ENERGY ="), std::string::npos);
    EXPECT_NE(out.find(" >>> WHITE LINE  ="), std::string::npos);
    EXPECT_NE(out.find(" >>> DERIVATIVE POINTS NPD="), std::string::npos);
    // Pre-edge-subtracted absorption: the step alone.
    EXPECT_NEAR(st->data.P(1, 1), 0.0, 1e-10);
    EXPECT_NEAR(st->data.P(n, 1), J, 1e-10);
}

TEST(Alfapre, ArctangentEdgeWaveVectorAndNormalisation) {
    auto st = make_state<TamrelEd>();
    const double e0 = 8979.3;
    arctan_edge(*st, e0, 2.0);
    fit_test::Cards<TamrelEd> cards(*st, "8700 8850\n9000 0.5\n");
    F1<double, 5> ewl, slope, hwl;
    capture_stdout([&] { alfapre(*st, ewl, slope, hwl); });
    EXPECT_NEAR(st->edge.ee(1), e0, 0.1);
    // The maximum of dABS/dE: 1.2 / (pi gamma) for the step.
    EXPECT_NEAR(slope(1), 1.2 / (M_PI * 2.0), 0.01);
    EXPECT_GT(st->deriva.npd(1), 100);
    const double ee = st->edge.ee(1);
    for (int i = 1; i <= st->energy.NP; ++i) {
        const double e = st->energy.E(i);
        if (e > ee) {
            EXPECT_DOUBLE_EQ(st->energy.K(i, 1), std::sqrt(0.262468423929156 * (e - ee)));
            const double x = (e - ee) / ee, y = std::sqrt(x);
            const double N = std::exp(-4 * std::atan(y) / y) / 0.01831563888873418 / std::pow(1 + x, 4) /
                             (1 - std::exp(-6.283185307179586 / y));
            EXPECT_NEAR(st->anor.N(i, 1), N, 1e-12);
        } else {
            EXPECT_EQ(st->energy.K(i, 1), 0.0);
            EXPECT_EQ(st->anor.N(i, 1), 0.0);
        }
    }
    // N tends to 1 at the edge.
    int first = 1;
    while (st->energy.E(first) <= ee) ++first;
    EXPECT_NEAR(st->anor.N(first, 1), 1.0, 0.01);
}

TEST(Alfapre, WhiteLineOfALorentzianPeak) {
    // Step plus a white-line peak: the white line lies at the peak top.
    auto st = make_state<TamrelEd>();
    st->piuedge.nxas = 1;
    int n = 0;
    for (double e = 8700; e <= 9300; e += 0.5) {
        ++n;
        st->energy.E(n) = e;
        st->data.A(n) = 0.1 + (0.5 + std::atan((e - 8979) / 1.0) / M_PI) +
                        0.8 * 9.0 / ((e - 8990.2) * (e - 8990.2) + 9.0);
    }
    st->energy.NP = n;
    fit_test::Cards<TamrelEd> cards(*st, "8750 8900\n9050 0.3\n");
    F1<double, 5> ewl, slope, hwl;
    capture_stdout([&] { alfapre(*st, ewl, slope, hwl); });
    EXPECT_NEAR(ewl(1), 8990.2, 0.3);
    EXPECT_NEAR(hwl(1), 1.0 + 0.8, 0.1);
}

TEST(Alfapre, TypedEdgeEnergy) {
    auto st = make_state<TamrelEd>();
    arctan_edge(*st, 8979.3, 2.0);
    fit_test::Cards<TamrelEd> cards(*st, "8700 8850\n0 0\n8980\n");
    F1<double, 5> ewl, slope, hwl;
    ewl(1) = 7;
    std::string out = capture_stdout([&] { alfapre(*st, ewl, slope, hwl); });
    EXPECT_EQ(st->edge.ee(1), 8980.0);
    EXPECT_EQ(st->deriva.nowl(1), 1);
    EXPECT_EQ(ewl(1), 7.0);  // left as it was
    EXPECT_NE(out.find(" >>> Upper energy limit is le than/equal to zero!"), std::string::npos);
    EXPECT_NE(out.find(" >>> EDGE ENERGY SET TO "), std::string::npos);
    for (int i = 1; i <= st->energy.NP; ++i)
        if (st->energy.E(i) == 8980.0) {
            EXPECT_EQ(st->energy.K(i, 1), 0.0);
        }
}

TEST(Alfapre, SinglePrecisionEditionAgrees) {
    auto sd = make_state<TamrelEd>();
    auto sf = make_state<VkEd>();
    arctan_edge(*sd, 8979.3, 2.0, 1.0);
    arctan_edge(*sf, 8979.3, 2.0, 1.0);
    fit_test::Cards<TamrelEd> cd(*sd, "8700 8850\n9000 0.5\n");
    fit_test::Cards<VkEd> cf(*sf, "8700 8850\n9000 0.5\n");
    F1<double, 5> a, b, c;
    F1<float, 5> fa, fb, fc;
    capture_stdout([&] {
        alfapre(*sd, a, b, c);
        alfapre(*sf, fa, fb, fc);
    });
    EXPECT_NEAR(sf->edge.ee(1), sd->edge.ee(1), 0.2);
    // The editions use their own k constants (0.263 vs 0.262468...).
    const int i = 700;
    EXPECT_NEAR(sf->energy.K(i, 1) * sf->energy.K(i, 1) / 0.263f,
                sd->energy.K(i, 1) * sd->energy.K(i, 1) / 0.262468423929156, 0.3);
}

TEST(AlfapreDeath, EqualEnergyPoints) {
    auto st = make_state<TamrelEd>();
    arctan_edge(*st, 8979.3, 2.0);
    st->energy.E(300) = st->energy.E(301);
    fit_test::Cards<TamrelEd> cards(*st, "8700 8850\n9000 0.5\n");
    F1<double, 5> a, b, c;
    EXPECT_EQ(korva_test::stops_matching([&] { alfapre(*st, a, b, c); }), "");
}

// A typed edge energy of 0 (a "/" on the card leaves it 0) or below would
// put the whole spectrum above the edge with k = 0 at E = 0: refused.
TEST(AlfapreDeath, TypedEdgeEnergyMustBePositive) {
    // A fresh state for every deck: a refusal leaves the state it stopped in.
    for (const char* d : {"8700 8850\n0 0\n0\n", "8700 8850\n0 0\n/\n", "8700 8850\n0 0\n-8980\n"}) {
        auto st = make_state<TamrelEd>();
        arctan_edge(*st, 8979.3, 2.0);
        fit_test::Cards<TamrelEd> cards(*st, d);
        F1<double, 5> a, b, c;
        EXPECT_EQ(korva_test::stops_matching([&] { alfapre(*st, a, b, c); }), "") << d;
    }
}

// A typed edge energy above every data point leaves no wave number to
// compute: refused with the energies named.
TEST(AlfapreDeath, TypedEdgeEnergyAboveTheData) {
    auto st = make_state<TamrelEd>();
    arctan_edge(*st, 8979.3, 2.0);
    fit_test::Cards<TamrelEd> cards(*st, "8700 8850\n0 0\n2147483648\n");
    F1<double, 5> a, b, c;
    EXPECT_EQ(korva_test::stops_matching([&] { alfapre(*st, a, b, c); },
                                         "edge energy of edge .* lies above the last data point"),
              "");
}

TEST(AlfapreDeath, GuardsTheEdgeSearch) {
    // Pre-edge window of a single point; lower limit above the data; a
    // derivative that never falls below TOL x maximum before the table ends.
    const char* decks[] = {"8850 8850.2\n9000 0.5\n", "99999 100000\n9000 0.5\n", "8700 8850\n8979.5 0.01\n"};
    // A fresh state for every deck: a refusal leaves the state it stopped in.
    for (const char* d : decks) {
        auto st = make_state<TamrelEd>();
        arctan_edge(*st, 8979.3, 2.0);
        fit_test::Cards<TamrelEd> cards(*st, d);
        F1<double, 5> a, b, c;
        EXPECT_EQ(korva_test::stops_matching([&] { alfapre(*st, a, b, c); }), "") << d;
    }
}
