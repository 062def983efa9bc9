// The shared loop on several threads: every iteration once, the count from
// KORVA_THREADS, the calling thread working beside the pool, nested loops
// inline, and a failing iteration's exception back on the caller.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/fmt.h"
#include "common/parallel.h"

using namespace korva;

namespace {

struct Threads {
    explicit Threads(int n) { set_parallel_threads(n); }
    ~Threads() { set_parallel_threads(0); }
};

// The count a fresh process chooses with KORVA_THREADS set to `value`
// (nullptr: unset), read in a child so the process's own choice stays.
int count_with(const char* value) {
    int fd[2];
    if (::pipe(fd) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (value)
            ::setenv("KORVA_THREADS", value, 1);
        else
            ::unsetenv("KORVA_THREADS");
        set_parallel_threads(0);
        const int n = parallel_threads();
        const ssize_t w = ::write(fd[1], &n, sizeof n);
        ::_exit(w == sizeof n ? 0 : 1);
    }
    ::close(fd[1]);
    int n = -1;
    if (::read(fd[0], &n, sizeof n) != sizeof n) n = -1;
    ::close(fd[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    return n;
}

}  // namespace

TEST(ParallelLoop, EveryIterationOnceOnAnyCount) {
    for (int threads : {1, 2, 3, 8}) {
        const Threads t(threads);
        for (int n : {0, 1, 2, 7, 100}) {
            std::vector<std::atomic<int>> seen(static_cast<std::size_t>(n));
            parallel_for(n, [&](int i) { seen[static_cast<std::size_t>(i)].fetch_add(1); });
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(seen[static_cast<std::size_t>(i)].load(), 1)
                    << threads << " threads, " << n << " iterations, iteration " << i;
        }
    }
}

TEST(ParallelLoop, BackToBackLoopsOfTwoCallersEachRunEveryIterationOnce) {
    // Loops that follow each other at once (the pool's threads still
    // watching for the next one) and loops that find them asleep, short and
    // long, from two calling threads taking turns: every iteration of every
    // loop runs exactly once and every loop returns.
    const Threads t(8);
    auto caller = [](int seed, int& wrong) {
        for (int k = 0; k < 300; ++k) {
            const int n = 1 + (k * 7 + seed) % 23;
            std::vector<std::atomic<int>> seen(static_cast<std::size_t>(n));
            parallel_for(n, [&](int i) { seen[static_cast<std::size_t>(i)].fetch_add(1); });
            for (int i = 0; i < n; ++i)
                if (seen[static_cast<std::size_t>(i)].load() != 1) ++wrong;
            if (k % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    int wrong_a = 0, wrong_b = 0;
    std::thread other([&] { caller(3, wrong_b); });
    caller(0, wrong_a);
    other.join();
    EXPECT_EQ(wrong_a, 0);
    EXPECT_EQ(wrong_b, 0);
}

TEST(ParallelLoop, OneThreadRunsInOrderOnTheCaller) {
    const Threads t(1);
    std::vector<int> order;
    const auto me = std::this_thread::get_id();
    bool elsewhere = false;
    parallel_for(20, [&](int i) {
        order.push_back(i);
        elsewhere = elsewhere || std::this_thread::get_id() != me;
    });
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_FALSE(elsewhere);
}

TEST(ParallelLoop, CallerWorksBesideThePool) {
    // Each iteration waits until the others have started, so the loop can
    // only end if as many threads as the count run at once, the caller
    // among them: with the pool's threads still watching for a loop, and
    // after a pause that put them to sleep (each woken one wakes others).
    for (int threads : {2, 4, 8})
    for (int pause_ms : {0, 20, 0, 20}) {
        const Threads t(threads);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        std::atomic<int> started{0};
        std::mutex mu;
        std::set<std::thread::id> ids;
        parallel_for(threads, [&](int) {
            started.fetch_add(1);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (started.load() < threads && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            const std::lock_guard<std::mutex> lk(mu);
            ids.insert(std::this_thread::get_id());
        });
        EXPECT_EQ(started.load(), threads) << threads << " threads after " << pause_ms << " ms";
        EXPECT_EQ(static_cast<int>(ids.size()), threads);
        EXPECT_EQ(ids.count(std::this_thread::get_id()), 1u) << "the caller takes iterations";
    }
}

TEST(ParallelLoop, NestedLoopRunsInlineInOrder) {
    const Threads t(4);
    std::vector<std::vector<int>> inner(8);
    std::vector<int> ok(8, 0);
    EXPECT_FALSE(in_parallel_loop());
    parallel_for(8, [&](int i) {
        const auto me = std::this_thread::get_id();
        bool same = in_parallel_loop();
        parallel_for(5, [&](int j) {
            inner[static_cast<std::size_t>(i)].push_back(j);
            same = same && std::this_thread::get_id() == me;
        });
        ok[static_cast<std::size_t>(i)] = same ? 1 : 0;
    });
    EXPECT_FALSE(in_parallel_loop());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(inner[static_cast<std::size_t>(i)], (std::vector<int>{0, 1, 2, 3, 4})) << i;
        EXPECT_EQ(ok[static_cast<std::size_t>(i)], 1) << i;
    }
}

TEST(ParallelLoop, LowestFailingIterationRethrownAndPoolStillServes) {
    for (int threads : {1, 3, 8}) {
        const Threads t(threads);
        try {
            parallel_for(50, [](int i) {
                if (i == 17 || i == 40) throw std::runtime_error("iteration " + std::to_string(i));
            });
            ADD_FAILURE() << "no exception on " << threads << " threads";
        } catch (const std::runtime_error& e) {
            // Iteration 17 is handed out before 40; if both ran, 17 wins.
            EXPECT_EQ(std::string(e.what()), "iteration 17") << threads << " threads";
        }
        std::atomic<int> sum{0};
        parallel_for(10, [&](int i) { sum.fetch_add(i); });
        EXPECT_EQ(sum.load(), 45);
    }
}

TEST(ParallelLoop, CountFromTheEnvironment) {
    EXPECT_EQ(count_with("1"), 1);
    EXPECT_EQ(count_with("3"), 3);
    EXPECT_EQ(count_with("64"), 64);
    const unsigned hw = std::thread::hardware_concurrency();
    const int fallback = static_cast<int>(hw < 1 ? 1 : hw > 8 ? 8 : hw);
    for (const char* bad : {"0", "65", "-2", "4x", "", "two"})
        EXPECT_EQ(count_with(bad), fallback) << "'" << bad << "'";
    EXPECT_EQ(count_with(nullptr), fallback);
}

TEST(ParallelLoop, OverrideAndBackToTheDefault) {
    set_parallel_threads(5);
    EXPECT_EQ(parallel_threads(), 5);
    set_parallel_threads(0);
    EXPECT_GE(parallel_threads(), 1);
    EXPECT_LE(parallel_threads(), 64);
}

TEST(ParallelLoop, ExitInsideALoopEndsTheProcessWithItsStatus) {
    // A pool thread ends the process while the caller is still in the loop:
    // the status is the one given to exit(), not an abort.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execl(PARALLEL_EXIT_SCENARIO_BIN, "parallel_exit_scenario", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    EXPECT_EQ(WEXITSTATUS(st), 3);
}

// Work behind the caller: on several threads it runs beside the caller with
// its lines held until settle(), which prints them and rethrows its
// failure; on one thread it runs at once, in place.
TEST(BehindWork, LinesComeOutAtSettleAndFailuresReachTheCaller) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const Threads t(threads);
        std::string out;
        {
            const LineCapture cap(out);
            Behind b;
            std::atomic<bool> go{false};
            b.start([&] {
                // On one thread nobody else can release it: it just runs.
                while (threads > 1 && !go.load()) std::this_thread::yield();
                print_line(" written behind");
                put_line_unchecked(" opened behind");
            });
            EXPECT_EQ(b.busy(), threads > 1);
            {
                std::string held;
                {
                    const LineCapture mine(held);
                    print_line(" computed meanwhile");
                }
                go.store(true);
                b.settle();
                EXPECT_FALSE(b.busy());
                put_lines_unchecked(held);
            }
            // A failure is met where the work is settled (in start() itself
            // on one thread), and only once.
            bool thrown = false;
            try {
                b.start([] { throw std::runtime_error("cannot write"); });
                b.settle();
            } catch (const std::runtime_error& e) {
                thrown = std::string(e.what()) == "cannot write";
            }
            EXPECT_TRUE(thrown);
            EXPECT_NO_THROW(b.settle());
        }
        EXPECT_EQ(out, " written behind\n opened behind\n computed meanwhile\n");
    }
}
