// Absorption data files and the data mesh: the data-file reader, avafile,
// nome, meshspe.
#include <cctype>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fit/fitmodel/datafile.h"
#include "fit/fitmodel/io.h"
#include "fit/fitmodel/routines.h"

namespace korva::fit {

void nome(std::string& name) {
    name.resize(NAME_LEN, ' ');
    size_t j = name.find(']');
    if (j == std::string::npos) return;
    name = name.substr(j + 1) + std::string(j + 1, ' ');
}

namespace {

// Splits a data line into its free-format items (blank, tab or comma
// separated; a '/' ends the record).
std::vector<std::string> items_of(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == ',') { ++i; continue; }
        if (c == '/') break;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != ',' && line[j] != '/')
            ++j;
        out.emplace_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

bool blank_line(std::string_view s) {
    return s.find_first_not_of(" \t") == std::string_view::npos;
}

// A data file as it is read: the columns wanted, the points accepted so
// far and how the data ended.
template <class real>
struct DataReading {
    std::istream& file;
    std::string reported;  // the name the messages give
    int nce, nca;          // energy and absorption columns
    int need;              // numbers a data line must hold
    int cap;               // points kept
    std::vector<real> E{}, A{};
    int count = 0;  // accepted data lines
    long lineno = 0;
    real prev = 0;
    bool ended_short = false;
    long short_line = 0;
    bool cut = false;  // the current line went past column 100

    [[noreturn]] void refuse() const { stop_listed({" !!! ERROR! data file refused: ", reported}); }

    // The energy and absorption columns of a line's items; false when one of
    // the first need items is not a number.
    bool columns(const std::vector<std::string>& it, float& ve, float& va) const {
        for (int c = 0; c < need && c < static_cast<int>(it.size()); ++c) {
            float v;
            if (!korva::parse_float(it[c], v)) return false;
            if (c + 1 == nce) ve = v;
            if (c + 1 == nca) va = v;
        }
        return true;
    }

    // Text ends the data quietly; a value that is a number but not a finite
    // REAL ("nan", "inf", 1e39) is a damaged record, refused.
    void refuse_nonfinite(const std::vector<std::string>& it) const {
        for (int c = 0; c < need && c < static_cast<int>(it.size()); ++c)
            if (korva::nonfinite_number(it[c], true)) {
                say({" !!! ERROR! line", lineno, " of the data file holds a value that is not a finite number: ", it[c]});
                refuse();
            }
    }

    // One data point: energies below 200 are keV, and they must not decrease.
    void accept(float ve, float va) {
        // A finite value far beyond any energy or absorption (1E30) would
        // overflow the squares of the fit and the weights of the noise.
        if (!(std::fabs(ve) <= 1e10f) || !(std::fabs(va) <= 1e10f)) {
            say({" !!! ERROR! line", lineno, " of the data file holds a value beyond 1E10 in size"});
            refuse();
        }
        ++count;
        real e = static_cast<real>(ve);
        if (count == 1 && ve < 200.0f) say({" ENERGY is in keV!"});
        if (ve < 200.0f) e = e * static_cast<real>(1000);
        if (count > 1 && e < prev) {
            say({" !!! ERROR! Energies of the data file are not increasing"});
            say({" !!! (energies below 200 are read as keV): point", count - 1, " E=", prev,
                 " point", count, " E=", e});
            refuse();
        }
        prev = e;
        if (count <= cap) {
            E.push_back(e);
            A.push_back(static_cast<real>(va));
        }
    }

    // One line of the file; false where the data end.
    bool line(std::string& l) {
        ++lineno;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        cut = l.size() > 100;
        if (cut) l.resize(100);
        if (!l.empty() && l[0] == '#') return true;
        const std::vector<std::string> it = items_of(l);
        float ve = 0, va = 0;
        if (!columns(it, ve, va)) {
            refuse_nonfinite(it);
            return false;
        }
        if (static_cast<int>(it.size()) < need) {
            // A short or blank line also ends the data; say so when data follow.
            ended_short = true;
            short_line = lineno;
            return false;
        }
        accept(ve, va);
        return true;
    }

