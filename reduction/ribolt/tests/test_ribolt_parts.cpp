// ribolt's tail routines and transforms, in process.
#include <cerf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "reduction/ribolt/ribolt.h"
#include "reduction/edge/tests/support.h"

using namespace korva::ribolt;
using namespace reduction_test;

TEST(Tail, ArcaAsymptoteAndStepBranch) {
    const double a = 1.3, g = 0.0015, es = 8.979;
    for (double w : {0.2, 0.5, 2.0}) {
        const double e = es + 3.0;  // 2000 widths above the step
        EXPECT_NEAR(arca(a, w, g, es, e), a * w / (e + w - es), 2e-4 * a);
        EXPECT_NEAR(arda(a, w, g, es, e), arca(a, w, g, es, e) - a * w / (e + w - es), 1e-15);
    }
    // w < 0: a broadened step of height 2A minus the tail; far below the
    // step both vanish, far above the step part is 2A.
    const double w = -0.4;
    const double x = 1e4;  // far above, in widths
    const double e = es + x * g;
    const double t_pos = a * w / (M_PI * g * (1 + std::pow((e + w - es) / g, 2))) *
                         (std::log(1 + x * x) / 2 + std::log(g / std::fabs(w)) + (std::atan(x) + M_PI / 2) * (e + w - es) / g);
    EXPECT_NEAR(arca(a, w, g, es, e), 2 * a / M_PI * (std::atan(x) + M_PI / 2) - t_pos, 1e-9);
    EXPECT_NEAR(arca(a, w, g, es, es - 1e4 * g), 0.0, 1e-3);
}

// The pole Es - w of a settled tail of negative width, placed against the
// last point of the data: at or below it, or within one Gamma_step past
// it, the tail is refused, naming the pole and, past the data, how far in
// eV; farther out, or with a positive width, the tail stands.  Either
// width counts: the final one and that of the pass before.
TEST(Tail, PoleOfANegativeWidthNearTheDataRefused) {
    const std::vector<double> e = {0.0, 11.0, 12.0, 13.1024};
    const int n = 3;
    Tail t;
    t.es = 11.0;
    t.gs = 0.03;
    t.efin = 13.2;
    t.a = -0.04;
    // The width whose pole lies `steps` Gamma_steps past the last point.
    auto width = [&](double steps) { return t.es - (e[n] + steps * t.gs); };
    enum class Says { Nothing, Among, Past };
    struct Case {
        double w, wp;
        Says says;
        const char* distance;  // eV past the last point, as printed
    };
    const Case cases[] = {
        {width(-40.0), width(-40.0), Says::Among, nullptr},
        {width(0.0), width(0.0), Says::Among, nullptr},
        {width(0.001), width(0.001), Says::Past, "0.03"},
        {width(0.5), width(0.5), Says::Past, "15"},
        {width(0.999), width(0.999), Says::Past, "30"},
        {width(1.001), width(1.001), Says::Nothing, nullptr},
        {width(3.0), width(3.0), Says::Nothing, nullptr},
        {2.0, 2.0, Says::Nothing, nullptr},
        // Only one of the two widths near the data.
        {width(1.5), width(0.4), Says::Past, "12"},
        {width(0.4), width(1.5), Says::Past, "12"},
        {width(0.4), width(-3.0), Says::Among, nullptr},
    };
    for (const Case& k : cases) {
        t.w = k.w;
        Captured c = captured([&] { check_tail_pole(t, e, n, k.wp); });
        const std::string what = std::to_string(k.w) + " / " + std::to_string(k.wp);
        switch (k.says) {
            case Says::Nothing:
                EXPECT_EQ(c.error, "") << what;
                break;
            case Says::Among:
                EXPECT_NE(c.error.find(" keV, among the data (they reach 13.1024 keV): "), std::string::npos)
                    << what << ": " << c.error;
                break;
            case Says::Past:
                EXPECT_NE(c.error.find(" keV, " + std::string(k.distance) +
                                       " eV past the last data point (13.1024 keV), within one Gamma_step (30 eV) "
                                       "of the data: a tail of negative width so near its pole is of the wrong "
                                       "sign above the edge and piles up at the last points; take Gamma_step near "
                                       "the edge's core-hole width (in keV: 0.002 for 2 eV) or choose other "
                                       "energies on the tail card"),
                          std::string::npos)
                    << what << ": " << c.error;
                break;
        }
    }
}

