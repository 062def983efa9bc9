// The spectrum-reduction core shared by ribolt and quom: the absorption data
// readers, the edge analysis (derivative, edge region, white line, edge
// energy, wave numbers, pre-edge line) and the weighted background fit with
// the edge jump.  The two programs run the same steps; an edition type holds
// what differs (precision, limits, constants, message texts).
//
// Arrays are indexed from 1, as the quantities are numbered in the reports
// (point 1 is the first data point); element 0 is unused.
#pragma once
#include <array>
#include <stdexcept>
#include <string>

#include "common/numerics.h"
#include <vector>

#include "common/cards.h"
#include "common/deck.h"
#include "common/frame.h"
#include "common/onebased.h"

namespace korva::reduction {

// ribolt: double precision throughout; its decimal constants keep the values
// they have as single-precision literals.
struct RiboltEdition {
    using real = double;
    static constexpr int NP_ = 5000;          // data points
    static constexpr int LINE_ = 100;         // characters per data line
    static constexpr double kwave = 263.0;    // k = sqrt(kwave (E - E0)), E in keV
    static constexpr bool quom = false;
    static constexpr const char* precision_msg = "precisione insufficiente!!!";
    static constexpr const char* singular_msg = "MATRICE SINGOLARE!!!!!";
    static constexpr const char* inverted_hint =
        "as when it was formed as ln(I1/I0) with the intensities swapped: the absorption is ln(I0/I1), "
        "I0 the incident and I1 the transmitted intensity";
};

// quom: single-precision data and results; sums and solutions in double.
struct QuomEdition {
    using real = float;
    static constexpr int NP_ = 15000;
    static constexpr int LINE_ = 500;
    static constexpr int NCOL_ = 12;          // columns per data line
    static constexpr double kwave = 262.47;
    static constexpr bool quom = true;
    static constexpr const char* precision_msg = "insufficient precision!!!";
    static constexpr const char* singular_msg = "Singular matrix!!!!!";
    static constexpr const char* inverted_hint =
        "as when the I0 and I1 columns are swapped: the absorption is ln(I0/I1), I0 the incident and I1 "
        "the transmitted intensity";
};

// Data blocks `file` and `data`: the spectrum as read.
template <class Ed>
struct Spectrum {
    using real = typename Ed::real;
    std::string file;          // data file name as opened (trailing blanks dropped)
    int n = 0;                 // point count
    std::vector<real> e, a, x; // energy, absorption, absorption minus pre-edge line
    void resize(int np) {
        e.assign(np + 2, real(0));
        a.assign(np + 2, real(0));
        x.assign(np + 2, real(0));
    }
};

// Data blocks `deriv`, `exafs` (wave numbers) and the edge results.
template <class Ed>
struct Edge {
    using real = typename Ed::real;
    int nd = 0;                       // derivative count
    std::vector<real> em, d;          // midpoint energies, derivative (after the slope subtraction)
    std::vector<real> k;              // wave number of every point
    int m = 1;                        // index of the largest derivative
    real emax = 0, dmax0 = 0;
    int i1 = 0, i2 = 0;               // main edge region
    real ewl = 0, hwl = 0;            // white line energy and height
    real e0 = 0, de0 = 0;             // edge energy (keV), peak derivative
    int ne0 = 1;                      // first point above E0
    real elim = 0;                    // pre-edge limit
    real s = 0, c = 0;                // pre-edge line s E + c
    int ipre = 0;                     // last point not above the pre-edge limit
};

// Data blocks `spl0`, `spl1`, `spl2`: the background spline and its fit.
template <class Ed>
struct Background {
    using real = typename Ed::real;
    static constexpr int NKNOT_ = 10;
    static constexpr int NCOEF_ = 16;
    int np = 1;                            // pieces
    int nbkg = 3;                          // coefficients
    korva::F1<real, NKNOT_ + 1> t;         // knots t(1..np+1)
    korva::F1<int, NKNOT_> deg;            // degree count per piece
    korva::F1<double, NCOEF_> coef;        // c(1..nbkg)
    real e0 = 0;
    real jump = 0;                         // c(1)
    int ifit0 = 0;                         // first point of the fit range
    bool singular = false;
    real value(real x) const;              // `spline`
};

// Gauss elimination with partial pivoting (A n x n by columns, b the
// solution on return; 1 for a singular system).
using korva::simq;

// A value for a message, with the digits it carries: a value read, in
// double precision, to 15 significant digits (8.85 read from a card shows as
// 8.85, not as 8.8499999999999996), in single precision with the fewest
// digits from 7 on that read back to it; a result computed from the data to
// `digits` (7: the digits of the report's fields).  A value that is not
// finite is never printed as such: the text says so.
std::string shown(double v, int digits = 15);
std::string shown(float v);

// A fixed-point field Fw.d as the layouts write it; a value the field cannot
// hold takes the same decimals in as many columns as it needs, and one
// blank before them, instead of asterisks.  The reports, gnuplot tables and TopDrawer files of both
// programs are read free-format, so a wider field loses nothing, and every
// value that fits keeps the layout to the byte.
std::string f_kept(double v, int w, int d);

// The photon energies a spectrum may hold, in eV: above 0 and at most
// kMaxEnergyEv, far beyond any absorption edge (the heaviest K edges lie
// near 120 keV), so that every power of the energies the edge analysis and
// the background fit form stays finite.
inline constexpr double kMaxEnergyEv = 1.0e6;

// ---------------------------------------------------------------- readers

// The wording of ribolt's and quom's deck cards: a card that cannot be read
// is named ("cannot read the tail card: the deck ends"); every real read is
// checked finite.
std::string deck_wording(const DeckError& e);
extern const DeckStyle kDeckStyle;

// ribolt's reader: prompt, name card, the data lines (six, four or two
// numbers).  Prints the point count.
void read_ribolt_data(CardReader& in, Spectrum<RiboltEdition>& sp);

// Merges runs of consecutive equal energies (mean absorption); returns the
// number of points removed and prints the warning line when there were any.
int merge_equal_energies(Spectrum<RiboltEdition>& sp);

// ribolt's unit rule: energies of 100 or more are eV and become keV.
void ribolt_energy_unit(Spectrum<RiboltEdition>& sp);

// quom's reader: name, column cards, the data lines (energies below 200
// taken as keV and turned into eV).  `deck` receives nothing else.
void read_quom_data(CardReader& in, Spectrum<QuomEdition>& sp);

// quom's unit rule: a first energy of 80 or more means eV; all become keV.
void quom_energy_unit(Spectrum<QuomEdition>& sp);

// ---------------------------------------------------------------- core

// Derivative, edge region, white line, E0, wave numbers, pre-edge line;
// fills sp.x.  Throws Stop when the edge cannot be analysed.
template <class Ed>
void analyse_edge(Spectrum<Ed>& sp, Edge<Ed>& ed);

// Knots, the k^2-weighted fit of the absorption minus the pre-edge line,
// and the jump.  quom prints its coefficient-count lines first.
template <class Ed>
void fit_background(const Spectrum<Ed>& sp, const Edge<Ed>& ed, Background<Ed>& bg);

// The five-line edge report.
template <class Ed>
void edge_report(const Edge<Ed>& ed, const Background<Ed>& bg);

}  // namespace korva::reduction
