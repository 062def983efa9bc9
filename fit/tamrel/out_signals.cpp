// Total-signal and MS-signal plots of the final call (pt<c>.top, px<c>.top)
// and the transforms of every peak and signal (fg<c>.top), which the
// Fourier-transform gnuplot files use later.
#include <algorithm>
#include <cmath>

#include "common/fmt.h"
#include "fit/fitmodel/io.h"
#include "fit/tamrel/outfiles.h"
#include "fit/tamrel/outhelp.h"

namespace korva::tamrel {

using namespace outhelp;

namespace {

// Curve spacing of a stack from the largest value M of the panel.
float spacing(float M, bool any) {
    // Each entry pairs an upper bound on M with the spacing to use. The table is scanned in
    // ascending order and the first bound that M does not exceed wins. Example: M = 0.025 passes
    // 0.005, 0.01 and 0.02, stops at 0.03 and gives 0.02.
    struct Step { float upto, d; };
    static const Step tab[] = {{0.005f, 0.005f}, {0.01f, 0.0075f}, {0.02f, 0.01f}, {0.03f, 0.02f},
                               {0.05f, 0.03f},   {0.075f, 0.05f},  {0.1f, 0.075f}, {0.15f, 0.1f},
                               {0.2f, 0.15f},    {0.3f, 0.2f},     {0.4f, 0.3f},   {0.5f, 0.4f},
                               {0.75f, 0.5f},    {1.0f, 0.75f},    {2.0f, 1.0f},   {5.0f, 3.0f},
                               {10.0f, 5.0f}};
    // With no weighted point in the panel, the smallest spacing is used whatever M holds.
    if (!any) return 0.005f;
    // Written as !(M > bound) rather than M <= bound, so a NaN M stops at the first entry and gets
    // 0.005 instead of falling through to 10.
    for (const Step& s : tab)
        if (!(M > s.upto)) return s.d;
    // Any M above 10 gets a spacing of 10.
    return 10.0f;
}

// Number of peak j within its family (g2, g3 or g4 peaks counted apart).
template <class S>
int family_number(const S& st, int j) {
    // The peaks must be ordered g2 first, then g3, then g4, since the number is found by
    // subtracting the family counts. Any order other than 2 or 3 is counted as g4. Example: ng2 =
    // 3 and ng3 = 2, so peak 5 of order 3 is number 2 of its family.
    const int o = st.ggg.order(j);
    if (o == 2) return j;
    if (o == 3) return j - st.ggg.ng2;
    return j - st.ggg.ng2 - st.ggg.ng3;
}

// First signal of peak j (signals of a peak are consecutive, peaks in order).
template <class S>
int first_signal(const S& st, int j) {
    // Adds up the path counts of all earlier peaks. Example: peaks 1 and 2 with 2 and 3 signals
    // make peak 3 start at signal 1 + 2 + 3 = 6.
    int s = 1;
    for (int p = 1; p < j; ++p) s += st.npath.n(p);
    return s;
}

// Vertical layout of one panel. deo is the spacing between stacked bands, alt is the y span of the
// window, and dlab is the fraction of a band where labels sit. lmin and lmax are the integer k
// limits.
struct Panel {
    int lmin = 0, lmax = 0;
    float deo = 0, alt = 0, dlab = 0;
    // Label x at two thirds of the k span, in integer arithmetic. Example: lmin 1 and lmax 14 give
    // 26 / 3 = 8.
    int lx() const { return 2 * (lmax - lmin) / 3; }
    float ly() const { return deo * dlab; }
};

void set_limits(korva::OutFile& t, const Panel& p, int jx) {
    // Band jx puts y = 0 at a fraction (alt - jx*deo)/alt from the bottom, so band 1 sits highest
    // and each later band moves one spacing down. Example: deo 0.02 and alt 0.1 put band 2 at y
    // -0.06 to 0.04.
    const float alup = static_cast<float>(jx) * p.deo;
    const float aldo = alup - p.alt;
    L(t, {"set limits x ", p.lmin, p.lmax, " y ", aldo, alup});
}

// A theory curve: a point only when |v| >= 1e-30, values below 1e-15 in
// magnitude written as 0.  Returns the number of points written.
template <class S, class Val>
int theory_curve(korva::OutFile& t, const S& st, int k, Val val) {
    // val may decline a point by returning false. Such points and points below 1e-30 in magnitude,
    // NaN included, are not written at all.
    int nw = 0;
    for (int i = st.poin.first(k); i <= st.poin.last(k); ++i) {
        double v;
        if (!val(i, v)) continue;
        if (!(std::fabs(v) >= static_cast<double>(1e-30f))) continue;
        // The thresholds are float literals widened to double, so they are the float-rounded
        // values.
        if (std::fabs(v) < static_cast<double>(1e-15f)) v = 0;
        t.line(fit::top_point(static_cast<double>(st.energy.K(i, k)), v));
        ++nw;
    }
    // The count lets callers add zero_lines when nothing was written, so the following JOIN still
    // has points.
    return nw;
}

void zero_lines(korva::OutFile& t) {
    // Two points at the origin give a JOIN a degenerate curve where a theory curve came out empty.
    t.line(fit::top_point(0.0f, 0.0f));
    t.line(fit::top_point(0.0f, 0.0f));
}

// Experimental or residual curve under the pen rule: every point written.
template <class S, class Val>
void pen_all(korva::OutFile& t, const S& st, int k, Val val, int itop) {
    // Unlike theory_curve, no point is filtered; pen_rule decides how the points of first..last
    // are split into drawn runs.
    pen_rule(
        t, st, st.poin.first(k), st.poin.last(k),
        [&](int i) { t.line(fit::top_point(static_cast<double>(st.energy.K(i, k)), val(i))); }, itop);
}

void header5(korva::OutFile& t) {
    L(t, {"SET MODE VECTOR"});
    L(t, {"SET FONT DUPLEX"});
    L(t, {"SET TICKS OFF BOTTOM ON TOP ON"});
    L(t, {"SET LABELS OFF BOTTOM ON"});
    L(t, {"SET LABELS SIZE 2.5"});
}

void window_line(korva::OutFile& t, int k, int n) {
    // A single panel gets a fixed window. Otherwise x 3..12 is split into n equal slices. Example:
    // n = 3 and k = 2 give x 6 to 9.
    if (n == 1) {
        L(t, {"set window x 3.5 11 y 1.0 9.5"});
    } else {
        const float x1 = 3.0f + 9.0f * static_cast<float>(k - 1) / static_cast<float>(n);
        const float x2 = 3.0f + 9.0f * static_cast<float>(k) / static_cast<float>(n);
        L(t, {"set window x ", x1, x2, " y 1.0 9.5"});
    }
}

void title_k(korva::OutFile& t, int itop) {
    // The TITLE and CASE pair is chosen only by group_a(itop). The title size set afterwards
    // applies to both variants.
    if (group_a(itop)) {
        L(t, {"TITLE 6.7 .3 SIZE 2.5 'K (A23041O03432-13)'"});
        L(t, {"CASE                'L   XVUUY YUVXX  X '"});
    } else {
        L(t, {"TITLE    6.70   0.3  SIZE 2.5  'K (4A503O1-11)'"});
        L(t, {"CASE                           'L  C CCUSU  C '"});
    }
    L(t, {"SET TITLE SIZE 2."});
}

// Colour and intensity at the head of a panel.
void panel_colours(korva::OutFile& t, int itop) {
    if (itop > 1) L(t, {"SET COLOR WHITE"});
    if (itop > 0) L(t, {"SET INTENSITY 3"});
}

// The opening lines of band j of a panel (limits, order, pen).
void open_band(korva::OutFile& t, const Panel& p, int j, int itop) {
    // Band j's limits are set by set_limits, so the curves written next are drawn j spacings down
    // the panel.
    set_limits(t, p, j);
    L(t, {"SET ORDER X Y  "});
    if (itop > 1) {
        L(t, {" 0. 0."});
        L(t, {"PLOT"});
        L(t, {"SET COLOR GREEN"});
    }
    if (itop > 0) L(t, {"SET INTENSITY 3"});
}

// The label of peak j (family o, number ing within it) in the total-signals
// plot: marks gig/gigc name the edges its signals belong to when there are
// several edges.
void peak_label(korva::OutFile& t, const Panel& p, int itop, int nedges, bool eta, int o, int ing, char gig,
                char gigc) {
    // Both the letter and the digits depend on the inputs. eta selects H over G, and the TopDrawer
    // group selects the digits. head is an open layout that each branch closes.
    const bool a = group_a(itop);
    const std::string G = std::string(1, eta ? 'H' : 'G') + (a ? "2(" : "0(");
    const std::string mid = a ? "',I1,')30',I1,'1" : "',I1,')12',I1,'3";
    const std::string head = "('TITLE ',I4,1X,F5.3,' DATA \"" + G + mid;
    // A single edge needs no edge marks.
    if (nedges == 1) {
        F(t, korva::runtime_layout(head + "\"')"), {p.lx(), p.ly(), o, ing});
        L(t, {a ? "CASE               \"GX   XX X\"" : "CASE               \"GC   CC C\""});
        return;
    }
    // gig 'O' marks a signal of the peak on this edge and gigc 'C' one on an earlier edge. Both
    // marks are written only when both are set; otherwise the one that is set is written.
    if (gig == 'O' && gigc == 'C')
        F(t, korva::runtime_layout(head + " ('      ,A1,',',A1,')\"')"),
          {p.lx(), p.ly(), o, ing, std::string(1, gig), std::string(1, gigc)});
    else
        F(t, korva::runtime_layout(head + " ('      ,A1,')  \"')"), {p.lx(), p.ly(), o, ing, std::string(1, gig == 'O' ? gig : gigc)});
    L(t, {a ? "CASE               \"GX   XX X\"" : "CASE               \"GC   CC C      \""});
}

// The label of signal s (permutation pm, type ty, npi path atoms) of peak
// family o, number ing, in the MS-signal plot.  Types without a label write
// nothing.
void signal_label(korva::OutFile& t, const Panel& p, int itop, int pm, int ty, int npi, int o, int ing) {
    const std::string head = "('TITLE ',I4,1X,F5.3,' DATA \"";
    const bool a = group_a(itop);
    const int X = p.lx();
    const float Y = p.ly();
    // pm == 0 gives the label without a permutation suffix. With pm != 0, tail adds the
    // permutation number to every type's label.
    if (pm == 0) {
        // Family digits: 30/12 in the label, 12/30 before the peak number.
        const std::string fam = a ? "')30',I1,'1\"')" : "')12',I1,'3\"')";
        // Each type writes its TITLE layout followed by the CASE line of the same group.
        switch (ty) {
            case 0:
                if (a)
                    F(t, korva::runtime_layout(head + "C0',I2,'12(',I1,')30',      I1,'1\"')"), {X, Y, npi, o, ing});
                else
                    F(t, korva::runtime_layout(head + "C2',I2,'30(',I1,')12',      I1,'3\"')"), {X, Y, npi, o, ing});
                L(t, {a ? "CASE             \"GX  XX   XX X\"" : "CASE             \"GC  CC   CC C\""});
                break;
            case 1:
                F(t, korva::runtime_layout(head + (a ? "G2(',I1," : "G0(',I1,") + fam), {X, Y, o, ing});
                L(t, {a ? "CASE               \"GX   XX X\"" : "CASE               \"GC   CC C\""});
                break;
            case 2:
                // Type 2 passes a literal 2 in place of the family order o.
                F(t, korva::runtime_layout(head + (a ? "G2(',I1,')-L30',I1,'1\"')" : "G0(',I1,')-L12',I1,'3\"')")), {X, Y, 2, ing});
                L(t, {a ? "CASE               \"GX     XX X\"" : "CASE               \"GC     CC C\""});
                break;
            case 3:
                F(t, korva::runtime_layout(head + (a ? "H2(',I1," : "H0(',I1,") + fam), {X, Y, o, ing});
                L(t, {a ? "CASE               \"GX   XX X      \"" : "CASE               \"GC   CC C      \""});
                break;
            default: break;
        }
        return;
    }
    // tail's digits swap with the group, like fam above.
    const std::string tail = a ? "'12 -P',I1,'3\"')" : "'30 -P',I1,'1\"')";
    const char* c4 = a ? "CASE               \"GX   XX XX    X\"" : "CASE               \"GC   CC CC    C\"";
    const char* c6 = a ? "CASE               \"GX     XX XX    X\"" : "CASE               \"GC     CC CC    C\"";
    const std::string g = a ? "G2(',I1,')" : "G0(',I1,')";
    const std::string n = a ? "30',I1," : "12',I1,";
    switch (ty) {
        case 0:
            F(t, korva::runtime_layout(head + (a ? "C0',I2,'12(',I1,')30',I1," : "C2',I2,'30(',I1,')12',I1,") + tail), {X, Y, npi, o, ing, pm});
            L(t, {a ? "CASE               \"GX  XX   XX XX    X\"" : "CASE               \"GC  CC   CC CC    C\""});
            break;
        case 1:
            F(t, korva::runtime_layout(head + g + n + tail), {X, Y, o, ing, pm});
            L(t, {c4});
            break;
        case 2:
            F(t, korva::runtime_layout(head + g + "-L" + n + tail), {X, Y, 2, ing, pm});
            L(t, {c6});
            break;
        case 3:
            F(t, korva::runtime_layout(head + (a ? "H2(',I1,')" : "H0(',I1,')") + n + tail), {X, Y, o, ing, pm});
            L(t, {c4});
            break;
        case 4:
            // Types 4 and 5 pass a literal 3 in place of the family order.
            F(t, korva::runtime_layout(head + g + "-S" + n + tail), {X, Y, 3, ing, pm});
            L(t, {c6});
            break;
        case 5:
            F(t, korva::runtime_layout(head + g + "-F" + n + tail), {X, Y, 3, ing, pm});
            L(t, {c6});
            break;
        // Types above 5 write nothing.
        default: break;
    }
}



// The last bands of a panel of the total-signals and MS-signal plots: the
// total theory with its label and scale bar, the experimental curve, and
// the residual band.  zeros: an empty total curve gets two zero points.
template <class S>
void panel_tail(korva::OutFile& t, const S& st, int k, const Panel& p, int jx, bool zeros, int itop, bool l4,
                double esp) {
    auto& T = st.teor.t;
    // The k weighting applies only at output level 4, so the total, data and residual all share
    // one scale.
    auto wk = [&](int i) { return l4 ? kw(st.energy.K(i, k), esp) : 1.0; };
    if (itop > 0) L(t, {"SET INTENSITY 4"});
    L(t, {"set TITLE SIZE 2"});
    // The total theory and the experimental curve share band jx. The residual goes one band lower,
    // at jx+1.
    set_limits(t, p, jx);
    L(t, {"SET ORDER X Y  "});
    const int nw = theory_curve(t, st, k, [&](int i, double& v) {
        v = T(i, 1 + k) * wk(i);
        return true;
    });
    // pt passes zeros true and px false, so an empty total gets origin points only in the
    // total-signals plot.
    if (nw == 0 && zeros) zero_lines(t);
    L(t, {"JOIN"});
    if (itop > 0) L(t, {"SET INTENSITY 3"});
    L(t, {"TITLE ", p.lx(), p.ly(), " DATA \"Total\""});
    // The scale bar is a vertical segment from 0.25*deo to 0.75*deo with short ticks at both ends.
    // It is labelled with its height. Example: deo 0.02 gives a bar labelled 0.010.
    const float X = 0.875f * static_cast<float>(p.lmax - p.lmin);
    const float D = p.deo;
    F(t, "('TITLE ',F8.4,1X,F8.4,' DATA \" ',F5.3,'\"')", {X, 0.5f * D, 0.5f * D});
    L(t, {"SET ORDER X Y  "});
    L(t, {X - 0.5f, 0.75f * D});
    L(t, {X - 0.5f, 0.25f * D});
    L(t, {"JOIN"});
    L(t, {X - 0.65f, 0.75f * D});
    L(t, {X - 0.35f, 0.75f * D});
    L(t, {"JOIN"});
    L(t, {X - 0.65f, 0.25f * D});
    L(t, {X - 0.35f, 0.25f * D});
    L(t, {"JOIN"});
    if (itop > 0) L(t, {"SET INTENSITY 2"});
    if (itop > 1) L(t, {"SET COLOR BLUE"});
    pen_all(t, st, k, [&](int i) { return st.exafs.X(i) * wk(i); }, itop);
    L(t, {"JOIN 1"});
    if (itop > 1) L(t, {"SET COLOR RED"});
    set_limits(t, p, jx + 1);
    L(t, {"SET ORDER X Y  "});
    pen_all(t, st, k, [&](int i) { return st.exafs.res(i) * wk(i); }, itop);
    L(t, {"JOIN 1"});
    if (itop > 1) L(t, {"PLOT "});
    L(t, {"TITLE ", p.lx(), p.ly(), " DATA \"Residual\""});
}

// The side titles after the last panel: data files, fit size, R.
template <class S>
void file_titles(korva::OutFile& t, const S& st, const FinalCall& fc, bool signals) {
    L(t, {"SET TITLE SIZE 1.5"});
    for (int f = 1; f <= st.piuedge.nfile; ++f) {
        const std::string nm = fit::name_field(fit::title_name(fname(st, f)), 40);
        // Only the first file title is placed explicitly; later ones follow on from it.
        if (f == 1)
            F(t, "(1X,'TITLE 1.5 2. ANGLE 90 \"FILE: ',A40,'\"')", {nm});
        else
            F(t, "(1X,'TITLE ANGLE 90 \"FILE: ',A40,'\"')", {nm});
    }
    // The MS-signal plot reports the signal count, and the total-signals plot reports the g2, g3
    // and g4 counts.
    if (signals)
        F(t, "(1X,'TITLE ANGLE 90 \"FIT: ',I4,' points, ',I2,          ' parameters, ',I2,' MS signals \"')",
          {st.statis.N, fc.npar, st.ggg.nsignals});
    else
        F(t, "(1X,'TITLE ANGLE 90 \"FIT: ',I4,' points, ',I2,          ' parameters, ',I2,' g2, ',I2,"
             "' g3, ',I2,' g4 \"')",
          {st.statis.N, fc.npar, st.ggg.ng2, st.ggg.ng3, st.ggg.ng4});
    const int nx = st.piuedge.nxas;
    // The range runs from the first spline breakpoint of edge 1 to breakpoint nspl(nx)+1 of the
    // last edge.
    F(t, "(1X,'TITLE ANGLE 90 \"Energy range',2A,               '   weight **',F4.1,'\"')",
      {fit::range_energy(st.spline.bp(1, 1), 8), fit::range_energy(st.spline.bp(st.spline.nspl(nx) + 1, nx), 8),
       st.statis.pes});
    // The mesh step is added only when remesh is answered yes.
    if (is_yes(st.exafs.remesh, fit::kAnswerYes))
        F(t, "(1X,'TITLE ANGLE 90 \"R = ',E10.5,' - MESH Dk= ',F6.3,'\"')", {fc.R, st.setup.dk});
    else
        F(t, "(1X,'TITLE ANGLE 90 \"R = ',E10.5,'\"')", {fc.R});
}

// Integer k limits of the panel of edge k and its label height for m curves.
template <class S>
Panel panel_of(const S& st, int k, int m, float deo) {
    Panel p;
    // The k limits are truncated and widened by one on each side. Example: K from 2.3 to 13.7
    // gives lmin 1 and lmax 14.
    p.lmin = static_cast<int>(st.energy.K(st.poin.first(k), k)) - 1;
    p.lmax = static_cast<int>(st.energy.K(st.poin.last(k), k)) + 1;
    p.deo = deo;
    // Grows with the curve count m towards 0.5. Example: m = 8 gives 0.5*(1 - e^-1), about 0.316.
    p.dlab = 0.5f * (1.0f - std::exp(-0.125f * static_cast<float>(m)));
    return p;
}

// The Fourier-transform panel arguments of edge k.
template <class E, class S>
void ft_edge(fit::FouArgs<E>& a, const S& st, int k) {
    a.first = st.poin.first(k);
    a.last = st.poin.last(k);
    // The column of K belonging to edge k, for reading k values beside the curve.
    a.kcol = st.energy.K.col(k);
    a.kmin = st.setup.ak1(k);
    a.kmax = st.statis.kmax(k);
    a.fname = fname(st, file_of_edge(st, k));
    a.e = k;
}

}  // namespace

template <class E>
void OutFilesT<E>::signal_plots(State& st, const FinalCall& fc) {
    // Must run first because it fills deo[], which ms_signals reads for its panel spacings.
    total_signals(st, fc);
    const bool four = is_yes(st.ch1.fourier, fit::kAnswerYes);
    // Transforms need output level above 1, a Fourier answer of yes and npft > 0. ensure_tables is
    // called before the first transform.
    if (st.setup.iout > 1 && four && npft > 0) {
        ensure_tables();
        // Peak transforms need at least two peaks. Signal transforms run only when some peak has
        // more than one signal.
        if (st.ggg.npeaks >= 2) peak_transforms(st, fc);
        if (st.ggg.nsignals > st.ggg.npeaks) signal_transforms(st, fc);
    }
    ms_signals(st, fc);
}

template <class E>
void OutFilesT<E>::total_signals(State& st, const FinalCall& fc) {
    const char flag = st.setup.flag_gra;
    // Only graphic flags T and A produce the TopDrawer plot.
    if (flag != 'T' && flag != 'A') return;
    const int n = st.piuedge.nxas, np = st.ggg.npeaks;
    const int itp = variant();
    const bool l4 = st.setup.iout == 4;
    const double esp = st.setup.esp;
    auto& T = st.teor.t;
    auto wk = [&](int i, int k) { return l4 ? kw(st.energy.K(i, k), esp) : 1.0; };
    const std::string name = "pt" + st.setup.comnam + FinalTraits<E>::top_ext;
    korva::print("(/,'  >>> WRITING TOTAL SIGNALS ON FILE: ',A9)", {name});
    top_open(pt, name);
    // np peak bands plus the total. With two more in alt, the residual band fits below the total.
    const int ngraph = np + 1;
    header5(pt);
    for (int k = 1; k <= n; ++k) {
        window_line(pt, k, n);
        panel_colours(pt, itp);
        if (k == 1) {
            title_k(pt, itp);
            F(pt, "(1X,'TITLE 12.65 7.0 ANGLE 90 SIZE 2 \"DATE: ',A10)", {fc.date});
        }
        float M = 0;
        bool any = false;
        // Points of zero weight are left out of both the scale and the any flag.
        for (int i = st.poin.first(k); i <= st.poin.last(k); ++i) {
            if (st.apes.w(i) == 0) continue;
            any = true;
            M = std::max(M, static_cast<float>(std::fabs(T(i, 1 + k) * wk(i, k))));
            M = std::max(M, static_cast<float>(std::fabs(st.exafs.X(i) * wk(i, k))));
        }
        deo[k - 1] = spacing(M, any);
        Panel p = panel_of(st, k, np, deo[k - 1]);
        p.alt = static_cast<float>(ngraph + 2) * p.deo;
        for (int j = 1; j <= np; ++j) {
            // gig is set by a signal of peak j on edge k, and gigc by one on an earlier edge.
            char gig = ' ', gigc = ' ';
            const int s0 = first_signal(st, j);
            for (int s = s0; s < s0 + st.npath.n(j); ++s) {
                if (st.escale.edge(s) == k) gig = 'O';
                if (st.escale.edge(s) < k) gigc = 'C';
            }
            open_band(pt, p, j, itp);
            // Band limits are written even for a peak with no signal on edge k or earlier, leaving
            // that band empty.
            if (gig != 'O' && gigc != 'C') continue;
            // The peak's contributions through the earlier edges, in edge
            // k's normalisation; none where edge k's shape or jump is zero.
            for (int e = 1; e < k; ++e) {
                const int nw = theory_curve(pt, st, k, [&](int i, double& v) {
                    const double den = static_cast<double>(st.jump.J(k)) * st.anor.N(i, k);
                    if (den == 0) return false;
                    v = st.chin.peak(i, j, e) * wk(i, k) * st.jump.J(e) * st.anor.N(i, e) / den;
                    return true;
                });
                if (nw == 0) zero_lines(pt);
                L(pt, {"JOIN DASH"});
            }
            // The peak's own contribution on edge k is written unconditionally, as a solid line.
            const int nw = theory_curve(pt, st, k, [&](int i, double& v) {
                v = st.chin.peak(i, j, k) * wk(i, k);
                return true;
            });
            if (nw == 0) zero_lines(pt);
            L(pt, {"JOIN"});
            peak_label(pt, p, itp, n, st.graphi.flag(j) == 1, st.ggg.order(j), family_number(st, j), gig, gigc);
        }
        panel_tail(pt, st, k, p, np + 1, true, itp, l4, esp);
    }
    file_titles(pt, st, fc, false);
}

// The transform settings and the fg file shared by the peak and the signal
// transforms; the TopDrawer file is opened (and announced) only where the
// graphic flag asks for it.
template <class E>
fit::FouArgs<E> OutFilesT<E>::fg_args(State& st, double rmax, int nr, korva::Layout announce) {
    // a.flag is the graphic flag when it is T or A and 'G' otherwise. In the 'G' case a.top stays
    // null and nothing is announced.
    const char flag = st.setup.flag_gra;
    const bool topd = flag == 'T' || flag == 'A';
    fit::FouArgs<E> a;
    a.Rmax = rmax;
    a.NR = nr;
    a.n = st.setup.esp;
    a.NE = st.piuedge.nxas;
    a.flag = topd ? flag : 'G';
    // The same TopDrawer variant as the other plots, so titles choose the same group.
    a.itop = variant();
    const std::string name = "fg" + st.setup.comnam + FinalTraits<E>::top_ext;
    if (topd) {
        korva::print(announce, {name});
        top_open(fgt, name);
    }
    a.top = topd ? &fgt : nullptr;
    return a;
}

template <class E>
void OutFilesT<E>::peak_transforms(State& st, const FinalCall& fc) {
    const bool topd = st.setup.flag_gra == 'T' || st.setup.flag_gra == 'A';
    const int np = st.ggg.npeaks;
    fit::FouArgs<E> a = fg_args(st, FinalTraits<E>::peak_rmax, npft,
                                "(/,                                                     '  >>> "
                                "CALCULATING AND WRITING GAMMA SIGNALS FOURIER TRANSFORM',  ' ON "
                                "FILE: ',A9)");
    a.title = group_a(a.itop) ? "G2(n)3 FT" : "G0(n)1 FT";
    a.ngraph = np;
    fit::FtResult r;
    for (int k = 1; k <= st.piuedge.nxas; ++k) {
        // ncall is reset to 5 at each edge and then handed to fouplot for each curve of that edge.
        int ncall = 5;
        ft_edge(a, st, k);
        for (int j = 1; j <= np; ++j) {
            // The address of peak j's first point on edge k, from which the curve is read.
            a.curve = &st.chin.peak(1, j, k);
            fit::fouplot<E>(ncall, a, fouk_, r);
            // At most npft moduli are kept, in column 3+j of edge k's table.
            const int nr = std::min(npft, static_cast<int>(r.mod.size()));
            for (int i = 1; i <= nr; ++i) FG(i, 3 + j, k) = r.mod[i - 1];
            // The R title is written once, after the first curve of the first edge, and only into
            // an open TopDrawer file.
            if (topd && k == 1 && j == 1) F(fgt, "(1X,'TITLE 10. 7.2 SIZE 1.5 \"R = ',E10.5,'\"')", {fc.R});
        }
    }
}

template <class E>
void OutFilesT<E>::signal_transforms(State& st, const FinalCall& fc) {
    const bool topd = st.setup.flag_gra == 'T' || st.setup.flag_gra == 'A';
    const int ns = st.ggg.nsignals;
    fit::FouArgs<E> a = fg_args(st, FinalTraits<E>::sig_rmax,
                                FinalTraits<E>::sig_nr_fixed ? FinalTraits<E>::sig_nr : npft,
                                "(/,                                                     '  >>> "
                                "WRITING MS SIGNALS FOURIER TRANSFORM ON FILE: ',A9)");
    a.title = group_a(a.itop) ? "C2(n)3 FT (individual signals)" : "C0(n)1 FT (individual signals)";
    a.ngraph = ns;
    fit::FtResult r;
    for (int k = 1; k <= st.piuedge.nxas; ++k) {
        int ncall = 5, jx = 0;
        ft_edge(a, st, k);
        for (int s = 1; s <= ns; ++s) {
            // With TopDrawer output every signal is transformed, but only signals of edge k are
            // stored. Without it, the others are skipped.
            const bool kept = st.escale.edge(s) == k;
            if (!topd && !kept) continue;  // nothing drawn and nothing stored
            a.curve = st.chin.sig.col(s);
            fit::fouplot<E>(ncall, a, fouk_, r);
            if (kept) {
                // jx numbers only the kept signals. Columns past 63 are not stored, so at most 60
                // signals per edge reach FP.
                ++jx;
                const int nr = std::min(npft, static_cast<int>(r.mod.size()));
                if (3 + jx <= 63)
                    for (int i = 1; i <= nr; ++i) FP(i, 3 + jx, k) = r.mod[i - 1];
            }
            if (topd && k == 1 && s == 1) F(fgt, "(1X,'TITLE 10. 7.2 SIZE 1.5 \"R = ',E10.5,'\"')", {fc.R});
        }
    }
}

template <class E>
void OutFilesT<E>::ms_signals(State& st, const FinalCall& fc) {
    const char flag = st.setup.flag_gra;
    const int n = st.piuedge.nxas, np = st.ggg.npeaks, ns = st.ggg.nsignals;
    // Needs graphic flag T or A, a nonzero output level and more signals than peaks.
    if (!((flag == 'T' || flag == 'A') && st.setup.iout != 0 && ns > np)) return;
    const int itp = variant();
    const bool l4 = st.setup.iout == 4;
    const double esp = st.setup.esp;
    auto wk = [&](int i, int k) { return l4 ? kw(st.energy.K(i, k), esp) : 1.0; };
    const std::string name = "px" + st.setup.comnam + FinalTraits<E>::top_ext;
    korva::print("(/,'  >>> WRITING MS SIGNALS ON FILE: ',A9)", {name});
    top_open(px, name);
    const int ngraph = ns + 1;
    header5(px);
    for (int k = 1; k <= n; ++k) {
        // Reuses the spacing that total_signals stored, so both plots stack each edge alike.
        Panel p = panel_of(st, k, ns, deo[k - 1]);
        window_line(px, k, n);
        panel_colours(px, itp);
        if (k == 1) title_k(px, itp);
        p.alt = static_cast<float>(ngraph + 2) * p.deo;
        for (int j = 1; j <= np; ++j) {
            const int ing = family_number(st, j);
            const int o = st.ggg.order(j);
            const int s0 = first_signal(st, j);
            for (int s = s0; s < s0 + st.npath.n(j); ++s) {
                // Every signal gets a band. Signals of a later edge than k leave theirs empty.
                open_band(px, p, s, itp);
                if (k < st.escale.edge(s)) continue;
                const int nw = theory_curve(px, st, k, [&](int i, double& v) {
                    v = st.chin.sig(i, s) * wk(i, k);
                    return true;
                });
                if (nw == 0) zero_lines(px);
                L(px, {"JOIN"});
                signal_label(px, p, itp, st.graphi.perm(s), st.graphi.stype(s), st.ggg.natoms(s), o, ing);
            }
        }
        // The total and residual follow the ns signal bands.
        panel_tail(px, st, k, p, ns + 1, false, itp, l4, esp);
    }
    file_titles(px, st, fc, true);
}

// Explicit instantiations for both model types. fg_args is not listed; it is instantiated through
// the transforms that call it.
#define KORVA_SIGNAL_PLOTS(E)                                                             \
    template void OutFilesT<E>::signal_plots(State&, const FinalCall&);                 \
    template void OutFilesT<E>::total_signals(State&, const FinalCall&);                \
    template void OutFilesT<E>::peak_transforms(State&, const FinalCall&);              \
    template void OutFilesT<E>::signal_transforms(State&, const FinalCall&);            \
    template void OutFilesT<E>::ms_signals(State&, const FinalCall&);
KORVA_SIGNAL_PLOTS(fit::TamrelEd)
KORVA_SIGNAL_PLOTS(fit::VkEd)
#undef KORVA_SIGNAL_PLOTS

}  // namespace korva::tamrel
