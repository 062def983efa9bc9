// Function evaluation, numerical derivatives, the line search, MIGRAD and
// HESSE, matrix inversion and the positive-definite fix.
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "minuit/src/engine.h"

namespace korva::minuit {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
double sign_of(double a, double b) { return b < 0.0 ? -std::fabs(a) : std::fabs(a); }
}  // namespace

// One ordinary evaluation at the internal point xi.  A value that is not
// finite (NaN, +-Inf, or a function that left FVAL unset, which we preset to
// NaN) comes back as +Inf: worse than any finite value.
std::array<double, MAXEXT> Session::Engine::external_values() const {
    std::array<double, MAXEXT> xval{};
    for (int k = 1; k <= MAXEXT; ++k) xval[k - 1] = p[k].kind == Kind::Undefined ? 0.0 : p[k].u;
    return xval;
}

double Session::Engine::eval(const std::vector<double>& xi, int iflag) {
    std::array<double, MAXEXT> xval = external_values();
    for (int i = 0; i < npar; ++i) xval[nexofi[i] - 1] = int2ext(nexofi[i], xi[i]);
    double f = std::numeric_limits<double>::quiet_NaN();
    fcn(npar, gin.data(), f, xval.data(), iflag);
    ++nfcn;
    if (!std::isfinite(f)) {
        if (!nonfinite_warned) {
            warn(cfrom, "FCN RETURNED A VALUE THAT IS NOT A FINITE NUMBER.");
            line(" ============== SUCH POINTS ARE TREATED AS WORSE THAN ANY OTHER.");
            nonfinite_warned = true;
        }
        return kInf;
    }
    return f;
}

void Session::Engine::amin_at_x() {
    if (iprint >= 1 && !inner)
        line(" FIRST CALL TO USER FUNCTION AT NEW START POINT, WITH IFLAG=4.");
    amin = eval(x);
    edm = BIGEDM;
    exin_all();
}

// Gradient from the user function (accepted SET GRADIENT).
bool Session::Engine::user_gradient() {
    std::array<double, MAXEXT> xval{};
    for (int k = 1; k <= MAXEXT; ++k) xval[k - 1] = p[k].kind == Kind::Undefined ? 0.0 : p[k].u;
    for (int i = 0; i < npar; ++i) xval[nexofi[i] - 1] = int2ext(nexofi[i], x[i]);
    double f = amin;
    fcn(npar, gin.data(), f, xval.data(), 2);
    ++nfcn;
    for (int i = 0; i < npar; ++i) {
        double gext = gin[nexofi[i] - 1];
        if (!std::isfinite(gext)) return false;
        grd[i] = gext * dxdi(nexofi[i], x[i]);
    }
    return true;
}

// First derivatives (and diagonal second derivatives) by central
// differences with an adaptively chosen step.
void Session::Engine::derivatives() {
    if (usergrad && user_gradient()) return;
    static const int ncycs[3] = {2, 3, 5};
    static const double tstp[3] = {0.5, 0.3, 0.1};
    static const double tgrd[3] = {0.1, 0.05, 0.02};
    int s = std::clamp(istrat, 0, 2);
    if (!std::isfinite(amin)) return;
    double dfmin = 8.0 * epsma2 * (std::fabs(amin) + up);
    double vrysml = 8.0 * epsmac * epsmac;
    for (int i = 0; i < npar; ++i) {
        double xtf = x[i];
        double epspri = epsma2 + std::fabs(grd[i] * epsma2);
        double stepb4 = 0.0;
        for (int icyc = 0; icyc < ncycs[s]; ++icyc) {
            double optstp = std::sqrt(dfmin / (std::fabs(g2[i]) + epspri));
            double step = std::max(optstp, std::fabs(0.1 * gstep[i]));
            if (gstep[i] < 0.0 && step > 0.5) step = 0.5;
            double stpmax = 10.0 * std::fabs(gstep[i]);
            if (stpmax > 0.0 && step > stpmax) step = stpmax;
            double stpmin = std::max(vrysml, 8.0 * std::fabs(epsma2 * x[i]));
            if (step < stpmin) step = stpmin;
            if (std::fabs((step - stepb4) / step) < tstp[s]) break;
            gstep[i] = sign_of(step, gstep[i]);
            stepb4 = step;
            x[i] = xtf + step;
            double fs1 = eval(x);
            x[i] = xtf - step;
            double fs2 = eval(x);
            x[i] = xtf;
            double grbfor = grd[i];
            if (!std::isfinite(fs1) || !std::isfinite(fs2)) {
                // One-sided difference where only one side can be evaluated;
                // the curvature estimate stays as it was.
                if (std::isfinite(fs1)) grd[i] = (fs1 - amin) / step;
                else if (std::isfinite(fs2)) grd[i] = (amin - fs2) / step;
                break;
            }
            grd[i] = (fs1 - fs2) / (2.0 * step);
            g2[i] = (fs1 + fs2 - 2.0 * amin) / (step * step);
            if (std::fabs(grbfor - grd[i]) / (std::fabs(grd[i]) + dfmin / step) < tgrd[s]) break;
        }
    }
}

