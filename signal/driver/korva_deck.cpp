// korva's deck: every card read, checked and reported, into the run state.
#include "signal/driver/korva_deck.h"

#include "common/infile.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include "common/constants.h"
#include "common/deck.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/listread.h"
#include "signal/formats/kmesh.h"
#include "signal/formats/psread.h"

namespace korva {

namespace {

const char* const kLab4[NG4KIND_] = {"P1G", "P1S", "P1F", "P1L", "P1E", "P2G",
                                     "P2S", "P3G", "P3S", "P4G", "P4S", "P4F",
                                     "P4L", "P4E", "TGA", "TET"};

}  // namespace

std::string deck_wording(const DeckError& e) {
    if (e.fault == DeckFault::End || e.fault == DeckFault::TextEnd)
        return " *** ERROR IN KORVA: THE DECK ENDS BEFORE THE " + std::string(e.card) + " CARD ***";
    if (e.fault == DeckFault::Refused)
        return " *** ERROR IN KORVA: COMMON STRING \"" + std::string(e.token) +
               "\" REFUSED: USE 3 CHARACTERS FROM LETTERS, DIGITS, _ + -, NOT BEGINNING WITH - ***";
    return " *** ERROR IN KORVA: CANNOT READ THE " + std::string(e.card) + " CARD (\"" + std::string(e.token) +
           "\") ***";
}

namespace {

[[noreturn]] void deck_error(std::initializer_list<FVal> items) {
    error_stop(listed(items));
}

void check_count(const char* name, int n) {
    if (n < 0)
        deck_error({std::string(" *** ERROR IN KORVA: ") + name + " =", n,
                    " MUST NOT BE NEGATIVE ***"});
}

// First and last peak to compute must lie among the peaks kept when the loop
// will run at all.
void check_range(const char* family, int n, int limit, int first, int last) {
    int kept = std::min(n, limit);
    if (kept <= 0 || first > last) return;
    if (first < 1 || last > kept)
        deck_error({std::string(" *** ERROR IN KORVA: ") + family + " PEAKS", first, " TO",
                    last, " ARE NOT AMONG THE PEAKS 1 TO", kept, " ***"});
}

void check_phase(const char* family, int peak, int p) {
    if (p < 1 || p > NPH_)
        deck_error({std::string(" *** ERROR IN KORVA: PHASE-SHIFT SET"), p, " OF " +
                    std::string(family) + " PEAK", peak, " OUTSIDE 1 TO NPH_ =", NPH_,
                    " ***"});
}

void check_mph(const char* family, int peak, int mph, int nmax) {
    if (mph < 1 || mph > nmax)
        deck_error({std::string(" *** ERROR IN KORVA: PHOTOABSORBER POSITION MPH ="), mph,
                    " OF " + std::string(family) + " PEAK", peak, " OUTSIDE 1 TO", nmax,
                    " ***"});
}

// A weight (a degeneracy DEG, a permutation's DGP, their product, the
// two-body degeneration) counts equivalent paths around one photoabsorber:
// even the four-atom configurations of a cluster of a thousand atoms number
// fewer than a thousand million.  The engines multiply it, in single
// precision, into every path term, total and derivative, so the float range
// above the bound (3.4e38 / 1e9, some 3e29) is the room left for what they
// form per unit weight: path terms at short distances, derivatives over
// steps of a hundredth of a side (squared for second derivatives), sums
// over permutations.  A larger weight makes no peak of any cluster and
// would take that room away, so it is refused at its card.
constexpr float WEIGHT_MAX = 1.0e9f;

bool beyond_weight(double w) { return !(std::fabs(w) <= WEIGHT_MAX); }

// DEG of a peak, or the two-body degeneration of a g3 peak (`what`).
void check_degeneracy(const char* what, const char* family, int peak, float deg) {
    if (beyond_weight(deg))
        deck_error({std::string(" *** ERROR IN KORVA: ") + what, deg, " OF " + std::string(family) +
                    " PEAK", peak, " EXCEEDS THE LARGEST WEIGHT", WEIGHT_MAX, " ***"});
}

// The engines weigh a permutation's signal by its DGP times the peak's DEG.
void check_weight(const char* family, int peak, int perm, float dgp, float deg) {
    if (beyond_weight(dgp) || beyond_weight(static_cast<double>(dgp) * deg))
        deck_error({" *** ERROR IN KORVA: PERMUTATION", perm, " OF " + std::string(family) +
                    " PEAK", peak, ": DGP", dgp, " TIMES DEG", deg,
                    " EXCEEDS THE LARGEST WEIGHT", WEIGHT_MAX, " ***"});
}

void warn_reduced(const char* name, const char* lim, int limit) {
    say({std::string(" *** WARNING IN PROGRAM \"KORVA\" ") + name + " > " + lim + " ***"});
    say({std::string(" ***  ") + name + " REDUCED TO ", limit, " IN THIS RUN  ***"});
}

// The count card of a peak family (order '2', '3' or '4'): the number of
// peaks and the first and last to calculate, checked against the limit.
void read_peak_count(const Deck& deck, char order, int limit, int& ng, int& first, int& last) {
    const std::string o(1, order);
    say({"> NUMBER OF g" + o + " PEAKS, initial and final peaks to be calculated"});
    deck.card("NUMBER OF g" + o + " PEAKS", ng, first, last);
    check_count(("NG" + o).c_str(), ng);
    if (ng > limit) warn_reduced(("NG" + o).c_str(), ("NG" + o + "_").c_str(), limit);
    check_range(("G" + o).c_str(), ng, limit, first, last);
}

// Only a regular file is opened: a FIFO would block the run for ever and a
// device such as /dev/zero would be read as one endless line.  `why` names
// the file and says what is wrong with it.
bool open_input(std::ifstream& in, const std::string& name, std::string& why) {
    why = name.empty() ? std::string("FILE NOT FOUND: (no name given)") : input_file_problem(name);
    if (!why.empty()) return false;
    in.open(name);
    if (!in.is_open()) why = "CANNOT OPEN FILE " + name;
    return in.is_open();
}

std::string read_name(const Deck& deck, const char* card) { return rtrim(deck.text(card, 80)); }

// Card 4: working mode and maximum order, or the optional coordinate-type
// card in front of them.
void read_mode(KorvaState& s, const Deck& deck) {
    const std::string text = deck.text("WORKING MODE", 80);
    {
        std::istringstream is(text);
        CardReader one(is);
        ListRead r(one);
        int iw = 0, mx = 0;
        r >> iw >> mx;
        if (r.ok()) {
            s.c.iw = iw;
            s.c.mx = mx;
            return;
        }
    }
    std::istringstream is(text);
    CardReader one(is);
    ListRead r(one);
    int type = 0;
    r >> type;
    // Whatever stopped this card (a blank one too) is reported as unreadable.
    if (!r.ok()) deck.fail(DeckFault::Unreadable, "WORKING MODE", r.bad_token());
    if (type != 1)
        say({".... unrecognized input, coordinate type card with ", type, " ignored ..."});
    s.c.jc = 1;
    deck.card("WORKING MODE", s.c.iw, s.c.mx);
}

// Distances the scattering formulas can take: the propagators grow like
// (kR)^-(l+1), so a distance far below any bond length overflows them, and
// one far beyond any cluster is a typing error.
constexpr float RMIN_A = 0.5f;    // Angstrom
constexpr float RMAX_A = 100.0f;  // Angstrom

void check_distance(const char* family, int peak, float r) {
    if (r < RMIN_A || r > RMAX_A)
        deck_error({" *** ERROR IN KORVA: DISTANCE", r, std::string(" A OF ") + family + " PEAK",
                    peak, " OUTSIDE", RMIN_A, " TO", RMAX_A, " A ***"});
}

void read_g2(KorvaState& s, const Deck& deck) {
    G2Peaks& g = s.g2;
    read_peak_count(deck, '2', NG2_, g.ng2, g.iig2, g.ifg2);
    say({"> R,DEG,PHASE1, PHASE2, LABEL1, LABEL2"});
    for (int j = 0; j < g.ng2; ++j) {
        float r = 0, deg = 0;
        int p1 = 0, p2 = 0, l1 = 0, l2 = 0;
        deck.card("g2 PEAK", r, deg, p1, p2, l1, l2);
        if (!(r > 0.0f))
            deck_error({" *** ERROR IN KORVA: DISTANCE R OF G2 PEAK", j + 1,
                        " MUST BE POSITIVE ***"});
        check_distance("G2", j + 1, r);
        check_degeneracy("DEG", "G2", j + 1, deg);
        check_phase("G2", j + 1, p1);
        check_phase("G2", j + 1, p2);
        if (j >= NG2_) continue;
        g.r2[j] = r / BOHR;
        g.a2[j] = deg;
        g.i2[j] = {p1, p2};
        g.n2[j] = {l1, l2};
    }
}

void read_g3(KorvaState& s, const Deck& deck) {
    G3Peaks& g = s.g3;
    read_peak_count(deck, '3', NG3_, g.ng3, g.iig3, g.ifg3);
    for (int j = 0; j < g.ng3; ++j) {
        float q1 = 0, q2 = 0, q3 = 0, deg = 0, dgp = 0;
        int npph = 0, mph = 0;
        std::array<int, 3> ip{}, lab{};
        deck.card("g3 PEAK", q1, q2, q3, deg, npph, mph, dgp, ip[0], ip[1], ip[2], lab[0],
                  lab[1], lab[2]);
        check_distance("G3", j + 1, q1);
        check_distance("G3", j + 1, q2);
        // The third side closes the triangle: an angle of 0 (or one that
        // puts the two neighbours on top of each other) has no signal.
        {
            const double c = std::cos(static_cast<double>(q3) * constants::kPi / 180.0);
            const double r23 = std::sqrt(std::max(0.0, double(q1) * q1 + double(q2) * q2 - 2.0 * q1 * q2 * c));
            if (!(q3 > 0.0f && q3 <= 180.0f) || r23 < RMIN_A)
                deck_error({" *** ERROR IN KORVA: ANGLE", q3, " OF G3 PEAK", j + 1,
                            " LEAVES NO TRIANGLE (0 < ANGLE <= 180, THIRD SIDE AT LEAST", RMIN_A,
                            " A) ***"});
        }
        if (npph < 1 || npph > NPERM3_)
            error_stop(listed({" *** INPUT ERROR IN KORVA, A G3 PEAK MAY HAVE 1, "
                               "2 OR 3 PERMUTATIONS OF THE PHOTOABSORBER ***"}));
        check_degeneracy("DEG", "G3", j + 1, deg);
        const bool keep = j < NG3_;
        bool two_body = false;
        for (int p = 0; p < npph; ++p) {
            if (p > 0)
                deck.card("g3 PERMUTATION", mph, dgp, ip[0], ip[1], ip[2], lab[0], lab[1],
                          lab[2]);
            check_mph("G3", j + 1, mph, NPERM3_);
            check_weight("G3", j + 1, p + 1, dgp, deg);
            for (int x : ip) check_phase("G3", j + 1, x);
            if (mph > 1) two_body = true;
            if (!keep) continue;
            g.mph3[j][p] = mph;
            g.a3d[j][p] = dgp;
            g.i3[j][p] = ip;
            g.n3[j][p] = lab;
        }
        float ad2 = 0;
        if (two_body) {
            say({" TWO-BODY DEGENERATION?"});
            deck.card("TWO-BODY DEGENERATION", ad2);
            check_degeneracy("TWO-BODY DEGENERATION", "G3", j + 1, ad2);
        }
        if (!keep) continue;
        g.r3[j] = {q1 / BOHR, q2 / BOHR, q3};
        g.a3[j] = deg;
        g.npr3[j] = npph;
        g.ad2[j] = ad2;
    }
}

// A g4 angle (Y2, Y3 or Z3) is written in any convention within one turn
// either way: 0 to 180, -180 to 180, 0 to 360.  The engines turn it into
// radians, its sine and cosine, and step it by half a degree or two for the
// derivatives, all in single precision; within one turn the angle and its
// step keep 3e-5 degree, while an angle of many turns keeps fewer digits
// than the step (and one near the float range overflows to infinity in
// radians), so it has no geometry.
constexpr float ANGLE_MAX = 360.0f;  // degrees

void check_g4_angles(const std::array<float, 6>& x, int peak) {
    const char* const names[] = {"Y2", "Y3", "Z3"};
    const int at[] = {2, 4, 5};
    for (int a = 0; a < 3; ++a) {
        const float v = x[static_cast<std::size_t>(at[a])];
        if (!(std::fabs(v) <= ANGLE_MAX))
            deck_error({std::string(" *** ERROR IN KORVA: ANGLE ") + names[a] + " =", v,
                        " OF G4 PEAK", peak, " OUTSIDE", -ANGLE_MAX, " TO", ANGLE_MAX,
                        " DEGREES ***"});
    }
}

// The three distances that the angles of a g4 peak make (the others are
// on the card): an angle of 0 between two equal bonds puts two atoms on
// top of each other, and the propagators between them divide by 0.
void check_g4_sides(char tf, const std::array<float, 6>& x, int peak) {
    const double X1 = x[0], X2 = x[1], X3 = x[3];
    const double deg = constants::kPi / 180.0;
    const double cY2 = std::cos(x[2] * deg), cY3 = std::cos(x[4] * deg), cZ3 = std::cos(x[5] * deg);
    const double sY2 = std::sin(x[2] * deg), sY3 = std::sin(x[4] * deg);
    auto side = [](double a, double b, double c) { return std::sqrt(std::max(0.0, a * a + b * b - 2.0 * a * b * c)); };
    double r[3];
    if (tf == 'S') {
        r[0] = side(X1, X2, cY2);
        r[1] = side(X1, X3, cY3);
        r[2] = side(X2, X3, cZ3);
    } else {
        r[0] = side(X1, X2, cY2);
        r[1] = side(X2, X3, cY3);
        r[2] = std::sqrt(std::max(0.0, r[0] * r[0] + r[1] * r[1] - X2 * X2 +
                                           2.0 * X1 * X3 * (cY2 * cY3 - sY2 * sY3 * cZ3)));
    }
    const double shortest = std::min({r[0], r[1], r[2]});
    if (!(shortest >= RMIN_A))
        deck_error({" *** ERROR IN KORVA: THE ANGLES OF G4 PEAK", peak, " PUT TWO ATOMS",
                    static_cast<float>(shortest), " A APART (AT LEAST", RMIN_A, " A) ***"});
}

void read_g4(KorvaState& s, const Deck& deck) {
    G4Peaks& g = s.g4;
    read_peak_count(deck, '4', NG4_, g.ng4, g.iig4, g.ifg4);
    for (int j = 0; j < g.ng4; ++j) {
        char tf = ' ';
        std::array<float, 6> x{};
        float deg = 0;
        int npr = 0;
        deck.card("g4 PEAK", tf, x[0], x[1], x[2], x[3], x[4], x[5], deg, npr);
        for (int d : {0, 1, 3}) check_distance("G4", j + 1, x[static_cast<size_t>(d)]);
        check_g4_angles(x, j + 1);
        check_g4_sides(tf, x, j + 1);
        if (npr < 1 || npr > NPERM4_)
            deck_error({" *** ERROR IN KORVA: NPR4 =", npr, " OF G4 PEAK", j + 1,
                        " OUTSIDE 1 TO", NPERM4_, " ***"});
        check_degeneracy("DEG", "G4", j + 1, deg);
        const bool keep = j < NG4_;
        for (int p = 0; p < npr; ++p) {
            int mph = 0;
            float dgp = 0;
            std::array<int, 4> ip{}, lab{};
            deck.card("g4 PERMUTATION", mph, dgp, ip[0], ip[1], ip[2], ip[3], lab[0],
                      lab[1], lab[2], lab[3]);
            check_mph("G4", j + 1, mph, NPERM4_);
            check_weight("G4", j + 1, p + 1, dgp, deg);
            for (int v : ip) check_phase("G4", j + 1, v);
            if (!keep) continue;
            g.mph4[j][p] = mph;
            g.a4d[j][p] = dgp;
            g.i4[j][p] = ip;
            g.n4[j][p] = lab;
        }
        if (!keep) continue;
        g.tf[j] = tf;
        g.r4[j] = {x[0] / BOHR, x[1] / BOHR, x[2], x[3] / BOHR, x[4], x[5]};
        g.a4[j] = deg;
        g.npr4[j] = npr;
    }
}

// Reads both input files (opened by the deck) into s.t and closes them.
void read_tables(KorvaState& s) {
    psread(s.phase_in, s.sigma_in, s.c.lin, s.t, s.phasefile, s.sigmafile);
    s.phase_in.close();
    s.sigma_in.close();
}

// Ends the run when a g2 peak to be computed names a phase-shift set that
// the phase-shift file does not hold.
void check_phase_sets(const KorvaState& s) {
    if (!s.g2.will_compute()) return;
    for (int j = s.g2.iig2; j <= s.g2.ifg2; ++j)
        for (int p : s.g2.i2[j - 1])
            if (p < 1 || p > NPH_ || !s.t.present[p - 1])
                error_stop(listed({" *** ERROR IN KORVA: PHASE-SHIFT SET", p, " OF G2 PEAK", j,
                                   " IS NOT IN THE PHASE SHIFTS FILE ***"}));
}

}  // namespace

void startup(KorvaState& s) {
    for (int i = 0; i < NG4KIND_; ++i) s.lab4.lab[i] = kLab4[i];
    s.out.iout = 2;
    const std::string stars = "  " + std::string(54, '*');
    banner({stars, "  ***        KORVA PROGRAM : SIGNAL CALCULATION      ***", stars});
    version();
    print_line("                Version - January 2022    ");
    print_line("   Irreducible n-body signals gamma2, gamma3, gamma4  ");
    print_line("   of the g2, g3 and g4 peaks, with their derivatives ");
    print_line("   in the peak coordinates, for multiple-scattering   ");
    print_line("   analysis of X-ray absorption fine structure.       ");
    print_line("  " + std::string(54, '-') + " ");
    say({" "});
    say({"  PRESENT MAIN DIMENSION PARAMETERS:"});
    say({"  -> number of energy points:       ", NER_});
    say({"  -> number different phase shifts: ", NPH_});
    say({"  -> Maximum angular momentum:      ", LMPH_});
    say({"  -> number of g2, g3 and g4 peaks: ", NG2_, NG3_, NG4_});
    say({" "});
}

void read_deck(KorvaState& s, const Deck& deck) {
    say({"> INPUT PHASE SHIFTS FILE NAME"});
    s.phasefile = read_name(deck, "PHASE SHIFTS FILE NAME");
    say({"> INPUT CROSS-SECTION FILE NAME"});
    s.sigmafile = read_name(deck, "CROSS-SECTION FILE NAME");
    // Their roles name them if the run is asked to write over them.
    register_input(s.phasefile, "PHASE-SHIFT FILE");
    register_input(s.sigmafile, "CROSS-SECTION FILE");
    std::string why;
    if (!open_input(s.phase_in, s.phasefile, why)) {
        print_listed({" *** ERROR PHASE SHIFT FILE NOT FOUND ***"});
        error_stop(" *** " + why);
    }
    if (!open_input(s.sigma_in, s.sigmafile, why)) {
        print_listed({" *** ERROR CROSS-SECTION FILE NOT FOUND ***"});
        error_stop(" *** " + why);
    }

    say({"> COMMON (A3) STRING FOR OUTPUT FILES"});
    s.clu = deck.common_string("COMMON STRING");

    say({"> WORKING MODE, AND MAXIMUM MS ORDER 2,3,4,5,6: "});
    say({"  (1) TOTAL vq CONTRIBUTION,     (2) MS TERMS ONLY"});
    say({"  (3) = 1 + 2                    (4) = 3 OPTIMIZED"});
    read_mode(s, deck);
    if (s.c.iw < 1 || s.c.iw > 4)
        deck_error({" *** ERROR IN KORVA: WORKING MODE", s.c.iw, " MUST BE 1, 2, 3 OR 4 ***"});

    say({"> DISTANCE CUTOFF (A)"});
    float rc = 0;
    deck.card("DISTANCE CUTOFF", rc);
    s.c.rcut = rc / BOHR;
    say({"> DERIVATIVE CALCULATION? (1)"});
    deck.card("DERIVATIVE CALCULATION", s.c.ld);

    read_g2(s, deck);
    read_g3(s, deck);
    read_g4(s, deck);
    s.g2.ng2 = std::min(s.g2.ng2, NG2_);
    s.g3.ng3 = std::min(s.g3.ng3, NG3_);
    s.g4.ng4 = std::min(s.g4.ng4, NG4_);

    say({"> Core state angular momentum, LIN"});
    deck.card("LIN", s.c.lin);
    if (s.c.lin < 0 || s.c.lin > 1)
        deck_error({" *** ERROR IN KORVA: LIN =", s.c.lin, " MUST BE 0 OR 1 ***"});
    say({"> toll_lmax, Mmax, EPS, NEP"});
    deck.card("toll_lmax, Mmax, EPS, NEP", s.c.tlm, s.c.mm, s.c.eps, s.c.nep);
    const int l0 = s.c.lin + 1;
    if (s.g3.will_compute() && (s.c.mm < l0 || s.c.mm > 7))
        deck_error({" *** ERROR IN KORVA: Mmax =", s.c.mm, " MUST LIE IN", l0, " TO", 7,
                    " FOR G3 PEAKS ***"});
    if (s.g4.will_compute() && (s.c.mm < l0 || s.c.mm > 6))
        deck_error({" *** ERROR IN KORVA: Mmax =", s.c.mm, " MUST LIE IN", l0, " TO", 6,
                    " FOR G4 PEAKS ***"});
    say({"> OUTPUT FLAG: IOUT"});
    deck.card("IOUT", s.out.iout);
    say({"  INITIAL ANGULAR MOMENTUM", s.c.lin});
    say({"  ESPONENTE K**ESP DEL PLOT "});
    deck.card("K**ESP", s.c.esp);
    say({"  CURVILINEAR COORDINATES"});
    say({"         "});
}

void prepare_tables(KorvaState& s, const Deck& deck) {
    read_tables(s);
    if (s.c.nep < s.t.mke) {
        say({" NUMBER OF ENERGY POINTS REDUCED TO ", s.c.nep});
        s.t.mke = s.c.nep;
    }
    say({" "});
    if (s.c.lin == 0) {
        say({" >>> INITIAL ANGULAR MOMENTUM Lin = 0"});
        say({" >>> ONLY THE L+1 CHANNEL EXISTS     "});
        s.jl = 1;
    } else {
        say({" >>> INITIAL ANGULAR MOMENTUM Lin =", s.c.lin, "> 0"});
        say({" >>> ONLY THE L+1 CHANNEL WILL BE CONSIDERED "});
        s.jl = 2;
    }
    s.l0 = s.c.lin + 1;
    const EnergyPoints<KorvaCfg> points = energy_points<KorvaCfg>(s.t.mke, s.t.e);
    for (int i = 0; i < s.t.mke; ++i) {
        s.cfac[i] = s.t.exdl0[s.jl - 1][i];
        s.rsk[i] = s.t.sqk[i].real();
    }
    check_phase_sets(s);
    s.km = interpmesh(deck, points);
}

}  // namespace korva
