// Edge pre-analysis: pre-edge line, derivative table, edge energy, white
// line, wave vector and normalisation factor of every edge (alfapre).
#include <cmath>

#include "fit/fitmodel/io.h"
#include "fit/fitmodel/routines.h"

namespace korva::fit {

namespace {

[[noreturn]] void edge_fault(int k, const char* what) {
    say({" !!! ERROR! edge n.", k, ": ", what});
    stop_listed({" !!! ERROR! edge pre-analysis impossible for edge n.", k});
}

// The pre-analysis of edge k: the cards it reads and what the derivative
// of the edge gives, step by step.
template <class Ed>
struct EdgeAnalysis {
    using real = typename Ed::real;
    FitState<Ed>& st;
    int k;
    int np;             // data points
    real ee1 = 0;       // lower pre-edge limit
    real emaxd = 0;     // upper limit of the derivative table
    real tol = 0;       // fraction of the derivative maximum bounding the edge window
    int m = 1;          // point of the derivative maximum
    int npd = 0;        // derivative points
    real emax = 0;      // energy of the derivative maximum
    int w1 = 0, w2 = 0; // edge window

    // Pre-edge line, and the data with it taken off (P).
    void pre_edge_line() {
        auto& E = st.energy.E;
        auto& A = st.data.A;
        say({" ... Lower and upper energy limits of the pre-edge"});
        if (st.piuedge.nxas > 1) say({" >>> They MUST be inside energy limits!"});
        real ee2 = 0;
        read_card(*st.in, ee1, ee2);
        st.state.ee1(k) = ee1;
        st.state.ee2(k) = ee2;
        int f = 0;
        for (int i = 1; i <= np; ++i)
            if (E(i) > ee1) { f = i; break; }
        if (f == 0) edge_fault(k, "the lower pre-edge limit lies above the data");
        real n = 0, se = 0, se2 = 0, sa = 0, sea = 0;
        int i = f;
        while (i < np) {
            ++i;
            n += 1;
            se += E(i);
            se2 += E(i) * E(i);
            sa += A(i);
            sea += E(i) * A(i);
            if (E(i) > ee2) break;
        }
        const real den = n * se2 - se * se;
        if (n < 2 || den == 0)
            edge_fault(k, "the pre-edge window must hold at least two points after the first point above EE1");
        const real sl = (n * sea - se * sa) / den;
        const real ic = (se2 * sa - se * sea) / den;
        st.edge.slope(k) = sl;
        st.edge.icpt(k) = ic;
        for (int j = 1; j <= np; ++j) st.data.P(j, k) = A(j) - sl * E(j) - ic;
    }

    // An edge energy typed on the next card instead of a derivative limit.
    void typed_edge_energy() {
        auto& E = st.energy.E;
        say({" >>> Upper energy limit is le than/equal to zero!"});
        say({" ... Input Edge Energy in the next card! "});
        real ee = 0;
        read_card(*st.in, ee);
        // k = sqrt(kconst (E - E0)) and the mean free path divide by
        // quantities that vanish with E0 = 0 ("/" on the card leaves 0).
        if (!(ee > 0)) stop_listed({" !!! ERROR! the edge energy of edge", k, " must be positive:", ee});
        // Above the last point no energy of the data lies beyond the edge:
        // no wave number, and the EXAFS tables would divide by zero.
        // Below the first data point no measured energy lies before the
        // edge: the pre-edge line has nothing to describe and every wave
        // number of the mesh becomes that of a far edge (1E-30 eV gives
        // k near 50 per Angstrom and overflowing k-weights).
        if (!(ee > E(1)))
            stop_listed({" !!! ERROR! the edge energy of edge", k, ",", ee, " eV, lies below the first data point:", E(1)});
        if (!(ee < E(np)))
            stop_listed({" !!! ERROR! the edge energy of edge", k, ",", ee, " eV, lies above the last data point:", E(np)});
        st.edge.ee(k) = ee;
        say({" >>> EDGE ENERGY SET TO ", ee, " eV"});
        say({" !!! No white line, slope etc. information for this edge!"});
        say({" !!! No PA..., P1... output files containing this edge"});
        st.deriva.nowl(k) = 1;
    }

