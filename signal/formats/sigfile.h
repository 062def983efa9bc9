// Signal files: one signal (amplitude and continuous phase on the energy
// mesh, with derivatives in the peak coordinates) in a text edition (.der)
// and a binary edition (.DER) holding the same numbers.
#pragma once
#include <array>
#include <functional>
#include <string>
#include <vector>
#include "common/frame.h"
#include "signal/engines/pathtable.h"

namespace korva {

// Everything one signal file holds.  nd (derivative columns) follows from
// the order n: 2 -> 2, 3 -> 3, 4 -> 6.
template <class Cfg>
struct SignalDataT {
    int n = 2;                          // order of the peak's distribution
    int code = 2;                       // coordinate code (2: curvilinear)
    std::array<float, 6> coords{};      // peak coordinates (Bohr / degrees)
    int perm = 0;                       // photoabsorber permutation
    int type = 0;                       // signal type
    int ntop = 0;                       // always 0
    int points = 0;                     // P, the point records that follow
    float deg = 0;                      // degeneracy
    int na = 2;                         // atoms of the path, 2..NAT_
    std::array<int, NAT_> labels{};     // entries 2..na are written
    float dist = 0;                     // distance, Bohr
    const EnergyRowT<Cfg>* e = nullptr;      // energies, Rydberg
    const EnergyRowT<Cfg>* k = nullptr;      // real wave numbers, inverse Bohr
    const EnergyRowT<Cfg>* amp = nullptr;
    const DerivRowsT<Cfg>* damp = nullptr;
    const EnergyRowT<Cfg>* phi = nullptr;
    const DerivRowsT<Cfg>* dphi = nullptr;
};
using SignalData = SignalDataT<KorvaCfg>;

int derivative_columns(int n);

// The signal of slot k of a path table: the peak, energies and mesh of d
// with that path's points, degeneracy, atoms, length and rows; type 0.
SignalData path_signal(const SignalData& d, const PathTable& pt, int k, int perm);

// The three text records (without newlines): header, path, one point.
// (Templates on the build configuration of the rows, config.h.)
template <class Cfg> std::string der_header_line(const SignalDataT<Cfg>& d);
template <class Cfg> std::string der_path_line(const SignalDataT<Cfg>& d);
template <class Cfg> std::string der_point_line(const SignalDataT<Cfg>& d, int i);  // 0-based

// Binary edition and text edition.  Each prints " >>> Opening output
// file " with the 40-character name, opens the file by the open rule with
// its own messages, writes it whole and closes it.  A failed write is
// retried once and then reported; the run goes on.
template <class Cfg> void storeder(const SignalDataT<Cfg>& d, const std::string& name);
template <class Cfg> void storedera(const SignalDataT<Cfg>& d, const std::string& name);

// The binary edition in steps that may run apart: the message that refuses
// a signal with a value that is not finite (empty: none), its records (any
// thread), and their writing, which stops with the refusal before opening,
// else prints, opens and writes exactly as storeder does.
template <class Cfg>
std::string nonfinite_refusal(const SignalDataT<Cfg>& d, const std::string& name);
template <class Cfg> void der_bytes(const SignalDataT<Cfg>& d, std::string& out);  // appends
void storeder_bytes(const std::string& name, const std::string& bytes, const std::string& refusal);
// The text edition in two steps: its records (each followed by a newline),
// formatted on any thread, and their writing, which prints, opens and
// writes exactly as storedera does.
template <class Cfg> std::string der_text(const SignalDataT<Cfg>& d);
template <class Cfg> void der_text(const SignalDataT<Cfg>& d, std::string& t);  // appends
void storedera_text(const std::string& name, const std::string& text);

// Runs every job on the point pool's threads; job j writes its text into
// texts[j] (cleared first, its room kept: a caller that keeps texts from
// one peak to the next reuses the memory).  A job only formats: it prints
// nothing and changes no shared state.
using TextJob = std::function<void(std::string&)>;
void format_texts(const std::vector<TextJob>& jobs, std::vector<std::string>& texts);

// Replays lines captured by a LineCapture (each followed by a newline) on
// the current output, one print_line each.
void print_captured(const std::string& lines);

// Writes text to an open file one record at a time (records end with a
// newline), as OutFile::line would write them.
void write_records(OutFile& f, const std::string& text);

}  // namespace korva
