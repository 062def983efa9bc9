// gnuplot output: the script scale, the fields, data-file text and labels
// in-process; then korva end to end with a stand-in gnuplot that records
// the live display's command stream, without any gnuplot, and the written
// scripts loaded by the real gnuplot on a dumb terminal.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

#include "common/parallel.h"
#include "common/testing/stand_in.h"
#include "signal/driver/gnuplot.h"
#include "signal/formats/sigfile.h"
#include "signal/driver/tests/helpers.h"

using namespace korva;
using namespace korva_test;

namespace {

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

bool starts(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

// ---------------------------------------------------------------- scale

struct ScaleCase {
    float y;
    int decades;
    float shift;
    int mf;
};

TEST(GnuplotScale, LeadingDigitRoundedTo125) {
    const ScaleCase cases[] = {
        // y = 0.1085: p = 0.1, n = 1.
        {0.1085f, 4, 0.1f, 1},
        // y = 0.0317: p = 0.01, n = 3 becomes 2; 0.99 / 0.02 = 49.5.
        {0.0317f, 5, 0.02f, 2},
        // n = 4 becomes 2 as well.
        {0.0451f, 5, 0.02f, 2},
        // n = 7 becomes 5; 0.99 / 5 below 1 gives one decimal.
        {7.3f, 5, 5.0f, 1},
        // y = 0.0012 with the g2 variant: p = 0.001, n = 1; 0.99/0.001 = 990.
        {0.0012f, 4, 0.001f, 3},
        // The smallest usable values of each variant.
        {1.2e-4f, 4, 1e-4f, 4},
        {1.2e-5f, 5, 1e-5f, 5},
        // Large values: the decimals never drop below 0.
        {2000.0f, 5, 2000.0f, 0},
    };
    for (const ScaleCase& c : cases) {
        const GpScale sc = gp_scale(c.y, c.decades);
        EXPECT_NEAR(sc.shift, c.shift, 1e-6f * c.shift) << c.y;
        EXPECT_EQ(sc.mf, c.mf) << c.y;
    }
}

TEST(GnuplotScale, DegenerateValuesFallBackToShiftOne) {
    // No curve, a zero curve, values below the variant's smallest step,
    // and values that are not numbers: shift 1, two decimals.
    for (float y : {0.0f, -1.0f, 5e-5f, 9.9e-5f, 9e-6f, 1e-30f, std::nanf(""), INFINITY}) {
        for (int d : {4, 5}) {
            if (d == 5 && y > 1e-5f && y < 1e-4f) continue;  // usable for the others
            const GpScale sc = gp_scale(y, d);
            EXPECT_EQ(sc.shift, 1.0f) << y << " " << d;
            EXPECT_EQ(sc.mf, 2) << y << " " << d;
        }
    }
}

// ---------------------------------------------------------------- fields

TEST(GnuplotFields, WidenedInsteadOfAsterisks) {
    EXPECT_EQ(gp_f(-0.35, 7, 4), "-0.3500");
    EXPECT_EQ(gp_f(0.3, 7, 4), " 0.3000");
    EXPECT_EQ(gp_f(-10.0, 7, 4), "-10.0000");
    EXPECT_EQ(gp_f(-69.0, 7, 4), "-69.0000");
    EXPECT_EQ(gp_f(5.6, 6, 3), " 5.600");
    EXPECT_EQ(gp_f(123.25, 6, 3), "123.250");
    EXPECT_EQ(gp_i(7, 2), " 7");
    EXPECT_EQ(gp_i(150, 2), "150");
    EXPECT_EQ(gp_i(10, 1), "10");
}

// Heights and offsets of a script: F7.4 while its shift is a multiple of
// 1e-4 (the field holds it to the digit), else E format, never 0.0000.
TEST(GnuplotFields, HeightsInFixedPointOnlyWhereTheShiftFits) {
    EXPECT_EQ(gp_height(-0.0002, 1e-4f), "-0.0002");
    EXPECT_EQ(gp_height(0.006, 0.02f), " 0.0060");
    EXPECT_EQ(gp_height(-3.0, 1.0f), "-3.0000");
    EXPECT_EQ(gp_height(2e-5, 2e-5f), "2.0000E-05");
    EXPECT_EQ(gp_height(-1.5e-4, 5e-5f), "-1.5000E-04");
    EXPECT_EQ(gp_height(6e-8, 2e-7f), "6.0000E-08");
}

// ---------------------------------------------------------------- data files

namespace {

struct Curves3 {
    std::array<float, NPI_> aki{};
    std::unique_ptr<std::array<std::array<float, NPI_>, NX_>> c =
        std::make_unique<std::array<std::array<float, NPI_>, NX_>>();
};

}  // namespace

TEST(GnuplotData, G2RowsStopBeforeTheFirstZeroCurve) {
    Curves3 d;
    d.aki = {};
    d.aki[0] = 1.0f;
    d.aki[1] = 1.05f;
    d.aki[2] = 1.1f;
    d.aki[3] = 12.5f;
    auto& c = *d.c;
    c[0][0] = 0.5f, c[1][0] = -0.25f, c[2][0] = 1.5e-3f;
    c[0][1] = 0.125f, c[1][1] = 0.0f, c[2][1] = 2.0f;   // X4 zero: X2 only
    c[0][2] = 0.0f, c[1][2] = 1.0f, c[2][2] = 1.0f;     // first zero: no row
    c[0][3] = -3.0f, c[1][3] = 4.0f, c[2][3] = 0.0f;    // X6 zero
    const int order[3] = {2, 4, 6};
    const std::string t = gp_data_text(2, 3, 4, d.aki, c.data(), order, nullptr);
    EXPECT_EQ(t,
              "# k(A**-1)      X2             X4             X6          \n"
              "  1.0000   0.5000000E+00 -0.2500000E+00  0.1500000E-02\n"
              "  1.0500   0.1250000E+00\n"
              " 12.5000  -0.3000000E+01  0.4000000E+01\n");
}

TEST(GnuplotData, G3RowsOnlyWhereTheFirstCurveIsNotZero) {
    Curves3 d;
    d.aki[0] = 2.0f;
    d.aki[1] = 2.05f;
    auto& c = *d.c;
    c[0][0] = 0.0f, c[1][0] = 0.5f;
    c[0][1] = 1.0f, c[1][1] = 0.0f;
    const int order[2] = {3, 5};
    const std::string t = gp_data_text(3, 2, 2, d.aki, c.data(), order, nullptr);
    EXPECT_EQ(t,
              "# k(A**-1)      X3             X5          \n"
              "  2.0500   0.1000000E+01  0.0000000E+00\n");
}

TEST(GnuplotData, SummaryHeaderAndLongRowsStayOnOneLine) {
    Curves3 d;
    d.aki[0] = 3.0f;
    auto& c = *d.c;
    int order[NX_], peak[NX_];
    for (int j = 0; j < 53; ++j) {
        c[j][0] = 0.001f * static_cast<float>(j + 1);
        order[j] = 2 + j % 3;
        peak[j] = j + 1;
    }
    const std::string t = gp_data_text(0, 53, 1, d.aki, c.data(), order, peak);
    const auto ls = lines_of(t);
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_EQ(ls[0].substr(0, 12 + 3 * 14),
              "# k(A**-1)   gam(2)_1      gam(3)_2      gam(4)_3     ");
    const std::string tail = " gam(3)_53      ";
    ASSERT_GT(ls[0].size(), tail.size());
    EXPECT_EQ(ls[0].substr(ls[0].size() - tail.size()), tail);
    // All 53 values on the row's own line after the k column: gnuplot
    // reads one line as one point.
    EXPECT_EQ(ls[1].size(), 9u + 53u * 15u);
    EXPECT_EQ(ls[1].substr(0, 24), "  3.0000   0.1000000E-02");
    EXPECT_EQ(ls[1].substr(ls[1].size() - 45), "  0.5100000E-01  0.5200000E-01  0.5300000E-01");
}

// ---------------------------------------------------------------- labels and commands

TEST(GnuplotText, PathLabelAndSummaryCommand) {
    EXPECT_EQ(gp_path_label(1, 2, {1, 2, 1}, 2.1f, 0.06f),
              "set label  1 \"$\\\\chi_{2}^{1-2-1}$\" at  2.100, 0.0600\n");
    EXPECT_EQ(gp_path_label(12, 3, {1, 2, 3, 1}, 9.6f, -0.535f),
              "set label 12 \"$\\\\chi_{3}^{1-2-3-1}$\" at  9.600,-0.5350\n");
    std::array<int, NAT_> ten{};
    for (int a = 0; a < NAT_; ++a) ten[a] = a % 2 ? 2 : 1;
    EXPECT_TRUE(
        contains(gp_path_label(3, 10, ten, 1.0f, 0.0f), "chi_{10}^{1-2-1-2-1-2-1-2-1-2-1}$"));
    // One curve: the first piece alone.
    EXPECT_EQ(gp_summary_command("ABCVQ.dat", 1, 0.2f), "pl 'ABCVQ.dat' u 1:2 w l lc 1");
    EXPECT_EQ(gp_summary_command("ABCVQ.dat", 3, 0.2f),
              "pl 'ABCVQ.dat' u 1:2 w l lc 1,\"\" u 1:($3-0.2000) w l lc 1,\"\" u 1:($4-0.4000) w "
              "l lc 1");
    // Forty curves at shift 1: every offset written in full.
    const std::string c40 = gp_summary_command("ABCVQ.dat", 40, 1.0f);
    EXPECT_EQ(c40.find('*'), std::string::npos);
    EXPECT_TRUE(contains(c40, ",\"\" u 1:($12-10.0000) w l lc 1"));
    EXPECT_TRUE(contains(c40, ",\"\" u 1:($41-39.0000) w l lc 1"));
    EXPECT_EQ(count_of(c40, ",\"\" u 1:($"), 39);
    // A name from input is single-quoted with its quotes doubled.
    EXPECT_EQ(gp_summary_command("a'bVQ.dat", 1, 1.0f), "pl 'a''bVQ.dat' u 1:2 w l lc 1");
}

TEST(GnuplotText, LiveDisplayStream) {
    auto s = std::make_unique<KorvaState>();
    s->clu = "ABC";
    // The output k mesh 1, 2, 3 (K_MIN 1, K_MAX 3, DK 1) on an energy mesh
    // whose k runs from 0.85 to 3.3.
    std::array<float, NER_> e{};
    for (int i = 0; i < 8; ++i) e[i] = 0.2f + 0.4f * static_cast<float>(i);
    capture_stdout([&] {
        s->km = build_kmesh<KorvaCfg>(KMeshCards{1.0f, 3.0f, 1.0f, 0.0f}, energy_points<KorvaCfg>(8, e));
    });
    ASSERT_EQ(s->km.npi(), 3);
    ASSERT_EQ(s->km.aki()[2], 3.0f);
    s->cv.nplot = 2;
    s->cv.xplot[0][1] = -0.37f;
    s->cv.xplot[1][1] = 0.5f;
    s->cv.ng[0] = 2;
    s->cv.npg[0] = 1;
    s->cv.ng[1] = 3;
    s->cv.npg[1] = 12;
    // Largest value of the first curve 0.37: p = 0.1, n = 3 -> 2, shift 0.2,
    // one decimal; labels at 0.7 * 3 and 0.3 shift above each zero line.
    const GpScale sc = gp_scale(0.37f, 5);
    EXPECT_EQ(gp_live_text(*s, sc),
              " set term x11 enhanced size 800,900\n"
              "set title 'undamped signals FILE: ABCVQ.dat'\n"
              " set border 31 lw 1.8\n"
              " set key off\n"
              " set xlabel 'k (\xE2\x84\xAB^{-1})'\n"
              " set ylabel '\xCF\x87(k)'\n"
              "set format y '%.1f'\n"
              "set label  1 \"{/Symbol g}^{(2)}_{ 1}\" at  2.100, 0.0600\n"
              "set label  2 \"{/Symbol g}^{(3)}_{12}\" at  2.100,-0.1400\n"
              " pl 'ABCVQ.dat' u 1:2 w l lc 1,\"\" u 1:($3-0.2000) w l lc 1\n");
    EXPECT_EQ(gp_live_argv(), (std::vector<std::string>{"gnuplot", "-p"}));
}

// ---------------------------------------------------------------- korva runs

namespace {

// Two g2 peaks with paths X2, X4, X6 and one g3 peak of the toy model.
std::string toy_deck() {
    return "toy_phase.dat\ntoy_sigma.dat\nTOY\n3 6\n10.0\n1\n"
           "2 1 2\n1.4 3.0 1 2 1 2\n1.7 6.0 1 2 1 2\n"
           "1 1 1\n2.5 2.5 60 1.0 1 1 1.0 1 2 2 1 2 2\n"
           "0 1 0\n0\n0.0 2 1e-7 180\n1\n1.0\n1.0 8.0 0.1\n0.0\n";
}

void write_toy(const Scratch& s) {
    const FileModel m = toy_model();
    s.write("toy_phase.dat", phase_file(m));
    s.write("toy_sigma.dat", sigma_file(m));
}

bool is_output_name(const std::string& n) {
    if (n.rfind("TOY", 0) != 0) return false;
    for (const char* ext : {".DER", ".der", ".PLO", ".dat", ".gnu"}) {
        const std::string e = ext;
        if (n.size() > e.size() && n.compare(n.size() - e.size(), e.size(), e) == 0) return true;
    }
    return false;
}

const char* const kGnuplotFiles[] = {"TOYG21.dat", "TOYG22.dat", "TOYG2n.gnu", "TOYG31.dat",
                                     "TOYG31.gnu", "TOYVQ.dat",  "TOYVQ.gnu"};

}  // namespace

// The cases without a live display read one korva run of the toy deck with
// no gnuplot on PATH, made once for the suite; the live display needs a run
// of its own.
class KorvaPlotFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        shared_ = new Scratch();
        write_toy(*shared_);
        run_ = new RunResult(run_korva(*shared_, toy_deck(), kNoGnuplotPath));
    }
    static void TearDownTestSuite() {
        delete run_;
        delete shared_;
        run_ = nullptr;
        shared_ = nullptr;
    }
    static Scratch* shared_;
    static RunResult* run_;
};
Scratch* KorvaPlotFiles::shared_ = nullptr;
RunResult* KorvaPlotFiles::run_ = nullptr;

