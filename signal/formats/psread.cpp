// Phase-shift and cross-section files read into the t-matrix tables.
#include "signal/formats/psread.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "common/cards.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/listread.h"
#include "signal/formats/phasefile.h"

namespace korva {

namespace {

// Optional title line: when the first two values of the file are not
// numbers the line is reported and skipped, otherwise the file is read from
// its start.  Returns false when the file holds no value at all.
bool skip_comment(std::istream& in, std::unique_ptr<CardReader>& cr, const char* message,
                  bool end_matters) {
    cr = std::make_unique<CardReader>(in);
    ReadStatus st;
    {
        ListRead r(*cr);
        float a = 0, b = 0;
        r >> a >> b;
        st = r.status();
    }
    if (st == ReadStatus::End && end_matters) return false;
    if (st == ReadStatus::Error) {
        print_listed({message});
        return true;  // reading goes on after the line just dropped
    }
    in.clear();
    in.seekg(0);
    cr = std::make_unique<CardReader>(in);
    return true;
}

[[noreturn]] void limit_error(const char* lim, int value) {
    error_stop(listed({std::string(" ***** ERROR IN \"PSREAD\", INCREASE ") + lim + " TO ",
                       value, " IN THE CALLING PROGRAM"}));
}

// One unit of the last digit of a number as written ("0.4722" 1e-4,
// "4.722E-01" 1e-4, "2" 1): how precisely the text gives its value.
float last_digit(const std::string& tok) {
    std::size_t x = tok.find_first_of("eEdD");
    const std::string mant = tok.substr(0, x);
    int exp10 = 0;
    if (x != std::string::npos) {
        long v = 0;
        if (parse_int(tok.substr(x + 1), v)) exp10 = static_cast<int>(std::clamp(v, -60L, 60L));
    }
    const std::size_t dot = mant.find('.');
    const int decimals = dot == std::string::npos ? 0 : static_cast<int>(mant.size() - dot - 1);
    return static_cast<float>(std::pow(10.0, exp10 - decimals));
}

// The wave number of an energy point divides the propagators (and its
// real part turns energies into the k mesh): a point whose Re k is not
// above 0 has no signal.  Nor has one whose Re k is positive but tiny: its
// wavelength (over 600 Bohr below 0.01 inverse Bohr) is more than three
// times the longest distance a deck may give, and the engines' single
// precision does not hold its path terms: the Hankel factors grow like
// (2l)! / l! / (2 k R)^l (some 1e13 at l = 5 on the shortest bond a deck
// takes), the normalisation like 1 / k, and a path multiplies several.
constexpr double kMinReK = 0.01;  // inverse Bohr
void check_wave_number(const phasefile::Record& rec, int m, const std::string& name) {
    if (!(rec.rek > 0.0))
        error_stop(listed({"  ** ERROR IN THE PHASE SHIFTS FILE " + name + ": RE K =",
                           static_cast<float>(rec.rek), " OF ENERGY POINT", m, " (LINE",
                           rec.first_line, ") IS NOT ABOVE 0 **"}));
    if (rec.rek < kMinReK)
        error_stop(listed({"  ** ERROR IN THE PHASE SHIFTS FILE " + name + ": RE K =",
                           static_cast<float>(rec.rek), " OF ENERGY POINT", m, " (LINE",
                           rec.first_line, ") IS BELOW 0.01 INVERSE BOHR: NO PATH TERM OF IT "
                           "FITS SINGLE PRECISION **"}));
}

// The damping of a path of length L is exp(Im k L) with Im k as the file
// gives it: a positive value would make every path grow with its length.
void check_damping(const phasefile::Record& rec, int m, const std::string& name) {
    if (rec.imk > 0.0)
        error_stop(listed({"  ** ERROR IN THE PHASE SHIFTS FILE " + name + ": IM K =",
                           static_cast<float>(rec.imk), " OF ENERGY POINT", m, " (LINE",
                           rec.first_line, ") IS ABOVE 0: THE PATHS WOULD GROW WITH THEIR LENGTH **"}));
}

// |1 + 2i t| is the modulus of an S-matrix element, at most 1 for any
// potential, so |t| stays near 1 (the example files reach 1.1).  An element
// far beyond that comes from no potential, and its powers along the paths
// overflow single precision.
constexpr double kMaxT = 10.0;
void check_t(const phasefile::Record& rec, const std::string& name) {
    if (!(std::hypot(rec.tr, rec.ti) <= kMaxT))
        error_stop(listed({"  ** ERROR IN THE PHASE SHIFTS FILE " + name + ": THE T-MATRIX ELEMENT (",
                           static_cast<float>(rec.tr), ",", static_cast<float>(rec.ti), ") ON LINE",
                           rec.line, " IS LARGER THAN", static_cast<float>(kMaxT),
                           " IN MODULUS: NO POTENTIAL GIVES IT **"}));
}

// A record that cannot be read, or whose atom index or l no table can take:
// the run stops naming the line and the value.
[[noreturn]] void unreadable_record(phasefile::Got got, const phasefile::Reader& rd,
                                    const phasefile::Record& rec, const std::string& name) {
    static const char* const kValue[7] = {"E", "RE K", "IM K", "THE ATOM INDEX", "L", "RE T", "IM T"};
    auto out_of_range = [](const char* value, long v, long low) {
        return std::string(value) + " IS " + std::to_string(v) +
               (v < low ? ", BELOW " + std::to_string(low) : std::string(", TOO LARGE"));
    };
    long line = rec.first_line;
    std::string what;
    if (got == phasefile::Got::Bad) {
        const int v = rd.values();  // the values read before the bad one
        line = rd.line();
        // The text itself when it is short and printable (a binary file
        // gives anything).
        const std::string& tok = rd.bad_token();
        const bool shown = tok.size() <= 24 && std::all_of(tok.begin(), tok.end(), [](char c) {
                               return c > ' ' && c < 127;
                           });
        what = std::string(kValue[v]) + (shown ? " IS \"" + tok + "\", NOT " : " IS NOT ") +
               (v == 3 || v == 4 ? "A WHOLE NUMBER"
                : rd.bad_is_nonfinite() ? "A FINITE NUMBER OF SINGLE PRECISION"
                                        : "A NUMBER");
    } else if (rec.atom < 1 || rec.atom > std::numeric_limits<int>::max()) {
        what = out_of_range(kValue[3], rec.atom, 1);
    } else {
        what = out_of_range(kValue[4], rec.l, 0);
    }
    error_stop(listed({"  ** ERROR WHILE READING PHASE SHIFTS ** LINE", line, " OF " + name + ": " + what}));
}

// The energy on a cross-section line, compared with the phase-shift mesh
// once the whole mesh is known.
struct SigmaEnergy {
    float e;
    float half_digit;  // half a unit of its last written digit
    long line;
    int point;
};

// One reading of the two files: the readers and what is known so far,
// carried through the steps of psread.
template <class Cfg>
struct PsRead {
    static constexpr int kNE = Cfg::NE;
    static constexpr int kNPH = Cfg::NPH;
    static constexpr int kLM = Cfg::LM;

