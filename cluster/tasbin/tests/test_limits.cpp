// TASBIN edge cases and limits: every table limit ends the run with a
// message naming it and exit status 1; the cell-count reduction finds a
// block that fits; the duplicate rule of the symmetry expansion; symbols.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

#include "cluster/tasbin/tests/helpers.h"

using namespace tasbin_test;

namespace {

// One atom card of a built deck: symbol, three coordinates, and nn, written as the integer after
// the coordinates. The fixed-coordination tests set nn per atom; every other test leaves it at 0.
struct At {
    std::string sym;
    double x, y, z;
    int nn;
};

// Cards after the photoabsorber card, shared by every deck built here so that decks differ only in
// what a test looks at. The last card is the plot card.
std::string tail_cards() {
    return "0.01\n1\n0\n0.0 0.0\n3 0.5 40.0 0.1\n4 0.03\n'N' 1 30.0 20.0 'N' 'N' 'Y'\n";
}

// Builds an XYZ deck: the title "molecule", the atom count, the numbered atom cards, the answers
// card, then the bond cards. The bond cards come as given, count first, with their own trailing
// newline, so "0\n" means none. The cluster name and the photoabsorber card (a count, then atom
// numbers) follow, then the tail.
std::string molecule(const std::vector<At>& atoms, const std::string& answers, const std::string& bonds,
                     const std::string& cname = "mol", const std::string& absorbers = "1 1") {
    std::ostringstream d;
    // The count comes from atoms.size(), so an over-limit case such as chain_of(1001) really
    // supplies 1001 atom cards.
    d << "XYZ\nmolecule\n" << atoms.size() << "\n";
    int i = 0;
    // Prefix increment numbers the cards from 1, as the photoabsorber card "1 1" counts them.
    for (const auto& a : atoms)
        d << ++i << " '" << a.sym << "' " << a.x << " " << a.y << " " << a.z << " " << a.nn << " 0.0 1.0\n";
    d << answers << "\n" << bonds << cname << "\n" << absorbers << "\n" << tail_cards();
    return d.str();
}

std::string crystal(const std::string& lattice, const std::vector<At>& atoms, const std::string& answers,
                    const std::string& bonds, const std::string& size, const std::string& absorbers = "1 1") {
    std::ostringstream d;
    d << "CRY\ntest cell\n" << lattice << atoms.size() << "\n";
    int i = 0;
    for (const auto& a : atoms)
        d << ++i << " '" << a.sym << "' " << a.x << " " << a.y << " " << a.z << " " << a.nn << " 0.0 1.0\n";
    // size is the cluster-size card in A, written between the bond cards and the cluster name.
    d << answers << "\n" << bonds << size << "\ncel\n" << absorbers << "\n" << tail_cards();
    return d.str();
}

// Builds a SYM deck: a cubic cell of 4.0 A with one typed atom, the given centring translations,
// then numbered operations. Each operation holds three quoted coordinate expressions and three
// translation numbers. It ends with no bonds, size 2.0, cluster "sym" and photoabsorber 1.
std::string symmetry(const std::vector<std::string>& translations, const std::vector<std::string>& ops,
                     const std::string& atom = "1 'Cu' 0.1 0.2 0.3 0 0.0 1.0") {
    std::ostringstream d;
    d << "SYM\nsym test\nC\n4.0\n1\n" << atom << "\n" << translations.size() << "\n";
    for (const auto& t : translations) d << t << "\n";
    d << ops.size() << "\n";
    int i = 0;
    for (const auto& o : ops) d << ++i << " " << o << "\n";
    d << "NNN\n0\n2.0\nsym\n1 1\n" << tail_cards();
    return d.str();
}

// Atom i sits at x = 3i A, so neighbours are 3 A apart. That is beyond the 2.6 A bond cards used
// here, and with "0\n" there are no bonds at all.
std::vector<At> chain_of(int n, const std::string& sym = "Cu") {
    std::vector<At> v;
    for (int i = 0; i < n; ++i) v.push_back(At{sym, 3.0 * i, 0, 0, 0});
    return v;
}

// Icosahedron around a centre: 13 atoms, all mutually within 10 A.
std::vector<At> icosahedron() {
    std::vector<At> v{At{"Cu", 0, 0, 0, 0}};
    // g is the golden ratio. The cyclic permutations of (0, ±1, ±g) are the twelve vertices of an
    // icosahedron, each sqrt(1 + g²) ≈ 1.902 A from the centre. The widest pair is ≈ 3.80 A apart,
    // so a 10 A bond card bonds every atom to all twelve others.
    const double g = (1 + std::sqrt(5.0)) / 2;
    const double p[12][3] = {{0, 1, g}, {0, -1, g}, {0, 1, -g}, {0, -1, -g}, {1, g, 0}, {-1, g, 0},
                             {1, -g, 0}, {-1, -g, 0}, {g, 0, 1}, {-g, 0, 1}, {g, 0, -1}, {-g, 0, -1}};
    for (const auto& q : p) v.push_back(At{"Cu", q[0], q[1], q[2], 0});
    return v;
}

// The table holds 62 symbols, so n may not exceed 62. One-letter symbols carry a leading blank, as
// the deck must type them; an unpadded "O" is refused in the cases below.
std::string elements(int n) {
    static const char* sym[] = {" H", "He", "Li", "Be", " B", " C", " N", " O", " F", "Ne", "Na", "Mg", "Al",
                                "Si", " P", " S", "Cl", "Ar", " K", "Ca", "Sc", "Ti", " V", "Cr", "Mn", "Fe",
                                "Co", "Ni", "Cu", "Zn", "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", " Y",
                                "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te",
                                " I", "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm"};
    std::vector<At> v;
    // Spacing of 3 A and no bond cards keep atoms apart, so only the count of distinct labels
    // matters.
    for (int i = 0; i < n; ++i) v.push_back(At{sym[i], 3.0 * i, 0, 0, 0});
    return molecule(v, "NYN", "0\n");
}

// One refused deck: what names the case and becomes the test name, deck is the standard input,
// message is a substring the output must contain.
struct Refused {
    const char* what;
    std::string deck;
    const char* message;
};

class TasbinRefused : public ::testing::TestWithParam<Refused> {};

// Makes gtest print only the short name on failure, not the whole deck text.
void PrintTo(const Refused& r, std::ostream* os) { *os << r.what; }

// Gtest parameter names may hold only letters, digits and underscores. Every other character
// becomes '_', so "bcc Fe, bond 2.9: 14 neighbours" becomes "bcc_Fe__bond_2_9__14_neighbours". The
// unsigned char cast keeps isalnum defined for bytes above 127.
std::string refused_name(const ::testing::TestParamInfo<Refused>& info) {
    std::string n;
    for (char c : std::string(info.param.what)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
}

}  // namespace

// Each case must end with exit status 1 and print its message, whatever else it printed.
TEST_P(TasbinRefused, StopsWithItsMessage) {
    const auto& c = GetParam();
    auto run = run_deck(c.deck);
    EXPECT_EQ(run->r.status, 1) << c.what << "\n" << run->r.out;
    // Only the last 2000 characters are shown, since decks such as the 1001-atom chain print long
    // outputs.
    EXPECT_NE(run->r.out.find(c.message), std::string::npos) << c.what << "\n" << run->r.out.substr(run->r.out.size() > 2000 ? run->r.out.size() - 2000 : 0);
}

// Several decks stop right after the refused number, e.g. "XYZ\nbig\n4401\n". The test only holds
// if the count is checked before any atom card is read, because otherwise these runs would end
// with a deck-ends error instead.
INSTANTIATE_TEST_SUITE_P(
    Limits, TasbinRefused,
    ::testing::Values(
        Refused{"bcc Fe, bond 2.9: 14 neighbours", fixture("decks/fe_bcc.deck"), "MORE THAN 12 NEIGHBOURS FOR ATOM"},
        Refused{"molecule of 1001 atoms", molecule(chain_of(1001), "NYN", "0\n"), "INCREASE PARAMETER NAC_ TO"},
        Refused{"molecule of 4401 atoms", "XYZ\nbig\n4401\n", "INCREASE PARAMETER NAT_ TO"},
        Refused{"crystal of 1001 atoms", "CRY\nbig\nC\n3.0\n1001\n", "INCREASE PARAMETER NAC_ TO"},
        Refused{"13 mutually bonded atoms", molecule(icosahedron(), "NYN", "1\n'Cu' 'Cu' 10.0\n"),
                "MORE THAN 11 PREDECESSORS"},
        Refused{"six centring translations", symmetry({"0 0 0", "0 0 0", "0 0 0", "0 0 0", "0 0 0", "0 0 0"},
                                                      {"' x    ' '   y  ' '     z' 0 0 0"}),
                "CENTRING TRANSLATIONS"},
        Refused{"101 symmetry operations",
                symmetry({"0 0 0"}, std::vector<std::string>(101, "' x    ' '   y  ' '     z' 0 0 0")),
                "SYMMETRY OPERATIONS"},
        Refused{"more than 1000 generated atoms",
                "SYM\nmany\nC\n40.0\n11\n" +
                    [] {
                        // Eleven atoms at x = 0.10, 0.17, …, 0.80 (10 + 7i hundredths).
                        std::string s;
                        for (int i = 0; i < 11; ++i)
                            s += std::to_string(i + 1) + " 'Cu' 0." + std::to_string(10 + 7 * i) + " 0.1 0.2 0 0 1\n";
                        return s;
                    }() + "5\n0 0 0\n0 0.5 0.5\n0.5 0 0.5\n0.5 0.5 0\n0.5 0.5 0.5\n20\n" +
                    [] {
                        std::string s;
                        const char* ops[4] = {"' x    ' '   y  ' '     z'", "'-x    ' '  -y  ' '    -z'",
                                              "'-x    ' '   y  ' '     z'", "' x    ' '  -y  ' '     z'"};
                        for (int i = 0; i < 20; ++i)
                            s += std::to_string(i + 1) + " " + ops[i % 4] + " 0 0 0." + std::to_string(i) + "\n";
                        return s;
                    }(),
                "INCREASE PARAMETER NAC_"},
        Refused{"61 distinct labels", elements(61), "INCREASE PARAMETER NTY_ TO"},
        Refused{"16 photoabsorbers", molecule(chain_of(20), "NYN", "0\n", "mol", "16 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"),
                "INCREASE NPH_ TO"},
        // The extremes of an integer typed where a count or an atom number
        // goes: refused as any value beyond its limit, no sum wrapping.
        Refused{"2147483647 atoms in the cell", "CRY\nbig\nC\n3.0\n2147483647\n", "INCREASE PARAMETER NAC_ TO"},
        Refused{"-2147483648 atoms in the cell", "CRY\nbig\nC\n3.0\n-2147483648\n", "THE UNIT CELL NEEDS AT LEAST ONE ATOM"},
        Refused{"2147483647 atoms in a molecule", "XYZ\nbig\n2147483647\n", "INCREASE PARAMETER NAT_ TO"},
        Refused{"-2147483648 atoms in a molecule", "XYZ\nbig\n-2147483648\n", "THE MOLECULE NEEDS AT LEAST ONE ATOM"},
        Refused{"2147483647 translations", "SYM\nsym\nC\n4.0\n1\n1 'Cu' 0.1 0.2 0.3 0 0.0 1.0\n2147483647\n",
                "NUMBER OF CENTRING TRANSLATIONS 2147483647 OUTSIDE 1 TO"},
        Refused{"-2147483648 symmetry operations",
                "SYM\nsym\nC\n4.0\n1\n1 'Cu' 0.1 0.2 0.3 0 0.0 1.0\n1\n0 0 0\n-2147483648\n",
                "NUMBER OF SYMMETRY OPERATIONS -2147483648 OUTSIDE 1 TO"},
        Refused{"2147483647 photoabsorbers", molecule(chain_of(2), "NYN", "0\n", "mol", "2147483647 1"), "INCREASE NPH_ TO"},
        Refused{"-2147483648 photoabsorbers", molecule(chain_of(2), "NYN", "0\n", "mol", "-2147483648 1"),
                "AT LEAST ONE PHOTOABSORBER IS NEEDED"},
        Refused{"photoabsorber number 2147483647", molecule(chain_of(2), "NYN", "0\n", "mol", "1 2147483647"),
                "PHOTOABSORBER NUMBER  2147483647  IS NOT AN ATOM"},
        Refused{"photoabsorber number -2147483648 with symmetry",
                [] {
                    // Rewrites the photoabsorber card that follows the cluster name. 8 is the
                    // length of "sym\n1 1\n", and the "sym\n" prefix keeps the match off the title
                    // "sym test".
                    std::string d = symmetry({"0 0 0"}, {"' x    ' '   y  ' '     z' 0 0 0"});
                    d.replace(d.find("sym\n1 1\n"), 8, "sym\n1 -2147483648\n");
                    return d;
                }(),
                "PHOTOABSORBER NUMBER -2147483648  IS NOT AN ATOM"},
        Refused{"-2147483648 bond-distance cards", molecule(chain_of(2), "NYN", "-2147483648\n"),
                "THE NUMBER OF BOND-DISTANCE CARDS -2147483648  IS NEGATIVE"},
        Refused{"2147483647 bond-distance cards",
                "XYZ\nmolecule\n2\n1 'Cu' 0 0 0 0 0.0 1.0\n2 'Cu' 3 0 0 0 0.0 1.0\nNYN\n2147483647\n'Cu' 'Cu' 2.6\n",
                "THE DECK ENDS BEFORE A BOND-DISTANCE CARD"},
        Refused{"lower-case option word", "cry\n", "THIS OPTION DOES NOT EXIST"},
        Refused{"one-letter symbol typed without quotes and blank", molecule({At{"O", 0, 0, 0, 0}}, "NYN", "0\n"),
                "This symbol does not correspond to any atomic symb, try again"},
        Refused{"deck ending early", "CRY\nCu\nC\n3.615\n", "THE DECK ENDS BEFORE"},
        Refused{"a slash in the cluster name", molecule(chain_of(2), "NYN", "0\n", "a/b"), "CONTROL CHARACTERS"},
        Refused{"a slash in the structure name", "CRY\n../x\n", "CONTROL CHARACTERS"},
        Refused{"an infinite cell constant", "CRY\nCu\nC\ninf\n", "NOT FINITE"},
        // Coordinates the cluster file cannot hold are refused where they
        // enter, before a distance overflows into the files.
        Refused{"a coordinate of 1e30 in a molecule",
                molecule({At{"Cu", 0, 0, 0, 0}, At{"Cu", 1e30, 0, 0, 0}}, "NNN", "0\n"),
                "ATOM CARD 2: COORDINATE 1.00000E+30 A DOES NOT FIT THE CLUSTER FILE (-999.99999 TO 9999.99999 A)"},
        Refused{"a coordinate below the cluster file's field",
                molecule({At{"Cu", 0, 0, 0, 0}, At{"Cu", 0, -1000.0, 0, 0}}, "NNN", "0\n"),
                "ATOM CARD 2: COORDINATE -1.00000E+03 A DOES NOT FIT THE CLUSTER FILE"},
        Refused{"a fractional coordinate of 1e30 in a crystal",
                crystal("C\n3.615\n", {At{"Cu", 0, 0, 0, 12}, At{"Cu", 1e30, 0.5, 0, 12}}, "NNN",
                        "1\n'Cu' 'Cu' 2.6\n", "6.0"),
                "ATOM 2 OF THE UNIT CELL: COORDINATE 3.61500E+30 A DOES NOT FIT THE CLUSTER FILE"},
        // Cells of 3000 A, seven per axis around the central one at 9000 A:
        // the atom at 12000 A lies within the 7000 A of the cluster.
        Refused{"a cluster atom beyond the cluster file",
                crystal("C\n3000.0\n", {At{"Cu", 0, 0, 0, 0}}, "NNN", "1\n'Cu' 'Cu' 2.6\n", "7000.0"),
                "OF THE REPLICATED CLUSTER: COORDINATE 1.20000E+04 A DOES NOT FIT THE CLUSTER FILE"}),
    refused_name);

// Coordinates of 9000.5 and -999.99 A lie inside the cluster file's field, from -999.99999 to
// 9999.99999 A.
TEST(TasbinCoordinates, LargestWritableCoordinatesAreReadBackAndNoPassFileIsBegunBeyondThem) {
    // A molecule spanning most of the cluster file's field: every number is
    // written as it was typed and the pictures read the file back.
    auto ok = run_deck(molecule({At{"Cu", 0, 0, 0, 0}, At{"Cu", 9000.5, 0, 0, 0}, At{"Cu", 0, -999.99, 0, 0}},
                                "NNN", "0\n"));
    ASSERT_EQ(ok->r.status, 0) << ok->r.out;
    const AtoFile f = read_ato(ok->file("mol.ato"));
    ASSERT_EQ(f.atoms.size(), 3u);
    EXPECT_NEAR(f.atoms[1].x, 9000.5, 1e-4);
    EXPECT_NEAR(f.atoms[2].y, -999.99, 1e-4);
    for (const char* name : {"mol.ato", "molxyz.xan", "mol.leg", "mol.reg", "mol.top"}) {
        const std::string text = ok->file(name);
        EXPECT_EQ(text.find("Inf"), std::string::npos) << name;
        EXPECT_EQ(text.find("NaN"), std::string::npos) << name;
        // A run of asterisks would show a number too wide for its formatted column.
        EXPECT_EQ(text.find("**********"), std::string::npos) << name;
    }
    // A crystal whose cluster reaches beyond the field stops before the
    // files of the pass are opened.
    auto far = run_deck(crystal("C\n3000.0\n", {At{"Cu", 0, 0, 0, 0}}, "NNN", "1\n'Cu' 'Cu' 2.6\n", "7000.0"));
    EXPECT_EQ(far->r.status, 1);
    EXPECT_NE(far->r.out.find(" *** ERROR: ATOM 75 OF THE REPLICATED CLUSTER: COORDINATE 1.20000E+04 A DOES NOT FIT"),
              std::string::npos)
        << far->r.out;
    // has() checks existence, so this shows the refusal comes before any file of the pass is
    // opened, not that the files are left empty.
    for (const char* name : {"cel.ato", "celxyz.xan", "cel.leg", "cel.reg", "cel.top"})
        EXPECT_FALSE(far->has(name)) << name;
}

// Thirty-six atoms on a 6 × 6 grid in the plane z = 0.5. Size 5.0 in a 3.0 A cell asks for 5 cells
// per axis, 5³ × 36 = 4500 atoms; the run settles on 4 per axis, 4³ × 36 = 2304.
TEST(TasbinCells, ThirtySixAtomCellDropsToFourCellsPerAxis) {
    std::vector<At> atoms;
    for (int i = 0; i < 36; ++i) atoms.push_back(At{"Cu", (i % 6) / 6.0, (i / 6) / 6.0, 0.5, 0});
    auto run = run_deck(crystal("C\n3.0\n", atoms, "NNN", "0\n", "5.0"));
    ASSERT_EQ(run->r.status, 0) << run->r.out;
    EXPECT_NE(run->r.out.find("NUMBER OF UNIT CELLS NEEDED:           5           5           5"), std::string::npos);
    EXPECT_NE(run->r.out.find("ACTUAL NUMBER OF UNIT CELLS :           4           4           4"), std::string::npos);
    EXPECT_NE(run->r.out.find(" CLUSTER DIMENSIONS    4    4    4"), std::string::npos);
}

TEST(TasbinCells, LayeredCellFindsABlockThatFits) {
    // t = (3, 3, 30) A, 100 atoms in a column bonded across the z faces: the
    // block shrinks to 6 6 1 where the plain rule ends with its error at 9 9 1.
    std::vector<At> atoms;
    // Atoms i/100 apart along c of 30 A, i.e. 0.3 A apart. The 0.31 A bond links each to the next,
    // and atom 100 at 29.7 A to atom 1 of the next cell at 30 A, which bonds the column across the
    // z faces.
    for (int i = 0; i < 100; ++i) atoms.push_back(At{"Cu", 0.0, 0.0, i / 100.0, 0});
    // Photoabsorber 50 is i = 49, at 0.49 × 30 = 14.7 A, near the middle of the column.
    auto run = run_deck(crystal("O\n3.0 3.0 30.0\n", atoms, "NNN", "1\n'Cu' 'Cu' 0.31\n", "10.0", "1 50"));
    ASSERT_EQ(run->r.status, 0) << run->r.out;
    EXPECT_NE(run->r.out.find("ACTUAL NUMBER OF UNIT CELLS :           6           6           1"), std::string::npos)
        << run->r.out;
    // The true useful size after the reduction: the atom at z = 0 of the one
    // cell left along a3 lies on a face of the block.
    EXPECT_NE(run->r.out.find("ACTUAL USEFUL SIZE =   1.00000005E-03"), std::string::npos) << run->r.out;
    // Photoabsorber 50 (z = 14.7 A) sees two whole cells along a1 and a2:
    // its cluster, and the cutoff the peak search takes, end at 6 A.
    const AtoFile ato = read_ato(run->file("cel.ato"));
    EXPECT_NEAR(ato.cutoff2, 6.001, 1e-4);
}

// The translation 0.009 on all three axes moves the image by about 0.0156 in length and is still a
// duplicate. So the 0.01 rule is applied per coordinate, and 0.991 counts as -0.009 modulo 1.
// Along one axis, 0.011 and 0.989 each give a second atom.
TEST(TasbinSymmetry, DuplicateImagesWithinOneHundredth) {
    const std::string id = "' x    ' '   y  ' '     z' 0 0 0";
    for (const auto& [tau, atoms] : std::vector<std::pair<std::string, int>>{
             {"0.009 0.009 0.009", 1}, {"0.011 0 0", 2}, {"0.991 0 0", 1}, {"0 0.989 0", 2}}) {
        auto run = run_deck(symmetry({"0 0 0"}, {id, "' x    ' '   y  ' '     z' " + tau}));
        ASSERT_EQ(run->r.status, 0) << run->r.out;
        EXPECT_NE(run->r.out.find(">>> Number of atoms in a unit cell: " + listed_int(atoms)), std::string::npos)
            << tau;
    }
}

TEST(TasbinSymbols, OneLetterSymbolTypedWithItsBlank) {
    // Both H atoms lie within the 1.1 A bond of O: 0.96 A and sqrt(0.24² + 0.93²) ≈ 0.960 A, hence
    // 2 neighbours.
    auto run = run_deck(molecule({At{" O", 0, 0, 0, 0}, At{" H", 0.96, 0, 0, 0}, At{" H", -0.24, 0.93, 0, 0}},
                                 "NYN", "1\n' O' ' H' 1.1\n"));
    ASSERT_EQ(run->r.status, 0) << run->r.out;
    EXPECT_NE(run->r.out.find("    O   2 NEIGHBOURS   Z=  8"), std::string::npos);
}

TEST(TasbinTree, OneSidedListsEnterNoAtomTwice) {
    // Fixed coordination: atom 1 keeps only atom 2, while atom 3 lists atom 1.
    const std::vector<At> atoms{At{"Cu", 0, 0, 0, 1}, At{"Cu", 2.5, 0, 0, 2}, At{"Cu", 1.25, 2.0, 0, 2}};
    // Answers "YYN" turn on fixed coordination: nn 1 for atom 1, 2 for atoms 2 and 3. Atom 3
    // reaches atom 1, while atom 1 lists only atom 2.
    auto run = run_deck(molecule(atoms, "YYN", "1\n'Cu' 'Cu' 2.6\n"));
    ASSERT_EQ(run->r.status, 0) << run->r.out;
    const AtoFile ato = read_ato(run->file("mol.ato"));
    std::set<std::string> where;
    // Two records with the same first 20 characters of "x y" would be one atom entered twice.
    for (const auto& a : ato.atoms) where.insert(cols(std::to_string(a.x) + " " + std::to_string(a.y), 1, 20));
    EXPECT_EQ(where.size(), ato.atoms.size()) << "an atom written twice";
    // Columns 22-31 of a bond record hold its length; an atom entered twice would show as a
    // near-zero bond.
    for (const auto& b : leg_bonds(run->file("mol.leg"))) EXPECT_GT(num(cols(b, 22, 31)), 0.1) << b;
}

TEST(TasbinSearch, SimpleCubicFaceGroupOrderAndFixedCoordination) {
    // A one-atom simple cubic cell of 3.0 A with a 3.1 A bond card has exactly six neighbours at
    // 3.0 A. card sets the fixed coordination number used with "YNN".
    auto sc = [](const std::string& answers, int card) {
        return crystal("C\n3.0\n", {At{"Cu", 0, 0, 0, card}}, answers, "1\n'*' '*' 3.1\n", "3.0");
    };
    {
        auto run = run_deck(sc("NNN", 0));
        ASSERT_EQ(run->r.status, 0) << run->r.out;
        EXPECT_NE(run->r.out.find(listed_int(6) + "  1-NEIGHBOURS FOUND FOR ATOM" + listed_int(1)), std::string::npos);
        EXPECT_NE(run->r.out.find("ACTUAL USEFUL SIZE ="), std::string::npos);  // connected cells
        const auto cel = lines_of(run->file("test.cel"));
        const char* want[6] = {"   1   0   0", "   0   1   0", "   0   0   1",
                               "  -1   0   0", "   0  -1   0", "   0   0  -1"};
        int k = 0;
        for (const auto& l : cel)
            if (l.find("  CELLA") != std::string::npos && l.find("DISTANZA") != std::string::npos) {
                // Stops before want[k] is read past its six entries if more marked lines appear.
                ASSERT_LT(k, 6);
                EXPECT_EQ(cols(l, 27, 38), want[k++]) << l;
            }
        EXPECT_EQ(k, 6);
    }
    {
        auto run = run_deck(sc("YNN", 6));
        ASSERT_EQ(run->r.status, 0) << run->r.out;
        EXPECT_EQ(run->r.out.find("NOT FOUND"), std::string::npos);
    }
    {
        // Asking for seven neighbours where only six lie within the bond card gives the not-found
        // message, yet the run still exits 0.
        auto run = run_deck(sc("YNN", 7));
        ASSERT_EQ(run->r.status, 0) << run->r.out;
        EXPECT_NE(run->r.out.find("NEIGHBOURS OF ATOM " + listed_int(1) + "  NOT FOUND "), std::string::npos);
    }
    {
        // No bond cards: no neighbours, cells not connected.
        auto run = run_deck(crystal("C\n3.0\n", {At{"Cu", 0, 0, 0, 4}}, "NNN", "0\n", "3.0"));
        ASSERT_EQ(run->r.status, 0) << run->r.out;
        EXPECT_NE(run->r.out.find(listed_int(0) + "  1-NEIGHBOURS FOUND FOR ATOM"), std::string::npos);
        EXPECT_NE(run->r.out.find("THE ATOMS IN DIFFERENT UNIT CELLS ARE NOT CONNECTED "), std::string::npos);
    }
}

TEST(TasbinSymmetry, PhotoabsorberImageNearestTheBoxCentre) {
    // Typed atom 2 generates four images; the one nearest the centre of the
    // typed coordinates' box is chosen.
    std::ostringstream d;
    // Atoms typed at the origin and at (0.3, 0.3, 0.3) give a box centre of (0.15, 0.15, 0.15).
    // The other images, such as (-0.3, -0.3, 0.3), are at least 0.45 off in some coordinate.
    d << "SYM\nsel\nC\n4.0\n2\n1 'Cu' 0.0 0.0 0.0 0 0.0 1.0\n2 ' O' 0.3 0.3 0.3 0 0.0 1.0\n1\n0 0 0\n4\n"
      << "1 ' x    ' '   y  ' '     z' 0 0 0\n2 '-x    ' '  -y  ' '     z' 0 0 0\n"
      << "3 '-x    ' '   y  ' '    -z' 0 0 0\n4 ' x    ' '  -y  ' '    -z' 0 0 0\n"
      << "NNN\n0\n2.0\nsel\n1 2\n" << tail_cards();
    auto run = run_deck(d.str());
    ASSERT_EQ(run->r.status, 0) << run->r.out;
    EXPECT_NE(run->r.out.find(">>> Photoabsorbing atom, n." + listed_int(1) + "  selected"), std::string::npos);
    // Box centre (0.15, 0.15, 0.15): the typed image (0.3, 0.3, 0.3) is the
    // nearest; it is atom 2 of the expanded list (atom 1 generated one).
    EXPECT_NE(run->r.out.find(">>> is number " + listed_int(2) + "  of the cluster"), std::string::npos) << run->r.out;
}

// A cell constant at the end of the real range: the echo of the cell
// vectors shows each whole (no asterisks), and the atoms of that cell are
// refused in words, since their coordinates do not fit the cluster file.
TEST(TasbinCells, EchoKeepsACellVectorTooLongForItsColumns) {
    const std::string deck =
        replace_line(korva_test::slurp(std::string(TASBIN_EXAMPLE_DIR) + "/cu.deck"), "3.615", "3e38");
    auto run = run_deck(deck);
    EXPECT_EQ(run->r.status, 1) << run->r.out;
    char whole[80];
    // The expected echo is built from 3e38 rounded to float and printed in full with %.6f, so it
    // matches the program's echo digit for digit.
    std::snprintf(whole, sizeof whole, "%.6f", static_cast<double>(3e38f));
    EXPECT_NE(run->r.out.find(std::string("  unit cell coordinates\n") + whole + "      0.000000      0.000000\n"),
              std::string::npos)
        << run->r.out;
    // The search for asterisks starts at the echo header, so earlier output cannot satisfy or fail
    // it.
    EXPECT_EQ(run->r.out.find("**************", run->r.out.find("unit cell coordinates")), std::string::npos)
        << run->r.out;
    EXPECT_NE(run->r.out.find(" *** ERROR: ATOM 2 OF THE UNIT CELL: COORDINATE 1.50000E+38 A DOES NOT FIT THE "
                              "CLUSTER FILE (-999.99999 TO 9999.99999 A)"),
              std::string::npos)
        << run->r.out;
}
