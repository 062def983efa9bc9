// Crystal structure input: lattice, symmetry expansion, element symbols,
// atom labels and the label table.
#include <cmath>
#include <string>
#include <vector>

#include "common/checked.h"
#include "common/constants.h"
#include "cluster/tasbin/deck_style.h"
#include "cluster/tasbin/tasbin.h"

namespace korva::tasbin {

namespace {
// Chemical symbols Z = 1..100, one-letter symbols right-justified.
const char* const kSymbols[100] = {
    " H", "He", "Li", "Be", " B", " C", " N", " O", " F", "Ne", "Na", "Mg", "Al", "Si", " P",
    " S", "Cl", "Ar", " K", "Ca", "Sc", "Ti", " V", "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn",
    "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", " Y", "Zr", "Nb", "Mo", "Tc", "Ru", "Rh",
    "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", " I", "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd",
    "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", " W", "Re",
    "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th",
    "Pa", " U", "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm"};
}  // namespace

// Symbols outside Z 1 to 100 come back as two blanks.
const char* element_symbol(int z) { return (z >= 1 && z <= 100) ? kSymbols[z - 1] : "  "; }

// Only the first two characters of the text, padded to 2, are compared, exactly and case for case,
// against the table. A miss returns 0.
int element_lookup(const std::string& text) {
    const std::string two = padded(text.substr(0, std::min<size_t>(2, text.size())), 2);
    for (int z = 1; z <= 100; ++z)
        if (two == kSymbols[z - 1]) return z;
    return 0;
}

// Builds a five-character label: three blanks and the symbol for k ≤ 0, two blanks, symbol and
// digit for 1 to 9, and one blank, symbol and two digits for 10 to 99. For example, z = 26 and k =
// 3 give "  Fe3".
std::string make_label(int z, int k) {
    const std::string sym = element_symbol(z);
    if (k <= 0) return "   " + sym;
    if (k <= 9) return "  " + sym + static_cast<char>('0' + k);
    if (k > 99)
        error_stop(" *** ERROR: MORE THAN 99 PROTOTYPICAL ATOMS OF ELEMENT " + sym +
                   " (THE FIVE-CHARACTER LABEL HOLDS TWO PHASE-INDEX DIGITS)");
    return " " + sym + std::to_string(k);
}

void read_unitcell(Tasbin& s) {
    for (auto& v : s.cell.a) v = V3{0.f, 0.f, 0.f};
    print_listed({" lattice type: (T) Triclinic"});
    print_listed({"               (C) Cubic"});
    print_listed({"               (H) Hexagonal"});
    print_listed({"               (M) Monoclinic"});
    print_listed({"               (O) Orthorombic"});
    print_listed({"               (R) Trigonal"});
    print_listed({"               (E) Tetragonal"});
    const char letter = deck().text("THE LATTICE CARD", 1)[0];
    // Angles default to 90 degrees, so the lattice types that read none get right angles.
    double a = 0, b = 0, c = 0, al = 90, be = 90, ga = 90;
    const double pi = korva::constants::kPi;
    auto positive = [](double v) {
        // The negated test also rejects NaN, besides zero and negative constants.
        if (!(v > 0)) error_stop(" *** ERROR: CELL CONSTANTS MUST BE POSITIVE");
    };
    switch (letter) {
        case 'C': print_listed({" input a"}); deck().card("THE CELL CONSTANTS", a); b = c = a; break;
        case 'E': print_listed({" input a,c (a=b)"}); deck().card("THE CELL CONSTANTS", a, c); b = a; break;
        case 'O': print_listed({" input a,b,c"}); deck().card("THE CELL CONSTANTS", a, b, c); break;
        case 'R':
            print_listed({" input a (a=b=c)"});
            deck().card("THE CELL CONSTANTS", a);
            print_listed({" input alpha < 120 deg (alpha=beta=gamma)"});
            deck().card("THE CELL ANGLES", al);
            b = c = a;
            be = ga = al;
            break;
        case 'H':
            print_listed({" input a,c (a=b) (alpha=beta=90 deg,gamma=120 deg)"});
            deck().card("THE CELL CONSTANTS", a, c);
            b = a;
            break;
        case 'M':
            print_listed({" input a,b,c"});
            deck().card("THE CELL CONSTANTS", a, b, c);
            print_listed({" input beta (alfa=gamma=90 deg)"});
            deck().card("THE CELL ANGLES", be);
            break;
        case 'T':
            print_listed({" input a,b,c"});
            deck().card("THE CELL CONSTANTS", a, b, c);
            print_listed({" input alpha,beta,gamma"});
            deck().card("THE CELL ANGLES", al, be, ga);
            break;
        default:
            error_stop(" *** ERROR: UNKNOWN LATTICE TYPE '" + std::string(1, letter) +
                       "' (T, C, H, M, O, R OR E)");
    }
    positive(a);
    positive(b);
    positive(c);
    // Cubic, tetragonal and orthorhombic cells take axes along x, y and z.
    if (letter == 'C' || letter == 'E' || letter == 'O') {
        s.cell.a[0] = V3{static_cast<float>(a), 0.f, 0.f};
        s.cell.a[1] = V3{0.f, static_cast<float>(b), 0.f};
        s.cell.a[2] = V3{0.f, 0.f, static_cast<float>(c)};
    } else {
        double ra, rb, rg;
        // Hexagonal fixes alpha = beta = 90 and gamma = 120 degrees, whatever the defaults.
        if (letter == 'H') {
            ra = pi / 2;
            rb = pi / 2;
            rg = 2 * pi / 3;
        } else {
            ra = al * pi / 180;
            rb = be * pi / 180;
            rg = ga * pi / 180;
        }
        const double sg = std::sin(rg);
        if (std::fabs(sg) < 1e-6) error_stop(" *** ERROR: DEGENERATE CELL (GAMMA OF 0 OR 180 DEGREES)");
        const double w = (std::cos(ra) - std::cos(rb) * std::cos(rg)) / sg;
        const double q = 1 - std::cos(rb) * std::cos(rb) - w * w;
        // q is the squared z part of unit c, and q ≤ 0 means the angles cannot close a cell. For
        // example, a trigonal alpha of 120 gives w = -0.866 and q = 1 - 0.25 - 0.75 = 0, which is
        // refused.
        if (!(q > 1e-12)) error_stop(" *** ERROR: DEGENERATE CELL (THE ANGLES ADMIT NO CELL)");
        s.cell.a[0] = V3{static_cast<float>(a), 0.f, 0.f};
        s.cell.a[1] = V3{static_cast<float>(b * std::cos(rg)), static_cast<float>(b * sg), 0.f};
        s.cell.a[2] = V3{static_cast<float>(c * std::cos(rb)), static_cast<float>(c * w),
                         static_cast<float>(c * std::sqrt(q))};
    }
    for (const auto& v : s.cell.a)
        if (!fits_float(v[0]) || !fits_float(v[1]) || !fits_float(v[2]))
            error_stop(" *** ERROR: CELL CONSTANTS OUT OF RANGE");
    print_listed({" unit cell coordinates"});
    // The echo keeps a cell vector too long for its columns whole (the
    // atoms of such a cell are refused later, by the cluster file's fields).
    for (const auto& v : s.cell.a)
        print_line(fmt_f_kept(v[0], 14, 6) + fmt_f_kept(v[1], 14, 6) + fmt_f_kept(v[2], 14, 6));
}

namespace {

// A count card of 1 to `hi`: read, checked against the dimension it fills
// and echoed.
int read_count(const char* card, const char* dimension, const char* echo, int hi) {
    int n = 0;
    deck().card(card, n);
    // The range check keeps the count within the dimension the card fills before any table is
    // resized to it.
    if (n < 1 || n > hi)
        error_stop(std::string(" *** DIMENSION ERROR: ") + dimension + " " + std::to_string(n) + " OUTSIDE 1 TO " +
                   std::to_string(hi));
    print_listed({echo, n});
    return n;
}

}  // namespace

namespace {

// A symmetry operation: the signed choice of x, y, z for each coordinate,
// and its translation.
struct SymOp {
    // Row k holds, for term j of coordinate k's text, the sign when that term's letter is x, y or
    // z, and 0 otherwise; term j multiplies fraction j.
    float m[3][3];
    V3 tau;
};

// The symmetry cards and what follows from them, from card to expansion.
struct Symmetry {
    std::vector<V3> tr;      // centring translations
    std::vector<SymOp> ops;  // operations
    // The shifts are stored in the same operation-major, translation-minor order that expand_atom
    // builds its images in.
    std::vector<V3> shift;   // folding shifts, one per (operation, translation) pair
    // npair is the number of translations times the number of operations.
    int npair = 0;           // images of an atom in a general position
};

V3 image(const SymOp& op, const V3& t, const V3& f) {
    V3 q;
    for (int k = 0; k < 3; ++k) q[k] = op.m[k][0] * f[0] + op.m[k][1] * f[1] + op.m[k][2] * f[2] + op.tau[k] + t[k];
    return q;
}

void read_translations(Symmetry& sym) {
    print_listed({" >>> READING # AND TRANSLATIONS (at least one (0,0,0))"});
    const int ntr = read_count("THE NUMBER OF TRANSLATIONS", "NUMBER OF CENTRING TRANSLATIONS",
                               " >>> NUMBER OF TRANSLATIONS", NTR_);
    print_listed({" >>> READING TRANSLATIONS "});
    sym.tr.resize(ntr);
    for (auto& t : sym.tr) deck().card("A TRANSLATION CARD", t[0], t[1], t[2]);
}

// An operation card: a number, the three coordinates as ' x y z' terms (a
// sign or blank, then a letter), the translation.
SymOp read_operation() {
    SymOp op;
    // The operation number on the card is read and not used.
    int ignored = 0;
    std::string txt[3];
    deck().card("A SYMMETRY OPERATION CARD", ignored, txt[0], txt[1], txt[2], op.tau[0], op.tau[1], op.tau[2]);
    for (int k = 0; k < 3; ++k) {
        // Padding to 6 gives three (sign, letter) pairs. For example, "-x" reads as "-x    " and
        // gives the row (-1, 0, 0).
        const std::string t = padded(txt[k], 6);
        for (int term = 0; term < 3; ++term) {
            const char sc = t[2 * term], lc = t[2 * term + 1];
            float sign = 1.f;
            if (sc == '-') sign = -1.f;
            else if (sc != '+' && sc != ' ')
                print_listed({" !!! WARNING first character neither - or + nor blank"});
            op.m[k][term] = (lc == 'x' || lc == 'y' || lc == 'z') ? sign : 0.f;
        }
    }
    return op;
}

void read_operations(Symmetry& sym) {
    print_listed({" >>> READING # AND SYM OPERATIONS in form ' x y z'"});
    const int nop = read_count("THE NUMBER OF SYMMETRY OPERATIONS", "NUMBER OF SYMMETRY OPERATIONS",
                               " >>> NUMBER OF SYMMETRY OPERATIONS", NSY_);
    print_listed({" >>> READING OPERATIONS "});
    sym.ops.resize(nop);
    for (auto& op : sym.ops) op = read_operation();
    sym.npair = static_cast<int>(sym.tr.size()) * nop;
    print_listed({" >>> Symmetry cards read. Each atom in a general  "});
    print_listed({"     position generates", sym.npair, " new positions <<<"});
}

// The shifts that fold the image of the box centre back into the box.
void folding_shifts(Symmetry& sym, const V3& c) {
    // For each operation and translation, moves the image of the box centre by whole cells until
    // each coordinate lies in [c-0.5, c+0.5). The count of cells becomes that pair's shift. For
    // example, c = 0.5 and an image at 1.3 give a shift of -1. guard caps the steps of both loops
    // together at 100000.
    for (const auto& op : sym.ops)
        for (const auto& t : sym.tr) {
            const V3 q = image(op, t, c);
            V3 sh;
            for (int k = 0; k < 3; ++k) {
                float v = q[k];
                float n = 0.f;
                int guard = 0;
                while (v >= c[k] + 0.5f && guard++ < 100000) { v -= 1.f; n -= 1.f; }
                while (v < c[k] - 0.5f && guard++ < 100000) { v += 1.f; n += 1.f; }
                sh[k] = n;
            }
            sym.shift.push_back(sh);
            print_listed({" >>> Added traslations used: ", sh[0], sh[1], sh[2]});
        }
}

// Marks the images that repeat an earlier one (equal up to a whole cell,
// within 0.01 in each coordinate).
std::vector<bool> repeated_images(const std::vector<V3>& img) {
    std::vector<bool> mark(img.size(), false);
    // Two coordinates match when the fractional part of their difference is within 0.01 of a whole
    // number. For example, 1.005 matches and 0.5 does not.
    auto same = [](float d) {
        const float a = std::fabs(d);
        const float f = a - std::floor(a);
        return f <= 0.01f || f >= 0.99f;
    };
    for (size_t l = 0; l < img.size(); ++l) {
        if (mark[l]) continue;
        for (size_t m = l + 1; m < img.size(); ++m)
            if (!mark[m] && same(img[l][0] - img[m][0]) && same(img[l][1] - img[m][1]) &&
                same(img[l][2] - img[m][2]))
                mark[m] = true;
    }
    return mark;
}

// The distinct images of atom i of `at`, folded, appended to `out`.
void expand_atom(const Symmetry& sym, const Atoms& at, int i, Atoms& out, Symm& sy) {
    std::vector<V3> img;
    for (const auto& op : sym.ops)
        for (const auto& t : sym.tr) img.push_back(image(op, t, at.frac[i]));
    const std::vector<bool> mark = repeated_images(img);
    int gen = 0;
    const int first = out.n;
    for (size_t l = 0; l < img.size(); ++l) {
        if (mark[l]) continue;
        if (out.n >= NAC_) error_stop(" *** DIMENSION ERROR INCREASE PARAMETER NAC_");
        V3 p;
        for (int k = 0; k < 3; ++k) p[k] = img[l][k] + sym.shift[l][k];
        out.frac.push_back(p);
        out.text.push_back(at.text[i]);
        out.nn.push_back(at.nn[i]);
        out.charge.push_back(at.charge[i]);
        out.radius.push_back(at.radius[i]);
        sy.typed.push_back(i);
        sy.ngen.push_back(0);
        ++out.n;
        ++gen;
    }
    sy.ngen[first] = gen;
    if (gen < sym.npair) print_listed({" >>> Point of special symmetry! "});
    print_listed({" >>> atom n. ", i + 1, " generates ", gen, " atoms"});
}

}  // namespace

// Expands the read atoms by the symmetry cards and replaces s.atoms with the result. It needs
// box_centre from read_atom_cards, and it leaves labels empty and Z at 0 until give_labels. Each
// atom's copies sit together, which phato's SYM runs rely on.
void symco(Tasbin& s) {
    Atoms& at = s.atoms;
    print_listed({" >>> SYMMETRY OPERATIONS SELECTED"});
    Symmetry sym;
    read_translations(sym);
    read_operations(sym);
    folding_shifts(sym, s.box_centre);

    Atoms out;
    Symm sy;
    sy.used = true;
    for (int i = 0; i < at.n; ++i) expand_atom(sym, at, i, out, sy);
    print_listed({" >>> Number of atoms in a unit cell: ", out.n});
    print_listed({});
    print_listed({" >>> Reordering and recentering atoms ..."});
    print_listed({});
    out.label.assign(out.n, "");
    out.z.assign(out.n, 0);
    at = std::move(out);
    s.symm = std::move(sy);
}

// Rebuilds s.symbols with one entry per distinct label in order of first appearance, carrying that
// atom's nn and Z. All distinct labels are counted but at most NTY_ are stored, and more than that
// stops the run after the loop.
void symtab(Tasbin& s, bool print_it) {
    s.symbols.clear();
    int distinct = 0;
    std::vector<std::string> seen;
    for (int i = 0; i < s.atoms.n; ++i) {
        bool found = false;
        for (const auto& l : seen)
            if (l == s.atoms.label[i]) { found = true; break; }
        if (found) continue;
        seen.push_back(s.atoms.label[i]);
        ++distinct;
        if (distinct > NTY_) continue;
        s.symbols.push_back(Label{s.atoms.label[i], s.atoms.nn[i], s.atoms.z[i]});
        if (print_it)
            print("(1X,A5,2X,I2,' NEIGHBOURS',3X,'Z=',I3)", {s.atoms.label[i], s.atoms.nn[i], s.atoms.z[i]});
    }
    if (distinct > NTY_) {
        error_stop(listed({" *** DIMENSION ERROR INCREASE PARAMETER NTY_ TO ", distinct}));
    }
}

}  // namespace korva::tasbin
