// quom's normalisation, transform window and noise intervals, in process.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "reduction/quom/quom.h"
#include "reduction/edge/tests/support.h"

using namespace korva::quom;
using namespace reduction_test;

TEST(QuomNormalisation, HydrogenLikeLimits) {
    const float e0 = 8.979f;
    // Just above the edge the function is 1; at E = 2 E0 it is the closed
    // form exp(-pi) / e^-4 / 16 / (1 - exp(-2 pi)).
    EXPECT_NEAR(hydrogen_norm(1e-6f * e0, e0, true), 1.0f, 1e-5);
    const double at2 = std::exp(-M_PI) / std::exp(-4.0) / 16.0 / (1.0 - std::exp(-2.0 * M_PI));
    EXPECT_NEAR(hydrogen_norm(e0, e0, true), at2, 2e-6 * at2);
    // Below the edge (k = 0): the first background term.
    EXPECT_FLOAT_EQ(hydrogen_norm(-0.1f, e0, false), 1.0f + 2.6666667f * 0.1f / e0);
}

TEST(QuomNormalisation, ChiBelowAndAtTheEdge) {
    // Five points, the third exactly at E0: chi is 0 below the edge and
    // (A - B) / JUMP at the edge, where the normalisation function is 1.
    State st;
    st.sp.n = 5;
    st.sp.resize(5);
    st.ed.k.assign(7, 0.f);
    const float e0 = 8.979f;
    for (int i = 1; i <= 5; ++i) {
        st.sp.e[i] = e0 + 0.01f * static_cast<float>(i - 3);
        st.sp.a[i] = 0.2f * static_cast<float>(i);
        if (i > 3) st.ed.k[i] = std::sqrt(262.47f * (st.sp.e[i] - e0));
    }
    st.ed.e0 = e0;
    st.ed.s = 0.1f;
    st.ed.c = 0.05f;
    st.bg.e0 = e0;
    st.bg.np = 1;
    st.bg.nbkg = 3;
    st.bg.coef.zero();
    st.bg.coef(1) = 0.8;
    st.bg.coef(2) = 3.0;
    st.bg.jump = 0.8f;
    st.bg.ifit0 = 4;
    normalise(st);
    EXPECT_EQ(st.chi[1], 0.f);
    EXPECT_EQ(st.chi[2], 0.f);
    const float b3 = 0.8f + 0.1f * e0 + 0.05f;
    EXPECT_FLOAT_EQ(st.bck[3], b3);
    EXPECT_FLOAT_EQ(st.chi[3], (st.sp.a[3] - b3) / 0.8f);
    EXPECT_FLOAT_EQ(st.anor[3], 0.8f);
    const float x5 = st.sp.e[5] - e0;
    const float b5 = 0.8f * (1.f - 2.6666667f * x5 / e0) + 3.0f * x5 * x5 + 0.1f * st.sp.e[5] + 0.05f;
    EXPECT_NEAR(st.chi[5], (st.sp.a[5] - b5) / 0.8f / hydrogen_norm(x5, e0, true), 1e-5);
}

namespace {

// A state with points on a k mesh and the given chi.
State k_state(const std::vector<float>& k, const std::vector<float>& chi) {
    State st;
    st.sp.n = static_cast<int>(k.size());
    st.sp.resize(st.sp.n);
    st.ed.k.assign(st.sp.n + 2, 0.f);
    st.chi.assign(st.sp.n + 2, 0.f);
    for (int i = 1; i <= st.sp.n; ++i) {
        st.ed.k[i] = k[i - 1];
        st.chi[i] = chi[i - 1];
    }
    return st;
}

}  // namespace

