// The report of every program, run on the bundled examples as a user meets
// it: a report that cannot be written (standard output on a full disk) makes
// the run fail, and the phase-shift viewers refuse an input named like one
// of their outputs before they read or write anything.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "examples/tests/every_example.h"
#include "examples/tests/example_runs.h"

namespace fs = std::filesystem;
using korva_test::RunResult;
using korva_test::ScratchDir;
using korva_test::slurp;

namespace {

const std::string kExamples = EXAMPLES_DIR;

using korva_examples::Example;

// Runs the example in `dir` with its report on /dev/full; what it says on
// standard error is the result's text.  PATH is the folder, which holds no
// gnuplot: no live window is started.
RunResult run_on_full_disk(const Example& e, const std::string& dir) {
    korva_test::copy_files(kExamples + "/" + e.folder, dir);
    if (*e.before) {
        const RunResult k = korva_test::run_program(KORVA_BIN, "korva", dir, slurp(dir + "/" + e.before), {}, dir);
        EXPECT_EQ(k.status, 0) << k.out;
    }
    const std::string deck = *e.deck ? slurp(dir + "/" + e.deck) : std::string();
    std::ofstream(dir + "/deck.in", std::ios::binary) << deck;
    RunResult r;
    r.status = korva_examples::run_redirected(e, dir, dir + "/deck.in", "/dev/full", dir + "/stderr.txt", dir);
    r.out = slurp(dir + "/stderr.txt");
    return r;
}

// ------------------------------------------------ the report on a full disk

class ReportOnFullDisk : public ::testing::TestWithParam<Example> {};

TEST_P(ReportOnFullDisk, RunEndsWithStatusOneSayingSoOnStandardError) {
    struct stat st;
    if (::stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
    const Example e = GetParam();
    ScratchDir dir;
    const RunResult r = run_on_full_disk(e, dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    // (The reason is named when the frame's own flush is the one that fails.)
    EXPECT_EQ(korva_test::missing_in_order(
                  r.out, {" *** ERROR WRITING THE REPORT ON STANDARD OUTPUT", ": IT IS INCOMPLETE\n"}),
              "")
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ReportOnFullDisk,
    ::testing::ValuesIn(korva_examples::every_example()),
    korva_test::case_index_name);

// ------------------------------------- the viewers' names before any work

struct NameCase {
    Example run;     // run with its phase-shift file renamed...
    const char* as;  // ...to this name, one of the run's outputs
    const char* message;
};

class ViewerInputNamedLikeAnOutput : public ::testing::TestWithParam<NameCase> {};

TEST_P(ViewerInputNamedLikeAnOutput, RunStopsBeforeAnyOutputExists) {
    const NameCase c = GetParam();
    ScratchDir dir;
    const fs::path d(dir.path());
    korva_test::copy_files(kExamples + "/" + c.run.folder, dir.path());
    fs::rename(d / c.run.arg, d / c.as);
    const std::string kept = slurp(d / c.as);
    const RunResult r = korva_test::run_program(c.run.binary, c.run.program, dir.path(), "", {c.as}, dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(korva_test::missing_in_order(r.out, {c.message}), "") << r.out;
    EXPECT_EQ(slurp(d / c.as), kept);
    // Nothing but the input and what the test itself keeps there.
    std::set<std::string> left;
    for (const auto& f : fs::directory_iterator(d)) left.insert(f.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{c.as, "deck.in", "stdout.txt"}));
}

const Example kZendri{"zendri", ZENDRI_BIN, "zendri", "", "cu.phs", ""};
const Example kZendriGp{"zendri_gp", ZENDRI_GP_BIN, "zendri", "", "cu.phs", ""};

INSTANTIATE_TEST_SUITE_P(
    Viewers, ViewerInputNamedLikeAnOutput,
    ::testing::Values(
        NameCase{kZendri, "fort.41", " !!! ERROR: the plot file fort.41 would overwrite the phase-shift file fort.41\n"},
        NameCase{kZendri, "fort.60", " !!! ERROR: the plot file fort.60 would overwrite the phase-shift file fort.60\n"},
        NameCase{kZendriGp, "cu.dat", "!! cu.dat would overwrite the phase shifts file cu.dat"},
        NameCase{kZendriGp, "cu.gnu", "!! cu.gnu would overwrite the phase shifts file cu.gnu"}),
    korva_test::case_index_name);

}  // namespace
