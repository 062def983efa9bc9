// Whole runs of dunev as a user makes them, each in a fresh scratch
// directory: the example deck, the narrow g(r) against korva's signal of one
// shell, linearity and Gaussian width, the stored-distance choice, and the
// signal file read by a tamrel fit.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/output_kinds.h"
#include "radial/dunev/tests/common.h"
#include "radial/frame/testing/files_left.h"

namespace fs = std::filesystem;
using dunev_test::Der;
using dunev_test::example;
using dunev_test::read_der;
using dunev_test::phase_diff;
using dunev_test::read_file;
using korva_test::run_program;
using korva_test::ScratchDir;

namespace {

constexpr double kPi = 3.14159265358979;

void copy_in(const std::string& dir, const std::string& from, const std::string& name) {
    fs::copy_file(from + "/" + name, fs::path(dir) / name, fs::copy_options::overwrite_existing);
}

void write(const std::string& dir, const std::string& name, const std::string& text) {
    std::ofstream(fs::path(dir) / name, std::ios::binary) << text;
}

// The deck of dunev with the settings of the comparisons: density 1, no
// damping of g(r), no core-hole or resolution damping, S0^2 = 1.
std::string dunev_deck(const std::string& gr, int ld, int iw = 1, int choice = 1,
                       const std::string& eps = "1e-7") {
    std::string d = "cu_phase.dat\ncu_sigma0.dat\nTST\n" + std::to_string(iw) + "\n6.0\n" +
                    std::to_string(ld) + "\n";
    if (ld == 1) d += "1\n";
    d += "1.0 100.0 1.0\n0 0 1\n1 2 1 2\n" + gr + "\n0\n0.001 2 " + eps +
         " 140\n0\n1.0\n2.0 16.0 0.05\n0.0\n" + std::to_string(choice) + "\n";
    return d;
}

// A narrow g(r) of coordination number `cn` at R (Angstrom): five pairs
// R-2h .. R+2h, g non-zero only at R, with the value that makes the centre
// bin's coordination number cn in the program's own single-precision bin
// arithmetic (density 1).
std::string narrow_gr(double R, double cn, double h = 1e-4) {
    char buf[5][64];
    float r[5];
    for (int j = 0; j < 5; ++j) {
        std::snprintf(buf[j], sizeof buf[j], "%.6f", R + (j - 2) * h);
        r[j] = std::strtof(buf[j], nullptr) / 0.529f;
    }
    float m[5];
    for (int j = 1; j < 5; ++j) m[j] = (r[j - 1] + r[j]) / 2.0f;
    const float w = m[3] - m[2];
    const float rc = (m[2] + m[3]) / 2.0f;
    const float ra = 0.529f * rc;
    const double g0 = cn / (4.0 * kPi * double(ra) * double(ra) * double(w) * 0.529);
    std::string t;
    for (int j = 0; j < 5; ++j) {
        char line[128];
        std::snprintf(line, sizeof line, "%.12s %.9e\n", buf[j], j == 2 ? g0 : 0.0);
        t += line;
    }
    return t;
}

struct Signal {
    std::vector<double> k, re, im;
};

Signal complex_of(const Der& d) {
    Signal s;
    for (const auto& r : d.rows) {
        s.k.push_back(r[1]);
        s.re.push_back(r[2] * std::cos(r[2 + d.nd + 1]));
        s.im.push_back(r[2] * std::sin(r[2 + d.nd + 1]));
    }
    return s;
}

Der run_dunev(const std::string& gr_text, int ld, int iw = 1, int choice = 1,
              std::string* out = nullptr) {
    ScratchDir dir;
    copy_in(dir.path(), DUNEV_EXAMPLE_DIR, "cu_phase.dat");
    copy_in(dir.path(), DUNEV_EXAMPLE_DIR, "cu_sigma0.dat");
    write(dir.path(), "gr.dat", gr_text);
    const auto r = run_program(DUNEV_BIN, "dunev", dir.path(), dunev_deck("gr.dat", ld, iw, choice));
    EXPECT_EQ(r.status, 0) << r.out;
    if (out) *out = r.out;
    return read_der(dir.path() + "/TSTGR.DER");
}

}  // namespace

