// A single pair close to the absorber, run as a user runs dunev (the
// example's deck, density and cards, one bin of g = 0.01 between two empty
// ones): where the pair's series converges the total in the signal file is
// the pair's signal of an independent double-precision computation; closer,
// where the single-precision total loses its digits, the bin is left out and
// the run, holding no other bin, stops saying why.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "radial/dunev/tests/common.h"
#include "radial/dunev/tests/dense.h"
#include "radial/frame/testing/files_left.h"

namespace fs = std::filesystem;
using dunev_test::cd;
using dunev_test::example;
using dunev_test::phase_diff;
using dunev_test::read_file;
using korva::DunevCfg;

namespace {

constexpr double kPi = 3.14159265358979;
constexpr double kBohr = 0.529;   // Angstrom per Bohr, as the program's
constexpr double kRho = 0.0850234;  // the example's density (atoms per A^3)
constexpr double kStep = 0.02;    // A between the pairs
constexpr double kG = 0.01;

struct BinRun {
    int status = 0;
    std::string out;
    dunev_test::Der der;
    std::vector<std::string> left;
};

// The example deck on the three pairs (R - 0.02, 0), (R, 0.01), (R + 0.02, 0).
BinRun run_single_bin(double R) {
    korva_test::ScratchDir dir;
    for (const char* f : {"cu_phase.dat", "cu_sigma0.dat"})
        fs::copy_file(example(f), fs::path(dir.path()) / f);
    char gr[160];
    std::snprintf(gr, sizeof gr, "%.4f 0.0\n%.4f %g\n%.4f 0.0\n", R - kStep, R, kG, R + kStep);
    std::ofstream(fs::path(dir.path()) / "cu_gr.dat") << gr;
    const auto r = korva_test::run_program(DUNEV_BIN, "dunev", dir.path(), read_file(example("deck")));
    BinRun run{r.status, r.out, {}, radial_test::files_left(dir.path())};
    if (r.status == 0) run.der = dunev_test::read_der(dir.path() + "/CU_GR.DER");
    return run;
}

// The per-point l-limit the deck's tolerance sets (0.001 of the largest
// |t| met so far on either site): the highest l above 2 whose |t| on either
// site exceeds it, else 2.
std::vector<int> l_limits(const korva::TablesT<DunevCfg>& t, double tol) {
    std::vector<int> lim;
    const int hi = std::min(t.lmax, DunevCfg::LM);
    double amx = 0;
    for (int e = 0; e < t.mke; ++e) {
        for (int s = 0; s < 2; ++s)
            for (int l = 0; l <= hi; ++l) amx = std::max(amx, double(std::abs(t.til[s][l][e])));
        int big = 2;
        for (int s = 0; s < 2; ++s)
            for (int l = hi; l > 2; --l)
                if (std::abs(t.til[s][l][e]) > tol * amx) {
                    big = std::max(big, l);
                    break;
                }
        lim.push_back(big);
    }
    return lim;
}

}  // namespace

// Distances (A) where the pair's series converges: the signal file's
// amplitude is the coordination number of the bin times the pair's signal
// times its Gaussian width's factor exp(-2 k^2 sigma^2) (the damping of
// core hole and resolution divided out at the same distance), and its
// phase the pair's; both against the double-precision solve on the same
// t-matrices and l-limits, over k 3 to 12 per A.
TEST(DunevShortPair, TotalMatchesADoublePrecisionSolve) {
    auto t = dunev_test::cu_tables<DunevCfg>();
    const std::vector<int> lim = l_limits(*t, 0.001);
    for (double R : {1.72, 1.805, 2.0, 2.56}) {
        SCOPED_TRACE(R);
        const BinRun run = run_single_bin(R);
        ASSERT_EQ(run.status, 0) << run.out;
        ASSERT_TRUE(run.der.ok);
        EXPECT_NEAR(run.der.coords[0] * kBohr, R, 1e-5);
        // The bin's coordination number and variance (Bohr^2) as built.
        const double cn = 4.0 * kPi * kRho * R * R * kG * kStep;
        const double w = kStep / kBohr;
        const double sig = w * w * 0.125 / std::log(2.0);
        const int phi = 2 + run.der.nd + 1;
        double worst_lna = 0, worst_phase = 0;
        int compared = 0;
        for (int i = 0; i < t->mke && i < static_cast<int>(run.der.rows.size()); ++i) {
            const auto& row = run.der.rows[static_cast<size_t>(i)];
            const double k = row[1];
            ASSERT_FLOAT_EQ(static_cast<float>(k), t->sqk[i].real());
            if (k < 3.0 * kBohr || k > 12.0 * kBohr) continue;
            std::vector<korva::cplx> ta, tb;
            for (int l = 0; l <= lim[static_cast<size_t>(i)]; ++l) {
                ta.push_back(t->til[0][l][i]);
                tb.push_back(t->til[1][l][i]);
            }
            const cd chi = dunev_test::dense_total(ta, tb, lim[static_cast<size_t>(i)], 1, cd(t->sqk[i]),
                                                   R / kBohr, cd(t->exdl0[0][i]));
            const double lna = std::log(cn * std::abs(chi)) - 2.0 * k * k * sig;
            worst_lna = std::max(worst_lna, std::fabs(std::log(double(row[2])) - lna));
            worst_phase = std::max(worst_phase, std::fabs(phase_diff(row[phi], std::arg(chi))));
            ++compared;
        }
        std::printf("R %.3f A: ln A within %.2e, phase within %.2e rad of the double solve (%d points)\n", R,
                    worst_lna, worst_phase, compared);
        EXPECT_GT(compared, 20);
        EXPECT_LT(worst_lna, 1e-2);
        EXPECT_LT(worst_phase, 1e-2);
    }
}

// Closer, the series diverges by orders of magnitude and the total cannot
// keep its digits (it was off by 0.2 to 4.5 in ln A): the bin is left out,
// and the table holding no other bin stops before any file, naming the
// distance up to which nothing can be computed.
TEST(DunevShortPair, DivergingPairIsLeftOut) {
    for (double R : {0.705, 1.005, 1.405, 1.605}) {
        SCOPED_TRACE(R);
        const BinRun run = run_single_bin(R);
        EXPECT_EQ(run.status, 1);
        const size_t at = run.out.find(" *** ERROR IN DUNEV: ");
        ASSERT_NE(at, std::string::npos) << run.out;
        const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
        EXPECT_NE(line.find(" AT ANY DISTANCE UP TO"), std::string::npos) << line;
        EXPECT_NEAR(std::atof(line.c_str() + line.find("UP TO") + 5), R, 1e-5) << line;
        EXPECT_NE(line.find(" A OF THE r,g(r) FILE cu_gr.dat ***"), std::string::npos) << line;
        EXPECT_EQ(run.left, (std::vector<std::string>{"cu_gr.dat", "cu_phase.dat", "cu_sigma0.dat"}));
    }
}
