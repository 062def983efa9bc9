// MINOS, SIMPLEX, MINIMIZE, IMPROVE, SEEK and the gradient check.
#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "common/constants.h"
#include "minuit/src/engine.h"

namespace korva::minuit {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
// The internal variable of a bounded parameter maps through a sine: one
// period, 2 pi, is the largest useful step along it.
constexpr double kTwoPi = korva::constants::kTwoPi;

// Everything MINOS and IMPROVE put back after their excursions.
struct Saved {
    std::vector<double> x, dirin, werr, grd, g2, gstep;
    Eigen::MatrixXd V;
    double amin, edm, dcovar;
    int isw2, isw4, istrat, iprint;
    std::array<double, MAXEXT + 1> u, erp, ern;
};

Saved save(const Session::Engine& e) {
    Saved s{e.x, e.dirin, e.werr, e.grd, e.g2, e.gstep, e.V, e.amin, e.edm, e.dcovar,
            e.isw2, e.isw4, e.istrat, e.iprint, {}, {}, {}};
    for (int k = 1; k <= MAXEXT; ++k) {
        s.u[k] = e.p[k].u;
        s.erp[k] = e.p[k].erp;
        s.ern[k] = e.p[k].ern;
    }
    return s;
}

void restore(Session::Engine& e, const Saved& s) {
    e.x = s.x; e.dirin = s.dirin; e.werr = s.werr; e.grd = s.grd; e.g2 = s.g2;
    e.gstep = s.gstep; e.V = s.V; e.amin = s.amin; e.edm = s.edm; e.dcovar = s.dcovar;
    e.isw2 = s.isw2; e.isw4 = s.isw4; e.istrat = s.istrat; e.iprint = s.iprint;
    for (int k = 1; k <= MAXEXT; ++k) {
        e.p[k].u = s.u[k];
        e.p[k].erp = s.erp[k];
        e.p[k].ern = s.ern[k];
    }
    e.exin_all();
    e.flush_internal();
}

// Puts the engine back where an excursion (MINOS's profile, IMPROVE's
// search) started, also when the user function throws out of it, so that
// the engine is left as it was before the excursion: the parameter MINOS
// fixed is released, strategy, print level and the inner flag are put back,
// and the saved point restored.  MINOS leaves it to the guard on every way
// out; IMPROVE disarms it to keep a new minimum or to restore by itself.
struct ExcursionGuard {
    Session::Engine& e;
    const Saved& s0;
    int fixed_k = 0;  // the parameter fixed for the excursion, 0 none
    int istrat, iprint;
    bool inner;
    bool armed = true;
    ExcursionGuard(Session::Engine& eng, const Saved& saved)
        : e(eng), s0(saved), istrat(eng.istrat), iprint(eng.iprint), inner(eng.inner) {}
    ExcursionGuard(const ExcursionGuard&) = delete;
    ExcursionGuard& operator=(const ExcursionGuard&) = delete;
    ~ExcursionGuard() {
        if (!armed) return;
        e.inner = inner;
        e.istrat = istrat;
        e.iprint = iprint;
        if (fixed_k > 0) e.release(fixed_k, true);
        restore(e, s0);
    }
};
}  // namespace

// ---------------------------------------------------------------------------
// MINOS
//
// One side of one parameter k is found as the crossing of the profile
// F_min(a) = AMIN + UP, where the parameter is held at u1 + a (u1 - u0) and
// the others minimised.  Its steps: the start (first step u1, the limit
// that caps a), the profile points, the crossing search that brackets the
// crossing and closes in on it, and the way back to the point before.

