// The g(r)-averaged two-body program: every pair (r, g(r)) of a tabulated
// radial distribution function becomes a thin shell, the two-body signal of
// every shell is computed by the shared two-body engine (built with
// DunevCfg), the shells are summed with their coordination numbers and
// damping, and the sum is written as one signal file with its plots.
#pragma once
#include <array>
#include <complex>
#include <string>

#include "common/cards.h"
#include "common/deck.h"
#include "signal/toolkit/config.h"
#include "signal/engines/pathtable.h"
#include "signal/engines/engine_state.h"
#include "signal/formats/kmesh.h"
#include "signal/formats/tables.h"
#include "radial/radial_constants.h"

namespace korva::dunev {

// dunev's wording of a deck card that cannot be read: the card named; a
// value that is not a finite number said so, other text quoted.
std::string deck_wording(const DeckError& e);
// dunev's deck: a token that is not a finite single-precision number is said
// to be one, and reals read are checked finite.
inline constexpr DeckStyle kDunevStyle{&deck_wording, DeckStyle::NonfiniteToken::NotFiniteSingle, true};
// The output k mesh cards and the effective-distance choice quote whatever
// they cannot read, a non-finite number too.
inline constexpr DeckStyle kDunevQuotedStyle{&deck_wording};

using Cfg = DunevCfg;
inline constexpr int NE_ = Cfg::NE;     // energy points
inline constexpr int LM_ = Cfg::LM;     // highest l of the t-matrix table
inline constexpr int NPH_ = Cfg::NPH;   // phase-shift sets
inline constexpr int NPI_ = Cfg::NPI;   // output k mesh points
inline constexpr int NG2_ = 250;        // radial bins
inline constexpr float ANG = Cfg::bohr; // Angstrom per Bohr, 0.529
static_assert(ANG == korva::radial::kBohrAngstromShortF, "the damping's Bohr^2 is this Bohr squared");

using Row = EnergyRowT<Cfg>;
using CRowD = CRowT<Cfg>;

// Deck values kept for the whole run.
struct DeckValues {
    std::string phasefile, sigmafile;  // names as typed, trailing blanks removed
    std::string clu;                   // common string
    int iw = 1;                        // working mode 1..4
    float rcut = 0;                    // distance cutoff, Bohr
    int ld = 0;                        // 1: derivative pass
    int ldt = 1;                       // 1 distance shift, 2 distance expansion
    float rho = 0, grcut = 0, sig2 = 0;
    float gamma = 0;                   // core-hole HWHM, eV
    float resol = 0, s02 = 1;
    int phase1 = 1, phase2 = 1, label1 = 1, label2 = 1;
    std::string grfile;                // 45 characters as typed
    int lin = 0;
    float tlm = 0;
    int mm = 0;
    float eps = 0;
    int nep = 0;
    int iout = 0;
    float esp = 0;
};

// Radial bins (distances in Bohr) and the effective distance (Angstrom).
struct Bins {
    int n = 0;                                   // bins kept
    int read = 0;                                // pairs read
    std::array<float, NG2_> r{};                 // centre, Bohr
    std::array<float, NG2_> g{};                 // g(r), then the coordination number
    std::array<float, NG2_> w{};                 // width, Bohr
    std::array<float, NG2_> sig{};               // Gaussian variance, Bohr^2
    std::array<float, NG2_> p{};                 // radial density, atoms per Angstrom
    float reff = 0;
    // Bins 1..left_out lie too close for the two-body engine: the signal
    // leaves them out (set by its first pass).
    int left_out = 0;
    // Bins left_out+1..computed are those the signal sums (the others lie
    // beyond the distance cutoff); set by the first pass.
    int computed = 0;
};

struct State {
    DeckValues d;
    Bins b;
    TablesT<Cfg> t;
    KMeshT<Cfg> km;  // the output k mesh, built once from the deck
    int l0 = 1;
    CRowD cfac{};
    Row rsk{};     // real wave numbers, 1/Bohr
    Row area{};    // resolution term P / (2 k^2)
    CRowD S{}, Sp{};
    Row A{}, phi{}, dA{}, dphi{};
    float reff2 = 0;
    double t0 = 0;  // processor time at the start
    std::string phase_text, sigma_text;  // contents of the two input files
    // engine outputs of one bin
    Row at{}, ft{};
    std::array<int, NX_> mkx{};
    std::array<Row, NX_> a0{}, psi0{};
    SignalRunState run;  // the engine's caches and report sink
};

// --- deck and radial distribution file (deck.cpp) ---------------------------

// Banner, version block and credit lines.
void startup();
// Cards 1 to 14 with the radial distribution file; the phase-shift and
// cross-section files are opened (and checked) after card 2.
void read_deck(State& s, const Deck& deck);
// After the deck: reads the phase-shift and cross-section files (NEP
// applied) and checks the energy mesh the output k mesh is built on and the
// phase-shift sets of the pair.
EnergyPoints<Cfg> read_tables(State& s);
// Reads (r, g) pairs in free format from `text` (the file's contents) into
// the bins: at most NG2_ kept (the warning names the distance of the last one
// kept); the table ends at the end or at the first value that is not a number.
// The distances (Angstrom) must increase and lie within 0 to kMaxDistance;
// otherwise an error stop naming `file`.
inline constexpr float kMaxDistance = 1.0e4f;
void read_gr(const std::string& text, Bins& b, int phase1, int phase2,
             const std::string& file = "");
// The plot exponent against the output k mesh: the weights k**esp of the
// weighted-curve and transform plots may reach 10**kMaxWeightDecades, which
// leaves single precision room for the signal and the transform's sums.
inline constexpr double kMaxWeightDecades = 30.0;
void check_plot_exponent(float esp, int npi, const std::array<float, NPI_>& aki);
// Widths, centres, variances, coordination numbers and reff, with the report;
// a table without a bin of positive radial density stops naming `file`.
void build_bins(Bins& b, float rho, float grcut, float sig2, const std::string& file = "");
// The effective distance (Angstrom) of the bins first..end-1 (0-based): the
// first maximum of the radial density that stands for the signal.  The
// search starts at the first bin holding at least 1% of the highest density
// and ends before the first bin that drops by more than 0.0001 atoms per
// Angstrom or falls below that level, so neither the small values of an
// S(q) inversion before the first shell nor a bin of zero or negative
// density can be taken.  -1 when no bin holds a positive density.
float effective_distance(const Bins& b, int first, int end);

// --- averaged signal and signal file (average.cpp) --------------------------

// Per-point final-state factor, k and resolution term; checks k.
void prepare_points(State& s);
// Both passes over the bins, the report, card 17, unwrapping and derivatives.
void average(State& s, const Deck& deck);
// The signal file c + "GR.DER" and its notice.
void write_signal(State& s);
// Amplitude and phase (continuous) of one bin at distance r (Bohr): total, or
// the X2 term for iw = 2.  Returns whether the signal stands for the pair
// there: for the X2 term always checked, for the total when `settle` asks,
// its series converging (the next term X4 staying below X2); true for a
// total not checked.
bool bin_signal(State& s, float r, Row& a, Row& f, bool settle = false);

// --- plot files (plots.cpp) ---------------------------------------------------

// The plot title: " g2   " and the radial distribution file name without
// a directory part up to ']' (51 characters).
std::string plot_title(const std::string& grfile45);
// Interpolates A and phi onto the output k mesh and writes c + "GR.PLO",
// fort.90 and fort.91.
void write_plots(State& s);
// The weighted curve (fort.90) and its transform (fort.91) of y on kI.
void chiplot(int npi, const std::array<float, NPI_>& aki, const std::array<float, NPI_>& y,
             float esp, const std::string& title);
void fouplot(int npi, const std::array<float, NPI_>& aki, const std::array<float, NPI_>& y,
             float k1, float k2, float esp, const std::string& title);
// The half range of the weighted plot for its largest |k^esp y|.
float chi_range(float ymax);
// The transform window at k for the limits k1, k2.
float fou_window(float k, float k1, float k2);

// The whole run.
void run(CardReader& cr);

}  // namespace korva::dunev
