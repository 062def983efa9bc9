// A disk that runs out of space part way through a run and then has room
// again, under every program's example as a user runs it: one write (or
// flush, or close) into one output fails and every later call would
// succeed.  The file is failed for the rest of the run: nothing more is
// written into it, the report names it, and the run ends with exit status 1;
// a program that reads back a file it wrote stops instead of reading a cut
// one, and the report ends naming every such file, one a line, however the
// run ends.  The failure comes from a small library loaded into the real
// program (common/testing/failing_write.cpp), so it happens wherever the
// tests run, or from outputs linked to /dev/full (a disk full all the run).
// A file that would grow past the size limit (`ulimit -f`) fails its write
// the same way, with its own reason.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/testing/korva_test.h"
#include "common/testing/stand_in.h"
#include "examples/tests/every_example.h"
#include "examples/tests/example_runs.h"

namespace fs = std::filesystem;
using korva_examples::Example;
using korva_test::RunResult;
using korva_test::slurp;

namespace {

const std::string kExamples = EXAMPLES_DIR;

struct LostBytes {
    const char* program;  // the example, as every_example() names it
    const char* file;     // the output whose write fails
    const char* call;     // fwrite, fflush or fclose
    int at;               // the how-manieth such call on the file fails
    const char* what;     // the kind of output, for the case's name
};

void PrintTo(const LostBytes& c, std::ostream* os) { *os << c.program << " " << c.file << " " << c.call << " " << c.at; }

const Example& example(const std::string& program) {
    for (const Example& e : korva_examples::every_example())
        if (program == e.program) return e;
    throw std::runtime_error("no example of " + program);
}

// The example's folder copied into `d`, with the korva run its deck needs
// done first.
::testing::AssertionResult prepare(const Example& e, const std::string& d) {
    korva_test::copy_files(kExamples + "/" + e.folder, d);
    if (!*e.before) return ::testing::AssertionSuccess();
    const RunResult k = korva_test::run_program(KORVA_BIN, "korva", d, slurp(d + "/" + e.before), {}, d);
    if (k.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the korva run before the example failed:\n" << k.out;
}

// Where the preloaded library writes down what it did for a run in `d`.
std::string log_of(const std::string& d) {
    return fs::path(d).parent_path() / (fs::path(d).filename().string() + ".log");
}

// Runs the example in `d` as a user does, PATH being `path` (the folder
// itself by default, which holds no gnuplot: no live window); with `fail`,
// the preloaded library fails that call on that output; `opt` says the
// rest (its PATH is the one above).
RunResult run_example(const Example& e, const std::string& d, const LostBytes* fail,
                      const std::string& path = "", korva_test::RunOptions opt = {}) {
    korva_test::Environment env;
    if (fail) korva_test::fail_one_call(env, FAILING_WRITE_LIB, fail->file, fail->call, fail->at, log_of(d));
    std::vector<std::string> args;
    if (*e.arg) args.emplace_back(e.arg);
    opt.path = path.empty() ? d : path;
    return korva_test::run_program(e.binary, e.program, d, *e.deck ? slurp(d + "/" + e.deck) : std::string(), args,
                                   opt);
}

std::string incomplete(const std::string& name) {
    return " *** ERROR: THE RUN COULD NOT WRITE THIS FILE COMPLETELY: " + name;
}

std::string named_full(const std::string& name, const std::string& reason = "No space left on device") {
    return " *** ERROR WRITING FILE " + name + " (" + reason + "): ITS CONTENT IS INCOMPLETE";
}

class LostBytesInOneOutput : public ::testing::TestWithParam<LostBytes> {};

TEST_P(LostBytesInOneOutput, FileIsNamedNothingFollowsTheFailureExitOne) {
    const LostBytes c = GetParam();
    const Example& e = example(c.program);
    korva_test::ScratchDir dir;
    const std::string d = dir.path();
    ASSERT_TRUE(prepare(e, d));
    const std::string log = log_of(d);
    const RunResult r = run_example(e, d, &c);
    // The failure happened, and nothing reached the file after it.
    ASSERT_TRUE(fs::exists(log)) << "the call never came\n" << r.out;
    const std::vector<std::string> events = korva_test::lines_of(slurp(log));
    ASSERT_FALSE(events.empty());
    for (const std::string& ev : events) ASSERT_EQ(ev.find("closed after "), std::string::npos) << slurp(log);
    const std::string failed = std::string("failed ") + c.call + " ";
    ASSERT_EQ(events[0].substr(0, failed.size()), failed) << slurp(log);
    EXPECT_EQ(events.size(), 1u) << "written into after its failure:\n" << slurp(log);
    const std::string name = c.file;
    ASSERT_TRUE(fs::exists(fs::path(d) / name));
    EXPECT_EQ(std::to_string(fs::file_size(fs::path(d) / name)), events[0].substr(failed.size()))
        << "the file changed after its failure";
    // Named when it failed, and the run ends with status 1.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(named_full(name) + "\n"), std::string::npos) << r.out;
    // The report ends naming it again among the files the run could not
    // write, however the run ends: a program that would draw from the file
    // stops instead, and the list follows its stop.
    const std::string last = incomplete(name) + "\n";
    EXPECT_TRUE(r.out.ends_with(last)) << r.out;
    if (std::string(c.program) == "tasbin") {
        EXPECT_TRUE(r.out.ends_with(" *** ERROR: THE FILE " + name + " COULD NOT BE WRITTEN COMPLETELY: IT IS NOT READ BACK\n" +
                                    last))
            << r.out;
        EXPECT_FALSE(fs::exists(fs::path(d) / "cu .reg")) << "a picture drawn from a cut cluster file";
        EXPECT_FALSE(fs::exists(fs::path(d) / "cu .top")) << "a picture drawn from a cut cluster file";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, LostBytesInOneOutput,
    // Most files go out in one block (at 1: the one write fails, and the
    // writes into every other file succeed); the files written line by line
    // fail part way, and their later writes would succeed.
    // korva's files before its last peak are private until every peak has
    // passed, and one that fails is no file of the run (its own tests):
    // these are the last peak's, written under their names.
    ::testing::Values(LostBytes{"korva", "CU_G31P1G.DER", "fwrite", 1, "binary_signal_file"},
                      LostBytes{"korva", "CU_G31.dat", "fwrite", 1, "gnuplot_data"},
                      LostBytes{"korva", "CU_G31.PLO", "fflush", 1, "final_flush"},
                      LostBytes{"tamrel", "fouge_.dat", "fwrite", 100, "plot_file"},
                      LostBytes{"tamrel_vk", "fgcu_.dat", "fwrite", 100, "plot_file"},
                      LostBytes{"tamrel_vk", "pacu_.dat", "fwrite", 50, "plot_file"},
                      LostBytes{"tamrel_vk", "runfit.par", "fwrite", 100, "running_file"},
                      LostBytes{"tamrel_vk", "runfit.par", "fflush", 3, "running_file_flushed_while_open"},
                      LostBytes{"solba", "cu2.GRF", "fwrite", 50, "text"},
                      LostBytes{"quom", "ge_kedge_measured.qabs", "fwrite", 1, "text"},
                      LostBytes{"tasbin", "cu .ato", "fwrite", 10, "read_back"},
                      LostBytes{"wolpes", "cu_.chi", "fwrite", 1, "held_output"},
                      LostBytes{"ribolt", "ge.ftr", "fwrite", 1, "text"},
                      LostBytes{"nemrol", "ge.fit", "fwrite", 20, "text"},
                      LostBytes{"kivru", "cmp.grf", "fwrite", 2, "text"},
                      LostBytes{"dunev", "CU_GR.DER", "fclose", 1, "close"},
                      LostBytes{"bertz", "BaTiO3_Ti-K.sam", "fwrite", 1, "text"},
                      LostBytes{"zendri", "fort.41", "fwrite", 1, "text"},
                      LostBytes{"zendri_gp", "cu.dat", "fwrite", 1, "text"}),
    [](const ::testing::TestParamInfo<LostBytes>& p) {
        return std::string(p.param.program) + "_" + p.param.what + "_" + std::to_string(p.index);
    });

// tamrel on the chain's Ge deck starts a live gnuplot window while its pab
// script (and its warning file) still sit in their buffers: the start writes
// every output out first, and a full disk refuses them there.  The file is
// named at once, with the reason of that very flush (not whatever errno
// holds when the loss is noticed later), whether gnuplot is there or not;
// nothing more reaches it, and the report ends naming it.
struct GnuplotStart {
    const char* what;
    const char* file;
    bool whole_run;  // the disk is full for the whole run (a link to /dev/full), else one flush fails
    bool gnuplot;    // a stand-in gnuplot on PATH: the window is started
};

void PrintTo(const GnuplotStart& c, std::ostream* os) { *os << c.what; }

class FullDiskAtTheGnuplotStart : public ::testing::TestWithParam<GnuplotStart> {};

TEST_P(FullDiskAtTheGnuplotStart, FileIsNamedWithTheReasonOfItsOwnFlush) {
    const GnuplotStart c = GetParam();
    if (c.whole_run && !fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const Example& e = example("tamrel");
    korva_test::ScratchDir dir;
    const std::string d = dir.path();
    ASSERT_TRUE(prepare(e, d));
    if (c.whole_run) fs::create_symlink("/dev/full", fs::path(d) / c.file);
    korva_test::StandIn gnuplot;
    // The flush at the start is the file's first.
    const LostBytes flush{"tamrel", c.file, "fflush", 1, c.what};
    const RunResult r = run_example(e, d, c.whole_run ? nullptr : &flush, c.gnuplot ? gnuplot.path() : d);
    if (c.gnuplot) {
        EXPECT_GE(gnuplot.started(), 1);
        EXPECT_TRUE(gnuplot.finished(gnuplot.started()));
    }
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string name = c.file;
    EXPECT_EQ(korva_test::count_of(r.out, " *** ERROR WRITING FILE "), 1) << r.out;
    // Named where the window is started: after the script's heading, before
    // the plot commands shown for the window.
    EXPECT_EQ(korva_test::missing_in_order(r.out, {"  >>> WRITING gnuplot ESPLATEX source: pabge_.gnu\n",
                                                   named_full(name) + "\n", " pl \"absge_.dat\""}),
              "")
        << r.out;
    EXPECT_TRUE(r.out.ends_with(incomplete(name) + "\n")) << r.out;
    if (c.whole_run) return;
    // That flush failed, and nothing reached the file after it.
    const std::vector<std::string> events = korva_test::lines_of(slurp(log_of(d)));
    ASSERT_EQ(events.size(), 1u) << slurp(log_of(d));
    ASSERT_EQ(events[0].rfind("failed fflush ", 0), 0u) << events[0];
    EXPECT_EQ("failed fflush " + std::to_string(fs::file_size(fs::path(d) / name)), events[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Tamrel, FullDiskAtTheGnuplotStart,
    ::testing::Values(GnuplotStart{"script", "pabge_.gnu", false, false},
                      GnuplotStart{"script_window_started", "pabge_.gnu", false, true},
                      GnuplotStart{"warning_file", "tamrel.wrn", false, false},
                      GnuplotStart{"script_disk_full_all_run", "pabge_.gnu", true, false},
                      GnuplotStart{"warning_file_disk_full_all_run_window_started", "tamrel.wrn", true, true}),
    [](const ::testing::TestParamInfo<GnuplotStart>& p) { return std::string(p.param.what); });

// Several of tasbin's files on a full disk (links to /dev/full), their names
// holding a blank: the report ends naming each, one a line, in the order
// they failed, whether the run ends normally or stops because it would read
// one of them back; exit status 1.
struct FullFiles {
    const char* what;
    std::vector<std::string> full;  // the files on the full disk
    std::vector<std::string> tail;  // the report's last lines
};

void PrintTo(const FullFiles& c, std::ostream* os) { *os << c.what; }

class FilesOnAFullDisk : public ::testing::TestWithParam<FullFiles> {};

TEST_P(FilesOnAFullDisk, ReportEndsNamingEachOneALine) {
    const FullFiles& c = GetParam();
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const Example& e = example("tasbin");
    korva_test::ScratchDir dir;
    const std::string d = dir.path();
    ASSERT_TRUE(prepare(e, d));
    for (const std::string& f : c.full) fs::create_symlink("/dev/full", fs::path(d) / f);
    const RunResult r = run_example(e, d, nullptr);
    EXPECT_EQ(r.status, 1) << r.out;
    for (const std::string& f : c.full) EXPECT_EQ(korva_test::count_of(r.out, named_full(f) + "\n"), 1) << r.out;
    const std::vector<std::string> lines = korva_test::lines_of(r.out);
    ASSERT_GE(lines.size(), c.tail.size()) << r.out;
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(c.tail.size()), lines.end()), c.tail)
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Tasbin, FilesOnAFullDisk,
    ::testing::Values(FullFiles{"pictures", {"cu .reg", "cu .top"}, {incomplete("cu .reg"), incomplete("cu .top")}},
                      FullFiles{"read_back",
                                {"cu .ato", "cu .leg"},
                                {" *** ERROR: THE FILE cu .ato COULD NOT BE WRITTEN COMPLETELY: IT IS NOT READ BACK",
                                 incomplete("cu .ato"), incomplete("cu .leg")}}),
    [](const ::testing::TestParamInfo<FullFiles>& p) { return std::string(p.param.what); });

// Every program's example under a small file-size limit (`ulimit -f`), as a
// user runs it with the report in one file and standard error in another.
// A write past the limit fails with EFBIG (the run does not die of SIGXFSZ)
// and takes the path of any failed write: the file is named at once "(File
// too large)", the report ends naming it, exit status 1; an output held in
// a private temporary file stops the run there, naming it, before anything
// is under its name.  A file the limit cut holds exactly the limit (the
// last write stops there), so every new file of that size must be named in
// the end list, and nothing else.
enum class Crossing {
    file,    // a result file crosses the limit, the report fits
    report,  // the report crosses it too: the frame's last lines go to standard error
    held,    // an output held in a private file crosses it there: the run stops before the output exists
};

struct OverLimit {
    const char* program;    // the example, as every_example() names it
    unsigned long blocks;   // ulimit -f
    const char* file;       // the output that crosses the limit (named first)
    Crossing crossing;
    std::string stop;       // the line just before the end list ("": not checked)
};

void PrintTo(const OverLimit& c, std::ostream* os) { *os << c.program << " under ulimit -f " << c.blocks; }

// The names of the frame's end list: the text's last lines naming each a
// file the run could not write completely, after the last `skip` lines.
std::vector<std::string> end_list(const std::string& text, std::size_t skip = 0) {
    const std::string head = incomplete("");
    std::vector<std::string> lines = korva_test::lines_of(text);
    lines.resize(lines.size() - std::min(skip, lines.size()));
    std::vector<std::string> names;
    for (auto it = lines.rbegin(); it != lines.rend() && it->starts_with(head); ++it)
        names.insert(names.begin(), it->substr(head.size()));
    return names;
}

// The new files of the run in `folder` (not among `before`) that reached
// the limit: the files it cut.
std::set<std::string> cut_files(const fs::path& folder, const std::set<std::string>& before,
                                const korva_test::FileSizeLimit& limit) {
    std::set<std::string> cut;
    for (const auto& f : fs::directory_iterator(folder)) {
        const std::string n = f.path().filename().string();
        if (!before.contains(n) && n != "stdout.txt" && n != "stderr.txt" && f.file_size() >= limit.bytes())
            cut.insert(n);
    }
    return cut;
}

// What is wrong, for the row's kind of crossing, with the run's lines and
// files ("": nothing).
std::string crossing_faults(const OverLimit& c, const RunResult& r, const fs::path& folder,
                            const std::set<std::string>& cut, const korva_test::FileSizeLimit& limit) {
    std::string wrong;
    const auto expect = [&](bool ok, const std::string& what) {
        if (!ok) wrong += what + "\n";
    };
    const std::string name = c.file;
    const std::uintmax_t report = fs::file_size(folder / "stdout.txt");
    if (c.crossing == Crossing::held) {
        // The text never reached the name: no file of the run is cut.
        expect(r.err.empty(), "something on standard error");
        expect(!fs::exists(folder / name), name + " is there");
        expect(cut.empty(), "a file is cut");
        return wrong;
    }
    if (c.crossing == Crossing::file) {
        expect(r.err.empty(), "something on standard error");
        expect(report < limit.bytes(), "the report reached the limit");
        // Each cut file named once when it failed, with the limit's reason,
        // and no file with another.
        expect(korva_test::count_of(r.out, " *** ERROR WRITING FILE ") == static_cast<int>(cut.size()),
               "not one failure line for each cut file");
        for (const std::string& f : cut)
            expect(korva_test::count_of(r.out, named_full(f, "File too large") + "\n") == 1, f + " not named once");
        expect(korva_test::missing_in_order(r.out, {named_full(name, "File too large") + "\n", incomplete(name)}) == "",
               name + " not named before the end list");
    } else {
        // The report is named with the reason of its own failed write,
        // whether the frame's flush or a line's write inside stdio met it.
        expect(report == limit.bytes(), "the report did not reach the limit");
        const std::vector<std::string> err = korva_test::lines_of(r.err);
        expect(!err.empty() && err.back() == " *** ERROR WRITING THE REPORT ON STANDARD OUTPUT (File too large): IT IS INCOMPLETE",
               "standard error does not end saying the report is incomplete, with the limit's reason");
    }
    expect(fs::exists(folder / name) && fs::file_size(folder / name) == limit.bytes(), name + " is not cut at the limit");
    expect(cut.contains(name), name + " is not among the cut files");
    return wrong;
}

// The line before the end list of `text` (after skipping its last `skip`
// lines), or "" when there is none.
std::string line_before_end_list(const std::string& text, std::size_t skip) {
    const std::vector<std::string> lines = korva_test::lines_of(text);
    const std::size_t n = end_list(text, skip).size() + skip;
    return lines.size() > n ? lines[lines.size() - n - 1] : std::string();
}

class FileOverTheSizeLimit : public ::testing::TestWithParam<OverLimit> {};

TEST_P(FileOverTheSizeLimit, WriteFailsTheFileIsNamedTooLargeExitOne) {
    const OverLimit c = GetParam();
    const Example& e = example(c.program);
    korva_test::ScratchDir dir;
    const std::string d = dir.path();
    ASSERT_TRUE(prepare(e, d));
    std::set<std::string> before;
    for (const auto& f : fs::directory_iterator(d)) before.insert(f.path().filename().string());
    const korva_test::FileSizeLimit limit{c.blocks};
    const RunResult r = run_example(e, d, nullptr, "", {.path = std::nullopt, .limit = limit, .stderr_apart = true});
    ASSERT_EQ(r.status, 1) << "report:\n" << r.out << "standard error:\n" << r.err;
    const std::set<std::string> cut = cut_files(d, before, limit);
    // The frame's last lines are in the report, or on standard error when
    // the report itself could not be written (then they end saying so).
    const std::string& tail = c.crossing == Crossing::report ? r.err : r.out;
    const std::size_t skip = c.crossing == Crossing::report ? 1 : 0;
    const std::vector<std::string> names = end_list(tail, skip);
    // The end list names every cut file once, and nothing else.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), cut) << tail;
    EXPECT_EQ(names.size(), cut.size()) << tail;
    if (!c.stop.empty()) {
        EXPECT_EQ(line_before_end_list(tail, skip), c.stop) << tail;
    }
    EXPECT_EQ(crossing_faults(c, r, d, cut, limit), "") << "report:\n" << r.out << "standard error:\n" << r.err;
}

std::string not_read_back(const std::string& name) {
    return " *** ERROR: THE FILE " + name + " COULD NOT BE WRITTEN COMPLETELY: IT IS NOT READ BACK";
}

std::string cannot_be_held(const std::string& name) {
    return "  *** ERROR! the text of " + name + " cannot be held in a private temporary file (File too large)";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, FileOverTheSizeLimit,
    // The limits let the report through where a result file crosses first;
    // dunev's report is larger than any of its files, and tasbin's crosses
    // four blocks too.  wolpes, kivru and bertz hold their outputs until the
    // run may write them, so the held text crosses first.
    ::testing::Values(OverLimit{"korva", 200, "CU_G31.PLO", Crossing::report, ""},
                      OverLimit{"tamrel", 64, "exage_.dat", Crossing::file, ""},
                      OverLimit{"tamrel_vk", 128, "runfit.par", Crossing::file, ""},
                      OverLimit{"solba", 32, "cu2.GRF", Crossing::file, ""},
                      OverLimit{"quom", 8, "ge_kedge_measured.qexa", Crossing::file, ""},
                      OverLimit{"tasbin", 8, "cu .leg", Crossing::file, not_read_back("cu .leg")},
                      OverLimit{"tasbin", 4, "cu .ato", Crossing::report, not_read_back("cu .ato")},
                      OverLimit{"wolpes", 4, "cu_.zpk", Crossing::held, cannot_be_held("cu_.zpk")},
                      OverLimit{"ribolt", 512, "ge.ftr", Crossing::file, ""},
                      OverLimit{"nemrol", 32, "ge.fit", Crossing::file, ""},
                      OverLimit{"kivru", 128, "cmp.grf", Crossing::held, cannot_be_held("cmp.grf")},
                      OverLimit{"dunev", 9, "CU_GR.PLO", Crossing::report, ""},
                      OverLimit{"bertz", 4, "BaTiO3_Ba-K.sam", Crossing::held, cannot_be_held("BaTiO3_Ba-K.sam")},
                      OverLimit{"zendri", 48, "fort.41", Crossing::file, ""},
                      OverLimit{"zendri_gp", 32, "cu.dat", Crossing::file, ""}),
    [](const ::testing::TestParamInfo<OverLimit>& p) {
        return std::string(p.param.program) + "_" + std::to_string(p.param.blocks);
    });

}  // namespace