namespace {
using MinosRun = Session::Engine::MinosRun;
// Relative tolerance on a for the crossing.
constexpr double kMinosTolA = 0.01;

// The points nearest the crossing on each side: below, the largest a with
// F below the aim; above, the smallest a beyond it with F at or above the
// aim (or not finite).  -1 where there is none.
void minos_bracket(const MinosRun& r, int& below, int& above) {
    const std::vector<double>& as = r.as;
    const std::vector<double>& fs = r.fs;
    below = -1;
    above = -1;
    for (size_t j = 0; j < as.size(); ++j) {
        if (!std::isfinite(fs[j])) {
            if (above < 0 || as[j] < as[above]) above = static_cast<int>(j);
            continue;
        }
        if (fs[j] < r.aim) {
            if (below < 0 || as[j] > as[below]) below = static_cast<int>(j);
        }
    }
    for (size_t j = 0; j < as.size(); ++j) {
        if (std::isfinite(fs[j]) && fs[j] >= r.aim && below >= 0 && as[j] > as[below]) {
            if (above < 0 || as[j] < as[above]) above = static_cast<int>(j);
        }
    }
}

// Inside a bracket: the secant, or the root of the parabola through the
// bracket and the nearest third point.  True when the crossing is found
// (anext is it); else anext is the next point, strictly inside.
bool minos_in_bracket(const MinosRun& r, int below, int above, double& anext) {
    const std::vector<double>& as = r.as;
    const std::vector<double>& fs = r.fs;
    const double aim = r.aim;
    size_t last = as.size() - 1;
    double ab = as[below], aa = as[above];
    double width = aa - ab;
    double fb = fs[below], fa = fs[above];
    int third = -1;
    double bestd = kInf;
    for (size_t j = 0; j < as.size(); ++j) {
        if (static_cast<int>(j) == below || static_cast<int>(j) == above) continue;
        if (!std::isfinite(fs[j])) continue;
        double d = std::min(std::fabs(as[j] - ab), std::fabs(as[j] - aa));
        if (d < bestd && std::fabs(as[j] - ab) > 1e-12 && std::fabs(as[j] - aa) > 1e-12) {
            bestd = d;
            third = static_cast<int>(j);
        }
    }
    anext = 0.0;
    if (std::isfinite(fa)) {
        anext = ab + (aim - fb) * width / (fa - fb);  // secant
        if (third >= 0) {
            double x1 = ab, x2 = aa, x3 = as[third];
            double y1 = fb - aim, y2 = fa - aim, y3 = fs[third] - aim;
            double d12 = x1 - x2, d13 = x1 - x3, d23 = x2 - x3;
            double c2 = y1 / (d12 * d13) - y2 / (d12 * d23) + y3 / (d13 * d23);
            double c1 = (y1 - y2) / d12 - c2 * (x1 + x2);
            double c0 = y1 - c1 * x1 - c2 * x1 * x1;
            if (c2 != 0.0) {
                double disc = c1 * c1 - 4.0 * c2 * c0;
                if (disc >= 0.0) {
                    double sq = std::sqrt(disc);
                    double r1 = (-c1 + sq) / (2.0 * c2), r2 = (-c1 - sq) / (2.0 * c2);
                    // the root where the slope is positive
                    double root = (2.0 * c2 * r1 + c1) > 0.0 ? r1 : r2;
                    if (root > ab && root < aa) anext = root;
                }
            }
        }
    } else {
        anext = 0.5 * (ab + aa);
    }
    double tol = kMinosTolA * std::max(1.0, std::fabs(anext));
    bool lastgood = std::isfinite(fs[last]) && std::fabs(fs[last] - aim) < r.tlf;
    if (lastgood || width < tol) return true;
    // keep the new point strictly inside the bracket
    double margin = 0.02 * width;
    anext = std::clamp(anext, ab + margin, aa - margin);
    return false;
}

// All points below the aim: extrapolate upwards (it: the search's cycle).
double minos_upwards(const MinosRun& r, int below, int it) {
    const std::vector<double>& as = r.as;
    const std::vector<double>& fs = r.fs;
    int j2 = -1;
    for (size_t j = 0; j < as.size(); ++j)
        if (static_cast<int>(j) != below && std::isfinite(fs[j]) && (j2 < 0 || as[j] > as[j2]))
            j2 = static_cast<int>(j);
    double slope = 0.0;
    if (j2 >= 0 && as[j2] != as[below]) slope = (fs[below] - fs[j2]) / (as[below] - as[j2]);
    double amx = *std::max_element(as.begin(), as.end());
    double anext;
    if (slope > 0.0)
        anext = as[below] + (r.aim - fs[below]) / slope;
    else
        anext = amx + 0.2 * static_cast<double>(it + 1);
    anext = std::min(anext, amx + 1.0);
    if (anext > r.amax) anext = r.amax;
    return anext;
}

// All points above the aim: go back towards the minimum.
double minos_downwards(const MinosRun& r) {
    const std::vector<double>& as = r.as;
    const std::vector<double>& fs = r.fs;
    double amn = *std::min_element(as.begin(), as.end());
    double anext = std::max(amn - 1.0, -1.0 + 1e-3);
    int j1 = -1, j2 = -1;
    for (size_t j = 0; j < as.size(); ++j) {
        if (!std::isfinite(fs[j])) continue;
        if (j1 < 0 || as[j] < as[j1]) { j2 = j1; j1 = static_cast<int>(j); }
        else if (j2 < 0 || as[j] < as[j2]) j2 = static_cast<int>(j);
    }
    if (j1 >= 0 && j2 >= 0 && as[j2] != as[j1]) {
        double slope = (fs[j2] - fs[j1]) / (as[j2] - as[j1]);
        if (slope > 0.0) {
            double t = as[j1] + (r.aim - fs[j1]) / slope;
            anext = std::max(t, amn - 1.0);
        }
    }
    return anext;
}
}  // namespace

// Step 1: the first step u1 and the largest a before the parameter's limit.
// False when that step is too small to take (the parameter sits at its
// limit on this side).
bool Session::Engine::minos_start(MinosRun& r, int k, int sgn, long maxcalls) {
    r.k = k;
    r.maxcalls = maxcalls;
    r.amin0 = amin;
    r.aim = r.amin0 + up;
    r.tlf = 0.01 * up;
    const int i = niofex[k] - 1;
    r.i = i;
    const double u0 = p[k].u;
    double wk = werr[i];
    if (!(wk > 0.0)) wk = std::fabs(dirin[i]) > 0.0 ? std::fabs(dirin[i]) : 1.0;
    r.wk = wk;
    // Expected internal shift of the other parameters per error step.
    r.xdev.assign(static_cast<size_t>(npar), 0.0);
    if (isw2 >= 1 && V(i, i) > 0.0)
        for (int j = 0; j < npar; ++j) r.xdev[j] = V(j, i) * std::sqrt(up / V(i, i));
    double lo = p[k].lim ? p[k].alim : u0 - 100.0 * wk;
    double hi = p[k].lim ? p[k].blim : u0 + 100.0 * wk;
    double bound = sgn > 0 ? hi : lo;
    double u1 = u0 + sgn * wk;
    if (sgn > 0) u1 = std::min(u1, hi);
    else u1 = std::max(u1, lo);
    r.u1 = u1;
    r.delta = u1 - u0;
    if (std::fabs(r.delta) <= epsma2 * (std::fabs(u0) + wk)) return false;
    r.amax = (bound - u1) / r.delta;
    r.x0 = x;
    r.ext_of_int = nexofi;
    r.best_f = r.amin0;
    r.best_u = u0;
    return true;
}

