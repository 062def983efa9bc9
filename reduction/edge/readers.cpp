// The absorption data readers of ribolt and quom and their energy rules.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/checked.h"
#include "common/deck.h"
#include "reduction/edge/core.h"
#include "common/fmt.h"
#include "common/infile.h"
#include "common/listread.h"

namespace korva::reduction {

std::string shown(double v, int digits) {
    if (!std::isfinite(v)) return "(not a finite number)";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}

std::string shown(float v) {
    if (!std::isfinite(v)) return "(not a finite number)";
    // At least 7 digits (trailing zeros dropped), so 2000000 stays 2000000.
    char buf[48];
    for (int digits = 7; digits < 9; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
        if (std::strtof(buf, nullptr) == v) return buf;
    }
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}

std::string f_kept(double v, int w, int d) {
    std::string t = fmt_f(v, w, d);
    if (t.find('*') == std::string::npos) return t;
    // One blank in front, so a widened field never touches the one before.
    char buf[400];
    std::snprintf(buf, sizeof buf, " %.*f", d, v);
    return buf;
}

// The wording of a card that cannot be read, naming the card.
std::string deck_wording(const DeckError& e) {
    const std::string what(e.card);
    switch (e.fault) {
        case DeckFault::End: return " !!! ERROR: cannot read the " + what + " card: the deck ends";
        case DeckFault::TextEnd: return " !!! ERROR: the deck ends before the " + what + " card";
        case DeckFault::Unreadable: return " !!! ERROR: cannot read the " + what + " card: " + std::string(e.token);
        default: return " !!! ERROR: the " + what + " card holds a value that is not finite";
    }
}

const DeckStyle kDeckStyle{&deck_wording, DeckStyle::NonfiniteToken::AsUnreadable, true};

namespace {

// Free-format items of a data line: blank, tab or comma separated; a '/'
// ends the record.
std::vector<std::string_view> items_of(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == ',') { ++i; continue; }
        if (c == '/') break;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != ',' && line[j] != '/')
            ++j;
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r") == std::string_view::npos; }

std::string trim(std::string_view s) {
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(' ');
    return std::string(s.substr(b, e - b + 1));
}

// The name card: the first ten characters blank keep the default name.
std::string name_from_card(const std::string& card, bool& typed) {
    typed = !blank(std::string_view(card).substr(0, 10));
    return typed ? trim(card) : std::string("ftn30");
}

// Opens the data file.  A name that cannot be opened falls back to the
// default file fort.30; a typed name gets a warning that names both files,
// so a typing error never analyses another file unannounced.
InFile open_data(const std::string& name, bool typed, bool& fell_back) {
    InFile f;
    fell_back = false;
    if (f.open(name)) return f;
    const std::string why = f.error();
    fell_back = true;
    if (typed)
        print_listed({" !!! WARNING: cannot open the data file " + name + " (" + why +
                      "): reading fort.30 instead"});
    if (!f.open("fort.30"))
        throw Stop(" !!! ERROR: cannot open the data file " + name + " (" + why +
                   ") nor fort.30 (" + f.error() + ")");
    return f;
}

// Reads the next line of the data file; a line whose text runs beyond the
// program's line length stops the run.
bool data_line(InFile& f, std::string& line, size_t limit) {
    if (!f.getline(line)) {
        if (f.too_long()) throw Stop(" !!! ERROR: " + f.error());
        return false;
    }
    if (line.size() > limit) {
        if (!blank(std::string_view(line).substr(limit)))
            throw Stop(" !!! ERROR: line " + std::to_string(f.line_no()) + " of " + f.name() +
                       " is longer than " + std::to_string(limit) +
                       " characters, the length of a data line");
        line.resize(limit);
    }
    return true;
}

[[noreturn]] void bad_value(const InFile& f, const std::string& what) {
    throw Stop(" !!! ERROR: line " + std::to_string(f.line_no()) + " of " + f.name() + ": " +
               what);
}

// The edge analysis walks the spectrum upwards in energy: a point below the
// one before it would give a derivative of the wrong sign and an edge that
// is not there, so the reader refuses it, naming the line (and, after
// `note`, the rule that may have caused it).  Equal energies are let
// through (ribolt merges them, quom steps over them).
template <class T>
void check_rising(const InFile& f, const std::vector<T>& e, T ee, const char* unit,
                  const std::string& note = {}) {
    if (e.empty() || !(ee < e.back())) return;
    bad_value(f, "the energy " + shown(ee) + unit + " lies below " + shown(e.back()) + unit +
                     ", the energy of the point before: the energies of a spectrum must increase" + note);
}

// Refuses an energy that is no photon energy: `ev` is the energy in eV,
// `as_read` the value as the file gives it, with its unit and the rule that
// gave the unit.
void check_energy(const InFile& f, double ev, const std::string& as_read) {
    if (ev > 0.0 && ev <= kMaxEnergyEv) return;
    bad_value(f, "the energy " + as_read + " is not a photon energy: the energies of a spectrum lie above 0 and at most " +
                     shown(kMaxEnergyEv) + " eV (" + shown(kMaxEnergyEv / 1000.0) + " keV)");
}

[[noreturn]] void too_many(const InFile& f, int limit) {
    throw Stop(" !!! ERROR: more than " + std::to_string(limit) + " data points in " + f.name() +
               " (limit NP_ = " + std::to_string(limit) + ")");
}

// Tells, after the data ended at an unreadable line, whether anything but
// blank lines follows it; the reader then says where the data ended.
void report_early_end(InFile& f, const std::string& line, size_t limit) {
    const long at = f.line_no();
    bool more = !blank(line);
    std::string rest;
    while (!more && data_line(f, rest, limit))
        if (!blank(rest) && rest[0] != '#') more = true;
    if (more)
        print_listed({" !!! WARNING: the data of " + f.name() + " end at line " +
                      std::to_string(at) + ", which holds no energy and absorption"});
}

}  // namespace

