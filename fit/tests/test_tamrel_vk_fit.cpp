// tamrel_vk from end to end: KORVA writes the Cu first- and second-shell
// signal files, the independent forward model turns them into a noisy
// spectrum with known distances and variances, and tamrel_vk fits it back
// with the second-shell distance tied to the first by a constraint formula.
// The same fixture serves the deck's edge cases and the constraint identity.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fit/tamrel_vk/constraints.h"
#include "fit/tests/cu_forward.h"
#include "common/testing/korva_test.h"
#include "common/testing/output_kinds.h"
#include "minuit/minuit.h"

namespace {

using namespace fit_forward;
namespace fs = std::filesystem;

// Signal files, computed once for the whole suite.
std::string g_signals;

struct Shells {
    Truth t1, t2;
    Shells() {
        t1.r = 2.50;
        t1.s2 = 0.005;
        t1.cn = 12;
        t2 = t1;
        t2.r = 2.50 * std::sqrt(2.0);
        t2.s2 = 0.008;
        t2.cn = 6;
    }
};

// Writes the two-shell spectrum with noise sigma_n.
void write_spectrum(const std::string& name, double sigma_n, unsigned seed) {
    const Shells s;
    const Forward f1(read_g2(g_signals + "/CU_G21.der"), s.t1), f2(read_g2(g_signals + "/CU_G22.der"), s.t2);
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> nd(0, 1);
    std::ofstream f(name);
    for (int i = 0; i <= 650; ++i) {
        const double e = 8800 + i;
        const double m = s.t1.a + s.t1.b * e + s.t1.jump * f1.norm(e) * (1 + f1.chi(e) + f2.chi(e)) + sigma_n * nd(rng);
        char line[80];
        std::snprintf(line, sizeof line, "%.1f %.9e\n", e, m);
        f << line;
    }
}

// Parameter cards: R2 is constrained variable 61 = R1 * ratio (parameter 10).
const char* kParams =
    " 1 'E0'     8.9865  0.001\n"
    " 2 'S02'    0.9\n"
    " 3 'R1'     2.53    0.01\n"
    " 4 'SIG2_1' 0.0060  0.0005\n"
    " 5 'CN1'    12.0\n"
    " 6 'HOLE'   1.5\n"
    " 7 'RES'    1.0\n"
    " 8 'SIG2_2' 0.0090  0.0005\n"
    " 9 'CN2'    6.0\n"
    "10 'RATIO'  1.41421356\n";

struct DeckParts {
    std::string head = "-1\n&#3*#10&\n1\n";  // constraint block and NXAS
    std::string files = "synth.dat\n";
    std::string com = "syn";
    std::string r2 = "61";                   // parameter number of the second-shell distance
    std::string graphic = "3\n";
    std::string tail = "";                   // cards after the statistics (runfit card)
    std::string data = "1\n9010 9360\n3\nY\n0\n0\n2 0\nY\n";  // spline ... schedule
    std::string mfp = "0\n6 7\n";          // mean free path: hole width, resolution
    std::string cn = "2\n5\n9\n";         // coordination numbers
    std::string model;                      // peak cards; empty: the two shells
    std::string remesh = "N\n";             // re-mesh answer (and Delta k after Y)
    std::string stats = "0.001\nY\nN\nN\n"; // typed noise, standard choice, no plot, no F-test
    std::string peaks() const {
        if (!model.empty()) return model;
        return "2\nG\n3 4\n1\nCU_G21.DER\n1 1.0\nG\n" + r2 + " 8\n1\nCU_G22.DER\n2 1.0\n0\n0\n";
    }
};

// The program's own cards (what follows the minimiser's parameter cards).
std::string program_cards(const DeckParts& p) {
    return p.head + p.files + p.com + "\n8800 8950\n0 0.5\n8980\n" + p.remesh + p.data + p.mfp + p.cn + p.peaks() +
           "1\n2\nN\n" + p.graphic + p.stats + p.tail;
}

std::string make_deck(const std::string& params, const DeckParts& p, const std::string& commands) {
    return "two Cu shells\n" + params + "\n" + program_cards(p) + commands;
}

// Final values and errors: the last parameter table of the listing.
using Fitted = std::map<int, korva_test::ParameterRow>;
using korva_test::last_parameter_table;

// The FCN values the program returns, in call order, from the running file.
using korva_test::lines_of;

class VkFit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (keep) return;
        keep = new korva_test::ScratchDir();  // lives for the whole suite
        g_signals = keep->path();
        for (const char* f : {"cu_phase.dat", "cu_sigma0.dat"})
            fs::copy_file(std::string(KORVA_EXAMPLE_DIR) + "/" + f, g_signals + "/" + f);
        fs::create_directory(g_signals + "/no-gnuplot");
        const auto k = korva_test::run_program(KORVA_BIN, "korva", g_signals,
                                               "cu_phase.dat\ncu_sigma0.dat\nCU_\n3 6\n6.0\n1\n2 1 2\n"
                                               "2.5527 12.0 1 2 1 2\n3.6100 6.0 1 2 1 2\n"
                                               "0 1 0\n0 1 0\n0\n0.001 2 1e-4 180\n2\n1.0\n2.0 16.0 0.05\n0.0\n",
                                               {}, g_signals + "/no-gnuplot");
        ASSERT_EQ(k.status, 0) << k.out;
    }
    static void TearDownTestSuite() {
        delete keep;
        keep = nullptr;
    }
    static inline korva_test::ScratchDir* keep = nullptr;

    korva_test::ScratchDir dir;
    void SetUp() override {
        ASSERT_TRUE(fs::exists(g_signals + "/CU_G22.DER")) << "KORVA did not write the signal files";
        for (const char* f : {"CU_G21.DER", "CU_G22.DER"}) fs::copy_file(g_signals + "/" + f, f);
    }
    korva_test::RunResult run(const std::string& deck) {
        return korva_test::run_program(TAMREL_VK_BIN, "tamrel_vk", dir.path(), deck, {}, g_signals + "/no-gnuplot");
    }
};

