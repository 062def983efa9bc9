// Cluster file reading, the phase-index look-up, the output open rule and the
// maximum cutoff.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "common/checked.h"
#include "common/fixedcol.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/infile.h"
#include "common/listread.h"
#include "cluster/wolpes/wolpes.h"

namespace korva::wolpes {

using korva::FVal;
using korva::listed;
using korva::print_line;

namespace {

// A cluster file is read with blanks ignored, as the formatted reads of the
// records always took it.
bool parse_i_field(std::string_view field, long& v) {
    // Blanks inside the field are ignored, as in the formatted reads of these records.
    return korva::read_i_field(field, korva::FieldBlanks::Ignored, v);
}

// Columns a..b (1-based, inclusive) of a record.
std::string_view cols(const std::string& rec, int a, int b) {
    // For example, cols(rec, 22, 31) is the ten characters starting at column 22.
    return korva::fixed_field(rec, static_cast<size_t>(a), static_cast<size_t>(b - a + 1));
}

// Always exactly b−a+1 characters, filled with blanks where the record is short. This lets labels
// read from records of different lengths compare equal.
std::string cols_padded(const std::string& rec, int a, int b) {
    std::string s(cols(rec, a, b));
    s.resize(static_cast<size_t>(b - a + 1), ' ');
    return s;
}

[[noreturn]] void file_error(const std::string& file, long line, const std::string& what) {
    korva::error_stop(" *** ERROR IN FILE " + file + ", LINE " + std::to_string(line) + ": " +
                      what + " ***");
}

}  // namespace

// d is handed to read_f_field as the field's number of decimals, with blanks ignored as for
// integer fields.
bool parse_f_field(std::string_view field, int d, double& v) {
    return korva::read_f_field(field, korva::FieldBlanks::Ignored, d, v);
}

// An unreadable card is quoted with its offending text; any other fault is reported as the deck
// ending before that card.
std::string deck_wording(const korva::DeckError& e) {
    const std::string card(e.card);
    if (e.fault == korva::DeckFault::Unreadable)
        return " *** ERROR: CANNOT READ THE " + card + " (\"" + std::string(e.token) + "\") ***";
    return " *** ERROR: THE DECK ENDS BEFORE THE " + card + " ***";
}

// Only the first ten characters of the next deck line are read, as a field with five decimals. A
// missing line or a value that is unreadable or does not fit a float is reported through the deck.
float read_f10_5(const korva::Deck& deck, std::string_view card) {
    std::string line;
    if (!deck.reader().next(line)) deck.fail(korva::DeckFault::TextEnd, card);
    double x = 0;
    if (line.size() > 10) line.resize(10);
    if (!parse_f_field(line, 5, x) || !korva::fits_float(x)) deck.fail(korva::DeckFault::Unreadable, card, line);
    return static_cast<float>(x);
}

void announce_out(korva::HeldOutput& f, const std::string& name7) {
    print_line(listed({" >>> Opening output file ", name7}));
    f.announce(name7);
}

// Computed in double from the stored float coordinates.
double dist(const Wolpes& w, int a, int b) {
    const auto& p = w.c.xyz[static_cast<size_t>(a)];
    const auto& q = w.c.xyz[static_cast<size_t>(b)];
    const double dx = static_cast<double>(p[0]) - q[0];
    const double dy = static_cast<double>(p[1]) - q[1];
    const double dz = static_cast<double>(p[2]) - q[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Chooses the phase column: 1 for the absorber itself, 3 when j is in i's neighbour list,
// otherwise 2. For example, with i = 1 and j = 5 listed among atom 1's neighbours, the result is
// fasi(l)[2]. An atom with no known label (labidx 0), or a zero table entry, leads to a question
// answered from the deck. Answer 1 returns 0; any other answer stops the run normally.
int phid(Wolpes& w, int i, int j) {
    const Cluster& c = w.c;
    int col = 2;
    if (j == i) {
        col = 1;
    } else if (c.nnei[static_cast<size_t>(i)] > 0) {
        for (int k = 0; k < c.nnei[static_cast<size_t>(i)]; ++k)
            if (c.nei[static_cast<size_t>(i)][static_cast<size_t>(k)] == j) col = 3;
    }
    const int l = c.labidx[static_cast<size_t>(j)];
    const int index = l > 0 ? c.fasi(l)[static_cast<size_t>(col - 1)] : 0;
    if (index != 0) return index;
    print_line(listed({" Can not find the phase shift for atom", j, "(photoabsorber is atom", i, ")"}));
    print_line(listed({" Do you want to continue? (1)"}));
    // The report is flushed so the question appears before the deck answer is read.
    korva::flush_report();
    if (!w.deck) korva::error_stop(" *** ERROR: NO DECK TO ANSWER \"Do you want to continue?\" ***");
    int answer = 0;
    w.deck->card("ANSWER TO \"Do you want to continue?\"", answer);
    if (answer != 1) korva::normal_stop();
    return 0;
}

namespace {

// The cluster file being read: the file, its current record and the run
// that receives what it holds.
struct ClusterFile {
    // The file name is held by reference, so the caller's string must outlive the reader.
    Wolpes& w;
    const std::string& file;
    korva::InFile in;
    std::string rec;
    // The next record, which must be there: the file ending before it ends
    // the run, naming `what`.
    void need(const char* what) {
        // A line that is too long is reported with the reader's own error, not as the file ending.
        if (!in.getline(rec)) {
            if (in.too_long()) korva::error_stop(" *** ERROR: " + in.error() + " ***");
            korva::error_stop(" *** ERROR: THE CLUSTER FILE " + file + " ENDS BEFORE ITS " + what + " ***");
        }
    }
    // The message names the line most recently read.
    [[noreturn]] void fault(const std::string& what) const { file_error(file, in.line_no(), what); }
};

// The name, centre and cutoff records.
void read_head(ClusterFile& cf) {
    Cluster& c = cf.w.c;
    cf.need("NAME RECORD");
    // The name is columns 13 to 42, always 30 characters.
    c.name30 = cols_padded(cf.rec, 13, 42);
    cf.need("CENTRE RECORD");
    for (int k = 0; k < 3; ++k) {
        double v = 0;
        // Each centre field must parse and fit a float, or the run stops naming this line.
        if (!parse_f_field(cols(cf.rec, 22 + 10 * k, 31 + 10 * k), 5, v) || !korva::fits_float(v))
            cf.fault("THE CENTRE RECORD CANNOT BE READ");
    }
    cf.need("CUTOFF RECORD");
    double v1 = 0, v2 = 0;
    if (!parse_f_field(cols(cf.rec, 22, 31), 5, v1) || !parse_f_field(cols(cf.rec, 32, 41), 5, v2) ||
        !korva::fits_float(v1) || !korva::fits_float(v2))
        cf.fault("THE CUTOFF RECORD CANNOT BE READ");
    // Only the second cutoff field is kept; it becomes the cutoff used by set_max_cutoff.
    c.cutoff2 = static_cast<float>(v2);
}

// The label count and the label records, echoed.
void read_labels(ClusterFile& cf) {
    Cluster& c = cf.w.c;
    cf.need("LABEL COUNT");
    long nlab = 0;
    if (!parse_i_field(cols(cf.rec, 2, 6), nlab)) cf.fault("THE LABEL COUNT CANNOT BE READ");
    // The count must lie from 0 to NLAB_. Labels are then numbered from 1 in file order, as
    // labname, labz and fasi are indexed.
    if (nlab < 0 || nlab > NLAB_)
        cf.fault("LABEL COUNT " + std::to_string(nlab) + " OUTSIDE 0 TO NLAB_ = " + std::to_string(NLAB_));
    c.nlab = static_cast<int>(nlab);
    print_line(korva::format("(1X,I5,2X)", {c.nlab}));
    for (int l = 1; l <= c.nlab; ++l) {
        cf.need("LABEL RECORDS");
        const std::string& rec = cf.rec;
        long nv = 0, z = 0, f1 = 0, f2 = 0, f3 = 0;
        // Columns: neighbour count 9–10, Z 23–25, and the three phase indices in five-column
        // fields from column 36.
        if (!parse_i_field(cols(rec, 9, 10), nv) || !parse_i_field(cols(rec, 23, 25), z) ||
            !parse_i_field(cols(rec, 36, 40), f1) || !parse_i_field(cols(rec, 41, 45), f2) ||
            !parse_i_field(cols(rec, 46, 50), f3))
            cf.fault("THE LABEL RECORD CANNOT BE READ");
        c.labname(l) = cols_padded(rec, 2, 6);
        c.labnei(l) = static_cast<int>(nv);
        c.labz(l) = static_cast<int>(z);
        // The three phase indices that phid picks from by column: the absorber itself, another
        // atom, or a neighbour of the absorber.
        c.fasi(l) = {static_cast<int>(f1), static_cast<int>(f2), static_cast<int>(f3)};
        print_line(korva::format("(1X,A5,2X,I2,12X,I3,10X,3I5)", {c.labname(l), nv, z, f1, f2, f3}));
    }
}

// An atom record: number, label, position and neighbours.
struct AtomRecord {
    long n = 0, nn = 0;
    double x[3] = {0, 0, 0};
    std::array<long, NNEI_> nb{};
};

// The atom record in cf.rec; false for a line that is not one (the atoms
// end there).  A neighbour count beyond NNEI_ ends the run.
bool parse_atom(const ClusterFile& cf, AtomRecord& a) {
    const std::string& rec = cf.rec;
    bool ok = parse_i_field(cols(rec, 2, 6), a.n) && parse_i_field(cols(rec, 49, 51), a.nn);
    for (int k = 0; ok && k < 3; ++k)
        ok = parse_f_field(cols(rec, 14 + 10 * k, 23 + 10 * k), 5, a.x[k]) && korva::fits_float(a.x[k]);
    if (ok && (a.nn < 0 || a.nn > NNEI_))
        cf.fault("ATOM " + std::to_string(a.n) + " HAS " + std::to_string(a.nn) +
                 " NEIGHBOURS, OUTSIDE 0 TO NNEI_ = " + std::to_string(NNEI_));
    for (int k = 0; ok && k < a.nn; ++k)
        ok = parse_i_field(cols(rec, 52 + 5 * k, 56 + 5 * k), a.nb[static_cast<size_t>(k)]);
    return ok;
}

// An atom read into the cluster, its numbers checked.
void add_atom(ClusterFile& cf, const AtomRecord& r) {
    Cluster& c = cf.w.c;
    const long n = r.n, nn = r.nn;
    // The atom number indexes the cluster arrays directly, so it must lie from 1 to NAT_ and
    // appear only once. Neighbour numbers are only range-checked; they need not be atoms of the
    // file.
    if (n < 1 || n > NAT_)
        cf.fault("ATOM NUMBER " + std::to_string(n) + " OUTSIDE 1 TO NAT_ = " + std::to_string(NAT_));
    const size_t a = static_cast<size_t>(n);
    if (c.present[a]) cf.fault("ATOM NUMBER " + std::to_string(n) + " APPEARS TWICE");
    for (int k = 0; k < nn; ++k)
        if (r.nb[static_cast<size_t>(k)] < 1 || r.nb[static_cast<size_t>(k)] > NAT_)
            cf.fault("NEIGHBOUR NUMBER " + std::to_string(r.nb[static_cast<size_t>(k)]) +
                     " OUTSIDE 1 TO NAT_ = " + std::to_string(NAT_));
    c.present[a] = 1;
    c.lab[a] = cols_padded(cf.rec, 9, 13);
    c.xyz[a] = {static_cast<float>(r.x[0]), static_cast<float>(r.x[1]), static_cast<float>(r.x[2])};
    c.nnei[a] = static_cast<int>(nn);
    for (int k = 0; k < nn; ++k) c.nei[a][static_cast<size_t>(k)] = static_cast<int>(r.nb[static_cast<size_t>(k)]);
    c.labidx[a] = 0;
    // The last label whose padded name equals the atom's label wins, and 0 means none matched.
    for (int l = 1; l <= c.nlab; ++l)
        if (c.labname(l) == c.lab[a]) c.labidx[a] = l;
    c.atoms.push_back(static_cast<int>(n));
}

// Atom records until the end of the file (blank lines skipped); a line
// that is not an atom record ends them with a warning.
void read_atoms(ClusterFile& cf) {
    while (cf.in.getline(cf.rec)) {
        // Empty and all-blank lines are skipped. The first non-atom line ends the atoms, and the
        // rest of the file is not read.
        if (cf.rec.find_first_not_of(' ') == std::string::npos) continue;  // blank line
        AtomRecord r;
        if (!parse_atom(cf, r)) {
            print_line(listed({" *** WARNING: LINE", cf.in.line_no(), " OF FILE " + cf.file +
                               " IS NOT AN ATOM RECORD: THE ATOMS READ BEFORE IT ARE ANALYSED ***"}));
            break;
        }
        add_atom(cf, r);
    }
    // The loop also ends on an overlong line, and this check separates that from a normal end of
    // file.
    if (cf.in.too_long()) korva::error_stop(" *** ERROR: " + cf.in.error() + " ***");
}

// The photoabsorber must be there and no two atoms may coincide (every
// angle would be a division by zero).
void check_atoms(const Wolpes& w, const std::string& file) {
    const Cluster& c = w.c;
    if (!c.present[1])
        korva::error_stop(" *** ERROR: THE CLUSTER FILE " + file + " HAS NO ATOM 1 (THE PHOTOABSORBER) ***");
    // Compares every pair once and stops at the first pair closer than 1e-4.
    for (size_t p = 0; p < c.atoms.size(); ++p)
        for (size_t q = p + 1; q < c.atoms.size(); ++q)
            if (dist(w, c.atoms[p], c.atoms[q]) < 1e-4)
                korva::error_stop(" *** ERROR: ATOMS " + std::to_string(c.atoms[p]) + " AND " +
                                  std::to_string(c.atoms[q]) + " OF FILE " + file + " COINCIDE ***");
}

// Distinct label texts, for the g4 label triples.
void number_label_texts(Wolpes& w) {
    // Texts get ids in order of first appearance among the atoms. For example, Cu, O, Cu give 0,
    // 1, 0.
    for (int a : w.c.atoms) {
        const std::string& l = w.c.lab[static_cast<size_t>(a)];
        int id = -1;
        for (size_t k = 0; k < w.labstr.size(); ++k)
            if (w.labstr[k] == l) id = static_cast<int>(k);
        if (id < 0) {
            id = static_cast<int>(w.labstr.size());
            w.labstr.push_back(l);
        }
        w.atom_labstr[static_cast<size_t>(a)] = id;
    }
}

}  // namespace

void read_cluster(Wolpes& w, const std::string& file) {
    ClusterFile cf{w, file, {}, {}};
    if (!cf.in.open(file)) korva::error_stop(" *** ERROR: " + cf.in.error() + " ***");
    // The order follows the file layout. The label table must come before the atoms, because
    // add_atom looks up each atom's label index in it.
    read_head(cf);
    read_labels(cf);
    cf.need("SEPARATOR RECORD");
    read_atoms(cf);
    print_line(listed({">> Numero atomi =", static_cast<int>(w.c.atoms.size())}));
    check_atoms(w, file);
    number_label_texts(w);
}

void set_max_cutoff(Wolpes& w) {
    const Cluster& c = w.c;
    float dmin = 100000.0f;
    // Only atoms other than the absorber whose label is known and whose neighbour count differs
    // from their label's count take part, and dmin becomes the nearest of them to atom 1.
    for (int a : c.atoms) {
        if (a == 1) continue;
        const int l = c.labidx[static_cast<size_t>(a)];
        if (l == 0 || c.nnei[static_cast<size_t>(a)] == c.labnei(l)) continue;
        const float d = static_cast<float>(dist(w, 1, a));
        if (d < dmin) dmin = d;
    }
    print_line(listed({" "}));
    // If no atom took part, or all lie 10000 or more away, the case is molecular and any cutoff is
    // allowed; otherwise the cutoff is capped at the file's cutoff2.
    if (dmin < 10000.0f) {
        w.maxcut = c.cutoff2;
        print_line(listed({" **** WARNING MAXIMUM CUTOFF DISTANCE ", w.maxcut, " A ****"}));
    } else {
        w.maxcut = 100000.0f;
        print_line(listed({" **** MOLECULAR CASE: ANY CUTOFF ALLOWED  ****"}));
    }
}

}  // namespace korva::wolpes