void read_ribolt_data(CardReader& in, Spectrum<RiboltEdition>& sp) {
    constexpr int NP = RiboltEdition::NP_;
    print_listed({">>> Input data file name?"});
    const std::string card = Deck(in, kDeckStyle).text("data file name", 90);
    bool typed = false, fell_back = false;
    const std::string name = name_from_card(card, typed);
    InFile f = open_data(name, typed, fell_back);
    sp.file = f.name();
    print("('      FILE NAME: ',A60)", {sp.file + std::string(sp.file.size() < 60 ? 60 - sp.file.size() : 0, ' ')});

    std::vector<double> e, a;
    std::string line;
    while (data_line(f, line, RiboltEdition::LINE_)) {
        if (!line.empty() && line[0] == '#') continue;
        const auto it = items_of(line);
        double v[4];
        long iv;
        double ee = 0, aa = 0;
        bool ok = false;
        if (it.size() >= 6 && parse_double(it[0], v[0]) && parse_double(it[1], v[1]) &&
            parse_double(it[2], v[2]) && parse_double(it[3], v[3]) && parse_int(it[4], iv) &&
            parse_double(it[5], v[2])) {
            ee = v[0];
            aa = v[1];
            ok = true;
        } else if (it.size() >= 4 && parse_double(it[0], v[0]) && parse_double(it[1], v[1]) &&
                   parse_double(it[2], v[2]) && parse_double(it[3], v[3]) && fits_float(v[0]) &&
                   fits_float(v[1])) {
            // Read as single-precision numbers.
            ee = static_cast<float>(v[0]);
            aa = static_cast<float>(v[1]);
            ok = true;
        } else if (it.size() >= 2 && parse_double(it[0], v[0]) && parse_double(it[1], v[1])) {
            ee = v[0];
            aa = v[1];
            ok = true;
        }
        if (!ok) {
            // A damaged value ("nan", "inf", an overflowing number) is not
            // the end of the data: refused, naming the line.
            for (const auto& t : it)
                if (nonfinite_number(t)) bad_value(f, "energy or absorption is not a finite number");
            report_early_end(f, line, RiboltEdition::LINE_);
            break;
        }
        if (!std::isfinite(ee) || !std::isfinite(aa)) bad_value(f, "energy or absorption is not a finite number");
        // The unit is decided by the first energy (ribolt_energy_unit).
        if ((e.empty() ? ee : e.front()) < 100.0)
            check_energy(f, 1000.0 * ee, shown(ee) + " keV (energies are keV when the first is below 100)");
        else
            check_energy(f, ee, shown(ee) + " eV (energies are eV when the first is 100 or more)");
        check_rising(f, e, ee, "");
        if (static_cast<int>(e.size()) >= NP) too_many(f, NP);
        e.push_back(ee);
        a.push_back(aa);
    }
    f.close();
    sp.n = static_cast<int>(e.size());
    sp.resize(sp.n);
    for (int i = 1; i <= sp.n; ++i) {
        sp.e[i] = e[i - 1];
        sp.a[i] = a[i - 1];
    }
    print_listed({"    ", sp.n, "  DATA ENERGY POINTS!"});
}

