// quom as a user runs it: decks on standard input, in a clean directory.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "reduction/edge/tests/support.h"
#include "reduction/edge/tests/synthetic.h"

namespace fs = std::filesystem;
using korva_test::RunResult;
using korva_test::ScratchDir;
using namespace reduction_test;

namespace {

RunResult quom(const std::string& dir, const std::string& deck) {
    return korva_test::run_program(QUOM_BIN, "quom", dir, deck);
}

// The number rows of a file.
std::vector<std::vector<double>> table(const std::string& path) { return korva_test::number_rows(korva_test::slurp(path)); }

// How many lines a file has.
int line_count(const std::string& path) {
    return static_cast<int>(korva_test::lines_of(korva_test::slurp(path)).size());
}

// The value after a report label ("EDGE= 8979.1").
double reported(const std::string& out, const std::string& label) {
    const size_t p = out.find(label);
    if (p == std::string::npos) return NAN;
    return std::stod(out.substr(p + label.size(), 40));
}

double peak_r(const std::string& qfou) {
    double best = -1, r = 0;
    for (const auto& row : table(qfou))
        if (row.size() >= 2 && row[1] > best) {
            best = row[1];
            r = row[0];
        }
    return r;
}

}  // namespace

TEST(QuomRun, SyntheticCuEdgeVariants) {
    struct Case {
        const char* what;
        SynthOptions opt;
        std::string cards;  // after the file name
    };
    SynthOptions two, five, trans, kev, blank;
    five.columns = 5;
    trans.columns = 5;
    kev.kev = true;
    blank.trailing_blank = true;
    const Case cases[] = {
        {"two columns", two, "2\n0\n"},
        {"five columns", five, "5\n1 4\n0\n"},
        {"transmission", trans, "5\n1 -1\n2 3\n0\n"},
        {"keV", kev, "2\n0\n"},
        {"trailing blank line", blank, "2\n1\n"},
    };
    for (const Case& k : cases) {
        ScratchDir dir;
        write_synth("cu.dat", k.opt);
        const int n = static_cast<int>(synth_cu(k.opt).size());
        RunResult r = quom(dir.path(), "cu.dat\n" + k.cards);
        ASSERT_EQ(r.status, 0) << k.what << "\n" << r.out;
        EXPECT_NEAR(reported(r.out, " EDGE= "), 8979.0, 0.5) << k.what;
        EXPECT_NEAR(reported(r.out, " JUMP= "), 1.0, 0.01) << k.what;
        const double rms = reported(r.out, " >>> average r m s noise = ");
        EXPECT_NEAR(rms, 2e-4, 0.2 * 2e-4) << k.what;
        const double rpk = peak_r("cu.qfou");
        EXPECT_GE(rpk, 2.54) << k.what;
        EXPECT_LE(rpk, 2.56) << k.what;
        // Line counts: n rows and three header lines; 500 R points; n - ne0 + 1.
        EXPECT_EQ(line_count("cu.qabs"), n + 3) << k.what;
        EXPECT_EQ(line_count("cu.qfou"), 502) << k.what;
        int above = 0;
        for (const auto& p : synth_cu(k.opt))
            if (p.e > reported(r.out, " EDGE= ")) ++above;
        EXPECT_NEAR(line_count("cu.qexa") - 2, above, 1) << k.what;
        EXPECT_EQ(table("cu.qexa").size() + 2, static_cast<size_t>(line_count("cu.qexa")));
        EXPECT_EQ(fs::exists("cu.topa"), k.cards.back() == '\n' && k.cards[k.cards.size() - 2] == '1')
            << k.what;
        if (k.opt.kev) {
            EXPECT_NE(r.out.find(" ENERGY is in keV!"), std::string::npos);
        }
    }
}