TEST_F(KorvaPlotFiles, LiveDisplayThroughAPipeAndNothingElseLeft) {
    Scratch s;
    write_toy(s);
    const StandIn gp;
    const RunResult r = run_korva(s, toy_deck(), gp.path("/usr/bin:/bin"));
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    ASSERT_TRUE(gp.finished());
    EXPECT_EQ(gp.started(), 1);
    EXPECT_EQ(gp.args(), "-p\n");
    EXPECT_FALSE(contains(r.out, "gnuplot CANNOT BE STARTED"));

    // The stream: terminal, title, border, key, axis labels, format, one
    // label per summary curve, the plot command (also shown on stdout).
    const auto ls = lines_of(gp.input());
    ASSERT_EQ(ls.size(), 7u + 3u + 1u);
    EXPECT_EQ(ls[0], " set term x11 enhanced size 800,900");
    EXPECT_EQ(ls[1], "set title 'undamped signals FILE: TOYVQ.dat'");
    EXPECT_EQ(ls[2], " set border 31 lw 1.8");
    EXPECT_EQ(ls[3], " set key off");
    EXPECT_EQ(ls[4], " set xlabel 'k (\xE2\x84\xAB^{-1})'");
    EXPECT_EQ(ls[5], " set ylabel '\xCF\x87(k)'");
    EXPECT_TRUE(starts(ls[6], "set format y '%.")) << ls[6];
    EXPECT_TRUE(starts(ls[7], "set label  1 \"{/Symbol g}^{(2)}_{ 1}\" at ")) << ls[7];
    EXPECT_TRUE(starts(ls[8], "set label  2 \"{/Symbol g}^{(2)}_{ 2}\" at ")) << ls[8];
    EXPECT_TRUE(starts(ls[9], "set label  3 \"{/Symbol g}^{(3)}_{ 1}\" at ")) << ls[9];
    const std::string& cmd = ls[10];
    EXPECT_TRUE(starts(cmd, " pl 'TOYVQ.dat' u 1:2 w l lc 1,")) << cmd;
    EXPECT_EQ(count_of(cmd, ",\"\" u 1:($"), 2);
    EXPECT_TRUE(contains(r.out, "\n" + cmd + "\n"));
    EXPECT_NE(cmd.back(), ' ');

    // Only the inputs and the specified outputs are in the directory: no
    // named pipe, no scratch file.
    const std::set<std::string> inputs = {"toy_phase.dat", "toy_sigma.dat", "deck.in",
                                          "stdout.txt"};
    for (const auto& e : fs::directory_iterator(s.dir())) {
        const std::string n = e.path().filename().string();
        EXPECT_TRUE(inputs.count(n) || is_output_name(n)) << n;
        EXPECT_TRUE(e.is_regular_file()) << n;
    }
    EXPECT_FALSE(s.exists(".fifo"));
    EXPECT_FALSE(s.exists("fort.99"));
    for (const char* f : kGnuplotFiles) EXPECT_TRUE(s.exists(f)) << f;
}