// The shipped example, as examples/README.md tells it: exit 0, the signal
// file with the header and path record of a single g2 path, the three plot
// files.
TEST(DunevRun, ExampleDeck) {
    ScratchDir dir;
    for (const char* f : {"cu_phase.dat", "cu_sigma0.dat", "cu_gr.dat", "deck"})
        copy_in(dir.path(), DUNEV_EXAMPLE_DIR, f);
    const auto r = run_program(DUNEV_BIN, "dunev", dir.path(), read_file(example("deck")));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" >>>>  FOURIER TRANSFORM PLOT DONE <<<<"), std::string::npos);
    EXPECT_NE(r.out.find("HA TROVATO RIGA DI COMMENTO IN FILE FASI"), std::string::npos);
    EXPECT_NE(r.out.find("  +++ EFFECTIVE DISTANCE =    2.55999970      A +++"), std::string::npos)
        << r.out;
    const Der d = read_der(dir.path() + "/CU_GR.DER");
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.order, 2);
    EXPECT_EQ(d.nd, 2);
    EXPECT_EQ(d.code, 2);
    EXPECT_FLOAT_EQ(d.coords[0], 2.5599997f / 0.529f);
    for (int c = 1; c < 6; ++c) EXPECT_EQ(d.coords[c], 0.0f);
    EXPECT_EQ(d.perm, 0);
    EXPECT_EQ(d.type, 1);
    EXPECT_EQ(d.ntop, 0);
    EXPECT_EQ(d.version, 1);
    EXPECT_EQ(d.points, 59);
    EXPECT_EQ(d.deg, 1.0f);
    EXPECT_EQ(d.na, 2);
    ASSERT_EQ(d.labels.size(), 1u);
    EXPECT_EQ(d.labels[0], 2);
    EXPECT_FLOAT_EQ(d.dist, 2.0f * d.coords[0]);
    for (const auto& row : d.rows) {
        ASSERT_EQ(row.size(), 8u);
        for (float v : row) EXPECT_TRUE(std::isfinite(v));
        EXPECT_EQ(row[4], 0.0f);  // second amplitude derivative
        EXPECT_EQ(row[7], 0.0f);  // second phase derivative
    }
    // Curve plot: one curve with its label; weighted plot: the header and
    // one line per mesh point; transform: 201 points.
    const std::string plo = read_file(dir.path() + "/CU_GR.PLO");
    EXPECT_NE(plo.find("DATA SIZE 2.8 \"3C4203F001"), std::string::npos);
    EXPECT_NE(plo.find(" CASE \"VGVC CCC C"), std::string::npos);
    // The single curve is lowered by 0.25 from the page offset 0.55, and the
    // coefficient lines carry two leading blanks.
    EXPECT_NE(plo.find(" SET LIMITS  Y   -1.04999995      0.449999988    \n"), std::string::npos) << plo;
    EXPECT_EQ(korva_test::count_of(plo, "SET LIMITS  Y"), 1);
    EXPECT_NE(r.out.find("\n  >>>>    2925 COEFF.    COMPUTED   Lmax ="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  >>>>    2900 COEFF.    COMPUTED   Lmax ="), std::string::npos) << r.out;
    const std::string f90 = read_file(dir.path() + "/fort.90");
    EXPECT_EQ(f90.substr(0, 17), " SET MODE VECTOR\n");
    EXPECT_NE(f90.find("TITLE 9.5 8. SIZE 2 \"k**2.0\""), std::string::npos);
    EXPECT_NE(f90.find(" TITLE 3. 9.2 SIZE 3 \" g2   cu_gr.dat"), std::string::npos);
    EXPECT_EQ(korva_test::count_of(f90, "\n"), 9 + 281 + 1);
    const std::string f91 = read_file(dir.path() + "/fort.91");
    EXPECT_EQ(korva_test::count_of(f91, "\n"), 3 + 201 + 7);
}

// The g(r) file as people write it: blank lines after the data end the
// table, so the run and its files are those of the file without them.
TEST(DunevRun, TrailingBlankLinesEndTheTable) {
    std::string files[2];
    for (int k = 0; k < 2; ++k) {
        ScratchDir dir;
        for (const char* f : {"cu_phase.dat", "cu_sigma0.dat", "cu_gr.dat", "deck"})
            copy_in(dir.path(), DUNEV_EXAMPLE_DIR, f);
        if (k == 1) std::ofstream(dir.path() + "/cu_gr.dat", std::ios::app) << "\n  \n\t\n";
        const auto r = run_program(DUNEV_BIN, "dunev", dir.path(), read_file(example("deck")));
        ASSERT_EQ(r.status, 0) << r.out;
        for (const char* f : {"CU_GR.DER", "CU_GR.PLO", "fort.90", "fort.91"})
            files[k] += read_file(dir.path() + "/" + f);
    }
    EXPECT_EQ(files[0], files[1]);
}

// A g(r) narrow enough to be one shell gives korva's gamma2 of that shell
// (the distance typed to korva as R 0.5291772 / 0.529 so both use one Bohr
// value).  The engines are the same code; they differ in how the Hankel
// polynomial is summed (dunev: single precision), which at the highest
// energies moves the signal by about 1e-4 (see the engine tests).
TEST(DunevRun, NarrowGrEqualsKorvaOneShell) {
    const double R = 2.5527;
    for (int ld : {0, 1}) {
        SCOPED_TRACE(ld);
        const Der u = run_dunev(narrow_gr(R, 1.0), ld);
        ASSERT_TRUE(u.ok);
        ScratchDir dir;
        copy_in(dir.path(), DUNEV_EXAMPLE_DIR, "cu_phase.dat");
        copy_in(dir.path(), DUNEV_EXAMPLE_DIR, "cu_sigma0.dat");
        char rk[32];
        std::snprintf(rk, sizeof rk, "%.7f", R * 0.5291772 / 0.529);
        const std::string deck = "cu_phase.dat\ncu_sigma0.dat\nTSK\n1 2\n6.0\n" +
                                 std::to_string(ld) + "\n1 1 1\n" + rk +
                                 " 1.0 1 2 1 2\n0 0 0\n0 0 0\n0\n0.001 2 1e-7 180\n2\n1.0\n"
                                 "2.0 16.0 0.05\n0.0\n";
        const auto r = run_program(KORVA_BIN, "korva", dir.path(), deck);
        ASSERT_EQ(r.status, 0) << r.out;
        const Der k = read_der(dir.path() + "/TSKG21.DER");
        ASSERT_TRUE(k.ok);
        ASSERT_EQ(u.points, k.points);
        int within = 0;
        double worst_a = 0, worst_p = 0;
        for (int i = 0; i < u.points; ++i) {
            EXPECT_EQ(u.rows[i][0], k.rows[i][0]);
            EXPECT_EQ(u.rows[i][1], k.rows[i][1]);
            const double da = std::fabs(u.rows[i][2] / k.rows[i][2] - 1.0);
            const double dp = std::fabs(phase_diff(u.rows[i][5], k.rows[i][5]));
            worst_a = std::max(worst_a, da);
            worst_p = std::max(worst_p, dp);
            if (da < 1e-5 && dp < 1e-5) ++within;
            EXPECT_LT(da, 2e-4) << "point " << i + 1;
            EXPECT_LT(dp, 2e-4) << "point " << i + 1;
        }
        std::printf("narrow g(r) vs korva: %d of %d points within 1e-5; worst amplitude %.2e, "
                    "phase %.2e rad\n", within, u.points, worst_a, worst_p);
        EXPECT_GE(within, u.points * 85 / 100);
        if (ld == 1) {
            // dunev shifts the shell at fixed g(r), so its coordination grows
            // as r^2: dA/dR is korva's (fixed coordination) plus 2A/R.
            // Forward difference (0.01 Bohr) against korva's central one.
            const double Rb = k.coords[0];
            double sa = 0, sp = 0, ea = 0, ep = 0, ea_low = 0;
            for (int i = 0; i < u.points; ++i) {
                const double want = k.rows[i][3] + 2.0 * k.rows[i][2] / Rb;
                sa = std::max(sa, std::fabs(want));
                sp = std::max(sp, std::fabs(double(k.rows[i][6])));
                ea = std::max(ea, std::fabs(u.rows[i][3] - want));
                if (k.rows[i][1] < 1.3) ea_low = std::max(ea_low, std::fabs(u.rows[i][3] - want));
                ep = std::max(ep, std::fabs(double(u.rows[i][6] - k.rows[i][6])));
            }
            std::printf("derivatives vs korva (of their scale): dA/dR %.3f (k < 1.3 au: %.3f), "
                        "dphi/dR %.4f\n", ea / sa, ea_low / sa, ep / sp);
            EXPECT_LT(ea_low / sa, 0.015);
            EXPECT_LT(ea / sa, 0.1);
            EXPECT_LT(ep / sp, 0.01);
        }
    }
}

// Two separated narrow shells give the sum of their signals; a Gaussian g(r)
// of small width sigma gives the narrow signal damped by exp(-2 k^2 sigma^2).
TEST(DunevRun, LinearityAndGaussianWidth) {
    const double R1 = 2.5527, R2 = 3.6100;
    const Der a = run_dunev(narrow_gr(R1, 1.0), 0);
    const Der b = run_dunev(narrow_gr(R2, 2.0), 0);
    std::string both = narrow_gr(R1, 1.0);
    // the second shell's five pairs follow after a stretch of zeros
    for (double r = R1 + 3e-4; r < R2 - 2.5e-4; r += 0.01) {
        char line[64];
        std::snprintf(line, sizeof line, "%.6f 0.0\n", r);
        both += line;
    }
    both += narrow_gr(R2, 2.0);
    const Der ab = run_dunev(both, 0);
    ASSERT_TRUE(a.ok && b.ok && ab.ok);
    const Signal sa = complex_of(a), sb = complex_of(b), sab = complex_of(ab);
    double scale = 0, worst = 0;
    for (size_t i = 0; i < sab.k.size(); ++i)
        scale = std::max(scale, std::hypot(sab.re[i], sab.im[i]));
    for (size_t i = 0; i < sab.k.size(); ++i)
        worst = std::max(worst, std::hypot(sab.re[i] - sa.re[i] - sb.re[i],
                                           sab.im[i] - sa.im[i] - sb.im[i]));
    std::printf("two shells vs the sum of each: %.2e of the signal's scale\n", worst / scale);
    EXPECT_LT(worst, 1e-5 * scale);

    // Gaussian of sigma 0.03 A (k sigma < 0.6 on this mesh), step 0.005 A
    // over +-6 sigma.
    const double sg = 0.03, h = 0.005;
    std::string gauss;
    for (int j = -36; j <= 36; ++j) {
        const double r = R1 + j * h;
        const double n = std::exp(-0.5 * (j * h / sg) * (j * h / sg)) / (sg * std::sqrt(2 * kPi));
        char line[64];
        std::snprintf(line, sizeof line, "%.6f %.9e\n", r, n / (4 * kPi * r * r));
        gauss += line;
    }
    const Der g = run_dunev(gauss, 0);
    ASSERT_TRUE(g.ok);
    const double sb2 = (sg / 0.529) * (sg / 0.529);
    double worst_ratio = 0, worst_phase = 0;
    for (int i = 0; i < g.points; ++i) {
        const double k = g.rows[i][1];
        const double want = std::exp(-2.0 * k * k * sb2);
        worst_ratio = std::max(worst_ratio, std::fabs(g.rows[i][2] / a.rows[i][2] / want - 1.0));
        worst_phase = std::max(worst_phase, std::fabs(phase_diff(g.rows[i][5], a.rows[i][5])));
    }
    std::printf("Gaussian g(r): amplitude ratio within %.4f of exp(-2k^2 sigma^2), phase %.4f rad\n",
                worst_ratio, worst_phase);
    EXPECT_LT(worst_ratio, 0.03);
    // The phase moves by the second-order shift of the 1/r^2 and mean-free-
    // path weights, about 4 k sigma^2 / R (0.03 rad at the top of the mesh).
    EXPECT_LT(worst_phase, 0.1);
}

// Card 17 = 2 stores the distance from the total phase: header coordinate,
// path length, divided damping and the notice line all follow it.
TEST(DunevRun, StoredDistanceChoice) {
    std::string out;
    const Der d = run_dunev(narrow_gr(2.5527, 1.0), 0, 1, 2, &out);
    ASSERT_TRUE(d.ok);
    const std::string key = " effective distance, from total phase =";
    const size_t p = out.find(key);
    ASSERT_NE(p, std::string::npos);
    const float reff2 = std::strtof(out.c_str() + p + key.size(), nullptr);
    EXPECT_GT(std::fabs(reff2 - 2.5527f), 0.01f);  // the phase slope is not the distance
    EXPECT_FLOAT_EQ(d.coords[0], reff2 / 0.529f);
    EXPECT_FLOAT_EQ(d.dist, 2.0f * reff2 / 0.529f);
    const size_t q = out.find(" | R = ");
    ASSERT_NE(q, std::string::npos);
    EXPECT_FLOAT_EQ(std::strtof(out.c_str() + q + 7, nullptr), reff2);
}

// The signal file is read by tamrel like a g2 peak's: a fit of the measured
// Ge K edge with the signal of a Gaussian first shell (4 Ge at 2.45 A, sigma
// 0.06 A) given as g(r), with coordination number 1 and variance 0 fixed.
TEST(DunevRun, TamrelFitsWithTheSignal) {
    ScratchDir dir;
    const std::string chain = std::string(DUNEV_EXAMPLE_DIR) + "/../chain";
    for (const char* f : {"ge_phase.dat", "ge_sigma0.dat", "ge_kedge_measured.dat"})
        copy_in(dir.path(), chain, f);
    const double rho = 8.0 / (5.658 * 5.658 * 5.658);
    std::string gr;
    for (int i = 0; i <= 140; ++i) {
        const double r = 2.10 + 0.005 * i;
        const double n = 4.0 / (0.06 * std::sqrt(2 * kPi)) *
                         std::exp(-0.5 * ((r - 2.45) / 0.06) * ((r - 2.45) / 0.06));
        char line[64];
        std::snprintf(line, sizeof line, "%.4f %.6e\n", r, n / (4 * kPi * rho * r * r));
        gr += line;
    }
    write(dir.path(), "ge_gr.dat", gr);
    char rho_text[32];
    std::snprintf(rho_text, sizeof rho_text, "%.7f", rho);
    const std::string dd = std::string("ge_phase.dat\nge_sigma0.dat\nGE_\n1\n6.0\n1\n1\n") +
                           rho_text + " 5.0 0.1\n0.0 1.5 1.0\n1 2 1 2\nge_gr.dat\n0\n"
                           "0.001 2 1e-4 140\n0\n3.0\n2.0 18.0 0.05\n0.0\n1\n";
    const auto r1 = run_program(DUNEV_BIN, "dunev", dir.path(), dd);
    ASSERT_EQ(r1.status, 0) << r1.out;
    const std::string td =
        "Ge K edge of crystalline Ge: first shell from a g(r)\n"
        " 1 'E0'      11.100   0.001\n 2 'S02'     0.80     0.05\n 3 'R1'      2.40     0.01\n"
        " 4 'SIG2_1'  0.0\n 5 'CN1'     1.0\n 6 'HOLE'    0.0\n 7 'RES'     1.5\n\n"
        "1\nge_kedge_measured.dat\nge_\n10800 11050\n11200 0.5\nN\n3\n11140 11400 11700 12100\n"
        "3 3 3\nY\n0\n0\n3 0\nY\n0\n6 7\n1\n5\n1\nG\n3 4\n1\nGE_GR.DER\n1 1.0\n0\n0\n1\n2\nY\n"
        "3 15 3\n5\n4\n0\n11150\nY\nN\nN\nMIGRAD\nEXIT\n";
    const auto r2 = run_program(TAMREL_BIN, "tamrel", dir.path(), td, {}, std::string("/nonexistent"));
    ASSERT_EQ(r2.status, 0) << r2.out;
    EXPECT_NE(r2.out.find("STATUS=CONVERGED"), std::string::npos) << r2.out;
    EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "ge_.out"));
    // The fitted first-shell distance (the last parameter table).
    const size_t p = r2.out.rfind("    R1    ");
    ASSERT_NE(p, std::string::npos);
    const double R1 = std::strtod(r2.out.c_str() + p + 10, nullptr);
    EXPECT_NEAR(R1, 2.43, 0.03) << r2.out.substr(p, 80);
}

