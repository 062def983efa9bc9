// The final call's report: final residual, per-edge results, experimental
// EXAFS arrays and the parameter file <c>.out.
#include "fit/tamrel/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fit/tamrel/driver.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/infile.h"
#include "fit/fitmodel/io.h"
#include "fit/fitmodel/plotfiles.h"
#include "common/sys.h"
#include "fit/fitmodel/theory.h"

namespace korva::tamrel {

using fit::say;
using fit::warn_both;

void start_again(korva::OutFile& f) {
    // A file whose writing failed takes nothing more, and keeps what it has.
    f.flush();
    if (f.failed()) return;
    std::FILE* s = f.get();
    if (std::fseek(s, 0, SEEK_SET) != 0 || ::ftruncate(::fileno(s), 0) != 0)
        korva::error_stop("  *** ERROR! cannot rewrite " + f.name() + ": " + std::strerror(errno));
}

std::string date_text(int day, int month, int year) {
    return korva::format("(I2,'/',I2,'/',I4)", {day, month, year});
}

namespace {

// a / b, and 0 when b is 0 (a zero jump has no normalised values).
double ratio(double a, double b) { return b != 0 ? a / b : 0.0; }

// x**m for an integer m >= 1.
double ipow(double x, int m) {
    double r = 1;
    for (int i = 0; i < m; ++i) r *= x;
    return r;
}

// Background of every data-mesh point from the final coefficients.
template <class E>
void final_background(FitDriver<E>& t, const double* x) {
    using real = typename E::real;
    auto& st = t.state();
    auto& k = t.kept();
    auto& T = st.teor.t;
    const int nxas = st.piuedge.nxas;
    const int NP = st.energy.NP;
    auto X = [x](int j) { return (j >= 1 && j <= E::NPARAM) ? x[j - 1] : 0.0; };
    if (k.lgsp == 'S') {
        int isp = 1, isp_last = 1;
        for (int i = 1; i < st.poin.first(1) && i <= NP; ++i)
            T(i, 1) = static_cast<real>(fit::splipar(st, st.energy.E(i), st.anor.N(i, 1), x, 1, isp));
        for (int kk = 1; kk <= nxas; ++kk) {
            for (int i = st.poin.first(kk); i <= st.poin.last(kk) && i >= 1; ++i)
                T(i, 1) = static_cast<real>(fit::splipar(st, st.energy.E(i), st.anor.N(i, kk), x, kk, isp));
            st.jump.J(kk) = static_cast<real>(X(isp));
            isp_last = isp;
            isp += st.spline.npar(kk);
        }
        // The points after the last edge take the last edge's own coefficients.
        for (int i = st.poin.last(nxas) + 1; i <= NP && i >= 1; ++i)
            T(i, 1) = static_cast<real>(fit::splipar(st, st.energy.E(i), st.anor.N(i, nxas), x, nxas, isp_last));
        return;
    }
    if (k.jfspl == 1 || k.nfit1 == 4) {
        warn_both(st, korva::listed({" *** WARNING: No final call for spline coefficients  <<<"}));
        say({" Option used for pre-analysis or when background is fixed"});
    } else {
        say({" >>>   Final call for spline coefficients  <<<"});
        if (const int e = fit::splifit(st, k.bss, 0, 0); e != 0)
            fit::stop_listed({" !!! ERROR! the background coefficients of edge", e,
                              " are not finite at the final point: no results written"});
    }
    auto gen = [&](int i, int kk) {
        T(i, 1) = static_cast<real>(fit::spligen(st, st.energy.E(i), i, k.bss, kk));
    };
    for (int i = 1; i <= st.poin.first(1) && i <= NP; ++i) gen(i, 1);
    for (int kk = 1; kk <= nxas; ++kk)
        for (int i = 1; i <= st.stati2.elast(kk) && i <= NP; ++i)
            if (st.energy.E(i) > st.edge.ee(kk)) gen(i, kk);
    for (int i = st.stati2.elast(nxas) + 1; i <= NP && i >= 1; ++i) gen(i, nxas);
}

// Theory array 12 and the residual numerator over the fitting points.
template <class S>
double final_residual(S& st) {
    using real = typename S::real;
    auto& T = st.teor.t;
    const int nxas = st.piuedge.nxas;
    double A = 0;
    for (int kk = 1; kk <= nxas; ++kk)
        for (int i = st.poin.first(kk); i <= st.poin.last(kk) && i >= 1; ++i) {
            const double E = st.energy.E(i);
            double t = static_cast<double>(st.edge.slope(kk)) * E + st.edge.icpt(kk) + T(i, 1) + T(i, 6 + kk);
            for (int j = 1; j <= kk; ++j) t += static_cast<double>(st.jump.J(j)) * st.anor.N(i, j) * T(i, 1 + j);
            T(i, 12) = static_cast<real>(t);
            const double r = t - st.data.A(i);
            st.setup.r(i) = static_cast<real>(r);
            A += st.apes.w(i) * r * r;
        }
    if (st.setup.rmax != 0) {
        double c = 0;
        for (int kk = 1; kk <= nxas; ++kk)
            for (int i = st.poin.first(kk); i <= st.setup.mmpq(kk) && i >= 1; ++i) {
                const int p = st.setup.nfil(i);
                if (p != 0) c += static_cast<double>(st.setup.r(p)) * st.setup.r(i) * st.setup.qpeso(i);
            }
        A -= c;
    }
    return A;
}

template <class S>
void exafs_arrays(S& st) {
    using real = typename S::real;
    auto& T = st.teor.t;
    const int NP = st.energy.NP;
    for (int i = 1; i <= NP; ++i) {
        st.exafs.Xcle(i) = 0;
        st.exafs.X(i) = 0;
        st.exafs.cleres(i) = 0;
        st.exafs.res(i) = 0;
    }
    for (int kk = 1; kk <= st.piuedge.nxas; ++kk) {
        const double jk = st.jump.J(kk);
        for (int i = 1; i <= st.stati2.elast(kk) && i <= NP; ++i) {
            if (!(st.energy.E(i) > st.edge.ee(kk))) continue;
            const double a = st.anor.N(i, kk);
            if (a == 0 || jk == 0) continue;  // no EXAFS where the edge shape or the jump is zero
            const double base = static_cast<double>(st.data.A(i)) - st.edge.slope(kk) * st.energy.E(i) -
                                st.edge.icpt(kk) - T(i, 1) - T(i, 6 + kk);
            double lower = 0;
            for (int j = 1; j < kk; ++j) lower += static_cast<double>(st.jump.J(j)) * st.anor.N(i, j) * T(i, 1 + j);
            const double xc = base / a / jk, xx = (base - lower) / a / jk;
            st.exafs.Xcle(i) = static_cast<real>(xc);
            st.exafs.X(i) = static_cast<real>(xx);
            st.exafs.cleres(i) = static_cast<real>(xc - T(i, 1 + kk));
            st.exafs.res(i) = static_cast<real>(xx - T(i, 1 + kk));
        }
    }
}

// The background coefficients of edge k as the parameter file lists them.
template <class S>
void coefficient_lines(const S& st, const fit::Coef& bss, int k, korva::OutFile& f) {
    const char L = st.spline.letter;
    const int n1 = st.spline.n(1, k);
    const double ee10 = static_cast<double>(st.edge.ee(k)) / 10;
    int j;
    if (L == 'S' || L == 'Y') {
        j = 1;
    } else {
        j = 2;
        f.line(korva::listed({bss(2, k) * ee10}));
    }
    // The first piece ends at its own count; an index already past it (the
    // J and D letters with the lowest degrees) lists nothing more.
    for (int q = 1; j < n1 && j < fit::NSPC;) {
        ++q;
        ++j;
        f.line(korva::listed({bss(j, k) * ipow(ee10, q)}));
    }
    for (int p = 2; p <= st.spline.nspl(k); ++p) {
        const double bp10 = static_cast<double>(st.spline.bp(p, k)) / 10;
        for (int q = 2; q <= st.spline.n(p, k) + 1 && j < fit::NSPC; ++q) {
            ++j;
            f.line(korva::listed({bss(j, k) * ipow(bp10, q)}));
        }
    }
}

template <class E>
void statistics_block(fit::FitState<E>& st, int npar, korva::OutFile& f) {
    const int nf = st.piuedge.nfile;
    const bool automatic = is_yes(st.statif.ans[0], fit::kAnswerYes);
    if (nf == 1) {
        f.line(korva::format(automatic ? korva::Layout("(2X,'St. Dev. of exp. data (aut. determined) =',E10.5)")
                                       : korva::Layout("(2X,'St. Dev. of exp. data (as typed in input) =',E10.5)"),
                             {st.stati3.sdev(1)}));
    } else {
        for (int kk = 1; kk <= nf; ++kk) {
            f.line(korva::format(automatic ? korva::Layout("(2X,'St. Dev. of exp. data (file n.',I3,') =',E10.5)")
                                           : korva::Layout("(2X,'St. Dev. of exp. data as typed (file n.',I3,') =',E10.5)"),
                                 {kk, st.stati3.sdev(kk)}));
            f.line(korva::format("(2X,'Statistical weight for file ',I3,' : ',F10.7)", {kk, st.stati3.weight(kk)}));
        }
    }
    int e = 0;
    for (int kk = 1; kk <= nf; ++kk)
        for (int j = 1; j <= st.piuedge.nedges(kk) && e < fit::NXAS_MAX; ++j) {
            ++e;
            f.line(korva::format("(2X,'Normalized St. Dev. of exp. data =',E10.5,' edge n.',I1)",
                                 {ratio(st.stati3.sdev(kk), st.jump.J(e)), e}));
        }
    f.line(korva::format("(2X,'Expected R value for given weight and St. Dev.=',E10.5)", {st.statis.expR}));
    double D;
    if constexpr (E::has_constraints) {
        // The 95 % point of chi-square with Npar degrees of freedom; with no
        // free parameter the quantile has no value: its message, and no line.
        if (npar < 1 || st.statis.N <= 0) {
            (void)fit::chisin(0.95f, npar);
            return;
        }
        D = fit::chisin(0.95f, npar) / static_cast<double>(st.statis.N) * st.statis.expR;
    } else {
        D = fit::errdef_tamrel(npar, st.statis.N, st.statis.expR);
    }
    st.statis.errdef = static_cast<typename E::real>(D);
    f.line(korva::format("(2X,'Suggested ERROR DEF (95%) for ',I3,' free parameters  ->>>',E10.5,'<<<')", {npar, D}));
}

// Everything the final call writes comes from the model and background of
// every mesh point, the experimental EXAFS, the jumps and slopes of the
// edges and R.  A point where one of them is not finite (a model that
// overflows at a point the minimiser was left at) ends the run before any
// file of the final call is opened, naming the quantity.  So does a value
// beyond the bound of the measured absorption (1E10, as the data reader
// keeps it): its transforms and weighted curves would overflow the files.
template <class S>
void check_final_values(const S& st, double R) {
    using real = typename S::real;
    auto& T = st.teor.t;
    const int nxas = st.piuedge.nxas;
    const int NP = st.energy.NP;
    auto bad = [](double v) { return !fit::usable_real<real>(v) || std::fabs(v) > 1e10; };
    auto stop_at = [&](const std::string& what, int i) {
        fit::stop_listed({" !!! ERROR! " + what + " at E =", st.energy.E(i),
                          " is not finite at the final point (or beyond 1E10 in size): no results written"});
    };
    for (int kk = 1; kk <= nxas; ++kk)
        for (int i = 1; i <= NP; ++i) {
            if (bad(T(i, 1 + kk))) stop_at(korva::format("(A,I0)", {"the model signal of edge ", kk}), i);
            if (bad(T(i, 6 + kk))) stop_at(korva::format("(A,I0)", {"the added discontinuities of edge ", kk}), i);
        }
    for (int i = 1; i <= NP; ++i)
        if (bad(T(i, 1))) stop_at("the background", i);
    for (int kk = 1; kk <= nxas; ++kk)
        for (int i = st.poin.first(kk); i <= st.poin.last(kk) && i >= 1; ++i)
            if (bad(T(i, 12))) stop_at("the model's absorption", i);
    for (int i = 1; i <= NP; ++i)
        if (bad(st.exafs.Xcle(i)) || bad(st.exafs.X(i)) || bad(st.exafs.cleres(i)) || bad(st.exafs.res(i)))
            stop_at("the experimental EXAFS", i);
    for (int kk = 1; kk <= nxas; ++kk) {
        const double J = st.jump.J(kk);
        if (bad(J) || bad(ratio(st.setup.slp(kk), J)) || bad(ratio(st.setup.wl(kk), J)))
            fit::stop_listed({" !!! ERROR! the jump or slope of edge", kk,
                              " is not finite at the final point (or beyond 1E10 in size): no results written"});
    }
    // The effective coordination number of every signal (its CN times its
    // A factor), printed in the report and the peak files.
    for (int sg = 1; sg <= fit::NX_; ++sg) {
        const int c = st.para.cn(sg);
        if (c < 1 || c > fit::NCN_MAX) continue;
        if (!fit::usable_real<real>(static_cast<double>(st.coord.CN(c)) * st.para.A(sg)))
            fit::stop_listed({" !!! ERROR! the coordination number of signal n.", sg,
                              " (CN times its A factor) is not finite at the final point: no results written"});
    }
    if (!fit::usable_real<real>(R)) fit::stop_listed({" !!! ERROR! R is not finite at the final point: no results written"});
}

}  // namespace

template <class E>
void final_report(FitDriver<E>& t, ReportFiles& rf, int npar, const double* xmin, double& fval) {
    auto& st = t.state();
    auto& k = t.kept();
    const int nxas = st.piuedge.nxas;
    const int N = st.statis.N;

    say({" >>> CPU TIME used before last call: ", korva::cpu_seconds()});
    say({" >>> CALCULATING FINAL R <<<"});
    ++rf.nch3;
    // The model's vector: with constraint formulas every constrained
    // variable is recomputed from the minimiser's vector first.
    const double* x = t.model_vector(xmin);
    t.check_final_point(x);
    auto X = [x](int j) { return (j >= 1 && j <= E::NPARAM) ? x[j - 1] : 0.0; };
    t.fx(x);
    if (st.edge21.ned > 0 && st.poin.first(1) > 1) fit::addedge(st, x, 1, st.poin.first(1) - 1);
    final_background(t, x);
    const double A = final_residual(st);
    exafs_arrays(st);
    check_final_values(st, A / st.af2.norm);

    for (int kk = 1; kk <= nxas; ++kk) {
        const double J = st.jump.J(kk);
        if (nxas > 1) say({" EDGE n. ", kk});
        say({"EDGE= ", st.edge.ee(kk)});
        say({"SLOPE=", ratio(st.setup.slp(kk), J)});
        say({"JUMP= ", st.jump.J(kk)});
        say({"EWL=  ", st.setup.ewl(kk)});
        say({"hwl=  ", ratio(st.setup.wl(kk), J)});
    }

    fval = A / st.af2.norm;
    say({" ... Residual value without N/(N-Npar) factor:"});
    say({" >>> R = ", fval});
    if constexpr (E::has_constraints) {
        // 1 - Npar/N in single precision; Npar = N gives what it gives.
        const float q = 1.0f - static_cast<float>(npar) / static_cast<float>(st.setup.anpo);
        rf.ff = static_cast<float>(A / st.af2.norm / q);
    } else if (npar < N) {
        rf.ff = A / st.af2.norm / (1 - static_cast<double>(npar) / N);
    } else {
        // N/(N-Npar) has no value: the plain R stands in for it.
        warn_both(st, korva::listed({" *** WARNING! N/(N-Npar) has no value: as many parameters as points or more"}));
        rf.ff = fval;
    }
    say({" ... Corrected residual : R = ", rf.ff});

    if constexpr (E::has_constraints) {
        rf.date = date_text(11, 22, 3333);  // this edition's fixed stamp, no clock
    } else {
        const korva::Date d = korva::today();
        rf.date = date_text(d.day, d.month, d.year);
    }
    // The files of the final call follow the common string of the deck:
    // the same string goes on in the open files, a new one opens new files,
    // and a string of an earlier block goes on in that block's files.
    rf.parked.change(rf.comnam, st.setup.comnam, {&rf.par, &rf.p1, &rf.vq, &rf.kvr});
    rf.comnam = st.setup.comnam;
    const std::string name = st.setup.comnam + ".out";
    korva::print("(/,'  >>> WRITING PARAMETER FILE: ',A7)", {name});
    if (!rf.par.is_open()) rf.par = korva::open_rule(name);
    korva::OutFile& f = rf.par;
    auto both = [&f](const std::string& line) {
        f.line(line);
        korva::print_line(line);
    };

    if (is_yes(st.exafs.remesh, fit::kAnswerYes))
        f.line(korva::format("(1X,' MESH: constant wave-vector step, Delta-K= ',F6.3)", {st.setup.dk}));
    f.line(korva::format("(1X,'DATE: ',A10)", {rf.date}));
    for (int kk = 1; kk <= nxas; ++kk) {
        const double J = st.jump.J(kk);
        if (nxas > 1)
            f.line(korva::listed({" EDGE n. ", kk, " = ", st.edge.ee(kk)}));
        else
            f.line(korva::listed({" EDGE= ", st.edge.ee(kk)}));
        if (st.deriva.nowl(kk) == 0) {
            f.line(korva::listed({" SLOPE=", ratio(st.setup.slp(kk), J)}));
            f.line(korva::listed({" EWL=  ", st.setup.ewl(kk)}));
            f.line(korva::listed({" hwl=  ", ratio(st.setup.wl(kk), J)}));
        } else {
            f.line(korva::listed({" Edge energy selected by user"}));
        }
        f.line(korva::listed({" JUMP= ", st.jump.J(kk)}));
        if (is_yes(k.spldef, fit::kAnswerYes)) {
            f.line(korva::listed({" Spline mode (default setting): NFIT1=", k.nfit1}));
        } else {
            f.line(korva::listed({" Spline mode (user preferences): NFIT1=", k.nfit1}));
            if (k.ncmax > 0 && k.ncmax < 1000000000)
                f.line(korva::listed({" Spline refining stopped after ", k.ncmax, " calls"}));
        }
        if (k.lgsp != 'S') {
            f.line(korva::listed({" Spline coefficients: "}));
            coefficient_lines(st, k.bss, kk, f);
        }
    }
    for (int kk = 1; kk <= st.piuedge.nfile; ++kk)
        both(korva::format("(2X,'FILE: ',A45)", {fit::field70(st.piuedge.name(kk))}));
    both(korva::format("(2X,'FIT: ',I4,' points, ',I2,' parameters, ',I2,' g2, ',I2,' g3, ',I2,' g4 ')",
                       {N, npar, st.ggg.ng2, st.ggg.ng3, st.ggg.ng4}) +
         "\n" +
         korva::format("(2X,'Energy range ',A,A,'   weight **',F4.1)",
                       {fit::range_energy(st.spline.bp(1, 1), 8),
                        fit::range_energy(st.spline.bp(st.spline.nspl(nxas) + 1, nxas), 8), st.statis.pes}));
    both(korva::format("(2X,'           R value = ',E10.5)", {rf.ff}));
    if (is_yes(st.setup.ifst1, fit::kAnswerYes)) statistics_block(st, npar, f);
    if (is_yes(st.statif.ans[3], fit::kAnswerYes))
        fit::errstat(st, k.errs, st.setup.comnam, npar, 1, fval, st.exafs.remesh, st.setup.npof, st.setup.flag_gra, &f);
    auto xline = [&](int j) { both(korva::format("(2X,'    X(',I2,')= ',F14.7)", {j, X(j)})); };
    if constexpr (E::has_constraints) {
        // Nonzero values only, then the constrained variables of the formulas
        // (parameter 100 overflows the two-digit index, as the file keeps it).
        for (int j = 1; j <= fit::NPARDECK; ++j)
            if (X(j) != 0) xline(j);
        const int n = t.n_frm();
        if (n > 0) {
            const std::string head = korva::listed({"  Final values of", n, " Constrained Variables"});
            korva::print_line(head);
            f.line(head);
            for (int j = fit::NPARDECK + 1; j <= fit::NPARDECK + n; ++j)
                if (X(j) != 0) xline(j);
        }
    } else {
        // Every parameter the model uses is listed, also when its value is 0.
        const std::vector<bool> used = used_parameters(st, k);
        for (int j = 1; j <= fit::NPARDECK; ++j)
            if (X(j) != 0 || used[j]) xline(j);
    }

    korva::print_line(" ");
    say({" >>> Producing TOPdrawer and multi-column graphic output"});
}

template void final_report<fit::TamrelEd>(FitDriver<fit::TamrelEd>&, ReportFiles&, int, const double*, double&);
template void final_report<fit::VkEd>(FitDriver<fit::VkEd>&, ReportFiles&, int, const double*, double&);

}  // namespace korva::tamrel
