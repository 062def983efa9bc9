// Signal-file reader and signal table: theoread, theofiles.
#include "fit/fitmodel/sigread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/fmt.h"
#include "common/infile.h"
#include "fit/fitmodel/io.h"
#include "fit/fitmodel/peak_distributions.h"
#include "common/listread.h"
#include "fit/fitmodel/routines.h"
#include "common/unformatted.h"

namespace korva::fit {

char signal_edition(const std::string& name) {
    for (size_t i = 0; i + 4 <= name.size(); ++i) {
        if (name.compare(i, 4, ".der") == 0) return 't';
        if (name.compare(i, 4, ".DER") == 0) return 'b';
    }
    return 0;
}

namespace {

// ---------------------------------------------------------------- text edition
// A fixed-width field of a text record; a field beyond the end of the line,
// a blank field or one that is not a number (asterisks of an overflow) makes
// the record unreadable.
class Columns {
public:
    explicit Columns(const std::string& line) : s_(line) {}
    bool ok() const { return ok_; }
    void skip(size_t w) { at_ += w; }
    int i(size_t w) {
        long v = 0;
        std::string t = field(w);
        if (ok_ && !korva::parse_int(t, v)) ok_ = false;
        return static_cast<int>(v);
    }
    float r(size_t w) {
        float v = 0;
        std::string t = field(w);
        if (ok_ && !korva::parse_float(t, v)) ok_ = false;
        return v;
    }

private:
    std::string field(size_t w) {
        if (at_ + w > s_.size()) {
            ok_ = false;
            at_ += w;
            return {};
        }
        std::string t = s_.substr(at_, w);
        at_ += w;
        size_t a = t.find_first_not_of(' '), b = t.find_last_not_of(' ');
        if (a == std::string::npos) {
            ok_ = false;
            return {};
        }
        return t.substr(a, b - a + 1);
    }
    const std::string& s_;
    size_t at_ = 0;
    bool ok_ = true;
};

// One record source for either edition.
class Source {
public:
    virtual ~Source() = default;
    virtual bool header(SigRecords& r) = 0;
    virtual bool path(SigRecords& r) = 0;
    // One point record: e, k, amplitude, nd derivatives, phase, nd derivatives.
    virtual bool point(int nd, float* v) = 0;
};

class TextSource : public Source {
public:
    explicit TextSource(const std::string& name) : f_(name) {}
    bool is_open() const { return f_.is_open(); }
    bool header(SigRecords& r) override {
        std::string l;
        if (!next(l)) return false;
        Columns c(l);
        c.skip(1);  // '#'
        c.skip(1); r.order = c.i(2);
        c.skip(1); r.nd = c.i(2);
        c.skip(1); r.code = c.i(2);
        for (float& x : r.coords) x = c.r(12);
        c.skip(1); r.perm = c.i(2);
        c.skip(1); r.stype = c.i(2);
        c.skip(1); r.ntop = c.i(2);
        c.skip(1); r.version = c.i(2);
        return c.ok();
    }
    bool path(SigRecords& r) override {
        std::string l;
        if (!next(l)) return false;
        Columns c(l);
        c.skip(2);  // '#', blank
        r.npts = c.i(4);
        r.deg = c.r(8);
        r.na = c.i(2);
        if (!c.ok() || r.na < 1 || r.na - 1 > NLABEL_MAX) return c.ok();  // the caller refuses the count
        for (int j = 0; j < r.na - 1; ++j) r.labels[j] = c.i(4);
        r.plen = c.r(12);
        return c.ok();
    }
    bool point(int nd, float* v) override {
        std::string l;
        if (!next(l)) return false;
        Columns c(l);
        v[0] = c.r(11);
        c.skip(1);
        v[1] = c.r(11);
        c.skip(1);
        for (int j = 0; j <= nd; ++j) v[2 + j] = c.r(15);
        for (int j = 0; j <= nd; ++j) v[3 + nd + j] = c.r(12);
        return c.ok();
    }

private:
    bool next(std::string& l) {
        if (!std::getline(f_, l)) return false;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        return true;
    }
    std::ifstream f_;
};

class BinarySource : public Source {
public:
    explicit BinarySource(const std::string& name) : f_(std::fopen(name.c_str(), "rb")) {}
    ~BinarySource() override {
        if (f_) std::fclose(f_);
    }
    bool is_open() const { return f_ != nullptr; }
    bool header(SigRecords& r) override {
        if (!next()) return false;
        korva::RecordCursor c(rec_);
        r.order = c.i4();
        r.nd = c.i4();
        r.code = c.i4();
        for (float& x : r.coords) x = c.r4();
        r.perm = c.i4();
        r.stype = c.i4();
        r.ntop = c.i4();
        r.version = c.i4();
        return !c.overrun();
    }
    bool path(SigRecords& r) override {
        if (!next()) return false;
        korva::RecordCursor c(rec_);
        r.npts = c.i4();
        r.deg = c.r4();
        r.na = c.i4();
        if (c.overrun() || r.na < 1 || r.na - 1 > NLABEL_MAX) return !c.overrun();
        for (int j = 0; j < r.na - 1; ++j) r.labels[j] = c.i4();
        r.plen = c.r4();
        return !c.overrun();
    }
    bool point(int nd, float* v) override {
        if (!next()) return false;
        korva::RecordCursor c(rec_);
        for (int j = 0; j < 2 + 2 * (nd + 1); ++j) v[j] = c.r4();
        return !c.overrun();
    }

private:
    bool next() {
        if (!f_ || ended_) return false;
        // A record longer than what is left of the file (a text file read as
        // binary announces hundreds of megabytes) is broken: it is refused
        // before any memory is set aside for it.
        const long pos = std::ftell(f_);
        unsigned char w[4];
        if (pos >= 0 && std::fread(w, 1, 4, f_) == 4 && std::fseek(f_, 0, SEEK_END) == 0) {
            const long end = std::ftell(f_);
            const unsigned long len = static_cast<unsigned long>(w[0]) | static_cast<unsigned long>(w[1]) << 8 |
                                      static_cast<unsigned long>(w[2]) << 16 | static_cast<unsigned long>(w[3]) << 24;
            if (end >= 0 && len + 8 > static_cast<unsigned long>(end - pos)) {
                ended_ = true;
                return false;
            }
        }
        if (pos < 0 || std::fseek(f_, pos, SEEK_SET) != 0) {
            ended_ = true;
            return false;
        }
        const korva::RecStatus s = korva::read_record(f_, rec_);
        if (s == korva::RecStatus::Ok) return true;
        // After a broken frame nothing further can be trusted.
        ended_ = true;
        return false;
    }
    std::FILE* f_;
    std::vector<unsigned char> rec_;
    bool ended_ = false;
};

// A number of a signal file the model can compute with: finite and far
// below the range where its squares and products leave single precision.
// Signal files hold energies, wave vectors, amplitudes, phases, their
// derivatives and coordinates, all many orders of magnitude smaller.
bool sane_value(float v) { return std::isfinite(v) && std::fabs(v) <= 1e10f; }

std::string name70(const std::string& s) {
    std::string t = s;
    t.resize(NAME_LEN, ' ');
    return t;
}

}  // namespace

namespace {

// One signal file as it is read: where it lives, its records so far and
// what they decide for the rest of the file.  Each step returns the end of
// the read, or nothing to go on.
template <class Ed>
struct SignalFile {
    using real = typename Ed::real;
    using Tr = SigTraits<Ed>;
    using End = std::optional<SigStatus>;
    FitState<Ed>& st;
    int n;
    std::string full;
    std::string fname;
    std::string read_error;
    int porder;  // order of the peak the signal belongs to
    std::unique_ptr<Source> src;
    SigRecords r;
    bool new_k = false;  // wave vectors in a.u., not 1/Ang

