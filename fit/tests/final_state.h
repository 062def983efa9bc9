// A small final call of the fitting programs for the plot-file tests: a
// state with one or two edges over one or two data files, analytic signals
// of three peaks (four signals, one of them on the second edge), an excluded
// stretch and a glitch, built for either edition.
#pragma once
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fit/fitmodel/state.h"
#include "fit/tamrel/outfiles.h"

namespace korva_test {

// Holds the state, the 100-entry parameter vector and the final call. build points fc.x at x's
// storage.
template <class Ed>
struct FinalRun {
    std::unique_ptr<korva::fit::FitState<Ed>> st = korva::fit::make_state<Ed>();
    std::vector<double> x = std::vector<double>(100, 0.0);
    korva::tamrel::FinalCall fc;
};

// A two-edge run (nfile data files, edges spread over them) with analytic
// signals.  nxas = 1 gives the one-edge case.
template <class Ed>
void build(FinalRun<Ed>& r, int nxas, int nfile, const std::string& fname = "ge_k'x`id`.dat") {
    using real = typename Ed::real;
    // Narrows each double to the edition's real, so the stored values have the edition's
    // precision.
    auto R = [](double v) { return static_cast<real>(v); };
    auto& st = *r.st;
    const int NP = 120;
    st.energy.NP = NP;
    st.piuedge.nxas = nxas;
    st.piuedge.nfile = nfile;
    st.setup.comnam = "t_x";
    st.setup.flag_gra = 'A';
    st.setup.iout = 4;
    st.setup.esp = 2;
    st.ch1.fourier = 'Y';
    st.exafs.remesh = 'N';
    st.statis.N = 80;
    st.statis.pes = 2;
    // Energies run 9010..10200 in 10 eV steps (9000 + 10 i). The edges at 9300 and 9800 therefore
    // fall at points 30 and 80.
    const double EE[2] = {9300, 9800};
    st.piuedge.files.clear();
    for (int f = 1; f <= nfile; ++f)
        st.piuedge.files.emplace_back(f == 1 ? fname : "second_file.dat", 0, std::vector<real>{}, std::vector<real>{});
    // With one file, that file holds every edge and all 120 points. Otherwise points 1..78 go to
    // file 1 and 79..120 to file 2, one edge each; this assumes nfile is 1 or 2.
    if (nfile == 1) {
        st.piuedge.nedges(1) = nxas;
        st.stati2.ffirst(1) = 1;
        st.stati2.flast(1) = NP;
    } else {
        st.piuedge.nedges(1) = st.piuedge.nedges(2) = 1;
        st.stati2.ffirst(1) = 1;
        st.stati2.flast(1) = 78;
        st.stati2.ffirst(2) = 79;
        st.stati2.flast(2) = NP;
    }
    for (int i = 1; i <= NP; ++i) st.energy.E(i) = R(9000 + 10.0 * i);
    // These are per-edge point ranges. For edge 1 the first fit point, 32, is 9320 eV, 20 eV above
    // the edge. With one edge, the last points become 100 and 104.
    const int f0[2] = {32, 82}, l0[2] = {75, 120}, ef[2] = {31, 81}, el[2] = {78, 120};
    const double J[2] = {1.0, 0.5}, R0[4] = {2.45, 3.9, 4.3, 2.8};
    for (int e = 1; e <= nxas; ++e) {
        st.edge.ee(e) = R(EE[e - 1]);
        st.edge.slope(e) = R(-1e-5 * e);
        st.edge.icpt(e) = R(0.1 * e);
        st.jump.J(e) = R(J[e - 1]);
        st.setup.ewl(e) = R(EE[e - 1] + 15);
        st.setup.wl(e) = R(0.3);
        st.setup.ak1(e) = R(3.0);
        st.statis.kmax(e) = R(10.0);
        // npoe is always taken from l0, so edge 1 gets 75 - 32 + 1 = 44 even when its last point
        // is set to 100.
        st.setup.npoe(e) = l0[e - 1] - f0[e - 1] + 1;
        st.e0.theo(e) = R(EE[e - 1] + 5);
        st.s02.par(e) = 2;
        st.poin.first(e) = f0[e - 1];
        st.poin.last(e) = nxas == 1 ? 100 : l0[e - 1];
        st.stati2.efirst(e) = ef[e - 1];
        st.stati2.elast(e) = nxas == 1 ? 104 : el[e - 1];
        st.spline.nspl(e) = 1;
        st.spline.bp(1, e) = R(EE[e - 1] + 20);
        st.spline.bp(2, e) = st.energy.E(st.poin.last(e));
        st.deriva.nowl(e) = e == 2 ? 1 : 0;
        st.deriva.npd(e) = 6;
        for (int l = 1; l <= 6; ++l) {
            st.deriva.EM(l, e) = R(EE[e - 1] - 30 + 10 * l);
            // 0.01 l (7 - l) gives 0.06, 0.10, 0.12, 0.10 and 0.06 for l = 1, 2, 3, 5 and 6. Point
            // 4 is set to zero.
            st.deriva.D(l, e) = R(l == 4 ? 0.0 : 0.01 * l * (7 - l));
        }
        for (int i = 1; i <= NP; ++i) {
            const double d = st.energy.E(i) - EE[e - 1];
            // K and N are zero at and below the edge. Above it, K = sqrt(kconst d) and N falls
            // linearly by 1e-4 per eV.
            st.energy.K(i, e) = R(d > 0 ? std::sqrt(korva::fit::TamrelEd::kconst * d) : 0.0);
            st.anor.N(i, e) = R(d > 0 ? 1.0 - 1e-4 * d : 0.0);
        }
    }
    r.x[1] = 0.9;
    // Peaks: two g2 and one g3 (flag 1); signals 1 (edge 1), 2 (edge 2), 3 and 4.
    st.ggg.ng2 = 2;
    st.ggg.ng3 = 1;
    st.ggg.npeaks = 3;
    st.ggg.nsignals = 4;
    st.ggg.order(1) = st.ggg.order(2) = 2;
    st.ggg.order(3) = 3;
    st.npath.n(1) = st.npath.n(2) = 1;
    st.npath.n(3) = 2;
    st.graphi.flag(3) = 1;
    // These are per-signal tables. The min with nxas moves signals 2 and 4 onto edge 1 when there
    // is one edge.
    const int sedge[4] = {1, 2, 1, 2}, stype[4] = {1, 1, 1, 2}, perm[4] = {0, 0, 0, 1}, natoms[4] = {2, 2, 3, 3};
    for (int s = 1; s <= 4; ++s) {
        st.escale.edge(s) = std::min(sedge[s - 1], nxas);
        st.graphi.stype(s) = stype[s - 1];
        st.graphi.perm(s) = perm[s - 1];
        st.ggg.natoms(s) = natoms[s - 1];
        st.escale.npts(s) = 5;
        for (int g = 1; g <= 5; ++g) {
            st.escale.e(g, s) = R(10.0 * g - 20);
            st.chin.mfp(g, s) = R(5 + g);
        }
    }
    st.clm.fitflag = 1;
    st.edge21.ned = 1;
    auto& T = st.teor.t;
    for (int i = 1; i <= NP; ++i) {
        const double E = st.energy.E(i);
        // The data start as a pre-edge line, 0.05 at 9000 eV falling 1e-5 per eV. Each edge below
        // E adds its jump J plus J·N times its summed signals.
        st.data.A(i) = R(0.05 - 1e-5 * (E - 9000));
        T(i, 1) = R(0.02 * std::sin(E / 300.0));
        for (int e = 1; e <= nxas; ++e) {
            const double k = st.energy.K(i, e);
            if (k <= 0) continue;
            st.data.A(i) = R(st.data.A(i) + J[e - 1]);
            double sum = 0;
            for (int s = 1; s <= 4; ++s) {
                if (st.escale.edge(s) != e) continue;
                // Signal s has amplitude 0.4/s, phase 2 k R0, damping exp(-0.01 k^2) and falls as
                // 1/k^2. Signals 1 and 2 fill peaks 1 and 2, while 3 and 4 both add to peak 3.
                const double v = (0.4 / s) * std::sin(2 * k * R0[s - 1]) * std::exp(-2 * 0.005 * k * k) / (k * k);
                st.chin.sig(i, s) = R(v);
                const int j = s <= 2 ? s : 3;
                st.chin.peak(i, j, e) = R(st.chin.peak(i, j, e) + v);
                sum += v;
            }
            // T column 1 + e holds the edge's summed signal. Column 6 + e holds a 0.001 arctan
            // step centred at 9500 eV, and only for edge 1.
            T(i, 1 + e) = R(sum);
            T(i, 6 + e) = R(e == 1 ? 0.001 * std::atan((E - 9500) / 20) : 0.0);
            st.data.A(i) = R(st.data.A(i) + J[e - 1] * st.anor.N(i, e) * sum);
        }
        // P is the data minus each edge's pre-edge line, slope × E + intercept.
        for (int e = 1; e <= nxas; ++e)
            st.data.P(i, e) = R(st.data.A(i) - st.edge.slope(e) * E - st.edge.icpt(e));
        st.apes.w(i) = 1.0;
    }
    // Zero weights at points 50 and 51 form the excluded stretch, and point 60 carries the glitch.
    st.apes.w(50) = st.apes.w(51) = 0.0;
    st.glitch.flag(60) = 1;
    for (int e = nxas; e >= 1; --e)
        for (int i = 1; i <= NP; ++i) {
            // A point takes edge e's values only above that edge's energy and up to elast(e). The
            // residual is then exactly the noise 0.004 sin(17 i).
            if (!(st.energy.E(i) > EE[e - 1]) || i > st.stati2.elast(e)) continue;
            const double x = T(i, 1 + e) + 0.004 * std::sin(17.0 * i);
            st.exafs.X(i) = st.exafs.Xcle(i) = R(x);
            st.exafs.res(i) = st.exafs.cleres(i) = R(x - T(i, 1 + e));
        }
    // The parameter count, R and the date are fixed values of the final call.
    r.fc.npar = 5;
    r.fc.x = r.x.data();
    r.fc.R = 1.2345e-3;
    r.fc.date = " 5/ 3/2024";
}


}  // namespace korva_test
