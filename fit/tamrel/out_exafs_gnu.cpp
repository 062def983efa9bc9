// EXAFS-signal and Fourier-transform gnuplot files of the final call: the
// multicolumn tables mt, mx, fg and fx of every edge, their epslatex scripts
// and the live window of the EXAFS signals.
#include <cmath>

#include "common/checked.h"
#include "common/fmt.h"
#include "fit/fitmodel/io.h"
#include "fit/tamrel/outfiles.h"
#include "fit/tamrel/outhelp.h"

namespace korva::tamrel {

using namespace outhelp;
using fit::fnum;
using fit::inum;

namespace {

enum class Kind { PT, PX, FG, FX };

struct Ctx {
    St& st;
    const FinalCall& fc;
    OutFiles& o;
    int n, np;
    std::string font;  // label font
    int nfont;
};

int family_number(const St& st, int j) {
    const int o = st.ggg.order(j);
    if (o == 2) return j;
    if (o == 3) return j - st.ggg.ng2;
    return j - st.ggg.ng2 - st.ggg.ng3;
}

// Column name of peak j in the mt and fg tables.
std::string peak_column(const St& st, int j) {
    const int o = st.ggg.order(j), fl = st.graphi.flag(j);
    const char* t = o == 2 ? "   gam(2)" : o == 3 ? (fl ? "   eta(3)" : "   gam(3)") : (fl ? "   eta(4)" : "   gam(4)");
    return t + korva::fmt_i(family_number(st, j), 2);
}

// Curve spacing of a largest value: 1, 2 or 5 times a power of ten, and the
// decimals of the tic labels.  A largest value below 0.001 (zero included)
// would give a spacing of 0 and the logarithm of 0 by the plain rule; it
// gets the spacing of its own decade instead, and 1 when there is nothing.
void spacing(double ymx, double factor, double& shift, int& mf, int* dout = nullptr) {
    // The decade is taken only of a finite positive value (log10 of 0 is
    // -inf, which no integer holds).
    int p = 0;
    if (ymx >= 0.001 && std::isfinite(ymx))
        p = static_cast<int>(korva::to_int_clamped(std::trunc(std::log10(1000 * ymx)), -400, 400)) - 3;
    else if (ymx > 0 && std::isfinite(ymx))
        p = static_cast<int>(korva::to_int_clamped(std::floor(std::log10(ymx)), -400, 400));
    const float o = std::pow(10.0f, static_cast<float>(p));
    int d = (ymx > 0 && std::isfinite(ymx)) ? static_cast<int>(korva::to_int_clamped(std::trunc(ymx / o), 0, 1000)) : 0;
    if (dout) *dout = d;
    int f = d > 4 ? 5 : (d == 3 || d == 4) ? 2 : d;
    if (f == 0) f = 1;
    shift = static_cast<float>(o * static_cast<float>(f) * static_cast<float>(factor));
    const double l = std::log10(static_cast<double>(9.9f) / shift);
    mf = static_cast<int>(korva::to_int_clamped(std::trunc(l), 0, 99));
}

void header_lines(korva::OutFile& g, const Ctx& c, int k) {
    const St& st = c.st;
    const int f = file_of_edge(st, k);
    F(g, "(4A)", {"# Date: ", c.fc.date, " FILE: ", fit::name_field(fname(st, f), 70)});
}
void fit_lines(korva::OutFile& g, const Ctx& c) {
    const St& st = c.st;
    const int nx = st.piuedge.nxas;
    F(g, "(A,E10.5,A,I5,A,I2,A,I2,A,I2,A,I2,A,/,A,2A,A,F4.1)",
      {"# R =", c.fc.R, "  FIT:", st.statis.N, " points, ", c.fc.npar, " parameters, ", st.ggg.ng2, " g2, ", st.ggg.ng3,
       " g3, ", st.ggg.ng4, " g4", "# Energy range:", fit::range_energy(st.spline.bp(1, 1), 9),
       fit::range_energy(st.spline.bp(st.spline.nspl(nx) + 1, nx), 9),
       " eV,   weight **", st.statis.pes});
}

// One multicolumn table file of edge k of n (mt, mx, fg, fx): its name kept in
// slot, the message, the heads, the column line, the rows first..last, and
// two blank lines after every edge but the last.
template <class Heads, class Row>
void edge_table(const char* stem, const char* what, const std::string& cs, int k, int n, std::string& slot,
                Heads heads, const std::string& cols, int first, int last, Row row) {
    const std::string name = edge_name(stem, cs, k, n, ".dat");
    slot = name;
    korva::print("(/,A,A10)", {what, name});
    korva::OutFile g = korva::open_silent(name);
    heads(g);
    g.line(cols);
    for (int i = first; i <= last; ++i) g.line(row(i));
    if (k < n) {
        g.line("");
        g.line("");
    }
}

double chix(const St& st, const OutFiles::EdgeSignal& s, int e, int i) {
    if (i < st.poin.first(e) || i > st.poin.last(e)) return 0.0;
    return st.chin.sig(i, s.s);
}

// Column name of a signal in the mx (ft = false) and fx (ft = true) tables.
std::string signal_column(const OutFiles::EdgeSignal& s, bool ft) {
    switch (s.type) {
        case 0:
            return ft ? korva::format("(\" FTX\",I1,\" g\",I1,\"-\",I2)", {s.natoms, s.order, s.number})
                      : korva::format("(\"  X_\",I1,\" g\",I1,\"-\",I2)", {s.natoms, s.order, s.number});
        case 1:
            if (s.perm == 0)
                return ft ? korva::format("(A,I1,A,I1)", {" FTgam(", s.order, ")-", s.number})
                          : korva::format("(A,I1,A,I2)", {"  gam(", s.order, ")-", s.number});
            if (s.perm > 0)
                return korva::format("(A,I1,A,I1)", {ft ? " FTgam(" : " gam(", s.order, ")-P", s.perm});
            return "";
        case 2:
            return ft ? korva::format("(A,A,I1)", {" FTgam_L2", "-", s.number})
                      : korva::format("(A,A,I2)", {"  gam_L2", "-", s.number});
        case 3: return korva::format("(A,I1,A)", {ft ? "  FTeta^(" : "    eta^(", s.order, ")"});
        case 4: return ft ? " FTgamma_S " : "   gamma_S ";
        case 5: return ft ? " FTgamma_F " : "   gamma_F ";
        default: return "";
    }
}

// Label of signal m of a px or fx panel.
std::string signal_label(const Ctx& c, const OutFiles::EdgeSignal& s, int m, double x, double y) {
    std::string l = "set label " + std::to_string(m + 3) + "\"\\" + c.font + "$\\\\";
    switch (s.type) {
        case 0: l += "chi_" + std::to_string(s.natoms) + "\\" + "\\\\scriptstyle~~"; break;
        case 1:
            if (s.perm == 0) l += "gamma^{(" + inum(s.order, 1) + ")}";
            else if (s.perm > 0) l += "_{~P" + inum(s.perm, 1) + "}";
            break;
        case 2: l += "gamma_{~L}^{(2)}"; break;
        case 3: l += "eta^{(" + inum(s.order, 1) + ")}"; break;
        case 4: l += "   gamma_S "; break;
        case 5: l += "   gamma_F "; break;
        default: break;
    }
    l += "\\\\scriptstyle~g^{(" + inum(s.order, 1) + ")}_{~~" + std::to_string(s.number) + "}$\"";
    l += " at " + fnum(x, 5, 1) + "," + fnum(y, 8, 4);
    return l;
}

// One panel of a pt, px, fg or fx script: the panel of edge k with its
// curve spacing and the choices of its kind.
struct Panel {
    Ctx& c;
    korva::OutFile& g;
    Kind kind;
    const char* pre;  // the script's stem: pt, px, fg or fx
    bool ft;          // a Fourier-transform script (fg, fx)
    std::string es;   // the k weight as the plot commands write it
    int iesp;         // and as the axis titles write it
    int k;
    double sh;        // spacing of the curves
    int mfk;          // decimals of the y tic labels
    double lx;        // x of the curve labels
    // The peak kinds (pt, fg) draw one curve per peak, the others one per signal.
    bool peaks() const { return kind == Kind::PT || kind == Kind::FG; }
};

// Margins and origin of the panel in the row of panels.
void panel_frame(const Panel& p) {
    auto& g = p.g;
    const int n = p.c.n, k = p.k;
    // The first panel keeps the left margin for the y axis, the others the right.
    L(g, {k == 1 ? "set lmargin 10" : "set lmargin 0"});
    L(g, {k == 1 ? "set rmargin 0" : "set rmargin 10"});
    L(g, {"set bmargin 5"});
    L(g, {"set tmargin 5"});
    F(g, "(A,F4.1,A)", {"set origin ", static_cast<float>(k - 1) / static_cast<float>(n), ",0."});
}

// The labels over the panel: the Fourier window, R on the last panel, and
// the data file with the fit's figures (for one edge, the first of several
// or a further one).
void panel_titles(const Panel& p) {
    const Ctx& c = p.c;
    const St& st = c.st;
    auto& g = p.g;
    const int n = c.n, k = p.k, nx = st.piuedge.nxas;
    const std::string& cs = st.setup.comnam;
    // The data-file name from the deck goes into a single-quoted label:
    // inner single quotes are doubled.
    std::string q = korva::gp_quote(fit::filetexname(fname(st, file_of_edge(st, k))));
    const std::string pstr = q.substr(1, q.size() - 2);
    if (p.ft)
        F(g, "(3A,F4.1,A,F4.1,A,A,A,F7.4,A)",
          {"set label 41 \"\\", c.font, "\\\\it{FT window: ", st.setup.ak1(k), "-", st.statis.kmax(k), " k**", p.es,
           "}\" at graph", 0.5f / static_cast<float>(n), ",0.9"});
    if (k == n)
        F(g, "(3A,E10.5,A,F4.2,A)",
          {"set label 1 \"\\", c.font, "\\\\it{R = ", c.fc.R, "}\" at graph ", 0.7f / static_cast<float>(n),
           p.ft ? ",0.95" : ",0.9"});
    if (n == 1)
        F(g, "(8A,I5,A,I2,A,I2,A,I2,A,I2,A,2A,A,F4.1,A,F10.3,3A)",
          {"set label 39 '", c.font, "\\shortstack[l]{FILE: {\\texttt{", pstr, std::string("}} -(") + p.pre, cs,
           ".gnu", ")\\\\FIT:", st.statis.N, " points, ", c.fc.npar, " parameters, ", st.ggg.ng2, " g2,",
           st.ggg.ng3, " g3,", st.ggg.ng4, " g4\\\\Range:", fit::range_energy(st.spline.bp(1, 1), 9),
           fit::range_energy(st.spline.bp(st.spline.nspl(nx) + 1, nx), 9), " eV,   weight **", st.statis.pes,
           " \\\\Edge Energy:",
           st.edge.ee(1), " - DATE:", c.fc.date, "}' at graph 0.05,1.07 left noenhanced"});
    else if (k == 1)
        F(g, "(3A,I5,A,I2,A,I2,A,I2,A,I2,A,2A,A,F4.1,A,I2,A,F10.3,A)",
          {"set label 39 '\\tiny\\shortstack[l]{FILE: {\\texttt{", pstr, "}}\\\\FIT", st.statis.N, " pts ",
           c.fc.npar, " param. ", st.ggg.ng2, " g2", st.ggg.ng3, " g3", st.ggg.ng4, " g4\\\\Range:",
           fit::range_energy(st.spline.bp(1, 1), 9),
           fit::range_energy(st.spline.bp(st.spline.nspl(nx) + 1, nx), 9), " eV, w.**", st.statis.pes,
           " \\\\Edge n. ", k, " Energy:", st.edge.ee(k), "}' at graph 0.05,1.1 left noenhanced"});
    else
        F(g, "(8A,I2,A,F10.3,A)",
          {"set label 39 '\\tiny\\shortstack[l]{FILE: {\\texttt{", pstr,
           std::string("}}\\\\\\_\\_\\_ multi-edge (") + p.pre, cs, ".gnu)", "\\\\DATE:", c.fc.date, "\\\\Edge n. ",
           k, " Energy:", st.edge.ee(k), "}' at graph 0.05,1.1 left noenhanced"});
}

// Border, tics, axis titles and x range of the panel.
void panel_axes(const Panel& p) {
    const Ctx& c = p.c;
    auto& g = p.g;
    const int n = c.n, k = p.k;
    L(g, {"set border 31 lw 2"});
    g.line("set format y '%." + inum(p.mfk, 1) + "f'");
    if (n > 1) {
        F(g, "(3A)", {"set format x '", c.font, " %g'"});
        F(g, "(3A)", {"set format y '", c.font, " %g'"});
    }
    g.line("set ytics " + fnum(p.sh, 7, 4));
    L(g, {"set key off"});
    if (p.ft) {
        g.line("set xlabel '\\small{$R$ (\\AA)}'");
        g.line("set ylabel '                                     \\small{Fourier Transform $\\gamma^{(n)}$}'");
    } else {
        g.line("set xlabel '\\small{$k$ (\\AA$^{-1}$)}'");
        g.line("set ylabel '\\small{                    $k^" + std::to_string(p.iesp) + "\\,\\chi(k)$ (\\AA$^{-" +
               std::to_string(p.iesp) + "}$)}'");
    }
    if (n > 1 && k > 1) L(g, {"unset ylabel"});
    if (p.ft) g.line("set xrange [ 0:10]");
    else g.line("set xrange [" + inum(c.o.kmin[k - 1], 2) + ":" + inum(c.o.kmax[k - 1], 2) + "]");
}

// The labels of the total and residual curves and of every peak's or
// signal's curve.
void panel_labels(const Panel& p) {
    const Ctx& c = p.c;
    const St& st = c.st;
    auto& g = p.g;
    const double sh = p.sh, lx = p.lx;
    const float c2 = p.ft ? 0.6f : 0.35f, c3 = p.ft ? 0.6f : 0.65f;
    const std::string what = p.ft ? "{Total and Model}" : "{Total}";
    g.line("set label 2 \"\\" + c.font + what + "\" at " + fnum(lx, 5, 1) + "," + fnum(c2 * sh, 7, 4));
    g.line("set label 3 \"\\" + c.font + "{Residual}\" at " + fnum(lx, 5, 1) + "," + fnum(-c3 * sh, 7, 4) +
           " tc lt 7");
    const float c0 = p.ft ? 0.4f : 0.35f;
    if (p.peaks()) {
        for (int j = 1; j <= c.np; ++j) {
            const int od = st.ggg.order(j), fl = st.graphi.flag(j);
            const std::string pt = std::string("{$\\\\") + (od == 2 || fl == 0 ? "gamma" : "eta") + "^{(" +
                                   std::to_string(od) + ")}_{";
            g.line("set label " + inum(j + 3, 2) + "\"\\" + c.font + pt + inum(family_number(st, j), 2) + "}$}\" at " +
                   fnum(lx, 5, 1) + "," + fnum((c0 - static_cast<float>(j + 1)) * sh, 7, 4));
        }
    } else {
        const auto& list = c.o.sigs[p.k - 1];
        for (size_t m = 1; m <= list.size(); ++m)
            g.line(signal_label(c, list[m - 1], static_cast<int>(m), lx, (c0 - static_cast<float>(m + 1)) * sh));
    }
}

// The plot command of the panel: data, model and residual, then a curve
// per peak or signal spaced by sh (in pt and px the earlier edges' curves
// of a multi-edge fit dotted before this edge's).
void panel_plot(const Panel& p) {
    const Ctx& c = p.c;
    const OutFiles& o = c.o;
    const int n = c.n, np = c.np, k = p.k;
    const double sh = p.sh;
    const std::string& es = p.es;
    const bool ft = p.ft;
    const std::string file = fit::name_field(p.peaks() ? o.filet[k - 1] : o.filex[k - 1], n == 1 ? 9 : 10);
    std::string pl;
    if (ft)
        pl = "pl \"" + file + "\" u 1:2 w p pt 7 lc 8 ps 0.5,\"\" u 1:3 w l lc 2 lw 2,\"\" u 1:($4-" + fnum(sh, 5, 3) +
             ") w l lc 7";
    else
        pl = "pl \"" + file + "\" u 1:($2*$1**" + es + ") w p pt 7 lc 8 ps 0.5,\"\" u 1:($3*$1**" + es +
             ") w l lc 2 lw 2,\"\" u 1:(($2-$3)*$1**" + es + "-" + fnum(sh, 5, 3) + ") w l lc 7";
    auto item = [&](int col, double off, const char* style) {
        if (ft) return ",\"\" u 1:($" + std::to_string(col) + " " + fnum(off, 7, 3) + style;
        return ",\"\" u 1:($" + std::to_string(col) + "*$1**" + es + fnum(off, 7, 3) + style;
    };
    if (p.kind == Kind::PT) {
        for (int e = (n == 1 ? k : 1); e <= k; ++e)
            for (int m = 2; m <= np + 1; ++m)
                pl += item(m + (e - 1) * np + 2, -m * sh, e < k ? ") w d lc 3" : ") w l lc 1");
    } else if (p.kind == Kind::PX) {
        int base = 3;
        for (int e = 1; e <= k; ++e) {
            const int cnt = static_cast<int>(o.sigs[e - 1].size());
            if (e == k || n > 1)
                for (int m = 1; m <= cnt; ++m)
                    pl += item(base + m, -(m + 1) * sh, e < k ? ") w d lc 3" : ") w l lc 1");
            base += cnt;
        }
    } else if (p.kind == Kind::FG) {
        for (int m = 2; m <= np + 1; ++m) pl += item(m + 3, -m * sh, ") w l lc 1");
    } else {
        const int cnt = static_cast<int>(o.sigs[k - 1].size());
        for (int m = 1; m <= cnt; ++m) pl += item(m + 4, -(m + 1) * sh, ") w l lc 1");
    }
    p.g.line(pl);
}

// The epslatex script of one kind: a panel per edge, side by side.
void panel_script(Ctx& c, Kind kind) {
    St& st = c.st;
    OutFiles& o = c.o;
    const int n = c.n;
    const std::string& cs = st.setup.comnam;
    const char* pre = kind == Kind::PT ? "pt" : kind == Kind::PX ? "px" : kind == Kind::FG ? "fg" : "fx";
    const bool ft = kind == Kind::FG || kind == Kind::FX;
    const std::string name = pre + cs + ".gnu";
    korva::print("(/,A,A9)", {"  >>> WRITING gnuplot ESPLATEX source: ", name});
    korva::OutFile g = korva::open_silent(name);
    const double esp = st.setup.esp;
    const int iesp = static_cast<int>(korva::to_int_clamped(esp, -1000, 1000));
    const std::string es = fnum(esp, 3, 1);
    L(g, {"set term epslatex"});
    L(g, {"set output 'pfit.tex'"});
    if (n == 1) {
        L(g, {"set size 1,2"});
    } else {
        L(g, {"set multiplot"});
        F(g, "(A,F4.1,A)", {"set size ", 1.0f / static_cast<float>(n), ",1"});
    }
    for (int k = 1; k <= n; ++k) {
        const double sh = ft ? o.shiftft[k - 1] : o.shift[k - 1];
        const int mfk = ft ? o.mft[k - 1] : o.mf[k - 1];
        const double lx = ft ? 5.5 : static_cast<double>(0.65f * static_cast<float>(o.kmax[k - 1]));
        const Panel p{c, g, kind, pre, ft, es, iesp, k, sh, mfk, lx};
        panel_frame(p);
        panel_titles(p);
        panel_axes(p);
        panel_labels(p);
        panel_plot(p);
    }
    if (n > 1) L(g, {"unset multiplot"});
    L(g, {"set output"});
    fit::epslatex_trailer(g, std::string(pre) + cs + " ", c.nfont);
}

// The heads of edge k's mt and mx tables.
auto k_table_heads(const Ctx& c, int k) {
    return [&c, k](korva::OutFile& g) {
        header_lines(g, c, k);
        fit_lines(g, c);
        if (c.n > 1)
            F(g, "(A,I2,A,A,I2,A)",
              {"# multi-edge refinement:", c.np, " gamma FT signals reported ",
               "from col 4 ordered from edge n. 1 to the edge n. ", k, " (continuation of previous edges first)"});
    };
}

// The first columns of point i in edge k's mt and mx tables: k, the
// experimental and the model EXAFS.
std::vector<double> k_table_row(const Ctx& c, int k, int i) {
    const St& st = c.st;
    return std::vector<double>{static_cast<double>(st.energy.K(i, k)), st.exafs.X(i), st.teor.t(i, 1 + k)};
}

// The mt table of every edge: the EXAFS of every peak at every edge up to it.
void mt_tables(Ctx& c) {
    const St& st = c.st;
    const int n = c.n, np = c.np;
    for (int k = 1; k <= n; ++k) {
        std::string cols = "# k(A**-1)  chi_expt   chi_theo ";
        for (int e = 1; e <= k; ++e)
            for (int j = 1; j <= np; ++j) cols += peak_column(st, j);
        edge_table("mt", "  >>> WRITING multicolumn total MS signals FILE: ", st.setup.comnam, k, n, c.o.filet[k - 1],
                   k_table_heads(c, k), cols, st.poin.first(k), st.poin.last(k), [&](int i) {
                       std::vector<double> v = k_table_row(c, k, i);
                       for (int e = 1; e <= k; ++e)
                           for (int j = 1; j <= np; ++j) v.push_back(st.chin.peak(i, j, e));
                       return fit::table_row(v, 10, 6, 11, 7, 31, 30);
                   });
    }
}

// The live window of edge k's EXAFS, with the k range and curve spacing
// that the pt and px scripts take from it.
void live_window(Ctx& c, int k) {
    const St& st = c.st;
    OutFiles& o = c.o;
    const FinalCall& fc = c.fc;
    const int n = c.n, np = c.np;
    const double esp = st.setup.esp;
    const int first = st.poin.first(k), last = st.poin.last(k);
    o.kmin[k - 1] = static_cast<int>(st.energy.K(first, k));
    o.kmax[k - 1] = static_cast<int>(st.energy.K(last, k)) + 1;
    float ymx = 0;
    for (int i = first; i <= last; ++i)
        ymx = std::max(ymx, static_cast<float>(std::fabs(st.exafs.X(i)) * kw(st.energy.K(i, k), esp)));
    o.ymx_exafs = ymx;
    spacing(ymx, 1.0, o.shift[k - 1], o.mf[k - 1]);
    std::FILE* gp = o.live.open();
    auto P = [&](const std::string& l) {
        if (gp) {
            std::fputs(l.c_str(), gp);
            std::fputc('\n', gp);
        }
    };
    P(korva::listed({"set term x11 enhanced size 800,900"}));
    P(korva::listed({"set border 31 lw 1.8"}));
    P(korva::listed({"set key off"}));
    P(korva::listed({"set xlabel 'k (\u212B^{-1})'"}));
    P("set ylabel 'k^" + std::to_string(korva::to_int_clamped(esp, -1000, 1000)) + " \u03C7(k)'");
    P(korva::listed({"set size 1,0.94"}));
    P("set xrange [" + inum(o.kmin[k - 1], 2) + ":" + inum(o.kmax[k - 1], 2) + "]");
    const int nx = st.piuedge.nxas;
    P(korva::format("(3A,I5,A,I2,A,I2,A,I2,A,I2,A,2A,A,F4.1,A,I2,A,F10.3,A)",
                    {"set label 39 \"FILE: \".", korva::gp_quote(fit::name_field(fname(st, file_of_edge(st, k)), 70)),
                     ".\"\\nFIT:", st.statis.N, " points, ", fc.npar, " parameters, ", st.ggg.ng2, " g2, ",
                     st.ggg.ng3, " g3, ", st.ggg.ng4, " g4\\nEnergy range:", fit::range_energy(st.spline.bp(1, 1), 9),
                     fit::range_energy(st.spline.bp(st.spline.nspl(nx) + 1, nx), 9), " eV,   weight **", st.statis.pes,
                     " \\nEdge n. ", k, " Energy:", st.edge.ee(k), "\" at graph 0.15,1.065 left noenhanced"}));
    korva::print_line("adopted shift between signals =" + korva::fmt_f(o.shift[k - 1], 10, 5) + inum(o.mf[k - 1], 1));
    P("set format y '%." + inum(o.mf[k - 1], 1) + "f'");
    P("set ytics " + fnum(o.shift[k - 1], 7, 4));
    P(korva::format("(A,E10.5,A)", {"set label 1 \"R = ", fc.R, "\" at  graph 0.8,0.97"}));
    const double lx = 0.7f * static_cast<float>(o.kmax[k - 1]);
    P("set label 2 \"Total\" at " + fnum(lx, 5, 1) + "," + fnum(0.35f * o.shift[k - 1], 7, 4));
    P("set label 3 \"Residual\" at " + fnum(lx, 5, 1) + "," + fnum(-0.65f * o.shift[k - 1], 7, 4) + " tc lt 7");
    const std::string es = fnum(esp, 3, 1);
    std::string cmd = "pl \"" + fit::name_field(o.filet[k - 1], n == 1 ? 9 : 10) + "\" u 1:($2*$1**" + es +
                      ") w p pt 7 lc 8 ps 0.5,\"\" u 1:($3*$1**" + es + ") w l lc 2 lw 2,\"\" u 1:(($2-$3)*$1**" +
                      es + "-" + fnum(o.shift[k - 1], 5, 3) + ") w l lc 7";
    if (n == 1) {
        for (int j = 1; j <= np; ++j) {
            const int od = st.ggg.order(j), fl = st.graphi.flag(j);
            const std::string t = std::string(" \"{/Symbol ") + (od == 2 || fl == 0 ? "g" : "h") + "}^{(" +
                                  std::to_string(od) + ")}_{";
            P("set label " + inum(j + 3, 2) + t + inum(family_number(st, j), 2) + "}\" at " + fnum(lx, 5, 1) + "," +
              fnum((0.35f - static_cast<float>(j + 1)) * o.shift[0], 7, 4));
        }
        for (int m = 3; m <= np + 2; ++m)
            cmd += ",\"\" u 1:($" + std::to_string(m + 1) + "*$1**" + es + fnum(-(m - 1) * o.shift[0], 6, 3) +
                   ") w l lc 1";
    }
    korva::print_listed({cmd});
    P(korva::listed({cmd}));
    if (gp) o.live.close();
}

// The signals of each edge in peak order, for the mx tables and the px
// and fx scripts.
void edge_signal_list(Ctx& c) {
    const St& st = c.st;
    for (int e = 1; e <= c.n; ++e) {
        auto& list = c.o.sigs[e - 1];
        list.clear();
        int s = 1;
        for (int j = 1; j <= c.np; ++j)
            for (int q = 0; q < st.npath.n(j); ++q, ++s)
                if (st.escale.edge(s) == e)
                    list.push_back({s, st.graphi.stype(s), st.ggg.natoms(s), st.graphi.perm(s), st.ggg.order(j),
                                    family_number(st, j)});
    }
}

// The mx table of every edge: the EXAFS of every signal of every edge.
void mx_tables(Ctx& c) {
    const St& st = c.st;
    const OutFiles& o = c.o;
    const int n = c.n;
    for (int k = 1; k <= n; ++k) {
        std::string cols = "# k(A**-1)  chi_expt   chi_theo ";
        for (int e = 1; e <= n; ++e)
            for (const auto& s : o.sigs[e - 1]) cols += signal_column(s, false);
        edge_table("mx", "  >>> WRITING multicol. individual MS signals FILE: ", st.setup.comnam, k, n,
                   c.o.filex[k - 1], k_table_heads(c, k), cols, st.poin.first(k), st.poin.last(k), [&](int i) {
                       std::vector<double> v = k_table_row(c, k, i);
                       for (int e = 1; e <= n; ++e)
                           for (const auto& s : o.sigs[e - 1]) v.push_back(chix(st, s, e, i));
                       return fit::table_row(v, 10, 6, 11, 7, 31, 30);
                   });
    }
}

}  // namespace

template <>
void OutFiles::exafs_gnu(State& st, const FinalCall& fc) {
    Ctx c{st, fc, *this, st.piuedge.nxas, st.ggg.npeaks, "", 0};
    c.font = c.n == 1 ? "\\small" : "\\tiny ";
    c.nfont = c.n == 1 ? 12 : 9;
    font_ = c.font;
    nfont_ = c.nfont;
    mt_tables(c);
    for (int k = 1; k <= c.n; ++k) live_window(c, k);
    edge_signal_list(c);
    mx_tables(c);
    panel_script(c, Kind::PT);
    panel_script(c, Kind::PX);
}

template <>
void OutFiles::ft_gnu(State& st, const FinalCall& fc) {
    Ctx c{st, fc, *this, st.piuedge.nxas, st.ggg.npeaks, font_, nfont_};
    if (c.font.empty()) {
        c.font = c.n == 1 ? "\\small" : "\\tiny ";
        c.nfont = c.n == 1 ? 12 : 9;
    }
    const int n = c.n, np = c.np;
    const std::string& cs = st.setup.comnam;
    const double esp = st.setup.esp;
    ensure_tables();
    auto heads = [&](int k) {
        return [&, k](korva::OutFile& g) {
        header_lines(g, c, k);
        F(g, "(A,F4.1,A,F4.1,A,F3.1)", {"# FT window: ", st.setup.ak1(k), "-", st.statis.kmax(k), " k**", esp});
        fit_lines(g, c);
        if (n == 1)
            F(g, "(A,F10.2)", {"# Edge energy: ", st.edge.ee(k)});
        else
            F(g, "(A,I2,A,F10.2)", {"# Edge n. ", k, " Edge energy: ", st.edge.ee(k)});
        };
    };
    for (int k = 1; k <= n; ++k) {
        std::string cols = "#   R(Ang)    FT_expt    FT_theo    FT_res ";
        for (int j = 1; j <= np; ++j) cols += peak_column(st, j);
        edge_table("fg", "  >>> WRITING multicolumn FT signals gamma(n) FILE: ", cs, k, n, filet[k - 1], heads(k), cols,
                   1, npft, [&](int i) {
                       std::vector<double> v = {rr[i - 1]};
                       for (int m = 1; m <= np + 3; ++m) v.push_back(FG(i, m, k));
                       return fit::table_row(v, 11, 7, 11, 7, 30, 30);
                   });
    }
    for (int k = 1; k <= n; ++k) {
        int d = 0;
        spacing(ftmax[k - 1], 0.5, shiftft[k - 1], mft[k - 1], &d);
        const double y = ymx_exafs;
        const int py = (y >= 0.001 && std::isfinite(y)) ? static_cast<int>(std::trunc(std::log10(1000 * y))) - 3 : -3;
        korva::print_listed({"YMX =", ftmax[k - 1], "  NYX=", d, py});
        korva::print_line(korva::format("(A,F10.5,A)", {"adopted shift between FT signals =", shiftft[k - 1], " "}) +
                          inum(mft[k - 1], 1));
    }
    panel_script(c, Kind::FG);
    for (int k = 1; k <= n; ++k) {
        std::string cols = "#   R(Ang)    FT_expt    FT_theo    FT_res  ";
        for (const auto& s : sigs[k - 1]) cols += signal_column(s, true);
        const int cnt = std::min(static_cast<int>(sigs[k - 1].size()), 60);
        edge_table("fx", "  >>> WRITING multicol. FT of MS signals FILE: ", cs, k, n, filex[k - 1], heads(k), cols,
                   1, npft, [&](int i) {
                       std::vector<double> v = {rr[i - 1]};
                       for (int m = 1; m <= cnt + 3; ++m) v.push_back(FP(i, m, k));
                       return fit::table_row(v, 11, 7, 11, 7, 30, 30);
                   });
    }
    panel_script(c, Kind::FX);
}

}  // namespace korva::tamrel
