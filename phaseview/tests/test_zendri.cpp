// Both editions of the phase-shift viewer run as a user runs them, from a
// clean scratch directory: ramped phase shifts with known values, the
// angular-momentum report, the TopDrawer files, the gnuplot stream (through a
// stand-in gnuplot), data file and script (loaded by the real gnuplot), and
// the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "common/testing/korva_test.h"
#include "common/testing/stand_in.h"
#include "phaseview/tests/phase_fixture.h"

namespace fs = std::filesystem;
using namespace zendri_test;
using korva_test::count_of;
using korva_test::RunResult;
using korva_test::slurp;

namespace {

// Each Scratch owns its own ScratchDir, so every test or loop iteration that makes one starts from
// an empty folder; the helpers below join names onto that folder's path.
struct Scratch {
    korva_test::ScratchDir dir;
    std::string path() const { return dir.path(); }
    void write(const std::string& name, const std::string& text) const {
        // Binary mode writes the text byte for byte, with no newline translation, and replaces any
        // file of that name, so a later write() of the same name starts the file over.
        std::ofstream(fs::path(path()) / name, std::ios::binary) << text;
    }
    // read() and has() resolve names against the scratch folder too, so a name such as
    // "in.d/same.dat" reaches a subfolder.
    std::string read(const std::string& name) const { return slurp(fs::path(path()) / name); }
    bool has(const std::string& name) const { return fs::exists(fs::path(path()) / name); }
};

// An empty directory as PATH: no gnuplot at all.
std::string no_gnuplot_path(const Scratch& s) {
    // The folder sits inside the scratch folder; create_directories does nothing when it already
    // exists, so one test may call this more than once.
    const fs::path d = fs::path(s.path()) / "emptybin";
    fs::create_directories(d);
    return d.string();
}

// The live pages a stand-in gnuplot received, once it has read them all,
// kept as live.txt in the run's directory (so the real gnuplot can load
// them too).
std::string live_record(const Scratch& s, const korva_test::StandIn& gp) {
    // The program found on PATH must have been started exactly once for the run.
    EXPECT_EQ(gp.started(), 1) << "one live window";
    const std::string live = gp.record();
    // Written beside the run's outputs so load_in_gnuplot can feed the same text to the real
    // gnuplot.
    s.write("live.txt", live);
    return live;
}

// Both wrappers pass the scratch folder and the standard-input text to run_program; zendri_gp also
// passes path, which the tests set either to an empty folder or to gp.path().
RunResult zendri(const Scratch& s, const std::vector<std::string>& args, const std::string& in = "") {
    return korva_test::run_program(ZENDRI_BIN, "zendri", s.path(), in, args);
}
RunResult zendri_gp(const Scratch& s, const std::vector<std::string>& args, const std::string& path,
                    const std::string& in = "") {
    return korva_test::run_program(ZENDRI_GP_BIN, "zendri_gp", s.path(), in, args, path);
}

// The curves of a TopDrawer page: the point lists between JOIN lines,
// starting after the title line (the first line that begins " TITLE 4.").
std::vector<std::vector<std::pair<double, double>>> topdrawer_curves(const std::vector<std::string>& lines,
                                                                     std::size_t& at) {
    // Walks lines from at: skip to the title, then collect pairs of numbers; each JOIN opens a new
    // curve, and the walk ends at " NEW PLOT" or the end, leaving at there so a second call reads
    // the next page.
    std::vector<std::vector<std::pair<double, double>>> curves;
    while (at < lines.size() && lines[at].rfind(" TITLE 4. 9.3", 0) != 0) ++at;
    // Steps past the title line; if no title was found, at goes one past the end and the loop
    // below does not run.
    ++at;
    curves.emplace_back();
    for (; at < lines.size() && lines[at] != " NEW PLOT"; ++at) {
        if (lines[at] == " JOIN") {
            curves.emplace_back();
            continue;
        }
        const auto v = numbers_of(lines[at]);
        // Only lines holding exactly two numbers count as points; setup lines between curves are
        // skipped.
        if (v.size() == 2) curves.back().push_back({v[0], v[1]});
    }
    // Each curve is closed by a JOIN, so the curve opened by the last JOIN is empty and is
    // dropped; five JOIN lines leave five curves.
    curves.pop_back();
    return curves;
}

// The unwrapped values are the true phase shifts plus one multiple of pi
// per curve.
void expect_true_plus_n_pi(const std::vector<std::pair<double, double>>& pts, int atom, int l, double tol,
                           bool imaginary = false) {
    ASSERT_FALSE(pts.empty());
    // n0 is fixed once from the first point and reused for every point, so a jump of pi inside one
    // curve fails the check. Example: a first value of 3.30 with a ramp of 0.16 gives n0 =
    // round(3.14 / pi) = 1.
    const double n0 = std::round((pts[0].second - ramp(atom, l, pts[0].first)) / kPi);
    for (const auto& [e, v] : pts) {
        // Imaginary parts are compared with damping directly, with no multiple of pi; n0 is then
        // unused.
        if (imaginary) {
            EXPECT_NEAR(v, damping(atom, l, e), tol) << "atom " << atom << " l " << l << " E " << e;
        } else {
            EXPECT_NEAR(v, ramp(atom, l, e) + n0 * kPi, tol) << "atom " << atom << " l " << l << " E " << e;
        }
    }
}

// ------------------------------------------------------------ TopDrawer

TEST(ZendriTopDrawer, RampedPhaseShiftsAreContinuousInEveryPlotFile) {
    // Runs once with a real and once with a complex fixture, each in a fresh folder.
    for (const bool complex : {false, true}) {
        Scratch s;
        Fixture f;
        f.complex = complex;
        s.write("ramp.phs", phase_file(f));
        const RunResult r = zendri(s, {"ramp.phs"});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("  >> REWINDING UNIT 2 <<\n"), std::string::npos) << r.out;
        // The default Fixture is expected to give 150 energy points, two atoms and l up to 4.
        EXPECT_NE(r.out.find("\n         150    ENERGY POINTS\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(complex ? "\n   COMPLEX POTENTIAL PHASESHIFTS\n" : "\n   REAL POTENTIAL PHASESHIFTS\n"),
                  std::string::npos);
        EXPECT_NE(r.out.find(" ATOM   2   MAXIMUM L VALUE:   4\n ENERGY CHANGE POINTS\n   KEN      1\n   LMAX     4\n"),
                  std::string::npos) << r.out;
        EXPECT_NE(r.out.find("   MAXIMUM L VALUE AMONG ALL ATOMS AND ENERGIES:    4\n\n  >> OUTPUT GRAFICO <<\n           2\n"),
                  std::string::npos) << r.out;
        // Two atoms mean two plot files, fort.41 and fort.42; fort.43 would belong to a third
        // atom.
        EXPECT_FALSE(s.has("fort.43"));
        for (int atom = 1; atom <= 2; ++atom) {
            const auto lines = lines_of(s.read("fort.4" + std::to_string(atom)));
            // The eleven header lines checked below must come before any point.
            ASSERT_GT(lines.size(), 11u);
            const std::vector<std::string> head = {
                " SET MODE VECTOR", " set FONT DUPLEX", " set limits x -.5           30   y -1.5 2.5",
                " set labels size 2.5", "  -10. 0. ", "  PLOT", " set TITLE size 3. ",
                " title 6.8 1.1 \"E(Ry)\" ", " title 1.5 5. ANGLE 90 \"Re(D2l3)\"",
                " case                  \"   GC C \"",
                " TITLE 4. 9.3 SIZE 2.\"ramp.phs             NAT=  " + std::to_string(atom) + "\""};
            // The last header line carries the input name and the atom number, so it differs
            // between the two files.
            for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << i;
            std::size_t at = 0;
            const auto curves = topdrawer_curves(lines, at);
            // One curve per l = 0..4; each holds all 150 energy points, the first included.
            ASSERT_EQ(curves.size(), 5u);
            for (int l = 0; l <= 4; ++l) {
                EXPECT_EQ(curves[static_cast<std::size_t>(l)].size(), 150u);
                expect_true_plus_n_pi(curves[static_cast<std::size_t>(l)], atom, l, 1e-5);
            }
            // A complex fixture adds a second page of imaginary parts after " NEW PLOT"; at points
            // at that line, so its header lines are checked at fixed offsets from it before
            // topdrawer_curves reads the page.
            if (complex) {
                ASSERT_LT(at, lines.size());
                EXPECT_EQ(lines[at + 3], " set limits x -.5 30.5 y -0.3 0.3");
                EXPECT_EQ(lines[at + 9], " title 1. 5. ANGLE 90 \"Im(D2l3)\"");
                EXPECT_EQ(lines[at + 10], " case                 \"   GC C \"");
                const auto im = topdrawer_curves(lines, at);
                ASSERT_EQ(im.size(), 5u);
                for (int l = 0; l <= 4; ++l) expect_true_plus_n_pi(im[static_cast<std::size_t>(l)], atom, l, 1e-5, true);
            } else {
                // A real fixture has one page only, so the walk reached the end of the file.
                EXPECT_EQ(at, lines.size());
            }
        }
    }
}

TEST(ZendriTopDrawer, CommentLineAndNamePrompt) {
    Scratch s;
    Fixture f;
    f.comment = true;
    f.atoms = 1;
    f.points = 10;
    s.write("c.phs", phase_file(f));
    // An argument whose first five characters are blank: the name is asked.
    const RunResult r = zendri(s, {"     x"}, "c.phs\n");
    ASSERT_EQ(r.status, 0) << r.out;
    // rfind at position 0 matches only at the start, so the prompt and the reading messages must
    // open the output.
    EXPECT_EQ(r.out.rfind(" nome del file?\n\n  >> LETTURA FILE FASI <<\n     trovata riga commento\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("          10    ENERGY POINTS"), std::string::npos);
    EXPECT_TRUE(s.has("fort.41"));
}

// Per-energy maxima 3, 3, 5, 5, 4: every change is listed, the maximum is
// the highest over all energy points.
TEST(ZendriTopDrawer, ChangePointsOfTheMaximumL) {
    Scratch s;
    s.write("l.phs", lmax_file({3, 3, 5, 5, 4}));
    const RunResult r = zendri(s, {"l.phs"});
    ASSERT_EQ(r.status, 0) << r.out;
    // zendri lists every change, falls included: maxima 3, 3, 5, 5, 4 change at energy points 1, 3
    // and 5.
    EXPECT_NE(r.out.find(" ATOM   1   MAXIMUM L VALUE:   5\n ENERGY CHANGE POINTS\n"
                         "   KEN      1    3    5\n   LMAX     3    5    4\n"),
              std::string::npos) << r.out;
    // Six curves (l = 0..5); l = 5 has points only at energy points 3 and 4.
    std::size_t at = 0;
    const auto curves = topdrawer_curves(lines_of(s.read("fort.41")), at);
    ASSERT_EQ(curves.size(), 6u);
    // l = 4 exists where the maximum is at least 4, at energy points 3, 4 and 5, so three points;
    // l = 5 exists only at points 3 and 4.
    EXPECT_EQ(curves[4].size(), 3u);
    EXPECT_EQ(curves[5].size(), 2u);
}

TEST(ZendriTopDrawer, EmptyFileMissingFileAndReadStop) {
    Scratch s;
    // A title with no record gives zero energy points, a zero count for the graphics step and no
    // plot file, yet still exit 0.
    s.write("empty.phs", "# only a title\n");
    RunResult r = zendri(s, {"empty.phs"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("           0    ENERGY POINTS\n   REAL POTENTIAL PHASESHIFTS\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(">> OUTPUT GRAFICO <<\n           0\n"), std::string::npos) << r.out;
    EXPECT_FALSE(s.has("fort.41"));

    // A missing input stops with exit 1 and a message naming the file.
    r = zendri(s, {"nothere.phs"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("nothere.phs"), std::string::npos) << r.out;

    // A record that cannot be read ends the reading, with a warning naming
    // the line; the records before it count.
    Fixture f;
    f.atoms = 1;
    f.points = 4;
    // The appended record has a last field that is not a number.
    s.write("cut.phs", phase_file(f) + "5.0 1.0 0.0 1 0 0.1 xx\n");
    r = zendri(s, {"cut.phs"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("reading stopped at line 21 of cut.phs"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("           4    ENERGY POINTS"), std::string::npos) << r.out;
}

TEST(ZendriTopDrawer, LimitsStopWithTheirNames) {
    Scratch s;
    // The fourth field is the atom number and the fifth the l value: atom 21 goes past the twenty
    // plot files fort.41 to fort.60, and l = 37 trips LMAX_.
    s.write("a.phs", "1.0 1.0 0.0 21 0 0.1 0.0\n");
    RunResult r = zendri(s, {"a.phs"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("NAT_"), std::string::npos) << r.out;
    s.write("l.phs", "1.0 1.0 0.0 1 37 0.1 0.0\n");
    r = zendri(s, {"l.phs"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("LMAX_"), std::string::npos) << r.out;
    std::string many;
    // 301 records with distinct energies, each its own energy point, are enough to trip NE_.
    for (int k = 0; k < 301; ++k) many += std::to_string(1 + k) + ".0 1.0 0.0 1 0 0.1 0.0\n";
    s.write("e.phs", many);
    r = zendri(s, {"e.phs"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("NE_"), std::string::npos) << r.out;
    // None of the refused runs wrote a plot file.
    EXPECT_FALSE(s.has("fort.41"));
    // The phase-shift file itself is never replaced by a plot file.
    s.write("fort.41", "1.0 1.0 0.0 1 0 0.1 0.0\n");
    // fort.41 is both the input and atom 1's plot file, so the run stops with exit 1 and the
    // content stays as written.
    r = zendri(s, {"fort.41"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.read("fort.41"), "1.0 1.0 0.0 1 0 0.1 0.0\n");
}

// ------------------------------------------------------------ gnuplot

// The data file's blocks (separated by two blank lines), each as rows of
// numbers.
std::vector<std::vector<std::vector<double>>> blocks_of(const std::string& text) {
    // Starts with one open block; blanks counts consecutive empty lines and resets on any data
    // line, so a single blank line is ignored and only the second of a pair opens a new block.
    std::vector<std::vector<std::vector<double>>> blocks(1);
    int blanks = 0;
    for (const std::string& l : lines_of(text)) {
        if (l.empty()) {
            if (++blanks == 2) blocks.emplace_back();
            continue;
        }
        blanks = 0;
        blocks.back().push_back(numbers_of(l));
    }
    // The trailing block opened by the final two blank lines is dropped; empty text gives no
    // blocks at all.
    if (blocks.back().empty()) blocks.pop_back();
    return blocks;
}


// Real gnuplot loads a script on the dumb terminal, its '!' lines left out.
RunResult load_in_gnuplot(const Scratch& s, const std::string& script, const std::string& dumb) {
    // The rewritten copy is written into the scratch folder under the dumb name.
    std::ofstream d(fs::path(s.path()) / dumb);
    for (const std::string& l : lines_of(s.read(script))) {
        // Every terminal becomes the dumb terminal so gnuplot needs no display, and epslatex
        // output goes to dumb.txt; lines starting with '!', pause lines and the live record's
        // "===" header are left out, so latex, dvips, mv and rm never run.
        if (l == "set term epslatex" || l.rfind("set term wxt", 0) == 0 || l.rfind("set term x11", 0) == 0)
            d << "set term dumb\n";
        else if (l == "set out \"zvt.tex\"") d << "set out 'dumb.txt'\n";
        else if (l.rfind("!", 0) == 0 || l.rfind("pause", 0) == 0 || l.rfind("===", 0) == 0) continue;
        else d << l << "\n";
    }
    // Closed so the whole copy is on disk before gnuplot reads it.
    d.close();
    // on_path looks gnuplot up in the test's own PATH, not in the empty folder.
    return korva_test::run_program(korva_test::on_path("gnuplot"), "gnuplot", s.path(), "", {dumb});
}

TEST(ZendriGnuplot, RampedPhaseShiftsPagesDataFileAndScript) {
    // An absent gnuplot fails the test instead of skipping it.
    if (korva_test::on_path("gnuplot").empty()) FAIL() << "gnuplot (Debian package gnuplot-nox) is needed";
    for (const bool complex : {false, true}) {
        Scratch s;
        Fixture f;
        f.complex = complex;
        f.comment = true;
        s.write("cu.phs", phase_file(f));
        const korva_test::StandIn gp;
        // gp.path() is handed over as the PATH, so the program started as gnuplot is the one from
        // StandIn, and what it received can be read back with record().
        const RunResult r = zendri_gp(s, {"cu.phs"}, gp.path());
        ASSERT_EQ(r.status, 0) << r.out;
        // With the comment line on, 150 energy points, two atoms and l = 0..4 make 150 * 2 * 5 =
        // 1500 lines read.
        const std::string want_out =
            std::string(">> opening file cu.phs\n\n>> reading phaseshift file <<\n... comment line found ...\n") +
            (complex ? "COMPLEX" : "REAL") +
            " POTENTIAL PHASESHIFTS\n1500 lines read, 150 energy points, number of atoms: 2\n"
            "ENERGY CHANGE POINTS\n"
            "----------------------- ATOM  1, MAXIMUM L VALUE: 4 -----------------------\nKEN    1\nLMAX   4\n"
            "----------------------- ATOM  2, MAXIMUM L VALUE: 4 -----------------------\nKEN    1\nLMAX   4\n" +
            std::string(76, '-') + "\n>> writing multicolumn file cu.dat\n>> writing gnuplot epslatex source file cu.gnu\n";
        EXPECT_EQ(r.out, want_out);

        // Data file: 2 * Nph blocks of 149 rows (the first energy point is
        // not shown) and 1 + 5 columns; real parts continuous.
        const auto blocks = blocks_of(s.read("cu.dat"));
        // Two atoms times real and imaginary parts: blocks 0 and 1 hold the real parts of atoms 1
        // and 2, blocks 2 and 3 the imaginary parts, hence atom = 1 + b % 2.
        ASSERT_EQ(blocks.size(), 4u);
        for (int b = 0; b < 4; ++b) {
            const int atom = 1 + b % 2;
            // 149 rows, one per energy point after the first, each with six columns: the energy,
            // then l = 0..4.
            ASSERT_EQ(blocks[static_cast<std::size_t>(b)].size(), 149u);
            for (int l = 0; l <= 4; ++l) {
                std::vector<std::pair<double, double>> pts;
                for (const auto& row : blocks[static_cast<std::size_t>(b)]) {
                    ASSERT_EQ(row.size(), 6u);
                    pts.push_back({row[0], row[static_cast<std::size_t>(l) + 1]});
                }
                // The first row's energy is fixture_energy(1), which pins down which point is left
                // out.
                EXPECT_NEAR(pts[0].first, fixture_energy(1), 1e-6);
                // For a real fixture the imaginary blocks must hold exactly 0.0 in every column.
                if (b < 2) expect_true_plus_n_pi(pts, atom, l, 1e-5);
                else if (complex) expect_true_plus_n_pi(pts, atom, l, 1e-5, true);
                else for (const auto& p : pts) EXPECT_EQ(p.second, 0.0);
            }
        }

        // The live pages, as the stand-in received them.
        ASSERT_TRUE(gp.finished());
        const auto live = lines_of(live_record(s, gp));
        ASSERT_FALSE(live.empty());
        // live[0] is the record's header line, so every page line is compared one place later.
        EXPECT_EQ(live[0], "=== gnuplot -persistent");
        // The complex page is a multiplot whose upper 0.75 of the window holds the real parts with
        // x labels off; the real page is a single wxt plot.
        std::vector<std::string> page1 =
            complex ? std::vector<std::string>{"set term x11 size 900,800 enhanced", "set title 'file: cu.phs - atom n. 1'",
                                               "set multiplot", "set key left bottom", "set border 31 lw 1.4",
                                               "set size 1,0.75", "set origin 0,0.25", " set format x \"\"",
                                               " set format y \"%.1f\"", "unset xlabel",
                                               "set ylabel \"Re {/Symbol d}_l (rad)\""}
                    : std::vector<std::string>{"set term wxt size 900,600 enhanced", "set border 31 lw 1.4",
                                               "set key left bottom", "set format y \"%.1f\"",
                                               "set title 'file: cu.phs - atom n. 1'", "set xlabel \"E (Ry)\"",
                                               "set ylabel \"Re {/Symbol d}_l (rad)\""};
        // Five inline data sets, one per l, each ended by END.
        page1.push_back("pl \"-\" w l t \"l=0\",\"-\" w l t \"l=1\",\"-\" w l t \"l=2\",\"-\" w l t \"l=3\",\"-\" w l t \"l=4\"");
        for (std::size_t i = 0; i < page1.size(); ++i) EXPECT_EQ(live[i + 1], page1[i]) << i;
        std::size_t after = page1.size() + 1 + 5 * 150;  // five blocks of 149 points and END
        // after counts the header line, the page's setup and plot lines and 5 * 150 data and END
        // lines, so live[after - 1] is the fifth END.
        EXPECT_EQ(live[after - 1], "END");
        if (complex) {
            const std::vector<std::string> lower = {"set size 1,0.26", "set origin 0,0.0", "set format x", "unset key",
                                                    "unset title", "set xlabel \"E (Ry)\"",
                                                    "set ylabel \"Im {/Symbol d}_l (rad)\"",
                                                    "pl \"-\" w l,\"-\" w l,\"-\" w l,\"-\" w l,\"-\" w l"};
            // The lower panel, 0.26 high at the bottom, holds the imaginary parts with its own
            // five inline data sets.
            for (std::size_t i = 0; i < lower.size(); ++i) EXPECT_EQ(live[after + i], lower[i]) << i;
            // after moves past the lower panel's setup lines and its 5 * 150 lines, to the line
            // that closes the multiplot.
            after += lower.size() + 5 * 150;
            EXPECT_EQ(live[after], "unset multiplot");
            EXPECT_EQ(live[after + 1], "pause 2");
        } else {
            // The real page ends with pause 1, the complex one with pause 2 after unset multiplot.
            EXPECT_EQ(live[after], "pause 1");
        }
        // Atom 2's page appears exactly once, after atom 1's.
        EXPECT_EQ(count_of(s.read("live.txt"), "set title 'file: cu.phs - atom n. 2'\n"), 1);

        // The script: one figure per atom.
        const auto gnu = lines_of(s.read("cu.gnu"));
        // Twenty lines per atom figure plus one final rm line: 2 * 20 + 1 = 41.
        ASSERT_EQ(gnu.size(), 2u * 20u + 1u);
        const std::vector<std::string> want_gnu = {
            "set term epslatex", "set border 31 lw 3", "set out \"zvt.tex\"", "set key bottom left",
            "set xlabel \"$E$ (Ry)\"", "set ylabel \"$Re\\\\ \\\\delta_\\\\ell$ (rad)\"",
            "pl 'cu.dat' i 0 u 1:2 w l t \"\\\\small$\\\\ell=0$\",\"\" i 0 u 1:3 w l t \"\\\\small$\\\\ell=1$\","
            "\"\" i 0 u 1:4 w l t \"\\\\small$\\\\ell=2$\",\"\" i 0 u 1:5 w l t \"\\\\small$\\\\ell=3$\","
            "\"\" i 0 u 1:6 w l t \"\\\\small$\\\\ell=4$\"",
            "set out", "!echo \"\\documentclass[a4paper,12pt]{article}\" > fig.tex",
            "!echo \"\\usepackage{graphicx}\" >> fig.tex", "!echo \"\\usepackage{color}\" >> fig.tex",
            "!echo \"\\pagestyle{empty}\" >> fig.tex", "!echo \"\\\\\\begin{document}\" >> fig.tex",
            "!echo \"\\\\\\begin{figure}\" >> fig.tex", "!echo \"\\input{zvt.tex}\"  >> fig.tex",
            "!echo \"\\\\\\end{figure}\" >> fig.tex", "!echo \"\\\\\\end{document}\" >> fig.tex",
            "!latex fig.tex", "!dvips -E fig -o fig.eps", "!mv fig.eps 'cu'_01.eps"};
        // Only atom 1's twenty lines are compared in full.
        for (std::size_t i = 0; i < want_gnu.size(); ++i) EXPECT_EQ(gnu[i], want_gnu[i]) << i;
        EXPECT_EQ(gnu[26].substr(0, 13), "pl 'cu.dat' i");
        EXPECT_EQ(gnu[26].find(" i 0 "), std::string::npos);
        // gnu[39] and gnu[40] are atom 2's last line and the shared rm line.
        EXPECT_EQ(gnu[39], "!mv fig.eps 'cu'_02.eps");
        EXPECT_EQ(gnu[40], "!rm fig.tex fig.aux fig.dvi fig.log zvt.tex zvt.eps");

        // Both load in the real gnuplot.
        for (const auto& [src, dumb] : {std::pair{std::string("cu.gnu"), std::string("dumb.gp")},
                                        std::pair{std::string("live.txt"), std::string("dumb_live.gp")}}) {
            // Both the script and the live record must load with exit 0; "rror" catches both Error
            // and error in gnuplot's output.
            const RunResult g = load_in_gnuplot(s, src, dumb);
            EXPECT_EQ(g.status, 0) << src << "\n" << g.out;
            EXPECT_EQ(g.out.find("rror"), std::string::npos) << src << "\n" << g.out;
        }
    }
}

// Per-energy maxima 3, 3, 5, 5, 4: only rises are listed; the maximum and
// the curves come from all records (l = 5 is not dropped).
TEST(ZendriGnuplot, ChangePointsOfTheMaximumL) {
    Scratch s;
    s.write("l.phs", lmax_file({3, 3, 5, 5, 4}));
    const RunResult r = zendri_gp(s, {"l.phs"}, no_gnuplot_path(s));
    ASSERT_EQ(r.status, 0) << r.out;
    // zendri_gp lists only rises: 3 from point 1 and 5 from point 3; the fall to 4 at point 5 is
    // not listed.
    EXPECT_NE(r.out.find("----------------------- ATOM  1, MAXIMUM L VALUE: 5 -----------------------\n"
                         "KEN    1   3\nLMAX   3   5\n"),
              std::string::npos) << r.out;
    const auto blocks = blocks_of(s.read("l.dat"));
    // One atom: a real and an imaginary block.
    ASSERT_EQ(blocks.size(), 2u);
    // Five energy points less the first give four rows.
    ASSERT_EQ(blocks[0].size(), 4u);
    EXPECT_EQ(blocks[0][0].size(), 7u);  // E and l = 0..5
}

// A name holding ", ', ; and a backquote reaches gnuplot only inside single
// quotes: gnuplot runs nothing from it.
TEST(ZendriGnuplot, HostileNamesStayQuoted) {
    if (korva_test::on_path("gnuplot").empty()) FAIL() << "gnuplot (Debian package gnuplot-nox) is needed";
    Scratch s;
    Fixture f;
    f.atoms = 1;
    f.lmax = 2;
    f.points = 20;
    // base holds a double quote, a single quote, a semicolon and a backquoted command.
    const std::string base = "a\"b'c;d`touch pwned`e";
    // quoted is base with its single quote doubled, the form it takes inside gnuplot's single
    // quotes.
    const std::string quoted = "a\"b''c;d`touch pwned`e";
    s.write(base + ".phs", phase_file(f));
    const korva_test::StandIn gp;
    const RunResult r = zendri_gp(s, {base + ".phs"}, gp.path());
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(gp.finished());
    const std::string live = live_record(s, gp);
    EXPECT_NE(live.find("set title 'file: " + quoted + ".phs - atom n. 1'\n"), std::string::npos) << live;
    const std::string gnu = s.read(base + ".gnu");
    EXPECT_NE(gnu.find("pl '" + quoted + ".dat' i 0 u 1:2"), std::string::npos) << gnu;
    EXPECT_NE(gnu.find("!mv fig.eps '" + quoted + "'_01.eps\n"), std::string::npos) << gnu;
    // Never unquoted: the raw name (with its single quote) appears nowhere.
    EXPECT_EQ(gnu.find(base), std::string::npos);
    EXPECT_EQ(live.find(base), std::string::npos);
    for (const auto& [src, dumb] : {std::pair{base + ".gnu", std::string("dumb.gp")},
                                    std::pair{std::string("live.txt"), std::string("dumb_live.gp")}}) {
        const RunResult g = load_in_gnuplot(s, src, dumb);
        EXPECT_EQ(g.status, 0) << g.out;
        EXPECT_EQ(g.out.find("rror"), std::string::npos) << g.out;
    }
    // No file named pwned: the backquoted command was not run.
    EXPECT_FALSE(s.has("pwned"));
}

TEST(ZendriGnuplot, WithoutGnuplotOneWarningAndBothFiles) {
    Scratch s;
    Fixture f;
    f.complex = true;
    s.write("cu.phs", phase_file(f));
    // With an empty folder as PATH no gnuplot is found.
    const RunResult r = zendri_gp(s, {"cu.phs"}, no_gnuplot_path(s));
    EXPECT_EQ(r.status, 0) << r.out;
    // The missing gnuplot yields exactly one warning, yet both files are written: four blocks, and
    // one epslatex figure per atom.
    EXPECT_EQ(count_of(r.out, "WARNING"), 1) << r.out;
    EXPECT_NE(r.out.find(" *** WARNING! gnuplot could not be started: no live display\n"), std::string::npos);
    EXPECT_EQ(blocks_of(s.read("cu.dat")).size(), 4u);
    EXPECT_EQ(count_of(s.read("cu.gnu"), "set term epslatex\n"), 2);
}

TEST(ZendriGnuplot, UsageRefusalsAndEmptyFile) {
    Scratch s;
    const std::string path = no_gnuplot_path(s);
    // Two arguments: the usage line, exit 1, nothing touched.
    RunResult r = zendri_gp(s, {"a.phs", "b.phs"}, path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "!! usage: zendri filename\n");
    // No argument: the name is asked for.
    s.write("e.phs", "title line\n");
    // The name is read from standard input with its surrounding blanks removed.
    r = zendri_gp(s, {}, path, "  e.phs  \n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind(">> input phase shifts file name?\n>> opening file e.phs\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("0 lines read, 0 energy points, number of atoms: 0\n"), std::string::npos) << r.out;
    // An input with only a title gives an empty data file and a script holding only the rm line.
    EXPECT_EQ(s.read("e.dat"), "");
    EXPECT_EQ(s.read("e.gnu"), "!rm fig.tex fig.aux fig.dvi fig.log zvt.tex zvt.eps\n");
    // A line break in the name cannot be quoted: refused.
    r = zendri_gp(s, {"x\nset term.phs"}, path);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(s.has("x\nset term.dat"));
    // The data file would replace the input: refused, the input kept.
    Fixture f;
    f.points = 3;
    s.write("same.dat", phase_file(f));
    // The input same.dat has the base name same, whose data file would be same.dat itself.
    r = zendri_gp(s, {"same.dat"}, path);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(s.read("same.dat"), phase_file(f));
    EXPECT_FALSE(s.has("same.gnu"));
    // The base name comes from the last path component: the outputs land
    // in the working directory.
    fs::create_directories(fs::path(s.path()) / "in.d");
    s.write("in.d/same.dat", phase_file(f));
    // The input in.d/same.dat keeps the base name same, but the outputs go to ./same.dat and
    // ./same.gnu, a different file, so the run goes ahead.
    r = zendri_gp(s, {"in.d/same.dat"}, path);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(s.has("same.gnu"));
    EXPECT_EQ(blocks_of(s.read("same.dat")).size(), 4u);
    EXPECT_EQ(s.read("in.d/same.dat"), phase_file(f));
}

// --------------------------------------------- the shared Cu phase shifts

TEST(ZendriCuPhase, BothEditionsEndToEnd) {
    const std::string data = std::string(ZENDRI_EXAMPLE_DIR) + "/cu.phs";
    ASSERT_TRUE(fs::exists(data)) << "missing fixture " << data;
    Scratch s;
    // The example is copied under data/ with a new name, so the outputs cu_phase.dat and
    // cu_phase.gnu land in the scratch folder beside data/cu_phase.dat, not over it.
    fs::create_directories(fs::path(s.path()) / "data");
    fs::copy_file(data, fs::path(s.path()) / "data" / "cu_phase.dat");
    // The first record of the file, converted independently.
    std::ifstream in(data);
    std::string line;
    // The first getline reads the comment line, the second the first record.
    std::getline(in, line);
    std::getline(in, line);
    const auto rec = numbers_of(line);
    // Seven fields per record; the last two feed the independent value d1.
    ASSERT_EQ(rec.size(), 7u);
    // z takes the sixth field and the negated seventh; d1 is then computed with the standard log,
    // without zendri.
    const cd z(rec[5], -rec[6]);
    const cd d1 = std::log(1.0 + 2.0 * cd(0, 1) * z) / (2.0 * cd(0, 1));

    RunResult r = zendri(s, {"data/cu_phase.dat"});
    ASSERT_EQ(r.status, 0) << r.out;
    // The example holds 59 energy points of complex phase shifts, with a maximum l of 20 for atom
    // 1 and 18 for atom 2.
    EXPECT_NE(r.out.find("     trovata riga commento\n          59    ENERGY POINTS\n   COMPLEX POTENTIAL PHASESHIFTS\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" ATOM   1   MAXIMUM L VALUE:  20\n"), std::string::npos);
    EXPECT_NE(r.out.find(" ATOM   2   MAXIMUM L VALUE:  18\n"), std::string::npos);
    for (const char* fn : {"fort.41", "fort.42"}) {
        const auto lines = lines_of(s.read(fn));
        // One NEW PLOT per file: a real page followed by an imaginary page.
        EXPECT_EQ(count_of(s.read(fn), " NEW PLOT\n"), 1) << fn;
        EXPECT_EQ(lines[2], " set limits x -.5          122   y -1.5 2.5");
    }
    const auto l41 = lines_of(s.read("fort.41"));
    // l41[11] follows the eleven header lines, so it is the first point of the l = 0 curve.
    const auto p = numbers_of(l41[11]);
    ASSERT_EQ(p.size(), 2u);
    // A real part below -0.0001 is expected lifted by pi; otherwise it is plotted as computed.
    EXPECT_NEAR(p[1], d1.real() + (d1.real() + 0.0001 < 0 ? kPi : 0.0), 1e-6);

    const korva_test::StandIn gp;
    r = zendri_gp(s, {"data/cu_phase.dat"}, gp.path());
    ASSERT_EQ(r.status, 0) << r.out;
    // zendri_gp reads the same file from data/ and reports the same 59 points and two atoms.
    EXPECT_NE(r.out.find("COMPLEX POTENTIAL PHASESHIFTS\n1320 lines read, 59 energy points, number of atoms: 2\n"),
              std::string::npos) << r.out;
    const auto blocks = blocks_of(s.read("cu_phase.dat"));
    ASSERT_EQ(blocks.size(), 4u);
    // 58 rows: the first of the 59 energy points is not shown.
    EXPECT_EQ(blocks[0].size(), 58u);
    EXPECT_EQ(blocks[0][0].size(), 22u);  // E and l = 0..20
    // Columns follow each atom's own maximum l, so atom 2's blocks are two columns narrower.
    EXPECT_EQ(blocks[1][0].size(), 20u);  // E and l = 0..18
    EXPECT_EQ(blocks[2][0].size(), 22u);
    const std::string gnu = s.read("cu_phase.gnu");
    EXPECT_NE(gnu.find("!mv fig.eps 'cu_phase'_01.eps\n"), std::string::npos);
    EXPECT_NE(gnu.find("!mv fig.eps 'cu_phase'_02.eps\n"), std::string::npos);
    ASSERT_TRUE(gp.finished());
    const std::string live = live_record(s, gp);
    // Complex data gives one multiplot page per atom.
    EXPECT_EQ(count_of(live, "\nset multiplot\n"), 2);
    EXPECT_TRUE(live.ends_with("\npause 2\n")) << live.substr(live.size() > 200 ? live.size() - 200 : 0);
    // Loading in the real gnuplot runs only when gnuplot is found; otherwise the test fails after
    // the other checks.
    if (!korva_test::on_path("gnuplot").empty()) {
        const RunResult g = load_in_gnuplot(s, "cu_phase.gnu", "dumb.gp");
        EXPECT_EQ(g.status, 0) << g.out;
        EXPECT_EQ(g.out.find("rror"), std::string::npos) << g.out;
    } else {
        FAIL() << "gnuplot (Debian package gnuplot-nox) is needed";
    }
    // The input beside the outputs is untouched.
    EXPECT_EQ(s.read("data/cu_phase.dat"), slurp(data));
}

}  // namespace

namespace {

// The example folder as a user runs it: zendri cu.phs, zendri_gp cu.phs.
TEST(ZendriExample, RunsInACopyOfItsFolder) {
    Scratch s;
    // The whole example folder becomes the scratch folder's content.
    fs::copy(ZENDRI_EXAMPLE_DIR, s.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    RunResult r = zendri(s, {"cu.phs"});
    ASSERT_EQ(r.status, 0) << r.out;
    // cu.phs holds two atoms, so only fort.41 and fort.42 are written.
    EXPECT_TRUE(s.has("fort.41") && s.has("fort.42") && !s.has("fort.43"));
    r = zendri_gp(s, {"cu.phs"}, no_gnuplot_path(s));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(blocks_of(s.read("cu.dat")).size(), 4u);
    const std::string gnu = s.read("cu.gnu");
    EXPECT_NE(gnu.find("!mv fig.eps 'cu'_01.eps\n"), std::string::npos);
    EXPECT_NE(gnu.find("!mv fig.eps 'cu'_02.eps\n"), std::string::npos);
}

}  // namespace

namespace {

// Standard input named like an output, in both editions, with the file name
// given as the argument or read from standard input itself: the run stops
// naming the deck before any work, and the folder keeps only its inputs.
TEST(ZendriExample, StandardInputNamedLikeAnOutput) {
    // gnuplot picks the edition, name the output the deck is linked to, and argument whether the
    // input name is given as an argument or read from the deck.
    struct Case {
        bool gnuplot;
        const char* name;
        bool argument;
    };
    // The names cover both editions' outputs: the first, second and last plot file, the data file
    // and the script.
    const Case cases[] = {{false, "fort.41", false}, {false, "fort.42", true}, {false, "fort.60", true},
                          {true, "cu.dat", false},   {true, "cu.gnu", true}};
    for (const Case& c : cases) {
        Scratch s;
        fs::copy_file(fs::path(ZENDRI_EXAMPLE_DIR) / "cu.phs", fs::path(s.path()) / "cu.phs");
        const std::string deck = "cu.phs\n";
        s.write("deck.in", deck);
        // The hard link makes c.name and deck.in one file, whose text is the deck passed as
        // standard input.
        fs::create_hard_link(fs::path(s.path()) / "deck.in", fs::path(s.path()) / c.name);
        const std::vector<std::string> args = c.argument ? std::vector<std::string>{"cu.phs"} : std::vector<std::string>{};
        // The deck text is passed as standard input in every case; when argument is false it also
        // supplies the file name.
        const RunResult r = c.gnuplot ? zendri_gp(s, args, no_gnuplot_path(s), deck) : zendri(s, args, deck);
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string(" !!! ERROR: THE OUTPUT FILE ") + c.name +
                             " IS THE DECK READ ON STANDARD INPUT: IT IS NOT OVERWRITTEN\n"),
                  std::string::npos)
            << r.out;
        // Collects what the folder holds after the run, leaving out emptybin, which
        // no_gnuplot_path made for the gnuplot cases.
        std::set<std::string> found;
        for (const auto& e : fs::directory_iterator(s.path()))
            if (e.path().filename() != "emptybin") found.insert(e.path().filename());
        // Besides the inputs and the linked name, only stdout.txt may be present.
        EXPECT_EQ(found, (std::set<std::string>{"cu.phs", "deck.in", "stdout.txt", c.name})) << c.name;
        // The linked file still holds the deck unchanged.
        EXPECT_EQ(s.read(c.name), deck);
    }
}

}  // namespace