TEST_F(KorvaPlotFiles, WithoutGnuplotOneWarningAndEveryFile) {
    const Scratch& s = *shared_;
    const RunResult& r = *run_;
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_EQ(count_of(r.out, "WARNING"), 1)
        << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_EQ(
        count_of(r.out, " *** WARNING IN KORVA: gnuplot CANNOT BE STARTED, NO LIVE DISPLAY\n"), 1);
    // The plot command is still shown, just before the warning.
    EXPECT_TRUE(contains(r.out, "\n pl 'TOYVQ.dat' u 1:2 w l lc 1,"));
    for (const char* f : kGnuplotFiles) EXPECT_TRUE(s.exists(f)) << f;
    EXPECT_FALSE(s.exists(".fifo"));
    EXPECT_FALSE(s.exists("fort.99"));
}

namespace {

double value_at(const std::string& text, size_t pos) { return std::stod(text.substr(pos)); }

// The points of curve `which` (1-based) of a TopDrawer file: k and value
// of each line between its TITLE/CASE lines and its JOIN.
std::vector<std::pair<double, double>> plo_curve(const std::string& text, int which) {
    std::vector<std::pair<double, double>> pts;
    int curve = 0;
    bool in = false;
    for (const std::string& l : lines_of(text)) {
        if (l.rfind(" CASE", 0) == 0 || l.rfind("CASE", 0) == 0) {
            if (l.find("VGVC") != std::string::npos || l.find("V VC") != std::string::npos) {
                ++curve;
                in = curve == which;
            }
            continue;
        }
        if (l.find("JOIN") != std::string::npos) {
            in = false;
            continue;
        }
        if (!in) continue;
        std::istringstream is(l);
        double k, v;
        if (is >> k >> v) pts.emplace_back(k, v);
    }
    return pts;
}

}  // namespace

