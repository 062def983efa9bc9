// TASBIN: atomic clusters around the photoabsorbers of a crystal or a
// molecule.  The whole run state is one object (Tasbin) whose members are
// the named data blocks of the program; the routines below work on it.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/answers.h"
#include "common/frame.h"
#include "cluster/tasbin/kind_buckets.h"

namespace korva::tasbin {

// Limits: the names in capitals are the ones the messages print.
inline constexpr int NAC_ = 1000;    // atoms of the unit cell or molecule
inline constexpr int NAT_ = 4400;    // atoms of the replicated cluster
inline constexpr int NPH_ = 15;      // photoabsorbers of the deck
inline constexpr int NTY_ = 60;      // distinct atom labels
inline constexpr int NLC_ = 44000;   // ring closures of a bond tree
inline constexpr int NNB_ = 12;      // entries of a neighbour list
inline constexpr int NTR_ = 5;       // centring translations
inline constexpr int NSY_ = 100;     // symmetry operations
inline constexpr int NPR_ = 11;      // predecessors of a tree-shell member
inline constexpr int NSHELL = 50;    // shells of a bond tree
inline constexpr int NKIND = 4399;   // entries of the neighbour-kind table
inline constexpr int NBD_ = 12000;   // bonds of a picture
inline constexpr int NZ_ = 110;      // rows of the core-hole width table

using V3 = std::array<float, 3>;

// One entry of a unit-cell neighbour list: atom, cell translation, distance.
struct CellNeighbour {
    int j = 0;
    std::array<int, 3> t{0, 0, 0};
    float d = 0.f;
};

// Cell tables: bond distances, Cartesian positions, cell vectors and the
// neighbour lists of the unit cell.
struct CellTables {
    std::vector<float> bond = std::vector<float>(NTY_ * NTY_, 0.f);
    float& bd(int i, int j) { return bond[i * NTY_ + j]; }
    std::vector<V3> pos;
    std::array<V3, 3> a{};
    std::vector<std::vector<CellNeighbour>> nb;
};

// Atoms of the unit cell or molecule (also the typed texts, fractional
// coordinates, charges and radii of the atom cards).
struct Atoms {
    int n = 0;
    std::vector<std::string> label;  // five characters
    std::vector<int> z;
    std::vector<int> nn;             // neighbour count (card, then found)
    std::vector<std::string> text;   // symbol text as typed (five characters)
    std::vector<V3> frac;            // fractional (crystal) or Cartesian (molecule)
    std::vector<float> charge, radius;
};

struct Label {
    std::string label;
    int nn = 0;
    int z = 0;
};

// Symmetry origin of the generated atoms.
struct Symm {
    std::vector<int> typed;    // typed atom (0-based) each generated atom comes from
    std::vector<int> ngen;     // at the first image: images generated
    bool used = false;
};

// Replicated cluster.
struct Slab {
    int n = 0;
    std::vector<V3> r;
    std::vector<std::string> label;
    std::vector<int> z;
    std::vector<int> nn;
    std::vector<std::array<int, NNB_>> nb;
    std::vector<float> charge, radius;
};

struct Kind {
    int shell = 0;
    int count = 0;
    std::string label;
    float d = 0.f;
    int z = 0;
};

// Bond tree of the last treegen call.
struct Albero {
    std::vector<std::array<int, 2>> bonds;   // entered atom, atom reached from
    std::vector<std::array<int, 2>> rings;   // atom found entered, atom expanded
    std::vector<std::vector<int>> shell;     // members of shells 1..NSHELL (index 0 unused)
    std::vector<int> visit;                  // root first, then entered atoms
    // Per replicated atom: its shell (-1 = not in the tree), predecessors,
    // distance from the root.
    std::vector<int> shell_of;
    std::vector<std::array<int, NPR_>> pred;
    std::vector<int> npred;
    std::vector<float> dist;
    KindBuckets buckets;  // look-up of the neighbour-kind table
};

struct FirstKind {
    int z = 0;
    float d = 0.f;
    int count = 0;
    std::string label;
};

struct Clup {
    std::string option;              // CRY, SYM or XYZ
    int nproto = 0;
    std::vector<int> proto_of;       // per atom, its prototypical atom (0-based, -1 none)
    std::vector<int> protos;         // prototypical atoms in ascending order
    std::vector<int> degeneracy;
    std::vector<std::array<int, 3>> phase;  // per prototype: excited, neutral, neighbour
    int offset = 0;                  // replicated index of the central cell's first atom
    int connected = 0;
};

struct Phapar {
    int z = 0;
    int edge = 0;
    int ropt = 0;
    float core = 0.f;
    float tol = 0.f;
    float emax = 0.f;
    int mesh_flag = 0;
    int exch = 0;
    float vimag = 0.f;
    float fermi = 0.f;
    float emin = 0.f;
    float estep = 0.f;
    int mesh_type = 0;
    char neigh_answer = ' ';
};

// The first two answers of the three-answer card (fixed neighbour count,
// single molecular unit) take "Y" alone as yes; the neighbour-phase answer,
// when it steers the phase-shift clustering, and the plot card's flags take
// "Y" or "S".
inline constexpr YesLetters kRunAnswerYes = YesLetters::Y;
inline constexpr YesLetters kPhaseAndPlotYes = YesLetters::YorS;

struct PlotCard {
    char fls = 'N';
    int nsds = 0;
    float thg = 0.f, fig = 0.f;
    char l1 = 'N', l2 = 'N', l3 = 'N';
};

// An output whose text is complete before the run may write it: announced
// where the run reaches it, written by write_held.
struct HeldFile {
    std::string name;
    std::string text;
    bool held = false;
};

struct Tasbin {
    CellTables cell;
    Atoms atoms;
    std::vector<Label> symbols;
    Symm symm;
    Slab slab;
    Albero tree;
    std::vector<Kind> kinds;             // neighbour-kind table
    std::vector<char> cmark, tmark;      // cluster and tree marks
    std::vector<std::vector<FirstKind>> shell;  // first-shell kinds per atom
    Clup clup;
    Phapar pha;
    PlotCard plot;

