// Fourier-transform and EXAFS files of the final call: the TopDrawer plots
// pf<c>.top and pe<c>.top and the gnuplot tables fou and exa of every edge.
#include <algorithm>
#include <cmath>

#include "common/fmt.h"
#include "fit/fitmodel/io.h"
#include "fit/tamrel/outfiles.h"
#include "fit/tamrel/outhelp.h"

namespace korva::tamrel {

using namespace outhelp;

namespace {

// The first header lines of the fou and exa tables.
std::string head_date(const FinalCall& fc) {
    // The header is a fixed-width record of 9+10+6+10+75 = 110 columns, so each table starts with
    // lines of the same length.
    return korva::format("(A9,A10,A6,E10.5,75X)", {"date:  ", fc.date, "  R = ", fc.R});
}
// The data-file name goes into a 67-wide field, so this line is 13+67+30 = 110 columns, the same
// as the date line.
template <class S>
std::string head_file(const S& st, int f) {
    return korva::format("(A13,A67,30X)", {"data file: ", fit::name_field(fname(st, f), 67)});
}

// The experimental or residual curve under the pen rule, weighted by k^esp;
// points at k = 0 are passed over.  The curve ends "JOIN 1" and, in the
// colour variants, "PLOT "; break_line replaces both (also at a break).
template <class S, class Val>
void pen_curve(korva::OutFile& t, const S& st, int k, double esp, Val val, int itop,
               const char* break_line = nullptr) {
    // Only the edge's fit window, from poin.first to poin.last, is drawn; pen_rule calls the
    // lambda for each point and gets itop and break_line as they are.
    pen_rule(
        t, st, st.poin.first(k), st.poin.last(k),
        [&](int i) {
            const double kk = st.energy.K(i, k);
            if (kk != 0) t.line(fit::top_point(kk, kw(kk, esp) * val(i)));
        },
        itop, break_line);
    // With break_line set, only that line closes the curve: no "JOIN 1" and no "PLOT ". For
    // example, pe_residual passes "JOIN 1 DASH" when itp ≤ 1.
    if (break_line) {
        L(t, {break_line});
    } else {
        L(t, {"JOIN 1"});
        // Only the colour variants (itop > 1) add the extra "PLOT " line.
        if (itop > 1) L(t, {"PLOT "});
    }
}

}  // namespace

// For each edge, the function takes three transforms: experimental, model and residual. The rows
// of aaa hold R in column 0, the three moduli in columns 1 to 3, the three imaginary parts in
// columns 4 to 6, and a zero in column 7. The EXAFS tables are written even when no Fourier
// transform is asked for.
template <class E>
void ft_exafs_tables(fit::FitState<E>& st, const FinalCall& fc, korva::OutFile* pf, fit::FouKept& fouk,
                     int itop, int npft,
                     const std::function<void(int, const std::vector<std::vector<double>>&,
                                              const std::vector<double>&)>& keep) {
    using real = typename E::real;
    const int n = st.piuedge.nxas;
    const char flag = st.setup.flag_gra;
    // Both 'G' and 'A' give gnuplot tables; the caller uses 'T' or 'A' for the TopDrawer files.
    const bool gnu = flag == 'G' || flag == 'A';
    const double esp = st.setup.esp;
    const std::string& c = st.setup.comnam;
    // The edition decides the table extension: ".gnu" when E has constraints, ".dat" otherwise.
    const std::string ext = E::has_constraints ? ".gnu" : ".dat";
    auto& T = st.teor.t;

    if (is_yes(st.ch1.fourier, fit::kAnswerYes)) {
        // The model copy is indexed from 1, like the point indices; the pointer passed for the
        // model transform skips the unused element 0. The buffer is shared by all edges, and only
        // the window of the current edge is overwritten.
        std::vector<real> anchi(static_cast<size_t>(st.energy.NP) + 1, real(0));
        for (int k = 1; k <= n; ++k) {
            const int f = file_of_edge(st, k);
            fit::FouArgs<E> a;
            a.first = st.poin.first(k);
            a.last = st.poin.last(k);
            a.kcol = st.energy.K.col(k);
            a.kmin = st.setup.ak1(k);
            a.kmax = st.statis.kmax(k);
            a.n = esp;
            a.title = "";
            a.fname = fname(st, f);
            a.top = pf;
            a.ngraph = 0;
            a.e = k;
            a.NE = n;
            // The transform is sampled on npft points for R up to 12.
            a.Rmax = 12.0;
            a.NR = npft;
            a.flag = flag;
            a.itop = itop;
            // The table has npft rows of 8 columns, in the column layout described above.
            std::vector<std::vector<double>> aaa(npft, std::vector<double>(8, 0.0));
            fit::FtResult r;
            // The experimental transform is called with ncall 0; the model and residual transforms
            // that follow on the same arguments use ncall 1.
            int ncall = 0;
            a.curve = st.exafs.X.data();
            fit::fouplot<E>(ncall, a, fouk, r);
            // The R grid is copied here because r is filled again by the next two calls; this copy
            // is what keep receives.
            const std::vector<double> rr = r.rr;
            for (int i = 1; i <= npft; ++i) {
                aaa[i - 1][0] = r.rr[i - 1];
                aaa[i - 1][1] = r.mod[i - 1];
                aaa[i - 1][4] = r.im[i - 1];
            }
            // The R and date titles go into pf only once, after the experimental transform of the
            // first edge.
            if (pf && k == 1) {
                F(*pf, "(1X,'TITLE 10. 7.2 SIZE 1.5 \"R = ',E10.5,'\"')", {fc.R});
                F(*pf, "(1X,'TITLE 12.65 7.0 ANGLE 90 SIZE 2 \"DATE: ',A10)", {fc.date});
            }
            // Column 1+k of the theory table holds the model EXAFS of edge k.
            for (int i = a.first; i <= a.last; ++i) anchi[i] = T(i, 1 + k);
            ncall = 1;
            a.curve = anchi.data() + 1;
            fit::fouplot<E>(ncall, a, fouk, r);
            for (int i = 1; i <= npft; ++i) {
                aaa[i - 1][2] = r.mod[i - 1];
                aaa[i - 1][5] = r.im[i - 1];
            }
            a.curve = st.exafs.res.data();
            fit::fouplot<E>(ncall, a, fouk, r);
            for (int i = 1; i <= npft; ++i) {
                aaa[i - 1][3] = r.mod[i - 1];
                aaa[i - 1][6] = r.im[i - 1];
                aaa[i - 1][7] = 0;
            }
            // keep is a std::function and may be empty; the caller uses it to store the moduli and
            // maxima.
            if (keep) keep(k, aaa, rr);
            if (gnu) {
                // The table name is built from the "fou" prefix, the common name, the edge number
                // out of n, and the extension chosen above.
                const std::string name = edge_name("fou", c, k, n, ext);
                korva::print("(/,'  >>> FOURIER gnuplot output: ',A10)", {name});
                korva::OutFile g = korva::open_rule(name);
                std::vector<std::string> str = {
                    head_date(fc), head_file(st, f),
                    korva::format("(A13,F4.1,A1,F4.1,A4,F3.1,81X)",
                                  {"  FT window: ", st.setup.ak1(k), "-", st.statis.kmax(k), " k**", esp}),
                    "     R(Ang)       FT_exp       FT_mod       FT_res      FTim_exp     FTim_mod     FTim_res"
                    "       -"};
                fit::outgraph_gnu<E>(g, str, aaa);
            }
        }
    }

    // One "exa" table per edge, one row per point of the fit window, with the columns named in the
    // header below.
    if (gnu) {
        for (int k = 1; k <= n; ++k) {
            const std::string name = edge_name("exa", c, k, n, ext);
            korva::print("(/,'  >>> EXAFS AND RESIDUAL gnuplot output: ',A10)", {name});
            korva::OutFile g = korva::open_rule(name);
            std::vector<std::string> str = {
                head_date(fc), head_file(st, n == 1 ? 1 : file_of_edge(st, k)),
                "    k(1/Ang)      X_exp        X_mod        X_res       E        X_exp no cont  X_res no cont"
                "    -"};
            std::vector<std::vector<double>> aaa;
            // Each value is cast to double because the state arrays hold E::real.
            for (int i = st.poin.first(k); i <= st.poin.last(k); ++i)
                aaa.push_back({static_cast<double>(st.energy.K(i, k)), static_cast<double>(st.exafs.X(i)),
                               static_cast<double>(T(i, 1 + k)), static_cast<double>(st.exafs.res(i)),
                               static_cast<double>(st.energy.E(i)), static_cast<double>(st.exafs.Xcle(i)),
                               static_cast<double>(st.exafs.cleres(i)), 0.0});
            fit::outgraph_gnu<E>(g, str, aaa);
        }
    }
}

namespace {

// One panel of the EXAFS-and-residual plotter file pe: edge k of n, drawn
// in variant itp over the experimental window first..last, k axis 0..lmax,
// y half-range ymx.
template <class E>
struct PePanel {
    // The panel holds references only, so it must not outlive the state, the file or the final
    // call it was built from.
    korva::OutFile& pe;
    fit::FitState<E>& st;
    const FinalCall& fc;
    int itp, n, k;
    double esp;
    int first, last, lmax;
    float ymx;
};

// The y half-range of edge k: the largest weighted experimental or model
// value over the weighted points, laddered; 0.1 when no point counts.
template <class E>
float pe_half_range(fit::FitState<E>& st, int k, double esp) {
    auto& T = st.teor.t;
    float m = 0;
    bool any = false;
    for (int i = st.poin.first(k); i <= st.poin.last(k); ++i) {
        const double kk = st.energy.K(i, k);
        // Points at k = 0, or with zero weight in apes.w, take no part in the range.
        if (kk == 0 || st.apes.w(i) == 0) continue;
        any = true;
        m = std::max(m, static_cast<float>(std::fabs(st.exafs.X(i) * kw(kk, esp))));
        m = std::max(m, static_cast<float>(std::fabs(T(i, 1 + k) * kw(kk, esp))));
    }
    // The maximum is kept as a float, like ymx, before it is passed to ladder.
    return any ? ladder(m, 0.1f) : 0.1f;
}

// Points from..to of a curve weighted by k^esp (k = 0 passed over).
template <class E, class Val>
void pe_points(const PePanel<E>& p, int from, int to, Val val) {
    for (int i = from; i <= to; ++i) {
        const double kk = p.st.energy.K(i, p.k);
        if (kk != 0) p.pe.line(fit::top_point(kk, kw(kk, p.esp) * val(i)));
    }
}

// Panel head, the y-axis title before the first panel, the frame and the
// date; the colour variants open with the origin and the blue pen.
template <class E>
void pe_frame(const PePanel<E>& p) {
    korva::OutFile& pe = p.pe;
    // The order is panel head, titles (first panel only), frame, date (first panel only), then the
    // pen setup. The other panel writers rely on the pen state left here.
    k_panel_head(pe, p.k, p.itp, true);
    if (p.k == 1) {
        // group_a(itp) chooses between two title/CASE pairs; the only difference is the control
        // text around the exponent esp.
        if (group_a(p.itp)) {
            F(pe, "('TITLE .5 2. SIZE 3 ANGLE 90 ''EXAFS AND RESIDUAL ',   '(*k12',F3.1,'30)''')", {p.esp});
            L(pe, {"CASE                    '                      YX   XY '"});
        } else {
            F(pe, "('TITLE .5 2. SIZE 3 ANGLE 90 ''EXAFS AND RESIDUAL ',   '(*kF0',F3.1,'1E)''')", {p.esp});
            L(pe, {"CASE                    '                      CC   CC '"});
        }
    }
    k_panel_frame(pe, p.st, p.fc, p.k, p.n, p.lmax, p.ymx, 5.94);
    if (p.k == 1) F(pe, "(1X,'TITLE 12.65 7.0 ANGLE 90 SIZE 2 \"DATE: ',A10)", {p.fc.date});
    // In the colour variants, a point at the origin and "PLOT" are written first, so the
    // experimental curve starts in blue.
    if (p.itp > 1) {
        L(pe, {" 0. 0."});
        L(pe, {"PLOT"});
        L(pe, {"SET COLOR BLUE"});
    }
}

// The experimental EXAFS: points before the window plotted, the window under
// the pen rule, points after it (up to the edge's last point) plotted.
template <class E>
void pe_experimental(const PePanel<E>& p) {
    auto& st = p.st;
    const auto x = [&](int i) { return st.exafs.X(i); };
    // Points from index 1 up to the window are drawn as a separate piece, ended by "PLOT", so they
    // are not joined to the window curve.
    if (p.first > 1) {
        pe_points(p, 1, p.first - 1, x);
        L(p.pe, {"PLOT"});
    }
    // Only the window goes through the pen rule; it ends with "JOIN 1", plus "PLOT " in the colour
    // variants.
    pen_curve(p.pe, st, p.k, p.esp, [&](int i) { return static_cast<double>(st.exafs.X(i)); }, p.itp);
    // Points after the window, up to the edge's last point in stati2.elast, are drawn like the
    // ones before it.
    if (p.last < st.stati2.elast(p.k)) {
        pe_points(p, p.last + 1, st.stati2.elast(p.k), x);
        L(p.pe, {"PLOT"});
    }
}

// The model EXAFS over the window, joined (dot-dashed in the plain variants).
template <class E>
void pe_model(const PePanel<E>& p) {
    korva::OutFile& pe = p.pe;
    auto& T = p.st.teor.t;
    // Any variant above 0 draws the model at intensity 4; the colour variants also switch to
    // green.
    if (p.itp > 0) L(pe, {"SET INTENSITY 4"});
    if (p.itp > 1) L(pe, {"SET COLOR GREEN"});
    pe_points(p, p.first, p.last, [&](int i) { return T(i, 1 + p.k); });
    // The colour variants leave the pen red at intensity 2 for the residual that follows; variant
    // 1 only resets the intensity to 2.
    if (p.itp > 1) {
        L(pe, {"JOIN 1 "});
        L(pe, {"SET INTENSITY 2"});
        L(pe, {"SET COLOR RED"});
    } else {
        L(pe, {"JOIN 1 DOTDASH"});
        if (p.itp == 1) L(pe, {"SET INTENSITY 2"});
    }
}

// The residual on its own limits, under the pen rule.
template <class E>
void pe_residual(const PePanel<E>& p) {
    // The residual gets its own y range, from -0.5 to 1.5 times ymx. For example, ymx = 0.2 gives
    // -0.1 to 0.3.
    L(p.pe, {"SET LIMITS X 0 ", p.lmax, " Y ", -0.5f * p.ymx, 1.5f * p.ymx});
    pen_curve(p.pe, p.st, p.k, p.esp, [&](int i) { return static_cast<double>(p.st.exafs.res(i)); }, p.itp,
              p.itp <= 1 ? "JOIN 1 DASH" : nullptr);
}

}  // namespace

template <class E>
void OutFilesT<E>::ft_exafs(State& st, const FinalCall& fc) {
    // pf is opened only when a transform is asked for and the flag is 'T' or 'A'. The tables
    // callback then stores the moduli of each edge in FG, FP and ftmax. After that, pe gets one
    // panel per edge.
    const int n = st.piuedge.nxas;
    const char flag = st.setup.flag_gra;
    const bool topd = flag == 'T' || flag == 'A';
    const double esp = st.setup.esp;
    const std::string& c = st.setup.comnam;

    if (is_yes(st.ch1.fourier, fit::kAnswerYes)) {
        ensure_tables();
        if (topd) {
            const std::string name = "pf" + c + FinalTraits<E>::top_ext;
            korva::print("(/,                                                     '  >>> CALCULATING AND "
                         "WRITING FOURIER TRANSFORM ON FILE: ',A9)",
                         {name});
            top_open(pf, name);
        }
        // The npft member is set only here. When no transform is asked for, the callback that
        // reads it never runs.
        npft = NPFT;
    }
    const int itp = variant();
    // pf is passed only when the TopDrawer files are wanted; otherwise fouplot gets a null plot
    // file.
    ft_exafs_tables<E>(st, fc, topd ? &pf : nullptr, fouk_, itp, NPFT,
                        [&](int k, const std::vector<std::vector<double>>& aaa, const std::vector<double>& r) {
                            // Each edge overwrites rr, so rr ends up holding the R grid of the
                            // last edge.
                            rr = r;
                            ftmax[k - 1] = 0;
                            // ftmax of the edge is the largest experimental modulus (column 1),
                            // starting from 0.
                            for (int i = 1; i <= npft; ++i) ftmax[k - 1] = std::max(ftmax[k - 1], aaa[i - 1][1]);
                            for (int i = 1; i <= npft; ++i)
                                for (int m = 1; m <= 3; ++m) FG(i, m, k) = FP(i, m, k) = aaa[i - 1][m];
                        });

    // The pe plot file is written only when the flag is 'T' or 'A'.
    if (!topd) return;
    const std::string name = "pe" + c + FinalTraits<E>::top_ext;
    korva::print("(/,'  >>> WRITING EXAFS AND RESIDUAL ON FILE: ',A9)", {name});
    top_open(pe, name);
    for (int k = 1; k <= n; ++k) {
        const int first = st.poin.first(k), last = st.poin.last(k);
        // The k axis ends at the integer part of the last window point's k plus one. For example,
        // k = 13.7 gives lmax = 14.
        const int lmax = static_cast<int>(st.energy.K(last, k)) + 1;
        const PePanel<E> p{pe, st, fc, itp, n, k, esp, first, last, lmax, pe_half_range(st, k, esp)};
        // The order matters: the model step leaves the pen colour and intensity that the residual
        // step uses.
        pe_frame(p);
        pe_experimental(p);
        pe_model(p);
        pe_residual(p);
    }
}

// These explicit instantiations make ft_exafs available for the TamrelEd and VkEd editions.
template void OutFilesT<fit::TamrelEd>::ft_exafs(State&, const FinalCall&);
template void OutFilesT<fit::VkEd>::ft_exafs(State&, const FinalCall&);

}  // namespace korva::tamrel
