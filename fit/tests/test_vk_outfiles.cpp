// Plot files and data tables of tamrel_vk's final call on a small run of one
// and of two edges (one data file holding both): golden copies for the
// TopDrawer variants, the file names of every graphic flag, level and
// variant against the table of the program's files, the fixed columns of
// the tables, and what a second final call adds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "fit/fitmodel/fourier.h"
#include "fit/fitmodel/plotfiles.h"
#include "fit/tamrel/outfiles.h"
#include "fit/tamrel/report.h"
#include "fit/tests/final_state.h"

namespace fs = std::filesystem;
using korva::fit::VkEd;
using korva::tamrel::VkOutFiles;
using korva_test::lines_of;
using korva_test::slurp;

namespace {

using VkRun = korva_test::FinalRun<VkEd>;

// The run of `nxas` edges in one data file, with the TopDrawer variant, the
// graphic flag and level given; the date is the edition's fixed stamp.
struct Case {
    int nxas = 2, itop = 4, level = 4;
    char flag = 'A';
};

struct VkCall {
    VkRun r;
    VkOutFiles o;
    korva::OutFile p1;
    explicit VkCall(const Case& c) {
        korva_test::build(r, c.nxas, 1, "cu_k\"edge\".dat");
        r.st->setup.flag_gra = c.flag;
        r.st->setup.iout = c.level;
        r.fc.date = "11/22/3333";
        o.itop = c.itop;
    }
    // One final call of the plot section; returns what it prints.
    std::string final_call() {
        return korva_test::capture_stdout([&] {
            o.vk_final(*r.st, r.fc);
            korva::tamrel::edge_plot_file(*r.st, p1);
        });
    }
    void close() {
        for (korva::OutFile* f : {&o.pf, &o.pe, &o.pt, &o.fgt, &o.px, &o.mfp, &o.pa, &p1}) f->close();
    }
};

std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> s;
    for (auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
}

// The files a final call of the test run writes, from the table of the
// program's files: c = "t_x", three peaks and four signals, transforms
// asked for, the mean free path fitted, edge 1 found by the pre-analysis.
std::set<std::string> expected_files(const Case& c) {
    const bool top = c.flag == 'T' || c.flag == 'A', gnu = c.flag == 'G' || c.flag == 'A';
    std::set<std::string> s;
    auto add = [&](bool when, const std::string& n) {
        if (when) s.insert(n);
    };
    add(top, "pft_x.dat");
    add(top, "pet_x.dat");
    add(top, "ptt_x.dat");
    add(top && c.level >= 2, "fgt_x.dat");
    add(top && c.level >= 3, "mft_x.dat");
    add(top && c.level != 0, "pxt_x.dat");
    add(top, "pat_x.dat");
    add(top, "p1t_x.dat");
    add(gnu, "abst_x.gnu");
    if (c.nxas == 1) {
        add(gnu, "fout_x.gnu");
        add(gnu, "exat_x.gnu");
    } else {
        for (const char* n : {"fo1t_x.gnu", "fo2t_x.gnu", "ex1t_x.gnu", "ex2t_x.gnu"}) add(gnu, n);
    }
    return s;
}

fs::path golden_dir() { return fs::path(GOLDEN_DIR); }

// Compares the files of the working directory (all of them, or those in
// `only`) with the golden set (or writes the set when KORVA_UPDATE_GOLDEN is
// set).
void compare_golden(const std::string& set, const std::set<std::string>& only = {}) {
    const fs::path g = golden_dir() / set;
    const bool update = std::getenv("KORVA_UPDATE_GOLDEN") != nullptr;
    if (update) fs::create_directories(g);
    std::set<std::string> have;
    for (auto& e : fs::directory_iterator(fs::current_path())) {
        const std::string n = e.path().filename().string();
        if (!only.empty() && !only.count(n)) continue;
        have.insert(n);
        if (update) {
            fs::copy_file(e.path(), g / n, fs::copy_options::overwrite_existing);
            continue;
        }
        ASSERT_TRUE(fs::exists(g / n)) << set << ": unexpected file " << n;
        const auto a = lines_of(slurp(e.path())), b = lines_of(slurp(g / n));
        ASSERT_EQ(a.size(), b.size()) << set << "/" << n;
        for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << set << "/" << n << " line " << i + 1;
    }
    if (update) return;
    ASSERT_TRUE(fs::exists(g)) << "golden set missing: " << g;
    for (auto& e : fs::directory_iterator(g))
        EXPECT_TRUE(have.count(e.path().filename().string())) << set << ": missing " << e.path().filename();
}

size_t count_lines(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (const auto& l : lines_of(text)) n += l == line;
    return n;
}

}  // namespace