    std::string structure;   // 20 characters
    std::string cname;       // three characters
    char fixed = 'N', single = 'N';
    float size = 0.f;        // cluster size (crystal)
    bool reduced = false;    // the cell counts were reduced to fit NAT_
    V3 thick{};              // cell thicknesses
    std::array<int, 3> k{1, 1, 1};
    float useful = 0.f;
    V3 box_centre{};
    std::vector<int> absorbers;  // 0-based atoms of the unit cell or molecule
    HeldFile cel;                // the cell listing (crystal input)
    bool crystal() const { return clup.option != "XYZ"; }
};

// ----- element symbols and labels
const char* element_symbol(int z);            // two characters, 1..100
int element_lookup(const std::string& text);  // first two characters; 0 = none
std::string make_label(int z, int k);         // sydef with a phase index

// ----- structure input
void read_unitcell(Tasbin& s);
void symco(Tasbin& s);
void symtab(Tasbin& s, bool print = true);

// ----- neighbours, replication, photoabsorbers
void maxdist(Tasbin& s);
void search_crystal(Tasbin& s);
void search_molecule(Tasbin& s);
void write_cel(Tasbin& s);
void cell_counts(Tasbin& s);
void read_photoabsorbers(Tasbin& s);
void replicate(Tasbin& s);
V3 pv(const V3& u, const V3& v);
// Distance from an atom of the central cell to the nearest face of the block.
float face_distance(const Tasbin& s, int atom);

// ----- bond tree
void treegen(Tasbin& s, int root, float limit, int mode);
void copy_first_shell(Tasbin& s, int atom);

// ----- prototypes, core-hole widths, phase-shift clusters
void phato(Tasbin& s);
float gamma_hole(int z, int edge, int mode);
void number_labels(Tasbin& s);
void clupha(Tasbin& s);

// A coordinate or cutoff the cluster file's F10.5 fields can hold, and the
// error stop for one that they cannot (`what` names the value).
bool fits_cluster_file(float v);
[[noreturn]] void field_refused(const std::string& what, float v);

// ----- per photoabsorber pass and pictures
void photoabsorber_pass(Tasbin& s, int j);
void outgraph(Tasbin& s);

// The whole run on the deck from standard input.
void run(Tasbin& s);

// Helpers shared with the tests.
// An output name built from deck text; '/' and control characters refused.
std::string out_name(const std::string& stem, const std::string& ext);
std::string structure_base(const std::string& name20);
void write_cel(Tasbin& s);
void check_name_text(const std::string& text, const std::string& what);
// The program's open routine: announces the 24-character name, then the
// open rule.
OutFile open_announced(const std::string& name);
// The file the open routine opens for a 24-character name.
std::string announced_file(const std::string& name);
// Stops the run when an output name of the deck reaches an input (the deck
// itself, when it is a file): called once the cluster name is known, before
// any file is written.
void refuse_outputs_as_inputs(const Tasbin& s);
// Writes a held output (nothing when none is held).
void write_held(HeldFile& h);
// The exchange sort of the neighbour-kind table by ascending distance, done
// with a search tree: the same result as the pairwise loop.
void exchange_sort(std::vector<Kind>& t);
void exchange_sort_plain(std::vector<Kind>& t);  // the pairwise loop (reference)

}  // namespace korva::tasbin
