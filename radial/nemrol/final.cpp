// NEMROL's final call: summary on standard output and in the summary file,
// and one TopDrawer frame of data, model, peaks and residuals.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/fmt.h"
#include "radial/nemrol/nemrol.h"
#include "radial/frame/radial_io.h"

namespace korva::nemrol {

namespace {
std::string L(std::initializer_list<korva::FVal> items) { return korva::listed(items); }
}  // namespace

void Nemrol::final_call(const double* x) {
    // Background, peaks and the residual all from this call's vector, so the
    // plot shows one consistent model.
    evaluate(x);
    background(x, 1, sp_.n);
    peaks(1, sp_.n);
    // A peak that cannot be drawn (a width of 0 on its card, a value stepped
    // out of range) is left out of the plot with a message: the files never
    // hold a NaN.
    for (int j = 0; j < pk_.npeak; ++j) {
        bool finite = true;
        for (int i = 0; i < sp_.n && finite; ++i) finite = std::isfinite(m_.yl[j][i]);
        if (finite) continue;
        korva::print_listed({" *** WARNING! peak", j + 1, " cannot be drawn (its width is 0?): left out of the plot"});
        for (int i = 0; i < sp_.n; ++i) m_.yl[j][i] = 0.0f;
        for (int i = 0; i < sp_.n; ++i) {  // the sum again, in the order peaks() adds it
            float q = m_.pol[i];
            for (int p = 0; p < pk_.npeak; ++p) q += m_.yl[p][i];
            m_.q[i] = q;
        }
    }

    korva::print_listed({" >>> Opening output file ", korva::padded(out_.filo, 80)});
    if (!out_.summary.is_open())
        out_.summary = korva::open_rule_msgs(out_.filo, "  ... creating new file ...",
                                             "  ... warning! overwriting previous version ...");
    auto both = [this](const std::string& line) {
        korva::print_line(line);
        out_.summary.line(line);
    };
    both(L({"Summary of fitting results"}));
    both("       File Name: " + korva::padded(sp_.file, 50));
    both(L({"fitting energy range: ", win_.emin, win_.emax}));
    ++out_.nplot;
    both(L({"Residual error= ", m_.scaz}));
    both(L({"N. POINTS", sp_.n, "   POINTS USED", win_.jmax - win_.jmin + 1}));
    both(" Name of output Files: " + korva::padded(out_.filp, 50));
    both("Shape    E(eV)   Amplitude    Gamma      q   ");
    both(std::string(50, '-'));
    for (int j = 0; j < pk_.npeak; ++j)
        both(korva::format("(2X,A1,2X,F10.3,2X,F8.3,2X,F8.3,2X,F8.4)",
                           {std::string(1, pk_.syp[j]), pk_.er[j], pk_.s0[j], pk_.ga[j], pk_.qu[j]}));
    both(L({"sigma resolution = ", pk_.sigma}));
    write_plot(x);
}

void Nemrol::write_plot(const double* x) {
    const int n = sp_.n;
    auto in_plot = [this](float e) { return e >= win_.emip && e <= win_.emap; };
    auto in_fit = [this](float e) { return e >= win_.emin && e <= win_.emax; };
    float ymin = 0.0f, ymax = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float e = sp_.x[i];
        if (!in_plot(e)) continue;
        const float a = sp_.p[i] - m_.pol[i];
        ymin = std::min(ymin, a);
        ymax = std::max(ymax, a);
        if (in_fit(e)) {
            const float b = m_.q[i] - m_.pol[i];
            ymin = std::min(ymin, b);
            ymax = std::max(ymax, b);
        }
    }
    ymin *= 1.1f;
    ymax *= 1.1f;

