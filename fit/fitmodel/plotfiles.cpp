// Plot and data-file writers shared by the editions of the fitting program.
#include "fit/fitmodel/plotfiles.h"

#include <cmath>

#include "common/fmt.h"
#include "fit/fitmodel/io.h"
#include "fit/fitmodel/stats.h"

namespace korva::fit {


// Formats v with d decimals in a 40-character field, then cuts the leading blanks, so the number
// can be pasted into a TopDrawer command line; for example, fmin(2.5, 1) gives "2.5".
std::string fmin(double v, int d) {
    std::string s = korva::fmt_f(v, 40, d);
    return s.substr(s.find_first_not_of(' '));
}

// Returns exactly w characters: the name is cut to w, or padded on the right with blanks. For
// example, "abc" with w 6 gives "abc   ", so fixed-width title fields line up.
std::string name_field(const std::string& name, int w) {
    std::string s = name.substr(0, std::min<size_t>(name.size(), static_cast<size_t>(w)));
    s.resize(static_cast<size_t>(w), ' ');
    return s;
}

// Keeps the part of the name before its first double quote, or the whole name if it has none. The
// result is placed inside a double-quoted title, so a quote in it would end that title early.
std::string title_name(const std::string& name) {
    const auto q = name.find('"');
    return q == std::string::npos ? name : name.substr(0, q);
}

// Builds a LaTeX-ready file name from the text before the first blank. Underscores become \_, and
// single quotes are doubled when asked, for use inside a single-quoted gnuplot string. Copying
// stops before a piece would pass limit, so an escape is never split. For example, "a_b c" gives
// "a\_b".
std::string filetexname(const std::string& name, std::size_t limit, bool quote_doubled) {
    std::string out;
    for (char c : name) {
        if (c == ' ') break;
        const std::string piece = (c == '_')                      ? "\\_"
                                  : (c == '\'' && quote_doubled) ? "''"
                                                                 : std::string(1, c);
        if (out.size() + piece.size() > limit) break;
        out += piece;
    }
    return out;
}

// Lays out the values as fixed-width fields. The first value uses w0/d0 and the rest use w/d. The
// first line holds first_line values and later lines hold per_line values. For example, ten values
// with 8 and 8 give eight values, a newline, then two.
std::string table_row(const std::vector<double>& v, int w0, int d0, int w, int d, int first_line,
                      int per_line) {
    std::string out;
    int on_line = 0, limit = first_line;
    for (size_t i = 0; i < v.size(); ++i) {
        if (on_line == limit) {
            out += '\n';
            on_line = 0;
            limit = per_line;
        }
        const bool first = i == 0;
        std::string f = korva::fmt_f_kept(v[i], first ? w0 : w, first ? d0 : d);
        // A value that fills its whole field would touch the previous one. One blank is added only
        // when neither side already has one.
        if (on_line > 0 && f[0] != ' ' && out.back() != ' ') out += ' ';
        out += f;
        ++on_line;
    }
    return out;
}

// Writes the header lines as "# " comments, each exactly 110 characters wide. Then it writes one
// row per vector in 13-wide fields with the edition's table decimals. Which branch runs is fixed
// at compile time by the edition's traits.
template <class Ed>
void outgraph_gnu(korva::OutFile& f, const std::vector<std::string>& lines,
                  const std::vector<std::vector<double>>& rows) {
    for (const std::string& l : lines) f.line("# " + name_field(l, 110));
    constexpr int d = PlotTraits<Ed>::table_decimals;
    if constexpr (PlotTraits<Ed>::strict_columns) {
        // Stored tables keep their fixed columns: every row is 105
        // characters, a value too wide for F13.6 fills its field with
        // asterisks.
        for (const auto& r : rows) {
            std::string l = " ";
            // Columns past the eighth are dropped, and missing ones are written as zero.
            for (size_t c = 0; c < 8; ++c) l += korva::fmt_f(c < r.size() ? r[c] : 0.0, 13, d);
            f.line(l);
        }
    } else {
        // Non-strict editions let fmt_f_kept widen a value instead of starring it. Rows longer
        // than eight values wrap onto further lines.
        for (const auto& r : rows) f.line(" " + table_row(r, 13, d, 13, d, 8, 8));
    }
}

// Explicit instantiations for the editions that call this writer from other files.
template void outgraph_gnu<TamrelEd>(korva::OutFile&, const std::vector<std::string>&,
                                     const std::vector<std::vector<double>>&);
template void outgraph_gnu<VkEd>(korva::OutFile&, const std::vector<std::string>&,
                                 const std::vector<std::vector<double>>&);

namespace {

// One TopDrawer point line of radius and modulus, written through top_point with width 8 and 5
// decimals.
std::string dataline(double r, double m) { return top_point(r, m, 8, 5); }

// One curve of a Fourier-transform panel: call c of a set of curves (1 the
// data, 2 the theory, 3 the residual, 6 and later the stacked differences),
// the TopDrawer file it goes to, and the scale kept between the calls.
template <class Ed>
struct FouCurve {
    const FouArgs<Ed>& a;
    FouKept& kept;
    FtResult& out;
    int c;
    int NE;                 // panels side by side
    korva::OutFile* t;
    bool wrote = false;     // a point of the curve was written
    // A modulus below this counts as zero. It is neither plotted nor taken for the panel maximum.
    static constexpr float tiny = 1e-30f;

