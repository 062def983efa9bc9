// Output files of TAMREL's final call: the Fourier transform against an
// independent integral, the writers' line formats, golden files of a small
// two-edge run (every naming rule), the scripts in the real gnuplot, and
// the live-display stream recorded by a stand-in gnuplot.
#include <gsl/gsl_integration.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fit/fitmodel/fourier.h"
#include "common/testing/korva_test.h"
#include "common/testing/stand_in.h"
#include "fit/tamrel/outfiles.h"
#include "fit/fitmodel/plotfiles.h"
#include "fit/tests/final_state.h"

namespace fs = std::filesystem;
using namespace korva;
using namespace korva::fit;
using korva::tamrel::FinalCall;
using korva::tamrel::OutFiles;
using korva::tamrel::St;

namespace {

using korva_test::slurp;

using korva_test::lines_of;

using korva_test::ScratchDir;

// The names of the files in `dir`.
std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> s;
    for (auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
}

// Runs gnuplot on `script` in `dir` (empty standard input); its exit status
// and everything it wrote.
korva_test::RunResult gnuplot(const std::string& script, const fs::path& dir) {
    return korva_test::run_program(korva_test::on_path("gnuplot"), "gnuplot", dir.string(), "", {script});
}

// ------------------------------------------------------------ transform
TEST(Fourier, WindowValues) {
    const double e = std::exp(-1.5 * 1.5 / static_cast<double>(0.4f));
    EXPECT_NEAR(ft_window(3.0, 3, 12), e, 1e-15);
    EXPECT_DOUBLE_EQ(ft_window(4.5, 3, 12), 1.0);
    EXPECT_DOUBLE_EQ(ft_window(10.5, 3, 12), 1.0);
    EXPECT_NEAR(ft_window(12.0, 3, 12), e, 1e-15);
    EXPECT_EQ(ft_window(2.99, 3, 12), 0.0);
    EXPECT_EQ(ft_window(12.01, 3, 12), 0.0);
    // A window narrower than 3: the upper taper wins where both apply.
    EXPECT_NEAR(ft_window(3.8, 3, 4), std::exp(-(3.8 - 2.5) * (3.8 - 2.5) / static_cast<double>(0.4f)), 1e-15);
}

struct Chi {
    double R0, s2;
    double operator()(double k) const { return std::sin(2 * k * R0) * std::exp(-2 * s2 * k * k); }
};

struct QuadArg {
    Chi chi;
    double n, R, kmin, kmax;
    bool imag;
};

double integrand(double k, void* p) {
    auto* q = static_cast<QuadArg*>(p);
    const double v = q->chi(k) * std::pow(k, q->n) * ft_window(k, q->kmin, q->kmax);
    return v * (q->imag ? std::sin(2 * q->R * k) : std::cos(2 * q->R * k));
}

TEST(Fourier, PeakAtR0AndModulusMatchesQuadrature) {
    const Chi chi{2.45, 0.006};
    const double dk = 0.01, kmin = 3, kmax = 14, n = 2;
    std::vector<double> k, y;
    for (int j = 0; j < 1700; ++j) {
        k.push_back(0.02 + j * dk);
        y.push_back(chi(k.back()));
    }
    FtResult r;
    fourier_transform<double>(2, static_cast<int>(k.size()), k.data(), y.data(), kmin, kmax, n, 12.0, 300, r);
    ASSERT_EQ(r.mod.size(), 301u);
    EXPECT_DOUBLE_EQ(r.rr[300], 12.0);
    EXPECT_NEAR(r.rr[1], 0.04, 1e-15);
    int mbest = 0;
    for (int m = 0; m <= 300; ++m)
        if (r.mod[m] > r.mod[mbest]) mbest = m;
    EXPECT_LE(std::fabs(r.rr[mbest] - chi.R0), 0.04) << r.rr[mbest];

    gsl_integration_workspace* w = gsl_integration_workspace_alloc(2000);
    for (int m : {0, 30, 55, mbest, 70, 120}) {
        double res[2];
        for (int part = 0; part < 2; ++part) {
            QuadArg q{chi, n, r.rr[m], kmin, kmax, part == 1};
            gsl_function F{&integrand, &q};
            double err;
            gsl_integration_qag(&F, kmin, kmax, 1e-10, 1e-10, 2000, GSL_INTEG_GAUSS61, w, &res[part], &err);
        }
        const double mod = std::hypot(res[0], res[1]);
        // The transform is a rectangle sum on a 0.01 mesh: agreement to a
        // small fraction of the peak.
        EXPECT_NEAR(r.mod[m], mod, 2e-3 * r.mod[mbest]) << "R = " << r.rr[m];
        EXPECT_NEAR(r.re[m], res[0], 2e-3 * r.mod[mbest]);
        EXPECT_NEAR(r.im[m], res[1], 2e-3 * r.mod[mbest]);
    }
    gsl_integration_workspace_free(w);
}

TEST(Fourier, RecurrenceEqualsDirectSums) {
    // A non-uniform mesh: the recurrence must match sin/cos sums term by term.
    std::vector<double> k, y;
    for (int j = 0; j < 800; ++j) {
        k.push_back(1.0 + 0.013 * j + 0.004 * std::sin(j));
        y.push_back(std::cos(3.1 * k.back()) / (1 + k.back()));
    }
    FtResult r;
    fourier_transform<double>(1, 800, k.data(), y.data(), 2.0, 10.0, 3.0, 12.0, 300, r);
    for (int m = 0; m <= 300; m += 7) {
        double re = 0, im = 0;
        for (int j = 0; j < 800; ++j) {
            const double step = j > 0 ? k[j] - k[j - 1] : k[1] - k[0];
            const double c = y[j] * std::pow(k[j], 3.0) * ft_window(k[j], 2, 10) * step;
            re += c * std::cos(2 * r.rr[m] * k[j]);
            im += c * std::sin(2 * r.rr[m] * k[j]);
        }
        EXPECT_NEAR(r.re[m], re, 1e-11 * (1 + std::fabs(re)));
        EXPECT_NEAR(r.im[m], im, 1e-11 * (1 + std::fabs(im)));
    }
    // The single-precision edition agrees within float rounding.
    std::vector<float> kf(k.begin(), k.end()), yf(y.begin(), y.end());
    FtResult rf;
    fourier_transform<float>(1, 800, kf.data(), yf.data(), 2.0, 10.0, 3.0, 12.0, 300, rf);
    double peak = 0;
    for (double v : r.mod) peak = std::max(peak, v);
    for (int m = 0; m <= 300; ++m) EXPECT_NEAR(rf.mod[m], r.mod[m], 1e-4 * peak);
}

TEST(Fourier, EmptyRangeAndZeroCurve) {
    std::vector<double> k = {1, 2, 3}, y = {0, 0, 0};
    FtResult r;
    fourier_transform<double>(3, 2, k.data(), y.data(), 0, 10, 1, 12, 300, r);
    for (double v : r.mod) EXPECT_EQ(v, 0.0);
}

// ------------------------------------------------------------ writers
TEST(PlotFiles, TableAndNameFields) {
    ScratchDir t;
    {
        OutFile f = open_silent("tab.dat");
        outgraph_gnu<TamrelEd>(f, {"short"}, {{1, 2, 3, 4, 11103.5, -0.0123456, 7, 0}});
    }
    auto l = lines_of(slurp("tab.dat"));
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], "# short" + std::string(105, ' '));
    // Eight fields 13 wide; a value that fills its field is set off by a blank.
    EXPECT_EQ(l[1], "     1.0000000    2.0000000    3.0000000    4.0000000 11103.5000000   -0.0123456    7.0000000"
                    "    0.0000000");
    EXPECT_EQ(filetexname("my_data_x.dat more"), "my\\_data\\_x.dat");
    EXPECT_EQ(fnum(0.5, 5, 3), "0.500");
    EXPECT_EQ(fnum(12.5, 5, 3), "12.500");
    EXPECT_EQ(fmin(9.4, 1), "9.4");
    EXPECT_EQ(fmin(10.4, 1), "10.4");
    EXPECT_EQ(table_row(std::vector<double>(33, 1.0), 10, 6, 11, 7, 31, 30).find('\n'), 10u + 30 * 11);
}

