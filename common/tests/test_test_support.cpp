// The shared test support itself: what the stdout capture holds and what it
// leaves behind, the scratch directory's lifetime, the line and number
// readers, the PATH search and the stand-in program every program's tests
// rely on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/sys.h"
#include "common/testing/korva_test.h"
#include "common/testing/stand_in.h"

namespace fs = std::filesystem;
using korva_test::capture_stdout;

namespace {

// The names of the capture files in the scratch folder now.
std::vector<std::string> capture_files() {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(korva_test::scratch_root()))
        if (e.path().filename().string().rfind("korva_cap", 0) == 0) v.push_back(e.path().filename().string());
    return v;
}

TEST(StdoutCapture, HoldsStdioIostreamAndRawWritesInOrder) {
    const std::string out = capture_stdout([] {
        std::printf("one\n");
        std::cout << "two" << std::endl;
        std::fputs("three ", stdout);  // still buffered when the code returns
        const char raw[] = "four\n";
        ASSERT_EQ(::write(1, raw, sizeof raw - 1), static_cast<ssize_t>(sizeof raw - 1));
        std::cout << "five";
    });
    // The raw write overtakes the buffered stdio text, as on a terminal.
    EXPECT_EQ(out, "one\ntwo\nfour\nthree five");
}

TEST(StdoutCapture, NestsAndRestoresStandardOutput) {
    std::string inner;
    const std::string outer = capture_stdout([&] {
        std::printf("a\n");
        inner = capture_stdout([] { std::printf("b\n"); });
        std::printf("c\n");
    });
    EXPECT_EQ(inner, "b\n");
    EXPECT_EQ(outer, "a\nc\n");
    // Standard output is back where it was: a further capture sees only its own text.
    EXPECT_EQ(capture_stdout([] { std::printf("d"); }), "d");
}

