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
    struct Step { float upto, d; };
    static const Step tab[] = {{0.005f, 0.005f}, {0.01f, 0.0075f}, {0.02f, 0.01f}, {0.03f, 0.02f},
                               {0.05f, 0.03f},   {0.075f, 0.05f},  {0.1f, 0.075f}, {0.15f, 0.1f},
                               {0.2f, 0.15f},    {0.3f, 0.2f},     {0.4f, 0.3f},   {0.5f, 0.4f},
                               {0.75f, 0.5f},    {1.0f, 0.75f},    {2.0f, 1.0f},   {5.0f, 3.0f},
                               {10.0f, 5.0f}};
    if (!any) return 0.005f;
    for (const Step& s : tab)
        if (!(M > s.upto)) return s.d;
    return 10.0f;
}

// Number of peak j within its family (g2, g3 or g4 peaks counted apart).
int family_number(const St& st, int j) {
    const int o = st.ggg.order(j);
    if (o == 2) return j;
    if (o == 3) return j - st.ggg.ng2;
    return j - st.ggg.ng2 - st.ggg.ng3;
}

// First signal of peak j (signals of a peak are consecutive, peaks in order).
int first_signal(const St& st, int j) {
    int s = 1;
    for (int p = 1; p < j; ++p) s += st.npath.n(p);
    return s;
}

struct Panel {
    int lmin = 0, lmax = 0;
    float deo = 0, alt = 0, dlab = 0;
    int lx() const { return 2 * (lmax - lmin) / 3; }
    float ly() const { return deo * dlab; }
};

void set_limits(korva::OutFile& t, const Panel& p, int jx) {
    const float alup = static_cast<float>(jx) * p.deo;
    const float aldo = alup - p.alt;
    L(t, {"set limits x ", p.lmin, p.lmax, " y ", aldo, alup});
}

// A theory curve: a point only when |v| >= 1e-30, values below 1e-15 in
// magnitude written as 0.  Returns the number of points written.
template <class Val>
int theory_curve(korva::OutFile& t, const St& st, int k, Val val) {
    int nw = 0;
    for (int i = st.poin.first(k); i <= st.poin.last(k); ++i) {
        double v;
        if (!val(i, v)) continue;
        if (!(std::fabs(v) >= static_cast<double>(1e-30f))) continue;
        if (std::fabs(v) < static_cast<double>(1e-15f)) v = 0;
        F(t, "(F6.3,1X,F10.5)", {static_cast<double>(st.energy.K(i, k)), v});
        ++nw;
    }
    return nw;
}

void zero_lines(korva::OutFile& t) {
    F(t, "(F6.3,1X,F10.5)", {0.0f, 0.0f});
    F(t, "(F6.3,1X,F10.5)", {0.0f, 0.0f});
}

// Experimental or residual curve under the pen rule: every point written.
template <class Val>
void pen_all(korva::OutFile& t, const St& st, int k, Val val) {
    pen_rule(t, st, st.poin.first(k), st.poin.last(k), [&](int i) {
        F(t, "(F6.3,1X,F10.5)", {static_cast<double>(st.energy.K(i, k)), val(i)});
    });
}

void header5(korva::OutFile& t) {
    L(t, {"SET MODE VECTOR"});
    L(t, {"SET FONT DUPLEX"});
    L(t, {"SET TICKS OFF BOTTOM ON TOP ON"});
    L(t, {"SET LABELS OFF BOTTOM ON"});
    L(t, {"SET LABELS SIZE 2.5"});
}

void window_line(korva::OutFile& t, int k, int n) {
    if (n == 1) {
        L(t, {"set window x 3.5 11 y 1.0 9.5"});
    } else {
        const float x1 = 3.0f + 9.0f * static_cast<float>(k - 1) / static_cast<float>(n);
        const float x2 = 3.0f + 9.0f * static_cast<float>(k) / static_cast<float>(n);
        L(t, {"set window x ", x1, x2, " y 1.0 9.5"});
    }
}