// The one name escaper and the title and field helpers every plot writer
// shares: a LaTeX label stops at the first blank, '_' becomes "\_", a
// single-quoted label doubles its quotes, and a length limit never cuts an
// escape in half; a TopDrawer title stops at a double quote.
TEST(PlotFiles, NameEscapesOfLabelsAndTitles) {
    struct Case {
        std::string name;
        std::size_t limit;
        bool quotes;
        std::string want;
    };
    const std::string n79(79, 'a');
    const Case cases[] = {
        {"it's_x.dat tail", std::string::npos, false, "it's\\_x.dat"},
        {"it's_x.dat tail", std::string::npos, true, "it''s\\_x.dat"},
        {n79 + "_b", 80, true, n79},
        {n79 + "'b", 80, true, n79},
        {n79 + "b_", 80, true, n79 + "b"},
        {std::string(100, 'c'), 80, true, std::string(80, 'c')},
    };
    for (const Case& c : cases) EXPECT_EQ(filetexname(c.name, c.limit, c.quotes), c.want) << c.name;
    EXPECT_EQ(title_name("ab\"cd"), "ab");
    EXPECT_EQ(title_name("plain"), "plain");
    EXPECT_EQ(field70("ab"), "ab" + std::string(68, ' '));
    EXPECT_EQ(field70(std::string(75, 'x')), std::string(70, 'x'));
}

