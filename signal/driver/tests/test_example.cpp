// The example of examples/korva run as a user runs it: a copy of the folder,
// `korva < deck`, then the figure scripts loaded in the real gnuplot.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/testing/korva_test.h"

namespace {

namespace fs = std::filesystem;

TEST(KorvaExampleRun, RunsInACopyOfItsFolder) {
    korva_test::ScratchDir dir;
    const std::string here = dir.path();
    const fs::path ex(KORVA_EXAMPLE_DIR);
    ASSERT_TRUE(fs::exists(ex / "deck")) << "missing example deck " << (ex / "deck");
    for (const auto& e : fs::directory_iterator(ex)) fs::copy_file(e.path(), e.path().filename());
    // An empty PATH directory: no live gnuplot window to wait for.
    fs::create_directory("no-gnuplot");
    const auto r = korva_test::run_program(KORVA_BIN, "korva", here, korva_test::slurp("deck"), {},
                                           here + "/no-gnuplot");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    // Three g2 shells and the first-shell triangle with its three
    // photoabsorber positions; signal files in both editions.
    for (const char* stem : {"CU_G21", "CU_G22", "CU_G23", "CU_G31P1G", "CU_G31P2G", "CU_G31P3G", "CU_G31TGA",
                             "CU_G31TET"})
        for (const char* ext : {".DER", ".der"})
            EXPECT_GT(fs::exists(std::string(stem) + ext) ? fs::file_size(std::string(stem) + ext) : 0u, 0u)
                << stem << ext << " missing or empty";
    for (const char* f : {"CU_G21.PLO", "CU_G31.PLO", "CU_VQ.PLO", "CU_G21.dat", "CU_G31.dat", "CU_VQ.dat"})
        EXPECT_TRUE(fs::exists(f)) << f << " not written";

    // The scripts load in gnuplot: the shell-escape lines (LaTeX, dvips)
    // left out, never run, and the dumb terminal standing in for epslatex.
    ASSERT_TRUE(fs::exists("/usr/bin/gnuplot")) << "gnuplot (gnuplot-nox) is needed to load the figure scripts";
    for (const std::string script : {"CU_G2n.gnu", "CU_G31.gnu", "CU_VQ.gnu"}) {
        ASSERT_TRUE(fs::exists(script)) << script << " not written";
        std::istringstream in(korva_test::slurp(script));
        std::string line, filtered;
        int escapes = 0;
        while (std::getline(in, line)) {
            const size_t p = line.find_first_not_of(' ');
            const std::string t = p == std::string::npos ? "" : line.substr(p);
            if (!t.empty() && t[0] == '!')
                ++escapes;
            else if (t.rfind("set term", 0) == 0)
                filtered += "set term dumb\n";
            else if (t.rfind("set output '", 0) == 0)
                filtered += "set output '/dev/null'\n";
            else
                filtered += line + "\n";
        }
        EXPECT_GT(escapes, 0) << script;
        std::ofstream("dumb_" + script) << filtered;
        const auto g = korva_test::run_program("/usr/bin/gnuplot", "gnuplot", here, "", {"dumb_" + script});
        EXPECT_EQ(g.status, 0) << script << ": " << g.out;
        EXPECT_EQ(g.out.find("\"dumb_" + script + "\" line"), std::string::npos) << script << ": " << g.out;
    }
    EXPECT_FALSE(fs::exists("fig.tex"));
    EXPECT_FALSE(fs::exists("vmk.tex"));
}

}  // namespace