// Golden copies of every file of one final call of two edges in variant 4
// (colour, no glitch arrows) and of one edge in variant 0 (no colour, no
// intensity); of the other variants the plots drawn by the program itself
// (the transform panels have their own tests): two edges in variants 0, 1
// (the other titles and labels, intensities), 2 (the same in colour) and 3
// (colour, dashed glitch arrows), one edge in variant 4.  Variant 5 writes
// what 4 writes.
TEST(VkPlotFiles, GoldenSets) {
    const std::set<std::string> all, own = {"pet_x.dat", "ptt_x.dat", "pxt_x.dat", "pat_x.dat"};
    const struct {
        const char* set;
        Case c;
        const std::set<std::string>& files;
    } table[] = {
        {"two_edges_v4", {2, 4, 4, 'A'}, all}, {"one_edge_v0", {1, 0, 4, 'A'}, all},
        {"two_edges_v0", {2, 0, 4, 'A'}, own}, {"two_edges_v1", {2, 1, 4, 'A'}, own},
        {"two_edges_v2", {2, 2, 4, 'A'}, own}, {"two_edges_v3", {2, 3, 4, 'A'}, own},
        {"one_edge_v4", {1, 4, 4, 'A'}, own},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.set);
        korva_test::ScratchDir dir;
        VkCall call(t.c);
        call.final_call();
        call.close();
        EXPECT_EQ(files_in(fs::current_path()), expected_files(t.c));
        compare_golden(t.set, t.files);
    }
    // Variant 5 draws as variant 4.
    std::map<std::string, std::string> v4, v5;
    for (int itop : {4, 5}) {
        korva_test::ScratchDir dir;
        VkCall call({2, itop, 4, 'A'});
        call.final_call();
        call.close();
        for (const auto& n : files_in(fs::current_path())) (itop == 4 ? v4 : v5)[n] = slurp(n);
    }
    EXPECT_EQ(v4, v5);
}