TEST(PlotFiles, FouplotZeroCurveOneEdge) {
    ScratchDir t;
    std::vector<double> k(50), y(50, 0.0);
    for (int i = 0; i < 50; ++i) k[i] = 2 + 0.2 * i;
    OutFile top = open_silent("f.top");
    FouArgs<TamrelEd> a;
    a.first = 2;
    a.last = 50;
    a.kcol = k.data();
    a.curve = y.data();
    a.kmin = 3;
    a.kmax = 12;
    a.n = 2;
    a.fname = "x.dat";
    a.top = &top;
    FouKept kept;
    FtResult r;
    int ncall = 0;
    fouplot<TamrelEd>(ncall, a, kept, r);
    top.close();
    auto l = lines_of(slurp("f.top"));
    ASSERT_GE(l.size(), 24u);
    EXPECT_EQ(l[0], " SET MODE VECTOR");
    EXPECT_EQ(l[4], " SET LABELS OFF BOTTOM ON LEFT ON");
    EXPECT_EQ(l[7], " TITLE BOTTOM  'R (4A503O11)'");
    EXPECT_EQ(l[9], " TITLE .7 3.5 ANGLE 90 SIZE 2.0  \"Fourier Transform       \"");
    EXPECT_EQ(l[11], " SET LIMITS X 0 10.0 ");
    EXPECT_EQ(l[12], " TITLE 2.0 9.2 SIZE 3 \"x.dat" + std::string(40, ' ') + "\"");
    EXPECT_EQ(l[13], " TITLE 5.8 8 SIZE 1.7 \"FT k-window: \"");
    EXPECT_EQ(l[14], " TITLE 5.8 7.6 SIZE 1.7 \" 3.0-12.0 k**2.0\"");
    EXPECT_EQ(l[15], " SET COLOR BLUE");
    EXPECT_EQ(l[16], " 0.000  0.00000");
    EXPECT_EQ(l[17], " 0.000  0.00000");
    EXPECT_EQ(l[18], " JOIN");
    EXPECT_EQ(ncall, 1);
}

// ------------------------------------------------------------ a small run
using RunState = korva_test::FinalRun<TamrelEd>;
using korva_test::build;

// A stand-in gnuplot first on PATH while the run goes on in this process.
struct GnuplotOnPath {
    korva_test::StandIn gp;
    std::string oldpath = std::getenv("PATH") ? std::getenv("PATH") : "";
    GnuplotOnPath() { setenv("PATH", gp.path(oldpath).c_str(), 1); }
    ~GnuplotOnPath() { setenv("PATH", oldpath.c_str(), 1); }
};

// Both halves of the final call; returns what they print.  The TopDrawer
// files stay open for a later final call (it goes on after "NEW PLOT"), so
// what they hold so far is flushed here, as the end of the run would: the
// tests read every file as a user finds it after the run.
std::string run_all(RunState& r, OutFiles& o) {
    const std::string out = korva_test::capture_stdout([&] {
        o.before_peaks(*r.st, r.fc);
        o.after_peaks(*r.st, r.fc);
    });
    for (const korva::OutFile* f : {&o.pf, &o.pe, &o.pt, &o.fgt, &o.px, &o.mfp, &o.pa})
        if (f->is_open()) std::fflush(f->get());
    return out;
}

// The two-edge run of one data file in a scratch directory, its live windows
// going to the stand-in gnuplot.
struct TwoEdgeLiveRun {
    ScratchDir t;
    GnuplotOnPath live;
    RunState r;
    OutFiles o;
    std::string out;
    TwoEdgeLiveRun() {
        build(r, 2, 1);
        o.live.pause = 0;
        o.live.wait_for_exit = true;
        out = run_all(r, o);
    }
};

