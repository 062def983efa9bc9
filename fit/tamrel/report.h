// The final call's own report: final residual, per-edge results, the
// experimental EXAFS arrays, the parameter file <c>.out, the edge-derivative
// plot p1<c>.top or p1<c>.dat and the peak files vq<c>.out and kvr<c>.in.
#pragma once
#include <array>
#include <map>
#include <string>
#include <vector>

#include "common/frame.h"
#include "fit/fitmodel/plotfiles.h"
#include "fit/fitmodel/state.h"
#include "fit/fitmodel/stats.h"

namespace korva::tamrel {

template <class Ed>
class FitDriver;
using Tamrel = FitDriver<fit::TamrelEd>;

// The files of the final calls under the common strings a run has left:
// closed when a block leaves their string (open descriptors do not grow
// with the number of strings), and opened again for appending when a later
// block returns to it, so it goes on in them as if they had stayed open
// and nothing written under it earlier is replaced.
template <size_t N>
class ParkedFiles {
public:
    // The files in `open` belong to the string `from`; they are closed and
    // their names parked under it, and the files parked under `to` are
    // opened again in their places (none when `to` is new).
    void change(const std::string& from, const std::string& to, const std::array<korva::OutFile*, N>& open) {
        if (from == to) return;
        std::array<std::string, N>& names = parked_[from];
        for (size_t i = 0; i < N; ++i) {
            names[i] = open[i]->is_open() ? open[i]->name() : std::string();
            open[i]->close();
        }
        const auto it = parked_.find(to);
        if (it == parked_.end()) return;
        const std::array<std::string, N> back = it->second;
        parked_.erase(it);
        for (size_t i = 0; i < N; ++i)
            if (!back[i].empty()) *open[i] = korva::open_appending(back[i]);
    }

private:
    std::map<std::string, std::array<std::string, N>> parked_;
};

// Empties an open file and writes it again from its start: a file another
// program reads holds what the latest final call wrote, and only that.
void start_again(korva::OutFile& f);

// What the final calls keep for the whole run: the counter of final calls
// and the files that stay open so that a later final call appends to them.
struct ReportFiles {
    int nch3 = 0;             // final calls so far
    double ff = 0;            // corrected residual R of the last final call
    std::string date;         // ten-character date of the last final call
    std::string comnam;       // common string the open files were opened with
    korva::OutFile par;       // <c>.out
    korva::OutFile p1;        // p1<c>.top or p1<c>.dat
    korva::OutFile vq;        // vq<c>.out
    korva::OutFile kvr;       // kvr<c>.in
    ParkedFiles<4> parked;    // the four of the common strings left earlier
};

// Parameter numbers 1..60 that the model refers to (index 0 unused).
template <class S, class K>
std::vector<bool> used_parameters(const S& st, const K& k) {
    std::vector<bool> u(fit::NPARDECK + 1, false);
    auto mark = [&](int j) {
        if (j >= 1 && j <= fit::NPARDECK) u[j] = true;
    };
    for (int p = 1; p <= st.ggg.npeaks && p <= fit::NG_; ++p) {
        for (int c = 1; c <= 27; ++c) mark(st.fit.par(p, c));
        for (int c = 1; c <= 12; ++c) mark(st.nongau.par(p, c));
    }
    for (int c = 1; c <= st.coord.ncn && c <= fit::NCN_MAX; ++c) mark(st.coord.par(c));
    for (int c = 1; c <= 24; ++c) mark(st.constra.par(c));
    for (int e = 1; e <= 5; ++e) {
        mark(st.e0.par(e));
        mark(st.s02.par(e));
        mark(st.res.par(e));
    }
    // The hole width enters the damping whatever the mean-free-path flag;
    // the other mean-free-path parameters only when it is 1.
    for (int b = 1; b <= 10; ++b) mark(st.clm.par(4, b));
    if (st.clm.fitflag == 1)
        for (int a = 1; a <= 3; ++a)
            for (int b = 1; b <= 10; ++b) mark(st.clm.par(a, b));
    for (int d = 1; d <= st.edge21.ned && d <= fit::NED_; ++d)
        for (int c = 1; c <= 6; ++c) mark(st.edge23.par(d, c));
    if (st.cryst.flag == 1) mark(st.cryst.cellpar);
    if (k.lgsp == 'S')
        for (int j = 1; j <= st.spline.total; ++j) mark(j);
    return u;
}

// The date as the parameter file writes it: "(I2,'/',I2,'/',I4)".
std::string date_text(int day, int month, int year);

// Final R, report on standard output, experimental EXAFS arrays and the
// parameter file (with the F-test when the deck asked for it).  fval
// receives R without the N/(N-Npar) factor.  x is the minimiser's vector;
// an edition with constraint formulas extends it first.  The edition decides
// the date stamp, the suggested error definition, which X( lines are listed
// and the constrained-variable block.
template <class Ed>
void final_report(FitDriver<Ed>& t, ReportFiles& rf, int npar, const double* x, double& fval);

// The edge-derivative plot (TopDrawer), when the graphic flag allows it and
// an edge energy came from the pre-analysis.
template <class Ed>
void edge_plot(FitDriver<Ed>& t, ReportFiles& rf);
// The same plot into the file p1 (opened at its first use, a new plot in it
// after that).
template <class Ed>
void edge_plot_file(fit::FitState<Ed>& st, korva::OutFile& p1);

// The peak-parameter file and the reconstruction-deck file, through wripeaks,
// for the model vector x (with the constrained variables, when the edition
// has them).
template <class Ed>
void peak_files(FitDriver<Ed>& t, ReportFiles& rf, const double* x);

}  // namespace korva::tamrel
