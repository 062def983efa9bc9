// NEMROL's refusals that must leave the files of an earlier run as they
// were: output names that cannot be files, and values beyond single
// precision on its cards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "common/testing/output_kinds.h"

namespace fs = std::filesystem;
using korva_test::run_program;
using korva_test::ScratchDir;
using korva_test::slurp;

namespace {

const std::vector<std::string> kOutputs = {"ge.out", "ge.fit"};

void copy_example() {
    for (const char* f : {"nemrol.deck", "ge_kedge_measured.dat"})
        fs::copy_file(fs::path(NEMROL_EXAMPLE_DIR) / f, f);
}

korva_test::RunResult run_nemrol(const ScratchDir& dir, const std::string& deck) {
    return run_program(NEMROL_BIN, "nemrol", dir.path(), deck);
}

// The example's results of a clean run.
std::map<std::string, std::string> clean_results() {
    ScratchDir dir;
    copy_example();
    const auto r = run_nemrol(dir, slurp("nemrol.deck"));
    EXPECT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::string> files;
    for (const std::string& n : kOutputs) files[n] = slurp(n);
    return files;
}

// Both output names of the example's deck as a folder, a FIFO, a link into a
// missing folder or a link to a folder: the deck refuses the name before the
// fit, and the results of an earlier clean run stay as they were.
TEST(NemrolOutputs, NameThatCannotBeAFileIsRefusedAtTheDeck) {
    korva_test::later_outputs_refused({.program = "nemrol",
                                       .binary = NEMROL_BIN,
                                       .inputs = {NEMROL_EXAMPLE_DIR "/nemrol.deck",
                                                  NEMROL_EXAMPLE_DIR "/ge_kedge_measured.dat"},
                                       .deck = "nemrol.deck",
                                       .args = {},
                                       .outputs = kOutputs,
                                       .not_reached = {{"ge.out", "MIGRAD"}, {"ge.fit", "MIGRAD"}}});
}

// `deck` with `from` replaced by `to`; a changed example fails the test.
std::string replaced(std::string deck, const std::string& from, const std::string& to) {
    const auto at = deck.find(from);
    EXPECT_NE(at, std::string::npos) << "the example changed: no \"" << from << "\"";
    if (at != std::string::npos) deck.replace(at, from.size(), to);
    return deck;
}

// A number beyond single precision, or below its smallest normal number
// (a denormal), on a parameter card or a window card: the run stops at the
// deck naming the card, what is wrong and the value, before the fit; the
// minimiser's printout holds no infinity, and the earlier results stay.
TEST(NemrolDeck, NumbersSinglePrecisionCannotHoldAreRefusedAtTheirCard) {
    struct Case { const char* card; const char* typed; const char* message; };
    const std::string lead = "  *** ERROR! value out of range on the card of ";
    const std::string beyond = " is beyond single precision";
    const std::string below = " is below the smallest normal number of single precision";
    const Case cases[] = {
        {"4 'NOQ'      0.0     0.0", "4 'NOQ' 1e308", "parameter 4 'NOQ': its value 1e+308"},
        {"4 'NOQ'      0.0     0.0", "4 'NOQ' -1e308", "parameter 4 'NOQ': its value -1e+308"},
        {"4 'NOQ'      0.0     0.0", "4 'NOQ' 1.4e-45", "parameter 4 'NOQ': its value 1.4e-45"},
        {"32 'C1'      0.0     0.0001 -0.01 0.01", "32 'C1' -1.4e-45 0.0001", "parameter 32 'C1': its value -1.4e-45"},
        {"32 'C1'      0.0     0.0001 -0.01 0.01", "32 'C1' 0.0 1e308", "parameter 32 'C1': its step 1e+308"},
        {"32 'C1'      0.0     0.0001 -0.01 0.01", "32 'C1' 0.0 1.4e-45", "parameter 32 'C1': its step 1.4e-45"},
        {"3 'STEP_E'   11103.0 0.3    11095 11110", "3 'STEP_E' 11103.0 0.3 -1e308 1e308",
         "parameter 3 'STEP_E': its lower limit -1e+308"},
        {"3 'STEP_E'   11103.0 0.3    11095 11110", "3 'STEP_E' 11103.0 0.3 11095 1e308",
         "parameter 3 'STEP_E': its upper limit 1e+308"},
        {"11080 11135", "11080 1e308", "EMIN, EMAX FIT"},
    };
    const auto clean = clean_results();
    for (const Case& c : cases) {
        ScratchDir dir;
        copy_example();
        for (const auto& [n, text] : clean) std::ofstream(n, std::ios::binary) << text;
        const auto r = run_nemrol(dir, replaced(slurp("nemrol.deck"), c.card, c.typed));
        EXPECT_EQ(r.status, 1) << c.typed << r.out;
        const std::string m(c.message);
        const std::string expected =
            m.rfind("parameter", 0) == 0 ? lead + m + (m.find("e-45") != std::string::npos ? below : beyond) : lead + m;
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
        EXPECT_EQ(r.out.find("MIGRAD"), std::string::npos) << c.typed << r.out;
        for (const char* bad : {"Infinity", "NaN"}) EXPECT_EQ(r.out.find(bad), std::string::npos) << bad;
        for (const auto& [n, text] : clean) EXPECT_EQ(slurp(n), text) << c.typed << n;
    }
}

}  // namespace