fs::path golden_dir() { return fs::path(KORVA_GOLDEN_DIR); }

// Compares every file of dir with the golden copy (or writes the copies
// when KORVA_UPDATE_GOLDEN is set).
void compare_golden(const fs::path& dir, const std::string& set, const std::set<std::string>& skip) {
    const fs::path g = golden_dir() / set;
    const bool update = std::getenv("KORVA_UPDATE_GOLDEN") != nullptr;
    if (update) fs::create_directories(g);
    std::set<std::string> have;
    for (auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (skip.count(n) || e.is_directory()) continue;
        have.insert(n);
        if (update) {
            fs::copy_file(e.path(), g / n, fs::copy_options::overwrite_existing);
            continue;
        }
        ASSERT_TRUE(fs::exists(g / n)) << "unexpected file " << n;
        const auto a = lines_of(slurp(e.path())), b = lines_of(slurp(g / n));
        ASSERT_EQ(a.size(), b.size()) << n;
        for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << n << " line " << i + 1;
    }
    if (update) return;
    for (auto& e : fs::directory_iterator(g)) EXPECT_TRUE(have.count(e.path().filename().string()))
        << "missing " << e.path().filename();
}

TEST(OutFiles, TwoEdgesOneDataFileGolden) {
    TwoEdgeLiveRun run;
    const ScratchDir& t = run.t;
    const korva_test::StandIn& gp = run.live.gp;
    const std::string& out = run.out;
    const std::set<std::string> expect = {
        "pft_x.top",  "fo1t_x.dat", "fo2t_x.dat", "ex1t_x.dat", "ex2t_x.dat", "pet_x.top",  "ptt_x.top",
        "fgt_x.top",  "pxt_x.top",  "mft_x.top",  "pat_x.top",  "ab1t_x.dat", "ab2t_x.dat", "de1t_x.dat",
        "pa1t_x.gnu", "pa2t_x.gnu", "mt1t_x.dat", "mt2t_x.dat", "mx1t_x.dat", "mx2t_x.dat", "ptt_x.gnu",
        "pxt_x.gnu",  "fg1t_x.dat", "fg2t_x.dat", "fgt_x.gnu",  "fx1t_x.dat", "fx2t_x.dat", "fxt_x.gnu"};
    // Nothing else is left in the working directory (no pipe, no scratch file).
    EXPECT_EQ(files_in(t.path()), expect);
    EXPECT_NE(out.find("  >>> CALCULATING AND WRITING FOURIER TRANSFORM ON FILE: pft_x.top"), std::string::npos);
    EXPECT_NE(out.find("  >>> NO derivative calculated for edge n. 2 ... no output der FILE produced"),
              std::string::npos);
    // Four live windows: two absorption windows and two EXAFS windows.
    ASSERT_TRUE(gp.finished(4));
    EXPECT_EQ(gp.started(), 4);
    const std::string record = gp.record();
    const auto live = lines_of(record);
    int windows = 0;
    for (auto& l : live) windows += l == "=== gnuplot -p";
    EXPECT_EQ(windows, 4);
    // The data-file name reaches gnuplot only inside single quotes.
    bool label39 = false;
    for (auto& l : live)
        if (l.rfind("set label 39", 0) == 0) {
            label39 = true;
            EXPECT_TRUE(l.find("'ge\\_k''x`id`.dat'") != std::string::npos ||
                        l.find("'ge_k''x`id`.dat ") != std::string::npos)
                << l;
            EXPECT_EQ(l.find("\"ge"), std::string::npos) << l;
        }
    EXPECT_TRUE(label39);
    compare_golden(t.path(), "two_edges", {});
    if (!std::getenv("KORVA_UPDATE_GOLDEN")) {
        const auto g = lines_of(slurp(golden_dir() / "live_two_edges.txt"));
        EXPECT_EQ(live, g);
    } else {
        std::ofstream(golden_dir() / "live_two_edges.txt", std::ios::binary) << record;
    }
}