TEST(Tail, FitRecoversAmplitudeAndWidth) {
    struct Case { double a, w; };
    for (const Case& k : {Case{1.0, 0.35}, Case{0.8, 1.2}, Case{1.5, 0.15}}) {
        const double gs = 0.0015, es = 8.979, la = 0.01, lb = -0.02;
        std::vector<double> e(1), y(1), z;
        for (double v = 8.90; v < 9.6; v += 0.001) {
            e.push_back(v);
            y.push_back(arca(k.a, k.w, gs, es, v) + la + lb * (v - 8.90));
        }
        const int n = static_cast<int>(e.size()) - 1;
        Tail t;
        Captured c = captured([&] { t = fit_tail(e, y, n, es, gs, 9.5, z); });
        ASSERT_EQ(c.error, "") << c.out;
        EXPECT_NEAR(t.a, k.a, 1e-4);
        EXPECT_NEAR(t.w, k.w, 1e-4);
        EXPECT_NEAR(t.la, la, 1e-6);
        EXPECT_NEAR(t.lb, lb, 1e-5);
        EXPECT_NEAR(z[n / 2], 0.0, 1e-6);
    }
}

TEST(Tail, DegenerateInputStops) {
    std::vector<double> e(1), flat(1), noise(1), z;
    std::mt19937 gen(11);
    std::normal_distribution<double> g(0, 1);
    for (int i = 0; i < 200; ++i) {
        e.push_back(9.0 + 0.001 * i);
        flat.push_back(0.5);
        noise.push_back(g(gen));
    }
    struct Case { const char* what; std::vector<double> y; double efin; const char* msg; };
    const Case cases[] = {
        {"flat", flat, 9.15, "gives no width"},
        {"too few points below Efin", flat, 9.015, "the tail model needs 21"},
        {"no point below Efin", flat, 8.0, "the tail model needs 21"},
    };
    for (const Case& k : cases) {
        std::vector<double> y = k.y;
        Captured c = captured([&] { fit_tail(e, y, 200, 9.05, 0.0015, k.efin, z); });
        EXPECT_NE(c.error.find(k.msg), std::string::npos) << k.what << ": " << c.error;
    }
    // Noise: the iteration ends, settled or with a message, never hangs.
    std::vector<double> y = noise;
    Captured c = captured([&] { fit_tail(e, y, 200, 9.05, 0.0015, 9.15, z); });
    SUCCEED() << c.error;
}

TEST(RiboltSegments, RefusedTables) {
    std::vector<double> e = {0, 9.0, 9.001, 9.001, 9.003}, z = {0, 1, 2, 3, 4};
    Captured c = captured([&] { segments(e, z, 2, 9.0); });
    EXPECT_NE(c.error.find("ifin = 2"), std::string::npos) << c.error;
    c = captured([&] { segments(e, z, 4, 9.0); });
    EXPECT_NE(c.error.find("smallest energy step"), std::string::npos) << c.error;
}

namespace {

// A tail-free spectrum on a non-uniform grid.
Segments sample_segments(double& e0) {
    std::vector<double> e(1), z(1);
    e0 = 8.979;
    for (double v = 8.90; v < 8.97; v += 0.002) e.push_back(v);
    for (double v = 8.97; v < 9.0; v += 0.0004) e.push_back(v);
    for (double v = 9.0; v < 9.4; v += 0.0011) e.push_back(v);
    for (size_t i = 1; i < e.size(); ++i) {
        const double x = e[i] - e0;
        z.push_back(0.3 * std::exp(-x * x / 2e-6) + (x > 0 ? 0.05 * std::sin(60.0 * x) : 0.0));
    }
    return segments(e, z, static_cast<int>(e.size()) - 1, e0);
}

}  // namespace

