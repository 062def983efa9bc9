// SOLBA's final call: the model on the whole grid, the peak table and sum
// rules, the decomposition plot, the tail file, S(k) and the summary file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/checked.h"
#include "common/deck.h"
#include "common/fmt.h"
#include "radial/frame/radial_io.h"
#include "radial/solba/solba.h"

namespace korva::solba {

namespace {
using korva::say;
std::string L(std::initializer_list<korva::FVal> items) { return korva::listed(items); }

void open_kept(korva::OutFile& f, const std::string& name) {
    if (f.is_open() && f.name() == name) return;  // later output follows the earlier
    f = korva::radial::open_announced(name);
}

// Empties a file this run has open, so that what follows replaces it.  A
// device under the name (/dev/null, a terminal) has nothing to empty: what
// follows goes to it as to any output.
void start_again(korva::OutFile& f) {
    f.flush();
    std::FILE* s = f.get();
    struct stat st {};
    if (f.failed() || ::fstat(::fileno(s), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (std::fseek(s, 0, SEEK_SET) != 0 || ::ftruncate(::fileno(s), 0) != 0)
        korva::error_stop("  *** ERROR! cannot rewrite " + f.name() + ": " + std::strerror(errno));
}
}  // namespace

void Solba::final_call(const double* x) {
    auto X = [x](int k) { return x[k - 1]; };
    open_kept(out_.fgrf, out_.grf);
    // The tail file is data for the reconstruction program, not a plot: it
    // holds one tail, that of the latest final call.
    if (out_.ftai.is_open() && out_.ftai.name() == out_.tai)
        start_again(out_.ftai);
    else
        open_kept(out_.ftai, out_.tai);
    open_kept(out_.fsdk, out_.sdk);
    open_kept(out_.fout, out_.out);

    // Everything below (residual, labels, components, model, tail, S(k))
    // comes from this call's vector, the fitted one; the minimiser's last
    // evaluation may have been a displaced point (after HESSE).
    evaluate(x);
    memo_.forget_all();  // the rows are now filled over the whole grid

    const int n = data_.n;
    for (int i = 0; i < n; ++i) model_.q[i] = 0.0f;
    for (int j = 0; j < pk_.npeak; ++j) {
        if (pk_.s0[j] == 0.0f || !(pk_.si[j] > 0.0f)) {
            for (int i = 0; i < n; ++i) model_.yl[j][i] = 0.0f;
            continue;
        }
        shape(j, 1, n);
        bool finite = true;
        for (int i = 0; i < n; ++i) finite = finite && std::isfinite(model_.y[i]);
        if (!finite) {
            // Never a NaN or an infinity in a file: such a peak is left out.
            korva::print_line("  *** WARNING! peak n. " + std::to_string(j + 1) +
                              " has no finite values with its last parameters: it is left out of the files");
            for (int i = 0; i < n; ++i) model_.yl[j][i] = 0.0f;
            continue;
        }
        for (int i = 0; i < n; ++i) {
            model_.yl[j][i] = model_.y[i];
            model_.q[i] += model_.y[i];
        }
    }
    if (ext_.on)
        for (int i = 0; i < n; ++i) model_.q[i] += ext_.ei[i];
    ++out_.nfinal;

    // Peak table and sum rules, on standard output and in the summary.
    std::vector<std::string> table;
    table.push_back(L({"  Number of short range peaks = ", pk_.npeak}));
    table.push_back(L({"       N         R        sigma**2     beta "}));
    float cn = 0.0f, m2 = 0.0f;
    for (int j = 0; j < pk_.npeak; ++j) {
        const double a = X(pk_.na[j]), r = X(pk_.nx[j]), s2 = X(pk_.ng[j]), b = X(pk_.nq[j]);
        table.push_back(korva::format("(1X,F10.4,2X,F10.5,2X,F9.5,2X,F8.4)", {a, r, s2, b}));
        // The sums are single precision: a peak the fit has pushed so far
        // (a limit of 1e30 on its position) that its terms overflow would
        // print an infinity; it is left out of the sums instead, with a word.
        const double m2_term = a * (r * r + s2);
        if (!korva::fits_float(static_cast<double>(cn) + a) ||
            !korva::fits_float(static_cast<double>(m2) + m2_term)) {
            korva::print_line("  *** WARNING! peak n. " + std::to_string(j + 1) +
                              " is beyond single precision in the sum rules: it is left out of them");
            continue;
        }
        cn += static_cast<float>(a);
        m2 += static_cast<float>(m2_term);
    }
    table.push_back(L({" =========================================== "}));
    table.push_back(L({" SUM RULE CONSTRAINTS FOR g(r)"}));
    table.push_back(L({" NUMBER OF ISOLATED PEAKS =  ", pk_.npeak}));
    table.push_back(L({" TOTAL COORDINATION NUMBER = ", cn}));
    table.push_back(L({" TOTAL SECOND MOMENT       = ", m2}));
    table.push_back(L({" =========================================== "}));

    const int used = win_.jmax >= win_.jmin ? win_.jmax - win_.jmin + 1 : 0;
    say({"ERRORE=", model_.scaz});
    say({"N. PUNTI", n, "   PUNTI USATI", used});
    korva::print_line(" ");
    say({"             FITTING RESULTS                 "});
    say({" =========================================== "});
    for (const auto& l : table) korva::print_line(l);
    korva::print_line(" ");

    auto& fo = out_.fout;
    fo.line(L({" =========================================== "}));
    fo.line(L({"          SOLBA program: FITTING RESULTS     "}));
    fo.line(L({"   >>> Input file: ", korva::padded(data_.file, 80)}));
    fo.line(L({"   >>> Output files: "}));
    fo.line(L({"   >>> g(r) decomposition ->  ", out_.grf}));
    fo.line(L({"   >>> g(r) tail          ->  ", out_.tai}));
    fo.line(L({"   >>> S(k)               ->  ", out_.sdk}));
    fo.line(L({" =========================================== "}));
    for (const auto& l : table) fo.line(l);

    // Plot limits.
    float lo = 0.0f, hi = 0.0f;
    bool any = false;
    for (int i = 0; i < n; ++i) {
        const float r = data_.x[i];
        if (r < win_.rpmin || r > win_.rpmax) continue;
        any = true;
        lo = std::min(lo, data_.p[i]);
        hi = std::max(hi, data_.p[i]);
        if (r >= win_.rmin && r <= win_.rmax) {
            lo = std::min(lo, model_.q[i]);
            hi = std::max(hi, model_.q[i]);
        }
    }
    const float ymin = any ? 1.1f * lo : 0.0f;
    const float ymax = korva::radial::ladder_top(hi);
    write_grf(ymin, ymax);

    // The tail: the data above the highest point where the model exceeds them.
    bool negative = false;
    for (int i = n - 1; i >= 0; --i) {
        const float d = data_.p[i] - model_.q[i];
        if (d < 0.0f) negative = true;
        model_.t[i] = negative ? 0.0f : d;
    }
    for (int i = 0; i < n; ++i) out_.ftai.line(L({data_.x[i], model_.t[i]}));

    write_sdk();
}

void Solba::write_grf(float ymin, float ymax) {
    auto& f = out_.fgrf;
    const int n = data_.n;
    auto in_plot = [this](float r) { return r >= win_.rpmin && r <= win_.rpmax; };
    if (out_.nfinal >= 2) f.line(L({"NEW PLOT"}));
    f.line(L({"SET MODE VECTOR"}));
    f.line(L({"SET FONT DUPLEX"}));
    f.line(L({"SET WINDOW X 2 11.8 Y 1.5 9.7"}));
    f.line(L({"TITLE 6.5 .5 SIZE 2.5 \"R(4A503O11)\""}));
    f.line(L({"CASE                  \"  C CCUSUC \""}));
    f.line(L({"TITLE 1. 5.  SIZE 3.0 ANGLE 90 \"g(R)\""}));
    f.line(L({"SET LIMITS Y ", ymin, ymax}));
    f.line(korva::format("(1X,'TITLE 9.5 9.2 SIZE 1.8 \"ERR=',G8.3,'\"')", {model_.scaz}));
    for (int j = 0; j < pk_.npeak; ++j) {
        if (!(pk_.s0[j] > 0.0f)) continue;
        f.line(korva::format(
            "(1X,'TITLE \"S203=',G9.4,'\"',/,1X,'CASE \"GC C ',9X,'\"',/  ,1X,'TITLE \"S021=',F8.3,'\"',/,"
            "1X,'CASE \"GC C ',9X,'\"',/           ,1X,'TITLE \"R =',F9.2,'\"',/,1X,'CASE \"  ',9X,'\"',/"
            "                ,1X,'TITLE \"B =',F9.3,'\"',/,1X,'CASE \"H  ',9X,'\"')",
            {pk_.s0[j], pk_.si[j] * pk_.si[j], pk_.er[j], pk_.qu[j]}));
    }
    f.line(L({"SET SYMBOL 2P SIZE 1."}));
    for (int i = 0; i < n; ++i)
        if (in_plot(data_.x[i])) f.line(L({data_.x[i], data_.p[i]}));
    f.line(L({"PLOT"}));
    f.line(L({"SET SYMBOL"}));
    for (int i = 0; i < n; ++i)
        if (data_.x[i] >= win_.rmin && data_.x[i] <= win_.rmax) f.line(L({data_.x[i], model_.q[i]}));
    f.line(L({"JOIN "}));
    f.line(L({"SET SYMBOL 1P SIZE 1."}));
    for (int i = 0; i < n; ++i)
        if (in_plot(data_.x[i])) f.line(L({data_.x[i], data_.p[i] - model_.q[i]}));
    f.line(L({"PLOT"}));
    f.line(L({"SET SYMBOL"}));
    for (int j = 0; j < pk_.npeak; ++j) {
        if (!(pk_.s0[j] > 0.0f)) continue;
        for (int i = 0; i < n; ++i)
            if (in_plot(data_.x[i])) f.line(L({data_.x[i], model_.yl[j][i]}));
        f.line(L({"join dashes"}));
    }
}

void Solba::write_sdk() {
    say({" >> COMPUTING S(k) "});
    float sd[korva::radial::kNk], sm[korva::radial::kNk];
    const float r0 = korva::radial::structure_factor(data_.x.data(), data_.p.data(), data_.n, rho_, sd);
    say({">> adding tail r = 0 -", r0});
    korva::radial::structure_factor(data_.x.data(), model_.q.data(), data_.n, rho_, sm);
    auto& f = out_.fsdk;
    f.line(L({"SET MODE VECTOR"}));
    f.line(L({"SET FONT DUPLEX"}));
    f.line(L({"SET WINDOW X 2 11.8 Y 1.5 9.7"}));
    f.line(L({"TITLE 6.5 .5 SIZE 2.5 \"k(4A503O110-11)\""}));
    f.line(L({"CASE                  \"  C CCUSUCC  C \""}));
    f.line(L({"TITLE 1. 5.  SIZE 3.0 ANGLE 90 \"S(k)\""}));
    for (int j = 1; j <= korva::radial::kNk; ++j) f.line(L({korva::radial::k_of(j), sd[j - 1]}));
    f.line(L({"JOIN "}));
    for (int j = 1; j <= korva::radial::kNk; ++j) f.line(L({korva::radial::k_of(j), sm[j - 1]}));
    f.line(L({"JOIN DASHES"}));
}

}  // namespace korva::solba