namespace {

// The example's g(r) preceded by pairs from `from` to 1.98 A on its own
// 0.02 A step, with the small values of an S(q) inversion (|g| <= 0.01,
// alternating in sign).
std::string with_short_pairs(double from) {
    std::string t;
    for (long i = std::lround(from / 0.02); i < 100; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%8.4f %g\n", 0.02 * static_cast<double>(i), i % 2 ? -0.01 : 0.01);
        t += line;
    }
    return t + read_file(example("cu_gr.dat"));
}

}  // namespace

// Bins closer than the two-body engine can compute (its factors overflow
// well below 1 A, and up to about 1.8 A the pair's series diverges, so the
// single-precision total loses its digits) carry no measurable signal: they
// are left out with one warning naming the shortest distance computed, their
// count and their coordination, and the signal is the one of the table that
// starts at that distance (the phase's effective distance stored, so that
// both runs store the same distance).
TEST(DunevRun, BinsTooCloseForTheEngineAreLeftOut) {
    std::string out;
    const Der all = run_dunev(with_short_pairs(0.02), 0, 1, 2, &out);
    ASSERT_TRUE(all.ok);
    EXPECT_EQ(out.find("NaN"), std::string::npos);
    const std::string head = "  *** WARNING IN PROGRAM \"DUNEV\":";
    const size_t at = out.find(" BINS BELOW");
    ASSERT_NE(at, std::string::npos) << out.substr(0, 4000);
    EXPECT_EQ(out.find(" BINS BELOW", at + 1), std::string::npos);  // one line
    const size_t start = out.rfind('\n', at) + 1;
    const std::string line = out.substr(start, out.find('\n', at) - start);
    EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    EXPECT_NE(line.find(" A, THE SHORTEST DISTANCE COMPUTED, ARE LEFT OUT (COORDINATION"),
              std::string::npos)
        << line;
    // The count and the distance of the line: the bins from 0.02 A up to it.
    int left = 0;
    float shortest = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + head.size(), "%d BINS BELOW %f", &left, &shortest), 2)
        << line;
    EXPECT_GT(shortest, 1.5f);
    EXPECT_LT(shortest, 2.0f);
    EXPECT_NE(line.find("): THE TOTAL CANNOT BE COMPUTED TO THE DIGITS IT NEEDS (THE SERIES OF THE PAIR "
                        "DIVERGES) THERE ***"),
              std::string::npos)
        << line;
    EXPECT_NEAR(0.02 * (left + 1), shortest, 1e-3);
    // Nothing is printed of the left-out bins.
    EXPECT_EQ(out.find(" signal number            1  calculated"), std::string::npos);
    char first[64];
    std::snprintf(first, sizeof first, "signal number%13d  calculated", left + 1);
    EXPECT_NE(out.find(first), std::string::npos);
    char from[16];
    std::snprintf(from, sizeof from, "%.2f", shortest);
    const Der kept = run_dunev(with_short_pairs(std::atof(from)), 0, 1, 2);
    ASSERT_TRUE(kept.ok);
    ASSERT_EQ(all.rows.size(), kept.rows.size());
    double top = 0;
    for (const auto& r : kept.rows) top = std::max(top, double(std::fabs(r[2])));
    for (size_t i = 0; i < all.rows.size(); ++i) {
        EXPECT_NEAR(all.rows[i][2], kept.rows[i][2], 1e-3 * top) << i;
        EXPECT_NEAR(phase_diff(all.rows[i][2 + all.nd + 1], kept.rows[i][2 + kept.nd + 1]), 0.0,
                    2e-3)
            << i;
    }
}

