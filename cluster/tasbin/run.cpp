// The run of TASBIN: the deck card by card, the structure, the trees of
// every atom, the prototypes and phase-shift clusters, then one pass per
// photoabsorber.
#include <cmath>
#include <string>

#include "cluster/tasbin/deck_style.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "cluster/tasbin/tasbin.h"

namespace korva::tasbin {

namespace {

// A coordinate the cluster file can hold: its fields are F10.5, from
// -999.99999 to 9999.99999 A.  Beyond them the file would carry asterisks
// or worse (a distance that overflows), which neither the pictures nor the
// peak search can read back.
}  // namespace

// The limits sit half a last digit beyond the printable extremes, so a value that rounds to
// -999.99999 or 9999.99999 still passes. NaN and infinities fail both comparisons and are refused.
bool fits_cluster_file(float v) {
    const double d = static_cast<double>(v);
    return d > -999.999995 && d < 9999.999995;
}

void field_refused(const std::string& what, float v) {
    // Prints a finite value as E-format, width 14 with 5 decimals, and strips its leading blanks
    // for the message.
    std::string t = std::isfinite(v) ? fmt_es(v, 14, 5) : std::string("BEYOND THE REAL RANGE");
    t.erase(0, t.find_first_not_of(' '));
    error_stop(" *** ERROR: " + what + " " + t +
               " A DOES NOT FIT THE CLUSTER FILE (-999.99999 TO 9999.99999 A)");
}

namespace {

// Resets the atom table and reads n atom cards. The card number is discarded, and the symbol is
// padded to 5 characters. For a molecule the three numbers are coordinates already and are checked
// here; a crystal's are fractions, checked after conversion in crystal_input.
void read_atom_cards(Tasbin& s, int n, bool crystal) {
    Atoms& at = s.atoms;
    at = Atoms{};
    at.n = n;
    at.label.assign(n, "");
    at.z.assign(n, 0);
    at.nn.assign(n, 0);
    at.text.assign(n, "");
    at.frac.assign(n, V3{});
    at.charge.assign(n, 0.f);
    at.radius.assign(n, 0.f);
    for (int i = 0; i < n; ++i) {
        int number = 0;
        std::string text;
        deck().card("ATOM CARD " + std::to_string(i + 1), number, text, at.frac[i][0], at.frac[i][1], at.frac[i][2],
                  at.nn[i], at.charge[i], at.radius[i]);
        at.text[i] = padded(text, 5);
        if (!crystal)
            for (float v : at.frac[i])
                if (!fits_cluster_file(v)) field_refused("ATOM CARD " + std::to_string(i + 1) + ": COORDINATE", v);
    }
    if (!crystal) return;
    // The starting bounds sit beyond any fraction the fields can hold, so the first atom sets both
    // lo and hi.
    float lo[3] = {10000.f, 10000.f, 10000.f}, hi[3] = {-10000.f, -10000.f, -10000.f};
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], at.frac[i][k]);
            hi[k] = std::max(hi[k], at.frac[i][k]);
        }
    const char* axis[3] = {"X", "Y", "Z"};
    for (int k = 0; k < 3; ++k) {
        if (hi[k] - lo[k] > 1.f)
            print_listed({std::string(" *** WARNING \"") + axis[k] +
                          "\" COORDINATES NOT INCLUDED IN A SINGLE UNIT CELL! ***"});
        // box_centre is the midpoint of the fractional extent on each axis, which symco's folding
        // shifts are built around. For example, x from 0.1 to 0.9 gives 0.5, and 0 to 1.25 also
        // warns and gives 0.625.
        s.box_centre[k] = (lo[k] + hi[k]) / 2.f;
    }
}

void give_labels(Tasbin& s) {
    for (int i = 0; i < s.atoms.n; ++i) {
        // An unmatched symbol gives 0 and stops the run. The label carries no phase index yet;
        // number_labels adds one after phato.
        const int z = element_lookup(s.atoms.text[i]);
        if (z == 0) error_stop(" This symbol does not correspond to any atomic symb, try again");
        s.atoms.z[i] = z;
        s.atoms.label[i] = make_label(z, 0);
    }
}