TEST(RiboltTransform, FastSumsMatchTheDirectSums) {
    double e0;
    const Segments s = sample_segments(e0);
    const double dq = M_PI / s.dmin / 20000.0;
    const int nq = 1501;
    std::vector<std::complex<double>> fd, ff;
    forward_direct(s, dq, nq, fd);
    forward_fast(s, dq, nq, ff);
    // Each single-precision term may differ in its last bit: bound by the
    // sum of the terms' sizes.
    for (int j = 1; j <= nq; j += 7) {
        const double q = static_cast<float>((j - 1) * dq);
        double size = 0;
        for (int i = 0; i < s.count; ++i) size += std::fabs(s.g[i]) + std::fabs(s.dz[i]) / std::max(q, 1.0) + std::fabs(s.cz[i]) / std::max(q * q, 1.0);
        ASSERT_NEAR(ff[j].real(), fd[j].real(), 3e-7 * size) << j;
        ASSERT_NEAR(ff[j].imag(), fd[j].imag(), 3e-7 * size) << j;
    }
    std::vector<double> w(nq + 1, 1.0), rd, hd, rf, hf;
    inverse_direct(s, dq, nq, fd, w, rd, hd);
    inverse_fast(s, dq, nq, fd, w, rf, hf);
    double fsize = 0;
    for (int j = 1; j <= nq; ++j) fsize += std::abs(fd[j]);
    for (int i = 0; i < s.count; ++i) {
        ASSERT_NEAR(rf[i], rd[i], 3e-7 * dq * fsize) << i;
        ASSERT_NEAR(hf[i], hd[i], 3e-7 * dq * nq / 1000.0) << i;
    }
}

TEST(RiboltTransform, LorentzianNarrowedToAVoigt) {
    // A Lorentzian of HWHM 3 eV (unit area, keV units) deconvolved by 1 eV
    // with a Gaussian filter of sigma 1 eV: a Voigt of sigma 1 eV and HWHM
    // 2 eV.
    const double ec = 9.0, gam = 0.003, gl = 0.001, sigma = 0.001;
    std::vector<double> e(1), z(1);
    for (int i = -300; i <= 300; ++i) {
        const double v = ec + 0.0002 * i;
        e.push_back(v);
        z.push_back(gam / M_PI / ((v - ec) * (v - ec) + gam * gam));
    }
    const int ifin = static_cast<int>(e.size()) - 1;
    const Segments s = segments(e, z, ifin, ec);
    const double dq = static_cast<double>(3.1415927f) / s.dmin / 20000.0;
    Filter f;
    f.kind = 'G';
    f.sigma = sigma;
    int nq = 0;
    std::vector<double> w(20002);
    for (int j = 1; j <= 20001; ++j) {
        w[j] = std::exp(f.log_w((j - 1) * dq));
        if (w[j] > 1e-30) nq = j;
    }
    std::vector<std::complex<double>> fq, d(nq + 1);
    forward_fast(s, dq, nq, fq);
    for (int j = 1; j <= nq; ++j) d[j] = fq[j] * std::exp(gl * (j - 1) * dq + f.log_w((j - 1) * dq));
    std::vector<double> r, h;
    inverse_fast(s, dq, nq, d, w, r, h);
    const double peak = voigt(0.0, sigma, gam - gl);
    for (int i = 0; i < s.count; i += 5) {
        const double x = s.er[i];
        if (std::fabs(x) > 0.04) continue;
        ASSERT_NEAR(r[i], voigt(x, sigma, gam - gl), 0.02 * peak) << x;
    }
    // The filter's impulse response (per eV) is the Gaussian of sigma 1 eV.
    const double g0 = 1.0 / (std::sqrt(2 * M_PI) * 1.0);
    EXPECT_NEAR(h[301 - 2], g0, 0.02 * g0);  // point 301 is Ec
}