// A g(r) whose table is broken in its middle by a text line or a value that
// is not a number: the pairs before it are kept, and the report says on
// which line reading stopped and why.
TEST(DunevRun, ReadingStoppedInTheMiddleNamesTheLine) {
    const std::string gr = read_file(example("cu_gr.dat"));
    size_t cut = 0;
    for (int l = 0; l < 40; ++l) cut = gr.find('\n', cut) + 1;  // after line 40
    struct Case {
        const char* line;
        const char* expect;
    };
    for (const Case& c :
         {Case{"  r (A)   g(r)\n",
               "  *** WARNING IN PROGRAM \"DUNEV\": READING OF THE r,g(r) FILE gr.dat ENDED AT LINE "
               "         41 : NOT A PAIR OF NUMBERS ***"},
          Case{"  2.8000 nan\n", "  *** WARNING IN PROGRAM \"DUNEV\": PAIR          41  OF THE r,g(r) "
                                 "FILE IS NOT A FINITE NUMBER (LINE          41  OF gr.dat): THE "
                                 "TABLE ENDS BEFORE IT ***"}}) {
        SCOPED_TRACE(c.line);
        std::string out;
        const Der d = run_dunev(gr.substr(0, cut) + c.line + gr.substr(cut), 0, 1, 1, &out);
        EXPECT_TRUE(d.ok);
        EXPECT_NE(out.find(c.expect), std::string::npos) << out.substr(0, 3000);
        EXPECT_NE(out.find(" signal number           40  calculated"), std::string::npos);
        EXPECT_EQ(out.find(" signal number           41  calculated"), std::string::npos);
    }
}

