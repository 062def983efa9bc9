// SOLBA's stops that must leave the files of an earlier run as they were:
// a final call whose width no shape can use, and the deck's refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "common/testing/output_kinds.h"
#include "radial/frame/testing/files_left.h"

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
    std::map<std::string, std::string> not_reached;
    for (const char* n : kOutputs) not_reached[n] = "MIGRAD";
    korva_test::later_outputs_refused({.program = "solba",
                                       .binary = SOLBA_BIN,
                                       .inputs = {SOLBA_EXAMPLE_DIR "/solba.deck", SOLBA_EXAMPLE_DIR "/gr2.dat"},
                                       .deck = "solba.deck",
                                       .args = {},
                                       .outputs = {std::begin(kOutputs), std::end(kOutputs)},
                                       .not_reached = not_reached});
}

// A number beyond single precision, or below its smallest normal number
// (a denormal), on a parameter card or the density card: the run stops at
// the deck naming the card, what is wrong and the value, before the fit, and
// the earlier run's files stay.  The minimiser's printout never carries an
// infinity, the report no asterisks.
TEST(SolbaDeck, NumbersSinglePrecisionCannotHoldAreRefusedAtTheirCard) {
    struct Case { const char* card; const char* typed; const char* message; };
    const std::string beyond = " is beyond single precision";
    const std::string below = " is below the smallest normal number of single precision";
    const Case cases[] = {
        {"8 'B2'     0.25     0.02  0.01 0.8", "8 'B2' 1e308 0.02", "parameter 8 'B2': its value 1e+308"},
        {"8 'B2'     0.25     0.02  0.01 0.8", "8 'B2' -1e308 0.02", "parameter 8 'B2': its value -1e+308"},
        {"8 'B2'     0.25     0.02  0.01 0.8", "8 'B2' 1.4e-45 0.02", "parameter 8 'B2': its value 1.4e-45"},
        {"4 'B1'     0.0      0.0", "4 'B1' 1e308", "parameter 4 'B1': its value 1e+308"},
        {"4 'B1'     0.0      0.0", "4 'B1' -1.4e-45", "parameter 4 'B1': its value -1.4e-45"},
        {"8 'B2'     0.25     0.02  0.01 0.8", "8 'B2' 0.25 1e308", "parameter 8 'B2': its step 1e+308"},
        {"8 'B2'     0.25     0.02  0.01 0.8", "8 'B2' 0.25 1.4e-45", "parameter 8 'B2': its step 1.4e-45"},
        {"8 'B2'     0.25     0.02  0.01 0.8", "8 'B2' 0.25 0.02 -1e308 1e308", "parameter 8 'B2': its lower limit -1e+308"},
        {"8 'B2'     0.25     0.02  0.01 0.8", "8 'B2' 0.25 0.02 0.01 1e308", "parameter 8 'B2': its upper limit 1e+308"},
        {"8 'B2'     0.25     0.02  0.01 0.8", "8 'B2' 0.25 0.02 1.4e-45 0.8", "parameter 8 'B2': its lower limit 1.4e-45"},
        {"2 'S2_1'   0.007    0.001 0.001 0.05", "2 'S2_1' 1e39 0.001", "parameter 2 'S2_1': its value 1e+39"},
        {"\n0.0847\n", "\n1.4e-45\n", "the density 1e-45"},
        {"\n0.0847\n", "\n1e308\n", "value out of range on the card of the density"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string example = copy_example();
        const auto before = clean_run(dir, example);
        const auto r = run_program(SOLBA_BIN, "solba", dir.path(), replaced(example, c.card, c.typed));
        EXPECT_EQ(r.status, 1) << c.typed << r.out;
        const std::string m(c.message);
        const bool parameter = m.rfind("parameter", 0) == 0;
        const bool density_value = m.rfind("the density", 0) == 0;
        const std::string expected =
            parameter ? "  *** ERROR! value out of range on the card of " + m +
                            (m.find("e-45") != std::string::npos ? below : beyond)
                      : (density_value ? " *** ERROR! " + m + below : m);
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
        EXPECT_EQ(r.out.find("MIGRAD"), std::string::npos) << c.typed << r.out;
        for (const char* bad : {"Infinity", "NaN"}) EXPECT_EQ(r.out.find(bad), std::string::npos) << bad;
        for (const auto& [name, text] : before) EXPECT_EQ(slurp(name), text) << c.typed << name;
    }
}

}  // namespace
