// bertz: plans an X-ray absorption measurement from the sample's chemical
// formula: the measurable edges, the optimal sample at each, and an
// absorption scan of a sample of given thickness.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sample/bertz/bertz.h"
#include "common/cards.h"
#include "common/checked.h"
#include "common/deck.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/listread.h"

using namespace korva;
using namespace korva::bertz;

namespace {

// Every edge of a 20-entry formula fits: nothing is ever dropped.
constexpr int NED_ = NEL_ * 4;

// bertz's wording: a card that cannot be read, whatever the reason, named
// alone; the deck ending before a text card said so.  Reals read are checked
// finite.
std::string deck_wording(const DeckError& e) {
    if (e.fault == DeckFault::TextEnd) return " !!! ERROR: the deck ends before the " + std::string(e.card);
    return " !!! ERROR: cannot read the " + std::string(e.card);
}

constexpr DeckStyle kDeck{&deck_wording, DeckStyle::NonfiniteToken::AsUnreadable, true};

// bertz's deck: the cards of the bound run, worded bertz's way.
Deck deck() { return Deck(cards(), kDeck); }

// A value typed on a 40-character card when its first five columns are not
// all blank, else the default.
float value_or(const std::string& card, float def, const char* what) {
    if (card.substr(0, 5).find_first_not_of(' ') == std::string::npos) return def;
    std::istringstream in(card);
    CardReader src(in);
    float x = 0;
    Deck(src, kDeck).card(what, x);
    return x;
}

// An energy in eV for a message: one decimal, no leading blanks.
std::string ev(double e) {
    const std::string t = fmt_f(e, 48, 1);
    return t.substr(t.find_first_not_of(' '));
}

// A scan energy in the list-directed field of a single-precision real (16
// columns, 9 significant digits), from its double value: the rows keep
// their layout and carry the energy asked for, also where single precision
// cannot hold it (7000.0001 eV).  Outside the fixed-point range the field
// of the value in single precision.
std::string listed_energy(double e) {
    const std::string field = listed_real(e, true);
    return field.find('E') == std::string::npos ? field : listed_real(static_cast<float>(e));
}

// The highest photon energy of the McMaster fits, eV.
constexpr double kMaxScanEv = 1.0e6;

// The absorption scan: Emin, Emax and step (eV) as typed, read in double
// precision, and the number of points.  Each energy is formed from the start
// and its point number, so a long or fine scan carries the energies asked for
// (an energy summed step by step in single precision drifts, and stalls
// where the step is below the precision of the energy).
struct Scan {
    double first = 0, last = 0, step = 0;
    long points = 0;
    double energy(long i) const { return first + static_cast<double>(i) * step; }
};

// The scan card.  Error stops: a value beyond single precision, a step of
// 0, an energy that is not a photon energy, too many points.
Scan scan_card() {
    Scan s;
    {
        const Deck d = deck();
        d.items("scan energies") >> s.first >> s.last >> s.step;
        for (double v : {s.first, s.last, s.step})
            if (!fits_float(v)) d.fail(DeckFault::Unreadable, "scan energies");
    }
    if (s.step == 0) error_stop(" !!! ERROR: the scan step may not be 0");
    // Every point lies between the two typed energies.
    if (!(s.first > 0 && s.last > 0))
        error_stop(" !!! ERROR: the scan runs from " + ev(s.first) + " to " + ev(s.last) +
                   " eV: the photon energies of a scan must be above 0 eV");
    // The McMaster fits hold from 1 keV to 1 MeV: beyond 1 MeV they give
    // numbers without meaning (a cross-section that grows without bound).
    if (s.first > kMaxScanEv || s.last > kMaxScanEv)
        error_stop(" !!! ERROR: the scan runs from " + ev(s.first) + " to " + ev(s.last) +
                   " eV: the McMaster cross-sections are fitted from 1 keV to 1 MeV, so no scan energy may exceed " +
                   ev(kMaxScanEv) + " eV");
    if ((s.step > 0 && s.first > s.last) || (s.step < 0 && s.first < s.last)) return s;
    // The integer part of (Emax - Emin) / step, a step count that the
    // division misses by a rounding error (1.9999999999999998 for 2) not
    // lost.
    const double ratio = (s.last - s.first) / s.step;
    const auto n = to_int_checked(std::floor(ratio + 1e-9 * (1.0 + ratio)), 0, 10000000);
    if (!n) error_stop(" !!! ERROR: too many scan points (at most 10000001)");
    s.points = *n + 1;
    return s;
}

// The densities a sample can have, g/cm**3: from a thin gas (a few pascal of
// a heavy gas is about 1E-7) to well beyond the densest solid (osmium, 22.6).
// Inside these the sample thickness, which goes as 1/density, and the
// absorption, which goes as the density, stay far inside single precision;
// a density of 1E-45 would make the thickness infinite, one of 3E38 the
// absorption.
constexpr float kDensityMin = 1e-9f;
constexpr float kDensityMax = 1000.0f;

// A limit for a message, in its shortest form (1e-09, 1000).
std::string printed_g(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// A single-precision value as the deck gave it, for a message.
std::string shown(float v) {
    const std::string t = listed_real(v);
    const std::size_t a = t.find_first_not_of(' ');
    return t.substr(a, t.find_last_not_of(' ') - a + 1);
}

void check_density(float rho) {
    if (rho < kDensityMin || rho > kDensityMax)
        error_stop(" !!! ERROR: the density " + shown(rho) + " g/cm**3 is outside the densities of samples (" +
                   printed_g(kDensityMin) + " to " + printed_g(kDensityMax) + " g/cm**3)");
}

struct Edge {
    std::string sym, name;
    int z;
    float e, sm, sp;
};

std::string trimmed(const std::string& sym) { return sym[0] == ' ' ? sym.substr(1) : sym; }

const char* const kEdgeNames[4] = {" K", "L1", "L2", "L3"};

// Edge k (1..4) of element z is in the table: between 4000 and 75000 eV.
bool measurable(int z, int k) {
    const float ee = eedge(z, k);
    return ee > 4000.0f && ee < 75000.0f;
}

// The plot file of an edge: the formula word, the element and the edge.
std::string sample_file(const std::string& word, const std::string& sym, const std::string& edge) {
    return word + "_" + trimmed(sym) + (edge == " K" ? "-K.sam" : "-" + edge + ".sam");
}

// Every file the run can write, checked against its inputs (the deck, when
// it is a file) as soon as the formula fixes their names: a clash stops the
// run before any work.
void refuse_outputs_as_inputs(const Formula& f, const std::string& word) {
    bool edges = false;
    for (int i = 0; i < f.n; ++i)
        for (int k = 1; k <= 4; ++k)
            if (measurable(f.z[i], k)) {
                edges = true;
                check_output(sample_file(word, f.sym[i], kEdgeNames[k - 1]));
            }
    if (edges) {
        check_output("fort.16");
        check_output("fort.10");
    }
    check_output("fort.49");
}

// Mass attenuation of the compound (cm2/g) at a scan energy in eV; nothing
// when the compilation has no cross-section there for one of its elements,
// whose symbols are then added to `missing` (each once).  Every element is
// asked, so the compilation's message appears for each one without data.
std::optional<float> compound(const Formula& f, float e, float& last, std::vector<std::string>& missing) {
    float s = 0;
    bool ok = true;
    for (int j = 0; j < f.n; ++j) {
        const auto c = cross(f.z[j], e);
        if (!c) {
            ok = false;
            if (std::find(missing.begin(), missing.end(), trimmed(f.sym[j])) == missing.end())
                missing.push_back(trimmed(f.sym[j]));
            continue;
        }
        last = *c;
        s += f.frac[j] * *c;
    }
    if (!ok) return std::nullopt;
    return s;
}

// The same beside an edge of the table, where every element must have data:
// the first element without stops the run.
float compound_at_edge(const Formula& f, float e, float& last) {
    float s = 0;
    for (int j = 0; j < f.n; ++j) {
        const auto c = cross(f.z[j], e);
        if (!c)
            error_stop(" !!! ERROR: no cross-section of " + f.sym[j] + " at " + fmt_f(e, 10, 1) +
                       " eV in the McMaster compilation");
        last = *c;
        s += f.frac[j] * *c;
    }
    return s;
}

// The absorption scan, held for fort.49: it is written with the files of
// the edges once every line has been made and checked, so a stop on the way
// leaves no file.  An energy at which the compilation has no cross-section
// for an element (between the M and L3 edges of a light element, say) has
// no absorption to write: it is left out, the scan goes on, and one warning
// after it says which energies are missing.  `typed` is the thickness card
// (micron); `last` receives the cross-section returned last.
void hold_scan(const Formula& f, float rho, float typed, const Scan& scan, float& last, HeldOutput& f49) {
    f49.hold("fort.49");
    const float thick = typed / 10000.0f;
    const long npt = scan.points;
    long left_out = 0;
    double first_out = 0, last_out = 0;
    std::vector<std::string> missing;
    for (long i = 0; i < npt; ++i) {
        const double en = scan.energy(i);
        const auto s = compound(f, static_cast<float>(en), last, missing);
        if (!s) {
            if (left_out++ == 0) first_out = en;
            last_out = en;
            continue;
        }
        const float mu = rho * *s;
        if (!std::isfinite(mu * thick))
            error_stop(" !!! ERROR: the thickness " + shown(typed) + " micron makes the absorption mu*d at " +
                       ev(en) + " eV beyond single precision");
        f49.line(" " + listed_energy(en) + listed({mu * thick, mu}));
    }
    if (left_out > 0) {
        std::string who;
        for (const std::string& m : missing) who += (who.empty() ? "" : ", ") + m;
        const std::string where = left_out == 1 ? "at " + ev(first_out) + " eV"
                                                : "the first at " + ev(first_out) + " eV, the last at " +
                                                      ev(last_out) + " eV";
        if (left_out == npt)
            error_stop(" !!! ERROR: the McMaster compilation has no cross-section of " + who +
                       " at any scan energy (" + where + "): fort.49 would hold no point");
        print_listed({" *** WARNING: " + std::to_string(left_out) + " of " + std::to_string(npt) +
                      " scan energies left out of fort.49 (" + where +
                      "): the McMaster compilation has no cross-section of " + who + " there"});
    }
}

void run() {
    print_line("  ******************************************************");
    print_line("  ***     PROGRAM BERTZ: XAS sample optimization     ***");
    print_line("  ******************************************************");
    print_line("  Measurable absorption edges and the optimal thickness");
    print_line("  of a transmission sample, from its chemical formula");
    print_line(" ");
    print_line("  Cross-sections: the McMaster compilation of fitted");
    print_line("  photoelectric, coherent and incoherent cross-sections;");
    print_line("  noise: counting statistics of the two ion chambers");
    print_line("  " + std::string(54, '-') + " ");

    // Formula.
    print_listed({" compound formula, (i.e. Al2C23BN numbers < 1000 no ( )"});
    const std::string card = deck().text("formula card", 40);
    const std::size_t b = card.find_first_not_of(' ');
    if (b == std::string::npos) error_stop(" !!! ERROR: blank formula");
    const std::size_t e = std::min(card.find(' ', b), card.size());
    const std::string word = card.substr(b, e - b);
    // The word names the plot files: no directories, no control characters.
    for (char ch : word)
        if (ch == '/' || static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
            error_stop(" !!! ERROR: the formula may not hold '/' or control characters");
    if (word.size() > 15 || e > 17)
        error_stop(" !!! ERROR: the formula must have at most 15 characters and end by column 17");
    Formula f;
    idcomp(card, f);
    refuse_outputs_as_inputs(f, word);
    print_listed({});
    print_listed({"      Sy   Z      n      Aw               %wt"});
    print_listed({"   -----------------------------------------------"});
    for (int i = 0; i < f.n; ++i)
        print("(7X,A2,1X,I3,2X,I5,2X,F10.5,'  -> ',F10.2)", {f.sym[i], f.z[i], f.count[i], f.mass[i], f.frac[i] * 100.0f});

    // Density.
    float rho = denstab(f);
    print_listed({});
    if (std::fabs(rho) < 1e-5f) {
        print_listed({" Compound density (g/cm**3)"});
        deck().card("density", rho);
    } else {
        print_listed({});
        print("('Compound found in density table  rho=',F8.3,' g/cm**3')", {rho});
        print_listed({"Hit return or input desired density (g/cm**3)"});
        rho = value_or(deck().text("density card", 40), rho, "density");
    }
    if (!(rho > 0)) error_stop(" !!! ERROR: the density must be positive");
    check_density(rho);

    // Cell or window absorption.
    print_listed({});
    print_listed({" Input cell/windows absorption coefficient, (default 0.5)"});
    const float c = value_or(deck().text("cell absorption card", 40), 0.5f, "cell absorption");
    if (!(c >= 0)) error_stop(" !!! ERROR: the cell absorption may not be negative");

    // Edges between 4000 and 75000 eV.
    float last = 0;
    bool called = false;
    std::vector<Edge> edges;
    for (int i = 0; i < f.n; ++i)
        for (int k = 1; k <= 4; ++k) {
            if (!measurable(f.z[i], k)) continue;
            const float ee = eedge(f.z[i], k);
            if (static_cast<int>(edges.size()) == NED_) error_stop(" !!! ERROR: more than NED_ edges");
            const float sm = compound_at_edge(f, ee - 20.0f, last), sp = compound_at_edge(f, ee + 20.0f, last);
            called = true;
            edges.push_back({f.sym[i], kEdgeNames[k - 1], f.z[i], ee, sm, sp});
        }
    if (!edges.empty()) {
        print_listed({});
        print_listed({" XAS measurements are possible at the following edges:"});
        print_listed({" ------------------------------------------------------- "});
        print_line(" " + std::string("                      sigma (cm**2/g)        ") + "optimal sample size");
        print_line(std::string("   Edge      E(eV)        -       + ") + "        J   rho(mg/cm**2)  d(micron)");
        print_line(" " + std::string(70, '-'));
    }
    Reports rep;
    for (const Edge& ed : edges) {
        if (!(ed.sp > ed.sm))
            error_stop(" !!! ERROR: no absorption jump at the " + ed.sym + " " + ed.name + " edge");
        std::string title(30, ' ');
        title.replace(b, word.size(), word);
        title.replace(e + 3, 10, ed.sym + " " + ed.name + "-edge");
        const std::string file = sample_file(word, ed.sym, ed.name);
        const Optimum o = optisam(file, title, c, ed.sm, ed.sp, rho, rep);
        // The optimum's columns keep a value too wide for them (the
        // thickness of a gas sample, metres of it) instead of asterisks.
        print_line(format("(A2,1X,A2,'-edge ',F8.0,2X,2F8.2)", {ed.sym, ed.name, ed.e, ed.sm, ed.sp}) + "     " +
                   fmt_f_kept(o.jump, 5, 2) + "     " + fmt_f_kept(o.mass_thickness, 5, 1) + "     " +
                   fmt_f_kept(o.thickness, 5, 1));
    }

    // Absorption scan.
    print_listed({});
    print_listed({" Input spessore (microns)"});
    float typed = 0;
    deck().card("thickness", typed);
    print_listed({" Input Emin, Emax, step (eV)"});
    const Scan scan = scan_card();
    hold_scan(f, rho, typed, scan, last, rep.scan);
    called = called || scan.points > 0;
    // Every card read and every line checked: the files go now.
    rep.write();
    print_listed({called ? last : 0.0f});
}

}  // namespace

int main() {
    return run_program(run);
}
