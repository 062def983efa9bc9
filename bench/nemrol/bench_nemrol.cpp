// NEMROL's hot spot: the Gaussian-broadened shapes (50 terms per point),
// one evaluation at 1000 points and 6 peaks, and a whole MIGRAD.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "common/testing/korva_test.h"
#include "minuit/minuit.h"
#include "radial/lineshape/lineshape.h"
#include "radial/nemrol/nemrol.h"

namespace {

using korva_bench::Quiet;

namespace ls = korva::lineshape;

// 1000 abscissae from 8900 in steps of 0.2, so the last is 9099.8.
std::vector<float> grid() {
    std::vector<float> x(1000);
    for (int i = 0; i < 1000; ++i) x[i] = 8900.0f + 0.2f * static_cast<float>(i);
    return x;
}

// The broadened Lorentzian as the library computes it (one arctangent per
// term) ...
void BM_VoigtBroadened(benchmark::State& state) {
    auto x = grid();
    std::vector<float> y(1000);
    for (auto _ : state) {
        ls::voigt(1000, 1, 1000, x.data(), y.data(), 2.0f, 8984.0f, 2.0f, 1.0f);
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(BM_VoigtBroadened)->Unit(benchmark::kMicrosecond);

// ... and written out with two arctangents per term, the same numbers to
// single-precision rounding.
void BM_VoigtBroadenedTwoArctangents(benchmark::State& state) {
    auto x = grid();
    std::vector<float> y(1000);
    for (auto _ : state) {
        // e = sigma / w = 0.5 with these constants.
        const float A = 2.0f, x0 = 8984.0f, w = 2.0f, sigma = 1.0f, e = sigma / w;
        const float f = A * 0.01f / (ls::kSqrt2Pi * ls::kPi * sigma);
        for (int i = 0; i < 1000; ++i) {
            // Distance from the centre in units of w: x = 8986 gives u = 1.
            const float u = (x[i] - x0) / w;
            float s = 0;
            // Fifty terms per point, as in the file's header.
            for (int mi = 1; mi <= 50; ++mi) {
                const float m = static_cast<float>(mi);
                // Weight exp(-0.005 m^2): about 0.995 at m = 1, about 3.7e-6 at m = 50.
                const float wm = std::exp(-0.005f * m * m);
                // Formed in single precision and then widened; with e = 0.5, m = 10 gives t = 0.5.
                const double t = 0.1f * e * m;
                // The two arctangents are taken in double and each term rounded to float before it
                // is added.
                s += static_cast<float>(static_cast<double>(m * wm) * (std::atan(u + t) - std::atan(u - t)));
            }
            y[i] = f * s;
        }
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(BM_VoigtBroadenedTwoArctangents)->Unit(benchmark::kMicrosecond);

// An edge of 1000 points: two steps, two Lorentzians, two Fano lines.
const double kTrue[6][4] = {{1.0, 1.5, 8979, 0}, {2.0, 2.0, 8984, 0}, {1.5, 3.0, 8992, 0.5},
                            {0.3, 2.0, 9010, 0}, {0.8, 4.0, 9030, 0}, {0.5, 3.0, 9050, -0.4}};
// One letter per row of kTrue, choosing the shape in write_edge: A arctangent step, L broadened
// Lorentzian, F Fano line; each row is amplitude, width, position, q.
const char kLetters[] = "ALFAFL";

// Writes e.dat to the working directory, so callers create a ScratchDir first; a fixed seed (7)
// gives the same noise, with standard deviation 1e-3, in every run.
void write_edge() {
    auto x = grid();
    std::vector<float> y(1000), s(1000, 0.1f);
    for (int k = 0; k < 6; ++k) {
        const auto& p = kTrue[k];
        const float A = static_cast<float>(p[0]), w = static_cast<float>(p[1]),
                    x0 = static_cast<float>(p[2]), q = static_cast<float>(p[3]);
        if (kLetters[k] == 'A') ls::arctg(1000, 1, 1000, x.data(), y.data(), A, x0, w, 1.0f);
        if (kLetters[k] == 'L') ls::voigt(1000, 1, 1000, x.data(), y.data(), A, x0, w, 1.0f);
        if (kLetters[k] == 'F') ls::fanog(1000, 1, 1000, x.data(), y.data(), A, x0, w, q, 1.0f);
        // s starts at 0.1, so the edge sits on that baseline plus the six shapes.
        for (int i = 0; i < 1000; ++i) s[i] += y[i];
    }
    std::mt19937 gen(7);
    std::normal_distribution<float> z(0, 1e-3f);
    std::ofstream f("e.dat");
    f.precision(9);
    for (int i = 0; i < 1000; ++i) f << x[i] << " " << s[i] + z(gen) << "\n";
}

// The peak cards name parameters 4k+1 to 4k+4: 1 2 3 4 for the first peak, 21 22 23 24 for the
// sixth.
std::string cards() {
    std::ostringstream o;
    o << "e.dat\nbn\n6\n";
    for (int k = 0; k < 6; ++k) o << kLetters[k] << " " << 4 * k + 1 << " " << 4 * k + 2 << " " << 4 * k + 3 << " " << 4 * k + 4 << "\n";
    o << "25\n0\n8890 9200\n8890 9200\n";
    return o.str();
}

void BM_NemrolEvaluation(benchmark::State& state) {
    const korva_test::ScratchDir scratch;
    write_edge();
    std::istringstream in(cards());
    korva::CardReader c(in);
    korva::nemrol::Nemrol nm(c);
    // Parameter p lives at x[p-1]: each peak's four values from kTrue fill 4k..4k+3.
    double x[100] = {};
    for (int k = 0; k < 6; ++k)
        for (int j = 0; j < 4; ++j) x[4 * k + j] = kTrue[k][j];
    x[4 * 0 + 1] = 1.5;
    // x[24] and x[30] hold parameters 25 and 31, the ones BM_NemrolMigrad names SIG and C0.
    x[24] = 1.0;
    x[30] = 0.1;
    double f = 0;
    Quiet keep;
    // One untimed IFLAG 1 call before the timed IFLAG 4 calls.
    nm.fcn(26, nullptr, f, x, 1);
    // Two vectors that differ in every peak's position, taken in turn, so
    // that every call computes every shape (a call with unchanged values
    // would reuse them).
    double x2[100];
    for (int k = 0; k < 100; ++k) x2[k] = x[k];
    // Only each peak's position (third value) is moved, by 0.01.
    for (int k = 0; k < 6; ++k) x2[4 * k + 2] += 0.01;
    bool odd = false;
    for (auto _ : state) {
        nm.fcn(26, nullptr, f, odd ? x2 : x, 4);
        odd = !odd;
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_NemrolEvaluation)->Unit(benchmark::kMillisecond);

// The example deck as the program runs it (MIGRAD, HESSE, the final call and
// its files), in this process: 12 free values, most minimiser steps move one.
void BM_NemrolExample(benchmark::State& state) {
    const std::string dir = KORVA_SOURCE_DIR "/examples/nemrol/";
    const korva_test::ScratchDir scratch;
    // Copied into the scratch directory, which is the working directory, so the deck's relative
    // file name resolves.
    std::filesystem::copy_file(dir + "ge_kedge_measured.dat", "ge_kedge_measured.dat");
    const std::string deck = korva_test::slurp(dir + "nemrol.deck");
    Quiet keep;
    for (auto _ : state) {
        std::istringstream in(deck);
        korva::CardReader c(in);
        korva::nemrol::Nemrol n(c);
        korva::minuit::Options opt;
        opt.out = [](std::string_view) {};
        // Nemrol and the Session share one CardReader over the deck, and each evaluation of the
        // session goes through n.fcn.
        korva::minuit::Session m([&](int np, double* g, double& fv, const double* xx, int fl) { n.fcn(np, g, fv, xx, fl); },
                          c, opt);
        m.run();
    }
}
BENCHMARK(BM_NemrolExample)->Unit(benchmark::kMillisecond);

void BM_NemrolMigrad(benchmark::State& state) {
    const korva_test::ScratchDir scratch;
    write_edge();
    std::ostringstream deck;
    deck << "bench\n";
    const char* nm4[4] = {"A", "W", "E", "Q"};
    for (int k = 0; k < 6; ++k)
        for (int j = 0; j < 4; ++j) {
            // Positions start 0.3 off and the other values 5 % high: the row {2.0, 2.0, 8984, 0}
            // gives 2.1, 2.1, 8984.3, 0.
            const double v = kTrue[k][j] * (j == 2 ? 1.0 : 1.05) + (j == 2 ? 0.3 : 0.0);
            deck << 4 * k + j + 1 << " '" << nm4[j] << k + 1 << "' " << v;
            // A zero step fixes the fourth value, so q is fitted only for the Fano lines;
            // positions step 0.2, the rest 0.05.
            if (j == 3 && kLetters[k] != 'F') deck << " 0.0\n";
            else deck << " " << (j == 2 ? 0.2 : 0.05) << "\n";
        }
    // SIG (parameter 25) has limits 0.3 and 3; the blank card ends the parameters, then Nemrol's
    // cards and the commands follow.
    deck << "25 'SIG' 1.1 0.05 0.3 3\n31 'C0' 0.1 0.01\n\n" << cards() << "SET ERR 1E-6\nSET EPS 1E-7\nMIGRAD 5000 1E-2\nRETURN\n";
    Quiet keep;
    long calls = 0;
    for (auto _ : state) {
        std::istringstream in(deck.str());
        korva::CardReader c(in);
        korva::nemrol::Nemrol n(c);
        korva::minuit::Options opt;
        opt.out = [](std::string_view) {};
        korva::minuit::Session m([&](int np, double* g, double& fv, const double* xx, int fl) { n.fcn(np, g, fv, xx, fl); },
                          c, opt);
        m.run();
        calls = m.status().calls;
    }
    state.counters["calls"] = static_cast<double>(calls);
}
// One iteration only, so calls is that single run's count.
BENCHMARK(BM_NemrolMigrad)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
