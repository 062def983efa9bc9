// Noise estimate, expected R, error definition, glitch table and F-test.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <type_traits>

#include <boost/math/distributions/fisher_f.hpp>

#include "common/testing/korva_test.h"
#include "common/fmt.h"
#include "fit/fitmodel/stats.h"
#include "fit/tests/one_edge_stats.h"

using namespace korva::fit;
using korva_test::capture_stdout;
using korva_test::slurp;

namespace {

using St = FitState<TamrelEd>;
using Kept = ErrstatKept<TamrelEd>;

// The statistics tests' spectrum (fit/tests/one_edge_stats.h), run as "syn"
// with five free parameters unless told otherwise.
struct OneEdge : korva_test::OneEdgeStats<TamrelEd> {
    using OneEdgeStats::OneEdgeStats;
    // Forwards only the parameter count and the fixed common name "syn" to OneEdgeStats::run; the
    // tests search the returned string as the run's printed output.
    std::string run(int npar = 5) { return OneEdgeStats::run(npar, "syn"); }
};

using korva_test::count_of;

}  // namespace

// Nine runs, three deviations by three seeds, and each estimate must fall within 20% of the
// injected value: for sigma 1e-3 any sdev(1) from 0.8e-3 to 1.2e-3 passes.
TEST(Errstat, NoiseWithinTwentyPercentOfTheInjectedDeviation) {
    for (double sigma : {1e-3, 3e-3, 2e-4}) {
        for (unsigned seed : {1u, 2u, 3u}) {
            OneEdge t(sigma, seed);
            t.run();
            const double est = t.st->stati3.sdev(1);
            EXPECT_NEAR(est / sigma, 1.0, 0.2) << "sigma " << sigma << " seed " << seed;
        }
    }
}

TEST(Errstat, IntervalsOfOneFileOneEdge) {
    OneEdge t(1e-3);
    const std::string out = t.run();
    // The pre-edge interval, then 50-point intervals from the first point
    // above E0 + 50 eV (9030 eV); the last one stretched to the file's end.
    EXPECT_NE(out.find(" >>> File n. "), std::string::npos);
    // Interval 1 is the pre-edge, 8800 to 8950 at 1 eV steps (151 points). Intervals 2 to 15 take
    // 50 points each from 9030, which reaches 9030 + 14 * 50 = 9730. Interval 16 then runs from
    // 9730 to 9800, 71 points, instead of a short 17th interval.
    EXPECT_EQ(t.ks.nin, 16);
    EXPECT_EQ(t.ks.nine(1), 16);
    EXPECT_DOUBLE_EQ(t.ks.eint(1, 1), 8800);
    EXPECT_DOUBLE_EQ(t.ks.eint(1, 2), 8950);
    EXPECT_DOUBLE_EQ(t.ks.eint(2, 1), 9030);
    EXPECT_DOUBLE_EQ(t.ks.eint(2, 2), 9079);
    EXPECT_DOUBLE_EQ(t.ks.eint(3, 1), 9080);
    EXPECT_DOUBLE_EQ(t.ks.eint(16, 1), 9730);
    EXPECT_DOUBLE_EQ(t.ks.eint(16, 2), 9800);
    EXPECT_EQ(t.ks.npts(1), 151);
    EXPECT_EQ(t.ks.npts(2), 50);
    EXPECT_EQ(t.ks.npts(16), 71);
    // The pre-edge interval divides by n - 2; the others, with three or
    // more intervals in the file, by n - 6.
    double sca = 0;
    // The pre-edge interval gets no fit, so its residuals are the stored values themselves; their
    // sum of squares over 151 - 2 = 149 must match sigma2(1).
    for (int i = 1; i <= 151; ++i) sca += t.st->data.P(i, 1) * t.st->data.P(i, 1);
    EXPECT_NEAR(t.ks.sigma2(1), sca / 149, 1e-15);
    // A 50-point interval divides its own sum of squares by 50 - 6 = 44.
    EXPECT_NEAR(t.ks.sigma2(2), t.ks.sca(2) / 44, 1e-18);
    // One heading per interval, so the count equals nin.
    EXPECT_EQ(count_of(out, " >>> Energy interval n."), 16);
    EXPECT_NE(out.find(" >>> Total energy intervals: "), std::string::npos);
    // 6 * 16 / 10 = 9 deviations are averaged.
    EXPECT_NE(out.find(" >>> Only n. "), std::string::npos);
    EXPECT_NE(out.find(korva::listed({" >>> Only n. ", 9, " exp. st. dev. will be considered"})), std::string::npos);
    EXPECT_NE(out.find(" >>> Energy interval n.  1 :  8800.0000 -  8950.0000"), std::string::npos);
}

