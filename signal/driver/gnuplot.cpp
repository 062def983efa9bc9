// korva's gnuplot data files and epslatex scripts, and the live summary window.
#include "signal/driver/gnuplot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/checked.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/held.h"
#include "common/sys.h"

namespace korva {

namespace {

// A free-format line of text: one blank in front.
std::string ff(const std::string& text) { return " " + text + "\n"; }

std::string rtrim_blanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

float max_abs(const std::array<float, NPI_>& c, int npi) {
    float m = 0.0f;
    for (int i = 0; i < npi; ++i) m = std::max(m, std::fabs(c[i]));
    return m;
}

// Head of every script: the epslatex terminal, the title naming the data
// file, border, labels of the axes, the y format and (g2 and g3 scripts)
// the tic step.
std::string script_head(const std::string& datafile, const GpScale& sc, bool ytics) {
    std::string t;
    t += ff("set term epslatex");
    t += ff("set output 'vmk.tex'");
    t += ff("set size 1,2");
    t += "set title " + gp_quote("undamped signals FILE: " + datafile) + "\n";
    t += ff("set border 31 lw 2");
    t += ff("set key off");
    t += ff("set xlabel '$k$ (\\AA$^{-1}$)'");
    t += ff("set ylabel '$\\chi(k)$'");
    t += "set format y '%." + fmt_i_kept(sc.mf, 1) + "f'\n";
    if (ytics) t += "set ytics " + gp_height(sc.shift, sc.shift) + "\n";
    return t;
}

// Tail of every script: close the figure, then the shell escapes that wrap
// it in a LaTeX document, make the EPS figure and give it its name.
std::string script_tail(const std::string& epsname) {
    std::string t;
    t += ff("set output");
    t += "!echo \"\\documentclass[a4paper,12pt]{article}\" > fig.tex\n";
    t += ff("!echo \"\\usepackage{graphicx}\" >> fig.tex");
    t += ff("!echo \"\\usepackage{color}\" >> fig.tex");
    t += ff("!echo \"\\pagestyle{empty}\" >> fig.tex");
    t += ff("!echo \"\\\\\\begin{document}\" >> fig.tex");
    t += ff("!echo \"\\\\\\begin{figure}\" >> fig.tex");
    t += ff("!echo \"\\input{vmk.tex}\"  >> fig.tex");
    t += ff("!echo \"\\\\\\end{figure}\" >> fig.tex");
    t += ff("!echo \"\\\\\\end{document}\" >> fig.tex");
    t += ff("!latex fig.tex");
    t += ff("!dvips -E fig -o fig.eps");
    std::string name = epsname;
    if (name.size() < 45) name.resize(45, ' ');
    t += ff("!mv fig.eps " + name);
    t += ff("!rm fig.tex fig.aux fig.dvi fig.log");
    t += ff("!rm vmk.tex vmk.eps");
    return t;
}

// Label line of summary curve j: gamma of the peak order, the peak number.
std::string summary_label(int j, int ng, int npg, float x, float y, float shift, bool latex) {
    std::string t = "set label " + fmt_i_kept(j, 2) + " \"";
    if (latex)
        t += "$\\\\gamma^{(" + fmt_i_kept(ng, 1) + ")}_{" + fmt_i_kept(npg, 2) + "}$";
    else
        t += "{/Symbol g}^{(" + fmt_i_kept(ng, 1) + ")}_{" + fmt_i_kept(npg, 2) + "}";
    return t + "\" at " + fmt_f_kept(x, 6, 3) + "," + gp_height(y, shift) + "\n";
}

// Height of the label of curve j: 0.3 shift above its own zero line.
float label_y(int j, float shift) { return -(static_cast<float>(j - 1) - 0.3f) * shift; }

// Offset of curve c of a plot command.
float offset(int c, float shift) { return -static_cast<float>(c - 1) * shift; }

std::string further_piece(int column, float off, float shift) {
    return ",\"\" u 1:($" + std::to_string(column) + gp_height(off, shift) + ") w l lc 1";
}

void write_text(const std::string& name, const std::string& text) {
    OutFile f = open_output_silent(name);
    f.write(text.data(), text.size());
    f.close();
}

// A data file whose rows need a first curve that is not 0 holds a row to
// plot: its first curve is somewhere not 0.  A script or live display that
// plots a file without one is refused by gnuplot ("x range is invalid").
bool has_row(const std::array<float, NPI_>& first, int npi) {
    for (int i = 0; i < npi; ++i)
        if (first[i] != 0.0f) return true;
    return false;
}

float last_k(const KorvaState& s) {
    return s.km.npi() > 0 ? s.km.aki()[s.km.npi() - 1] : 0.0f;
}

}  // namespace

GpScale gp_scale(float y, int decades) {
    GpScale sc;  // shift 1, 2 decimals: the fallback
    if (!(y > 0.0f) || !std::isfinite(y)) return sc;
    // Below 10^-decades the step would round to 0 (or to a meaningless
    // power of ten): such curves get the fallback scale.
    const float scaled = std::pow(10.0f, static_cast<float>(decades)) * y;
    if (!(scaled >= 1.0f)) return sc;
    const float lg = std::log10(scaled);
    if (!std::isfinite(lg)) return sc;
    const int e = static_cast<int>(lg) - decades;  // truncation toward zero
    const float p = std::pow(10.0f, static_cast<float>(e));
    int n = static_cast<int>(korva::to_int_clamped(y / p, 0, 1000));
    if (n > 4)
        n = 5;
    else if (n == 3 || n == 4)
        n = 2;
    const float shift = static_cast<float>(n) * p;
    if (!(shift > 0.0f) || !std::isfinite(shift)) return sc;
    sc.shift = shift;
    const int mf = static_cast<int>(korva::to_int_clamped(std::log10(0.99f / shift), -100, 100)) + 1;
    sc.mf = std::clamp(mf, 0, 9);  // one column
    return sc;
}


std::string gp_height(double v, float shift) {
    // F7.4 holds every multiple of a step of 1e-4 or more to the digit; a
    // smaller step would print as 0.0000 (a tic step gnuplot refuses) or
    // lose its digits, so the script's heights then go in E format.
    const double q = static_cast<double>(shift) * 1e4;
    if (q >= 0.5 && std::fabs(q - std::round(q)) <= 1e-3 * q) return fmt_f_kept(v, 7, 4);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4E", v);
    return buf;
}


namespace {

// The head line of a data file.
void gp_data_head(int kind, int ncurves, const int* order, const int* peak, std::string& t) {
    t += "# k(A**-1)  ";
    for (int c = 0; c < ncurves; ++c) {
        if (kind == 0)
            t += " gam(" + fmt_i_kept(order[c], 1) + ")_" + std::to_string(peak[c]) + "     ";
        else
            t += "    X" + std::to_string(kind == 2 ? 2 * (c + 1) : order[c]) + "         ";
    }
    t += " \n";
}

// The rows of the mesh points [i0, i1) of a data file.
void gp_data_rows(int kind, int ncurves, int i0, int i1, const std::array<float, NPI_>& aki,
                  const std::array<float, NPI_>* curves, std::string& t) {
    for (int i = i0; i < i1; ++i) {
        int n = ncurves;
        if (kind == 3) {
            if (ncurves == 0 || curves[0][i] == 0.0f) continue;
        } else {
            // The curves before the first one that is exactly 0 here; a row
            // whose first curve is 0 says nothing and is left out.
            for (int c = 0; c < ncurves; ++c)
                if (curves[c][i] == 0.0f) {
                    n = c;
                    break;
                }
            if (ncurves > 0 && n == 0) continue;
        }
        t += fmt_f(aki[i], KorvaCfg::k_column_w, KorvaCfg::k_column_d) + " ";
        // The whole row on one line, however many curves: gnuplot reads
        // a line as one point, so a continuation line would be a point of
        // its own and the columns past it would not exist.
        for (int c = 0; c < n; ++c) t += " " + fmt_e(curves[c][i], 14, 7);
        t += "\n";
    }
}

}  // namespace

std::string gp_data_text(int kind, int ncurves, int npi, const std::array<float, NPI_>& aki,
                         const std::array<float, NPI_>* curves, const int* order,
                         const int* peak) {
    std::string t;
    gp_data_head(kind, ncurves, order, peak, t);
    gp_data_rows(kind, ncurves, 0, npi, aki, curves, t);
    return t;
}

std::string gp_path_label(int number, int order, const std::array<int, NAT_>& atoms, float x,
                          float y, float shift) {
    std::string t = "set label " + fmt_i_kept(number, 2) + " \"$\\\\chi_{" + fmt_i_kept(order, 1) + "}^{";
    const int na = std::clamp(order + 1, 1, NAT_);
    for (int a = 0; a < na; ++a) {
        if (a > 0) t += "-";
        t += std::to_string(atoms[a]);
    }
    return t + "}$\" at " + fmt_f_kept(x, 6, 3) + "," + gp_height(y, shift) + "\n";
}

std::string gp_summary_command(const std::string& datafile, int ncurves, float shift) {
    std::string c = "pl " + gp_quote(datafile) + " u 1:2 w l lc 1";
    for (int l = 2; l <= ncurves; ++l) c += further_piece(l + 1, offset(l, shift), shift);
    return c;
}

std::string gp_live_text(const KorvaState& s, const GpScale& sc) {
    const std::string datafile = s.clu + "VQ.dat";
    std::string t;
    t += ff("set term x11 enhanced size 800,900");
    t += "set title " + gp_quote("undamped signals FILE: " + datafile) + "\n";
    t += ff("set border 31 lw 1.8");
    t += ff("set key off");
    t += ff("set xlabel 'k (\u212B^{-1})'");
    t += ff("set ylabel '\u03C7(k)'");
    t += "set format y '%." + fmt_i_kept(sc.mf, 1) + "f'\n";
    const float x = 0.7f * last_k(s);
    for (int j = 1; j <= s.cv.nplot; ++j)
        t += summary_label(j, s.cv.ng[j - 1], s.cv.npg[j - 1], x, label_y(j, sc.shift), sc.shift,
                           false);
    t += ff(rtrim_blanks(gp_summary_command(datafile, s.cv.nplot, sc.shift)));
    return t;
}

std::vector<std::string> gp_live_argv() { return {"gnuplot", "-p"}; }

void gp_g2_peak(KorvaState& s, const std::string& stem) {
    GnuplotRun& g = s.gp;
    const Curves& cv = s.cv;
    const std::string datafile = stem + ".dat";
    if (!g.g2_started) {
        // The scale of all g2 peaks comes from the first curve of the first.
        const float y = cv.nxplot > 0 ? 0.5f * max_abs(cv.xxplot[0], s.km.npi()) : 0.0f;
        const GpScale sc = gp_scale(y, 4);
        g.g2_started = true;
        g.g2_script = script_head(s.clu + "G2n.dat", sc, true);
        g.g2_plot.clear();
        g.g2_label = 1;
        g.g2_curve = 1;
        g.g2_rows = false;
        g.g2_shift = sc.shift;
    }
    // Only a peak with a curve has a piece in the plot command, and only one
    // whose first curve is somewhere not 0 a row in its data file.
    g.g2_rows = g.g2_rows || (cv.nxplot > 0 && has_row(cv.xxplot[0], s.km.npi()));
    const float x = 0.6f * last_k(s);
    for (int c = 0; c < cv.nxplot; ++c) {
        g.g2_script += gp_path_label(g.g2_label, s.pt.nx[c], s.pt.nat[c], x,
                                     label_y(g.g2_label, g.g2_shift), g.g2_shift);
        ++g.g2_label;
    }
    for (int c = 0; c < cv.nxplot; ++c) {
        const int n = g.g2_curve++;
        if (n == 1)
            g.g2_plot += "pl " + gp_quote(datafile) + " u 1:2 w l lc 1";
        else if (c == 0)
            g.g2_plot += "," + gp_quote(datafile) + " u 1:($2" + gp_height(offset(n, g.g2_shift), g.g2_shift) +
                         ") w l lc 1";
        else
            g.g2_plot += further_piece(c + 2, offset(n, g.g2_shift), g.g2_shift);
    }
}

void gp_g2_finish(KorvaState& s) {
    GnuplotRun& g = s.gp;
    if (!g.g2_started) return;
    // Without a row in any peak's data file the script would plot nothing
    // (working mode 1 gives no path curve at all): none is written.
    if (!g.g2_rows) {
        g.g2_script.clear();
        g.g2_plot.clear();
        return;
    }
    std::string text = g.g2_script + rtrim_blanks(g.g2_plot) + "\n" + script_tail(s.clu + "G2n.eps");
    write_text(s.clu + "G2n.gnu", text);
    g.g2_script.clear();
    g.g2_plot.clear();
}

std::vector<std::function<void(std::string&)>> gp_data_pieces(const KorvaState& s, int kind,
                                                              int count) {
    const int npi = std::clamp(s.km.npi(), 0, NPI_);
    count = std::clamp(count, 1, std::max(npi, 1));
    std::vector<std::function<void(std::string&)>> pieces;
    for (int p = 0; p < count; ++p) {
        const int i0 = npi * p / count, i1 = npi * (p + 1) / count;
        pieces.emplace_back([&s, kind, p, i0, i1](std::string& t) {
            if (p == 0) gp_data_head(kind, s.cv.nxplot, s.pt.nx.data(), nullptr, t);
            gp_data_rows(kind, s.cv.nxplot, i0, i1, s.km.aki(), s.cv.xxplot.data(), t);
        });
    }
    return pieces;
}

std::string gp_g3_script(const KorvaState& s, const std::string& stem) {
    const Curves& cv = s.cv;
    const std::string datafile = stem + ".dat";
    // The data file holds rows only where the first curve is not 0: without
    // one (no curve, or every curve empty) a script would plot nothing, and
    // gnuplot refuses a plot without data.  Such a peak gets no script.
    if (cv.nxplot == 0 || !has_row(cv.xxplot[0], s.km.npi())) return {};
    float y = 0.0f;
    for (int c = 0; c < cv.nxplot; ++c) y = std::max(y, max_abs(cv.xxplot[c], s.km.npi()));
    const GpScale sc = gp_scale(y, 5);
    std::string t = script_head(datafile, sc, true);
    const float x = 0.6f * last_k(s);
    for (int j = 1; j <= cv.nxplot; ++j)
        t += gp_path_label(j, s.pt.nx[j - 1], s.pt.nat[j - 1], x, label_y(j, sc.shift), sc.shift);
    if (cv.nxplot > 0) t += "pl " + gp_quote(datafile) + " u 1:2 w l lc 1";
    for (int l = 2; l <= cv.nxplot; ++l) t += further_piece(l + 1, offset(l, sc.shift), sc.shift);
    t += " \n";
    t += script_tail(stem + ".eps");
    return t;
}

void gp_peak_write(const std::string& stem, const std::string& data_text,
                   const std::string& script) {
    write_text(stem + ".dat", data_text);
    if (!script.empty()) write_text(stem + ".gnu", script);
}

namespace {

// The summary's rows need its first curve (the first computed peak's):
// where that is 0 at every k (a peak without a total in working mode 2, a
// degeneracy of 0) or no peak was computed, the data file holds its head
// alone, and a live display or script would plot nothing.
bool summary_plots(const KorvaState& s) { return s.cv.nplot > 0 && has_row(s.cv.xplot[0], s.km.npi()); }

GpScale summary_scale(const KorvaState& s) { return gp_scale(max_abs(s.cv.xplot[0], s.km.npi()), 5); }

std::string summary_command(const KorvaState& s, const GpScale& sc) {
    return rtrim_blanks(gp_summary_command(s.clu + "VQ.dat", s.cv.nplot, sc.shift));
}

}  // namespace

void gp_summary_files(KorvaState& s) {
    const Curves& cv = s.cv;
    const std::string datafile = s.clu + "VQ.dat";
    write_text(datafile, gp_data_text(0, cv.nplot, s.km.npi(), s.km.aki(), cv.xplot.data(),
                                      cv.ng.data(), cv.npg.data()));
    if (!summary_plots(s)) {
        print_line(" *** WARNING IN KORVA: NO SUMMARY CURVE TO PLOT (" +
                   std::string(cv.nplot == 0 ? "NO PEAK WAS COMPUTED"
                                             : "THE FIRST PEAK'S SIGNAL IS 0 AT EVERY k") +
                   "): NO LIVE DISPLAY, NO " + s.clu + "VQ.gnu");
        return;
    }
    const GpScale sc = summary_scale(s);
    std::string t = script_head(datafile, sc, false);
    const float x = 0.7f * last_k(s);
    for (int j = 1; j <= cv.nplot; ++j)
        t += summary_label(j, cv.ng[j - 1], cv.npg[j - 1], x, label_y(j, sc.shift), sc.shift,
                           true);
    t += ff(summary_command(s, sc));
    t += script_tail(s.clu + "VQ.eps");
    write_text(s.clu + "VQ.gnu", t);
}

void gp_summary_display(KorvaState& s) {
    if (!summary_plots(s)) return;
    const GpScale sc = summary_scale(s);
    // Live display: the plot command is shown on standard output, and the
    // whole stream goes down the pipe of a gnuplot started without a shell.
    // gnuplot keeps its window after the end of its input; nobody waits.
    // The child holds the pipe from its start, so the text stays there until
    // it reads it: no pause is needed before our end is closed (as tamrel).
    print_line(" " + summary_command(s, sc));
    flush_report();
    PipeChild gp;
    if (!gp.start(gp_live_argv())) {
        print_line(" *** WARNING IN KORVA: gnuplot CANNOT BE STARTED, NO LIVE DISPLAY");
    } else {
        const std::string text = gp_live_text(s, sc);
        std::fwrite(text.data(), 1, text.size(), gp.in());
        std::fflush(gp.in());
        gp.close(false);
    }
}

}  // namespace korva