void read_answers(Tasbin& s, bool crystal) {
    print_listed({" DO YOU WANT TO USE THE SELECTED NUMBER OF NEIGHBOURS ? (Y/N)"});
    if (crystal)
        print_listed({" DO YOU WANT A FINAL CLUSTER EXTENDING TO A SINGLE MOLECULAR UNIT? (Y/N)"});
    else
        print_listed({" DO YOU WANT A FINAL CLUSTER EXTENDING TO A SINGLE MOLECULAR UNIT ? (Y/N) (XYZ CASE: should be Y)"});
    print_listed({" DO YOU WANT TO EXCLUDE THE \"NEIGHBOUR OF PHOTOABSORBER\" PHASE-SHIFT SELECTION ? (Y/N)"});
    // The three answers share one card, one letter each, in the order of the three prompts above.
    const std::string a = deck().text("THE THREE-ANSWER CARD", 3);
    s.fixed = a[0];
    s.single = a[1];
    s.pha.neigh_answer = a[2];
    print_listed({is_yes(s.fixed, kRunAnswerYes) ? " RUN WITH FIXED NUMBER OF FIRST NEIGHBOURS" : " RUN SEARCHING FIRST NEIGHBOURS COORDINATION"});
    if (crystal)
        print_listed({is_yes(s.single, kRunAnswerYes) ? " RUN WITH A SINGLE MOLECULAR UNIT" : " RUN CONSIDERING MORE MOLECULAR UNITS"});
    else
        print_listed({is_yes(s.single, kRunAnswerYes) ? " RUN EXCLUDING UNCONNECTED ATOMS" : " RUN CONSIDERING ATOMS NOT CONNECTED"});
    // The echo of the neighbour-phase answer looks at "Y" alone, although the
    // clustering itself also takes "S" as yes.
    print_listed({is_yes(s.pha.neigh_answer, YesLetters::Y)
                      ? " NEUTRAL ATOMS NEIGHBOURS OF PHOTOABSORBERS ARE NOT DISTINGUISHED FROM NEUTRAL ATOMS"
                      : " DIFFERENTIATE BETWEEN NEUTRAL ATOMS THAT ARE OR ARE NOT NEIGHBOURS OF THE PHOTOABSORBER"});
}

void read_cluster_name(Tasbin& s, const char* prompt) {
    print_listed({prompt});
    // The name checks run as soon as cname is set, before any file is written under it.
    s.cname = deck().text("THE CLUSTER NAME CARD", 3);
    check_name_text(s.cname, "CLUSTER NAME");
    refuse_outputs_as_inputs(s);
}

// Sizes the marks to the final slab and empties every first shell. It must follow replicate or the
// molecule's slab fill, and come before treegen and copy_first_shell.
void init_marks(Tasbin& s) {
    s.cmark.assign(s.slab.n, ' ');
    s.tmark.assign(s.slab.n, '\0');
    s.shell.assign(s.atoms.n, {});
}