TEST(Errstat, RestoresTheBackgroundSetUp) {
    OneEdge t(1e-3);
    t.st->spline.letter = 'J';
    t.run();
    const St& s = *t.st;
    // Every field checked here is set before the run and must come back unchanged after the noise
    // fits rewrite the background; the letter 'J' is set by the test just to see it restored.
    EXPECT_EQ(s.piuedge.nxas, 1);
    EXPECT_EQ(s.spline.letter, 'J');
    EXPECT_EQ(s.poin.first(1), 201);
    EXPECT_EQ(s.poin.last(1), 1001);
    EXPECT_EQ(s.spline.nspl(1), 2);
    EXPECT_EQ(s.spline.n(1, 1), 4);
    EXPECT_EQ(s.spline.n(2, 1), 2);
    EXPECT_EQ(s.spline.npar(1), 6);
    EXPECT_EQ(s.spline.total, 6);  // the total count too, not the last noise fit's 5
    EXPECT_DOUBLE_EQ(s.spline.bp(1, 1), 9000);
    EXPECT_DOUBLE_EQ(s.jump.J(1), 0.75);  // a fixed jump survives the noise fits
    EXPECT_DOUBLE_EQ(s.apes.w(1), 0.0);
    // At point 500 the weight must be the square of K(500, 1), and at point 1 it must be zero.
    EXPECT_DOUBLE_EQ(s.apes.w(500), std::pow(s.energy.K(500, 1), 2));
}

TEST(Errstat, ExpectedRAndErrorDefinition) {
    OneEdge t(1e-3);
    const std::string out = t.run(8);
    const St& s = *t.st;
    // One file: s^2 = sigma_1^2, weight 1, R = N <k^pes> s^2 / norm.
    EXPECT_DOUBLE_EQ(s.stati3.meanvar, s.statis.N / (s.statis.N / (double)t.ks.stddev2(1)));
    EXPECT_DOUBLE_EQ(s.stati3.weight(1), 1.0);
    double ksum = 0;
    // Sums k^2 over the 801 fitting points 201..1001. N times their mean is the same sum, so expR
    // is that sum times meanvar over af2.norm.
    for (int i = 201; i <= 1001; ++i) ksum += std::pow(s.energy.K(i, 1), 2);
    const double expR = 801 * (ksum / 801) * s.stati3.meanvar / s.af2.norm;
    EXPECT_NEAR(s.statis.expR, expR, 1e-12 * expR);
    // NPAR = 8: (8 + 8) / N * R.
    EXPECT_NEAR(s.statis.errdef, 16.0 / 801 * s.statis.expR, 1e-15);
    // The line is built with the same Fortran-style edit descriptor, so the printed digits must
    // match exactly.
    EXPECT_NE(out.find(korva::format("(' >>> R value to obtain only statistical error ->>>',     E10.5,'<<<',/)",
                                     {s.statis.expR})),
              std::string::npos);
    EXPECT_NE(out.find(" >>> suggested ERROR DEF for    8 parameters  ->>>"), std::string::npos);
}

TEST(Errstat, ErrorDefinitionFormula) {
    // The one-parameter factor is formed in float, as the expected value must be bit-equal. Both
    // cases agree with npar + 2 sqrt(2 npar): 1 gives about 3.828 and 8 gives 8 + 8 = 16, each
    // times R over N.
    const float t1 = 1.0f + 2.0f * std::sqrt(2.0f);
    EXPECT_DOUBLE_EQ(errdef_tamrel(1, 100, 2.0), static_cast<double>(t1) / 100 * 2.0);
    EXPECT_DOUBLE_EQ(errdef_tamrel(8, 100, 2.0), 16.0 / 100 * 2.0);
    // A zero point count gives 0 instead of a division by zero.
    EXPECT_DOUBLE_EQ(errdef_tamrel(8, 0, 2.0), 0.0);
}

