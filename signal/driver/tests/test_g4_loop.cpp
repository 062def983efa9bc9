// korva end to end with g4 peaks: a deck on standard input, the signal
// files of every kind in both editions and the plot files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "signal/driver/tests/helpers.h"

using namespace korva_test;

namespace {

// Gives the model's delta value for an atom, an l and a k: a per-atom factor cycled over four
// values (atom 5 reuses atom 1's), damped as exp(-0.5 l) and raised linearly with k. For example
// atom 2, l 0, k 1 gives 0.5 * 0.6 * 1 * 1.1 = 0.33.
double weak_delta(int atom, int l, double k) {
    const double a[4] = {0.9, 0.6, 0.75, 0.5};
    return 0.5 * a[(atom - 1) % 4] * std::exp(-0.5 * l) * (1 + 0.1 * k);
}

// Builds a deck on the names that write_files writes, with prefix TOY, followed by the g4 card and
// one line per permutation. The mode test rewrites the "3 4" card by searching for "\n3 4\n", so
// that text must appear only once here.
std::string deck(const std::string& g4card, const std::vector<std::string>& perms) {
    std::string s = "ph.dat\nsg.dat\nTOY\n3 4\n10.0\n1\n0 1 0\n0 1 0\n1 1 1\n" + g4card + "\n";
    for (const auto& p : perms) s += p + "\n";
    return s + "0\n0.0 2 1e-6 180\n2\n1.0\n1.0 6.0 0.1\n0.0\n";
}

// Writes the phase and sigma files that the deck names from a six-point model on k 1.4 to 2.4,
// with four atoms and l up to 3. Each Scratch needs its own copy, because every run reads its
// inputs from its own directory.
void write_files(const Scratch& s) {
    FileModel m;
    m.np = 6;
    m.kmin = 1.4;
    m.kmax = 2.4;
    m.natoms = 4;
    m.lmax = 3;
    m.delta = weak_delta;
    s.write("ph.dat", phase_file(m));
    s.write("sg.dat", sigma_file(m));
}

// These are the 16 signal kinds in output order. kPerm gives the permutation named in each file's
// header, with 0 for the two totals, and kType gives the header's type number. Index k + 1 is the
// signal number in the warnings, so TGA is 15 and TET is 16.
const char* const kLab[16] = {"P1G", "P1S", "P1F", "P1L", "P1E", "P2G", "P2S", "P3G",
                              "P3S", "P4G", "P4S", "P4F", "P4L", "P4E", "TGA", "TET"};
const int kPerm[16] = {1, 1, 1, 1, 1, 2, 2, 3, 3, 4, 4, 4, 4, 4, 0, 0};
const int kType[16] = {1, 4, 5, 2, 3, 1, 4, 1, 4, 1, 4, 5, 2, 3, 1, 3};

}  // namespace

