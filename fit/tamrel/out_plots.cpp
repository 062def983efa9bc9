// Mean-free-path plot (mf<c>.top) and pre-analysis plot (pa<c>.top) of the
// final call: data-file pages, edge zoom pages, magnified-background pages
// and the EXAFS page with the added discontinuities.
#include <algorithm>
#include <cmath>

#include "common/fmt.h"
#include "fit/fitmodel/io.h"
#include "fit/tamrel/outfiles.h"
#include "fit/tamrel/outhelp.h"

namespace korva::tamrel {

using namespace outhelp;

namespace {

void D8(korva::OutFile& t, double x, double y) { F(t, "(F8.2,1X,F8.5)", {x, y}); }

// S0**2 of edge e (its own parameter, whatever signal numbers say).
template <class S>
double s02_of(const S& st, const FinalCall& fc, int e) {
    const int p = st.s02.par(e);
    return (fc.x && p >= 1 && p <= fit::TamrelEd::NPARAM) ? fc.x[p - 1] : 0.0;
}

template <class S>
void page_head(korva::OutFile& t, const S& st, int f, int itop) {
    for (const char* l : {"SET MODE VECTOR", "SET FONT DUPLEX", "SET WINDOW X 2 12.5 Y 1.5 9.2", "SET LABEL SIZE 2.5"})
        L(t, {l});
    if (itop > 0) L(t, {"SET INTENSITY 2"});
    if (itop > 1) L(t, {"SET COLOR WHITE"});
    for (const char* l : {"TITLE 7. .4 SIZE 3 'E(eV)'", "TITLE .5 5.5 SIZE 3 ANGLE 90 'ABS.'"}) L(t, {l});
    F(t, "('TITLE 5. 9.7 SIZE 3 \"FILE: ',A40,'\"')",
      {fit::name_field(fit::title_name(fname(st, f)), 40)});
}

}  // namespace

template <class ED>
void OutFilesT<ED>::straight_line(State& st, int k) {
    double sx = 0, sy = 0, sx2 = 0, syx = 0;
    int cnt = 0;
    for (int i = st.poin.first(k); i <= st.poin.last(k); ++i) {
        if (st.apes.w(i) == 0) continue;
        const double e = st.energy.E(i), a = st.data.A(i);
        sx += e;
        sx2 += e * e;
        sy += a;
        syx += e * a;
        ++cnt;
    }
    const double n = st.setup.npoe(k);
    const double den = n * sx2 - sx * sx;
    if (cnt == 0) {
        alib[k - 1] = blib[k - 1] = 0;  // no weighted point: no line to take off
    } else if (den == 0 || !std::isfinite(den)) {
        alib[k - 1] = 0;                // a vertical stack of points: the mean level
        blib[k - 1] = sy / cnt;
    } else {
        alib[k - 1] = (n * syx - sx * sy) / den;
        blib[k - 1] = (sy * sx2 - sx * syx) / den;
    }
}

namespace {

// What the pages of the pre-analysis file draw from: the state, the file and
// the TopDrawer variant.
template <class ED>
struct PaPages {
    fit::FitState<ED>& st;
    korva::OutFile& pa;
    int itp;
    double E(int i) const { return static_cast<double>(st.energy.E(i)); }
    double A(int i) const { return static_cast<double>(st.data.A(i)); }
    // The background of edge e: the pre-edge line, the spline and the added
    // discontinuities.
    double bg(int i, int e) const {
        return st.edge.slope(e) * E(i) + st.edge.icpt(e) + st.teor.t(i, 1) + st.teor.t(i, 6 + e);
    }
};

// The pre-edge line, the edge marker and the white-line marker of edge e,
// drawn over the data file that starts at point i1.
template <class ED>
void edge_markers(const PaPages<ED>& v, int e, int i1) {
    auto& st = v.st;
    auto& pa = v.pa;
    const int i0 = FinalTraits<ED>::pa_from_mesh_start ? 1 : i1;
    const double Ef = v.E(i0), Af = v.A(i0), E1 = v.E(i1);
    const double s = st.edge.slope(e), ic = st.edge.icpt(e), ee = st.edge.ee(e), J = st.jump.J(e);
    D8(pa, Ef, s * Ef + ic);
    D8(pa, 2 * ee - Ef, s * (2 * ee - Ef) + ic);
    L(pa, {"JOIN"});
    D8(pa, ee, Af - static_cast<double>(0.2f) * J);
    D8(pa, ee, Af + static_cast<double>(1.2f) * J);
    L(pa, {"JOIN"});
    const double ewl = st.setup.ewl(e), hwl = st.setup.wl(e);
    const double x1 = ewl - (ewl - E1) * static_cast<double>(0.2f);
    const double x2 = ewl + (ewl - E1) * static_cast<double>(0.2f);
    D8(pa, x1, s * x1 + hwl + ic);
    D8(pa, x2, s * x2 + hwl + ic);
    L(pa, {"JOIN"});
}

// One page per data file: the measured absorption and, for each of its
// edges, the markers, the background and the absorption less the edge.
template <class ED>
void data_file_pages(const PaPages<ED>& v) {
    auto& st = v.st;
    auto& pa = v.pa;
    const int itp = v.itp;
    auto& T = st.teor.t;
    int jj = 0;
    for (int f = 1; f <= st.piuedge.nfile; ++f) {
        if (f > 1) L(pa, {"NEW PLOT"});
        page_head(pa, st, f, itp);
        const int i1 = st.stati2.ffirst(f), i2 = st.stati2.flast(f);
        for (int i = i1; i <= i2; ++i) D8(pa, v.E(i), v.A(i));
        L(pa, {"PLOT"});
        if (itp > 1) L(pa, {"SET COLOR MAGENTA"});
        for (int q = 1; q <= st.piuedge.nedges(f); ++q) {
            const int e = ++jj;
            edge_markers(v, e, i1);
            if (itp > 1) L(pa, {"SET COLOR YELLOW"});
            for (int i = st.poin.first(e); i <= st.poin.last(e); ++i) D8(pa, v.E(i), v.bg(i, e));
            L(pa, {"JOIN 1"});
            if (itp > 1) L(pa, {"SET COLOR RED"});
            const double J = st.jump.J(e);
            for (int i = st.poin.first(e); i <= st.poin.last(e); ++i)
                D8(pa, v.E(i), v.A(i) - J * T(i, 1 + e) * st.anor.N(i, e));
            L(pa, {"PLOT"});
        }
    }
}

// One page per edge: the data within 50 eV of the edge, the edge marker,
// an arrow at the theoretical E0 and a bar of half S0**2 times the jump.
template <class ED>
void edge_zoom_pages(const PaPages<ED>& v, const FinalCall& fc) {
    auto& st = v.st;
    auto& pa = v.pa;
    int jj = 0;
    for (int f = 1; f <= st.piuedge.nfile; ++f) {
        for (int q = 1; q <= st.piuedge.nedges(f); ++q) {
            const int e = ++jj;
            L(pa, {"NEW PLOT"});
            page_head(pa, st, f, v.itp);
            const double ee = st.edge.ee(e), J = st.jump.J(e), e0 = st.e0.theo(e);
            for (int i = st.stati2.ffirst(f); i <= st.stati2.flast(f); ++i)
                if (std::fabs(v.E(i) - ee) < 50) D8(pa, v.E(i), v.A(i));
            L(pa, {"PLOT"});
            const double ypo = st.edge.slope(e) * e0 + st.edge.icpt(e);
            D8(pa, ee, ypo - static_cast<double>(0.2f) * J);
            D8(pa, ee, ypo + static_cast<double>(1.2f) * J);
            L(pa, {"JOIN"});
            F(pa, "(1X,'ARROW from ',F10.3,1X,F8.2,' data to ',            F10.3,1X,F8.2,' data size 3.')",
              {e0, ypo + static_cast<double>(0.3f) * J, e0, ypo + static_cast<double>(0.7f) * J});
            L(pa, {"SET ORDER X Y DY"});
            const double fsq = 0.5 * s02_of(st, fc, e) * J;
            L(pa, {ee + 20, ypo + fsq, fsq});
            L(pa, {"PLOT"});
            L(pa, {"SET ORDER X Y"});
        }
    }
}

}  // namespace

// The mean-free-path curves of the first two signals and of the first
// further signal of each edge.
template <class ED>
void OutFilesT<ED>::mean_free_path(State& st) {
    const std::string name = "mf" + st.setup.comnam + FinalTraits<ED>::top_ext;
    korva::print("(/,'  >>> WRITING ADDED MEAN FREE PATH CURVE ON FILE: ' ,A9)", {name});
    top_open(mfp, name);
    for (const char* l : {"SET MODE VECTOR", "SET FONT DUPLEX", "SET LIMITS X 0 10 Y 0 20",
                          "SET TICKS OFF BOTTOM ON TOP ON", "SET LABELS OFF BOTTOM ON LEFT ON",
                          "SET LABELS SIZE 2.5", "TITLE TOP \"Mean Free Path (Ang. vs k(1/Ang))",
                          "SET ORDER X Y"})
        L(mfp, {l});
    auto curve = [&](int j) {
        if (j < 1 || j > st.ggg.nsignals) return;
        const int e = st.escale.edge(j);
        if (e < 1 || e > 5) return;
        for (int g = 1; g <= st.escale.npts(j); ++g) {
            const double k2 = (st.escale.e(g, j) + st.e0.theo(e) - st.edge.ee(e)) * static_cast<double>(constants::kTwoMOverHbar2ShortF);
            if (k2 > 0) L(mfp, {std::sqrt(k2), st.chin.mfp(g, j) * static_cast<typename ED::real>(ED::bohr)});
        }
    };
    curve(1);
    L(mfp, {"JOIN"});
    curve(2);
    L(mfp, {"JOIN DOTDASH"});
    for (int k = 1; k <= st.piuedge.nxas; ++k) {
        for (int s = 3; s <= st.ggg.nsignals; ++s)
            if (st.escale.edge(s) == k) {
                curve(s);
                break;
            }
        L(mfp, {"JOIN DOT"});
    }
}

// The magnified page of edge k in the pre-analysis file `name`: the
// absorption and the background less the straight line through the
// weighted points, the glitch arrows and the absorption less the edge.
template <class ED>
void OutFilesT<ED>::magnified_background(State& st, int k, const std::string& name) {
    const PaPages<ED> v{st, pa, variant()};
    const int itp = v.itp;
    auto& T = st.teor.t;
    straight_line(st, k);
    const int first = st.poin.first(k), last = st.poin.last(k);
    auto Lin = [&](int i) { return alib[k - 1] * v.E(i) + blib[k - 1]; };
    float m = 0;
    bool nan = false;
    for (int i = first; i <= last; ++i) {
        const float a = static_cast<float>(std::fabs(v.bg(i, k) - Lin(i)));
        const float b = static_cast<float>(std::fabs(v.A(i) - Lin(i)));
        if (std::isnan(a) || std::isnan(b)) nan = true;
        m = std::max({m, a, b});
    }
    float ymx;
    if (first > last) ymx = 0.01f;
    else if (nan) ymx = ymx0_;
    else ymx = ladder(m, 0.01f);
    ymx0_ = ymx;
    korva::print("(/,                                                       '  >>> WRITING MAGNIFIED BACKGROUND "
                 "AND ABSORPTION: ',            '(EDGE n. ',I1,') FILE: ',A9)",
                 {k, name});
    for (const char* l : {"NEW PLOT", "SET MODE VECTOR", "SET FONT DUPLEX"}) L(pa, {l});
    if (itp > 0) L(pa, {"SET INTENSITY 2"});
    if (itp > 1) L(pa, {"SET COLOR WHITE"});
    L(pa, {"SET WINDOW X 2 12.5 Y 1.5 9.2"});
    const double E1 = first <= last ? v.E(first) : 0.0, E2 = first <= last ? v.E(last) : 0.0;
    const double d = (E2 - E1) * static_cast<double>(0.1f);
    F(pa, "('SET LIMITS X ',2F12.2,' Y ',2F8.4)", {E1 - d, E2 + d, -ymx, ymx});
    L(pa, {"SET LABEL SIZE 2.5"});
    L(pa, {"TITLE 7. .4 SIZE 3 'E(eV)'"});
    L(pa, {"TITLE .5 2.5 SIZE 1.8 ANGLE 90 ", "'BACKG. and ABS. (after linear subtr.)'"});
    F(pa, "('TITLE TOP SIZE 2. \"EDGE n. ',I1,'\"')", {k});
    for (int i = first; i <= last; ++i) D8(pa, v.E(i), v.A(i) - Lin(i));
    L(pa, {"PLOT"});
    if (const char* arrow = FinalTraits<ED>::glitch_arrow(itp))
        for (int i = first; i <= last; ++i)
            if (st.glitch.flag(i) == 1)
                F(pa, korva::runtime_layout(arrow),
                  {v.E(i), -static_cast<double>(0.9f) * ymx, v.E(i),
                   v.A(i) - Lin(i) - 2 * static_cast<double>(ymx) * static_cast<double>(0.05f)});
    if (itp > 0) L(pa, {"SET INTENSITY 3"});
    if (itp > 1) L(pa, {"SET COLOR YELLOW"});
    for (int i = first; i <= last; ++i) D8(pa, v.E(i), v.bg(i, k) - Lin(i));
    L(pa, {"JOIN 1"});
    if (itp > 0) L(pa, {"SET INTENSITY 4"});
    if (itp > 1) L(pa, {"SET COLOR RED"});
    for (int i = first; i <= last; ++i)
        D8(pa, v.E(i), v.A(i) - T(i, 1 + k) * st.jump.J(k) * st.anor.N(i, k) - Lin(i));
    L(pa, {"PLOT"});
}

template <class ED>
void OutFilesT<ED>::preanalysis(State& st, const FinalCall& fc) {
    const char flag = st.setup.flag_gra;
    if (flag != 'T' && flag != 'A') return;
    const int level = st.setup.iout;
    if (level > 2 && st.clm.fitflag == 1) mean_free_path(st);
    const std::string name = "pa" + st.setup.comnam + FinalTraits<ED>::top_ext;
    korva::print("(/,'  >>> WRITING DATA PRE-ANALYSIS ON FILE: ',A9)", {name});
    top_open(pa, name);
    const PaPages<ED> v{st, pa, variant()};
    data_file_pages(v);
    edge_zoom_pages(v, fc);
    if (level <= 2) return;
    for (int k = 1; k <= st.piuedge.nxas; ++k) magnified_background(st, k, name);
}

namespace {

// One panel of the added-discontinuity page: the curves of edge k with its
// added discontinuities in EXAFS units.
template <class ED>
struct AddedEdgePanel {
    fit::FitState<ED>& st;
    korva::OutFile& pa;
    int k, itp;
    int first, last, elast;  // fitting range and region end of the edge
    // The added discontinuities at point i in EXAFS units; false where the
    // edge shape or the jump is zero.
    bool added(int i, double& v) const {
        const double den = static_cast<double>(st.anor.N(i, k)) * st.jump.J(k);
        if (den == 0) return false;
        v = st.teor.t(i, 6 + k) / st.anor.N(i, k) / st.jump.J(k);
        return true;
    }
    double K(int i) const { return static_cast<double>(st.energy.K(i, k)); }
    void line(int i, double y) const { pa.line(fit::top_point(K(i), y)); }
};

// The panel's y scale: the ladder step above the largest data and model
// with the added edges.
template <class ED>
float added_edge_scale(const AddedEdgePanel<ED>& p) {
    auto& T = p.st.teor.t;
    float m = 0;
    for (int i = p.first; i <= p.last; ++i) {
        double v;
        if (!p.added(i, v)) continue;
        m = std::max({m, static_cast<float>(std::fabs(p.st.exafs.X(i) + v)),
                      static_cast<float>(std::fabs(T(i, 1 + p.k) + v))});
    }
    return p.first > p.last ? 0.01f : ladder(m, 0.01f);
}

// The data with the added edges at the points i1..i2 (those at k = 0 left
// out) as one plotted set; nothing when the range is empty.
template <class ED>
void points_outside(const AddedEdgePanel<ED>& p, int i1, int i2) {
    if (i1 > i2) return;
    for (int i = i1; i <= i2; ++i) {
        double v;
        if (p.K(i) != 0 && p.added(i, v)) p.line(i, p.st.exafs.X(i) + v);
    }
    L(p.pa, {"PLOT"});
}

// val(i) with the added edges over the fitting range under the pen rule,
// ended with brk, or joined when there is none.
template <class ED, class Val>
void pen_curve(const AddedEdgePanel<ED>& p, Val val, const char* brk) {
    pen_rule(
        p.pa, p.st, p.first, p.last,
        [&](int i) {
            double v;
            if (p.added(i, v)) p.line(i, val(i) + v);
        },
        p.itp, brk);
    if (brk) {
        L(p.pa, {brk});
    } else {
        L(p.pa, {"JOIN 1"});
        if (p.itp > 1) L(p.pa, {"PLOT "});
    }
}

// The curves of the panel: data (points outside the fitting range
// included), model, the added edges alone on their own scale, residual.
template <class ED>
void added_edge_curves(const AddedEdgePanel<ED>& p, int lmax, float ymx) {
    auto& pa = p.pa;
    auto& st = p.st;
    auto& T = st.teor.t;
    const int itp = p.itp, k = p.k;
    if (itp > 1) {
        L(pa, {" 0. 0."});
        L(pa, {"PLOT"});
        L(pa, {"SET COLOR BLUE"});
    }
    points_outside(p, 1, p.first - 1);
    pen_curve(p, [&](int i) { return static_cast<double>(st.exafs.X(i)); }, nullptr);
    points_outside(p, p.last + 1, p.elast);
    if (itp > 0) L(pa, {"SET INTENSITY 4"});
    if (itp > 1) L(pa, {"SET COLOR GREEN"});
    for (int i = p.first; i <= p.last; ++i) {
        double v;
        if (p.added(i, v)) p.line(i, T(i, 1 + k) + v);
    }
    L(pa, {itp > 1 ? "JOIN 1 " : "JOIN 1 DOTDASH"});
    if (itp > 0) L(pa, {"SET INTENSITY 3"});
    if (itp > 1) L(pa, {"SET COLOR MAGENTA"});
    L(pa, {"SET LIMITS X 0 ", lmax, " Y ", -0.5f * ymx, 1.5f * ymx});
    for (int i = p.first; i <= p.elast; ++i) {
        double v;
        if (p.K(i) != 0 && p.added(i, v)) p.line(i, v);
    }
    L(pa, {"JOIN"});
    if (itp > 0) L(pa, {"SET INTENSITY 2"});
    if (itp > 1) L(pa, {"SET COLOR RED"});
    pen_curve(p, [&](int i) { return static_cast<double>(st.exafs.X(i)) - T(i, 1 + k); },
              itp <= 1 ? "JOIN 1 DASH" : nullptr);
}

}  // namespace

template <class ED>
void OutFilesT<ED>::added_edges(State& st, const FinalCall& fc) {
    const char flag = st.setup.flag_gra;
    if ((flag != 'T' && flag != 'A') || st.edge21.ned <= 0 || st.setup.iout == 0) return;
    const int n = st.piuedge.nxas;
    const int itp = variant();
    const std::string name = "pa" + st.setup.comnam + FinalTraits<ED>::top_ext;
    if (FinalTraits<ED>::addedge_msg_names_file)
        korva::print("(/,'  >>> WRITING EXAFS AND RESIDUAL WITH ADD. EDGES: ' ,A9)", {name});
    else
        korva::print("(/,\"  >>> WRITING EXAFS AND RESIDUAL WITH ADD. EDGES: \")");
    if (!pa.is_open()) pa = korva::open_rule(name);
    L(pa, {"NEW PLOT"});
    for (int k = 1; k <= n; ++k) {
        const AddedEdgePanel<ED> p{st, pa, k, itp, st.poin.first(k), st.poin.last(k), st.stati2.elast(k)};
        const int lmax = static_cast<int>(st.energy.K(p.last, k)) + 1;
        const float ymx = added_edge_scale(p);
        k_panel_head(pa, k, itp);
        if (k == 1)
            F(pa, "('TITLE 0.5 2. SIZE 3 ANGLE 90                          ''EXAFS AND RES.(+add. edge)''')");
        k_panel_frame(pa, st, fc, k, n, lmax, ymx, 2 + 10.5 / n - 6.5625 / n);
        added_edge_curves(p, lmax, ymx);
    }
}

#define KORVA_PLOTS(E)                                                    \
    template void OutFilesT<E>::straight_line(State&, int);              \
    template void OutFilesT<E>::mean_free_path(State&);                  \
    template void OutFilesT<E>::magnified_background(State&, int, const std::string&); \
    template void OutFilesT<E>::preanalysis(State&, const FinalCall&);   \
    template void OutFilesT<E>::added_edges(State&, const FinalCall&);
KORVA_PLOTS(fit::TamrelEd)
KORVA_PLOTS(fit::VkEd)
#undef KORVA_PLOTS

}  // namespace korva::tamrel
