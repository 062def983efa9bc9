// TAMREL's model cards: mean free path, coordination numbers, peaks, signal files.
#include "fit/tamrel/deck_model.h"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "common/deck.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "fit/fitmodel/io.h"
#include "fit/fitmodel/peak_distributions.h"
#include "fit/fitmodel/sigread.h"
#include "fit/fitmodel/theory.h"

namespace korva::tamrel {

using fit::say;
using fit::say_blank;
using fit::stop;
using fit::stop_listed;
using fit::warn_both;

namespace {

// A signal's A factor scales its amplitude with S0**2 and the coordination
// number, in the edition's precision; a multiplicity ratio is a small
// number, and a factor beyond this bound would carry the signal and its
// effective coordination number out of single precision.
constexpr double kFactorBound = 1e15;

// Builds one echo line from the listed form of `text` followed by the listed form of each integer
// in turn; an empty vector gives the text alone.
std::string ints_line(const std::string& text, const std::vector<int>& v) {
    std::string s = korva::listed({text});
    for (int x : v) s += korva::listed({x});
    return s;
}

// The vector starts as n zeros and its elements are filled in order from the card's item stream; n
// of 0 reads nothing and returns an empty vector.
std::vector<int> read_ints(const korva::Deck& deck, std::string_view card, int n) {
    std::vector<int> v(n, 0);
    auto items = deck.items(card);
    for (auto& x : v) items >> x;
    return v;
}

// The shapes the deck's menu offers for a peak of `order`, in the table's order.
std::vector<const fit::PeakDistribution*> offered_shapes(int order) {
    // A shape is offered when it has menu text and bit `order` of its `orders` mask is set: order
    // 3 tests the mask against 1u << 3, which is 8.
    std::vector<const fit::PeakDistribution*> v;
    for (const fit::PeakDistribution& d : fit::kPeakDistributions)
        if (d.menu && (d.orders & (1u << order)) != 0) v.push_back(&d);
    return v;
}

// The menu of shapes of a peak of `order`, one line per offered shape.
void say_shape_menu(int order) {
    say({" ... type of g" + std::to_string(order) + " peak specified!"});
    for (const fit::PeakDistribution* d : offered_shapes(order))
        say({std::string(" FGG='") + d->letter + "' " + d->menu});
}

// The question for the shape of a peak of `order`: "(G,C)" lists the
// offered letters.
void say_shape_prompt(int order) {
    std::string letters;
    // Joins the letters with commas and no leading comma: offered G and C give "G,C".
    for (const fit::PeakDistribution* d : offered_shapes(order))
        letters += (letters.empty() ? "" : ",") + std::string(1, d->letter);
    say({" ... g" + std::to_string(order) + " peak distribution ? (" + letters + ")"});
}

// Ends the run on a letter the deck may not name for a peak of `order`,
// naming the offered ones ("G or C", "G, E or C").
[[noreturn]] void refuse_shape(int order, char letter) {
    const auto v = offered_shapes(order);
    std::string words;
    // The first letter has no separator, the last gets " or " and the others get ", ": three
    // letters G, E, C give "G, E or C", and a single letter stands alone.
    for (size_t i = 0; i < v.size(); ++i)
        words += (i == 0 ? "" : i + 1 == v.size() ? " or " : ", ") + std::string(1, v[i]->letter);
    stop_listed({" !!! ERROR! g" + std::to_string(order) + " peak distribution must be " + words + ": ",
                 std::string(1, letter)});
}

char read_shape(const korva::Deck& deck) {
    char c = ' ';
    // The letter comes from the PEAK DISTRIBUTION card; callers store it and check it against the
    // order themselves.
    deck.card("PEAK DISTRIBUTION", c);
    return c;
}

// Reads the model cards into the driver's fit state in a fixed order. p_ and s_ run across g2, g3
// and g4, so peak and signal numbers are global and 1-based, in reading order.
template <class Ed>
class ModelDeck {
public:
    using St = fit::FitState<Ed>;
    // Keeps the driver and its state, a deck over the state's input and the start-value vector; x
    // must hold at least Ed::NPARAM values.
    ModelDeck(FitDriver<Ed>& t, const double* x) : t_(t), st_(t.state()), deck_(fit::deck(*st_.in)), x_(x) {}
    void run();

private:
    // Start value of parameter number j, 1-based; a number of 0, a negative number or one above
    // NPARAM reads 0.0, so X(0) is 0.
    double X(int j) const { return (j >= 1 && j <= Ed::NPARAM) ? x_[j - 1] : 0.0; }
    void mean_free_path();
    void coordination_numbers();
    void binary_mixture_entry(int j, int& m);
    void g2_peaks();
    void g3_peaks();
    void g4_peaks();
    int multi_peak_count(int order);
    char multi_peak_shape(int p, int order);
    void totals();
    int new_peak(int order);
    void crystal_question(int p, int nvar, const char* fam);
    void signals_of(int p, int i, const char* how_many);