TEST(KorvaG4Peaks, ChainWritesEveryKindInBothEditions) {
    Scratch s;
    write_files(s);
    const RunResult r = run_korva(
        s, deck("C 2.5 2.5 120 2.5 120 0 2.0 4", {"1 1.0 1 2 3 4 11 12 13 14", "2 1.0 1 2 3 4 11 12 13 14",
                                                  "3 1.0 1 2 3 4 11 12 13 14", "4 1.0 1 2 3 4 11 12 13 14"}));
    // On failure, only the last 3000 characters of output are shown, or all of it if it is
    // shorter.
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    EXPECT_NE(r.out.find(" CALCULATING SIGNALS ASSOCIATED WITH   PEAK NUMBER   1 OF THE G4"),
              std::string::npos);
    EXPECT_NE(r.out.find(" ================ PLANAR CONFIGURATION =============="), std::string::npos);
    // For each kind, the lower-case edition is read as text and the upper-case one with read_DER.
    // The two are then compared value by value, and text_tolerance is told whether the column lies
    // between 2 and 8.
    for (int k = 0; k < 16; ++k) {
        const std::string stem = std::string("TOYG41") + kLab[k];
        ASSERT_TRUE(s.exists(stem + ".DER")) << stem;
        const Signal t = read_der(s / (stem + ".der"));
        const Signal b = read_DER(s / (stem + ".DER"));
        ASSERT_TRUE(t.ok) << stem << " " << t.error;
        ASSERT_TRUE(b.ok) << stem << " " << b.error;
        EXPECT_EQ(t.n, 4);
        EXPECT_EQ(t.nd, 6);
        EXPECT_EQ(t.perm, kPerm[k]) << stem;
        EXPECT_EQ(t.type, kType[k]) << stem;
        EXPECT_EQ(t.points, 6) << stem;
        EXPECT_EQ(t.na, 3);
        // deg matches the 2.0 on the g4 card.
        EXPECT_FLOAT_EQ(t.deg, 2.0f);
        EXPECT_GT(t.dist, 0.0f) << stem;
        ASSERT_EQ(b.points, t.points);
        for (int i = 0; i < t.points; ++i)
            for (size_t c = 0; c < t.rows[i].size(); ++c) {
                EXPECT_TRUE(std::isfinite(b.rows[i][c])) << stem;
                EXPECT_NEAR(t.rows[i][c], b.rows[i][c], text_tolerance(b.rows[i][c], c >= 2 && c < 9))
                    << stem << " point " << i << " column " << c;
            }
    }
    // The totals carry the labels of permutation 1's frame.
    const Signal tga = read_der(s / "TOYG41TGA.der");
    // The totals carry two labels, 12 and 13, which are the middle two of permutation 1's "11 12
    // 13 14".
    ASSERT_EQ(tga.labels.size(), 2u);
    EXPECT_EQ(tga.labels[0], 12);
    EXPECT_EQ(tga.labels[1], 13);
    EXPECT_TRUE(s.exists("TOYG41.PLO"));
    EXPECT_TRUE(s.exists("TOYVQ.PLO"));
}

TEST(KorvaG4Peaks, StarKeepsItsGammaKindsAndANonEmptyTet) {
    Scratch s;
    write_files(s);
    const RunResult r = run_korva(
        s, deck("S 2.4 2.5 109.47 2.6 109.47 109.47 1.0 2",
                {"1 1.0 1 2 3 4 1 2 3 4", "2 1.0 2 1 3 4 2 1 3 4"}));
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    for (int k = 0; k < 16; ++k) {
        // With the star topology and two permutations, only P1G, P2G, TGA and TET (indices 0, 5,
        // 14 and 15) may be written. No S, F, L or E kind is written, and no P3 or P4 file.
        const bool want = k == 0 || k == 5 || k == 14 || k == 15;
        EXPECT_EQ(s.exists(std::string("TOYG41") + kLab[k] + ".der"), want) << kLab[k];
    }
    const Signal tet = read_der(s / "TOYG41TET.der");
    ASSERT_TRUE(tet.ok) << tet.error;
    EXPECT_EQ(tet.points, 6);
    // The TET file has points, so no kind triggers the empty-signal warning.
    EXPECT_EQ(r.out.find("WARNING! No calculated points for signal"), std::string::npos);
}

