// TopDrawer plot files of the signals.
#include "signal/formats/topdraw.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "common/fmt.h"
#include "common/listread.h"
#include "common/frame.h"
#include "common/held.h"
#include "signal/formats/sigfile.h"

namespace korva {

namespace {

// Truncates or blank-fills s to exactly w characters.
std::string pad(std::string s, size_t w) {
    s.resize(w, ' ');
    return s;
}

// Appends one record and its newline.
void rec(std::string& t, const std::string& line) {
    t += line;
    t += '\n';
}

// One page header; returns the first offset of the page's curves.  The
// g(r) program's header has neither the font nor the label-size line and
// places its titles differently.  fname: the name the file is opened under.
template <class Cfg>
float plotin(std::string& t, const std::string& fname, int kind, float lastk, float offset) {
    // The float-to-int conversion truncates: a last k of 12.4 gives an x limit of 13.
    const int m = static_cast<int>(1.0f + lastk);
    rec(t, listed({"SET MODE VECTOR"}));
    if constexpr (Cfg::plot_font) rec(t, listed({"SET FONT DUPLEX"}));
    rec(t, listed({"SET WINDOW X 2 12 Y 2 8.5"}));
    if constexpr (Cfg::plot_font) rec(t, listed({"SET LABEL SIZE 2.5"}));
    // A page head resets the offset by kind: 0.65 for kind 0, 0.55 for kind 2, 0.75 for kinds 3
    // and 4. Any other kind keeps the offset passed in, so its bands keep falling from page to
    // page.
    if (kind == 0) offset = 0.65f;
    else if (kind == 2) offset = 0.55f;
    else if (kind == 3 || kind == 4) offset = 0.75f;
    rec(t, listed({"SET LIMITS X 0 ", m, " Y ", "-.75 +.75"}));
    rec(t, listed({" 0. 0. "}));
    rec(t, listed({"PLOT"}));
    rec(t, listed({"SET LABELS OFF"}));
    rec(t, listed({"SET TICKS OFF"}));
    // plot_font selects the title layout: sizes and title position, and 19 rather than 18 blanks
    // before the case string. The file name is padded to 80 characters before and after nome, so
    // the title always holds 80 characters for it. None of the text depends on offset.
    if constexpr (Cfg::plot_font) {
        rec(t, " TITLE TOP SIZE 2. \"" + std::string(10, ' ') + "file" + std::string(3, ' ') +
                   pad(nome(pad(fname, 80)), 80) + "\"");
        rec(t, listed({"TITLE 6.5 1. SIZE 2.5 \"k1(4A515O20-11)\""}));
        rec(t, listed({"CASE" + std::string(19, ' ') + "\" U C CVUSVC  C \""}));
    } else {
        rec(t, " TITLE TOP \"" + std::string(10, ' ') + "file" + std::string(3, ' ') +
                   pad(nome(pad(fname, 80)), 80) + "\"");
        rec(t, listed({"TITLE 6.1 1.4 SIZE 2.5 \"k1(4A515O20-11)\""}));
        rec(t, listed({"CASE" + std::string(18, ' ') + "\" U C CVUSVC  C \""}));
    }
    return offset;
}

}  // namespace

// ']' is looked for only in the first 80 characters. Everything up to and including it is dropped
// and blanks restore the original length, so "[d]x" becomes "x" and three blanks. Without a ']'
// the name is returned unchanged.
std::string nome(const std::string& name) {
    const std::string head = name.substr(0, std::min<size_t>(name.size(), 80));
    const size_t b = head.find(']');
    if (b == std::string::npos) return name;
    std::string out = name.substr(b + 1);
    out.resize(name.size(), ' ');
    return out;
}

void curve_label(int kind, int order, const std::array<int, NAT_>& labels, const Lab4& lab4,
                 std::string& label, std::string& casestr) {
    label.assign(40, ' ');
    casestr.assign(40, ' ');
    if (kind == 4) {
        // An order outside 1..NG4KIND_ leaves both strings as 40 blanks.
        if (order >= 1 && order <= NG4KIND_) label = pad(lab4.lab[order - 1], 40);
        return;
    }
    if (kind == 0) {
        label = pad("3g42" + fmt_i(order, 1) + "30" + fmt_i(labels[0], 2) +
                        std::string(20, ' ') + "1",
                    40);
        casestr = pad("V VC CC" + std::string(22, ' ') + "C", 40);
        return;
    }
    // Path curves: written left to right, never beyond position 40.
    size_t p = 0;  // next free position, 0-based
    // Label and case characters are written side by side at the same position, and writing stops
    // at position 40.
    auto put = [&](const std::string& l, const std::string& c) {
        for (size_t i = 0; i < l.size() && p < 40; ++i, ++p) {
            label[p] = l[i];
            casestr[p] = c[i];
        }
    };
    put("3C42", "VGVC");
    if (order <= 9) put(fmt_i(order, 1) + "3F0", " CCC");
    else put(fmt_i(order, 2) + "30F0", "  CUCC");
    // A path of order m has m + 1 atoms, limited to NAT_. Labels above 99 are skipped without a
    // trace.
    const int natoms = std::clamp(order + 1, 0, NAT_);
    for (int a = 0; a < natoms; ++a) {
        const int v = labels[a];
        if (v <= 9) put(fmt_i(v, 1) + "-", "  ");
        else if (v <= 99) put(fmt_i(v, 2) + "-", "   ");
    }
    // Replaces the last written character, the final '-', with '1'. Order 2 with labels 1, 3, 1
    // gives "3C4223F01-3-11". p is at least 4 here because "3C42" is always written first.
    label[p - 1] = '1';
    casestr[p - 1] = 'C';
}

// The name is cut or padded to 40 characters, then its trailing blanks are removed.
std::string plot_file_name(const std::string& name) { return rtrim(pad(name, 40)); }

template <class Cfg>
std::vector<std::function<void(std::string&)>> totplot_pieces(
    const std::string& fname, int ncurves, int kind, int npi,
    const std::array<float, Cfg::NPI>& aki, const std::array<float, Cfg::NPI>* curves,
    const int* order, const std::array<int, NAT_>* labels, const Lab4& lab4) {
    constexpr int kNPI = Cfg::NPI;
    npi = std::clamp(npi, 1, kNPI);
    const float lastk = aki[npi - 1];
    // xlab lies three quarters of the way along the k range: with k from 2 to 14 it is 11.
    const float xlab = 0.75f * (lastk - aki[0]) + aki[0];
    // The band offset of every curve and whether a page head comes before
    // it, settled in curve order (a page head resets the offset by kind).
    std::vector<std::function<void(std::string&)>> pieces;
    pieces.reserve(static_cast<std::size_t>(std::max(ncurves, 0)) + 1);
    float offset = 0.0f;  // the first page starts from 0
    {
        std::string head;
        // The head is rendered into a throwaway string only to get the page's starting offset.
        // Offsets are settled here in curve order so the pieces can later be formatted
        // independently.
        offset = plotin<Cfg>(head, fname, kind, lastk, offset);
    }
    if (ncurves <= 0)
        pieces.emplace_back([&fname, kind, lastk](std::string& t) {
            plotin<Cfg>(t, fname, kind, lastk, 0.0f);
        });
    int onpage = 0;
    for (int j = 0; j < ncurves; ++j) {
        bool new_page = false;
        float page_offset = offset;  // the offset a page head starts from
        if (onpage == 4) {
            new_page = true;
            std::string head;
            offset = plotin<Cfg>(head, fname, kind, lastk, offset);
            onpage = 1;
        } else {
            ++onpage;
        }
        // For Korva kind 2, the bands are 0.25, -0.05, -0.35 and -0.65. The fifth curve opens a
        // page whose head resets to 0.55, giving a band of 0.25 again.
        offset -= j == 0 ? Cfg::first_curve_drop : 0.3f;
        const float band = offset;
        // j, new_page, band and the other scalars are copied. fname, aki and lab4 are taken by
        // reference, and curves, order and labels are used through the captured pointers.
        pieces.emplace_back([=, &fname, &aki, &lab4](std::string& t) {
            // The head's text does not depend on its offset argument, so this matches the
            // discarded head rendered earlier.
            if (j == 0) plotin<Cfg>(t, fname, kind, lastk, 0.0f);
            if (new_page) {
                rec(t, listed({"NEW PLOT"}));
                plotin<Cfg>(t, fname, kind, lastk, page_offset);
            }
            // Room for the curve's head and its points (35 characters each).
            t.reserve(t.size() + 300 + 35 * static_cast<std::size_t>(npi));
            std::string label, casestr;
            curve_label(kind, order[j], labels[j], lab4, label, casestr);
            // The band shifts the y window: a band of 0.25 gives limits -1.0 and 0.5.
            rec(t, listed({"SET LIMITS  Y ", -0.75f - band, 0.75f - band}));
            // Read free-format: a position past 99.99 is written whole.
            rec(t, " TITLE " + fmt_f_kept(xlab, 5, 2) + " " + fmt_f(0.0, 5, 2) +
                       " DATA SIZE 2.8 \"" + label + "\"");
            rec(t, " CASE \"" + casestr + "\"");
            for (int i = 0; i < npi; ++i)
                if (curves[j][i] != 0.0f) rec(t, listed({aki[i], curves[j][i]}));
            rec(t, listed({"JOIN"}));
        });
    }
    return pieces;
}

template <class Cfg>
void totplot_text(const std::string& fname, int ncurves, int kind, int npi,
                  const std::array<float, Cfg::NPI>& aki, const std::array<float, Cfg::NPI>* curves,
                  const int* order, const std::array<int, NAT_>* labels, const Lab4& lab4,
                  std::string& t) {
    // Running the pieces in order on one string gives the text the pieces would give if formatted
    // apart and joined.
    for (const auto& piece :
         totplot_pieces<Cfg>(fname, ncurves, kind, npi, aki, curves, order, labels, lab4))
        piece(t);
}

template <class Cfg>
void totplot_write(const std::string& name, const std::string& text, int ncurves) {
    OutFile f;
    // Only Korva's configuration prints the opening message and passes the create and overwrite
    // messages; the other opens silently. Both print the closing "PLOT DONE" line.
    if constexpr (Cfg::plot_font) {
        print_listed({" >>> Opening output file " + pad(name, 40)});
        f = open_output(plot_file_name(name), kCreatingNewFile, kOverwritingPrevious);
    } else {
        f = open_output_silent(plot_file_name(name));
    }
    write_records(f, text);
    f.close();
    print_listed({"  Xn", ncurves, "   PLOT DONE"});
}

template <class Cfg>
void totplot(const std::string& name, int ncurves, int kind, int npi,
             const std::array<float, Cfg::NPI>& aki, const std::array<float, Cfg::NPI>* curves,
             const int* order, const std::array<int, NAT_>* labels, const Lab4& lab4) {
    std::string t;
    // The title is built from plot_file_name(name), the same name totplot_write opens.
    totplot_text<Cfg>(plot_file_name(name), ncurves, kind, npi, aki, curves, order, labels, lab4,
                      t);
    totplot_write<Cfg>(name, t, ncurves);
}

#define KORVA_TOTPLOT_FOR(C)                                                              \
    template void totplot_text<C>(const std::string&, int, int, int,                      \
                                  const std::array<float, C::NPI>&,                       \
                                  const std::array<float, C::NPI>*, const int*,           \
                                  const std::array<int, NAT_>*, const Lab4&, std::string&); \
    template void totplot_write<C>(const std::string&, const std::string&, int);          \
    template std::vector<std::function<void(std::string&)>> totplot_pieces<C>(            \
        const std::string&, int, int, int, const std::array<float, C::NPI>&,              \
        const std::array<float, C::NPI>*, const int*, const std::array<int, NAT_>*,       \
        const Lab4&);
KORVA_TOTPLOT_FOR(KorvaCfg)
KORVA_TOTPLOT_FOR(DunevCfg)
#undef KORVA_TOTPLOT_FOR
template void totplot<KorvaCfg>(const std::string&, int, int, int,
                                const std::array<float, KorvaCfg::NPI>&,
                                const std::array<float, KorvaCfg::NPI>*, const int*,
                                const std::array<int, NAT_>*, const Lab4&);
template void totplot<DunevCfg>(const std::string&, int, int, int,
                                const std::array<float, DunevCfg::NPI>&,
                                const std::array<float, DunevCfg::NPI>*, const int*,
                                const std::array<int, NAT_>*, const Lab4&);

}  // namespace korva