// For a crystal the steps run in this order: the cell is read, the fractional atom cards are read,
// symco optionally expands them and resets labels and Z, then labels and answers follow. Cartesian
// positions are then computed and checked, the structure is searched and the slab replicated. A
// tree is grown from each unit-cell atom's slab copy, and phato runs at the end.
void crystal_input(Tasbin& s) {
    const bool sym = s.clup.option == "SYM";
    print_listed({sym ? "CRYSTAL WITH SYMMETRY OPERATIONS" : "CRYSTAL"});
    s.structure = deck().text("THE STRUCTURE NAME CARD", 20);
    check_name_text(structure_base(s.structure), "STRUCTURE NAME");
    print_listed({"UNIT CELL PARAMETERS"});
    read_unitcell(s);
    print_listed({"NUMBER OF ATOMS IN THE UNIT CELL"});
    int n = 0;
    deck().card("THE NUMBER OF ATOMS", n);
    // The card's count is checked here; symco may enlarge it later and does its own NAC_ check.
    if (n > NAC_) error_stop(listed({" *** DIMENSION ERROR INCREASE PARAMETER NAC_ TO ", n}));
    if (n < 1) error_stop(" *** ERROR: THE UNIT CELL NEEDS AT LEAST ONE ATOM");
    print_listed({"NUMBER,SYMBOL,POSITION,# OF NEAREST NEIGHBORS,CHARGE,ATOMIC RADII"});
    read_atom_cards(s, n, true);
    if (sym) symco(s);
    give_labels(s);
    read_answers(s, true);
    const int na = s.atoms.n;
    s.cell.pos.assign(na, V3{});
    const auto& a = s.cell.a;
    for (int i = 0; i < na; ++i) {
        const V3& f = s.atoms.frac[i];
        // Each position is the fractions times the lattice rows. For example, fractions (0.5, 0,
        // 0) with a[0] = (4, 0, 0) give (2, 0, 0).
        for (int q = 0; q < 3; ++q) s.cell.pos[i][q] = f[0] * a[0][q] + f[1] * a[1][q] + f[2] * a[2][q];
        for (float v : s.cell.pos[i])
            if (!fits_cluster_file(v)) field_refused("ATOM " + std::to_string(i + 1) + " OF THE UNIT CELL: COORDINATE", v);
    }
    symtab(s);
    maxdist(s);
    search_crystal(s);
    write_cel(s);
    cell_counts(s);
    read_cluster_name(s, "NAME OF THE CLUSTER (A3)");
    read_photoabsorbers(s);
    print_listed({" TOLERANCE FOR THE PHASE SHIFTS CLUSTERS"});
    deck().card("THE TOLERANCE CARD", s.pha.tol);
    replicate(s);
    init_marks(s);
    for (int i = 0; i < na; ++i) {
        // The tree root is the copy of unit-cell atom i that sits at clup.offset in the slab.
        const int root = s.clup.offset + i;
        const bool ph = s.atoms.z[i] == s.pha.z;
        if (ph) print_listed({"PHOTOABSORBER"});
        treegen(s, root, s.size, ph ? 1 : 0);
        copy_first_shell(s, i);
    }
    phato(s);
}

// For a molecule the card coordinates become the slab positions directly, so slab atom i is atom
// i. That is why k is {1, 1, 1}, offset is 0, and each tree is grown with a fixed size of 10000.
void molecule_input(Tasbin& s) {
    print_listed({"MOLECULE"});
    s.structure = deck().text("THE STRUCTURE NAME CARD", 20);
    print_listed({"NUMBER OF ATOMS IN THE CLUSTER (MOLECULE)"});
    int n = 0;
    deck().card("THE NUMBER OF ATOMS", n);
    if (n > NAT_) error_stop(listed({" *** DIMENSION ERROR INCREASE PARAMETER NAT_ TO ", n}));
    // The per-atom tables of a molecule are those of the unit cell.
    if (n > NAC_) error_stop(listed({" *** DIMENSION ERROR INCREASE PARAMETER NAC_ TO ", n}));
    if (n < 1) error_stop(" *** ERROR: THE MOLECULE NEEDS AT LEAST ONE ATOM");
    print_listed({"NUMBER,SYMBOL,POSITION,# OF NEAREST NEIGHBORS,CHARGE,ATOMIC RADII"});
    read_atom_cards(s, n, false);
    give_labels(s);
    Slab& sl = s.slab;
    sl.n = n;
    sl.r = s.atoms.frac;
    sl.z = s.atoms.z;
    sl.label = s.atoms.label;
    sl.nn.assign(n, 0);
    sl.nb.assign(n, {});
    sl.charge = s.atoms.charge;
    sl.radius = s.atoms.radius;
    read_answers(s, false);
    symtab(s);
    maxdist(s);
    search_molecule(s);
    s.k = {1, 1, 1};
    s.clup.offset = 0;
    read_cluster_name(s, "NAME OF THE MOLECULE (A3)");
    read_photoabsorbers(s);
    print_listed({"TOLERANCE FOR THE PHASE SHIFTS CLUSTERS"});
    deck().card("THE TOLERANCE CARD", s.pha.tol);
    init_marks(s);
    for (int i = 0; i < n; ++i) {
        const bool ph = s.atoms.z[i] == s.pha.z;
        if (ph) print_listed({"PHOTOABSORBER"});
        treegen(s, i, 10000.f, ph ? 1 : 0);
        copy_first_shell(s, i);
    }
    phato(s);
}