namespace {
using LineSearchRun = Session::Engine::LineSearchRun;
// Function values a line search may spend.
constexpr int kLineMaxPoints = 12;
// The largest step the first parabola may propose, and the least reach of
// the three-point parabola beyond the best step.
constexpr double kLineBigStep = 5.0;

// The smallest step that still moves x: the rounding level of the shortest
// start-to-step ratio.
double line_search_slamin(const LineSearchRun& r, int npar, double epsmac, double epsma2) {
    double slamin = 0.0;
    for (int i = 0; i < npar; ++i) {
        if (r.step[i] == 0.0) continue;
        double ratio = std::fabs(r.start[i] / r.step[i]);
        if (slamin == 0.0 || ratio < slamin) slamin = ratio;
    }
    if (slamin == 0.0) slamin = epsmac;
    return slamin * epsma2;
}

// The best point so far follows a lower value.
void line_search_note(LineSearchRun& r, double lam, double f) {
    if (f < r.fvmin) {
        r.fvmin = f;
        r.xvmin = lam;
    }
}

// The parabola through the start and the latest point, with the slope at the
// start, proposes the next step.  True when it confirms the step of 1 that
// already went down: the search is done.
bool line_search_first_guess(LineSearchRun& r, double f1) {
    const double toler = r.toler;
    double slam = 1.0;
    bool done = false;
    if (std::isfinite(f1)) {
        double denom = 2.0 * (f1 - r.fstart - r.slope * slam) / (slam * slam);
        slam = denom != 0.0 ? -r.slope / denom : kLineBigStep;
        if (slam < 0.0 || slam > kLineBigStep) slam = kLineBigStep;
        if (slam < toler) slam = toler;
        if (std::fabs(slam - 1.0) < toler && f1 < r.fstart) done = true;
        if (std::fabs(slam - 1.0) < toler) slam = 1.0 + toler;
    } else {
        slam = 0.2;
    }
    r.slam = slam;
    return done;
}

// The next step from the parabola through the three points (ax, ay): its
// minimum, within slamax of the best step, or slamax beyond the best step on
// the falling side when the parabola opens downwards; kept inside the window
// of steps.  False when no step is worth a function value: two points
// coincide, the step lands on one of them, or it is too small to move x.
bool line_search_parabola_step(LineSearchRun& r) {
    const std::array<double, 3>& ax = r.ax;
    const std::array<double, 3>& ay = r.ay;
    double x1 = ax[0], x2 = ax[1], x3 = ax[2];
    double d12 = x1 - x2, d13 = x1 - x3, d23 = x2 - x3;
    if (d12 == 0.0 || d13 == 0.0 || d23 == 0.0) return false;
    double c2 = (ay[0] / (d12 * d13)) - (ay[1] / (d12 * d23)) + (ay[2] / (d13 * d23));
    double c1 = (ay[0] - ay[1]) / d12 - c2 * (x1 + x2);
    double slam;
    if (c2 <= 0.0) {
        double slopem = 2.0 * c2 * r.xvmin + c1;
        slam = slopem <= 0.0 ? r.xvmin + r.slamax : r.xvmin - r.slamax;
    } else {
        slam = -c1 / (2.0 * c2);
        slam = std::clamp(slam, r.xvmin - r.slamax, r.xvmin + r.slamax);
    }
    if (slam > 0.0) slam = std::min(slam, r.overal);
    else slam = std::max(slam, r.undral);
    r.slam = slam;
    double tol9 = std::max(r.toler, std::fabs(r.toler * slam));
    bool close = false;
    for (int j = 0; j < 3; ++j)
        if (std::fabs(slam - ax[j]) < tol9) close = true;
    if (close) return false;
    return !(slam < r.slamin && slam > -r.slamin);
}
}  // namespace

// F at start + lam step, kept among the points tried.
double Session::Engine::line_search_point(LineSearchRun& r, double lam) {
    std::vector<double> xx(npar);
    for (int i = 0; i < npar; ++i) xx[i] = r.start[i] + lam * r.step[i];
    double f = eval(xx);
    r.xp[r.npts] = lam;
    r.yp[r.npts++] = f;
    return f;
}

// Step cutting while nothing better than the start is known: each new step
// from the parabola through the start, its slope and the latest point, or a
// fraction of the latest step.  True when the points or the step run out.
bool Session::Engine::line_search_cut(LineSearchRun& r) {
    while (r.fvmin >= r.fstart) {
        if (r.npts >= kLineMaxPoints || r.slam < r.slamin) return true;
        const double last = r.slam;
        const double flast = line_search_point(r, last);
        line_search_note(r, last, flast);
        if (r.fvmin < r.fstart) break;
        if (!std::isfinite(flast)) {
            r.slam = 0.2 * last;
        } else {
            double denom = 2.0 * (flast - r.fstart - r.slope * last) / (last * last);
            r.slam = denom > 0.0 ? -r.slope / denom : 0.5 * last;
            if (r.slam >= last || r.slam <= 0.0) r.slam = 0.5 * last;
        }
    }
    return false;
}

// Three-point phase: the start and the two latest finite points (or the
// parabola's proposal, tried once, when only one trial point is finite),
// then parabolas through the three, each new point replacing the worst.
void Session::Engine::line_search_three_points(LineSearchRun& r) {
    int m = 0;
    r.ax[m] = 0.0;
    r.ay[m++] = r.fstart;
    for (int j = r.npts - 1; j >= 1 && m < 3; --j)
        if (std::isfinite(r.yp[j])) { r.ax[m] = r.xp[j]; r.ay[m++] = r.yp[j]; }
    if (m < 3 && r.npts < kLineMaxPoints && std::fabs(r.slam - r.xvmin) > r.toler) {
        const double lam = r.slam;
        const double f = line_search_point(r, lam);
        line_search_note(r, lam, f);
        if (std::isfinite(f)) { r.ax[m] = lam; r.ay[m++] = f; }
    }
    if (m < 3) return;
    r.slamax = std::max(kLineBigStep, 2.0 * std::fabs(r.xvmin));
    while (r.npts < kLineMaxPoints && line_search_parabola_step(r)) {
        const double lam = r.slam;
        const double f = line_search_point(r, lam);
        int worst = 0;
        for (int j = 1; j < 3; ++j)
            if (r.ay[j] > r.ay[worst]) worst = j;
        if (!(f < r.ay[worst])) {
            // Worse than all three: narrow the window towards the best.
            if (lam > r.xvmin) r.overal = std::min(r.overal, lam - r.toler);
            else r.undral = std::max(r.undral, lam + r.toler);
            r.slamax = std::max(0.5 * std::fabs(lam - r.xvmin), r.toler);
            continue;
        }
        r.ax[worst] = lam;
        r.ay[worst] = f;
        line_search_note(r, lam, f);
        r.slamax = std::max(kLineBigStep, 2.0 * std::fabs(r.xvmin));
    }
}