int merge_equal_energies(Spectrum<RiboltEdition>& sp) {
    if (sp.n == 0) return 0;
    int kept = 1;
    int count = 1;       // points merged into the kept one
    double sum = sp.a[1];
    for (int i = 2; i <= sp.n; ++i) {
        if (sp.e[i] == sp.e[kept]) {
            sum += sp.a[i];
            ++count;
            continue;
        }
        sp.a[kept] = sum / count;
        ++kept;
        sp.e[kept] = sp.e[i];
        sum = sp.a[i];
        count = 1;
    }
    sp.a[kept] = sum / count;
    const int removed = sp.n - kept;
    for (int i = kept + 1; i <= sp.n; ++i) sp.e[i] = sp.a[i] = 0;
    sp.n = kept;
    if (removed > 0) print_listed({"     WARNING!,", removed, " equal energy points found"});
    return removed;
}

void ribolt_energy_unit(Spectrum<RiboltEdition>& sp) {
    if (sp.n > 0 && sp.e[1] < 100.0) {
        print_listed({"             energies are in keV"});
        return;
    }
    print_listed({"             energies are in eV"});
    for (int i = 1; i <= sp.n; ++i) sp.e[i] /= 1000.0;
}

namespace {

// The columns quom reads from its data file, as the deck names them.
struct QuomColumns {
    int ncol = 0, ie = 1, ia = 2, i0 = 0, i1 = 0;
    bool transmission = false;  // the absorption is ln(I0 / I1)
    int need = 2;               // the numbers a data line must hold
};

QuomColumns read_quom_columns(const Deck& deck) {
    constexpr int NCOL = QuomEdition::NCOL_;
    QuomColumns c;
    print_listed({" ... Number of columns?"});
    deck.card("number of columns", c.ncol);
    print_listed({" >>> N. col. ", c.ncol});
    if (c.ncol > NCOL)
        throw Stop(" !!! ERROR: " + std::to_string(c.ncol) + " columns: at most " + std::to_string(NCOL) +
                   " columns can be read");
    if (c.ncol < 3) {
        print_listed({">>> 2-column file, E col. 1, ABS col. 2"});
        return c;
    }
    c.need = c.ncol;
    print_listed({" ... Columns for Energy and absorption? E, ABS?"});
    deck.card("energy and absorption columns", c.ie, c.ia);
    print_listed({" ... If ABS col. <0  reading I0 and I1"});
    if (c.ia > 0) {
        print_listed({" >>> E, ABS: ", c.ie, c.ia});
    } else {
        c.transmission = true;
        print_listed({" ... Insert columns for I0 and I1"});
        deck.card("I0 and I1 columns", c.i0, c.i1);
        print_listed({" >>> E, I0, I1: ", c.ie, c.i0, c.i1});
    }
    const int cols[3] = {c.ie, c.transmission ? c.i0 : c.ia, c.transmission ? c.i1 : c.ie};
    for (int col : cols)
        if (col < 1 || col > c.ncol)
            throw Stop(" !!! ERROR: column " + std::to_string(col) +
                       " does not lie between 1 and the number of columns " + std::to_string(c.ncol));
    return c;
}

// The energy and absorption of a data line, as read; false for a line that
// is not a data point (a blank line or text).  A value that is not finite
// stops the run.
bool quom_values(const InFile& f, const std::string& line, const QuomColumns& c, double& ee, double& aa) {
    double col[QuomEdition::NCOL_];
    const auto it = items_of(line);
    bool ok = static_cast<int>(it.size()) >= c.need;
    for (int k = 0; ok && k < c.need; ++k) ok = parse_double(it[k], col[k]);
    if (!ok) {
        for (const auto& t : it)
            if (nonfinite_number(t, true)) bad_value(f, "a value is not a finite number");
        return false;
    }
    ee = col[c.ie - 1];
    if (c.transmission) {
        const double ratio = col[c.i0 - 1] / col[c.i1 - 1];
        if (!(ratio > 0.0) || !std::isfinite(ratio)) bad_value(f, "I0 / I1 is not a positive finite number");
        aa = std::log(ratio);
    } else {
        aa = col[c.ia - 1];
    }
    return true;
}

// The points read so far.
struct QuomPoints {
    std::vector<float> e, a;
    long skipped = 0, first_skipped = 0;  // lines that are not data points
    bool kev_before = false;              // the point before was read as keV
};

// One data point, its energy in eV: energies below 200 are keV.
void add_quom_point(const InFile& f, double ee, double aa, QuomPoints& p) {
    constexpr int NP = QuomEdition::NP_;
    if (!fits_float(ee) || !fits_float(aa))
        bad_value(f, "energy or absorption is not a finite single-precision number");
    if (static_cast<int>(p.e.size()) >= NP) too_many(f, NP);
    float ef = static_cast<float>(ee);
    if (p.e.empty() && ef < 200.0f) print_listed({" ENERGY is in keV!"});
    const bool kev = ef < 200.0f;
    if (kev) {
        check_energy(f, 1000.0 * ef, shown(ef) + " keV (values below 200 are keV)");
        ef *= 1000.0f;
    } else {
        check_energy(f, ef, shown(ef) + " eV");
    }
    // A spectrum that crosses 200 in the file's unit changes unit there.
    check_rising(f, p.e, ef, " eV",
                 kev == p.kev_before ? std::string()
                                     : "; values below 200 are read as keV and multiplied by 1000, so a "
                                       "spectrum in eV must not reach below 200 eV");
    p.kev_before = kev;
    p.e.push_back(ef);
    p.a.push_back(static_cast<float>(aa));
}

}  // namespace

