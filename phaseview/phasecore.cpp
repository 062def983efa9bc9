// The phase-shift viewer's core: reading, complex phase shifts, unwrapping, the l report.
#include "phaseview/phasecore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <type_traits>

#include "common/checked.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/listread.h"

namespace korva::phaseview {

// Writes re and im only when it returns true; on false they keep their earlier values, so every
// caller must test the result. Instantiated below for float and double, the precisions of the two
// editions.
template <class Real>
bool phase_shift(Real tr, Real ti, Real& re, Real& im) {
    // w = 1 + 2i(tr - i ti) = (1 + 2 ti) + i (2 tr).  Adding +0 turns a
    // negative zero into a positive one, so arg stays in (-pi, pi].
    const Real wr = Real(1) + Real(2) * ti;
    const Real wi = Real(2) * tr + Real(0);
    const Real mod = std::hypot(wr, wi);
    // The negated comparison also refuses a NaN modulus, and an infinite one is refused as well,
    // so log never sees 0 or infinity. Example: tr = 0, ti = -0.5 gives wr = 0, wi = 0 and false.
    if (!(mod > Real(0)) || !std::isfinite(mod)) return false;
    // Example of the +0 rule: tr = -0, ti = -1 gives wr = -1 and wi = -0 + 0 = +0, so atan2 is pi
    // and re is pi/2, not -pi/2.
    re = Real(0.5) * std::atan2(wi, wr);
    // Positive when |w| < 1 and negative when |w| > 1.
    im = Real(-0.5) * std::log(mod);
    return true;
}
template bool phase_shift<float>(float, float, float&, float&);
template bool phase_shift<double>(double, double, double&, double&);

// Bytes below 0x20 and DEL count; the cast to unsigned char keeps bytes 0x80 and above from
// comparing as negative and being flagged.
bool has_control_char(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// ------------------------------------------------------------- tables

template <class Ed>
PhaseTable<Ed>::PhaseTable()
    : re(static_cast<std::size_t>(NAT_ + 1) * (LMAX_ + 1) * NE_, Real(0)),
      im(re.size(), Real(0)),
      lmax_at(static_cast<std::size_t>(NAT_ + 1) * NE_, 0),
      last_point(static_cast<std::size_t>(NAT_ + 1) * (LMAX_ + 1), 0),
      turns(last_point.size(), 0),
      prev(last_point.size(), Real(0)) {
    // The tables hold NAT_ + 1 atom rows because atoms are indexed from 1, so row 0 stays 0.
    // energy grows by one entry per energy point in add_record, which never lets it pass NE_.
    energy.reserve(NE_);
}

template <class Ed>
int PhaseTable<Ed>::atom_lmax(int atom) const {
    // Scans only the energy points read so far; an atom without records, or a table without
    // points, gives 0.
    int m = 0;
    for (int k = 0; k < ne(); ++k) m = std::max(m, lmax(atom, k));
    return m;
}

template <class Ed>
int PhaseTable<Ed>::overall_lmax() const {
    // Atoms 1..nat; an index below nat that had no record adds 0.
    int m = 0;
    for (int a = 1; a <= nat; ++a) m = std::max(m, atom_lmax(a));
    return m;
}

// The member definitions are in this file, so both editions are instantiated here.
template struct PhaseTable<TopDrawerEdition>;
template struct PhaseTable<GnuplotEdition>;

namespace {
std::string where(const std::string& file, long line) {
    return " (line " + std::to_string(line) + " of " + file + ")";
}
}  // namespace

template <class Ed>
void add_record(PhaseTable<Ed>& t, const Record& rec, const std::string& file) {
    using Real = typename Ed::Real;
    // Checked on the record's own fields before they are narrowed to int below.
    if (rec.atom < 1 || rec.atom > NAT_)
        error_stop(" !!! ERROR: atom index " + std::to_string(rec.atom) + " outside 1 to " +
                   std::to_string(NAT_) + " (NAT_)" + where(file, rec.line));
    if (rec.l < 0 || rec.l > LMAX_)
        error_stop(" !!! ERROR: angular momentum " + std::to_string(rec.l) + " outside 0 to " +
                   std::to_string(LMAX_) + " (LMAX_)" + where(file, rec.line));
    const int atom = static_cast<int>(rec.atom);
    const int l = static_cast<int>(rec.l);
    const Real e = static_cast<Real>(rec.e);

    // One record with nonzero imk marks the whole table complex; nothing clears the flag.
    if (rec.imk != 0) t.complex_potential = true;

    // A record whose energy differs from the last energy point's opens the
    // next energy point.
    if (t.energy.empty() || e != t.energy.back()) {
        // Only the last energy is compared, so an energy that comes back opens a new point:
        // energies 1, 1, 2, 1 give three points. The limit is tested before the push, so k stays
        // below NE_.
        if (t.ne() == NE_)
            error_stop(" !!! ERROR: more than " + std::to_string(NE_) +
                       " energy points: increase NE_" + where(file, rec.line));
        t.energy.push_back(e);
    }
    const int k = t.ne() - 1;

    Real dre, dim;
    // The fields are cast to Real first, so the float edition computes in single precision.
    if (!phase_shift(static_cast<Real>(rec.tr), static_cast<Real>(rec.ti), dre, dim))
        error_stop(" !!! ERROR: t-matrix element with 1 + 2i t = 0 has no phase shift" +
                   where(file, rec.line));
    t.i(atom, l, k) = dim;

    if constexpr (std::is_same_v<Ed, TopDrawerEdition>) {
        // Turn count of the pair: from the sign at the first energy point,
        // then one turn per jump larger than 2 between raw values.
        int& n = t.turns[t.al(atom, l)];
        Real& p = t.prev[t.al(atom, l)];
        if (k == 0) {
            // The 0.0001 margin keeps values just below zero at turn 0: a raw -0.5 gets n = 1 and
            // is stored as -0.5 + pi, while -0.00005 stays as it is.
            n = (dre + Real(0.0001) < Real(0)) ? 1 : 0;
        } else {
            const Real d = dre - p;
            // Jumps are measured between raw values in prev, not stored ones. Example: 1.4 then
            // -1.3 gives d = -2.7 and adds a turn; 1.9 upward would add none.
            if (std::fabs(d) > Real(2)) n += (d > 0) ? -1 : 1;
        }
        p = dre;
        t.r(atom, l, k) = static_cast<Real>(n) * Ed::pi + dre;
    } else {
        t.r(atom, l, k) = dre;
    }

    // These only grow, so records may come in any atom or l order within a point.
    t.nat = std::max(t.nat, atom);
    int& lm = t.lmax_at[static_cast<std::size_t>(atom) * NE_ + k];
    lm = std::max(lm, l);
    int& last = t.last_point[t.al(atom, l)];
    last = std::max(last, k);
    ++t.records;
}
template void add_record(PhaseTable<TopDrawerEdition>&, const Record&, const std::string&);
template void add_record(PhaseTable<GnuplotEdition>&, const Record&, const std::string&);

template <class Ed>
void read_phase_file(const std::string& name, PhaseTable<Ed>& t) {
    constexpr bool topdrawer = std::is_same_v<Ed, TopDrawerEdition>;
    InFile in;
    if (!in.open(name)) error_stop(" !!! ERROR: phase-shift file: " + in.error());
    phasefile::FileLines lines(in);
    phasefile::Reader rd(lines, Ed::reading);
    // A file whose first values run into its end has no record: its first
    // line counts as a title.
    t.comment = rd.start(Ed::comment_rule) != phasefile::Start::Data;
    // TopDrawer always prints one of two messages through the listing; the gnuplot edition prints
    // only when the first line was a comment.
    if constexpr (topdrawer) {
        print_listed({t.comment ? "    trovata riga commento" : " >> REWINDING UNIT 2 <<"});
    } else {
        if (t.comment) std::printf("... comment line found ...\n");
    }
    Record rec;
    // Holds the result that ended the loop; End is the clean end, anything else a record that
    // could not be read.
    phasefile::Got got;
    while ((got = rd.next(rec)) == phasefile::Got::Record) add_record(t, rec, name);
    // The records before a damaged or unfinished one stay valid; the
    // warning names the line where reading stopped.
    if (got != phasefile::Got::End) {
        const std::string msg = " *** WARNING: reading stopped at line " + std::to_string(rd.line()) +
                                " of " + name + ": not a record of seven numbers";
        // The gnuplot edition prints from the second character, dropping the leading blank.
        if constexpr (topdrawer) print_listed({msg});
        else std::printf("%s\n", msg.c_str() + 1);
    }
}
template void read_phase_file(const std::string&, PhaseTable<TopDrawerEdition>&);
template void read_phase_file(const std::string&, PhaseTable<GnuplotEdition>&);

// Each curve is scanned in order up to its last point, and a shift moves every later point up to
// ne - 1, so each difference is taken on values already corrected. Example: -1.3 to 1.4 (+2.7)
// moves the two later points down by pi; a jump of +2.5 stays.
void unwrap_after_reading(PhaseTable<GnuplotEdition>& t) {
    const double pi = GnuplotEdition::pi;
    const int ne = t.ne();
    for (int jp = 1; jp <= t.nat; ++jp) {
        const int lma = t.atom_lmax(jp);
        for (int l = 0; l <= lma; ++l) {
            const int me = t.last_point[t.al(jp, l)];
            for (int je = 0; je < me; ++je) {
                if (t.r(jp, l, je + 1) - t.r(jp, l, je) > 2.6)
                    for (int k = je + 1; k < ne; ++k) t.r(jp, l, k) -= pi;
                // After the first test shifts the curve, this one sees the corrected difference,
                // so only one of the two fires for a given je.
                if (t.r(jp, l, je + 1) - t.r(jp, l, je) < -2.6)
                    for (int k = je + 1; k < ne; ++k) t.r(jp, l, k) += pi;
            }
        }
    }
}

// -------------------------------------------------------------- reports


void report_topdrawer(const PhaseTable<TopDrawerEdition>& t) {
    std::vector<int> lmae(static_cast<std::size_t>(t.ne()));
    for (int a = 1; a <= t.nat; ++a) {
        for (int k = 0; k < t.ne(); ++k) lmae[static_cast<std::size_t>(k)] = t.lmax(a, k);
        int overflows = 0;  // no limit on the change points here
        // The overflow count that comes back is not used by this report.
        const auto cp = phasefile::change_points(lmae.data(), t.ne(), NE_, overflows);
        print("(' ATOM ',I3,'   MAXIMUM L VALUE:',I4,/,' ENERGY CHANGE POINTS')", {a, t.atom_lmax(a)});
        for (const std::string& row : phasefile::change_rows(cp, 5, 20)) print_line(row);
    }
    print("(1X,'  MAXIMUM L VALUE AMONG ALL ATOMS AND ENERGIES: ',I4)", {t.overall_lmax()});
}

void report_gnuplot(const PhaseTable<GnuplotEdition>& t) {
    std::printf("ENERGY CHANGE POINTS\n");
    const std::string dashes(23, '-');
    for (int jp = 1; jp <= t.nat; ++jp) {
        std::printf("%s ATOM  %d, MAXIMUM L VALUE: %d %s\n", dashes.c_str(), jp, t.atom_lmax(jp),
                    dashes.c_str());
        // The scan stops at the atom's last point with an l = 0 record, and only rises of the
        // maximum l are listed. Points are printed 1-based: a rise from index je to je + 1 prints
        // je + 2.
        const int me0 = t.last_point[t.al(jp, 0)];
        std::string ken = "KEN    1", lmax = "LMAX  " + std::string(fmt_i(t.lmax(jp, 0), 2));
        char buf[32];
        for (int je = 0; je < me0; ++je)
            if (t.lmax(jp, je + 1) > t.lmax(jp, je)) {
                std::snprintf(buf, sizeof buf, " %3d", je + 2);
                ken += buf;
                std::snprintf(buf, sizeof buf, " %3d", t.lmax(jp, je + 1));
                lmax += buf;
            }
        std::printf("%s\n%s\n", ken.c_str(), lmax.c_str());
    }
    std::printf("%s\n", std::string(76, '-').c_str());
}

// Without a clash the name goes to check_output. A clash with the deck goes first to refuse_input,
// then error_stop with message runs.
void refuse_output(const std::string& out, const std::string& message) {
    const InputFile* in = input_clash(out);
    if (!in) {
        check_output(out);
        return;
    }
    if (in->role == kDeckRole) refuse_input(out);
    error_stop(message);
}

}  // namespace korva::phaseview