TEST(QuomRun, MeasuredGeSpectrum) {
    const std::string src = std::string(QUOM_EXAMPLE_DIR) + "/ge_kedge_measured.dat";
    ASSERT_TRUE(fs::exists(src)) << "missing fixture " << src;
    ScratchDir dir;
    fs::copy_file(src, "ge_kedge_measured.dat");
    const std::string deck = korva_test::slurp(std::string(QUOM_EXAMPLE_DIR) + "/quom.deck");
    RunResult r = quom(dir.path(), deck);
    ASSERT_EQ(r.status, 0) << r.out;
    // First inflection point of the data: the largest finite-difference slope.
    auto data = table("ge_kedge_measured.dat");
    double best = 0, einf = 0;
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        const double d = (data[i + 1][1] - data[i][1]) / (data[i + 1][0] - data[i][0]);
        if (d > best) {
            best = d;
            einf = 0.5 * (data[i][0] + data[i + 1][0]);
        }
    }
    EXPECT_NEAR(einf, 11103.4, 1.0);
    EXPECT_NEAR(reported(r.out, " EDGE= "), einf, 2.0);
    const double rpk = peak_r("ge_kedge_measured.qfou");
    EXPECT_GE(rpk, 2.0);
    EXPECT_LE(rpk, 2.2);
    EXPECT_EQ(line_count("ge_kedge_measured.qabs"), 1201 + 3);
    for (const char* f : {".qabs", ".qexa", ".qfou", ".topn", ".topa", ".tope", ".topf"})
        EXPECT_TRUE(fs::exists(std::string("ge_kedge_measured") + f)) << f;
    // gnuplot reads the tables.
    std::ofstream("plot.gp") << "set term dumb\nset output 'plot.txt'\n"
                                "plot 'ge_kedge_measured.qexa' u 1:($2*$1**2) w l, "
                                "'ge_kedge_measured.qfou' u 1:2 w l, 'ge_kedge_measured.qabs' u 1:2 w l\n";
    RunResult g = korva_test::run_program("/usr/bin/gnuplot", "gnuplot", dir.path(), "", {"plot.gp"});
    ASSERT_EQ(g.status, 0) << "gnuplot (gnuplot-nox) is needed to check the tables: " << g.out;
    EXPECT_GT(fs::file_size(fs::path(dir.path()) / "plot.txt"), 100u);
    // A second run overwrites with the warning, once per file.
    r = quom(dir.path(), deck);
    EXPECT_EQ(korva_test::count_of(r.out, " ... warning! overwriting previous version ..."), 7);
}

