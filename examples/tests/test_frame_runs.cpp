// What every program shares through its frame, run on the bundled examples
// as a user meets it: a write that fails makes the run end with exit status
// 1 naming the file, and a file the run reads is never overwritten by one of
// its outputs, whatever the deck names it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <fstream>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"

namespace fs = std::filesystem;
using korva_test::RunResult;
using korva_test::ScratchDir;
using korva_test::slurp;

namespace {

const std::string kExamples = EXAMPLES_DIR;

// One program run on a copy of an example folder.
struct Program {
    const char* program;  // as registered in the table below
    const char* folder;   // examples/<folder>
    const char* deck;     // the deck file (zendri: the phase-shift file argument)
};

std::string binary(const std::string& program) {
    if (program == "korva") return KORVA_BIN;
    if (program == "tamrel_vk") return TAMREL_VK_BIN;
    if (program == "dunev") return DUNEV_BIN;
    if (program == "solba") return SOLBA_BIN;
    if (program == "kivru") return KIVRU_BIN;
    if (program == "nemrol") return NEMROL_BIN;
    if (program == "wolpes") return WOLPES_BIN;
    if (program == "ribolt") return RIBOLT_BIN;
    if (program == "quom") return QUOM_BIN;
    if (program == "bertz") return BERTZ_BIN;
    if (program == "zendri") return ZENDRI_BIN;
    return {};
}

void copy_example(const Program& r, const std::string& dir) {
    korva_test::copy_files(kExamples + "/" + r.folder, dir);
    // tamrel_vk fits the signal files that korva makes from its own deck.
    if (std::string(r.program) == "tamrel_vk") {
        const RunResult k = korva_test::run_program(KORVA_BIN, "korva", dir, slurp(dir + "/korva.deck"));
        ASSERT_EQ(k.status, 0) << k.out;
    }
}

RunResult run(const Program& r, const std::string& dir) {
    if (std::string(r.program) == "zendri")
        return korva_test::run_program(ZENDRI_BIN, "zendri", dir, "", {r.deck});
    return korva_test::run_program(binary(r.program), r.program, dir, slurp(dir + "/" + r.deck));
}

// ------------------------------------------------------- failed writes

struct FullCase {
    Program run;
    const char* output;  // linked to /dev/full
};

class FailedWrite : public ::testing::TestWithParam<FullCase> {};

TEST_P(FailedWrite, RunEndsWithStatusOneNamingTheFile) {
    struct stat st;
    if (::stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
    const FullCase c = GetParam();
    ScratchDir dir;
    copy_example(c.run, dir.path());
    const fs::path out = fs::path(dir.path()) / c.output;
    fs::remove(out);
    fs::create_symlink("/dev/full", out);
    const RunResult r = run(c.run, dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string name = c.output;
    // Reported when it fails, and again once the run has gone on to its end
    // (gnuplot's own messages may follow in a run with a live window).
    EXPECT_EQ(korva_test::missing_in_order(
                  r.out, {" *** ERROR WRITING FILE " + name + " (", "): ITS CONTENT IS INCOMPLETE",
                          "\n *** ERROR: THE RUN COULD NOT WRITE THIS FILE COMPLETELY: " + name + "\n"}),
              "")
        << r.out;
}

// korva, and one program of each other folder.
INSTANTIATE_TEST_SUITE_P(
    Programs, FailedWrite,
    ::testing::Values(FullCase{{"korva", "korva", "deck"}, "CU_G21.DER"},
                      FullCase{{"korva", "korva", "deck"}, "CU_G31.dat"},
                      FullCase{{"tamrel_vk", "tamrel_vk", "tamrel_vk.deck"}, "cu_.out"},
                      FullCase{{"solba", "solba", "solba.deck"}, "cu2.OUT"},
                      FullCase{{"wolpes", "wolpes", "deck"}, "cu_.zpk"},
                      FullCase{{"quom", "quom", "quom.deck"}, "ge_kedge_measured.qabs"},
                      FullCase{{"bertz", "bertz", "deck"}, "fort.49"},
                      FullCase{{"zendri", "zendri", "cu.phs"}, "fort.41"}),
    korva_test::case_index_name);

// ------------------------------------------------------ inputs kept safe

struct InputCase {
    Program run;
    const char* input;    // the example's input file...
    const char* renamed;  // ...renamed to the name of one of the run's outputs
    const char* message;  // what the report says (extended regular expression)
};

class InputNeverOverwritten : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputNeverOverwritten, RunStopsWithTheInputIntact) {
    const InputCase c = GetParam();
    ScratchDir dir;
    copy_example(c.run, dir.path());
    const fs::path d(dir.path());
    fs::rename(d / c.input, d / c.renamed);
    const std::string kept = slurp(d / c.renamed);
    Program r = c.run;
    if (std::string(r.program) == "zendri") {
        r.deck = c.renamed;
    } else {
        // The deck names the input by its new name.
        std::string deck = slurp(d / r.deck), lines;
        for (const std::string& l : korva_test::lines_of(deck)) {
            const std::string word = l.substr(0, l.find(' '));
            lines += (word == c.input ? c.renamed + l.substr(word.size()) : l) + "\n";
        }
        std::ofstream(d / r.deck, std::ios::binary) << lines;
    }
    const RunResult res = run(r, dir.path());
    EXPECT_EQ(res.status, 1) << res.out;
    EXPECT_EQ(slurp(d / c.renamed), kept) << "the input was overwritten";
    // The report names the file (gnuplot's own messages of a live window
    // may come after the program's last line).
    const std::regex message(c.message, std::regex::extended);
    bool named = false;
    for (const std::string& l : korva_test::lines_of(res.out)) named = named || std::regex_search(l, message);
    EXPECT_TRUE(named) << res.out;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, InputNeverOverwritten,
    ::testing::Values(
        InputCase{{"korva", "korva", "deck"}, "cu_phase.dat", "CU_G21.DER",
                  "^ !!! ERROR: THE OUTPUT FILE CU_G21.DER IS THE PHASE-SHIFT FILE READ BY THIS RUN: IT IS NOT OVERWRITTEN$"},
        InputCase{{"korva", "korva", "deck"}, "cu_sigma0.dat", "CU_G2n.gnu", "CU_G2n.gnu IS THE CROSS-SECTION FILE"},
        InputCase{{"korva", "korva", "deck"}, "cu_phase.dat", "CU_VQ.PLO", "CU_VQ.PLO IS THE PHASE-SHIFT FILE"},
        InputCase{{"tamrel_vk", "tamrel_vk", "tamrel_vk.deck"}, "cu_synth.dat", "cu_.out",
                  "cu_.out IS THE DATA FILE"},
        InputCase{{"tamrel_vk", "tamrel_vk", "tamrel_vk.deck"}, "CU_G21.DER", "fgcu_.dat",
                  "^ !!! ERROR: THE OUTPUT FILE fgcu_.dat IS THE SIGNAL FILE READ BY THIS RUN: IT IS NOT OVERWRITTEN$"},
        InputCase{{"tamrel_vk", "tamrel_vk", "tamrel_vk.deck"}, "CU_G21.DER", "1.exa", "1.exa IS THE SIGNAL FILE"},
        InputCase{{"dunev", "dunev", "deck"}, "cu_gr.dat", "CU_GR.DER", "CU_GR.DER IS THE RADIAL DISTRIBUTION FILE"},
        InputCase{{"dunev", "dunev", "deck"}, "cu_phase.dat", "fort.90", "fort.90 IS THE PHASE-SHIFT FILE"},
        InputCase{{"solba", "solba", "solba.deck"}, "gr2.dat", "cu2.TAI", "cu2.TAI IS THE INPUT FILE"},
        InputCase{{"kivru", "kivru", "kivru.deck"}, "gr2.dat", "cmp.grf", "cmp.grf IS THE INPUT FILE"},
        InputCase{{"kivru", "kivru", "kivru.deck"}, "cu2.TAI", "cmp.sdk", "cmp.sdk IS THE INPUT FILE"},
        InputCase{{"kivru", "kivru", "kivru.deck"}, "cu2.TAI", "fort.43", "fort.43 IS THE INPUT FILE"},
        InputCase{{"nemrol", "nemrol", "nemrol.deck"}, "ge_kedge_measured.dat", "ge.fit", "ge.fit IS THE INPUT FILE"},
        InputCase{{"ribolt", "ribolt", "ribolt.deck"}, "ge_kedge_measured.dat", "ge.bkg", "ge.bkg IS THE INPUT FILE"},
        InputCase{{"ribolt", "ribolt", "ribolt.deck"}, "ge_kedge_measured.dat", "ge.dec", "ge.dec IS THE INPUT FILE"},
        // The programs that refused this before keep their own messages.
        InputCase{{"quom", "quom", "quom.deck"}, "ge_kedge_measured.dat", "ge_kedge_measured.qabs",
                  "^ !!! ERROR: the output file ge_kedge_measured.qabs would overwrite the data file"},
        InputCase{{"zendri", "zendri", "cu.phs"}, "cu.phs", "fort.41",
                  "^ !!! ERROR: the plot file fort.41 would overwrite the phase-shift file fort.41$"}),
    korva_test::case_index_name);

}  // namespace

namespace {

// tamrel_vk copies a stop into its warning file, then prints it: the last
// line of tamrel.wrn is the message, and the report holds it as a line.
// (A stop that refuses an output name leaves no warning file: the folder
// keeps its inputs only.)
TEST(WarningFile, StopIsCopiedIntoTamrelWrnAndPrinted) {
    ScratchDir dir;
    const Program p{"tamrel_vk", "tamrel_vk", "tamrel_vk.deck"};
    copy_example(p, dir.path());
    const fs::path d(dir.path());
    fs::remove(d / "CU_G21.DER");
    const RunResult r = run(p, dir.path());
    EXPECT_EQ(r.status, 1);
    const std::string msg = "  !!! ERROR! signal n.           1  could not be read: run stopped";
    const std::vector<std::string> wrn = korva_test::lines_of(slurp(d / "tamrel.wrn"));
    ASSERT_FALSE(wrn.empty());
    EXPECT_EQ(wrn.back(), msg);
    EXPECT_EQ(korva_test::missing_in_order(r.out, {msg}, 0, korva_test::Match::whole_line), "") << r.out;
}

}  // namespace