TEST_F(KorvaPlotFiles, DataFilesAndScripts) {
    const Scratch& s = *shared_;
    const RunResult& r = *run_;
    ASSERT_EQ(r.status, 0);

    // Data rows: k as F8.4, a blank, then blank + E14.7 per value; the g2
    // file's columns hold the same curves as the peak's TopDrawer file.
    const std::string dat = slurp(s / "TOYG21.dat");
    const auto rows = lines_of(dat);
    ASSERT_GT(rows.size(), 10u);
    EXPECT_EQ(rows[0], "# k(A**-1)      X2             X4             X6          ");
    std::vector<std::vector<double>> cols(3);
    std::vector<double> ks;
    for (size_t i = 1; i < rows.size(); ++i) {
        const std::string& l = rows[i];
        ASSERT_EQ((l.size() - 9) % 15, 0u) << l;
        ASSERT_EQ(l[8], ' ') << l;
        ASSERT_EQ(l[3], '.') << l;  // F8.4 of k below 10
        const size_t nv = (l.size() - 9) / 15;
        ASSERT_EQ(nv, 3u) << l;  // the toy's three curves are nowhere exactly zero
        ks.push_back(value_at(l, 0));
        for (size_t v = 0; v < nv; ++v) {
            const std::string f = l.substr(9 + 15 * v, 15);
            ASSERT_EQ(f[0], ' ') << l;
            ASSERT_EQ(f.substr(3, 1), ".") << f;
            ASSERT_EQ(f[11], 'E') << f;
            cols[v].push_back(value_at(f, 0));
        }
    }
    const std::string plo = slurp(s / "TOYG21.PLO");
    for (int c = 0; c < 3; ++c) {
        const auto pts = plo_curve(plo, c + 1);
        ASSERT_EQ(pts.size(), ks.size()) << "curve " << c + 1;
        for (size_t i = 0; i < pts.size(); ++i) {
            EXPECT_NEAR(pts[i].first, ks[i], 5e-5);
            EXPECT_NEAR(pts[i].second, cols[c][i], 1e-6 * std::abs(pts[i].second) + 1e-12);
        }
    }

    // The g2 script: six labels numbered 1 to 6 over both peaks, the second
    // peak's first piece names its own data file; offsets 0 .. -5 shift.
    const std::string g2 = slurp(s / "TOYG2n.gnu");
    const auto gl = lines_of(g2);
    EXPECT_EQ(gl[3], "set title 'undamped signals FILE: TOYG2n.dat'");
    double shift = 0;
    for (const auto& l : gl)
        if (l.rfind("set ytics ", 0) == 0) shift = value_at(l, 10);
    ASSERT_GT(shift, 0);
    for (int j = 1; j <= 6; ++j)
        EXPECT_TRUE(contains(g2, "set label " + gp_i(j, 2) + " \"$\\\\chi_{" +
                                     std::to_string(2 * ((j - 1) % 3 + 1)) + "}^{"))
            << j;
    std::string want = "pl 'TOYG21.dat' u 1:2 w l lc 1";
    want += ",\"\" u 1:($3" + gp_f(-shift, 7, 4) + ") w l lc 1";
    want += ",\"\" u 1:($4" + gp_f(-2 * shift, 7, 4) + ") w l lc 1";
    want += ",'TOYG22.dat' u 1:($2" + gp_f(-3 * shift, 7, 4) + ") w l lc 1";
    want += ",\"\" u 1:($3" + gp_f(-4 * shift, 7, 4) + ") w l lc 1";
    want += ",\"\" u 1:($4" + gp_f(-5 * shift, 7, 4) + ") w l lc 1";
    EXPECT_TRUE(contains(g2, "\n" + want + "\n")) << g2;
    // Every script ends with the same tail around its own EPS name.
    for (const char* name : {"TOYG2n", "TOYG31", "TOYVQ"}) {
        const std::string t = slurp(s / (std::string(name) + ".gnu"));
        std::string eps = std::string(name) + ".eps";
        eps.resize(45, ' ');
        EXPECT_TRUE(
            contains(t,
                     "\n set output\n!echo \"\\documentclass[a4paper,12pt]{article}\" > fig.tex\n"
                     " !echo \"\\usepackage{graphicx}\" >> fig.tex\n"))
            << name;
        EXPECT_TRUE(contains(t, " !echo \"\\\\\\begin{document}\" >> fig.tex\n")) << name;
        EXPECT_TRUE(contains(t, " !echo \"\\input{vmk.tex}\"  >> fig.tex\n")) << name;
        EXPECT_TRUE(contains(t, "\n !mv fig.eps " + eps + "\n !rm fig.tex fig.aux fig.dvi fig.log\n"
                                " !rm vmk.tex vmk.eps\n"))
            << name;
        EXPECT_TRUE(
            starts(t, " set term epslatex\n set output 'vmk.tex'\n set size 1,2\nset title "))
            << name;
    }
    // The summary script has no ytics line; g2 and g3 scripts have one.
    EXPECT_FALSE(contains(slurp(s / "TOYVQ.gnu"), "set ytics"));
    EXPECT_TRUE(contains(slurp(s / "TOYG31.gnu"), "\nset ytics "));
}