// Step 2: one profile point, F minimised over the others with the
// parameter at u1 + a delta; a lower minimum than the start is remembered.
double Session::Engine::minos_profile(MinosRun& r, double a) {
    const int k = r.k;
    double uk = r.u1 + a * r.delta;
    p[k].u = uk;
    std::vector<double> xs(npar);
    if (r.xlast.empty()) {
        for (int j = 0, jj = 0; j < static_cast<int>(r.ext_of_int.size()); ++j) {
            if (j == r.i) continue;
            xs[jj++] = r.x0[j] + (r.delta * (1.0 + a) / r.wk) * r.xdev[j];
        }
        for (int jj = 0; jj < npar; ++jj) {
            int kk = nexofi[jj];
            if (p[kk].lim) xs[jj] = std::clamp(xs[jj], vlimlo, vlimhi);
        }
    } else {
        xs = r.xlast;
    }
    x = xs;
    amin = UNDEFI;
    long left = r.maxcalls - (nfcn - r.start);
    if (npar > 0) {
        amin = eval(x);
        if (left > 0 && std::isfinite(amin)) migrad(std::max(left, 1L), 0.05 * up);
    } else {
        amin = eval(x);
    }
    r.xlast = x;
    if (amin < r.best_f - 0.01 * up) {
        r.best_f = amin;
        r.best_x = x;
        r.best_u = uk;
        r.best_set = true;
    }
    r.as.push_back(a);
    r.fs.push_back(amin);
    return amin;
}

// Step 3: the crossing search on F_min(a) = aim, from a = 0 and a first
// guess from the curvature, then bracketing and closing in.
void Session::Engine::minos_cross(MinosRun& r) {
    double f0 = minos_profile(r, 0.0);
    if (r.best_set) return;
    double a1;
    double df = std::max(f0 - r.amin0, 0.1 * up);
    a1 = std::sqrt(up / df) - 1.0;
    a1 = std::clamp(a1, -0.5, 1.0);
    if (std::isfinite(f0) && std::fabs(f0 - r.aim) < r.tlf * 0.1) {
        r.across = 0.0;
        r.found = true;
    } else {
        if (a1 > r.amax) a1 = r.amax;
        minos_profile(r, a1);
    }
    for (int it = 0; !r.found && it < 15 && !r.best_set; ++it) {
        if (!(nfcn - r.start < r.maxcalls)) {
            r.calllimit = true;
            break;
        }
        int below = -1, above = -1;
        minos_bracket(r, below, above);
        double anext;
        if (below >= 0 && above >= 0) {
            if (minos_in_bracket(r, below, above, anext)) {
                r.across = anext;
                r.found = true;
                break;
            }
        } else if (below >= 0) {
            if (r.as[below] >= r.amax - 1e-12) {
                r.atlimit = true;
                break;
            }
            anext = minos_upwards(r, below, it);
        } else {
            anext = minos_downwards(r);
        }
        minos_profile(r, anext);
    }
}

// Step 4, after a lower minimum: the engine is left at that point.
void Session::Engine::minos_new_minimum(const MinosRun& r) {
    const int k = r.k;
    p[k].u = r.best_u;
    p[k].xint = pint(r.best_u, k);
    for (int j = 0, jj = 0; j < npar; ++j) {
        if (nexofi[j] == k) x[j] = p[k].xint;
        else x[j] = r.best_x[jj++];
    }
    amin = r.best_f;
    exin_all();
    flush_internal();
}

// One side of one parameter: the MINOS error, or why there is none.  When a
// lower minimum turned up the engine is left at that point; otherwise it is
// back where it was, put back by the excursion guard alone.
Session::Engine::MinosResult Session::Engine::minos_one(int k, int sgn, long maxcalls) {
    using Side = MinosResult::Status;
    const Saved s0 = save(*this);
    MinosRun r;
    if (!minos_start(r, k, sgn, maxcalls)) return {Side::AtLimit, UNDEFI};
    {
        // Fix the parameter; the others follow the conditioned matrix.  The
        // guard puts everything back when the search ends, however it ends.
        ExcursionGuard guard(*this, s0);
        fix(k, true);
        guard.fixed_k = k;
        istrat = std::max(istrat - 1, 0);
        iprint = -1;
        inner = true;
        r.start = nfcn;
        minos_cross(r);
    }
    if (r.best_set) {
        minos_new_minimum(r);
        return {Side::NewMinimum, 0.0};
    }
    if (r.atlimit) return {Side::AtLimit, UNDEFI};
    if (r.calllimit) return {Side::CallLimit, 0.0};
    if (!r.found) return {Side::NoCrossing, 0.0};
    return {Side::Valid, r.delta * (1.0 + r.across)};
}