void title_k(korva::OutFile& t) {
    L(t, {"TITLE    6.70   0.3  SIZE 2.5  'K (4A503O1-11)'"});
    L(t, {"CASE                           'L  C CCUSU  C '"});
    L(t, {"SET TITLE SIZE 2."});
}

}  // namespace

void OutFiles::signal_plots(St& st, const FinalCall& fc) {
    const int n = st.piuedge.nxas;
    const int np = st.ggg.npeaks, ns = st.ggg.nsignals;
    const char flag = st.setup.flag_gra;
    const bool topd = flag == 'T' || flag == 'A';
    const int level = st.setup.iout;
    const bool four = fit::is_yes(st.ch1.fourier);
    const double esp = st.setup.esp;
    const bool l4 = level == 4;
    const std::string& c = st.setup.comnam;
    auto& T = st.teor.t;
    auto wk = [&](int i, int k) { return l4 ? kw(st.energy.K(i, k), esp) : 1.0; };
    auto panel_of = [&](int k, int m) {
        Panel p;
        p.lmin = static_cast<int>(st.energy.K(st.poin.first(k), k)) - 1;
        p.lmax = static_cast<int>(st.energy.K(st.poin.last(k), k)) + 1;
        p.deo = deo[k - 1];
        p.dlab = 0.5f * (1.0f - std::exp(-0.125f * static_cast<float>(m)));
        return p;
    };

    // Total theory, scale bar, experimental curve and residual of a panel.
    auto panel_tail = [&](korva::OutFile& t, int k, const Panel& p, int jx, bool zeros) {
        L(t, {"SET INTENSITY 4"});
        L(t, {"set TITLE SIZE 2"});
        set_limits(t, p, jx);
        L(t, {"SET ORDER X Y  "});
        const int nw = theory_curve(t, st, k, [&](int i, double& v) {
            v = T(i, 1 + k) * wk(i, k);
            return true;
        });
        if (nw == 0 && zeros) zero_lines(t);
        L(t, {"JOIN"});
        L(t, {"SET INTENSITY 3"});
        L(t, {"TITLE ", p.lx(), p.ly(), " DATA \"Total\""});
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
        L(t, {"SET INTENSITY 2"});
        L(t, {"SET COLOR BLUE"});
        pen_all(t, st, k, [&](int i) { return st.exafs.X(i) * wk(i, k); });
        L(t, {"JOIN 1"});
        L(t, {"SET COLOR RED"});
        set_limits(t, p, jx + 1);
        L(t, {"SET ORDER X Y  "});
        pen_all(t, st, k, [&](int i) { return st.exafs.res(i) * wk(i, k); });
        L(t, {"JOIN 1"});
        L(t, {"PLOT "});
        L(t, {"TITLE ", p.lx(), p.ly(), " DATA \"Residual\""});
    };
    auto file_titles = [&](korva::OutFile& t, bool signals) {
        L(t, {"SET TITLE SIZE 1.5"});
        for (int f = 1; f <= st.piuedge.nfile; ++f) {
            const std::string nm = fit::name_field(fit::title_name(fname(st, f)), 40);
            if (f == 1)
                F(t, "(1X,'TITLE 1.5 2. ANGLE 90 \"FILE: ',A40,'\"')", {nm});
            else
                F(t, "(1X,'TITLE ANGLE 90 \"FILE: ',A40,'\"')", {nm});
        }
        if (signals)
            F(t, "(1X,'TITLE ANGLE 90 \"FIT: ',I4,' points, ',I2,          ' parameters, ',I2,' MS signals \"')",
              {st.statis.N, fc.npar, ns});
        else
            F(t, "(1X,'TITLE ANGLE 90 \"FIT: ',I4,' points, ',I2,          ' parameters, ',I2,' g2, ',I2,"
                 "' g3, ',I2,' g4 \"')",
              {st.statis.N, fc.npar, st.ggg.ng2, st.ggg.ng3, st.ggg.ng4});
        const int nx = st.piuedge.nxas;
        F(t, "(1X,'TITLE ANGLE 90 \"Energy range',2F8.1,               '   weight **',F4.1,'\"')",
          {st.spline.bp(1, 1), st.spline.bp(st.spline.nspl(nx) + 1, nx), st.statis.pes});
        if (fit::is_yes(st.exafs.remesh))
            F(t, "(1X,'TITLE ANGLE 90 \"R = ',E10.5,' - MESH Dk= ',F6.3,'\"')", {fc.R, st.setup.dk});
        else
            F(t, "(1X,'TITLE ANGLE 90 \"R = ',E10.5,'\"')", {fc.R});
    };

    // ------------------------------------------------------------ pt file
    if (topd) {
        const std::string name = "pt" + c + ".top";
        korva::print("(/,'  >>> WRITING TOTAL SIGNALS ON FILE: ',A9)", {name});
        top_open(pt, name);
        const int ngraph = np + 1;
        header5(pt);
        for (int k = 1; k <= n; ++k) {
            window_line(pt, k, n);
            L(pt, {"SET COLOR WHITE"});
            L(pt, {"SET INTENSITY 3"});
            if (k == 1) {
                title_k(pt);
                F(pt, "(1X,'TITLE 12.65 7.0 ANGLE 90 SIZE 2 \"DATE: ',A10)", {fc.date});
            }
            float M = 0;
            bool any = false;
            for (int i = st.poin.first(k); i <= st.poin.last(k); ++i) {
                if (st.apes.w(i) == 0) continue;
                any = true;
                M = std::max(M, static_cast<float>(std::fabs(T(i, 1 + k) * wk(i, k))));
                M = std::max(M, static_cast<float>(std::fabs(st.exafs.X(i) * wk(i, k))));
            }
            deo[k - 1] = spacing(M, any);
            Panel p = panel_of(k, np);
            p.alt = static_cast<float>(ngraph + 2) * p.deo;
            for (int j = 1; j <= np; ++j) {
                char gig = ' ', gigc = ' ';
                const int s0 = first_signal(st, j);
                for (int s = s0; s < s0 + st.npath.n(j); ++s) {
                    if (st.escale.edge(s) == k) gig = 'O';
                    if (st.escale.edge(s) < k) gigc = 'C';
                }
                const int ing = family_number(st, j);
                set_limits(pt, p, j);
                L(pt, {"SET ORDER X Y  "});
                L(pt, {" 0. 0."});
                L(pt, {"PLOT"});
                L(pt, {"SET COLOR GREEN"});
                L(pt, {"SET INTENSITY 3"});
                if (gig != 'O' && gigc != 'C') continue;
                for (int e = 1; e < k; ++e) {
                    const int nw = theory_curve(pt, st, k, [&](int i, double& v) {
                        const double den = static_cast<double>(st.jump.J(k)) * st.anor.N(i, k);
                        if (den == 0) return false;  // no edge-k shape here
                        v = st.chin.peak(i, j, e) * wk(i, k) * st.jump.J(e) * st.anor.N(i, e) / den;
                        return true;
                    });
                    if (nw == 0) zero_lines(pt);
                    L(pt, {"JOIN DASH"});
                }
                const int nw = theory_curve(pt, st, k, [&](int i, double& v) {
                    v = st.chin.peak(i, j, k) * wk(i, k);
                    return true;
                });
                if (nw == 0) zero_lines(pt);
                L(pt, {"JOIN"});
                const char L0 = st.graphi.flag(j) == 1 ? 'H' : 'G';
                const std::string G = std::string(1, L0) + "0(";
                const int o = st.ggg.order(j);
                if (n == 1) {
                    F(pt, "('TITLE ',I4,1X,F5.3,' DATA \"" + G + "',I1,')12',I1,'3\"')", {p.lx(), p.ly(), o, ing});
                    L(pt, {"CASE               \"GC   CC C\""});
                } else {
                    if (gig == 'O' && gigc == 'C')
                        F(pt, "('TITLE ',I4,1X,F5.3,' DATA \"" + G + "',I1,')12',I1,'3 ('      ,A1,',',A1,')\"')",
                          {p.lx(), p.ly(), o, ing, std::string(1, gig), std::string(1, gigc)});
                    else
                        F(pt, "('TITLE ',I4,1X,F5.3,' DATA \"" + G + "',I1,')12',I1,'3 ('      ,A1,')  \"')",
                          {p.lx(), p.ly(), o, ing, std::string(1, gig == 'O' ? gig : gigc)});
                    L(pt, {"CASE               \"GC   CC C      \""});
                }
            }
            panel_tail(pt, k, p, np + 1, true);
        }
        file_titles(pt, false);
    }

    // ------------------------------------------------- peak and signal transforms
    if (level > 1 && four && npft > 0) {
        ensure_tables();
        fit::FouArgs<Ed> a;
        a.Rmax = 12.0;
        a.NR = npft;
        a.n = esp;
        a.NE = n;
        a.flag = topd ? flag : 'G';
        const std::string name = "fg" + c + ".top";
        auto base = [&](int k) {
            a.first = st.poin.first(k);
            a.last = st.poin.last(k);
            a.kcol = st.energy.K.col(k);
            a.kmin = st.setup.ak1(k);
            a.kmax = st.statis.kmax(k);
            a.fname = fname(st, file_of_edge(st, k));
            a.e = k;
        };
        fit::FtResult r;
        if (np >= 2) {
            if (topd) {
                korva::print("(/,                                                     '  >>> CALCULATING AND "
                             "WRITING GAMMA SIGNALS FOURIER TRANSFORM',  ' ON FILE: ',A9)",
                             {name});
                top_open(fgt, name);
            }
            a.top = topd ? &fgt : nullptr;
            a.title = "G0(n)1 FT";
            a.ngraph = np;
            for (int k = 1; k <= n; ++k) {
                int ncall = 5;
                base(k);
                for (int j = 1; j <= np; ++j) {
                    a.curve = &st.chin.peak(1, j, k);
                    fit::fouplot<Ed>(ncall, a, fouk_, r);
                    for (int i = 1; i <= npft; ++i) FG(i, 3 + j, k) = r.mod[i - 1];
                    if (topd && k == 1 && j == 1)
                        F(fgt, "(1X,'TITLE 10. 7.2 SIZE 1.5 \"R = ',E10.5,'\"')", {fc.R});
                }
            }
        }
        if (ns > np) {
            if (topd) {
                korva::print("(/,                                                     '  >>> WRITING MS SIGNALS "
                             "FOURIER TRANSFORM ON FILE: ',A9)",
                             {name});
                top_open(fgt, name);
            }
            a.top = topd ? &fgt : nullptr;
            a.title = "C0(n)1 FT (individual signals)";
            a.ngraph = ns;
            for (int k = 1; k <= n; ++k) {
                int ncall = 5, jx = 0;
                base(k);
                for (int s = 1; s <= ns; ++s) {
                    const bool kept = st.escale.edge(s) == k;
                    if (!topd && !kept) continue;  // nothing drawn and nothing stored
                    a.curve = st.chin.sig.col(s);
                    fit::fouplot<Ed>(ncall, a, fouk_, r);
                    if (kept) {
                        ++jx;
                        if (3 + jx <= 63)
                            for (int i = 1; i <= npft; ++i) FP(i, 3 + jx, k) = r.mod[i - 1];
                    }
                    if (topd && k == 1 && s == 1)
                        F(fgt, "(1X,'TITLE 10. 7.2 SIZE 1.5 \"R = ',E10.5,'\"')", {fc.R});
                }
            }
        }
    }

    // ------------------------------------------------------------ px file
    if (!(topd && level != 0 && ns > np)) return;
    const std::string name = "px" + c + ".top";
    korva::print("(/,'  >>> WRITING MS SIGNALS ON FILE: ',A9)", {name});
    top_open(px, name);
    const int ngraph = ns + 1;
    header5(px);
    for (int k = 1; k <= n; ++k) {
        Panel p = panel_of(k, ns);
        window_line(px, k, n);
        L(px, {"SET COLOR WHITE"});
        L(px, {"SET INTENSITY 3"});
        if (k == 1) title_k(px);
        p.alt = static_cast<float>(ngraph + 2) * p.deo;
        for (int j = 1; j <= np; ++j) {
            const int ing = family_number(st, j);
            const int o = st.ggg.order(j);
            const int s0 = first_signal(st, j);
            for (int s = s0; s < s0 + st.npath.n(j); ++s) {
                set_limits(px, p, s);
                L(px, {"SET ORDER X Y  "});
                L(px, {" 0. 0."});
                L(px, {"PLOT"});
                L(px, {"SET COLOR GREEN"});
                L(px, {"SET INTENSITY 3"});
                if (k < st.escale.edge(s)) continue;
                const int nw = theory_curve(px, st, k, [&](int i, double& v) {
                    v = st.chin.sig(i, s) * wk(i, k);
                    return true;
                });
                if (nw == 0) zero_lines(px);
                L(px, {"JOIN"});
                const int ty = st.graphi.stype(s), pm = st.graphi.perm(s), npi = st.ggg.natoms(s);
                const std::string head = "('TITLE ',I4,1X,F5.3,' DATA \"";
                if (pm == 0) {
                    switch (ty) {
                        case 0:
                            F(px, head + "C2',I2,'30(',I1,')12',      I1,'3\"')", {p.lx(), p.ly(), npi, o, ing});
                            L(px, {"CASE             \"GC  CC   CC C\""});
                            break;
                        case 1:
                            F(px, head + "G0(',I1,')12',I1,'3\"')", {p.lx(), p.ly(), o, ing});
                            L(px, {"CASE               \"GC   CC C\""});
                            break;
                        case 2:
                            F(px, head + "G0(',I1,')-L12',I1,'3\"')", {p.lx(), p.ly(), 2, ing});
                            L(px, {"CASE               \"GC     CC C\""});
                            break;
                        case 3:
                            F(px, head + "H0(',I1,')12',I1,'3\"')", {p.lx(), p.ly(), o, ing});
                            L(px, {"CASE               \"GC   CC C      \""});
                            break;
                        default: break;
                    }
                } else {
                    const std::string tail = "'30 -P',I1,'1\"')";
                    switch (ty) {
                        case 0:
                            F(px, head + "C2',I2,'30(',I1,')12',I1," + tail, {p.lx(), p.ly(), npi, o, ing, pm});
                            L(px, {"CASE               \"GC  CC   CC CC    C\""});
                            break;
                        case 1:
                            F(px, head + "G0(',I1,')12',I1," + tail, {p.lx(), p.ly(), o, ing, pm});
                            L(px, {"CASE               \"GC   CC CC    C\""});
                            break;
                        case 2:
                            F(px, head + "G0(',I1,')-L12',I1," + tail, {p.lx(), p.ly(), 2, ing, pm});
                            L(px, {"CASE               \"GC     CC CC    C\""});
                            break;
                        case 3:
                            F(px, head + "H0(',I1,')12',I1," + tail, {p.lx(), p.ly(), o, ing, pm});
                            L(px, {"CASE               \"GC   CC CC    C\""});
                            break;
                        case 4:
                            F(px, head + "G0(',I1,')-S12',I1," + tail, {p.lx(), p.ly(), 3, ing, pm});
                            L(px, {"CASE               \"GC     CC CC    C\""});
                            break;
                        case 5:
                            F(px, head + "G0(',I1,')-F12',I1," + tail, {p.lx(), p.ly(), 3, ing, pm});
                            L(px, {"CASE               \"GC     CC CC    C\""});
                            break;
                        default: break;
                    }
                }
            }
        }
        panel_tail(px, k, p, ns + 1, false);
    }
    file_titles(px, true);
}

}  // namespace korva::tamrel
