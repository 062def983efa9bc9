// Background spline: exact reproduction of piecewise polynomials by
// splifit/spligen for every letter, splipar.
#include <gtest/gtest.h>

#include <cmath>

#include "common/testing/korva_test.h"
#include "fit/tests/helpers.h"

using namespace korva::fit;
using korva_test::capture_stdout;

namespace {

// One edge, points every 2 eV from 9000 to 9400, breakpoints 9000, 9200,
// 9400, weight 1 on every point; normalisation N(E) a smooth decreasing
// function, signal chi a small oscillation.
struct SplineCase {
    // The letter picks the absorption model of the first piece, as written out in model(); a blank
    // takes the plain default branch there.
    char letter;
    int deg1, deg2;  // typed degrees of the two pieces
};

// Builds 201 points from 9000 to 9400 eV with an edge energy of 8990 below the first point. The
// first piece gets a letter-dependent count of terms: D gets deg1-1, J, S and Y get deg1, and
// every other letter gets deg1+1. For example, plain degrees 2,3 give n1 = 3, two terms in piece 2
// and npar 5.
template <class Ed>
void setup_edge(FitState<Ed>& st, const SplineCase& c) {
    st.piuedge.nxas = 1;
    const int np = 201;
    st.energy.NP = np;
    st.edge.ee(1) = 8990;
    for (int i = 1; i <= np; ++i) {
        const double e = 9000 + 2.0 * (i - 1);
        st.energy.E(i) = e;
        st.anor.N(i, 1) = 1.0 / (1 + 0.002 * (e - 9000));
        // Column 2 of teor.t holds the signal chi that model() and the checks read back.
        st.teor.t(i, 2) = 0.05 * std::sin(0.05 * (e - 9000));
        st.apes.w(i) = 1;
    }
    st.poin.first(1) = 1;
    st.poin.last(1) = np;
    auto& sp = st.spline;
    sp.letter = c.letter;
    sp.nspl(1) = 2;
    sp.bp(1, 1) = 9000;
    sp.bp(2, 1) = 9200;
    sp.bp(3, 1) = 9400;
    int n1 = c.deg1;
    if (c.letter == 'D') n1 = c.deg1 - 1;
    else if (c.letter != 'J' && c.letter != 'S' && c.letter != 'Y') n1 = c.deg1 + 1;
    sp.n(1, 1) = n1;
    // Piece 2 adds the powers u^2 .. u^deg2 of the distance past 9200, so deg2-1 terms; deg2 = 3
    // gives 2.
    sp.n(2, 1) = c.deg2 - 1;
    sp.npar(1) = n1 + c.deg2 - 1;
    sp.total = sp.npar(1);
}

// The absorption model of the letter with the given coefficients and jump
// (what the fit must reproduce exactly).
template <class Ed>
double model(const FitState<Ed>& st, int i, const std::vector<double>& c, double J) {
    const auto& sp = st.spline;
    const double e = st.energy.E(i), x = e - 9000, N = st.anor.N(i, 1), chi = st.teor.t(i, 2);
    const int n1 = sp.n(1, 1);
    double v = 0;
    // J has a fixed jump on (1 + N chi) and x^1 .. x^n1 with no free constant. D has a fixed jump
    // on N (1 + chi) and x^2 .. x^(n1+1). S and Y scale N (1 + chi) by c[0] and add x^2 .. x^n1.
    // Every other letter puts c[0] on (1 + N chi) and adds x^1 .. x^(n1-1).
    switch (sp.letter) {
        case 'J':
            v = J * (1 + N * chi);
            for (int j = 1; j <= n1; ++j) v += c[j - 1] * std::pow(x, j);
            break;
        case 'D':
            v = J * N * (1 + chi);
            for (int j = 1; j <= n1; ++j) v += c[j - 1] * std::pow(x, j + 1);
            break;
        case 'S':
        case 'Y':
            v = c[0] * N * (1 + chi);
            for (int j = 2; j <= n1; ++j) v += c[j - 1] * std::pow(x, j);
            break;
        default:
            v = c[0] * (1 + N * chi);
            for (int j = 2; j <= n1; ++j) v += c[j - 1] * std::pow(x, j - 1);
    }
    const double u = e - 9200;
    for (int m = 2; m <= sp.n(2, 1) + 1; ++m)
        if (u > 0) v += c[n1 + m - 2] * std::pow(u, m);
    return v;
}

}  // namespace