    // Writes the given values as one list-directed line of the TopDrawer file.
    void L(std::initializer_list<korva::FVal> v) { t->line(korva::listed(v)); }
    // Index of the last transform point. It is -1 for an empty result, so the loops over points do
    // nothing.
    int last() const { return static_cast<int>(out.mod.size()) - 1; }

    // Settings and axis title of the page, before its first panel.
    void page_setup() {
        L({"SET MODE VECTOR"});
        L({"SET FONT DUPLEX"});
        L({"SET TICKS ON"});
        L({"SET LABELS SIZE 2.5"});
        // Only a single panel turns on the left labels. With panels side by side, only the bottom
        // labels are kept.
        L({NE < 2 ? "SET LABELS OFF BOTTOM ON LEFT ON" : "SET LABELS OFF BOTTOM ON "});
        L({"SET TITLE SIZE 2.5"});
        // Colour commands are written only when itop is above 1. The Greek-lettered axis title is
        // used when itop is 1 or 2.
        if (a.itop > 1) L({"SET COLOR WHITE"});
        const bool greek = a.itop == 1 || a.itop == 2;
        if (greek) {
            L({"SET INTENSITY 3"});
            L({"TITLE BOTTOM  'R (A23041O0343)'"});
            L({"CASE          '    XVUUY YUVX '"});
        } else {
            L({"TITLE BOTTOM  'R (4A503O11)'"});
            L({"CASE          '   C CCUSUC '"});
        }
        t->line(korva::format("(1X,'TITLE .7 3.5 ANGLE 90 SIZE 2.0  \"Fourier Transform '   ,A6,'\"')",
                              {name_field(a.title, 6)}));
        // The difference set, opened by call 6, gets one extra CASE line after the page title.
        if (c == 6) L({greek ? "CASE          \"                  GX   X" : "CASE          \"                  GC   C"});
    }

    // Window and titles of edge e's panel.
    void panel_window() {
        // The x range from 2 to 12 is split into NE equal panels, and edge e takes the e-th one.
        // For example, NE 2 and e 2 give x1 7, x2 12 and x3 12 - 3.125 = 8.875, where the k-window
        // text goes.
        const float x1 = static_cast<float>((a.e - 1) * 10) / static_cast<float>(NE) + 2.0f;
        const float x2 = static_cast<float>(a.e * 10) / static_cast<float>(NE) + 2.0f;
        const float x3 = x2 - 6.25f / static_cast<float>(NE);
        L({"SET WINDOW X ", x1, " ", x2, " Y 2 8.5"});
        // The x limits come from the edition's traits, with one choice for a single panel and
        // another for several.
        L({NE == 1 ? PlotTraits<Ed>::ft_xlim1 : PlotTraits<Ed>::ft_xlimn});
        t->line(" TITLE " + fmin(x1, 1) + " 9.2 SIZE 3 \"" + name_field(title_name(a.fname), 45) + "\"");
        t->line(" TITLE " + fmin(x3, 1) + " 8 SIZE 1.7 \"FT k-window: \"");
        t->line(" TITLE " + fmin(x3, 1) + " 7.6 SIZE 1.7 \"" + korva::fmt_f(a.kmin, 4, 1) + "-" +
                korva::fmt_f(a.kmax, 4, 1) + " k**" + korva::fmt_f(a.n, 3, 1) + "\"");
    }