// The lines that tell the variants apart.
TEST(VkPlotFiles, VariantLines) {
    std::map<int, std::map<std::string, std::string>> f;
    for (int itop : {0, 1, 3, 4}) {
        korva_test::ScratchDir dir;
        VkCall call({2, itop, 4, 'T'});
        call.final_call();
        call.close();
        for (const auto& n : files_in(fs::current_path())) f[itop][n] = slurp(n);
    }
    for (const char* n : {"pet_x.dat", "ptt_x.dat", "pxt_x.dat", "pat_x.dat"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(f[0][n].find("SET COLOR"), std::string::npos);
        EXPECT_EQ(f[0][n].find("SET INTENSITY"), std::string::npos);
        EXPECT_EQ(f[1][n].find("SET COLOR"), std::string::npos);
        EXPECT_NE(f[1][n].find("SET INTENSITY"), std::string::npos);
        EXPECT_NE(f[4][n].find("SET COLOR"), std::string::npos);
    }
    // Model curve and residual of the EXAFS panels without colour.
    EXPECT_EQ(count_lines(f[0]["pet_x.dat"], " JOIN 1 DOTDASH"), 2u);
    // Edge 1: a break at its excluded points and the end; edge 2: the end.
    EXPECT_EQ(count_lines(f[0]["pet_x.dat"], " JOIN 1 DASH"), 3u);
    EXPECT_EQ(count_lines(f[4]["pet_x.dat"], " JOIN 1 DASH"), 0u);
    // The other axis titles and labels of variants 1 and 2.
    EXPECT_NE(f[1]["pet_x.dat"].find("\nTITLE .5 2. SIZE 3 ANGLE 90 'EXAFS AND RESIDUAL (*k122.030)'\n"),
              std::string::npos);
    EXPECT_NE(f[1]["ptt_x.dat"].find(" TITLE 6.7 .3 SIZE 2.5 'K (A23041O03432-13)'\n"), std::string::npos);
    EXPECT_NE(f[1]["ptt_x.dat"].find(" DATA \"G2(2)3011 (O)  \"\n CASE               \"GX   XX X\"\n"),
              std::string::npos);
    EXPECT_NE(f[0]["ptt_x.dat"].find(" DATA \"G0(2)1213 (O)  \"\n CASE               \"GC   CC C      \"\n"),
              std::string::npos);
    // Glitch arrows on the magnified background pages: plain below 3,
    // dashed yellow at 3, none above.
    const std::string arrow = "  arrow from   9600.00000  -1.80000 data to   9600.00000  -0.20728 data SIZE";
    EXPECT_NE(f[0]["pat_x.dat"].find(arrow + " 2 \n"), std::string::npos);
    EXPECT_NE(f[3]["pat_x.dat"].find(arrow + "=2 dash yellow\n"), std::string::npos);
    EXPECT_EQ(f[4]["pat_x.dat"].find("arrow from"), std::string::npos);
    // The added-edge page names its file; the transform panels end at R = 8.
    EXPECT_NE(f[4]["pft_x.dat"].find(" SET LIMITS X -0.5 8.5 "), std::string::npos);
    // A file name with a double quote is cut at the quote in every title.
    for (const char* n : {"pet_x.dat", "ptt_x.dat", "pat_x.dat", "pft_x.dat", "p1t_x.dat"})
        for (const auto& l : lines_of(f[4][n]))
            if (l.find("cu_k") != std::string::npos) {
                EXPECT_EQ(l.find("edge\""), std::string::npos) << n << ": " << l;
            }
}

// Every graphic flag and level, one edge (variant 0) and two (variant 5): the
// files of the program's table and nothing else; every table row 105 characters, every
// table header 112.
TEST(VkPlotFiles, FileNamesOfEveryFlagAndLevel) {
    for (int nxas : {1, 2})
        for (char flag : {'T', 'G', 'A'})
            for (int level = 0; level <= 4; ++level)
                for (int itop : {nxas == 1 ? 0 : 5}) {  // the variants draw, they do not name
                    const Case c{nxas, itop, level, flag};
                    SCOPED_TRACE(testing::Message() << nxas << " edges, flag " << flag << ", level " << level
                                                    << ", variant " << itop);
                    korva_test::ScratchDir dir;
                    VkCall call(c);
                    const std::string out = call.final_call();
                    call.close();
                    const auto have = files_in(fs::current_path());
                    ASSERT_EQ(have, expected_files(c));
                    for (const auto& n : have) {
                        if (n.size() < 4 || n.substr(n.size() - 4) != ".gnu") continue;
                        for (const auto& l : lines_of(slurp(n)))
                            ASSERT_EQ(l.size(), l.rfind("# ", 0) == 0 ? 112u : 105u) << n << ": " << l;
                    }
                    // Nothing is announced that is not written.
                    EXPECT_EQ(out.find("ON FILE: fgt_x.dat") != std::string::npos, have.count("fgt_x.dat") == 1);
                    EXPECT_EQ(out.find("ON FILE: pxt_x.dat") != std::string::npos, have.count("pxt_x.dat") == 1);
                }
}

// A second final call: every TopDrawer file goes on after "NEW PLOT", the
// stamp 11/22/3333 appears twice where a plot carries it, and the tables
// are written again over the first ones.
TEST(VkPlotFiles, SecondFinalCall) {
    korva_test::ScratchDir dir;
    VkCall call({2, 4, 4, 'A'});
    call.final_call();
    const std::string out = call.final_call();
    call.close();
    for (const char* n : {"pft_x.dat", "pet_x.dat", "ptt_x.dat", "fgt_x.dat", "pxt_x.dat", "mft_x.dat", "pat_x.dat",
                          "p1t_x.dat"}) {
        EXPECT_GE(count_lines(slurp(n), " NEW PLOT"), 1u) << n;
        EXPECT_EQ(out.find(std::string("ON FILE: ") + n + "\n  ... creating new file ..."), std::string::npos) << n;
    }
    for (const char* n : {"pft_x.dat", "pet_x.dat", "ptt_x.dat"})
        EXPECT_EQ(count_lines(slurp(n), " TITLE 12.65 7.0 ANGLE 90 SIZE 2 \"DATE: 11/22/3333"), 2u) << n;
    EXPECT_NE(out.find("  >>> Absorption gnuplot output: abst_x.gnu\n  ... warning! overwriting previous version ..."),
              std::string::npos);
    EXPECT_EQ(lines_of(slurp("abst_x.gnu"))[0].substr(0, 40), "#   date:  11/22/3333  R = .12345E-02   ");
}

// The absorption table of a data file holding two edges: both edges in the
// header, then the two fixed lines; a row per point of the file.
TEST(VkPlotFiles, AbsorptionTableOfTwoEdges) {
    korva_test::ScratchDir dir;
    VkCall call({2, 4, 2, 'G'});
    call.final_call();
    call.close();
    const auto a = lines_of(slurp("abst_x.gnu"));
    ASSERT_EQ(a.size(), 6u + 120u);
    EXPECT_EQ(a[1].substr(0, 30), "#   data file: cu_k\"edge\".dat ");
    EXPECT_EQ(a[2].substr(0, 50), "#   Edge n.  1 edge energy=  9300.0 Jump =   1.000");
    EXPECT_EQ(a[3].substr(0, 50), "#   Edge n.  2 edge energy=  9800.0 Jump =   0.500");
    EXPECT_EQ(a[4].substr(0, 55), "#   Magnified absorption ($2-$8) and background ($6-$8)");
    // Point 1 lies in no statistics range: only E, the absorption and the
    // background; level 2 draws no magnified page, so no straight line.
    EXPECT_EQ(a[6].substr(27, 13), "     0.000000");
    EXPECT_EQ(a[6].substr(92, 13), "     0.000000");
}

// The table writer keeps its columns: a value too wide for F13.6 fills its
// field with asterisks, a value that fills it exactly stays and the row
// stays 105 characters.
TEST(VkPlotFiles, TableWriterKeepsItsColumns) {
    korva_test::ScratchDir dir;
    {
        korva::OutFile f = korva::open_silent("t.gnu");
        korva::fit::outgraph_gnu<VkEd>(f, {"head"}, {{1e6, -1e5, 999999.999999, -12345.678901, 0, 1, -1, 0.5}});
        korva::OutFile g = korva::open_silent("empty.gnu");
        korva::fit::outgraph_gnu<VkEd>(g, {}, {});
    }
    const auto l = lines_of(slurp("t.gnu"));
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].size(), 112u);
    EXPECT_EQ(l[1], " **************************999999.999999-12345.678901     0.000000     1.000000    -1.000000"
                    "     0.500000");
    EXPECT_EQ(l[1].size(), 105u);
    EXPECT_EQ(slurp("empty.gnu"), "");
}

