// quom's cards and output names at their limits, run as a user runs the
// example: extreme values on its integer cards, and output names that
// cannot be files.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "reduction/edge/tests/support.h"

namespace fs = std::filesystem;
using korva_test::RunResult;
using korva_test::ScratchDir;

namespace {

const std::string kData = "ge_kedge_measured.dat";

RunResult quom(const std::string& deck) {
    return korva_test::run_program(QUOM_BIN, "quom", fs::current_path().string(), deck);
}

void write_example() { reduction_test::write_example(std::string(QUOM_EXAMPLE_DIR) + "/" + kData); }

// The example deck with its graphic option 1: every one of the seven
// outputs is written, in this order.
const std::vector<std::string> kOutputs = {"ge_kedge_measured.qabs", "ge_kedge_measured.topn",
                                           "ge_kedge_measured.qfou", "ge_kedge_measured.qexa",
                                           "ge_kedge_measured.topa", "ge_kedge_measured.tope",
                                           "ge_kedge_measured.topf"};
const std::string kDeck = kData + "\n2\n1\n";

}  // namespace

// A folder, a FIFO, a link into a missing folder or a link to a folder
// under any output name: the run stops before any work and leaves the
// folder as it was, the earlier results under the other names included.
TEST(QuomOutputs, NamesThatCannotBeFilesLeaveTheFolderAsItWas) {
    for (const std::string& name : kOutputs) {
        for (const korva_test::Kind kind : korva_test::kKinds) {
            ScratchDir dir;
            write_example();
            for (const std::string& other : kOutputs)
                if (other != name) reduction_test::write_file(other, "earlier result of " + other + "\n");
            korva_test::put_kind(".", name, kind);
            const auto before = reduction_test::folder_state();
            const RunResult r = quom(kDeck);
            const std::string what = name + " as " + korva_test::kind_name(kind);
            EXPECT_EQ(r.status, 1) << what << "\n" << r.out;
            EXPECT_NE(r.out.find(" *** ERROR: CANNOT OPEN OUTPUT FILE \"" + name + "\" ("), std::string::npos)
                << what << "\n" << r.out;
            EXPECT_EQ(r.out.find("EDGE="), std::string::npos) << what;
            EXPECT_EQ(reduction_test::folder_state(), before) << what;
        }
    }
    // The same folder with plain earlier results: the run replaces them all.
    ScratchDir dir;
    write_example();
    for (const std::string& other : kOutputs) reduction_test::write_file(other, "earlier result\n");
    const RunResult r = quom(kDeck);
    EXPECT_EQ(r.status, 0) << r.out;
    for (const std::string& f : kOutputs) EXPECT_NE(korva_test::slurp(f), "earlier result\n") << f;
}

// Without the TopDrawer plots their names are no outputs: a folder there
// does not stop the run.
TEST(QuomOutputs, PlotNamesAreNoOutputsWithoutThePlots) {
    ScratchDir dir;
    write_example();
    fs::create_directory("ge_kedge_measured.topf");
    const RunResult r = quom(kData + "\n2\n0\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::is_directory("ge_kedge_measured.topf"));
    EXPECT_TRUE(fs::exists("ge_kedge_measured.qexa"));
}

// quom's cards are integers: +-1e308 and the smallest single-precision
// denormal are refused at their card, the value written whole, before any
// file.
TEST(QuomOutputs, ExtremeValuesRefusedAtTheirCards) {
    struct Case {
        std::string cards, line;
    };
    std::vector<Case> cases;
    for (const char* v : {"1e308", "-1e308", "1.4e-45", "-1.4e-45"}) {
        const std::string value = v;
        cases.push_back({value + "\n1\n", " !!! ERROR: cannot read the number of columns card: " + value});
        cases.push_back({"2\n" + value + "\n", " !!! ERROR: cannot read the graphic option card: " + value});
    }
    for (const Case& k : cases) {
        ScratchDir dir;
        write_example();
        const RunResult r = quom(kData + "\n" + k.cards);
        EXPECT_EQ(r.status, 1) << k.cards << "\n" << r.out;
        EXPECT_NE(r.out.find("\n" + k.line + "\n"), std::string::npos) << k.cards << "\n" << r.out;
        EXPECT_EQ(reduction_test::files_here(), std::set<std::string>{kData}) << k.cards;
    }
}