    FitDriver<Ed>& t_;
    St& st_;
    const korva::Deck deck_;
    const double* x_;
    int p_ = 0;  // running peak number
    int s_ = 0;  // running signal number
    // The crystal type text read in g2_peaks, passed to fit::crys by totals.
    std::string crytyp_;
};

template <class Ed>
void ModelDeck<Ed>::run() {
    // Coordination numbers must be read before any peak, because signals_of checks each signal's
    // CN against coord.ncn.
    mean_free_path();
    coordination_numbers();
    p_ = 0;
    s_ = 0;
    // Resets the cell-side number so crystal_question finds no tie unless the BCC card sets a real
    // parameter number; flag 0 means no crystal case until NG2 is -1.
    st_.cryst.cellpar = -100;
    st_.cryst.flag = 0;
    // g2 peaks come first, so check_peak_total for g3 and g4 measures against the peaks already
    // taken in p_.
    g2_peaks();
    g3_peaks();
    g4_peaks();
    totals();
}

template <class Ed>
void ModelDeck<Ed>::mean_free_path() {
    say_blank();
    korva::print_line("");
    korva::print_line("  ... MEAN FREE PATH = CLM(2)*k**CLM(1)+CLM(3)/k**4 +  Gamma(hole)");
    say_blank();
    say({" ... Fitting of Mean Free Path (CLM)? (Yes=1) "});
    deck_.card("CLM FIT", st_.clm.fitflag);
    // Each edge k owns two mean-free-path columns, c1 = 2k-1 and c2 = 2k: edge 2 uses columns 3
    // and 4.
    for (int k = 1; k <= st_.piuedge.nxas; ++k) {
        const int c1 = 2 * k - 1, c2 = 2 * k;
        if (st_.clm.fitflag == 1) {
            say({" ... enter two set of three MFP parameters"});
            say({" ... plus gamma and experimental resolution"});
            // Both cards end with the resolution of edge k, so the value from the second card is
            // the one kept.
            deck_.card("MFP PARAMETERS", st_.clm.par(1, c1), st_.clm.par(2, c1), st_.clm.par(3, c1),
                       st_.clm.par(4, c1), st_.res.par(k));
            deck_.card("MFP PARAMETERS", st_.clm.par(1, c2), st_.clm.par(2, c2), st_.clm.par(3, c2),
                       st_.clm.par(4, c2), st_.res.par(k));
        } else {
            say({" ... enter the parameter gamma (hole)"});
            say({" ... and sigma for exp. resolution"});
            deck_.card("GAMMA RESOLUTION", st_.clm.par(4, c1), st_.res.par(k));
            // Without a mean-free-path fit only the hole width is read, and both columns of the
            // edge share it.
            st_.clm.par(4, c2) = st_.clm.par(4, c1);
        }
    }
}

template <class Ed>
void ModelDeck<Ed>::coordination_numbers() {
    auto& cd = st_.coord;
    say_blank();
    say({" ... Coordination numbers ..."});
    say({" ... number of indipendent coordination numbers"});
    deck_.card("NCN", cd.ncn);
    // The count is checked before the loops below index entries 1..ncn.
    if (cd.ncn < 0 || cd.ncn > fit::NCN_MAX)
        stop_listed({" !!! ERROR! number of coordination numbers must lie between 0 and", fit::NCN_MAX});
    for (int j = 1; j <= cd.ncn; ++j) {
        // Every entry starts unconstrained, so the neighbour test below only sees codes set during
        // this read.
        cd.letter(j) = 'n';
        cd.code(j) = 0;
    }
    // m counts the six equations of a binary-mixture set across the loop and returns to 0 after
    // the sixth.
    int m = 0;  // binary-mixture equations taken so far
    // A pair constraint takes entry j-1 as its first member; if j-1 already carries a nonzero code
    // it is already part of a constraint, and the run stops.
    auto constrained_neighbour = [&](int j) {
        if (cd.code(j - 1) != 0) {
            // The deck asks to stop: the run stops (the stop copies its line to the warning file).
            const std::string l1 = korva::listed({" !!! ERROR! Previous parameter was already costrained!"});
            korva::print_line(l1);
            st_.warn_line(l1);
            korva::error_stop(korva::listed({" STOP the procedure!"}));
        }
    };
    for (int j = 1; j <= cd.ncn; ++j) {
        say({" ... enter parameter for the coord. number ", j});
        int p = 0;
        deck_.card("COORDINATION NUMBER PARAMETER", p);
        // A parameter of 0 after the first entry ties j-1 and j as N1=(1-x)N and N2=Nx (codes -1
        // and 1); the ratio's parameter number read next becomes entry j's parameter.
        if (p == 0 && j > 1) {
            constrained_neighbour(j);
            cd.letter(j - 1) = 'N';
            cd.code(j - 1) = -1;
            cd.letter(j) = 'N';
            cd.code(j) = 1;
            say({" ... Constraint on this coord. number (N1=(1-x)N, N2=Nx) !"});
            say({" ... enter parameter for the ratio ... ", j});
            deck_.card("RATIO PARAMETER", p);
        }
        // A parameter of -1 ties j-1 and j by the second moment (codes -2 and 2), reads five
        // parameter numbers into constra.par(1..5), and gives entry j the same parameter number as
        // j-1.
        if (p == -1 && j > 1) {
            constrained_neighbour(j);
            cd.letter(j - 1) = 'M';
            cd.code(j - 1) = -2;
            cd.letter(j) = 'M';
            cd.code(j) = 2;
            say({" ... Second moment coordination constraint"});
            say({" ... enter parameters number for: M2, R1, S1**2,R2,S2**2"});
            deck_.card("M2 R1 S1**2 R2 S2**2", st_.constra.par(1), st_.constra.par(2), st_.constra.par(3),
                       st_.constra.par(4), st_.constra.par(5));
            p = cd.par(j - 1);
        }
        if (Ed::has_binary_mixture && p == -2) {
            cd.letter(j) = 'S';
            binary_mixture_entry(j, m);
            continue;
        }
        cd.par(j) = p;
    }
    say_blank();
    say_blank();
}

template <class Ed>
void ModelDeck<Ed>::binary_mixture_entry(int j, int& m) {
    auto& cd = st_.coord;
    ++m;
    // The four text tables are indexed by m-1, one row per equation 1..6.
    static const char* const prompts[6] = {
        "...Minuit parameter for coef. N_A of the 1st eq.", " ... Minuit parameter for coeff. N_B of the 2nd eq. ",
        " ... Minuit parameter for coeff. N_C of the 3rd eq. ", " ... Minuit parameter for coeff. M_A of the 4th eq. ",
        " ... Minuit parameter for coeff. M_B of the 5th eq. ", " ... Minuit parameter for coeff. M_C of the 6th eq. "};
    static const char* const echoes[6] = {" >>> Minuit par. coeff. of the 1st eq. ", " >>> Minuit par. coeff. of the 2nd eq. ",
                                          " >>> Minuit par. coeff. of the 3rd eq. ", " >>> Minuit par. coeff. of the 4th eq. ",
                                          " >>> Minuit par. coeff. of the 5th eq. ", " >>> Minuit par. coeff. of the 6th eq. "};
    static const char* const heads[6] = {" The ", " The ", " >>> The ", " >>> The ", " >>> The ", " >>> The "};
    static const char* const parts[6] = {" CN in the list will correspond to N11^(I)", " CN in the list will correspond to N11^(II)",
                                         " CN in the list will correspond to N22^(I)", " CN in the list will correspond to N22^(II)",
                                         " CN in the list will correspond to N12^(I)", " CN in the list will correspond to N12^(II)"};
    // Only the first entry of a set prints the equations and reads the 13 shared parameter
    // numbers.
    if (m == 1) {
        for (const char* l : {" ... Second moment constraints for binary mixtures! ",
                              " ... g11, g12, g22 partial distributions are assumed to be ",
                              " ... decomposed two into short-range peaks and long-range tails.",
                              " ... Two peaks decomposition selected for each partial:",
                              " ... 6 coordination numbers (dec.: two peaks + tail) ", " ...  Equations: "})
            say({l});
        say({"cN11^(I) + cN11^(II) + (1-c)N22^(I)+ (1-c)N22^(II)", "+2cN12^(I) + 2cN12^(II)=N_A"});
        say_blank();
        say({"c(1-c)^2N11^(I) + c(1-c)^2N11^(II) + c^2(1-c)N22^(I)+", " c^2(1-c)N22^(II)-"});
        say({"2c^2(1-c)N12^(I)- 2c^2(1-c)N12^(II)", "=N_B"});
        say_blank();
        say({"c(1-c)N11^(I) + c(1-c)N11^(II) - c(1-c)N22^(I)-", " c(1-c)N22^(II)+"});
        say({"c(1-2c)N12^(I)+c(1-2c)N12^(II)", "=N_C"});
        say_blank();
        say({"Eq. 4"});
        say_blank();
        say({"Eq. 5"});
        say_blank();
        say({"Eq. 6"});
        say({" ... enter parameters number for: c, R11^(I),sig11^(I)",
             "R11^(II),sig11^(II),R22^(I),sig22^(I),R22^(II),sig22^(II)", "R12^(I),sig12^(I),R12^(II),sig12^(II)"});
        const std::vector<int> v = read_ints(deck_, "BINARY MIXTURE PARAMETERS", 13);
        // Card item i goes to constra.par(6+i): c lands in par(6) and the last width in par(18).
        for (int i = 0; i < 13; ++i) st_.constra.par(6 + i) = v[i];
        korva::print_line(ints_line(" >>> Parameters: ", v));
    }
    say({prompts[m - 1]});
    int p = 0;
    deck_.card("EQUATION COEFFICIENT", p);
    // Equation m's coefficient goes to constra.par(18+m), which is par(21) for m = 3, and the CN
    // entry's code records m.
    st_.constra.par(18 + m) = p;
    cd.par(j) = p;
    say({echoes[m - 1], p});
    say({heads[m - 1], j, parts[m - 1]});
    cd.code(j) = m;
    // After the sixth equation m returns to 0, so a further -2 entry opens a new set and reads the
    // 13 parameters again.
    if (m == 6) {
        say({" >>> Constr. terminated. Only one set of constraints allowed!"});
        m = 0;
    }
}

template <class Ed>
int ModelDeck<Ed>::new_peak(int order) {
    ++p_;
    // Counts are checked before their loops, so this stop only catches totals that
    // check_peak_total has not already refused.
    if (p_ > fit::NG_) {
        stop(korva::listed({" !!! ERROR!, NG_=", fit::NG_, " increase NG_ parameter to ", p_}));
    }
    st_.ggg.order(p_) = order;
    // Clears all 27 variable slots and 12 non-Gaussian slots, so the slots a shape does not read
    // stay 0.
    for (int v = 1; v <= 27; ++v) st_.fit.par(p_, v) = 0;
    for (int v = 1; v <= 12; ++v) st_.nongau.par(p_, v) = 0;
    return p_;
}

// Family counts are checked as soon as they are read, so no table is overrun.
static void check_peak_total(int before, int count) {
    // A count past the integer limit would overflow before + count; NG_ - before cannot overflow,
    // and the message forms the sum in long long.
    if (count < 0) stop_listed({" !!! ERROR! negative number of peaks:", count});
    // Compared without forming the sum: a count near the integer limit.
    if (count > fit::NG_ - before) {
        // The stop writes the line to the warning file first, then on standard output.
        stop(korva::listed({" !!! ERROR!, NG_=", fit::NG_, " increase NG_ parameter to ",
                            static_cast<long long>(before) + count}));
    }
}

template <class Ed>
void ModelDeck<Ed>::crystal_question(int p, int nvar, const char* fam) {
    bool tied = false;
    // A peak is a crystal peak when any of its first nvar variables names the cell-side parameter:
    // nvar is 1 for g2, 3 for g3 and 6 for g4.
    for (int v = 1; v <= nvar; ++v)
        if (st_.fit.par(p, v) == st_.cryst.cellpar) tied = true;
    if (!tied) return;
    say({" ... Crystal case: ", "peak number according WOLPES order?"});
    deck_.card("CRYSTAL PEAK NUMBER", st_.cryst.npeacry(p));
    say({fam, st_.cryst.npeacry(p)});
}

template <class Ed>
void ModelDeck<Ed>::signals_of(int p, int i, const char* how_many) {
    say({" ... Multiple scattering contributions for", i, " peak"});
    say({how_many});
    int ns = 0;
    deck_.card("NUMBER OF SIGNALS", ns);
    if (ns < 0) stop_listed({" !!! ERROR! negative number of signals:", ns});
    // Same overflow-free test as check_peak_total, against the signals already taken in s_.
    if (ns > fit::NX_ - s_) {
        // The stop writes the message on standard output and in the warning file.
        stop(korva::listed({" !!! ERROR!, NX_=", fit::NX_, " increase NX_  parameter to ",
                            static_cast<long long>(s_) + ns}));
    }
    // The peak's signal count is stored before its signals are read; each signal then takes the
    // next global number from s_.
    st_.npath.n(p) = ns;
    const int nxas = st_.piuedge.nxas;
    for (int j = 1; j <= ns; ++j) {
        const int s = ++s_;
        say({" ... derivative file name?"});
        std::string name = deck_.text("DERIVATIVE FILE NAME", fit::NAME_LEN);
        st_.derfi.name[s - 1] = name;
        korva::print("(' >>> .DER FILE name: ',A70,/)", {name});
        int cn = 0, edge = 1;
        double a = 0;
        // With a single edge the card has no EDGE item and edge stays 1.
        if (nxas < 2) {
            say({" ... enter: CN and A factor to compute exact multiplicity"});
            deck_.card("CN A", cn, a);
        } else {
            say({" >>> enter coord. number, A and EDGE number"});
            deck_.card("CN A EDGE", cn, a, edge);
        }
        // Written as a negated <= so that a NaN, for which every comparison is false, is refused
        // as well.
        if (!(std::fabs(a) <= kFactorBound))
            stop_listed({" !!! ERROR! the A factor of signal n.", s, " (card " + std::string(nxas < 2 ? "CN A" : "CN A EDGE") +
                         ") is beyond what the model can use:", a, " (at most", kFactorBound, " in size)"});
        // A CN number must name an entry 1..ncn, so with ncn of 0 any signal stops the run.
        if (cn < 1 || cn > st_.coord.ncn)
            stop_listed({" !!! ERROR! signal n.", s, " uses coordination number", cn, ": there are", st_.coord.ncn});
        if (edge < 1 || edge > nxas)
            stop_listed({" !!! ERROR! signal n.", s, " belongs to edge", edge, ": there are", nxas});
        st_.para.cn(s) = cn;
        st_.para.A(s) = a;
        st_.escale.edge(s) = edge;
    }
}

template <class Ed>
void ModelDeck<Ed>::g2_peaks() {
    say_blank();
    say({" ... Number of peaks g2 ?"});
    int ng2 = 0;
    deck_.card("NG2", ng2);
    // An NG2 of -1 selects the crystal case, and a second NG2 card then gives the real count.
    if (ng2 == -1) {
        st_.cryst.flag = 1;
        say({" >>>   -1 peaks MEANS CRYSTALLINE CASE"});
        say({" >>> ...   INPUT SELECTED CRYSTAL STRUCTURE    ..."});
        say({" >>> only BCC working : BCC   (up to 8 shell)"});
        say({" >>> parameter: cell side a                    ..."});
        crytyp_ = deck_.text("CRYSTAL STRUCTURE", 3);
        st_.cryst.type = crytyp_;
        if constexpr (Ed::has_constraints) {
            // Only the BCC table ties peaks to a cell side; without it the
            // crystal case would name no cell-side parameter.
            if (crytyp_ != "BCC")
                stop_listed({" !!! ERROR! crystal type ", crytyp_, " not available: only BCC working"});
        }
        // In editions without constraints a type other than BCC reads no cell side and leaves
        // cellpar at its reset value, with the flag still set.
        if (crytyp_ == "BCC") {
            say({" >>> BCC case  "});
            say({" >>> parameter: cell side a  parameter number  ..."});
            deck_.card("CELL SIDE PARAMETER", st_.cryst.cellpar);
            say({" >>> indicates this parameter for distances    ..."});
            say({" >>> and angles in successive cards            ..."});
        }
        deck_.card("NG2", ng2);
    }
    // g2 peaks are the first peaks, so none are taken before them; a second -1 fails here as
    // negative.
    check_peak_total(0, ng2);
    st_.ggg.ng2 = ng2;
    say_shape_menu(2);
    for (int i = 1; i <= ng2; ++i) {
        const int p = new_peak(2);
        say_blank();
        say_shape_prompt(2);
        const char L = read_shape(deck_);
        st_.nongau.letter(p) = L;
        const fit::PeakDistribution* d = fit::typed_distribution(L, 2);
        // Without its parameter card the rest of the deck would be read out of step.
        if (!d) refuse_shape(2, L);
        // One card: R and sigma**2, then the distribution's non-Gaussian values.
        say({d->pair_echo});
        say({" ... ", i, std::string(" SHELL (g2 type), NPAR ") + d->pair_values});
        const int nv = fit::peak_variables(2), ng = fit::nongaussian_values(L, 2);
        // One card holds nv peak-variable numbers followed by ng non-Gaussian numbers, split into
        // the two tables below.
        const auto v = read_ints(deck_, "PEAK PARAMETERS", nv + ng);
        for (int k = 0; k < nv; ++k) st_.fit.par(p, k + 1) = v[k];
        for (int k = 0; k < ng; ++k) st_.nongau.par(p, k + 1) = v[nv + k];
        korva::print_line(ints_line("", v));
        crystal_question(p, 1, " ... Peak g2 n. ");
        signals_of(p, i, " ... How many Xn or gamma ? (from .DER files)");
    }
}

// The g3 and g4 peaks open alike: the count with its check, then per peak the
// shape letter, where the gamma shape is not available and falls back to G
// (the warning names g3 for both), and a letter the deck may not name for
// the order ends the run.
template <class Ed>
int ModelDeck<Ed>::multi_peak_count(int order) {
    const std::string g = "g" + std::to_string(order);
    say_blank();
    say({" ... Number of peaks " + g + " ?"});
    int n = 0;
    deck_.card("NUMBER OF PEAKS", n);
    // Measured against p_, the peaks already taken by earlier orders.
    check_peak_total(p_, n);
    say_shape_menu(order);
    return n;
}

template <class Ed>
char ModelDeck<Ed>::multi_peak_shape(int p, int order) {
    say_blank();
    say_shape_prompt(order);
    char L = read_shape(deck_);
    if (L == 'E') {
        say({" >>> WARNING! Gamma distribution for g3 not implemented!"});
        say({" Gaussian used"});
        L = 'G';
    }
    st_.nongau.letter(p) = L;
    // The stored letter is the replaced one, so an E typed for a g4 peak is kept as G before the
    // check.
    if (!fit::typed_distribution(L, order)) refuse_shape(order, L);
    return L;
}

template <class Ed>
void ModelDeck<Ed>::g3_peaks() {
    const int ng3 = multi_peak_count(3);
    st_.ggg.ng3 = ng3;
    // The tolerances are the float values of 0.01 and 0.001 widened to double.
    const double tol = static_cast<double>(0.01f), rtol = static_cast<double>(0.001f);
    for (int i = 1; i <= ng3; ++i) {
        const int p = new_peak(3);
        const char L = multi_peak_shape(p, 3);
        // The geometry on one card; the non-Gaussian values, where the
        // distribution has them, on the next.
        const int nv = fit::peak_variables(3), ng = fit::nongaussian_values(L, 3);
        if (ng == 0) {
            say({" ... ", i, " g3 type, NPAR (R1, R2, Theta, g3(Sigma**2) (6 ind.par.)"});
        } else {
            say({" ... ", i, " g3 type, NPAR (R1, R2, Theta, g3(Sigma**2) (6 ind.par.) +"});
            say({" ... K3,K4 (coord.1) K3,K4 (coord.2) K3,K4 (coord.3)", " (0 if gaussian) "});
        }
        // With non-Gaussian values the geometry and those values come on two separate cards;
        // otherwise only one card is read.
        const auto v = read_ints(deck_, "PEAK PARAMETERS", nv);
        const auto w = ng > 0 ? read_ints(deck_, "NON-GAUSSIAN PARAMETERS", ng) : std::vector<int>{};
        for (int k = 0; k < nv; ++k) st_.fit.par(p, k + 1) = v[k];
        for (int k = 0; k < ng; ++k) st_.nongau.par(p, k + 1) = w[k];
        korva::print_line(ints_line("", v));
        if (ng > 0) korva::print_line(ints_line("", w));
        // Theta is peak variable 3 and the distances are variables 1 and 2, read from the start
        // values; a parameter number outside 1..NPARAM reads 0.
        const double th = X(st_.fit.par(p, 3)), r1 = X(st_.fit.par(p, 1)), r2 = X(st_.fit.par(p, 2));
        // Theta within tol of 180 marks the peak collinear (L), and theta near 60 with R1 near R2
        // marks it equilateral (Q); theta cannot be near both, so at most one letter replaces the
        // shape.
        if (std::fabs(th - 180) < tol) {
            say({" >>> THIS IS A COLLINEAR CONFIGURATION!"});
            say({" >>> SPECIALIZED EXPRESSIONS USED"});
            say({" >>> PARAMETERS: R1,R2,180.,sig1^2,rho12,0.,sig1^2,0.,sig_the^2"});
            st_.nongau.letter(p) = 'L';
        }
        if (std::fabs(th - 60) < tol && std::fabs(r1 - r2) < rtol) {
            say({" >>> THIS IS AN EQUILATERAL CONFIGURATION!"});
            say({" >>> SPECIALIZED EXPRESSIONS USED"});
            say({" >>> PARAMETERS ARE: R1,R1,60.,sig1^2,rho11,0.,sig1^2,0.,0."});
            st_.nongau.letter(p) = 'Q';
        }
        crystal_question(p, 3, " ... Peak g3 n. ");
        signals_of(p, i, " ... How many gamma, eta or Xn ? (from .DER files)");
    }
}

template <class Ed>
void ModelDeck<Ed>::g4_peaks() {
    const int ng4 = multi_peak_count(4);
    st_.ggg.ng4 = ng4;
    const double tol = static_cast<double>(0.01f);
    for (int i = 1; i <= ng4; ++i) {
        const int p = new_peak(4);
        const char L = multi_peak_shape(p, 4);
        // One card: the geometry, then the non-Gaussian values where the
        // distribution has them (echoed on a line of their own).
        const int nv = fit::peak_variables(4), ng = fit::nongaussian_values(L, 4);
        // A g4 peak reads all values from one card, nv geometry numbers first, and the echo below
        // splits them into two lines.
        if (ng > 0) say({" >>> READING NEXT CARD AS NPAR ... + 12 par. (0 if gaussian):"});
        say({" ... ", i, " g4 type"});
        say({" NPAR (R1, R2, Theta, R3, Fi, Psi, g4(Sigma**2) (21 ind.par.)"});
        if (ng > 0) say({" ... K3,K4 (coord.1) ... K3,K4 (coord.6)"});
        const auto v = read_ints(deck_, "PEAK PARAMETERS", nv + ng);
        for (int k = 0; k < nv; ++k) st_.fit.par(p, k + 1) = v[k];
        for (int k = 0; k < ng; ++k) st_.nongau.par(p, k + 1) = v[nv + k];
        korva::print_line(ints_line("", std::vector<int>(v.begin(), v.begin() + nv)));
        if (ng > 0) korva::print_line(ints_line("", std::vector<int>(v.begin() + nv, v.end())));
        // Theta is variable 3, fi variable 5 and psi variable 6, each taken from the start values.
        const double th = X(st_.fit.par(p, 3)), fi = X(st_.fit.par(p, 5)), psi = X(st_.fit.par(p, 6));
        const bool c3 = std::fabs(th - 180) < tol, c5 = std::fabs(fi - 180) < tol;
        auto special = [&](const char* first, const char* params, char letter) {
            say({first});
            say({" >>> SPECIALIZED EXPRESSIONS USED"});
            say({params});
            st_.nongau.letter(p) = letter;
        };
        // The tests run in order and the first match wins: both angles near 180 give L, theta
        // alone T, fi alone S, and only then a dihedral near 180 or 0 gives D.
        if (c3 && c5)
            special(" >>> THIS IS A COLLINEAR CONFIGURATION!", " >>> PARAMETERS ARE: R1,R2,180.r3,180.,0.", 'L');
        else if (c3)
            special(" >>> BONDS 1-2 and 2-3 are COLLINEAR ", " >>> PARAMETERS ARE: R1,R2,180.r3,th2,0.", 'T');
        else if (c5)
            special(" >>> BONDS 2-3 and 3-4 are COLLINEAR ", " >>> PARAMETERS ARE: R1,R2,th1,r3,180.,0.", 'S');
        else if (std::fabs(psi - 180) < tol || std::fabs(psi) < tol)
            special(" >>> EXTREMAL DIHEDRAL ANGLE ", " >>> PARAMETERS ARE: R1,R2,th1,r3,th2,180./0.", 'D');
        crystal_question(p, 6, " ... Peak g4 n. ");
        signals_of(p, i, " ... How many Xn or gamma ? (from .DER files)");
    }
}

template <class Ed>
void ModelDeck<Ed>::totals() {
    say_blank();
    // The running counters become the totals of all orders.
    st_.ggg.npeaks = p_;
    say({" >>> TOTAL NUMBER OF vq PEAKS:", p_});
    say_blank();
    st_.ggg.nsignals = s_;
    say({" >>> TOTAL NUMBER OF MS SIGNALS: ", s_});
    // The crystal table is built only after every peak, with the type text read in g2_peaks.
    if (st_.cryst.flag == 1) {
        say({" >>> using crystal structure "});
        fit::crys(st_, crytyp_);
    }
}

}  // namespace

template <class Ed>
void read_model_deck(FitDriver<Ed>& t, const double* x) {
    ModelDeck<Ed> d(t, x);
    // One object reads the whole model section once; its counters start at zero for each call.
    d.run();
}

template <class Ed>
void read_signal_files(FitDriver<Ed>& t, const double* x) {
    // Reads the theory files with the start values, then builds each edge's interpolation from 1
    // to nxas in turn.
    auto& st = t.state();
    say_blank();
    fit::theofiles(st, x);
    for (int k = 1; k <= st.piuedge.nxas; ++k) fit::relinter(st, x, k);
}

// The templates are defined only in this file, so each edition needs its explicit instantiation
// here.
template void read_model_deck<fit::TamrelEd>(FitDriver<fit::TamrelEd>&, const double*);
template void read_model_deck<fit::VkEd>(FitDriver<fit::VkEd>&, const double*);
template void read_model_deck<fit::FloatCheckEd>(FitDriver<fit::FloatCheckEd>&, const double*);
template void read_signal_files<fit::TamrelEd>(FitDriver<fit::TamrelEd>&, const double*);
template void read_signal_files<fit::VkEd>(FitDriver<fit::VkEd>&, const double*);
template void read_signal_files<fit::FloatCheckEd>(FitDriver<fit::FloatCheckEd>&, const double*);

}  // namespace korva::tamrel