TEST(QuomRun, NamesAndRefusals) {
    ScratchDir dir;
    write_synth("cu.dat");
    fs::create_directories("data");
    fs::create_directories("run.2");
    fs::copy_file("cu.dat", "data/cu_foil.dat");
    fs::copy_file("cu.dat", "run.2/cufoil");
    fs::copy_file("cu.dat", "x.qabs");
    const std::string long_base(86, 'a');
    fs::copy_file("cu.dat", long_base + ".dat");
    struct Case {
        std::string card;
        int status;
        std::string file;     // expected output or message
    };
    const Case cases[] = {
        {"data/cu_foil.dat", 0, "cu_foil.qabs"},
        {"run.2/cufoil", 0, "cufoil.qabs"},
        {"x.qabs", 1, "would overwrite the data file"},
        {long_base + ".dat", 1, "longer than 90 characters"},
        {"nosuch.dat", 1, "nosuch.dat"},
    };
    for (const Case& k : cases) {
        RunResult r = quom(dir.path(), k.card + "\n2\n2\n");
        EXPECT_EQ(r.status, k.status) << k.card << "\n" << r.out;
        if (k.status == 0) {
            EXPECT_TRUE(fs::exists(k.file)) << k.file;
            EXPECT_EQ(r.out.find("outputs selected"), std::string::npos);  // option 2
            EXPECT_FALSE(fs::exists("cu_foil.topa"));
        } else {
            EXPECT_NE(r.out.find(k.file), std::string::npos) << r.out;
        }
    }
    EXPECT_EQ(korva_test::slurp("x.qabs"), korva_test::slurp("cu.dat"));
    // A typed name that does not exist reads fort.30, with a warning.
    fs::copy_file("cu.dat", "fort.30");
    RunResult r = quom(dir.path(), "nosuch.dat\n2\n0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("cannot open the data file nosuch.dat"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" ... Reading input data file ..."), std::string::npos);
    EXPECT_TRUE(fs::exists("fort.qabs"));
    // A spectrum without an edge, an unreadable card and a truncated deck
    // end with status 1.
    std::ofstream("flat.dat") << "8900 1\n8901 0.9\n8902 0.8\n8903 0.7\n8904 0.6\n";
    r = quom(dir.path(), "flat.dat\n2\n0\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("never rises"), std::string::npos) << r.out;
    EXPECT_EQ(quom(dir.path(), "cu.dat\n2\nx\n").status, 1);
    EXPECT_EQ(quom(dir.path(), "cu.dat\n").status, 1);
}

// One energy out of order in a measured spectrum (two neighbouring lines
// swapped): the run stops at the reader, naming the line and the cause, with
// status 1 and no table written (before, the edge analysis wrote NaN).
TEST(QuomRun, EnergyOutOfOrderStopsAtTheReader) {
    ScratchDir dir;
    write_synth("cu.dat");
    auto lines = korva_test::lines_of(korva_test::slurp("cu.dat"));
    ASSERT_GT(lines.size(), 300u);
    std::swap(lines[200], lines[201]);  // file lines 201 and 202
    {
        std::ofstream f("swap.dat");
        for (const auto& l : lines) f << l << "\n";
    }
    RunResult r = quom(dir.path(), "swap.dat\n2\n0\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" !!! ERROR: line 202 of swap.dat: the energy "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the energies of a spectrum must increase"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("never rises"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
    for (const char* ext : {".qabs", ".qfou", ".qexa"}) EXPECT_FALSE(fs::exists(std::string("swap") + ext)) << ext;
    // The same spectrum in order runs.
    EXPECT_EQ(quom(dir.path(), "cu.dat\n2\n0\n").status, 0);
}

// Transmission data with the I0 and I1 columns swapped give an inverted
// spectrum: the negative jump stops the run before any table, naming the
// likely cause; the right columns run.
TEST(QuomRun, SwappedTransmissionColumnsStop) {
    ScratchDir dir;
    SynthOptions trans;
    trans.columns = 5;
    write_synth("cu.dat", trans);
    RunResult r = quom(dir.path(), "cu.dat\n5\n1 -1\n3 2\n1\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" !!! ERROR: the edge jump is negative (JUMP = -0.99"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the absorption falls across the edge, as when the I0 and I1 columns are swapped"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(" JUMP= "), std::string::npos) << r.out;
    EXPECT_EQ(files_here(), std::set<std::string>{"cu.dat"});
    r = quom(dir.path(), "cu.dat\n5\n1 -1\n2 3\n0\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(reported(r.out, " JUMP= "), 1.0, 0.01);
}

// Energies are photon energies: above 0 and at most 1e6 eV.  One beyond
// (the last energy 1e30, still in order; a negative or zero one) stops the
// run at its line, and no message carries a value that is not finite.
TEST(QuomRun, EnergiesOutsidePhotonEnergiesStopAtTheirLine) {
    ScratchDir dir;
    write_synth("cu.dat");
    const auto lines = korva_test::lines_of(korva_test::slurp("cu.dat"));
    const std::string body = korva_test::slurp("cu.dat");
    struct Case {
        std::string text, line, energy;
    };
    const Case cases[] = {
        {body + "1e30 1.5\n", "line " + std::to_string(lines.size() + 1), "the energy 1e+30 eV is not a photon energy"},
        {"# x\n-5 0.3\n" + body.substr(body.find('\n') + 1), "line 2",
         "the energy -5 keV (values below 200 are keV) is not a photon energy"},
        {"0 0.3\n" + body.substr(body.find('\n') + 1), "line 1", "the energy 0 keV"},
        {body + "2000000 1.5\n", "line " + std::to_string(lines.size() + 1), "the energy 2000000 eV"},
    };
    for (const Case& k : cases) {
        write_file("e.dat", k.text);
        RunResult r = quom(dir.path(), "e.dat\n2\n1\n");
        EXPECT_EQ(r.status, 1) << k.energy << "\n" << r.out;
        EXPECT_NE(r.out.find(" !!! ERROR: " + k.line + " of e.dat: " + k.energy), std::string::npos)
            << k.energy << "\n" << r.out;
        EXPECT_NE(r.out.find("lie above 0 and at most 1000000 eV (1000 keV)\n"), std::string::npos) << r.out;
        for (const char* bad : {"nan", "NaN", "inf", "Inf"}) EXPECT_EQ(r.out.find(bad), std::string::npos) << r.out;
        EXPECT_EQ(files_here(), (std::set<std::string>{"cu.dat", "e.dat"})) << k.energy;
    }
}

// Values below 200 are keV: a spectrum in eV that crosses 200 eV falls there
// by a factor 1000, and the stop says which rule did it.
TEST(QuomRun, FallingAcross200NamesTheKeVRule) {
    ScratchDir dir;
    write_file("low.dat", "190 0.1\n195 0.2\n199.5 0.3\n200 0.4\n205 0.5\n");
    RunResult r = quom(dir.path(), "low.dat\n2\n0\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" !!! ERROR: line 4 of low.dat: the energy 200 eV lies below 199500 eV, the energy of the "
                         "point before: the energies of a spectrum must increase; values below 200 are read as keV "
                         "and multiplied by 1000, so a spectrum in eV must not reach below 200 eV\n"),
              std::string::npos)
        << r.out;
    // Falling within one unit: no such note.
    write_file("down.dat", "8990 0.9\n8985 0.8\n");
    r = quom(dir.path(), "down.dat\n2\n0\n");
    EXPECT_NE(r.out.find("the energy 8985 eV lies below 8990 eV, the energy of the point before: the energies of a "
                         "spectrum must increase\n"),
              std::string::npos)
        << r.out;
}

// The data file named like one of the outputs (its base name plus the
// table's extension, or a TopDrawer file's when they are asked for) stops
// the run when the graphic option is read: before the edge analysis and
// before any file is written.  Without the TopDrawer files the same name is
// no output and the run goes on.
TEST(QuomRun, DataNamedLikeAnOutputStopsBeforeAnyWork) {
    struct Case {
        std::string data, itop;
        int status;
    };
    const Case cases[] = {{"x.qabs", "0", 1}, {"x.qexa", "1", 1}, {"x.topf", "1", 1}, {"x.topf", "0", 0}};
    for (const Case& k : cases) {
        ScratchDir dir;
        write_synth(k.data);
        RunResult r = quom(dir.path(), k.data + "\n2\n" + k.itop + "\n");
        if (k.status == 0) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(fs::exists("x.qabs"));
        } else {
            expect_refused_before_work(r, k.data,
                                       " !!! ERROR: the output file " + k.data +
                                           " would overwrite the data file; rename the data file",
                                       "EDGE=");
        }
    }
}

// Integer cards at the ends of the int range are refused by their limits,
// without overflow (clean under the sanitizers).
TEST(QuomRun, ExtremeIntegersOnTheColumnCards) {
    ScratchDir dir;
    write_synth("cu.dat");
    const std::pair<std::string, std::string> cases[] = {
        {"2147483647\n", "2147483647 columns: at most 12 columns can be read"},
        {"5\n2147483647 2\n", "column 2147483647 does not lie between 1 and the number of columns 5"},
        {"5\n1 -2147483648\n2147483647 3\n", "column 2147483647 does not lie between 1"},
        {"5\n1 -2147483648\n2 -2147483648\n", "column -2147483648 does not lie between 1"},
    };
    for (const auto& [cards, message] : cases) {
        RunResult r = quom(dir.path(), "cu.dat\n" + cards + "0\n");
        EXPECT_EQ(r.status, 1) << cards << "\n" << r.out;
        EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
        EXPECT_EQ(files_here(), std::set<std::string>{"cu.dat"});
    }
}

// A spectrum that ends before E0 + 30 eV leaves the background fit without
// points: the stop names the jump with the digits it has.
TEST(QuomRun, NoJumpNamedPlainly) {
    ScratchDir dir;
    SynthOptions short_range;
    short_range.kmax = 2.75;  // the last point 29.5 eV above the edge
    write_synth("short.dat", short_range);
    RunResult r = quom(dir.path(), "short.dat\n2\n0\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" !!! ERROR: the background fit gives no edge jump (JUMP = 0): too few points beyond E0 + "
                         "30 eV?\n"),
              std::string::npos)
        << r.out;
}

namespace {

// The example's spectrum in the current directory (see
// reduction_test::write_example).
void write_example(int first = 1, double scale = 1.0) {
    reduction_test::write_example(std::string(QUOM_EXAMPLE_DIR) + "/ge_kedge_measured.dat", first, scale);
}

std::string example_deck() { return korva_test::slurp(std::string(QUOM_EXAMPLE_DIR) + "/quom.deck"); }

const char* const kOutputs[] = {".qabs", ".qfou", ".qexa", ".topn", ".topa", ".tope", ".topf"};

}  // namespace

// The absorption in raw counts (the example times 1e5): every file and the
// report keep every number; the jump in the file headers and the
// absorption plotted are 1e5 times the example's.
TEST(QuomRun, RawCountsLoseNoNumber) {
    ScratchDir ex;
    write_example();
    RunResult r1 = quom(ex.path(), example_deck());
    ASSERT_EQ(r1.status, 0) << r1.out;
    ScratchDir dir;
    write_example(1, 1e5);
    RunResult r = quom(dir.path(), example_deck());
    ASSERT_EQ(r.status, 0) << r.out;
    expect_no_lost_number(r.out, r1.out, "report");
    for (const char* ext : kOutputs) {
        const std::string name = std::string("ge_kedge_measured") + ext;
        expect_no_lost_number(korva_test::slurp(name), korva_test::slurp(ex.path() + "/" + name), name);
    }
    // JUMP= in the headers of the absorption and EXAFS tables.
    for (const char* ext : {".qabs", ".qexa"}) {
        const std::string h = korva_test::lines_of(korva_test::slurp(std::string("ge_kedge_measured") + ext))[0];
        const std::string h1 =
            korva_test::lines_of(korva_test::slurp(ex.path() + "/ge_kedge_measured" + ext))[0];
        EXPECT_NEAR(reported(h, "JUMP="), 1e5 * reported(h1, "JUMP="), 1e5 * 2e-5) << h;
    }
    // The absorption rows of the plot: energy and 1e5 times the absorption.
    auto rows = [](const std::string& topa) {
        std::vector<std::pair<double, double>> out;
        for (const auto& l : korva_test::lines_of(korva_test::slurp(topa))) {
            std::istringstream in(l);
            double e = 0, a = 0;
            if (l.size() == 18 || l.find('.') == 6) {
                if (in >> e >> a) out.emplace_back(e, a);
            }
        }
        return out;
    };
    const auto a = rows("ge_kedge_measured.topa"), a1 = rows(ex.path() + "/ge_kedge_measured.topa");
    ASSERT_EQ(a.size(), a1.size());
    ASSERT_GT(a.size(), 1201u);
    for (size_t i = 0; i < 1201; ++i) {
        EXPECT_DOUBLE_EQ(a[i].first, a1[i].first) << i;
        EXPECT_NEAR(a[i].second, 1e5 * a1[i].second, 1.0) << i;
    }
}

// A spectrum that begins above its edge (the example from its 251st line,
// 11163 eV) stops before any file, saying why.
TEST(QuomRun, DataWithoutThePreEdgeStopBeforeAnyFile) {
    ScratchDir dir;
    write_example(251);
    RunResult r = quom(dir.path(), example_deck());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\n !!! ERROR: the data have no pre-edge region: the edge is found at 11173.24 eV, and the "
                         "pre-edge line needs the points from the second one (11163.6 eV) up to 11117.37 eV, 0.5 % "
                         "below it; a spectrum must begin below its edge\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(files_here(), std::set<std::string>{"ge_kedge_measured.dat"});
}

// The deck read on standard input named like an output: the run stops
// naming the deck (not the data file) before any work; the deck is intact.
TEST(QuomRun, DeckNamedLikeAnOutputStopsBeforeAnyWork) {
    for (const char* ext : kOutputs) {
        ScratchDir dir;
        write_example();
        const std::string name = std::string("ge_kedge_measured") + ext;
        const std::string deck = example_deck();
        RunResult r = run_deck_named(QUOM_BIN, "quom", dir.path(), deck, name);
        EXPECT_EQ(r.status, 1) << name << "\n" << r.out;
        EXPECT_NE(r.out.find("\n !!! ERROR: THE OUTPUT FILE " + name +
                             " IS THE DECK READ ON STANDARD INPUT: IT IS NOT OVERWRITTEN\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("EDGE="), std::string::npos) << r.out;
        EXPECT_EQ(files_here(), (std::set<std::string>{"ge_kedge_measured.dat", name})) << name;
        EXPECT_EQ(korva_test::slurp(name), deck);
    }
}