TEST(OutFiles, SpecificLinesOfTheTwoEdgeRun) {
    ScratchDir t;
    RunState r;
    build(r, 2, 1);
    OutFiles o;
    o.live.argv = {"/nonexistent/gnuplot"};
    const std::string out = run_all(r, o);
    // Without gnuplot: one warning for the run, and no pause.
    size_t n = 0, p = 0;
    while ((p = out.find("gnuplot could not be started", p)) != std::string::npos) ++n, ++p;
    EXPECT_EQ(n, 1u);
    auto fou = lines_of(slurp("fo1t_x.dat"));
    ASSERT_EQ(fou.size(), 304u);
    EXPECT_EQ(fou[0].substr(0, 37), "#   date:   5/ 3/2024  R = .12345E-02");
    EXPECT_EQ(fou[0].size(), 112u);
    EXPECT_EQ(fou[2].substr(0, 33), "#   FT window:  3.0-10.0 k**2.0  ");
    EXPECT_EQ(fou[4].substr(0, 15), "     0.0000000 ");
    EXPECT_EQ(fou[303].substr(0, 15), "    11.9600000 ");
    auto ab = lines_of(slurp("ab2t_x.dat"));
    EXPECT_EQ(ab[0], "#  Date:   5/ 3/2024  R = .12345E-02");
    EXPECT_EQ(ab[2], "#  Edge Energy EE=  9800.00 Jump =   0.5000");
    EXPECT_EQ(ab[4], "#  E0T (fit)= 9805.00 Difference ET-EE=   5.000 S02=  0.9000");
    EXPECT_EQ(ab.size(), 7u + 120u);
    auto de = lines_of(slurp("de1t_x.dat"));
    EXPECT_EQ(de[1], "# Edge energy EE(1)= 9300.000");
    EXPECT_EQ(de[4], "# Energy (1) Deriv. (1)");
    EXPECT_EQ(de.size(), 5u + 5u);  // the zero derivative is left out
    auto mt2 = lines_of(slurp("mt2t_x.dat"));
    EXPECT_EQ(mt2[3], "# multi-edge refinement: 3 gamma FT signals reported from col 4 ordered from edge n. 1 to the "
                      "edge n.  2 (continuation of previous edges first)");
    EXPECT_EQ(mt2[4], "# k(A**-1)  chi_expt   chi_theo    gam(2) 1   gam(2) 2   eta(3) 1   gam(2) 1   gam(2) 2   "
                      "eta(3) 1");
    auto mt1 = lines_of(slurp("mt1t_x.dat"));
    EXPECT_EQ(mt1[mt1.size() - 1], "");
    EXPECT_EQ(mt1[mt1.size() - 2], "");
    auto mx1 = lines_of(slurp("mx1t_x.dat"));
    EXPECT_EQ(mx1[4], "# k(A**-1)  chi_expt   chi_theo   gam(2)- 1  gam(3)- 1  gam(2)- 2  gam_L2- 1");
    auto fx2 = lines_of(slurp("fx2t_x.dat"));
    EXPECT_EQ(fx2[5], "#   R(Ang)    FT_expt    FT_theo    FT_res   FTgam(2)-2 FTgam_L2-1");
    auto pt = lines_of(slurp("ptt_x.gnu"));
    EXPECT_EQ(pt[2], " set multiplot");
    EXPECT_EQ(pt[3], "set size  0.5,1");
    auto pe = lines_of(slurp("pet_x.top"));
    EXPECT_EQ(pe[6], "TITLE .5 2. SIZE 3 ANGLE 90 'EXAFS AND RESIDUAL (*kF02.01E)'");
    auto tail = lines_of(slurp("pa1t_x.gnu"));
    EXPECT_EQ(tail[tail.size() - 3], "!mv fig.eps pa1t_x.eps");
    EXPECT_EQ(tail[tail.size() - 14], "!echo \"\\documentclass[a4paper,10pt]{article}\" > fig.tex");
    // A second final call: the TopDrawer files go on after "NEW PLOT".
    run_all(r, o);
    for (const char* f : {"pft_x.top", "pet_x.top", "ptt_x.top", "fgt_x.top", "pxt_x.top", "mft_x.top", "pat_x.top"}) {
        size_t np = 0;
        for (auto& l : lines_of(slurp(f))) np += l == " NEW PLOT";
        EXPECT_GE(np, 1u) << f;
    }
}

