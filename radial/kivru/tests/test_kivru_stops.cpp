// KIVRU's refusals that must leave the files of an earlier run as they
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

// The four plots and the trace of the gamma-like peaks (the example's second
// model has one with beta 0.3).
const std::vector<std::string> kOutputs = {"cmp.grf", "cmp.pdr", "cmp.ndr", "cmp.sdk", "fort.43"};

void copy_example() {
    for (const char* f : {"kivru.deck", "gr2.dat", "cu2.TAI", "kvrge_.in"})
        fs::copy_file(fs::path(KIVRU_EXAMPLE_DIR) / f, f);
}

korva_test::RunResult run_kivru(const ScratchDir& dir, const std::string& deck) {
    return run_program(KIVRU_BIN, "kivru", dir.path(), deck);
}

std::map<std::string, std::string> clean_results() {
    ScratchDir dir;
    copy_example();
    const auto r = run_kivru(dir, slurp("kivru.deck"));
    EXPECT_EQ(r.status, 0) << r.out;
    for (const auto& n : kOutputs) EXPECT_TRUE(fs::is_regular_file(n)) << n;
    std::map<std::string, std::string> files;
    for (const std::string& n : kOutputs) files[n] = slurp(n);
    return files;
}

// Every output name as a folder, a FIFO, a link into a missing folder or a
// link to a folder: the plots' names are refused with the common string,
// before the model file is read; the trace's name where the first
// gamma-like peak announces it, before any file is written.  The results of
// an earlier clean run stay as they were.
TEST(KivruOutputs, NameThatCannotBeAFileIsRefusedBeforeAnyOutput) {
    std::map<std::string, std::string> not_reached;
    for (const char* n : {"cmp.grf", "cmp.pdr", "cmp.ndr", "cmp.sdk"}) not_reached[n] = "READING model g(r)";
    korva_test::later_outputs_refused({.program = "kivru",
                                       .binary = KIVRU_BIN,
                                       .inputs = {KIVRU_EXAMPLE_DIR "/kivru.deck", KIVRU_EXAMPLE_DIR "/gr2.dat",
                                                  KIVRU_EXAMPLE_DIR "/cu2.TAI", KIVRU_EXAMPLE_DIR "/kvrge_.in"},
                                       .deck = "kivru.deck",
                                       .args = {},
                                       .outputs = kOutputs,
                                       .not_reached = not_reached});
}

std::string replaced(std::string deck, const std::string& from, const std::string& to) {
    const auto at = deck.find(from);
    EXPECT_NE(at, std::string::npos) << "the example changed: no \"" << from << "\"";
    if (at != std::string::npos) deck.replace(at, from.size(), to);
    return deck;
}

// A density or a peak value that single precision cannot hold, or one whose
// model leaves it: the run stops naming the card or the value that is not
// finite, the output net never speaks, and the earlier results stay.
TEST(KivruDeck, NumbersSinglePrecisionCannotHoldStopBeforeAnyOutput) {
    struct Case { const char* card; const char* typed; const char* message; };
    const Case cases[] = {
        {"\n0.0847\n", "\n1.4e-45\n", "  *** ERROR! the density 1e-45 is below the smallest normal number of single precision"},
        {"\n0.0442\n", "\n-1.4e-45\n", "  *** ERROR! the density must be positive"},
        {"\n0.0847\n", "\n1e308\n", "  *** ERROR! value out of range on the card of the density"},
        {"\n0.0847\n", "\n3e38\n",
         "  *** ERROR! 4 pi rho r**2 g(r) of model n. 1 is not a finite number (density 3e+38 atoms/A**3): no file written"},
        {"\n0.0442\n", "\n3e38\n",
         "  *** ERROR! 4 pi rho r**2 g(r) of model n. 2 is not a finite number (density 3e+38 atoms/A**3): no file written"},
        {"12.0000 2.55000 0.00600 0.0", "-1e308 2.55 0.006 0.0",
         "  *** ERROR! value out of range on the card of the peak values CN, R, sigma**2, beta"},
        {"12.0000 2.55000 0.00600 0.0", "12.0 2.55 0.006 1e308",
         "  *** ERROR! value out of range on the card of the peak values CN, R, sigma**2, beta"},
    };
    const auto clean = clean_results();
    for (const Case& c : cases) {
        ScratchDir dir;
        copy_example();
        for (const auto& [n, text] : clean) std::ofstream(n, std::ios::binary) << text;
        const auto r = run_kivru(dir, replaced(slurp("kivru.deck"), c.card, c.typed));
        EXPECT_EQ(r.status, 1) << c.typed << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.message << "\n" << r.out;
        EXPECT_EQ(r.out.find("NON-FINITE"), std::string::npos) << r.out;
        for (const auto& [n, text] : clean) EXPECT_EQ(slurp(n), text) << c.typed << n;
    }
}

}  // namespace
