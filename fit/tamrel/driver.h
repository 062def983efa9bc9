// TAMREL's user function and the state it keeps from call to call.
//
// The minimiser owns the run and calls Tamrel::fcn; the deck call (IFLAG 1
// and every value other than 2 to 5) reads the program's deck through the
// shared card reader, the evaluations (2, 4) return the residual R, IFLAG 5
// freezes the background spline and IFLAG 3 is the final call.
#pragma once
#include <memory>

#include "report.h"
#include "routines.h"
#include "state.h"
#include "synth.h"
#include "stats.h"

namespace korva::tamrel {

using Ed = fit::TamrelEd;
using St = fit::FitState<Ed>;

// What fcn keeps between calls.
struct Kept {
    int nti = 0;              // evaluations since the deck
    int nfit = 0;             // refinement-schedule counter
    int nfit1 = 3, ninfo = 10;
    char lgsp = ' ';          // 'S': spline coefficients are minimiser parameters
    int jfspl = 0;            // 1 once the background is frozen
    long ncmax = 0;
    double frmin = 1.0;       // smallest FVAL returned
    fit::Coef bss, bssm;      // current and best spline coefficients
    double af = 0, af0 = 0;
    int iplot = 0;
    int itop = 4;             // 5: running files written
    int par[5] = {0, 0, 0, 0, 0};
    double t1 = 0, t2 = 0, tstep = 0;
    korva::OutFile runfit;    // runfit.par
    fit::ModelWork mw;        // warning flags and counters of the model, reset with the deck
    char spldef = 'Y';        // answer to the default spline set-up
    fit::ErrstatKept<Ed> errs;  // noise tables and F-test reference
};

class OutFiles;

class Tamrel {
public:
    Tamrel();
    ~Tamrel();

    // The minimiser's user function.
    void fcn(int npar, double* grad, double& fval, const double* x, int iflag);

    St& state() { return *st_; }
    Kept& kept() { return k_; }
    ReportFiles& report() { return rep_; }

    // Parts of the deck call, public so that tests can drive them.
    void deck_call(int npar, const double* x, double& fval);
    void deck_data();                       // data files, edges, background, weights
    void deck_options(int npar, const double* x);  // E0, S0**2, Fourier, graphics, statistics
    void precompute(int npar, const double* x);
    void evaluate(int npar, const double* x, double& fval);
    void freeze();
    void final_call(int npar, const double* x, double& fval);

    // The theoretical absorption of a parameter vector: fills the signal
    // sums (theory arrays 2..6) and the added discontinuities (7..11).
    void fx(const double* x);
    // R of the current theory and background.
    double residual();

private:
    void fitting_points();
    void edge_files();
    void running_exafs();
    std::unique_ptr<St> st_;
    Kept k_;
    ReportFiles rep_;  // final-call files, open for the whole run
    std::unique_ptr<OutFiles> out_;  // plot and data files of the final calls (per deck)
};

// Copies every error stop into the warning file of `t` (tamrel.wrn).
void install_error_hook(Tamrel& t);

}  // namespace korva::tamrel