// Before the errors: a minimum, a covariance matrix from HESSE, and at the
// worst a diagonal one from the second derivatives.
void Session::Engine::minos_prepare() {
    if (isw4 < 1) {
        if (iprint >= 0) line(" FUNCTION MUST BE MINIMIZED BEFORE CALLING MINOS");
        std::string f = cfrom;
        long fr = nfcnfr;
        cfrom = "MIGRAD  ";
        migrad(200 + 100 * npar + 5 * npar * npar, 0.1 * up);
        cfrom = f;
        nfcnfr = fr;
    }
    if (isw2 < 3) {
        hesse();
        werr_update();
    }
    if (isw2 < 1) {
        warn("MINOS", "NO COVARIANCE MATRIX. USING A DIAGONAL ONE.");
        V = Eigen::MatrixXd::Zero(npar, npar);
        for (int i = 0; i < npar; ++i) V(i, i) = 2.0 / (g2[i] > 0.0 ? g2[i] : 1.0);
        isw2 = 1;
    }
}

// The parameters asked for (all variable ones when none are named); a number
// that is not a variable parameter is skipped with a message.
std::vector<int> Session::Engine::minos_parameters(const std::vector<int>& which_in) {
    if (which_in.empty()) return nexofi;
    std::vector<int> which;
    for (int k : which_in) {
        if (k < 1 || k > MAXEXT || p[k].kind != Kind::Variable) {
            line(" PARAMETER NUMBER" + ifield(k, 3) + " NOT VARIABLE. IGNORED.");
            continue;
        }
        which.push_back(k);
    }
    return which;
}

// One side of parameter k: its error is stored (UNDEFI at the limit, 0 when
// none was found), a side without one is named, and the side is counted
// good or bad.  False when a lower minimum turned up instead.
bool Session::Engine::minos_side(int k, int sgn, long maxcalls, MinosTally& tally) {
    using Side = MinosResult::Status;
    const MinosResult res = minos_one(k, sgn, maxcalls);
    if (res.status == Side::NewMinimum) return false;
    const bool has_error = res.status == Side::Valid || res.status == Side::AtLimit;
    (sgn > 0 ? p[k].erp : p[k].ern) = has_error ? res.error : 0.0;
    const char* why = nullptr;
    if (res.status == Side::AtLimit) why = ", EXCEEDS ITS LIMIT.";
    if (res.status == Side::CallLimit) why = ", COULD NOT BE FOUND IN THE ALLOWED CALLS.";
    if (res.status == Side::NoCrossing) why = ", HAS NO CROSSING.";
    if (why != nullptr)
        line(std::string(" THE ") + (sgn > 0 ? "POSITIVE" : "NEGATIVE") +
             " MINOS ERROR OF PARAMETER" + ifield(k, 3) + ", " + rtrim_copy(p[k].name) + why);
    if (has_error) ++tally.good;
    else ++tally.bad;
    return true;
}

// A lower minimum turned up: the status says so and the listing asks for a
// new minimisation.  True when MINOS has used too many calls to go on.
bool Session::Engine::minos_new_minimum_found(long total_start, int n0, long maxcalls) {
    cstatu = "NEW MINIMU";
    isw4 = 0;
    isw2 = std::min(isw2, 1);
    werr_update();
    if (iprint >= 0) {
        prin(4, amin);
        line(" ****************************************");
        line(" **  NEW MINIMUM FOUND.  GO BACK TO MINIMIZATION STEP.");
        line(" ****************************************");
    }
    return nfcn - total_start > 2L * (n0 + 1) * maxcalls;
}

void Session::Engine::minos(long maxcalls, const std::vector<int>& which_in) {
    if (npar <= 0) return;
    long total_start = nfcn;
    int n0 = npar;
    for (int round = 0; round < 4; ++round) {
        minos_prepare();
        MinosTally tally;
        bool newmin = false;
        for (int k : minos_parameters(which_in)) {
            newmin = !minos_side(k, 1, maxcalls, tally) || !minos_side(k, -1, maxcalls, tally);
            if (newmin) break;
        }
        if (newmin) {
            if (minos_new_minimum_found(total_start, n0, maxcalls)) {
                line(" TOO MANY FUNCTION CALLS. MINOS GIVES UP");
                return;
            }
            continue;  // MIGRAD then MINOS again
        }
        cstatu = tally.bad == 0 ? "SUCCESSFUL" : (tally.good == 0 ? "FAILURE   " : "PROBLEMS  ");
        exin_all();
        werr_update();
        if (iprint >= 0) prin(4, amin);
        if (iprint >= 2) matout(false, true);
        return;
    }
    line(" TOO MANY FUNCTION CALLS. MINOS GIVES UP");
}

// ---------------------------------------------------------------------------
// SIMPLEX

namespace {
// The moves of the highest vertex: reflection through the centroid of the
// others (alpha), expansion beyond it (gamma), contraction towards it (beta).
constexpr double kSimplexAlpha = 1.0, kSimplexBeta = 0.5, kSimplexGamma = 2.0;
// An expansion may go to the minimum of the parabola along the line of the
// highest vertex through the centroid, at rho from that vertex when rho is at
// least kSimplexRhoMin, and never beyond kSimplexRhoMax.
constexpr double kSimplexRhoMin = 4.0, kSimplexRhoMax = 8.0;
// rho of the reflected (p*) and the expanded (p**) point.
constexpr double kSimplexRho1 = 1.0 + kSimplexAlpha;
constexpr double kSimplexRho2 = kSimplexRho1 + kSimplexAlpha * kSimplexGamma;

using SimplexRun = Session::Engine::SimplexRun;

// The lowest and the highest vertex; a highest that is not finite counts as
// the highest, and the highest is never the lowest.
std::pair<int, int> simplex_low_high(const SimplexRun& r) {
    const std::vector<double>& Y = r.Y;
    int jl = 0, jh = 0;
    for (int j = 1; j <= r.n; ++j) {
        if (Y[j] < Y[jl]) jl = j;
        if (Y[j] > Y[jh] || !std::isfinite(Y[jh])) jh = j;
    }
    if (!(Y[jh] >= Y[jl])) jh = jl == 0 ? 1 : 0;
    return {jl, jh};
}

// The centroid of every vertex but the highest.
std::vector<double> simplex_centroid(const SimplexRun& r) {
    const int n = r.n;
    std::vector<double> c(n, 0.0);
    for (int j = 0; j <= n; ++j) {
        if (j == r.jh) continue;
        for (int i = 0; i < n; ++i) c[i] += r.P[j][i] / n;
    }
    return c;
}

void simplex_replace_highest(SimplexRun& r, const std::vector<double>& pt, double y) {
    r.P[r.jh] = pt;
    r.Y[r.jh] = y;
}
}  // namespace

