// Deck, radial distribution file and radial bins.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "radial/dunev/dunev.h"
#include "common/deck.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/infile.h"
#include "common/listread.h"
#include "common/onebased.h"
#include "radial/radial_constants.h"
#include "signal/formats/kmesh.h"
#include "signal/formats/psread.h"

namespace korva::dunev {

// Maps each fault to one line of text. End and TextEnd share the "deck ends" wording, and Refused
// quotes the common string with its rule. Any other fault is worded as a value that is not a
// finite number.
std::string deck_wording(const DeckError& e) {
    const std::string card(e.card);
    switch (e.fault) {
        case DeckFault::End:
        case DeckFault::TextEnd: return " *** ERROR IN DUNEV: THE DECK ENDS BEFORE THE " + card + " CARD ***";
        case DeckFault::Unreadable:
            return " *** ERROR IN DUNEV: CANNOT READ THE " + card + " CARD (\"" + std::string(e.token) + "\") ***";
        case DeckFault::Refused:
            return " *** ERROR IN DUNEV: COMMON STRING \"" + std::string(e.token) +
                   "\" REFUSED: USE 3 CHARACTERS FROM LETTERS, DIGITS, _ + -, NOT BEGINNING WITH - ***";
        default: return " *** ERROR IN DUNEV: CANNOT READ THE " + card + " CARD (A VALUE IS NOT A FINITE NUMBER) ***";
    }
}

namespace {

// Formats the items into one line with listed and stops through error_stop. Being [[noreturn]],
// callers need no code after it.
[[noreturn]] void fail(std::initializer_list<FVal> items) { error_stop(listed(items)); }

// The whole content of an input file, read with the line bound of InFile;
// an empty string with `problem` set when it cannot be opened or read.
bool slurp_input(const std::string& name, std::string& text, std::string& problem) {
    InFile f;
    // An empty name is refused before open is tried, so the message then names the empty name, not
    // an InFile error.
    if (name.empty() || !f.open(name)) {
        problem = name.empty() ? std::string(" *** ERROR IN DUNEV: EMPTY FILE NAME ***")
                               : " *** " + f.error();
        return false;
    }
    std::string line;
    text.clear();
    // Every line gets a '\n' appended, including a last line that had none. The text therefore
    // always ends with a newline, and read_gr's line counting relies on these newlines.
    while (f.getline(line)) {
        text += line;
        text += '\n';
    }
    // A line over InFile's bound ends the getline loop. The whole read is then refused rather than
    // kept truncated.
    if (f.too_long()) {
        problem = " *** " + f.error();
        return false;
    }
    return true;
}

}  // namespace

void startup() {
    // Two spaces and 54 stars, the same width as the closing dashed line.
    const std::string stars = "  " + std::string(54, '*');
    banner({stars, "  ***        DUNEV PROGRAM : SIGNAL CALCULATION      ***", stars});
    version();
    print_line("   Two-body signal averaged over a radial distribution  ");
    print_line("   function g(r): one shell per tabulated distance,     ");
    print_line("   summed with coordination numbers and damping.        ");
    print_line("  " + std::string(54, '-') + " ");
}

void read_gr(const std::string& text, Bins& b, int phase1, int phase2, const std::string& file) {
    (void)phase1;
    (void)phase2;
    std::istringstream in(text);
    CardReader cr(in);
    // The count restarts at zero on every call, so a second table never adds to the first.
    b.read = 0;
    // The last distance stored, in Angstrom. It is the reference for the increasing check and the
    // distance named when the table is cut at NG2_.
    float last_kept = 0;
    // The bins are built from differences of neighbouring distances, and
    // every distance is squared in single precision: they must increase, and
    // stay within a range no radial distribution leaves.
    auto check_distance = [&file](int pair, float r, float before) {
        // The range 0 to kMaxDistance is inclusive at both ends.
        if (!(r >= 0.0f && r <= kMaxDistance))
            fail({" *** ERROR IN DUNEV: DISTANCE", r, " A OF PAIR", pair, " OF THE r,g(r) FILE " + file +
                      " IS OUTSIDE 0 TO", kMaxDistance, " A ***"});
        // Pair 1 has nothing before it. Equal distances fail too, for example 2.5 following 2.5.
        if (pair > 1 && !(r > before))
            fail({" *** ERROR IN DUNEV: THE DISTANCES OF THE r,g(r) FILE " + file + " MUST INCREASE: PAIR", pair,
                  " (", r, " A) FOLLOWS", before, " A ***"});
    };
    // The line the reader stands on: it never reads past the line of the
    // value it is at.
    auto line_no = [&in, &text] {
        const std::streamoff at = in.tellg();
        // tellg gives -1 once the stream has failed or ended, and then every newline of the text
        // is counted.
        const std::size_t end = at < 0 ? text.size() : static_cast<std::size_t>(at);
        return static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(end), '\n'));
    };
    for (;;) {
        float r = 0, g = 0;
        ListRead rd(cr);
        rd >> r >> g;
        // A read that stops at the end of the text ends the table without a warning.
        if (!rd.ok() && rd.status() == ReadStatus::End) break;  // the end of the file
        // The read failed on a token that nonfinite_number recognises, as opposed to ordinary
        // unreadable text.
        const bool damaged = !rd.ok() && nonfinite_number(rd.bad_token(), true);
        // Text that is not a number ends the table with a warning naming the line. The pairs
        // already stored stay.
        if (!rd.ok() && !damaged) {
            say({" *** WARNING IN PROGRAM \"DUNEV\": READING OF THE r,g(r) FILE " + file +
                     " ENDED AT LINE", line_no(), ": NOT A PAIR OF NUMBERS ***"});
            break;
        }
        // This also catches values that were read as numbers but are infinite or NaN. Such a pair
        // is not counted.
        if (damaged || !std::isfinite(r) || !std::isfinite(g)) {
            say({" *** WARNING IN PROGRAM \"DUNEV\": PAIR", b.read + 1,
                 " OF THE r,g(r) FILE IS NOT A FINITE NUMBER (LINE", line_no(), " OF " + file +
                     "): THE TABLE ENDS BEFORE IT ***"});
            break;
        }
        // read counts every pair, even past NG2_, so that the warning below can tell the table was
        // cut.
        ++b.read;
        // Pairs after the first NG2_ are neither stored nor checked.
        if (b.read <= NG2_) {
            check_distance(b.read, r, last_kept);
            // Stored in Bohr: 2.55 A / 0.529 gives about 4.82 Bohr.
            b.r[b.read - 1] = r / ANG;
            b.g[b.read - 1] = g;
            last_kept = r;
        }
    }
    b.n = std::min(b.read, NG2_);
    if (b.read > NG2_) {
        say({" *** WARNING IN PROGRAM \"DUNEV\" NG2 > NG2_ ***"});
        say({" ***  NG2 REDUCED TO ", NG2_, " IN THIS RUN  ***"});
        // last_kept is the distance of pair NG2_, the last one stored.
        say({" ***  CORRESPONDING TO ", last_kept, " A ***"});
    }
}