// An input named like one of the run's outputs stops the run before any
// work, naming the input's role: the folder holds the inputs alone
// afterwards, and the input is intact.
TEST(DunevRun, InputNamedLikeAnOutputStopsBeforeAnyOutput) {
    struct Case {
        const char* input;
        const char* renamed;
        const char* role;
    };
    for (const Case& c : {Case{"cu_phase.dat", "TSTGR.DER", "PHASE-SHIFT FILE"},
                          Case{"cu_sigma0.dat", "fort.91", "CROSS-SECTION FILE"},
                          Case{"gr.dat", "TSTGR.PLO", "RADIAL DISTRIBUTION FILE"},
                          Case{"gr.dat", "fort.90", "RADIAL DISTRIBUTION FILE"}}) {
        SCOPED_TRACE(c.renamed);
        ScratchDir dir;
        const fs::path d(dir.path());
        copy_in(dir.path(), DUNEV_EXAMPLE_DIR, "cu_phase.dat");
        copy_in(dir.path(), DUNEV_EXAMPLE_DIR, "cu_sigma0.dat");
        copy_in(dir.path(), DUNEV_EXAMPLE_DIR, "cu_gr.dat");
        fs::rename(d / "cu_gr.dat", d / "gr.dat");
        const std::string kept = read_file((d / c.input).string());
        fs::rename(d / c.input, d / c.renamed);
        std::string deck = dunev_deck("gr.dat", 1);
        deck.replace(deck.find(c.input), std::string(c.input).size(), c.renamed);
        const auto r = run_program(DUNEV_BIN, "dunev", dir.path(), deck);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(std::string(" !!! ERROR: THE OUTPUT FILE ") + c.renamed + " IS THE " +
                             c.role + " READ BY THIS RUN: IT IS NOT OVERWRITTEN"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find(" signal number"), std::string::npos);
        const std::vector<std::string> left = radial_test::files_left(dir.path());
        std::vector<std::string> inputs = {"cu_phase.dat", "cu_sigma0.dat", "gr.dat"};
        for (auto& n : inputs)
            if (n == c.input) n = c.renamed;
        std::sort(inputs.begin(), inputs.end());
        EXPECT_EQ(left, inputs);
        EXPECT_EQ(read_file((d / c.renamed).string()), kept);
    }
}