// The first step along each axis: the parameter's error in internal units,
// else its last step, never below the rounding level of x.
void Session::Engine::simplex_axis_steps(SimplexRun& r) {
    for (int i = 0; i < r.n; ++i) {
        double c = std::fabs(dxdi(nexofi[i], x[i]));
        double d = c > 1e-12 ? werr[i] / c : werr[i];
        if (!(d > 0.0) || !std::isfinite(d)) d = std::fabs(dirin[i]) > 0 ? std::fabs(dirin[i]) : 0.1;
        r.dstep[i] = std::max(d, epsma2 * std::fabs(x[i]));
    }
}

// The vertex for axis i: from the best point so far (xb, fb), steps that
// grow while F falls and turn back shrinking while it does not; the vertex
// is the last trial point, and a better one becomes the best point.
void Session::Engine::simplex_axis_vertex(SimplexRun& r, int i, std::vector<double>& xb,
                                          double& fb) {
    double d = r.dstep[i];
    int success = 0, fail = 0;
    std::vector<double> trial = xb;
    double ftrial = fb;
    for (int it = 0; it < 12; ++it) {
        trial = xb;
        trial[i] = xb[i] + d;
        ftrial = eval(trial);
        if (ftrial < fb) {
            xb = trial;
            fb = ftrial;
            ++success;
            d *= 3.0;
            if (success >= 6) break;
        } else {
            if (success > 0) break;
            ++fail;
            d *= -0.4;
            if (fail >= 3) break;
        }
    }
    r.P[i] = trial;
    r.Y[i] = ftrial;
}

// The simplex around x: one vertex per axis, and the best point found on
// the way as the last vertex and the new x.
void Session::Engine::simplex_build(SimplexRun& r) {
    simplex_axis_steps(r);
    std::vector<double> xb = x;
    double fb = amin;
    for (int i = 0; i < r.n; ++i) simplex_axis_vertex(r, i, xb, fb);
    r.P[r.n] = xb;
    r.Y[r.n] = fb;
    x = xb;
    amin = fb;
}

// The reflection beat the lowest vertex: the expanded point p**, and the
// minimum of the parabola through the highest vertex, p* and p** when it
// lies far enough out; the best of them replaces the highest vertex.
void Session::Engine::simplex_expand(SimplexRun& r, const std::vector<double>& c,
                                     const std::vector<double>& pstar, double ystar) {
    const int n = r.n, jh = r.jh;
    std::vector<double> pstst(n);
    for (int i = 0; i < n; ++i) pstst[i] = kSimplexGamma * pstar[i] + (1.0 - kSimplexGamma) * c[i];
    double ystst = eval(pstst);
    // Parabola through p_h (rho 0), p* (rho1), p** (rho2).
    double y1 = (ystar - r.Y[jh]) * kSimplexRho2;
    double y2 = (ystst - r.Y[jh]) * kSimplexRho1;
    double rho = 0.5 * (kSimplexRho2 * y1 - kSimplexRho1 * y2) / (y1 - y2);
    if (std::isfinite(rho) && rho >= kSimplexRhoMin && std::isfinite(r.Y[jh])) {
        rho = std::min(rho, kSimplexRhoMax);
        std::vector<double> prho(n);
        for (int i = 0; i < n; ++i) prho[i] = rho * c[i] + (1.0 - rho) * r.P[jh][i];
        double yrho = eval(prho);
        if (yrho < r.Y[r.jl] && yrho < ystar && yrho < ystst) {
            simplex_replace_highest(r, prho, yrho);
            return;
        }
    }
    if (ystst < ystar) simplex_replace_highest(r, pstst, ystst);
    else simplex_replace_highest(r, pstar, ystar);
}

// Contraction of the highest vertex halfway towards the centroid.  When even
// that is worse, the simplex is rebuilt around its lowest vertex (false).
bool Session::Engine::simplex_contract(SimplexRun& r, const std::vector<double>& c) {
    const int n = r.n;
    std::vector<double> pstst(n);
    for (int i = 0; i < n; ++i) pstst[i] = kSimplexBeta * r.P[r.jh][i] + (1.0 - kSimplexBeta) * c[i];
    double ystst = eval(pstst);
    if (ystst > r.Y[r.jh]) {
        x = r.P[r.jl];
        amin = r.Y[r.jl];
        simplex_build(r);
        std::tie(r.jl, r.jh) = simplex_low_high(r);
        r.prev_spread = kInf;
        return false;
    }
    simplex_replace_highest(r, pstst, ystst);
    return true;
}

