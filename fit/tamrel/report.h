// The final call's own report: final residual, per-edge results, the
// experimental EXAFS arrays, the parameter file <c>.out, the edge-derivative
// plot p1<c>.top or p1<c>.dat and the peak files vq<c>.out and kvr<c>.in.
#pragma once
#include <string>

#include "common/frame.h"
#include "fit/fitmodel/plotfiles.h"
#include "fit/fitmodel/state.h"
#include "fit/fitmodel/stats.h"

namespace korva::tamrel {

template <class Ed>
class FitDriver;
using Tamrel = FitDriver<fit::TamrelEd>;

// What the final calls keep for the whole run: the counter of final calls
// and the files that stay open so that a later final call appends to them.
struct ReportFiles {
    int nch3 = 0;             // final calls so far
    double ff = 0;            // corrected residual R of the last final call
    std::string date;         // ten-character date of the last final call
    korva::OutFile par;       // <c>.out
    korva::OutFile p1;        // p1<c>.top or p1<c>.dat
    korva::OutFile vq;        // vq<c>.out
    korva::OutFile kvr;       // kvr<c>.in
};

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