TEST(OutFiles, OneEdgeAndTwoFilesNames) {
    {
        ScratchDir t;
        RunState r;
        build(r, 1, 1, "plain.dat");
        OutFiles o;
        o.live.argv = {"/nonexistent/gnuplot"};
        run_all(r, o);
        const std::set<std::string> expect = {
            "pft_x.top", "fout_x.dat", "exat_x.dat", "pet_x.top", "ptt_x.top", "fgt_x.top", "pxt_x.top",
            "mft_x.top", "pat_x.top",  "abst_x.dat", "dert_x.dat", "pabt_x.gnu", "mtt_x.dat", "mxt_x.dat",
            "ptt_x.gnu", "pxt_x.gnu",  "fgt_x.dat", "fgt_x.gnu",  "fxt_x.dat",  "fxt_x.gnu"};
        EXPECT_EQ(files_in(t.path()), expect);
        compare_golden(t.path(), "one_edge", {});
    }
    {
        ScratchDir t;
        RunState r;
        build(r, 2, 2);
        OutFiles o;
        o.live.argv = {"/nonexistent/gnuplot"};
        run_all(r, o);
        auto a1 = lines_of(slurp("ab1t_x.dat")), a2 = lines_of(slurp("ab2t_x.dat"));
        EXPECT_EQ(a1.size(), 7u + 78u);
        EXPECT_EQ(a2.size(), 7u + 42u);
        EXPECT_EQ(a2[1].substr(0, 29), "#  Data file: second_file.dat");
    }
}

TEST(OutFiles, FourierNoGivesHeadersOnly) {
    ScratchDir t;
    RunState r;
    build(r, 1, 1, "plain.dat");
    r.st->ch1.fourier = 'N';
    r.st->setup.flag_gra = 'G';
    OutFiles o;
    o.live.argv = {"/nonexistent/gnuplot"};
    const std::string out = run_all(r, o);
    EXPECT_FALSE(fs::exists("pft_x.top"));
    EXPECT_FALSE(fs::exists("fout_x.dat"));
    auto fg = lines_of(slurp("fgt_x.dat"));
    EXPECT_EQ(fg.size(), 6u);  // header and column lines, no rows
    EXPECT_NE(out.find("adopted shift between FT signals =   0.50000 1"), std::string::npos) << out;
}

// The scripts load in the real gnuplot with a dumb terminal (the LaTeX shell
// lines are left out when TeX is not installed).
TEST(OutFiles, ScriptsLoadInGnuplot) {
    if (korva_test::on_path("gnuplot").empty()) GTEST_SKIP() << "no gnuplot on PATH";
    const bool tex = !korva_test::on_path("latex").empty();
    TwoEdgeLiveRun run;
    const ScratchDir& t = run.t;
    const korva_test::StandIn& gp = run.live.gp;
    setenv("PATH", run.live.oldpath.c_str(), 1);
    ASSERT_TRUE(gp.finished(4));
    std::vector<std::string> scripts;
    for (auto& e : fs::directory_iterator(t.path()))
        if (e.path().extension() == ".gnu") scripts.push_back(e.path().filename().string());
    ASSERT_EQ(scripts.size(), 6u);
    for (const std::string& s : scripts) {
        std::ofstream d("dumb_" + s);
        for (const std::string& l : lines_of(slurp(s))) {
            if (l == " set term epslatex") d << "set term dumb\n";
            else if (l == " set output 'pfit.tex'") d << "set output 'dumb.txt'\n";
            else if (!tex && l.find('!') != std::string::npos && l.find_first_not_of(' ') == l.find('!'))
                continue;
            else d << l << "\n";
        }
        d.close();
        const korva_test::RunResult gp_run = gnuplot("dumb_" + s, t.path());
        const std::string& log = gp_run.out;
        EXPECT_EQ(gp_run.status, 0) << s << ":\n" << log;
        EXPECT_EQ(log.find("rror"), std::string::npos) << s << ":\n" << log;
    }
    // The live stream runs as well, with the window terminal swapped.
    std::ofstream d("dumb_live.gp");
    for (const std::string& l : lines_of(gp.record())) {
        if (l.rfind("===", 0) == 0) d << "reset\nunset multiplot\n";
        else if (l.find("set term x11") != std::string::npos) d << "set term dumb\nset output 'live.txt'\n";
        else d << l << "\n";
    }
    d.close();
    const korva_test::RunResult live_run = gnuplot("dumb_live.gp", t.path());
    const std::string& log = live_run.out;
    EXPECT_EQ(live_run.status, 0) << log;
    EXPECT_EQ(log.find("rror"), std::string::npos) << log;
}

}  // namespace