TEST_F(VkFit, ConstrainedTwoShellFit) {
    write_spectrum("synth.dat", 1e-3, 4711);
    DeckParts p;
    p.graphic = "9\n3\n";
    p.tail = "3 61 4 8 1\n";
    const auto r = run(make_deck(kParams, p, "MIGRAD\nCALL FCN 5\nMIGRAD\nHESSE\nCALL FCN 3\nEND\n"));
    ASSERT_EQ(r.status, 0) << r.out;
    const Fitted f = last_parameter_table(r.out);
    const Shells s;
    EXPECT_NEAR(f.at(3).value, s.t1.r, 0.005) << r.out.substr(r.out.size() - 4000);
    EXPECT_NEAR(f.at(4).value / s.t1.s2, 1.0, 0.2);
    EXPECT_NEAR(f.at(8).value / s.t2.s2, 1.0, 0.2);
    std::printf("  R1 %.5f  sigma2_1 %.6f  sigma2_2 %.6f\n", f.at(3).value, f.at(4).value, f.at(8).value);

    // One runfit.par line per evaluation, numbered by the refinement counter
    // (one per evaluation outside mode S), each with R2 = R1 * ratio.
    const auto rl = lines_of(korva_test::slurp("runfit.par"));
    ASSERT_GT(rl.size(), 10u);
    EXPECT_EQ(rl[0].substr(0, 26), "#  N. calls  -  Residual  ");
    int last = 0;
    for (size_t i = 1; i < rl.size(); ++i) {
        ASSERT_EQ(rl[i].size(), 1u + 7 + 1 + 6 * 11 + 7) << rl[i];
        const int n = std::stoi(rl[i].substr(1, 7));
        EXPECT_EQ(n, last + 1) << rl[i];
        last = n;
        const double r1 = std::stod(rl[i].substr(20, 10)), r2 = std::stod(rl[i].substr(31, 10));
        EXPECT_NEAR(r2, r1 * 1.41421356, 1.5e-4) << rl[i];  // five digits each
    }
    // The value written is R N/(N - NPAR): FVAL / (1 - NPAR/N) with the
    // ratio in real arithmetic (4 variable parameters, 351 fitting points).
    {
        const size_t at = r.out.find(" improved residual            1 ");
        ASSERT_NE(at, std::string::npos);
        const double f1 = std::stod(r.out.substr(at + 32, 30));
        const double want = f1 / (1.0f - 4.0f / 351.0f);
        EXPECT_NEAR(std::stod(rl[1].substr(9, 10)), want, 1e-5 * want) << rl[1];
        EXPECT_NE(r.out.find("  >>>          351  <- FITTING ENERGY POINTS (TOTAL)"), std::string::npos);
    }
    // The running EXAFS file is rewritten every NINFO (10) evaluations after NFIT1 (3).
    EXPECT_TRUE(fs::exists("1.exa"));
    size_t rewrites = 0, pos = 0;
    const std::string& o = r.out;
    while ((pos = o.find(" ... warning! overwriting previous version ...", pos)) != std::string::npos) ++rewrites, ++pos;
    EXPECT_GE(rewrites, static_cast<size_t>((last - 3) / 10 - 1));
    // After the freeze no refinement is refused any more.
    const size_t freeze = o.find(" spline fixed to optimal value");
    ASSERT_NE(freeze, std::string::npos);
    EXPECT_EQ(o.find("NO BACKGROUND REFINEMENT", freeze), std::string::npos);
    EXPECT_NE(o.find(" >>> Producing TOPdrawer and multi-column graphic output"), std::string::npos);
}

// ------------------------------------------------------------------------
// The user function driven in process by a scripted minimiser: exact
// function values and the state the dispatch keeps.

using korva::tamrel_vk::Constraints;
using korva::tamrel_vk::VkDriver;

// Counts the evaluations of the constraint formulas.
struct CountingConstraints : Constraints {
    mutable int calls = 0;
    double value(int j, const double* xval) const override {
        ++calls;
        return Constraints::value(j, xval);
    }
};

struct Scripted {
    std::istringstream deck;
    CountingConstraints cons;
    std::unique_ptr<VkDriver> t = std::make_unique<VkDriver>();
    std::string out;
    explicit Scripted(const std::string& cards) : deck(cards) {
        korva::cards().rebind(deck);
        t->set_constraints(&cons);
    }
    ~Scripted() { korva::cards().rebind(std::cin); }
    double call(const double* x, int iflag, int npar = 4) {
        double f = -1;
        out += korva_test::capture_stdout([&] { t->fcn(npar, nullptr, f, x, iflag); });
        return f;
    }
};

// Start vector: the parameter cards above (11: a free R2).
std::vector<double> start() {
    std::vector<double> x(100, 0.0);
    const double v[] = {8.9865, 0.9, 2.53, 0.006, 12.0, 1.5, 1.0, 0.009, 6.0, 1.41421356, 3.55};
    for (int i = 0; i < 11; ++i) x[i] = v[i];
    return x;
}

// A fixed sequence of trial vectors: the deck call, then evaluations moving
// R1, R2, sigma^2 and E0, a freeze, more evaluations and a final call.
std::vector<double> sequence(const std::string& cards, const std::vector<double>& x0, int r2, double r2scale) {
    Scripted s(cards);
    std::vector<double> f;
    std::vector<double> x = x0;
    f.push_back(s.call(x.data(), 1));
    for (int i = 1; i <= 12; ++i) {
        x[2] = x0[2] - 0.002 * i;
        x[r2 - 1] = (x0[r2 - 1] - 0.003 * i * r2scale);
        x[3] = x0[3] * (1 - 0.01 * i);
        x[0] = x0[0] + 0.0002 * i;
        f.push_back(s.call(x.data(), 4));
        if (i == 8) s.call(x.data(), 5);
    }
    f.push_back(s.call(x.data(), 3));
    return f;
}

TEST_F(VkFit, ConstrainedVariableGivesTheSameFunctionValuesBitForBit) {
    write_spectrum("synth.dat", 1e-3, 4711);
    DeckParts plain;
    plain.head = "1\n";
    plain.r2 = "11";
    DeckParts tied;
    tied.head = "-1\n&#11&\n1\n";
    tied.r2 = "61";
    const std::vector<double> a = sequence(program_cards(plain), start(), 11, 1.0);
    const std::vector<double> b = sequence(program_cards(tied), start(), 11, 1.0);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof(double)), 0) << "call " << i << ": " << a[i] << " vs " << b[i];
        EXPECT_TRUE(std::isfinite(a[i]) && a[i] > 0);
    }
    // &#11*0.5& with the start value doubled: the plain deck's start value.
    DeckParts half = tied;
    half.head = "-1\n&#11*0.5&\n1\n";
    std::vector<double> x2 = start();
    x2[10] = 2 * 3.55;
    Scripted s(program_cards(half));
    const double f0 = s.call(x2.data(), 1);
    EXPECT_EQ(std::memcmp(&f0, &a[0], sizeof(double)), 0) << f0 << " vs " << a[0];
}

