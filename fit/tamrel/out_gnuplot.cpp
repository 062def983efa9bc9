// Absorption and derivative gnuplot files of every edge, the epslatex
// script that draws them (pab<c>.gnu, pa<k><c>.gnu) and the live window
// that shows the same three panels.
#include <cmath>

#include "common/fmt.h"
#include "fit/fitmodel/io.h"
#include "fit/tamrel/outfiles.h"
#include "fit/tamrel/outhelp.h"

namespace korva::tamrel {

using namespace outhelp;

namespace {

// Where a line goes: the live window (P), the script (S), standard output.
struct Sink {
    // When gp is null there is no live window, and P writes nothing. S always needs s to be set.
    std::FILE* gp = nullptr;
    korva::OutFile* s = nullptr;
    void P(const std::string& l) const {
        if (gp) {
            std::fputs(l.c_str(), gp);
            std::fputc('\n', gp);
        }
    }
    void S(const std::string& l) const { s->line(l); }
    // PS sends the same line to the live window first, then to the script.
    void PS(const std::string& l) const { P(l), S(l); }
};

// A single text is passed through korva::listed, the same route as the other free-format lines.
std::string free1(const std::string& t) { return korva::listed({t}); }

// The S02 parameter index from s02.par is 1-based into fc.x. For example, par = 3 reads fc.x[2].
// The result is 0 when fc.x is null or the index is outside 1..NPARAM.
double s02_of(const St& st, const FinalCall& fc, int e) {
    const int p = st.s02.par(e);
    return (fc.x && p >= 1 && p <= Ed::NPARAM) ? fc.x[p - 1] : 0.0;
}

}  // namespace

template <>
void OutFiles::absorption_gnu(State& st, const FinalCall& fc) {
    const char flag = st.setup.flag_gra;
    // Only the gnuplot flags 'G' and 'A' produce any of these files.
    if (flag != 'G' && flag != 'A') return;
    const int nxas = st.piuedge.nxas;
    const std::string& c = st.setup.comnam;
    auto& T = st.teor.t;
    auto E = [&](int i) { return static_cast<double>(st.energy.E(i)); };
    // The straight-line decay of every edge, from this final call's model.
    for (int e = 1; e <= nxas; ++e) straight_line(st, e);

    // --------------------------------------------- absorption files
    int k = 0;
    // k counts edges across all data files. For example, a file with two edges followed by a file
    // with one gives k = 1, 2, 3.
    for (int f = 1; f <= st.piuedge.nfile; ++f) {
        for (int q = 1; q <= st.piuedge.nedges(f); ++q) {
            ++k;
            // One file per edge, also when one data file holds several edges.
            const std::string name = edge_name("abs", c, k, nxas, ".dat");
            korva::print("(/,'  >>> Absorption gnuplot output: ',A10)", {name});
            korva::OutFile g = korva::open_rule(name);
            // The names are kept in filea so the scripts below can refer to the tables.
            filea[k - 1] = name;
            F(g, "(3A,E10.5)", {"#  Date:  ", fc.date, "  R = ", fc.R});
            F(g, "(2A)", {"#  Data file: ", fit::name_field(fname(st, f), 70)});
            // Comment lines of a gnuplot table: a number too wide for its
            // field is written whole (a theoretical edge far from the data).
            F(g, "(4A)",
              {"#  Edge Energy EE= ", fit::fnum(st.edge.ee(k), 8, 2), " Jump = ", fit::fnum(st.jump.J(k), 8, 4)});
            F(g, "(4A)", {"#  Fit limits in energy: ", fit::fnum(E(st.poin.first(k)), 8, 2), "-",
                          fit::fnum(E(st.poin.last(k)), 8, 2)});
            F(g, "(6A)",
              {"#  E0T (fit)=", fit::fnum(st.e0.theo(k), 8, 2), " Difference ET-EE=",
               fit::fnum(st.e0.theo(k) - st.edge.ee(k), 8, 3), " S02=", fit::fnum(s02_of(st, fc, k), 8, 4)});
            std::vector<std::string> str = {
                "  Magnified absorption ($2-$8) and background ($6-$8)",
                "     E             Abs         Abs-pre        spl        Abs_exc       backg     Abs non-str  "
                "aver. decay"};
            std::vector<std::vector<double>> rows;
            // The rows span the whole data file. Columns 2 and 4 to 7 are filled only inside an
            // edge's statistics range, efirst..elast, and stay 0 outside every range. Where ranges
            // overlap, the edge with the highest number wins.
            for (int i = st.stati2.ffirst(f); i <= st.stati2.flast(f); ++i) {
                std::vector<double> r(8, 0.0);
                r[0] = E(i);
                r[1] = st.data.A(i);
                r[3] = T(i, 1);
                for (int e = 1; e <= nxas; ++e) {
                    if (i < st.stati2.efirst(e) || i > st.stati2.elast(e)) continue;
                    r[2] = st.data.P(i, e);
                    r[4] = T(i, 6 + e);
                    // The background is the linear pre-edge term slope·E + icpt, plus model
                    // columns 1 and 6+e.
                    r[5] = st.edge.slope(e) * E(i) + T(i, 1) + T(i, 6 + e) + st.edge.icpt(e);
                    // The non-structural absorption is the data minus J times the edge's model
                    // column 1+e, scaled by anor.N.
                    r[6] = st.data.A(i) - st.jump.J(e) * T(i, 1 + e) * st.anor.N(i, e);
                    // The average-decay line uses the alib and blib coefficients of edge e.
                    r[7] = alib[e - 1] * E(i) + blib[e - 1];
                }
                rows.push_back(std::move(r));
            }
            fit::outgraph_gnu<Ed>(g, str, rows);
        }
    }

    // --------------------------------------------- derivative files
    for (k = 1; k <= nxas; ++k) {
        const std::string name = edge_name("der", c, k, nxas, ".dat");
        // When nowl is 1, the derivative file is skipped and filed keeps its old entry; the script
        // below checks nowl again before it names that file.
        if (st.deriva.nowl(k) == 1) {
            korva::print("(/,\"  >>> NO derivative calculated for edge n. \",I1,       \" ... no output der FILE "
                         "produced\")",
                         {k});
            continue;
        }
        korva::print("(/,\"  >>> WRITING multicolumn derivative output FILE: \" ,A10)", {name});
        korva::OutFile g = korva::open_rule(name);
        filed[k - 1] = name;
        F(g, "(3A,A40)", {"# Date: ", fc.date, " FILE: ", fit::name_field(fname(st, file_of_edge(st, k)), 40)});
        F(g, "(A,I1,A,F9.3)", {"# Edge energy EE(", k, ")=", st.edge.ee(k)});
        F(g, "(A,I1,A,F9.3)", {"# White-line energy EWL(", k, ")=", st.setup.ewl(k)});
        F(g, "(A,I1,A,F9.4)", {"# Jump at edge  J(", k, ")=", st.jump.J(k)});
        F(g, "(A,A,I1,A,I1,A)", {"#", " Energy (", k, ") Deriv. (", k, ")"});
        // Only nonzero derivative values are written, so the file can have fewer than npd rows.
        for (int l = 1; l <= st.deriva.npd(k); ++l)
            if (st.deriva.D(l, k) != 0) F(g, "(A,2F11.4)", {" ", st.deriva.EM(l, k), st.deriva.D(l, k)});
    }

    // --------------------------------------------- scripts and live windows
    for (k = 1; k <= nxas; ++k) {
        const std::string name = edge_name("pab", c, k, nxas, ".gnu");
        korva::OutFile s = korva::open_rule(name);
        korva::print("(/,\"  >>> WRITING gnuplot ESPLATEX source: \",A10)", {name});
        const std::string a = fit::name_field(filea[k - 1], 10), d = fit::name_field(filed[k - 1], 10);
        const bool deriv = st.deriva.nowl(k) != 1;
        const double ee = st.edge.ee(k), J = st.jump.J(k), e0 = st.e0.theo(k), s02 = s02_of(st, fc, k);
        const double Ea = E(st.poin.first(k)), Eb = E(st.poin.last(k));
        const double La = E(st.stati2.efirst(k)), Lb = E(st.stati2.elast(k));
        // The window is not open yet, so the terminal and output lines go to the script only.
        Sink o{nullptr, &s};
        o.S(free1("set term epslatex"));
        o.S(free1("set output 'pfit.tex'"));
        // live.open() may give a null stream; from then on, P lines are simply dropped.
        o.gp = live.open();
        o.P(free1("set term x11 enhanced size 1000,900"));
        // The stats prefixes A, B and C define the variables that the y ranges below read: C_min_y
        // and A_max_y for the second panel, and B_min_y and B_max_y for the third.
        const std::string st1 = korva::format("(A,A10,A)", {"stats '", a, "' u 1:2 prefix 'A' "});
        const std::string st2 = korva::format("(A,A10,A)", {"stats '", a, "' u 1:($2-$3) prefix 'C' "});
        o.P(st1), o.P(st2), o.S(st1), o.S(st2);
        o.PS(korva::format("(A,F10.4,A,F10.4,A,A10,A)",
                           {"stats [", Ea - 5, ":", Eb + 5, "] '", a, "' u 1:($2-$8) prefix 'B' "}));
        o.PS(free1("set multi"));
        o.PS(free1("set border 31 lw 1.8"));
        o.S(free1("ntics=4"));
        // The first panel takes the top-left quarter of the page.
        o.PS(free1("set siz 1./2,1./2."));
        o.PS(free1("set ori 0,1./2."));
        for (const char* l : {"set auto", "set xlabel 'E (eV)'", "set ylabel 'Absorption'"}) o.P(free1(l));
        for (const char* l : {"set auto", "set xlabel 'E (eV)'", "set ylabel 'Absorption'"}) o.S(free1(l));
        // The x range is EE ± 50 eV. For example, EE = 8979 gives 8929 to 9029; DE = 100 is that
        // width, split into 4 tics.
        o.PS(korva::format("(\"set xr [\",F8.0,\":\",F8.0,\"]\")", {ee - 50, ee + 50}));
        o.S(korva::format("(\"DE = \",F6.0)", {100.0}));
        o.S(free1("set xtics DE/ntics"));
        // This arrow at EE + 20 eV has a height of S02·J.
        o.PS(korva::format("(\"set arrow from \",F10.4,\",0 to \",F10.4,\",\",F7.4,       \" heads size 0.5,90 front\")",
                           {ee + 20, ee + 20, s02 * J}));
        o.P(korva::format("(A,F10.4,A,F7.4)", {"set label 1 'J*S02' at ", ee + 23, ",", 0.5 * J}));
        o.S(korva::format("(A,F10.4,A,F7.4)", {"set label 1 '\\tiny{J*S02}' at ", ee + 23, ",", 0.5 * J}));
        o.P(korva::format("(\"set arrow from \",F10.4,\",0 to \",F10.4,\",\",F7.4,       \" nohead front lc 2\")",
                          {ee, ee, J}));
        // The script colours the EE marker with an explicit rgb red, while the window uses line
        // colour 2.
        o.S(korva::format("(\"set arrow from \",F10.4,\",0 to \",F10.4,\",\",F7.4,A)",
                          {ee, ee, J, " nohead front lc rgb \"red\""}));
        // 0.67f is widened from float, so y67 is the float's value times J.
        const double y67 = static_cast<double>(0.67f) * J;
        // The EE label sits 6 eV left of EE in the window and 9 eV left in the script.
        o.P(korva::format("(A,F10.4,A,F7.4,A)", {"set label 2 'EE' at ", ee - 6, ",", y67, " textc lt 2"}));
        o.S(korva::format("(A,F10.4,A,F7.4,A)",
                          {"set label 2 '\\textcolor{red}{\\tiny{EE}}' at ", ee - 9, ",", y67, " textc lt 2"}));
        o.PS(korva::format("(\"set arrow from \",F10.4,\",\",F7.4,\" to \",F10.4,\",\",     F7.4)",
                           {e0, static_cast<double>(0.1f) * J, e0, static_cast<double>(0.9f) * J}));
        o.P(korva::format("(A,F10.4,A,F7.4)", {"set label 3 'E0' at ", e0 + 3, ",", 0.5 * J}));
        o.S(korva::format("(A,F10.4,A,F7.4)", {"set label 3 '\\tiny{E0}' at ", e0 + 3, ",", 0.5 * J}));
        // show prints the command to standard output and to the window only; the script gets its
        // own version with LaTeX titles.
        auto show = [&](const std::string& buf) {
            korva::print_listed({buf});
            o.P(free1(buf));
        };
        // The derivative curve is added only when this edge has a derivative file.
        if (deriv) {
            show(korva::format("(A,A10,A,A10,A)", {"pl \"", a, "\" u 1:3 w l lc 1 lw 2 tit \"abs-pre\",\"", d,
                                                   "\" u 1:2 w p pt 6 ps 0.7 lc 2 tit \"deriv\""}));
            o.S(korva::format("(A,A10,A,A10,A)",
                              {"pl \"", a, "\" u 1:3 w l lc 1 lw 2 tit \"\\\\tiny{abs-pre}\",\"", d,
                               "\" u 1:2 w p pt 6 ps 0.7 lc rgb \"red\" tit \"\\\\tiny{deriv}\""}));
        } else {
            show(korva::format("(A,A10,A)", {"pl \"", a, "\" u 1:3 w l lc 1 lw 2 tit \"abs-pre\" "}));
            o.S(korva::format("(A,A10,A)", {"pl \"", a, "\" u 1:3 w l lc 1 lw 2 tit \"\\\\tiny{abs-pre}\" "}));
        }
        // The second panel, at top right, covers the edge's statistics range La..Lb. The script
        // splits that width into 2 tics.
        for (const char* l : {"unset arrow", "unset label", "set ori 1./2.,1./2."}) o.P(free1(l));
        o.P(korva::format("(\"set xr [\",F8.0,\":\",F8.0,\"]\")", {La, Lb}));
        for (const char* l : {"unset arrow", "unset label", "set ori 1./2.,1./2."}) o.S(free1(l));
        o.S(korva::format("(\"DE = \",F8.0)", {Lb - La}));
        o.S(free1("ntics=2"));
        o.S(free1("set xtics DE/ntics"));
        o.S(korva::format("(\"set xr [\",F8.0,\":\",F8.0,\"]\")", {La, Lb}));
        // YMIN and YMAX come from the variables of the earlier stats commands, so those commands
        // must come first.
        o.P("YMIN=C_min_y"), o.P("YMAX=A_max_y*1.1");
        o.S("YMIN=C_min_y"), o.S("YMAX=A_max_y*1.1");
        o.PS(free1("set yr [YMIN:YMAX]"));
        show(korva::format("(A,A10,2A)", {"pl \"", a, "\" u 1:2 w l lc 1 lw 2 tit \"abs\",\"\" u 1:($2-$3) w l lc 2 lw 1",
                                          " tit \"pre-edge\",\"\" u 1:6 w l lc 3 lw 1.5 tit \"backg\""}));
        o.S(korva::format("(A,A10,4A)", {"pl \"", a, "\" u 1:2 w l lc 1 lw 2 tit \"\\\\tiny{abs}\",",
                                         "\"\" u 1:($2-$3) w l lc 2 lw 1", " tit \"\\\\tiny{pre-edge}\",",
                                         "\"\" u 1:6 w l lc 3 lw 1.5 tit \"\\\\tiny{backg}\""}));
        // Label 39: the data-file name comes from the deck, so it goes into
        // gnuplot only inside single quotes (inner quotes doubled).
        const std::string pstr = fit::filetexname(fname(st, file_of_edge(st, k)));
        // The third panel's x range is the fit window widened by 5 eV on each side, the same range
        // as the B stats.
        const std::string xr = korva::format("(\"set xr [\",F10.3,\":\",F10.3,\"]\")", {Ea - 5, Eb + 5});
        // The third panel fills the bottom half across the full width.
        for (const char* l : {"set ori 0,0", "set siz 1.,1./2.", "unset label"}) o.P(free1(l));
        // In the window, the quoted name is joined to the rest of the label with gnuplot's string
        // operator '.'.
        o.P(korva::format("(3A,A10,A,F9.2,A,F9.2,A,F6.3,A,F6.3,3A)",
                          {"set label 39 \"Data FILE: \".", korva::gp_quote(pstr), ".\"\\nTamrel file: ", a,
                           "\\nEE =", ee, " E0=", e0, "\\nJ=", J, " S02=", s02, " DATE: ", fc.date,
                           "\" at graph 0.26,0.95 left noenhanced"}));
        o.P(free1("set ylabel 'Absorption-linear decay'"));
        o.P(xr);
        o.P(free1("set yr [B_min_y*1.5:B_max_y*1.5]"));
        for (const char* l : {"set ori 0,0", "set siz 1.,1./2.", "unset label"}) o.S(free1(l));
        std::string q = korva::gp_quote(pstr);
        // The first and last characters of the quoted name are removed so the name can sit inside
        // the label's own single quotes.
        q = q.substr(1, q.size() - 2);  // the label is one single-quoted text
        o.S(korva::format("(6A,F9.2,A,F9.2,A,F6.3,A,F6.3,3A)",
                          {"set label 39 '", "\\tiny{\\shortstack[l]{Data FILE: {\\texttt{", q, "}}\\\\Tamrel file: ",
                           a, "\\\\EE =", ee, " E0=", e0, " J=", J, " S02=", s02, " DATE: ", fc.date,
                           "}}' at graph 0.24,1.15 left noenhanced"}));
        o.S(free1("set xtics auto"));
        o.S(free1("set ylabel 'Absorption-linear decay'"));
        o.S(xr);
        o.S(free1("set yr [B_min_y*1.5:B_max_y*1.5]"));
        show(korva::format("(A,A10,3A)", {"pl '", a, "' u 1:($2-$8) w l lc 1 lw 1 tit 'absorption'",
                                          ",'' u 1:($6-$8) w l lc 3 lw 1.5 tit 'background',",
                                          "'' u 1:($7-$8) w l lc 4 lw 1 tit 'abs (non str.)'"}));
        o.S(korva::format("(A,A10,3A)", {"pl '", a, "' u 1:($2-$8) w l lc 1 lw 1 tit '\\tiny{absorption}'",
                                         ",'' u 1:($6-$8) w l lc 3 lw 1.5 tit '\\tiny{background}',",
                                         "'' u 1:($7-$8) w l lc 4 lw 1 tit '\\tiny{abs (non str.)}'"}));
        // The window is closed after its last plot; the script lines that follow are for the
        // epslatex output only.
        if (o.gp) live.close();
        o.S(free1("unset multi"));
        o.S(free1("set output"));
        fit::epslatex_trailer(s, name.substr(0, 6), 10);
    }
}

// The absorption tables of the single-precision edition: one per data file,
// with the edge energies and jumps of the file's edges in the header and
// the background columns of the edge whose statistics range holds a point.
template <>
void OutFilesT<fit::VkEd>::absorption_tables(State& st, const FinalCall& fc) {
    // One table per data file instead of one per edge, and only for the 'G' and 'A' flags.
    const char flag = st.setup.flag_gra;
    if (flag != 'G' && flag != 'A') return;
    const int nxas = st.piuedge.nxas, nfile = st.piuedge.nfile;
    auto& T = st.teor.t;
    // e keeps counting across files, so the header of each file shows the edges that file holds.
    int e = 0;  // edges counted over the files
    for (int f = 1; f <= nfile; ++f) {
        const std::string name = edge_name("abs", st.setup.comnam, f, nfile, ".gnu");
        korva::print("(/,'  >>> Absorption gnuplot output: ',A10)", {name});
        korva::OutFile g = korva::open_rule(name);
        std::vector<std::string> str = {
            korva::format("(A9,A10,A6,E10.5,75X)", {"date:  ", fc.date, "  R = ", fc.R}),
            korva::format("(A13,A67,30X)", {"data file: ", fit::name_field(fname(st, f), 67)})};
        // With a single edge, the header always shows edge 1, and e counts only the files that
        // have edges.
        if (nxas == 1) {
            if (st.piuedge.nedges(f) > 0) ++e;
            str.push_back(korva::format("(A15,F7.1,A8,F7.3,73X)",
                                        {"  edge energy= ", st.edge.ee(1), " Jump = ", st.jump.J(1)}));
        } else {
            // The condition e < nxas stops the numbering at the total number of edges, even if the
            // edge counts per file add up to more.
            for (int q = 1; q <= st.piuedge.nedges(f) && e < nxas; ++q) {
                ++e;
                str.push_back(korva::format("(A10,I2,A14,F7.1,A8,F7.3,62X)",
                                            {"  Edge n. ", e, " edge energy= ", st.edge.ee(e), " Jump = ",
                                             st.jump.J(e)}));
            }
        }
        str.push_back("  Magnified absorption ($2-$8) and background ($6-$8)");
        str.push_back("     E            Abs       Abs-pre         spl        Abs_exc       backg     Abs non-str"
                      "  aver. decay");
        std::vector<std::vector<double>> rows;
        // The columns are the same as in absorption_gnu: each edge fills in its statistics range,
        // and a later edge overwrites an earlier one where ranges overlap.
        for (int i = st.stati2.ffirst(f); i <= st.stati2.flast(f); ++i) {
            const double E = st.energy.E(i);
            std::vector<double> r(8, 0.0);
            r[0] = E;
            r[1] = st.data.A(i);
            r[3] = T(i, 1);
            for (int k = 1; k <= nxas; ++k) {
                if (i < st.stati2.efirst(k) || i > st.stati2.elast(k)) continue;
                r[2] = st.data.P(i, k);
                r[4] = T(i, 6 + k);
                r[5] = st.edge.slope(k) * E + T(i, 6 + k) + T(i, 1) + st.edge.icpt(k);
                r[6] = st.data.A(i) - st.jump.J(k) * T(i, 1 + k) * st.anor.N(i, k);
                r[7] = alib[k - 1] * E + blib[k - 1];
            }
            rows.push_back(std::move(r));
        }
        fit::outgraph_gnu<fit::VkEd>(g, str, rows);
        // The row count is printed after each table.
        korva::print_listed({static_cast<int>(rows.size())});
    }
}

}  // namespace korva::tamrel
