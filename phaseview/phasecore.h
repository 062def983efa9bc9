// The phase-shift viewer's core, shared by its two front ends: reading a
// phase-shift file, turning t-matrix elements into complex phase shifts,
// making the real parts continuous in energy and reporting which angular
// momenta every atom carries.
//
// The two editions differ in precision and in a handful of reading and
// unwrapping rules; an edition type carries those differences, so both front
// ends run the same code.
#pragma once
#include <string>
#include <vector>

#include "common/constants.h"
#include "common/infile.h"
#include "signal/formats/phasefile.h"

namespace korva::phaseview {

// Limits of the tables (checked when a record is read).
constexpr int NE_ = 300;   // energy points
constexpr int NAT_ = 20;   // atom indices 1..NAT_
constexpr int LMAX_ = 36;  // angular momenta 0..LMAX_

// TopDrawer edition: single precision; records are read list-directed (blanks
// or commas between numbers, every record starting on a new line); the first
// line is data when it starts with two numbers; the real parts are made
// continuous while reading (jump threshold 2, first-energy rule).
struct TopDrawerEdition {
    using Real = float;
    static constexpr phasefile::Edition reading = phasefile::kFreeFormat;
    static constexpr phasefile::CommentRule comment_rule = phasefile::CommentRule::TwoNumbers;
    static constexpr Real pi = korva::constants::kPiF;
};

// gnuplot edition: double precision; the file is a stream of blank-separated
// fields; the first line is data only when it holds all seven fields; the
// real parts are made continuous after reading (threshold 2.6).
struct GnuplotEdition {
    using Real = double;
    static constexpr phasefile::Edition reading = phasefile::kFieldStream;
    static constexpr phasefile::CommentRule comment_rule = phasefile::CommentRule::SevenFields;
    static constexpr Real pi = korva::constants::kPi;
};

// One record of a phase-shift file.
using Record = phasefile::Record;

// delta = ln(1 + 2i z) / (2i) with z = tr - i ti (the file holds the complex
// conjugate of the t-matrix element), principal logarithm: Re delta = arg(w)/2
// in (-pi/2, pi/2], Im delta = -ln|w|/2.  False when w = 0 (no finite phase
// shift belongs to that element).
template <class Real>
bool phase_shift(Real tr, Real ti, Real& re, Real& im);

// The tables of one run.  Entries of (atom, l, energy point) without a
// record hold 0.
template <class Ed>
struct PhaseTable {
    using Real = typename Ed::Real;
    std::vector<Real> energy;      // per energy point, in file order
    std::vector<Real> re, im;      // phase shift per atom, l, energy point
    std::vector<int> lmax_at;      // highest l of an atom's records per energy point
    std::vector<int> last_point;   // per atom and l: last energy point with a record
    std::vector<int> turns;        // per atom and l: turn count (read-time unwrapping)
    std::vector<Real> prev;        // per atom and l: previous raw real part
    int nat = 0;                   // highest atom index read
    long records = 0;              // records read
    bool complex_potential = false;
    bool comment = false;

    PhaseTable();
    int ne() const { return static_cast<int>(energy.size()); }
    static std::size_t at(int atom, int l, int k) {
        return (static_cast<std::size_t>(atom) * (LMAX_ + 1) + static_cast<std::size_t>(l)) * NE_ +
               static_cast<std::size_t>(k);
    }
    static std::size_t al(int atom, int l) {
        return static_cast<std::size_t>(atom) * (LMAX_ + 1) + static_cast<std::size_t>(l);
    }
    Real& r(int atom, int l, int k) { return re[at(atom, l, k)]; }
    Real& i(int atom, int l, int k) { return im[at(atom, l, k)]; }
    Real r(int atom, int l, int k) const { return re[at(atom, l, k)]; }
    Real i(int atom, int l, int k) const { return im[at(atom, l, k)]; }
    int lmax(int atom, int k) const { return lmax_at[static_cast<std::size_t>(atom) * NE_ + k]; }
    // The highest l of an atom over all its records.
    int atom_lmax(int atom) const;
    // The highest l over all atoms.
    int overall_lmax() const;
};

// Adds one record: limits, energy grouping, conversion, the edition's
// read-time rules.  An error stop names the file and line when a limit is
// exceeded or the element has no phase shift.
template <class Ed>
void add_record(PhaseTable<Ed>& t, const Record& rec, const std::string& file);

// Reads the whole file (comment test and record loop) into `t`.  Prints the
// edition's comment-line or rewind message, and a warning naming the line
// when the reading stops at a record that cannot be read.
template <class Ed>
void read_phase_file(const std::string& name, PhaseTable<Ed>& t);

// gnuplot edition: after reading, a jump above 2.6 (below -2.6) between
// consecutive energy points of a curve moves that point and every later one
// down (up) by pi.
void unwrap_after_reading(PhaseTable<GnuplotEdition>& t);

// The angular-momentum reports of the two editions, on standard output.
void report_topdrawer(const PhaseTable<TopDrawerEdition>& t);
void report_gnuplot(const PhaseTable<GnuplotEdition>& t);

// True when `s` holds a control character (a line break cannot be quoted in
// a plot command).
bool has_control_char(const std::string& s);

// Stops the run when the output `out` would replace an input of the run:
// the deck read on standard input (a file) in the frame's words, the
// phase-shift file with `message`.
void refuse_output(const std::string& out, const std::string& message);


}  // namespace korva::phaseview