    // The next stacked difference one step higher on the same scale.
    void shift_limits() {
        // Call c keeps the window height alt from call 6 but raises the top by (c - 6)/10 of ymx.
        // Each later difference is therefore offset by a tenth of ymx from the one before. For
        // example, with ymx 1 and alt 1.31, call 7 gives 1.11 and -0.2.
        const float alup = (static_cast<float>(c - 6) / 10.0f + 1.01f) * kept.ymx;
        const float aldo = alup - kept.alt;
        kept.ylo = aldo;
        kept.yhi = alup;
        L({"set limits Y ", aldo, alup});
    }

    // Every point of the modulus above the noise floor, by the given line writer.
    template <class Write>
    void points(Write write) {
        // Sets wrote only when at least one point passes the tiny floor. The caller uses this to
        // add filler points.
        for (int m = 0; m <= last(); ++m)
            if (out.mod[m] >= tiny) {
                write(out.rr[m], out.mod[m]);
                wrote = true;
            }
    }
    void data_points() {
        // Writes through the fixed-format dataline, whereas first_difference writes its points
        // list-directed.
        points([&](double r, double m) { t->line(dataline(r, m)); });
    }

    // A scale bar of height u at 2u to 3u above base, labelled with u.
    void scale_bar(float u, float base) {
        // Draws a vertical bar at x 6 from 2u to 3u above base, with short horizontal ticks from
        // 5.8 to 6.2 at both ends. The label showing u sits at the bar's middle, 2.5u above base.
        L({" 6. ", 2 * u + base});
        L({" 6. ", 3 * u + base});
        L({" JOIN "});
        L({" 5.8 ", 2 * u + base});
        L({" 6.2 ", 2 * u + base});
        L({" JOIN "});
        L({" 5.8 ", 3 * u + base});
        L({" 6.2 ", 3 * u + base});
        L({" JOIN "});
        t->line(korva::format("(1X,' TITLE 6.5 ',F10.5,' DATA SIZE 1.3 \"',F5.3,'\"')", {2.5f * u + base, u}));
    }

    // The data: the first curve sets the scale of the panel.
    void first_curve() {
        // Only panels side by side get their own y limits and a scale bar. ymx is floored at 1e-4,
        // and this changed value also sets the legend heights. For example, ymx 2 gives limits 0
        // to 2.2 and a bar from 0.44 to 0.66 labelled 0.220.
        if (NE > 1) {
            kept.ymx = std::max(kept.ymx, 1e-4f);
            const float Y = 1.1f * kept.ymx;
            L({"SET LIMITS Y 0. ", Y});
            scale_bar(Y / 10.0f, 0.0f);
        }
        if (a.itop > 1) L({"SET COLOR BLUE"});
        data_points();
    }

    // The first difference: the scale of the stack of differences.
    void first_difference() {
        float alup;
        // A near-empty difference set still gets a window of non-zero height.
        if (kept.ymx < 1e-4f) {
            alup = 1.01e-4f;
            kept.ymx = 1e-4f;
        } else {
            alup = 1.01f * kept.ymx;
        }
        // The window must hold ngraph stacked curves, each raised a tenth of ymx, so its height
        // grows by ngraph/10 of ymx. For example, ymx 0.5 and ngraph 4 give alt 0.705, top 0.505
        // and bottom -0.2.
        kept.alt = (static_cast<float>(a.ngraph) / 10.0f + 1.01f) * kept.ymx;
        const float aldo = alup - kept.alt;
        kept.ylo = aldo;
        kept.yhi = alup;
        L({"set limits Y ", aldo, alup});
        if (NE > 1) scale_bar(kept.alt / 10.0f, aldo);
        // Unlike the other curves, the first difference is written list-directed, after its
        // limits.
        points([&](double r, double m) { L({r, m}); });
    }

