// Cluster file reading, the phase-index look-up, the output open rule and the
// maximum cutoff.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "common/checked.h"
#include "common/fixedcol.h"
#include "common/fmt.h"
#include "common/infile.h"
#include "common/listread.h"
#include "cluster/wolpes/wolpes.h"

namespace korva::wolpes {

using korva::FVal;
using korva::listed;
using korva::print_line;

namespace {

// A cluster file is read with blanks ignored, as the formatted reads of the
// records always took it.
bool parse_i_field(std::string_view field, long& v) {
    return korva::read_i_field(field, korva::FieldBlanks::Ignored, v);
}

// Columns a..b (1-based, inclusive) of a record.
std::string_view cols(const std::string& rec, int a, int b) {
    return korva::fixed_field(rec, static_cast<size_t>(a), static_cast<size_t>(b - a + 1));
}

std::string cols_padded(const std::string& rec, int a, int b) {
    std::string s(cols(rec, a, b));
    s.resize(static_cast<size_t>(b - a + 1), ' ');
    return s;
}

[[noreturn]] void file_error(const std::string& file, long line, const std::string& what) {
    korva::error_stop(" *** ERROR IN FILE " + file + ", LINE " + std::to_string(line) + ": " +
                      what + " ***");
}

}  // namespace

bool parse_f_field(std::string_view field, int d, double& v) {
    return korva::read_f_field(field, korva::FieldBlanks::Ignored, d, v);
}

bool read_f10_5(korva::CardReader& cr, const char* card, float& v) {
    std::string line;
    if (!cr.next(line)) return false;
    double x = 0;
    if (line.size() > 10) line.resize(10);
    if (!parse_f_field(line, 5, x) || !korva::fits_float(x))
        korva::error_stop(std::string(" *** ERROR: CANNOT READ THE ") + card + " CARD (\"" + line +
                          "\") ***");
    v = static_cast<float>(x);
    return true;
}

korva::OutFile open_out(const std::string& name7) {
    print_line(listed({" >>> Opening output file ", name7}));
    return korva::open_rule_msgs(name7, listed({" ... creating new file ..."}),
                                 listed({" ... warning! overwriting previous version ..."}));
}

double dist(const Wolpes& w, int a, int b) {
    const auto& p = w.c.xyz[static_cast<size_t>(a)];
    const auto& q = w.c.xyz[static_cast<size_t>(b)];
    const double dx = static_cast<double>(p[0]) - q[0];
    const double dy = static_cast<double>(p[1]) - q[1];
    const double dz = static_cast<double>(p[2]) - q[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

int phid(Wolpes& w, int i, int j) {
    const Cluster& c = w.c;
    int col = 2;
    if (j == i) {
        col = 1;
    } else if (c.nnei[static_cast<size_t>(i)] > 0) {
        for (int k = 0; k < c.nnei[static_cast<size_t>(i)]; ++k)
            if (c.nei[static_cast<size_t>(i)][static_cast<size_t>(k)] == j) col = 3;
    }
    const int l = c.labidx[static_cast<size_t>(j)];
    const int index = l > 0 ? c.fasi(l)[static_cast<size_t>(col - 1)] : 0;
    if (index != 0) return index;
    print_line(listed({" Can not find the phase shift for atom", j, "(photoabsorber is atom", i, ")"}));
    print_line(listed({" Do you want to continue? (1)"}));
    std::fflush(stdout);
    if (!w.cards) korva::error_stop(" *** ERROR: NO DECK TO ANSWER \"Do you want to continue?\" ***");
    korva::ListRead r(*w.cards);
    int answer = 0;
    r >> answer;
    if (!r.ok())
        korva::error_stop(r.status() == korva::ReadStatus::End
                              ? " *** ERROR: THE DECK ENDS BEFORE THE ANSWER TO \"Do you want to continue?\" ***"
                              : " *** ERROR: CANNOT READ THE ANSWER TO \"Do you want to continue?\" (\"" +
                                    r.bad_token() + "\") ***");
    if (answer != 1) korva::normal_stop();
    return 0;
}

void read_cluster(Wolpes& w, const std::string& file) {
    Cluster& c = w.c;
    korva::InFile in;
    if (!in.open(file)) korva::error_stop(" *** ERROR: " + in.error() + " ***");
    std::string rec;
    auto need = [&](const char* what) {
        if (!in.getline(rec)) {
            if (in.too_long()) korva::error_stop(" *** ERROR: " + in.error() + " ***");
            korva::error_stop(" *** ERROR: THE CLUSTER FILE " + file + " ENDS BEFORE ITS " + what +
                              " ***");
        }
    };
    need("NAME RECORD");
    c.name30 = cols_padded(rec, 13, 42);
    need("CENTRE RECORD");
    for (int k = 0; k < 3; ++k) {
        double v = 0;
        if (!parse_f_field(cols(rec, 22 + 10 * k, 31 + 10 * k), 5, v) || !korva::fits_float(v))
            file_error(file, in.line_no(), "THE CENTRE RECORD CANNOT BE READ");
    }
    need("CUTOFF RECORD");
    {
        double v1 = 0, v2 = 0;
        if (!parse_f_field(cols(rec, 22, 31), 5, v1) || !parse_f_field(cols(rec, 32, 41), 5, v2) ||
            !korva::fits_float(v1) || !korva::fits_float(v2))
            file_error(file, in.line_no(), "THE CUTOFF RECORD CANNOT BE READ");
        c.cutoff2 = static_cast<float>(v2);
    }
    need("LABEL COUNT");
    long nlab = 0;
    if (!parse_i_field(cols(rec, 2, 6), nlab)) file_error(file, in.line_no(), "THE LABEL COUNT CANNOT BE READ");
    if (nlab < 0 || nlab > NLAB_)
        file_error(file, in.line_no(),
                   "LABEL COUNT " + std::to_string(nlab) + " OUTSIDE 0 TO NLAB_ = " + std::to_string(NLAB_));
    c.nlab = static_cast<int>(nlab);
    print_line(korva::format("(1X,I5,2X)", {c.nlab}));
    for (int l = 1; l <= c.nlab; ++l) {
        need("LABEL RECORDS");
        long nv = 0, z = 0, f1 = 0, f2 = 0, f3 = 0;
        if (!parse_i_field(cols(rec, 9, 10), nv) || !parse_i_field(cols(rec, 23, 25), z) ||
            !parse_i_field(cols(rec, 36, 40), f1) || !parse_i_field(cols(rec, 41, 45), f2) ||
            !parse_i_field(cols(rec, 46, 50), f3))
            file_error(file, in.line_no(), "THE LABEL RECORD CANNOT BE READ");
        c.labname(l) = cols_padded(rec, 2, 6);
        c.labnei(l) = static_cast<int>(nv);
        c.labz(l) = static_cast<int>(z);
        c.fasi(l) = {static_cast<int>(f1), static_cast<int>(f2), static_cast<int>(f3)};
        print_line(korva::format("(1X,A5,2X,I2,12X,I3,10X,3I5)",
                                 {c.labname(l), nv, z, f1, f2, f3}));
    }
    need("SEPARATOR RECORD");
    // Atom records until the end of the file.
    while (in.getline(rec)) {
        if (rec.find_first_not_of(' ') == std::string::npos) continue;  // blank line
        long n = 0, nn = 0;
        double x[3] = {0, 0, 0};
        bool ok = parse_i_field(cols(rec, 2, 6), n) && parse_i_field(cols(rec, 49, 51), nn);
        for (int k = 0; ok && k < 3; ++k)
            ok = parse_f_field(cols(rec, 14 + 10 * k, 23 + 10 * k), 5, x[k]) && korva::fits_float(x[k]);
        std::array<long, NNEI_> nb{};
        if (ok && (nn < 0 || nn > NNEI_))
            file_error(file, in.line_no(),
                       "ATOM " + std::to_string(n) + " HAS " + std::to_string(nn) +
                           " NEIGHBOURS, OUTSIDE 0 TO NNEI_ = " + std::to_string(NNEI_));
        for (int k = 0; ok && k < nn; ++k) ok = parse_i_field(cols(rec, 52 + 5 * k, 56 + 5 * k), nb[static_cast<size_t>(k)]);
        if (!ok) {
            print_line(listed({" *** WARNING: LINE", in.line_no(), " OF FILE " + file +
                               " IS NOT AN ATOM RECORD: THE ATOMS READ BEFORE IT ARE ANALYSED ***"}));
            break;
        }
        if (n < 1 || n > NAT_)
            file_error(file, in.line_no(),
                       "ATOM NUMBER " + std::to_string(n) + " OUTSIDE 1 TO NAT_ = " + std::to_string(NAT_));
        const size_t a = static_cast<size_t>(n);
        if (c.present[a]) file_error(file, in.line_no(), "ATOM NUMBER " + std::to_string(n) + " APPEARS TWICE");
        for (int k = 0; k < nn; ++k)
            if (nb[static_cast<size_t>(k)] < 1 || nb[static_cast<size_t>(k)] > NAT_)
                file_error(file, in.line_no(),
                           "NEIGHBOUR NUMBER " + std::to_string(nb[static_cast<size_t>(k)]) +
                               " OUTSIDE 1 TO NAT_ = " + std::to_string(NAT_));
        c.present[a] = 1;
        c.lab[a] = cols_padded(rec, 9, 13);
        c.xyz[a] = {static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2])};
        c.nnei[a] = static_cast<int>(nn);
        for (int k = 0; k < nn; ++k) c.nei[a][static_cast<size_t>(k)] = static_cast<int>(nb[static_cast<size_t>(k)]);
        c.labidx[a] = 0;
        for (int l = 1; l <= c.nlab; ++l)
            if (c.labname(l) == c.lab[a]) c.labidx[a] = l;
        c.atoms.push_back(static_cast<int>(n));
    }
    if (in.too_long()) korva::error_stop(" *** ERROR: " + in.error() + " ***");
    print_line(listed({">> Numero atomi =", static_cast<int>(c.atoms.size())}));
    if (!c.present[1])
        korva::error_stop(" *** ERROR: THE CLUSTER FILE " + file +
                          " HAS NO ATOM 1 (THE PHOTOABSORBER) ***");
    // Coincident atoms would make every angle a division by zero.
    for (size_t p = 0; p < c.atoms.size(); ++p)
        for (size_t q = p + 1; q < c.atoms.size(); ++q)
            if (dist(w, c.atoms[p], c.atoms[q]) < 1e-4)
                korva::error_stop(" *** ERROR: ATOMS " + std::to_string(c.atoms[p]) + " AND " +
                                  std::to_string(c.atoms[q]) + " OF FILE " + file +
                                  " COINCIDE ***");
    // Distinct label texts, for the g4 label triples.
    for (int a : c.atoms) {
        const std::string& l = c.lab[static_cast<size_t>(a)];
        int id = -1;
        for (size_t k = 0; k < w.labstr.size(); ++k)
            if (w.labstr[k] == l) id = static_cast<int>(k);
        if (id < 0) {
            id = static_cast<int>(w.labstr.size());
            w.labstr.push_back(l);
        }
        w.atom_labstr[static_cast<size_t>(a)] = id;
    }
}

void set_max_cutoff(Wolpes& w) {
    const Cluster& c = w.c;
    float dmin = 100000.0f;
    for (int a : c.atoms) {
        if (a == 1) continue;
        const int l = c.labidx[static_cast<size_t>(a)];
        if (l == 0 || c.nnei[static_cast<size_t>(a)] == c.labnei(l)) continue;
        const float d = static_cast<float>(dist(w, 1, a));
        if (d < dmin) dmin = d;
    }
    print_line(listed({" "}));
    if (dmin < 10000.0f) {
        w.maxcut = c.cutoff2;
        print_line(listed({" **** WARNING MAXIMUM CUTOFF DISTANCE ", w.maxcut, " A ****"}));
    } else {
        w.maxcut = 100000.0f;
        print_line(listed({" **** MOLECULAR CASE: ANY CUTOFF ALLOWED  ****"}));
    }
}

}  // namespace korva::wolpes
