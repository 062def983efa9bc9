// TASBIN's files: byte-for-byte layouts on small cases, the phase-index
// columns, the phase-shift cluster input, the pictures, and a clean working
// directory (a user's fort.11 is never touched).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "cluster/tasbin/tests/helpers.h"

using namespace tasbin_test;

namespace {

std::string deck(const std::string& name) { return fixture("decks/" + name + ".deck"); }

std::string plot_card(const std::string& d, const std::string& card) {
    const auto l = lines_of(d);
    return replace_line(d, l.back(), card);
}

std::string line_with(const std::string& text, const std::string& what) {
    for (const auto& l : lines_of(text))
        if (l.find(what) != std::string::npos) return l;
    ADD_FAILURE() << "no line with " << what;
    return "";
}

}  // namespace

// The cluster, bond list, absorber coordinate and phase-shift files of two
// small cases, byte for byte: a molecule with an inserted atom and
// phase-indexed labels; a crystal whose inserted atoms no tree reached
// (their tree mark is the NUL byte in column 45).
TEST(TasbinLayouts, ByteForByte) {
    {
        auto run = run_deck(deck("water"));
        ASSERT_EQ(run->r.status, 0) << run->r.out;
        for (const char* f : {"wat.ato", "wat.leg", "watxyz.xan", "wat.in"})
            EXPECT_EQ(run->file(f), fixture(std::string("golden/") + f)) << f;
    }
    {
        auto run = run_deck(deck("sc_loose"));
        ASSERT_EQ(run->r.status, 0) << run->r.out;
        const std::string ato = run->file("arl.ato");
        EXPECT_EQ(ato, fixture("golden/arl.ato"));
        const auto l = lines_of(ato);
        ASSERT_EQ(l.size(), 13u);
        EXPECT_EQ(l[6][44], '0');
        for (size_t i = 7; i < l.size(); ++i) EXPECT_EQ(l[i][44], '\0') << "atom record " << i - 5;
        const AtoFile f = read_ato(ato);
        EXPECT_EQ(f.atoms.size(), 7u);
    }
}

// Phase indices excited, neutral, neighbour in columns 36-50 of the label
// records, as the peak search reads them.
TEST(TasbinPhases, TriplesInColumns36To50) {
    struct Case {
        const char* deck;
        const char* ato;
        std::vector<std::array<int, 3>> triples;
    };
    for (const Case& c : {Case{"nacl", "nac.ato", {{1, 2, 0}, {0, 3, 4}}},
                          Case{"cu", "cu .ato", {{1, 2, 3}}},
                          Case{"sf6", "sf6.ato", {{1, 0, 0}, {0, 0, 2}}},
                          Case{"rutile", "ru .ato", {{1, 2, 0}, {0, 3, 4}}}}) {
        auto run = run_deck(deck(c.deck));
        ASSERT_EQ(run->r.status, 0) << run->r.out;
        const AtoFile f = read_ato(run->file(c.ato));
        ASSERT_EQ(f.label_records.size(), c.triples.size()) << c.deck;
        for (size_t k = 0; k < c.triples.size(); ++k)
            for (int q = 0; q < 3; ++q)
                EXPECT_EQ(std::stoi(cols(f.label_records[k], 36 + 5 * q, 40 + 5 * q)), c.triples[k][q])
                    << c.deck << " label " << k;
    }
}

TEST(TasbinPhases, OnePhotoabsorberInAMolecule) {
    // T = 1: the photoabsorber gets only an excited cluster, its neighbours
    // only a neighbour cluster.
    auto run = run_deck(deck("sf6"));
    ASSERT_EQ(run->r.status, 0) << run->r.out;
    EXPECT_NE(run->r.out.find("Total number of photoabsorbers in the unit cell or molecule: " + listed_int(1)),
              std::string::npos);
    const auto in = lines_of(run->file("sf6.in"));
    EXPECT_EQ(in[1], listed_int(2));
    EXPECT_EQ(std::count(in.begin(), in.end(), "      7      1      1      0      1"), 1);
    EXPECT_EQ(std::count(in.begin(), in.end(), "      2      2      1      0      1"), 1);
}