TEST(StdoutCapture, ThrowingCodeLeavesStandardOutputRestored) {
    struct stat before{}, after{};
    ASSERT_EQ(::fstat(1, &before), 0);
    EXPECT_THROW(capture_stdout([] {
                     std::printf("lost\n");
                     throw std::runtime_error("x");
                 }),
                 std::runtime_error);
    ASSERT_EQ(::fstat(1, &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_dev, after.st_dev);
    EXPECT_EQ(capture_stdout([] { std::printf("next"); }), "next");
}

// A death test ends the process inside the capture: no file may stay in the
// scratch folder.
// The scratch folder is a private one (TMPDIR), so capture files that
// other test processes make at the same moment cannot count.
TEST(StdoutCaptureDeath, ProcessEndingInsideLeavesNoFile) {
    std::vector<char> tpl = korva_test::scratch_template("korva_priv");
    ASSERT_NE(::mkdtemp(tpl.data()), nullptr);
    const std::string priv(tpl.data());
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", priv.c_str(), 1);
    EXPECT_EXIT(capture_stdout([] {
                    std::printf("bye\n");
                    std::exit(3);
                }),
                ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(capture_files(), std::vector<std::string>{});
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    fs::remove_all(priv);
}

// Only standard output is flushed: a file the code keeps open holds what
// was flushed into it, and all of it once it is closed.
TEST(StdoutCapture, LeavesOtherOpenFilesAsBuffered) {
    korva_test::ScratchDir dir;
    std::FILE* kept = std::fopen("kept.txt", "w");
    ASSERT_NE(kept, nullptr);
    std::setvbuf(kept, nullptr, _IOFBF, 4096);
    capture_stdout([&] { std::fputs("line\n", kept); });
    EXPECT_EQ(korva_test::slurp("kept.txt"), "");
    std::fclose(kept);
    EXPECT_EQ(korva_test::slurp("kept.txt"), "line\n");
}

TEST(ScratchDir, WorksInAFreshDirectoryAndRemovesIt) {
    const fs::path start = fs::current_path();
    std::string where;
    {
        korva_test::ScratchDir dir;
        where = dir.path();
        EXPECT_EQ(fs::current_path(), fs::path(where));
        EXPECT_TRUE(fs::is_empty(where));
        std::ofstream("a.txt") << "x";
        fs::create_directory("sub");
        std::ofstream("sub/b.txt") << "y";
    }
    EXPECT_EQ(fs::current_path(), start);
    EXPECT_FALSE(fs::exists(where));
}

// Sets TMPDIR for the lifetime of the object and puts back what was there.
class TmpdirSet {
public:
    explicit TmpdirSet(const std::string& value) {
        if (const char* v = std::getenv("TMPDIR")) saved_ = v;
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~TmpdirSet() {
        if (saved_) ::setenv("TMPDIR", saved_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    TmpdirSet(const TmpdirSet&) = delete;
    TmpdirSet& operator=(const TmpdirSet&) = delete;
private:
    std::optional<std::string> saved_;
};

// Scratch folders and the capture file go under the system's temporary
// folder, so a machine whose TMPDIR is elsewhere keeps /tmp clean.
TEST(ScratchDir, FollowsTheSystemTemporaryFolder) {
    korva_test::TempDir outer;
    const TmpdirSet set(outer.path());
    EXPECT_EQ(fs::canonical(korva_test::scratch_root()), fs::canonical(outer.path()));
    {
        korva_test::ScratchDir dir;
        EXPECT_EQ(fs::canonical(fs::path(dir.path()).parent_path()), fs::canonical(outer.path()));
        EXPECT_EQ(fs::path(dir.path()).filename().string().rfind("korva_test", 0), 0u) << dir.path();
    }
    bool seen_during = false;
    const std::string out = capture_stdout([&] {
        std::printf("x");
        for (const auto& e : fs::directory_iterator(outer.path())) seen_during = seen_during || e.exists();
    });
    EXPECT_EQ(out, "x");
    EXPECT_FALSE(seen_during) << "the capture file is unlinked at once";
    EXPECT_TRUE(fs::is_empty(outer.path()));
}

// A TMPDIR that names no directory falls back on /tmp instead of failing.
TEST(ScratchDir, FallsBackOnTmpWhenTmpdirIsNoDirectory) {
    const TmpdirSet set("/nonexistent/korva-no-such-folder");
    EXPECT_EQ(korva_test::scratch_root(), fs::path("/tmp"));
    korva_test::ScratchDir dir;
    EXPECT_EQ(fs::path(dir.path()).parent_path(), fs::path("/tmp"));
}

TEST(TextReaders, LinesAndNumberRows) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\n\nb\n\n", {"a", "", "b", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(korva_test::lines_of(c.text), c.lines) << c.text;
    const auto rows = korva_test::number_rows("# k chi\n 1.5 2e-3 x 7\n\n  -3 4.25\nlabel 5\n9\n");
    const std::vector<std::vector<double>> want = {{1.5, 2e-3}, {-3, 4.25}, {9}};
    EXPECT_EQ(rows, want);
    EXPECT_EQ(korva_test::count_of("abab a", "ab"), 2);
    EXPECT_EQ(korva_test::count_of("aaa", "aa"), 2);
}

TEST(TextReaders, EntriesInOrder) {
    using korva_test::Match;
    const std::string text = " TITLE\n a = 1\n b = 2\n a = 3\n end\n";
    struct Case {
        std::vector<std::string> wanted;
        std::size_t from;
        Match match;
        const char* missing;
    };
    const Case cases[] = {
        {{" TITLE", " b = 2", " end"}, 0, Match::whole_line, ""},
        {{" b = 2", " TITLE"}, 0, Match::whole_line, "[ TITLE]\n"},       // out of order
        {{"b = 2", " a = 3"}, 0, Match::part, ""},                         // part of a line
        {{"b = 2", " a = 3"}, 0, Match::whole_line, "[b = 2]\n"},          // not a whole line
        {{" a = ", " a = ", " a = "}, 0, Match::part, "[ a = ]\n"},        // each after the last
        {{" zz", " a = 3", " end"}, 0, Match::whole_line, "[ zz]\n"},      // a miss does not move on
        {{" a = 1"}, 8, Match::whole_line, "[ a = 1]\n"},                  // searched from `from`
        {{" a = 3"}, 8, Match::whole_line, ""},
        {{" end"}, 0, Match::whole_line, ""},                              // last line
    };
    for (const Case& c : cases)
        EXPECT_EQ(korva_test::missing_in_order(text, c.wanted, c.from, c.match), c.missing)
            << c.wanted.front();
    EXPECT_EQ(korva_test::missing_in_order("x\ny", {"y"}, 0, Match::whole_line), "");  // no final newline
}

TEST(OnPath, FindsExecutablesInPathOrder) {
    korva_test::ScratchDir dir;
    for (const char* d : {"one", "two"}) {
        fs::create_directory(d);
        std::ofstream(fs::path(d) / "tool") << "#!/bin/sh\n";
    }
    fs::create_directory("two/dirtool");
    fs::permissions("two/tool", fs::perms::owner_all);
    std::ofstream("one/dirtool") << "";  // not executable
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    const std::string here = dir.path();
    ::setenv("PATH", (here + "/one:" + here + "/two").c_str(), 1);
    const std::string tool = korva_test::on_path("tool");
    const std::string dirtool = korva_test::on_path("dirtool");
    const std::string none = korva_test::on_path("absent");
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(tool, here + "/two/tool");  // one/tool is not executable
    EXPECT_EQ(dirtool, "");               // a directory is no program
    EXPECT_EQ(none, "");
}

// A live window's stand-in that has got a page ending as a whole record
// would ("pause 1") has no record while its input is still open; the record
// comes when the input ends, and starts are kept apart, in order.
TEST(StandIn, RecordsEachStartOnlyOnceItsInputHasEnded) {
    using namespace std::chrono_literals;
    const korva_test::StandIn gp("viewer");
    EXPECT_EQ(gp.started(), 0);
    korva::PipeChild first, second;
    ASSERT_TRUE(first.start({gp.command().string(), "-p"}));
    std::fputs("plot 1\npause 1\n", first.in());
    std::fflush(first.in());
    const ::testing::AssertionResult early = gp.finished(1, 300ms);
    EXPECT_FALSE(early);
    EXPECT_NE(std::string(early.message()).find("the stand-in viewer never finished: 1 run(s) awaited"),
              std::string::npos)
        << early.message();
    EXPECT_EQ(gp.record(), "");

    // The second start is numbered after the first once the first has begun.
    for (const auto until = std::chrono::steady_clock::now() + korva_test::StandIn::kPatience;
         gp.started() < 1 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(second.start({gp.command().string(), "a b", "c"}));
    std::fputs("plot 2\n", second.in());
    second.close();
    std::fputs("plot 3\npause 1\n", first.in());
    first.close();
    ASSERT_TRUE(gp.finished(2));
    EXPECT_EQ(gp.started(), 2);
    EXPECT_EQ(gp.args(1), "-p\n");
    EXPECT_EQ(gp.input(1), "plot 1\npause 1\nplot 3\npause 1\n");
    EXPECT_EQ(gp.args(2), "a b c\n");
    EXPECT_EQ(gp.record(), "=== viewer -p\nplot 1\npause 1\nplot 3\npause 1\n=== viewer a b c\nplot 2\n");
    EXPECT_EQ(gp.path("/bin"), gp.command().parent_path().string() + ":/bin");
}

}  // namespace