// Line search along `step` from `start` (function value fstart, slope
// along the step `slope`).  Leaves x at the best point, AMIN at its value and
// DIRIN at the step actually taken.  Returns the best value.
double Session::Engine::line_search(std::vector<double>& start, double fstart,
                                    const std::vector<double>& step, double slope,
                                    double toler) {
    LineSearchRun r{.start = start, .step = step, .fstart = fstart, .slope = slope, .toler = toler};
    r.slamin = line_search_slamin(r, npar, epsmac, epsma2);
    r.xp.assign(kLineMaxPoints + 2, 0.0);
    r.yp.assign(kLineMaxPoints + 2, 0.0);
    r.fvmin = fstart;
    r.xvmin = 0.0;
    r.xp[r.npts] = 0.0;
    r.yp[r.npts++] = fstart;
    const double f1 = line_search_point(r, 1.0);
    line_search_note(r, 1.0, f1);
    bool done = line_search_first_guess(r, f1);
    if (!done) done = line_search_cut(r);
    if (!done && r.fvmin < fstart) line_search_three_points(r);
    for (int i = 0; i < npar; ++i) {
        dirin[i] = r.xvmin * step[i];
        x[i] = start[i] + dirin[i];
    }
    amin = r.fvmin;
    exin_all();
    return r.fvmin;
}

