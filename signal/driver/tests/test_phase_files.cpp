// korva run on the small committed phase-shift files (tests/data): records
// split over lines, a file cut inside its last record, an energy that comes
// back, cross-section files rounded or of another mesh; a 54-curve g3 peak
// whose data file and script gnuplot itself reads; the g4 totals where
// their terms have different point counts.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "signal/driver/tests/helpers.h"

using namespace korva_test;

namespace {

const std::string kData = KORVA_PHASE_DATA;

// A deck over the files ph.dat and sg.dat: one g2 peak and one g3 peak of
// three photoabsorber permutations to order 6 (54 path curves: the two
// neighbours carry different phase-shift sets, so no path is its own
// reverse).
std::string synthetic_deck() {
    return "ph.dat\nsg.dat\nSYN\n3 6\n6.0\n1\n"
           "1 1 1\n2.5527 12.0 1 2 1 2\n"
           "1 1 1\n2.5527 3.1 70.0 8.0 3 1 1.0 1 2 1 1 2 3\n2 1.0 2 1 1 1 2 3\n"
           "3 1.0 1 2 1 1 2 3\n4.0\n"
           "0 1 0\n0\n0.001 6 1e-4 180\n2\n1.0\n2.0 6.0 0.05\n0.0\n";
}

// Copies a phase-shift and a cross-section file of the data folder under
// the names of the deck and runs korva.
RunResult run_on(const Scratch& s, const std::string& phase, const std::string& sigma) {
    s.write("ph.dat", slurp(kData + "/" + phase));
    s.write("sg.dat", slurp(kData + "/" + sigma));
    return run_korva(s, synthetic_deck());
}

// Every file a run wrote (not its inputs, deck or report), by name.
std::map<std::string, std::string> outputs(const Scratch& s) {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator(s.dir())) {
        const std::string n = e.path().filename().string();
        if (n == "ph.dat" || n == "sg.dat" || n == "deck.in" || n == "stdout.txt") continue;
        m[n] = slurp(e.path());
    }
    return m;
}

bool has_signal_file(const Scratch& s) {
    for (const auto& [n, text] : outputs(s))
        if (n.find(".der") != std::string::npos || n.find(".DER") != std::string::npos) return true;
    return false;
}

std::string tail_of(const std::string& out) {
    return out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
}

// The same run with the records split over two or three lines: every
// output file byte for byte the same.
TEST(KorvaPhaseFiles, RecordsSplitOverLinesGiveTheSameRun) {
    Scratch one, split;
    const RunResult a = run_on(one, "ps_lines.dat", "xs_lines.dat");
    const RunResult b = run_on(split, "ps_split.dat", "xs_lines.dat");
    ASSERT_EQ(a.status, 0) << tail_of(a.out);
    ASSERT_EQ(b.status, 0) << tail_of(b.out);
    const auto fa = outputs(one), fb = outputs(split);
    EXPECT_GT(fa.size(), 100u);
    ASSERT_EQ(fa.size(), fb.size());
    for (const auto& [name, text] : fa) {
        ASSERT_TRUE(fb.count(name)) << name;
        EXPECT_TRUE(fb.at(name) == text) << name;
    }
    EXPECT_NE(a.out.find(" ** PHASE SHIFTS READ FOR    2  ATOMS AND   30 ENERGY POINTS **"),
              std::string::npos);
    EXPECT_NE(b.out.find(" ** PHASE SHIFTS READ FOR    2  ATOMS AND   30 ENERGY POINTS **"),
              std::string::npos);
}