    SignalFile(FitState<Ed>& s, int npeak, int sig)
        : st(s), n(sig), full(name70(s.derfi.name[sig - 1])), fname(korva::rtrim(full)),
          read_error(" !!! ERROR while reading file " + full), porder(s.ggg.order(npeak)) {}

    // An unreadable signal: nothing of it stays in the model.
    SigStatus drop(const std::string& why) {
        if (!why.empty()) warn_both(st, why, false);
        warn_both(st, read_error, false);
        // Where an unreadable signal stops the run, the stop says so: the
        // model never goes on without it.
        if constexpr (!Tr::dropped_stops)
            warn_both(st, korva::listed({" !!! ERROR! signal n.", n, " is left out of the model"}), false);
        st.escale.npts(n) = 0;
        for (int i = 1; i <= NGRID; ++i) {
            st.amfas.t(i, n, 1) = st.amfas.t(i, n, 2) = 0;
            for (int c = 1; c <= 12; ++c) st.amfad.t(i, n, c) = 0;
            st.escale.k(i, n) = st.escale.e(i, n) = 0;
        }
        return SigStatus::Dropped;
    }

    // Edition and opening.  A signal file is an input of the run: no output
    // may replace it.
    End open() {
        korva::register_input(fname, "SIGNAL FILE");
        char ed = signal_edition(fname);
        if constexpr (!Tr::text_edition) ed = 'b';
        // Only a regular file: a FIFO would block the run and a device never ends.
        if (ed == 't' || ed == 'b')
            if (const std::string why = korva::input_file_problem(fname); !why.empty())
                return drop(korva::listed({" !!! ERROR! cannot open signal file ", fname, ": ", why}));
        if (ed == 't') {
            say({" ... opening ascii .der file"});
            auto t = std::make_unique<TextSource>(fname);
            if (!t->is_open()) return drop(korva::listed({" !!! ERROR! cannot open signal file ", fname}));
            src = std::move(t);
        } else if (ed == 'b') {
            say({" ... opening binary .DER file"});
            auto b = std::make_unique<BinarySource>(fname);
            if (!b->is_open()) return drop(korva::listed({" !!! ERROR! cannot open signal file ", fname}));
            src = std::move(b);
        } else {
            return drop(
                korva::listed({" !!! ERROR! the name of signal n.", n, " holds neither .der nor .DER: ", fname}));
        }
        // The name without a directory part.
        std::string shown = full;
        nome(shown);
        korva::print("('  >>> .DER FILE NAME : ',A45)", {shown});
        say({". "});
        return std::nullopt;
    }