// The k column of the data files is the output k mesh of the deck's cards
// (K_MIN 1, K_MAX 8, DK 0.1, offset 0) clipped to the k range of the toy's
// energy mesh (E = k^2 Rydberg for k of 0.6 to 2.4 inverse Bohr): from the
// first energy point's k, in steps of 0.1, up to the last energy point's k.
TEST_F(KorvaPlotFiles, KColumnIsTheDeckMeshOnTheEnergyRange) {
    const Scratch& s = *shared_;
    ASSERT_EQ(run_->status, 0);
    const FileModel m = toy_model();
    auto k_of = [](double bohr) { return std::sqrt(bohr * bohr * 0.263 * 13.605693); };
    const double kmin = k_of(m.kmin), kmax = k_of(m.kmax), dk = 0.1;
    const int npi = static_cast<int>(std::floor((kmax - kmin) / dk)) + 1;
    ASSERT_EQ(npi, 35);
    for (const char* name : {"TOYG21.dat", "TOYG22.dat", "TOYVQ.dat"}) {
        SCOPED_TRACE(name);
        const auto rows = lines_of(slurp(s / name));
        // The toy's curves are nowhere exactly zero: one row a mesh point.
        ASSERT_EQ(rows.size(), 1u + static_cast<size_t>(npi));
        for (int i = 0; i < npi; ++i)
            EXPECT_NEAR(value_at(rows[static_cast<size_t>(i) + 1], 0), kmin + i * dk, 6e-5) << i;
    }
}