    // Derivative table up to emaxd, and its maximum.
    void derivative_table() {
        if (np < 2) edge_fault(k, "fewer than two data points");
        auto& E = st.energy.E;
        auto& EM = st.deriva.EM;
        auto& D = st.deriva.D;
        auto& P = st.data.P;
        int l = 1;
        for (;;) {
            if (E(l) == E(l + 1)) {
                say({" !!! ERROR! EQUAL ENERGY POINTS"});
                stop_listed({" E(", l, ")= ", E(l), " E(", l + 1, ")= ", E(l + 1)});
            }
            D(l, k) = (P(l + 1, k) - P(l, k)) / (E(l + 1) - E(l));
            EM(l, k) = (E(l) + E(l + 1)) * static_cast<real>(0.5);
            if (k >= 2 && E(l) < ee1) D(l, k) = 0;
            if (D(l, k) > D(m, k)) m = l;
            if (l + 1 < np && E(l + 1) <= emaxd) ++l;
            else break;
        }
        npd = l;
        st.deriva.npd(k) = npd;
        emax = EM(m, k);
        const real apm = D(m, k);
        say({" >>> DERIVATIVE POINTS NPD=", npd, " MIDDLE POINT M=", m});
        say({" >>> ENERGY MAX EMAX=", emax, "  DERIVATIVE APM=", apm});
        edge_window(apm * tol);
    }

    // Edge window: the derivative above th around its maximum, widened to
    // three points at least.
    void edge_window(real th) {
        auto& D = st.deriva.D;
        int low = 0, high = 0;
        for (int j = m - 1; j >= 1; --j)
            if (D(j, k) <= th) { low = j; break; }
        for (int j = m + 1; j <= npd; ++j)
            if (D(j, k) <= th) { high = j; break; }
        if (low == 0 || high == 0)
            edge_fault(k, "the derivative does not fall below TOL x maximum on both sides of its maximum");
        w1 = low + 1;
        w2 = high - 1;
        const int nw = w2 - w1 + 1;
        if (nw == 2) w1 = low;
        else if (nw == 1) { w1 = low; w2 = high; }
    }

    // White line: where the derivative first turns negative past its
    // maximum, refined by a parabola through three points of P.
    void white_line(F1<real, 5>& ewl, F1<real, 5>& hwl) {
        auto& E = st.energy.E;
        auto& EM = st.deriva.EM;
        auto& D = st.deriva.D;
        auto& P = st.data.P;
        int z = npd;
        for (int j = m; j <= npd; ++j)
            if (D(j, k) < 0) { z = j; break; }
        const int q = z - 1;
        if (q < 1 || q + 2 > np) edge_fault(k, "the white line lies at the end of the data");
        real ewl0;
        if (D(z, k) != D(q, k))
            ewl0 = (EM(q, k) * D(z, k) - EM(z, k) * D(q, k)) / (D(z, k) - D(q, k));
        else
            ewl0 = EM(z, k);
        double a3[9], b3[3];
        for (int r = 0; r < 3; ++r) {
            const double x = static_cast<double>(E(q + r) - ewl0);
            a3[r] = x * x;
            a3[3 + r] = x;
            a3[6 + r] = 1.0;
            b3[r] = P(q + r, k);
        }
        if (simq(a3, b3, 3) == SolveResult::singular) {
            say({"insufficient precision(1)!!!"});
            b3[0] = b3[1] = b3[2] = 0;
        }
        const real a = static_cast<real>(b3[0]), b = static_cast<real>(b3[1]), c = static_cast<real>(b3[2]);
        const real d = (a == 0) ? real(0) : -b / (2 * a);
        hwl(k) = a * d * d + b * d + c;
        ewl(k) = ewl0 + d;
    }