namespace {

// The line of `out` that begins with `head`, or "" when none does.
std::string line_of(const std::string& out, const std::string& head) {
    const size_t at = out.find(head);
    if (at == std::string::npos) return "";
    return out.substr(at, out.find('\n', at) - at);
}

// The first number after `label` in `line`.
double number_after(const std::string& line, const std::string& label) {
    const size_t at = line.find(label);
    return at == std::string::npos ? std::nan("") : std::atof(line.c_str() + at + label.size());
}

}  // namespace

// Working mode 2 (the X2 term alone) on tables with the small values of an
// S(q) inversion below the first shell: closer than about 1.7 A the pair's
// series diverges (X4 beyond X2 by orders of magnitude), so X2 stands for
// nothing there and those bins are left out with the warning of the bins the
// total cannot compute; the signal is then the one of the table that starts
// at the shortest distance computed, and close to the clean table's.
TEST(DunevRun, ModeTwoLeavesOutBinsWhereTheX2SeriesDiverges) {
    const Der clean = run_dunev(read_file(example("cu_gr.dat")), 0, 2, 2);
    ASSERT_TRUE(clean.ok);
    double top = 0;
    for (const auto& r : clean.rows) top = std::max(top, double(std::fabs(r[2])));
    const std::string head = "  *** WARNING IN PROGRAM \"DUNEV\":";
    for (double from : {0.30, 0.70}) {
        SCOPED_TRACE(from);
        std::string out;
        const Der all = run_dunev(with_short_pairs(from), 0, 2, 2, &out);
        ASSERT_TRUE(all.ok);
        const std::string line = line_of(out, head + " ");
        ASSERT_NE(line.find(" A, THE SHORTEST DISTANCE COMPUTED, ARE LEFT OUT (COORDINATION"), std::string::npos)
            << out.substr(0, 4000);
        EXPECT_NE(line.find("): THE X2 TERM IS NOT VALID (THE SERIES OF THE PAIR DIVERGES) THERE ***"),
                  std::string::npos)
            << line;
        const double shortest = number_after(line, "BINS BELOW");
        EXPECT_GT(shortest, 1.5);
        EXPECT_LT(shortest, 2.0);
        char cut[16];
        std::snprintf(cut, sizeof cut, "%.2f", shortest);
        const Der kept = run_dunev(with_short_pairs(std::atof(cut)), 0, 2, 2);
        ASSERT_TRUE(kept.ok);
        ASSERT_EQ(all.rows.size(), clean.rows.size());
        ASSERT_EQ(kept.rows.size(), clean.rows.size());
        for (size_t i = 0; i < all.rows.size(); ++i) {
            const float phi = all.rows[i][2 + all.nd + 1];
            EXPECT_NEAR(all.rows[i][2], kept.rows[i][2], 1e-3 * top) << i;
            EXPECT_NEAR(phase_diff(phi, kept.rows[i][2 + kept.nd + 1]), 0.0, 2e-3) << i;
            // The ripples left between that distance and the shell weigh
            // little: the clean table's signal to 1 percent.
            EXPECT_NEAR(all.rows[i][2], clean.rows[i][2], 1e-2 * top) << i;
        }
    }
    // A table that ends before the series converges anywhere stops naming
    // the distance up to which it diverges, and writes nothing.
    ScratchDir dir;
    copy_in(dir.path(), DUNEV_EXAMPLE_DIR, "cu_phase.dat");
    copy_in(dir.path(), DUNEV_EXAMPLE_DIR, "cu_sigma0.dat");
    const std::string ripples = with_short_pairs(0.30);
    write(dir.path(), "gr.dat", ripples.substr(0, ripples.find("  1.5000")));
    const auto r = run_program(DUNEV_BIN, "dunev", dir.path(), dunev_deck("gr.dat", 0, 2, 2));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(" *** ERROR IN DUNEV: THE X2 TERM IS NOT VALID (THE SERIES OF THE PAIR DIVERGES) AT ANY "
                         "DISTANCE UP TO   1.48000002      A OF THE r,g(r) FILE gr.dat ***"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "TSTGR.DER"));
}

