// Theoretical absorption: interpolation windows that follow E0, mean free
// path, projection onto the data mesh and the tail beyond the signal grid,
// and the added discontinuities.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "common/testing/korva_test.h"
#include "fit/fitmodel/added_shapes.h"
#include "fit/fitmodel/theory.h"

namespace {

using korva::fit::FitState;
using korva::fit::ModelWork;
using korva::fit::TamrelEd;
using St = FitState<TamrelEd>;
constexpr double kBohr = 0.529177210903;

// One edge, data mesh E = 9000 + l eV (l = 1..np), one Gaussian g2 peak with
// one signal on the grid e_i = 10 i eV (i = 1..ng) whose amplitude and phase
// are linear in energy, without disorder or shift: the model is then
// amplitude(E - E0) * sin(phase(E - E0)) exactly (4-point Lagrange is exact
// on straight lines).
struct Model {
    std::unique_ptr<St> st = korva::fit::make_state<TamrelEd>();
    ModelWork w;
    double x[100] = {};
    int np, ng;
    static double amp(double e) { return 0.5 - 0.001 * e; }
    static double pha(double e) { return 1 + 0.05 * e; }
    explicit Model(int npoints = 380, int ngrid = 40) : np(npoints), ng(ngrid) {
        St& s = *st;
        s.piuedge.nxas = 1;
        s.energy.NP = np;
        for (int l = 1; l <= np; ++l) s.energy.E(l) = 9000 + l;
        s.poin.first(1) = 1;
        s.poin.last(1) = np;
        s.stati2.efirst(1) = 1;
        s.stati2.elast(1) = np;
        s.ggg.npeaks = 1;
        s.ggg.nsignals = 1;
        s.ggg.order(1) = 2;
        s.npath.n(1) = 1;
        s.nongau.letter(1) = 'G';
        s.sig.ctype = 2;
        s.fit.par(1, 1) = 3;
        s.fit.par(1, 2) = 4;
        s.e0.par(1) = 1;
        s.s02.par(1) = 2;
        s.coord.ncn = 1;
        s.coord.par(1) = 5;
        s.clm.par(4, 1) = s.clm.par(4, 2) = 6;
        s.res.par(1) = 7;
        s.para.cn(1) = 1;
        s.para.A(1) = 1;
        s.adeg.deg(1) = 12;
        s.adeg.plen(1) = 1e-12;  // no damping to speak of
        s.escale.edge(1) = 1;
        s.escale.npts(1) = ng;
        s.escale.first(1) = 1;
        s.escale.maxpts(1) = ng;
        s.sig.fcoord(1, 1) = 2.5 / kBohr;
        for (int i = 1; i <= ng; ++i) {
            const double e = 10.0 * i;
            s.escale.e(i, 1) = e;
            s.escale.k(i, 1) = std::sqrt(e / 13.605693122994);
            s.amfas.t(i, 1, 1) = amp(e);
            s.amfas.t(i, 1, 2) = pha(e);
            s.amfad.t(i, 1, 7) = 10;
        }
        x[0] = 9000;  // E0, eV
        x[1] = 1;     // S0**2
        x[2] = 2.5;   // R, Angstrom
        x[3] = 0;     // sigma**2
        x[4] = 12;    // CN: with the degeneracy 12, F = 1
        x[5] = 1.5;   // hole width
        x[6] = 0;     // resolution
        s.e0.init(1) = 9000;
        korva::fit::relinter(s, x, 1);
    }
    std::string fx() {
        return korva_test::capture_stdout([&] { korva::fit::fx(*st, w, x); });
    }
};

TEST(TheoreticalAbsorption, ProjectionOfAStraightSignalIsExact) {
    Model m;
    m.fx();
    const double e0 = 9000;
    for (int l = 1; l <= m.np; ++l) {
        const double y = m.st->energy.E(l) - e0;
        if (y < 10 || y >= 400) continue;
        EXPECT_NEAR(m.st->teor.t(l, 2), Model::amp(y) * std::sin(Model::pha(y)), 1e-9) << "E - E0 = " << y;
        EXPECT_EQ(m.st->chin.sig(l, 1), m.st->teor.t(l, 2));
        EXPECT_EQ(m.st->chin.peak(l, 1, 1), m.st->teor.t(l, 2));
    }
    // E0 moved by 1.5 eV (windows stay): the signal follows E0 all the same.
    m.x[0] = 9001.5;
    m.fx();
    for (int l = 20; l <= 390 && l <= m.np; ++l) {
        const double y = m.st->energy.E(l) - 9001.5;
        if (y < 12 || y >= 398) continue;
        EXPECT_NEAR(m.st->teor.t(l, 2), Model::amp(y) * std::sin(Model::pha(y)), 1e-9) << y;
    }
}

TEST(TheoreticalAbsorption, WindowsAreClampedAndFollowE0) {
    Model m(500);
    auto& s = *m.st;
    for (int l = 1; l <= m.np; ++l) {
        const int c = s.pinterp.start(l, 1);
        EXPECT_GE(c, 1);
        EXPECT_LE(c, m.ng - 3);
    }
    EXPECT_EQ(s.pinterp.start(1, 1), 1);         // below the grid: raised
    EXPECT_EQ(s.pinterp.start(m.np, 1), m.ng - 3);  // above: lowered
    EXPECT_EQ(s.pinterp.start(155, 1), 14);      // E - E0 = 155: first node at or above is 16 (160 eV)
    EXPECT_EQ(s.interp.lastpt(1), 399);
    EXPECT_EQ(s.e0.window(1), 9000);

    // Moves of 1.9 eV keep the windows, 2.1 eV rebuild them, 16 eV from the start warn once.
    m.x[0] = 9001.9;
    std::string out = m.fx();
    EXPECT_EQ(out.find("REFINING"), std::string::npos);
    EXPECT_EQ(s.e0.window(1), 9000);
    m.x[0] = 9002.1;
    out = m.fx();
    EXPECT_NE(out.find(" *** REFINING INTERPOLATION ENERGY SCALE! ***"), std::string::npos);
    EXPECT_EQ(s.e0.window(1), 9002.1);
    m.x[0] = 9.016;  // keV
    out = m.fx();
    EXPECT_NE(out.find(" *** WARNING! E0 MOVED MORE THAN 15 eV FROM INITIAL E0 VALUE: "), std::string::npos);
    EXPECT_NE(out.find(" *** NO REFINING OF THE ENERGY SCALE!"), std::string::npos);
    EXPECT_EQ(s.e0.window(1), 9002.1);
    out = m.fx();
    EXPECT_EQ(out.find("E0 MOVED"), std::string::npos);  // counted, not repeated
    EXPECT_EQ(m.w.e0_moved, 2);
}

TEST(TheoreticalAbsorption, MeanFreePathAndResolution) {
    Model m;
    m.x[6] = 2.0;
    m.st->escale.k(1, 1) = 0;
    m.fx();
    const double clm4 = (static_cast<double>(7.808f) / 1.5) / static_cast<double>(0.5128f);
    for (int i = 2; i <= m.ng; ++i) {
        const double k = m.st->escale.k(i, 1);
        EXPECT_NEAR(m.st->chin.mfp(i, 1), k / kBohr * clm4 / kBohr, 1e-9);
        EXPECT_NEAR(m.st->res.term(i, 1), 4.0 / (k * k) / 185.11488535708622 * 0.125, 1e-15);
    }
    EXPECT_EQ(m.st->chin.mfp(1, 1), 10000000.0);
    EXPECT_EQ(m.st->res.term(1, 1), 0.0);  // no stale resolution term where k = 0
}

TEST(TheoreticalAbsorption, TailBeyondTheGridAndItsLimits) {
    Model m(3000, 40);  // the mesh runs 2600 eV past the grid
    m.fx();
    auto& s = *m.st;
    const int lc = s.interp.lastpt(1);
    EXPECT_EQ(lc, 399);
    for (int l = lc + 1; l <= m.np; ++l) {
        const double y = s.energy.E(l) - 9000;
        EXPECT_TRUE(std::isfinite(s.chin.sig(l, 1)));
        if (y >= 2500) {
            EXPECT_EQ(s.chin.sig(l, 1), 0.0) << y;
        }
    }
    // The tail continues the signal smoothly at the end of the grid.
    EXPECT_NEAR(s.chin.sig(lc + 1, 1), Model::amp(400) * std::sin(Model::pha(400)), 0.05);

    // A negative amplitude among the fitted points refuses the tail for good.
    s.amfas.t(38, 1, 1) = -0.1;
    const std::string out = m.fx();
    EXPECT_NE(out.find(" *** WARNING! MEANINGLESS EXTRAPOLATION FOR AMPLITUDE."), std::string::npos);
    EXPECT_NE(out.find(" WILL NOT BE EXTRAPOLATED"), std::string::npos);
    EXPECT_EQ(m.w.noextrap(1), 1);
    s.amfas.t(38, 1, 1) = 0.3;
    const std::string again = m.fx();
    EXPECT_EQ(again.find("MEANINGLESS"), std::string::npos);
    for (int l = lc + 1; l <= m.np; ++l) EXPECT_EQ(s.chin.sig(l, 1), 0.0);
}

TEST(TheoreticalAbsorption, SignalWithoutAWindowContributesNothing) {
    Model m;
    m.st->escale.npts(1) = 0;  // dropped when the files were read
    m.fx();
    for (int l = 1; l <= m.np; ++l) {
        EXPECT_EQ(m.st->teor.t(l, 2), 0.0);
        EXPECT_EQ(m.st->chin.sig(l, 1), 0.0);
    }
}

TEST(TheoreticalAbsorption, AddedDiscontinuityShapes) {
    using korva::fit::added_shape;
    const double A = 0.3, W = 5, Ed = 9000, X4 = 2, X5 = 0.01, X6 = 0.5;
    EXPECT_DOUBLE_EQ(added_shape('A', 0, Ed, A, W, X4, X5, X6), A / 2);
    EXPECT_DOUBLE_EQ(added_shape('L', W, Ed, A, W, X4, X5, X6), A / 2);
    EXPECT_DOUBLE_EQ(added_shape('P', W, Ed, A, W, X4, X5, X6), A * W);
    EXPECT_NEAR(added_shape('P', W + 1e-9, Ed, A, W, X4, X5, X6), A * W, 1e-8);
    EXPECT_DOUBLE_EQ(added_shape('R', W, Ed, A, W, X4, X5, X6), A);
    EXPECT_NEAR(added_shape('R', W + 1e-9, Ed, A, W, X4, X5, X6), A, 1e-8);
    EXPECT_DOUBLE_EQ(added_shape('F', 0, Ed, A, W, X4, X5, X6), 2 * A * X4 / W);
    EXPECT_NEAR(added_shape('F', 1e-9, Ed, A, W, X4, X5, X6), 2 * A * X4 / W, 1e-8);
    for (char L : {'E', 'S', 'Q', 'X'}) {
        EXPECT_EQ(added_shape(L, 0, Ed, A, W, X4, X5, X6), 0.0) << L;
        EXPECT_EQ(added_shape(L, -3, Ed, A, W, X4, X5, X6), 0.0) << L;
        EXPECT_GT(added_shape(L, 3, Ed, A, W, X4, X5, X6), 0.0) << L;
    }
    EXPECT_EQ(added_shape('R', -1, Ed, A, W, X4, X5, X6), 0.0);
    EXPECT_EQ(added_shape('Z', 3, Ed, A, W, X4, X5, X6), 0.0);
    // G: the step plus a Lorentzian of height A X6 centred at Ed - X5.
    EXPECT_NEAR(added_shape('G', -X5, Ed, A, W, X4, X5, X6) - added_shape('A', -X5, Ed, A, W, X4, X5, X6), A * X6, 1e-15);
    EXPECT_TRUE(std::isfinite(added_shape('T', 3, Ed, A, W, X4, X5, X6)));
    // Parabolic edge: c = 1 - (8/3) u / Ed in single precision.
    const double u = 10, c = 1 - static_cast<double>(8.0f / 3.0f) * u / Ed, r = W / (u + W);
    EXPECT_DOUBLE_EQ(added_shape('E', u, Ed, A, W, X4, X5, X6), c * A * (1 - r * r));
}

TEST(TheoreticalAbsorption, AddedDiscontinuitiesEnterTheirEdgeOnly) {
    Model m;
    auto& s = *m.st;
    s.edge21.ned = 2;
    s.edge21.type(1) = 'A';
    s.edge23.par(1, 1) = 10;  // energy
    s.edge23.par(1, 3) = 11;  // jump
    s.edge23.par(1, 2) = 12;  // width
    m.x[9] = 9100;
    m.x[10] = 0.2;
    m.x[11] = 3;
    s.edge21.type(2) = 'L';
    s.edge23.par(2, 1) = 13;  // outside the edge region: no contribution
    s.edge23.par(2, 3) = 11;
    s.edge23.par(2, 2) = 12;
    m.x[12] = 8000;
    m.fx();
    for (int l = 1; l <= m.np; ++l) {
        const double u = s.energy.E(l) - 9100;
        EXPECT_NEAR(s.teor.t(l, 7), 0.2 * (std::atan(u / 3) / 3.141592653589793 + 0.5), 1e-14);
    }
}

// Two edges: a signal of edge 2 starts at the first point of edge 2 and
// follows the E0 of edge 2; the signal of edge 1 runs on under edge 2.
TEST(TheoreticalAbsorption, SignalsOfTwoEdges) {
    Model m(900, 40);
    auto& s = *m.st;
    s.piuedge.nxas = 2;
    s.poin.last(1) = 400;
    s.poin.first(2) = 501;
    s.poin.last(2) = 900;
    s.ggg.npeaks = 2;
    s.ggg.nsignals = 2;
    s.ggg.order(2) = 2;
    s.npath.n(2) = 1;
    s.nongau.letter(2) = 'G';
    s.fit.par(2, 1) = 3;
    s.fit.par(2, 2) = 4;
    s.e0.par(2) = 8;
    s.s02.par(2) = 2;
    s.clm.par(4, 3) = s.clm.par(4, 4) = 6;
    s.res.par(2) = 7;
    s.para.cn(2) = 1;
    s.para.A(2) = 1;
    s.adeg.deg(2) = 12;
    s.adeg.plen(2) = 1e-12;
    s.escale.edge(2) = 2;
    s.escale.npts(2) = 40;
    s.escale.first(2) = 1;
    s.escale.maxpts(2) = 40;
    s.sig.fcoord(2, 1) = 2.5 / kBohr;
    for (int i = 1; i <= 40; ++i) {
        const double e = 10.0 * i;
        s.escale.e(i, 2) = e;
        s.escale.k(i, 2) = std::sqrt(e / 13.605693122994);
        s.amfas.t(i, 2, 1) = Model::amp(e);
        s.amfas.t(i, 2, 2) = Model::pha(e);
    }
    m.x[7] = 9495;  // E0 of edge 2
    s.e0.init(2) = 9495;
    korva::fit::relinter(s, m.x, 1);
    korva::fit::relinter(s, m.x, 2);
    m.fx();
    for (int l = 1; l <= 900; ++l) {
        const double E = s.energy.E(l);
        if (l < 501) {
            EXPECT_EQ(s.teor.t(l, 3), 0.0) << l;
        } else if (E - 9495 >= 10 && E - 9495 < 400) {
            EXPECT_NEAR(s.teor.t(l, 3), Model::amp(E - 9495) * std::sin(Model::pha(E - 9495)), 1e-9) << l;
        }
        if (E - 9000 >= 10 && E - 9000 < 400) {
            EXPECT_NEAR(s.teor.t(l, 2), Model::amp(E - 9000) * std::sin(Model::pha(E - 9000)), 1e-9) << l;
        }
        EXPECT_TRUE(std::isfinite(s.teor.t(l, 2)));
    }
    EXPECT_NE(s.teor.t(600, 2), 0.0);  // the tail of edge 1 runs on under edge 2
    EXPECT_EQ(s.chin.peak(600, 1, 1), s.teor.t(600, 2));
    EXPECT_EQ(s.chin.peak(600, 2, 2), s.teor.t(600, 3));
}

// The table of added shapes against their arithmetic: every letter, upper
// and lower case, adds something somewhere exactly when the table has it,
// and a shape's value moves with an extra value (slots 4, 5, 6 as x4, x5,
// x6) exactly when the table lists that slot among the shape's extras.
TEST(TheoreticalAbsorption, AddedShapeTableMatchesTheArithmetic) {
    using korva::fit::added_shape;
    const double A = 1.3, W = 0.7, Ed = 9000, x[3] = {0.9, 0.2, 0.4};
    const double us[] = {-3, -1.1, -0.5, -0.2, 0.3, 0.8, 3, 12};
    auto value = [&](char L, double u, int moved) {
        double v[3] = {x[0], x[1], x[2]};
        if (moved >= 4) v[moved - 4] += 0.37;
        return added_shape(L, u, Ed, A, W, v[0], v[1], v[2]);
    };
    int known = 0;
    for (int i = 0; i < 52; ++i) {
        const char L = static_cast<char>(i < 26 ? 'A' + i : 'a' + i - 26);
        const korva::fit::AddedShape* shape = korva::fit::find_added_shape(L);
        bool adds = false;
        for (double u : us) adds = adds || value(L, u, 0) != 0.0;
        EXPECT_EQ(adds, shape != nullptr) << L;
        if (!shape) continue;
        ++known;
        for (int slot = 4; slot <= 6; ++slot) {
            bool listed = false;
            for (int e = 0; e < shape->extras; ++e) listed = listed || shape->slots[e] == slot;
            bool moves = false;
            for (double u : us) moves = moves || value(L, u, slot) != value(L, u, 0);
            EXPECT_EQ(moves, listed) << L << " slot " << slot;
        }
    }
    EXPECT_EQ(known, 11);
}

}  // namespace
