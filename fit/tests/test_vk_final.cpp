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
#include <string>
#include <vector>

#include "korva_test.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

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

// Copies the example, runs korva for the signal files and tamrel_vk on the
// example deck with `commands` in place of its minimiser commands.
korva_test::RunResult run_example(const korva_test::ScratchDir& dir, const std::string& commands) {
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
    std::string deck = korva_test::slurp("tamrel_vk.deck");
    deck = deck.substr(0, deck.find("SET ERR")) + commands;
    return korva_test::run_program(TAMREL_VK_BIN, "tamrel_vk", dir.path(), deck);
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

}  // namespace
