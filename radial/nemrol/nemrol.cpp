// NEMROL's user function: cards and spectrum at the first call, the model
// and its residual for a parameter vector.
#include "radial/nemrol/nemrol.h"

#include <cmath>
#include <cstdio>

#include "common/checked.h"
#include "common/fmt.h"
#include "common/infile.h"
#include "radial/lineshape/lineshape.h"
#include "radial/lineshape/peak_shapes.h"
#include "common/listread.h"
#include "radial/frame/fit_program.h"
#include "radial/frame/radial_io.h"

namespace korva::nemrol {

namespace ls = korva::lineshape;
using korva::radial::read_window;
using korva::radial::say;
using korva::radial::window_points;

Names output_names(const std::string& typed) {
    // The last path component only: "../runs/cu" names cu.out and cu.fit in
    // the working directory.
    std::string base = typed;
    if (const auto slash = base.find_last_of('/'); slash != std::string::npos) base = base.substr(slash + 1);
    std::string padded = korva::padded(base, 80);
    const auto pos = padded.find_first_of(" .");
    if (pos == std::string::npos || pos == 0 || pos > 76) return {};
    std::string o = padded, f = padded;
    o.replace(pos, 4, ".out");
    f.replace(pos, 4, ".fit");
    return {korva::rtrim(o), korva::rtrim(f)};
}

void Nemrol::fcn(int /*npar*/, double* /*grad*/, double& fval, const double* x, int iflag) {
    korva::radial::answer_call(*this, fval, x, iflag);
}

void Nemrol::read_spectrum() {
    korva::InFile f;
    if (!f.open(sp_.file)) korva::error_stop("  *** ERROR! " + f.error());
    sp_.n = 0;
    std::string line;
    long beyond = 0;
    std::string stopped;  // why the reading ended before the end of the file
    while (f.getline(line)) {
        if (!line.empty() && line[0] == '#') continue;
        if (sp_.n >= NPOINTS) {
            if (!korva::radial::blank_line(line)) ++beyond;
            continue;
        }
        if (line.size() > 80) line.resize(80);
        const long at = f.line_no();
        // Blank lines after the last data line end the data; a blank line
        // with data after it is a damaged file.
        if (korva::radial::blank_line(line) && korva::radial::rest_is_blank(f)) break;
        float e = 0, a = 0;
        if (!korva::radial::data_pair(line, at, f, "  *** ERROR! ", e, a, stopped)) break;
        if (e < 200.0f) {
            e *= 1000.0f;
            if (sp_.n == 0) say({" ENERGY is in keV!"});
        }
        sp_.x[sp_.n] = e;
        sp_.p[sp_.n] = a;
        ++sp_.n;
    }
    korva::radial::end_of_data(f, sp_.n, stopped, "  *** ERROR! ");
    if (beyond > 0)
        korva::print_line("  *** WARNING! " + sp_.file + " holds " + std::to_string(beyond) +
                          " more data lines beyond NPOINTS = 1000: they are not used");
    say({sp_.n, "  Points"});
    if (sp_.n > 0)
        say({"Energy interval:", sp_.x[0], sp_.x[sp_.n - 1]});
    else
        say({"Energy interval:"});
}

void Nemrol::read_deck() {
    const korva::Deck& deck = deck_;
    say({" Input data-file name"});
    sp_.file = korva::radial::read_name(deck, 80, "the data-file name");
    say({" Output plot-file name"});
    const std::string typed = korva::radial::read_name(deck, 80, "the plot-file name");
    const Names nm = output_names(typed);
    if (nm.out.empty())
        korva::error_stop("  *** ERROR! no output name can be made from the plot-file name \"" + typed +
                          "\": a name of 1 to 76 characters before its first blank or full stop is needed");
    for (char c : nm.out)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            korva::error_stop("  *** ERROR! control characters in the plot-file name");
    if (out_.filo != nm.out) out_.summary.close();
    if (out_.filp != nm.fit) out_.plot.close();
    out_.filo = nm.out;
    out_.filp = nm.fit;
    // The data file and both outputs are known now: an output that is the
    // data file stops the run before the fit, not at its final call.
    korva::register_input(sp_.file);
    korva::check_output(out_.filo);
    korva::check_output(out_.filp);
    read_spectrum();

    korva::print_line(" Number of peaks?");
    pk_.npeak = static_cast<int>(deck.items("the number of peaks (at most NPEAKS = 6)").integer(0, NPEAKS));
    for (int j = 0; j < pk_.npeak; ++j) {
        if (const char* s = korva::radial::read_peak_into(deck, NPARAM, ls::kEdgeFit, pk_, j))
            say({s});
        else
            korva::print_line("  *** WARNING! unknown peak type " + std::string(1, pk_.syp[j]) +
                              ": the peak contributes nothing");
    }
    say({" number of parameter for sigma Gaussian resolution"});
    pk_.ns = static_cast<int>(deck.items("the parameter of sigma (1 to 100)").integer(1, NPARAM));
    say({" Degree of Polynomium?"});
    pk_.npol =
        static_cast<int>(deck.items("the degree of the polynomial (at most NPOL = 4)").integer(-1000, NPOL));
    say({"EMIN, EMAX FIT"});
    read_window(deck, "EMIN, EMAX FIT", win_.emin, win_.emax);
    say({"EMIN, EMAX plot"});
    read_window(deck, "EMIN, EMAX plot", win_.emip, win_.emap);
    window_points(sp_.x.data(), sp_.n, win_.emin, win_.emax, win_.jmin, win_.jmax);
    std::string hint;
    if (win_.emax < 200.0f && sp_.x[0] >= 200.0f)  // the data file's keV rule does not apply to the cards
        hint = "; EMIN, EMAX are read in eV: typed in keV? In eV they are " +
               korva::radial::shortest_number(1000.0f * win_.emin) + " " +
               korva::radial::shortest_number(1000.0f * win_.emax);
    check_rising();
    korva::radial::require_window_points(
        {win_.jmin, win_.jmax, sp_.x.data(), sp_.n, win_.emin, win_.emax, sp_.file, "EMIN, EMAX FIT", "eV", hint});
    out_.nplot = 0;
    memo_.forget_all();  // a new spectrum and new peaks
}

// The fit window is found by walking the energies upward: on energies that
// fall somewhere, the points it takes need not be those inside EMIN, EMAX
// FIT.  Where they differ, the run stops naming the first energy that falls.
void Nemrol::check_rising() const {
    const float* e = sp_.x.data();
    bool agrees = true;
    for (int i = 2; i <= sp_.n && agrees; ++i) {  // the first point is never fitted
        const bool inside = e[i - 1] >= win_.emin && e[i - 1] < win_.emax;
        agrees = inside == (i >= win_.jmin && i <= win_.jmax);
    }
    if (agrees) return;
    int i = 2;
    while (i < sp_.n && !(e[i - 1] < e[i - 2])) ++i;
    korva::error_stop("  *** ERROR! the energies of " + sp_.file + " must rise for the fit window EMIN, EMAX FIT: point " +
                      std::to_string(i) + " (" + korva::radial::shortest_number(e[i - 1]) + " eV) follows point " +
                      std::to_string(i - 1) + " (" + korva::radial::shortest_number(e[i - 2]) + " eV)");
}

void Nemrol::check_start(const double* x) {
    take(x);
    for (int j = 0; j < pk_.npeak; ++j) {
        if (!ls::find_shape(pk_.syp[j], ls::kEdgeFit)) continue;  // draws nothing
        // A negative width is refused whatever the amplitude; 0 beside an
        // amplitude, or beside one that starts at 0 but is free (its first
        // step would be refused and the minimiser fail).  Only an amplitude
        // held at 0 switches a peak off.
        const bool free_zero = pk_.s0[j] == 0.0f && pk_.ga[j] == 0.0f && varies_ && varies_(pk_.na[j]);
        if (width_unusable(j) || free_zero || pk_.ga[j] < 0.0f || !std::isfinite(pk_.ga[j]))
            width_stop(j, free_zero ? ", its amplitude parameter " + std::to_string(pk_.na[j]) + " is free" : "");
    }
}

bool Nemrol::width_unusable(int j) const {
    const float w = pk_.ga[j];
    return pk_.s0[j] != 0.0f && ls::find_shape(pk_.syp[j], ls::kEdgeFit) && !korva::radial::width_usable(w);
}

int Nemrol::unusable_width() const {
    for (int j = 0; j < pk_.npeak; ++j)
        if (width_unusable(j)) return j;
    return -1;
}

void Nemrol::width_stop(int j, const std::string& aside, std::string_view when) const {
    korva::radial::width_stop(j + 1, pk_.ga[j], "width Gamma", pk_.ng[j], aside, when);
}

void Nemrol::take(const double* x) {
    auto X = [x](int k) { return x[k - 1]; };
    pk_.sigma = static_cast<float>(X(pk_.ns));
    for (int j = 0; j < pk_.npeak; ++j) {
        pk_.s0[j] = static_cast<float>(X(pk_.na[j]));
        pk_.ga[j] = static_cast<float>(X(pk_.ng[j]));
        pk_.er[j] = static_cast<float>(X(pk_.nx[j]));
        pk_.qu[j] = static_cast<float>(X(pk_.nq[j]));
    }
}

void Nemrol::background(const double* x, int first, int last) {
    const float e1 = sp_.n > 0 ? sp_.x[0] : 0.0f;
    for (int i = first; i <= last; ++i) {
        const float u = sp_.x[i - 1] - e1 + 0.01f;
        float pw = 1.0f, s = 0.0f;
        for (int k = 0; k <= pk_.npol; ++k) {
            s = static_cast<float>(static_cast<double>(s) + static_cast<double>(pw) * x[POL_FIRST + k - 1]);
            pw *= u;
        }
        m_.pol[i - 1] = s;
        m_.q[i - 1] = s;
    }
}

void Nemrol::peaks(int first, int last) {
    const float* x = sp_.x.data();
    float* y = m_.y.data();
    for (int j = 0; j < pk_.npeak; ++j) {
        if (pk_.s0[j] == 0.0f) {
            for (int i = 0; i < sp_.n; ++i) m_.yl[j][i] = 0.0f;
            continue;
        }
        const float A = pk_.s0[j], x0 = pk_.er[j], w = pk_.ga[j], q = pk_.qu[j], s = pk_.sigma;
        // Each broadened shape is its amplitude factor times a profile that
        // depends on the other values only.  A peak keeps its profile while
        // they stay the same (most minimiser steps move one value), and a new
        // amplitude costs one product per point.
        float* t = m_.t[j].data();
        const bool kept = memo_.reuse(j, pk_.syp[j], {x0, w, q, s}, first, last);
        float f = 0.0f;
        bool profiled = true;
        switch (pk_.syp[j]) {
            case 'L':
                if (!kept) ls::voigt_profile(NPOINTS, first, last, x, t, x0, w, s);
                f = ls::voigt_factor(A, w, s);
                break;
            case 'F':
                profiled = kept || ls::fanog_profile(NPOINTS, first, last, x, t, x0, w, q, s);
                if (profiled) f = ls::fanog_factor(A, s);
                else ls::fanog(NPOINTS, first, last, x, y, A, x0, w, q, s);  // its closed form
                break;
            case 'A':
                if (!kept) ls::arctg_profile(NPOINTS, first, last, x, t, x0, w, s);
                f = ls::arctg_factor(A);
                break;
            default:
                profiled = false;
                for (int i = first; i <= last; ++i) y[i - 1] = 0.0f;
                break;
        }
        if (!profiled) memo_.forget(j);
        for (int i = first; i <= last; ++i) {
            const float v = profiled ? f * t[i - 1] : y[i - 1];
            m_.yl[j][i - 1] = v;
            m_.q[i - 1] += v;
        }
    }
}

double Nemrol::evaluate(const double* x) {
    take(x);
    if (unusable_width() >= 0) {
        // A step beyond the widths the shape can use is refused, so the
        // minimiser steps back.
        m_.scaz = static_cast<float>(korva::radial::kRefusedStep);
        return korva::radial::kRefusedStep;
    }
    background(x, win_.jmin, win_.jmax);
    peaks(win_.jmin, win_.jmax);
    const float s = korva::radial::window_residual(m_.q.data(), sp_.p.data(), win_.jmin, win_.jmax);
    m_.scaz = s;
    return s;
}

}  // namespace korva::nemrol