TEST(TasbinPhaseInput, CopperLayout) {
    auto run = run_deck(deck("cu"));
    ASSERT_EQ(run->r.status, 0) << run->r.out;
    EXPECT_NE(run->r.out.find("-> Automatic inclusion of core hole width for  Z=" + listed_int(29)), std::string::npos);
    EXPECT_NE(run->r.out.find("-> The value  Gamma=   5.69852926E-02   Ry  HWHM,   will be used"), std::string::npos);
    const auto in = lines_of(run->file("cu .in"));
    ASSERT_GE(in.size(), 9u);
    EXPECT_EQ(in[0], "cu ");
    EXPECT_EQ(in[1], listed_int(3));
    EXPECT_EQ(in[2], listed_int(29));
    EXPECT_EQ(in[3], listed_int(1));
    EXPECT_EQ(in[4], listed_int(29));
    // Mesh card typed as min 0.5, max 40, step 0.1: written max, min, step.
    EXPECT_EQ(in[5], "   0.00000    3  40.00000   0.50000   0.10000");
    EXPECT_EQ(in[6], "    4   0.05699   0.00000");
    EXPECT_EQ(in[7], " PHASE CLUSTER N.  1 OF cu");
    EXPECT_EQ(in[8], "     13      1      1      0      1");
    int atoms = 0;
    for (const auto& l : in) {
        if (l.empty() || l[0] != '\'') continue;
        ++atoms;
        std::istringstream s(l.substr(8));
        int z;
        double x, y, zz, r, q, c;
        s >> z >> x >> y >> zz >> r >> q >> c;
        EXPECT_EQ(z, 29);
        EXPECT_DOUBLE_EQ(c, 0.72);
        const double d = std::sqrt(x * x + y * y + zz * zz) * 0.529;
        if (d > 0) {
            EXPECT_NEAR(d, 2.5562, 2e-4) << l;
        }
        EXPECT_EQ(l.find_last_not_of(' '), l.size() - 1) << "trailing blanks";
    }
    EXPECT_EQ(atoms, 3 * 13);
}

TEST(TasbinPasses, TwoPhotoabsorbersRewriteTheSameFiles) {
    auto run = run_deck(deck("nacl"));
    ASSERT_EQ(run->r.status, 0) << run->r.out;
    EXPECT_EQ(korva_test::count_of(run->r.out, " COMPUTING CLUSTER FOR PHOTOABS. N. ("), 2);
    EXPECT_EQ(korva_test::count_of(run->r.out, "... warning! overwriting previous version ..."), 5);
}

TEST(TasbinPictures, TwoCirclesPerAtomPerView) {
    const std::string cu = deck("cu");
    auto one = run_deck(plot_card(cu, "'N' 1 34.0 20.0 'N' 'N' 'Y'"));
    ASSERT_EQ(one->r.status, 0) << one->r.out;
    const std::string top = one->file("cu .top");
    EXPECT_EQ(korva_test::count_of(top, " circle "), 2 * 79);
    EXPECT_EQ(korva_test::count_of(top, "JOIN 1 DOTS"), 336 - 78);
    const std::string reg = one->file("cu .reg");
    EXPECT_EQ(reg.substr(0, 12), " \x1b[2J\n \x1bP0p\n");
    EXPECT_EQ(reg.substr(reg.size() - 10), " P[0,480]\n");

    // Stereo, nsds 1: the second view is the view at thg + 4.
    auto st = run_deck(plot_card(cu, "'Y' 1 30.0 20.0 'N' 'N' 'N'"));
    ASSERT_EQ(st->r.status, 0) << st->r.out;
    EXPECT_EQ(korva_test::count_of(st->file("cu .top"), " circle "), 4 * 79);
    const auto lines = lines_of(st->r.out);
    std::vector<std::string> screens;
    for (const auto& l : lines)
        if (l.find("> Screen position:") != std::string::npos) screens.push_back(l);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[1], line_with(one->r.out, "> Screen position:"));
    EXPECT_NE(screens[0], screens[1]);
}

// A stereo pair whose second view keeps the typed angle (nsds 0) looks at
// the cluster from the same place twice: the TopDrawer atoms, numbers and
// bonds of the second view repeat those of the first line for line, the
// legend stands in the first view only, and the ReGIS picture draws every
// atom and bond once a view.
TEST(TasbinPictures, StereoPairAtOneAngleDrawsTheSameViewTwice) {
    auto run = run_deck(plot_card(deck("cu"), "'Y' 0 30.0 20.0 'Y' 'Y' 'Y'"));
    ASSERT_EQ(run->r.status, 0) << run->r.out;
    const std::string top = run->file("cu .top");
    const size_t second = top.find(" SET COLOR WHITE \n SET WINDOW X 5.5 10 Y 1 5.5\n");
    ASSERT_NE(second, std::string::npos);
    const std::string v1 = top.substr(0, second), v2 = top.substr(second);
    // Atoms with their numbers, then bonds: from the first SET ORDER on.
    auto drawing = [](const std::string& view) {
        const size_t at = view.find(" SET ORDER X Y \n");
        return at == std::string::npos ? std::string() : view.substr(at);
    };
    ASSERT_FALSE(drawing(v2).empty());
    EXPECT_TRUE(drawing(v1) == drawing(v2));
    EXPECT_EQ(korva_test::count_of(drawing(v1), " circle "), 2 * 79);
    EXPECT_EQ(korva_test::count_of(drawing(v1), "JOIN 1"), 336);
    EXPECT_EQ(korva_test::count_of(v1, " DATA '"), 79 + 1);  // atom numbers and the one label
    EXPECT_EQ(korva_test::count_of(v2, " DATA '"), 79);
    const std::string reg = run->file("cu .reg");
    EXPECT_EQ(korva_test::count_of(reg, "]W(P1)V["), 2 * 336);
    EXPECT_EQ(korva_test::count_of(reg, "W(I2)T(S0)'"), 2 * 79 + 1 + 1);  // numbers, the label, the name
}

