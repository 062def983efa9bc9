// The user function of the fitting programs and the state it keeps from call
// to call, written once for every edition of the fit model.
//
// The minimiser owns the run and calls FitDriver::fcn; the deck call (IFLAG 1
// and every value other than 2 to 5) reads the program's deck through the
// shared card reader, the evaluations (2, 4) return the residual R, IFLAG 5
// freezes the background spline and IFLAG 3 is the final call.
//
// An edition with constraint formulas (Ed::has_constraints) hands the model
// an extended parameter vector: entries 1..60 copied from the minimiser's
// vector at every call, 61..60+n the values of the n formulas, recomputed
// at the deck, before every evaluation and at the head of every final call.
#pragma once
#include "common/deck.h"
#include "common/frame.h"
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "fit/tamrel/report.h"
#include "fit/fitmodel/routines.h"
#include "fit/fitmodel/state.h"
#include "fit/fitmodel/synth.h"
#include "fit/fitmodel/stats.h"

namespace korva::tamrel {

using Ed = fit::TamrelEd;

// The warning file of the fitting programs.
inline constexpr const char* kWarningFile = "tamrel.wrn";
using St = fit::FitState<Ed>;

// What fcn keeps between calls.
template <class E>
struct KeptT {
    int nti = 0;              // evaluations since the deck
    int nfit = 0;             // refinement-schedule counter
    int nfit1 = 3, ninfo = 10;
    char lgsp = ' ';          // 'S': spline coefficients are minimiser parameters
    int jfspl = 0;            // 1 once the background is frozen
    long ncmax = 0;
    double frmin = 1.0;       // smallest FVAL returned
    bool nonfinite_warned = false;  // the non-finite residual warning, once a deck
    fit::Coef bss, bssm;      // current and best spline coefficients
    double af = 0, af0 = 0;
    int iplot = 0;
    int itop = 4;             // 5: running files written
    int par[5] = {0, 0, 0, 0, 0};
    double t1 = 0, t2 = 0, tstep = 0;
    korva::OutFile runfit;    // runfit.par
    fit::ModelWork mw;        // warning flags and counters of the model, reset with the deck
    char spldef = 'Y';        // answer to the default spline set-up
    fit::ErrstatKept<E> errs;  // noise tables and F-test reference
};
using Kept = KeptT<fit::TamrelEd>;

// The constraint formulas of an edition that has them, as its program
// provides them: the cards of a deck, then the value of each formula.
struct ConstraintHook {
    virtual ~ConstraintHook() = default;
    // Reads the n constraint cards that follow (prompts and echoes included).
    virtual void read(const korva::Deck& deck, int n) = 0;
    // Value of formula j (1-based) on the minimiser's vector.
    virtual double value(int j, const double* xval) const = 0;
    // The text of formula j as its card gives it, for messages.
    virtual std::string text(int /*j*/) const { return {}; }
};

template <class E>
class OutFilesT;

template <class Ed>
class FitDriver {
public:
    using St = fit::FitState<Ed>;
    using real = typename Ed::real;
    using Kept = KeptT<Ed>;
    static constexpr int NXE = 100;  // entries of the extended parameter vector

    FitDriver();
    ~FitDriver();

    // The minimiser's user function.
    void fcn(int npar, double* grad, double& fval, const double* x, int iflag);
    // The minimiser starts a data block: its first call reads a deck of new
    // data.  A later deck call of the same block (CALL FCN 1, 6, ...)
    // re-reads the deck: a frozen background stays frozen when the deck
    // brings the same data.  Without the minimiser's word (a test driving
    // fcn itself) every deck call starts afresh.
    void new_block() { ++block_; }

    St& state() { return *st_; }
    Kept& kept() { return k_; }
    ReportFiles& report() { return rep_; }

    // Constraint formulas (editions with constraints only).
    void set_constraints(ConstraintHook* h) { cons_ = h; }
    int n_frm() const { return n_frm_; }
    const std::array<double, NXE>& extended() const { return xe_; }
    // Largest parameter number a model card may name: 60, and in an edition
    // with constraints also the constrained variables 61..60+n.
    int max_param() const { return fit::NPARDECK + n_frm_; }
    // The vector the model sees for the minimiser's vector xval: xval itself,
    // or in an edition with constraints the extended vector with every
    // constrained variable recomputed from xval.
    const double* model_vector(const double* xval);