    // After a short line: a warning when more data follow it.
    void warn_if_data_follow() {
        std::string l;
        bool more = false;
        while (std::getline(file, l)) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            if (!l.empty() && l[0] == '#') continue;
            if (!blank_line(l)) { more = true; break; }
        }
        if (more && cut)
            say({" *** WARNING! Line", short_line, " of the data file holds fewer than", need,
                 " numbers in its first 100 columns (a data line is read up to column 100): the data end there"});
        else if (more)
            say({" *** WARNING! Line", short_line, " of the data file holds fewer than", need,
                 " numbers: the data end there"});
    }
};

}  // namespace

template <class real>
DataFile<real> read_data_file(std::istream& file, const std::string& name, int nce, int nca, int keep) {
    std::string shown = name;
    nome(shown);
    korva::print("(' >>> FILE NAME: ',A70)", {shown});

    if (nce < 1 || nca < 1 || nce > MAXCOL || nca > MAXCOL)
        stop_listed({" !!! ERROR! column numbers must lie between 1 and", MAXCOL});
    DataReading<real> rd{file, korva::rtrim(shown), nce, nca, std::max(nce, nca), std::max(0, keep)};
    std::string line;
    while (std::getline(file, line))
        if (!rd.line(line)) break;
    if (rd.ended_short) rd.warn_if_data_follow();
    say({" >>> ", rd.count, "  DATA ENERGY POINTS!"});
    return DataFile<real>(rd.reported, rd.count, std::move(rd.E), std::move(rd.A));
}

template <class Ed>
int avafile(FitState<Ed>& st, std::istream& file, const std::string& name, int nce, int nca, int offset) {
    DataFile<typename Ed::real> rec =
        read_data_file<typename Ed::real>(file, name, nce, nca, Ed::NPMAX - offset);
    for (int i = 1; i <= rec.kept(); ++i) {
        st.energy.E(offset + i) = rec.E(i);
        st.data.A(offset + i) = rec.A(i);
    }
    st.energy.NP = offset + rec.kept();
    const int count = rec.points();
    st.piuedge.files.push_back(std::move(rec));
    return count;
}

