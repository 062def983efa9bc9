// The program frame: version block, open rule, error stop, name checks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "common/testing/korva_test.h"
#include "common/frame.h"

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

TEST(OpenRuleDeathTest, UnwritableDirectoryIsAnErrorStop) {
    if (::geteuid() == 0) {
        // root writes anywhere; a missing directory fails the same way
        EXPECT_EXIT({ open_rule("nodir/x.d"); }, ::testing::ExitedWithCode(1),
                    "");
        return;
    }
    ScratchDir dir;
    ::chmod(dir.path().c_str(), 0500);
    EXPECT_EXIT({ open_rule("x.dat"); }, ::testing::ExitedWithCode(1), "");
    ::chmod(dir.path().c_str(), 0700);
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

TEST(ErrorStopDeathTest, MessageAndExitStatusOne) {
    EXPECT_EXIT(
        {
            std::printf("pending output ");  // flushed before the exit
            error_stop(" *** ERROR PHASE SHIFT FILE NOT FOUND ***");
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(ErrorStop, PrintsTheMessageLineAndFlushesFiles) {
    ScratchDir dir;
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        OutFile f = open_rule("unflushed");
        f.line("kept");
        before_error_stop = [](std::string_view m) {
            std::printf("hook:%.*s\n", static_cast<int>(m.size()), m.data());
        };
        error_stop(" !!! ERROR something");
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(slurp("stdout.txt"),
              std::string(kNew) + "hook: !!! ERROR something\n !!! ERROR something\n");
    EXPECT_EQ(slurp("unflushed"), "kept\n");
}

TEST(NormalStopDeathTest, ExitStatusZero) {
    EXPECT_EXIT(normal_stop(), ::testing::ExitedWithCode(0), "");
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