// One move of the highest vertex: the reflection, then the expansion when it
// beat the lowest vertex, or the contraction when it did not beat the highest
// (or is still the highest).  False when the simplex was rebuilt instead.
bool Session::Engine::simplex_move(SimplexRun& r) {
    const int n = r.n;
    const std::vector<double> c = simplex_centroid(r);
    std::vector<double> pstar(n);
    for (int i = 0; i < n; ++i) pstar[i] = (1.0 + kSimplexAlpha) * c[i] - kSimplexAlpha * r.P[r.jh][i];
    double ystar = eval(pstar);
    bool contract = false;
    if (ystar < r.Y[r.jl]) {
        simplex_expand(r, c, pstar, ystar);
    } else if (ystar < r.Y[r.jh]) {
        simplex_replace_highest(r, pstar, ystar);
        if (simplex_low_high(r).second == r.jh) contract = true;
    } else {
        contract = true;
    }
    return !contract || simplex_contract(r, c);
}

// After a move: the lowest vertex becomes x when it is better, the extent of
// the simplex along each axis the last step, its spread in F the EDM.
void Session::Engine::simplex_after_move(SimplexRun& r) {
    const int n = r.n;
    std::tie(r.jl, r.jh) = simplex_low_high(r);
    if (r.Y[r.jl] < amin) {
        amin = r.Y[r.jl];
        x = r.P[r.jl];
    }
    for (int i = 0; i < n; ++i) {
        double mn = r.P[0][i], mx = r.P[0][i];
        for (int j = 1; j <= n; ++j) { mn = std::min(mn, r.P[j][i]); mx = std::max(mx, r.P[j][i]); }
        dirin[i] = mx - mn;
    }
    edm = std::isfinite(r.Y[r.jh]) ? r.Y[r.jh] - r.Y[r.jl] : BIGEDM;
    if (edm == 0.0 && !r.zero_warned) {
        warn("SIMPLEX", "FUNCTION VALUE DOES NOT SEEM TO DEPEND ON ANY OF THE PARAMETERS");
        r.zero_warned = true;
    }
}

// The centroid of all vertices, kept when it is better than the best point.
void Session::Engine::simplex_try_centroid(const SimplexRun& r) {
    const int n = r.n;
    std::vector<double> c(n, 0.0);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i < n; ++i) c[i] += r.P[j][i] / (n + 1);
    double yc = eval(c);
    if (yc < amin) {
        amin = yc;
        x = c;
    }
}

void Session::Engine::simplex_finish(bool converged) {
    if (converged) {
        if (iprint >= 0 && !inner) line(" SIMPLEX MINIMIZATION HAS CONVERGED.");
        isw4 = 1;
        cstatu = "CONVERGED ";
    } else {
        if (iprint >= 0 && !inner) line(" SIMPLEX TERMINATES WITHOUT CONVERGENCE.");
        isw4 = -1;
        isw1 = 1;
        cstatu = "CALL LIMIT";
    }
    exin_all();
    werr_update();
    if (iprint >= 0 && !inner) prin(5, amin);
}

// Converged when the spread of F over the vertices stays below tol for two
// moves running.
void Session::Engine::simplex(long maxcalls, double tol) {
    if (npar <= 0) return;
    SimplexRun r;
    r.npfn = nfcn;
    r.n = npar;
    if (amin == UNDEFI || !std::isfinite(amin)) amin_at_x();
    if (iprint >= 0 && !inner)
        line(" START SIMPLEX MINIMIZATION.    CONVERGENCE WHEN EDM .LT." + efield(tol, 10, 2));
    r.P.assign(r.n + 1, std::vector<double>(r.n));
    r.Y.assign(r.n + 1, 0.0);
    r.dstep.assign(r.n, 0.0);
    simplex_build(r);
    r.prev_spread = kInf;
    std::tie(r.jl, r.jh) = simplex_low_high(r);
    edm = std::isfinite(r.Y[r.jh]) ? r.Y[r.jh] - r.Y[r.jl] : BIGEDM;
    while (nfcn - r.npfn < maxcalls) {
        double spread = std::isfinite(r.Y[r.jh]) ? r.Y[r.jh] - r.Y[r.jl] : kInf;
        if (spread < tol && r.prev_spread < tol) {
            r.converged = true;
            break;
        }
        r.prev_spread = spread;
        if (simplex_move(r)) simplex_after_move(r);
    }
    simplex_try_centroid(r);
    simplex_finish(r.converged);
}

void Session::Engine::minimize(long maxcalls, double tol) {
    long start = nfcn;
    migrad(maxcalls, tol);
    if (isw4 >= 1 || isw1 == 1) return;
    long left = maxcalls - (nfcn - start);
    if (left <= 0) return;
    if (iprint >= 0) line(" MIGRAD FAILED.  TRYING SIMPLEX.");
    simplex(left, tol);
    left = maxcalls - (nfcn - start);
    if (left <= 0) return;
    migrad(left, tol);
}

// ---------------------------------------------------------------------------
// Random numbers (portable multiplicative generator).

double Session::Engine::rand01() {
    long k = seed / 53668;
    seed = 40014 * (seed - k * 53668) - k * 12211;
    if (seed < 0) seed += 2147483563;
    return static_cast<double>(seed) * 4.656613e-10;
}

