// ribolt's main program: spectrum, reduction core, output prefix, advanced
// option, tail model and broadening removal.
#include "reduction/ribolt/ribolt.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/constants.h"
#include "common/deck.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/listread.h"

namespace korva::ribolt {

using reduction::shown;

namespace {

constexpr double kPiTail = korva::constants::kPi14Digits;  // the tail routines
constexpr double kPiMain = korva::constants::kPiFWidened;   // the main program
constexpr int kMaxPasses = 1000;                              // tail iteration
// The tail's line a + b (E - E(1)) is fitted over the first points of the
// spectrum, beside the tail: those points must lie below the step, or the
// line takes up the step's rise and the tail iteration feeds on it.
constexpr int kTailLinePoints = 15;
// A tail or line more than this many times the largest value of the data it
// was fitted to is no model of those data: the iteration has run away.
constexpr double kTailOverData = 1000.0;
// A settled tail may rise above the data by this factor at most.  The tail
// is fitted at two points far above the step and extrapolated down to it:
// on a smooth edge whose step falls faster than the tail's asymptote it
// overshoots the data near the step by several percent (up to 14 % on a
// step that falls by a fifth over 800 eV).  A tail well beyond the data
// models nothing (see check_tail_within_data).
constexpr double kTailAboveData = 1.25;
constexpr int kNq = 20001;                                    // q mesh
// Largest exponent of the broadening-removal gain exp(GL q + SG^2 q^2 / 2)
// times the filter.  The transform's terms are single-precision numbers, so
// their rounding is about 2^-24 of the transform; a gain beyond 2^24 lifts
// that rounding above the transform itself and the restored spectrum is
// noise.  Such a run stops before any file is written.
const double kMaxGainExponent = 24.0 * std::log(2.0);

// A number for a message: fixed point with `decimals` decimals, no blanks;
// written whole (in E form) where fixed point would not fit.
std::string fixed(double v, int decimals) {
    const std::string t = fmt_f(v, 24, decimals);
    if (!std::isfinite(v) || t.find('*') != std::string::npos) return shown(v, 7);
    return t.substr(t.find_first_not_of(' '));
}

// A table file written in one piece: lines gathered, then one write.
class Table {
public:
    explicit Table(const std::string& name) : f_(open_silent(name)) {}
    // Writing may stop the run (a NaN in the table): the stop leaves here.
    ~Table() noexcept(false) { f_.write(text_.data(), text_.size()); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    // Five numbers in ES15.7 fields (the layout 5ES15.7).
    void es5(double a, double b, double c, double d, double e) {
        for (double v : {a, b, c, d, e}) text_ += fmt_es(v, 15, 7);
        text_ += '\n';
    }
    // F10.4 and five G14.8 fields, one blank before each (F10.4,5(1X,G14.8)).
    void fg5(double q, double a, double b, double c, double d, double e) {
        text_ += reduction::f_kept(q, 10, 4);
        for (double v : {a, b, c, d, e}) {
            text_ += ' ';
            text_ += fmt_g(v, 14, 8);
        }
        text_ += '\n';
    }
    void line(const std::string& s) {
        text_ += s;
        text_ += '\n';
    }

private:
    OutFile f_;
    std::string text_;
};

// The same for the items of a card already read (the filter card): running
// out of the card means its parameters are missing.
std::string card_wording(const DeckError& e) {
    if (e.fault == DeckFault::End) return " !!! ERROR: cannot read the " + std::string(e.card) + " card: parameters missing";
    return reduction::deck_wording(e);
}

constexpr DeckStyle kOneCard{&card_wording, DeckStyle::NonfiniteToken::AsUnreadable, true};

// The arctangent step plus Lorentzian line of the advanced option.
struct Profile {
    double aj = 0, et = 0, ga = 0, la = 0, ec = 0, gl = 0;
    double lorentz(double e, double gl_) const {
        const double u = (e - ec) / gl_;
        return la / (kPiMain * gl_ * (1.0 + u * u));
    }
    double value(double e, double ga_, double gl_) const {
        return aj * (0.5 + std::atan((e - et) / ga_) / kPiMain) + lorentz(e, gl_);
    }
};

}  // namespace

double arca(double a, double w, double g, double es, double e) {
    const double x = (e - es) / g;
    const double y = (e + w - es) / g;
    const double at = std::atan(x) + kPiTail / 2.0;
    double t = a * w / (kPiTail * g * (1.0 + y * y)) *
               (std::log(1.0 + x * x) / 2.0 + std::log(g / std::fabs(w)) + at * y);
    if (w < 0.0) t = (2.0 * a / kPiTail) * at - t;
    return t;
}

double arda(double a, double w, double g, double es, double e) {
    return arca(a, w, g, es, e) - w * a / (e + w - es);
}

void fitlin(const std::vector<double>& x, const std::vector<double>& y, int i1, int i2, double& a,
            double& b) {
    double n = 0, su = 0, su2 = 0, sy = 0, suy = 0;
    for (int i = i1; i <= i2; ++i) {
        const double u = x[i] - x[i1];
        n += 1;
        su += u;
        su2 += u * u;
        sy += y[i];
        suy += u * y[i];
    }
    const double det = n * su2 - su * su;
    if (!(det != 0.0) || !std::isfinite(det))
        throw Stop(" !!! ERROR: no straight line through points " + std::to_string(i1) + " to " +
                   std::to_string(i2) + ": their energies do not differ");
    b = (n * suy - su * sy) / det;
    a = (sy * su2 - su * suy) / det;
}

int tail_end(const std::vector<double>& e, int n, double efin) {
    int ifin = 1;
    for (int i = 1; i <= n; ++i)
        if (e[i] < efin) ifin = i;
    return ifin;
}

void check_tail_card(int n, int ifin, double gs, double efin) {
    if (n < 15) throw Stop(" !!! ERROR: the tail model needs 15 points; the spectrum has " + std::to_string(n));
    if (ifin - 20 < 1)
        throw Stop(" !!! ERROR: only " + std::to_string(ifin) + " points lie below Efin = " + shown(efin) +
                   " keV: the tail model needs 21");
    if (!(gs != 0.0)) throw Stop(" !!! ERROR: the step width Gamma_step is 0");
    if (gs < 0.0)
        throw Stop(" !!! ERROR: the step width Gamma_step = " + shown(gs) +
                   " keV of the tail card is negative: the step needs a positive width");
}

namespace {

// The stop of a tail that is no model of the data, naming the tail card;
// `why` says what is wrong.
std::string runaway(const Tail& t, const std::string& why) {
    return " !!! ERROR: the tail of the tail card (Estep = " + shown(t.es) + ", Gamma_step = " + shown(t.gs) +
           ", Efin = " + shown(t.efin) + " keV) has run away: amplitude " + shown(t.a, 7) + ", width " +
           shown(t.w, 7) + " keV; " + why + "; raise Estep above the first points of the spectrum or change Gamma_step";
}

// The settled tail must be a model of the data: finite, and neither the
// tail nor the line beyond kTailOverData times the data's largest value.
// Checked over every point the files receive, with both widths they use.
void check_tail_sound(const Tail& t, const std::vector<double>& e, int n, double wp, double scale) {
    if (!std::isfinite(t.a) || !std::isfinite(t.w) || !std::isfinite(t.la) || !std::isfinite(t.lb))
        throw Stop(runaway(t, "its line is " + shown(t.la, 7) + " + " + shown(t.lb, 7) + " (E - E(1))"));
    const double limit = kTailOverData * scale;
    auto beyond = [&](const char* what, double v, double at) {
        return std::string(what) + " reaches " + shown(v, 7) + " at " + shown(at, 7) + " keV, more than " +
               shown(kTailOverData, 7) + " times the largest value of the data, " + shown(scale, 7);
    };
    for (int i = 1; i <= n; ++i) {
        const double line = t.la + t.lb * (e[i] - e[1]);
        if (!(std::fabs(line) <= limit)) throw Stop(runaway(t, beyond("its line", line, e[i])));
        for (double width : {t.w, wp}) {
            const double tail = arca(t.a, width, t.gs, t.es, e[i]);
            if (!(std::fabs(tail) <= limit)) throw Stop(runaway(t, beyond("the tail", tail, e[i])));
        }
    }
}

// The tail is the part of the data that does not oscillate: it cannot
// reach beyond the data it was fitted to.  One that does models nothing,
// and the restored spectrum built on it is no spectrum.  The iteration can
// settle there: on a negative width w the asymptote A w / (E - Es + w) has
// its pole at Es - w, which may lie among the data, and the tail is
// several times the data, of either sign, at the points near it (with a
// wide step it may stay within them, and with the pole just past the data
// it piles up at the last points: check_tail_pole).  The tail is taken
// as the background file receives it, at every point with the final width,
// and compared in magnitude with the largest magnitude of the data over
// the same points.
void check_tail_within_data(const Tail& t, const std::vector<double>& e, int n, double scale) {
    int top = 1;
    double peak = 0.0;
    for (int i = 1; i <= n; ++i) {
        const double tail = arca(t.a, t.w, t.gs, t.es, e[i]);
        if (std::fabs(tail) > std::fabs(peak)) {
            peak = tail;
            top = i;
        }
    }
    if (std::fabs(peak) > kTailAboveData * scale)
        throw Stop(" !!! ERROR: the tail of the tail card (Estep = " + shown(t.es) + ", Gamma_step = " +
                   shown(t.gs) + ", Efin = " + shown(t.efin) + " keV), amplitude " + shown(t.a, 7) + ", width " +
                   shown(t.w, 7) + " keV, reaches " + shown(peak, 7) + " at " + shown(e[top], 7) +
                   " keV, more than " + shown(kTailAboveData, 7) +
                   " times the largest magnitude of the data it is fitted to, " + shown(scale, 7) +
                   ": a tail beyond its data models nothing; choose other energies on the tail card");
}

}  // namespace

// On a negative width w the asymptote A w / (E - Es + w) has its pole at
// Es - w, above the step.  Beyond the data the tail is a broadened step
// that falls toward the pole, a model of an edge; at or below the last data
// point the tail carries none of the step, changes sign at the pole and
// piles up on both sides of it, often without rising above the data (a
// wide step spreads the pile).  Just past the last point it is no better:
// within one Gamma_step of the pole the pile already reaches the last
// points (up to twice the data there) and the tail is of the wrong sign
// above the edge.  The pole is compared with the last of the n
// points, since the background file receives the tail at every point,
// also beyond Efin; both widths the files use are checked (the tail-free
// spectrum takes the width of the pass before the last), a pole among the
// data before one just past them.
void check_tail_pole(const Tail& t, const std::vector<double>& e, int n, double wp) {
    const std::string card = " !!! ERROR: the tail of the tail card (Estep = " + shown(t.es) +
                             ", Gamma_step = " + shown(t.gs) + ", Efin = " + shown(t.efin) + " keV), amplitude " +
                             shown(t.a, 7) + ", width ";
    const std::string pole_at = " keV, has the pole of its asymptote A w / (E - Estep + w) at Estep - w = ";
    const std::string advice = "take Gamma_step near the edge's core-hole width (in keV: 0.002 for 2 eV) or "
                               "choose other energies on the tail card";
    for (double width : {t.w, wp}) {
        if (!(width < 0.0)) continue;
        const double pole = t.es - width;
        if (pole > e[n]) continue;
        throw Stop(card + shown(width, 7) + pole_at + shown(pole, 7) + " keV, among the data (they reach " +
                   shown(e[n], 7) +
                   " keV): a tail of negative width carries none of the step there and swings from one sign to "
                   "the other; " + advice);
    }
    for (double width : {t.w, wp}) {
        if (!(width < 0.0)) continue;
        const double pole = t.es - width;
        if (pole - e[n] > t.gs) continue;
        throw Stop(card + shown(width, 7) + pole_at + shown(pole, 7) + " keV, " +
                   shown(1000.0 * (pole - e[n]), 3) + " eV past the last data point (" + shown(e[n], 7) +
                   " keV), within one Gamma_step (" + shown(1000.0 * t.gs, 7) +
                   " eV) of the data: a tail of negative width so near its pole is of the wrong sign above the "
                   "edge and piles up at the last points; " + advice);
    }
}

Tail fit_tail(const std::vector<double>& e, std::vector<double>& y, int n, double es, double gs,
              double efin, std::vector<double>& z) {
    Tail t;
    t.es = es;
    t.gs = gs;
    t.efin = efin;
    t.ifin = tail_end(e, n, efin);
    const int ifin = t.ifin, i20 = ifin - 20;
    check_tail_card(n, ifin, gs, efin);

    double scale = 0.0;  // the largest value of the data the tail is fitted to
    for (int i = 1; i <= n; ++i) scale = std::max(scale, std::fabs(y[i]));
    fitlin(e, y, 1, kTailLinePoints, t.la, t.lb);
    double wp = 0.0;
    double r20 = y[i20], rfin = y[ifin];
    std::vector<double> yt(n + 1);
    bool settled = false;
    for (int pass = 1; pass <= kMaxPasses; ++pass) {
        t.passes = pass;
        const double r = r20 / rfin;
        if (!std::isfinite(r) || r == 1.0)
            throw Stop(" !!! ERROR: the tail cannot be fitted: the spectrum at points " + std::to_string(i20) +
                       " and " + std::to_string(ifin) + " gives no width (ratio " + shown(r, 7) + ")");
        t.w = ((e[ifin] - es) - (e[i20] - es) * r) / (r - 1.0);
        const double unit = arca(1.0, t.w, gs, es, e[ifin]);
        if (!(t.w != 0.0) || !std::isfinite(unit) || unit == 0.0)
            throw Stop(" !!! ERROR: the tail cannot be fitted: width " + shown(t.w, 7) +
                       " gives no tail at Efin");
        t.a = (y[ifin] - t.la - t.lb * (e[ifin] - e[1])) / unit;
        if (!std::isfinite(t.a) || !std::isfinite(t.w))
            throw Stop(runaway(t, "the amplitude at Efin is not a finite number"));
        print("('   ',G14.7,1X,G14.7)", {t.w, t.a});
        for (int i = 1; i <= kTailLinePoints; ++i) yt[i] = y[i] - arca(t.a, t.w, gs, es, e[i]);
        fitlin(e, yt, 1, kTailLinePoints, t.la, t.lb);
        if (std::fabs(t.w - wp) / std::fabs(t.w) < 9.999999974752427e-7) {
            settled = true;
            break;
        }
        wp = t.w;
        r20 = y[i20] - arda(t.a, wp, gs, es, e[i20]) - t.la - t.lb * (e[i20] - e[1]);
        rfin = y[ifin] - arda(t.a, wp, gs, es, e[ifin]) - t.la - t.lb * (e[ifin] - e[1]);
    }
    if (!settled)
        throw Stop(" !!! ERROR: the tail iteration has not settled after " + std::to_string(kMaxPasses) +
                   " passes; check Estep, Gamma_step and Efin");
    check_tail_sound(t, e, n, wp, scale);
    check_tail_within_data(t, e, n, scale);
    check_tail_pole(t, e, n, wp);
    z.assign(n + 1, 0.0);
    for (int i = 1; i <= n; ++i) {
        y[i] -= t.la + t.lb * (e[i] - e[1]);
        z[i] = y[i] - arca(t.a, wp, gs, es, e[i]);
    }
    return t;
}

Segments segments(const std::vector<double>& e, const std::vector<double>& z, int ifin, double e0) {
    Segments s;
    if (ifin < 3)
        throw Stop(" !!! ERROR: ifin = " + std::to_string(ifin) +
                   ": the transform needs at least 3 points below Efin");
    s.dmin = std::numeric_limits<double>::infinity();
    for (int i = 1; i <= ifin - 1; ++i) s.dmin = std::min(s.dmin, e[i + 1] - e[i]);
    if (!(s.dmin > 0.0))
        throw Stop(" !!! ERROR: the smallest energy step is " + shown(s.dmin, 7) +
                   " keV: the energies must rise from point to point");
    s.count = ifin - 2;
    auto kdd = [&](int i) {
        return ((z[i + 1] - z[i]) / (e[i + 1] - e[i]) - (z[i] - z[i - 1]) / (e[i] - e[i - 1])) /
               (e[i + 1] - e[i - 1]);
    };
    for (int i = 2; i <= ifin - 1; ++i) {
        const double h = (e[i] - e[i - 1]) / 2.0;
        s.em.push_back(static_cast<float>((e[i] + e[i - 1]) / 2.0 - e0));
        s.er.push_back(e[i] - e0);
        s.h.push_back(static_cast<float>(h));
        s.g.push_back(static_cast<float>(h * (z[i] + z[i - 1])));
        s.dz.push_back(static_cast<float>(z[i] - z[i - 1]));
        s.cz.push_back(i == 2 ? 0.0f : static_cast<float>(2.0 * h * (kdd(i) + kdd(i - 1))));
    }
    return s;
}

double Filter::log_w(double q) const {
    switch (kind) {
        case 'G':
            return -(sigma * q) * (sigma * q) / 2.0;
        case 'W': {
            if (rho == 0.0) return 0.0;
            const double zz = 2.0 * gamma * q + 2.0 * std::log(std::fabs(rho));
            return zz > 30.0 ? -zz : -std::log1p(std::exp(zz));
        }
        default: {
            if (q <= qs) return 0.0;
            const double d = q - qs;
            return -(sigma * d) * (sigma * d) / 2.0 - std::pow(d / q3, 3) - std::pow(d / q4, 4);
        }
    }
}

namespace {

Filter read_filter(const Deck& deck) {
    for (const char* l : {">>> Filter type and parameters", "'G' Gaussian,  sigma (eV)",
                          "'S' Shifted powers, q-shift, sigma (eV), q3, q4", "'W' Wiener, Gamma(eV), N/S ratio"})
        print_listed({l});
    const std::string card = deck.text("filter", 80);
    char label = ' ';
    {
        std::istringstream in(card);
        CardReader one(in);
        ListRead r(one);
        r >> label;
    }
    // The parameters are read from the card already read: running out of
    // it means they are missing.
    std::istringstream in(card);
    CardReader one(in);
    Filter f;
    std::string skip;
    const Deck on_card(one, kOneCard);
    auto items = on_card.items("filter");
    if (label == 'G') {
        f.kind = 'G';
        items >> skip >> f.sigma;
    } else if (label == 'W') {
        f.kind = 'W';
        items >> skip >> f.gamma >> f.rho;
    } else {
        f.kind = 'S';
        if (label == 'S') {
            items >> skip;
        } else {
            print_listed({" Assuming no label"});
        }
        items >> f.qs >> f.sigma >> f.q3 >> f.q4;
        if (!(f.q3 != 0.0) || !(f.q4 != 0.0))
            throw Stop(" !!! ERROR: the filter's q3 and q4 must not be 0");
    }
    f.sigma /= 1000.0;
    f.gamma /= 1000.0;
    return f;
}

// The q mesh after the filter: ln W(q(j)) for j = 1..nq, cut after the last
// point where W exceeds 1e-30.
int filtered_mesh(const Filter& f, double dq, std::vector<double>& lnw) {
    int last = 0;
    for (int j = 1; j <= kNq; ++j) {
        lnw[j] = f.log_w((j - 1) * dq);
        if (std::exp(lnw[j]) > 1e-30) last = j;
    }
    return last;
}

// The largest exponent of the gain on the mesh, and the q where it lies.
double max_gain(double gl, double sg, const std::vector<double>& lnw, double dq, int nq, double& at) {
    double worst = -std::numeric_limits<double>::infinity();
    at = 0.0;
    for (int j = 1; j <= nq; ++j) {
        const double q = (j - 1) * dq;
        const double g = gl * q + sg * sg * q * q / 2.0 + lnw[j];
        if (g > worst) {
            worst = g;
            at = q;
        }
    }
    return worst;
}

// The narrowest Gaussian filter (sigma in eV, to 1e-4 eV) that keeps the
// gain on this mesh within e, so that the noise of the data is not
// amplified much either.  The filter is the Gaussian the restored spectrum
// carries in place of the widths removed: narrower than the Gaussian
// removed (sigma < SG), it leaves a net width removed.
double gaussian_sigma_needed(double gl, double sg, double dq) {
    std::vector<double> lnw(kNq + 1);
    auto fits = [&](double sigma_ev) {
        Filter g;
        g.kind = 'G';
        g.sigma = sigma_ev / 1000.0;
        const int nq = filtered_mesh(g, dq, lnw);
        double at;
        return nq == 0 || max_gain(gl, sg, lnw, dq, nq, at) <= 1.0;
    };
    double hi = 0.01;
    while (!fits(hi) && hi < 1e6) hi *= 2.0;
    double lo = 0.0;
    while (hi - lo > 1e-5) {
        const double mid = (lo + hi) / 2.0;
        (fits(mid) ? hi : lo) = mid;
    }
    return hi;
}

// The advised sigma as typed: rounded up (the gain stays within e) to 0.01
// eV, or finer where that would reach the Gaussian removed and so take back
// all of its gain.  Its decimals in `decimals`.
double advised_sigma(double needed, double sg_ev, bool lorentzian, int& decimals) {
    double sigma = needed;
    for (decimals = 2; decimals <= 4; ++decimals) {
        const double scale = std::pow(10.0, decimals);
        sigma = std::ceil(needed * scale - 1e-9) / scale;
        if (lorentzian || sigma < sg_ev) break;
    }
    decimals = std::min(decimals, 4);
    return sigma;
}

void dots(int lo, int hi) {
    std::string row;
    for (int j = lo; j <= hi; ++j)
        if (j % 100 == 0) row += '.';
    if (!row.empty()) {
        std::fputs(row.c_str(), stdout);
        korva::flush_report();
    }
}

}  // namespace

namespace {

// One run of the program, carried from step to step: the spectrum and its
// edge analysis, the cards read, the points transformed and the transforms.
struct Run {
    explicit Run(CardReader& in) : deck(in, reduction::kDeckStyle) {}
    Deck deck;
    reduction::Spectrum<Ed> sp;
    reduction::Edge<Ed> ed;
    reduction::Background<Ed> bg;
    double e1_core = 0;  // the first energy of the data, before any point is dropped
    int ipre = 0;        // the last pre-edge point
    std::string prefix;  // of the output files
    int nadv = 0;        // the advanced option: > 0 the profile, < 0 points dropped
    int n = 0;           // the points left
    std::vector<double> e, x, y;  // energies, data, data less the profile (1-based)
    Profile prof;
    double es = 0, gs = 0, efin = 0;  // the tail card
    std::vector<double> z;
    Tail tail;
    double gl = 0, sg = 0;  // the Lorentzian and Gaussian widths removed, keV
    Segments seg;
    double dq = 0;
    int nq = kNq;
    std::vector<double> lnw, w;  // the filter on the q mesh, its logarithm and its value
    std::vector<std::complex<double>> f, d;  // the transform, and it with the widths removed
    std::vector<double> rr, hh;             // the inverse transform
};

void print_banner() {
    print_line("  ****************************************************** ");
    print_line("  ***        RIBOLT PROGRAM : DECONVOLUTION          *** ");
    print_line("  ****************************************************** ");
    version();
    print_line("  ***  background, edge tail and broadening removal  *** ");
    print_line("  ***  of one spectrum, by Fourier transform         *** ");
    print_line("                                                         ");
    print_line("  ***  ref.: exact transform, quadratic interpolant  *** ");
    print_line("  ****************************************************** ");
    print_listed({" "});
}

void read_and_analyse_spectrum(Run& run) {
    reduction::read_ribolt_data(run.deck.reader(), run.sp);
    reduction::merge_equal_energies(run.sp);
    reduction::ribolt_energy_unit(run.sp);
    reduction::analyse_edge(run.sp, run.ed);
    reduction::fit_background(run.sp, run.ed, run.bg);
    reduction::edge_report(run.ed, run.bg);
    run.e1_core = run.sp.e[1];
    // The restored line is fitted over the pre-edge points 2..ipre: it needs
    // two of them (and, once Efin is known, all of them below ifin).
    run.ipre = run.ed.ipre;
    if (run.ipre < 3)
        throw Stop(" !!! ERROR: the pre-edge line ends at point " + std::to_string(run.ipre) +
                   ": the restored line needs the points 2 to ipre, at least two of them");
}

void read_output_prefix(Run& run) {
    print_listed({">>> Input common string for output files (max A10)"});
    const std::string card = run.deck.text("output prefix", 10);
    run.prefix = card.substr(0, card.find(' '));
    for (unsigned char ch : run.prefix)
        if (ch == '/' || ch < 32 || ch == 127)
            throw Stop(" !!! ERROR: the output prefix '" + run.prefix +
                       "' holds '/' or a control character; output files are written here only");
    // The data file may not be one of the outputs: refused now, before the
    // tail and the transforms are computed and before any file is written.
    for (const char* ext : {".bkg", ".dec", ".ftr"}) check_output(run.prefix + ext);
}

// The profile of the arctangent and Lorentzian cards models part of the
// data: one that reaches beyond kTailOverData times the data's largest
// value is refused at those cards.
void check_profile(const Run& run) {
    double scale = 0.0;
    for (int i = 1; i <= run.n; ++i) scale = std::max(scale, std::fabs(run.x[i]));
    for (int i = 1; i <= run.n; ++i) {
        const double p = run.prof.value(run.e[i], run.prof.ga, run.prof.gl);
        if (!(std::fabs(p) <= kTailOverData * scale))
            throw Stop(" !!! ERROR: the profile of the arctangent and Lorentzian cards reaches " + shown(p, 7) +
                       " at " + shown(run.e[i], 7) + " keV, more than " + shown(kTailOverData, 7) +
                       " times the largest value of the data, " + shown(scale, 7) + ": check the jump and the area");
    }
}

// The advanced option: a count of leading points to drop, or the
// arctangent-Lorentzian profile taken off the data.
void read_advanced_option(Run& run) {
    print_listed({">>> Advanced options, input 0"});
    run.deck.card("advanced option", run.nadv);
    const int nadv = run.nadv;
    int& n = run.n;
    n = run.sp.n;
    run.e.assign(run.sp.e.begin(), run.sp.e.begin() + n + 1);
    run.x.assign(run.sp.x.begin(), run.sp.x.begin() + n + 1);
    // Compared with -n, not negated: -2147483648 has no positive int.
    if (nadv < 0 && nadv <= -n)
        throw Stop(" !!! ERROR: advanced option " + std::to_string(nadv) + " drops all " + std::to_string(n) +
                   " points");
    if (nadv > 0) check_output("fort.66");
    if (nadv < 0) {
        const int drop = -nadv;
        for (int i = 1; i <= n - drop; ++i) {
            run.e[i] = run.e[i + drop];
            run.x[i] = run.x[i + drop];
        }
        n -= drop;
        run.e.resize(n + 1);
        run.x.resize(n + 1);
        print_listed({"     first ", drop, " points eliminated"});
    }
    run.y = run.x;
    if (nadv > 0) {
        Profile& prof = run.prof;
        print_listed({">>> Arctangent, Jump, Et(keV), gamma (eV) ?"});
        run.deck.card("arctangent", prof.aj, prof.et, prof.ga);
        print_listed({">>> Lorentzian Area (eV), Ec (kev), gamma (eV) ?"});
        run.deck.card("Lorentzian", prof.la, prof.ec, prof.gl);
        // Widths as typed: a negative one turns the step or the line over.
        if (prof.ga < 0.0 || prof.gl < 0.0)
            throw Stop(" !!! ERROR: the arctangent and Lorentzian widths " + shown(prof.ga) + " and " + shown(prof.gl) +
                       " eV must be positive");
        prof.ga /= 1000.0;
        prof.la /= 1000.0;
        prof.gl /= 1000.0;
        if (!(prof.ga != 0.0) || !(prof.gl != 0.0))
            throw Stop(" !!! ERROR: the arctangent and Lorentzian widths must not be 0");
        for (int i = 1; i <= n; ++i) run.y[i] = run.x[i] - prof.value(run.e[i], prof.ga, prof.gl);
        check_profile(run);
    }
}

// The step of the tail card among the data: wider than the spectrum it is
// no step; the first kTailLinePoints points, which carry the tail's line,
// lie below its rise (Estep - Gamma_step); and the points up to ifin, to
// which the tail is fitted, reach above it.
void check_tail_step(const Run& run, int ifin) {
    const std::vector<double>& e = run.e;
    const int n = run.n;
    const double span = e[n] - e[1];
    if (run.gs > span)
        throw Stop(" !!! ERROR: the step width Gamma_step = " + shown(run.gs) +
                   " keV of the tail card is wider than the whole spectrum, " + shown(span, 7) + " keV");
    const double rise = run.es - run.gs;
    int below = 0;
    while (below < n && e[below + 1] < rise) ++below;
    if (below < kTailLinePoints)
        throw Stop(" !!! ERROR: the step energy Estep = " + shown(run.es) + " keV of the tail card leaves " +
                   std::to_string(below) + " points below its rise, Estep - Gamma_step = " + shown(rise, 7) +
                   " keV: the tail's line is fitted over the first " + std::to_string(kTailLinePoints) +
                   " points, which must lie below it (point " + std::to_string(kTailLinePoints) + " is at " +
                   shown(e[kTailLinePoints], 7) + " keV); raise Estep");
    if (!(run.es < e[ifin]))
        throw Stop(" !!! ERROR: the step energy Estep = " + shown(run.es) +
                   " keV of the tail card lies at or above the last point below Efin, " + shown(e[ifin], 7) +
                   " keV: the tail is fitted to the points above the step");
}

void read_and_fit_tail(Run& run) {
    print_listed({">>> Estep, Gamma_step, Efin (keV)"});
    run.deck.card("tail", run.es, run.gs, run.efin);
    // The step sits at the edge, and the line of the model runs through the
    // first points below it: a step below every data point leaves the data
    // without an edge for the model (the data begin above it).
    if (run.es < run.e[1])
        throw Stop(" !!! ERROR: the step energy Estep = " + shown(run.es) + " keV of the tail card lies below the first data point, " +
                   shown(run.e[1], 7) + " keV: the data do not hold the edge");
    {
        const int ifin = tail_end(run.e, run.n, run.efin);
        check_tail_card(run.n, ifin, run.gs, run.efin);
        if (run.ipre > ifin - 1)
            throw Stop(" !!! ERROR: the pre-edge points 2 to " + std::to_string(run.ipre) +
                       " do not all lie among the transformed points 2 to " + std::to_string(ifin - 1) +
                       " below Efin = " + shown(run.efin) + " keV: raise Efin");
        check_tail_step(run, ifin);
    }
    run.tail = fit_tail(run.e, run.y, run.n, run.es, run.gs, run.efin, run.z);
    print("('  tail parameters,',4(1X,G14.7))", {run.tail.a, run.tail.w, run.tail.la, run.tail.lb});
    print_listed({"     points reduced from ", run.n, " to ", run.tail.ifin});
}

// A broadening wider than the whole spectrum is none the data can show:
// such a width (as typed, eV) is refused at its card.
void check_widths(const Run& run) {
    const double span_ev = 1000.0 * (run.e[run.n] - run.e[1]);
    const std::pair<const char*, double> widths[] = {{"Lorentzian", run.gl}, {"Gaussian", run.sg}};
    for (const auto& [what, v] : widths)
        if (std::fabs(v) > span_ev)
            throw Stop(" !!! ERROR: the " + std::string(what) + " width " + shown(v) +
                       " eV of the widths card is wider than the whole spectrum, " + shown(span_ev, 7) +
                       " eV: no such broadening can be removed");
}

void read_widths_and_mesh(Run& run) {
    print_listed({">>> Lorentzian and Gaussian widths to be deconvolved (eV)"});
    run.deck.card("widths", run.gl, run.sg);
    check_widths(run);
    run.gl /= 1000.0;
    run.sg /= 1000.0;
    if (!(run.gs - run.gl > 0.0))
        throw Stop(" !!! ERROR: the Lorentzian width to remove is not smaller than the step width Gamma_step");
    if (run.nadv > 0 && (!(run.prof.ga - run.gl > 0.0) || !(run.prof.gl - run.gl > 0.0)))
        throw Stop(" !!! ERROR: the Lorentzian width to remove is not smaller than the profile widths");
    run.seg = segments(run.e, run.z, run.tail.ifin, static_cast<double>(run.ed.e0));
    print("('      Minimum energy step = ',G12.5,' keV')", {run.seg.dmin});
    const double qmax = kPiMain / run.seg.dmin;
    run.dq = qmax / 20000.0;
    // ('      q mesh ',F13.8,1X,F16.8,1X,I8)
    print_line("      q mesh " + reduction::f_kept(run.dq, 13, 8) + " " + reduction::f_kept(qmax, 16, 8) + " " +
               fmt_i(run.nq, 8));
}

void read_filter_on_mesh(Run& run) {
    const Filter filt = read_filter(run.deck);
    run.lnw.assign(run.nq + 1, 0.0);
    run.w.assign(run.nq + 1, 0.0);
    const int last = filtered_mesh(filt, run.dq, run.lnw);
    // A filter falls from 1; one that rises (a negative q3) beyond what the
    // transform's single-precision terms carry is refused at its card.
    for (int j = 1; j <= run.nq; ++j)
        if (!(run.lnw[j] <= kMaxGainExponent))
            throw Stop(" !!! ERROR: the filter of the filter card rises to exp(" + shown(run.lnw[j], 7) +
                       ") at q = " + shown((j - 1) * run.dq, 7) + " /keV, beyond the exp(" +
                       fixed(kMaxGainExponent, 1) + ") that the transform's single-precision terms carry: " +
                       "q3 = " + shown(filt.q3, 7) + " /keV makes it grow; a filter must fall with q");
    for (int j = 1; j <= run.nq; ++j) run.w[j] = std::exp(run.lnw[j]);
    if (last == 0) throw Stop(" !!! ERROR: the filter is below 1e-30 on the whole q mesh");
    if (last < run.nq) {
        run.nq = last;
        print_listed({"     Maximum q reduced to ", (run.nq - 1) * run.dq, " ", run.nq, " modes"});
    }
}

// A gain the transform cannot carry makes the restored spectrum noise:
// refused before any file is written, with a filter that would do.  A
// filter that takes back all the gain leaves the run without effect.
void check_gain(const Run& run) {
    const double gl = run.gl, sg = run.sg;
    double at = 0.0;
    const double worst = max_gain(gl, sg, run.lnw, run.dq, run.nq, at);
    if (worst > kMaxGainExponent) {
        const double sg_ev = 1000.0 * std::fabs(sg);
        int dec = 2;
        const double sigma = advised_sigma(gaussian_sigma_needed(gl, sg, run.dq), sg_ev, gl != 0.0, dec);
        const std::string lorentzian = "the Lorentzian width " + fixed(1000.0 * gl, 2) + " eV";
        std::string effect;
        if (sigma < sg_ev)
            effect = "removes a net Gaussian width of " + fixed(std::sqrt(sg_ev * sg_ev - sigma * sigma), dec) +
                     " eV" + (gl != 0.0 ? " and " + lorentzian : "");
        else if (gl != 0.0)
            effect = "removes " + lorentzian + ", leaving a Gaussian of " + fixed(sigma, dec) + " eV";
        else
            effect = "leaves a Gaussian of " + fixed(sigma, dec) + " eV";
        throw Stop(" !!! ERROR: removing the widths " + fixed(1000.0 * gl, 2) + " and " +
                   fixed(1000.0 * sg, 2) + " eV with this filter multiplies the transform by up to exp(" +
                   fixed(worst, 1) + ") at q = " + fixed(at, 1) + " /keV, beyond the exp(" +
                   fixed(kMaxGainExponent, 1) +
                   ") that its single-precision terms carry: use a filter that falls faster, such as 'G' " +
                   fixed(sigma, dec) + " (sigma in eV: it keeps the gain within e on this mesh and " + effect +
                   "), or remove smaller widths");
    }
    if ((gl != 0.0 || sg != 0.0) && worst <= 1e-9)
        print_listed({" !!! WARNING: this filter takes back all the gain of the widths removed (gain times "
                      "filter is at most 1 at every q): the run removes no broadening, the restored "
                      "spectrum is no sharper than the data; use a narrower filter"});
}

// Every card is read and checked: the files of the run begin.
void write_profile_and_background(const Run& run) {
    const int n = run.n;
    if (run.nadv > 0) {
        Table f66("fort.66");
        for (int i = 1; i <= n; ++i) f66.line(listed({run.e[i], run.prof.lorentz(run.e[i], run.prof.gl)}));
    }
    Table bkg(run.prefix + ".bkg");
    for (int i = 1; i <= n; ++i)
        bkg.es5(run.e[i], run.x[i], run.y[i], arca(run.tail.a, run.tail.w, run.gs, run.es, run.e[i]), run.z[i]);
}

void forward_transform(Run& run) {
    const int nq = run.nq;
    print_listed({"     ---> Computing Fourier transform "});
    run.f.assign(nq + 1, {});
    run.d.assign(nq + 1, {});
    run.f[1] = forward_at_zero(run.seg);
    constexpr int kChunk = 2000;
    for (int lo = 2; lo <= nq; lo += kChunk) {
        const int hi = std::min(nq, lo + kChunk - 1);
        forward_range(run.seg, run.dq, lo, hi, run.f, true);
        dots(lo, hi);
    }
    print_listed({});
    Table ftr(run.prefix + ".ftr");
    for (int j = 1; j <= nq; ++j) {
        const double q = (j - 1) * run.dq;
        const double gexp = run.gl * q + run.sg * run.sg * q * q / 2.0 + run.lnw[j];
        run.d[j] = std::isfinite(gexp) ? run.f[j] * std::exp(gexp) : std::complex<double>(0.0, 0.0);
        ftr.fg5(q, run.f[j].real(), run.f[j].imag(), run.d[j].real(), run.d[j].imag(), run.w[j]);
    }
}

void inverse_transform(Run& run) {
    print_listed({"     ---> Computing Inverse Fourier transform"});
    const int count = run.seg.count;
    run.rr.assign(count, 0.0);
    run.hh.assign(count, 0.0);
    constexpr int kRows = 200;
    for (int lo = 0; lo < count; lo += kRows) {
        const int hi = std::min(count - 1, lo + kRows - 1);
        inverse_range(run.seg, run.dq, run.nq, run.d, run.w, lo, hi, run.rr, run.hh, true);
        dots(lo + 2, hi + 2);  // entry k is point k + 2
    }
    print_listed({});
}

// The restored spectrum: the tail back with the narrowed width, the line
// refitted.
void write_restored(const Run& run) {
    const std::vector<double>& e = run.e;
    const Tail& tail = run.tail;
    const double gs = run.gs, gl = run.gl, es = run.es;
    const int ifin = tail.ifin;
    std::vector<double> r(ifin + 1, 0.0);
    for (int i = 2; i <= ifin - 1; ++i) r[i] = run.rr[i - 2] + arca(tail.a, tail.w, gs - gl, es, e[i]);
    // The restored line a2 + b2 (E - E(1)) over the pre-edge points 2..ipre:
    // fitlin gives it about E(2), so its intercept moves to E(1).
    double a2 = 0, b2 = 0;
    fitlin(e, r, 2, run.ipre, a2, b2);
    a2 -= b2 * (e[2] - e[1]);
    print_listed({});
    // (' pre-edge linear fit range ',2(F10.5),' (keV)') and
    // (' linear fit parameters ',F14.8,1X,F14.8,' * E(keV)')
    using reduction::f_kept;
    print_line(" pre-edge linear fit range " + f_kept(run.e1_core, 10, 5) +
               f_kept(static_cast<double>(run.ed.elim), 10, 5) + " (keV)");
    print_line(" linear fit parameters " + f_kept(run.ed.c + tail.la + a2 - e[1] * (tail.lb + b2), 14, 8) + " " +
               f_kept(run.ed.s + tail.lb + b2, 14, 8) + " * E(keV)");
    if (run.nadv > 0)
        for (int i = 2; i <= ifin - 1; ++i) r[i] += run.prof.value(e[i], run.prof.ga - gl, run.prof.gl - gl);
    Table dec(run.prefix + ".dec");
    for (int i = 2; i <= ifin - 1; ++i)
        dec.es5(e[i], run.y[i] - a2 - b2 * (e[i] - e[1]), r[i] - arca(tail.a, tail.w, gs - gl, es, e[i]),
                r[i] - a2 - b2 * (e[i] - e[1]), run.hh[i - 2]);
}

}  // namespace

void run(CardReader& deck) {
    print_banner();
    Run run(deck);
    read_and_analyse_spectrum(run);
    read_output_prefix(run);
    read_advanced_option(run);
    read_and_fit_tail(run);
    read_widths_and_mesh(run);
    read_filter_on_mesh(run);
    check_gain(run);
    write_profile_and_background(run);
    forward_transform(run);
    inverse_transform(run);
    write_restored(run);
    print_listed({" "});
}

}  // namespace korva::ribolt