struct StopCase {
    const char* name;
    const char* phase;
    const char* sigma;
    std::vector<std::string> parts;  // all in the report, in this order
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class KorvaPhaseFileStops : public ::testing::TestWithParam<StopCase> {};

// A damaged file stops the run with exit 1 before any signal file, and the
// message says where.
TEST_P(KorvaPhaseFileStops, MessageNamesTheRecord) {
    const StopCase& c = GetParam();
    Scratch s;
    const RunResult r = run_on(s, c.phase, c.sigma);
    EXPECT_EQ(r.status, 1) << tail_of(r.out);
    EXPECT_TRUE(missing_in_order(r.out, c.parts).empty()) << tail_of(r.out);
    EXPECT_FALSE(has_signal_file(s));
    EXPECT_EQ(r.out.find("NaN"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KorvaPhaseFileStops,
    ::testing::Values(
        // Line 241 holds 6 of the 7 values of the last record.
        StopCase{"file cut inside its last record", "ps_cut.dat", "xs_lines.dat",
                 {"** ERROR WHILE READING PHASE SHIFTS: LINE         241",
                  "STARTS A RECORD THAT THE END OF THE FILE CUTS AFTER           6  OF ITS 7 VALUES"}},
        // Point 3 (line 18) comes back to the energy of point 1, 0.81 Ry.
        StopCase{"energy that comes back", "ps_recurring.dat", "xs_lines.dat",
                 {"ERROR IN THE PHASE SHIFTS FILE ph.dat: ENERGY POINT           3",
                  "(LINE          18 ) HAS ENERGY  0.810000002      RY",
                  "NOT ABOVE THE  0.965814531      RY OF THE POINT BEFORE IT"}},
        // A cross-section file of another mesh (4 decimals as well).
        StopCase{"cross sections of another mesh", "ps_lines.dat", "xs_other.dat",
                 {"ERROR: ENERGY  0.902499974      ON LINE           2",
                  "OF THE SIGMA0 FILE DIFFERS FROM ENERGY  0.810000002",
                  "OF THE PHASE SHIFTS FILE (POINT           1 )"}}));

// A record korva cannot take stops the run with the message of an
// unreadable record, which goes on to name the line and the value: a text
// in a field, a real where a whole number belongs, an atom index of 0, a
// negative l, a value beyond single precision.
TEST(KorvaPhaseFiles, UnreadableRecordNamesItsLine) {
    struct Case {
        const char* name;
        int line;        // line of ps_lines.dat changed (1 is the title)
        int field;       // its field replaced (0-based)
        const char* by;  // with this text
        const char* says;
    };
    const Case cases[] = {
        {"a letter for l", 12, 4, "x", "LINE          12  OF ph.dat: L IS \"x\", NOT A WHOLE NUMBER"},
        {"a real for the atom", 40, 3, "1.5",
         "LINE          40  OF ph.dat: THE ATOM INDEX IS \"1.5\", NOT A WHOLE NUMBER"},
        {"a letter for Re t", 7, 5, "abc", "LINE           7  OF ph.dat: RE T IS \"abc\", NOT A NUMBER"},
        {"atom index 0", 100, 3, "0", "LINE         100  OF ph.dat: THE ATOM INDEX IS 0, BELOW 1"},
        {"l below 0", 2, 4, "-1", "LINE           2  OF ph.dat: L IS -1, BELOW 0"},
        {"Im k beyond single precision", 30, 2, "1e39",
         "LINE          30  OF ph.dat: IM K IS \"1e39\", NOT A FINITE NUMBER OF SINGLE PRECISION"},
    };
    const std::vector<std::string> lines = lines_of(slurp(kData + "/ps_lines.dat"));
    for (const Case& c : cases) {
        std::vector<std::string> fields;
        std::istringstream row(lines[static_cast<std::size_t>(c.line - 1)]);
        for (std::string w; row >> w;) fields.push_back(w);
        ASSERT_EQ(fields.size(), 7u) << c.name;
        fields[static_cast<std::size_t>(c.field)] = c.by;
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i == static_cast<std::size_t>(c.line - 1)) {
                for (const std::string& f : fields) text += " " + f;
            } else {
                text += lines[i];
            }
            text += "\n";
        }
        Scratch s;
        s.write("ph.dat", text);
        s.write("sg.dat", slurp(kData + "/xs_lines.dat"));
        const RunResult r = run_korva(s, synthetic_deck());
        EXPECT_EQ(r.status, 1) << c.name << tail_of(r.out);
        EXPECT_NE(r.out.find(std::string("  ** ERROR WHILE READING PHASE SHIFTS ** ") + c.says),
                  std::string::npos)
            << c.name << "\n" << tail_of(r.out);
        EXPECT_FALSE(has_signal_file(s)) << c.name;
    }
}

// The cross-section energies written with 4 decimals are the same mesh:
// the run goes on and writes exactly what the full-precision file gives.
TEST(KorvaPhaseFiles, CrossSectionsWithFourDecimalsRun) {
    Scratch full, rounded;
    const RunResult a = run_on(full, "ps_lines.dat", "xs_lines.dat");
    const RunResult b = run_on(rounded, "ps_lines.dat", "xs_4dec.dat");
    ASSERT_EQ(a.status, 0) << tail_of(a.out);
    ASSERT_EQ(b.status, 0) << tail_of(b.out);
    const auto fa = outputs(full), fb = outputs(rounded);
    ASSERT_EQ(fa.size(), fb.size());
    for (const auto& [name, text] : fa) EXPECT_TRUE(fb.count(name) && fb.at(name) == text) << name;
}

// Blocks of a gnuplot `set table` output: the number of points of each.
std::vector<int> table_blocks(const std::string& text) {
    std::vector<int> blocks;
    int n = 0;
    for (const std::string& l : lines_of(text)) {
        if (!l.empty() && l[0] == '#') continue;
        if (l.find_first_not_of(" \t") == std::string::npos) {
            if (n > 0) blocks.push_back(n);
            n = 0;
        } else {
            ++n;
        }
    }
    if (n > 0) blocks.push_back(n);
    return blocks;
}

// A g3 peak with 54 path curves: each row of its data file is one line of
// k and 54 values, and gnuplot itself finds every curve with one point per
// row, both from a plain plot of columns 2 and 55 and from the plot command
// of the peak's script.
TEST(KorvaGnuplotFiles, FiftyFourCurveG3PeakIsReadWholeByGnuplot) {
    Scratch s;
    const RunResult r = run_on(s, "ps_lines.dat", "xs_lines.dat");
    ASSERT_EQ(r.status, 0) << tail_of(r.out);
    const auto data = lines_of(slurp(s / "SYNG31.dat"));
    ASSERT_GT(data.size(), 20u);
    std::istringstream head(data[0]);
    int titles = 0;
    for (std::string w; head >> w;) titles += w[0] == 'X';
    ASSERT_EQ(titles, 54);
    const int rows = static_cast<int>(data.size()) - 1;
    for (std::size_t i = 1; i < data.size(); ++i) {
        std::istringstream row(data[i]);
        int fields = 0;
        for (std::string w; row >> w;) ++fields;
        ASSERT_EQ(fields, 55) << "row " << i;
    }

    const std::string gnuplot = on_path("gnuplot");
    if (gnuplot.empty()) GTEST_SKIP() << "gnuplot is not installed: the data file was checked by its columns only";
    std::string pl;
    for (const std::string& l : lines_of(slurp(s / "SYNG31.gnu")))
        if (l.rfind("pl ", 0) == 0) pl = l;
    ASSERT_FALSE(pl.empty());
    const std::string cmds = "set table 'cols.tab'\nplot 'SYNG31.dat' u 1:2, '' u 1:55\nunset table\n"
                             "set table 'script.tab'\n" + pl + "\nunset table\n";
    const RunResult g = run_program(gnuplot, "gnuplot", s.dir().string(), cmds);
    ASSERT_EQ(g.status, 0) << g.out;
    EXPECT_EQ(g.out.find("no valid points"), std::string::npos) << g.out;
    EXPECT_EQ(table_blocks(slurp(s / "cols.tab")), std::vector<int>({rows, rows}));
    EXPECT_EQ(table_blocks(slurp(s / "script.tab")), std::vector<int>(54, rows));
}

// The Cu chain of permutations 1 and 4: the gamma+eta total sums the eta
// signal of permutation 1 (59 points) and the gamma4 signal of the second
// record (48 points).  It ends with its shorter term, and every point is the
// coherent sum of the two terms as their signal files give them.
TEST(KorvaG4Peaks, TotalEndsWithItsShortestTerm) {
    Scratch s;
    for (const char* f : {"cu_phase.dat", "cu_sigma0.dat"})
        s.write(f, slurp(std::string(KORVA_EXAMPLE_DIR) + "/" + f));
    const std::string deck =
        "cu_phase.dat\ncu_sigma0.dat\nCUT\n3 6\n6.0\n1\n0 1 0\n0 1 0\n1 1 1\n"
        "'C' 2.5527 2.5527 90.0 2.5527 90.0 0.0 12.0 2\n"
        "1 1.0 1 2 2 2 1 2 3 4\n4 1.0 2 2 2 1 1 2 3 4\n"
        "0\n0.001 2 1e-4 180\n2\n1.0\n2.0 16.0 0.05\n0.0\n";
    const RunResult r = run_korva(s, deck);
    ASSERT_EQ(r.status, 0) << tail_of(r.out);
    const Signal e = read_der(s / "CUTG41P1E.der");
    const Signal g = read_der(s / "CUTG41P2G.der");
    const Signal tet = read_der(s / "CUTG41TET.der");
    const Signal tga = read_der(s / "CUTG41TGA.der");
    for (const Signal* x : {&e, &g, &tet, &tga}) ASSERT_TRUE(x->ok) << x->error;
    ASSERT_EQ(e.points, 59);
    ASSERT_EQ(g.points, 48);
    EXPECT_EQ(tet.points, 48);
    EXPECT_EQ(tga.points, 48);
    const std::size_t amp = 2, phase = 2 + static_cast<std::size_t>(e.nd) + 1;
    for (int i = 0; i < tet.points; ++i) {
        const auto term = [&](const Signal& x) {
            return std::polar(static_cast<double>(x.rows[i][amp]), static_cast<double>(x.rows[i][phase]));
        };
        const double want = std::abs(term(e) + term(g));
        EXPECT_NEAR(tet.rows[i][amp], want, 2e-6 + 2e-5 * want) << "point " << i + 1;
    }
}

}  // namespace