void read_quom_data(CardReader& in, Spectrum<QuomEdition>& sp) {
    const Deck deck(in, kDeckStyle);
    print_listed({" ... File name for EXAFS data?"});
    const std::string card = deck.text("data file name", 90);
    const QuomColumns c = read_quom_columns(deck);

    bool typed = false, fell_back = false;
    const std::string name = name_from_card(card, typed);
    InFile f = open_data(name, typed, fell_back);
    if (fell_back) print_listed({" ... Reading input data file ..."});
    sp.file = f.name();
    print("(' >>> FILE NAME: ',A90)", {sp.file + std::string(sp.file.size() < 90 ? 90 - sp.file.size() : 0, ' ')});

    QuomPoints p;
    std::string line;
    while (data_line(f, line, QuomEdition::LINE_)) {
        if (!line.empty() && line[0] == '#') continue;
        double ee = 0, aa = 0;
        if (quom_values(f, line, c, ee, aa)) {
            add_quom_point(f, ee, aa, p);
        } else if (!blank(line) && p.skipped++ == 0) {
            // Not a data point: skipped, never counted with values left
            // over from another line.
            p.first_skipped = f.line_no();
        }
    }
    f.close();
    if (p.skipped > 0)
        print_listed({" !!! WARNING: " + std::to_string(p.skipped) + " line(s) of " + sp.file + " without " +
                      std::to_string(c.need) + " numbers skipped, the first is line " +
                      std::to_string(p.first_skipped)});
    sp.n = static_cast<int>(p.e.size());
    sp.resize(sp.n);
    for (int i = 1; i <= sp.n; ++i) {
        sp.e[i] = p.e[i - 1];
        sp.a[i] = p.a[i - 1];
    }
    print_listed({" >>> ", sp.n, "  DATA ENERGY POINTS!"});
}

void quom_energy_unit(Spectrum<QuomEdition>& sp) {
    if (sp.n > 0 && sp.e[1] < 80.0f) {
        print_listed({" ... Photon energies are in keV"});
        return;
    }
    print_listed({" ... Photon energies are in eV"});
    for (int i = 1; i <= sp.n; ++i) sp.e[i] /= 1000.0f;
}

}  // namespace korva::reduction
