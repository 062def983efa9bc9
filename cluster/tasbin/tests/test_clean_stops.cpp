// A run that stops leaves the folder as it found it: a photoabsorber that
// names no atom of the structure, a later card that cannot be read, and a
// deck on standard input named like one of the run's outputs all stop
// before the first file is written, and the deck is left intact.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "cluster/tasbin/tests/helpers.h"

using namespace tasbin_test;

namespace {

std::string rutile() { return korva_test::slurp(std::string(TASBIN_EXAMPLE_DIR) + "/rutile.deck"); }

std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir)) found.insert(e.path().filename());
    return found;
}

}  // namespace

// Decks that stop after the cell listing's place in the run: no file.
TEST(TasbinStops, NoFileAfterAStopOnALaterCard) {
    struct Case {
        const char* what;
        std::string deck;
        const char* message;
    };
    const std::string ok = replace_line(rutile(), "ru", "rut");
    const Case cases[] = {
        // Atom 6 of the unit cell exists (the two typed atoms generate six),
        // but the card names typed atoms: there are two.
        {"photoabsorber 6 of two typed atoms", replace_line(ok, "1 1", "1 6"),
         "PHOTOABSORBER NUMBER           6  IS NOT AN ATOM OF THE ASYMMETRIC UNIT (1 TO           2 )"},
        {"photoabsorber 3 of two typed atoms", replace_line(ok, "1 1", "1 3"), "IS NOT AN ATOM OF THE ASYMMETRIC UNIT"},
        {"second photoabsorber names no typed atom", replace_line(ok, "1 1", "2 1 9"),
         "PHOTOABSORBER NUMBER           9  IS NOT AN ATOM OF THE ASYMMETRIC UNIT"},
        {"edge card unreadable", [&] {
             std::string d = ok;
             d.replace(d.find("0.01\n1\n0\n"), 9, "0.01\nK\n0\n");
             return d;
         }(),
         "EDGE CARD"},
        {"deck ends before the plot card", ok.substr(0, ok.rfind("'N' 1 30.0")), "PLOT CARD"},
    };
    for (const Case& c : cases) {
        auto run = run_deck(c.deck);
        EXPECT_EQ(run->r.status, 1) << c.what << "\n" << run->r.out;
        EXPECT_NE(run->r.out.find(c.message), std::string::npos) << c.what << "\n" << run->r.out;
        EXPECT_EQ(files_in(run->dir.path()), (std::set<std::string>{"deck.in", "stdout.txt"})) << c.what;
    }
    // The photoabsorber that is not there is named in the program's own words too.
    auto run = run_deck(cases[0].deck);
    EXPECT_NE(run->r.out.find(" !!! ERROR! No photoabsorber found    <<< \n"), std::string::npos) << run->r.out;
}

// The deck read on standard input named like each output of the run: the
// run stops naming it, before any file is written, and the deck is intact.
TEST(TasbinStops, DeckNamedLikeAnOutput) {
    const std::string deck = replace_line(rutile(), "ru", "rut");
    for (const char* name : {"rutile.cel", "rut.in", "rutxyz.xan", "rut.ato", "rut.leg", "rut.reg", "rut.top"}) {
        korva_test::ScratchDir dir;
        const std::string in = dir.path() + "/deck.in";
        std::ofstream(in, std::ios::binary) << deck;
        std::filesystem::create_hard_link(in, dir.path() + "/" + name);
        const auto r = korva_test::run_program(TASBIN_BIN, "tasbin", dir.path(), deck);
        EXPECT_EQ(r.status, 1) << name << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string(" !!! ERROR: THE OUTPUT FILE ") + name +
                             " IS THE DECK READ ON STANDARD INPUT: IT IS NOT OVERWRITTEN"),
                  std::string::npos)
            << name << "\n" << r.out;
        EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"deck.in", "stdout.txt", name})) << name;
        EXPECT_EQ(korva_test::slurp(dir.path() + "/" + name), deck) << name;
    }
}

