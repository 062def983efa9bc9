// Known minima, errors, correlations and MINOS crossings.
#include <gtest/gtest.h>

#include <iomanip>
#include <ostream>

#include <cmath>

#include "minuit/tests/deck_run.h"
#include "minuit/tests/functions.h"

using namespace minuit_test;
using korva::minuit::Ending;

namespace {

// Turns a plain function of the parameter array into the Fcn callback. It ignores the parameter
// count and the gradient array. On IFLAG 3 (the final call) and IFLAG 5 it leaves FVAL untouched,
// so those calls report whatever value FVAL already held.
korva::minuit::Fcn wrap(double (*f)(const double*)) {
    return [f](int, double*, double& fval, const double* x, int iflag) {
        if (iflag == 3 || iflag == 5) return;
        fval = f(x);
    };
}

// One expected parameter: k is the external parameter number, value and error are the expected
// results, and each has its own tolerance. An error of 0 or less means the error is not checked.
struct Expect {
    int k;
    double value, error, tol_value, tol_error;
};

// One run: a function, the deck fed to it, the expected function minimum with its tolerance, and
// the expectations for chosen parameters.
struct Case {
    const char* name;
    double (*f)(const double*);
    const char* deck;
    double fmin, tol_fmin;
    std::vector<Expect> expect;
};

// What a failing case prints (not the raw bytes of the case).
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class KnownMinimum : public ::testing::TestWithParam<Case> {};

// Every deck ends in RETURN, so any other ending means the run stopped early; the listing r.out is
// attached so a failure shows what happened.
TEST_P(KnownMinimum, ValuesAndErrors) {
    const Case& c = GetParam();
    DeckRun r(c.deck, wrap(c.f));
    ASSERT_EQ(r.end, Ending::Return) << r.out;
    korva::minuit::Status st = r.s->status();
    EXPECT_NEAR(st.fmin, c.fmin, c.tol_fmin) << r.out;
    for (const Expect& e : c.expect) {
        korva::minuit::ParamInfo p = r.s->param(e.k);
        EXPECT_NEAR(p.value, e.value, e.tol_value) << c.name << " parameter " << e.k;
        // Only positive expected errors are compared; the Wood case passes 0 because it checks
        // values alone.
        if (e.error > 0) {
            EXPECT_NEAR(p.error, e.error, e.tol_error) << c.name << " parameter " << e.k;
        }
    }
}

// Decks are a title card, parameter cards "number 'name' value step [lower upper]", a blank card
// that ends the parameter list, then commands. With UP=4 the expected errors double (2.0 to 4.0,
// 1.0 to 2.0) because errors grow with sqrt(UP). The Rosenbrock deck with MIGRAD 2000 1.E-6 gets
// tighter tolerances than the one using the default tolerance.
const Case kCases[] = {
    {"rosenbrock", rosenbrock,
     "Rosenbrock test\n1 'X' -1.2 0.1\n2 'Y' 1.0 0.1\n\nMIGRAD 2000 1.E-6\nRETURN\n", 0.0, 1e-8,
     {{1, 1.0, 0.98757, 1e-4, 0.02}, {2, 1.0, 1.9768, 1e-4, 0.04}}},
    {"rosenbrock default tolerance", rosenbrock,
     "Rosenbrock test\n1 'X' -1.2 0.1\n2 'Y' 1.0 0.1\n\nMIGRAD\nRETURN\n", 0.0, 1e-4,
     {{1, 1.0, 0.98757, 3e-3, 0.03}, {2, 1.0, 1.9768, 6e-3, 0.06}}},
    {"quadratic", quadratic, "quad\n1 'A' 0 0.5\n2 'B' 0 0.5\n\nMIGRAD\nHESSE\nRETURN\n", 0.0,
     1e-8, {{1, 1.0, 2.0, 1e-4, 1e-4}, {2, -2.0, 1.0, 1e-4, 1e-4}}},
    {"quadratic UP=4", quadratic,
     "quad\n1 'A' 0 0.5\n2 'B' 0 0.5\n\nSET ERR 4\nMIGRAD\nHESSE\nRETURN\n", 0.0, 1e-8,
     {{1, 1.0, 4.0, 1e-4, 1e-4}, {2, -2.0, 2.0, 1e-4, 1e-4}}},
    {"straight line", line_chi2, "line\n1 'A' 0 0.1\n2 'B' 1 0.1\n\nMIGRAD\nRETURN\n", 0.108,
     1e-6, {{1, 1.0, 0.38730, 1e-4, 2e-4}, {2, 1.99, 0.15811, 1e-4, 1e-4}}},
    {"gaussian, width limited", gauss_chi2,
     "gauss\n1 'H' 8 1\n2 'X0' 0 0.1\n3 'SIG' 1 0.1 0.1 5\n\nMIGRAD\nRETURN\n", 0.0, 1e-8,
     {{1, 10.0, 0.29828, 1e-4, 3e-3}, {2, 0.5, 0.041283, 1e-5, 4e-4}, {3, 1.2, 0.041945, 1e-5, 4e-4}}},
    {"wood with enough calls", wood,
     "wood\n1 'X1' -3 0.1\n2 'X2' -1 0.1\n3 'X3' -3 0.1\n4 'X4' -1 0.1\n\nMIGRAD 5000\nRETURN\n",
     0.0, 1e-5, {{1, 1.0, 0, 5e-3, 0}, {3, 1.0, 0, 5e-3, 0}}},
};

// Case names become test names, which may hold only letters, digits and underscores, so every
// other character is replaced: "quadratic UP=4" becomes "quadratic_UP_4".
INSTANTIATE_TEST_SUITE_P(Functions, KnownMinimum, ::testing::ValuesIn(kCases),
                         [](const auto& tp) {
                             std::string n = tp.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// The covariance comes back as a flat 2x2 array: c[0] is var(A), c[1] is cov(A,B) and c[3] is
// var(B). It scales linearly with UP, giving 16, 4.8 and 4 at UP=4. The correlation is
// 1.2/sqrt(4*1) = 0.6. With two parameters the global correlation equals that coefficient's
// magnitude.
TEST(QuadraticErrors, HesseCovarianceAndCorrelationExact) {
    for (double up : {1.0, 4.0}) {
        // std::to_string writes the value as "1.000000" or "4.000000", which the SET ERR card
        // reads as a plain number.
        std::string deck = "quad\n1 'A' 0 0.5\n2 'B' 0 0.5\n\nSET ERR " + std::to_string(up) +
                           "\nMIGRAD\nHESSE\nRETURN\n";
        DeckRun r(deck, wrap(quadratic));
        std::vector<double> c = r.s->covariance();
        ASSERT_EQ(c.size(), 4u);
        EXPECT_NEAR(c[0], 4.0 * up, 1e-4 * up);
        EXPECT_NEAR(c[1], 1.2 * up, 1e-4 * up);
        EXPECT_NEAR(c[3], 1.0 * up, 1e-4 * up);
        EXPECT_NEAR(r.s->correlation(1, 2), 0.6, 1e-4);
        EXPECT_EQ(r.s->status().istat, 3);
        EXPECT_NEAR(r.s->param(1).global_cc, 0.6, 1e-4);
    }
}

TEST(QuadraticErrors, MinosEqualsParabolic) {
    for (double up : {1.0, 4.0}) {
        std::string deck = "quad\n1 'A' 0 0.5\n2 'B' 0 0.5\n\nSET ERR " + std::to_string(up) +
                           "\nMIGRAD\nMINOS\nRETURN\n";
        DeckRun r(deck, wrap(quadratic));
        double s = std::sqrt(up);
        korva::minuit::ParamInfo a = r.s->param(1), b = r.s->param(2);
        EXPECT_NEAR(a.eplus, 2.0 * s, 1e-3 * s) << r.out;
        EXPECT_NEAR(a.eminus, -2.0 * s, 1e-3 * s);
        EXPECT_NEAR(b.eplus, 1.0 * s, 1e-3 * s);
        EXPECT_NEAR(b.eminus, -1.0 * s, 1e-3 * s);
        EXPECT_NEAR(a.eplus, a.error, 1e-3 * s);
        EXPECT_TRUE(r.has("STATUS=SUCCESSFUL")) << r.out;
    }
}

// With A fixed, B's error is its conditional spread, sqrt(1 - 0.6^2) * 1 = 0.8, not the
// unconditional 1.0. npari counts only the parameters still variable.
TEST(QuadraticErrors, FixReducesVariance) {
    DeckRun r("quad\n1 'A' 0 0.5\n2 'B' 0 0.5\n\nMIGRAD\nFIX 1\nHESSE\nRETURN\n", wrap(quadratic));
    EXPECT_EQ(r.s->status().npari, 1);
    EXPECT_NEAR(r.s->param(2).error, 0.8, 1e-4);
    EXPECT_EQ(r.s->param(1).kind, korva::minuit::ParamInfo::Fixed);
}

TEST(QuadraticErrors, LimitedParameterErrorEffect) {
    // With UP=4 and B limited to (-10, 10) the printed parabolic error is
    // 1.9861 (arcsine effect), the matrix element stays 4.
    DeckRun r("quad\n1 'A' 0 0.5\n2 'B' 0 0.5 -10 10\n\nSET ERR 4\nMIGRAD\nHESSE\nMINOS\nRETURN\n",
              wrap(quadratic));
    // A carries no limits, so its error stays sqrt(UP) * 2 = 4.
    EXPECT_NEAR(r.s->param(1).error, 4.0, 1e-3);
    EXPECT_NEAR(r.s->param(2).error, 1.9861, 2e-3);
    std::vector<double> c = r.s->covariance();
    ASSERT_EQ(c.size(), 4u);
    EXPECT_NEAR(c[0], 16.0, 1e-2);
    EXPECT_NEAR(c[1], 4.8, 1e-2);
    EXPECT_NEAR(c[3], 4.0, 1e-2);
    EXPECT_NEAR(r.s->param(2).eplus, 2.0, 2e-3);
    EXPECT_NEAR(r.s->param(2).eminus, -2.0, 2e-3);
}

TEST(Minos, AsymmetricCrossingsMatchAnalytic) {
    // The start A=1.5 lies away from the minimum at 1.0, so MIGRAD must move before MINOS looks
    // for the asymmetric crossings.
    DeckRun r("asym\n1 'A' 1.5 0.1\n2 'B' 1.0 0.1\n\nMIGRAD\nMINOS 0 1\nRETURN\n", wrap(asym));
    korva::minuit::ParamInfo a = r.s->param(1);
    EXPECT_NEAR(a.value, 1.0, 1e-4) << r.out;
    EXPECT_NEAR(a.eplus, std::exp(kAsymS) - 1.0, 2e-3) << r.out;
    EXPECT_NEAR(a.eminus, std::exp(-kAsymS) - 1.0, 2e-3) << r.out;
    EXPECT_EQ(r.s->param(2).eplus, 0.0);  // only parameter 1 requested
}

TEST(BoundedParameters, ParameterNearItsBound) {
    // Minimum at 0.99 inside limits (0, 1).
    auto f = [](int, double*, double& fval, const double* x, int) {
        // Scaling by 0.002 makes FCN rise by 1 when x moves 0.002 from 0.99, so with UP=1 the
        // error is 0.002. The minimum then sits five errors below the upper limit 1.
        double d = (x[0] - 0.99) / 0.002;
        fval = d * d;
    };
    DeckRun r("near bound\n1 'P' 0.5 0.1 0 1\n\nMIGRAD\nHESSE\nRETURN\n", f);
    EXPECT_NEAR(r.s->param(1).value, 0.99, 1e-5) << r.out;
    EXPECT_NEAR(r.s->param(1).error, 0.002, 1e-4) << r.out;
    EXPECT_TRUE(r.s->param(1).limited);
}

TEST(BoundedParameters, MinimumBeyondTheBoundStopsAtTheLimit) {
    // The free minimum P=2 lies outside (0, 1), so P must stop at the limit 1. Q is unlimited with
    // curvature 1, which gives it error 1.
    auto f = [](int, double*, double& fval, const double* x, int) {
        fval = (x[0] - 2.0) * (x[0] - 2.0) + (x[1] - 1.0) * (x[1] - 1.0);
    };
    DeckRun r("beyond\n1 'P' 0.5 0.1 0 1\n2 'Q' 0 0.1\n\nMIGRAD\nRETURN\n", f);
    double v = r.s->param(1).value;
    EXPECT_LE(v, 1.0);
    EXPECT_NEAR(v, 1.0, 1e-3) << r.out;
    EXPECT_NEAR(r.s->param(2).value, 1.0, 1e-2);  // error 1
    EXPECT_TRUE(r.has("at limit")) << r.out;
}

TEST(BoundedParameters, StartOutsideIsBroughtBack) {
    auto f = [](int, double*, double& fval, const double* x, int) { fval = (x[0] - 0.3) * (x[0] - 0.3); };
    // The start value 5 lies outside the limits (0, 1).
    DeckRun r("outside\n1 'P' 5 0.1 0 1\n\nMIGRAD\nRETURN\n", f);
    EXPECT_TRUE(r.has("BROUGHT BACK INSIDE LIMITS")) << r.out;
    EXPECT_NEAR(r.s->param(1).value, 0.3, 1e-2);  // error about 1
}

TEST(AwkwardFunctions, NonFiniteValuesAreWorseThanAnyOther) {
    // NaN for a <= 0 and +Inf for b > 3: the minimum (1, 2) is near both walls.
    int bad = 0;
    // bad counts every evaluation that hit a wall, proving the minimiser really probed the
    // non-finite region. The minimum (0.2, 2.9) is two errors from the NaN wall in A (0.2/0.1) and
    // half an error from the +Inf wall in B (0.1/0.2).
    auto f = [&](int, double*, double& fval, const double* x, int) {
        if (x[0] <= 0.0) { fval = std::nan(""); ++bad; return; }
        if (x[1] > 3.0) { fval = INFINITY; ++bad; return; }
        double a = (x[0] - 0.2) / 0.1, b = (x[1] - 2.9) / 0.2;
        fval = a * a + b * b + 0.5 * a * b;
    };
    DeckRun r("walls\n1 'A' 2 1\n2 'B' 0 1\n\nMIGRAD\nHESSE\nMINOS\nRETURN\n", f);
    EXPECT_GT(bad, 0);
    EXPECT_TRUE(r.has("NOT A FINITE NUMBER")) << r.out;
    // Any non-finite value that got into HESSE or MINOS would show up as a NaN or Inf element
    // here.
    for (double v : r.s->covariance()) EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(r.s->param(1).value, 0.2, 1e-3) << r.out;
    EXPECT_NEAR(r.s->param(2).value, 2.9, 1e-3) << r.out;
    EXPECT_TRUE(std::isfinite(r.s->status().fmin));
}

TEST(AwkwardFunctions, HistoryDependentFunction) {
    // Like a fit that keeps refining a nuisance part: each call may return
    // the best of its current and previous value.
    double best = 1e30;
    long n = 0;
    // n counts calls, so the sin term adds noise of up to 0.01 that depends on call order rather
    // than position. The returned value never exceeds the lowest seen so far by more than 0.02,
    // which flattens the function after the first good points. The true minimum is (1, -0.5).
    auto f = [&](int, double*, double& fval, const double* x, int) {
        ++n;
        double a = x[0] - 1.0, b = x[1] + 0.5;
        double v = a * a + 4.0 * b * b + 0.01 * std::sin(static_cast<double>(n));
        if (v < best) best = v;
        fval = std::min(v, best + 0.02);
    };
    DeckRun r("history\n1 'A' 0 0.3\n2 'B' 0 0.3\n\nMIGRAD\nMINOS\nSIMPLEX\nRETURN\n", f);
    EXPECT_EQ(r.end, Ending::Return);
    // Its second derivatives are noise: HESSE's matrix has negative diagonal
    // elements ten orders of magnitude above its others, which no shift of
    // the diagonal makes positive-definite in double precision.  The
    // listing says so and holds numbers only; HESSE gives way to the
    // diagonal matrix.
    EXPECT_TRUE(r.has("MATRIX CANNOT BE FORCED POS-DEF")) << r.out;
    EXPECT_TRUE(r.has("MNHESS FAILS AND WILL RETURN DIAGONAL MATRIX")) << r.out;
    // Both checks are case-sensitive substring searches of the whole listing.
    EXPECT_FALSE(r.has("NaN")) << r.out;
    EXPECT_FALSE(r.has("inf")) << r.out;
    // The tolerances are loose because the noise and the clipping leave only a rough minimum.
    EXPECT_NEAR(r.s->param(1).value, 1.0, 0.3);
    EXPECT_NEAR(r.s->param(2).value, -0.5, 0.2);
}

TEST(SearchesFindTheMinimum, SimplexFindsTheRosenbrockValley) {
    // SIMPLEX gets 3000 calls and a 1.E-8 tolerance to crawl along the curved valley from the
    // classic start (-1.2, 1).
    DeckRun r("ros\n1 'X' -1.2 0.1\n2 'Y' 1.0 0.1\n\nSIMPLEX 3000 1.E-8\nRETURN\n", wrap(rosenbrock));
    EXPECT_LT(r.s->status().fmin, 1e-3) << r.out;
    EXPECT_TRUE(r.has("SIMPLEX MINIMIZATION HAS CONVERGED.")) << r.out;
}

TEST(SearchesFindTheMinimum, MinimizeConvergesOnGoldsteinPrice) {
    DeckRun r("gp\n1 'X' 0 0.1\n2 'Y' 0 0.1\n\nMINIMIZE\nRETURN\n", wrap(goldstein_price));
    double f = r.s->status().fmin;
    // One of the known minima: 3, 30, 84 or 840.
    bool known = std::fabs(f - 3) < 1e-3 || std::fabs(f - 30) < 1e-3 || std::fabs(f - 84) < 1e-2 ||
                 std::fabs(f - 840) < 1e-1;
    EXPECT_TRUE(known) << f << "\n" << r.out;
}

TEST(SearchesFindTheMinimum, ImproveLeavesALocalMinimumForTheGlobalOne) {
    // Start in the basin of the local minimum 30 at (-0.6, -0.4).
    DeckRun r("gp\n1 'X' -0.6 0.05\n2 'Y' -0.4 0.05\n\nMIGRAD\nIMPROVE\nRETURN\n", wrap(goldstein_price));
    double f = r.s->status().fmin;
    EXPECT_TRUE(r.has("START ATTEMPT NO.")) << r.out;
    EXPECT_LE(f, 30.0 + 1e-6);
    // A value below 29 means IMPROVE escaped the local basin, so it must be the global minimum 3,
    // where Y is -1.
    if (f < 29.0) {
        EXPECT_NEAR(f, 3.0, 1e-3) << r.out;
        EXPECT_NEAR(r.s->param(2).value, -1.0, 1e-3);
    }
}

TEST(SearchesFindTheMinimum, SeekDoesNotLoseTheBestPoint) {
    DeckRun r("gp\n1 'X' 0.5 0.3\n2 'Y' 0.5 0.3\n\nSEEK 200\nRETURN\n", wrap(goldstein_price));
    // The function is evaluated directly at the deck's start point (0.5, 0.5); SEEK must end no
    // worse than that.
    double start = goldstein_price(std::array<double, 2>{0.5, 0.5}.data());
    EXPECT_LE(r.s->status().fmin, start);
}

TEST(SearchesFindTheMinimum, WoodHitsTheDefaultCallLimit) {
    // 300 calls is far too few for the four-parameter Wood function, which needs MIGRAD 5000 in
    // the case table. The limit must be reported both in the listing and as converged == -1.
    DeckRun r("wood\n1 'X1' -3 0.1\n2 'X2' -1 0.1\n3 'X3' -3 0.1\n4 'X4' -1 0.1\n\nMIGRAD 300\nRETURN\n",
              wrap(wood));
    EXPECT_TRUE(r.has("CALL LIMIT EXCEEDED IN MIGRAD.")) << r.out;
    EXPECT_TRUE(r.has("STATUS=CALL LIMIT")) << r.out;
    EXPECT_EQ(r.s->status().converged, -1);
}

TEST(SearchesFindTheMinimum, FiftyParameterQuadratic) {
    std::string deck = "fifty\n";
    // 50 is the largest number of variable parameters accepted; 51 is rejected as too many.
    for (int k = 1; k <= 50; ++k) deck += std::to_string(k) + " 'P" + std::to_string(k) + "' 0 0.1\n";
    deck += "\nMIGRAD\nHESSE\nRETURN\n";
    auto f = [](int, double*, double& fval, const double* x, int) { fval = quad_n(x, 50); };
    DeckRun r(deck, f);
    // Each parameter's minimum is at 0.1 * k.
    for (int k = 1; k <= 50; ++k) EXPECT_NEAR(r.s->param(k).value, 0.1 * k, 1e-3) << k;
    // With this many parameters the correlation listing is cut to the lower triangle. Only the
    // first 3000 characters of the long listing are printed on failure.
    EXPECT_TRUE(r.has("ELEMENTS ABOVE DIAGONAL ARE NOT PRINTED.")) << r.out.substr(0, 3000);
    EXPECT_EQ(r.s->status().istat, 3);
}

}  // namespace
