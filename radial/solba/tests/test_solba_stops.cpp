// SOLBA's stops that must leave the files of an earlier run as they were:
// a final call whose width no shape can use, and the deck's refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "radial/frame/testing/files_left.h"
#include "radial/frame/testing/output_kinds.h"

namespace fs = std::filesystem;
using korva_test::run_program;
using korva_test::ScratchDir;
using korva_test::slurp;

namespace {

const char* const kOutputs[] = {"cu2.GRF", "cu2.TAI", "cu2.SDK", "cu2.OUT"};

// The example copied into the scratch folder; its deck returned.
std::string copy_example() {
    for (const char* f : {"solba.deck", "gr2.dat"}) fs::copy_file(fs::path(SOLBA_EXAMPLE_DIR) / f, f);
    return slurp("solba.deck");
}

// `deck` with the card `from` replaced by `to`; a changed example fails the test.
std::string replaced(std::string deck, const std::string& from, const std::string& to) {
    const auto at = deck.find(from);
    EXPECT_NE(at, std::string::npos) << "the example changed: no \"" << from << "\"";
    if (at != std::string::npos) deck.replace(at, from.size(), to);
    return deck;
}

// A clean run of the example, and the four files it left.
std::map<std::string, std::string> clean_run(const ScratchDir& dir, const std::string& deck) {
    const auto r = run_program(SOLBA_BIN, "solba", dir.path(), deck);
    EXPECT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::string> files;
    for (const char* f : kOutputs) files[f] = slurp(f);
    return files;
}

// Peak 1's sigma**2 free without limits and set to an unusable width before
// MIGRAD: the fit runs on refused steps and its final call holds a width no
// shape can use (0 held by FIX, a negative one, or the value the minimiser
// wandered to, beyond single precision).  The final call stops naming the
// peak and the parameter before its first file: the tail file kivru reads
// and the plot of the earlier run stay byte for byte.
TEST(SolbaFinalCall, UnusableWidthKeepsTheEarlierRunsFiles) {
    struct Case { const char* commands; const char* message; };
    const Case cases[] = {
        {"SET PARAM 2 0.0\n", "sigma**2 beyond single precision for peak n. 1 (its sigma**2 is parameter 2)"},
        {"SET PARAM 2 0.0\nFIX 2\n", "zero width for peak n. 1 (its sigma**2 is parameter 2)"},
        {"SET PARAM 2 -0.001\nFIX 2\n", "negative sigma**2 for peak n. 1 (its sigma**2 is parameter 2)"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string example = copy_example();
        const auto before = clean_run(dir, example);
        std::string deck = replaced(example, "2 'S2_1'   0.007    0.001 0.001 0.05", "2 'S2_1'   0.007    0.001");
        deck = replaced(deck, "MIGRAD 2000 1E-3\n", std::string(c.commands) + "MIGRAD 2000 1E-3\n");
        const auto r = run_program(SOLBA_BIN, "solba", dir.path(), deck);
        EXPECT_EQ(r.status, 1) << c.commands << r.out;
        EXPECT_NE(r.out.find(std::string("  *** ERROR! ") + c.message + " at the final call: no file written"),
                  std::string::npos)
            << c.commands << r.out;
        EXPECT_EQ(r.out.find("Opening output file"), std::string::npos) << r.out;
        for (const auto& [name, text] : before) EXPECT_EQ(slurp(name), text) << c.commands << name;
        EXPECT_EQ(radial_test::files_left(dir.path()),
                  (std::vector<std::string>{"cu2.GRF", "cu2.OUT", "cu2.SDK", "cu2.TAI", "gr2.dat", "solba.deck"}));
    }
}

// Every output name of the example's deck as a folder, a FIFO, a link into
// a missing folder or a link to a folder: the deck refuses it before the
// fit, and the results of an earlier clean run stay as they were.
TEST(SolbaOutputs, NameThatCannotBeAFileIsRefusedAtTheDeck) {
    std::map<std::string, std::string> clean;
    {
        ScratchDir dir;
        clean = clean_run(dir, copy_example());
    }
    const std::vector<std::string> names(std::begin(kOutputs), std::end(kOutputs));
    std::map<std::string, std::string> not_reached;
    for (const auto& n : names) not_reached[n] = "MIGRAD";
    radial_test::refuse_planted_outputs(names, clean, not_reached, [] { copy_example(); },
                                        [](const ScratchDir& dir) {
                                            return run_program(SOLBA_BIN, "solba", dir.path(), slurp("solba.deck"));
                                        });
}

}  // namespace
