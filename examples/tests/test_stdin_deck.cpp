// The deck a user redirects from a file (`korva < CU_VQ.dat`) is an input of
// the run like every file the deck names: when that file bears the name of
// one of the run's outputs, every program stops before any work, names the
// deck, leaves it as it was and writes nothing.  Run as a user runs it: the
// deck file itself on standard input, in a copy of the example folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "examples/tests/example_runs.h"

namespace fs = std::filesystem;
using korva_examples::Example;
using korva_test::RunResult;
using korva_test::ScratchDir;
using korva_test::slurp;

namespace {

const std::string kExamples = EXAMPLES_DIR;

struct StdinCase {
    Example run;     // the example; the viewers' argument is read on standard input instead
    const char* as;  // the deck file's name: one of the run's outputs
};

// How a failing case is named in the test's output.
void PrintTo(const StdinCase& c, std::ostream* os) { *os << c.run.program << " < '" << c.as << "'"; }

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
    korva_test::copy_files(kExamples + "/" + c.run.folder, dir.path());
    if (*c.run.before) {
        const RunResult k =
            korva_test::run_program(KORVA_BIN, "korva", dir.path(), slurp(d / c.run.before), {}, dir.path());
        ASSERT_EQ(k.status, 0) << k.out;
        fs::remove(d / "deck.in");
        fs::remove(d / "stdout.txt");
    }
    // The viewers read the name of their file on standard input when they
    // have no argument: that name is their deck.
    const std::string deck = *c.run.deck ? slurp(d / c.run.deck) : c.run.arg + std::string("\n");
    Example run = c.run;
    run.arg = "";
    std::ofstream(d / c.as, std::ios::binary | std::ios::trunc) << deck;
    const std::set<std::string> inputs = entries(d);

    // What it prints goes to a folder of its own, which holds no gnuplot:
    // no live window is started.
    const korva_test::TempDir aside;
    const std::string report = aside.path() + "/report.txt";
    const int status = korva_examples::run_redirected(run, dir.path(), (d / c.as).string(), report, report,
                                                      aside.path());
    const std::string out = slurp(report);
    EXPECT_EQ(status, 1) << out;
    const std::string message =
        std::string(" !!! ERROR: THE OUTPUT FILE ") + c.as + " IS THE DECK READ ON STANDARD INPUT: IT IS NOT OVERWRITTEN";
    EXPECT_EQ(korva_test::missing_in_order(out, {message}, 0, korva_test::Match::whole_line), "") << out;
    EXPECT_EQ(slurp(d / c.as), deck) << "the deck was overwritten";
    // The folder holds its inputs and nothing else (no warning file either:
    // the fits create it only once the names have passed).
    const std::set<std::string> now = entries(d);
    std::string written, gone;
    for (const std::string& n : now)
        if (inputs.count(n) == 0) written += " [" + n + "]";
    for (const std::string& n : inputs)
        if (now.count(n) == 0) gone += " [" + n + "]";
    EXPECT_EQ(written, "") << "a refused run left files that are not its inputs";
    EXPECT_EQ(gone, "") << "inputs are gone";
}

const Example kKorva{"korva", KORVA_BIN, "korva", "deck", "", ""};
const Example kTamrel{"tamrel", TAMREL_BIN, "chain", "tamrel.deck", "", "korva.deck"};
const Example kTamrelVk{"tamrel_vk", TAMREL_VK_BIN, "tamrel_vk", "tamrel_vk.deck", "", "korva.deck"};
const Example kTasbinCu{"tasbin", TASBIN_BIN, "tasbin", "cu.deck", "", ""};
const Example kTasbinRutile{"tasbin", TASBIN_BIN, "tasbin", "rutile.deck", "", ""};
const Example kWolpes{"wolpes", WOLPES_BIN, "wolpes", "deck", "", ""};
const Example kDunev{"dunev", DUNEV_BIN, "dunev", "deck", "", ""};
const Example kSolba{"solba", SOLBA_BIN, "solba", "solba.deck", "", ""};
const Example kKivru{"kivru", KIVRU_BIN, "kivru", "kivru.deck", "", ""};
const Example kNemrol{"nemrol", NEMROL_BIN, "nemrol", "nemrol.deck", "", ""};
const Example kRibolt{"ribolt", RIBOLT_BIN, "ribolt", "ribolt.deck", "", ""};
const Example kQuom{"quom", QUOM_BIN, "quom", "quom.deck", "", ""};
const Example kBertz{"bertz", BERTZ_BIN, "bertz", "deck", "", ""};
const Example kZendri{"zendri", ZENDRI_BIN, "zendri", "", "cu.phs", ""};
const Example kZendriGp{"zendri_gp", ZENDRI_GP_BIN, "zendri", "", "cu.phs", ""};

// Every program, with its deck named like an output it writes early in the
// run and like one it writes late (the viewers: their two outputs).
INSTANTIATE_TEST_SUITE_P(
    Programs, DeckNamedLikeAnOutput,
    ::testing::Values(StdinCase{kKorva, "CU_VQ.dat"}, StdinCase{kKorva, "CU_G2n.gnu"},
                      StdinCase{kKorva, "CU_G31P3X604.der"}, StdinCase{kTamrel, "tamrel.wrn"},
                      StdinCase{kTamrel, "ge_.out"}, StdinCase{kTamrel, "kvrge_.in"},
                      StdinCase{kTamrelVk, "tamrel.wrn"}, StdinCase{kTamrelVk, "1.exa"},
                      StdinCase{kTamrelVk, "runfit.par"}, StdinCase{kTasbinCu, "Cu.cel"},
                      StdinCase{kTasbinCu, "cu .top"}, StdinCase{kTasbinRutile, "ru xyz.xan"},
                      StdinCase{kWolpes, "cu_.zpk"}, StdinCase{kWolpes, "cu_.chi"},
                      StdinCase{kDunev, "CU_GR.DER"}, StdinCase{kDunev, "fort.91"},
                      StdinCase{kSolba, "cu2.OUT"}, StdinCase{kSolba, "cu2.TAI"},
                      StdinCase{kKivru, "cmp.grf"}, StdinCase{kKivru, "fort.43"},
                      StdinCase{kNemrol, "ge.fit"}, StdinCase{kNemrol, "ge.out"},
                      StdinCase{kRibolt, "ge.bkg"}, StdinCase{kRibolt, "ge.ftr"},
                      StdinCase{kQuom, "ge_kedge_measured.qabs"}, StdinCase{kQuom, "ge_kedge_measured.topn"},
                      StdinCase{kBertz, "fort.49"}, StdinCase{kBertz, "BaTiO3_Ti-K.sam"},
                      StdinCase{kZendri, "fort.41"}, StdinCase{kZendri, "fort.42"},
                      StdinCase{kZendriGp, "cu.gnu"}, StdinCase{kZendriGp, "cu.dat"}),
    korva_test::case_index_name);

}  // namespace