    End header() {
        if (!src->header(r)) return drop("");
        if (r.nd < 0 || r.nd > 6)
            return drop(korva::listed({" !!! ERROR! ", r.nd, " derivative columns in ", fname, ": at most 6"}));
        for (int c = 0; c < 6; ++c)
            if (!sane_value(r.coords[c]))
                return drop(korva::listed({" !!! ERROR! coordinate", c + 1, " of the header of ", fname,
                                           " is not a usable number"}));
        {
            std::string l = korva::listed({". g order=", r.order, " dim.=", r.nd, " Coordinates: "});
            for (int c = 0; c < r.nd; ++c) l += korva::listed({r.coords[c]});
            korva::print_line(l);
        }
        const int nkeep = Tr::all_coords ? 6 : r.nd;
        for (int c = 1; c <= 6; ++c)
            st.sig.fcoord(n, c) = c <= nkeep ? static_cast<real>(r.coords[c - 1]) : real(0);
        say({". permut.=", r.perm, " sign. type:", r.stype, " NTOP=", r.ntop});
        st.graphi.perm(n) = r.perm;
        st.graphi.stype(n) = r.stype;
        st.graphi.ntop(n) = r.ntop;
        return std::nullopt;
    }

    // Order and version word.
    End order_and_version() {
        const bool wrong_order = r.order != porder;
        if (wrong_order)
            warn_both(st,
                      korva::listed({" !!! ERROR: this signal is not calculated as a g", porder,
                                     " peak. It will be not considered. Please STOP the procedure!"}),
                      false);
        new_k = r.version == 1;
        if (new_k)
            say({". new .DER file SQK is in a.u. "});
        else
            say({". old .DER file SQK is in 1/Ang."});
        if (wrong_order) {
            st.escale.npts(n) = 0;
            return SigStatus::OrderMismatch;
        }
        return std::nullopt;
    }