TEST(Errstat, ChiSquareQuantile) {
    // The 95% chi-square quantile for 1, 2, 10 and 50 degrees of freedom; the tolerance widens
    // with the degrees of freedom.
    EXPECT_NEAR(chisin(0.95f, 1), 3.841459, 1e-5);
    EXPECT_NEAR(chisin(0.95f, 2), 5.991465, 1e-5);
    EXPECT_NEAR(chisin(0.95f, 10), 18.307038, 1e-4);
    EXPECT_NEAR(chisin(0.95f, 50), 67.504807, 1e-3);
    // Zero degrees of freedom returns 0 and prints a notice naming CHISIN.
    std::string out = capture_stdout([] { EXPECT_EQ(chisin(0.95f, 0), 0.0f); });
    EXPECT_NE(out.find("CHISIN"), std::string::npos);
}

// A point is a suspected glitch when its residual is above three
// deviations of its interval, not at or below: listed on standard output
// and in the warning file, and flagged.  In both editions.
template <class Ed>
class ErrstatGlitch : public ::testing::Test {};
using Editions = ::testing::Types<TamrelEd, VkEd>;
struct EditionName {
    template <class Ed>
    static std::string GetName(int) {
        // Names the typed instances so a failure shows which precision edition broke.
        return std::is_same_v<Ed, VkEd> ? "SinglePrecision" : "DoublePrecision";
    }
};
TYPED_TEST_SUITE(ErrstatGlitch, Editions, EditionName);

TYPED_TEST(ErrstatGlitch, ListedOnlyAboveThreeDeviations) {
    using real = typename TypeParam::real;
    // Ratios 3.2, 3.3 and 6.0 must be listed and flagged; 2.8 and 2.7 must not.
    for (double ratio : {3.2, 2.8, 6.0, 3.3, 2.7}) {
        korva_test::OneEdgeStats<TypeParam> t(1e-3, 9);
        auto& s = *t.st;
        // The pre-edge interval has no fit: its residuals are the values
        // themselves and its variance is their sum of squares over n - 2.
        const int n = 151;
        const double a = 1e-3;
        for (int i = 1; i <= n; ++i) s.data.P(i, 1) = static_cast<real>(i % 2 ? a : -a);
        // b = ratio * sigma with sigma^2 = ((n-1) a^2 + b^2) / (n - 2).
        const double b = std::sqrt(ratio * ratio * (n - 1) * a * a / (n - 2 - ratio * ratio));
        // Point 75 lies at 8800 + 74 = 8874 eV, the energy the expected line carries.
        s.data.P(75, 1) = static_cast<real>(b);
        korva_test::ScratchDir dir;
        // Opened inside the scratch directory so the warning copy can be read back below.
        s.wrn = korva::open_silent("tamrel.wrn");
        const std::string out = t.run(5, "syn");
        s.wrn.close();
        const std::string line = korva::format(
            "(1X,' >>> Suspected glitch E=',F13.4,                  ' intensity (sigma units) =',F6.1)",
            {8874.0, ratio});
        EXPECT_EQ(out.find(line) != std::string::npos, ratio > 3) << ratio;
        EXPECT_EQ(slurp("tamrel.wrn").find(line) != std::string::npos, ratio > 3) << ratio;
        EXPECT_EQ(s.glitch.flag(75), ratio > 3 ? 1 : 0) << ratio;
        // The table heading is printed whether or not any point is listed.
        EXPECT_NE(out.find(" **** Suspected glitch table ****"), std::string::npos);
    }
}