// Needs b.n >= 2, because it uses b.r[1] and b.r[n - 2]; read_deck stops the run before calling it
// otherwise.
void build_bins(Bins& b, float rho, float grcut, float sig2, const std::string& file) {
    const int n = b.n;
    korva::F1<float, NG2_> m;  // m(j): midpoint between bins j - 1 and j
    // The midpoints are all taken from the original distances before the next loop moves any
    // centre, so the two loops cannot be merged. m(0) is never set.
    for (int j = 1; j < n; ++j) m(j) = (b.r[j - 1] + b.r[j]) / 2.0f;
    // Each inner bin spans from one midpoint to the next and is recentred between them. For r = 1,
    // 2, 4: m(1) = 1.5 and m(2) = 3, giving w[1] = 1.5 and r[1] = 2.25.
    for (int j = 1; j < n - 1; ++j) {
        b.w[j] = m(j + 1) - m(j);
        b.r[j] = (m(j) + m(j + 1)) / 2.0f;
    }
    // The end bins keep their centres, and their widths use the already moved inner centre. In the
    // example above, w[0] = 2.25 - 1 = 1.25 and w[2] = 4 - 2.25 = 1.75.
    b.w[0] = b.r[1] - b.r[0];
    b.w[n - 1] = b.r[n - 1] - b.r[n - 2];
    say({" -> INTEGRATED COORDINATION NUMBERS "});
    for (int j = 0; j < n; ++j) {
        // Every bin gets the same variance, taken from w[0]: since FWHM = 2 sqrt(2 ln 2) sigma,
        // sigma^2 = w0^2 / (8 ln 2).
        b.sig[j] = b.w[0] * b.w[0] * 0.125f / korva::radial::kLn2F;  // sigma^2 of a Gaussian of FWHM the mesh step
        const float ra = ANG * b.r[j];
        float d = 1.0f;
        // Beyond grcut the density is damped by a Gaussian whose standard deviation is sig2. At ra
        // = grcut + sig2, d = exp(-0.5), about 0.61.
        if (ra > grcut) d = std::exp(-(ra - grcut) * (ra - grcut) * 0.5f / (sig2 * sig2));
        // 4 pi rho r^2 g(r) d, with r in Angstrom.
        b.p[j] = 4.0f * korva::radial::kPiF * rho * ra * ra * b.g[j] * d;
        // From here on g holds the coordination number p times the width, with the width converted
        // to Angstrom. It no longer holds g(r).
        b.g[j] = b.p[j] * b.w[j] * ANG;
        // One report line per bin: distance in A, coordination number, width in Bohr and variance.
        say({ra, b.g[j], b.w[j], b.sig[j]});
    }
    // Searches all n bins. A negative result means no bin has a positive density.
    b.reff = effective_distance(b, 0, n);
    if (b.reff < 0.0f)
        fail({" *** ERROR IN DUNEV: NO BIN OF THE r,g(r) FILE " + file + " HOLDS A POSITIVE RADIAL DENSITY:"
              " THERE IS NO EFFECTIVE DISTANCE FOR THE SIGNAL FILE ***"});
    say({" +++ EFFECTIVE DISTANCE = ", b.reff, " A +++"});
}