    // Coordinate type: every signal of the run uses the first one's.
    End coordinate_type() {
        const int code = r.code == 3 ? 2 : r.code;
        if (code != 1 && code != 2)
            return drop(korva::listed({" !!! ERROR! coordinate code", r.code, " in ", fname,
                                       ": 1 (cartesian), 2 or 3 (angular) expected"}));
        if (code == 1)
            say({". MS signal ", n, " is calculated using cartesian coordinates"});
        else
            say({". MS signal ", n, " is calculated using angular coordinates"});
        st.sig.lastcode = code;
        if (st.sig.ctype == 0) st.sig.ctype = code;
        if (code != st.sig.ctype) {
            const std::string two = korva::format(
                "(' !!! ERROR!, MS signals use different',                 ' coordinates: only the first set "
                "will be considered.',/,         ' You can  use only ONE type of coordinates. ',                   "
                "' Please STOP the procedure! ')");
            warn_both(st, two, false);
            st.escale.npts(n) = 0;
            return SigStatus::CoordMismatch;
        }
        return std::nullopt;
    }

    // Path record.
    End path() {
        if (!src->path(r)) return drop("");
        if (r.npts < 0 || r.npts > NGRID)
            return drop(korva::listed({" !!! ERROR! ", r.npts, " points in ", fname, ": at most", NGRID}));
        if (r.na < 1 || r.na - 1 > NLABEL_MAX)
            // In long: a damaged count word may be the most negative int.
            return drop(korva::listed({" !!! ERROR! ", static_cast<long>(r.na) - 1, " atom labels in ", fname,
                                       ": at most", NLABEL_MAX}));
        if (!sane_value(r.deg) || !sane_value(r.plen))
            return drop(korva::listed({" !!! ERROR! degeneracy or path length of ", fname,
                                       " is not a usable number"}));
        st.adeg.deg(n) = static_cast<real>(r.deg);
        st.adeg.plen(n) = static_cast<real>(r.plen);
        st.ggg.natoms(n) = r.na;
        say({". "});
        say({". Points: ", r.npts, " Degeneracy:", r.deg});
        {
            std::string l = korva::listed({". Lpath (ORDER):", r.na, " NPI="});
            for (int j = 0; j < r.na - 1; ++j) l += korva::listed({r.labels[j]});
            korva::print_line(l);
        }
        say({". Path length: ", r.plen});
        if (!(r.plen > 0)) {
            warn_both(st, korva::listed({" *** WARNING! Wrong path length! "}), false);
            if (porder != 4)
                // Without a path length the damping of the signal has no meaning.
                return drop(korva::listed({" !!! ERROR! no path length in ", fname}));
            const double p = 2.0 * (static_cast<double>(r.coords[0]) + r.coords[1] + r.coords[3]);
            st.adeg.plen(n) = static_cast<real>(p);
            warn_both(st, korva::listed({" *** WARNING! Path length modified: PATH= ", st.adeg.plen(n)}), false);
        }
        if (r.deg == 0) return drop(korva::listed({" !!! ERROR! degeneracy 0 in ", fname}));
        return std::nullopt;
    }

    // Point i of the file (v as the source gives it) into the signal tables.
    void store_point(int i, const float* v) {
        const int ndk = std::min(r.nd, 6);
        const float amp = v[2], pha = v[3 + r.nd];
        st.amfas.t(i, n, 1) = static_cast<real>(amp);
        st.amfas.t(i, n, 2) = static_cast<real>(pha);
        for (int c = 1; c <= 6; ++c) {
            st.amfad.t(i, n, c) = c <= ndk ? static_cast<real>(v[2 + c]) : real(0);
            st.amfad.t(i, n, 6 + c) = c <= ndk ? static_cast<real>(v[3 + r.nd + c]) : real(0);
        }
        st.escale.e(i, n) = static_cast<real>(static_cast<double>(v[0]) * Ed::rydberg);
        st.escale.k(i, n) = new_k ? static_cast<real>(v[1])
                                  : static_cast<real>(static_cast<double>(v[1]) * static_cast<double>(BOHR_SINGLE));
        if (amp == 0) say({"MS  ", n, " HAS 0. AMPLITUDE!"});
    }

