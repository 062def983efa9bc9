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

// Everything one final call writes, made and checked before the first file
// is opened: a stop leaves every file of an earlier run as it was.
struct Solba::FinalText {
    std::vector<std::string> notes;   // warnings, first on standard output
    std::vector<std::string> report;  // the results on standard output
    std::vector<std::string> out, grf, tai, sdk;
    std::vector<std::string> sdk_notes;  // the S(k) step's lines
};

void Solba::final_call(const double* x) {
    // Everything below (residual, labels, components, model, tail, S(k))
    // comes from this call's vector, the fitted one; the minimiser's last
    // evaluation may have been a displaced point (after HESSE).
    evaluate(x);
    refuse_unusable_width(x);
    memo_.forget_all();  // the rows are now filled over the whole grid

    FinalText t;
    korva::radial::FinalCheck check;
    final_model(t);
    final_results(x, t, check);
    grf_text(t.grf, check);
    tail_text(t.tai, check);
    sdk_text(t, check);
    check.stop_if_bad();

    // The four names again, all before the first is opened: one that has
    // become unusable during the fit leaves every file as it was.
    for (const std::string* o : {&out_.grf, &out_.tai, &out_.sdk, &out_.out}) korva::check_output(*o);
    open_kept(out_.fgrf, out_.grf);
    // The tail file is data for the reconstruction program, not a plot: it
    // holds one tail, that of the latest final call.
    if (out_.ftai.is_open() && out_.ftai.name() == out_.tai)
        start_again(out_.ftai);
    else
        open_kept(out_.ftai, out_.tai);
    open_kept(out_.fsdk, out_.sdk);
    open_kept(out_.fout, out_.out);

    for (const auto& l : t.notes) korva::print_line(l);
    for (const auto& l : t.report) korva::print_line(l);
    for (const auto& l : t.out) out_.fout.line(l);
    for (const auto& l : t.grf) out_.fgrf.line(l);
    for (const auto& l : t.tai) out_.ftai.line(l);
    for (const auto& l : t.sdk_notes) korva::print_line(l);
    for (const auto& l : t.sdk) out_.fsdk.line(l);
}

void Solba::refuse_unusable_width(const double* x) const {
    // The widths evaluate() refuses, and one beyond single precision, which
    // no shape can draw: the fit ended on a vector that has no model.
    for (int j = 0; j < pk_.npeak; ++j) {
        const float s2 = static_cast<float>(x[pk_.ng[j] - 1]);
        if (pk_.s0[j] != 0.0f && !korva::radial::width_usable(s2))
            korva::radial::width_stop(j + 1, s2, "sigma**2", pk_.ng[j], {}, korva::radial::kNoFileWritten);
    }
}