// ---------------------------------------------------------------------------
// IMPROVE: look for another minimum away from the current one.
//
// Each attempt starts a small simplex at a random point within two errors of
// the minimum and moves it on Y(x) = (F(x) - AMIN) / (x - x*)' W (x - x*),
// which is large near the known minimum x* and falls towards any other.  A
// point below the old minimum, or a simplex that has shrunk, ends the
// search; a point away from x* is then minimised with SIMPLEX.

// Y at xx, and F there in f.
double Session::Engine::improve_value(const ImproveRun& r, const std::vector<double>& xx,
                                      double& f) {
    const int n = r.n;
    f = eval(xx);
    double q = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) q += (xx[i] - r.xstar[i]) * r.W(i, j) * (xx[j] - r.xstar[j]);
    if (!std::isfinite(f)) return kInf;
    if (q <= 0.0) return kInf;
    return (f - r.amin0) / q;
}

// A random start within +-2 errors, and a simplex of +-1/2 error around it.
void Session::Engine::improve_start_simplex(ImproveRun& r) {
    const int n = r.n;
    r.P.assign(n + 1, std::vector<double>(n));
    r.Yv.assign(n + 1, 0.0);
    r.Fv.assign(n + 1, 0.0);
    for (int i = 0; i < n; ++i) r.P[n][i] = r.xstar[i] + 2.0 * (rand01() - 0.5) * 2.0 * r.sig[i];
    r.Yv[n] = improve_value(r, r.P[n], r.Fv[n]);
    for (int j = 0; j < n; ++j) {
        r.P[j] = r.P[n];
        r.P[j][j] += (rand01() - 0.5) * r.sig[j];
        r.Yv[j] = improve_value(r, r.P[j], r.Fv[j]);
    }
    r.found_lower = false;
    r.xfound.clear();
    r.ffound = kInf;
}

// The highest vertex moves: reflected through the centroid of the others,
// or, when that is no better, halfway towards it.
void Session::Engine::improve_move(ImproveRun& r, int jh) {
    const int n = r.n;
    std::vector<double> c(n, 0.0), pr(n);
    for (int j = 0; j <= n; ++j)
        if (j != jh)
            for (int i = 0; i < n; ++i) c[i] += r.P[j][i] / n;
    for (int i = 0; i < n; ++i) pr[i] = 2.0 * c[i] - r.P[jh][i];
    double fr;
    double yr = improve_value(r, pr, fr);
    if (!(yr < r.Yv[jh])) {
        for (int i = 0; i < n; ++i) pr[i] = 0.5 * (c[i] + r.P[jh][i]);
        yr = improve_value(r, pr, fr);
    }
    r.P[jh] = pr;
    r.Yv[jh] = yr;
    r.Fv[jh] = fr;
}

// The simplex search on Y.  It ends with the last vertex below the old
// minimum (found_lower), or with the lowest vertex once the simplex has
// shrunk; xfound stays empty when the calls or moves run out first.
void Session::Engine::improve_search(ImproveRun& r) {
    const int n = r.n;
    for (int it = 0; it < 50 * (n + 1) && nfcn - r.start < r.maxcalls; ++it) {
        int jl = 0, jh = 0;
        for (int j = 1; j <= n; ++j) {
            if (r.Yv[j] < r.Yv[jl]) jl = j;
            if (r.Yv[j] > r.Yv[jh]) jh = j;
        }
        for (int j = 0; j <= n; ++j)
            if (r.Fv[j] < r.amin0) { r.found_lower = true; r.xfound = r.P[j]; r.ffound = r.Fv[j]; }
        if (r.found_lower) return;
        if (std::isfinite(r.Yv[jh]) && r.Yv[jh] - r.Yv[jl] < 0.1 * std::fabs(r.Yv[jl])) {
            r.xfound = r.P[jl];
            r.ffound = r.Fv[jl];
            return;
        }
        improve_move(r, jh);
    }
}

// The point found, when it lies away from x* (0.1 error for a lower point,
// 2 errors otherwise), minimised with SIMPLEX.  True when that ends below
// the old minimum and away from it: a truly new minimum.
bool Session::Engine::improve_settle(ImproveRun& r) {
    const int n = r.n;
    double far = r.found_lower ? 0.1 : 2.0;
    bool away = false;
    for (int i = 0; i < n; ++i)
        if (std::fabs(r.xfound[i] - r.xstar[i]) > far * r.sig[i]) away = true;
    if (!away) return false;
    x = r.xfound;
    amin = r.ffound;
    bool in0 = inner;
    inner = true;
    long left = r.maxcalls - (nfcn - r.start);
    if (left > 0) simplex(left, 0.1 * up);
    inner = in0;
    bool newfar = false;
    for (int i = 0; i < n; ++i)
        if (std::fabs(x[i] - r.xstar[i]) > 0.1 * r.sig[i]) newfar = true;
    return amin < r.amin0 && newfar;
}

