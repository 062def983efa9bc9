// The bundled analysis chain from end to end, in a copy of examples/chain,
// as scripts/run-example.sh runs it: tasbin builds the Ge diamond cluster,
// wolpes finds its peaks, paste_peaks.py carries them into korva's deck,
// korva computes the signals, quom transforms the data, tamrel fits the
// measured spectrum and kivru rebuilds g(r) from the fitted peaks.  The
// fitted structure must be that of crystalline Ge: first shell 4 x 2.450 A,
// second shell 12 x 4.001 A.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"

namespace {

namespace fs = std::filesystem;

// The number after the last occurrence of `key` (NaN when there is none).
double last_number_after(const std::string& text, const std::string& key) {
    const size_t p = text.rfind(key);
    if (p == std::string::npos) return NAN;
    return std::strtod(text.c_str() + p + key.size(), nullptr);
}

// The system's python3 (the helper needs nothing beyond it), else the first
// on PATH.
std::string python3() {
    if (fs::exists("/usr/bin/python3")) return "/usr/bin/python3";
    return korva_test::on_path("python3");
}

// The rows of a two-column table whose first value lies in [lo, hi].
std::vector<std::pair<double, double>> rows_between(const std::string& text, double lo, double hi) {
    std::vector<std::pair<double, double>> rows;
    std::istringstream s(text);
    std::string line;
    while (std::getline(s, line)) {
        std::istringstream l(line);
        double x, y;
        std::string rest;
        if (!(l >> x >> y) || (l >> rest)) continue;
        if (x >= lo && x <= hi) rows.emplace_back(x, y);
    }
    return rows;
}

// Loads a gnuplot script the programs wrote in the real gnuplot, in the
// directory that holds its data files: the shell-escape lines (LaTeX,
// dvips) are left out, never run, and the dumb terminal writing to
// /dev/null stands in for epslatex.  Returns gnuplot's exit status and
// messages; `escapes` counts the lines left out.
korva_test::RunResult load_in_gnuplot(const std::string& dir, const std::string& script, int& escapes) {
    std::istringstream in(korva_test::slurp(fs::path(dir) / script));
    std::string line, filtered;
    escapes = 0;
    while (std::getline(in, line)) {
        const size_t p = line.find_first_not_of(' ');
        const std::string t = p == std::string::npos ? "" : line.substr(p);
        if (!t.empty() && t[0] == '!') {
            ++escapes;
        } else if (t.rfind("set term", 0) == 0) {
            filtered += "set term dumb\n";
        } else if (t.rfind("set output '", 0) == 0) {
            filtered += "set output '/dev/null'\n";
        } else {
            filtered += line + "\n";
        }
    }
    const std::string name = "dumb_" + script;
    std::ofstream(fs::path(dir) / name) << filtered;
    return korva_test::run_program("/usr/bin/gnuplot", "gnuplot", dir, "", {name});
}

TEST(ChainExample, CrystalToPeaksToSignalsToFitToRadialDistribution) {
    korva_test::ScratchDir dir;
    const std::string here = dir.path();
    for (const auto& e : fs::directory_iterator(CHAIN_EXAMPLE_DIR)) fs::copy_file(e.path(), e.path().filename());
    // An empty PATH directory: no gnuplot, so no live window and no wait for it.
    const std::string no_gnuplot = here + "/no-gnuplot";
    fs::create_directory(no_gnuplot);
    const std::string py = python3();
    ASSERT_FALSE(py.empty()) << "python3 is needed to carry the peak lists into the decks";

    auto run = [&](const char* bin, const char* name, const char* deck) {
        auto r = korva_test::run_program(bin, name, here, korva_test::slurp(deck), {}, no_gnuplot);
        fs::copy_file("stdout.txt", std::string(name) + ".out", fs::copy_options::overwrite_existing);
        return r;
    };
    auto paste = [&](const char* tmpl, const char* deck) {
        auto r = korva_test::run_program(py, "python3", here, "", {"paste_peaks.py", tmpl}, no_gnuplot);
        EXPECT_EQ(r.status, 0) << r.out;
        fs::copy_file("stdout.txt", deck, fs::copy_options::overwrite_existing);
        return r.status == 0;
    };

    // The cluster and its peaks.
    const auto tasbin = run(TASBIN_BIN, "tasbin", "tasbin.deck");
    ASSERT_EQ(tasbin.status, 0) << tasbin.out;
    ASSERT_TRUE(fs::exists("gec.ato")) << tasbin.out;
    EXPECT_TRUE(fs::exists("gec.leg"));
    const auto wolpes = run(WOLPES_BIN, "wolpes", "wolpes.deck");
    ASSERT_EQ(wolpes.status, 0) << wolpes.out;
    {
        std::istringstream vmk(korva_test::slurp("gec.vmk"));
        int n2 = 0;
        double r = 0, n = 0;
        ASSERT_TRUE(vmk >> n2 >> r >> n);
        EXPECT_GE(n2, 2);
        EXPECT_NEAR(r, 2.450, 0.001);  // a sqrt(3)/4
        EXPECT_EQ(n, 4.0);
        std::string line;
        std::getline(vmk, line);
        vmk >> r >> n;
        EXPECT_NEAR(r, 4.001, 0.001);  // a / sqrt(2)
        EXPECT_EQ(n, 12.0);
    }

    // korva's deck carries wolpes's peak lines.
    ASSERT_TRUE(paste("korva.template", "korva.deck"));
    const std::string korva_deck = korva_test::slurp("korva.deck");
    // The folder also holds korva's deck as the paste makes it, for a user
    // who runs korva alone: it must be the same.
    EXPECT_EQ(korva_deck, korva_test::slurp(fs::path(CHAIN_EXAMPLE_DIR) / "korva.deck"))
        << "examples/chain/korva.deck differs from what paste_peaks.py makes of korva.template";
    EXPECT_NE(korva_deck.find("    2.44999   2.44999 109.47122    6.00  2 1 1.0"), std::string::npos) << korva_deck;
    const auto korva = run(KORVA_BIN, "korva", "korva.deck");
    ASSERT_EQ(korva.status, 0) << korva.out;
    for (const char* f : {"GE_G21.DER", "GE_G22.DER", "GE_G31TGA.DER"})
        ASSERT_TRUE(fs::exists(f)) << f << " not written\n" << korva.out;

    const auto quom = run(QUOM_BIN, "quom", "quom.deck");
    ASSERT_EQ(quom.status, 0) << quom.out;
    for (const char* f : {"ge_kedge_measured.qexa", "ge_kedge_measured.qfou"})
        EXPECT_TRUE(fs::exists(f)) << f << " not written";

    // The fit.
    const auto tamrel = run(TAMREL_BIN, "tamrel", "tamrel.deck");
    ASSERT_EQ(tamrel.status, 0) << tamrel.out;
    EXPECT_NE(tamrel.out.find("STATUS=CONVERGED"), std::string::npos);
    EXPECT_NE(tamrel.out.find("MINUIT TERMINATED BY MINUIT COMMAND: EXIT"), std::string::npos);
    const auto table = korva_test::last_parameter_table(tamrel.out);
    ASSERT_TRUE(table.count(3) && table.count(8)) << tamrel.out;
    const korva_test::ParameterRow &r1 = table.at(3), &r2 = table.at(8);
    EXPECT_NEAR(r1.value, 2.450, 0.01);
    EXPECT_GT(r1.error, 0.0);
    EXPECT_LT(r1.error, 0.01);
    // With the triangles' signal in the model, whose long side overlaps it.
    EXPECT_NEAR(r2.value, 4.001, 0.02);
    EXPECT_GT(r2.error, 0.0);
    EXPECT_LT(r2.error, 0.02);
    const std::string vq = korva_test::slurp("vqge_.out");
    EXPECT_NE(vq.find("three-body peak n."), std::string::npos) << vq;
    const std::string par = korva_test::slurp("ge_.out");
    EXPECT_NEAR(last_number_after(par, "X( 3)="), r1.value, 1e-4);
    EXPECT_NEAR(last_number_after(par, "X( 2)="), 1.0, 0.15);  // S0^2
    const double e0 = 1000 * last_number_after(par, "X( 1)="), edge = last_number_after(par, "EDGE=");
    EXPECT_NEAR(e0, edge, 5.0);
    EXPECT_LT(last_number_after(par, "R value ="), 2e-5);
    ASSERT_TRUE(fs::exists("kvrge_.in"));

    // g(r) from the fitted peaks: four neighbours once the first shell is
    // passed, sixteen after the second.
    ASSERT_TRUE(paste("kivru.template", "kivru.deck"));
    const auto kivru = run(KIVRU_BIN, "kivru", "kivru.deck");
    ASSERT_EQ(kivru.status, 0) << kivru.out;
    const std::string ndr = korva_test::slurp("gek.ndr");
    const auto after_first = rows_between(ndr, 2.95, 3.05);
    ASSERT_FALSE(after_first.empty()) << ndr.substr(0, 400);
    for (const auto& [r, n] : after_first) EXPECT_NEAR(n, 4.0, 0.2) << "N(" << r << ")";
    const auto after_second = rows_between(ndr, 4.6, 4.62);
    ASSERT_FALSE(after_second.empty());
    EXPECT_NEAR(after_second.front().second, 16.0, 0.5);
    for (const char* f : {"gek.grf", "gek.pdr", "gek.sdk"}) EXPECT_TRUE(fs::exists(f)) << f << " not written";

    // korva's and tamrel's figure scripts load in gnuplot.
    ASSERT_TRUE(fs::exists("/usr/bin/gnuplot")) << "gnuplot (gnuplot-nox) is needed to load the figure scripts";
    for (const char* script : {"GE_G2n.gnu", "GE_G31.gnu", "GE_VQ.gnu", "fgge_.gnu", "fxge_.gnu", "pabge_.gnu",
                               "ptge_.gnu", "pxge_.gnu"}) {
        ASSERT_TRUE(fs::exists(script)) << script << " not written";
        int escapes = 0;
        const auto g = load_in_gnuplot(here, script, escapes);
        EXPECT_EQ(g.status, 0) << script << ": " << g.out;
        // gnuplot names the script and line of every error and warning
        // (pabge_.gnu's stats command prints its table, which is no fault).
        EXPECT_EQ(g.out.find("\"" + std::string("dumb_") + script + "\" line"), std::string::npos) << script << ": " << g.out;
        EXPECT_GT(escapes, 0) << script;
    }
    EXPECT_FALSE(fs::exists("fig.tex"));
}

}  // namespace