template <class Ed>
void meshspe(FitState<Ed>& st, double& dk, char& ans) {
    using real = typename Ed::real;
    say({" >>> NEW MESH: ENERGY POINTS EQUALLY SPACED IN K-SPACE"});
    say({"... enter Delta-k (for example 0.05)"});
    read_card(*st.in, dk);
    say({" >>> NEW K STEP: DK= ", dk});

    const int np = st.energy.NP;
    float kmx = 0.0f;  // the running maximum is kept in single precision
    for (int i = 1; i <= np; ++i)
        if (st.energy.K(i, 1) > kmx) kmx = static_cast<float>(st.energy.K(i, 1));
    say({" >>> k-RANGE OF THE MEASUREMENT: ", 0.0, " - ", static_cast<double>(kmx)});

    const std::string nochange =
        korva::format("(1X,' *** WARNING! NO CHANGE IN ENERGY MESH! --> ',     'USE LARGER DELTA-k')");
    const int nlag = st.interp.NLAG;
    if (!(dk > 0.0)) {
        // A step of zero or below would never end the mesh.
        warn_both(st, korva::listed({" *** WARNING! Delta-k must be positive"}));
        warn_both(st, nochange);
        return;
    }
    if (!(kmx > 0.0f)) {
        warn_both(st, korva::listed({" *** WARNING! no data point above the edge: no k-range to re-mesh"}));
        warn_both(st, nochange);
        return;
    }
    // A refused re-mesh leaves the measured mesh: the answer must not tell
    // the statistics and the parameter file that it was re-meshed.
    if (!Ed::remesh_fits(kmx, dk)) {
        warn_both(st, nochange);
        ans = 'N';
        return;
    }

    std::vector<double> knew;
    double k = 0.0;
    knew.push_back(k);
    while (k + dk < kmx) {
        k += dk;
        knew.push_back(k);
        if (static_cast<int>(knew.size()) > Ed::NPMAX) break;
    }
    const int m = static_cast<int>(knew.size());
    if (m > Ed::NPMAX) {
        warn_both(st, nochange);
        ans = 'N';
        return;
    }
    say({" >>> NEW VALUE (", m, ") OF DATA ENERGY POINTS!"});
    if (np <= m) {
        warn_both(st, korva::listed({" *** WARNING! NEW MESH IS FINER THAN DATA MESH"}));
        warn_both(st, nochange);
        ans = 'N';
        say({" >>>  ", np, "  DATA ENERGY POINTS!"});
        return;
    }

    // The interpolation windows need distinct abscissas: at most one point
    // at or below the edge (k = 0) may enter a window, and k must increase
    // above it.
    int z = 0;  // last point with k = 0
    for (int i = 1; i <= np; ++i)
        if (st.energy.K(i, 1) == 0) z = i;
    bool distinct = np - std::max(z, 1) + 1 >= nlag;
    for (int i = std::max(z, 1) + 1; i <= np && distinct; ++i)
        if (!(st.energy.K(i, 1) > st.energy.K(i - 1, 1))) distinct = false;
    if (!distinct) {
        warn_both(st, korva::listed({" *** WARNING! data k values not distinct above the edge: "
                                     "cannot interpolate"}));
        warn_both(st, nochange);
        return;
    }

    const int h = nlag / 2;
    int l = 1;
    for (int i = 1; i <= np; ++i) {
        real kl = st.energy.K(l, 1);
        if (kl * kl / Ed::kconst > st.energy.E(i) - st.edge.ee(1) && l < np) ++l;
    }
    int s = std::min(l + h - 1, np);

    // Copies of the old arrays: the interpolation reads them only.
    std::vector<real> ok(np), oe(np), oa(np), op(np), on(np);
    for (int i = 1; i <= np; ++i) {
        ok[i - 1] = st.energy.K(i, 1);
        oe[i - 1] = st.energy.E(i);
        oa[i - 1] = st.data.A(i);
        op[i - 1] = st.data.P(i, 1);
        on[i - 1] = st.anor.N(i, 1);
    }
    std::vector<real> ne(m), na(m), npp(m), nn(m);
    for (int j = 0; j < m; ++j) {
        const real kj = static_cast<real>(knew[j]);
        while (s < np && kj > ok[s - 1]) ++s;
        int w = s - h;
        if (w < 1) w = 1;
        if (w > np - nlag + 1) w = np - nlag + 1;
        if (w < z) w = z;
        const real* xw = ok.data() + (w - 1);
        real dy;
        minterp(xw, oe.data() + (w - 1), nlag, kj, ne[j], dy, 0);
        minterp(xw, oa.data() + (w - 1), nlag, kj, na[j], dy, 0);
        minterp(xw, op.data() + (w - 1), nlag, kj, npp[j], dy, 0);
        minterp(xw, on.data() + (w - 1), nlag, kj, nn[j], dy, 0);
    }
    for (int i = 1; i <= np; ++i) {
        st.energy.E(i) = 0;
        st.data.A(i) = 0;
        st.data.P(i, 1) = 0;
        st.anor.N(i, 1) = 0;
        st.energy.K(i, 1) = 0;
    }
    for (int j = 1; j <= m; ++j) {
        st.energy.E(j) = ne[j - 1];
        st.data.A(j) = na[j - 1];
        st.data.P(j, 1) = npp[j - 1];
        st.anor.N(j, 1) = nn[j - 1];
        st.energy.K(j, 1) = static_cast<real>(knew[j - 1]);
    }
    st.energy.NP = m;
    // The single data file now spans the new mesh: its range must end at the
    // new count, not at the count read from the file.
    st.energy.npf(1) = m;
}

template DataFile<double> read_data_file<double>(std::istream&, const std::string&, int, int, int);
template DataFile<float> read_data_file<float>(std::istream&, const std::string&, int, int, int);

#define KORVA_FIT_DATAFILE(Ed)                                                                 \
    template int avafile<Ed>(FitState<Ed>&, std::istream&, const std::string&, int, int, int); \
    template void meshspe<Ed>(FitState<Ed>&, double&, char&);
KORVA_FIT_DATAFILE(TamrelEd)
KORVA_FIT_DATAFILE(VkEd)
KORVA_FIT_DATAFILE(FloatCheckEd)

}  // namespace korva::fit
