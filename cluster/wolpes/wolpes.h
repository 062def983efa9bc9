// wolpes: the two-, three- and four-body peaks of a cluster file.
//
// The program's state is one object (Wolpes) holding the cluster, the run
// parameters and the tables of the three searches; the routines below take
// it by reference.  Limits are compile-time constants named in the messages.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/cards.h"
#include "common/deck.h"
#include "common/constants.h"
#include "common/frame.h"
#include "common/onebased.h"

namespace korva::wolpes {

// Atom numbers 1..NAT_: the cluster builder numbers the atoms of a cluster
// by their place in its visit order, which holds the root and the 4400 atoms
// of its largest replicated cluster, so every cluster file it writes fits.
inline constexpr int NAT_ = 4401;
inline constexpr int NLAB_ = 120;     // label records
inline constexpr int NNEI_ = 12;      // neighbours per atom record
inline constexpr int NG2P_ = 100;     // g2 peaks
inline constexpr int NG3P_ = 1000;    // conditioned g3 peaks
inline constexpr int NG4P_ = 10000;   // conditioned g4 peaks
inline constexpr int NMEM3_ = 3;      // members of a symmetrized g3 peak

inline constexpr float kTol = 2e-5f;  // the fixed tolerance of the sorts and tie tests
inline constexpr double kPi = korva::constants::kPi;

// The cluster as read from the cluster file (block `phases` and the main
// program's per-atom data).  Atoms are stored under their own numbers.
struct Cluster {
    std::string name30;                        // structure name, 30 characters
    float cutoff2 = 0;                         // second value of the cutoff record
    int nlab = 0;                              // label records
    korva::F1<std::string, NLAB_> labname;        // 5 characters
    korva::F1<std::array<int, 3>, NLAB_> fasi;  // excited, neutral, neighbour
    korva::F1<int, NLAB_> labnei;              // neighbour count of the label record
    korva::F1<int, NLAB_> labz;                // Z (kept, never used)
    std::vector<int> atoms;                    // atom numbers in file order
    // Per atom number 0..NAT_ (0 unused).
    std::vector<std::array<float, 3>> xyz = std::vector<std::array<float, 3>>(NAT_ + 1);
    std::vector<std::string> lab = std::vector<std::string>(NAT_ + 1);
    std::vector<int> labidx = std::vector<int>(NAT_ + 1, 0);  // 0: no label record
    std::vector<int> nnei = std::vector<int>(NAT_ + 1, 0);
    std::vector<std::array<int, NNEI_>> nei = std::vector<std::array<int, NNEI_>>(NAT_ + 1);
    std::vector<char> present = std::vector<char>(NAT_ + 1, 0);
};

struct G2Peak {
    double n = 0, mean = 0, sum = 0, sumsq = 0, var = 0;
    std::string label;
    int atom = 0;
};

struct G3Peak {
    std::array<double, 3> side{};  // running means: shortest, middle, longest
    double n = 0;
    // sums of r1, r2, theta and of r1r1, r1r2, r1th, r2r2, r2th, thth
    std::array<double, 9> s{};
    double m1 = 0, m2 = 0, mth = 0;          // means
    std::array<double, 6> cov{};              // V11 V12 V13 V22 V23 V33
    std::array<int, 3> lab{};                 // label indices at the vertices
    std::array<int, 3> atom{};                // atoms at the vertices
    int pos = 0;                              // photoabsorber position (0: error)
    float hp = 0;                             // half path length
    int group = 0;
};

struct G3Group {
    std::vector<int> members;  // sorted positions (1-based), in sorted order
    float w = 0;               // total count
    int same = 0;              // same-type count
    int two_body = 0;          // coinciding g2 peak, 0 when none
};

struct G4Peak {
    std::array<double, 6> sext{};           // d12 d13 d23 d14 d24 d34
    std::array<double, 6> sext0{};          // as created
    std::array<int, 4> atoms0{};            // vertex atoms as created
    double n = 0;                           // configuration count
    std::array<int, 3> labs{};              // label-string ids of vertices 2, 3, 4
    std::array<int, 4> atoms{};             // vertex atoms
    std::array<double, 42> s4q{};           // star-coordinate sums, then means/covariances
    float hp = 0;
    int group = 0;
    char type = ' ';
    std::array<float, 6> xc{};              // g4 peak coordinates
    std::array<int, 4> ma{};                // ordered atoms
    int ip = 0;                             // photoabsorber position
};

struct G4Group {
    int members = 0;
    float deg = 0;
    float same = 0;
};

// How the g4 search finds the first peak that takes a configuration.
enum class G4Lookup { Indexed, Naive };

struct Wolpes {
    Cluster c;
    std::string clu;        // cluster name, 3 characters
    float eps = kTol;       // EPSILON
    float maxcut = 100000;  // maximum cutoff
    float rmax = 0;         // frequency cutoff RMAX
    float g4cut = 0;        // g4 cutoff

