// tamrel_vk's final call from end to end on the bundled example: the
// parameter file and the peak files of two final calls against golden
// copies, the fixed date, the constrained-variable block, the corrected R
// and the suggested error definition against an independent chi-square
// quantile, and a final call with no free parameter.
#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "fit/fitmodel/fourier.h"
#include "common/testing/korva_test.h"

namespace {

namespace fs = std::filesystem;

using korva_test::lines_of;

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Number in a token, accepting the leading-point exponent form (.11623E-05).
bool as_number(const std::string& t, double& v) {
    char* end = nullptr;
    v = std::strtod(t.c_str(), &end);
    return end && *end == '\0' && end != t.c_str();
}

// Golden comparison: same lines and tokens; numbers written in full
// precision may differ in their last digits between builds.
void expect_like_golden(const std::string& got, const std::string& want, const std::string& name) {
    const auto g = lines_of(got), w = lines_of(want);
    ASSERT_EQ(g.size(), w.size()) << name << ":\n" << got;
    for (size_t i = 0; i < g.size(); ++i) {
        if (g[i] == w[i]) continue;
        std::istringstream a(g[i]), b(w[i]);
        std::string ta, tb;
        bool same = true;
        while (true) {
            const bool ha = static_cast<bool>(a >> ta), hb = static_cast<bool>(b >> tb);
            if (ha != hb) { same = false; break; }
            if (!ha) break;
            double x, y;
            if (ta == tb) continue;
            if (!as_number(ta, x) || !as_number(tb, y) || std::fabs(x - y) > 1e-9 * std::max(1.0, std::fabs(y))) {
                same = false;
                break;
            }
        }
        EXPECT_TRUE(same) << name << " line " << i + 1 << ":\n got  [" << g[i] << "]\n want [" << w[i] << "]";
    }
}

// Value after `key` on the first line of `text` holding it.
double value_after(const std::string& text, const std::string& key) {
    const size_t p = text.find(key);
    if (p == std::string::npos) return std::nan("");
    return std::strtod(text.c_str() + p + key.size(), nullptr);
}

// Copies the example and runs korva for the signal files; returns the
// example's deck ("" when something is missing).
std::string example_deck(const korva_test::ScratchDir& dir) {
    const std::string ex = VK_EXAMPLE_DIR;
    for (const char* f : {"cu_phase.dat", "cu_sigma0.dat", "korva.deck", "tamrel_vk.deck", "cu_synth.dat"}) {
        if (!fs::exists(ex + "/" + f)) {
            ADD_FAILURE() << "example file missing: " << f;
            return {};
        }
        fs::copy_file(ex + "/" + f, f);
    }
    const auto k = korva_test::run_program(KORVA_BIN, "korva", dir.path(), korva_test::slurp("korva.deck"));
    if (k.status != 0) {
        ADD_FAILURE() << k.out;
        return {};
    }
    return korva_test::slurp("tamrel_vk.deck");
}

// Copies the example, runs korva for the signal files and tamrel_vk on the
// example deck with `commands` in place of its minimiser commands.
korva_test::RunResult run_example(const korva_test::ScratchDir& dir, const std::string& commands) {
    const std::string deck = example_deck(dir);
    if (deck.empty()) return {};
    return korva_test::run_program(TAMREL_VK_BIN, "tamrel_vk", dir.path(), deck.substr(0, deck.find("SET ERR")) + commands);
}

std::string golden(const std::string& name) {
    const fs::path p = fs::path(GOLDEN_DIR) / name;
    if (!fs::exists(p)) ADD_FAILURE() << "golden file missing: " << p;
    return korva_test::slurp(p);
}

TEST(VkFinalCall, TwoFinalCallsAppendToTheParameterAndPeakFiles) {
    korva_test::ScratchDir dir;
    const auto r = run_example(dir, "CALL FCN 3\nCALL FCN 3\nEXIT\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string par = korva_test::slurp("cu_.out");
    expect_like_golden(par, golden("cu_.out"), "cu_.out");
    expect_like_golden(korva_test::slurp("vqcu_.out"), golden("vqcu_.out"), "vqcu_.out");
    expect_like_golden(korva_test::slurp("kvrcu_.in"), golden("kvrcu_.in"), "kvrcu_.in");

    // The fixed stamp at both final calls; the report appended, not replaced.
    EXPECT_EQ(count_of(par, " DATE: 11/22/3333\n"), 2u);
    EXPECT_EQ(count_of(par, "   Final values of           1  Constrained Variables\n"), 2u);
    EXPECT_EQ(count_of(r.out, "   Final values of           1  Constrained Variables\n"), 2u);
    // The file is created once and appended to: one creation message for it.
    EXPECT_EQ(count_of(r.out, "  >>> WRITING PARAMETER FILE: cu_.out\n  ... creating new file ..."), 1u);

    // The constrained variable is the formula #3 * #10 of the final point.
    const double r1 = value_after(par, "X( 3)="), ratio = value_after(par, "X(10)="), x61 = value_after(par, "X(61)=");
    EXPECT_NEAR(x61, r1 * ratio, 2e-7);

    // Corrected R = R / (1 - Npar/N) with 4 free parameters over 351 points.
    const double R = value_after(r.out, "  >>> R = "), Rc = value_after(r.out, " ... Corrected residual : R = ");
    EXPECT_NEAR(Rc, R / (1 - 4.0 / 351.0), 1e-6 * Rc);
    EXPECT_NEAR(value_after(par, "R value = "), Rc, 1e-4 * Rc);

    // Suggested error definition: the 95 % chi-square point for 4 degrees of
    // freedom over N, times the expected R.
    const double expR = value_after(par, "Expected R value for given weight and St. Dev.=");
    const double q = boost::math::quantile(boost::math::chi_squared_distribution<double>(4), 0.95);
    EXPECT_NEAR(q, 9.487729, 1e-6);
    const double D = value_after(par, "Suggested ERROR DEF (95%) for   4 free parameters  ->>>");
    EXPECT_NEAR(D, q / 351 * expR, 1e-4 * D);

    // Both peaks are Gaussian: the fourth number of every KIVRU line is 0.
    for (const auto& l : lines_of(korva_test::slurp("kvrcu_.in")))
        if (l.size() == 61 && l[1] != '#') {
            EXPECT_EQ(l.substr(46), "      0.0000000") << l;
        }
}

// Block 1 fits with the second shell's width fixed and freezes the
// background; block 2 fits the same data with it free.  Block 2 fits as the
// same block run alone (neither the frozen background nor block 1's best
// residual carries over), and its F-test compares its R with block 1's.
// (Block 1 leaves the error definition at its default: a SET ERR to the
// value already in force would leave the start steps unscaled.)
TEST(VkFinalCall, LaterBlockFitsAsIfItWereTheFirstAndTestsAgainstTheOne) {
    std::string deck;
    std::string two_par, two_out;
    {
        korva_test::ScratchDir dir;
        deck = example_deck(dir);
        ASSERT_FALSE(deck.empty());
        const std::string stats = "0.001\nY\nN\nN\n";
        ASSERT_NE(deck.find(stats), std::string::npos) << "example deck changed: statistics cards not found";
        deck.replace(deck.find(stats), stats.size(), "0.001\nY\nN\nY\n");  // F-test
        deck = deck.substr(0, deck.find("SET ERR"));
        const std::string block1 = deck + "FIX 8\nMIGRAD\nCALL FCN 5\nMIGRAD\nEND\n";
        const auto r = korva_test::run_program(TAMREL_VK_BIN, "tamrel_vk", dir.path(),
                                               block1 + deck + "SET ERR 3.7E-8\nMIGRAD\nCALL FCN 5\nMIGRAD\nCALL FCN 3\nEXIT\n");
        ASSERT_EQ(r.status, 0) << r.out;
        two_par = korva_test::slurp("cu_.out");
        two_out = r.out;
    }
    korva_test::ScratchDir dir;
    ASSERT_FALSE(example_deck(dir).empty());
    const auto r = korva_test::run_program(TAMREL_VK_BIN, "tamrel_vk", dir.path(),
                                           deck + "SET ERR 3.7E-8\nMIGRAD\nCALL FCN 5\nMIGRAD\nCALL FCN 3\nEXIT\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string alone = korva_test::slurp("cu_.out");
    ASSERT_EQ(count_of(two_par, " DATE: "), 2u);
    // R and every parameter of block 2's report as alone.
    auto values = [](const std::string& par) {
        const std::string last = par.substr(par.rfind(" DATE: "));
        return last.substr(last.find("R value =")).substr(0, 30) + last.substr(last.find("      X("));
    };
    EXPECT_EQ(values(two_par), values(alone));
    // The F-test of block 2: block 1's R over block 2's, one added parameter.
    const size_t first = two_out.find("  >>> R = ");
    ASSERT_NE(first, std::string::npos);
    const double r1 = value_after(two_out.substr(first), "  >>> R = ");
    const double r2 = value_after(two_out.substr(two_out.rfind("  >>> R = ")), "  >>> R = ");
    const size_t verdict = two_par.find(" >>> Observed ");
    ASSERT_NE(verdict, std::string::npos) << two_par;
    const double observed = value_after(two_par.substr(verdict), ": ");
    EXPECT_NEAR(observed, r1 / r2, 2e-7 + 1e-6 * r1 / r2);
    EXPECT_GT(observed, 1.0);  // the freed width improves the fit
    EXPECT_NE(two_par.find(" >>>    1 added parameters over "), std::string::npos);
}

// A final call at a point where the model overflows (a negative sigma**2 of
// the first shell) stops before any of its files is opened.
TEST(VkFinalCall, OverflowingFinalPointWritesNoFile) {
    korva_test::ScratchDir dir;
    const std::string deck = example_deck(dir);
    ASSERT_FALSE(deck.empty());
    std::set<std::string> before;
    for (const auto& e : fs::directory_iterator(".")) before.insert(e.path().filename().string());
    const auto r = korva_test::run_program(TAMREL_VK_BIN, "tamrel_vk", dir.path(),
                                           deck.substr(0, deck.find("SET ERR")) + "SET PAR 4 -0.5\nCALL FCN 3\nEXIT\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" is not finite at the final point"), std::string::npos) << r.out;
    // Beyond the deck's warning and running files, nothing new.
    for (const auto& e : fs::directory_iterator(".")) {
        const std::string n = e.path().filename().string();
        EXPECT_TRUE(before.count(n) || n == "tamrel.wrn" || n == "runfit.par" || n == "deck.in" || n == "stdout.txt") << n;
    }
}

TEST(VkFinalCall, NoFreeParameterGivesTheQuantileMessageAndNoSuggestion) {
    korva_test::ScratchDir dir;
    const auto r = run_example(dir, "FIX 1 3 4 8\nCALL FCN 3\nEXIT\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string par = korva_test::slurp("cu_.out");
    EXPECT_NE(par.find("  FIT:  351 points,  0 parameters,  2 g2,  0 g3,  0 g4 \n"), std::string::npos) << par;
    EXPECT_EQ(par.find("Suggested ERROR DEF"), std::string::npos) << par;
    EXPECT_NE(r.out.find(" CHISIN: argument out of range, N =           0"), std::string::npos);
    // With no free parameter the corrected R is R (kept in single precision).
    const double R = value_after(r.out, "  >>> R = ");
    EXPECT_EQ(value_after(r.out, " ... Corrected residual : R = "), static_cast<double>(static_cast<float>(R)));
    EXPECT_TRUE(fs::exists("vqcu_.out"));
}

TEST(VkFinalCall, FourierAndExafsTablesAndThePlotFile) {
    korva_test::ScratchDir dir;
    // The example asks for transforms (window 3-12, k**2) and has graphic
    // card 9 (TopDrawer and tables, variant 5); two final calls.
    const std::string ex = VK_EXAMPLE_DIR;
    const std::string deck = korva_test::slurp(ex + "/tamrel_vk.deck");
    ASSERT_NE(deck.find("\n2\nY\n3 12 2\n9\n"), std::string::npos)
        << "example deck changed: Fourier and graphic cards not found";
    const auto r2 = run_example(dir, "CALL FCN 3\nCALL FCN 3\nEXIT\n");
    ASSERT_EQ(r2.status, 0) << r2.out;
    // Every plot file and table of this model at level 3: no MS-signal plot
    // (one signal per peak), no mean-free-path plot, no derivative plot (the
    // edge energy is typed).
    for (const char* name : {"pfcu_.dat", "foucu_.gnu", "exacu_.gnu", "pecu_.dat", "ptcu_.dat", "fgcu_.dat",
                             "pacu_.dat", "abscu_.gnu"})
        EXPECT_TRUE(fs::exists(name)) << name;
    for (const char* name : {"pxcu_.dat", "mfcu_.dat", "p1cu_.dat"}) EXPECT_FALSE(fs::exists(name)) << name;
    EXPECT_EQ(r2.out.find("come with the next version"), std::string::npos);
    for (const char* name : {"foucu_.gnu", "exacu_.gnu", "abscu_.gnu"}) {
        ASSERT_TRUE(fs::exists(name)) << name;
        const auto ls = lines_of(korva_test::slurp(name));
        size_t heads = 0, rows = 0;
        for (const auto& l : ls) {
            if (l.rfind("# ", 0) == 0) {
                EXPECT_EQ(l.size(), 112u) << name << ": " << l;
                ++heads;
            } else {
                EXPECT_EQ(l.size(), 105u) << name << ": " << l;
                ++rows;
            }
        }
        EXPECT_EQ(heads, std::string(name) == "exacu_.gnu" ? 3u : std::string(name) == "foucu_.gnu" ? 4u : 5u) << name;
        if (std::string(name) == "foucu_.gnu") {
            EXPECT_EQ(rows, 300u);
        }
        EXPECT_EQ(ls[0].substr(0, 34), "#   date:  11/22/3333  R = .14080E");
    }
    // The experimental transform peaks at the first shell, shortened by the
    // phase shift (the example's R1 is 2.53 A at the start values).
    double best = 0, rbest = 0;
    for (const auto& l : lines_of(korva_test::slurp("foucu_.gnu"))) {
        if (l[0] == '#') continue;
        std::istringstream in(l);
        double R, m;
        in >> R >> m;
        if (m > best) best = m, rbest = R;
    }
    EXPECT_GT(rbest, 1.9);
    EXPECT_LT(rbest, 2.5);
    // The plot file stays open: a second plot after NEW PLOT, the R axis to 8.
    const std::string pf = korva_test::slurp("pfcu_.dat");
    EXPECT_EQ(count_of(pf, "\n NEW PLOT\n"), 1u);
    EXPECT_EQ(count_of(pf, "\n SET LIMITS X 0 8.0 \n"), 2u);
    EXPECT_EQ(count_of(pf, "\n TITLE 12.65 7.0 ANGLE 90 SIZE 2 \"DATE: 11/22/3333\n"), 2u);
    EXPECT_EQ(pf.rfind(" SET MODE VECTOR\n", 0), 0u);
}

// The transform of a windowed k^2 sin(2 k R0) peaks at R0 within one R step,
// and the single-precision edition's transform agrees with the double one
// within single-precision rounding.
TEST(VkFourier, PeakAtTheDistanceAndBothPrecisionsAgree) {
    const int n = 700;
    std::vector<double> kd(n), yd(n);
    std::vector<float> kf(n), yf(n);
    const double R0 = 2.7;
    for (int i = 0; i < n; ++i) {
        kf[i] = static_cast<float>(1.0 + 0.02 * i);
        kd[i] = kf[i];
        yf[i] = static_cast<float>(std::sin(2 * kd[i] * R0));
        yd[i] = yf[i];
    }
    korva::fit::FtResult d, f;
    korva::fit::fourier_transform<double>(2, n, kd.data(), yd.data(), 3.0, 12.0, 2.0, 12.0, 300, d);
    korva::fit::fourier_transform<float>(2, n, kf.data(), yf.data(), 3.0, 12.0, 2.0, 12.0, 300, f);
    size_t best = 0;
    double top = 0;
    for (size_t m = 0; m < d.mod.size(); ++m)
        if (d.mod[m] > top) top = d.mod[m], best = m;
    EXPECT_NEAR(d.rr[best], R0, 12.0 / 300 + 1e-9);
    for (size_t m = 0; m < d.mod.size(); ++m) EXPECT_NEAR(f.mod[m], d.mod[m], 2e-5 * top) << "R " << d.rr[m];
}

}  // namespace