TEST(Splifit, ReproducesExactPiecewisePolynomialsForEveryLetter) {
    const SplineCase cases[] = {{' ', 2, 3}, {'X', 3, 2}, {'J', 2, 3}, {'D', 3, 3},
                                {'D', 1, 2}, {'S', 3, 2}, {'Y', 2, 3}, {'J', 1, 2}};
    for (const SplineCase& c : cases) {
        SCOPED_TRACE(std::string("letter '") + c.letter + "' degrees " + std::to_string(c.deg1) + "," +
                     std::to_string(c.deg2));
        auto st = make_state<TamrelEd>();
        setup_edge(*st, c);
        const int n = st->spline.npar(1);
        std::vector<double> truth(n);
        const double scale[6] = {1.3, 2e-3, -4e-6, 3e-9, -1e-11, 2e-14};
        // The coefficient scales fall with the power so every term stays of similar size over 400
        // eV; x = 400 gives -4e-6 * 1.6e5 = -0.64 for the third term.
        for (int j = 0; j < n; ++j) truth[j] = scale[j % 6] * (1 + 0.1 * j);
        // Only J and D take a typed jump. For the other letters the fitted first coefficient
        // becomes the jump.
        const double J = (c.letter == 'J' || c.letter == 'D') ? 0.87 : 0.0;
        st->jump.J(1) = J;
        for (int i = 1; i <= st->energy.NP; ++i) st->data.P(i, 1) = model(*st, i, truth, J);
        Coef bss;
        std::string out = capture_stdout([&] { splifit(*st, bss, 0, 0); });
        EXPECT_EQ(out.find("Singular"), std::string::npos);
        EXPECT_NE(out.find("spline coefficients:"), std::string::npos);  // NINFO 0 prints every fit
        if (c.letter == 'J' || c.letter == 'D') {
            EXPECT_EQ(st->jump.J(1), J);  // the typed jump never changes
            EXPECT_EQ(out.find("Jump:"), std::string::npos);
        } else {
            // A tolerance of 0 asks that the jump be exactly bss(1, 1).
            EXPECT_NEAR(st->jump.J(1), bss(1, 1), 0);
            EXPECT_NEAR(bss(1, 1), truth[0], 1e-7);
        }
        // The background plus the edge's signal term gives back the data.
        for (int i = 1; i <= st->energy.NP; ++i) {
            const double bkg = spligen(*st, st->energy.E(i), i, bss, 1);
            const double N = st->anor.N(i, 1), chi = st->teor.t(i, 2);
            // spligen gives the background alone, so the signal part J N chi is added to rebuild
            // the absorption.
            const double total = bkg + st->jump.J(1) * N * chi;
            EXPECT_NEAR(total, st->data.P(i, 1), 1e-8 * (1 + std::fabs(st->data.P(i, 1)))) << i;
        }
        // A point of zero weight computes its powers directly: same value.
        const int i = 150;
        const double tab = spligen(*st, st->energy.E(i), i, bss, 1);
        st->apes.w(i) = 0;
        EXPECT_NEAR(spligen(*st, st->energy.E(i), i, bss, 1), tab, 1e-12 * std::fabs(tab));
    }
}

TEST(Splifit, OnePieceDegreeTwoPlainAndDegreeOneDLetter) {
    // Plain, one piece, degree 2: three coefficients; background at the
    // lower limit equals c1.
    auto st = make_state<TamrelEd>();
    setup_edge(*st, {' ', 2, 2});
    // Moving the second breakpoint to 9400 makes one piece span the data. Three coefficients then
    // cover 1, x and x^2.
    st->spline.nspl(1) = 1;
    st->spline.bp(2, 1) = 9400;
    st->spline.npar(1) = 3;
    for (int i = 1; i <= st->energy.NP; ++i) {
        const double x = st->energy.E(i) - 9000;
        st->teor.t(i, 2) = 0;
        st->data.P(i, 1) = 0.9 + 1e-3 * x - 2e-6 * x * x;
    }
    Coef bss;
    capture_stdout([&] { splifit(*st, bss, 10, 0); });
    EXPECT_NEAR(spligen(*st, 9000.0, 1, bss, 1), bss(1, 1), 1e-15);
    EXPECT_NEAR(bss(1, 1), 0.9, 1e-9);
    EXPECT_NEAR(bss(3, 1), -2e-6, 1e-14);
    // D with degree 1: no free coefficient, background J N(E).
    auto sd = make_state<TamrelEd>();
    setup_edge(*sd, {'D', 1, 2});
    sd->spline.nspl(1) = 1;
    // D of degree 1 leaves n1 = 0, and with one piece nothing is fitted, so an empty Coef is
    // passed.
    sd->spline.npar(1) = 0;
    sd->jump.J(1) = 0.5;
    Coef none;
    capture_stdout([&] { splifit(*sd, none, 0, 0); });
    for (int i : {1, 50, 201}) EXPECT_DOUBLE_EQ(spligen(*sd, sd->energy.E(i), i, none, 1), 0.5 * sd->anor.N(i, 1));
}