    // Parts of the deck call, public so that tests can drive them.
    void deck_call(int npar, const double* x, double& fval);
    void deck_data();                       // data files, edges, background, weights
    void deck_options(int npar, const double* x);  // E0, S0**2, Fourier, graphics, statistics
    void precompute(int npar, const double* x);
    void evaluate(int npar, const double* x, double& fval);
    void guard_finite(double& fval);
    // The background of an evaluation's point, as the spline mode makes it.
    struct PointBackground {
        fit::Coef before;               // coefficients behind af0 when a refit makes R worse
        bool worse = false;             // the refit made R worse
        bool frozen_or_refined = true;  // not the spline-as-parameters mode
    };
    // The model and background of the point x: what is not finite there
    // ("the residual is", ...), or nothing when the point is accepted with
    // R in fval.
    std::string model_and_background(const double* x, double& fval, PointBackground& pb);
    std::string refined_background(double& fval, PointBackground& pb);
    // An evaluation at a point where `what` ("the residual is") is not
    // finite: one warning line naming the evaluation, and R = 1E30 for the
    // minimiser.
    void reject_point(const std::string& what, double& fval);
    // The first edge whose model signal or added discontinuities at a
    // fitting point the edition cannot keep, or 0.
    int unusable_model() const;
    void freeze();
    // The frozen coefficients in bss made the model's background: the jumps
    // that follow the first coefficient and the background of every point.
    void apply_background();
    // Names the warning file at the start of a deck call (see FitState::wrn).
    void announce_warning_file();
    // Checks every output name the deck fixes (check_output) once the deck
    // has named every input, before the deck's first output.
    void check_output_names();
    // True once a deck has been refused because an output name would replace
    // an input or cannot become a file.
    bool names_refused() const { return names_refused_; }
    // At a stop: the running files this run wrote (runfit.par, the k.exa
    // files) are removed, so that an interrupted fit leaves no file that
    // looks like its result.  Only regular files are removed; a name that is
    // a link or a device stays as it is.
    void remove_running_files();
    void final_call(int npar, const double* x, double& fval);

    // Ends the run before anything of a final call is written when the
    // model's vector xm (constrained variables included) holds a value the
    // model cannot use.
    void check_final_point(const double* xm) const;

    // The theoretical absorption of a parameter vector: fills the signal
    // sums (theory arrays 2..6) and the added discontinuities (7..11).
    void fx(const double* x);
    // R of the current theory and background.
    double residual();

private:
    // The steps of deck_data, in the order of the deck's cards.
    int deck_edge_count();
    int deck_data_files(int nxas);
    void deck_common_name();
    void deck_remesh(int nxas);
    void deck_background_splines(int nxas, int np);
    void deck_discontinuities();
    void deck_excluded_intervals();
    void deck_fit_weight(int nxas);
    void deck_spline_refinement();
    void fitting_points();
    void edge_files();
    void running_exafs();
    int first_card();        // the number of edges, after a constraint block
    // The steps of deck_options, in the order of the deck's cards.
    void deck_e0_s02(const korva::Deck& deck, const double* x);
    void deck_fourier(const korva::Deck& deck);
    void graphic_card(const korva::Deck& deck);     // the graphic card of the edition without constraints
    void graphic_card_vk(const korva::Deck& deck);  // the graphic card of the edition with constraints
    void norm_factor();
    real deck_sigma(const korva::Deck& deck);
    void deck_statistical_treatment(const korva::Deck& deck, real sigma);
    void stat_factor_note(int npar);
    void statistics_preanalysis(int npar);
    void check_parameters(); // model-card parameter numbers within the vector
    // The first constrained variable whose value the model cannot use (not
    // finite, or beyond the edition's precision) in xe_, or 0.
    int unusable_constraint() const;
    bool constraint_warned_ = false;  // the warning of a failed constraint, once a deck
    // The first parameter the model uses whose value in x (the model's
    // vector) it cannot compute with, or 0.
    int unusable_parameter(const double* x) const;
    bool parameter_warned_ = false;   // the warning of an unusable parameter, once a deck
    bool names_refused_ = false;
    std::vector<std::string> running_;  // running files written in this run
    void note_running(const std::string& name);
    // Data blocks begun (the minimiser's word) and the block of the last deck.
    long block_ = 0, deck_block_ = -1;
    // The background refinement of the last deck (its counter, best residual
    // and coefficients, and whether it was frozen) and the data it was
    // fitted to, kept through a re-reading of the deck inside one block.
    struct FrozenBackground {
        bool kept = false;  // a re-reading: what follows holds the last deck's refinement
        bool on = false;    // the last deck's background was frozen
        int nfit = 0;
        long ncmax = 0;
        double frmin = 1.0;
        fit::Coef bss, bssm;
        std::vector<double> data;  // background_data() of its deck
    };
    FrozenBackground frozen_;
    // What the background is fitted to: the points, absorption, edge shapes
    // and weights of every edge range, the edges and the spline set-up.
    std::vector<double> background_data() const;
    // At a re-reading of the deck inside one block: with the same data the
    // refinement goes on (counter, best residual and coefficients) and a
    // frozen background stays frozen (true); new data start afresh.
    bool keep_frozen_background(bool rereading);
    int last_itop_ = 0;               // TopDrawer variant of the last deck's graphic card
    std::unique_ptr<St> st_;
    Kept k_;
    ReportFiles rep_;  // final-call files, open for the whole run
    std::unique_ptr<OutFilesT<Ed>> out_;  // plot and data files of the final calls
    ConstraintHook* cons_ = nullptr;
    int n_frm_ = 0;                  // constraint formulas of the deck
    std::array<double, NXE> xe_{};   // extended parameter vector
    const double* xval_ = nullptr;   // the minimiser's vector of the current call
};

using Tamrel = FitDriver<fit::TamrelEd>;

// The program frame's handler of a stop: its message goes into the warning
// file of `t` (tamrel.wrn) when it is open and the stop goes there.
template <class Ed>
void copy_stop(FitDriver<Ed>& t, const korva::Stop& s);

}  // namespace korva::tamrel
