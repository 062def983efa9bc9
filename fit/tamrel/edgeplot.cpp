// The edge-derivative plot p1<c>.top and the peak files of the final call.
#include <string>

#include "fit/tamrel/driver.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "fit/fitmodel/io.h"
#include "fit/fitmodel/peakfiles.h"
#include "fit/fitmodel/plotfiles.h"
#include "fit/tamrel/outfiles.h"
#include "fit/tamrel/report.h"

namespace korva::tamrel {

namespace {

// Returns 0 when b is zero, so an edge with zero jump prints SLOPE= and HWL= as 0.000 instead of
// dividing by zero.
double ratio(double a, double b) { return b != 0 ? a / b : 0.0; }

// Writes one point per line as two fixed fields: x with two decimals and y with five, e.g.
// "8979.50  0.12345".
void data_line(korva::OutFile& f, double x, double y) { f.line(korva::format("(F8.2,1X,F8.5)", {x, y})); }
void free_line(korva::OutFile& f, const char* text) { f.line(korva::listed({text})); }

// Single-precision constants of the plot, used in double arithmetic.
constexpr double k02 = static_cast<double>(0.2f);
constexpr double k12 = static_cast<double>(1.2f);

}  // namespace

template <class ED>
void edge_plot(FitDriver<ED>& t, ReportFiles& rf) {
    // Forwards the driver's fit state and the report's p1 file.
    edge_plot_file(t.state(), rf.p1);
}

template <class ED>
void edge_plot_file(fit::FitState<ED>& st, korva::OutFile& p1) {
    // Writes only if at least one edge has nowl equal to 0, and never when flag_gra is 'G'.
    const int nxas = st.piuedge.nxas;
    bool derived = false;
    for (int k = 1; k <= nxas; ++k)
        if (st.deriva.nowl(k) == 0) derived = true;
    if (!derived || st.setup.flag_gra == 'G') return;

    const std::string name = "p1" + st.setup.comnam + FinalTraits<ED>::top_ext;
    korva::print("(/,'  >>> WRITING DATA AND DERIVATIVE ON FILE: ',A9)", {name});
    // The first call opens the file; later calls append to it after a NEW PLOT line.
    if (!p1.is_open())
        p1 = korva::open_rule(name);
    else
        free_line(p1, "NEW PLOT");
    korva::OutFile& f = p1;
    auto& E = st.energy.E;
    auto& T = st.teor.t;

    // k numbers the edges across all files: file kk owns edges kv+1..kv+ne, where kv counts the
    // earlier files' edges. For example, files of 2 and 1 edges give edges 1, 2 and 3. The count
    // never passes NXAS_MAX.
    int k = 0;
    for (int kk = 1; kk <= st.piuedge.nfile; ++kk) {
        if (kk > 1) free_line(f, " NEW PLOT");
        for (const char* l : {"SET MODE VECTOR", "SET FONT DUPLEX", "SET WINDOW X .9 6.3 Y 1.2 6", "SET LABEL SIZE 2."})
            free_line(f, l);
        f.line(korva::format("('TITLE .2 9.5 SIZE 3 \"FILE: ',A40,'\"')", {fit::field70(fit::title_name(st.piuedge.name(kk)))}));
        const int kv = k;
        const int ne = st.piuedge.nedges(kk);
        for (int j = 1; j <= ne && kv + j <= fit::NXAS_MAX; ++j) {
            k = kv + j;
            const double J = st.jump.J(k);
            // A single-edge fit titles its one edge with slope and HWL divided by the jump; a
            // multi-edge fit lists every edge's energy and jump once, at edge 1.
            if (nxas == 1) {
                f.line(korva::format("('TITLE 3. 8.5 SIZE 2.5 ''EDGE= ',F7.1)", {st.edge.ee(k)}));
                f.line(korva::format("('TITLE ''SLOPE=',F7.3)", {ratio(st.setup.slp(k), J)}));
                f.line(korva::format("('TITLE ''JUMP= ',F7.3)", {st.jump.J(k)}));
                f.line(korva::format("('TITLE 7.8 8.5 SIZE 2.5 ''EWL=  ',F7.1)", {st.setup.ewl(k)}));
                f.line(korva::format("('TITLE ''HWL=  ',F7.3)", {ratio(st.setup.wl(k), J)}));
            } else if (k == 1) {
                f.line(korva::format("('TITLE 3. 8.5 SIZE 2.5 ''EDGE= ',F7.1)", {st.edge.ee(1)}));
                for (int ii = 2; ii <= nxas; ++ii)
                    f.line(korva::format("('TITLE ''EDGE ',I2,' = ',F7.1)", {ii, st.edge.ee(ii)}));
                f.line(korva::format("('TITLE 7.8 8.5 SIZE 2.5 ''JUMP= ',F7.3)", {st.jump.J(1)}));
                for (int ii = 2; ii <= nxas; ++ii)
                    f.line(korva::format("('TITLE ''JUMP ',I2,' = ',F7.3)", {ii, st.jump.J(ii)}));
            }
        }
        free_line(f, "TITLE 3.1 .5 SIZE 2.5 'E(eV)'");
        free_line(f, "TITLE 2. 6.3  SIZE 2.5 'dABS./dE'");
        // Left window: derivative points only of edges with nowl equal to 0, skipping points whose
        // derivative is exactly zero.
        for (int j = 1; j <= ne && kv + j <= fit::NXAS_MAX; ++j) {
            const int e = kv + j;
            if (st.deriva.nowl(e) != 0) continue;
            for (int jj = 1; jj <= st.deriva.npd(e); ++jj)
                if (st.deriva.D(jj, e) != 0) data_line(f, st.deriva.EM(jj, e), st.deriva.D(jj, e));
        }
        free_line(f, "PLOT");
        free_line(f, "SET WINDOW X 7.4 12.8 Y 1.2 6.");
        free_line(f, "TITLE 9.6 .5 SIZE 2.5 'E(eV)'");
        free_line(f, "TITLE 8.6 6.3 SIZE 2.5 'ABS.'");
        const int i1 = st.stati2.ffirst(kk), i2 = st.stati2.flast(kk);
        // Right window: the measured absorbance over this file's points ffirst..flast.
        for (int i = i1; i <= i2; ++i) data_line(f, E(i), st.data.A(i));
        free_line(f, "PLOT");
        const double Ef = E(i1), Af = st.data.A(i1);
        for (int j = 1; j <= ne && kv + j <= fit::NXAS_MAX; ++j) {
            const int e = kv + j;
            const double s = st.edge.slope(e), c = st.edge.icpt(e), ee = st.edge.ee(e), J = st.jump.J(e);
            data_line(f, Ef, s * Ef + c);
            // The baseline s*E+c runs from the first energy to its mirror about the edge. For
            // example, Ef=8950 and ee=8980 give a segment to 9010.
            data_line(f, 2 * ee - Ef, s * (2 * ee - Ef) + c);
            free_line(f, "JOIN");
            data_line(f, ee, Af - k02 * J);
            data_line(f, ee, Af + k12 * J);
            free_line(f, "JOIN");
            const int npoi = i2 - i1 + 1;
            // Thins the model curve for long ranges. For example, 250 points give step 2 and
            // (249/2)+1 = 125 points. The last index i1+(count-1)*step never exceeds i2.
            const int step = npoi > 99 ? npoi / 100 : 1;
            const int count = (i2 - i1) / step + 1;
            for (int q = 0; q < count; ++q) {
                const int i = i1 + q * step;
                // Model curve of edge e: its column 6+e plus column 1, raised by the edge's
                // baseline.
                data_line(f, E(i), static_cast<double>(T(i, 6 + e)) + T(i, 1) + s * E(i) + c);
            }
            free_line(f, "JOIN 1");
        }
        for (int j = 1; j <= ne && kv + j <= fit::NXAS_MAX; ++j) {
            const int e = kv + j;
            const double s = st.edge.slope(e), c = st.edge.icpt(e), ewl = st.setup.ewl(e), hwl = st.setup.wl(e);
            // A horizontal bar centred on ewl, with half-width 0.2*(ewl-Ef), drawn at the baseline
            // plus hwl.
            double ex = ewl - (ewl - Ef) * k02;
            data_line(f, ex, s * ex + hwl + c);
            ex = ewl + (ewl - Ef) * k02;
            data_line(f, ex, s * ex + hwl + c);
            free_line(f, "JOIN");
        }
    }
}

// These explicit instantiations let other files link edge_plot and edge_plot_file for both edge
// types.
template void edge_plot<fit::TamrelEd>(FitDriver<fit::TamrelEd>&, ReportFiles&);
template void edge_plot<fit::VkEd>(FitDriver<fit::VkEd>&, ReportFiles&);
template void edge_plot_file<fit::TamrelEd>(fit::FitState<fit::TamrelEd>&, korva::OutFile&);
template void edge_plot_file<fit::VkEd>(fit::FitState<fit::VkEd>&, korva::OutFile&);

template <class E>
void peak_files(FitDriver<E>& t, ReportFiles& rf, const double* x) {
    auto& st = t.state();
    korva::print_line(" ");
    // When iout is 0 or less, only the blank line is printed and no peak file is touched.
    if (st.setup.iout <= 0) return;
    const std::string vq = "vq" + st.setup.comnam + ".out";
    korva::print("(/,'  >>> WRITING Vq PARAMETERS ON FILE: ',A9)", {vq});
    // Opened at the first final call that writes them, then appended to.
    if (!rf.vq.is_open()) rf.vq = korva::open_rule(vq);
    // The kvr file is prepared only when there are order-2 peaks; otherwise wripeaks receives a
    // null kvr pointer and writes only the vq file.
    if (st.ggg.ng2 > 0) {
        const std::string kvr = "kvr" + st.setup.comnam + ".in";
        korva::print("(/,                                                     '  >>> WRITING INPUT DATA FOR KIVRU PROGRAM ON FILE: ',A9)",
                     {kvr});
        // The reconstruction program reads one block of peaks: the file
        // holds those of the latest final call.
        if (rf.kvr.is_open())
            start_again(rf.kvr);
        else
            rf.kvr = korva::open_rule(kvr);
    }
    // Peak parameters from x go to vq, and to kvr when it was opened or restarted above.
    fit::wripeaks(st, x, rf.vq, st.ggg.ng2 > 0 ? &rf.kvr : nullptr);
}

template void peak_files<fit::TamrelEd>(FitDriver<fit::TamrelEd>&, ReportFiles&, const double*);
template void peak_files<fit::VkEd>(FitDriver<fit::VkEd>&, ReportFiles&, const double*);

}  // namespace korva::tamrel