TEST(Errstat, ZeroVarianceIntervalsStayOutOfTheAverage) {
    // With 50 points per interval and n_p = 5 the intervals of 5 points have
    // n <= c + 1 and no variance; the pre-edge interval has one.
    OneEdge t(1e-3, 7, 5);
    t.run();
    const double est = t.st->stati3.sdev(1);
    // A zero-variance interval counted as zero would drag the average down, and one divided by a
    // non-positive count would make expR non-finite. Either would fail these bounds.
    EXPECT_GT(est, 0.5e-3);
    EXPECT_LT(est, 1.5e-3);
    EXPECT_TRUE(std::isfinite(t.st->statis.expR));
}

TEST(Errstat, TypedDeviations) {
    OneEdge t(1e-3);
    St& s = *t.st;
    // 'N' makes errstat take the typed deviation instead of estimating it: no intervals are formed
    // and no glitch is listed. Only the table heading remains, and meanvar is (2e-3)^2 = 4e-6.
    s.statif.ans[0] = 'N';
    s.stati3.sdev(1) = 2e-3;
    const std::string out = t.run();
    EXPECT_EQ(t.ks.nin, 0);
    EXPECT_EQ(out.find(" >>> Energy interval n."), std::string::npos);
    EXPECT_EQ(out.find("Suspected glitch E="), std::string::npos);
    EXPECT_NE(out.find(" **** Suspected glitch table ****"), std::string::npos);
    EXPECT_DOUBLE_EQ(s.stati3.meanvar, 4e-6);
}

TEST(Errstat, NoUsableDeviationEndsTheRun) {
    // Runs with a typed deviation of zero and expects stops_matching to return an empty string for
    // it.
    EXPECT_EQ(korva_test::stops_matching([&] {
                  OneEdge t(1e-3);
                  t.st->statif.ans[0] = 'N';
                  t.st->stati3.sdev(1) = 0;
                  t.run();
              }),
              "");
}

TEST(Errstat, PlotFiles) {
    korva_test::ScratchDir dir;
    OneEdge t(1e-3);
    // 'Y' in the third answer asks for the plot and noise files, named from the common string
    // "syn".
    t.st->statif.ans[2] = 'Y';
    const std::string out =
        capture_stdout([&] { errstat(*t.st, t.ks, "syn", 5, 0, 0.0, 'N', t.npof, 'A'); });
    EXPECT_NE(out.find("  >>> WRITING PLOT OF STATISTICAL ANALYSIS ON FILE: pssyn.top"), std::string::npos);
    EXPECT_NE(out.find("  >>> WRITING multicolumn noise file: noisyn.dat"), std::string::npos);
    EXPECT_NE(out.find("  >>> WRITING gnuplot ESPLATEX source: pssyn.gnu"), std::string::npos);
    const std::string top = slurp("pssyn.top");
    EXPECT_EQ(top.find(" SET MODE VECTOR\n SET FONT DUPLEX\n"), 0u);
    EXPECT_NE(top.find("TITLE 5. 9.7 SIZE 3 \"FILE: syn_data.dat                            \"\n"), std::string::npos);
    EXPECT_NE(top.find("  SET LIMITS X  8800.0000  9800.0000\n"), std::string::npos);
    // One JOIN per interval, 16, plus one more, alongside two dashed lines and a single plot.
    EXPECT_EQ(count_of(top, " JOIN\n"), 16 + 1);
    EXPECT_EQ(count_of(top, " JOIN DASH\n"), 2);
    EXPECT_EQ(count_of(top, " NEW PLOT\n"), 1);
    // An interval without a variance must not leak an infinite or undefined value into the plot or
    // noise files.
    EXPECT_EQ(top.find("Infinity"), std::string::npos);
    EXPECT_EQ(top.find("NaN"), std::string::npos);
    const std::string noi = slurp("noisyn.dat");
    EXPECT_EQ(noi.find("#  Expected R value for Tamrel refinement: "), 0u);
    EXPECT_NE(noi.find("#  Data file: syn_data.dat"), std::string::npos);
    EXPECT_NE(noi.find("#    Energy      est. st. dev.  st. dev. weig.     absorption      spline  \n"),
              std::string::npos);
    EXPECT_EQ(noi.find("NaN"), std::string::npos);
    EXPECT_EQ(noi.find("Inf"), std::string::npos);
    const std::string gnu = slurp("pssyn.gnu");
    EXPECT_EQ(gnu.find(" set term epslatex\n set output 'pfit.tex'\n"), 0u);
    EXPECT_NE(gnu.find("set label 4 '\\small{File:{\\texttt{syn\\_data.dat}}}' at graph 0.0,0.25\n"),
              std::string::npos);
    EXPECT_NE(gnu.find("pl \"noisyn.dat\" u 1:2 w d lc \"blue\",\"\" u 1:3 w l\n"), std::string::npos);
    EXPECT_NE(gnu.find("set yr [     0.0000010:     0.1000000]\n"), std::string::npos);
    EXPECT_NE(gnu.find("!mv fig.eps pssyn.eps\n"), std::string::npos);
    EXPECT_NE(gnu.find("!echo \"\\documentclass[a4paper,12pt]{article}\" > fig.tex\n"), std::string::npos);
    EXPECT_NE(gnu.find(" !echo \"\\\\\\begin{document}\" >> fig.tex\n"), std::string::npos);
}