// Working mode 2 computes no g4 kind: only TGA and TET are flagged, with no
// points.  The loop's own lines, the warning per empty kind, the files and
// the plot labels are checked line by line.
TEST(KorvaG4Peaks, ModeTwoLinesOfTheLoop) {
    Scratch s;
    write_files(s);
    std::string d = deck("C 2.5 2.5 120 2.5 120 0 2.0 1", {"1 1.0 1 2 3 4 11 12 13 14"});
    // This turns the "3 4" card into "2 4", which is working mode 2.
    d.replace(d.find("\n3 4\n"), 5, "\n2 4\n");
    const RunResult r = run_korva(s, d);
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    std::string counts;
    // The expected count line is 56 zeros, each right-aligned in a 12-character field.
    for (int k = 0; k < 56; ++k) counts += "           0";
    const std::vector<std::string> expected = {
        " ***************************************************************************",
        " CALCULATING SIGNALS ASSOCIATED WITH   PEAK NUMBER   1 OF THE G4",
        " ***************************************************************************",
        " L0=           1",
        " LM=           3",
        " MM=           2",
        counts,
        "  >>> Opening output file TOYG41TGA.DER                           ",
        "  >>> Opening output file TOYG41TGA.der                           ",
        "  >>> Opening output file TOYG41TET.DER                           ",
        "  >>> Opening output file TOYG41TET.der                           ",
        "  WARNING! No interpolation done! ",
        " WARNING! No calculated points for signal          15",
        "  WARNING! No interpolation done! ",
        " WARNING! No calculated points for signal          16",
        "  WARNING! No interpolation done! ",
        "  >>> Opening output file TOYG41.PLO                              ",
        "   Xn           2    PLOT DONE",
    };
    // missing_in_order returns an empty string only when every expected line appears whole, in
    // this order, from the start of the output.
    ASSERT_EQ(korva_test::missing_in_order(r.out, expected, 0, korva_test::Match::whole_line), "")
        << "missing in order";
    // None of the 14 permutation kinds gets a file in mode 2; only the two totals are written, and
    // they have zero points.
    for (int k = 0; k < 14; ++k) EXPECT_FALSE(s.exists(std::string("TOYG41") + kLab[k] + ".der"));
    for (const char* k : {"TGA", "TET"}) {
        const Signal t = read_der(s / (std::string("TOYG41") + k + ".der"));
        ASSERT_TRUE(t.ok) << k << " " << t.error;
        EXPECT_EQ(t.points, 0) << k;
    }
    const std::string plo = slurp(s / "TOYG41.PLO");
    // Each plot label is the kind padded with blanks to 40 characters (3 + 37), and TGA must come
    // before TET. The CASE line that follows is 40 blanks.
    const size_t tga = plo.find(" DATA SIZE 2.8 \"TGA" + std::string(37, ' ') + "\"");
    const size_t tet = plo.find(" DATA SIZE 2.8 \"TET" + std::string(37, ' ') + "\"");
    EXPECT_NE(tga, std::string::npos);
    EXPECT_NE(tet, std::string::npos);
    EXPECT_LT(tga, tet);
    EXPECT_NE(plo.find(" CASE \"" + std::string(40, ' ') + "\""), std::string::npos);
}

// A lower-case s is not the star's letter: the two lines of the deck's warning, then a
// line that says the peak is computed as a chain; its files are those of
// the same peak typed with C.
TEST(KorvaG4Peaks, LowerCaseTopologyLetterIsComputedAsAChainAndSaysSo) {
    const std::vector<std::string> perms = {"1 1.0 1 2 3 4 1 2 3 4"};
    // Two separate directories keep the outputs of the lower-case and upper-case runs apart so
    // they can be compared afterwards.
    Scratch lower, upper;
    write_files(lower);
    write_files(upper);
    const RunResult r = run_korva(lower, deck("s 2.4 2.5 109.47 2.6 109.47 109.47 1.0 1", perms));
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    const std::vector<std::string> expected = {
        "  ERROR !!!topology flag must be \"S\" or \"C\"",
        "  TF='C' assumed!",
        "  THE TOPOLOGY LETTER 's' IS NEITHER \"S\" NOR \"C\" (UPPER CASE): THE PEAK IS COMPUTED AS A"
        " CHAIN, \"C\"",
    };
    ASSERT_EQ(korva_test::missing_in_order(r.out, expected, 0, korva_test::Match::whole_line), "")
        << r.out.substr(0, 4000);
    const RunResult c = run_korva(upper, deck("C 2.4 2.5 109.47 2.6 109.47 109.47 1.0 1", perms));
    ASSERT_EQ(c.status, 0);
    // Identical TGA text shows that the lower-case s gives the same result as a peak typed with C.
    EXPECT_EQ(slurp(lower / "TOYG41TGA.der"), slurp(upper / "TOYG41TGA.der"));
}