// A transform whose range starts at the first mesh point takes the step to
// the next point for its first term (there is no point before it): on an
// even mesh it equals the transform of the same points with one more mesh
// point in front.
TEST(VkFourier, RangeFromTheFirstMeshPoint) {
    const int n = 400;
    std::vector<float> k(n + 1), y(n + 1);
    for (int i = 0; i <= n; ++i) {
        k[i] = static_cast<float>(2.5 + 0.025 * i);
        y[i] = static_cast<float>(std::sin(2 * 2.4 * static_cast<double>(k[i])) * std::exp(-0.01 * i));
    }
    korva::fit::FtResult a, b;
    korva::fit::fourier_transform<float>(1, n, k.data() + 1, y.data() + 1, 1.0, 11.0, 2.0, 8.0, 200, a);
    korva::fit::fourier_transform<float>(2, n + 1, k.data(), y.data(), 1.0, 11.0, 2.0, 8.0, 200, b);
    // The window is open at the first point, so its step counts.
    EXPECT_EQ(korva::fit::ft_window(static_cast<double>(k[1]), 1.0, 11.0), 1.0);
    ASSERT_EQ(a.mod.size(), 201u);
    double top = 0;
    for (double m : b.mod) top = std::max(top, m);
    ASSERT_GT(top, 0);
    for (size_t m = 0; m < a.mod.size(); ++m) EXPECT_NEAR(a.mod[m], b.mod[m], 1e-6 * top) << m;
}