// The cell listing, written only at the end of the deck, is still announced
// where the run reaches it, and is new or replaces an older one as said.
TEST(TasbinStops, CellListingAnnouncedInPlace) {
    const std::string deck = rutile();
    auto run = run_deck(deck);
    ASSERT_EQ(run->r.status, 0) << run->r.out;
    const std::string head = " >>> Opening output file rutile.cel              \n  ... creating new file ...\n";
    const size_t at = run->r.out.find(head);
    ASSERT_NE(at, std::string::npos) << run->r.out;
    EXPECT_LT(at, run->r.out.find("CLUSTER SIZE AROUND UNIT CELL")) << "announced before the cluster size card";
    const std::string first = run->file("rutile.cel");
    EXPECT_EQ(first.substr(0, 33), " CRYSTAL    rutile TiO2         \n");
    const auto again = korva_test::run_program(TASBIN_BIN, "tasbin", run->dir.path(), deck);
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find(" >>> Opening output file rutile.cel              \n"
                             "  ... warning! overwriting previous version ...\n"),
              std::string::npos);
    EXPECT_EQ(run->file("rutile.cel"), first) << "the same listing again";
}

// A folder under the cell listing's name cannot be replaced by it: the run
// stops where the listing is announced, before it reads the later cards,
// with the open rule's words, and writes nothing.
TEST(TasbinStops, FolderUnderTheCellListingStopsAtItsAnnouncement) {
    korva_test::ScratchDir dir;
    std::filesystem::create_directory(dir.path() + "/rutile.cel");
    const auto r = korva_test::run_program(TASBIN_BIN, "tasbin", dir.path(), rutile());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" >>> Opening output file rutile.cel              \n"
                         " *** ERROR: CANNOT OPEN OUTPUT FILE \"rutile.cel\" (Is a directory)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("CLUSTER SIZE AROUND UNIT CELL"), std::string::npos) << r.out;
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"deck.in", "stdout.txt", "rutile.cel"}));
}

// The integer cards not bounded by a table at the ends of the int range:
// nothing is negated or summed that could wrap (clean under the
// sanitizers); a value that reaches a table is refused naming it, the others
// run as any value that the card does not check.
TEST(TasbinStops, IntegerCardsAtTheEndsOfTheRange) {
    struct Case {
        const char* what;
        std::string from, to;
        int status;
        const char* message;
    };
    const std::string tail = "0.01\n1\n0\n0.0 0.0\n3 0.5 40.0 0.1\n4 -1\n";
    const Case cases[] = {
        {"neighbour count -2147483648", "1 'Ti' 0.0 0.0 0.0 6 0.0 1.2", "1 'Ti' 0.0 0.0 0.0 -2147483648 0.0 1.2", 0, ""},
        {"neighbour count 2147483647, fixed", "2 ' O' 0.3053 0.3053 0.0 3 -1.0 0.9",
         "2 ' O' 0.3053 0.3053 0.0 2147483647 -1.0 0.9", 0, "NEIGHBOURS OF ATOM            6  NOT FOUND"},
        {"atom number -2147483648", "1 'Ti' 0.0 0.0 0.0 6 0.0 1.2", "-2147483648 'Ti' 0.0 0.0 0.0 6 0.0 1.2", 0, ""},
        {"edge -2147483648 with the core-hole width", tail, "0.01\n-2147483648\n0\n0.0 0.0\n3 0.5 40.0 0.1\n4 -1\n", 1,
         "NO CORE-HOLE WIDTH FOR Z=          22  EDGE -2147483648"},
        {"edge 2147483647 with the core-hole width", tail, "0.01\n2147483647\n0\n0.0 0.0\n3 0.5 40.0 0.1\n4 -1\n", 1,
         "EDGE  2147483647"},
        {"exchange type -2147483648", tail, "0.01\n1\n0\n0.0 0.0\n3 0.5 40.0 0.1\n-2147483648 -1\n", 0, ""},
        {"mesh type -2147483648", tail, "0.01\n1\n0\n0.0 0.0\n-2147483648 0.5 40.0 0.1\n4 -1\n", 0, ""},
        {"stereo side -2147483648", "'N' 1 30.0 20.0 'N' 'N' 'Y'", "'Y' -2147483648 30.0 20.0 'N' 'N' 'Y'", 0, ""},
    };
    for (const Case& c : cases) {
        std::string d = rutile();
        const size_t at = d.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.what;
        d.replace(at, c.from.size(), c.to);
        // The counts are fixed on the answers card, so the search checks them.
        if (std::string(c.what).find("fixed") != std::string::npos) d = replace_line(d, "NNN", "YNN");
        auto run = run_deck(d);
        EXPECT_EQ(run->r.status, c.status) << c.what << "\n" << run->r.out;
        EXPECT_NE(run->r.out.find(c.message), std::string::npos) << c.what << "\n" << run->r.out;
        if (c.status == 1) {
            EXPECT_EQ(files_in(run->dir.path()), (std::set<std::string>{"deck.in", "stdout.txt"})) << c.what;
        }
    }
}