namespace {

// Runs a program with argv in dir, standard output to /dev/null and
// standard error into errfile; returns the exit status.
int run_in(const fs::path& dir, const std::vector<std::string>& argv, const fs::path& errfile) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        const int err = ::open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        ::execv(a[0], a.data());
        ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Loads script `name` of folder `dir` in gnuplot: TeX is not installed, so
// the shell-escape lines are left out (never run) and the dumb terminal
// stands in for epslatex.  Returns gnuplot's exit status and what it said;
// `escapes` counts the lines left out.
int load_in_gnuplot(const char* gnuplot, const fs::path& dir, const std::string& name,
                    const Scratch& work, std::string& said, int& escapes) {
    std::string filtered;
    escapes = 0;
    for (const std::string& l : lines_of(slurp(dir / name))) {
        const size_t p = l.find_first_not_of(' ');
        if (p != std::string::npos && l[p] == '!') {
            ++escapes;
            continue;
        }
        if (l == " set term epslatex")
            filtered += "set term dumb\n";
        else if (l == " set output 'vmk.tex'")
            filtered += "set output '/dev/null'\n";
        else
            filtered += l + "\n";
    }
    work.write("f_" + name, filtered);
    const fs::path err = work / ("err_" + name);
    const int st = run_in(dir, {gnuplot, (work / ("f_" + name)).string()}, err);
    said = slurp(err);
    return st;
}

}  // namespace

TEST_F(KorvaPlotFiles, ScriptsLoadInGnuplot) {
    const char* gnuplot = "/usr/bin/gnuplot";
    if (::access(gnuplot, X_OK) != 0) GTEST_SKIP() << "no gnuplot";
    const Scratch& s = *shared_;
    const RunResult& r = *run_;
    ASSERT_EQ(r.status, 0);
    Scratch work;  // filtered scripts and gnuplot's messages live here
    for (const char* name : {"TOYG2n.gnu", "TOYG31.gnu", "TOYVQ.gnu"}) {
        std::string said;
        int escapes = 0;
        const int st = load_in_gnuplot(gnuplot, s.dir(), name, work, said, escapes);
        EXPECT_EQ(escapes, 14) << name;
        EXPECT_EQ(st, 0) << name << ": " << said;
        EXPECT_EQ(said, "") << name;
    }
    EXPECT_FALSE(s.exists("vmk.tex"));
}