    // Point records.
    End points() {
        bool failed = false;
        float v[2 + 2 * 7];
        for (int i = 1; i <= r.npts; ++i) {
            if (!src->point(r.nd, v)) {
                failed = true;
                continue;
            }
            for (int j = 0; j < 4 + 2 * r.nd; ++j)
                if (!sane_value(v[j]))
                    return drop(korva::listed({" !!! ERROR! point", i, " of ", fname,
                                               " holds a value that is not usable (not finite, or beyond 1E10)"}));
            store_point(i, v);
        }
        if (failed) return drop("");
        st.escale.npts(n) = r.npts;
        return std::nullopt;
    }

    // Collinear triangle.
    void collinear_note() const {
        if (porder != 3) return;
        const float c3 = r.coords[2];
        if ((st.sig.ctype == 2 && std::fabs(c3 - 180.0f) <= 0.001f) ||
            (st.sig.ctype == 1 && std::fabs(c3) <= 0.00001f)) {
            say({" !!! MS", n, " is collinear: "});
            say({" second derivative expansion will be used (implem. only for g3)"});
        }
    }
};

}  // namespace

template <class Ed>
SigStatus theoread(FitState<Ed>& st, int npeak, int n) {
    SignalFile<Ed> file(st, npeak, n);
    // The signal starts empty: nothing of a file that turns out unreadable stays.
    st.escale.npts(n) = 0;
    st.escale.first(n) = 1;
    using Step = std::optional<SigStatus> (SignalFile<Ed>::*)();
    for (const Step step : {&SignalFile<Ed>::open, &SignalFile<Ed>::header, &SignalFile<Ed>::order_and_version,
                            &SignalFile<Ed>::coordinate_type, &SignalFile<Ed>::path, &SignalFile<Ed>::points})
        if (const auto end = (file.*step)()) return *end;
    file.collinear_note();
    return SigStatus::Ok;
}

namespace {

// Reading the signal files of every peak in turn: the fit vector the start
// coordinates come from, and the running count of signals read.
template <class Ed>
struct SignalReading {
    using real = typename Ed::real;
    FitState<Ed>& st;
    const double* x;
    int n = 0;

    double X(int j) const { return (j >= 1 && j <= Ed::NPARAM) ? x[j - 1] : 0.0; }

    // A signal the model cannot use stops the run here, with its reason.
    void stop_unless_usable(SigStatus status, int ord) const {
        if (status == SigStatus::OrderMismatch)
            stop_listed({" !!! ERROR! signal n.", n, " is not a g", ord, " signal: run stopped"});
        if (status == SigStatus::CoordMismatch)
            stop_listed({" !!! ERROR! signal n.", n, " uses another coordinate type: run stopped"});
        if constexpr (SigTraits<Ed>::dropped_stops)
            if (status == SigStatus::Dropped)
                stop_listed({" !!! ERROR! signal n.", n, " could not be read: run stopped"});
    }

    // Start values of peak p's m coordinates, once the coordinate type is
    // known: lengths in bohr, and what the cell side of a crystal fixes.
    void start_coordinates(int p, int m) {
        const bool angular = st.sig.ctype == 2;
        auto is_len = [&](int c) { return !angular || c == 1 || c == 2 || c == 4; };
        for (int j = 1; j <= m; ++j) {
            double v = X(st.fit.par(p, j));
            if (is_len(j)) v /= Ed::bohr;
            st.sig.coord(p, j) = static_cast<real>(v);
        }
        if (!(st.cryst.flag == 1 && st.fit.par(p, 1) == st.cryst.cellpar)) return;
        const double a = X(st.cryst.cellpar);
        for (int c : {1, 2, 4})
            if (c <= m) st.sig.coord(p, c) = static_cast<real>(a * st.cryst.S(p, c) / Ed::bohr);
        if (angular)
            for (int c : {3, 5, 6})
                if (c <= m && st.fit.par(p, c) == st.cryst.cellpar) st.sig.coord(p, c) = st.cryst.S(p, c);
    }