float effective_distance(const Bins& b, int first, int end) {
    // The level the search starts at: 1% of the highest radial density.
    float top = 0;
    // top starts at 0, so negative densities never raise it. The negated test below also rejects a
    // NaN maximum.
    for (int j = first; j < end; ++j) top = std::max(top, b.p[j]);
    if (!(top > 0.0f)) return -1.0f;
    const float level = 0.01f * top;
    int j = first;
    while (!(b.p[j] >= level)) ++j;
    float a = b.p[j], reff = ANG * b.r[j];
    for (++j; j < end; ++j) {
        // The walk goes on while each step rises or falls by at most 0.0001. For p = 0.5, 3, 5, 4
        // (level 0.05), it starts at 0.5, climbs to 5 and stops at the drop to 4, returning the
        // distance of the bin with 5.
        if (b.p[j] - a < -0.0001f || !(b.p[j] >= level)) break;  // the first drop ends the search
        a = b.p[j];
        reff = ANG * b.r[j];
    }
    return reff;
}

void check_plot_exponent(float esp, int npi, const std::array<float, NPI_>& aki) {
    // A NaN exponent also returns here.
    if (!(esp > 0.0f)) return;  // no weight above 1 at any k
    float kmax = 0;
    for (int i = 0; i < npi; ++i) kmax = std::max(kmax, aki[i]);
    // With every k at most 1, k**esp is at most 1.
    if (kmax <= 1.0f) return;
    // Done in double: esp = 3 at k = 20 is about 3.9 decades and passes; esp = 30 at k = 12 is
    // about 32.4 decades and stops.
    if (static_cast<double>(esp) * std::log10(static_cast<double>(kmax)) > kMaxWeightDecades)
        fail({" *** ERROR IN DUNEV: K**ESP =", esp, " WEIGHTS THE PLOTS BY MORE THAN 1E30 AT K =", kmax,
              " : USE A SMALLER EXPONENT ***"});
}