    std::istream& sigma;
    int lin;
    TablesT<Cfg>& t;
    const std::string& phase_name;
    const std::string& sigma_name;
    phasefile::StreamLines phase_lines;
    phasefile::Reader rd;
    std::unique_ptr<CardReader> cs;     // the cross-section file's cards
    int m = 0;                          // energy points met
    std::vector<SigmaEnergy> sigma_e;   // energies of the cross-section lines read

    PsRead(std::istream& phase, std::istream& sigma_in, int lin_, TablesT<Cfg>& tables,
           const std::string& phase_file, const std::string& sigma_file)
        : sigma(sigma_in), lin(lin_), t(tables), phase_name(phase_file), sigma_name(sigma_file),
          phase_lines(phase, phase_file), rd(phase_lines, phasefile::kFreeFormat) {}

    // The title lines of both files, each reported when present; false when
    // the phase-shift file holds no value at all.
    bool skip_titles() {
        const phasefile::Start start = rd.start(phasefile::CommentRule::TwoNumbers);
        if (start == phasefile::Start::Comment) print_listed({Cfg::phase_comment});
        if (start == phasefile::Start::Empty) return false;
        skip_comment(sigma, cs, Cfg::sigma_comment, false);
        return true;
    }

    // Every record of the phase-shift file, with the cross-section lines of
    // each new energy point, up to the end or one point past kNE.
    void read_records() {
        for (;;) {
            phasefile::Record rec;
            const phasefile::Got got = rd.next(rec);
            if (got == phasefile::Got::End) return;
            check_record(got, rec);
            const bool fresh = !(m > 0 && static_cast<float>(rec.e) == t.e[m - 1]);
            if (fresh && !new_point(rec)) return;
            store_t(rec);
            if (fresh)
                for (int line = 0; line < (lin != 0 ? 2 : 1); ++line) read_sigma_line(line);
        }
    }

