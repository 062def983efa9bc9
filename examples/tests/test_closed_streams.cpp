// Every program started with one of its standard descriptors closed, as a
// shell leaves it after `nemrol < deck >&-`: the first file a run opened
// would take the closed number, and a result file would receive the report
// (or the deck would be read from a data file).  With standard output closed
// the run is refused, saying why on standard error, before any file exists;
// so is a standard output open only for reading.
// With standard input or error closed, the run either writes exactly the
// files of a normal run or stops leaving no result.  Run on copies of the
// examples, as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "examples/tests/every_example.h"
#include "examples/tests/example_runs.h"

namespace korva_examples {
// How a failing case is named in the test's output.
inline void PrintTo(const Example& e, std::ostream* os) { *os << e.program; }
}  // namespace korva_examples

namespace fs = std::filesystem;
using korva_examples::Example;
using korva_test::RunResult;
using korva_test::slurp;

namespace {

const std::string kExamples = EXAMPLES_DIR;

// What a report file holds with its CPU times masked: they differ from run
// to run (the same masks as scripts/compare-outputs.sh, line by line).
std::string masked(const std::string& name, std::string text) {
    const std::string ext = fs::path(name).extension().string();
    if (ext != ".out" && ext != ".OUT") return text;
    static const std::vector<std::pair<std::regex, std::string>> masks = {
        {std::regex(" *[0-9.*]+( CPU)? ms"), " T$1 ms"},
        {std::regex(" *[0-9.*]+ *CPU sec"), " T CPU sec"},
        {std::regex("(CPU[ A-Za-z()-]*[:=]?) *[0-9.E+-]+ *"), "$1 T"},
        {std::regex("[0-9.]+ *(s|sec|seconds) *(CPU|cpu)"), "T $2"},
    };
    for (const auto& [rx, to] : masks) text = std::regex_replace(text, rx, to);
    return text;
}

// Every entry of a folder: a regular file by its (masked) content, anything
// else by a mark of its kind.
using Listing = std::map<std::string, std::string>;

Listing listing(const fs::path& d) {
    Listing out;
    for (const auto& f : fs::directory_iterator(d)) {
        const std::string n = f.path().filename().string();
        out[n] = f.is_regular_file() ? masked(n, slurp(f.path())) : std::string("<not a regular file>");
    }
    return out;
}

// The entries of `now` that are not as in `want`: added, changed or gone.
std::string differences(const Listing& want, const Listing& now) {
    std::string diff;
    for (const auto& [n, text] : now) {
        const auto w = want.find(n);
        if (w == want.end()) diff += " " + n + " (added)";
        else if (w->second != text) diff += " " + n + " (differs)";
    }
    for (const auto& [n, text] : want)
        if (!now.count(n)) diff += " " + n + " (missing)";
    return diff;
}

// The warning files into which the fits copy every stop: a run that stops
// may leave one, which is no result.
bool is_warning_file(const std::string& name) { return name == "tamrel.wrn"; }

// One run of an example in `dir` (the example's files copied there and the
// korva run before it made), with its deck on standard input from a file
// beside the folder, standard output and error into files beside it; a
// descriptor named in `closed` (0, 1 or 2) is closed instead.  PATH is the
// folder beside, which holds no gnuplot: no live window is started.
struct Outcome {
    int status = -1;
    std::string out, err;
};

void prepare(const Example& e, const fs::path& dir) {
    fs::create_directories(dir);
    korva_test::copy_files(kExamples + "/" + e.folder, dir);
    if (*e.before) {
        const RunResult k =
            korva_test::run_program(KORVA_BIN, "korva", dir.string(), slurp(dir / e.before), {}, dir.string());
        ASSERT_EQ(k.status, 0) << k.out;
        fs::remove(dir / "deck.in");
        fs::remove(dir / "stdout.txt");
    }
}

Outcome run_with_closed(const Example& e, const fs::path& dir, int closed) {
    const fs::path aside = dir.parent_path() / (dir.filename().string() + ".aside");
    fs::create_directories(aside);
    std::ofstream(aside / "deck.in", std::ios::binary) << (*e.deck ? slurp(dir / e.deck) : std::string());
    const std::string in = closed == 0 ? "-" : (aside / "deck.in").string();
    const std::string out = closed == 1 ? "-" : (aside / "stdout.txt").string();
    const std::string err = closed == 2 ? "-" : (aside / "stderr.txt").string();
    Outcome r;
    r.status = korva_examples::run_redirected(e, dir.string(), in, out, err, aside.string());
    if (closed != 1) r.out = slurp(aside / "stdout.txt");
    if (closed != 2) r.err = slurp(aside / "stderr.txt");
    return r;
}

// An example folder ready to run (korva's run before the fits made) and
// what it holds then.
struct Prepared {
    korva_test::TempDir root;
    fs::path dir;
    Listing before;
};

class ClosedStandardDescriptor : public ::testing::TestWithParam<Example> {
protected:
    // The example ready to run in root/name, and what it holds then.
    static void ready(const Example& e, Prepared& p, const std::string& name) {
        p.dir = fs::path(p.root.path()) / name;
        prepare(e, p.dir);
        p.before = listing(p.dir);
    }
    // The files of a normal run of the example, its status and report.
    static Listing normal_run(const Example& e, Outcome& r) {
        Prepared p;
        ready(e, p, "normal");
        r = run_with_closed(e, p.dir, -1);
        return listing(p.dir);
    }
};

TEST_P(ClosedStandardDescriptor, ClosedOutputIsRefusedBeforeAnyFileOrRunsAsNormal) {
    const Example e = GetParam();
    Prepared p;
    ready(e, p, "closed");
    const Outcome r = run_with_closed(e, p.dir, 1);
    if (r.status == 1) {
        EXPECT_NE(r.err.find("Bad file descriptor"), std::string::npos) << r.err;
        EXPECT_EQ(differences(p.before, listing(p.dir)), "") << "the refused run touched the folder";
        return;
    }
    Outcome normal;
    const Listing want = normal_run(e, normal);
    EXPECT_EQ(r.status, normal.status) << r.err;
    EXPECT_EQ(differences(want, listing(p.dir)), "") << "not the files of a normal run";
}

// Standard output open but only for reading (`1</dev/null`, or a file
// opened read-only): no line of the report could be written, so the run is
// refused like one with standard output closed, in every program.
TEST_P(ClosedStandardDescriptor, ReadOnlyOutputIsRefusedBeforeAnyFile) {
    const Example e = GetParam();
    for (const std::string& where : {std::string("/dev/null"), std::string("report.txt")}) {
        SCOPED_TRACE(where);
        Prepared p;
        ready(e, p, "readonly");
        const fs::path aside = p.dir.parent_path() / "readonly.aside";
        fs::create_directories(aside);
        std::ofstream(aside / "deck.in", std::ios::binary) << (*e.deck ? slurp(p.dir / e.deck) : std::string());
        std::ofstream(aside / "report.txt", std::ios::binary) << "kept\n";
        const fs::path report = where[0] == '/' ? fs::path(where) : aside / where;
        const int status = korva_examples::run_redirected(e, p.dir.string(), (aside / "deck.in").string(),
                                                          "<" + report.string(), (aside / "stderr.txt").string(),
                                                          aside.string());
        EXPECT_EQ(status, 1);
        EXPECT_EQ(slurp(aside / "stderr.txt"),
                  " *** ERROR: STANDARD OUTPUT CANNOT BE WRITTEN (Bad file descriptor): THE REPORT CANNOT BE "
                  "WRITTEN, SO THE RUN DOES NOTHING\n");
        EXPECT_EQ(slurp(aside / "report.txt"), "kept\n");
        EXPECT_EQ(differences(p.before, listing(p.dir)), "") << "the refused run touched the folder";
    }
}

TEST_P(ClosedStandardDescriptor, ClosedInputEndsLeavingNoResultOrRunsAsNormal) {
    const Example e = GetParam();
    Prepared p;
    ready(e, p, "closed");
    const Outcome r = run_with_closed(e, p.dir, 0);
    // The deck is empty: the run stops (the minimiser's programs end
    // normally at the end of their deck), and every file is as it was but
    // the warning file a fit copies its stop into.
    Listing now = listing(p.dir);
    for (auto it = now.begin(); it != now.end();)
        it = is_warning_file(it->first) && !p.before.count(it->first) ? now.erase(it) : std::next(it);
    if (r.status == 1 || (r.status == 0 && differences(p.before, now).empty())) {
        EXPECT_EQ(differences(p.before, now), "") << r.out << r.err;
        return;
    }
    Outcome normal;
    const Listing want = normal_run(e, normal);
    EXPECT_EQ(r.status, normal.status) << r.out << r.err;
    EXPECT_EQ(differences(want, listing(p.dir)), "") << "not the files of a normal run";
    EXPECT_EQ(masked("report.out", r.out), masked("report.out", normal.out));
}

TEST_P(ClosedStandardDescriptor, ClosedErrorRunsAsNormalReportAndFilesUntouched) {
    const Example e = GetParam();
    Prepared p;
    ready(e, p, "closed");
    const Outcome r = run_with_closed(e, p.dir, 2);
    Outcome normal;
    const Listing want = normal_run(e, normal);
    ASSERT_EQ(normal.status, 0) << normal.out << normal.err;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(differences(want, listing(p.dir)), "") << "not the files of a normal run";
    EXPECT_EQ(masked("report.out", r.out), masked("report.out", normal.out));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ClosedStandardDescriptor,
    ::testing::ValuesIn(korva_examples::every_example()),
    [](const ::testing::TestParamInfo<Example>& p) { return std::string(p.param.program); });

}  // namespace