// Symmetric matrix inverse: scaled to unit diagonal, Gauss-Jordan in place.
bool Session::Engine::invert(Eigen::MatrixXd& a) const {
    const int n = static_cast<int>(a.rows());
    if (n == 0) return true;
    Eigen::VectorXd s(n);
    for (int i = 0; i < n; ++i) {
        if (!(a(i, i) > 0.0) || !std::isfinite(a(i, i))) return false;
        s(i) = 1.0 / std::sqrt(a(i, i));
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) a(i, j) *= s(i) * s(j);
    for (int k = 0; k < n; ++k) {
        double piv = a(k, k);
        if (piv == 0.0 || !std::isfinite(piv)) return false;
        a(k, k) = 1.0;
        for (int j = 0; j < n; ++j) a(k, j) /= piv;
        for (int i = 0; i < n; ++i) {
            if (i == k) continue;
            double f = a(i, k);
            if (f == 0.0) continue;
            a(i, k) = 0.0;
            for (int j = 0; j < n; ++j) a(i, j) -= f * a(k, j);
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            a(i, j) *= s(i) * s(j);
            if (!std::isfinite(a(i, j))) return false;
        }
    // Symmetrise away rounding.
    Eigen::MatrixXd t = 0.5 * (a + a.transpose());
    a = t;
    return true;
}

namespace {
// sqrt(a b) for two positive diagonal elements; their product can leave the
// range of doubles when they lie far apart, the product of the roots cannot.
double diagonal_scale(double a, double b) {
    const double s = std::sqrt(a * b);
    if (s > 0.0 && std::isfinite(s)) return s;
    return std::sqrt(a) * std::sqrt(b);
}
}  // namespace

// Makes m positive-definite if it is not, by adding to its diagonal.  False
// when that cannot be done in double precision: the matrix's elements span
// so many orders of magnitude that the shift which should lift its smallest
// diagonal element to 1 + eps is lost in rounding, or the matrix, its
// scaled form or the shifted diagonal is not finite.  Such a matrix carries
// no usable curvature; it is replaced by a finite diagonal one, so nothing
// printed from it can be NaN, and the caller starts again from second
// derivatives.
bool Session::Engine::psdf(Eigen::MatrixXd& m, bool is_v) {
    (void)is_v;
    const int n = static_cast<int>(m.rows());
    if (n == 0) return true;
    const double epspdf = std::max(1.0e-6, epsma2);
    double dgmin = m(0, 0);
    for (int i = 0; i < n; ++i) dgmin = std::min(dgmin, m(i, i));
    bool lost = false;
    if (dgmin <= 0.0) {
        double dg = 1.0 + epspdf - dgmin;
        for (int i = 0; i < n; ++i)
            if (m(i, i) <= epspdf) {
                warn(cfrom, "NEGATIVE DIAGONAL ELEMENT" + ifield(nexofi[i], 3) + " IN ERROR MATRIX");
                m(i, i) += dg;
                if (!(m(i, i) > 0.0)) lost = true;
            }
    }
    if (lost || !m.allFinite()) return psdf_fails(m);
    Eigen::MatrixXd sc(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) sc(i, j) = m(i, j) / diagonal_scale(m(i, i), m(j, j));
    if (!sc.allFinite()) return psdf_fails(m);
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(sc, Eigen::EigenvaluesOnly);
    Eigen::VectorXd ev = es.eigenvalues();
    if (!ev.allFinite()) return psdf_fails(m);
    double pmin = ev.minCoeff(), pmax = ev.maxCoeff();
    if (iprint >= 2 || pmin <= 0.0) eigen_print(ev);
    pmax = std::max(std::fabs(pmax), 1.0);
    if (pmin > epspdf * pmax) return true;
    double padd = 0.001 * pmax - pmin;
    if (!(m.diagonal() * (1.0 + padd)).allFinite()) return psdf_fails(m);
    for (int i = 0; i < n; ++i) m(i, i) *= 1.0 + padd;
    if (isw2 == 3) isw2 = 2;
    cstatu = "NOT POSDEF";
    warn(cfrom, "MATRIX FORCED POS-DEF BY ADDING " + rtrim_copy(gfield(padd, 12, 4)) +
                    " TO DIAGONAL.");
    return true;
}

// psdf's way out: the off-diagonal elements dropped and every diagonal
// element that is not positive and finite set to 1.
bool Session::Engine::psdf_fails(Eigen::MatrixXd& m) {
    const int n = static_cast<int>(m.rows());
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (i != j) m(i, j) = 0.0;
    for (int i = 0; i < n; ++i)
        if (!(m(i, i) > 0.0) || !std::isfinite(m(i, i))) m(i, i) = 1.0;
    if (isw2 == 3) isw2 = 2;
    cstatu = "NOT POSDEF";
    warn(cfrom, "MATRIX CANNOT BE FORCED POS-DEF: ITS ELEMENTS SPAN MORE THAN MACHINE PRECISION.");
    return false;
}

// Refines the first derivatives before the off-diagonal HESSE terms.
void Session::Engine::hes1() {
    static const int ncycs[3] = {1, 2, 6};
    int ncyc = ncycs[std::clamp(istrat, 0, 2)];
    double dfmin = 4.0 * epsma2 * (std::fabs(amin) + up);
    for (int i = 0; i < npar; ++i) {
        double xtf = x[i];
        double dmin = 4.0 * epsma2 * std::fabs(xtf);
        double epspri = epsma2 + std::fabs(grd[i] * epsma2);
        double optstp = std::sqrt(dfmin / (std::fabs(g2[i]) + epspri));
        double d = 0.2 * std::fabs(gstep[i]);
        if (d > optstp) d = optstp;
        if (d < dmin) d = dmin;
        double chgold = 10000.0;
        for (int icyc = 0; icyc < ncyc; ++icyc) {
            x[i] = xtf + d;
            double fs1 = eval(x);
            x[i] = xtf - d;
            double fs2 = eval(x);
            x[i] = xtf;
            if (!std::isfinite(fs1) || !std::isfinite(fs2)) break;
            double grdold = grd[i];
            double grdnew = (fs1 - fs2) / (2.0 * d);
            grd[i] = grdnew;
            gstep[i] = sign_of(d, gstep[i]);
            if (grdnew == 0.0) break;
            double change = std::fabs((grdold - grdnew) / grdnew);
            if (change > chgold && icyc > 0) break;
            chgold = change;
            if (change < 0.05) break;
            d = 0.2 * d;
        }
    }
}

namespace {
// HESSE's settings by strategy 0, 1, 2: cycles and tolerance of the search
// for the target step; the relative change of a second derivative between
// two steps below which it counts as converged, and the most step
// reductions tried.
const int kHesseCycles[3] = {3, 5, 7};
const double kHesseStepTol[3] = {0.5, 0.3, 0.1};
const double kHesseG2Tol[3] = {1.0e-4, 1.0e-6, 1.0e-7};
const int kHesseShrinks[3] = {2, 4, 6};
constexpr double kShrink = 4.0;
constexpr double kErrorAccuracy = 1.0e-3;

// One step tried for a diagonal element: the step, the second derivative
// it gave and F at x + d and x - d.
struct HesseTry {
    double d, g2, fp, fm;
};
}  // namespace

bool Session::Engine::hesse_pair(int i, double d, double& fp, double& fm) {
    double xtf = x[i];
    x[i] = xtf + d;
    fp = eval(x);
    x[i] = xtf - d;
    fm = eval(x);
    x[i] = xtf;
    return std::isfinite(fp) && std::isfinite(fm);
}

// Step 1: F at the current point and the levels derived from it.
bool Session::Engine::hesse_start(HesseRun& r) {
    r.s = std::clamp(istrat, 0, 2);
    if (iprint >= 2 && !inner) line(" START COVARIANCE MATRIX CALCULATION.");
    r.savfrom = cfrom;
    cstatu = "OK        ";
    double fs = eval(x);
    if (!std::isfinite(fs)) {
        warn("HESSE", "FUNCTION NOT FINITE AT THE CURRENT POINT. HESSE NOT DONE.");
        cstatu = "FAILED    ";
        return false;
    }
    amin = fs;
    r.aimsag = std::sqrt(epsma2) * (std::fabs(amin) + up);
    r.epsf = epsmac * (std::fabs(amin) + up);
    r.H = Eigen::MatrixXd::Zero(npar, npar);
    r.E = Eigen::MatrixXd::Zero(npar, npar);
    r.yp.assign(static_cast<size_t>(npar), 0.0);
    r.ym.assign(static_cast<size_t>(npar), 0.0);
    return true;
}

// Step 2a: the first step of parameter i, where the curvature known so far
// puts the target.
double Session::Engine::hesse_first_step(const HesseRun& r, int i) {
    int k = nexofi[i];
    const bool limited = gstep[i] < 0.0;
    double xtf = x[i];
    double dmin = 8.0 * epsma2 * std::fabs(xtf);
    double d = std::fabs(gstep[i]);
    if (d == 0.0) d = std::max(0.1 * std::fabs(dirin[i]), 1e-3);
    if (g2[i] == 0.0) {
        double c = std::fabs(dxdi(k, xtf));
        double wint = c > 1e-6 ? werr[i] / c : 0.01;
        if (wint == 0.0) wint = 0.01;
        g2[i] = up / (wint * wint);
    }
    if (std::isfinite(g2[i]) && g2[i] > 0.0) {
        double dg = std::sqrt(2.0 * r.aimsag / g2[i]);
        if (limited) dg = std::min(0.5, dg);
        d = std::max(dg, dmin);
    }
    return d;
}

// Step 2b: the step where FCN changes by about aimsag; fs1, fs2 are F at
// x_i +- d.  False when the second derivative stays zero.
bool Session::Engine::hesse_target_step(const HesseRun& r, int i, double& d, double& fs1,
                                        double& fs2) {
    int k = nexofi[i];
    const bool limited = gstep[i] < 0.0;
    double dmin = 8.0 * epsma2 * std::fabs(x[i]);
    for (int icyc = 0; icyc < kHesseCycles[r.s]; ++icyc) {
        double sag = 0.0;
        bool ok = false;
        for (int mult = 0; mult < 5; ++mult) {
            if (!hesse_pair(i, d, fs1, fs2)) {
                d *= 0.5;  // keep non-finite points out of the matrix
                continue;
            }
            sag = 0.5 * (fs1 + fs2 - 2.0 * amin);
            if (sag != 0.0) { ok = true; break; }
            if (limited) {
                if (d >= 0.5) break;
                d *= 10.0;
                if (d > 0.5) d = 0.51;
            } else {
                d *= 10.0;
            }
        }
        if (!ok) {
            warn("HESSE", "SECOND DERIVATIVE ZERO FOR PARAMETER" + ifield(k, 3));
            return false;
        }
        g2[i] = 2.0 * sag / (d * d);
        double dlast = d;
        double dnew = std::sqrt(2.0 * r.aimsag / std::fabs(g2[i]));
        if (limited) dnew = std::min(0.5, dnew);
        if (dnew < dmin) dnew = dmin;
        if (std::fabs((dnew - dlast) / dnew) < kHesseStepTol[r.s]) break;
        if (icyc + 1 == kHesseCycles[r.s]) break;
        dnew = std::min(dnew, 10.0 * dlast);
        dnew = std::max(dnew, 0.1 * dlast);
        d = dnew;
    }
    return true;
}

// Step 2c: smaller steps until the second derivative settles, and the one
// with the smallest estimated error kept as the diagonal element.  Model of
// the estimate at step h: G2 + T h^2 (truncation) + noise of size N/h^2
// (rounding).  T comes from the first change (an upper bound: any rounding
// in it only makes T larger); N from the change where the changes stopped
// falling, else from the precision of FCN.
void Session::Engine::hesse_settle(HesseRun& r, int i, double d, double fs1, double fs2) {
    const double xtf = x[i];
    std::vector<HesseTry> tries{{d, g2[i], fs1, fs2}};
    // Rounding of x +- h itself puts an error of about epsmac |x| / h on
    // the step; this keeps it below 1e-7 relative.
    const double dfloor = 1.0e7 * epsmac * std::fabs(xtf);
    double trunc = -1.0, noise = 4.0 * r.epsf;
    double chgprev = -1.0;
    for (int cyc = 0; cyc < kHesseShrinks[r.s]; ++cyc) {
        const HesseTry& last = tries.back();
        double dn = last.d / kShrink;
        if (dn < dfloor) break;
        double f1, f2;
        if (!hesse_pair(i, dn, f1, f2)) break;
        double g2n = (f1 + f2 - 2.0 * amin) / (dn * dn);
        double chg = std::fabs(g2n - last.g2);
        if (trunc < 0.0) trunc = chg / (last.d * last.d - dn * dn);
        if (!(g2n > 0.0) || (chgprev >= 0.0 && chg > chgprev / kShrink)) {
            // Rounding has taken over at this step.
            noise = std::max(noise, chg * dn * dn);
            if (g2n > 0.0) tries.push_back({dn, g2n, f1, f2});
            break;
        }
        tries.push_back({dn, g2n, f1, f2});
        chgprev = chg;
        if (chg <= kHesseG2Tol[r.s] * g2n) break;
    }
    // The step with the smallest estimated error.
    std::size_t best = 0;
    double err = kInf;
    for (std::size_t t = 0; t < tries.size(); ++t) {
        double h2 = tries[t].d * tries[t].d;
        double e = (trunc >= 0.0 ? trunc * h2 : std::fabs(tries[t].g2)) + noise / h2;
        if (tries[t].g2 > 0.0 && e < err) {
            err = e;
            best = t;
        }
    }
    if (!std::isfinite(err)) err = std::fabs(tries[0].g2);
    double dacc = tries[best].d, g2acc = tries[best].g2;
    double fpacc = tries[best].fp, fmacc = tries[best].fm;
    g2[i] = g2acc;
    grd[i] = (fpacc - fmacc) / (2.0 * dacc);
    gstep[i] = sign_of(dacc, gstep[i]);
    dirin[i] = dacc;
    r.yp[i] = fpacc;
    r.ym[i] = fmacc;
    r.H(i, i) = g2[i];
    r.E(i, i) = err;
}

// Step 3: the off-diagonal elements from the symmetric formula.
void Session::Engine::hesse_off_diagonal(HesseRun& r) {
    Eigen::MatrixXd& H = r.H;
    Eigen::MatrixXd& E = r.E;
    const std::vector<double>& yp = r.yp;
    const std::vector<double>& ym = r.ym;
    for (int i = 0; i < npar; ++i) {
        for (int j = 0; j < i; ++j) {
            double xi = x[i], xj = x[j], di = dirin[i], dj = dirin[j];
            x[i] = xi + di;
            x[j] = xj + dj;
            double fpp = eval(x);
            x[i] = xi - di;
            x[j] = xj - dj;
            double fmm = eval(x);
            x[i] = xi;
            x[j] = xj;
            double h = 0.0;
            if (std::isfinite(fpp) && std::isfinite(fmm)) {
                h = ((fpp - yp[i] - yp[j] + amin) + (fmm - ym[i] - ym[j] + amin)) /
                    (2.0 * di * dj);
                E(i, j) = std::sqrt(E(i, i) * E(j, j)) + 4.0 * r.epsf / (di * dj);
            } else if (std::isfinite(fpp)) {
                h = (fpp + amin - yp[i] - yp[j]) / (di * dj);
                E(i, j) = std::fabs(h);
            } else if (std::isfinite(fmm)) {
                h = (fmm + amin - ym[i] - ym[j]) / (di * dj);
                E(i, j) = std::fabs(h);
            } else {
                E(i, j) = std::sqrt(H(i, i) * H(j, j));
            }
            E(j, i) = E(i, j);
            H(i, j) = h;
            H(j, i) = h;
        }
    }
}

// Step 4: the matrix made positive-definite and inverted into V, with EDM
// and the covariance status.  False when the inversion fails.
bool Session::Engine::hesse_invert(HesseRun& r) {
    if (!psdf(r.H, false)) return false;
    Eigen::MatrixXd inv = r.H;
    if (!invert(inv)) {
        warn("HESSE", "MATRIX INVERSION FAILS.");
        return false;
    }
    V = 2.0 * inv;
    double e = 0.0;
    for (int i = 0; i < npar; ++i)
        for (int j = 0; j < npar; ++j) e += grd[i] * inv(i, j) * grd[j];
    edm = e;
    // First-order effect of the element errors on each variance
    // (|H^-1| E |H^-1|); a parabolic error has half the relative error
    // of its variance.  An inaccurate matrix is kept as approximate,
    // its uncertainty the worst relative variance error.
    Eigen::MatrixXd A = inv.cwiseAbs();
    Eigen::MatrixXd prop = A * r.E * A;
    double relvar = 0.0;
    for (int i = 0; i < npar; ++i) {
        double q = prop(i, i) / inv(i, i);
        relvar = std::isfinite(q) ? std::max(relvar, q) : kInf;
    }
    const bool accurate = 0.5 * relvar <= kErrorAccuracy;
    isw2 = cstatu == "NOT POSDEF" ? 2 : (accurate ? 3 : 1);
    dcovar = accurate || isw2 == 2 ? 0.0 : std::min(relvar, 1.0);
    if (iprint >= 1 && !inner) line(" COVARIANCE MATRIX CALCULATED SUCCESSFULLY");
    cfrom = r.savfrom;
    exin_all();
    werr_update();
    return true;
}

// Step 5, on failure: a diagonal matrix from the second derivatives.
void Session::Engine::hesse_diagonal_fallback(const HesseRun& r) {
    if (!inner || iprint >= 1) line("  MNHESS FAILS AND WILL RETURN DIAGONAL MATRIX. ");
    V = Eigen::MatrixXd::Zero(npar, npar);
    for (int i = 0; i < npar; ++i) {
        double g = g2[i] > 0.0 && std::isfinite(g2[i]) ? g2[i] : 1.0;
        V(i, i) = 2.0 / g;
    }
    isw2 = 1;
    dcovar = 1.0;
    cstatu = "FAILED    ";
    cfrom = r.savfrom;
    exin_all();
    werr_update();
}

// Full second-derivative matrix by finite differences, inverted into V.
//
// Each diagonal element comes from central differences.  The step is first
// brought to the size where FCN changes by a small target amount (found
// from the curvature and the assumed precision of FCN), where rounding in
// FCN is negligible.  It is then reduced by a factor 4 at a time, until
// the second derivative changes by less than a tolerance: the change
// measures the truncation error, which falls 16-fold per reduction while
// rounding grows 16-fold.  When the changes stop falling like that,
// rounding has taken over.  Of the steps tried, the one where truncation
// and rounding together are estimated smallest is kept.  The off-diagonal
// elements use the same steps in the symmetric formula, from the points
// x + d_i e_i + d_j e_j and x - d_i e_i - d_j e_j together with the
// diagonal points, so they carry no first-order truncation error.  The
// error estimates of the elements are carried into the parabolic errors,
// and the matrix counts as accurate only when those are good to
// kErrorAccuracy.
void Session::Engine::hesse() {
    if (npar == 0) return;
    HesseRun r;
    if (!hesse_start(r)) return;
    bool failed = false;
    for (int i = 0; i < npar && !failed; ++i) {
        double d = hesse_first_step(r, i);
        double fs1 = 0.0, fs2 = 0.0;
        if (!hesse_target_step(r, i, d, fs1, fs2)) {
            failed = true;
            break;
        }
        hesse_settle(r, i, d, fs1, fs2);
    }
    if (!failed) {
        if (istrat > 0) hes1();
        hesse_off_diagonal(r);
        if (hesse_invert(r)) return;
    }
    hesse_diagonal_fallback(r);
}

// Variable-metric minimisation, in its steps: the start (a finite function
// value, the first matrix), the iterations (line search along -V g, the new
// gradient, the rank-two update of V) and the verification of convergence.

// The function is not finite where the minimisation starts: nothing to do.
void Session::Engine::migrad_not_finite(int printlvl) {
    warn("MIGRAD", "FUNCTION NOT FINITE AT THE START POINT.");
    cstatu = "FAILED    ";
    isw4 = -1;
    if (printlvl >= 0) line(" MIGRAD TERMINATED WITHOUT CONVERGENCE.");
    exin_all();
    werr_update();
    if (printlvl >= 0) prin(3, amin);
}

// Without a usable matrix, one line search along the first coordinate of
// negative curvature (a limited number of times); true when it was made.
bool Session::Engine::migrad_negative_curvature_search(MigradRun& r) {
    ++r.lined2;
    if (r.lined2 >= (istrat + 1) * npar) return false;
    for (int i = 0; i < npar; ++i) {
        if (g2[i] > 0.0) continue;
        std::fill(r.step.begin(), r.step.end(), 0.0);
        r.xxs = x;
        r.step[i] = -sign_of(gstep[i], grd[i]);
        double gdel = r.step[i] * grd[i];
        r.fs = amin;
        line_search(r.xxs, r.fs, r.step, gdel, r.toler);
        return true;
    }
    return false;
}

// The diagonal starting matrix from the second derivatives.
void Session::Engine::migrad_diagonal_matrix() {
    V = Eigen::MatrixXd::Zero(npar, npar);
    for (int i = 0; i < npar; ++i) {
        if (g2[i] <= 0.0 || !std::isfinite(g2[i])) g2[i] = 1.0;
        V(i, i) = 2.0 / g2[i];
    }
    dcovar = 1.0;
}

// EDM of the matrix and gradient an iteration sequence starts from; false
// when the matrix is not positive-definite.
bool Session::Engine::migrad_starting_edm(MigradRun& r) {
    r.fs = amin;
    double e = 0.0, eabs = 0.0;
    r.gs = grd;
    r.xxs = x;
    for (int i = 0; i < npar; ++i) {
        for (int j = 0; j < npar; ++j) {
            e += r.gs[i] * V(i, j) * r.gs[j];
            eabs += std::fabs(r.gs[i] * V(i, j) * r.gs[j]);
        }
    }
    // A negative sum at the level of rounding is a zero, not a matrix
    // that fails to be positive-definite.
    if (e < 0.0 && -e <= 1e-10 * eabs) e = 0.0;
    edm = 0.25 * e * (1.0 + 3.0 * dcovar);
    if (edm < 0.0) {
        warn("MIGRAD", "STARTING MATRIX NOT POS-DEFINITE.");
        isw2 = 0;
        dcovar = 1.0;
        return false;
    }
    return true;
}

// V made positive-definite, at most once a step.  False when it was made so
// already in this step, or when psdf cannot do it in double precision
// (r.psdf_failed): then V is a finite diagonal stand-in that carries no
// curvature, and MIGRAD must start again from second derivatives rather
// than step along it.
bool Session::Engine::migrad_posdef_once(MigradRun& r) {
    if (r.npsdf == 1) return false;
    r.npsdf = 1;
    r.psdf_failed = !psdf(V, true);
    return !r.psdf_failed;
}

// The new gradient's EDM, gamma' V gamma and delta' gamma (gamma the change
// of the gradient, delta the step made); a matrix that is not positive-
// definite is made so once.  When it stays so, the outcome that ends the
// iterations: a failure, or a start from a new matrix when psdf could not
// make it so in double precision.
std::optional<Session::Engine::MigradOutcome> Session::Engine::migrad_new_gradient_terms(
    MigradRun& r, double& gvg, double& delgam) {
    r.psdf_failed = false;
    for (;;) {
        double ee = 0.0, eeabs = 0.0;
        gvg = 0.0;
        delgam = 0.0;
        for (int i = 0; i < npar; ++i) {
            double ri = 0.0, vgi = 0.0;
            for (int j = 0; j < npar; ++j) {
                vgi += V(i, j) * (grd[j] - r.gs[j]);
                ri += V(i, j) * grd[j];
            }
            r.vg[i] = 0.5 * vgi;
            double gami = grd[i] - r.gs[i];
            gvg += gami * r.vg[i];
            delgam += dirin[i] * gami;
            ee += grd[i] * ri;
            for (int j = 0; j < npar; ++j) eeabs += std::fabs(grd[i] * V(i, j) * grd[j]);
        }
        if (ee < 0.0 && -ee <= 1e-10 * eeabs) ee = 0.0;
        edm = 0.25 * ee * (1.0 + 3.0 * dcovar);
        if (edm < 0.0 || gvg <= 0.0) {
            cstatu = "NOT POSDEF";
            if (!migrad_posdef_once(r))
                return r.psdf_failed ? MigradOutcome::Again : MigradOutcome::Fail;
            continue;
        }
        return std::nullopt;
    }
}

// The rank-two update of V (Davidon-Fletcher-Powell, with the Broyden-
// Fletcher-Goldfarb-Shanno term when delta' gamma > gamma' V gamma) and the
// running measure of its change, dcovar.
//
// A step along a direction the function barely feels can make the update's
// terms overflow (delta' gamma or gamma' V gamma near the bottom of the
// range of doubles): such an update is not made, V stays as it was.
void Session::Engine::migrad_update_matrix(MigradRun& r, double gvg, double delgam) {
    double vsum = 0.0, dsum = 0.0;
    const Eigen::MatrixXd before = V;
    if (delgam != 0.0 && gvg != 0.0) {
        for (int i = 0; i < npar; ++i) {
            for (int j = 0; j <= i; ++j) {
                double vdot = dirin[i] * dirin[j] / delgam - r.vg[i] * r.vg[j] / gvg;
                double add = 2.0 * vdot;
                if (delgam > gvg) {
                    double fi = dirin[i] / delgam - r.vg[i] / gvg;
                    double fj = dirin[j] / delgam - r.vg[j] / gvg;
                    add += 2.0 * gvg * fi * fj;
                }
                V(i, j) += add;
                V(j, i) = V(i, j);
                dsum += std::fabs(vdot);
                vsum += std::fabs(V(i, j));
            }
        }
    }
    if (!V.allFinite() || !std::isfinite(vsum) || !std::isfinite(dsum)) {
        V = before;
        return;
    }
    if (vsum > 0.0) dcovar = 0.5 * (dcovar + dsum / vsum);
}

// Iterations until convergence, the call limit, a failure, or a request to
// start again from a new matrix.
Session::Engine::MigradOutcome Session::Engine::migrad_iterations(MigradRun& r) {
    for (;;) {
        if (nfcn - r.npfn >= nfcnmx) {
            isw1 = 1;
            if (r.printlvl >= 0) line(" CALL LIMIT EXCEEDED IN MIGRAD.");
            cstatu = "CALL LIMIT";
            return MigradOutcome::NoConv;
        }
        double gdel = 0.0, gssq = 0.0;
        for (int i = 0; i < npar; ++i) {
            double ri = 0.0;
            gssq += r.gs[i] * r.gs[i];
            for (int j = 0; j < npar; ++j) ri += V(i, j) * r.gs[j];
            r.step[i] = -0.5 * ri;
            gdel += r.step[i] * r.gs[i];
        }
        if (gssq == 0.0) return MigradOutcome::Conv;
        if (gdel >= 0.0) {
            if (!migrad_posdef_once(r)) return MigradOutcome::Again;
            continue;
        }
        line_search(r.xxs, r.fs, r.step, gdel, r.toler);
        if (amin == r.fs) {
            if (r.printlvl >= 1) line(" MIGRAD FAILS TO FIND IMPROVEMENT");
            x = r.xxs;
            amin = r.fs;
            exin_all();
            if (edm < r.rhotol) return MigradOutcome::Conv;
            if (edm < std::fabs(epsma2 * amin)) {
                if (r.printlvl >= 0) line(" MACHINE ACCURACY LIMITS FURTHER IMPROVEMENT.");
                return MigradOutcome::Conv;
            }
            if (istrat < 1) {
                if (r.printlvl >= 0) {
                    blank();
                    line(" MIGRAD FAILS WITH STRATEGY=0.   WILL TRY WITH STRATEGY=1.");
                }
                istrat = 1;
            }
            return MigradOutcome::Again;
        }
        cstatu = "PROGRESS  ";
        derivatives();
        r.npsdf = 0;
        double gvg = 0.0, delgam = 0.0;
        if (const auto stop = migrad_new_gradient_terms(r, gvg, delgam)) return *stop;
        ++r.iter;
        if (r.printlvl >= 3 || (r.printlvl == 2 && r.iter % 10 == 1)) {
            werr_update();
            prin(3, amin);
        }
        cstatu = "IMPROVEMNT";
        migrad_update_matrix(r, gvg, delgam);
        if (edm < 0.1 * r.rhotol) return MigradOutcome::Conv;
        r.xxs = x;
        r.gs = grd;
        r.fs = amin;
        if (isw2 == 0 && dcovar < 0.5) isw2 = 1;
        if (isw2 == 3 && dcovar > 0.1) isw2 = 1;
        if (isw2 == 1 && dcovar < 0.05) isw2 = 3;
    }
}

// The status, parameters and matrix at the end.
void Session::Engine::migrad_finish(bool converged, int printlvl) {
    if (converged) {
        cstatu = "CONVERGED ";
        isw4 = 1;
    } else {
        if (printlvl >= 0) line(" MIGRAD TERMINATED WITHOUT CONVERGENCE.");
        if (isw2 == 3) isw2 = 1;
        isw4 = -1;
    }
    exin_all();
    werr_update();
    if (printlvl >= 0) prin(3, amin);
    if (printlvl >= 1) matout(true, true);
}

void Session::Engine::migrad(long maxcalls, double tol) {
    if (npar <= 0) return;
    MigradRun r;
    r.npfn = nfcn;
    nfcnmx = maxcalls;
    r.rhotol = 1.0e-3 * tol;
    r.printlvl = inner ? -1 : iprint;
    if (amin == UNDEFI || !std::isfinite(amin)) amin_at_x();
    if (!std::isfinite(amin)) {
        migrad_not_finite(r.printlvl);
        return;
    }
    isw4 = -1;
    cstatu = "INITIATE  ";
    if (r.printlvl >= 1)
        line(" START MIGRAD MINIMIZATION.  STRATEGY" + ifield(istrat, 2) +
             ".  CONVERGENCE WHEN EDM .LT." + efield(r.rhotol, 9, 2));
    r.gs.resize(npar);
    r.xxs.resize(npar);
    r.step.resize(npar);
    r.vg.resize(npar);
    r.fs = amin;
    enum { Restart, Start, Iterate } stage = (istrat < 2 || isw2 >= 3) ? Start : Restart;
    bool converged = false, verify_pending = false;

    for (;;) {
        if (stage == Restart) {
            // A new matrix from HESSE.
            if (r.nrstrt > istrat) {
                cstatu = "FAILED    ";
                break;
            }
            hesse();
            werr_update();
            r.npsdf = 0;
            stage = isw2 >= 1 ? Iterate : Start;
            continue;
        }
        if (stage == Start) {
            // The first matrix: diagonal, after any searches along
            // coordinates of negative curvature.
            derivatives();
            if (isw2 < 1) {
                if (migrad_negative_curvature_search(r)) continue;
                migrad_diagonal_matrix();
            }
            stage = Iterate;
        }
        // Iteration start.
        ++r.nrstrt;
        if (r.nrstrt > istrat + 1) {
            cstatu = "FAILED    ";
            break;
        }
        if (!migrad_starting_edm(r)) {
            stage = Start;
            continue;
        }
        if (isw2 == 0) edm = BIGEDM;
        r.iter = 0;
        exin_all();
        werr_update();
        if (r.printlvl >= 1 && !verify_pending) prin(3, amin);
        verify_pending = false;
        const MigradOutcome outcome = migrad_iterations(r);
        if (outcome == MigradOutcome::Again) {
            stage = Restart;
            continue;
        }
        if (outcome == MigradOutcome::Conv) {
            // Converged: verified with a new matrix from HESSE unless the
            // strategy or the matrix's status makes it sure already.
            if (r.printlvl >= 0) {
                blank();
                line(" MIGRAD MINIMIZATION HAS CONVERGED.");
            }
            if (!inner && (istrat >= 2 || (istrat == 1 && isw2 < 3))) {
                if (r.printlvl >= 0) {
                    blank();
                    line(" MIGRAD WILL VERIFY CONVERGENCE AND ERROR MATRIX.");
                }
                hesse();
                werr_update();
                r.npsdf = 0;
                if (edm > r.rhotol && nfcn - r.npfn < nfcnmx) {
                    stage = Iterate;
                    verify_pending = true;
                    continue;
                }
            }
            converged = true;
            break;
        }
        break;  // NoConv or Fail
    }
    migrad_finish(converged, r.printlvl);
}

}  // namespace korva::minuit