TEST_F(VkFit, DispatchCopiesRecomputesAndFreezes) {
    write_spectrum("synth.dat", 1e-3, 4711);
    DeckParts p;
    p.head = "-2\n&#3*#10&\n&#1*1000&\n1\n";
    const std::string cards = program_cards(p);
    DeckParts one = p;
    one.head = "-1\n&#3*#10&\n1\n";
    Scripted s(cards + cards + program_cards(one));  // read by the second and third deck calls
    std::vector<double> x = start();
    x[59] = 42.0;  // parameter 60 is copied too
    x[60] = 99.0;  // parameter 61 of the minimiser: never copied into the model vector
    s.call(x.data(), 1);
    auto& xe = s.t->extended();
    EXPECT_EQ(s.t->n_frm(), 2);
    EXPECT_EQ(s.cons.calls, 2 * 2);  // the deck's first values and the closing evaluation
    EXPECT_DOUBLE_EQ(xe[60], 2.53 * 1.41421356);
    EXPECT_DOUBLE_EQ(xe[61], 8986.5);
    EXPECT_EQ(xe[59], 42.0);
    EXPECT_EQ(xe[62], 0.0);
    EXPECT_NE(s.out.find("evaluating constraint"), std::string::npos);
    EXPECT_NE(s.out.find(" Initial value:"), std::string::npos);
    EXPECT_NE(s.out.find(" ... -> give "), std::string::npos);

    // Evaluations recompute, IFLAG 5 copies x(1..60) only.
    x[2] = 2.52;
    s.call(x.data(), 4);
    EXPECT_EQ(s.cons.calls, 6);
    EXPECT_DOUBLE_EQ(xe[60], 2.52 * 1.41421356);
    x[2] = 2.51;
    x[59] = 43.0;
    auto& k = s.t->kept();
    for (int e = 1; e <= 3; ++e) k.bssm(e, 1) = 0.1 * e;  // best coefficients to be frozen in
    s.call(x.data(), 5);
    EXPECT_EQ(s.cons.calls, 6);
    EXPECT_DOUBLE_EQ(xe[60], 2.52 * 1.41421356);  // not recomputed at the freeze
    EXPECT_EQ(xe[2], 2.51);                        // but copied
    EXPECT_EQ(xe[59], 43.0);
    EXPECT_EQ(k.jfspl, 1);
    EXPECT_EQ(k.ncmax, k.nfit);
    for (int e = 1; e <= 3; ++e) EXPECT_EQ(k.bss(e, 1), 0.1 * e);
    EXPECT_EQ(s.t->state().jump.J(1), static_cast<float>(0.1));  // letter Y: the jump follows coefficient 1
    EXPECT_NE(s.out.find(" spline fixed to optimal value"), std::string::npos);
    // Evaluations after the freeze refine nothing.
    const size_t before = s.out.size();
    s.call(x.data(), 4);
    EXPECT_EQ(s.out.find("NO BACKGROUND REFINEMENT", before), std::string::npos);
    // The final call recomputes too.
    const double ff = s.call(x.data(), 3);
    EXPECT_EQ(s.cons.calls, 10);
    EXPECT_DOUBLE_EQ(xe[60], 2.51 * 1.41421356);
    EXPECT_TRUE(std::isfinite(ff));
    EXPECT_NE(s.out.find(" >>> CALCULATING FINAL R <<<"), std::string::npos);

    // A second deck (IFLAG 0) starts from fresh data as if it were the
    // first: the background is no longer frozen, and the best coefficients
    // are those of the new data (never the earlier deck's).
    s.call(x.data(), 0);
    EXPECT_EQ(s.t->kept().jfspl, 0);
    EXPECT_EQ(s.t->kept().nti, 1);
    for (int e = 1; e <= 3; ++e) EXPECT_EQ(s.t->kept().bssm(e, 1), s.t->kept().bss(e, 1));
    EXPECT_NE(s.t->kept().bss(1, 1), 0.1);
    EXPECT_EQ(s.t->n_frm(), 2);
    size_t cpu = 0, pos = 0;
    while ((pos = s.out.find(" >>> CPU TIME (each step): ", pos)) != std::string::npos) ++cpu, ++pos;
    EXPECT_EQ(cpu, 1u);  // once per deck, at its second evaluation: the second deck had one
    // A third deck with fewer formulas: the variables it no longer defines are cleared.
    s.call(x.data(), -3);
    EXPECT_EQ(s.t->n_frm(), 1);
    EXPECT_DOUBLE_EQ(xe[60], 2.51 * 1.41421356);
    EXPECT_EQ(xe[61], 0.0);
}

// ------------------------------------------------------------------------
// The deck's edge cases, each a whole run with its exit status and message.

