// KIVRU's refusals that must leave the files of an earlier run as they
// were: output names that cannot be files, and values beyond single
// precision on its cards.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "radial/frame/testing/output_kinds.h"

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
    return radial_test::read_files(kOutputs);
}

// Every output name as a folder, a FIFO, a link into a missing folder or a
// link to a folder: the plots' names are refused with the common string,
// before the model file is read; the trace's name where the first
// gamma-like peak announces it, before any file is written.  The results of
// an earlier clean run stay as they were.
TEST(KivruOutputs, NameThatCannotBeAFileIsRefusedBeforeAnyOutput) {
    const auto clean = clean_results();
    std::map<std::string, std::string> not_reached;
    for (const char* n : {"cmp.grf", "cmp.pdr", "cmp.ndr", "cmp.sdk"}) not_reached[n] = "READING model g(r)";
    radial_test::refuse_planted_outputs(kOutputs, clean, not_reached, copy_example,
                                        [](const ScratchDir& dir) { return run_kivru(dir, slurp("kivru.deck")); });
}

}  // namespace