// Reads the phase-shift parameters; mesh_flag is always set to 1. When exch exceeds 3 and vimag is
// -1 within 1e-4, vimag becomes the core-hole half width from gamma_hole in mode 4. This depends
// on pha.z, already set by read_photoabsorbers.
void phase_cards(Tasbin& s) {
    Phapar& p = s.pha;
    print_listed({"TYPE OF PHOTOABSORPTION PROCESS (E.G.,1=K-edge,2=L1-edge...)"});
    deck().card("THE EDGE CARD", p.edge);
    print_listed({"SPHERE RADIUS PARAMETER: "});
    print_listed({"0= SUPPLY SPHERE RADII OF EACH ATOM IN THE CLUSTER"});
    print_listed({"1= SPHERE RADII CALCULATED WITH THE NORMAN CRITERIUM"});
    deck().card("THE SPHERE RADIUS CARD", p.ropt);
    print_listed({"CORE IONIZATION POTENTIAL; FERMI ENERGY (Ryd)"});
    deck().card("THE CORE IONIZATION CARD", p.core, p.fermi);
    print_line(" TYPE OF ENERGY MESH: ");
    print_line(" 1 -> Constant Energy Step ");
    print_line(" 2 -> Constant Wave-vector Step ");
    print_line(" 3 -> Exponentially Increasing Energy Step (reccomended for EXAFS)");
    print_line(" ; Energy minimum; maximum; step for phase-shifts calculation");
    deck().card("THE ENERGY MESH CARD", p.mesh_type, p.emin, p.emax, p.estep);
    p.mesh_flag = 1;
    print_line("EXCHANGE CORRELATION POTENTIAL TYPE FOR FINAL STATE:");
    print_line("a)--> 1) X-ALFA, 2/3) REAL DH,HL EXC., 4/5 COMPLEX DH,HL");
    print_line("b)--> COSTANT IMAGINARY POTENTIAL (FOR OPTION 4/5)");
    deck().card("THE EXCHANGE CARD", p.exch, p.vimag);
    if (p.exch > 3 && std::fabs(p.vimag + 1.f) <= 1e-4f) {
        print_listed({"-> Automatic inclusion of core hole width for  Z=", p.z});
        p.vimag = gamma_hole(p.z, p.edge, 4);
        print_listed({"-> The value  Gamma=", p.vimag, "  Ry  HWHM,   will be used"});
    }
    PlotCard& pc = s.plot;
    deck().card("THE PLOT CARD", pc.fls, pc.nsds, pc.thg, pc.fig, pc.l1, pc.l2, pc.l3);
}

}  // namespace

// The option card picks crystal or molecule input. Then come the phase cards and the held cell
// output. number_labels must follow phato and precede the second symtab and clupha, since both of
// those work from the indexed labels. Finally there is one pass per photoabsorber.
void run(Tasbin& s) {
    banner({"  ****************************************************** ",
            "  ***       TASBIN PROGRAM : CLUSTER GENERATION      *** ",
            "  ****************************************************** "});
    version();
    print_line("  Clusters, bond trees and phase-shift clusters of crystals and molecules");
    print_line("  for the multiple-scattering analysis of absorption spectra");
    print_line("  ----------------------------------------------------------------------");
    print_line(" ");
    print_line(" (CRY)  CRYSTALLOGRAPHIC INPUT");
    print_line(" (SYM)  CRYSTALLOGRAPHIC INPUT WITH SYMMETRY OPERATIONS");
    print_line(" (XYZ)  CARTESIAN COORDINATES FOR EACH ATOM");
    s.clup.option = deck().text("THE OPTION CARD", 3);
    if (s.clup.option == "CRY" || s.clup.option == "SYM") {
        crystal_input(s);
    } else if (s.clup.option == "XYZ") {
        molecule_input(s);
    } else {
        error_stop(listed({" >>> THIS OPTION DOES NOT EXIST "}));
    }
    phase_cards(s);
    write_held(s.cel);
    number_labels(s);
    symtab(s);
    clupha(s);
    // A table of distinct labels that differs in size from the prototype count only draws a
    // warning.
    if (static_cast<int>(s.symbols.size()) != s.clup.nproto) print_listed({" WARNING NSY .NE. NAP"});
    for (size_t j = 0; j < s.absorbers.size(); ++j) photoabsorber_pass(s, static_cast<int>(j));
}

}  // namespace korva::tasbin
