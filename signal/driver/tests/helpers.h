// Test helpers for the korva driver: scratch directories, running the korva
// binary on a deck, small phase-shift and cross-section files written from a
// model, and a reader of both signal-file editions.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/testing/korva_test.h"
#include "common/unformatted.h"

namespace korva_test {

namespace fs = std::filesystem;
using cd = std::complex<double>;

using korva_test::lines_of;

// A fresh directory, removed with its content at the end.
class Scratch {
public:
    const fs::path& dir() const { return dir_; }
    fs::path operator/(const std::string& name) const { return dir_ / name; }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    bool exists(const std::string& name) const { return fs::exists(dir_ / name); }

private:
    TempDir tmp_;
    fs::path dir_{tmp_.path()};
};

// PATH of the korva runs: by default a directory that does not exist, so
// that no gnuplot is found and the live display is skipped (its one
// warning line) without its one-second wait.
inline const char* const kNoGnuplotPath = "/nonexistent/korva-tests";

// Runs the korva binary in dir with the deck on standard input, with PATH
// set to `path` and the rest of the environment unchanged.
inline RunResult run_korva(const Scratch& s, const std::string& deck,
                           const std::string& path = kNoGnuplotPath) {
    return korva_test::run_program(KORVA_BIN, "korva", s.dir().string(), deck, {}, path);
}

// Runs the korva binary in dir as a user redirects it: standard input from
// the file `deck` of dir (whatever its name), standard output into `out` (a
// path: a file of dir, or a device such as /dev/full), standard error into
// dir's stderr.txt; PATH set to `path`.  The result's text is what reached
// standard error.
inline RunResult run_korva_redirected(const Scratch& s, const std::string& deck,
                                      const std::string& out,
                                      const std::string& path = kNoGnuplotPath) {
    RunResult r;
    r.status = korva_test::run_redirected(KORVA_BIN, "korva", s.dir().string(), deck, out, "stderr.txt", {}, path);
    r.out = slurp(s / "stderr.txt");
    return r;
}

// ---------------------------------------------------------------- fixtures

// A model of the phase-shift and cross-section files: energies E = k^2
// (Rydberg, k in inverse Bohr) on a uniform k mesh, complex phase shifts
// per atom and l, a free path, and the final-state factor of the absorber's
// l = 1 phase shift (K edge).  The files hold complex conjugates.
struct FileModel {
    int np = 40;
    double kmin = 0.6, kmax = 2.4;
    double path = 30.0;
    int natoms = 2;
    int lmax = 2;
    double tscale = 1.0;
    int lin = 0;
    bool title = true;
    std::function<double(int atom, int l, double k)> delta;
    double k(int e) const { return kmin + (kmax - kmin) * e / (np - 1); }
};

// The toy model: the absorber scatters only in l = 1, the backscatterer
// only in l = 0 (the closed form of the engine tests).
inline double toy_delta(int atom, int l, double k) {
    if (atom == 1 && l == 1) return 1.3 + 0.05 * k;
    if (atom == 2 && l == 0) return 1.5 - 0.05 * k;
    return 0.0;
}

inline FileModel toy_model() {
    FileModel m;
    m.delta = toy_delta;
    return m;
}

inline cd tmat(double delta) { return std::exp(cd(0, 1) * delta) * std::sin(delta); }

inline std::string fmt8(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%15.8E", v);
    return b;
}

inline std::string phase_file(const FileModel& m) {
    std::string s;
    if (m.title) s += "# synthetic phase shifts for tests\n";
    for (int e = 0; e < m.np; ++e) {
        const double k = m.k(e);
        for (int a = 1; a <= m.natoms; ++a)
            for (int l = 0; l <= m.lmax; ++l) {
                const cd t = std::conj(m.tscale * tmat(m.delta(a, l, k)));
                s += fmt8(k * k) + " " + fmt8(k) + " " + fmt8(-1.0 / m.path) + " " +
                     std::to_string(a) + " " + std::to_string(l) + " " + fmt8(t.real()) + " " +
                     fmt8(t.imag()) + "\n";
            }
    }
    return s;
}

inline std::string sigma_file(const FileModel& m) {
    std::string s;
    if (m.title) s += "# synthetic cross sections for tests\n";
    for (int e = 0; e < m.np; ++e) {
        const double k = m.k(e);
        const cd M = std::conj(std::exp(cd(0, 2.0 * m.delta(1, 1, k))));
        for (int line = 0; line < (m.lin ? 2 : 1); ++line)
            s += fmt8(k * k) + " 0.0 0.0 " + fmt8(m.path) + " 1.0E-4 " + fmt8(M.real()) + " " +
                 fmt8(M.imag()) + "\n";
    }
    return s;
}

// ------------------------------------------------------------ signal files

// Largest difference between a value of the binary edition and the same
// value read back from the text edition: the field's rounding (E15.7: 7
// significant digits; F11.7 and F12.7: 7 decimals) plus the single
// precision of the number read back.
inline double text_tolerance(double v, bool exponent_field) {
    const double a = std::abs(v);
    return exponent_field ? 5.8e-7 * a + 1e-37 : 5.1e-8 + 1.2e-7 * a;
}

struct Signal {
    int n = 0, nd = 0, code = 0, perm = 0, type = 0, ntop = 0, version = 0;
    float coords[6] = {};
    int points = 0;
    float deg = 0;
    int na = 0;
    std::vector<int> labels;  // atoms 2..na
    float dist = 0;
    // Per point: E, k, A, dA[nd], phi, dphi[nd].
    std::vector<std::vector<float>> rows;
    bool ok = false;
    std::string error;
};

inline int field_i(const std::string& l, size_t pos, size_t w) {
    return std::stoi(l.substr(pos, w));
}
inline float field_f(const std::string& l, size_t pos, size_t w) {
    return std::stof(l.substr(pos, w));
}

// Text edition, read by its fixed columns.
inline Signal read_der(const fs::path& p) {
    Signal s;
    const auto ls = lines_of(slurp(p));
    if (ls.size() < 2) { s.error = "short file"; return s; }
    const std::string& h = ls[0];
    if (h.size() != 94 || h[0] != '#') { s.error = "header length " + std::to_string(h.size()); return s; }
    s.n = field_i(h, 1, 3);
    s.nd = field_i(h, 4, 3);
    s.code = field_i(h, 7, 3);
    for (int c = 0; c < 6; ++c) s.coords[c] = field_f(h, 10 + 12 * c, 12);
    s.perm = field_i(h, 82, 3);
    s.type = field_i(h, 85, 3);
    s.ntop = field_i(h, 88, 3);
    s.version = field_i(h, 91, 3);
    const std::string& pl = ls[1];
    if (pl.substr(0, 2) != "# ") { s.error = "path record"; return s; }
    s.points = field_i(pl, 2, 4);
    s.deg = field_f(pl, 6, 8);
    s.na = field_i(pl, 14, 2);
    for (int i = 0; i < s.na - 1; ++i) s.labels.push_back(field_i(pl, 16 + 4 * i, 4));
    const size_t dpos = 16 + 4 * static_cast<size_t>(s.na - 1);
    if (pl.size() != dpos + 12) { s.error = "path length " + std::to_string(pl.size()); return s; }
    s.dist = field_f(pl, dpos, 12);
    if (static_cast<int>(ls.size()) != 2 + s.points) { s.error = "point count"; return s; }
    const size_t want = 24 + 27 * static_cast<size_t>(s.nd + 1);
    for (int i = 0; i < s.points; ++i) {
        const std::string& l = ls[2 + i];
        if (l.size() != want) { s.error = "point length " + std::to_string(l.size()); return s; }
        std::vector<float> r;
        r.push_back(field_f(l, 0, 11));
        r.push_back(field_f(l, 12, 11));
        for (int c = 0; c <= s.nd; ++c) r.push_back(field_f(l, 24 + 15 * c, 15));
        const size_t f0 = 24 + 15 * static_cast<size_t>(s.nd + 1);
        for (int c = 0; c <= s.nd; ++c) r.push_back(field_f(l, f0 + 12 * c, 12));
        s.rows.push_back(r);
    }
    s.ok = true;
    return s;
}

// Binary edition, read record by record with the framing checked.
inline Signal read_DER(const fs::path& p, std::vector<size_t>* sizes = nullptr) {
    Signal s;
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) { s.error = "open"; return s; }
    std::vector<unsigned char> rec;
    auto next = [&]() {
        const korva::RecStatus st = korva::read_record(f, rec);
        if (sizes && st == korva::RecStatus::Ok) sizes->push_back(rec.size());
        return st == korva::RecStatus::Ok;
    };
    if (!next() || rec.size() != 52) { s.error = "header record"; std::fclose(f); return s; }
    {
        korva::RecordCursor c(rec);
        s.n = c.i4(); s.nd = c.i4(); s.code = c.i4();
        for (float& x : s.coords) x = c.r4();
        s.perm = c.i4(); s.type = c.i4(); s.ntop = c.i4(); s.version = c.i4();
    }
    if (!next()) { s.error = "path record"; std::fclose(f); return s; }
    {
        korva::RecordCursor c(rec);
        s.points = c.i4(); s.deg = c.r4(); s.na = c.i4();
        for (int i = 0; i < s.na - 1; ++i) s.labels.push_back(c.i4());
        s.dist = c.r4();
        if (c.overrun() || c.remaining() != 0) { s.error = "path size"; std::fclose(f); return s; }
    }
    for (int i = 0; i < s.points; ++i) {
        if (!next()) { s.error = "point record"; std::fclose(f); return s; }
        korva::RecordCursor c(rec);
        std::vector<float> r;
        for (int v = 0; v < 2 + 2 * (s.nd + 1); ++v) r.push_back(c.r4());
        if (c.overrun() || c.remaining() != 0) { s.error = "point size"; std::fclose(f); return s; }
        s.rows.push_back(r);
    }
    s.ok = korva::read_record(f, rec) == korva::RecStatus::End;
    if (!s.ok) s.error = "trailing data";
    std::fclose(f);
    return s;
}

}  // namespace korva_test
