// Processor time, date, sleeping and the piped child process.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "korva_test.h"
#include "sys.h"

using namespace korva;
using korva_test::ScratchDir;
using korva_test::slurp;

namespace {

TEST(Sys, CpuSecondsGrowsWithWork) {
    double a = cpu_seconds();
    volatile double x = 0;
    for (int i = 0; i < 2000000; ++i) x = x + 1e-9 * i;
    double b = cpu_seconds();
    EXPECT_GE(a, 0.0);
    EXPECT_GE(b, a);
}

TEST(Sys, TodayIsAPlausibleDate) {
    Date d = today();
    EXPECT_GE(d.year, 2023);
    EXPECT_GE(d.month, 1);
    EXPECT_LE(d.month, 12);
    EXPECT_GE(d.day, 1);
    EXPECT_LE(d.day, 31);
}

TEST(Sys, SleepReturns) {
    sleep_seconds(0.0);
    sleep_seconds(-1.0);
    sleep_seconds(0.01);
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