    // A record cut by the end of the file, unreadable, or with an atom index
    // or l no table can take ends the run.
    void check_record(phasefile::Got got, const phasefile::Record& rec) const {
        // A record may continue on the next line; only a file that ends
        // inside a record has lost part of it.
        if (got == phasefile::Got::Truncated)
            error_stop(listed({"  ** ERROR WHILE READING PHASE SHIFTS: LINE", rd.first_line(),
                               " STARTS A RECORD THAT THE END OF THE FILE CUTS AFTER",
                               rd.values(), " OF ITS 7 VALUES **"}));
        if (got == phasefile::Got::Bad || rec.atom < 1 || rec.l < 0 ||
            rec.atom > std::numeric_limits<int>::max() || rec.l > std::numeric_limits<int>::max())
            unreadable_record(got, rd, rec, phase_name);
    }

    // The record opens energy point m + 1: its energy and wave number,
    // checked.  False (with the warning) when that point is beyond kNE.
    bool new_point(const phasefile::Record& rec) {
        const float e = static_cast<float>(rec.e);
        ++m;
        if (m > kNE) {
            print_listed({" **** WARNING IN \"PSREAD\" NUMBER OF ENERGY POINTS EXCEEDS "
                          "DIMENSION NER_=",
                          kNE, " ****"});
            m = kNE + 1;
            return false;
        }
        // The meshes and the interpolation take the energies in rising
        // order: a point at or below the one before it (two meshes in one
        // file, a damaged line) would make coincident or crossing nodes.
        if (m > 1 && !(e > t.e[m - 2]))
            error_stop(listed({"  ** ERROR IN THE PHASE SHIFTS FILE " + phase_name + ": ENERGY POINT",
                               m, " (LINE", rec.first_line, ") HAS ENERGY", e,
                               " RY, NOT ABOVE THE", t.e[m - 2],
                               " RY OF THE POINT BEFORE IT: THE ENERGIES MUST INCREASE **"}));
        // dunev checks the wave numbers it uses after its own cut of the
        // mesh, with its own message.
        if constexpr (std::is_same_v<Cfg, KorvaCfg>) {
            check_wave_number(rec, m, phase_name);
            check_damping(rec, m, phase_name);
        }
        t.e[m - 1] = e;
        t.sqk[m - 1] = cf(static_cast<float>(rec.rek), -static_cast<float>(rec.imk));
        return true;
    }

    // The record's t-matrix element at point m, its atom's l-limit there.
    void store_t(const phasefile::Record& rec) {
        check_t(rec, phase_name);
        const int atom = static_cast<int>(rec.atom);
        const int l = static_cast<int>(rec.l);
        t.napr = std::max(t.napr, atom);
        if (atom > kNPH) return;
        int& le = t.lmae[atom - 1][m - 1];
        le = std::max(le, l);
        t.present[atom - 1] = true;
        if (l > kLM) return;
        cf& v = t.til[atom - 1][l][m - 1];
        v = cf(static_cast<float>(rec.tr), -static_cast<float>(rec.ti));
        t.tmod[atom - 1][l][m - 1] = std::abs(v);
    }

    // Cross-section line `line` (0, or 1 for LIN > 0) of point m: its
    // cross-section and final-state factor, its energy kept for the
    // comparison.
    void read_sigma_line(int line) {
        float v[7] = {};
        std::string etok;  // the energy as written: its digits say its precision
        const long before = cs->lines_read();
        ListRead r(*cs);
        r >> etok >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6];
        if (r.status() == ReadStatus::End && cs->lines_read() == before) {
            compare_energies();
            error_stop(listed({"  ** ERROR: THE SIGMA0 FILE ENDS BEFORE ENERGY POINT",
                               m, " OF THE PHASE SHIFTS FILE **"}));
        }
        r.finish();
        // A line may continue on the next one; a file that ends inside the
        // seven values has lost part of them.
        if (r.status() == ReadStatus::End)
            error_stop(listed({"  ** ERROR WHILE READING SIGMA0: LINE", before + 1,
                               " OF " + sigma_name +
                                   " STARTS SEVEN VALUES THAT THE END OF THE FILE CUTS **"}));
        if (!r.ok() || !parse_float(etok, v[0]) || !std::isfinite(v[0]))
            error_stop("  ** ERROR WHILE READING SIGMA0 **");
        sigma_e.push_back({v[0], 0.5f * last_digit(etok), before + 1, m});
        t.sigma0[line][m - 1] = v[4];
        t.exdl0[line][m - 1] = cf(v[5], -v[6]);
    }