TEST(TasbinPictures, OneAtomClusterDraws) {
    auto run = run_deck(
        "XYZ\nsingle atom\n1\n1 'Cu' 0.0 0.0 0.0 0 0.0 1.3\nNYN\n0\none\n1 1\n0.01\n1\n0\n0.0 0.0\n"
        "3 0.5 40.0 0.1\n4 -1\n'Y' 1 30.0 20.0 'Y' 'Y' 'Y'\n");
    ASSERT_EQ(run->r.status, 0) << run->r.out;
    const std::string top = run->file("one.top");
    EXPECT_EQ(korva_test::count_of(top, " circle "), 2 * 2 + 2);  // two views and the legend
    EXPECT_EQ(top.find("nan"), std::string::npos);
    EXPECT_EQ(top.find("NaN"), std::string::npos);
    EXPECT_EQ(top.find("Inf"), std::string::npos);
}

TEST(TasbinPictures, BeyondTheBondLimitThePicturesGoWithoutBondsAndTheRunGoesOn) {
    // The example deck at size 20 with two photoabsorbers: the reduced block
    // gives clusters of 2572 and 2700 atoms, with 13884 and 14620 bonds,
    // more than the 12000 a picture holds.  Each pass warns, draws its
    // pictures without bonds, and the run goes on to the last photoabsorber.
    const std::string example = korva_test::slurp(std::string(TASBIN_EXAMPLE_DIR) + "/cu.deck");
    auto run = run_deck(replace_line(replace_line(example, "6.0", "20.0"), "1 1", "2 1 2"));
    ASSERT_EQ(run->r.status, 0) << run->r.out.substr(run->r.out.size() > 3000 ? run->r.out.size() - 3000 : 0);
    const std::string warn = "*** WARNING: THE BOND LIST FILE HOLDS";
    EXPECT_EQ(korva_test::missing_in_order(
                  run->r.out, {" COMPUTING CLUSTER FOR PHOTOABS. N. ( 1) -->     1",
                               " TOTAL NUMBER OF ATOMS IN THIS CLUSTER        2572",
                               warn + "       13884  BONDS, MORE THAN THE       12000  THE PICTURES HOLD (NBD_)",
                               " COMPUTING CLUSTER FOR PHOTOABS. N. ( 2) -->     2",
                               " TOTAL NUMBER OF ATOMS IN THIS CLUSTER        2700",
                               warn + "       14620  BONDS, MORE THAN THE       12000  THE PICTURES HOLD (NBD_)"}),
              "");
    EXPECT_EQ(korva_test::count_of(run->r.out, warn), 2);
    EXPECT_EQ(run->r.out.find("ERROR"), std::string::npos);
    // The files of the last pass, complete.
    EXPECT_EQ(leg_bonds(run->file("cu .leg")).size(), 14620u);
    const AtoFile ato = read_ato(run->file("cu .ato"));
    EXPECT_EQ(ato.atoms.size(), 2700u);
    EXPECT_NEAR(ato.cutoff2, 14.461, 1e-3);  // the size the reduced block holds
    const std::string top = run->file("cu .top");
    EXPECT_EQ(korva_test::count_of(top, " circle "), 2 * 2700 + 2);  // the atoms and the legend
    EXPECT_EQ(korva_test::count_of(top, "JOIN"), 0);
    const std::string reg = run->file("cu .reg");
    EXPECT_EQ(reg.substr(reg.size() - 10), " P[0,480]\n");
    EXPECT_EQ(korva_test::count_of(reg, "V["), 1);  // the frame only: no bond lines
    EXPECT_EQ(korva_test::count_of(top, "SET LIMITS X "), 1);

    // The peak search reads the cluster file it wrote.
    const auto w = korva_test::run_program(WOLPES_BIN, "wolpes", run->dir.path(), "cu \n0.001\n0\n6.\n");
    ASSERT_EQ(w.status, 0) << w.out.substr(w.out.size() > 3000 ? w.out.size() - 3000 : 0);
    EXPECT_EQ(korva_test::missing_in_order(w.out, {">> Numero atomi =        2700",
                                                   " **** WARNING MAXIMUM CUTOFF DISTANCE    14.4610004      A ****",
                                                   "  symmetrized g4 PEAKS FOUND <<<"}),
              "");
    EXPECT_FALSE(run->file("cu .vmk").empty());
    EXPECT_FALSE(run->file("cu .chi").empty());
}