TEST_F(VkFit, DeckEdgeCases) {
    write_spectrum("synth.dat", 1e-3, 4711);
    fs::copy_file("synth.dat", "fort.53");
    {
        std::ofstream big("big.dat");
        for (int i = 0; i < 7501; ++i) big << 8800 + 0.1 * i << " 1.0\n";
    }
    const std::string params = std::string(kParams) + "11 'R2' 3.55 0.01\n12 'TH' 100.0\n13 'ZERO' 0.0\n";
    struct Case {
        const char* what;
        std::function<void(DeckParts&)> edit;
        int status;
        std::vector<std::string> expect;
        const char* absent = nullptr;
    };
    auto data = [](const std::string& spline, const std::string& sched) {
        return spline + "0\n0\n2 0\n" + sched;
    };
    std::string many = "26\n";
    for (int i = 0; i < 26; ++i) many += "G\n3 4\n0\n";
    const Case cases[] = {
        {"first card 1", [](DeckParts& p) { p.head = "1\n"; p.r2 = "11"; }, 0,
         {"  ... Data are assumed to be stored in a single file"}, "evaluating constraint"},
        {"first card 0: fort.53", [](DeckParts& p) { p.head = "0\n"; p.files = ""; p.r2 = "11"; }, 0,
         {"  ... option conserved for compatibility (NXAS=1)", "  ... two-column data file assigned to unit 53"}},
        {"two constraints, then columns", [](DeckParts& p) { p.head = "-2\n&#3*#10&\n&#11&\n-1\n1 2\n"; p.r2 = "62"; }, 0,
         {"  ... -> give            2 constrained variables", " Using constraint n.   2: #11",
          "  ... -> give columns for energy and absorption coefficient",
          "  >>> energy and absorption are assumed to be stored in columns"}},
        {"six edges after the constraints", [](DeckParts& p) { p.head = "-1\n&#3*#10&\n6\n"; }, 1,
         {" Initial value:", "  !!! ERROR! In this version number of edges is limited"}},
        {"blank in the common string", [](DeckParts& p) { p.com = "s n"; }, 1, {"NO BLANKS, COMMON NAME MUST BE OF"}},
        {"path in the common string", [](DeckParts& p) { p.com = "../"; }, 1, {"COMMON NAME \"../\" REFUSED"}},
        {"smoothed onset", [&](DeckParts& p) { p.data = data("1\n-9010 9360\n5\n3\nY\n", "Y\n"); }, 0,
         {"  ... Smoothed weight onset, input Delta E(eV)", "  >>> FITTING ENERGY LIMITS:"}},
        {"letter J", [&](DeckParts& p) { p.data = data("1\n9010 9360\n3\nJ\n1.0\n", "Y\n"); }, 0,
         {"  ... input fixed Jump value"}, "Jump fixed"},
        {"letter A is an ordinary letter", [&](DeckParts& p) { p.data = data("1\n9010 9360\n3\nA\n", "Y\n"); }, 0,
         {"  >>> NUMBER OF FREE PARAMETERS (SPLINE) =           4"}, "arctangent"},
        {"NFIT1 NINFO 1 5", [&](DeckParts& p) { p.data = data("1\n9010 9360\n3\nY\n", "N\n1 5\n"); }, 0,
         {" *** WARNING! NFIT1 modified: NFIT=            1", "  >>> NFIT1=           1  NINFO=           5"}},
        {"NFIT1 NINFO 6 0", [&](DeckParts& p) { p.data = data("1\n9010 9360\n3\nY\n", "N\n6 0\n"); }, 0,
         {"  *** NINFO=0 not allowed --> default value assumed", "  >>> NFIT1=           6  NINFO=          10"},
         "NFIT1 modified"},
        {"NFIT1 NINFO 0 0", [&](DeckParts& p) { p.data = data("1\n9010 9360\n3\nY\n", "N\n0 0\n"); }, 0,
         {"  >>> 0,0 OPTION -->", "  >>> PARAMETERS HAVE TO BE ASSIGNED TO SPLINE COEFFICIENTS"}, "PRE-COMPUTING"},
        {"NFIT1 5", [&](DeckParts& p) { p.data = data("1\n9010 9360\n3\nY\n", "N\n5 10\n"); }, 1,
         {"  *** THIS OPTION HAS BEEN ELIMINATED ***", " please modify your input file"}},
        {"7501 points", [](DeckParts& p) { p.files = "big.dat\n"; }, 1,
         {"  *** WARNING! Too many data points, increase NP_ to        1501"}},
        {"overlapping files", [](DeckParts& p) { p.head = "-1\n&#3*#10&\n2\n2\n"; p.files = "synth.dat\nsynth.dat\n"; }, 1,
         {"  !!! Error! File have not been assigned in order of", " --> initial energy of current file: "}},
        {"two edges and no file", [](DeckParts& p) { p.head = "-1\n&#3*#10&\n2\n0\n"; p.files = ""; }, 1,
         {"number of data files must lie between 1 and"}},
        {"41 constraint cards", [](DeckParts& p) { p.head = "-41\n"; }, 1, {"number of constraints must lie between 1 and"}},
        {"signed exponent in a formula", [](DeckParts& p) { p.head = "-1\n&1e-3*#3&\n1\n"; }, 1,
         {"constraint n.           1 : '1e' is not a number"}},
        {"parameter 101 in a formula", [](DeckParts& p) { p.head = "-1\n&#101&\n1\n"; }, 1,
         {"parameter number 101 outside 1..100"}},
        {"empty formula", [](DeckParts& p) { p.head = "-1\n&&\n1\n"; }, 1, {"empty formula"}},
        {"constrained variable beyond the formulas", [](DeckParts& p) { p.r2 = "62"; }, 1,
         {"parameter number of a peak variable"}},
        {"parameter number 0 in a peak", [](DeckParts& p) { p.r2 = "0"; }, 1, {"parameter number of a peak variable"}},
        {"resolution parameter 0", [](DeckParts& p) { p.mfp = "0\n6 0\n"; }, 1, {"parameter number of the resolution"}},
        {"graphic -8", [](DeckParts& p) { p.graphic = "-8\n2\n"; }, 0,
         {"  >>> OPTION           -8  FOR GRAPHIC OUTPUT ", "  >>> OPTION            2  FOR GRAPHIC OUTPUT", "  >>> OUTPUT TYPE: G"}},
        {"crystal type other than BCC", [](DeckParts& p) {
             p.model = "-1\nFCC\n2\nG\n3 4\n1\nCU_G21.DER\n1 1.0\nG\n61 8\n1\nCU_G22.DER\n2 1.0\n0\n0\n"; }, 1,
         {"crystal type FCC not available"}},
        {"ratio on a constrained entry", [](DeckParts& p) { p.cn = "3\n5\n0\n10\n0\n10\n"; }, 1,
         {"  !!! ERROR! Previous parameter was already costrained!", " STOP the procedure!"}},
        {"26 peaks", [&](DeckParts& p) { p.model = many; }, 1,
         {" !!! ERROR!, NG_=          25  increase NG_ parameter to           26"}},
        {"constraint divides by zero", [](DeckParts& p) { p.head = "-1\n& #3/0 &\n1\n"; }, 1,
         {" !!! ERROR! constraint n.           1  (card           2 : & #3/0 &) gives a value that is not a finite"},
         "Infinity"},
        {"constraint beyond single precision", [](DeckParts& p) { p.head = "-1\n& #3^100 &\n1\n"; }, 1,
         {" !!! ERROR! constraint n.           1  (card           2 : & #3^100 &) gives a value"}, "Infinity"},
        {"fit k-weight 61", [&](DeckParts& p) { p.data = "1\n9010 9360\n3\nY\n0\n0\n61 0\nY\n"; }, 1,
         {"fitting weight exponent pes"}},
        {"more spline coefficients than NSP_", [&](DeckParts& p) { p.data = data("1\n9010 9360\n16\nY\n", "Y\n"); }, 1,
         {" !!! ERROR! increase NSP_ from"}},
        {"signal file a FIFO", [](DeckParts& p) {
             p.model = "2\nG\n3 4\n1\nfifo.DER\n1 1.0\nG\n61 8\n1\nCU_G22.DER\n2 1.0\n0\n0\n"; }, 1,
         {"cannot open signal file fifo.DER"}, "left out of the model"},
        {"negative fit k-weight from the edge", [](DeckParts& p) { p.data = "1\n8970 9360\n3\nY\n0\n0\n-1 0\nY\n"; }, 1,
         {" is negative, but the fitting point at E ="}, "Infinity"},
        {"g3 peak count 2147483647", [](DeckParts& p) { p.model = "1\nG\n3 4\n1\nCU_G21.DER\n1 1.0\n2147483647\n"; }, 1,
         {" increase NG_ parameter to   2147483648"}},
        {"signal count 2147483647", [](DeckParts& p) { p.model = "1\nG\n3 4\n2147483647\n"; }, 1,
         {" increase NX_  parameter to   2147483647"}},
        {"spline degree 2147483647", [&](DeckParts& p) { p.data = data("1\n9010 9360\n2147483647\nY\n", "Y\n"); }, 1,
         {" !!! ERROR! degree of a spline piece above"}},
        {"signal of the wrong order", [](DeckParts& p) {
             p.model = "1\nG\n3 4\n1\nCU_G21.DER\n1 1.0\n1\nG\n3 3 12 4 13 13 4 13 4\n1\nCU_G22.DER\n2 1.0\n0\n"; }, 1,
         {"this signal is not calculated as a g           3  peak"}},
    };
    ASSERT_EQ(::mkfifo("fifo.DER", 0600), 0);
    for (const auto& c : cases) {
        DeckParts p;
        c.edit(p);
        const auto r = run(make_deck(params, p, "CALL FCN 4\nEND\n"));
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out.substr(r.out.size() > 2500 ? r.out.size() - 2500 : 0);
        const std::string tail = r.out.substr(r.out.size() > 2500 ? r.out.size() - 2500 : 0);
        for (const auto& e : c.expect) {
            EXPECT_NE(r.out.find(e), std::string::npos) << c.what << ": missing [" << e << "]\n" << tail;
        }
        if (c.absent) {
            EXPECT_EQ(r.out.find(c.absent), std::string::npos) << c.what << ": unexpected [" << c.absent << "]";
        }
        if (c.status == 1) {
            EXPECT_EQ(r.out.find("FROM CALL"), std::string::npos) << c.what;
        }
    }
    // A warning of the deck goes to tamrel.wrn as well.
    DeckParts p;
    p.data = data("1\n9010 9360\n3\nY\n", "N\n1 5\n");
    run(make_deck(params, p, "CALL FCN 4\nEND\n"));
    EXPECT_NE(korva_test::slurp("tamrel.wrn").find(" *** WARNING! NFIT1 modified: NFIT="), std::string::npos);
}