TEST(QuomTransform, WindowAndPeak) {
    // chi = sin(2 k 2.0) / k^2: the weighted signal is a pure sine of
    // frequency 2 R0, so the modulus peaks at R0.
    std::vector<float> k, chi;
    for (float q = 0.f; q <= 14.f; q += 0.05f) {
        k.push_back(q);
        chi.push_back(q > 0 ? std::sin(2.f * q * 2.0f) / (q * q) : 0.f);
    }
    State st = k_state(k, chi);
    std::string out = korva_test::capture_stdout([&] { transform(st); });
    ASSERT_EQ(st.ft.nr, 500);
    EXPECT_FLOAT_EQ(st.ft.akmax, k[k.size() - 2]);
    int best = 1;
    for (int m = 1; m <= st.ft.nr; ++m)
        if (st.ft.modulus[m] > st.ft.modulus[best]) best = m;
    EXPECT_NEAR(st.ft.r[best], 2.0f, 0.021f);
    EXPECT_FLOAT_EQ(st.ft.r[st.ft.nr], 9.98f);
    // Parseval-like check: the sine/cosine sums agree with a double sum.
    double s = 0, c = 0;
    const float r = st.ft.r[best];
    for (size_t i = 0; i + 1 < k.size(); ++i) {
        double fw = 1;
        if (k[i] < 2.5f || k[i] > st.ft.akmax) fw = 0;
        if (k[i] - 2.5 > 0 && k[i] - 2.5 < 0.5) fw = std::sin(M_PI / 2 * (k[i] - 2.5) / 0.5);
        if (st.ft.akmax - k[i] > 0 && st.ft.akmax - k[i] < 0.5) fw = std::sin(M_PI / 2 * (st.ft.akmax - k[i]) / 0.5);
        if (!(k[i] > 0 && fw > 0)) continue;
        const double w = (k[i + 1] - k[i]) / 2.0 * fw * chi[i] * k[i] * k[i];
        s += w * std::sin(2.0 * k[i] * r);
        c += w * std::cos(2.0 * k[i] * r);
    }
    EXPECT_NEAR(st.ft.sine[best], s, 1e-4 * std::fabs(s) + 1e-5);
    EXPECT_NEAR(st.ft.cosine[best], c, 1e-4 * std::fabs(s) + 1e-5);

    // Highest k below the window start: every modulus 0.
    std::vector<float> kl, cl;
    for (float q = 0.f; q < 2.4f; q += 0.05f) {
        kl.push_back(q);
        cl.push_back(0.1f);
    }
    State low = k_state(kl, cl);
    korva_test::capture_stdout([&] { transform(low); });
    for (int m = 1; m <= low.ft.nr; ++m) ASSERT_EQ(low.ft.modulus[m], 0.f);
}

namespace {

struct NoiseCase {
    int n;             // points; jp0 is 25, so n - jp0 = n - 25
    int intervals;     // 0: no post-edge estimate
    int printed;       // interval lines printed
};

}  // namespace

TEST(QuomNoise, IntervalsAndTheirPrinting) {
    const NoiseCase cases[] = {{125, 5, 5}, {275, 13, 6}, {34, 0, 0}, {35, 1, 1}};
    for (const NoiseCase& k : cases) {
        korva_test::ScratchDir dir;
        State st;
        st.sp.n = k.n;
        st.sp.resize(k.n);
        st.ed.e0 = 10.0f;
        std::mt19937 gen(3);
        std::normal_distribution<float> g(0.f, 1e-3f);
        for (int i = 1; i <= k.n; ++i) {
            st.sp.e[i] = 10.0005f + 0.001f * static_cast<float>(i);
            st.sp.x[i] = 0.5f + 0.2f * (st.sp.e[i] - 10.f) + g(gen);
        }
        st.noise.assign(k.n + 2, 0.f);
        Captured c;
        {
            TextFile qabs(korva::open_rule_msgs("n.qabs", "", ""));
            c = captured([&] { noise_estimate(st, qabs, nullptr); });
        }
        ASSERT_EQ(c.error, "");
        // Point 1 alone before the edge: the pre-edge interval is skipped.
        EXPECT_NE(c.out.find("has 5 points or fewer: skipped"), std::string::npos) << c.out;
        EXPECT_NE(c.out.find(" noise evaluation from point           25"), std::string::npos) << c.out;
        EXPECT_EQ(korva_test::count_of(c.out, " >>> int. n."), k.printed) << k.n;
        const std::string table = korva_test::slurp("n.qabs");
        if (k.intervals == 0) {
            EXPECT_EQ(c.out.find(" in "), std::string::npos);
            EXPECT_EQ(table, "");
            continue;
        }
        EXPECT_NE(c.out.find(" " + std::to_string(k.intervals) + "   intervals"), std::string::npos)
            << c.out;
        EXPECT_NE(table.find("# average r m s noise ="), std::string::npos);
        EXPECT_NEAR(st.sxave, 1e-3f, k.intervals > 2 ? 2.5e-4f : 5e-4f);
        // The last interval ends at the last point; the edge gap keeps 0.
        EXPECT_GT(st.noise[k.n], 0.f);
        EXPECT_EQ(st.noise[10], 0.f);
    }
}
