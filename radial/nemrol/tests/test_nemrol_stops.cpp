// NEMROL's refusals that must leave the files of an earlier run as they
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
    return radial_test::read_files(kOutputs);
}

// Both output names of the example's deck as a folder, a FIFO, a link into a
// missing folder or a link to a folder: the deck refuses the name before the
// fit, and the results of an earlier clean run stay as they were.
TEST(NemrolOutputs, NameThatCannotBeAFileIsRefusedAtTheDeck) {
    const auto clean = clean_results();
    radial_test::refuse_planted_outputs(kOutputs, clean, {{"ge.out", "MIGRAD"}, {"ge.fit", "MIGRAD"}}, copy_example,
                                        [](const ScratchDir& dir) { return run_nemrol(dir, slurp("nemrol.deck")); });
}

}  // namespace
