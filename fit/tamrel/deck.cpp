// TAMREL's input deck: data files, edges and background (the first section),
// then the model and option cards that a background-only fit needs.
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fit/tamrel/deck_model.h"
#include "fit/tamrel/driver.h"
#include "common/deck.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/infile.h"
#include "fit/fitmodel/added_shapes.h"
#include "fit/fitmodel/io.h"

namespace korva::tamrel {

using fit::say;
using fit::say_blank;
using fit::stop;
using fit::stop_here;
using fit::stop_listed;
using fit::warn_both;

namespace {

// A k-weight exponent must leave k**w a usable number at every point where
// it is applied (the fitting energies of each edge): beyond 1E30, or below
// 1E-30, the weights, their products with the data and the plots overflow
// or vanish in single precision, and later sums become Inf or NaN.  k = 0
// is left to the callers: a negative exponent has no value there, which
// matters only where such a point is weighted.
template <class S>
void check_kweight(const S& st, double w, const char* what) {
    bool ok = std::isfinite(w);
    double kmax = 0;
    for (int k = 1; ok && k <= st.piuedge.nxas; ++k) {
        const double b1 = st.spline.bp(1, k), b2 = st.spline.bp(st.spline.nspl(k) + 1, k);
        for (int i = 1; i <= st.energy.NP; ++i) {
            const double e = st.energy.E(i), kv = st.energy.K(i, k);
            if (!(e >= b1 && e <= b2) || !(kv > 0)) continue;
            kmax = std::max(kmax, kv);
            if (std::fabs(w * std::log10(kv)) > 30) ok = false;
        }
    }
    if (!ok)
        stop_listed({" !!! ERROR! ", what, " ", w, " makes k**", w, " unusable over the fitting range (k up to ",
                     kmax, "): k**w must lie between 1E-30 and 1E30"});
}

// A negative fitting weight exponent has no value at k = 0: refused when a
// fitting point (a point of positive weight) lies there.  A point at k = 0
// that an excluded interval or the onset leaves without weight is no
// fitting point, and the statistics take k**pes over the fitting points.
template <class S>
void check_zero_k_fitting_points(const S& st) {
    const double w = st.statis.pes;
    if (!(w < 0)) return;
    for (int k = 1; k <= st.piuedge.nxas; ++k)
        for (int i = st.poin.first(k); i <= st.poin.last(k) && i >= 1; ++i)
            if (st.apes.w(i) > 0 && !(st.energy.K(i, k) > 0))
                stop_listed({" !!! ERROR! fitting weight exponent pes ", w, " is negative, but the fitting point at E =",
                             st.energy.E(i), " eV of edge", k, " lies at k = 0: exclude it (an interval, an onset,"
                             " a range from above the edge) or use a weight of 0 or more"});
}

// The spline's limits as the fit uses them.  The last limit only ends the
// fitting range: one above the last measured point takes the data to their
// end, however far above it lies.  What cannot be computed is refused: a
// limit beyond single precision (the single-precision edition cannot hold
// it, and a deck means the same in both editions), a fitting range that
// holds no measured point, and a further breakpoint with no point of the
// range above it, whose truncated powers vanish at every point and leave
// their coefficients undetermined.
template <class S, class V>
void check_spline_limits(const S& st, int k, const V& bp) {
    const int np = st.energy.NP;
    const double first = st.energy.E(1), last = st.energy.E(np);
    const size_t nb = bp.size();
    for (size_t p = 0; p < nb; ++p)
        if (!korva::fits_float(static_cast<double>(bp[p])))
            stop_listed({" !!! ERROR! SPLINE ENERGY LIMITS of edge n.", k, ": limit", static_cast<int>(p) + 1, "(",
                         bp[p], " eV) is beyond the single-precision range"});
    const double lo = bp[0], hi = bp[nb - 1];
    int in_range = 0;
    for (int i = 1; i <= np; ++i)
        if (st.energy.E(i) >= lo && st.energy.E(i) <= hi) ++in_range;
    if (in_range == 0)
        stop_listed({" !!! ERROR! SPLINE ENERGY LIMITS of edge n.", k, ": no data point (", first, " -", last,
                     " eV) lies between the first limit (", lo, " eV) and the last (", hi, " eV)"});
    for (size_t p = 1; p + 1 < nb; ++p) {
        const double b = bp[p];
        bool above = false;
        for (int i = np; i >= 1 && !above; --i) above = st.energy.E(i) > b && st.energy.E(i) <= hi;
        if (!above)
            stop_listed({" !!! ERROR! SPLINE ENERGY LIMITS of edge n.", k, ": limit", static_cast<int>(p) + 1, "(", b,
                         " eV) leaves its piece no data point: none lies above it up to the last limit (", hi,
                         " eV; data", first, " -", last, " eV)"});
    }
}

// The graphic card's options go by the value's magnitude; the most negative
// integer has none and is refused at the card.
void refuse_graphic_minimum(int g) {
    if (g == std::numeric_limits<int>::min())
        stop_listed({" !!! ERROR! GRAPHIC OUTPUT card", g, ": not a graphic option"});
}

// A free-format line: a text followed by a list of integers.
std::string listed_ints(const char* text, const std::vector<int>& v) {
    std::string s = korva::listed({text});
    for (int x : v) s += korva::listed({x});
    return s;
}

// Reads n values of type T from one card (it may continue over lines).
template <class T>
std::vector<T> read_values(const korva::Deck& deck, std::string_view card, int n) {
    std::vector<T> v(n, T{});
    auto items = deck.items(card);
    for (auto& x : v) items >> x;
    return v;
}

}  // namespace

template <class Ed>
int FitDriver<Ed>::first_card() {
    St& st = *st_;
    const korva::Deck deck = fit::deck(*st.in);
    int nxas = 0;
    deck.card("NXAS", nxas);
    if constexpr (Ed::has_constraints) {
        // A negative first card announces the constraint cards; the number
        // of edges follows them.
        if (nxas < 0) {
            // The count is the card's magnitude: checked against the slots
            // before it is negated (the most negative integer has none).
            if (nxas < -Ed::NFRM)
                stop_listed({" !!! ERROR! number of constraints must lie between 1 and", Ed::NFRM, ": NXAS card", nxas});
            const int n = -nxas;
            if (!cons_ || !xval_) stop(" !!! ERROR! this program reads no constraint formulas");
            say({" ... -> give ", n, "constrained variables"});
            cons_->read(deck, n);
            n_frm_ = n;
            for (int j = 1; j <= n; ++j) {
                say({"evaluating constraint", j});
                xe_[59 + j] = cons_->value(j, xval_);
                // A value the model cannot hold ends the run here, before
                // anything is computed or written with it.
                if (unusable_constraint() == j)
                    stop_listed({" !!! ERROR! constraint n.", j, " (card", j + 1, ": & " + cons_->text(j) +
                                 " &) gives a value that is not a finite number of the model's precision"});
                say({" Initial value:", xe_[59 + j]});
            }
            say({" ... Input number of edges NXAS"});
            deck.card("NXAS", nxas);
        }
    }
    return nxas;
}

// The first section of the deck, in the order of its cards.
template <class Ed>
void FitDriver<Ed>::deck_data() {
    int nxas = deck_edge_count();          // 1. number of edges (and columns)
    nxas = deck_data_files(nxas);          // 2 and 3. data files
    deck_common_name();                    // 4. common name of the output files
    deck_remesh(nxas);                     // 5. edge pre-analysis and re-meshing
    // An accepted re-mesh changes the point count.
    deck_background_splines(nxas, st_->energy.NP);  // 6. background spline of each edge
    edge_files();
    deck_discontinuities();                // 7. added discontinuities
    deck_excluded_intervals();             // 8. excluded intervals
    deck_fit_weight(nxas);                 // 9. fitting weight, spline coefficient counts
    deck_spline_refinement();              // 10. spline refinement
    say_blank();
    fitting_points();
}

// Number of edges (and columns).
template <class Ed>
int FitDriver<Ed>::deck_edge_count() {
    St& st = *st_;
    const korva::Deck deck = fit::deck(*st.in);
    say_blank();
    say({" ... Operating mode for TAMREL:"});
    say({" ... -> 1  one edge. Standard XAS structural analysis"});
    say({" ... -> 2  two edges for XAS structural analysis"});
    say({" ... -> n  n edges for XAS structural analysis"});
    say({" ... Input number of edges NXAS"});
    say({" ...     ......    data file(s) specified in the next card"});
    int nxas = first_card();
    st.setup.nce = 1;
    st.setup.nca = 2;
    // A negative count stands for its magnitude with a column card: one
    // beyond the edge limit is refused here, before it is negated (the
    // most negative integer has no magnitude) and before the column card.
    if (nxas < -fit::NXAS_MAX) {
        say({" !!! ERROR! In this version number of edges is limited"});
        stop_here(korva::listed({" Maximum number: ", fit::NXAS_MAX, " (NXAS card:", nxas, ")"}));
    }
    if (nxas < 0) {
        nxas = -nxas;
        say({" ... -> give columns for energy and absorption coefficient"});
        deck.card("NCE NCA", st.setup.nce, st.setup.nca);
        say({" >>> energy and absorption are assumed to be stored in columns ", st.setup.nce, " and ",
             st.setup.nca});
        if (st.setup.nce < 1 || st.setup.nca < 1 || st.setup.nce > fit::MAXCOL || st.setup.nca > fit::MAXCOL)
            stop_listed({" !!! ERROR! column numbers must lie between 1 and", fit::MAXCOL});
    }
    if (nxas > fit::NXAS_MAX) {
        say({" !!! ERROR! In this version number of edges is limited"});
        stop_here(korva::listed({" Maximum number: ", fit::NXAS_MAX}));
    }
    say({" "});
    say({" ... reading data file(s):"});
    return nxas;
}

// Data files.
template <class Ed>
int FitDriver<Ed>::deck_data_files(int nxas) {
    St& st = *st_;
    const korva::Deck deck = fit::deck(*st.in);
    std::vector<std::string> names;
    if (nxas == 0) {
        say({" ... option conserved for compatibility (NXAS=1)"});
        say({" ... two-column data file assigned to unit 53"});
        nxas = 1;
        st.piuedge.nfile = 1;
        names.push_back("fort.53");
    } else {
        say({" ... Reading data file(s) : two columns, free format"});
        say_blank();
        if (nxas == 1) {
            say({" ... Data are assumed to be stored in a single file"});
            st.piuedge.nfile = 1;
        } else {
            say({" ... How many XAS data file to include ", nxas, " edges ?"});
            deck.card("NFILE", st.piuedge.nfile);
            if (st.piuedge.nfile < 1 || st.piuedge.nfile > fit::NFILE_MAX)
                stop_listed({" !!! ERROR! number of data files must lie between 1 and", fit::NFILE_MAX});
        }
    }
    st.piuedge.nxas = nxas;
    int offset = 0;
    for (int f = 1; f <= st.piuedge.nfile; ++f) {
        std::string name;
        if (names.empty() || f > 1) {
            say({" ... XAS data file name?"});
            name = deck.text("XAS DATA FILE NAME", fit::NAME_LEN);
            korva::print("(' >>> XAS FILE name: ',A70,/)", {name});
            name = korva::rtrim(name);
        } else {
            name = names[0];
        }
        korva::register_input(name, "DATA FILE");
        // Only a regular file: a FIFO would block and a device never ends.
        if (const std::string why = korva::input_file_problem(name); !why.empty())
            stop_listed({" !!! ERROR! cannot open data file ", name, ": ", why});
        std::ifstream file(name);
        if (!file) stop_listed({" !!! ERROR! cannot open data file ", name});
        const int count = fit::avafile(st, file, name, st.setup.nce, st.setup.nca, offset);
        const long total = static_cast<long>(offset) + count;
        if (total > Ed::NPMAX) {
            const long need = total / 5 + 1;
            st.warn_line(korva::listed({" *** WARNING! Too many data points! "}));
            st.warn_line(korva::listed({"      increase NP_ to", need}));
            say({" *** WARNING! Too many data points, increase NP_ to", need});
            stop_listed({" !!! ERROR! data mesh capacity exceeded:", Ed::NPMAX, " points"});
        }
        if (count == 0) stop_listed({" !!! ERROR! no data points in file ", name});
        if (f >= 2) {
            // The previous file's last energy against this file's first.
            const auto& files = st.piuedge.files;
            const auto& previous = files[files.size() - 2];
            const auto last = previous.E(previous.kept()), first = files.back().E(1);
            if (!(last < first)) {
                const std::string lines[4] = {
                    korva::listed({" !!! Error! File have not been assigned in order of"}),
                    korva::listed({" increasing energies! (energy range could overlap)"}),
                    korva::listed({" --> final energy of previous file: ", last}),
                    korva::listed({" --> initial energy of current file: ", first})};
                for (int j = 0; j < 3; ++j) warn_both(st, lines[j], false);
                stop(lines[3]);  // the stop writes it once on each output
            }
        }
        st.energy.npf(f) = count;
        offset = static_cast<int>(total);
    }
    st.energy.NP = offset;
    const int np = offset;
    say({" >>> ", np, "  TOTAL DATA ENERGY POINTS!"});
    return nxas;
}

// Common string.
template <class Ed>
void FitDriver<Ed>::deck_common_name() {
    St& st = *st_;
    const korva::Deck deck = fit::deck(*st.in);
    say({" "});
    say({" ... Common name for output files:"});
    std::string c = deck.text("COMMON NAME", 3);
    if (c.find(' ') != std::string::npos) {
        korva::print_line("");
        stop_here("  !!! ERROR!, NO BLANKS, COMMON NAME MUST BE OF       3 (THREE) CHARACTERS: ");
    }
    if (!korva::valid_common_string(c)) {
        // Three characters, but ones that would take output names out of
        // the working directory or into a shell's hands.
        korva::print_line("");
        stop_here("  !!! ERROR! COMMON NAME \"" + c +
                  "\" REFUSED: ONLY LETTERS, DIGITS, _, + AND - (NOT - FIRST)");
    }
    st.setup.comnam = c;
    korva::print("('  >>> COMMON NAME OF OUTPUT FILES: ',A3,/)", {c});
}

// Edge pre-analysis and re-meshing.
template <class Ed>
void FitDriver<Ed>::deck_remesh(int nxas) {
    St& st = *st_;
    const korva::Deck deck = fit::deck(*st.in);
    fit::alfapre(st, st.setup.ewl, st.setup.slp, st.setup.wl);
    say({" ... reduction of the number of energy points? "});
    say({"(Yes,Si)"});
    st.exafs.remesh = deck.letter("REDUCTION OF ENERGY POINTS");
    if (is_yes(st.exafs.remesh, fit::kAnswerYes)) {
        if (nxas == 1)
            fit::meshspe(st, st.setup.dk, st.exafs.remesh);
        else {
            say({" >>> Multi-edge fit: ", " reduction of energy points not allowed in this case"});
            // The mesh stays as measured: the answer must not tell the
            // statistics and the parameter file that it was re-meshed.
            st.exafs.remesh = 'N';
        }
    }
}

// Background spline of each edge.
template <class Ed>
void FitDriver<Ed>::deck_background_splines(int nxas, int np) {
    St& st = *st_;
    const korva::Deck deck = fit::deck(*st.in);
    auto& E = st.energy.E;
    auto& sp = st.spline;
    for (int k = 1; k <= nxas; ++k) {
        say({" ... Spline fitting: Number of splines NSPL?", " Edge n. ", k});
        int nspl = 0;
        deck.card("NSPL", nspl);
        if (nspl < 1 || nspl > fit::NPIECE)
            stop_listed({" !!! ERROR! number of spline pieces must lie between 1 and", fit::NPIECE});
        sp.nspl(k) = nspl;
        say({" ... Range of energies"});
        std::vector<real> bp = read_values<real>(deck, "SPLINE ENERGY LIMITS", nspl + 1);
        st.setup.wdelta = 0;
        if (bp[0] < 0) {
            bp[0] = -bp[0];
            say({" ... Smoothed weight onset, input Delta E(eV)"});
            deck.card("DELTA E", st.setup.wdelta);
        }
        // Each piece spans the energies between two limits: limits that do
        // not increase leave a piece of no width, whose basis has no value.
        for (int p = 1; p <= nspl; ++p)
            if (!(bp[p] > bp[p - 1]))
                stop_listed({" !!! ERROR! SPLINE ENERGY LIMITS must increase, edge n.", k, ":", bp[p - 1], " then", bp[p]});
        check_spline_limits(st, k, bp);
        for (int p = 1; p <= nspl + 1; ++p) sp.bp(p, k) = bp[p - 1];
        say({" >>> FITTING ENERGY LIMITS: ", bp[0], " - ", bp[nspl]});
        say({" ... Degrees of the splines"});
        std::vector<int> deg = read_values<int>(deck, "SPLINE DEGREES", nspl);
        if (deg[0] < 1) stop_listed({" !!! ERROR! degree of the first spline piece below 1, edge n.", k});
        for (int p = 2; p <= nspl; ++p)
            if (deg[p - 1] < 2) stop_listed({" !!! ERROR! degree of a further spline piece below 2, edge n.", k});
        // No piece can take more coefficients than an edge holds; a bound on
        // each degree also keeps their sum (and the letters' +-1) in range.
        for (int p = 1; p <= nspl; ++p)
            if (deg[p - 1] > fit::NSP_ + 1)
                stop_listed({" !!! ERROR! degree of a spline piece above", fit::NSP_ + 1, ", edge n.", k, ":", deg[p - 1]});
        for (int p = 1; p <= nspl; ++p) sp.n(p, k) = deg[p - 1];
        say({" ... Special spline selections:  (A1)"});
        say({" Y or S -> Constrained derivative/jump at edge"});
        say({" J      -> fixed jump value"});
        say({" D      -> fixed jump value, derivative constrained"});
        if constexpr (Ed::has_arctan_letter) say({" A      -> Constrained arctangent jump at edge"});
        char L = deck.letter("SPECIAL SPLINE SELECTION");
        sp.letter = L;
        auto jump_card = [&] {
            say({" ... input fixed Jump value"});
            deck.card("JUMP", st.jump.J(k));
            if constexpr (Ed::has_arctan_letter) say({" ... Jump fixed = ", st.jump.J(k)});
        };
        switch (L) {
            case 'Y':
            case 'S': break;
            case 'J': jump_card(); break;
            case 'D':
                sp.n(1, k) = deg[0] - 1;
                jump_card();
                break;
            case 'A': {
                if constexpr (!Ed::has_arctan_letter) {
                    sp.n(1, k) = deg[0] + 1;  // an ordinary letter in this edition
                    break;
                }
                say({" ... input arctangent gamma HWHM (eV)"});
                deck.card("ARCTANGENT HWHM", st.setup.gat(k));
                const real g = st.setup.gat(k);
                if (!(g > 0)) stop_listed({" !!! ERROR! arctangent HWHM must be positive, edge n.", k});
                // The step covers the whole mesh: every edge range that uses it.
                for (int i = 1; i <= np; ++i)
                    st.anor.N(i, k) = std::atan((E(i) - st.edge.ee(k)) / g) / Ed::pi + static_cast<real>(0.5);
                sp.letter = 'Y';
                break;
            }
            default: sp.n(1, k) = deg[0] + 1; break;
        }
    }
    for (int k = 1; k <= nxas; ++k) {
        if (sp.bp(1, k) > sp.bp(sp.nspl(k) + 1, k))
            warn_both(st, korva::listed({" *** WARNING! Reversed energy limits (not allowed)"}));
        if (k >= 2 && !(sp.bp(sp.nspl(k - 1) + 1, k - 1) < sp.bp(1, k)))
            warn_both(st, korva::listed({" *** WARNING! Energy limits of edges", k - 1, "and", k,
                                         "are not in the correct order"}));
    }
}

// Added discontinuities.
template <class Ed>
void FitDriver<Ed>::deck_discontinuities() {
    St& st = *st_;
    const korva::Deck deck = fit::deck(*st.in);
    say({" ... How many additional discontinuities (KL-edge ecc.)?"});
    int ned = 0;
    deck.card("NED", ned);
    if (ned > fit::NED_) {
        // The stop writes the message on standard output and in the warning file.
        stop(korva::listed({" !!! ERROR!, Number of edges exceeds ", fit::NED_, " NED_ should be equal to ", ned}));
    }
    if (ned < 0) stop_listed({" !!! ERROR! negative number of added discontinuities:", ned});
    st.edge21.ned = ned;
    if (ned > 0) {
        say({" >>> ADDING ", ned, " DISCONTINUITIES!"});
        say({" (E) PARABOLIC EDGE, (A) ARCTANGENT, (L) LORENTZIAN PEAK"});
        say({" ... Enter TYPE ('E', 'A', 'L')"});
        say({" and parameter numbers of new edge: energy, jump, width"});
        for (int i = 1; i <= ned; ++i) {
            char type = ' ';
            deck.card("DISCONTINUITY", type, st.edge23.par(i, 1), st.edge23.par(i, 3), st.edge23.par(i, 2));
            st.edge21.type(i) = type;
            // A shape with extra values has their parameter numbers on a card of their own.
            const fit::AddedShape* shape = fit::find_added_shape(type);
            if (shape && shape->extras > 0) {
                auto extras = deck.items("DISCONTINUITY EXTRAS");
                for (int e = 0; e < shape->extras; ++e) extras >> st.edge23.par(i, shape->slots[e]);
            }
        }
    }
}

// Excluded intervals.
template <class Ed>
void FitDriver<Ed>::deck_excluded_intervals() {
    St& st = *st_;
    const korva::Deck deck = fit::deck(*st.in);
    say({" ... Number of excluded energy intervals (max. 10)"});
    deck.card("NINTE", st.setup.ninte);
    if (st.setup.ninte < 0 || st.setup.ninte > fit::NINTE_MAX)
        stop_listed({" !!! ERROR! number of excluded intervals must lie between 0 and", fit::NINTE_MAX});
    for (int i = 1; i <= st.setup.ninte; ++i) {
        deck.card("EXCLUDED INTERVAL", st.setup.elo(i), st.setup.ehi(i));
        say({" >>> ", i, " * INTERVAL * ", st.setup.elo(i), "-", st.setup.ehi(i), " eV"});
    }
}

// Fitting weight and the spline coefficient counts.
template <class Ed>
void FitDriver<Ed>::deck_fit_weight(int nxas) {
    St& st = *st_;
    const korva::Deck deck = fit::deck(*st.in);
    auto& sp = st.spline;
    say({" ... fitting weight: k**pes "});
    say({" ... input pes, DELTA k frequency to remove"});
    deck.card("PES DELTA K", st.statis.pes, st.setup.rmax);
    sp.total = 0;
    for (int k = 1; k <= nxas; ++k) {
        std::vector<int> counts;
        int n = 0;
        for (int p = 1; p <= sp.nspl(k); ++p) {
            if (p >= 2) sp.n(p, k) = sp.n(p, k) - 1;
            n += sp.n(p, k);
            counts.push_back(sp.n(p, k));
        }
        sp.npar(k) = n;
        say({" >>> NUMBER OF FREE PARAMETERS (SPLINE) =", n});
        if (n > fit::NSP_) {
            // An error: the background cannot hold that many coefficients,
            // so the run ends here (the stop copies the line into the
            // warning file too).
            fit::stop(korva::listed({" !!! ERROR! increase NSP_ from", fit::NSP_, " to", n, " in FCN"}));
        }
        say({" >>> NUMBER OF PARAMETERS OF EACH SPLINE :"});
        korva::print_line(listed_ints(" >>>", counts));
        sp.total += n;
    }
    say_blank();
    say({" >>> TOTAL NUMBER OF FREE PARAMETERS (SPLINE) =", sp.total});
    k_.ncmax = 1000000000;
}

// Spline refinement.
template <class Ed>
void FitDriver<Ed>::deck_spline_refinement() {
    St& st = *st_;
    const korva::Deck deck = fit::deck(*st.in);
    auto& sp = st.spline;
    say({" ... Spline determination: default setting: (Yes,Si) "});
    const char ans = deck.letter("SPLINE DEFAULT SETTING");
    k_.spldef = ans;
    k_.nfit1 = 3;
    k_.ninfo = 10;
    if (is_yes(ans, fit::kAnswerYes)) {
        say({" >>> - AUTOMATIC DETERMINATION OF BACKGROUND - <<<"});
    } else {
        say({" ... First call for spline refining with Xn (1 def.): NFIT1"});
        say({" ... Default rate of information (1/10 def.): 1/NINFO"});
        say({" ... If NFIT1.EQ.4 -->  No final refining  "});
        say({" ... If NFIT1 and NINFO are equal to zero: (0,0)"});
        say({" ... splines are taken as MINUIT parameters!    "});
        say({" ... input NFIT1 (NFIT1.GE.3), NINFO"});
        deck.card("NFIT1 NINFO", k_.nfit1, k_.ninfo);
        if (k_.nfit1 == 0 && k_.ninfo == 0) {
            say_blank();
            say({" >>> 0,0 OPTION -->"});
            say({" >>> SPLINE FUNCTIONS ARE DETERMINED AS MINUIT PARAMETERS!"});
            say({" >>> THE FIRST ", sp.total});
            say({" >>> PARAMETERS HAVE TO BE ASSIGNED TO SPLINE COEFFICIENTS"});
            k_.lgsp = 'S';
        } else if (k_.nfit1 == 5) {
            say({" *** THIS OPTION HAS BEEN ELIMINATED ***", " spline refinement is stopped with the MINUITcommand "});
            say({" CALL FCN         5"});
            stop_here(korva::listed({" please modify your input file"}));
        } else if (k_.lgsp == 'S') {
        } else if (k_.nfit1 >= 3 && k_.ninfo != 0) {
        } else if (k_.nfit1 >= 3) {
            say({" *** NINFO=0 not allowed --> default value assumed"});
            k_.ninfo = 10;
        } else {
            k_.nfit = 3;
            warn_both(st, korva::listed({" *** WARNING! NFIT1 modified: NFIT= ", k_.nfit1}));
            if (k_.ninfo == 0) {
                say({" *** NINFO=0 not allowed --> default value assumed"});
                k_.ninfo = 10;
            }
        }
    }
    if (k_.lgsp != 'S') {
        say({" >>> SPLINE SETTING:"});
        say({" >>> NFIT1=", k_.nfit1, " NINFO=", k_.ninfo});
    }
}

namespace {

// The last spline limit of edge k: the end of its fitting range.
template <class S>
auto last_limit(const S& st, int k) {
    return st.spline.bp(st.spline.nspl(k) + 1, k);
}

// The first and last point of every data file in the mesh (echoed when
// there are several files).
template <class S>
void file_ranges(S& st) {
    auto& E = st.energy.E;
    const int nfile = st.piuedge.nfile;
    int first = 1;
    for (int f = 1; f <= nfile; ++f) {
        st.stati2.ffirst(f) = first;
        st.stati2.flast(f) = first + st.energy.npf(f) - 1;
        first = st.stati2.flast(f) + 1;
        if (nfile >= 2) {
            say({" >>> Initial and final points file n.", f, " :", st.stati2.ffirst(f), " - ", st.stati2.flast(f)});
            say({" >>> Energy limits of file n.", f, " :", E(st.stati2.ffirst(f)), " - ", E(st.stati2.flast(f))});
        }
    }
}

// A first pre-edge energy below the mesh is moved up to its first point.
template <class S>
void first_pre_edge_within_mesh(S& st) {
    auto& E = st.energy.E;
    if (E(1) > st.state.ee1(1)) {
        say({" !!! WARNING! First pre-edge energy was outside limits"});
        say({" !!! Please operate on the command file! "});
        say({" >>> Run continued with EE1(1)=", E(1)});
        st.state.ee1(1) = E(1);
    }
}

// The edges of each file counted by their whole range (pre-edge energy to
// the last spline limit within the file); false when a file holds none.
template <class Ed>
bool count_edges_fully_contained(fit::FitState<Ed>& st) {
    using real = typename Ed::real;
    auto& E = st.energy.E;
    bool all = true;
    for (int f = 1; f <= st.piuedge.nfile; ++f) {
        int cnt = 0;
        const real e1 = E(st.stati2.ffirst(f)), e2 = E(st.stati2.flast(f));
        for (int k = 1; k <= st.piuedge.nxas; ++k)
            if (st.state.ee1(k) >= e1 && e2 >= last_limit(st, k)) {
                say({" >>> Edge n. ", k, " fully contained in file ", f});
                ++cnt;
            }
        say({" >>> n. ", cnt, " edges fully contained in file ", f});
        st.piuedge.nedges(f) = cnt;
        if (cnt == 0) all = false;
    }
    return all;
}

// The edges of each file counted by their edge energy alone.
template <class Ed>
void count_edges_by_energy(fit::FitState<Ed>& st) {
    using real = typename Ed::real;
    auto& E = st.energy.E;
    for (int f = 1; f <= st.piuedge.nfile; ++f) {
        int cnt = 0;
        const real e1 = E(st.stati2.ffirst(f)), e2 = E(st.stati2.flast(f));
        for (int k = 1; k <= st.piuedge.nxas; ++k)
            if (st.edge.ee(k) > e1 && st.edge.ee(k) < e2) {
                say({" >>> Edge n. ", k, " contained in file ", f});
                ++cnt;
            }
        say({" >>> n. ", cnt, " edges contained in file ", f});
        st.piuedge.nedges(f) = cnt;
    }
}

// Pre-edge energies below the first point of their edge's file are moved up
// to it.
template <class Ed>
void pre_edges_within_files(fit::FitState<Ed>& st) {
    using real = typename Ed::real;
    auto& E = st.energy.E;
    int k = 0;
    for (int f = 1; f <= st.piuedge.nfile; ++f)
        for (int j = 1; j <= st.piuedge.nedges(f); ++j) {
            ++k;
            const real e1 = E(st.stati2.ffirst(f));
            if (st.state.ee1(k) < e1) {
                say({" !!! WARNING! Pre-edge energy n. ", k, " was outside limit"});
                say({" !!! Please operate on the command file! "});
                say({" >>> Run continued with EE1=", e1});
                st.state.ee1(k) = e1;
            }
        }
}

// The number of edges in each file, which must add up to the edges of the
// deck, and the file of each edge.
template <class Ed>
void assign_edges_to_files(fit::FitState<Ed>& st) {
    const int nxas = st.piuedge.nxas, nfile = st.piuedge.nfile;
    if (nxas == 1) {
        st.piuedge.nedges(1) = 1;
    } else {
        say({" >>> Edge n. ", 1, " assumed   in file ", 1});
        const bool all = count_edges_fully_contained(st);
        if (!all) count_edges_by_energy(st);
        int sum = 0;
        for (int f = 1; f <= nfile; ++f) sum += st.piuedge.nedges(f);
        if (sum != nxas)
            stop_listed({" !!! ERROR! the data files hold", sum, " edges instead of", nxas});
        if (!all) pre_edges_within_files(st);
    }
    int k = 0;
    for (int f = 1; f <= nfile; ++f)
        for (int j = 1; j <= st.piuedge.nedges(f); ++j) st.setup.edge_file(++k) = f;
}

// The points of each edge's region: from the last point at or below its
// pre-edge energy to the first reaching the end of its fitting range (or the
// next edge's pre-edge energy, when that lies within 10 eV of it).
template <class Ed>
void edge_regions(fit::FitState<Ed>& st) {
    using real = typename Ed::real;
    auto& E = st.energy.E;
    const int np = st.energy.NP, nxas = st.piuedge.nxas;
    auto index_reaching = [&](real limit) {
        int lastbelow = 0;
        for (int i = 1; i <= np; ++i)
            if (E(i) < limit) lastbelow = i;
        if (lastbelow == 0) return 1;
        return std::min(lastbelow + 1, np);
    };
    for (int k = 1; k <= nxas; ++k) {
        int f = 1;
        for (int i = 1; i <= np; ++i)
            if (E(i) <= st.state.ee1(k)) f = i;
        int l = index_reaching(last_limit(st, k));
        if (k < nxas && st.state.ee1(k + 1) <= last_limit(st, k) + 10)
            l = std::max(l, index_reaching(st.state.ee1(k + 1)));
        st.stati2.efirst(k) = f;
        st.stati2.elast(k) = l;
        if (nxas > 1)
            say({" >>> Limiting points for edge n. ", k, " :", f, " - ", l});
        else
            say({" >>> Limiting points : ", f, " - ", l});
    }
}

// The fitting weight of point i in the range of edge k starting at b1:
// k**pes, eased in with sin**2 over the first Delta E, and 0 within an
// excluded interval.
template <class Ed>
typename Ed::real point_weight(const fit::FitState<Ed>& st, int i, int k, typename Ed::real b1) {
    using real = typename Ed::real;
    auto& E = st.energy.E;
    const real ki = st.energy.K(i, k);
    real w = (st.statis.pes == 0 || ki == 0) ? real(1) : std::pow(ki, st.statis.pes);
    if (st.setup.wdelta > E(i) - b1) {
        const real s = std::sin((E(i) - b1) / static_cast<real>(st.setup.wdelta) * Ed::pi / 2);
        w = w * s * s;
    }
    for (int n = 1; n <= st.setup.ninte; ++n)
        if (E(i) >= st.setup.elo(n) && E(i) <= st.setup.ehi(n)) w = 0;
    return w;
}

// The weight of every point of the mesh (a point belongs to the first edge
// whose range holds it), and the first and last fitting point and the
// count of fitting points of each edge and each file.
template <class Ed>
void weigh_fitting_points(fit::FitState<Ed>& st) {
    using real = typename Ed::real;
    auto& E = st.energy.E;
    const int np = st.energy.NP;
    auto& sp = st.spline;
    for (int i = 1; i <= np; ++i) st.apes.w(i) = 0;
    st.statis.N = 0;
    int k = 0;
    for (int f = 1; f <= st.piuedge.nfile; ++f) {
        st.setup.npof(f) = 0;
        for (int j = 1; j <= st.piuedge.nedges(f); ++j) {
            ++k;
            st.setup.npoe(k) = 0;
            st.poin.first(k) = 0;
            st.poin.last(k) = 0;
            const real b1 = sp.bp(1, k), b2 = sp.bp(sp.nspl(k) + 1, k);
            for (int i = 1; i <= np; ++i) {
                if (st.apes.w(i) > 0) continue;
                if (!(E(i) >= b1 && E(i) <= b2)) continue;
                const real w = point_weight(st, i, k, b1);
                st.apes.w(i) = w;
                if (w > 0) {
                    if (st.poin.first(k) == 0) st.poin.first(k) = i;
                    st.poin.last(k) = i;
                    ++st.setup.npoe(k);
                    ++st.setup.npof(f);
                    ++st.statis.N;
                }
            }
        }
    }
}

// Every edge has fitting points and, with several edges, their ranges
// follow one another in the mesh.
template <class S>
void check_fitting_ranges(const S& st) {
    const int nxas = st.piuedge.nxas;
    for (int k = 1; k <= nxas; ++k)
        if (st.poin.first(k) == 0) stop_listed({" !!! ERROR! no fitting points for edge n.", k});
    if (nxas <= 1) return;
    for (int k = 1; k <= nxas; ++k) {
        if (st.poin.last(k) < st.poin.first(k)) {
            say({" !!! ERROR! Reversed order of fitting point "});
            stop_here(korva::listed({" edge n. ", k}));
        }
        if (k >= 2 && !(st.poin.last(k - 1) < st.poin.first(k)))
            stop_here(korva::listed({" !!! ERROR! Inconsistent initial/final energies for edges ", k - 1, " and", k}));
        say({" >>> Fitting limiting points for edge n. ", k, " : ", st.poin.first(k), " - ", st.poin.last(k)});
    }
}

// The counts of fitting points (per file, per edge, in all) and each edge's
// fitting range in k.
template <class S>
void report_fitting_points(S& st) {
    int k = 0;
    for (int f = 1; f <= st.piuedge.nfile; ++f) {
        say({" >>> ", st.setup.npof(f), " <- FITTING ENERGY POINTS for file n.", f});
        for (int j = 1; j <= st.piuedge.nedges(f); ++j) {
            ++k;
            say({" >>> ", st.setup.npoe(k), " <- FITTING ENERGY POINTS for edge n.", k});
        }
    }
    say({" >>> ", st.statis.N, " <- FITTING ENERGY POINTS (TOTAL)"});
    st.setup.anpo = st.statis.N;
    for (k = 1; k <= st.piuedge.nxas; ++k) {
        st.setup.ak1(k) = st.energy.K(st.poin.first(k), k);
        st.statis.kmax(k) = st.energy.K(st.poin.last(k), k);
        say_blank();
        say({" >>> FIT LIMITS FOR k-SCALE (1/Ang.): (edge n.", k, ")", st.setup.ak1(k), " - ",
             st.statis.kmax(k)});
    }
}

}  // namespace

// File ranges, EE1 checks, edge-to-file assignment and edge regions.
template <class Ed>
void FitDriver<Ed>::edge_files() {
    St& st = *st_;
    file_ranges(st);
    first_pre_edge_within_mesh(st);
    assign_edges_to_files(st);
    edge_regions(st);
}

// The fitting weight of every point and the fitting range of every edge.
template <class Ed>
void FitDriver<Ed>::fitting_points() {
    St& st = *st_;
    check_kweight(st, st.statis.pes, "fitting weight exponent pes");
    weigh_fitting_points(st);
    check_fitting_ranges(st);
    check_zero_k_fitting_points(st);
    report_fitting_points(st);
}

// The cards after the model: the parameters of E0 and S0**2, the Fourier
// window, the graphic output, the signal files, the norm of R and the
// statistics.
template <class Ed>
void FitDriver<Ed>::deck_options(int npar, const double* x) {
    const korva::Deck deck = fit::deck(*st_->in);
    deck_e0_s02(deck, x);                                  // A. E0 and S0**2
    deck_fourier(deck);                                    // B. Fourier window and k weight
    if constexpr (Ed::has_constraints)                     // C. graphic output
        graphic_card_vk(deck);
    else
        graphic_card(deck);
    read_signal_files(*this, x);                           // D. signal files and E0 windows
    norm_factor();                                         // E. norm factor of R
    say({" ... Statistical analysis:"});                   // F. statistics cards
    const real sigma = deck_sigma(deck);
    deck_statistical_treatment(deck, sigma);
    stat_factor_note(npar);
    check_output_names();                                  // every input named: no output yet
    statistics_preanalysis(npar);                          // G. noise, file weights, expected R
}

// A. The parameter numbers of each edge's theoretical E0 (its starting
// value, in eV, kept) and of its S0**2.
template <class Ed>
void FitDriver<Ed>::deck_e0_s02(const korva::Deck& deck, const double* x) {
    St& st = *st_;
    const int nxas = st.piuedge.nxas;
    say_blank();
    say({" ... Other parameters: "});
    for (int k = 1; k <= nxas; ++k) {
        say({" ... enter parameter number of theoretical E0 (n.", k, ")"});
        int p = 0;
        deck.card("E0 PARAMETER", p);
        say({" >>> parameter number for edge n.", k, " :", p});
        if (p < 1 || p > max_param())
            stop_listed({" !!! ERROR! parameter number outside 1..", max_param(), ":", p});
        st.e0.par(k) = p;
        double e0 = x[p - 1];
        if (e0 < 150) e0 = 1000 * e0;
        // The model's signals begin at this edge.  A start below the data
        // only puts every point farther above it; a start at or above the
        // last measured point leaves no point above the edge, and the
        // signals would be taken far outside their tables.  A start in keV
        // can also overflow when it is taken to eV.
        const double last = st.energy.E(st.energy.NP);
        if (!fit::usable_real<real>(e0))
            stop_listed({" !!! ERROR! E0 PARAMETER card: parameter n.", p, " starts at", x[p - 1],
                         ", a theoretical edge energy beyond the range of the model's numbers"});
        if (!(e0 < last))
            stop_listed({" !!! ERROR! E0 PARAMETER card: parameter n.", p, " starts at", x[p - 1],
                         ", a theoretical edge energy of", e0, " eV: no data point lies above it (the last at", last,
                         " eV)"});
        st.e0.init(k) = static_cast<real>(e0);
    }
    for (int k = 1; k <= nxas; ++k) {
        say({" ... enter parameter number of overall amplitude S0**2"});
        say({" edge n. ", k});
        deck.card("S0**2 PARAMETER", st.s02.par(k));
    }
    check_parameters();
}

// B. The Fourier window (which narrows each edge's k range) and the k
// weight of the transforms and EXAFS plots.
template <class Ed>
void FitDriver<Ed>::deck_fourier(const korva::Deck& deck) {
    St& st = *st_;
    const int nxas = st.piuedge.nxas;
    say_blank();
    say({" ... Compute also Fourier trasform? (Yes,Si)"});
    st.ch1.fourier = deck.letter("FOURIER TRANSFORM");
    if (!is_yes(st.ch1.fourier, fit::kAnswerYes)) {
        st.setup.esp = st.statis.pes;
        say({" >>> WEIGHT PES (k**PES) for EXAFS plot: ", st.statis.pes});
        return;
    }
    say({" ... Input k min, k max , Weight k**ESP"});
    deck.card("K MIN K MAX ESP", st.setup.akk1, st.setup.akk2, st.setup.esp);
    check_kweight(st, st.setup.esp, "Fourier weight exponent ESP");
    if (st.setup.akk1 >= st.setup.akk2) {
        warn_both(st, korva::listed({" *** WARNING! Reversed limits for Fourier not allowed"}));
    } else {
        for (int k = 1; k <= nxas; ++k) {
            if (st.setup.ak1(k) < st.setup.akk1) st.setup.ak1(k) = st.setup.akk1;
            if (st.statis.kmax(k) > st.setup.akk2) st.statis.kmax(k) = st.setup.akk2;
        }
    }
    // The transforms weight their window with k**ESP: a negative exponent
    // has no value at k = 0 (the plots give such a point no weight).
    if (st.setup.esp < 0)
        for (int k = 1; k <= nxas; ++k)
            if (!(st.setup.ak1(k) > 0))
                stop_listed({" !!! ERROR! Fourier weight exponent ESP ", st.setup.esp, " is negative, but the Fourier window"
                             " of edge", k, " starts at k = 0: start it above 0 (k min) or use a weight of 0 or more"});
    for (int k = 1; k <= nxas; ++k)
        say({" >>> FOURIER WINDOW (1/Ang.): ", st.setup.ak1(k), " - ", st.statis.kmax(k)});
    say({" >>> WEIGHT ESP (k**ESP) FOR FT AND EXAFS PLOT: ", st.setup.esp});
}

// C. The graphic card of the edition without constraints: the level, or an
// option above 4 (TopDrawer and gnuplot, running files) with the level on a
// second card.
template <class Ed>
void FitDriver<Ed>::graphic_card(const korva::Deck& deck) {
    St& st = *st_;
    say_blank();
    say({" >>> OUTPUT files compatible", " >>> with present Linux versions of TopDrawer and Gnuplot"});
    for (const char* l : {" ... Options (0-4) produces various output files for", " ... i) old TOPdrawer version (1980)",
                          " ... ii) multicolumn files for Gnuplot", " ... Color plots can be obtained for",
                          " ... X-windows, MAC and other graphic terminals", " ... and scripts for quality eps or pdf figures",
                          " ... >>>>", " ... complete graphic output with PT,PX with k**ESP: (4)",
                          " ...                                                     ...",
                          " ...   By selecting (5-10) the insertion of a second card   ...",
                          " ...   defining the desidered level (0-4) is required    ...",
                          " ...                                                     ..."})
        say({l});
    int g = 0;
    deck.card("GRAPHIC OUTPUT", g);
    st.setup.iout = g;
    st.setup.flag_gra = 'T';
    k_.itop = 4;
    refuse_graphic_minimum(g);
    if (g >= -4 && g <= 4) return;
    say({" >>> OPTION ", g, " FOR GRAPHIC OUTPUT "});
    say({" ... Another card for graphic files needed for compatibility ..."});
    if (g > 9) {
        st.setup.flag_gra = 'G';
        say({" >>> OUTPUT TYPE: Gnuplot ", " Flag:", "G"});
    } else {
        st.setup.flag_gra = 'A';
        say({" >>> OUTPUT TYPE: TopDrawer and Gnuplot ", " Flag:", "A"});
    }
    if (g > 8) {
        k_.itop = 5;
        say({" >>> OUTPUT TYPE: also running runfit.par and ", "multiplot output"});
    } else {
        say({" >>> OUTPUT TYPE: NO running runfit.par and ", "multiplot output"});
    }
    say({" ... Choose level (0,1,2 or 3,4)"});
    deck.card("GRAPHIC LEVEL", st.setup.iout);
    say({" >>> OPTION ", st.setup.iout, " FOR GRAPHIC OUTPUT"});
    const char flag[2] = {st.setup.flag_gra, 0};
    say({" >>> OUTPUT TYPE: ", flag});
}

// E. The norm factor of R: the sum of the squared absorption over the
// fitting points, weighted and unweighted.
template <class Ed>
void FitDriver<Ed>::norm_factor() {
    St& st = *st_;
    say({" ... Calculation of norm. factor [S]i(alfa(Ei)**2)Wi"});
    double fw = 0, fu = 0;
    for (int k = 1; k <= st.piuedge.nxas; ++k)
        for (int i = st.poin.first(k); i <= st.poin.last(k); ++i) {
            const real a = st.data.P(i, k);
            const real a2 = a * a;  // squared in the edition's precision, summed in double
            fw += a2 * st.apes.w(i);
            if (st.apes.w(i) != 0) fu += a2;
        }
    if (st.statis.pes == 0) fu = fw;
    st.af2.norm = fw;
    st.af2.unweighted = fu;
    say({" >>> Un-weighted norm. factor (Wi=1): ", fu});
    if (st.statis.pes != 0) {
        say({" >>> Weighted norm. factor: ", fw});
        say({" >>> Ratio: ", fw / fu});
    }
    if (!(fw > 0)) stop(" !!! ERROR! norm factor of R is zero: no absorption at the fitting points");
}

// F1. The standard deviation of the experiment: given (for every file), or
// 0 for one determined from the noise beyond an energy the next card gives.
template <class Ed>
typename Ed::real FitDriver<Ed>::deck_sigma(const korva::Deck& deck) {
    St& st = *st_;
    const int nxas = st.piuedge.nxas, nfile = st.piuedge.nfile;
    say({" ... Give standard deviation of experiment sigma"});
    say({" ... (if zero it will be automatically determined)"});
    st.statif.ans[0] = 'N';
    real sigma = 0;
    deck.card("SIGMA", sigma);
    if (sigma != 0) {
        st.stati3.sdev(1) = sigma;
        say({" >>> Input value for standard deviation: ", sigma});
        if (nfile > 1) {
            say({" >>> MULTI-FILE case: give the variances for each file"});
            for (int f = 2; f <= nfile; ++f) {
                deck.card("SIGMA OF FILE", st.stati3.sdev(f));
                say({" >>> Input value for standard deviation: ", st.stati3.sdev(f)});
            }
        }
        return sigma;
    }
    st.statif.ans[0] = 'Y';
    say({" >>> Standard statistical analysis:"});
    say({" >>> Variances will be automatically determined!"});
    for (int f = 1; f <= 5; ++f) st.stati3.sdev(f) = 0;
    say({" ... Input initial energy (E-EE) for error evaluation"});
    say({" ... In the case of only one edge (NXAS=1) full "});
    say({" ... compatibility with previous versions is ensured"});
    say({" ... --> (ENMIN=E-EE when NXAS=1)"});
    real enmin = 0;
    deck.card("ENMIN", enmin);
    if (nxas == 1) enmin = (enmin > st.edge.ee(1)) ? enmin - st.edge.ee(1) : real(0);
    st.setup.enmin = enmin;
    for (int k = 1; k <= nxas; ++k) {
        st.stati2.estart(k) = st.edge.ee(k) + enmin;
        say({" >>> error evaluation starting from ", st.stati2.estart(k), " eV "});
    }
    return sigma;
}

// F2. The statistical treatment: the standard one, or the points of each
// file's variance, the files' weights and two answers; then the plot of the
// standard deviation and the F-test.
template <class Ed>
void FitDriver<Ed>::deck_statistical_treatment(const korva::Deck& deck, real sigma) {
    St& st = *st_;
    const int nfile = st.piuedge.nfile;
    for (int f = 1; f <= 5; ++f) {
        st.stati3.npint(f) = 50;
        st.stati3.weight(f) = 0;
    }
    say({" ... statistical treatment: standard choice? (Yes, Si)"});
    st.statif.ans[1] = deck.letter("STANDARD STATISTICAL TREATMENT");
    if (is_yes(st.statif.ans[1], fit::kAnswerYes)) {
        if (sigma == 0) say({" >>> standard 50 points variance determination"});
        if constexpr (Ed::has_constraints)
            say({" >>> statistical info added on output files "});
        else
            say({" >>> statistical info added on output files"});
        st.statif.ans[4] = 'Y';
        st.setup.ifst1 = 'Y';
    } else {
        if (sigma == 0)
            for (int f = 1; f <= nfile; ++f) {
                say({" ... Please input number of points for variance determination"});
                say({" ... Usually 30-60 points. File n.", f});
                deck.card("VARIANCE POINTS", st.stati3.npint(f));
                say({" ... N. of points: ", st.stati3.npint(f)});
            }
        say({" ... input actual weight of experimental points for each file"});
        say({" ... if zero it will be calculated"});
        say({" ... for a single edge weight is always 1"});
        for (int f = 1; f <= nfile; ++f) {
            deck.card("FILE WEIGHT", st.stati3.weight(f));
            say({" >>> Weight for File n. ", f, " : ", st.stati3.weight(f)});
        }
        say({" ... statistical info on output files? (Yes, Si)"});
        st.setup.ifst1 = deck.letter("STATISTICAL INFO");
        say({" ... normal calculation of expected R ? (Yes, Si)"});
        st.statif.ans[4] = deck.letter("EXPECTED R");
    }
    say({" ... plot of standard deviation ? (Yes, Si)"});
    st.statif.ans[2] = deck.letter("STANDARD DEVIATION PLOT");
    say({" ... F-TEST ? (Yes, Si)"});
    st.statif.ans[3] = deck.letter("F-TEST");
    if (is_yes(st.statif.ans[3], fit::kAnswerYes)) say({" >>> F-test on added parameters selected !"});
}

// F3. The factor N/(N-Npar) that the final R takes and the minimiser's
// does not.
template <class Ed>
void FitDriver<Ed>::stat_factor_note(int npar) {
    say_blank();
    const double n = st_->setup.anpo;
    if (npar < n) {
        if constexpr (Ed::has_constraints)
            say({" >>> N/(N-Npar) stat. factor: ", 1.0f / (1.0f - static_cast<float>(npar) / static_cast<float>(n))});
        else
            say({" >>> N/(N-Npar) stat. factor: ", 1.0 / (1.0 - npar / n)});
    }
    else
        warn_both(*st_, korva::listed({" *** WARNING! N/(N-Npar) has no value: as many parameters as points or more"}));
    say({" ... MINUIT FCN value (R) is calculated without this factor"});
    say({" ... it will be added at the end of the procedure"});
}

// G. The statistics pre-analysis (noise, file weights, expected R) on a
// cleared model, and the fitting weights of several files scaled by their
// file's weight.
template <class Ed>
void FitDriver<Ed>::statistics_preanalysis(int npar) {
    St& st = *st_;
    for (int k = 1; k <= 5; ++k)
        for (int i = 1; i <= st.energy.NP; ++i) {
            st.teor.t(i, 1 + k) = 0;
            st.teor.t(i, 6 + k) = 0;
        }
    {
        const fit::F1<real, 5> jumps = st.jump.J;
        fit::errstat(st, k_.errs, st.setup.comnam, npar, 0, 0.0, st.exafs.remesh, st.setup.npof, st.setup.flag_gra);
        st.jump.J = jumps;
    }
    if (st.piuedge.nxas > 1) {
        say({" >>> weighting different files "});
        for (int f = 1; f <= st.piuedge.nfile; ++f) {
            const real wf = st.stati3.weight(f);
            say({" >>> weight for file ", f, " : ", wf});
            for (int i = st.stati2.ffirst(f); i <= st.stati2.flast(f); ++i) st.apes.w(i) *= wf;
        }
    }
}

// C. The graphic card of the edition with constraints: the level, or a
// TopDrawer variant (5 to 9, -8, -9) with the level on a second card.
template <class Ed>
void FitDriver<Ed>::graphic_card_vk(const korva::Deck& deck) {
    St& st = *st_;
    say_blank();
    for (const char* l :
         {" ... TOPdrawer graphic output: choose level (0,...,6)", " ... Options (0,1,2 or 3,4) produces output files for old ",
          " ... TOPdrawer version (1980)", " ... Options (5) produces output files for updated",
          " ... TOPdrawer versions (>1989)", " ... Options (6) produces color files for updated",
          " ... TOPdrawer versions (>1989)", " ... Color plots can be drawn on ",
          " ... X-windows, MAC and other graphic terminals", " ... >>>>", " ... only main plots:  (0)",
          " ... with total MS plot and add. edges: (1)", " ... with fourier MS plots: (2)",
          " ... complete graphic output: (3)", " ... complete graphic output with PT,PX with k**ESP: (4)",
          " ... output for TOPdrawer versions >1989 (5)", " ... color output for TOPdrawer versions >1989 (6)",
          " ... color output for Linux/Unix TOPdrawer versions (7)",
          " ...                                                     ...",
          " ...   By selecting (5-7) the insertion of a second card   ...",
          " ...   defining the desidered level (0-4) is required    ...",
          " ...                                                     ..."})
        say({l});
    int g = 0;
    deck.card("GRAPHIC OUTPUT", g);
    st.setup.iout = g;
    st.setup.flag_gra = 'T';
    refuse_graphic_minimum(g);
    if (g < -4 || g > 4) {
        say({" >>> OPTION ", g, " FOR GRAPHIC OUTPUT "});
        say({" ... Another card needed (option for graphic files) ..."});
        switch (g) {
            case 5: k_.itop = 1; break;
            case 6: k_.itop = 2; break;
            case 7: k_.itop = 3; break;
            case 8: k_.itop = 4; st.setup.flag_gra = 'A'; break;
            case 9: k_.itop = 5; st.setup.flag_gra = 'A'; break;
            case -8: k_.itop = 4; st.setup.flag_gra = 'G'; break;
            case -9: k_.itop = 5; st.setup.flag_gra = 'G'; break;
            default: k_.itop = last_itop_; break;  // the variant stays (0 at the first deck)
        }
        say({" ... Choose level (0,1,2 or 3,4)"});
        deck.card("GRAPHIC LEVEL", st.setup.iout);
    } else {
        k_.itop = 0;
    }
    last_itop_ = k_.itop;
    say({" >>> OPTION ", st.setup.iout, " FOR GRAPHIC OUTPUT"});
    const char flag[2] = {st.setup.flag_gra, 0};
    say({" >>> OUTPUT TYPE: ", flag});
    say_blank();
}

#define KORVA_DECK_INST(E)                                              \
    template int FitDriver<E>::first_card();                           \
    template void FitDriver<E>::deck_data();                           \
    template void FitDriver<E>::edge_files();                          \
    template void FitDriver<E>::fitting_points();                      \
    template void FitDriver<E>::deck_options(int, const double*);      \
    template void FitDriver<E>::graphic_card_vk(const korva::Deck&);
KORVA_DECK_INST(fit::TamrelEd)
KORVA_DECK_INST(fit::VkEd)
KORVA_DECK_INST(fit::FloatCheckEd)

}  // namespace korva::tamrel