    std::vector<G2Peak> g2;  // sorted after the search
    long g2_dropped = 0;

    std::vector<G3Peak> g3;  // creation order
    std::vector<int> g3perm; // sorted position (0-based) -> peak index
    std::vector<G3Group> g3grp;
    long g3_dropped = 0;

    std::vector<G4Peak> g4;  // final table order after the search
    std::vector<G4Group> g4grp;
    long g4_dropped = 0;
    long g4_configs = 0;     // configurations accepted by the enumeration
    G4Lookup g4lookup = G4Lookup::Indexed;
    std::vector<std::string> labstr;  // distinct atom label texts (g4 label ids)
    std::vector<int> atom_labstr = std::vector<int>(NAT_ + 1, -1);

    std::optional<korva::Deck> deck;  // answers to phid's question
    korva::OutFile zpk, chi, vmk, dbw;
};

// Cluster file and frame (cluster.cpp).
void read_cluster(Wolpes& w, const std::string& file);
int phid(Wolpes& w, int i, int j);
double dist(const Wolpes& w, int a, int b);
void set_max_cutoff(Wolpes& w);
korva::OutFile open_out(const std::string& name7);
// The open routine's lines for an output opened only later, once the cards
// that can still stop the run are read (then with korva::open_silent), so a
// stop on them leaves no file: new or replacing an older one as it is now.
void announce_out(const std::string& name7);
// WOLPES's wording of a card that cannot be read: the deck ends before it,
// or its text (quoted) is not what the card holds.  `card` names it ("THE
// EPSILON CARD" is named "EPSILON CARD").
std::string deck_wording(const korva::DeckError& e);
inline constexpr korva::DeckStyle kDeckStyle{&deck_wording};

// A card read with the layout (F10.5): the first ten columns, five implied
// decimals when the number has no decimal point.  The end of the deck, an
// unreadable or a non-finite number is an error stop naming the card.
float read_f10_5(const korva::Deck& deck, std::string_view card);
bool parse_f_field(std::string_view field, int d, double& v);

// Searches (g23.cpp, g4.cpp).
void g2_search(Wolpes& w);
void g3_search(Wolpes& w);
void g4_search(Wolpes& w);

// g4 geometry routines.
double angle_rule(double dab, double dbc, double dac);
double dihang(double dab, double dbc, double dac, double dcd, double dad, double dbd);
void scel(const std::array<int, 4>& atoms, const std::array<double, 6>& sx, int ref, char& type,
          std::array<float, 6>& xc, std::array<int, 4>& ma, int& ip);
bool perma(const std::array<double, 6>& ref, std::array<int, 4>& atoms, std::array<double, 6>& sx,
           std::array<int, 4>& p);
extern const std::array<std::array<int, 4>, 24> ihp;
// The order in which the exchange sort of the g4 table leaves the keys.
template <class T>
std::vector<int> exchange_order(std::vector<T> keys);

// Output (output.cpp).
void vmk_g2(Wolpes& w);
void vmk_g3(Wolpes& w);
void vmk_g4(Wolpes& w);
void zpk_tables(Wolpes& w);
void dbw_file(Wolpes& w);
void chi_file(Wolpes& w);
void zpk_totals(Wolpes& w);

// The whole run on a deck (main.cpp calls it with the standard input).
void run(Wolpes& w, korva::CardReader& cr);

}  // namespace korva::wolpes