    // A start coordinate far from the one signal n was computed at.
    void warn_far_start(int p, int m) const {
        for (int j = 1; j <= m; ++j) {
            const double fc = st.sig.fcoord(n, j);
            const double d = std::fabs(static_cast<double>(st.sig.coord(p, j)) - fc);
            if (j == 1 || j == 2 || j == 4) {
                if (d / fc > static_cast<double>(0.1f)) {
                    warn_both(st, korva::listed({" *** WARNING! Starting ", j, " coordinate for signal n. ", n}));
                    warn_both(st, korva::listed({" *** is more than 10% different from the model!"}));
                }
            } else if (d > 10) {
                warn_both(st, korva::listed({" *** WARNING! Starting ", j, " angular coordinate for signal n. ", n}));
                warn_both(st, korva::listed({" *** differs more than 10 degrees from the model!"}));
            }
        }
    }

    void peak(int p) {
        st.graphi.flag(p) = 0;
        say_blank();
        say_blank();
        const int ord = st.ggg.order(p);
        korva::print(
            "('  >>> READING                                         Xn or gamma .DER FILES for PEAK "
            "n.',I2,'(g',I1,') <<<')",
            {p, ord});
        const int m = peak_coordinates(ord);
        for (int s = 1; s <= st.npath.n(p); ++s) {
            ++n;
            if (n > NX_) stop_listed({" !!! ERROR!, NX_=", NX_, " increase NX_  parameter to ", n});
            say_blank();
            say({" >>> SIGNAL n. ", s, " (total count n.", n, ") <<<"});
            const SigStatus status = theoread(st, p, n);
            stop_unless_usable(status, ord);
            if (s == 1) start_coordinates(p, m);
            if (status == SigStatus::Ok) warn_far_start(p, m);
            if (st.graphi.stype(n) == 2 || st.graphi.stype(n) == 3) st.graphi.flag(p) = 1;
        }
    }
};

// One signal's energy points against the fitted range of its edge: the
// points kept (np) shrink at either end.
template <class Ed>
struct SignalRange {
    FitState<Ed>& st;
    int n;
    int K;           // the signal's edge
    double e0i;      // start value of the edge energy
    double emin;     // fitted range of the edge
    double emax;
    double tol;      // tolerance on the edge energy
    int np;

    double en(int i) const { return static_cast<double>(st.escale.e(i, n)); }
    auto amp(int i) const { return st.amfas.t(i, n, 1); }

    // A signal ending below the fitted range: its tail must decrease, or the
    // points past the last decrease are dropped.
    void check_tail(double eend) {
        warn_both(st, korva::listed({" *** WARNING EMAX FIT =", emax, " >   EMAX SIGNAL #", n, " =", eend}));
        say_blank();
        say({" ... Checking asymptotic behaviour "});
        int i = np;
        while (i > 1 && amp(i) > amp(i - 1)) {
            warn_both(st, korva::listed({" *** WARNING! amplitude of signal ", n, " increases at point", i}));
            --i;
        }
        if (i > 1) {
            if (i == np) {
                say({" >>> OK. Decreasing amplitude for last two points"});
            } else {
                warn_both(st,
                          korva::format("(1X,' *** WARNING! Calculation continues with last'     ,' points "
                                        "excluded ',/,1X,' *** This signal should be'            ,' possibly "
                                        "re-calculated with KORVA program')"),
                          false);
                say({" Points: ", i, " instead of", np});
                np = i;
            }
        }
        say_blank();
    }

    // A signal reaching past the fitted range keeps two points beyond it.
    void cut_high_energies(double eend) {
        say({" >>>>  OK    EMAX FIT =", emax, " <   EMAX SIGNAL", eend});
        int j = np - 1;
        while (j >= 1 && !(en(j) + e0i + tol <= emax)) --j;
        if (j >= 1 && j + 2 < np) {
            np = j + 2;
            say({" >>> CUT HIGH-ENERGY PART "});
        }
    }