    if (out_.nplot == 1 || !out_.plot.is_open()) {
        korva::print_listed({" >>> Opening output file ", korva::padded(out_.filp, 80)});
        if (!out_.plot.is_open())
            out_.plot = korva::open_rule_msgs(out_.filp, "  ... creating new file ...",
                                              "  ... warning! overwriting previous version ...");
        else
            out_.plot.line(L({"NEW PLOT"}));
    } else {
        out_.plot.line(L({"NEW PLOT"}));
    }
    auto& f = out_.plot;
    f.line(L({"SET MODE VECTOR"}));
    f.line(L({"SET FONT DUPLEX"}));
    f.line(L({"SET WINDOW X 2 11.8 Y 2.2 9.7"}));
    f.line(L({"TITLE 6.5 .5 SIZE 2.5 \"E(eV)\""}));
    f.line(L({"SET LIMITS Y ", ymin, ymax}));
    f.line(L({"SET LABELS BOTTOM OFF"}));
    f.line(korva::format("(' TITLE 9.5 9.2 SIZE 1.8 \"ERR=',G8.3,'\"')", {m_.scaz}));
    for (int j = 0; j < pk_.npeak; ++j) {
        if (!(pk_.s0[j] > 0.0f)) continue;
        f.line(korva::format("(' TITLE \"S203=',G9.4,'\"')", {pk_.s0[j]}));
        f.line(" CASE \"GC C          \"");
        f.line(korva::format("(' TITLE \"G =',F8.3,'\"')", {pk_.ga[j]}));
        f.line(" CASE \"H           \"");
        f.line(korva::format("(' TITLE \"E2r3 =',F9.2,'\"')", {pk_.er[j]}));
        f.line(" CASE \" C C          \"");
        f.line(korva::format("(' TITLE \"q =',F9.3,'\"')", {pk_.qu[j]}));
        f.line(" CASE \"            \"");
    }
    f.line(korva::format("(' TITLE \" S=',G8.3,'\"')", {x[pk_.ns - 1]}));
    f.line(" CASE \" G         \"");
    auto c = [x](int k) { return x[POL_FIRST + k - 1]; };
    f.line(korva::format("(' TITLE 2.5 9.2 \"A=',G13.7,'\"')", {c(0)}));
    const char* letters = "BCDE";
    const int last = std::max(1, pk_.npol);
    for (int k = 1; k <= last; ++k) {
        std::string l = korva::format(korva::runtime_layout("(' TITLE \"" + std::string(1, letters[k - 1]) + "=',G11.5,'\"')"), {c(k)});
        if (k < last && k <= 3) l += ' ';
        f.line(l);
    }
    f.line(L({"SET SYMBOL 2P SIZE 1."}));
    for (int i = 0; i < n; ++i)
        if (in_plot(sp_.x[i])) f.line(L({sp_.x[i], sp_.p[i] - m_.pol[i]}));
    f.line(L({"PLOT"}));
    f.line(L({"SET SYMBOL"}));
    for (int i = 0; i < n; ++i)
        if (in_fit(sp_.x[i])) f.line(L({sp_.x[i], m_.q[i] - m_.pol[i]}));
    f.line(L({"JOIN "}));
    for (int j = 0; j < pk_.npeak; ++j) {
        if (!(pk_.s0[j] > 0.0f)) continue;
        for (int i = 0; i < n; ++i)
            if (in_plot(sp_.x[i])) f.line(L({sp_.x[i], m_.yl[j][i]}));
        f.line(L({"PLOT"}));
    }
    f.line(L({"SET WINDOW X 2 11.8 Y 1.5 2.2"}));
    const float dy = (ymax - ymin) / 7.5f * 0.7f * 0.5f;
    f.line(L({"SET LIMITS Y ", -dy, dy}));
    f.line(L({"SET scale y 2"}));
    f.line(L({"SET SYMBOL 2P SIZE 1."}));
    f.line(L({"SET LABELS BOTTOM ON"}));
    for (int i = 0; i < n; ++i)
        if (in_plot(sp_.x[i])) f.line(L({sp_.x[i], sp_.p[i] - m_.q[i]}));
    f.line(L({"PLOT"}));
    f.line(L({"JOIN 1"}));
    f.line(L({win_.emax, dy}));
    f.line(L({win_.emax, -dy}));
    f.line(L({"JOIN 1 DASHES"}));
}

}  // namespace korva::nemrol