// A re-mesh refused at the 7500-point limit leaves the measured mesh: the
// refusal is printed and the parameter file has no MESH line.  A graphic
// card above 4 outside the table keeps the TopDrawer variant of the deck
// before: block 2's plot is that of a run with block 1's variant.
TEST_F(VkFit, RefusedRemeshAndAnUnlistedGraphicCard) {
    write_spectrum("synth.dat", 1e-3, 4711);
    DeckParts p;
    p.remesh = "Y\n0.0001\n";
    auto r = run(make_deck(kParams, p, "CALL FCN 3\nEXIT\n"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" *** WARNING! NO CHANGE IN ENERGY MESH!"), std::string::npos);
    EXPECT_EQ(korva_test::slurp("syn.out").find(" MESH:"), std::string::npos);

    DeckParts one, two;
    one.graphic = "7\n3\n";
    two.graphic = "12\n3\n";
    two.com = "syx";
    r = run(make_deck(kParams, one, "CALL FCN 3\nEND\n") + make_deck(kParams, two, "CALL FCN 3\nEXIT\n"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string kept = korva_test::slurp("ptsyx.dat");
    two.graphic = "7\n3\n";
    two.com = "syz";
    r = run(make_deck(kParams, two, "CALL FCN 3\nEXIT\n"));
    ASSERT_EQ(r.status, 0) << r.out;
    std::string want = korva_test::slurp("ptsyz.dat");
    for (size_t at = want.find("syz"); at != std::string::npos; at = want.find("syz", at)) want.replace(at, 3, "syx");
    EXPECT_EQ(kept, want);
    EXPECT_NE(kept.find("SET COLOR"), std::string::npos);
}

// An input named like an output of the deck (the data file named as the
// absorption table of the common string syn or as the running file, a
// signal file named as the warning file) stops the run at the deck, before
// any fit and any output: the folder keeps its inputs only, unchanged.
TEST_F(VkFit, InputNamedLikeAnOutputStopsBeforeAnyWork) {
    const struct {
        const char* name;
        bool signal;  // the second signal file has the name (else the data file)
    } cases[] = {{"abssyn.gnu", false}, {"runfit.par", false}, {"tamrel.wrn", false}, {"tamrel.wrn", true},
                 {"syn.out", true}, {"1.exa", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.signal ? " (signal file)" : " (data file)"));
        const korva_test::TempDir d;
        for (const char* f : {"CU_G21.DER", "CU_G22.DER"}) fs::copy_file(g_signals + "/" + f, d.path() + "/" + f);
        DeckParts p;
        p.graphic = "9\n3\n";  // running files too
        p.tail = "3 61 4 8 1\n";
        if (c.signal) {
            write_spectrum(d.path() + "/synth.dat", 1e-3, 4711);
            fs::rename(d.path() + "/CU_G22.DER", d.path() + "/" + c.name);
            p.model = "2\nG\n3 4\n1\nCU_G21.DER\n1 1.0\nG\n61 8\n1\n" + std::string(c.name) + "\n2 1.0\n0\n0\n";
        } else {
            write_spectrum(d.path() + "/" + c.name, 1e-3, 4711);
            p.files = std::string(c.name) + "\n";
        }
        const std::string input = korva_test::slurp(d.path() + "/" + c.name);
        const auto r = korva_test::run_program(TAMREL_VK_BIN, "tamrel_vk", d.path(),
                                               make_deck(kParams, p, "MIGRAD\nCALL FCN 3\nEXIT\n"), {},
                                               g_signals + "/no-gnuplot");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(std::string(" !!! ERROR: THE OUTPUT FILE ") + c.name + " IS THE " +
                             (c.signal ? "SIGNAL FILE" : "DATA FILE")),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("CPU TIME used for pre-analysis"), std::string::npos);
        EXPECT_EQ(korva_test::slurp(d.path() + "/" + c.name), input);
        for (const auto& e : fs::directory_iterator(d.path())) {
            const std::string n = e.path().filename().string();
            EXPECT_TRUE(n == c.name || n == "CU_G21.DER" || (c.signal ? n == "synth.dat" : n == "CU_G22.DER") || n == "deck.in" ||
                        n == "stdout.txt")
                << n;
        }
    }
}

// The most negative integer on a card whose magnitude the program takes
// (the first card counting constraint formulas, the number of edges after
// them, the graphic option) is refused at that card.
TEST_F(VkFit, MostNegativeIntegerRefusedAtItsCard) {
    write_spectrum("synth.dat", 1e-3, 4711);
    const struct {
        const char* what;
        std::string head, graphic;
        const char* message;
    } cases[] = {
        {"constraint count", "-2147483648\n", "3\n", "number of constraints must lie between 1 and          40 : NXAS card -2147483648"},
        {"edges after the constraints", "-1\n&#3*#10&\n-2147483648\n", "3\n", "(NXAS card: -2147483648"},
        {"graphic option", "-1\n&#3*#10&\n1\n", "-2147483648\n3\n", " !!! ERROR! GRAPHIC OUTPUT card -2147483648"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeckParts p;
        p.head = c.head;
        p.graphic = c.graphic;
        const auto r = run(make_deck(kParams, p, "MIGRAD\nEXIT\n"));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("runtime error"), std::string::npos) << r.out;
    }
}

// A start value the minimiser holds in double precision but the model cannot
// hold as a REAL: refused before anything is written, not carried into the
// peak files as an infinity.
TEST_F(VkFit, StartValueBeyondSinglePrecision) {
    write_spectrum("synth.dat", 1e-3, 4711);
    std::string params = kParams;
    params.replace(params.find("6.0\n"), 3, "1e39");
    const auto r = run(make_deck(params, DeckParts{}, "MIGRAD\nCALL FCN 3\nEND\n"));
    EXPECT_EQ(r.status, 1) << r.out.substr(r.out.size() > 2500 ? r.out.size() - 2500 : 0);
    EXPECT_NE(r.out.find(" !!! ERROR! the start value of parameter           9  is beyond the single-precision range:"),
              std::string::npos)
        << r.out.substr(r.out.size() > 2500 ? r.out.size() - 2500 : 0);
    for (const char* f : {"vqsyn.out", "kvrsyn.in", "syn.out"}) EXPECT_FALSE(fs::exists(f)) << f;
}

