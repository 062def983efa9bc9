// NEMROL's final call: summary on standard output and in the summary file,
// and one TopDrawer frame of data, model, peaks and residuals.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/fmt.h"
#include "radial/nemrol/nemrol.h"
#include "radial/frame/fit_program.h"
#include "radial/frame/radial_io.h"

namespace korva::nemrol {

namespace {
// Wraps korva::listed, so each output line is built from a brace list of mixed values as one
// list-directed record.
std::string L(std::initializer_list<korva::FVal> items) { return korva::listed(items); }

using korva::radial::kept;
}  // namespace

// Recomputes the model over every point, builds the summary and plot text, and only then opens and
// writes the files, so a stop leaves no half-written output.
void Nemrol::final_call(const double* x) {
    // Background, peaks and the residual all from this call's vector, so the
    // plot shows one consistent model.
    evaluate(x);
    if (const int j = unusable_width(); j >= 0) width_stop(j, "", korva::radial::kNoFileWritten);
    // evaluate() stores kRefusedStep in the float scaz when it refuses the vector, so the test
    // compares against the same float conversion.
    if (m_.scaz == static_cast<float>(korva::radial::kRefusedStep))
        korva::error_stop("  *** ERROR! the model is not a finite number in the fit window at the final call: no file written");
    // evaluate() filled only jmin..jmax, but the plot range may reach beyond the fit window.
    // background() must run first because it resets m_.q to the polynomial, and peaks() then adds
    // onto it.
    background(x, 1, sp_.n);
    peaks(1, sp_.n);
    // Must follow peaks(), since it reads each m_.yl row and rebuilds m_.q from them.
    drop_undrawable();
    // nplot counts final calls since read_deck() reset it to 0. The value 1 marks the first frame
    // of this spectrum.
    ++out_.nplot;
    // Everything the call writes is made and checked before the first file
    // is opened: a value that is not a finite number stops the run with no
    // report cut short.
    FinalCheck check;
    std::vector<std::string> summary, plot;
    summary_text(summary, check);
    plot_text(x, plot, check);
    // Each c(...) call below passed its value through under a description, and this is the one
    // point where a non-finite value stops the run.
    check.stop_if_bad();
    // Both names again, before the first is opened: one that has become
    // unusable during the fit leaves both files as they were.
    korva::check_output(out_.filo);
    korva::check_output(out_.filp);

    korva::print_listed({" >>> Opening output file ", korva::padded(out_.filo, 80)});
    // The summary stream stays open across final calls. read_deck() closes it only when the output
    // name changes.
    if (!out_.summary.is_open())
        out_.summary = korva::open_rule_msgs(out_.filo, korva::kCreatingNewFile, korva::kOverwritingPrevious);
    for (const std::string& line : summary) {
        korva::print_line(line);
        out_.summary.line(line);
    }
    // On the first frame, or once the plot file is closed, the file is opened or a NEW PLOT
    // separator is written. Later frames are appended after a separator.
    if (out_.nplot == 1 || !out_.plot.is_open()) {
        korva::print_listed({" >>> Opening output file ", korva::padded(out_.filp, 80)});
        if (!out_.plot.is_open())
            out_.plot = korva::open_rule_msgs(out_.filp, korva::kCreatingNewFile, korva::kOverwritingPrevious);
        else
            out_.plot.line(L({"NEW PLOT"}));
    } else {
        out_.plot.line(L({"NEW PLOT"}));
    }
    for (const std::string& line : plot) out_.plot.line(line);
}

// A peak that cannot be drawn (a value stepped out of range) is left out of
// the plot with a message: the files never hold a NaN.
void Nemrol::drop_undrawable() {
    for (int j = 0; j < pk_.npeak; ++j) {
        bool finite = true;
        // Stops scanning the peak at its first non-finite sample.
        for (int i = 0; i < sp_.n && finite; ++i) finite = std::isfinite(m_.yl[j][i]);
        if (finite) continue;
        korva::print_listed({" *** WARNING! peak", j + 1, " cannot be drawn (its width is 0?): left out of the plot"});
        for (int i = 0; i < sp_.n; ++i) m_.yl[j][i] = 0.0f;
        // The sum is rebuilt from scratch because subtracting a NaN row would leave NaN. Adding in
        // peaks()'s order keeps the float rounding identical.
        for (int i = 0; i < sp_.n; ++i) {  // the sum again, in the order peaks() adds it
            float q = m_.pol[i];
            for (int p = 0; p < pk_.npeak; ++p) q += m_.yl[p][i];
            m_.q[i] = q;
        }
    }
}

void Nemrol::summary_text(std::vector<std::string>& lines, FinalCheck& c) const {
    lines.push_back(L({"Summary of fitting results"}));
    lines.push_back("       File Name: " + korva::padded(sp_.file, 50));
    lines.push_back(L({"fitting energy range: ", win_.emin, win_.emax}));
    lines.push_back(L({"Residual error= ", c(m_.scaz, "the residual")}));
    // The count of fitted points. For example, jmin 5 and jmax 104 give 100.
    lines.push_back(L({"N. POINTS", sp_.n, "   POINTS USED", win_.jmax - win_.jmin + 1}));
    lines.push_back(" Name of output Files: " + korva::padded(out_.filp, 50));
    lines.push_back("Shape    E(eV)   Amplitude    Gamma      q   ");
    lines.push_back(std::string(50, '-'));
    for (int j = 0; j < pk_.npeak; ++j)
        lines.push_back("  " + std::string(1, pk_.syp[j]) + "  " + kept(c(pk_.er[j], "a peak's position"), 10, 3) +
                        "  " + kept(c(pk_.s0[j], "a peak's amplitude"), 8, 3) + "  " +
                        kept(c(pk_.ga[j], "a peak's width Gamma"), 8, 3) + "  " + kept(c(pk_.qu[j], "a peak's q"), 8, 4));
    lines.push_back(L({"sigma resolution = ", c(pk_.sigma, "the resolution sigma")}));
}

void Nemrol::plot_text(const double* x, std::vector<std::string>& lines, FinalCheck& c) const {
    const int n = sp_.n;
    auto in_plot = [this](float e) { return e >= win_.emip && e <= win_.emap; };
    auto in_fit = [this](float e) { return e >= win_.emin && e <= win_.emax; };
    // Both limits start at 0, so the y range always includes zero.
    float ymin = 0.0f, ymax = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float e = sp_.x[i];
        if (!in_plot(e)) continue;
        const float a = sp_.p[i] - m_.pol[i];
        ymin = std::min(ymin, a);
        ymax = std::max(ymax, a);
        // The model counts toward the limits only where it was fitted, while the data counts over
        // the whole plot window.
        if (in_fit(e)) {
            const float b = m_.q[i] - m_.pol[i];
            ymin = std::min(ymin, b);
            ymax = std::max(ymax, b);
        }
    }
    // Widens the range by 10%. For example, -2 and 10 become -2.2 and 11.
    ymin *= 1.1f;
    ymax *= 1.1f;