void read_deck(State& s, const Deck& deck) {
    DeckValues& d = s.d;
    say({"  "});
    say({"> INPUT PHASE SHIFTS FILE NAME"});
    // The name is read as at most 80 characters, and trailing blanks are dropped before use.
    d.phasefile = rtrim(deck.text("PHASE SHIFTS FILE NAME", 80));
    say({"> INPUT CROSS-SECTION FILE NAME"});
    d.sigmafile = rtrim(deck.text("CROSS-SECTION FILE NAME", 80));
    // Their roles name them if the run is asked to write over them.
    register_input(d.phasefile, "PHASE-SHIFT FILE");
    register_input(d.sigmafile, "CROSS-SECTION FILE");
    std::string problem;
    // Both files are read whole here and kept in State. read_tables parses them after the rest of
    // the deck.
    if (!slurp_input(d.phasefile, s.phase_text, problem)) {
        print_line(problem);
        fail({" *** ERROR PHASE SHIFT FILE NOT FOUND ***"});
    }
    if (!slurp_input(d.sigmafile, s.sigma_text, problem)) {
        print_line(problem);
        fail({" *** ERROR CROSS-SECTION FILE NOT FOUND ***"});
    }

    say({"> COMMON (A3) STRING FOR OUTPUT FILES"});
    d.clu = deck.common_string("COMMON STRING");

    say({"> WORKING MODE"});
    say({"  (1) TOTAL g2 CONRTIBUTION,     (2) X2 TERM ONLY"});
    deck.card("WORKING MODE", d.iw);
    if (d.iw < 1 || d.iw > 4) fail({" *** ERROR IN DUNEV: WORKING MODE", d.iw, " MUST BE 1, 2, 3 OR 4 ***"});

    say({"> DISTANCE CUTOFF (A)"});
    float rc = 0;
    deck.card("DISTANCE CUTOFF", rc);
    // The cutoff is typed in Angstrom and kept in Bohr.
    d.rcut = rc / ANG;
    say({"> DERIVATIVE CALCULATION? (1)"});
    deck.card("DERIVATIVE CALCULATION", d.ld);
    // The coordinate type is read only for a derivative run. A value other than 1 or 2 asks again
    // and reads a further card each time.
    if (d.ld == 1) {
        for (;;) {
            say({"> TYPE OF COORDINATE: 1)  distance shift"});
            say({">                     2)  distance expansion"});
            deck.card("TYPE OF COORDINATE", d.ldt);
            if (d.ldt == 1 || d.ldt == 2) break;
            say({" **** ERROR input must be 1 or 2  ****"});
        }
    }
    say({"> sample density, R cutoff and standard deviation (A)"});
    deck.card("SAMPLE DENSITY, R CUTOFF AND STANDARD DEVIATION", d.rho, d.grcut, d.sig2);
    say({" > Gamma hole (FWHM eV), resolution parameter (eV)  and S0^2"});
    float g = 0;
    deck.card("GAMMA HOLE, RESOLUTION AND S0^2", g, d.resol, d.s02);
    // The card gives the FWHM; half of it is kept as the HWHM.
    d.gamma = g / 2.0f;
    say({" > PHASE1, PHASE2, LABEL1, LABEL2"});
    deck.card("PHASE1, PHASE2, LABEL1, LABEL2", d.phase1, d.phase2, d.label1, d.label2);
    // This checks the range only; read_tables checks that both sets hold records.
    for (int p : {d.phase1, d.phase2})
        if (p < 1 || p > NPH_)
            fail({" *** ERROR IN DUNEV: PHASE-SHIFT SET", p, " OUTSIDE 1 TO NPH_ =", NPH_, " ***"});

    say({" > Two columns ASCII FILE with r,g(r)"});
    // Kept as typed, at 45 characters, for the plot title. Every use as a file name trims it
    // first.
    d.grfile = deck.text("r,g(r) FILE NAME", 45);
    std::string grtext;
    register_input(rtrim(d.grfile), "RADIAL DISTRIBUTION FILE");
    if (!slurp_input(rtrim(d.grfile), grtext, problem)) {
        print_line(problem);
        fail({" *** ERROR IN DUNEV: THE r,g(r) FILE CANNOT BE READ ***"});
    }
    // Every input and every output name is known: an input named like an
    // output stops the run before any work.
    for (const std::string& out : {d.clu + "GR.DER", d.clu + "GR.PLO", std::string("fort.90"),
                                   std::string("fort.91")})
        check_output(out);
    say({" > READING r,g(r) FILE "});
    read_gr(grtext, s.b, d.phase1, d.phase2, rtrim(d.grfile));
    // Fewer than two pairs leave no neighbouring distance from which to build a bin width.
    if (s.b.n < 2)
        fail({" *** ERROR IN DUNEV: THE r,g(r) FILE " + rtrim(d.grfile) + " HOLDS", s.b.n,
              " PAIRS; AT LEAST 2 ARE NEEDED FOR THE BIN WIDTHS ***"});
    build_bins(s.b, d.rho, d.grcut, d.sig2, rtrim(d.grfile));

    say({"> Core state angular momentum, LIN"});
    deck.card("LIN", d.lin);
    if (d.lin < 0 || d.lin > 1) fail({" *** ERROR IN DUNEV: LIN =", d.lin, " MUST BE 0 OR 1 ***"});
    say({"> toll_lmax, Mmax, EPS, NEP"});
    deck.card("toll_lmax, Mmax, EPS, NEP", d.tlm, d.mm, d.eps, d.nep);
    say({"> OUTPUT FLAG: IOUT"});
    deck.card("IOUT", d.iout);
    say({"  INITIAL ANGULAR MOMENTUM", d.lin});
    say({"  ESPONENTE K**ESP DEL PLOT "});
    deck.card("K**ESP", d.esp);
    print_line(std::string(9, ' '));
}

EnergyPoints<Cfg> read_tables(State& s) {
    const DeckValues& d = s.d;
    {
        std::istringstream ph(s.phase_text), sg(s.sigma_text);
        psread<Cfg>(ph, sg, d.lin, s.t, d.phasefile, d.sigmafile);
        // The texts are no longer needed once parsed.
        s.phase_text.clear();
        s.sigma_text.clear();
    }
    if (d.nep < s.t.mke) {
        say({" NUMBER OF ENERGY POINTS REDUCED TO ", d.nep});
        // The energy points are cut to NEP before the mesh is built; a negative NEP leaves none.
        s.t.mke = std::max(d.nep, 0);
    }
    const EnergyPoints<Cfg> points = energy_points<Cfg>(s.t.mke, s.t.e);
    for (int p : {d.phase1, d.phase2})
        if (!s.t.present[p - 1])
            fail({" *** ERROR IN DUNEV: PHASE-SHIFT SET", p,
                  " HAS NO RECORDS IN THE PHASE SHIFTS FILE ***"});
    return points;
}

}  // namespace korva::dunev