// A constraint that loses its value during the fit (the divisor stepped to
// zero by SET PARAMETER): the evaluation fails with its warning, and the
// final call at that point stops before writing any result.
TEST_F(VkFit, ConstraintWithoutValueDuringTheFit) {
    write_spectrum("synth.dat", 1e-3, 4711);
    DeckParts p;
    p.head = "-1\n& #3 / #10 * 2 &\n1\n";
    const auto r = run(make_deck(kParams, p, "SET PAR 10 0\nCALL FCN 4\nCALL FCN 3\nEND\n"));
    EXPECT_EQ(r.status, 1) << r.out.substr(r.out.size() > 2500 ? r.out.size() - 2500 : 0);
    EXPECT_NE(r.out.find(" *** WARNING! constraint n.           1  (& #3/#10*2 &) is not a finite number"),
              std::string::npos);
    EXPECT_NE(r.out.find("is not a finite number at the final point: no results written"), std::string::npos);
    for (const char* f : {"syn.out", "vqsyn.out", "kvrsyn.in"}) EXPECT_FALSE(fs::exists(f)) << f;
    for (const auto& e : fs::directory_iterator(".")) {
        const std::string t = korva_test::slurp(e.path().string());
        EXPECT_EQ(t.find("Infinity"), std::string::npos) << e.path();
        EXPECT_EQ(t.find("NaN"), std::string::npos) << e.path();
    }
}

// Two data blocks: the first with SIG2_2 fixed ends with END, the second
// reads a new deck with it free.  The F-test compares them; with the same
// common string the final-call files go on, with a new one they open under
// the new name.
TEST_F(VkFit, SecondBlockWithSameOrNewCommonString) {
    write_spectrum("synth.dat", 1e-3, 4711);
    DeckParts one;
    one.stats = "0.001\nY\nN\nY\n";
    for (const std::string common : {"syn", "syx"}) {
        SCOPED_TRACE(common);
        for (const auto& e : fs::directory_iterator("."))
            if (e.path().filename() != "synth.dat" && e.path().extension() != ".DER") fs::remove(e.path());
        DeckParts two = one;
        two.com = common;
        const auto r = run(make_deck(kParams, one, "FIX 8\nMIGRAD\nEND\n") + make_deck(kParams, two, "MIGRAD\nEXIT\n"));
        ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2500 ? r.out.size() - 2500 : 0);
        const std::string par = korva_test::slurp(common + ".out");
        EXPECT_NE(par.find(" >>> Minimum improvement (5%): "), std::string::npos) << par;
        EXPECT_NE(par.find(" >>>    1 added parameters over "), std::string::npos) << par;
        int dates = 0;
        for (size_t q = par.find(" DATE: "); q != std::string::npos; q = par.find(" DATE: ", q + 1)) ++dates;
        EXPECT_EQ(dates, common == "syn" ? 2 : 1);
        for (const char* stem : {"vq", "kvr", "pt", "pe", "pa"}) {
            const std::string ext = std::string(stem) == "vq" ? ".out" : std::string(stem) == "kvr" ? ".in" : ".dat";
            EXPECT_TRUE(fs::exists(stem + common + ext)) << stem;
            if (common == "syx") {
                EXPECT_TRUE(fs::exists(stem + std::string("syn") + ext)) << stem;
            }
        }
        std::string listing;
        for (const auto& e : fs::directory_iterator(".")) listing += e.path().filename().string() + " ";
        SCOPED_TRACE(listing);
        const std::string pf = korva_test::slurp("ptsyn.dat");
        EXPECT_EQ(pf.find("NEW PLOT") != std::string::npos, common == "syn");
    }
}

// A re-meshed run with the noise determined automatically: the file's
// range is the new mesh, so the noise intervals find their points.
TEST_F(VkFit, RemeshedRunWithAutomaticNoise) {
    write_spectrum("synth.dat", 1e-3, 4711);
    DeckParts p;
    p.remesh = "Y\n0.05\n";
    p.stats = "0\n50\nY\nN\nN\n";
    const auto r = run(make_deck(kParams, p, "MIGRAD\nEXIT\n"));
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2500 ? r.out.size() - 2500 : 0);
    EXPECT_NE(r.out.find(" >>> NEW VALUE ("), std::string::npos);
    EXPECT_EQ(r.out.find("No noise level"), std::string::npos);
    EXPECT_NE(r.out.find(" >>> average st. dev. on each exp. point: "), std::string::npos);
}

// ------------------------------------------------------------------------
// The bundled example, run as a user would: KORVA's signals, then the fit.

TEST(VkExample, ChainRunsFromACleanDirectory) {
    korva_test::ScratchDir dir;
    const std::string ex = VK_EXAMPLE_DIR;
    for (const char* f : {"cu_phase.dat", "cu_sigma0.dat", "korva.deck", "tamrel_vk.deck", "cu_synth.dat"}) {
        ASSERT_TRUE(fs::exists(ex + "/" + f)) << "example file missing: " << f;
        fs::copy_file(ex + "/" + f, f);
    }
    fs::create_directory("no-gnuplot");
    const std::string no_gp = dir.path() + "/no-gnuplot";
    const auto k = korva_test::run_program(KORVA_BIN, "korva", dir.path(), korva_test::slurp("korva.deck"), {}, no_gp);
    ASSERT_EQ(k.status, 0) << k.out;
    const auto r =
        korva_test::run_program(TAMREL_VK_BIN, "tamrel_vk", dir.path(), korva_test::slurp("tamrel_vk.deck"), {}, no_gp);
    ASSERT_EQ(r.status, 0) << r.out;
    const Fitted f = last_parameter_table(r.out);
    EXPECT_NEAR(f.at(3).value, 2.50, 0.005);
    EXPECT_NEAR(f.at(4).value / 0.005, 1.0, 0.2);
    EXPECT_NEAR(f.at(8).value / 0.008, 1.0, 0.2);
    EXPECT_NE(r.out.find("  This version includes the implementation of constraints"), std::string::npos);
    EXPECT_NE(r.out.find(" Using constraint n.   1: #3*#10"), std::string::npos);
    EXPECT_NE(r.out.find("  >>> WRITING PARAMETER FILE: cu_.out"), std::string::npos);
    EXPECT_TRUE(fs::exists("cu_.out"));
    EXPECT_TRUE(fs::exists("vqcu_.out"));
    EXPECT_TRUE(fs::exists("kvrcu_.in"));
    // The plot files and tables of the final call (transforms asked for,
    // TopDrawer and tables, level 3).
    for (const char* p : {"pfcu_.dat", "foucu_.gnu", "exacu_.gnu", "pecu_.dat", "ptcu_.dat", "fgcu_.dat",
                          "pacu_.dat", "abscu_.gnu"})
        EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_NE(r.out.find("MINOS"), std::string::npos);
    EXPECT_TRUE(fs::exists("runfit.par"));
    EXPECT_TRUE(fs::exists("tamrel.wrn"));
    std::printf("  example: R1 %.5f  sigma2_1 %.6f  sigma2_2 %.6f\n", f.at(3).value, f.at(4).value, f.at(8).value);
}