TEST(Ftest, TableAgainstBoostQuantiles) {
    const int rows[] = {80, 90, 100, 125, 150, 200, 300, 500, 1000, 100000};
    for (int nu : rows)
        for (int n = 1; n <= 3; ++n) {
            // nadd is passed as a modifiable int because ftest may lower it to 3 (see
            // NoticesOutsideTheTable).
            int nadd = n;
            const double F = ftest(nadd, nu, nullptr);
            boost::math::fisher_f_distribution<double> d(n, nu);
            // The upper 5% point of F(n, nu), the complement of the 0.05 tail; the table entries
            // must match it within 0.01.
            const double q = boost::math::quantile(boost::math::complement(d, 0.05));
            EXPECT_NEAR(F, q, 0.01) << n << " " << nu;
        }
    int one = 1;
    EXPECT_NEAR(ftest(one, 80, nullptr), 3.96, 1e-6);
}

TEST(Ftest, Interpolation) {
    int n = 1;
    // 85 lies halfway between the 80 and 90 rows, so it gets the mean of their entries, 3.96 and
    // 3.95.
    EXPECT_NEAR(ftest(n, 85, nullptr), 3.955, 1e-6);
    n = 2;
    EXPECT_NEAR(ftest(n, 2000, nullptr), 3.00, 1e-6);
    n = 3;
    // 400 lies halfway between the 300 and 500 rows; the expected value is the mean of the two
    // float entries.
    EXPECT_NEAR(ftest(n, 400, nullptr), (2.63f + 2.62f) / 2.0, 1e-6);
}

TEST(Ftest, NoticesOutsideTheTable) {
    int n = 5;
    double F = 0;
    std::string out = capture_stdout([&] { F = ftest(n, 85, nullptr); });
    // ftest writes the clamped count back through its argument: 5 added parameters become 3, and
    // the 85 row again interpolates halfway.
    EXPECT_EQ(n, 3);
    EXPECT_NEAR(F, 2.72 + (2.71 - 2.72) * 0.5, 1e-6);
    EXPECT_NE(out.find("  >>> No F-Test data to add more than 3 parameters\n"), std::string::npos);
    EXPECT_NE(out.find("  >>> Calculation goes on with 3 par. instead of    5\n"), std::string::npos);
    EXPECT_NE(out.find("  >>> See appropriate textbook to read final results\n"), std::string::npos);
    n = 1;
    // Below the first row nu is raised to 80, so one parameter gets 3.96.
    out = capture_stdout([&] { F = ftest(n, 50, nullptr); });
    EXPECT_NEAR(F, 3.96, 1e-6);
    EXPECT_NE(out.find("  >>> No F-Test data below 80 number of indipendent points\n"), std::string::npos);
    EXPECT_NE(out.find("  >>> Calculation goes on with 80 instead of   50\n"), std::string::npos);
}

