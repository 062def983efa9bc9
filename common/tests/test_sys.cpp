// Processor time, date, sleeping and the piped child process.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <string>
#include <thread>

#include "common/testing/korva_test.h"
#include "common/frame.h"
#include "common/sys.h"

using namespace korva;
using korva_test::ScratchDir;
using korva_test::slurp;

namespace {

// Processor time must advance with busy work (a stub returning 0 or a
// constant fails), never faster than the wall clock, and not while the
// process sleeps.  The loop waits for the clock rather than timing a fixed
// amount of work, so a loaded machine only makes it take longer.
TEST(SystemServices, CpuSecondsFollowsBusyWorkNotSleep) {
    using clock = std::chrono::steady_clock;
    const double c0 = cpu_seconds();
    const auto w0 = clock::now();
    volatile double x = 0;
    while (cpu_seconds() - c0 < 0.05 && clock::now() - w0 < std::chrono::seconds(10)) x = x + 1e-9;
    const double wall = std::chrono::duration<double>(clock::now() - w0).count();
    const double busy = cpu_seconds() - c0;
    EXPECT_GT(c0, 0.0);  // the process has already run code
    EXPECT_GE(busy, 0.05);
    EXPECT_LT(busy, wall + 0.02);

    const double c1 = cpu_seconds();
    sleep_seconds(0.2);
    EXPECT_LT(cpu_seconds() - c1, 0.1);
}

// A thread's own clock leaves out what another thread of the process did
// meanwhile; the process's clock counts it.
TEST(SystemServices, ThreadCpuSecondsCountOnlyTheCallingThread) {
    const double p0 = cpu_seconds();
    const double t0 = thread_cpu_seconds();
    std::thread other([] {
        const double o0 = thread_cpu_seconds();
        volatile double x = 0;
        while (thread_cpu_seconds() - o0 < 0.05) x = x + 1e-9;
    });
    other.join();  // this thread waits: it takes (almost) no processor time
    EXPECT_LT(thread_cpu_seconds() - t0, 0.02);
    EXPECT_GE(cpu_seconds() - p0, 0.05);
}

TEST(SystemServices, TodayIsTheSystemDate) {
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&now, &tm);
    const Date d = today();
    // Around midnight the two readings may straddle a day: compare with the
    // system's own date taken just before.
    if (d.day != tm.tm_mday) {
        const std::time_t later = std::time(nullptr);
        ::localtime_r(&later, &tm);
    }
    EXPECT_EQ(d.year, tm.tm_year + 1900);
    EXPECT_EQ(d.month, tm.tm_mon + 1);
    EXPECT_EQ(d.day, tm.tm_mday);
}

TEST(SystemServices, SleepWaitsAsLongAsAskedAndNotForNegativeTimes) {
    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    sleep_seconds(0.0);
    sleep_seconds(-1.0);
    EXPECT_LT(std::chrono::duration<double>(clock::now() - t0).count(), 0.1);
    t0 = clock::now();
    sleep_seconds(0.15);
    EXPECT_GE(std::chrono::duration<double>(clock::now() - t0).count(), 0.15);
}

TEST(PipeChild, FeedsTheChildsStandardInput) {
    ScratchDir dir;
    const std::string file = dir.path() + "/copy.txt";
    std::string shown = korva_test::capture_stdout([&] {
        PipeChild c;
        ASSERT_TRUE(c.start({"tee", file}));
        EXPECT_TRUE(c.running());
        std::fputs("plot sin(x)\n", c.in());
        std::fprintf(c.in(), "%s\n", "set title 'it''s; `rm -rf x`'");  // never seen by a shell
        c.close(true);
        EXPECT_FALSE(c.running());
    });
    const std::string want = "plot sin(x)\nset title 'it''s; `rm -rf x`'\n";
    EXPECT_EQ(slurp(file), want);
    EXPECT_EQ(shown, want);
}

TEST(PipeChild, MissingProgramIsNotStarted) {
    PipeChild c;
    EXPECT_FALSE(c.start({"korva-no-such-program-here"}));
    EXPECT_FALSE(c.running());
    EXPECT_EQ(c.in(), nullptr);
    EXPECT_FALSE(c.start({}));
    EXPECT_FALSE(c.start({"/nonexistent/dir/gnuplot"}));
}

TEST(PipeChild, DeadChildDoesNotKillTheWriter) {
    PipeChild c;
    ASSERT_TRUE(c.start({"head", "-c", "1"}));
    std::string block(1 << 16, 'x');
    bool failed = false;
    for (int i = 0; i < 64 && !failed; ++i) {  // 4 MiB at most, far beyond a pipe
        if (std::fwrite(block.data(), 1, block.size(), c.in()) < block.size() ||
            std::fflush(c.in()) != 0)
            failed = true;
    }
    EXPECT_TRUE(failed);  // EPIPE, and we are still alive
    c.close(true);
}

TEST(PipeChild, ChildArgumentsAreNotInterpreted) {
    ScratchDir dir;
    // One argument holding shell syntax is one file name for tee.
    const std::string odd = "a b;c$(x)";
    {
        PipeChild c;
        ASSERT_TRUE(c.start({"tee", odd}));
        std::fputs("z\n", c.in());
        korva_test::capture_stdout([&] { c.close(true); });
    }
    EXPECT_EQ(slurp(odd), "z\n");
}

}  // namespace

// Output files are buffered; a child started to read them (a gnuplot window
// plotting a data file) must find everything written so far.  Outputs are
// OutFiles: each is flushed through its own file (a stdio stream outside the
// frame is no output of the run, and is not flushed blindly).
TEST(PipeChild, StartingAChildPutsBufferedOutputOnDisk) {
    ScratchDir dir;
    korva_test::capture_stdout([&] {
        OutFile f = open_silent("data.txt");
        f.line("1 2");
        f.line("3 4");
        PipeChild c;
        ASSERT_TRUE(c.start({"cat"}));
        EXPECT_EQ(slurp("data.txt"), "1 2\n3 4\n");
        c.close(true);
        EXPECT_FALSE(f.failed());
    });
}