// ------------------------------------------------------------------------
// Agreement of the precisions: the single-precision build with the double
// edition's constants against the double edition, in process, through the
// minimiser; then the two shipped editions on a deck both accept.

struct InProc {
    double f0 = 0;
    Fitted f;
    std::string out;
};

template <class Drv>
InProc run_inproc(const std::string& deck) {
    std::istringstream in(deck);
    korva::cards().rebind(in);
    auto t = std::make_unique<Drv>();
    Constraints cons;
    if constexpr (std::is_same_v<Drv, VkDriver>) t->set_constraints(&cons);
    InProc r;
    bool first = true;
    r.out = korva_test::capture_stdout([&] {
        korva::minuit::mintio(
            [&](int npar, double* g, double& fval, const double* x, int iflag) {
                t->fcn(npar, g, fval, x, iflag);
                if (first) r.f0 = fval;
                first = false;
            },
            korva::cards());
    });
    korva::cards().rebind(std::cin);
    r.f = last_parameter_table(r.out);
    return r;
}

TEST_F(VkFit, PrecisionsAgreeAndEditionsDifferAsExpected) {
    write_spectrum("synth.dat", 1e-3, 4711);
    DeckParts plain;
    plain.head = "1\n";
    plain.r2 = "11";
    const std::string deck = make_deck(std::string(kParams) + "11 'R2' 3.55 0.01\n", plain,
                                       "SET ERR 3.7E-8\nMIGRAD\nHESSE\nRETURN 1\n");
    const InProc d = run_inproc<korva::tamrel::Tamrel>(deck);
    const InProc c = run_inproc<korva::tamrel::FitDriver<korva::fit::FloatCheckEd>>(deck);
    ASSERT_GT(d.f0, 0) << d.out.substr(0, 3000);
    // The pre-edge line is fitted from plain sums of E, E^2 and E*mu in the
    // edition's precision; at E near 9 keV the single-precision sums lose
    // about four digits (n sum E^2 - (sum E)^2 cancels), which moves the
    // pre-edge-subtracted absorption by ~1e-4 and with it the norm factor,
    // the background and R.  Measured: R at the start 2.2e-4 relative, the
    // parameters within 0.55 of their errors.  Everything after the
    // pre-analysis agrees far more closely.
    EXPECT_NEAR(c.f0 / d.f0, 1.0, 5e-4);
    for (int j : {1, 3, 4, 8, 11}) {
        ASSERT_GT(d.f.at(j).error, 0) << "no error for parameter " << j;
        const double tol = std::max(1e-4 * std::fabs(d.f.at(j).value), 0.75 * d.f.at(j).error);
        EXPECT_NEAR(c.f.at(j).value, d.f.at(j).value, tol) << "parameter " << j;
    }
    // The shipped editions (k-constant, Rydberg, Bohr radius differ on
    // purpose): the differences, reported.
    const InProc v = run_inproc<VkDriver>(deck);
    std::printf("  start R: double %.9e  single/double constants %.9e  tamrel_vk %.9e\n", d.f0, c.f0, v.f0);
    for (int j : {1, 3, 4, 8, 11})
        std::printf("  parameter %2d: double %.6f +- %.6f  single/double constants %.6f  tamrel_vk %.6f\n", j,
                    d.f.at(j).value, d.f.at(j).error, c.f.at(j).value, v.f.at(j).value);
    EXPECT_NEAR(v.f.at(3).value, d.f.at(3).value, 3 * d.f.at(3).error);
    EXPECT_NEAR(v.f.at(11).value, d.f.at(11).value, 3 * d.f.at(11).error);
}



// The tamrel_vk example run once in `dir` (the current folder), after korva
// made its signal files: its files are the earlier results of the tests
// below.  The deck, and a PATH without gnuplot.
void run_vk_example(const std::string& dir, std::string& deck, std::string& no_gp) {
    const std::string ex = VK_EXAMPLE_DIR;
    for (const char* f : {"cu_phase.dat", "cu_sigma0.dat", "korva.deck", "cu_synth.dat"}) fs::copy_file(ex + "/" + f, f);
    fs::create_directory("no-gnuplot");
    no_gp = dir + "/no-gnuplot";
    ASSERT_EQ(korva_test::run_program(KORVA_BIN, "korva", dir, korva_test::slurp("korva.deck"), {}, no_gp).status, 0);
    deck = korva_test::slurp(ex + "/tamrel_vk.deck");
    const auto normal = korva_test::run_program(TAMREL_VK_BIN, "tamrel_vk", dir, deck, {}, no_gp);
    ASSERT_EQ(normal.status, 0) << normal.out;
}

// The example run again over its own results: a signal's A factor of 1e308
// is refused at its card, and a folder, a FIFO, a link into a missing
// folder or a link to a folder under a later output name stops the run
// before its first output.  Either way the earlier results stay as they
// were.
TEST(VkExample, RefusedFactorAndUnusableOutputNamesKeepEarlierResults) {
    korva_test::ScratchDir dir;
    std::string deck, no_gp;
    ASSERT_NO_FATAL_FAILURE(run_vk_example(dir.path(), deck, no_gp));
    auto fresh = [&](const korva_test::TempDir& t) {
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.is_regular_file()) fs::copy_file(e.path(), fs::path(t.path()) / e.path().filename());
    };
    {
        const korva_test::TempDir t;
        fresh(t);
        fs::remove(fs::path(t.path()) / "tamrel.wrn");
        const auto kept = korva_test::run_folder_state(t.path());
        const size_t at = deck.find("CU_G21.DER\n1 1.0\n");
        ASSERT_NE(at, std::string::npos);
        const std::string bad = deck.substr(0, at) + "CU_G21.DER\n1 1e308\n" + deck.substr(at + 17);
        const auto r = korva_test::run_program(TAMREL_VK_BIN, "tamrel_vk", t.path(), bad, {}, no_gp);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(" !!! ERROR! the A factor of signal n.           1  (card CN A) is beyond what the model can use:"),
                  std::string::npos)
            << r.out.substr(r.out.size() > 1500 ? r.out.size() - 1500 : 0);
        EXPECT_EQ(r.out.find("Infinity"), std::string::npos);
        auto after = korva_test::run_folder_state(t.path());
        after.erase("tamrel.wrn");
        EXPECT_EQ(after, kept);
    }
    // Outputs of the deck's statistics, its running files and its final call.
    for (const char* name : {"runfit.par", "1.exa", "cu_.out", "vqcu_.out", "kvrcu_.in", "foucu_.gnu", "exacu_.gnu",
                             "pfcu_.dat", "pacu_.dat", "abscu_.gnu", "pscu_.dat"}) {
        for (const korva_test::Kind kind : korva_test::kKinds) {
            SCOPED_TRACE(std::string(name) + " as " + korva_test::kind_name(kind));
            const korva_test::TempDir t;
            fresh(t);
            korva_test::put_kind(t.path(), name, kind);
            const auto kept = korva_test::run_folder_state(t.path());
            const auto r = korva_test::run_program(TAMREL_VK_BIN, "tamrel_vk", t.path(), deck, {}, no_gp);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find(" *** ERROR: CANNOT OPEN OUTPUT FILE \"" + std::string(name) + "\""), std::string::npos)
                << r.out.substr(r.out.size() > 1500 ? r.out.size() - 1500 : 0);
            EXPECT_EQ(r.out.find("CPU TIME used for pre-analysis"), std::string::npos);
            EXPECT_EQ(korva_test::run_folder_state(t.path()), kept);
        }
    }
}

}  // namespace