bool Session::Engine::improve(long maxcalls, int ntries) {
    if (npar <= 0) return false;
    if (isw2 < 3) {
        if (iprint >= 0) line(" COVARIANCE MATRIX WAS NOT POSITIVE-DEFINITE");
        return false;
    }
    ImproveRun r;
    r.n = npar;
    r.W = V;
    if (!invert(r.W)) {
        line(" COVARIANCE MATRIX WAS NOT POSITIVE-DEFINITE");
        return false;
    }
    r.start = nfcn;
    r.maxcalls = maxcalls;
    const Saved s0 = save(*this);
    ExcursionGuard guard(*this, s0);
    r.xstar = x;
    r.amin0 = amin;
    r.sig.resize(r.n);
    for (int i = 0; i < r.n; ++i) r.sig[i] = std::sqrt(std::max(V(i, i), 0.0));
    for (int attempt = 1; attempt <= ntries; ++attempt) {
        if (nfcn - r.start >= maxcalls) break;
        if (iprint >= 0) line(" START ATTEMPT NO." + ifield(attempt, 2) + " TO FIND NEW MINIMUM");
        improve_start_simplex(r);
        improve_search(r);
        if (r.xfound.empty()) continue;
        if (r.found_lower && iprint >= 0) line(" AN IMPROVEMENT ON THE PREVIOUS MINIMUM HAS BEEN FOUND");
        if (improve_settle(r)) {
            if (iprint >= 0) {
                line(" IMPROVE HAS FOUND A TRULY NEW MINIMUM");
                line(" *************************************");
            }
            exin_all();
            isw2 = 0;
            isw4 = 0;
            edm = BIGEDM;
            guard.armed = false;  // the new minimum is kept
            return true;
        }
        restore(*this, s0);
        if (iprint >= 0) line(" IMPROVE HAS RETURNED TO REGION OF ORIGINAL MINIMUM");
    }
    guard.armed = false;
    restore(*this, s0);
    cstatu = "UNCHANGED ";
    return false;
}

// ---------------------------------------------------------------------------
// SEEK: Metropolis search in a box around the current point.

void Session::Engine::seek(long maxfail, double devs) {
    if (npar <= 0) return;
    const int n = npar;
    if (amin == UNDEFI || !std::isfinite(amin)) amin_at_x();
    if (iprint >= 1)
        line(" MNSEEK: MONTE CARLO MINIMIZATION USING METROPOLIS ALGORITHM");
    std::vector<double> d(n), xmid = x, xbest = x, xnew(n);
    for (int i = 0; i < n; ++i) {
        double c = std::fabs(dxdi(nexofi[i], x[i]));
        double e = c > 1e-12 ? werr[i] / c : werr[i];
        if (!(e > 0.0)) e = std::fabs(dirin[i]) > 0 ? std::fabs(dirin[i]) : 0.1;
        d[i] = 2.0 * devs * e;
        if (p[nexofi[i]].lim) d[i] = std::min(d[i], kTwoPi);
    }
    double flast = amin, fbest = amin;
    long fails = 0, steps = 0;
    while (fails < maxfail && steps < 10 * maxfail) {
        ++steps;
        for (int i = 0; i < n; ++i)
            xnew[i] = xmid[i] + 0.5 * (rand01() + rand01() - 1.0) * d[i];
        double f = eval(xnew);
        if (f < flast) {
            xmid = xnew;
            flast = f;
            if (f < fbest) {
                fbest = f;
                xbest = xnew;
                fails = 0;
                continue;
            }
        } else {
            ++fails;
            if (std::isfinite(f) && rand01() < std::exp(-(f - fbest) / up)) {
                xmid = xnew;
                flast = f;
            }
        }
    }
    x = xbest;
    if (fbest < amin) {
        amin = fbest;
        isw4 = 0;
        isw2 = std::min(isw2, 1);
    }
    cstatu = fbest < flast ? "IMPROVEMNT" : "UNCHANGED ";
    exin_all();
    werr_update();
    if (iprint >= 1) prin(2, amin);
}

// ---------------------------------------------------------------------------
// SET GRADIENT: compare the user's derivatives with our own.

bool Session::Engine::check_gradient(bool force) {
    if (force) {
        usergrad = true;
        return true;
    }
    if (npar == 0) return false;
    if (amin == UNDEFI) amin_at_x();
    usergrad = false;
    derivatives();
    std::vector<double> own = grd;
    gin.fill(UNDEFI);
    std::array<double, MAXEXT> xval{};
    for (int k = 1; k <= MAXEXT; ++k) xval[k - 1] = p[k].kind == Kind::Undefined ? 0.0 : p[k].u;
    double f = amin;
    fcn(npar, gin.data(), f, xval.data(), 2);
    ++nfcn;
    bool good = true;
    line(" CHECK OF GRADIENT CALCULATION IN FCN");
    line("            PARAMETER      G(IN FCN)   G(MINUIT)  DG(MINUIT)   AGREEMENT");
    for (int i = 0; i < npar; ++i) {
        int k = nexofi[i];
        double gext = gin[k - 1];
        double c = dxdi(k, x[i]);
        double mine = c != 0.0 ? own[i] / c : own[i];
        double tolg = std::max(1e-4 * std::fabs(mine), 1e-6) +
                      std::fabs(std::sqrt(epsma2) * (std::fabs(amin) + up) / std::fabs(gstep[i] != 0 ? gstep[i] : 1.0));
        bool ok = gext != UNDEFI && std::isfinite(gext) && std::fabs(gext - mine) <= tolg;
        if (!ok) good = false;
        line("       " + ifield(k, 5) + "  " + p[k].name + efield(gext, 12, 4) +
             efield(mine, 12, 4) + efield(tolg, 12, 4) + (ok ? "    GOOD" : "   BAD"));
    }
    if (!good) {
        line(" MINUIT DOES NOT ACCEPT DERIVATIVE CALCULATIONS BY FCN");
        line(" TO FORCE ACCEPTANCE, ENTER *SET GRAD    1*");
        return false;
    }
    usergrad = true;
    return true;
}

}  // namespace korva::minuit