    auto& f = lines;
    f.push_back(L({"SET MODE VECTOR"}));
    f.push_back(L({"SET FONT DUPLEX"}));
    f.push_back(L({"SET WINDOW X 2 11.8 Y 2.2 9.7"}));
    f.push_back(L({"TITLE 6.5 .5 SIZE 2.5 \"E(eV)\""}));
    f.push_back(L({"SET LIMITS Y ", c(ymin, "the plot's lower limit"), c(ymax, "the plot's upper limit")}));
    f.push_back(L({"SET LABELS BOTTOM OFF"}));
    f.push_back(korva::format("(' TITLE 9.5 9.2 SIZE 1.8 \"ERR=',G8.3,'\"')", {m_.scaz}));
    for (int j = 0; j < pk_.npeak; ++j) {
        // The !(> 0) form also skips a NaN amplitude, and skipped peaks get neither titles nor a
        // curve.
        if (!(pk_.s0[j] > 0.0f)) continue;
        f.push_back(korva::format("(' TITLE \"S203=',G9.4,'\"')", {pk_.s0[j]}));
        f.push_back(" CASE \"GC C          \"");
        f.push_back(" TITLE \"G =" + kept(pk_.ga[j], 8, 3) + "\"");
        f.push_back(" CASE \"H           \"");
        f.push_back(" TITLE \"E2r3 =" + kept(pk_.er[j], 9, 2) + "\"");
        f.push_back(" CASE \" C C          \"");
        f.push_back(" TITLE \"q =" + kept(pk_.qu[j], 9, 3) + "\"");
        f.push_back(" CASE \"            \"");
    }
    // Parameter numbers are 1-based, so sigma sits at x[ns - 1], as take() reads it.
    f.push_back(korva::format("(' TITLE \" S=',G8.3,'\"')", {c(x[pk_.ns - 1], "the resolution sigma")}));
    f.push_back(" CASE \" G         \"");
    // coef(0) is x[POL_FIRST - 1], the constant term, as in background().
    auto coef = [x, &c](int k) { return c(x[POL_FIRST + k - 1], "a coefficient of the background"); };
    f.push_back(korva::format("(' TITLE 2.5 9.2 \"A=',G13.7,'\"')", {coef(0)}));
    const char* letters = "BCDE";
    // At least B is always printed, even for a degree of 0 or below. read_deck() caps the degree
    // at NPOL, which keeps k within the four letters.
    const int last = std::max(1, pk_.npol);
    for (int k = 1; k <= last; ++k) {
        std::string l = korva::format(korva::runtime_layout("(' TITLE \"" + std::string(1, letters[k - 1]) + "=',G11.5,'\"')"), {coef(k)});
        if (k < last && k <= 3) l += ' ';
        f.push_back(l);
    }
    f.push_back(L({"SET SYMBOL 2P SIZE 1."}));
    for (int i = 0; i < n; ++i)
        if (in_plot(sp_.x[i])) f.push_back(L({sp_.x[i], c(sp_.p[i] - m_.pol[i], "the data less the background")}));
    f.push_back(L({"PLOT"}));
    f.push_back(L({"SET SYMBOL"}));
    for (int i = 0; i < n; ++i)
        if (in_fit(sp_.x[i])) f.push_back(L({sp_.x[i], c(m_.q[i] - m_.pol[i], "the model less the background")}));
    f.push_back(L({"JOIN "}));
    for (int j = 0; j < pk_.npeak; ++j) {
        if (!(pk_.s0[j] > 0.0f)) continue;
        for (int i = 0; i < n; ++i)
            if (in_plot(sp_.x[i])) f.push_back(L({sp_.x[i], m_.yl[j][i]}));
        f.push_back(L({"PLOT"}));
    }
    f.push_back(L({"SET WINDOW X 2 11.8 Y 1.5 2.2"}));
    // For example, a range of 13.2 gives 13.2 / 7.5 × 0.35 = 0.616, so the residual strip spans
    // ±0.616.
    const float dy = c((ymax - ymin) / 7.5f * 0.7f * 0.5f, "the plot's residual range");
    f.push_back(L({"SET LIMITS Y ", -dy, dy}));
    f.push_back(L({"SET scale y 2"}));
    f.push_back(L({"SET SYMBOL 2P SIZE 1."}));
    f.push_back(L({"SET LABELS BOTTOM ON"}));
    for (int i = 0; i < n; ++i)
        if (in_plot(sp_.x[i])) f.push_back(L({sp_.x[i], c(sp_.p[i] - m_.q[i], "the data less the model")}));
    f.push_back(L({"PLOT"}));
    // A dashed vertical line at EMAX across the residual strip marks the upper end of the fit
    // window.
    f.push_back(L({"JOIN 1"}));
    f.push_back(L({win_.emax, dy}));
    f.push_back(L({win_.emax, -dy}));
    f.push_back(L({"JOIN 1 DASHES"}));
}

}  // namespace korva::nemrol