TEST(Splifit, SingularSystemKeepsThePreviousCoefficients) {
    auto st = make_state<TamrelEd>();
    setup_edge(*st, {' ', 2, 3});
    // With every weight zero the normal matrix is all zeros. The preset coefficients and jump show
    // that nothing was overwritten.
    for (int i = 1; i <= st->energy.NP; ++i) st->apes.w(i) = 0;  // nothing to fit
    Coef bss;
    for (int j = 1; j <= st->spline.npar(1); ++j) bss(j, 1) = 0.25 * j;
    st->jump.J(1) = 0.25;
    std::string out = capture_stdout([&] { splifit(*st, bss, 0, 0); });
    EXPECT_NE(out.find("Singular Matrix found !!!!!"), std::string::npos);
    for (int j = 1; j <= st->spline.npar(1); ++j) EXPECT_EQ(bss(j, 1), 0.25 * j);
    EXPECT_EQ(st->jump.J(1), 0.25);
}

TEST(Splifit, ListingEveryNinfoCalls) {
    auto st = make_state<TamrelEd>();
    setup_edge(*st, {' ', 2, 3});
    for (int i = 1; i <= st->energy.NP; ++i) st->data.P(i, 1) = 1;
    Coef bss;
    int printed = 0;
    // Seven calls with NINFO 3 check that the listing counts calls across calls on the same state.
    for (int call = 1; call <= 7; ++call) {
        std::string out = capture_stdout([&] { splifit(*st, bss, 3, 0); });
        if (out.find("spline coefficients:") != std::string::npos) ++printed;
    }
    EXPECT_EQ(printed, 2);  // calls 3 and 6
}

TEST(Splifit, TableIsReusedAndRebuiltAfterMode1) {
    auto st = make_state<TamrelEd>();
    setup_edge(*st, {' ', 2, 3});
    for (int i = 1; i <= st->energy.NP; ++i) st->data.P(i, 1) = 1 + 1e-3 * (st->energy.E(i) - 9000);
    Coef bss;
    capture_stdout([&] { splifit(*st, bss, 100, 0); });
    // Mode 0 builds the power table and leaves it marked as current. Column 2 of the first piece
    // holds x = E - 9000 at each point.
    EXPECT_FALSE(st->splen.rebuild);
    const double col2 = st->splen.t(10, 2, 1);
    EXPECT_DOUBLE_EQ(col2, st->energy.E(10) - 9000);
    // Mode 1 marks the table for rebuilding on the next use.
    capture_stdout([&] { splifit(*st, bss, 100, 1); });
    EXPECT_TRUE(st->splen.rebuild);
}

TEST(Splipar, RelativeVariablesOfEachLetter) {
    auto st = make_state<TamrelEd>();
    setup_edge(*st, {' ', 3, 3});  // plain: n1 = 4, piece 2: 2 coefficients
    const double x[8] = {0, 1.5, -0.5, 0.25, 0.125, 0.3, -0.2, 0};
    // Parameters 2..7 hold the coefficients (isp = 2).
    for (double e : {9100.0, 9300.0}) {
        const double u = 10 * (e - 8990) / 8990;
        double expect = 1.5 - 0.5 * u + 0.25 * u * u + 0.125 * u * u * u;
        const double up = 10 * (e / 9200 - 1);
        if (up > 0) expect += 0.3 * up * up - 0.2 * up * up * up;
        EXPECT_NEAR(splipar(*st, e, 0.7, x, 1, 2), expect, 1e-12);
    }
    // Y multiplies its first coefficient by the argument 0.7 and, with n1 = 3, adds only u^2 and
    // u^3. At 9100, below the breakpoint, piece 2 adds nothing.
    st->spline.letter = 'Y';
    st->spline.n(1, 1) = 3;
    const double e = 9100, u = 10 * (e - 8990) / 8990;
    EXPECT_NEAR(splipar(*st, e, 0.7, x, 1, 2), 1.5 * 0.7 - 0.5 * u * u + 0.25 * u * u * u, 1e-12);
}
