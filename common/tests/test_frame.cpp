// The program frame: version block, open rule, error stop, name checks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <new>
#include <stdexcept>
#include <thread>

#include "common/testing/korva_test.h"
#include "common/frame.h"
#include "common/fmt.h"
#include "common/infile.h"
#include "common/sys.h"

using namespace korva;
using korva_test::capture_stdout;
using korva_test::ScratchDir;
using korva_test::slurp;

namespace {

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t nl = s.find('\n', start);
        if (nl == std::string::npos) nl = s.size();
        out.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

TEST(Version, FourLinesByteForByte) {
    std::string out = capture_stdout([] { version(); });
    ASSERT_EQ(out.back(), '\n');
    auto lines = split_lines(out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "           Version  12.2023 (Tolvessa source)        ");
    EXPECT_EQ(lines[1], "            Tested and compiled - Dec 2023           ");
    EXPECT_EQ(lines[0].size(), 53u);
    EXPECT_EQ(lines[1].size(), 53u);
    // The build line: same width, centred, naming the compiler.
    const std::string& b = lines[2];
    EXPECT_EQ(b.size(), 53u);
    EXPECT_EQ(b.find("Built with "), b.find_first_not_of(' '));
    size_t left = b.find_first_not_of(' ');
    size_t right = b.size() - 1 - b.find_last_not_of(' ');
    EXPECT_TRUE(left == right || left == right + 1) << "[" << b << "]";
    EXPECT_EQ(lines[3], " ");
    // Both names print the same block, and it carries no program name.
    EXPECT_EQ(capture_stdout([] { version_(); }), out);
    EXPECT_EQ(out.find("korva"), std::string::npos);
}

TEST(Banner, LinesAsGiven) {
    std::string out = capture_stdout([] { banner({" *****", " * T *", " *****"}); });
    EXPECT_EQ(out, " *****\n * T *\n *****\n");
}

const char* kNew = "  ... creating new file ...\n";
const char* kOver = "  ... warning! overwriting previous version ...\n";

TEST(OpenRule, NewFileThenOverwriteLeavesOnlySecondWriter) {
    ScratchDir dir;
    std::string out = capture_stdout([] {
        OutFile f = open_rule("result.dat");
        ASSERT_TRUE(f.is_open());
        f.line("first writer, a rather longer line than the second");
        f.line("and a second line");
    });
    EXPECT_EQ(out, kNew);
    out = capture_stdout([] {
        OutFile f = open_rule("result.dat");
        f.line("second");
    });
    EXPECT_EQ(out, kOver);
    EXPECT_EQ(slurp("result.dat"), "second\n");  // no tail of the old content
}

TEST(OpenRule, MessagePrintedAfterTheOpening) {
    ScratchDir dir;
    std::string out = capture_stdout([] {
        std::printf("before\n");
        OutFile f = open_rule("a.txt");
        std::printf("after\n");
    });
    EXPECT_EQ(out, std::string("before\n") + kNew + "after\n");
}

TEST(OpenRule, NameCutToTenCharactersAndTrailingBlanksDropped) {
    ScratchDir dir;
    std::string out = capture_stdout([] {
        OutFile a = open_rule("ABCG201.PLOT");   // 12 characters
        OutFile b = open_rule("out.x     ");     // blank padded
        EXPECT_EQ(a.name(), "ABCG201.PL");
        EXPECT_EQ(b.name(), "out.x");
    });
    EXPECT_EQ(out, std::string(kNew) + kNew);
    struct stat st;
    EXPECT_EQ(::stat("ABCG201.PL", &st), 0);
    EXPECT_NE(::stat("ABCG201.PLOT", &st), 0);
    EXPECT_EQ(::stat("out.x", &st), 0);
}

TEST(OpenRule, CallerMessages) {
    ScratchDir dir;
    std::string name = "ABCG201.DER";  // full names for writers with their own rule
    std::string out = capture_stdout([&] {
        OutFile f = open_rule_msgs(name, "  ... creating new binary file ...",
                                   "  ... warning! overwriting old binary file ...");
        f.write("\1\2\3", 3);
    });
    EXPECT_EQ(out, "  ... creating new binary file ...\n");
    out = capture_stdout([&] {
        OutFile f = open_rule_msgs(name, "N", "O");
    });
    EXPECT_EQ(out, "O\n");
    EXPECT_EQ(slurp(name), "");
}

TEST(OpenRule, SilentOverwrite) {
    ScratchDir dir;
    { std::FILE* f = std::fopen("plot.dat", "w"); std::fputs("old old old\n", f); std::fclose(f); }
    std::string out = capture_stdout([] {
        OutFile f = open_silent("plot.dat");
        f.line("new");
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(slurp("plot.dat"), "new\n");
}

TEST(OpenRule, UnwritableDirectoryIsAnErrorStop) {
    if (::geteuid() == 0) {
        // root writes anywhere; a missing directory fails the same way
        const auto msg = korva_test::stop_message([] { open_rule("nodir/x.d"); });
        ASSERT_TRUE(msg);
        EXPECT_EQ(msg->rfind(" *** ERROR: CANNOT OPEN OUTPUT FILE \"nodir/x.d\"", 0), 0u) << *msg;
        return;
    }
    ScratchDir dir;
    ::chmod(dir.path().c_str(), 0500);
    EXPECT_TRUE(korva_test::stop_message([] { open_rule("x.dat"); }));
    ::chmod(dir.path().c_str(), 0700);
}

// A named pipe under an output's name would block the run for ever waiting
// for a reader: both openings refuse it at once, naming the file.
TEST(OpenRule, NamedPipeUnderAnOutputNameIsRefusedWithoutBlocking) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo("pipe.dat", 0600), 0);
    for (bool silent : {false, true}) {
        const auto msg = korva_test::stop_message([silent] {
            if (silent)
                open_silent("pipe.dat");
            else
                open_rule("pipe.dat");
        });
        ASSERT_TRUE(msg) << silent;
        EXPECT_EQ(*msg, " *** ERROR: CANNOT OPEN OUTPUT FILE \"pipe.dat\" (not a regular file)") << silent;
    }
}

TEST(OpenRule, MovedFileKeepsWriting) {
    ScratchDir dir;
    capture_stdout([] {
        OutFile a = open_rule("m.txt");
        OutFile b = std::move(a);
        EXPECT_FALSE(a.is_open());
        b.line("x");
        OutFile c;
        c = std::move(b);
        c.line("y");
    });
    EXPECT_EQ(slurp("m.txt"), "x\ny\n");
}

TEST(OutFile, FailedWriteIsReportedOnceAndNeverLoops) {
    struct stat st;
    if (::stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
    std::string out = capture_stdout([&] {
        OutFile f = open_silent("/dev/full");  // every write: no space left
        f.line("first");                       // buffered
        const std::string block(1 << 18, 'x');  // beyond any buffer: flushed here
        f.write(block.data(), block.size());
        EXPECT_TRUE(f.failed());
        f.line("second");  // ignored, no second report
        f.close();
    });
    auto lines = split_lines(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_NE(lines[0].find("/dev/full"), std::string::npos);
}

TEST(OutFile, FailureOfTheFinalFlushIsReportedOnce) {
    struct stat st;
    if (::stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
    std::string out = capture_stdout([&] {
        OutFile f = open_silent("/dev/full");
        f.line("short");  // stays in the buffer until the close
        f.close();
        EXPECT_TRUE(f.failed());
        f.close();
    });
    auto lines = split_lines(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_NE(lines[0].find("/dev/full"), std::string::npos);
}

TEST(OutFile, BufferedStreamFailureFoundAtCloseIsReported) {
    std::FILE* full = std::fopen("/dev/full", "w");
    if (!full) GTEST_SKIP() << "no /dev/full";
    std::string out = capture_stdout([&] {
        OutFile f(full, "late.dat");
        f.line("short");  // stays in the stream's buffer
        EXPECT_FALSE(f.failed());
        f.close();
        EXPECT_TRUE(f.failed());
    });
    EXPECT_NE(out.find("late.dat"), std::string::npos);
}

// A disk under a stream, failing on request: the cookie's write call number
// `fail_at` is refused (no space left) and every later one would succeed.
// It keeps every byte that reached it, and counts those that came after the
// refusal.
struct FailingDisk {
    int fail_at = 0;
    int writes = 0;
    bool refused = false;
    std::string got;
    std::size_t after = 0;

    static ssize_t write(void* c, const char* buf, size_t size) {
        auto& d = *static_cast<FailingDisk*>(c);
        if (++d.writes == d.fail_at) {
            d.refused = true;
            errno = ENOSPC;
            return -1;
        }
        if (d.refused) d.after += size;
        d.got.append(buf, size);
        return static_cast<ssize_t>(size);
    }
    // A stream onto this disk with a buffer of `size` bytes (the disk
    // outlives the stream).
    std::FILE* stream(size_t size) {
        cookie_io_functions_t io{};
        io.write = &FailingDisk::write;
        std::FILE* f = ::fopencookie(this, "w", io);
        buffer.resize(size);
        if (f) std::setvbuf(f, buffer.data(), _IOFBF, size);
        return f;
    }
    std::vector<char> buffer;
};

// Once a write, flush or close fails, the file is failed for the rest of
// the run: no byte more reaches it (neither later writes nor the close's
// flush), it is named once, and opened again it still takes nothing.
struct LostBytesCase {
    const char* what;
    size_t buffer;  // the stream's buffer
    int fail_at;    // the disk's refused write
    std::function<void(OutFile&)> writes;
    const char* text;  // what the writes put; the disk holds less of it
};

class OutFileLostBytes : public ::testing::TestWithParam<LostBytesCase> {};

TEST_P(OutFileLostBytes, NothingReachesTheFileAfterTheFailure) {
    const LostBytesCase& c = GetParam();
    FailingDisk disk, again;
    disk.fail_at = c.fail_at;
    const std::string out = capture_stdout([&] {
        std::FILE* s = disk.stream(c.buffer);
        ASSERT_NE(s, nullptr);
        OutFile f(s, "cut.dat");
        c.writes(f);
        EXPECT_TRUE(f.failed());
        f.line("after the failure");
        f.write_binary("more", 4);
        f.flush();
        f.close();
        EXPECT_TRUE(f.failed());
        // The same file opened again later in the run.
        OutFile g(again.stream(c.buffer), "cut.dat");
        EXPECT_TRUE(g.failed());
        g.line("a later pass");
        g.close();
    });
    EXPECT_TRUE(disk.refused);
    EXPECT_EQ(disk.after, 0u) << disk.got;
    const std::string text = c.text;
    EXPECT_LT(disk.got.size(), text.size());
    EXPECT_EQ(text.substr(0, disk.got.size()), disk.got);
    EXPECT_EQ(again.got, "");
    EXPECT_EQ(split_lines(out),
              std::vector<std::string>{" *** ERROR WRITING FILE cut.dat (No space left on device): ITS CONTENT IS INCOMPLETE"});
    EXPECT_EQ(failed_outputs(), std::vector<std::string>{"cut.dat"});
}

INSTANTIATE_TEST_SUITE_P(
    Failures, OutFileLostBytes,
    ::testing::Values(
        // The second block is refused while a line is written; the next
        // lines would fit and the disk would take them.
        LostBytesCase{"write", 16, 2,
                      [](OutFile& f) {
                          for (const char* l : {"line one", "line two", "line three", "line four"}) f.line(l);
                      },
                      "line one\nline two\nline three\nline four\n"},
        // Binary records, the buffer's block refused while one is written.
        LostBytesCase{"binary", 16, 2,
                      [](OutFile& f) {
                          for (int i = 0; i < 4; ++i) f.write_binary("0123456789", 10);
                      },
                      "0123456789012345678901234567890123456789"},
        // The flush is refused; what follows would be taken.
        LostBytesCase{"flush", 1024, 1,
                      [](OutFile& f) {
                          f.line("held in the buffer");
                          f.flush();
                      },
                      "held in the buffer\n"},
        // The close's flush is refused: nothing is tried again.
        LostBytesCase{"close", 1024, 1,
                      [](OutFile& f) {
                          f.line("held in the buffer");
                          f.close();
                      },
                      "held in the buffer\n"}),
    [](const ::testing::TestParamInfo<LostBytesCase>& p) { return std::string(p.param.what); });

void put_file(const char* name, const char* text) {
    std::FILE* f = std::fopen(name, "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
}

// The frame in a child process with standard output in stdout.txt: what a
// user sees of a run, and its exit status.
int framed_child(const std::function<void()>& body, const StopHandler& on_stop = {}) {
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        const int rc = run_program(body, on_stop);
        std::fflush(stdout);
        ::_exit(rc);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ErrorStop, ThrowsTheStopWithTheMessageForTheWarningFile) {
    try {
        error_stop(" *** ERROR PHASE SHIFT FILE NOT FOUND ***");
        FAIL() << "no stop";
    } catch (const Stop& s) {
        EXPECT_STREQ(s.what(), " *** ERROR PHASE SHIFT FILE NOT FOUND ***");
        EXPECT_TRUE(s.to_warning_file());
    }
    EXPECT_FALSE(Stop("x", false).to_warning_file());
}

TEST(Frame, StopPrintedAfterPendingOutputAndHandlerWithStatusOne) {
    ScratchDir dir;
    std::string seen;
    const int rc = framed_child(
        [] {
            std::printf("pending output\n");  // printed before the message
            OutFile f = open_rule("unflushed");
            f.line("kept");
            error_stop(" !!! ERROR something");
        },
        [](const Stop& s) { std::printf("handler:%s\n", s.what()); });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(slurp("stdout.txt"), std::string("pending output\n") + kNew +
                                       "handler: !!! ERROR something\n !!! ERROR something\n");
    EXPECT_EQ(slurp("unflushed"), "kept\n");
}

TEST(Frame, NormalEndsHaveStatusZero) {
    ScratchDir dir;
    EXPECT_EQ(framed_child([] {}), 0);
    EXPECT_EQ(framed_child([] { normal_stop(); }), 0);
    EXPECT_EQ(slurp("stdout.txt"), "");
    // A stop thrown by the handler does not hide the run's own message.
    EXPECT_EQ(framed_child([] { error_stop("first"); }, [](const Stop&) { error_stop("second"); }), 1);
    EXPECT_EQ(slurp("stdout.txt"), "first\n");
}

// A file that stays open in long-lived state (never closed by the program)
// is complete at the end of the run, and its failure decides the status.
TEST(Frame, FilesKeptOpenAreFlushedBeforeTheStatus) {
    ScratchDir dir;
    static OutFile kept;  // outlives the frame, as run-long state does
    EXPECT_EQ(framed_child([] {
                  kept = open_silent("kept.dat");
                  kept.line("complete");
              }),
              0);
    EXPECT_EQ(slurp("kept.dat"), "complete\n");
}

// A write that fails: the run goes on to its end, the
// report names the file twice (when it fails and at the end), status 1.
TEST(Frame, FailedWriteEndsTheRunWithStatusOneNamingTheFile) {
    struct stat st;
    if (::stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
    ScratchDir dir;
    ASSERT_EQ(::symlink("/dev/full", "sig.DER"), 0);
    const int rc = framed_child([] {
        OutFile f = open_rule("sig.DER");
        f.line("record");
        f.close();
        std::printf("after the failure\n");
        OutFile g = open_rule("good.dat");
        g.line("fine");
    });
    EXPECT_EQ(rc, 1);
    const std::string out = slurp("stdout.txt");
    EXPECT_EQ(korva_test::missing_in_order(out, {" *** ERROR WRITING FILE sig.DER", "after the failure",
                                                 " *** ERROR: THE RUN COULD NOT WRITE THIS FILE COMPLETELY: sig.DER"}),
              "")
        << out;
    EXPECT_EQ(slurp("good.dat"), "fine\n");
    // Failed while the file stays open in run-long state: found by the
    // frame's flush at the end.
    static OutFile open_at_end;
    EXPECT_EQ(framed_child([] {
                  open_at_end = open_silent("sig.DER");
                  open_at_end.line("buffered");
              }),
              1);
    EXPECT_NE(slurp("stdout.txt").find("COMPLETELY: sig.DER"), std::string::npos);
}

// Whatever ends the run (its end, normal_stop, a stop, an internal error),
// its last lines name every file it could not write completely, one a line
// (names may hold blanks: joined by blanks they could not be told apart),
// after the stop's line; a file failed twice is named once, a file that
// fails at the frame's own flush after a stop is named too.  Status 1.
OutFile kept_to_the_end;  // open in run-long state when the run ends

struct EndCase {
    const char* what;
    std::function<void()> end;
    std::vector<std::string> tail;  // the last lines of the report
};

const std::string kCutReg = " *** ERROR: THE RUN COULD NOT WRITE THIS FILE COMPLETELY: cu .reg";
const std::string kCutTop = " *** ERROR: THE RUN COULD NOT WRITE THIS FILE COMPLETELY: cu .top";

class FailedFilesAtTheEnd : public ::testing::TestWithParam<EndCase> {};

// Full disks, each refusing its first write: one for each file of the run.
FailingDisk full_disks[4];

OutFile on_full_disk(int k, const char* name) {
    full_disks[k].fail_at = 1;
    return OutFile(full_disks[k].stream(1024), name);
}

TEST_P(FailedFilesAtTheEnd, ListedOneALineAtTheEndOfTheReport) {
    const EndCase& c = GetParam();
    ScratchDir dir;
    const int rc = framed_child([&] {
        // "cu .reg" is made again after its failure: it takes nothing.
        int k = 0;
        for (const char* name : {"cu .reg", "cu .top", "cu .reg"}) {
            OutFile f = on_full_disk(k++, name);
            f.line("a picture");
        }
        std::printf("after the failures\n");
        c.end();
    });
    EXPECT_EQ(rc, 1);
    const std::string out = slurp("stdout.txt");
    const std::vector<std::string> lines = split_lines(out);
    ASSERT_GE(lines.size(), c.tail.size()) << out;
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(c.tail.size()), lines.end()), c.tail)
        << out;
    EXPECT_EQ(korva_test::count_of(out, "COMPLETELY: cu .reg\n"), 1) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FailedFilesAtTheEnd,
    ::testing::Values(
        EndCase{"end", [] {}, {"after the failures", kCutReg, kCutTop}},
        EndCase{"normal_stop", [] { normal_stop(); }, {"after the failures", kCutReg, kCutTop}},
        // A program that would read a failed file back stops instead.
        EndCase{"stop",
                [] { refuse_failed_output("cu .reg"); },
                {"after the failures", " *** ERROR: THE FILE cu .reg COULD NOT BE WRITTEN COMPLETELY: IT IS NOT READ BACK",
                 kCutReg, kCutTop}},
        EndCase{"internal_error",
                [] { throw std::runtime_error("a fault"); },
                {"after the failures", " *** ERROR: THE RUN STOPPED ON AN INTERNAL ERROR: a fault", kCutReg, kCutTop}},
        // A file kept open fails only at the frame's flush, after the stop.
        EndCase{"stop_then_failure_at_the_end",
                [] {
                    kept_to_the_end = on_full_disk(3, "cu xyz.xan");
                    kept_to_the_end.line("held in the buffer");
                    error_stop(" !!! ERROR: SOMETHING");
                },
                {" !!! ERROR: SOMETHING",
                 " *** ERROR WRITING FILE cu xyz.xan (No space left on device): ITS CONTENT IS INCOMPLETE", kCutReg,
                 kCutTop, " *** ERROR: THE RUN COULD NOT WRITE THIS FILE COMPLETELY: cu xyz.xan"}}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.what); });

// Starting a child (a gnuplot window) writes out every output first, each
// through its own file: a flush that fails there fails that file at once,
// named with the reason of that very flush, whatever errno holds later.  A
// file opened to replace an older one and not written yet keeps the older
// content until its first write; the complete files are on disk for the
// child, whether it could be started or not.
struct ChildStart {
    const char* what;
    std::vector<std::string> argv;
};

class FlushBeforeAChild : public ::testing::TestWithParam<ChildStart> {};

TEST_P(FlushBeforeAChild, AFailedFlushIsNamedThereWithItsOwnReason) {
    struct stat st;
    if (::stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
    const ChildStart& c = GetParam();
    ScratchDir dir;
    ASSERT_EQ(::symlink("/dev/full", "pab.gnu"), 0);
    put_file("old.dat", "an earlier result\n");
    const int rc = framed_child([&] {
        OutFile data = open_silent("data.dat");
        data.line("1 2");
        OutFile script = open_silent("pab.gnu");  // on a full disk; small, so still in its buffer
        script.line("set term epslatex");
        OutFile old = open_rule("old.dat");
        std::printf("before the start\n");
        PipeChild child;
        const bool started = child.start(c.argv);
        std::printf("at the start: pab.gnu %s, data.dat holds [%s], old.dat holds [%s]\n",
                    script.failed() ? "failed" : "not failed", slurp("data.dat").c_str(), slurp("old.dat").c_str());
        if (started) child.close(true);
        errno = ENOENT;  // whatever a later call leaves there
        script.line("plot 'data.dat'");
        old.line("a new result");
    });
    EXPECT_EQ(rc, 1);
    const std::string out = slurp("stdout.txt");
    EXPECT_EQ(korva_test::missing_in_order(
                  out, {"before the start\n",
                        " *** ERROR WRITING FILE pab.gnu (No space left on device): ITS CONTENT IS INCOMPLETE\n",
                        "at the start: pab.gnu failed, data.dat holds [1 2\n], old.dat holds [an earlier result\n]\n",
                        " *** ERROR: THE RUN COULD NOT WRITE THIS FILE COMPLETELY: pab.gnu\n"}),
              "")
        << out;
    EXPECT_EQ(korva_test::count_of(out, "ERROR WRITING FILE"), 1) << out;
    EXPECT_EQ(slurp("old.dat"), "a new result\n");
}

INSTANTIATE_TEST_SUITE_P(Children, FlushBeforeAChild,
                         ::testing::Values(ChildStart{"started", {"cat"}},
                                           ChildStart{"not_found", {"korva-no-such-program"}}),
                         [](const ::testing::TestParamInfo<ChildStart>& p) { return std::string(p.param.what); });

// An exception that is not the project's stop (a malformed layout put
// together at run time, memory that could not be had) ends the run like a
// stop: the handler sees it, the report ends with its message, the files
// are complete, status 1 (not an abort).
TEST(Frame, OtherExceptionsEndTheRunAsAStopWithTheOutputsFlushed) {
    ScratchDir dir;
    static OutFile kept;
    struct Case {
        std::function<void()> fault;
        std::string message;
    };
    const std::string layout = "(1X,F8.3";  // put together while running
    const Case cases[] = {
        {[&] { korva::format(runtime_layout(layout), {1.0}); },
         " *** ERROR: THE RUN STOPPED ON AN INTERNAL ERROR: bad format layout \"(1X,F8.3\": unbalanced parentheses"},
        {[] { throw std::bad_alloc(); }, " *** ERROR: THE RUN RAN OUT OF MEMORY (std::bad_alloc)"},
    };
    for (const Case& c : cases) {
        const int rc = framed_child(
            [&] {
                std::printf("before\n");
                kept = open_silent("kept.dat");
                kept.line("written before the fault");
                c.fault();
            },
            [](const Stop& s) { kept.line(std::string("handler:") + s.what()); });
        EXPECT_EQ(rc, 1) << c.message;
        EXPECT_EQ(slurp("stdout.txt"), "before\n" + c.message + "\n");
        EXPECT_EQ(slurp("kept.dat"), "written before the fault\nhandler:" + c.message + "\n");
    }
}

// The report is written like a file: standard output that cannot take it
// (a full disk) makes the run fail, and what the frame has to say goes to
// standard error instead.
TEST(Frame, ReportThatCannotBeWrittenEndsTheRunWithStatusOne) {
    struct stat st;
    if (::stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
    ScratchDir dir;
    auto on_full = [](const std::function<void()>& body) {
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int full = ::open("/dev/full", O_WRONLY);
            const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(full, 1);
            ::dup2(err, 2);
            const int rc = run_program(body);
            ::_exit(rc);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const std::string lost =
        " *** ERROR WRITING THE REPORT ON STANDARD OUTPUT (No space left on device): IT IS INCOMPLETE\n";
    // A run that went well but for its report.
    EXPECT_EQ(on_full([] { print_line(" a report line"); }), 1);
    EXPECT_EQ(slurp("stderr.txt"), lost);
    // A report longer than the stream's buffer fails while the run goes on.
    EXPECT_EQ(on_full([] {
                  for (int i = 0; i < 10000; ++i) print_line(" a report line");
                  OutFile f = open_silent("after.dat");
                  f.line("still written");
              }),
              1);
    EXPECT_EQ(slurp("after.dat"), "still written\n");
    const std::string err = slurp("stderr.txt");
    EXPECT_EQ(err.find(" *** ERROR WRITING THE REPORT ON STANDARD OUTPUT"), 0u) << err;
    // A stop: its message reaches the user on standard error.
    EXPECT_EQ(on_full([] {
                  print_line(" a report line");
                  error_stop(" !!! ERROR: SOMETHING");
              }),
              1);
    EXPECT_EQ(slurp("stderr.txt"), " !!! ERROR: SOMETHING\n" + lost);
    // A child started after report lines: the report is written out before
    // the start, and the reason is that flush's own.
    EXPECT_EQ(on_full([] {
                  print_line(" a report line");
                  PipeChild child;
                  if (child.start({"true"})) child.close(true);
                  errno = ENOENT;  // whatever a later call leaves there
              }),
              1);
    EXPECT_EQ(slurp("stderr.txt"), lost);
    // Nothing written: nothing lost.
    EXPECT_EQ(on_full([] {}), 0);
    EXPECT_EQ(slurp("stderr.txt"), "");
}

// No input is ever opened for writing, whatever name reaches it.
TEST(OpenRule, InputsOfTheRunAreNeverOverwritten) {
    ScratchDir dir;
    put_file("data.dat", "measured\n");
    ASSERT_EQ(::link("data.dat", "hard.out"), 0);
    ASSERT_EQ(::symlink("data.dat", "soft.out"), 0);
    forget_files();
    InFile in;
    ASSERT_TRUE(in.open("data.dat"));
    struct Case {
        const char* name;
        bool silent;
    } cases[] = {{"data.dat", false}, {"./data.dat", true}, {"hard.out", false}, {"soft.out", true}};
    for (const Case& c : cases) {
        const auto msg = korva_test::stop_message([&] {
            if (c.silent) open_silent(c.name);
            else open_rule(c.name);
        });
        ASSERT_TRUE(msg) << c.name;
        const std::string other = std::string(c.name) == "data.dat" ? "" : " data.dat";
        EXPECT_EQ(*msg, std::string(" !!! ERROR: THE OUTPUT FILE ") + c.name + " IS THE INPUT FILE" + other +
                            " READ BY THIS RUN: IT IS NOT OVERWRITTEN");
    }
    EXPECT_EQ(slurp("data.dat"), "measured\n");
    // Registered from a deck card before it is read, under its own role.
    put_file("later.der", "signal\n");
    register_input("later.der", "SIGNAL FILE");
    EXPECT_EQ(korva_test::stop_message([] { open_rule("later.der"); }),
              " !!! ERROR: THE OUTPUT FILE later.der IS THE SIGNAL FILE READ BY THIS RUN: IT IS NOT OVERWRITTEN");
    // An output opened before the deck names the same file as an input:
    // its old content stays until the first write, which is refused.
    put_file("tail.dat", "tail\n");
    {
        OutFile early;
        capture_stdout([&] { early = open_rule("tail.dat"); });
        EXPECT_EQ(slurp("tail.dat"), "tail\n");
        ASSERT_TRUE(in.open("tail.dat"));
        EXPECT_EQ(korva_test::stop_message([&] { early.line("new"); }),
                  " !!! ERROR: THE OUTPUT FILE tail.dat IS THE INPUT FILE READ BY THIS RUN: IT IS NOT OVERWRITTEN");
    }
    EXPECT_EQ(slurp("tail.dat"), "tail\n");
    // An output opened and closed without a write is left empty, as before.
    put_file("h.dat", "old\n");
    {
        OutFile empty;
        capture_stdout([&] { empty = open_silent("h.dat"); });
    }
    // A file the run wrote and reads back stays its own output.
    capture_stdout([] { open_rule("own.ato").line("x"); });
    ASSERT_TRUE(in.open("own.ato"));
    EXPECT_FALSE(korva_test::stop_message([] { capture_stdout([] { open_rule("own.ato"); }); }));
    EXPECT_EQ(slurp("h.dat"), "");
    // A name that is not an input, and an input that went away.
    EXPECT_FALSE(korva_test::stop_message([] { open_silent("other.dat"); }));
    in.close();
    ASSERT_EQ(::unlink("later.der"), 0);
    EXPECT_FALSE(korva_test::stop_message([] { open_silent("later.der"); }));
    forget_files();
}

// The deck redirected from a file is an input like any other: an output
// named like it (or linked to it) stops the run and leaves it intact; a
// deck that is not a regular file (a pipe, /dev/null) registers nothing.
TEST(Frame, DeckOnStandardInputIsNeverOverwritten) {
    ScratchDir dir;
    put_file("deck", "1 2 3\n");
    ASSERT_EQ(::link("deck", "deck.lnk"), 0);
    const auto with_stdin = [](const char* from, const std::function<void()>& body) {
        const int saved = ::dup(0);
        const int fd = ::open(from, O_RDONLY);
        ::dup2(fd, 0);
        ::close(fd);
        const int rc = framed_child(body);
        ::dup2(saved, 0);
        ::close(saved);
        return rc;
    };
    for (const char* out : {"deck", "./deck", "deck.lnk"}) {
        EXPECT_EQ(with_stdin("deck", [out] { open_rule(out).line("result"); }), 1) << out;
        EXPECT_EQ(slurp("stdout.txt"), std::string(" !!! ERROR: THE OUTPUT FILE ") + out +
                                           " IS THE DECK READ ON STANDARD INPUT: IT IS NOT OVERWRITTEN\n");
        EXPECT_EQ(slurp("deck"), "1 2 3\n");
    }
    EXPECT_EQ(with_stdin("/dev/null", [] { open_silent("deck").line("result"); }), 0);
    EXPECT_EQ(slurp("deck"), "result\n");
}

// The safety net: a number the formatter wrote as NaN or Infinity never
// reaches a file or the report.
TEST(OutFile, NonFiniteNumberStopsTheRunNamingFileAndQuantity) {
    ScratchDir dir;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    OutFile f = open_silent("chi.dat");
    f.line(korva::format("(2F10.4)", {1.5, 2.5}));
    const auto m1 = korva_test::stop_message([&] {
        Quantity q("chi(k) of peak 3");
        f.line(korva::format("(2F10.4)", {1.5, nan}));
    });
    ASSERT_TRUE(m1);
    EXPECT_EQ(*m1, " !!! ERROR: A NON-FINITE NUMBER WOULD BE WRITTEN TO FILE chi.dat: NaN in field F10.4, "
                   "value 2 of the layout (2F10.4) (chi(k) of peak 3)");
    f.line("after the refusal");  // nothing more goes into a refused file
    f.close();
    EXPECT_EQ(slurp("chi.dat"), "    1.5000    2.5000\n");
    // Every editing path, and the report.
    for (const std::string& text : {korva::listed({-inf}), korva::fmt_e(inf, 12, 4), korva::fmt_g(nan, 14, 6),
                                    korva::fmt_es(-inf, 15, 7), korva::listed({1.0f, std::nanf("")})}) {
        OutFile g = open_silent("g.dat");
        EXPECT_TRUE(korva_test::stop_message([&] { g.line(text); })) << text;
        EXPECT_TRUE(korva_test::stop_message([&] { print_line(text); })) << text;
    }
    // Text that only looks like such a number passes; finite values pass.
    OutFile h = open_silent("h.dat");
    EXPECT_FALSE(korva_test::stop_message([&] {
        h.line(" Infinite NaNs Info 1.0E+10 NaN_x");
        h.line(korva::listed({1e30, -3.0f}));
    }));
    // A binary record is not text.
    EXPECT_FALSE(korva_test::stop_message([&] { h.write_binary(" NaN ", 5); }));
}

// The net names the field it refuses: on several threads each text is
// described by its own field, whichever thread formatted a non-finite
// number last, and no description falls back to a bare width.
TEST(OutFile, NonFiniteFieldIsNamedPerThreadAndByItsOwnText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Side {
        std::string text, refusal;
    } a, b;
    std::latch a_formatted(1), b_formatted(1);
    // a formats first, b last; then each asks about its own text.
    std::thread ta([&] {
        {
            Quantity q("the amplitude of peak 1");
            a.text = korva::format("(1X,E14.7,F8.3)", {nan, 1.0});
        }
        a_formatted.count_down();
        b_formatted.wait();
        a.refusal = nonfinite_in(a.text);
    });
    std::thread tb([&] {
        a_formatted.wait();
        {
            Quantity q("the phase of peak 2");
            b.text = korva::format("(3F8.3)", {1.0, 2.0, -inf});
        }
        b_formatted.count_down();
        b.refusal = nonfinite_in(b.text);
    });
    ta.join();
    tb.join();
    EXPECT_EQ(a.refusal, "NaN in field E14.7, value 1 of the layout (1X,E14.7,F8.3) (the amplitude of peak 1)");
    EXPECT_EQ(b.refusal, "-Infinity in field F8.3, value 3 of the layout (3F8.3) (the phase of peak 2)");
    // Written by another thread than the one that formatted it (lines
    // gathered on workers, written in order by the main thread).
    EXPECT_EQ(nonfinite_in(" head\n" + a.text + "\n"), a.refusal);
    // Two refused fields in one text: the first is named.
    EXPECT_EQ(nonfinite_in(b.text + a.text), b.refusal);

    // Every editing path names its descriptor or its list-directed kind;
    // none a width (list-directed fields and F0.d have none).
    struct Case {
        std::string text, named;
    };
    const Case cases[] = {
        {korva::listed({1, 2.5, nan}), "NaN in a list-directed REAL(8) field, value 3 of the line"},
        {korva::listed({std::nanf("")}), "NaN in a list-directed REAL(4) field, value 1 of the line"},
        {korva::listed_real(-inf), "-Infinity in a list-directed REAL(8) field"},
        {korva::fmt_e(inf, 12, 4), "Infinity in field E12.4"},
        {korva::fmt_f(nan, 0, 3), "NaN in field F0.3"},
        {korva::fmt_g(nan, 14, 6), "NaN in field G14.6"},
        {korva::fmt_es(-inf, 15, 7), "-Infinity in field ES15.7"},
        {korva::format("(1P,2E12.4E3)", {1.0, nan}), "NaN in field E12.4E3, value 2 of the layout (1P,2E12.4E3)"},
    };
    for (const Case& c : cases) {
        const std::string what = nonfinite_in(c.text);
        EXPECT_EQ(what, c.named) << c.text;
        const auto stop = korva_test::stop_message([&] { print_line(c.text); });
        ASSERT_TRUE(stop) << c.text;
        EXPECT_EQ(*stop, " !!! ERROR: A NON-FINITE NUMBER WOULD BE WRITTEN ON STANDARD OUTPUT: " + c.named);
        EXPECT_EQ(stop->find("width"), std::string::npos) << *stop;
    }
    // On a thread of its own, a text no formatted field reaches (the lone
    // fields of the cases above say nothing about it): named by its place.
    std::thread([] {
        EXPECT_EQ(nonfinite_in("  1.0 NaN"), "NaN at column 7 of the text");
        EXPECT_EQ(nonfinite_in("x\n  -Infinity 2\n"), "-Infinity at column 3 of line 2 of the text");
    }).join();
}

TEST(CommonString, Rule) {
    const char* good[] = {"abc", "A1_", "+ab", "x-y", "_-+", "123", "Cu1"};
    const char* bad[] = {"-ab", "ab", "abcd", "", "a b", "../", "a/b", "a.b",
                         "`ls", "a;b", "ab'", "a\"b", "\xc3\xa9x"};
    for (const char* s : good) EXPECT_TRUE(valid_common_string(s)) << s;
    for (const char* s : bad) EXPECT_FALSE(valid_common_string(s)) << s;
}

TEST(GnuplotQuote, SingleQuotesDoubled) {
    EXPECT_EQ(gp_quote("abc.dat"), "'abc.dat'");
    EXPECT_EQ(gp_quote("it's"), "'it''s'");
    EXPECT_EQ(gp_quote("`rm x`"), "'`rm x`'");
    EXPECT_EQ(gp_quote(""), "''");
}

}  // namespace

// What is under an output's name decides, once, for every way an output is
// opened: a name that can never become a result file is refused, naming the
// file and the reason, and nothing is created or changed under it.
TEST(CheckOutput, NamesThatCannotBecomeAFileAreRefusedByEveryOpening) {
    ScratchDir dir;
    std::filesystem::create_directory("folder");
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    std::filesystem::create_symlink("missing/x.dat", "dangling");
    std::filesystem::create_symlink("folder", "to_folder");
    std::filesystem::create_symlink("dangling", "chain");
    std::filesystem::create_symlink("later.dat", "to_later");  // points into this folder: fine
    { std::ofstream("old.dat") << "old\n"; }
    struct Case {
        const char* name;
        const char* reason;  // nullptr: accepted
    };
    const Case cases[] = {
        {"folder", "Is a directory"},
        {"to_folder", "Is a directory"},
        {"pipe", "not a regular file"},
        {"dangling", "No such file or directory"},
        {"chain", "No such file or directory"},
        {"missing/y.dat", "No such file or directory"},
        {"old.dat/y.dat", "Not a directory"},
        {"new.dat", nullptr},
        {"old.dat", nullptr},
        {"to_later", nullptr},
        {"/dev/null", nullptr},
    };
    using Opening = std::function<void(const std::string&)>;
    const std::vector<std::pair<const char*, Opening>> openings = {
        {"check", [](const std::string& n) { check_output(n); }},
        {"announce", [](const std::string& n) { announce_output(n); }},
        {"rule", [](const std::string& n) { open_rule_msgs(n, "new", "over"); }},
        {"silent", [](const std::string& n) { open_silent(n); }},
        {"append", [](const std::string& n) { open_appending(n); }},
    };
    for (const auto& [how, open] : openings)
        for (const Case& c : cases) {
            std::optional<std::string> msg;
            capture_stdout([&] { msg = korva_test::stop_message([&] { open(c.name); }); });
            if (!c.reason) {
                EXPECT_FALSE(msg) << how << " " << c.name << ": " << *msg;
                continue;
            }
            ASSERT_TRUE(msg) << how << " " << c.name;
            EXPECT_EQ(*msg, std::string(" *** ERROR: CANNOT OPEN OUTPUT FILE \"") + c.name + "\" (" + c.reason + ")")
                << how;
        }
    // Nothing was made where a name was refused.
    EXPECT_FALSE(std::filesystem::exists("missing"));
    EXPECT_TRUE(std::filesystem::is_empty("folder"));
    EXPECT_EQ(slurp("old.dat"), "");  // opened by the accepted openings
}

// The announcement says what the open rule will find, after the same
// checks: nothing is printed for a name that is refused.
TEST(CheckOutput, AnnouncementFollowsWhatIsUnderTheName) {
    ScratchDir dir;
    { std::ofstream("old.dat") << "old\n"; }
    std::filesystem::create_directory("folder");
    EXPECT_EQ(capture_stdout([] { EXPECT_FALSE(announce_output("new.dat")); }),
              std::string(kCreatingNewFile) + "\n");
    EXPECT_EQ(capture_stdout([] { EXPECT_TRUE(announce_output("old.dat")); }),
              std::string(kOverwritingPrevious) + "\n");
    EXPECT_EQ(capture_stdout([] { EXPECT_TRUE(korva_test::stop_message([] { announce_output("folder"); })); }), "");
    EXPECT_FALSE(std::filesystem::exists("new.dat"));
    EXPECT_EQ(slurp("old.dat"), "old\n");
}

// A file continued by a later part of the run keeps what it holds; a name
// that has become a pipe since is refused at once instead of blocking.
TEST(CheckOutput, AppendingContinuesTheFileAndNeverBlocksOnAPipe) {
    ScratchDir dir;
    capture_stdout([] {
        { OutFile f = open_rule("run.dat"); f.line("first"); }
        { OutFile f = open_appending("run.dat"); f.line("second"); }
    });
    EXPECT_EQ(slurp("run.dat"), "first\nsecond\n");
    std::filesystem::remove("run.dat");
    ASSERT_EQ(::mkfifo("run.dat", 0600), 0);
    const auto msg = korva_test::stop_message([] { open_appending("run.dat"); });
    ASSERT_TRUE(msg);
    EXPECT_EQ(*msg, " *** ERROR: CANNOT OPEN OUTPUT FILE \"run.dat\" (not a regular file)");
}

// A run started with a standard descriptor closed: no file it opens may take
// that number.  A closed standard output (the report) refuses the run before
// anything is written; closed standard input or error are held by /dev/null
// and the run goes on, its files holding only their own text.
TEST(Frame, ClosedStandardDescriptorsNeverBecomeAFileOfTheRun) {
    ScratchDir dir;
    auto run_closed = [](int fd, const char* file) {
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, 2);
            ::dup2(out, 1);
            ::close(err);
            ::close(out);
            ::close(fd);
            const int rc = run_program([file] {
                OutFile f = open_rule(file);
                if (::fileno(f.get()) <= 2) error_stop(" a result file took a standard descriptor");
                f.line("result");
                print_line(" a report line");
            });
            ::_exit(rc);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run_closed(1, "out1.dat"), 1);
    EXPECT_FALSE(std::filesystem::exists("out1.dat"));
    EXPECT_EQ(slurp("stderr.txt"),
              " *** ERROR: STANDARD OUTPUT IS CLOSED (Bad file descriptor): THE REPORT CANNOT BE WRITTEN, "
              "SO THE RUN DOES NOTHING\n");
    EXPECT_EQ(run_closed(0, "out0.dat"), 0);
    EXPECT_EQ(slurp("out0.dat"), "result\n");
    EXPECT_EQ(run_closed(2, "out2.dat"), 0);
    EXPECT_EQ(slurp("out2.dat"), "result\n");
    EXPECT_NE(slurp("stdout.txt").find(" a report line\n"), std::string::npos);
}