// The example's deck with an extreme number where the deck allows one:
// a fitting range starting at a single-precision denormal takes the data
// from their first point and is fitted; one that holds no data point stops
// at its card, leaving the earlier results, as does a pair step Delta k
// that pairs a point with itself (a denormal beside k, or a negative step:
// the residual would lose its own squares); a distance ratio of 1.4E-45
// ties the second shell to R = 0, which the fit takes (it is a number the
// constraint can hold), and the report's distance lines carry the fitted
// width whole, never asterisks.
TEST(VkExample, ExtremeEnergiesTakenOrRefusedAtTheirCardAndWidthsWrittenWhole) {
    korva_test::ScratchDir dir;
    std::string deck, no_gp;
    ASSERT_NO_FATAL_FAILURE(run_vk_example(dir.path(), deck, no_gp));
    auto changed = [&](const std::string& what, const std::string& with) {
        const size_t at = deck.find(what);
        EXPECT_NE(at, std::string::npos) << what;
        return at == std::string::npos ? deck : deck.substr(0, at) + with + deck.substr(at + what.size());
    };
    const struct {
        const char* what;
        std::string deck;
        const char* message;  // empty: the run is taken
    } cases[] = {
        {"range start 1.4e-45", changed("\n9010 9360\n", "\n1.4e-45 9360\n"), ""},
        {"range above the data", changed("\n9010 9360\n", "\n9500 10500\n"),
         " !!! ERROR! SPLINE ENERGY LIMITS of edge n.           1 : no data point (   8800.0000000000000       -   "
         "9450.0000000000000       eV) lies between the first limit (   9500.0000000000000       eV)"},
        {"Delta k 1.4e-45", changed("\n2 0\n", "\n2 1.4e-45\n"),
         " !!! ERROR! PES DELTA K card: Delta k   1.40129846E-45  pairs the fitting point at k ="},
        {"Delta k -0.5", changed("\n2 0\n", "\n2 -0.5\n"), " !!! ERROR! PES DELTA K card: Delta k -0.500000000 "},
        {"ratio 1.4e-45", changed("10 'RATIO'  1.41421356", "10 'RATIO'  1.4e-45"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const korva_test::TempDir t;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.is_regular_file()) fs::copy_file(e.path(), fs::path(t.path()) / e.path().filename());
        fs::remove(fs::path(t.path()) / "tamrel.wrn");
        const auto kept = korva_test::run_folder_state(t.path());
        const auto r = korva_test::run_program(TAMREL_VK_BIN, "tamrel_vk", t.path(), c.deck, {}, no_gp);
        const std::string tail = r.out.substr(r.out.size() > 1500 ? r.out.size() - 1500 : 0);
        EXPECT_EQ(r.out.find("Infinity"), std::string::npos);
        EXPECT_EQ(r.out.find("NaN"), std::string::npos);
        if (*c.message) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find(c.message), std::string::npos) << tail;
            auto after = korva_test::run_folder_state(t.path());
            after.erase("tamrel.wrn");
            EXPECT_EQ(after, kept);
            continue;
        }
        ASSERT_EQ(r.status, 0) << tail;
        // Every distance line of the report: "R  =" and "sigR**2 =" each
        // followed by a number that reads whole.
        const std::string vq = korva_test::slurp(fs::path(t.path()) / "vqcu_.out");
        size_t lines = 0;
        for (size_t p = vq.find(" R  ="); p != std::string::npos; p = vq.find(" R  =", p + 1)) {
            const std::string line = vq.substr(p, vq.find('\n', p) - p);
            ++lines;
            EXPECT_EQ(line.find("**********"), std::string::npos) << line;
            const size_t s = line.find("sigR**2 = ");
            ASSERT_NE(s, std::string::npos) << line;
            char* end = nullptr;
            const double w = std::strtod(line.c_str() + s + 10, &end);
            EXPECT_TRUE(std::isfinite(w)) << line;
            EXPECT_NE(end, line.c_str() + s + 10) << line;
        }
        EXPECT_GE(lines, 2u);
    }
}

// A last limit of the fitting range far above the copper data (they end at
// 9450 eV) takes them to their end, as one just above them does: the same
// files, but for the report and plot lines that name the limit.
TEST(VkExample, GenerousLastSplineLimitTakesTheDataToTheirEnd) {
    korva_test::ScratchDir dir;
    std::string deck, no_gp;
    ASSERT_NO_FATAL_FAILURE(run_vk_example(dir.path(), deck, no_gp));
    const size_t at = deck.find("\n9010 9360\n");
    ASSERT_NE(at, std::string::npos);
    std::map<std::string, std::map<std::string, std::string>> runs;
    for (const std::string last : {"9500", "10500"}) {
        SCOPED_TRACE(last);
        const korva_test::TempDir t;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.is_regular_file()) fs::copy_file(e.path(), fs::path(t.path()) / e.path().filename());
        const std::string d = deck.substr(0, at) + "\n9010 " + last + "\n" + deck.substr(at + 11);
        const auto r = korva_test::run_program(TAMREL_VK_BIN, "tamrel_vk", t.path(), d, {}, no_gp);
        ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 1500 ? r.out.size() - 1500 : 0);
        for (const auto& e : fs::directory_iterator(t.path()))
            if (e.is_regular_file() && e.path().filename() != "stdout.txt" && e.path().filename() != "deck.in")
                runs[last][e.path().filename().string()] = korva_test::slurp(e.path());
    }
    const auto& near = runs["9500"];
    const auto& far = runs["10500"];
    ASSERT_EQ(far.size(), near.size());
    for (const auto& [name, text] : near) {
        ASSERT_EQ(far.count(name), 1u) << name;
        std::string f = far.at(name);
        // The report and the TopDrawer title name the range in an F8.1 field.
        for (size_t p = f.find("10500.0"); p != std::string::npos; p = f.find("10500.0", p + 1)) f.replace(p, 7, " 9500.0");
        EXPECT_TRUE(f == text) << name << " differs from the 9500 eV run's";
    }
    for (const char* name : {"vqcu_.out", "kvrcu_.in", "runfit.par"}) EXPECT_EQ(far.at(name), near.at(name)) << name;
}
