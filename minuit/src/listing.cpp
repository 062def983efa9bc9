// The listing: status lines, parameter tables, error matrix, correlations.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "minuit/src/engine.h"
#include "common/fmt.h"

namespace korva::minuit {

// Only trailing blanks and tabs are removed, so leading blanks stay and an all-blank string comes
// back empty.
std::string rtrim_copy(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

std::string upper(std::string s) {
    // Each char goes through unsigned char before toupper, because a byte above 127 held in a
    // signed char would be a negative argument, and toupper is undefined for those.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Builds a Fortran-style edit descriptor: layout('G', 14, 5) gives "(G14.5)". A negative d leaves
// out the decimal part.
static std::string layout(char kind, int w, int d) {
    std::string f = "(";
    f += kind;
    f += std::to_string(w);
    if (d >= 0) f += "." + std::to_string(d);
    f += ")";
    return f;
}

std::string gfield(double v, int w, int d) { return korva::format(korva::runtime_layout(layout('G', w, d)), {v}); }
std::string efield(double v, int w, int d) { return korva::fmt_e(v, w, d); }
std::string ifield(long v, int w) { return korva::fmt_i(v, w); }
std::string ffield(double v, int w, int d) { return korva::fmt_f(v, w, d); }

// Every listing line passes through here, so setting opt.out redirects the whole listing.
void Session::Engine::line(std::string_view s) {
    if (opt.out)
        opt.out(s);
    else
        korva::print_line(s);
}

// With warnings off, the text is kept in warnbuf as "origin: text" instead of being printed. The
// buffer holds the last 10, so an eleventh warning drops the oldest.
void Session::Engine::warn(std::string_view origin, std::string_view text) {
    std::string o = rtrim_copy(std::string(origin));
    if (warnings) {
        line(" MINUIT WARNING IN " + o);
        line(" ============== " + std::string(text));
    } else {
        warnbuf.push_back(o + ": " + std::string(text));
        if (warnbuf.size() > 10) warnbuf.erase(warnbuf.begin());
    }
}

// Writes two lines. The first has F, the step name and status, then the calls since nfcnfr and the
// total. The second has EDM, the strategy and either the covariance status or its uncertainty in
// percent.
void Session::Engine::status_lines(double fval) {
    blank();
    std::string l = " FCN=";
    if (fval == UNDEFI)
        l += " unknown       ";
    else
        l += gfield(fval, 15, 7);
    // cfrom and cstatu are cut or padded to 8 and 10 characters so the columns after them stay in
    // place.
    std::string from = cfrom;
    from.resize(8, ' ');
    std::string st = cstatu;
    st.resize(10, ' ');
    l += " FROM " + from + "  STATUS=" + st + ifield(nfcn - nfcnfr, 6) + " CALLS" +
         ifield(nfcn, 9) + " TOTAL";
    line(l);
    std::string l2(21, ' ');
    l2 += "EDM=";
    // BIGEDM is the value that marks an EDM not yet computed.
    if (edm == BIGEDM)
        l2 += " unknown  ";
    else
        l2 += efield(edm, 10, 2);
    // The status text is used when there is no matrix, when it is not positive-definite, or when
    // dcovar is zero. Otherwise dcovar, capped at 1, prints as a percentage: 0.25 gives " 25.0%".
    if (isw2 == 0 || isw2 == 2 || dcovar == 0.0) {
        static const char* txt[4] = {"NO ERROR MATRIX", "ERR MATRIX APPROXIMATE",
                                     "ERR MATRIX NOT POS-DEF", "ERROR MATRIX ACCURATE"};
        l2 += "    STRATEGY=" + ifield(istrat, 2) + "      " + txt[std::clamp(isw2, 0, 3)];
    } else {
        double dc = std::min(dcovar, 1.0) * 100.0;
        l2 += "  STRATEGY=" + ifield(istrat, 1) + "  ERROR MATRIX UNCERTAINTY=" +
              ffield(dc, 5, 1) + "%";
    }
    line(l2);
}

// The name is trimmed and put after lead blanks, then the result is cut or padded to 11 columns.
// With lead 2, "SLOPE" becomes "  SLOPE    ".
std::string Session::Engine::padname(int k, int lead) const {
    std::string s(lead, ' ');
    s += rtrim_copy(p[k].name);
    s.resize(11, ' ');
    return s;
}

void Session::Engine::prin(int code, double fval) {
    // Code 5 picks the table from the covariance status: 1 with no matrix, 2 when isw2 is 1, 3
    // otherwise. Code 4 and any code above 5 give the MINOS table.
    if (code == 5) code = isw2 == 0 ? 1 : (isw2 == 1 ? 2 : 3);
    // The MINOS table names the task it belongs to.
    if (code == 4) {
        blank();
        line(" MINUIT TASK: " + title);
    }
    status_lines(fval);
    // Leading blanks: half the smallest count of trailing blanks, plus one.
    int minblank = 10;
    for (int k = 1; k <= MAXEXT; ++k) {
        if (p[k].kind == Kind::Undefined) continue;
        int nb = 10 - static_cast<int>(rtrim_copy(p[k].name).size());
        minblank = std::min(minblank, nb);
    }
    int lead = minblank / 2 + 1;

    std::string errt = isw2 == 0 ? " CURRENT GUESS" : (isw2 < 3 ? "  APPROXIMATE " : "              ");
    std::string h1 = "  EXT PARAMETER              ";
    std::string h2 = "  NO.   NAME        VALUE    ";
    switch (code) {
    case 1:
        h1 += errt + "      PHYSICAL" + " LIMITS";
        h2 += "      ERROR   " "    NEGATIVE  " "    POSITIVE";
        break;
    case 2:
        h1 += errt + "     INTERNAL " + "     INTERNAL";
        h2 += "      ERROR   " "    STEP SIZE " "     VALUE";
        break;
    case 3:
        h1 += errt + "       STEP   " + "      FIRST";
        h2 += "      ERROR   " "       SIZE   " "   DERIVATIVE";
        break;
    default:
        h1 += std::string("    PARABOLIC ") + "        MINOS " + "ERRORS";
        h2 += "      ERROR   " "   NEGATIVE   " "   POSITIVE";
        break;
    }
    blank();
    line(rtrim_copy(h1));
    line(rtrim_copy(h2));
    for (int k = 1; k <= MAXEXT; ++k) {
        const ExtPar& e = p[k];
        if (e.kind == Kind::Undefined) continue;
        std::string l = ifield(k, 4) + " " + padname(k, lead) + gfield(e.u, 14, 5);
        if (e.kind == Kind::Constant) {
            l += "   constant   ";
            line(rtrim_copy(l));
            continue;
        }
        if (e.kind == Kind::Fixed) {
            l += "     fixed    ";
            if (code == 1 && e.lim) l += gfield(e.alim, 14, 5) + gfield(e.blim, 14, 5);
            line(rtrim_copy(l));
            continue;
        }
        // niofex is 1-based, and 0 for a parameter off the internal list. Only variable parameters
        // reach this line.
        int i = niofex[k] - 1;
        l += gfield(werr[i], 14, 5);
        // A limited parameter counts as at its limit when |cos x| of its internal value is below
        // 0.001.
        bool atlim = e.lim && std::fabs(std::cos(x[i])) < 0.001;
        switch (code) {
        case 1:
            if (e.lim) l += gfield(e.alim, 14, 5) + gfield(e.blim, 14, 5);
            break;
        case 2:
            l += gfield(dirin[i], 14, 5) + gfield(x[i], 14, 5);
            break;
        case 3:
            l += gfield(dirin[i], 14, 5);
            l += atlim ? std::string("** at limit **") : gfield(grd[i], 14, 5);
            break;
        default: {
            // UNDEFI is what MINOS leaves when a limit came first, so it prints as "at limit".
            // Zero prints as blank columns.
            auto col = [&](double v) -> std::string {
                if (v == UNDEFI) return "   at limit   ";
                if (v == 0.0) return std::string(14, ' ');
                return gfield(v, 14, 5);
            };
            l += col(e.ern) + col(e.erp);
            break;
        }
        }
        line(rtrim_copy(l));
        // Code 3 already shows "** at limit **" in the derivative column, so the extra warning
        // line is skipped there.
        if (atlim && code != 3)
            line(std::string(33, ' ') + "WARNING -   - ABOVE PARAMETER IS AT LIMIT.");
    }
    // UP is shown only when it differs from 1.
    if (up != 1.0) line(std::string(31, ' ') + "ERR DEF=" + rtrim_copy(gfield(up, 10, 3)));
}

void Session::Engine::matout(bool matrix, bool corr) {
    // Needs a matrix (isw2 of 1 or more) and at least one variable parameter.
    if (isw2 < 1 || npar == 0) {
        if (matrix || corr) line(" MATRIX NOT YET CALCULATED.");
        return;
    }
    static const char* stat[4] = {"NO ERROR MATRIX", "ERR MATRIX APPROXIMATE",
                                  "ERR MATRIX NOT POS-DEF", "ERROR MATRIX ACCURATE"};
    if (matrix) {
        blank();
        line(" EXTERNAL ERROR MATRIX.    NDIM=" + ifield(MAXINT, 4) + "    NPAR=" +
             ifield(npar, 3) + "    ERR DEF=" + rtrim_copy(gfield(up, 10, 3)));
        // One blank, then the elements in E10.3 with nothing between them
        // (a negative element touches the one before it); 11 to a line.
        // From 11 parameters on only the lower triangle is printed.
        const int per = 11;
        if (npar > per) line(" ELEMENTS ABOVE DIAGONAL ARE NOT PRINTED.");
        for (int i = 0; i < npar; ++i) {
            // With fewer than 11 parameters every row is printed in full; otherwise row i stops at
            // the diagonal.
            int last = npar < per ? npar : i + 1;
            std::string l = " ";
            int on = 0;
            for (int j = 0; j < last; ++j) {
                // Each element is scaled to external units as UP·V(i,j)·|dx/di|·|dx/dj|. With UP
                // 1, V(0,0) = 4 and dx/di 0.5, it prints 1.0.
                double ci = dxdi(nexofi[i], x[i]), cj = dxdi(nexofi[j], x[j]);
                double v = up * V(i, j) * std::fabs(ci) * std::fabs(cj);
                l += efield(v, 10, 3);
                // A row longer than 11 elements carries on to a new line that starts with one
                // blank.
                if (++on == per) {
                    line(l);
                    l = " ";
                    on = 0;
                }
            }
            if (on > 0) line(l);
        }
        if (isw2 < 3) line(std::string(" ") + stat[isw2]);
    }
    // One parameter has no correlations, so the block needs two or more.
    if (corr && npar > 1) {
        blank();
        line(" PARAMETER  CORRELATION COEFFICIENTS");
        const int per = 16;
        std::string h = "       NO.  GLOBAL";
        // The heading lists only the first 16 external numbers, matching the first line of each
        // row.
        for (int j = 0; j < std::min(npar, per); ++j) h += ifield(nexofi[j], 6);
        line(h);
        for (int i = 0; i < npar; ++i) {
            std::string l = "      " + ifield(nexofi[i], 3) + "  " +
                            ffield(p[nexofi[i]].globcc, 7, 5) + " ";
            // Coefficients in F6.3 side by side, one blank after the global one.
            auto cc = [&](int j) {
                // c = V(i,j)/√(V(i,i)V(j,j)), and 0 when that product is not positive. V(i,i) = 4,
                // V(j,j) = 9 and V(i,j) = 3 give 0.500.
                double d = V(i, i) * V(j, j);
                double c = d > 0.0 ? V(i, j) / std::sqrt(d) : 0.0;
                return ffield(c, 6, 3);
            };
            for (int j = 0; j < std::min(npar, per); ++j) l += cc(j);
            line(l);
            // Rows past the 16th continue in blocks of 16 up to the diagonal. Row 20 gets one more
            // line with columns 16 to 20. The 19 blanks line it up under the first row's prefix.
            if (i >= per) {
                // Continuation lines up to the diagonal.
                for (int j0 = per; j0 <= i; j0 += per) {
                    std::string c(19, ' ');
                    for (int j = j0; j < std::min(i + 1, j0 + per); ++j) c += cc(j);
                    line(c);
                }
            }
        }
        if (isw2 < 3) line(std::string(" ") + stat[isw2]);
    }
}

void Session::Engine::echo_command(long number, const Command& c) {
    line(" **********");
    // The first line's prefix is 12 characters plus the word, so the continuation lines, indented
    // by 12 + word size, put their arguments under the first argument. Each line holds four
    // arguments.
    std::string l = " **" + ifield(number, 5) + " **" + c.word + " ";
    size_t n = c.args.size();
    for (size_t i = 0; i < std::min<size_t>(n, 4); ++i) l += gfield(c.args[i], 12, 4);
    line(rtrim_copy(l));
    for (size_t i = 4; i < n; i += 4) {
        std::string m(12 + c.word.size(), ' ');
        for (size_t j = i; j < std::min(n, i + 4); ++j) m += gfield(c.args[j], 12, 4);
        line(rtrim_copy(m));
    }
    line(" **********");
}

void Session::Engine::show_minos_table() {
    // A nonzero erp or ern counts, and that includes UNDEFI left by a limit.
    bool any = false;
    for (int k = 1; k <= MAXEXT; ++k)
        if (p[k].erp != 0.0 || p[k].ern != 0.0) any = true;
    if (!any) {
        line(" THERE ARE NO MINOS ERRORS CURRENTLY VALID.");
        return;
    }
    prin(4, amin);
}

// The eigenvalues are printed six to a line after a 7-blank indent. A last partial line is printed
// only if it holds something beyond the indent.
void Session::Engine::eigen_print(const Eigen::VectorXd& ev) {
    line(" EIGENVALUES OF SECOND-DERIVATIVE MATRIX:");
    std::string l = "       ";
    for (int i = 0; i < ev.size(); ++i) {
        l += " " + efield(ev(i), 11, 4);
        if ((i + 1) % 6 == 0) {
            line(l);
            l = "       ";
        }
    }
    if (l.size() > 7) line(l);
}

}  // namespace korva::minuit