void Solba::final_model(FinalText& t) {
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
            t.notes.push_back("  *** WARNING! peak n. " + std::to_string(j + 1) +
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
}

void Solba::final_results(const double* x, FinalText& t, korva::radial::FinalCheck& c) {
    auto X = [x](int k) { return x[k - 1]; };
    using korva::radial::kept;
    // Peak table and sum rules, on standard output and in the summary.
    std::vector<std::string> table;
    table.push_back(L({"  Number of short range peaks = ", pk_.npeak}));
    table.push_back(L({"       N         R        sigma**2     beta "}));
    float cn = 0.0f, m2 = 0.0f;
    for (int j = 0; j < pk_.npeak; ++j) {
        const double a = c(X(pk_.na[j]), "a peak's N"), r = c(X(pk_.nx[j]), "a peak's R");
        const double s2 = c(X(pk_.ng[j]), "a peak's sigma**2"), b = c(X(pk_.nq[j]), "a peak's beta");
        table.push_back(" " + kept(a, 10, 4) + "  " + kept(r, 10, 5) + "  " + kept(s2, 9, 5) + "  " +
                        kept(b, 8, 4));
        // The sums are single precision: a peak the fit has pushed so far
        // (a limit of 1e30 on its position) that its terms overflow would
        // print an infinity; it is left out of the sums instead, with a word.
        const double m2_term = a * (r * r + s2);
        if (!korva::fits_float(static_cast<double>(cn) + a) ||
            !korva::fits_float(static_cast<double>(m2) + m2_term)) {
            t.notes.push_back("  *** WARNING! peak n. " + std::to_string(j + 1) +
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

    const int n = data_.n;
    const int used = win_.jmax >= win_.jmin ? win_.jmax - win_.jmin + 1 : 0;
    t.report.push_back(L({"ERRORE=", c(model_.scaz, "the residual")}));
    t.report.push_back(L({"N. PUNTI", n, "   PUNTI USATI", used}));
    t.report.push_back(" ");
    t.report.push_back(L({"             FITTING RESULTS                 "}));
    t.report.push_back(L({" =========================================== "}));
    for (const auto& l : table) t.report.push_back(l);
    t.report.push_back(" ");

    auto& fo = t.out;
    fo.push_back(L({" =========================================== "}));
    fo.push_back(L({"          SOLBA program: FITTING RESULTS     "}));
    fo.push_back(L({"   >>> Input file: ", korva::padded(data_.file, 80)}));
    fo.push_back(L({"   >>> Output files: "}));
    fo.push_back(L({"   >>> g(r) decomposition ->  ", out_.grf}));
    fo.push_back(L({"   >>> g(r) tail          ->  ", out_.tai}));
    fo.push_back(L({"   >>> S(k)               ->  ", out_.sdk}));
    fo.push_back(L({" =========================================== "}));
    for (const auto& l : table) fo.push_back(l);
}

void Solba::tail_text(std::vector<std::string>& f, korva::radial::FinalCheck& c) {
    // The tail: the data above the highest point where the model exceeds them.
    const int n = data_.n;
    bool negative = false;
    for (int i = n - 1; i >= 0; --i) {
        const float d = data_.p[i] - model_.q[i];
        if (d < 0.0f) negative = true;
        model_.t[i] = negative ? 0.0f : d;
    }
    for (int i = 0; i < n; ++i) f.push_back(L({data_.x[i], c(model_.t[i], "the tail")}));
}

void Solba::grf_text(std::vector<std::string>& f, korva::radial::FinalCheck& c) const {
    using korva::radial::kept;
    const int n = data_.n;
    auto in_plot = [this](float r) { return r >= win_.rpmin && r <= win_.rpmax; };
    // Plot limits.
    float lo = 0.0f, hi = 0.0f;
    bool any = false;
    for (int i = 0; i < n; ++i) {
        const float r = data_.x[i];
        if (!in_plot(r)) continue;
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

    if (out_.nfinal >= 2) f.push_back(L({"NEW PLOT"}));
    f.push_back(L({"SET MODE VECTOR"}));
    f.push_back(L({"SET FONT DUPLEX"}));
    f.push_back(L({"SET WINDOW X 2 11.8 Y 1.5 9.7"}));
    f.push_back(L({"TITLE 6.5 .5 SIZE 2.5 \"R(4A503O11)\""}));
    f.push_back(L({"CASE                  \"  C CCUSUC \""}));
    f.push_back(L({"TITLE 1. 5.  SIZE 3.0 ANGLE 90 \"g(R)\""}));
    f.push_back(L({"SET LIMITS Y ", c(ymin, "the plot's lower limit"), c(ymax, "the plot's upper limit")}));
    f.push_back(korva::format("(1X,'TITLE 9.5 9.2 SIZE 1.8 \"ERR=',G8.3,'\"')", {model_.scaz}));
    for (int j = 0; j < pk_.npeak; ++j) {
        if (!(pk_.s0[j] > 0.0f)) continue;
        f.push_back(korva::format("(1X,'TITLE \"S203=',G9.4,'\"')", {c(pk_.s0[j], "a peak's N")}));
        f.push_back(" CASE \"GC C " + std::string(9, ' ') + "\"");
        f.push_back(" TITLE \"S021=" + kept(c(pk_.si[j] * pk_.si[j], "a peak's sigma**2"), 8, 3) + "\"");
        f.push_back(" CASE \"GC C " + std::string(9, ' ') + "\"");
        f.push_back(" TITLE \"R =" + kept(c(pk_.er[j], "a peak's R"), 9, 2) + "\"");
        f.push_back(" CASE \"  " + std::string(9, ' ') + "\"");
        f.push_back(" TITLE \"B =" + kept(c(pk_.qu[j], "a peak's beta"), 9, 3) + "\"");
        f.push_back(" CASE \"H  " + std::string(9, ' ') + "\"");
    }
    f.push_back(L({"SET SYMBOL 2P SIZE 1."}));
    for (int i = 0; i < n; ++i)
        if (in_plot(data_.x[i])) f.push_back(L({data_.x[i], data_.p[i]}));
    f.push_back(L({"PLOT"}));
    f.push_back(L({"SET SYMBOL"}));
    for (int i = 0; i < n; ++i)
        if (data_.x[i] >= win_.rmin && data_.x[i] <= win_.rmax)
            f.push_back(L({data_.x[i], c(model_.q[i], "the model")}));
    f.push_back(L({"JOIN "}));
    f.push_back(L({"SET SYMBOL 1P SIZE 1."}));
    for (int i = 0; i < n; ++i)
        if (in_plot(data_.x[i])) f.push_back(L({data_.x[i], c(data_.p[i] - model_.q[i], "the data less the model")}));
    f.push_back(L({"PLOT"}));
    f.push_back(L({"SET SYMBOL"}));
    for (int j = 0; j < pk_.npeak; ++j) {
        if (!(pk_.s0[j] > 0.0f)) continue;
        for (int i = 0; i < n; ++i)
            if (in_plot(data_.x[i])) f.push_back(L({data_.x[i], c(model_.yl[j][i], "a peak's values")}));
        f.push_back(L({"join dashes"}));
    }
}

void Solba::sdk_text(FinalText& t, korva::radial::FinalCheck& c) const {
    t.sdk_notes.push_back(L({" >> COMPUTING S(k) "}));
    float sd[korva::radial::kNk], sm[korva::radial::kNk];
    const float r0 = korva::radial::structure_factor(data_.x.data(), data_.p.data(), data_.n, rho_, sd);
    t.sdk_notes.push_back(L({">> adding tail r = 0 -", r0}));
    korva::radial::structure_factor(data_.x.data(), model_.q.data(), data_.n, rho_, sm);
    auto& f = t.sdk;
    f.push_back(L({"SET MODE VECTOR"}));
    f.push_back(L({"SET FONT DUPLEX"}));
    f.push_back(L({"SET WINDOW X 2 11.8 Y 1.5 9.7"}));
    f.push_back(L({"TITLE 6.5 .5 SIZE 2.5 \"k(4A503O110-11)\""}));
    f.push_back(L({"CASE                  \"  C CCUSUCC  C \""}));
    f.push_back(L({"TITLE 1. 5.  SIZE 3.0 ANGLE 90 \"S(k)\""}));
    for (int j = 1; j <= korva::radial::kNk; ++j) f.push_back(L({korva::radial::k_of(j), sd[j - 1]}));
    f.push_back(L({"JOIN "}));
    for (int j = 1; j <= korva::radial::kNk; ++j)
        f.push_back(L({korva::radial::k_of(j), c(sm[j - 1], "the model's S(k)")}));
    f.push_back(L({"JOIN DASHES"}));
}

}  // namespace korva::solba