// Every file of a run and nothing else; a fort.11 of the user's is left as
// it was.
TEST(TasbinDirectory, OnlyTheRunsFilesAndTheUsersFort11) {
    struct Case {
        const char* deck;
        std::set<std::string> files;
    };
    const std::string theirs = "user data\n\0binary\n";
    for (const Case& c :
         {Case{"cu", {"Cu.cel", "cu .ato", "cu .leg", "cu xyz.xan", "cu .in", "cu .reg", "cu .top"}},
          Case{"nacl", {"NaCl.cel", "nac.ato", "nac.leg", "nacxyz.xan", "nac.in", "nac.reg", "nac.top"}},
          Case{"rutile", {"rutile.cel", "ru .ato", "ru .leg", "ru xyz.xan", "ru .in", "ru .reg", "ru .top"}}}) {
        korva_test::ScratchDir dir;
        std::ofstream(dir.path() + "/fort.11", std::ios::binary) << theirs;
        const auto r = korva_test::run_program(TASBIN_BIN, "tasbin", dir.path(), deck(c.deck));
        ASSERT_EQ(r.status, 0) << r.out;
        std::set<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) found.insert(e.path().filename());
        std::set<std::string> want = c.files;
        want.insert({"deck.in", "stdout.txt", "fort.11"});
        EXPECT_EQ(found, want) << c.deck;
        EXPECT_EQ(korva_test::slurp(dir.path() + "/fort.11"), theirs);
    }
}

// The example decks, run as a user runs them: a copy of the example folder,
// the deck on standard input.
TEST(TasbinExample, DecksRunInACopyOfTheFolder) {
    struct Case {
        const char* deck;
        const char* ato;
        size_t atoms;
    };
    for (const Case& c : {Case{"cu.deck", "cu .ato", 79}, Case{"rutile.deck", "ru .ato", 25}}) {
        korva_test::ScratchDir dir;
        const std::string src = std::string(TASBIN_EXAMPLE_DIR) + "/" + c.deck;
        ASSERT_TRUE(std::filesystem::exists(src)) << "missing example " << src;
        for (const auto& e : std::filesystem::directory_iterator(TASBIN_EXAMPLE_DIR))
            std::filesystem::copy(e.path(), dir.path());
        const auto r = korva_test::run_program(TASBIN_BIN, "tasbin", dir.path(), korva_test::slurp(src));
        ASSERT_EQ(r.status, 0) << r.out;
        const AtoFile f = read_ato(korva_test::slurp(dir.path() + "/" + c.ato));
        EXPECT_EQ(f.atoms.size(), c.atoms) << c.deck;
        // Every neighbour number names an atom record of the file.
        std::set<int> numbers;
        for (const auto& a : f.atoms) numbers.insert(a.number);
        for (const auto& a : f.atoms)
            for (int n : a.nb) EXPECT_EQ(numbers.count(n), 1u) << c.deck << " neighbour " << n;
    }
}

TEST(TasbinPictures, QuoteInTheClusterNameIsDoubledInPictureTexts) {
    auto run = run_deck(
        "XYZ\npair\n2\n1 'Cu' 0.0 0.0 0.0 0 0.0 1.3\n2 'Cu' 2.5 0.0 0.0 0 0.0 1.3\nNYN\n1\n'Cu' 'Cu' 2.6\n"
        "a'b\n1 1\n0.01\n1\n0\n0.0 0.0\n3 0.5 40.0 0.1\n4 -1\n'N' 1 30.0 20.0 'N' 'N' 'Y'\n");
    ASSERT_EQ(run->r.status, 0) << run->r.out;
    EXPECT_NE(run->file("a'b.reg").find(" P[495,80]W(I2)T(S0)'a''b.reg'\n"), std::string::npos);
    EXPECT_NE(run->file("a'b.top").find("  TITLE 1.5 9.5'a''b.top'\n"), std::string::npos);
}
