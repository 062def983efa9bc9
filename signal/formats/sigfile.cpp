// Signal files (.DER, .der) of both editions.
#include "signal/formats/sigfile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "common/fmt.h"
#include "common/listread.h"
#include "common/frame.h"
#include "common/held.h"
#include "common/unformatted.h"
#include "signal/toolkit/point_pool.h"

namespace korva {

namespace {

// Values the writers accept whatever the caller passes: a point count
// within the energy mesh and 1 to NAT_ atoms.
template <class Cfg>
int points_of(const SignalDataT<Cfg>& d) { return std::clamp(d.points, 0, Cfg::NE); }
// A na below 1 becomes 1 and one above NAT_ becomes NAT_, so the label loops that start at index 1
// write na - 1 labels and none at all when na is 1.
template <class Cfg>
int atoms_of(const SignalDataT<Cfg>& d) { return std::clamp(d.na, 1, NAT_); }

// Cuts the name to 40 characters or fills it with blanks to 40; a 50-character name loses its last
// 10 and a 5-character name gets 35 blanks. The opening message shows these blanks, and rtrim
// removes them before the file is opened.
std::string name40(const std::string& name) {
    std::string s = name.substr(0, std::min<size_t>(name.size(), 40));
    s.resize(40, ' ');
    return s;
}

// kind goes into the new-file message and kind_old into the overwrite message; both are handed to
// open_output, which picks which one to show.
OutFile open_signal(const std::string& name, const char* kind, const char* kind_old) {
    print_listed({" >>> Opening output file " + name40(name)});
    return open_output(rtrim(name40(name)),
                          listed({std::string(" ... creating new ") + kind + " file ..."}),
                          listed({std::string(" ... warning! overwriting old ") + kind_old +
                                  " file ..."}));
}


}  // namespace

// Any n of 4 or more gives 6 columns and n = 3 gives 3. Every other value, including 2, 1, 0 and
// negatives, gives 2.
int derivative_columns(int n) { return n >= 4 ? 6 : (n == 3 ? 3 : 2); }

// The copy keeps d's peak, coordinates and the e and k rows. The four row pointers point into slot
// k of pt, so pt must outlive the returned data.
SignalData path_signal(const SignalData& d, const PathTable& pt, int k, int perm) {
    SignalData p = d;
    p.perm = perm;
    p.type = 0;
    p.points = pt.mkx[k];
    p.deg = pt.adg[k];
    p.na = pt.nx[k];
    p.labels = pt.nat[k];
    p.dist = pt.rp[k];
    p.amp = &pt.a0[k];
    p.damp = &pt.a1[k];
    p.phi = &pt.psi0[k];
    p.dphi = &pt.psi1[k];
    return p;
}

// Holds n, nd and code, then the six coordinates, then perm, type, ntop and a constant 1. This is
// the same sequence der_bytes puts in its header record.
template <class Cfg>
std::string der_header_line(const SignalDataT<Cfg>& d) {
    std::string s = "#";
    for (int v : {d.n, derivative_columns(d.n), d.code}) s += " " + fmt_i(v, 2);
    for (float c : d.coords) s += fmt_f(c, 12, 7);
    for (int v : {d.perm, d.type, d.ntop, 1}) s += " " + fmt_i(v, 2);
    return s;
}

template <class Cfg>
std::string der_path_line(const SignalDataT<Cfg>& d) {
    const int na = atoms_of(d);
    // label[0] is never written, so the record holds the point count, degeneracy, atom count,
    // labels 1..na-1 and the distance.
    std::string s = "# " + fmt_i(points_of(d), 4) + fmt_f(d.deg, 8, 4) + fmt_i(na, 2);
    for (int i = 1; i < na; ++i) s += fmt_i(d.labels[i], 4);
    s += fmt_f(d.dist, 12, 7);
    return s;
}

template <class Cfg>
std::string der_point_line(const SignalDataT<Cfg>& d, int i) {
    // Columns run energy, wave number, amplitude, nd amplitude derivatives, phase, then nd phase
    // derivatives, which is der_bytes' order. i is not checked against points.
    const int nd = derivative_columns(d.n);
    std::string s = fmt_f((*d.e)[i], 11, 7) + " " + fmt_f((*d.k)[i], 11, 7) + " ";
    s += fmt_e((*d.amp)[i], 15, 7);
    for (int c = 0; c < nd; ++c) s += fmt_e((*d.damp)[c][i], 15, 7);
    s += fmt_f((*d.phi)[i], 12, 7);
    for (int c = 0; c < nd; ++c) s += fmt_f((*d.dphi)[c][i], 12, 7);
    return s;
}

template <class Cfg>
void der_text(const SignalDataT<Cfg>& d, std::string& t) {
    // Room for every record at once (a point record holds 27 columns for
    // each of its 1 + nd values and 24 for its energy and wave number).
    const std::size_t cols = static_cast<std::size_t>(1 + derivative_columns(d.n));
    // For n = 4 (nd = 6, cols = 7), 200 points reserve 256 + 200 * (26 + 189) = 43256 more
    // characters.
    t.reserve(t.size() + 256 + static_cast<std::size_t>(points_of(d)) * (26 + 27 * cols));
    t += der_header_line(d);
    t += '\n';
    t += der_path_line(d);
    t += '\n';
    // Uses the clamped count, so a points value above NE writes NE records and a negative one
    // writes only the two head records.
    for (int i = 0; i < points_of(d); ++i) {
        t += der_point_line(d, i);
        t += '\n';
    }
}

template <class Cfg>
std::string der_text(const SignalDataT<Cfg>& d) {
    std::string t;
    der_text(d, t);
    return t;
}

namespace {
// Calls f(record) for every newline-ended record of text, the newline kept.
template <class F>
void for_each_record(const std::string& text, F&& f) {
    // Any text after the last newline is never passed to f; "a\nb" yields only "a\n", and an empty
    // string yields nothing.
    std::size_t b = 0;
    for (std::size_t e = text.find('\n'); e != std::string::npos; e = text.find('\n', b)) {
        f(std::string_view(text).substr(b, e + 1 - b));
        b = e + 1;
    }
}
}  // namespace

void write_records(OutFile& f, const std::string& text) {
    for_each_record(text, [&](std::string_view r) { f.write(r.data(), r.size()); });
}

void format_texts(const std::vector<TextJob>& jobs, std::vector<std::string>& texts) {
    // texts only grows, so entries past jobs.size() are left as they were. Each index j touches
    // only texts[j], so no two jobs share a string.
    if (texts.size() < jobs.size()) texts.resize(jobs.size());
    for_points(static_cast<int>(jobs.size()), [&](int j) {
        std::string& t = texts[static_cast<std::size_t>(j)];
        t.clear();
        jobs[static_cast<std::size_t>(j)](t);
    });
}

void print_captured(const std::string& lines) {
    // Each record loses its final newline before print_line, and a trailing piece without a
    // newline is not printed.
    for_each_record(lines, [](std::string_view r) { print_line(r.substr(0, r.size() - 1)); });
}

void storedera_text(const std::string& name, const std::string& text) {
    // No finiteness check is made on this path; the text is written as formatted.
    OutFile f = open_signal(name, "ascii", "asci");
    write_records(f, text);
    f.close();
}

template <class Cfg>
void storedera(const SignalDataT<Cfg>& d, const std::string& name) {
    storedera_text(name, der_text(d));
}

template <class Cfg>
std::string nonfinite_refusal(const SignalDataT<Cfg>& d, const std::string& name) {
    // The first value that is not finite, in the order the file holds them
    // (header, path record, then each point's columns); the message is made
    // only for it.
    auto refuse = [&](float v, const std::string& what) {
        // isnan picks "NaN", and every other non-finite value, of either sign, is named
        // "Infinity".
        return " !!! ERROR: A NON-FINITE NUMBER WOULD BE WRITTEN TO FILE " + rtrim(name40(name)) +
               ": " + (std::isnan(v) ? "NaN" : "Infinity") + " as " + what;
    };
    auto bad = [](float v) { return !std::isfinite(v); };
    for (float c : d.coords)
        if (bad(c)) return refuse(c, "a coordinate of the header");
    if (bad(d.deg)) return refuse(d.deg, "the degeneracy");
    if (bad(d.dist)) return refuse(d.dist, "the path length");
    // Within a point, energy, wave number, amplitude and phase are checked before any derivative,
    // and the derivatives are checked column by column, amplitude before phase. An empty result
    // means every checked value is finite.
    const int nd = derivative_columns(d.n);
    for (int i = 0; i < points_of(d); ++i) {
        const auto at = [i](const char* what) {
            return what + (" of point " + std::to_string(i + 1));
        };
        if (bad((*d.e)[i])) return refuse((*d.e)[i], at("the energy"));
        if (bad((*d.k)[i])) return refuse((*d.k)[i], at("the wave number"));
        if (bad((*d.amp)[i])) return refuse((*d.amp)[i], at("the amplitude"));
        if (bad((*d.phi)[i])) return refuse((*d.phi)[i], at("the phase"));
        for (int c = 0; c < nd; ++c) {
            if (bad((*d.damp)[c][i])) return refuse((*d.damp)[c][i], at("an amplitude derivative"));
            if (bad((*d.dphi)[c][i])) return refuse((*d.dphi)[c][i], at("a phase derivative"));
        }
    }
    return {};
}

namespace {

// One record: its length before and after the payload.
void put_record(std::string& out, const std::vector<unsigned char>& payload) {
    // The length is stored as four little-endian bytes whatever the host order. A 20-byte payload
    // becomes 20,0,0,0, the payload, then 20,0,0,0 again: 28 bytes in all.
    const uint32_t n = static_cast<uint32_t>(payload.size());
    const char len[4] = {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                         static_cast<char>((n >> 16) & 0xff), static_cast<char>((n >> 24) & 0xff)};
    out.append(len, 4);
    out.append(reinterpret_cast<const char*>(payload.data()), payload.size());
    out.append(len, 4);
}

}  // namespace

template <class Cfg>
void der_bytes(const SignalDataT<Cfg>& d, std::string& out) {
    const int nd = derivative_columns(d.n);
    const int na = atoms_of(d);
    // Each point record takes 8 marker bytes plus 4 bytes for each of 4 + 2 * nd reals; for n = 2
    // that is 8 + 4 * 8 = 40 bytes.
    out.reserve(out.size() + 128 + static_cast<std::size_t>(points_of(d)) *
                                       static_cast<std::size_t>(8 + 4 * (4 + 2 * nd)));
    // One builder serves every record, so it must be cleared before each new record or the
    // previous payload would be repeated.
    RecordBuilder b;
    b.i4(d.n).i4(nd).i4(d.code);
    for (float c : d.coords) b.r4(c);
    b.i4(d.perm).i4(d.type).i4(d.ntop).i4(1);
    put_record(out, b.bytes());
    b.clear();
    b.i4(points_of(d)).r4(d.deg).i4(na);
    for (int i = 1; i < na; ++i) b.i4(d.labels[i]);
    b.r4(d.dist);
    put_record(out, b.bytes());
    for (int i = 0; i < points_of(d); ++i) {
        b.clear();
        b.r4((*d.e)[i]).r4((*d.k)[i]).r4((*d.amp)[i]);
        for (int c = 0; c < nd; ++c) b.r4((*d.damp)[c][i]);
        b.r4((*d.phi)[i]);
        for (int c = 0; c < nd; ++c) b.r4((*d.dphi)[c][i]);
        put_record(out, b.bytes());
    }
}

void storeder_bytes(const std::string& name, const std::string& bytes,
                    const std::string& refusal) {
    // The binary edition carries its reals as raw bytes, past the check the
    // formatted writers make: a signal that is not finite somewhere stops
    // the run here, before its file is opened, as a text file would.
    if (!refusal.empty()) error_stop(refusal);
    OutFile f = open_signal(name, "binary", "binary");
    // The whole byte string goes out in a single binary write, with no per-record splitting.
    f.write_binary(bytes.data(), bytes.size());
    f.close();
}

template <class Cfg>
void storeder(const SignalDataT<Cfg>& d, const std::string& name) {
    const std::string refusal = nonfinite_refusal(d, name);
    std::string bytes;
    // The records are built only for a finite signal. On refusal the empty bytes are never used,
    // because storeder_bytes stops before opening the file.
    if (refusal.empty()) der_bytes(d, bytes);
    storeder_bytes(name, bytes, refusal);
}

// Explicit instantiations let other files link these templates. Only KorvaCfg and DunevCfg get
// them here.
#define KORVA_SIGFILE_FOR(C)                                                        \
    template std::string der_header_line<C>(const SignalDataT<C>&);                 \
    template std::string der_path_line<C>(const SignalDataT<C>&);                   \
    template std::string der_point_line<C>(const SignalDataT<C>&, int);             \
    template void storedera<C>(const SignalDataT<C>&, const std::string&);          \
    template std::string der_text<C>(const SignalDataT<C>&);                        \
    template void der_text<C>(const SignalDataT<C>&, std::string&);                 \
    template void storeder<C>(const SignalDataT<C>&, const std::string&);           \
    template std::string nonfinite_refusal<C>(const SignalDataT<C>&, const std::string&); \
    template void der_bytes<C>(const SignalDataT<C>&, std::string&);
KORVA_SIGFILE_FOR(KorvaCfg)
KORVA_SIGFILE_FOR(DunevCfg)
#undef KORVA_SIGFILE_FOR

}  // namespace korva