// Weak peaks: the toy deck with every peak's degeneracy scaled from 1 down
// to 1e-7 (the curves scale with it).  Every script gnuplot loads without a
// word, however small the curves: no tic step or offset prints as zero.
TEST(KorvaPlotScale, ScriptsOfPeaksScaledFromOneTo1e7LoadInGnuplot) {
    const char* gnuplot = "/usr/bin/gnuplot";
    if (::access(gnuplot, X_OK) != 0) GTEST_SKIP() << "no gnuplot";
    for (const char* deg : {"1.0", "0.1", "1e-2", "3e-3", "1e-3", "3e-4", "1e-4", "1e-5", "1e-6",
                            "1e-7"}) {
        SCOPED_TRACE(deg);
        Scratch s;
        write_toy(s);
        std::string deck = toy_deck();
        for (const char* card : {"1.4 3.0 ", "1.7 6.0 ", "2.5 2.5 60 1.0 "}) {
            std::string c = card;
            const size_t at = deck.find(c);
            ASSERT_NE(at, std::string::npos);
            const size_t sp = c.rfind(' ', c.size() - 2);
            c.replace(sp + 1, c.size() - sp - 2, deg);
            deck.replace(at, std::string(card).size(), c);
        }
        const RunResult r = run_korva(s, deck, kNoGnuplotPath);
        ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
        Scratch work;
        for (const char* name : {"TOYG2n.gnu", "TOYG31.gnu", "TOYVQ.gnu"}) {
            std::string said;
            int escapes = 0;
            const int st = load_in_gnuplot(gnuplot, s.dir(), name, work, said, escapes);
            EXPECT_EQ(st, 0) << name << ": " << said;
            EXPECT_EQ(said, "") << name;
            EXPECT_EQ(slurp(s / name).find("0.0000)"), std::string::npos) << name;
        }
    }
}

// A g2 or g3 peak's data file formatted in pieces of the mesh (on the pool's
// threads, as the peak loop does) is the one-piece text, however many
// pieces: fewer than the rows, more than the rows, rows left out (g3) or
// cut short (g2) at a piece's edge.
TEST(GnuplotData, PeakDataInPiecesIsTheWholeText) {
    auto s = std::make_unique<KorvaState>();
    // About 37 output points, k = 2 to 3.8 in steps of 0.05, on an energy
    // mesh (Rydberg) whose k runs from about 1.3 to 4.5.
    std::array<float, NER_> e{};
    for (int i = 0; i < 40; ++i) e[i] = 0.5f + 0.14f * static_cast<float>(i);
    capture_stdout([&] {
        s->km = build_kmesh<KorvaCfg>(KMeshCards{2.0f, 3.8f, 0.05f, 0.0f}, energy_points<KorvaCfg>(40, e));
    });
    ASSERT_GE(s->km.npi(), 36);
    s->cv.nxplot = 5;
    for (int i = 0; i < s->km.npi(); ++i) {
        for (int c = 0; c < s->cv.nxplot; ++c)
            s->cv.xxplot[c][i] =
                (i % 6 == 0 && c == 0) ? 0.0f : std::sin(0.3f * static_cast<float>(i * (c + 1)));
    }
    for (int c = 0; c < s->cv.nxplot; ++c) s->pt.nx[c] = 3 + c;
    // A zero of the third curve cuts the g2 rows short there.
    for (int i = 3; i < s->km.npi(); i += 7) s->cv.xxplot[2][i] = 0.0f;
    set_parallel_threads(8);
    for (int kind : {2, 3}) {
        const std::string whole = gp_data_text(kind, s->cv.nxplot, s->km.npi(), s->km.aki(),
                                               s->cv.xxplot.data(), s->pt.nx.data(), nullptr);
        ASSERT_GT(lines_of(whole).size(), 20u);
        for (int count : {1, 2, 8, 36, 37, 50}) {
            const auto pieces = gp_data_pieces(*s, kind, count);
            std::vector<std::string> texts;
            format_texts(pieces, texts);
            std::string joined;
            for (std::size_t p = 0; p < pieces.size(); ++p) joined += texts[p];
            EXPECT_EQ(joined, whole) << "kind " << kind << ", " << count << " pieces";
        }
    }
    set_parallel_threads(0);
}

// A g3 peak without a curve to plot (working mode 1: no path curves) keeps
// its data file but gets no script: a plot command without data is one
// gnuplot refuses.  The other scripts are written as ever.
TEST(KorvaPlotScale, G3PeakWithoutCurvesGetsNoScript) {
    Scratch s;
    write_toy(s);
    std::string deck = toy_deck();
    deck.replace(deck.find("\n3 6\n"), 5, "\n1 6\n");
    const RunResult r = run_korva(s, deck, kNoGnuplotPath);
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_TRUE(s.exists("TOYG31.dat"));
    EXPECT_TRUE(s.exists("TOYG31.PLO"));
    EXPECT_FALSE(s.exists("TOYG31.gnu"));
    EXPECT_TRUE(s.exists("TOYVQ.gnu"));
}