    // The first point kept: half an interpolation window below the fitted
    // range.  Too few points left take the signal out of the model.
    void raise_low_end() {
        int i = 1;
        while (i <= np && !(en(i) + e0i + tol >= emin)) ++i;
        if (i == 1 && en(1) + e0i > emin)
            warn_both(st, korva::listed({" *** WARNING EMIN FIT =", emin, " <   EMIN n. ", n, " .der file ", en(1) + e0i}),
                      false);
        int first = i - st.interp.NLAG / 2;
        if (first < 1) first = 1;
        st.escale.first(n) = first;
        if (first > 1) {
            say({" >> INCREASED MINIMUM ENERGY POINT ", first});
            say({" >> TOTAL NUMBER OF ENERGY POINT ", np - first + 1, " INSTEAD OF ", np});
        }
        // A 4-point window and the 4-point tail fit need enough points.
        if (np - first + 1 < st.interp.NLAG) {
            warn_both(st,
                      korva::listed({" *** WARNING! signal n.", n, " keeps fewer than", st.interp.NLAG,
                                     " energy points in the fitted range: left out of the model"}),
                      false);
            st.escale.npts(n) = 0;
            st.escale.first(n) = 1;
        }
    }

    void fit() {
        say({" >> SIGNAL n. ", n, " POINTS: ", np});
        st.escale.first(n) = 0;
        if (np == 0) {
            st.escale.first(n) = 1;
            warn_both(st, korva::listed({" *** WARNING! signal n.", n, " has no energy points: left out of the model"}),
                      false);
            say_blank();
            return;
        }
        const double eend = en(np) + e0i;
        if (eend < emax)
            check_tail(eend);
        else
            cut_high_energies(eend);
        st.escale.npts(n) = np;
        if (np > st.escale.maxpts(K)) st.escale.maxpts(K) = np;
        say({" >>> USEFUL ENERGY POINTS: ", np});
        raise_low_end();
        say_blank();
    }
};

}  // namespace

template <class Ed>
void theofiles(FitState<Ed>& st, const double* x) {
    st.amfas.t.zero();
    st.amfad.t.zero();
    st.sig.ctype = 0;
    say_blank();
    say({" >>> READING MS AMPLITUDES AND PHASES <<<"});

    SignalReading<Ed> reading{st, x};
    for (int p = 1; p <= st.ggg.npeaks; ++p) reading.peak(p);
    say_blank();
    if (reading.n != st.ggg.nsignals) {
        warn_both(st, korva::listed({" !!! ERROR!, signals count wrong."}), false);
        stop(" !!! ERROR! run stopped");
    }
    say({" >> Tolerance on the E0 value: ", 20.0f, " eV"});
    const double tol = 20.0;
    for (int k = 1; k <= 5; ++k) st.escale.maxpts(k) = 0;

    const int nxas = st.piuedge.nxas;
    const double emax = st.spline.bp(st.spline.nspl(nxas) + 1, nxas);
    for (int n = 1; n <= st.ggg.nsignals; ++n) {
        const int K = st.escale.edge(n);
        SignalRange<Ed>{st, n, K, st.e0.init(K), st.spline.bp(1, K), emax, tol, st.escale.npts(n)}.fit();
    }
    for (int K = 1; K <= nxas; ++K)
        say({" >> MAXIMUM NUMBER OF POINTS FOUND (edge n.", K, ") :", st.escale.maxpts(K)});
}

template SigStatus theoread<TamrelEd>(FitState<TamrelEd>&, int, int);
template void theofiles<TamrelEd>(FitState<TamrelEd>&, const double*);
template SigStatus theoread<VkEd>(FitState<VkEd>&, int, int);
template SigStatus theoread<FloatCheckEd>(FitState<FloatCheckEd>&, int, int);
template void theofiles<VkEd>(FitState<VkEd>&, const double*);
template void theofiles<FloatCheckEd>(FitState<FloatCheckEd>&, const double*);

}  // namespace korva::fit
