// Parameter bookkeeping: definitions, the internal list, the limit
// transformation, FIX and RELEASE.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/constants.h"
#include "common/frame.h"
#include "minuit/src/engine.h"

namespace korva::minuit {

namespace {
// Used only through the internal clamp vlimhi, which is set a small margin below pi/2.
constexpr double kPi = korva::constants::kPi;
}

// The rounding constants are derived once here; every later limit test and step floor in the
// engine uses epsma2 and the clamp pair vlimlo/vlimhi.
Session::Engine::Engine(const Fcn& f, korva::CardReader& r, Options o)
    : fcn(f), in(r), opt(std::move(o)) {
    // 8 times the first power of two that vanishes against 1, i.e. 2^-50 in
    // double precision.
    epsmac = 4.0 * std::numeric_limits<double>::epsilon();
    // With epsmac = 2^-50 this gives 2 * 2^-25, about 5.96e-8.
    epsma2 = 2.0 * std::sqrt(epsmac);
    // The clamp keeps sin() short of ±1, so dxdi never becomes zero at a limit: pi/2 - 8 *
    // sqrt(5.96e-8) = pi/2 - 1.95e-3, about 1.5688.
    vlimhi = kPi / 2.0 - 8.0 * std::sqrt(epsma2);
    vlimlo = -vlimhi;
}

// Forgets the current minimum without touching the definitions: AMIN is undefined, EDM is large,
// there is no covariance (isw2 0), the fit is not converged (isw4 0), and every MINOS error and
// global correlation is zeroed.
void Session::Engine::reset_function() {
    amin = UNDEFI;
    edm = BIGEDM;
    isw2 = 0;
    isw4 = 0;
    dcovar = 1.0;
    // External numbers run from 1 to MAXEXT, so arrays indexed by k are used from index 1.
    for (int k = 1; k <= MAXEXT; ++k) {
        p[k].erp = 0.0;
        p[k].ern = 0.0;
        p[k].globcc = 0.0;
    }
}

void Session::Engine::clear_all() {
    for (int k = 1; k <= MAXEXT; ++k) p[k] = ExtPar{};
    fixstack.clear();
    nexofi.clear();
    niofex.fill(0);
    npar = 0;
    x.clear(); xt.clear(); dirin.clear(); werr.clear(); grd.clear(); g2.clear(); gstep.clear();
    V.resize(0, 0);
    reset_function();
    nfcn = 0;
    nfcnfr = 0;
    fval3 = 0.0;
    isw1 = 0;
    cfrom = "CLEAR   ";
    cstatu = "UNDEFINED ";
    nonfinite_warned = false;
}

// Copies the internal working arrays back into the external slots through nexofi. It has to run
// before relist, which reloads those arrays from the slots; without it, steps and values changed
// since the last relist would be lost.
void Session::Engine::flush_internal() {
    for (int i = 0; i < npar; ++i) {
        ExtPar& e = p[nexofi[i]];
        e.xint = x[i];
        e.dirin = dirin[i];
        e.werr = werr[i];
        e.grd = grd[i];
        e.g2 = g2[i];
        e.gstep = gstep[i];
    }
}

// Rebuilds the internal list in ascending external order. For example, with variables 2 and 5,
// nexofi is {2,5}, niofex[2] is 1, niofex[5] is 2, and every other niofex entry is 0.
void Session::Engine::relist() {
    nexofi.clear();
    niofex.fill(0);
    for (int k = 1; k <= MAXEXT; ++k)
        if (p[k].kind == Kind::Variable) {
            nexofi.push_back(k);
            // niofex holds 1-based positions, so 0 can mean "not variable"; callers subtract 1 to
            // index x or V.
            niofex[k] = static_cast<int>(nexofi.size());
        }
    npar = static_cast<int>(nexofi.size());
    x.assign(npar, 0.0); xt.assign(npar, 0.0); dirin.assign(npar, 0.0);
    werr.assign(npar, 0.0); grd.assign(npar, 0.0); g2.assign(npar, 0.0);
    gstep.assign(npar, 0.0);
    for (int i = 0; i < npar; ++i) {
        const ExtPar& e = p[nexofi[i]];
        x[i] = e.xint;
        xt[i] = e.xint;
        dirin[i] = e.dirin;
        werr[i] = e.werr;
        grd[i] = e.grd;
        g2[i] = e.g2;
        gstep[i] = e.gstep;
    }
    // V is zeroed only when its size changes; at the same size its old contents stay, and fix
    // overwrites it afterwards.
    if (V.rows() != npar) V = Eigen::MatrixXd::Zero(npar, npar);
}

// A bounded parameter maps through a sine onto [alim, blim]. With limits 0 and 10, xi = 0 gives 5
// and xi = pi/2 gives 10.
double Session::Engine::int2ext(int k, double xi) const {
    const ExtPar& e = p[k];
    if (!e.lim) return xi;
    return e.alim + 0.5 * (std::sin(xi) + 1.0) * (e.blim - e.alim);
}

// This is the derivative of int2ext with respect to xi. With limits 0 and 10 at xi = 0 it is 5,
// and it falls to 0 at ±pi/2.
double Session::Engine::dxdi(int k, double xi) const {
    const ExtPar& e = p[k];
    if (!e.lim) return 1.0;
    return 0.5 * std::cos(xi) * (e.blim - e.alim);
}

// External -> internal value of parameter k.  A value at or beyond a limit
// is put at the internal clamp and U is moved to match, with a warning.
double Session::Engine::pint(double pexti, int k, bool* warned_out) {
    ExtPar& e = p[k];
    if (warned_out) *warned_out = false;
    if (!e.lim) return pexti;
    // yy maps alim to -1 and blim to +1. With limits 0 and 10, an external 7.5 gives yy = 0.5 and
    // an internal value asin(0.5) = 0.5236.
    double yy = 2.0 * (pexti - e.alim) / (e.blim - e.alim) - 1.0;
    double yy2 = yy * yy;
    // Values whose yy² lies within epsma2 of 1 are treated as at the limit, so asin is never taken
    // near its vertical slope.
    if (yy2 < 1.0 - epsma2) return std::asin(yy);
    double a = yy < 0.0 ? vlimlo : vlimhi;
    const char* which = yy < 0.0 ? "LOWER" : "UPPER";
    std::string text;
    // yy² above 1 means the value was outside the limits, e.g. 12 in [0,10] gives yy = 1.4. A yy²
    // between 1 - epsma2 and 1 means it sits on a limit.
    if (yy2 > 1.0)
        text = "VARIABLE" + ifield(k, 3) + " BROUGHT BACK INSIDE LIMITS.";
    else
        text = "VARIABLE" + ifield(k, 3) + " IS AT ITS " + which + " ALLOWED LIMIT.";
    warn(cfrom, text);
    if (warned_out) *warned_out = true;
    return a;
}

void Session::Engine::internal_from_u(int k) {
    ExtPar& e = p[k];
    bool moved = false;
    e.xint = pint(e.u, k, &moved);
    // Only a clamped value changes u, which becomes the external image of the clamp. For example,
    // 12 in [0,10] becomes slightly under 10, so u and xint describe the same point.
    if (moved) e.u = int2ext(k, e.xint);
}

namespace {
// Internal value without side effects (for step conversions).
double quiet_internal(const ExtPar& e, double u, double vlim) {
    // This follows the same mapping as pint, but with no epsma2 band and no message; yy at or past
    // ±1 saturates at ±vlim.
    if (!e.lim) return u;
    double yy = 2.0 * (u - e.alim) / (e.blim - e.alim) - 1.0;
    if (yy >= 1.0) return vlim;
    if (yy <= -1.0) return -vlim;
    return std::max(-vlim, std::min(vlim, std::asin(yy)));
}
}  // namespace

void Session::Engine::exin_all() {
    for (int i = 0; i < npar; ++i) p[nexofi[i]].u = int2ext(nexofi[i], x[i]);
}

// Steps of a newly defined variable parameter from its external step w.
static void init_steps(Session::Engine& en, int k, double w) {
    ExtPar& e = en.p[k];
    double x0 = e.xint;
    double din = w;
    if (e.lim) {
        double xp = quiet_internal(e, e.u + w, en.vlimhi);
        double xm = quiet_internal(e, e.u - w, en.vlimhi);
        // The internal step is the mean internal distance to u ± w. For example, in [0,10] with u
        // = 5 and w = 1, yy is ±0.2, giving asin ±0.2014 and din = 0.2014. If both ends clamp onto
        // x0, din is 0 and w is used instead.
        din = 0.5 * (std::fabs(xp - x0) + std::fabs(xm - x0));
        if (din <= 0.0) din = w;
    }
    e.dirin = din;
    e.werr = w;
    // This is the curvature of a parabola that rises by UP over one step din.
    e.g2 = 2.0 * en.up / (din * din);
    e.grd = e.g2 * din;
    double gs = std::max(8.0 * en.epsma2 * std::fabs(x0), 0.1 * din);
    // From define, reset_function has just made AMIN undefined, so only the first gstep formula
    // applies there.
    if (en.amin != UNDEFI && en.up > 0.0)
        gs = std::max(8.0 * en.epsma2 * std::fabs(x0),
                      din * std::sqrt(std::fabs(en.epsma2 * (en.amin + en.up) / en.up)));
    // For a bounded parameter the step is stored negative, and its magnitude is at most 0.5.
    if (e.lim) gs = -std::min(gs, 0.5);
    e.gstep = gs;
}

bool Session::Engine::define(int k, const std::string& name_in, double uk, double wk,
                             double a, double b) {
    if (k < 1 || k > MAXEXT) {
        line(" MINUIT USER ERROR.  PARAMETER NUMBER IS" + ifield(k, 11));
        line("        ALLOWED RANGE IS ONE TO" + ifield(MAXEXT, 4));
        return false;
    }
    std::string name = name_in;
    if (rtrim_copy(name).empty()) name = "PARAM " + std::to_string(k);
    name.resize(10, ' ');

    // A step of zero, a negative step or NaN makes the parameter a constant. Limits of 0 and 0
    // mean unbounded.
    bool variable = wk > 0.0;
    bool limits = !(a == 0.0 && b == 0.0);
    if (variable && limits && a == b) {
        line(" USER ERROR IN MINUIT PARAMETER");
        line(" DEFINITION");
        line(" UPPER AND LOWER LIMITS EQUAL.");
        return false;
    }
    int nvar = 0;
    for (int j = 1; j <= MAXEXT; ++j)
        if (j != k && p[j].kind == Kind::Variable) ++nvar;
    // The count leaves out k itself. A parameter that was fixed is exempt, since it is fixed again
    // below and adds no variable.
    if (variable && p[k].kind != Kind::Fixed && nvar >= MAXINT) {
        line(" MINUIT USER ERROR.   TOO MANY VARIABLE PARAMETERS.");
        line(" THIS VERSION OF MINUIT DIMENSIONED FOR" + ifield(MAXINT, 4));
        return false;
    }
    if (variable && limits && a > b) {
        warn("PARAMETR", "PARAMETER" + ifield(k, 3) + " LIMITS WERE REVERSED.");
        std::swap(a, b);
    }
    if (variable && limits && b - a > 1.0e7)
        warn("PARAMETR", "LIMITS ON PARAM" + ifield(k, 3) + " TOO FAR APART.");

    // The other variables' working values are saved to their slots before the relist below reloads
    // them.
    flush_internal();
    bool was_fixed = p[k].kind == Kind::Fixed;
    // Taking k out of the stack lets the re-fix below push it once, without a duplicate entry.
    if (was_fixed) fixstack.erase(std::remove(fixstack.begin(), fixstack.end(), k), fixstack.end());

    if (iprint >= 0) {
        std::string l = " " + ifield(k, 5) + " '" + name + "' " + gfield(uk, 13, 5);
        if (!variable)
            l += "  constant";
        else if (!limits)
            l += gfield(wk, 13, 5) + "     no limits";
        else
            l += gfield(wk, 13, 5) + "  " + gfield(a, 13, 5) + gfield(b, 13, 5);
        line(rtrim_copy(l));
    }

    ExtPar& e = p[k];
    e = ExtPar{};
    e.name = name;
    e.u = uk;
    if (!variable) {
        e.kind = Kind::Constant;
        e.xint = uk;
    } else {
        e.kind = Kind::Variable;
        e.lim = limits;
        e.alim = limits ? a : 0.0;
        e.blim = limits ? b : 0.0;
        if (limits) {
            // The message separates a start outside the limits from one exactly on a limit;
            // internal_from_u then clamps it.
            if (uk <= a || uk >= b)
                warn("PARAMETR", uk < a || uk > b
                                     ? "STARTING VALUE OUTSIDE LIMITS."
                                     : "STARTING VALUE IS AT LIMIT.");
            internal_from_u(k);
        } else {
            e.xint = uk;
        }
        reset_function();
        init_steps(*this, k, wk);
    }
    // This runs for constants too, so any definition invalidates the current minimum.
    reset_function();
    relist();
    // reset_function left isw2 at 0, so this quiet re-fix drops the covariance rather than
    // conditioning it.
    if (was_fixed && e.kind == Kind::Variable) fix(k, true);
    cfrom = "PARAMETR";
    return true;
}

// Parabolic errors from V and the global correlation coefficients.
void Session::Engine::werr_update() {
    for (int i = 0; i < npar; ++i) {
        int k = nexofi[i];
        if (isw2 >= 1) {
            // For example, UP = 1 and V(i,i) = 0.04 give an internal error of 0.2.
            double d = std::sqrt(std::fabs(V(i, i)) * up);
            if (p[k].lim) {
                double al = p[k].alim, ba = p[k].blim - al;
                double u = int2ext(k, x[i]);
                double du1 = al + 0.5 * (std::sin(x[i] + d) + 1.0) * ba - u;
                double du2 = al + 0.5 * (std::sin(x[i] - d) + 1.0) * ba - u;
                // Past one radian the sine folds back, so the upper excursion is taken as the
                // whole range.
                if (d > 1.0) du1 = ba;
                d = 0.5 * (std::fabs(du1) + std::fabs(du2));
            }
            werr[i] = d;
        }
        // With no covariance, werr keeps its earlier value and is only copied to the slot.
        p[k].werr = werr[i];
    }
    for (int i = 0; i < npar; ++i) p[nexofi[i]].globcc = 0.0;
    if (isw2 >= 2 && npar > 0) {
        Eigen::MatrixXd vi = V;
        if (invert(vi)) {
            for (int i = 0; i < npar; ++i) {
                double denom = V(i, i) * vi(i, i);
                double g = 0.0;
                // For example, V(i,i) = 4 and an inverse element of 0.5 give denom 2 and a global
                // correlation of sqrt(0.5) = 0.707. A denom of 1 or less gives 0.
                if (denom > 1.0) g = std::sqrt(1.0 - 1.0 / denom);
                p[nexofi[i]].globcc = g;
            }
        }
    }
}

// Whether parameter k exists and is not a constant (fix and release alike);
// lists why not unless quiet.
bool Session::Engine::fixable(int k, bool quiet) {
    if (k < 1 || k > MAXEXT || p[k].kind == Kind::Undefined) {
        if (!quiet) line(" PARAMETER" + ifield(k, 4) + " IS UNDEFINED.  IGNORED.");
        return false;
    }
    if (p[k].kind == Kind::Constant) {
        if (!quiet) line(" PARAMETER" + ifield(k, 4) + " IS CONSTANT.   IGNORED.");
        return false;
    }
    return true;
}

bool Session::Engine::fix(int k, bool quiet) {
    if (!fixable(k, quiet)) return false;
    if (p[k].kind == Kind::Fixed) {
        if (!quiet) line(" PARAMETER" + ifield(k, 4) + " ALREADY FIXED. IGNORED.");
        return false;
    }
    if (static_cast<int>(fixstack.size()) >= MAXINT) {
        if (!quiet) line(" MINUIT CANNOT FIX PARAMETER" + ifield(k, 4) + " MAXIMUM NUMBER WHICH CAN BE FIXED IS" + ifield(MAXINT, 4));
        return false;
    }
    // This is the parameter's 0-based row in V; it must be read before relist renumbers the
    // parameters.
    int i = niofex[k] - 1;
    flush_internal();
    // Condition the matrix on the fixed parameter.
    Eigen::MatrixXd red;
    // The reduced matrix is the conditional covariance of the rest, V(r,c) - V(r,i) V(i,c) /
    // V(i,i). For example, [[4,2],[2,3]] with row 0 fixed leaves 3 - 2*2/4 = 2.
    bool keep = isw2 > 0 && V(i, i) > 0.0;
    if (keep) {
        int n = npar - 1;
        red.resize(n, n);
        double vii = V(i, i);
        for (int r = 0, rr = 0; r < npar; ++r) {
            if (r == i) continue;
            for (int c = 0, cc = 0; c < npar; ++c) {
                if (c == i) continue;
                red(rr, cc) = V(r, c) - V(r, i) * V(i, c) / vii;
                ++cc;
            }
            ++rr;
        }
    }
    // The reduced matrix was built with the old numbering, because relist shrinks npar and zeroes
    // V.
    p[k].kind = Kind::Fixed;
    fixstack.push_back(k);
    relist();
    if (keep) {
        V = red;
        isw2 = std::min(isw2, 1);
        dcovar = std::max(dcovar, 0.5);
    } else {
        isw2 = 0;
    }
    // MINOS errors of every parameter are cleared, because they referred to the old set of
    // variables.
    for (int j = 1; j <= MAXEXT; ++j) {
        p[j].erp = 0.0;
        p[j].ern = 0.0;
    }
    return true;
}

bool Session::Engine::release(int k, bool quiet) {
    if (!fixable(k, quiet)) return false;
    if (p[k].kind == Kind::Variable) {
        if (!quiet) line(" PARAMETER" + ifield(k, 4) + " ALREADY VARIABLE. IGNORED.");
        return false;
    }
    if (npar >= MAXINT) {
        if (!quiet) line(" MINUIT USER ERROR.   TOO MANY VARIABLE PARAMETERS.");
        return false;
    }
    flush_internal();
    fixstack.erase(std::remove(fixstack.begin(), fixstack.end(), k), fixstack.end());
    ExtPar& e = p[k];
    e.kind = Kind::Variable;
    // The saved error becomes the new step.
    double w = e.werr > 0.0 ? e.werr : std::fabs(e.dirin);
    if (w > 0.0) {
        double din = w;
        // An external step becomes internal through dxdi, with a floor of 1e-30 so a parameter on
        // its limit does not divide by zero. For example, in [0,10] at xint 0 an error of 0.5
        // gives 0.1. The result is capped at one radian.
        if (e.lim) din = std::fabs(w / std::max(std::fabs(dxdi(k, e.xint)), 1e-30));
        if (e.lim) din = std::min(din, 1.0);
        e.dirin = din;
    }
    relist();
    isw2 = 0;
    // Releasing discards the covariance whatever relist kept, and the fit counts as not converged.
    V = Eigen::MatrixXd::Zero(npar, npar);
    edm = BIGEDM;
    isw4 = 0;
    dcovar = 1.0;
    if (!quiet && iprint >= 1)
        line(std::string(20, ' ') + "PARAMETER" + ifield(k, 4) + ", " + rtrim_copy(e.name) +
             " RESTORED TO VARIABLE.");
    return true;
}

namespace {
// A number of a parameter card as it was typed: the shortest form that
// reads back the same ("1e+308", "1.4e-45").
std::string card_number(double v) {
    char buf[32];
    // 32 chars hold any shortest round-trip form of a double, which is at most 24 chars.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// What is wrong with one number of a card, or empty.
std::string number_fault(const char* what, double v, bool beyond_too) {
    const double a = std::fabs(v);
    const char* why = nullptr;
    // The negated test also reports NaN and infinities. Zero is never a fault, and a nonzero value
    // under the smallest normal float is reported even when beyond_too is false.
    if (beyond_too && !(a <= std::numeric_limits<float>::max()))
        why = " is beyond single precision";
    else if (a != 0.0 && a < std::numeric_limits<float>::min())
        why = " is below the smallest normal number of single precision (1.17549435e-38)";
    return why ? std::string("its ") + what + " " + card_number(v) + why : std::string();
}
}  // namespace

// The first fault found is returned, in the order lower limit, upper limit, step, value. Only a
// too-small step is checked unless every_number is given, and a constant's value is checked only
// then.
std::string card_fault(const ParamInfo& p, CardCheck which) {
    const bool every = which == CardCheck::every_number;
    std::string why;
    if (p.kind == ParamInfo::Variable) {
        if (every && p.limited) {
            if (why = number_fault("lower limit", p.lower, true); !why.empty()) return why;
            if (why = number_fault("upper limit", p.upper, true); !why.empty()) return why;
        }
        if (why = number_fault("step", p.error, every); !why.empty()) return why;
    }
    if (every) why = number_fault("value", p.value, true);
    return why;
}

void check_parameter_cards(const Session& s, CardCheck which) {
    for (int k = 1; k <= MAXEXT; ++k) {
        const ParamInfo p = s.param(k);
        if (p.kind == ParamInfo::Undefined) continue;
        // Stops at the first defined parameter whose card has a fault.
        if (const std::string why = card_fault(p, which); !why.empty())
            korva::error_stop("  *** ERROR! value out of range on the card of parameter " + std::to_string(k) + " '" +
                              p.name + "': " + why);
    }
}

void run_to_end(Session& s) {
    // Only a Return ending hands control back to the caller.
    switch (s.run()) {
        case Ending::Return: break;
        case Ending::Fatal: korva::error_stop(s.fatal_message());
        default: korva::normal_stop();
    }
}

}  // namespace korva::minuit