    // The cross-section energies read so far against their points: at the
    // end, and also where the file ends early, whose cause is more often a
    // mismatch (a LIN that asks two lines per point of a file of one) than
    // a short file.
    //
    // The two files must describe the same energies, point by point (lines
    // in another order would pair each phase shift with another energy's
    // cross-section), compared at the precision the files carry: an energy
    // that agrees with its point to the digits it is written with, or lies
    // nearer to its point than to any other point of the mesh (within half
    // the smallest step), belongs to that point; a file of another mesh, or
    // lines in another order, do not.
    void compare_energies() const {
        const int npts = std::min(m, kNE);
        float half_step = std::numeric_limits<float>::infinity();
        for (int j = 1; j < npts; ++j) half_step = std::min(half_step, 0.5f * (t.e[j] - t.e[j - 1]));
        for (const SigmaEnergy& se : sigma_e) {
            const float e = t.e[se.point - 1];
            // A few units of the last bit of single precision on top of
            // the written digits: the file's value went through a float.
            const float digits = se.half_digit + 4.0f * std::numeric_limits<float>::epsilon() *
                                                     std::max(std::fabs(e), std::fabs(se.e));
            const float tol = std::max(npts > 1 ? half_step : 0.0f, digits);
            if (!(std::fabs(se.e - e) <= tol))
                error_stop(listed({"  ** ERROR: ENERGY", se.e, " ON LINE", se.line,
                                   " OF THE SIGMA0 FILE DIFFERS FROM ENERGY", e,
                                   " OF THE PHASE SHIFTS FILE (POINT", se.point, ") **"}));
        }
    }

    // The points read, and per atom its l-limits and change points; the
    // highest l of all.
    void report() {
        t.mke = m;
        print_line("");
        print_line(format("(' ** PHASE SHIFTS READ FOR  ',I3,'  ATOMS AND ',I4,' ENERGY POINTS **')",
                          {t.napr, t.mke}));
        for (int a = 0; a < std::min(t.napr, kNPH); ++a) report_atom(a);
        print_line(format("(1X,'  MAXIMUM L VALUE AMONG ALL ATOMS AND ENERGIES: ',I4)", {t.lmax}));
    }

    // Atom a's highest l and its change points over the energy points.
    void report_atom(int a) {
        const int npts = std::min(t.mke, kNE);
        int overflows = 0;
        const auto cpt = phasefile::change_points(t.lmae[a].data(), npts, Cfg::NCP, overflows);
        for (int w = 0; w < overflows; ++w)
            print_listed({" *** WARNING IN SUBROUTINE PSREAD TO MANY CHANGE POINTS ***"});
        for (int j = 0; j < npts; ++j) t.lma[a] = std::max(t.lma[a], t.lmae[a][j]);
        for (std::size_t c = 0; c < cpt.size(); ++c) t.lmcp[a][c] = {cpt[c].point, cpt[c].lmax};
        t.lmax = std::max(t.lmax, t.lma[a]);
        t.mcp[a] = static_cast<int>(cpt.size());
        print_line(format("(' ATOM ',I3,'   MAXIMUM L VALUE:',I4)", {a + 1, t.lma[a]}));
        print_line(" ENERGY CHANGE POINTS");
        for (const std::string& row : phasefile::change_rows(cpt, Cfg::cp_width, Cfg::cp_per_line))
            print_line(row);
    }

    // The configuration's limits: a table too small ends the run.
    void check_limits() const {
        if (t.mke > kNE) limit_error("NER_", t.mke);
        if (t.napr > kNPH) limit_error("NPH_", t.napr);
        if (t.lmax > kLM) limit_error("LMPH_", t.lmax);
    }
};

}  // namespace

template <class Cfg>
void psread(std::istream& phase, std::istream& sigma, int lin, TablesT<Cfg>& t,
            const std::string& phase_name, const std::string& sigma_name) {
    PsRead<Cfg> r(phase, sigma, lin, t, phase_name, sigma_name);
    if (r.skip_titles()) r.read_records();
    r.compare_energies();
    r.report();
    r.check_limits();
}

template void psread<KorvaCfg>(std::istream&, std::istream&, int, TablesT<KorvaCfg>&,
                               const std::string&, const std::string&);
template void psread<DunevCfg>(std::istream&, std::istream&, int, TablesT<DunevCfg>&,
                               const std::string&, const std::string&);

}  // namespace korva
