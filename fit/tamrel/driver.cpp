// TAMREL's user function: dispatch, pre-computation, evaluation of R,
// background freeze and the running files.
#include "fit/tamrel/driver.h"
#include "fit/tamrel/deck_model.h"
#include "fit/tamrel/outfiles.h"
#include "fit/fitmodel/theory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <functional>
#include <optional>
#include <limits>
#include <string>
#include <vector>
#include <type_traits>

#include "common/checked.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/infile.h"
#include "fit/fitmodel/added_shapes.h"
#include "fit/fitmodel/io.h"
#include "fit/fitmodel/peak_distributions.h"
#include "common/sys.h"

namespace korva::tamrel {

using fit::say;
using fit::say_blank;
using fit::usable_real;
using fit::stop_listed;
using fit::warn_both;

// Holds what a step prints on standard output and writes into the warning
// file until release(); a stop that ends the step lets the held lines out
// before its own message.
template <class S>
class HeldLines {
public:
    explicit HeldLines(S& st) : st_(st) {
        st_.wrn_holding = true;
        cap_.emplace(out_);
    }
    ~HeldLines() {
        try {
            release();
        } catch (...) {  // a second stop while one unwinds: the first one ends the run
        }
    }
    HeldLines(const HeldLines&) = delete;
    HeldLines& operator=(const HeldLines&) = delete;
    // Lets the held lines out, after what `first` prints.
    void release(const std::function<void()>& first = {}) {
        if (!cap_) return;
        cap_.reset();
        if (first) first();
        korva::put_lines_unchecked(out_);
        out_.clear();
        st_.release_warnings();
    }

private:
    S& st_;
    std::string out_;
    std::optional<korva::LineCapture> cap_;
};

template <class Ed>
void copy_stop(FitDriver<Ed>& t, const korva::Stop& s) {
    t.remove_running_files();
    auto& st = t.state();
    if (st.wrn_holding && !st.wrn.is_open()) {
        // A stop before the deck's names were checked: the warning file is
        // made for it, unless the stop refuses a name (a refused run leaves
        // no file) or the file's own name is an input of the run.
        if (t.names_refused() || korva::input_clash(kWarningFile)) return;
        try {
            st.open_warning_file();
        } catch (const korva::Stop&) {
            return;  // it cannot be opened: the stop is on standard output
        }
    }
    korva::OutFile& w = st.wrn;
    if (!s.to_warning_file() || !w.is_open()) return;
    // Copied as it is: the message may name a refused number.
    const std::string line = std::string(s.what()) + "\n";
    w.write_binary(line.data(), line.size());
    w.flush();
}

template <class Ed>
void FitDriver<Ed>::note_running(const std::string& name) {
    if (std::find(running_.begin(), running_.end(), name) == running_.end()) running_.push_back(name);
}

template <class Ed>
void FitDriver<Ed>::remove_running_files() {
    if (k_.runfit.is_open()) k_.runfit.close();
    for (const std::string& name : running_) {
        struct stat sb {};
        if (::lstat(name.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) continue;
        if (std::remove(name.c_str()) == 0)
            say({" ... running file " + name + " removed: the fit stopped before its end"});
    }
    running_.clear();
}

template <class Ed>
FitDriver<Ed>::FitDriver() : st_(fit::make_state<Ed>()) {}
template <class Ed>
FitDriver<Ed>::~FitDriver() {}

template <class Ed>
const double* FitDriver<Ed>::model_vector(const double* xval) {
    if constexpr (Ed::has_constraints) {
        for (int j = 1; j <= n_frm_; ++j) xe_[59 + j] = cons_->value(j, xval);
        return xe_.data();
    } else {
        return xval;
    }
}

template <class Ed>
int FitDriver<Ed>::unusable_constraint() const {
    for (int j = 1; j <= n_frm_; ++j) {
        const double v = xe_[static_cast<size_t>(59 + j)];
        if (std::is_same_v<real, float> ? !korva::fits_float(v) : !std::isfinite(v)) return j;
    }
    return 0;
}

// Model parameters are distances, angles, widths, energies, amplitudes and
// coordination numbers: far below this bound.  A value beyond it (1E30 typed
// on a start card or by SET PARAMETER) overflows the squares and products of
// the model and would reach the files as an infinity.
constexpr double kParamBound = 1e15;

template <class Ed>
int FitDriver<Ed>::unusable_parameter(const double* x) const {
    const std::vector<bool> used = used_parameters(*st_, k_);
    for (int j = 1; j <= fit::NPARDECK; ++j)
        if (used[static_cast<size_t>(j)] && !(std::fabs(x[j - 1]) <= kParamBound)) return j;
    return 0;
}

template <class Ed>
void FitDriver<Ed>::fcn(int npar, double* /*grad*/, double& fval, const double* x, int iflag) {
    xval_ = x;
    if constexpr (Ed::has_constraints)
        for (int j = 0; j < fit::NPARDECK; ++j) xe_[j] = x[j];
    switch (iflag) {
        case 2:
        case 4: evaluate(npar, x, fval); break;
        case 3: final_call(npar, x, fval); break;
        case 5: freeze(); break;
        default: deck_call(npar, x, fval); break;
    }
    korva::flush_report();
}

template <class Ed>
void FitDriver<Ed>::deck_call(int npar, const double* x, double& fval) {
    k_.t1 = korva::cpu_seconds();
    say({" >>> CPU TIME used before the first call: ", k_.t1});
    // A new deck brings new data: the fit state, the background and its
    // refinement (schedule, frozen flag, best residual and coefficients),
    // the spline-as-parameters mode, the pair partners and the constrained
    // variables start afresh, as if the block were the first.  What
    // describes the run rather than the data carries over: the F-test
    // reference (a later block with one more shell is compared with the fit
    // before it) and the running-file counter.
    // A deck call inside the block of the last deck re-reads it (CALL FCN 1
    // or 6): the refinement's counter, best residual and best coefficients,
    // and a frozen background, are kept aside, to go on when the deck brings
    // the same data (keep_frozen_background).
    const bool rereading = block_ > 0 && deck_block_ == block_;
    deck_block_ = block_;
    {
        const Kept old = std::move(k_);
        k_ = Kept{};
        k_.iplot = old.iplot;
        k_.errs.iftest = old.errs.iftest;
        k_.errs.n1 = old.errs.n1;
        k_.errs.rr1 = old.errs.rr1;
        frozen_.kept = rereading;
        frozen_.on = rereading && old.jfspl == 1 && old.lgsp != 'S';
        if (frozen_.kept) {
            frozen_.nfit = old.nfit;
            frozen_.ncmax = old.ncmax;
            frozen_.frmin = old.frmin;
            frozen_.bss = old.bss;
            frozen_.bssm = old.bssm;
        }
    }
    st_ = fit::make_state<Ed>();
    // The double edition's plot tables start afresh with every deck, the
    // single-precision edition keeps them for the whole run; in both the
    // TopDrawer files stay open (a final call of a later deck goes on in
    // them, or closes them when its common string is new).
    if (!Ed::has_constraints || !out_) {
        auto fresh = std::make_unique<OutFilesT<Ed>>();
        if (out_) fresh->carry_files(*out_);
        out_ = std::move(fresh);
    }
    xval_ = x;
    const double* xm = x;
    constraint_warned_ = false;
    parameter_warned_ = false;
    if constexpr (Ed::has_constraints) {
        n_frm_ = 0;
        xe_.fill(0.0);
        for (int j = 0; j < fit::NPARDECK; ++j) xe_[j] = x[j];
        xm = xe_.data();
    }
    if constexpr (std::is_same_v<real, float>) {
        // The single-precision model keeps every parameter as a REAL: a start
        // value beyond that range would enter it as an infinity.
        for (int j = 0; j < fit::NPARDECK; ++j)
            if (!korva::fits_float(x[j]))
                stop_listed({" !!! ERROR! the start value of parameter", j + 1, " is beyond the single-precision range:", x[j]});
    }
    announce_warning_file();
    deck_data();
    read_model_deck(*this, xm);
    deck_options(npar, xm);
    if (const int j = unusable_parameter(xm); j != 0)
        stop_listed({" !!! ERROR! the start value of parameter", j, " is beyond what the model can use:", xm[j - 1],
                     " (at most", kParamBound, " in size)"});
    st_->open_warning_file();
    keep_frozen_background(rereading);
    precompute(npar, xm);
    evaluate(npar, x, fval);
}

template <class Ed>
void FitDriver<Ed>::check_output_names() {
    // The deck has named every input and fixed every output name: a name
    // that reaches an input or cannot become a file of this run (a folder,
    // a FIFO, a link into a missing folder) ends the run now, before any
    // work and before any output exists, so earlier results stay as they
    // were.
    if constexpr (!std::is_same_v<Ed, fit::FloatCheckEd>)
        for (const std::string& name : output_names(*st_)) {
            try {
                korva::check_output(name);
            } catch (const korva::Stop&) {
                names_refused_ = true;  // a refused run leaves no file, not even the warning file
                throw;
            }
        }
}

template <class Ed>
void FitDriver<Ed>::announce_warning_file() {
    // The open rule's checks and message come now, in their place; the
    // file is created after the deck (open_warning_file).
    korva::announce_output(kWarningFile);
    st_->wrn_holding = true;
}

template <class Ed>
void FitDriver<Ed>::fx(const double* x) {
    fit::fx(*st_, k_.mw, x);
}

template <class Ed>
double FitDriver<Ed>::residual() {
    St& st = *st_;
    auto& T = st.teor.t;
    const bool pairs = st.setup.rmax != 0;
    double s = 0;
    for (int k = 1; k <= st.piuedge.nxas; ++k) {
        for (int i = st.poin.first(k); i <= st.poin.last(k); ++i) {
            double t = static_cast<double>(T(i, 1)) + T(i, 6 + k) +
                       static_cast<double>(st.jump.J(k)) * st.anor.N(i, k) * T(i, 1 + k);
            for (int j = 1; j < k; ++j) t += static_cast<double>(st.jump.J(j)) * st.anor.N(i, j) * T(i, 1 + j);
            // The tables hold the edition's precision; the sum is formed in double.
            T(i, 12) = static_cast<real>(t);
            const double d = t - st.data.P(i, k);
            s += st.apes.w(i) * d * d;
            if (pairs) st.setup.r(i) = static_cast<real>(d);
        }
    }
    if (pairs) {
        double c = 0;
        for (int k = 1; k <= st.piuedge.nxas; ++k)
            for (int i = st.poin.first(k); i <= st.setup.mmpq(k) && i >= 1; ++i) {
                const int p = st.setup.nfil(i);
                if (p != 0) c += static_cast<double>(st.setup.r(p)) * st.setup.r(i) * st.setup.qpeso(i);
            }
        s -= c;
    }
    return s / st.af2.norm;
}

template <class Ed>
void FitDriver<Ed>::precompute(int npar, const double* x) {
    St& st = *st_;
    say_blank();
    if (k_.lgsp != 'S') {
        say({" >>>   PRE-COMPUTING BACKGROUND AND MODEL SIGNAL <<<"});
        fx(x);
        say({" >>>   PRE-COMPUTING SPLINE COEFFICIENTS         <<<"});
        if (k_.jfspl == 1) {
            // A background kept frozen through a re-reading: the fit only
            // builds the basis table of the new state, its coefficients are
            // neither used nor listed.
            fit::Coef unused;
            fit::splifit(st, unused, std::numeric_limits<int>::max(), 0);
            st.splen.calls = 0;
            apply_background();
        } else {
            fit::splifit(st, k_.bss, 0, 0);
            for (int k = 1; k <= st.piuedge.nxas; ++k)
                for (int i = st.poin.first(k); i <= st.poin.last(k); ++i)
                    st.teor.t(i, 1) = static_cast<real>(fit::spligen(st, st.energy.E(i), i, k_.bss, k));
        }
    }
    if (st.setup.rmax != 0) {
        // Pair table: the partner of each point lies Delta-k higher in k.
        for (int k = 1; k <= st.piuedge.nxas; ++k) {
            const int f = st.poin.first(k), l = st.poin.last(k);
            st.setup.mmpq(k) = l;
            for (int i = f; i <= l; ++i) {
                int part = 0;
                for (int j = f; j <= l; ++j)
                    if (st.energy.K(j, k) >= st.energy.K(i, k) + st.setup.rmax) { part = j; break; }
                if (part == 0) {
                    st.setup.mmpq(k) = i;
                    break;
                }
                // A partner at or below the point itself (a step of 0 beside
                // k, or a negative one) takes the point's own residual off
                // the sum: the residual is no longer a sum of squares.
                if (part <= i)
                    stop_listed({" !!! ERROR! PES DELTA K card: Delta k", st.setup.rmax, " pairs the fitting point at k =",
                                 st.energy.K(i, k), " with no point above it: give 0 (no pairs) or a positive step"});
                st.setup.nfil(i) = part;
                st.setup.qpeso(i) = std::sqrt(st.apes.w(part) * st.apes.w(i));
            }
        }
    }
    k_.t2 = korva::cpu_seconds();
    say({" >>> CPU TIME used for pre-analysis: ", k_.t2 - k_.t1});
    k_.nti = 0;
    if (k_.itop == 5) {
        // Announced in its place, created once its card has been read: a
        // refused card leaves no running file.
        korva::announce_output("runfit.par");
        say({" >>> Opening file runfit.par"});
        say({" ... File contains n. of calls, res., tot. n. of parameters + "});
        say({" ... 5 selected parameters'' values"});
        say({" ... Please type in 5 parameters of your choice"});
        fit::deck(*st.in).card("RUNFIT PARAMETERS", k_.par[0], k_.par[1], k_.par[2], k_.par[3], k_.par[4]);
        if constexpr (Ed::has_constraints)
            for (int p : k_.par)
                if (p < 1 || p > max_param())
                    stop_listed({" !!! ERROR! runfit.par parameter number outside 1..", max_param(), ":", p});
        say({" >>> ", k_.par[0], k_.par[1], k_.par[2], k_.par[3], k_.par[4], " selected!"});
        k_.runfit = korva::open_silent("runfit.par");
        note_running("runfit.par");
        k_.runfit.line(korva::format("('#  N. calls  -  Residual ',5(I3,3X),' tot. n. par. ')",
                                     {k_.par[0], k_.par[1], k_.par[2], k_.par[3], k_.par[4]}));
    }
    (void)npar;
    k_.af = 0;
}

// A model that cannot be evaluated (a distance or a width stepped to zero, a
// constraint on a parameter left undefined) gives a residual that is not a
// finite number.  It becomes a huge finite one, worse than any real fit, so
// no NaN reaches the minimiser's listing, runfit.par or the report.
template <class Ed>
void FitDriver<Ed>::guard_finite(double& fval) {
    // The single-precision edition stores and reports R as a REAL.
    if (std::is_same_v<real, float> ? korva::fits_float(fval) : std::isfinite(fval)) return;
    if (!k_.nonfinite_warned) {
        say({" *** WARNING! the model gives a residual that is not a finite number:"});
        say({" *** a distance, width or constrained value at zero? R set to 1E30"});
        k_.nonfinite_warned = true;
    }
    fval = 1e30;
    k_.af = fval;
}

template <class Ed>
void FitDriver<Ed>::reject_point(const std::string& what, double& fval) {
    say({" *** WARNING! evaluation n.", k_.nti, ": " + what + " not finite: R set to 1E30"});
    fval = 1e30;
    k_.af = fval;
}

template <class Ed>
int FitDriver<Ed>::unusable_model() const {
    const St& st = *st_;
    for (int k = 1; k <= st.piuedge.nxas; ++k)
        for (int i = st.poin.first(k); i <= st.poin.last(k); ++i)
            if (!usable_real<real>(st.teor.t(i, 1 + k)) || !usable_real<real>(st.teor.t(i, 6 + k))) return k;
    return 0;
}

template <class Ed>
void FitDriver<Ed>::evaluate(int npar, const double* x, double& fval) {
    St& st = *st_;
    ++k_.nti;
    k_.af = 0;
    if (k_.nti == 1) k_.tstep = korva::cpu_seconds();
    if (k_.nti == 2) say({" >>> CPU TIME (each step): ", korva::cpu_seconds() - k_.tstep});
    x = model_vector(x);
    auto X = [x](int j) { return (j >= 1 && j <= Ed::NPARAM) ? x[j - 1] : 0.0; };
    if constexpr (Ed::has_constraints) {
        // A constraint that has no value at this point (a divisor stepped to
        // zero) fails the evaluation: the minimiser gets a value worse than
        // any fit, and nothing of this point enters the model or a file.
        if (const int j = unusable_constraint(); j != 0) {
            if (!constraint_warned_) {
                say({" *** WARNING! constraint n.", j, " (& " + cons_->text(j) + " &) is not a finite number"});
                say({" *** at this point of the fit: R set to 1E30"});
                constraint_warned_ = true;
            }
            fval = 1e30;
            k_.af = fval;
            return;
        }
    }
    // The same for a parameter set beyond what the model can use.
    if (const int j = unusable_parameter(x); j != 0) {
        if (!parameter_warned_) {
            say({" *** WARNING! parameter", j, " is beyond what the model can use at this point: R set to 1E30"});
            parameter_warned_ = true;
        }
        fval = 1e30;
        k_.af = fval;
        return;
    }

    // What the point's model and background print (the E0 warnings, a
    // refit's listing) is held until the point is accepted: a refused
    // point's warning comes before any line of it.
    HeldLines<St> held(st);
    PointBackground pb;
    if (const std::string refused = model_and_background(x, fval, pb); !refused.empty()) {
        held.release([&] { reject_point(refused, fval); });
        return;
    }
    held.release();
    const bool frozen_or_refined = pb.frozen_or_refined;
    const bool worse = pb.worse;
    const fit::Coef& before = pb.before;
    if (frozen_or_refined && fval < k_.frmin) {
        say({" improved residual ", k_.nfit, fval});
        k_.frmin = fval;
        // The best store keeps the coefficients that produced this value.
        const fit::Coef& src = worse ? before : k_.bss;
        for (int k = 1; k <= st.piuedge.nxas; ++k)
            for (int j = 1; j <= st.spline.npar(k); ++j) k_.bssm(j, k) = src(j, k);
    }
    if (k_.itop == 5) {
        const double n = st.setup.anpo;
        double rr;
        if constexpr (Ed::has_constraints) {
            // R corrected by N/(N - NPAR), the ratio formed in single precision.
            const float q = 1.0f - static_cast<float>(npar) / static_cast<float>(n);
            rr = static_cast<float>(fval / q);
        } else {
            rr = fval * n / (n - npar);
        }
        k_.runfit.line(korva::format("(1X,I7,1X,6(E10.5,1X),I7)",
                                     {k_.nfit, rr, X(k_.par[0]), X(k_.par[1]), X(k_.par[2]),
                                      X(k_.par[3]), X(k_.par[4]), npar}));
        k_.runfit.flush();
        if (k_.nfit > k_.nfit1) {
            ++k_.iplot;
            if (k_.iplot >= k_.ninfo) {
                running_exafs();
                k_.iplot = 0;
            }
        }
    }
}

template <class Ed>
std::string FitDriver<Ed>::model_and_background(const double* x, double& fval, PointBackground& pb) {
    St& st = *st_;
    fx(x);
    // A far trial point can make the model, and so the refitted background,
    // overflow.  Such a point is checked before anything of it is printed or
    // written, and the minimiser gets a value worse than any fit (nothing of
    // the point enters a listing, runfit.par or the running files).
    if (const int k = unusable_model(); k != 0) return korva::format("(A,I0,A)", {"the model signal of edge ", k, " is"});
    if (k_.lgsp == 'S') {
        auto X = [x](int j) { return (j >= 1 && j <= Ed::NPARAM) ? x[j - 1] : 0.0; };
        int isp = 1;
        for (int k = 1; k <= st.piuedge.nxas; ++k) {
            for (int i = st.poin.first(k); i <= st.poin.last(k); ++i)
                st.teor.t(i, 1) = static_cast<real>(
                    fit::splipar(st, st.energy.E(i), st.anor.N(i, k), x, k, isp));
            st.jump.J(k) = static_cast<real>(X(isp));
            isp += st.spline.npar(k);
        }
        fval = k_.af = residual();
        pb.frozen_or_refined = false;
    } else if (k_.jfspl == 1) {
        ++k_.nfit;
        fval = k_.af = residual();
    } else if (std::string refused = refined_background(fval, pb); !refused.empty()) {
        return refused;
    }
    if (!usable_real<real>(fval)) return "the residual is";
    return {};
}

template <class Ed>
std::string FitDriver<Ed>::refined_background(double& fval, PointBackground& pb) {
    St& st = *st_;
    ++k_.nfit;
    k_.af0 = residual();
    pb.before = k_.bss;
    if (k_.nfit > k_.nfit1) {
        const auto jumps = st.jump;
        if (const int k = fit::splifit(st, k_.bss, k_.ninfo, 0); k != 0) {
            // The coefficients and jumps of the point before stay.
            k_.bss = pb.before;
            st.jump = jumps;
            return korva::format("(A,I0,A)", {"the background coefficients of edge ", k, " are"});
        }
        for (int k = 1; k <= st.piuedge.nxas; ++k)
            for (int i = st.poin.first(k); i <= st.poin.last(k); ++i)
                st.teor.t(i, 1) = static_cast<real>(fit::spligen(st, st.energy.E(i), i, k_.bss, k));
    }
    k_.af = residual();
    if (!usable_real<real>(k_.af0) || !usable_real<real>(k_.af)) return "the residual is";
    fval = k_.af;
    if (k_.af > k_.af0) {
        say({" *** NO BACKGROUND REFINEMENT! (AF > AF0) ***", k_.af, k_.af0});
        pb.worse = true;
    }
    fval = std::min(k_.af, k_.af0);
    return {};
}

template <class Ed>
void FitDriver<Ed>::running_exafs() {
    St& st = *st_;
    auto& T = st.teor.t;
    for (int k = 1; k <= st.piuedge.nxas; ++k) {
        const double jk = st.jump.J(k);
        for (int i = 1; i <= st.energy.NP; ++i) {
            if (!(st.energy.E(i) > st.edge.ee(k)) || i > st.stati2.elast(k)) continue;
            const double a = st.anor.N(i, k);
            if (a == 0 || jk == 0) continue;  // no EXAFS where the edge shape or jump is zero
            const double y = static_cast<double>(st.data.A(i)) - st.edge.slope(k) * st.energy.E(i) -
                             st.edge.icpt(k) - T(i, 1) - T(i, 6 + k);
            double lower = 0;
            for (int j = 1; j < k; ++j) lower += static_cast<double>(st.jump.J(j)) * st.anor.N(i, j) * T(i, 1 + j);
            const double xc = y / a / jk;
            const double xx = (y - lower) / a / jk;
            // Formed in double, kept in the edition's precision.
            st.exafs.Xcle(i) = static_cast<real>(xc);
            st.exafs.X(i) = static_cast<real>(xx);
            st.exafs.res(i) = static_cast<real>(xx - T(i, 1 + k));
            st.exafs.cleres(i) = static_cast<real>(xc - T(i, 1 + k));
        }
    }
    for (int k = 1; k <= st.piuedge.nxas; ++k) {
        const std::string name = korva::format("(I1,A4)", {k, ".exa"});
        korva::OutFile f = korva::open_rule(name);
        note_running(name);
        for (int i = st.poin.first(k); i <= st.poin.last(k); ++i)
            f.line(korva::listed({st.energy.K(i, k), st.exafs.X(i), st.teor.t(i, 1 + k),
                                  st.exafs.X(i) - st.teor.t(i, 1 + k)}));
    }
}

template <class Ed>
void FitDriver<Ed>::freeze() {
    St& st = *st_;
    k_.ncmax = k_.nfit;
    k_.jfspl = 1;
    say({" spline fixed to optimal value"});
    for (int k = 1; k <= st.piuedge.nxas; ++k) {
        const int n = st.spline.npar(k);
        for (int j = 1; j <= n; ++j) k_.bss(j, k) = k_.bssm(j, k);
    }
    apply_background();
}

template <class Ed>
void FitDriver<Ed>::apply_background() {
    St& st = *st_;
    const char L = st.spline.letter;
    for (int k = 1; k <= st.piuedge.nxas; ++k)
        if (L != 'J' && L != 'D') st.jump.J(k) = static_cast<real>(k_.bss(1, k));
    for (int k = 1; k <= st.piuedge.nxas; ++k)
        for (int i = st.poin.first(k); i <= st.poin.last(k); ++i)
            st.teor.t(i, 1) = static_cast<real>(fit::spligen(st, st.energy.E(i), i, k_.bss, k));
}

template <class Ed>
std::vector<double> FitDriver<Ed>::background_data() const {
    const St& st = *st_;
    const auto& sp = st.spline;
    std::vector<double> v = {static_cast<double>(st.energy.NP), static_cast<double>(st.piuedge.nxas),
                             static_cast<double>(sp.letter)};
    for (int k = 1; k <= st.piuedge.nxas; ++k) {
        v.insert(v.end(), {static_cast<double>(st.edge.ee(k)), static_cast<double>(st.jump.J(k)),
                           static_cast<double>(sp.nspl(k)), static_cast<double>(sp.npar(k)),
                           static_cast<double>(st.poin.first(k)), static_cast<double>(st.poin.last(k))});
        for (int p = 1; p <= sp.nspl(k); ++p) v.insert(v.end(), {static_cast<double>(sp.bp(p, k)), static_cast<double>(sp.n(p, k))});
        v.push_back(sp.bp(sp.nspl(k) + 1, k));
        for (int i = st.poin.first(k); i <= st.poin.last(k) && i >= 1; ++i)
            v.insert(v.end(), {static_cast<double>(st.energy.E(i)), static_cast<double>(st.data.P(i, k)),
                               static_cast<double>(st.anor.N(i, k)), static_cast<double>(st.apes.w(i))});
    }
    return v;
}

template <class Ed>
bool FitDriver<Ed>::keep_frozen_background(bool rereading) {
    std::vector<double> data = background_data();
    const bool kept = rereading && frozen_.kept;
    const bool was_frozen = kept && frozen_.on;
    const bool same = kept && data == frozen_.data;
    frozen_.kept = false;
    frozen_.on = false;
    frozen_.data = std::move(data);
    if (!kept) return false;
    if (!same) {
        // The best residual and coefficients belong to other data, and a
        // background of new data waits for the model as a first deck's does.
        if (was_frozen)
            say({" >>> the deck read again brings new data: the frozen background is released"});
        else
            say({" >>> the deck read again brings new data: the background refinement starts afresh"});
        return false;
    }
    // The same data: the refinement goes on where it was (its counter, the
    // best residual and coefficients); a counter the deck set for a short
    // delay is only raised.
    k_.nfit = std::max(k_.nfit, frozen_.nfit);
    k_.frmin = frozen_.frmin;
    k_.bssm = frozen_.bssm;
    if (!was_frozen) return false;
    say({" >>> the deck read again brings the same data: the background stays frozen"});
    k_.jfspl = 1;
    k_.ncmax = frozen_.ncmax;
    k_.bss = frozen_.bss;
    return true;
}

template <class Ed>
void FitDriver<Ed>::final_call(int npar, const double* x, double& fval) {
    if constexpr (std::is_same_v<Ed, fit::TamrelEd>) {
        final_report(*this, rep_, npar, x, fval);
        if (!out_) out_ = std::make_unique<OutFilesT<Ed>>();
        const FinalCall fc{npar, x, rep_.ff, rep_.date};
        out_->before_peaks(*st_, fc);
        edge_plot(*this, rep_);
        peak_files(*this, rep_, x);
        out_->after_peaks(*st_, fc);
    } else if constexpr (Ed::has_constraints) {
        final_report(*this, rep_, npar, x, fval);
        const FinalCall fc{npar, xe_.data(), rep_.ff, rep_.date};
        if (!out_) out_ = std::make_unique<OutFilesT<Ed>>();
        out_->itop = k_.itop;
        out_->vk_final(*st_, fc);
        edge_plot(*this, rep_);
        // The report left the constrained variables of the final point in xe_.
        peak_files(*this, rep_, xe_.data());
    } else {
        // The test-only edition stops at the final residual.
        say({" >>> CALCULATING FINAL R <<<"});
        ++rep_.nch3;
        fx(model_vector(x));
        fval = k_.af = residual();
        guard_finite(fval);
        say({" >>> FINAL R: ", fval});
        (void)npar;
    }
}

template <class Ed>
void FitDriver<Ed>::check_final_point(const double* xm) const {
    if (const int j = unusable_parameter(xm); j != 0)
        stop_listed({" !!! ERROR! parameter", j, " is beyond what the model can use at the final point:", xm[j - 1],
                     " no results written"});
    if constexpr (Ed::has_constraints)
        if (const int j = unusable_constraint(); j != 0)
            stop_listed({" !!! ERROR! constraint n.", j, " (& " + cons_->text(j) +
                         " &) is not a finite number at the final point: no results written"});
}

template <class Ed>
void FitDriver<Ed>::check_parameters() {
    // Every parameter number a model card names must address the extended
    // vector: 1..60, or a constrained variable the deck defines.
    St& st = *st_;
    const int top = max_param();
    auto need = [&](int p, const char* what, bool zero_ok) {
        if constexpr (!Ed::has_constraints) {
            // Without constraint formulas there is nothing above 60: such a
            // number would silently read 0.  Numbers 0 and below keep their
            // meaning of a quantity fixed at 0.
            (void)zero_ok;
            if (p > top)
                stop_listed({" !!! ERROR! parameter number of ", what, p, " above", top,
                             ": this program has no constrained variables"});
            return;
        }
        if (zero_ok && p == 0) return;
        if (p < 1 || p > top)
            stop_listed({" !!! ERROR! parameter number of ", what, p, " outside 1..", top});
    };
    for (int j = 1; j <= st.ggg.npeaks; ++j) {
        const int nv = fit::peak_variables(st.ggg.order(j));
        for (int v = 1; v <= nv; ++v) need(st.fit.par(j, v), "a peak variable", false);
        for (int v = 1; v <= 12; ++v) need(st.nongau.par(j, v), "a non-Gaussian parameter", true);
    }
    for (int j = 1; j <= st.coord.ncn; ++j) need(st.coord.par(j), "a coordination number", false);
    for (int j = 1; j <= st.coord.ncn; ++j)
        if (st.coord.code(j) == 2)
            for (int v = 1; v <= 5; ++v) need(st.constra.par(v), "a second-moment constraint", false);
    for (int k = 1; k <= st.piuedge.nxas; ++k) {
        need(st.s02.par(k), "S0**2", false);
        need(st.res.par(k), "the resolution", false);
        for (int c = 2 * k - 1; c <= 2 * k; ++c) {
            need(st.clm.par(4, c), "the hole width", false);
            if (st.clm.fitflag == 1)
                for (int r = 1; r <= 3; ++r) need(st.clm.par(r, c), "the mean free path", false);
        }
    }
    for (int j = 1; j <= st.coord.ncn; ++j)
        if (st.coord.letter(j) == 'S') {
            // Concentration, distances and widths of the binary mixture.
            for (int v = 6; v <= 18; ++v) need(st.constra.par(v), "a binary-mixture constraint", false);
            break;
        }
    for (int d = 1; d <= st.edge21.ned; ++d) {
        for (int v = 1; v <= 3; ++v) need(st.edge23.par(d, v), "an added discontinuity", false);
        if (const fit::AddedShape* shape = fit::find_added_shape(st.edge21.type(d)))
            for (int e = 0; e < shape->extras; ++e)
                need(st.edge23.par(d, shape->slots[e]), "an added discontinuity", true);
    }
    if (st.cryst.flag == 1) need(st.cryst.cellpar, "the cell side", false);
}

#define KORVA_DRIVER_INST(E)                                                      \
    template FitDriver<E>::FitDriver();                                          \
    template FitDriver<E>::~FitDriver();                                         \
    template const double* FitDriver<E>::model_vector(const double*);            \
    template void FitDriver<E>::fcn(int, double*, double&, const double*, int);  \
    template void FitDriver<E>::deck_call(int, const double*, double&);          \
    template void FitDriver<E>::fx(const double*);                               \
    template void FitDriver<E>::announce_warning_file();                         \
    template void FitDriver<E>::check_output_names();                            \
    template double FitDriver<E>::residual();                                    \
    template void FitDriver<E>::precompute(int, const double*);                  \
    template void FitDriver<E>::evaluate(int, const double*, double&);           \
    template std::string FitDriver<E>::model_and_background(const double*, double&, PointBackground&); \
    template std::string FitDriver<E>::refined_background(double&, PointBackground&); \
    template void FitDriver<E>::reject_point(const std::string&, double&);       \
    template int FitDriver<E>::unusable_model() const;                           \
    template void FitDriver<E>::running_exafs();                                 \
    template void FitDriver<E>::freeze();                                        \
    template void FitDriver<E>::apply_background();                              \
    template std::vector<double> FitDriver<E>::background_data() const;          \
    template bool FitDriver<E>::keep_frozen_background(bool);                    \
    template void FitDriver<E>::final_call(int, const double*, double&);         \
    template void FitDriver<E>::check_parameters();                              \
    template int FitDriver<E>::unusable_constraint() const;                      \
    template int FitDriver<E>::unusable_parameter(const double*) const;          \
    template void FitDriver<E>::check_final_point(const double*) const;
KORVA_DRIVER_INST(fit::TamrelEd)
KORVA_DRIVER_INST(fit::VkEd)
KORVA_DRIVER_INST(fit::FloatCheckEd)
template void copy_stop<fit::TamrelEd>(FitDriver<fit::TamrelEd>&, const korva::Stop&);
template void copy_stop<fit::VkEd>(FitDriver<fit::VkEd>&, const korva::Stop&);
template void copy_stop<fit::FloatCheckEd>(FitDriver<fit::FloatCheckEd>&, const korva::Stop&);

}  // namespace korva::tamrel