// The effective distance is the first maximum of the radial density from
// the first bin holding 1% of the highest: small values of 0.01 before
// 0.5 A (too close for the engine, left out) and the empty bins after them
// do not make it 0.5 A.  The independent computation walks the pairs of the
// file in double precision; the report's distances and the signal file's
// are the one found.
TEST(DunevRun, EffectiveDistanceFromTheBinsComputed) {
    std::string table;
    for (int i = 1; i < 100; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%8.4f %g\n", 0.02 * i, i <= 25 ? 0.01 : 0.0);
        table += line;
    }
    const std::string shell = read_file(example("cu_gr.dat"));
    std::string out;
    const Der d = run_dunev(table + shell, 0, 1, 1, &out);
    ASSERT_TRUE(d.ok);
    // The first maximum of 4 pi rho r^2 g(r) (rho = 1) from the first pair
    // holding 1% of the highest, the search ending at the first drop by more
    // than 1e-4 atoms per Angstrom.
    std::vector<std::pair<double, double>> pairs;
    std::istringstream in(table + shell);
    for (double r = 0, g = 0; in >> r >> g;) pairs.emplace_back(r, 4.0 * kPi * r * r * g);
    double top = 0;
    for (const auto& [r, p] : pairs) top = std::max(top, p);
    double a = -1, expect = 0;
    for (const auto& [r, p] : pairs) {
        if (a < 0 && p < 0.01 * top) continue;
        if (a >= 0 && (p - a < -1e-4 || p < 0.01 * top)) break;
        a = p;
        expect = r;
    }
    EXPECT_NEAR(expect, 2.56, 1e-6);
    EXPECT_NEAR(number_after(line_of(out, "  +++ EFFECTIVE DISTANCE = "), "DISTANCE ="), expect, 2e-6);
    EXPECT_EQ(line_of(out, "  +++ EFFECTIVE DISTANCE OF THE BINS COMPUTED = "), "");  // the same
    EXPECT_NEAR(number_after(line_of(out, " first maximum of r^2*g(r)"), "="), expect, 2e-6);
    EXPECT_NEAR(d.coords[0] * 0.529, expect, 2e-6);
    EXPECT_FLOAT_EQ(d.dist, 2.0f * d.coords[0]);
}

namespace {

// The example's g(r) after the ripples of an S(q) inversion,
// g = 0.01 sin(150 r) every 0.02 A from 0.30 A; from 1.0 A on their sign is
// turned, or made negative throughout.
enum class Ripple { Plain, Turned, Negative };
std::string rippled(Ripple kind) {
    std::string t;
    for (int i = 0; 0.30 + 0.02 * i < 1.995; ++i) {
        const double r = 0.30 + 0.02 * i;
        double g = 0.01 * std::sin(150.0 * r);
        if (r > 0.999 && kind == Ripple::Turned) g = -g;
        if (r > 0.999 && kind == Ripple::Negative) g = -std::fabs(g);
        char line[64];
        std::snprintf(line, sizeof line, "%8.4f %12.6e\n", r, g);
        t += line;
    }
    return t + read_file(example("cu_gr.dat"));
}

// The example deck with working mode `iw` and distance cutoff `rcut`.
std::string example_deck(int iw, const std::string& rcut = "6.0") {
    std::istringstream in(read_file(example("deck")));
    std::string d, line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (n == 4) line = std::to_string(iw);
        if (n == 5) line = rcut;
        d += line + "\n";
    }
    return d;
}

struct ExampleRun {
    int status = 0;
    std::string out;
    Der der;
    std::vector<double> f90;  // the weighted curve's values
};

// The example run in working mode iw on the g(r) text `gr`.
ExampleRun run_example(const std::string& gr, int iw, const std::string& rcut = "6.0",
                       std::vector<std::string>* left = nullptr) {
    ScratchDir dir;
    for (const char* f : {"cu_phase.dat", "cu_sigma0.dat"}) copy_in(dir.path(), DUNEV_EXAMPLE_DIR, f);
    write(dir.path(), "cu_gr.dat", gr);
    const auto r = run_program(DUNEV_BIN, "dunev", dir.path(), example_deck(iw, rcut));
    ExampleRun e{r.status, r.out, {}, {}};
    if (left) *left = radial_test::files_left(dir.path());
    if (r.status != 0) return e;
    e.der = read_der(dir.path() + "/CU_GR.DER");
    std::istringstream f90(read_file(dir.path() + "/fort.90"));
    bool in_curve = false;
    for (std::string line; std::getline(f90, line);) {
        if (line.find("JOIN") != std::string::npos) break;
        if (in_curve) {
            double k = 0, y = 0;
            std::istringstream(line) >> k >> y;
            e.f90.push_back(y);
        }
        if (line.find(" CASE ") != std::string::npos) in_curve = true;
    }
    return e;
}

}  // namespace

