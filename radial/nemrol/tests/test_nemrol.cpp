// NEMROL: fits of a known edge in eV and keV, the output names and files,
// the final call, and the minimum against iminuit.
#include <gsl/gsl_integration.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include "common/testing/korva_test.h"
#include "minuit/minuit.h"
#include "radial/frame/testing/files_left.h"
#include "radial/frame/testing/radial_fit_test.h"
#include "radial/nemrol/nemrol.h"

extern "C" {
double voigt(double x, double sigma, double gamma);
double re_w_of_z(double x, double y);
double im_w_of_z(double x, double y);
}

namespace fs = std::filesystem;
using korva_test::count_of;
using korva_test::run_program;
using korva_test::ScratchDir;
using korva_test::slurp;

namespace {

using korva_test::number_pairs;

// The true edge: step at 8979 eV (height 1, width 1.5), Lorentzian at 8984
// (area 2, width 2), Fano line at 8992 (area 1.5, width 3, q 0.5), all
// under a Gaussian of sigma 1 eV, on 0.1 + 0.001 (E - E1 + 0.01).
const double kTruth[13] = {1.0, 1.5, 8979, 2.0, 2.0, 8984, 1.5, 3.0, 8992, 0.5, 1.0, 0.1, 0.001};

double broadened_step(double x, double A, double x0, double w, double sigma) {
    static gsl_integration_workspace* ws = gsl_integration_workspace_alloc(2000);
    struct P { double x, x0, w, sigma; } p{x, x0, w, sigma};
    gsl_function g;
    g.function = [](double s, void* v) {
        const P& q = *static_cast<P*>(v);
        return (0.5 + std::atan((q.x - q.sigma * s - q.x0) / q.w) / M_PI) * std::exp(-s * s / 2);
    };
    g.params = &p;
    double r = 0, err = 0;
    gsl_integration_qagi(&g, 1e-13, 1e-12, 2000, ws, &r, &err);
    return A * r / std::sqrt(2 * M_PI);
}

double edge(double E, double E1) {
    const double* t = kTruth;
    const double s = t[10];
    double v = t[11] + t[12] * (E - E1 + 0.01);
    v += broadened_step(E, t[0], t[2], t[1], s);
    v += t[3] * ::voigt(E - t[5], s, t[4]);
    const double zr = (E - t[8]) / (s * M_SQRT2), zi = t[7] / (s * M_SQRT2);
    v += t[6] * ((1 - t[9] * t[9]) * re_w_of_z(zr, zi) + 2 * t[9] * im_w_of_z(zr, zi)) / (s * std::sqrt(2 * M_PI));
    return v;
}

// 8950 to 9050 eV in 0.5 eV steps, noise 1e-3; in keV when asked.
void write_edge(const std::string& name, bool kev) {
    std::mt19937 gen(4242);
    std::normal_distribution<double> z(0.0, 1e-3);
    std::ofstream f(name);
    f << "# synthetic K edge\n";
    f.precision(10);
    for (int i = 0; i <= 200; ++i) {
        const double E = 8950 + 0.5 * i;
        f << (kev ? E / 1000 : E) << "  " << edge(E, 8950) + z(gen) << "\n";
    }
}

std::string params(const double* s) {
    std::ostringstream o;
    o.precision(10);
    o << "1 'A_H' " << s[0] << " 0.05 0.5 2.0\n"
      << "2 'A_W' " << s[1] << " 0.1 0.5 4.0\n"
      << "3 'A_E' " << s[2] << " 0.2 8970 8990\n"
      << "4 'A_Q' 0.0 0.0\n"
      << "5 'L_A' " << s[3] << " 0.1 0.5 5.0\n"
      << "6 'L_W' " << s[4] << " 0.1 0.5 5.0\n"
      << "7 'L_E' " << s[5] << " 0.2 8975 8995\n"
      << "8 'L_Q' 0.0 0.0\n"
      << "9 'F_A' " << s[6] << " 0.1 0.3 5.0\n"
      << "10 'F_W' " << s[7] << " 0.1 0.5 6.0\n"
      << "11 'F_E' " << s[8] << " 0.2 8985 9000\n"
      << "12 'F_Q' " << s[9] << " 0.05 -2.0 2.0\n"
      << "13 'SIGMA' " << s[10] << " 0.05 0.3 3.0\n"
      << "31 'C0' " << s[11] << " 0.01 -1.0 1.0\n"
      << "32 'C1' " << s[12] << " 0.0001 -0.01 0.01\n\n";
    return o.str();
}

const char* kCards = "A 1 2 3 4\nL 5 6 7 8\nF 9 10 11 12\n13\n1\n8955 9045\n8950 9050\n";

std::string deck(const double* start, const std::string& data, const std::string& plot,
                 const std::string& commands = "SET ERR 1E-6\nSET EPS 1E-7\nMIGRAD 4000 1E-3\nHESSE\nEND\n") {
    return "edge\n" + params(start) + data + "\n" + plot + "\n3\n" + kCards + commands;
}

const double kStart[13] = {1.1, 1.3, 8978, 1.8, 2.3, 8985, 1.3, 2.7, 8991, 0.6, 1.2, 0.09, 0.0011};

using Fit = radial_test::InProcessFit;
const int kExt[13] = {1, 2, 3, 5, 6, 7, 9, 10, 11, 12, 13, 31, 32};

Fit fit_in_process(const std::string& data) {
    return radial_test::fit_in_process<korva::nemrol::Nemrol>(
        deck(kStart, data, "cu", "SET ERR 1E-6\nSET EPS 1E-7\nMIGRAD 4000 1E-3\nHESSE\nRETURN\n"),
        std::vector<int>(std::begin(kExt), std::end(kExt)));
}

// The fit of the synthetic edge (in keV or eV), done once for the tests
// that look at it.
const Fit& edge_fit(bool kev) {
    static std::optional<Fit> done[2];
    if (!done[kev]) {
        ScratchDir dir;
        write_edge("cu.dat", kev);
        done[kev] = fit_in_process("cu.dat");
    }
    return *done[kev];
}

// The program's residual for a parameter vector (13 values in kExt order).
double residual_at(const std::string& data, const double* v) {
    std::istringstream in(std::string(data) + "\ncu\n3\n" + kCards);
    korva::CardReader cards(in);
    korva::nemrol::Nemrol nm(cards);
    double x[100] = {};
    for (int k = 0; k < 13; ++k) x[kExt[k] - 1] = v[k];
    double f = 0;
    korva_test::capture_stdout([&] { nm.fcn(13, nullptr, f, x, 1); });
    return f;
}

TEST(NemrolFit, EdgeBackWithinTwoPercentInElectronvoltsAndKiloelectronvolts) {
    for (bool kev : {false, true}) {
        const Fit& f = edge_fit(kev);
        for (int k = 0; k < 13; ++k)
            EXPECT_NEAR(f.v[k], kTruth[k], 0.02 * std::fabs(kTruth[k])) << "parameter " << kExt[k] << (kev ? " keV" : " eV");
        EXPECT_LT(f.edm, 1e-5);
    }
}

TEST(NemrolFit, MinimumAgreesWithIminuit) {
    ScratchDir dir;
    if (const std::string why = radial_test::oracle_missing(dir.path()); !why.empty()) GTEST_SKIP() << why;
    write_edge("cu.dat", false);
    std::vector<std::string> args = {NEMROL_ORACLE, "cu.dat", "8955", "9045"};
    for (double v : kStart) args.push_back(std::to_string(v));
    const radial_test::OracleMinimum o = radial_test::run_oracle(dir.path(), args, 13);
    ASSERT_TRUE(o.ok);
    const double fmin = o.fmin, edm = o.edm;
    const std::vector<double>& v = o.v;
    const Fit& f = edge_fit(false);
    // The program's single-precision residual at iminuit's minimum and at
    // its own: equal within the estimated distances and the rounding noise.
    EXPECT_NEAR(residual_at("cu.dat", v.data()), f.fmin, f.edm + edm + 3e-7);
    EXPECT_NEAR(f.fmin, fmin, 1e-3 * fmin);
    for (int k = 0; k < 13; ++k) EXPECT_NEAR(f.v[k], v[k], f.err[k]) << "parameter " << kExt[k];
}


TEST(NemrolFiles, OutAndFitFromCuDat) {
    ScratchDir dir;
    write_edge("cu.dat", true);
    // At the true parameters: the files, not the fit, are under test here.
    const auto r = run_program(NEMROL_BIN, "nemrol", dir.path(), deck(kTruth, "cu.dat", "cu.dat", "END\n"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count_of(r.out, " ENERGY is in keV!"), 1);
    EXPECT_TRUE(fs::exists("cu.out"));
    EXPECT_TRUE(fs::exists("cu.fit"));
    const std::string out = slurp("cu.out");
    EXPECT_NE(out.find("       File Name: cu.dat"), std::string::npos);
    EXPECT_NE(out.find(" Name of output Files: cu.fit"), std::string::npos);
    EXPECT_NE(out.find("  A    897"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "Summary of fitting results"), 1);
    // Window 8955 <= E < 9045: 180 points.
    EXPECT_NE(out.find("   POINTS USED         180"), std::string::npos) << out;
    const std::string fit = slurp("cu.fit");
    EXPECT_EQ(count_of(fit, "TITLE \"S203="), 3);
    EXPECT_EQ(count_of(fit, "TITLE \"B=") + count_of(fit, "TITLE \"C="), 1);
    // Residuals of the lower frame: noise-sized.
    const auto pts = number_pairs(fit.substr(fit.find("SET LABELS BOTTOM ON")));
    ASSERT_GT(pts.size(), 190u);
    for (size_t i = 0; i + 2 < pts.size(); ++i) EXPECT_LT(std::fabs(pts[i].second), 6e-3) << pts[i].first;
}

TEST(NemrolFiles, OutputNames) {
    struct Case { const char* typed; const char* out; const char* fit; };
    const Case cases[] = {{"cu", "cu.out", "cu.fit"},
                          {"cu.dat", "cu.out", "cu.fit"},
                          {"cu.data", "cu.outa", "cu.fita"},
                          {"../runs/cu", "cu.out", "cu.fit"},
                          {"run.2/cufoil", "cufoil.out", "cufoil.fit"},
                          {"./.hidden", "", ""}};
    for (const auto& c : cases) {
        const auto n = korva::nemrol::output_names(c.typed);
        EXPECT_EQ(n.out, c.out) << c.typed;
        EXPECT_EQ(n.fit, c.fit) << c.typed;
    }
}

TEST(NemrolFiles, SecondFinalCallAppends) {
    ScratchDir dir;
    write_edge("cu.dat", false);
    const auto r = run_program(NEMROL_BIN, "nemrol", dir.path(),
                               deck(kTruth, "cu.dat", "../elsewhere/cu", "CALL FCN 3\nEND\n"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count_of(r.out, " ENERGY is in keV!"), 0);
    EXPECT_EQ(count_of(slurp("cu.out"), "Summary of fitting results"), 2);
    EXPECT_EQ(count_of(slurp("cu.fit"), "NEW PLOT"), 1);
    EXPECT_EQ(count_of(slurp("cu.fit"), "SET MODE VECTOR"), 2);
}

TEST(NemrolFiles, NoEndingCommandNoFiles) {
    ScratchDir dir;
    write_edge("cu.dat", false);
    const auto r = run_program(NEMROL_BIN, "nemrol", dir.path(), deck(kTruth, "cu.dat", "cu", "MIGRAD 50\n"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists("cu.out"));
    EXPECT_FALSE(fs::exists("cu.fit"));
}

// The final plot draws background and peaks from the final vector, not
// from the last evaluation.
TEST(NemrolFinal, PlotFromTheFinalVector) {
    ScratchDir dir;
    write_edge("cu.dat", false);
    std::istringstream in(std::string("cu.dat\ncu\n1\nL 5 6 7 8\n13\n1\n8955 9045\n8950 9050\n"));
    korva::CardReader cards(in);
    korva::nemrol::Nemrol nm(cards);
    double x[100] = {};
    x[4] = 2.0; x[5] = 2.0; x[6] = 8984; x[12] = 1.0; x[30] = 0.1; x[31] = 0.001;
    double f = 0;
    korva_test::capture_stdout([&] {
        nm.fcn(5, nullptr, f, x, 1);
        double y[100];
        std::copy(x, x + 100, y);
        y[4] = 4.0;   // twice the area
        y[30] = 0.5;  // another background
        nm.fcn(5, nullptr, f, y, 3);
    });
    const std::string fit = slurp("cu.fit");
    EXPECT_NE(fit.find("S203=4.000"), std::string::npos) << fit;
    // The peak curve (after the model's JOIN) peaks at the doubled height.
    const std::string tail = fit.substr(fit.find("JOIN \n"));
    const auto pts = number_pairs(tail.substr(0, tail.find("SET WINDOW")));
    double top = 0;
    for (const auto& p : pts) top = std::max(top, p.second);
    EXPECT_NEAR(top, 4.0 * ::voigt(0.0, 1.0, 2.0), 2e-3);
    EXPECT_NE(fit.find("TITLE 2.5 9.2 \"A=0.5000000"), std::string::npos) << fit;
}

TEST(NemrolDeck, LimitsAndReadingRules) {
    ScratchDir dir;
    {
        std::ofstream f("big.dat");
        for (int i = 0; i < 1010; ++i) f << 8900 + i << " 1.0\n";
    }
    {
        std::ofstream f("mixed.dat");
        f << "# eV with one keV point\n7112 1\n7113 1\n0.150 1\nxx yy\n7115 1\n";
    }
    std::ofstream("blank.dat") << "# eV\n8900 1\n8901 1\n\n  \n\t\n";
    std::ofstream("hdr.dat") << "# a header\n# and nothing else\n";
    std::ofstream("text.dat") << "E mu\n8900 1\n";
    std::ofstream("mid.dat") << "8900 1\n\n8902 1\n";
    struct Case { const char* cards; int status; const char* message; };
    const Case cases[] = {
        // Blank lines after the data end them; a blank line with data after
        // it is a damaged file; a file without a data point stops the run.
        {"blank.dat\nb\n0\n13\n1\n8900 9000\n8900 9000\nEND\n", 0, "           2   Points"},
        {"mid.dat\nb\n", 1, "fewer than two numbers on line 2 of mid.dat"},
        {"hdr.dat\nb\n", 1, "no data point in the file hdr.dat"},
        {"text.dat\nb\n", 1, "no data point in the file text.dat: line 1 is not a pair of numbers"},
        {"big.dat\nb\n0\n13\n1\n8900 9000\n8900 9000\nEND\n", 0, "holds 10 more data lines beyond NPOINTS = 1000"},
        {"mixed.dat\nm\n0\n13\n1\n0 1e6\n0 1e6\nEND\n", 0, "ended at line 5"},
        {"big.dat\nb\n7\n", 1, "NPEAKS = 6"},
        {"big.dat\nb\n0\n13\n5\n", 1, "NPOL = 4"},
        {"big.dat\nb\n1\nL 5 6 7 101\n", 1, "1 to 100"},
        {"nofile.dat\nb\n", 1, "nofile.dat"},
    };
    for (const auto& c : cases) {
        const auto r = run_program(NEMROL_BIN, "nemrol", dir.path(),
                                   std::string("t\n13 'S' 1.0 0.1\n31 'C0' 0.0 0.1\n\n") + c.cards);
        EXPECT_EQ(r.status, c.status) << c.cards << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.message << "\n" << r.out;
    }
    // A file whose first energy is in eV and a later one below 200: only that
    // point is converted, without the message.
    const auto r = run_program(NEMROL_BIN, "nemrol", dir.path(),
                               "t\n13 'S' 1.0 0.1\n31 'C0' 0.0 0.1\n\nmixed.dat\nm\n0\n13\n0\n0 1e6\n0 1e6\nEND\n");
    EXPECT_EQ(count_of(r.out, "ENERGY is in keV!"), 0);
    EXPECT_NE(r.out.find("Energy interval:   7112.00000       150.000000"), std::string::npos) << r.out;
}

// A keV spectrum (turned into eV) with its fit window typed in keV leaves
// no point in the window: the run stops at the deck naming the window, the
// spectrum's range in eV and the likely slip, instead of a "converged" fit
// of nothing with exit 0.
TEST(NemrolDeck, EmptyFitWindowStopsAtTheDeck) {
    struct Case { const char* data; bool kev; const char* window; const char* message; };
    const Case cases[] = {
        {"kev.dat", true, "8.955 9.045",
         "  *** ERROR! no data point of kev.dat lies in the fit window EMIN, EMAX FIT = 8.955 9.045 eV: "
         "the data run from 8950 to 9050 eV; EMIN, EMAX are read in eV: typed in keV? In eV they are 8955 9045\n"},
        {"ev.dat", false, "9100 9200",
         "  *** ERROR! no data point of ev.dat lies in the fit window EMIN, EMAX FIT = 9100 9200 eV: "
         "the data run from 8950 to 9050 eV\n"},
        {"ev.dat", false, "8900 8950.2", "the data run from 8950 to 9050 eV and the first point is never fitted\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_edge(c.data, c.kev);
        std::string d = deck(kStart, c.data, "cu");
        d.replace(d.find("8955 9045"), 9, c.window);
        const auto r = run_program(NEMROL_BIN, "nemrol", dir.path(), d);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(count_of(r.out, c.message), 1) << c.message << "\n" << r.out;
        EXPECT_EQ(r.out.find("POINTS USED"), std::string::npos) << r.out;
        EXPECT_EQ(radial_test::files_left(dir.path()), std::vector<std::string>{c.data});
    }
}

// Counts typed at the integer limits are refused like any count beyond its
// limit (the sanitizer build sees no overflow on the way).
TEST(NemrolDeck, CountsAtTheIntegerLimitsAreRefused) {
    ScratchDir dir;
    write_edge("cu.dat", false);
    struct Case { const char* cards; const char* message; };
    const Case cases[] = {
        {"2147483647\n", "the number of peaks (at most NPEAKS = 6): an integer from 0 to 6 is needed"},
        {"-2147483648\n", "the number of peaks (at most NPEAKS = 6): an integer from 0 to 6 is needed"},
        {"1\nL 5 6 2147483647 8\n", "parameter numbers 1 to 100): an integer from 1 to 100 is needed"},
        {"0\n2147483647\n", "the parameter of sigma (1 to 100): an integer from 1 to 100 is needed"},
        {"0\n13\n2147483647\n", "the degree of the polynomial (at most NPOL = 4): an integer from -1000 to 4"},
        {"0\n13\n-2147483648\n", "the degree of the polynomial (at most NPOL = 4): an integer from -1000 to 4"},
    };
    for (const Case& c : cases) {
        const auto r = run_program(NEMROL_BIN, "nemrol", dir.path(), "edge\n" + params(kStart) + "cu.dat\ncu\n" + c.cards);
        EXPECT_EQ(r.status, 1) << c.cards << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.message << "\n" << r.out;
    }
}

// A data file named like one of the outputs stops the run at the deck,
// before the fit: the folder holds the data file alone, intact.
TEST(NemrolFiles, DataFileNamedLikeAnOutputStopsBeforeAnyOutput) {
    for (const char* name : {"cu.out", "cu.fit"}) {
        ScratchDir dir;
        write_edge(name, false);
        const std::string kept = slurp(name);
        const auto r = run_program(NEMROL_BIN, "nemrol", dir.path(), deck(kStart, name, "cu"));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(std::string("THE OUTPUT FILE ") + name + " IS THE INPUT FILE READ BY THIS RUN"),
                  std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Points"), std::string::npos) << r.out;
        EXPECT_EQ(radial_test::files_left(dir.path()), std::vector<std::string>{name});
        EXPECT_EQ(slurp(name), kept);
    }
}

// The example's spectrum with blank lines at its end: the same run.
TEST(NemrolExample, TrailingBlankLinesChangeNothing) {
    std::string files[2];
    for (int k = 0; k < 2; ++k) {
        ScratchDir dir;
        for (const char* f : {"nemrol.deck", "ge_kedge_measured.dat"})
            fs::copy_file(fs::path(NEMROL_EXAMPLE_DIR) / f, f);
        if (k == 1) std::ofstream("ge_kedge_measured.dat", std::ios::app) << "\n\n";
        const auto r = run_program(NEMROL_BIN, "nemrol", dir.path(), slurp("nemrol.deck"));
        ASSERT_EQ(r.status, 0) << r.out;
        files[k] = slurp("ge.out") + slurp("ge.fit");
    }
    EXPECT_EQ(files[0], files[1]);
}

// The example as a user runs it.
TEST(NemrolExample, RunsEndToEnd) {
    ScratchDir dir;
    for (const char* f : {"nemrol.deck", "ge_kedge_measured.dat"}) {
        ASSERT_TRUE(fs::exists(fs::path(NEMROL_EXAMPLE_DIR) / f)) << "missing example file " << f;
        fs::copy_file(fs::path(NEMROL_EXAMPLE_DIR) / f, f);
    }
    const auto r = run_program(NEMROL_BIN, "nemrol", dir.path(), slurp("nemrol.deck"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists("ge.out"));
    EXPECT_TRUE(fs::exists("ge.fit"));
    EXPECT_NE(r.out.find("beyond NPOINTS = 1000"), std::string::npos);
    // The edge step lands at the Ge K edge.
    const std::string out = slurp("ge.out");
    const auto a = out.find("\n  A   ");
    ASSERT_NE(a, std::string::npos) << out;
    const double e0 = std::stod(out.substr(a + 6, 10));
    EXPECT_GT(e0, 11100.0);
    EXPECT_LT(e0, 11106.0);
}

}  // namespace

namespace {

// The example's deck with the cards of some parameters replaced (each card
// begins with its parameter's number) and, when given, its commands.
std::string example_deck(const std::vector<std::string>& cards, const std::string& commands = "") {
    std::istringstream in(slurp(fs::path(NEMROL_EXAMPLE_DIR) / "nemrol.deck"));
    std::string d, line;
    while (std::getline(in, line)) {
        if (!commands.empty() && line.rfind("SET ERR", 0) == 0) break;
        for (const std::string& c : cards)
            if (line.rfind(c.substr(0, c.find('\'') + 1), 0) == 0) line = c;
        d += line + "\n";
    }
    return d + commands;
}

void copy_example_data() {
    fs::copy_file(fs::path(NEMROL_EXAMPLE_DIR) / "ge_kedge_measured.dat", "ge_kedge_measured.dat");
}

}  // namespace

// A width no shape can use is refused at the deck naming the peak and its
// parameter (fixed at 0, free from 0, fixed below 0), and so is a width of 0
// beside an amplitude that starts at 0 but is free, or a width that the
// final vector makes unusable: exit 1, and the folder holds the spectrum
// alone.
TEST(NemrolDeck, UnusableWidthsStopNamingThePeak) {
    struct Case { std::vector<std::string> cards; const char* commands; const char* message; };
    const std::string zero = "  *** ERROR! zero width for peak n. ";
    const std::string negative = "  *** ERROR! negative width Gamma for peak n. ";
    const Case cases[] = {
        {{"6 'WL_G' 0.0"}, "", "2 (its width Gamma is parameter 6)\n"},
        {{"6 'WL_G' 0.0 0.2"}, "", "2 (its width Gamma is parameter 6)\n"},
        {{"6 'WL_G' -2.0"}, "", "2 (its width Gamma is parameter 6)\n"},
        {{"8 'SH_A' 0.0", "9 'SH_G' -3.0"}, "", "3 (its width Gamma is parameter 9)\n"},
        {{"2 'STEP_W' 0.0"}, "", "1 (its width Gamma is parameter 2)\n"},
        {{"5 'WL_A' 0.0 0.3", "6 'WL_G' 0.0"}, "", "2 (its width Gamma is parameter 6, its amplitude parameter 5 is free)\n"},
        {{"6 'WL_G' 2.0 0.2"}, "SET PAR 6 -1.0\nEND\n",
         "2 (its width Gamma is parameter 6) at the final call: no file written\n"},
    };
    for (const Case& c : cases) {
        const std::string what = c.cards.back() + c.commands;
        SCOPED_TRACE(what);
        ScratchDir dir;
        copy_example_data();
        const auto r = run_program(NEMROL_BIN, "nemrol", dir.path(), example_deck(c.cards, c.commands));
        EXPECT_EQ(r.status, 1) << r.out;
        const bool below = what.find('-') != std::string::npos;
        EXPECT_EQ(count_of(r.out, (below ? negative : zero) + c.message), 1) << c.message << "\n" << r.out;
        EXPECT_EQ(r.out.find("Summary of fitting results"), std::string::npos);
        EXPECT_EQ(radial_test::files_left(dir.path()), std::vector<std::string>{"ge_kedge_measured.dat"});
    }
}

// A free width started at 0.1 with no limits: the minimiser's steps below 0
// are refused, so the fit stays finite and both files are written whole; a
// width of 0 beside an amplitude fixed at 0 switches the peak off.
TEST(NemrolFit, FreeWidthFromASmallStartStaysFinite) {
    for (const std::vector<std::string>& cards :
         {std::vector<std::string>{"6 'WL_G' 0.1 0.2"}, std::vector<std::string>{"8 'SH_A' 0.0", "9 'SH_G' 0.0"}}) {
        SCOPED_TRACE(cards.back());
        ScratchDir dir;
        copy_example_data();
        const auto r = run_program(NEMROL_BIN, "nemrol", dir.path(), example_deck(cards));
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string out = slurp("ge.out"), fit = slurp("ge.fit");
        for (const std::string* text : {&out, &fit})
            for (const char* bad : {"NaN", "Infinity", "****", "E+30"}) EXPECT_EQ(text->find(bad), std::string::npos) << bad;
        EXPECT_NE(out.find(" sigma resolution = "), std::string::npos) << out;
        EXPECT_NE(fit.find("JOIN 1 DASHES"), std::string::npos);
        const auto at = out.find("Residual error= ");
        ASSERT_NE(at, std::string::npos);
        const double residual = std::stod(out.substr(at + 16));
        EXPECT_GT(residual, 0.0);
        EXPECT_LT(residual, 0.5);  // the example reaches 0.064; no peak at all leaves 0.77
        // The widths listed are those of shapes: none below 0.
        std::istringstream lines(out.substr(out.find("-----")));
        std::string line;
        std::getline(lines, line);
        for (int j = 0; j < 3 && std::getline(lines, line); ++j) EXPECT_GE(std::stod(line.substr(27, 8)), 0.0) << line;
    }
}

// Energies that fall leave the fit window to points outside it: the run
// stops at the deck saying the energies must rise, naming the first that
// falls; a later point below an earlier one outside the window (the keV
// rule's edge case) is kept.
TEST(NemrolDeck, FallingEnergiesMustRise) {
    ScratchDir dir;
    {
        std::istringstream in(slurp(fs::path(NEMROL_EXAMPLE_DIR) / "ge_kedge_measured.dat"));
        std::vector<std::string> data;
        std::string line;
        std::ofstream f("falling.dat");
        while (std::getline(in, line)) {
            if (line[0] == '#')
                f << line << "\n";
            else
                data.push_back(line);
        }
        data.resize(1000);
        for (auto it = data.rbegin(); it != data.rend(); ++it) f << *it << "\n";
    }
    std::string d = example_deck({});
    d.replace(d.find("ge_kedge_measured.dat"), 21, "falling.dat");
    const auto r = run_program(NEMROL_BIN, "nemrol", dir.path(), d);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(count_of(r.out, "  *** ERROR! the energies of falling.dat must rise for the fit window EMIN, EMAX FIT: "
                              "point 2 (12460.2 eV) follows point 1 (12463.1 eV)\n"), 1) << r.out;
    EXPECT_EQ(r.out.find("no data point"), std::string::npos) << r.out;
    EXPECT_EQ(radial_test::files_left(dir.path()), std::vector<std::string>{"falling.dat"});
}

// The deck read on standard input named like an output (nemrol < ge.out):
// the run stops before any work and the deck is intact.
TEST(NemrolFiles, DeckNamedLikeAnOutputStopsBeforeAnyWork) {
    for (const char* name : {"ge.out", "ge.fit"}) {
        ScratchDir dir;
        copy_example_data();
        const std::string d = example_deck({});
        std::ofstream("deck.in") << d;
        ASSERT_EQ(::link("deck.in", name), 0);  // the deck file is also called `name`
        const auto r = run_program(NEMROL_BIN, "nemrol", dir.path(), d);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(std::string(" !!! ERROR: THE OUTPUT FILE ") + name +
                             " IS THE DECK READ ON STANDARD INPUT: IT IS NOT OVERWRITTEN"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Points"), std::string::npos) << r.out;
        EXPECT_EQ(slurp(name), d);
        EXPECT_EQ(radial_test::files_left(dir.path()), (std::vector<std::string>{name, "ge_kedge_measured.dat"}));
    }
}

// A value too wide for its fixed field in the summary or the plot labels
// (a width of 12345 eV in F8.3) is written in a wider field, whole; values
// that fit keep the layout.
TEST(NemrolFiles, WideValuesKeepTheirDigits) {
    ScratchDir dir;
    copy_example_data();
    const auto r = run_program(NEMROL_BIN, "nemrol", dir.path(), example_deck({"6 'WL_G' 12345.0"}, "END\n"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string out = slurp("ge.out"), fit = slurp("ge.fit");
    EXPECT_EQ(out.find('*'), std::string::npos) << out;
    EXPECT_NE(out.find("\n  L   11106.000     4.000  12345.000    0.0000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n  A   11103.000     1.000     1.000    0.0000\n"), std::string::npos) << out;
    EXPECT_NE(fit.find(" TITLE \"G =12345.000\"\n"), std::string::npos);
    EXPECT_NE(fit.find(" TITLE \"G =   3.000\"\n"), std::string::npos);
    EXPECT_EQ(fit.find("*"), std::string::npos);
}