TEST(Ftest, DecisionsBetweenFinalCalls) {
    korva_test::ScratchDir dir;
    auto st = make_state<TamrelEd>();
    st->statis.N = 200;
    Kept ks;
    F1<int, 5> npof;
    korva::OutFile par = korva::open_silent("t.out");
    auto call = [&](int npar, double R) {
        // Mode 1 marks a final call; each call prints its F-test verdict and also writes it to the
        // open parameter file.
        return capture_stdout([&] { errstat(*st, ks, "syn", npar, 1, R, 'N', npof, 'T', &par); });
    };
    EXPECT_EQ(call(10, 1.0), "");  // the first final call is the reference
    // 2 added parameters over 188 degrees of freedom: F between the 150 and
    // 200 rows; minimum ratio (2 F + 188) / 190.
    const double F = 3.06 + (3.04 - 3.06) * (188 - 150) / 50.0;
    const double minr = (2 * F + 188) / 190.0;
    // R falls by the factor minr + 0.01, above the minimum ratio, so the test passes.
    std::string out = call(12, 1.0 / (minr + 0.01));
    EXPECT_NE(out.find(" >>> F-test OK: R value decreased of a statistical significative value\n"), std::string::npos);
    EXPECT_NE(out.find(korva::format("(' >>> Minimum improvement (5%): ',F10.7)", {minr})), std::string::npos);
    EXPECT_NE(out.find(" >>>    2 added parameters over  188 degrees of freedom (n2)"), std::string::npos);
    // Real arithmetic: the minimum ratio is above 1, never 0.
    EXPECT_GT(minr, 1.0);
    // Against the previous call's R the decrease is only a factor of 1.001, below the minimum
    // ratio.
    out = call(14, 1.0 / (minr + 0.01) / 1.001);
    EXPECT_NE(out.find(" >>> F-test NOT OK: R value did not decrease of a statistical significative value !!\n"),
              std::string::npos);
    // The same npar as before: no parameters added, so no test is applied.
    out = call(14, 0.5);
    EXPECT_NE(out.find(" >>> The F-Test can not be applied! "), std::string::npos);
    EXPECT_NE(out.find(" >>> In the second run number of parameters must increase."), std::string::npos);
    par.close();
    const std::string file = slurp("t.out");
    EXPECT_NE(file.find(" >>> F-test OK"), std::string::npos);
    EXPECT_NE(file.find(" >>> F-test NOT OK"), std::string::npos);
    // The verdicts reach the parameter file, but the refusal notice appears only on standard
    // output.
    EXPECT_EQ(file.find("can not be applied"), std::string::npos);
}

TEST(Ftest, OtherModesDoNothing) {
    auto st = make_state<TamrelEd>();
    Kept ks;
    F1<int, 5> npof;
    // Mode 2 prints nothing and leaves iftest at 0.
    EXPECT_EQ(capture_stdout([&] { errstat(*st, ks, "syn", 3, 2, 1.0, 'N', npof, 'T'); }), "");
    EXPECT_EQ(ks.iftest, 0);
}

TEST(Ordine, RanksAndSorts) {
    const double v[5] = {3, 1, 2, 5, 4};
    double s[5];
    int r[5];
    ordine(v, s, r, 1, 5);
    const double want[5] = {1, 2, 3, 4, 5};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s[i], want[i]);
    // r holds each input's rank among the sorted values: v[0] = 3 is third and v[1] = 1 is first.
    EXPECT_EQ(r[0], 3);
    EXPECT_EQ(r[1], 1);
}

TEST(Errstat, RemeshedDataHaveNoPreEdgeInterval) {
    OneEdge t(1e-3);
    const std::string out = capture_stdout(
        [&] { errstat(*t.st, t.ks, "syn", 5, 0, 0.0, 'Y', t.npof, 'T'); });
    EXPECT_EQ(t.ks.nin, 15);
    EXPECT_DOUBLE_EQ(t.ks.eint(1, 1), 9030);
    // The first interval of the file is the one divided by n - 2.
    EXPECT_NEAR(t.ks.sigma2(1), t.ks.sca(1) / (t.ks.npts(1) - 2), 1e-18);
    EXPECT_NEAR(t.ks.sigma2(2), t.ks.sca(2) / (t.ks.npts(2) - 6), 1e-18);
    EXPECT_NEAR(t.st->stati3.sdev(1) / 1e-3, 1.0, 0.2);
}