// The ripples of an S(q) inversion before the first shell, in working mode 1
// (the bins below 0.56 A beyond the engine, those up to about 1.7 A where
// the series diverges) and in working mode 2 with the sign turned from
// 1.0 A (the first bin mode 2 keeps holds a negative density): the
// effective distance stands for the signal (never a bin below 1% of the
// highest density, never one of zero or negative density), so the signal
// file's distance is the clean table's, its phase is unwrapped on the same
// branch, and the weighted curve is the clean table's to 1e-2 of its scale.
TEST(DunevRun, RipplesBeforeTheShellKeepTheShellsDistance) {
    for (const auto& [kind, iw] : {std::pair{Ripple::Plain, 1}, std::pair{Ripple::Turned, 2}}) {
        SCOPED_TRACE(iw);
        const ExampleRun clean = run_example(read_file(example("cu_gr.dat")), iw);
        const ExampleRun ripples = run_example(rippled(kind), iw);
        ASSERT_EQ(clean.status, 0) << clean.out;
        ASSERT_EQ(ripples.status, 0) << ripples.out;
        ASSERT_TRUE(clean.der.ok);
        ASSERT_TRUE(ripples.der.ok);
        EXPECT_NE(ripples.out.find(" A, THE SHORTEST DISTANCE COMPUTED, ARE LEFT OUT"), std::string::npos);
        EXPECT_NEAR(clean.der.coords[0] * 0.529, 2.56, 1e-5);
        EXPECT_NEAR(ripples.der.coords[0] * 0.529, clean.der.coords[0] * 0.529, 0.3);
        EXPECT_NEAR(number_after(line_of(ripples.out, " | R = "), "R = "), 2.56, 0.3);
        ASSERT_EQ(ripples.der.rows.size(), clean.der.rows.size());
        const int phi = 2 + clean.der.nd + 1;
        for (size_t i = 0; i < clean.der.rows.size(); ++i)
            EXPECT_NEAR(ripples.der.rows[i][phi], clean.der.rows[i][phi], 0.1) << "point " << i + 1;
        ASSERT_EQ(ripples.f90.size(), clean.f90.size());
        ASSERT_FALSE(clean.f90.empty());
        double scale = 0;
        for (double y : clean.f90) scale = std::max(scale, std::fabs(y));
        for (size_t i = 0; i < clean.f90.size(); ++i)
            EXPECT_NEAR(ripples.f90[i], clean.f90[i], 1e-2 * scale) << "fort.90 point " << i + 1;
    }
}

// Bins computed that hold no positive density (the cutoff before the shell,
// the ripples made negative from 1.0 A) have no distance that stands for
// their signal: the run stops saying so, before any output.
TEST(DunevRun, NoPositiveDensityComputedStops) {
    std::vector<std::string> left;
    const ExampleRun r = run_example(rippled(Ripple::Negative), 1, "1.99", &left);
    EXPECT_EQ(r.status, 1);
    const std::string line = line_of(r.out, "  *** ERROR IN DUNEV: NO BIN COMPUTED (");
    EXPECT_NE(line.find(" A) OF THE r,g(r) FILE cu_gr.dat HOLDS A POSITIVE RADIAL DENSITY: THERE IS NO "
                        "EFFECTIVE DISTANCE FOR THE SIGNAL FILE ***"),
              std::string::npos)
        << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    EXPECT_NEAR(number_after(line, "TO"), 1.98, 1e-5) << line;
    EXPECT_EQ(left, (std::vector<std::string>{"cu_gr.dat", "cu_phase.dat", "cu_sigma0.dat"}));
}

// An output name that cannot be a regular file (a folder, a FIFO, a link
// into a missing folder, a link to a folder), under any of the run's output
// names, stops the run before its first output, before any signal is
// computed: the results of an earlier run in the folder stay as they were,
// and the obstacle too.
TEST(DunevRun, OutputNameThatCannotBeAFileStopsBeforeAnyOutput) {
    const std::vector<std::string> outputs = {"CU_GR.DER", "CU_GR.PLO", "fort.90", "fort.91"};
    std::map<std::string, std::string> not_reached;
    for (const std::string& name : outputs) not_reached[name] = " signal number";
    korva_test::later_outputs_refused({.program = "dunev",
                                       .binary = DUNEV_BIN,
                                       .inputs = {DUNEV_EXAMPLE_DIR "/deck", DUNEV_EXAMPLE_DIR "/cu_phase.dat",
                                                  DUNEV_EXAMPLE_DIR "/cu_sigma0.dat", DUNEV_EXAMPLE_DIR "/cu_gr.dat"},
                                       .deck = "deck",
                                       .args = {},
                                       .outputs = outputs,
                                       .not_reached = not_reached});
}

// The deck on standard input named like an output (dunev < fort.90): the
// run stops before any work, and the folder holds the inputs and the deck,
// intact.
TEST(DunevRun, DeckNamedLikeAnOutputStopsBeforeAnyWork) {
    for (const char* name : {"TSTGR.DER", "TSTGR.PLO", "fort.90", "fort.91"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        const fs::path d(dir.path());
        copy_in(dir.path(), DUNEV_EXAMPLE_DIR, "cu_phase.dat");
        copy_in(dir.path(), DUNEV_EXAMPLE_DIR, "cu_sigma0.dat");
        copy_in(dir.path(), DUNEV_EXAMPLE_DIR, "cu_gr.dat");
        const std::string deck = dunev_deck("cu_gr.dat", 1);
        write(dir.path(), "deck.in", deck);
        ASSERT_EQ(::link((d / "deck.in").c_str(), (d / name).c_str()), 0);  // the deck file is also `name`
        const auto r = run_program(DUNEV_BIN, "dunev", dir.path(), deck);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(std::string(" !!! ERROR: THE OUTPUT FILE ") + name +
                             " IS THE DECK READ ON STANDARD INPUT: IT IS NOT OVERWRITTEN"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find(" -> INTEGRATED COORDINATION NUMBERS"), std::string::npos);
        const std::vector<std::string> left = radial_test::files_left(dir.path());
        std::vector<std::string> expect = {"cu_gr.dat", "cu_phase.dat", "cu_sigma0.dat", name};
        std::sort(expect.begin(), expect.end());
        EXPECT_EQ(left, expect);
        EXPECT_EQ(read_file((d / name).string()), deck);
    }
}
