// The deck a user redirects from a file (`korva < CU_VQ.dat`) is an input of
// the run like every file the deck names: when that file bears the name of
// one of the run's outputs, every program stops before any work, names the
// deck, leaves it as it was and writes nothing.  Run as a user runs it: the
// deck file itself on standard input, in a copy of the example folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"

namespace fs = std::filesystem;
using korva_test::RunResult;
using korva_test::ScratchDir;
using korva_test::slurp;

namespace {

const std::string kExamples = EXAMPLES_DIR;

struct StdinCase {
    const char* program;
    const char* binary;
    const char* folder;  // examples/<folder>
    const char* deck;    // the example's deck; "" for the phase-shift viewers,
                         // whose deck is the name of their file (cu.phs)
    const char* before;  // a korva deck of the folder run first ("": none)
    const char* as;      // the deck file's name: one of the run's outputs
};

// How a failing case is named in the test's output.
void PrintTo(const StdinCase& c, std::ostream* os) { *os << c.program << " < '" << c.as << "'"; }

// Runs `binary` in `dir` with the file `deck` of `dir` as its standard input
// (the file itself, not a copy or a pipe); what it prints goes to a file
// outside `dir`.  PATH names an empty folder: no gnuplot window is started.
RunResult run_with_deck_file(const StdinCase& c, const std::string& dir) {
    const korva_test::TempDir aside;
    const std::string out_name = aside.path() + "/out.txt";
    const char* argv[] = {c.program, nullptr};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || ::chdir(dir.c_str()) != 0 || ::setenv("PATH", aside.path().c_str(), 1) != 0) ::_exit(127);
        const int in = ::open(c.as, O_RDONLY);
        if (in < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execv(c.binary, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    RunResult r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(out_name);
    return r;
}

// The file a program copies every stop into, or "".
std::string warning_file(const std::string& program) {
    return program == "tamrel" || program == "tamrel_vk" ? "tamrel.wrn" : "";
}

std::set<std::string> entries(const fs::path& d) {
    std::set<std::string> names;
    for (const auto& f : fs::directory_iterator(d)) names.insert(f.path().filename().string());
    return names;
}

class DeckNamedLikeAnOutput : public ::testing::TestWithParam<StdinCase> {};

TEST_P(DeckNamedLikeAnOutput, RunStopsNamingTheDeckAndWritesNothing) {
    const StdinCase c = GetParam();
    ScratchDir dir;
    const fs::path d(dir.path());
    korva_test::copy_files(kExamples + "/" + c.folder, dir.path());
    if (*c.before) {
        const RunResult k = korva_test::run_program(KORVA_BIN, "korva", dir.path(), slurp(d / c.before), {}, dir.path());
        ASSERT_EQ(k.status, 0) << k.out;
        fs::remove(d / "deck.in");
        fs::remove(d / "stdout.txt");
    }
    const std::string deck = *c.deck ? slurp(d / c.deck) : std::string("cu.phs\n");
    std::ofstream(d / c.as, std::ios::binary | std::ios::trunc) << deck;
    const std::set<std::string> inputs = entries(d);

    const RunResult r = run_with_deck_file(c, dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string message =
        std::string(" !!! ERROR: THE OUTPUT FILE ") + c.as + " IS THE DECK READ ON STANDARD INPUT: IT IS NOT OVERWRITTEN";
    EXPECT_EQ(korva_test::missing_in_order(r.out, {message}, 0, korva_test::Match::whole_line), "") << r.out;
    EXPECT_EQ(slurp(d / c.as), deck) << "the deck was overwritten";
    // The folder holds its inputs and nothing else, but for the fits'
    // warning file, which every run opens first and copies its stop into.
    std::set<std::string> now = entries(d);
    const std::string log = warning_file(c.program);
    if (!log.empty() && inputs.count(log) == 0 && now.erase(log) == 1) {
        const std::vector<std::string> wrn = korva_test::lines_of(slurp(d / log));
        EXPECT_TRUE(!wrn.empty() && wrn.back() == message) << log << " does not end with the stop";
    }
    std::string written, gone;
    for (const std::string& n : now)
        if (inputs.count(n) == 0) written += " [" + n + "]";
    for (const std::string& n : inputs)
        if (now.count(n) == 0) gone += " [" + n + "]";
    EXPECT_EQ(written, "") << "a refused run left files that are not its inputs";
    EXPECT_EQ(gone, "") << "inputs are gone";
}

// Every program, with its deck named like an output it writes early in the
// run and like one it writes late (the viewers: their two outputs).
INSTANTIATE_TEST_SUITE_P(
    Programs, DeckNamedLikeAnOutput,
    ::testing::Values(
        StdinCase{"korva", KORVA_BIN, "korva", "deck", "", "CU_VQ.dat"},
        StdinCase{"korva", KORVA_BIN, "korva", "deck", "", "CU_G2n.gnu"},
        StdinCase{"korva", KORVA_BIN, "korva", "deck", "", "CU_G31P3X604.der"},
        StdinCase{"tamrel", TAMREL_BIN, "chain", "tamrel.deck", "korva.deck", "tamrel.wrn"},
        StdinCase{"tamrel", TAMREL_BIN, "chain", "tamrel.deck", "korva.deck", "ge_.out"},
        StdinCase{"tamrel", TAMREL_BIN, "chain", "tamrel.deck", "korva.deck", "kvrge_.in"},
        StdinCase{"tamrel_vk", TAMREL_VK_BIN, "tamrel_vk", "tamrel_vk.deck", "korva.deck", "tamrel.wrn"},
        StdinCase{"tamrel_vk", TAMREL_VK_BIN, "tamrel_vk", "tamrel_vk.deck", "korva.deck", "1.exa"},
        StdinCase{"tamrel_vk", TAMREL_VK_BIN, "tamrel_vk", "tamrel_vk.deck", "korva.deck", "runfit.par"},
        StdinCase{"tasbin", TASBIN_BIN, "tasbin", "cu.deck", "", "Cu.cel"},
        StdinCase{"tasbin", TASBIN_BIN, "tasbin", "cu.deck", "", "cu .top"},
        StdinCase{"tasbin", TASBIN_BIN, "tasbin", "rutile.deck", "", "ru xyz.xan"},
        StdinCase{"wolpes", WOLPES_BIN, "wolpes", "deck", "", "cu_.zpk"},
        StdinCase{"wolpes", WOLPES_BIN, "wolpes", "deck", "", "cu_.chi"},
        StdinCase{"dunev", DUNEV_BIN, "dunev", "deck", "", "CU_GR.DER"},
        StdinCase{"dunev", DUNEV_BIN, "dunev", "deck", "", "fort.91"},
        StdinCase{"solba", SOLBA_BIN, "solba", "solba.deck", "", "cu2.OUT"},
        StdinCase{"solba", SOLBA_BIN, "solba", "solba.deck", "", "cu2.TAI"},
        StdinCase{"kivru", KIVRU_BIN, "kivru", "kivru.deck", "", "cmp.grf"},
        StdinCase{"kivru", KIVRU_BIN, "kivru", "kivru.deck", "", "fort.43"},
        StdinCase{"nemrol", NEMROL_BIN, "nemrol", "nemrol.deck", "", "ge.fit"},
        StdinCase{"nemrol", NEMROL_BIN, "nemrol", "nemrol.deck", "", "ge.out"},
        StdinCase{"ribolt", RIBOLT_BIN, "ribolt", "ribolt.deck", "", "ge.bkg"},
        StdinCase{"ribolt", RIBOLT_BIN, "ribolt", "ribolt.deck", "", "ge.ftr"},
        StdinCase{"quom", QUOM_BIN, "quom", "quom.deck", "", "ge_kedge_measured.qabs"},
        StdinCase{"quom", QUOM_BIN, "quom", "quom.deck", "", "ge_kedge_measured.topn"},
        StdinCase{"bertz", BERTZ_BIN, "bertz", "deck", "", "fort.49"},
        StdinCase{"bertz", BERTZ_BIN, "bertz", "deck", "", "BaTiO3_Ti-K.sam"},
        StdinCase{"zendri", ZENDRI_BIN, "zendri", "", "", "fort.41"},
        StdinCase{"zendri", ZENDRI_BIN, "zendri", "", "", "fort.42"},
        StdinCase{"zendri_gp", ZENDRI_GP_BIN, "zendri", "", "", "cu.gnu"},
        StdinCase{"zendri_gp", ZENDRI_GP_BIN, "zendri", "", "", "cu.dat"}),
    korva_test::case_index_name);

}  // namespace