    // The legend of the curve and the line style of the next.
    void legend_and_style() {
        // The join line is written right after the curve's points. A legend segment from x 4.3 to
        // 5.1 follows at f times ymx in the same style, then its text and the colour for the next
        // curve.
        auto legend = [&](const char* join, float f, const char* text, const char* color) {
            const float y = f * kept.ymx;
            L({join});
            L({" 4.3", y});
            L({" 5.1", y});
            L({join});
            L({"TITLE 5.5 ", y, text});
            if (a.itop > 1) L({color});
        };
        // Legend heights of 0.7, 0.65 and 0.6 of ymx keep the three labels from overlapping. Calls
        // 4 and later only close their curve with a style and get no legend.
        if (c == 1) legend("JOIN", 0.7f, " DATA SIZE 2 \"EXP\"", "SET COLOR GREEN");
        else if (c == 2) legend("JOIN DASH", 0.65f, " DATA SIZE 2 \"THEORY\"", "SET COLOR RED");
        else if (c == 3) legend("JOIN DOTDASH", 0.6f, " DATA SIZE 2 \"Residual\"", "SET COLOR WHITE");
        else if (c == 4) L({"JOIN DOT"});
        else if (c == 5) L({"PLOT"});
        else if (c >= 6) L({"JOIN 1"});
    }
};

}  // namespace

template <class Ed>
void fouplot(int& ncall, const FouArgs<Ed>& a, FouKept& kept, FtResult& out) {
    // ncall counts the calls of one set of curves and is kept by the caller. Call 1 opens a panel
    // with the data, and call 6 opens the stack of differences.
    ++ncall;
    const int c = ncall;
    // Nothing is drawn unless the flag asks for a TopDrawer plot and the file is open. The
    // transform and the kept maximum are still computed.
    const bool draw = (a.flag == 'T' || a.flag == 'A') && a.top && a.top->is_open();
    // A panel count that is zero or negative is treated as one panel.
    FouCurve<Ed> curve{a, kept, out, c, a.NE > 0 ? a.NE : 1, a.top};
    const bool opens_set = c == 1 || c == 6;

    if (draw && opens_set) {
        if (a.e == 1) curve.page_setup();
        curve.panel_window();
    }
    // Stacked differences set their limits before the transform. Their scale comes only from ymx
    // and alt kept at call 6, which later calls never recompute.
    if (draw && c >= 7) curve.shift_limits();

    fourier_transform<typename Ed::real>(a.first, a.last, a.kcol, a.curve, a.kmin, a.kmax, a.n, a.Rmax,
                                         a.NR, out);
    // Opening calls take the panel maximum from this transform and leave their points to
    // first_curve or first_difference. This way the limit lines come before the points they scale.
    if (opens_set) {
        kept.ymx = 0;
        for (int m = 0; m <= curve.last(); ++m)
            kept.ymx = std::max(kept.ymx, static_cast<float>(out.mod[m] < curve.tiny ? 0.0 : out.mod[m]));
    } else if (draw) {
        curve.data_points();
    }
    if (!draw) return;

    if (c == 1)
        curve.first_curve();
    else if (c == 6)
        curve.first_difference();
    // A curve with no point above the floor still gets two origin points. The style line that
    // closes it then always follows some points.
    if (!curve.wrote) {
        curve.t->line(dataline(0.0, 0.0));
        curve.t->line(dataline(0.0, 0.0));
    }
    curve.legend_and_style();
}

// Instantiations for the editions that plot Fourier transforms.
template void fouplot<TamrelEd>(int&, const FouArgs<TamrelEd>&, FouKept&, FtResult&);
template void fouplot<VkEd>(int&, const FouArgs<VkEd>&, FouKept&, FtResult&);

// ------------------------------------------------ noise plots of the statistics

namespace {

// The data files as the noise plots walk them: their count, the energy of
// point i and the first and last point of file f.
template <class Ed>
struct NoiseFiles {
    // Gives each file's inclusive point range i1..i2 and the energies, as read from the shared fit
    // state.
    FitState<Ed>& st;
    int nfile() const { return st.piuedge.nfile; }
    typename Ed::real E(int i) const { return st.energy.E(i); }
    int i1(int f) const { return st.stati2.ffirst(f); }
    int i2(int f) const { return st.stati2.flast(f); }
};

}  // namespace

// Writes noi<comnam>.dat, one block per data file, whose columns are read by the gnuplot script
// below. A file weight is printed only when there is more than one file.
template <class Ed>
void write_noise_file(FitState<Ed>& st, ErrstatKept<Ed>& ks, const std::string& comnam) {
    const NoiseFiles<Ed> v{st};
    const std::string name = "noi" + comnam + ".dat";
    korva::print_line("");
    korva::print_line("  >>> WRITING multicolumn noise file: " + name);
    korva::OutFile f = korva::open_silent(name);
    f.line(korva::format("(A,E10.5)", {"#  Expected R value for Tamrel refinement: ", st.statis.expR}));
    for (int kk = 1; kk <= v.nfile(); ++kk) {
        f.line(korva::format("(2A)", {"#  Data file: ", field70(st.piuedge.name(kk))}));
        if (v.nfile() > 1)
            f.line(korva::format("(A,F8.5)", {"#  Used weight for this file: ", st.stati3.weight(kk)}));
        f.line(korva::format("(2A)", {"#    Energy      est. st. dev.  st. dev. weig.  ", "   absorption      spline  "}));
        // Each point is written once for each noise interval holding its energy. The interval
        // includes its lower end and excludes its upper end, so a point on a shared boundary falls
        // in only one. A point outside every interval is left out.
        for (int i = v.i1(kk); i <= v.i2(kk); ++i)
            for (int j = 1; j <= ks.nin; ++j)
                if (ks.eint(j, 1) <= v.E(i) && v.E(i) < ks.eint(j, 2))
                    f.line(korva::format("(F15.7,2E15.7,2F15.7)",
                                         {v.E(i), ks.sigma(j), std::sqrt(ks.stddev2(kk) * ks.wei(i)), ks.a1t(i),
                                          ks.ymod(i)}));
    }
}

// Writes ps<comnam>.gnu for a 2-row by NF-column multiplot. The top row shows the noise columns 2
// and 3 on a log scale. The bottom row shows column 4 minus column 5 within ±100 times the file's
// standard deviation.
template <class Ed>
void write_noise_gnuplot(FitState<Ed>& st, ErrstatKept<Ed>& ks, const std::string& comnam) {
    const NoiseFiles<Ed> v{st};
    const std::string name = "ps" + comnam + ".gnu";
    korva::print("(/,\"  >>> WRITING gnuplot ESPLATEX source: \",A9)", {name});
    korva::OutFile g = korva::open_silent(name);
    const int NF = v.nfile();
    // Several files share the page, so their labels use a smaller font.
    const std::string fnt = v.nfile() == 1 ? "\\small" : "\\tiny ";
    const std::string dat = comnam;
    g.line(korva::listed({"set term epslatex"}));
    g.line(korva::listed({"set output 'pfit.tex'"}));
    g.line(korva::listed({"set multiplot layout 2,", NF}));
    if (st.piuedge.nxas == 1) g.line(korva::listed({"set size 1,2"}));
    g.line(korva::listed({"set key off"}));
    g.line(korva::format("(A)", {"set xlabel 'Energy'"}));
    g.line(korva::format("(2A)", {"set ylabel ", "'Est. stand. dev.'"}));
    g.line(korva::listed({"set border 31 lw 2"}));
    g.line(korva::format("(3A,E8.3,A)", {"set label 1 \"\\", fnt, "{Expect. R= ", st.statis.expR,
                                         "}\" at graph 0.05,0.95"}));
    // Half the file's energy span, truncated to an integer, gives about two tick steps. For
    // example, a span of 350.7 gives ticks every 175.
    auto xtics = [&](int f) { return static_cast<int>(v.E(v.i2(f)) - v.E(v.i1(f))) / 2; };
    for (int f = 1; f <= NF; ++f) {
        if (NF > 1) g.line(korva::listed({"set xtics ", xtics(f)}));
        g.line(korva::format("(A,I1,A)", {"set format y '%.", 2, "e'"}));
        g.line(korva::format("(A,F14.7,A,F14.7,A)", {"set xr [", v.E(v.i1(f)), ":", v.E(v.i2(f)), "]"}));
        g.line(korva::format("(A,F14.7,A,F14.7,A)", {"set yr [", 1.0e-6f, ":", 0.1f, "]"}));
        g.line(korva::listed({"set log y"}));
        // The noise legend is written only on the last top-row panel. The unset label after each
        // plot keeps labels from spilling into the next panel.
        if (f == NF) {
            g.line(korva::format("(3A)", {"set label 2 \"\\", fnt, "{Est. noise (blue) and}\" at graph 0.2,0.85"}));
            g.line(korva::format("(3A)", {"set label 3 \"\\", fnt, "{Inv. weight fact.}\" at graph 0.2,0.75"}));
        }
        g.line(korva::format("(5A)", {"set label 4 '", fnt, "{File:{\\texttt{", filetexname(st.piuedge.name(f), 80, true),
                                      "}}}' at graph 0.0,0.25"}));
        g.line(korva::format("(A,A3,A)", {"pl \"noi", dat, ".dat\" u 1:2 w d lc \"blue\",\"\" u 1:3 w l"}));
        g.line(korva::listed({"unset label "}));
    }
    g.line(korva::listed({"unset log y"}));
    g.line(korva::format("(A,I1,A)", {"set format y '%.", 1, "e'"}));
    g.line(korva::format("(2A)", {"set ylabel ", "'Abs. fluctuations'"}));
    for (int f = 1; f <= NF; ++f) {
        if (NF > 1) g.line(korva::listed({"set xtics ", xtics(f)}));
        g.line(korva::format("(A,F14.7,A,F14.7,A)", {"set xr [", v.E(v.i1(f)), ":", v.E(v.i2(f)), "]"}));
        g.line(korva::format("(A,F14.7,A,F14.7,A)",
                             {"set yr [", -100 * ks.stddev(f), ":", 100 * ks.stddev(f), "]"}));
        if (f == 1) g.line(korva::format("(3A)", {"set label 2 \"\\", fnt, "{Abs-spline fit}\" at graph 0.15,0.9"}));
        if (NF > 1) {
            g.line(korva::format("((3A))", {"set label 3 \"\\", fnt,
                                            "{Used weight for this file:}\" at graph 0.05,0.2"}));
            g.line(korva::format("((3A),F5.3,A)", {"set label 4 \"\\", fnt, "{= ", st.stati3.weight(f),
                                                   "}\" at graph 0.15,0.1"}));
        }
        g.line(korva::format("(A,A3,A)", {"pl \"noi", dat, ".dat\" u 1:($4-$5) w l"}));
        g.line(korva::listed({"unset label"}));
    }
    g.line(korva::listed({"unset multiplot"}));
    g.line(korva::listed({"set output"}));
    // The trailer wraps pfit.tex into an EPS named after ps<comnam>. A single file gets a 12 pt
    // document, and several files get 10 pt.
    epslatex_trailer(g, "ps" + comnam + " ", NF == 1 ? 12 : 10);
}

// Writes one TopDrawer page per file with the standard deviation on a log scale. In automatic mode
// it also adds the interval noise steps and a second series of pages comparing absorption with the
// model.
template <class Ed>
void write_noise_topdrawer(korva::OutFile& t, FitState<Ed>& st, ErrstatKept<Ed>& ks, bool automatic) {
    using real = typename Ed::real;
    const NoiseFiles<Ed> v{st};
    const int NF = v.nfile();
    const int nxas = st.piuedge.nxas;
    auto title = [&](int f) {
        return korva::format("('TITLE 5. 9.7 SIZE 3 \"FILE: ',A40,'\"')", {field70(title_name(st.piuedge.name(f)))});
    };
    for (int f = 1; f <= NF; ++f) {
        if (f > 1) t.line(korva::listed({"NEW PLOT"}));
        for (const char* l : {"SET MODE VECTOR", "SET FONT DUPLEX", "SET WINDOW X 2 12.5 Y 1.5 9.2",
                              "SET LABEL SIZE 2.5", "SET SCALE Y LOG", "SET LIMITS Y 1.E-06 1.E-01",
                              "TITLE 7. .4 SIZE 3 'E(eV)'", "TITLE .5 5.2 SIZE 3 ANGLE 90 'Stand. dev.'"})
            t.line(korva::listed({l}));
        t.line(title(f));
        // Each interval of the file is drawn as a flat step at its sigma. The x limits run from
        // the first interval's start to the last one's end.
        if (automatic && ks.nine(f) > 0) {
            const int jf = ks.jfirst(f), jl = jf + ks.nine(f) - 1;
            t.line(korva::format("(1X,' SET LIMITS X ',F10.4,1X,F10.4)", {ks.eint(jf, 1), ks.eint(jl, 2)}));
            for (int j = jf; j <= jl; ++j) {
                t.line(korva::format("(F8.2,1X,F8.5)", {ks.eint(j, 1), ks.sigma(j)}));
                t.line(korva::format("(F8.2,1X,F8.5)", {ks.eint(j, 2), ks.sigma(j)}));
                t.line(korva::listed({"JOIN"}));
            }
        }
        if (f == 1) {
            t.line(korva::format("(' TITLE 6 8.0 SIZE 2.0 \"Est. expected R value = ',E10.5  ,'\"')",
                                 {st.statis.expR}));
            t.line(korva::format("(' TITLE 6 7.25 SIZE 2.0 \"dashed line: est. stand. dev.\"')"));
        }
        // A point is plotted once for each edge whose point range contains it. Its value is the
        // file deviation times the square root of that edge's inverse weight.
        for (int i = v.i1(f); i <= v.i2(f); ++i)
            for (int e = 1; e <= nxas; ++e)
                if (st.poin.first(e) <= i && i <= st.poin.last(e))
                    t.line(korva::listed({v.E(i), ks.stddev(f) * std::sqrt(noise_inv_weight(st, ks, f, st.energy.K(i, e)))}));
        t.line(korva::listed({"JOIN DASH"}));
    }
    if (!automatic) return;
    for (int f = 1; f <= NF; ++f) {
        for (const char* l : {"NEW PLOT", "SET MODE VECTOR", "SET WINDOW X 2 12.5 Y 1.5 9.2", "SET LABEL SIZE 2.5",
                              "TITLE 7. .4 SIZE 3 'E(eV)'", "TITLE .5 5.2 SIZE 3 ANGLE 90 'Abs. and model'"})
            t.line(korva::listed({l}));
        t.line(title(f));
        for (int i = v.i1(f); i <= v.i2(f); ++i) {
            // With one edge, points below the start of its error evaluation are skipped, and the
            // data are plotted unshifted.
            if (nxas == 1) {
                if (v.E(i) >= st.stati2.estart(1))
                    t.line(korva::format("(F8.2,1X,F8.5)", {v.E(i), st.data.P(i, 1)}));
                continue;
            }
            // The edge whose error evaluation starts last below the point.
            int best = 0;
            real dbest = 0;
            // Picks the latest start at or below the energy; equal starts go to the later edge.
            // For example, starts 100 and 200 give edge 2 at 250, edge 1 at 150, and no point at
            // 50.
            for (int e = 1; e <= nxas; ++e) {
                const real d = st.stati2.estart(e);
                if (d <= v.E(i) && (best == 0 || d >= dbest)) { best = e; dbest = d; }
            }
            if (best == 0) continue;
            t.line(korva::format("(F8.2,1X,F8.5)",
                                 {v.E(i), st.data.P(i, best) + st.edge.slope(best) * v.E(i) + st.edge.icpt(best)}));
        }
        t.line(korva::listed({"JOIN"}));
        // The model is drawn over the file's whole range, with no start cut, and dashed.
        for (int i = v.i1(f); i <= v.i2(f); ++i) t.line(korva::format("(F8.2,1X,F8.5)", {v.E(i), ks.ymod(i)}));
        t.line(korva::listed({"JOIN DASH"}));
    }
}

// Instantiations for the editions that write noise plots.
template void write_noise_file<TamrelEd>(FitState<TamrelEd>&, ErrstatKept<TamrelEd>&, const std::string&);
template void write_noise_file<VkEd>(FitState<VkEd>&, ErrstatKept<VkEd>&, const std::string&);
template void write_noise_file<FloatCheckEd>(FitState<FloatCheckEd>&, ErrstatKept<FloatCheckEd>&, const std::string&);
template void write_noise_gnuplot<TamrelEd>(FitState<TamrelEd>&, ErrstatKept<TamrelEd>&, const std::string&);
template void write_noise_gnuplot<VkEd>(FitState<VkEd>&, ErrstatKept<VkEd>&, const std::string&);
template void write_noise_gnuplot<FloatCheckEd>(FitState<FloatCheckEd>&, ErrstatKept<FloatCheckEd>&, const std::string&);
template void write_noise_topdrawer<TamrelEd>(korva::OutFile&, FitState<TamrelEd>&, ErrstatKept<TamrelEd>&, bool);
template void write_noise_topdrawer<VkEd>(korva::OutFile&, FitState<VkEd>&, ErrstatKept<VkEd>&, bool);
template void write_noise_topdrawer<FloatCheckEd>(korva::OutFile&, FitState<FloatCheckEd>&, ErrstatKept<FloatCheckEd>&, bool);

// Appends gnuplot shell-escape lines. They build fig.tex around pfit.tex, run latex and dvips to
// get an EPS, rename it and remove the temporary files.
void epslatex_trailer(korva::OutFile& f, const std::string& figname6, int fontsize) {
    f.line(korva::format("(A,I2,A)", {"!echo \"\\documentclass[a4paper,", fontsize, "pt]{article}\" > fig.tex"}));
    f.line(korva::listed({"!echo \"\\usepackage{graphicx}\" >> fig.tex"}));
    f.line(korva::listed({"!echo \"\\usepackage{color}\" >> fig.tex"}));
    f.line(korva::listed({"!echo \"\\pagestyle{empty}\" >> fig.tex"}));
    f.line(korva::listed({"!echo \"\\\\\\begin{document}\" >> fig.tex"}));
    f.line(korva::listed({"!echo \"\\\\\\begin{figure}\" >> fig.tex"}));
    f.line(korva::listed({"!echo \"\\input{pfit.tex}\"  >> fig.tex"}));
    f.line(korva::listed({"!echo \"\\\\\\end{figure}\" >> fig.tex"}));
    f.line(korva::listed({"!echo \"\\\\\\end{document}\" >> fig.tex"}));
    f.line(korva::listed({"!latex fig.tex"}));
    f.line(korva::listed({"!dvips -E fig -o fig.eps"}));
    // The name is fitted to six characters, and a blank in the sixth place is dropped. For
    // example, "psabc " becomes psabc.eps, and "psabcd" stays six letters long.
    std::string name = figname6;
    name.resize(6, ' ');
    if (name[5] == ' ') name.resize(5);
    f.line(korva::format("(A,A,A)", {"!mv fig.eps ", name, ".eps"}));
    f.line(korva::listed({"!rm fig.tex fig.aux fig.dvi fig.log"}));
    f.line(korva::listed({"!rm pfit.tex pfit.eps"}));
}


}  // namespace korva::fit