    // Normal equations of the parabola through the edge window of the
    // derivative (x from emax), or the parabola through exactly three points.
    void window_parabola(double ex[9], double ey[3]) const {
        auto& EM = st.deriva.EM;
        auto& D = st.deriva.D;
        if (w2 - w1 + 1 == 3) {
            for (int r = 0; r < 3; ++r) {
                const double x = static_cast<double>(EM(w1 + r, k) - emax);
                ex[r] = x * x;
                ex[3 + r] = x;
                ex[6 + r] = 1.0;
                ey[r] = D(w1 + r, k);
            }
            return;
        }
        double s[5] = {0, 0, 0, 0, 0}, sy[3] = {0, 0, 0};
        for (int j = w1; j <= w2; ++j) {
            const double x = static_cast<double>(EM(j, k) - emax);
            const double y = D(j, k);
            const double x2 = x * x;
            s[0] += x2 * x2;
            s[1] += x2 * x;
            s[2] += x2;
            s[3] += x;
            s[4] += 1;
            sy[0] += x2 * y;
            sy[1] += x * y;
            sy[2] += y;
        }
        // rows: [x4 x3 x2; x3 x2 x; x2 x n], stored by columns
        ex[0] = s[0]; ex[1] = s[1]; ex[2] = s[2];
        ex[3] = s[1]; ex[4] = s[2]; ex[5] = s[3];
        ex[6] = s[2]; ex[7] = s[3]; ex[8] = s[4];
        ey[0] = sy[0]; ey[1] = sy[1]; ey[2] = sy[2];
    }

    // Edge energy: the vertex of the parabola through the window of the
    // derivative.
    void edge_energy(F1<real, 5>& slope) {
        double ex[9], ey[3];
        window_parabola(ex, ey);
        if (simq(ex, ey, 3) == SolveResult::singular) {
            say({"insufficient precision(2)!!!"});
            edge_fault(k, "singular edge parabola");
        }
        const real a = static_cast<real>(ey[0]), b = static_cast<real>(ey[1]), c = static_cast<real>(ey[2]);
        if (a == 0) edge_fault(k, "the edge parabola has no vertex (zero curvature)");
        const real d = b / (2 * a);
        slope(k) = a * d * d - b * d + c;
        st.edge.ee(k) = emax - d;
    }

    // Wave vector and normalisation factor of every point above the edge.
    void wave_vector_and_norm() {
        auto& E = st.energy.E;
        say_blank();
        const real ee = st.edge.ee(k);
        for (int j = 1; j <= np; ++j) {
            if (E(j) > ee) {
                st.energy.K(j, k) = std::sqrt(Ed::kconst * (E(j) - ee));
                const real x = (E(j) - ee) / ee;
                const real y = std::sqrt(x);
                const real opx = 1 + x;
                const real opx2 = opx * opx;
                st.anor.N(j, k) = std::exp(-4 * std::atan(y) / y) / Ed::expm4 / (opx2 * opx2) /
                                  (1 - std::exp(-Ed::twopi / y));
            } else {
                st.energy.K(j, k) = 0;
                st.anor.N(j, k) = 0;
            }
        }
    }
};

}  // namespace

template <class Ed>
void alfapre(FitState<Ed>& st, F1<typename Ed::real, 5>& ewl, F1<typename Ed::real, 5>& slope,
             F1<typename Ed::real, 5>& hwl) {
    const int nxas = st.piuedge.nxas;
    for (int k = 1; k <= nxas; ++k) {
        EdgeAnalysis<Ed> edge{st, k, st.energy.NP};
        edge.pre_edge_line();
        say({" ... Upper energy limit for dABS/dE calculation and tolerance"});
        read_card(*st.in, edge.emaxd, edge.tol);
        st.deriva.nowl(k) = 0;
        if (edge.emaxd <= 0) {
            edge.typed_edge_energy();
        } else {
            edge.derivative_table();
            edge.white_line(ewl, hwl);
            edge.edge_energy(slope);
            say({" >>> EDGE ENERGY =", st.edge.ee(k), " eV"});
            say({" >>> WHITE LINE  =", ewl(k), " eV"});
        }
        edge.wave_vector_and_norm();
    }
}

template void alfapre<TamrelEd>(FitState<TamrelEd>&, F1<double, 5>&, F1<double, 5>&, F1<double, 5>&);
template void alfapre<VkEd>(FitState<VkEd>&, F1<float, 5>&, F1<float, 5>&, F1<float, 5>&);
template void alfapre<FloatCheckEd>(FitState<FloatCheckEd>&, F1<float, 5>&, F1<float, 5>&, F1<float, 5>&);

}  // namespace korva::fit