// Working mode 2 (path terms only) with a first peak whose summary curve is
// 0 at every k: a g4 star peak (its total has no points), a g3 peak of one
// MPH 1 permutation, a g3 peak whose permutations are MPH 2 and 3 only, and
// a g2 peak of degeneracy 0 before one that has a signal.  The summary data
// file then holds its head alone: no summary script is written and no live
// display is started, with one line saying why.  Working mode 1 (no path
// curve in any g2 peak) writes no g2 script.  Every script that is written
// loads in the real gnuplot.
TEST(KorvaPlotScale, FirstPeakWithoutSummaryCurveGetsNoSummaryScriptAndEveryScriptLoads) {
    const char* gnuplot = "/usr/bin/gnuplot";
    const bool have_gnuplot = ::access(gnuplot, X_OK) == 0;
    const std::string head = "cu_phase.dat\ncu_sigma0.dat\nCUP\n";
    const std::string tail = "0\n0.001 2 1e-4 180\n2\n1.0\n2.0 12.0 0.1\n0.0\n";
    const std::string no_g2 = "0 1 0\n", no_g3 = "0 1 0\n", no_g4 = "0 1 0\n";
    const std::string star =
        "1 1 1\n'S' 2.5527 2.5527 60.0 2.5527 60.0 60.0 8.0 2\n"
        "1 1.0 1 2 2 2 1 2 3 4\n1 1.0 1 2 2 2 1 3 2 4\n";
    struct Case {
        const char* what;
        std::string deck;
        bool summary;                      // a summary script and live display
        std::vector<std::string> scripts;  // the scripts written
    };
    const Case cases[] = {
        {"a g4 star peak first", head + "2 6\n6.0\n1\n" + no_g2 + no_g3 + star + tail, false, {}},
        {"a g3 peak of one MPH 1 permutation",
         head + "2 6\n6.0\n1\n" + no_g2 +
             "1 1 1\n2.5527 2.5527 60.0 8.0 1 1 1.0 1 2 2 1 2 3\n" + no_g4 + tail,
         false, {"CUPG31.gnu"}},
        {"a g3 peak of MPH 2 and 3 only",
         head + "2 6\n6.0\n1\n" + no_g2 +
             "1 1 1\n2.5527 2.5527 60.0 8.0 2 2 1.0 2 1 2 1 2 3\n3 1.0 2 2 1 1 2 3\n4.0\n" +
             no_g4 + tail,
         false, {"CUPG31.gnu"}},
        {"a g2 peak of degeneracy 0 first",
         head + "2 6\n6.0\n1\n2 1 2\n2.5527 0.0 1 2 1 2\n3.6100 6.0 1 2 1 2\n" + no_g3 +
             no_g4 + tail,
         false, {"CUPG2n.gnu"}},
        {"working mode 1: no path curves",
         head + "1 6\n6.0\n1\n2 1 2\n2.5527 12.0 1 2 1 2\n3.6100 6.0 1 2 1 2\n" + no_g3 +
             no_g4 + tail,
         true, {"CUPVQ.gnu"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        for (const char* f : {"cu_phase.dat", "cu_sigma0.dat"})
            fs::copy_file(fs::path(KORVA_EXAMPLE_DIR) / f, s / f);
        const StandIn gp;
        const RunResult r = run_korva(s, c.deck, gp.path("/usr/bin:/bin"));
        ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
        EXPECT_TRUE(s.exists("CUPVQ.dat"));
        EXPECT_TRUE(s.exists("CUPVQ.PLO"));
        if (c.summary) {
            EXPECT_TRUE(gp.finished());
            EXPECT_EQ(gp.started(), 1);
        } else {
            EXPECT_EQ(gp.started(), 0);
            EXPECT_EQ(lines_of(slurp(s / "CUPVQ.dat")).size(), 1u);
            EXPECT_EQ(count_of(r.out, " *** WARNING IN KORVA: NO SUMMARY CURVE TO PLOT (THE FIRST "
                                      "PEAK'S SIGNAL IS 0 AT EVERY k): NO LIVE DISPLAY, NO "
                                      "CUPVQ.gnu\n"),
                      1);
            EXPECT_FALSE(contains(r.out, " pl 'CUPVQ.dat'"));
        }
        std::set<std::string> written;
        for (const auto& e : fs::directory_iterator(s.dir()))
            if (e.path().extension() == ".gnu") written.insert(e.path().filename().string());
        EXPECT_EQ(written, std::set<std::string>(c.scripts.begin(), c.scripts.end()));
        if (!have_gnuplot) {
            std::printf("no gnuplot at %s: the scripts are not loaded\n", gnuplot);
            continue;
        }
        Scratch work;
        for (const std::string& name : written) {
            std::string said;
            int escapes = 0;
            const int st = load_in_gnuplot(gnuplot, s.dir(), name, work, said, escapes);
            EXPECT_EQ(st, 0) << name << ": " << said;
            EXPECT_FALSE(contains(said, "invalid")) << name << ": " << said;
        }
    }
}
