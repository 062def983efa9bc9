// When the pool's idle threads watch for the next loop: only within a run of
// loops that follow each other at once, told from the gaps between loops.
// And the loops themselves, whichever way their threads waited: the same
// results, in the same order, as on one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/parallel.h"

using korva::pool_detail::LoopRhythm;

namespace {

constexpr long kLong = LoopRhythm::kLongestWatchMicros;
constexpr long kShort = LoopRhythm::kShortestWatchMicros;
constexpr long kFirst = 1L << 40;  // the first loop follows nothing

// The watch after each loop of a sequence of gaps.
std::vector<long> watches(const std::vector<long>& gaps) {
    LoopRhythm r;
    std::vector<long> w;
    for (const long g : gaps) {
        r.began(g);
        w.push_back(r.watch_micros());
    }
    return w;
}

struct Threads {
    explicit Threads(int n) { korva::set_parallel_threads(n); }
    ~Threads() { korva::set_parallel_threads(0); }
};

}  // namespace

TEST(LoopRhythm, WatchesOnlyWithinARunOfBackToBackLoops) {
    using W = std::vector<long>;
    const int run = LoopRhythm::kRunLength;
    ASSERT_EQ(run, 3);
    struct Case {
        const char* name;
        std::vector<long> gaps;
        std::vector<long> watch;
    };
    const Case cases[] = {
        {"a first loop alone", {kFirst}, {0}},
        {"loops after pauses", {kFirst, 5000, 900, kLong + 1}, {0, 0, 0, 0}},
        // Three short gaps make a run; the watch is twice the longest.
        {"a run begins", {kFirst, 10, 20, 40, 15}, {0, 0, 0, 80, 80}},
        {"a watch no shorter than its floor", {kFirst, 1, 0, 2}, {0, 0, 0, kShort}},
        {"a watch no longer than its cap", {kFirst, 200, kLong, 150}, {0, 0, 0, kLong}},
        // A pause ends the run; three short gaps again start a new one.
        {"a pause ends a run", {kFirst, 10, 10, 10, 3000, 10, 10, 10}, {0, 0, 0, kShort, 0, 0, 0, kShort}},
        // Pairs of loops between long serial steps (a peak's engine calls)
        // never watch: the loop after the short gap is followed by a pause.
        {"pairs between pauses", {kFirst, 14, 960, 16, 11000, 30, 2000, 12},
         {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(watches(c.gaps), W(c.watch)) << c.name;
}

// Chains of loops, each reading what the one before wrote, back to back
// (the pool's threads watching) and with pauses between them (the threads
// asleep, woken for each loop): every loop sees its predecessor finished,
// and the results are those of one thread.
TEST(LoopRhythm, LoopsGiveTheSameResultsInOrderWhetherThreadsWatchOrSleep) {
    const int n = 97, loops = 40;
    auto chain = [&](int pause_every, std::vector<long>& a) {
        a.assign(static_cast<std::size_t>(n), 0);
        std::vector<long> b(a.size());
        for (int k = 0; k < loops; ++k) {
            // Iteration i of loop k: its own value from the whole previous
            // row, which must be complete.
            korva::parallel_for(n, [&, k](int i) {
                long s = 0;
                for (const long v : a) s += v % 1009;
                b[static_cast<std::size_t>(i)] = s + i * (k + 1);
            });
            a.swap(b);
            if (pause_every > 0 && k % pause_every == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    std::vector<long> want;
    {
        const Threads one(1);
        chain(0, want);
    }
    for (int threads : {2, 8}) {
        const Threads t(threads);
        for (int pause_every : {0, 1, 3}) {
            std::vector<long> got;
            chain(pause_every, got);
            EXPECT_EQ(got, want) << threads << " threads, pause every " << pause_every;
        }
    }
}

// A failing iteration reaches the caller the same way after back-to-back
// loops and after a pause, and the pool goes on serving.
TEST(LoopRhythm, FailuresReachTheCallerWhetherThreadsWatchOrSleep) {
    const Threads t(8);
    for (int round = 0; round < 6; ++round) {
        for (int k = 0; k < 5; ++k) {
            std::atomic<int> sum{0};
            korva::parallel_for(64, [&](int i) { sum.fetch_add(i); });
            ASSERT_EQ(sum.load(), 2016) << round;
        }
        if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        try {
            korva::parallel_for(50, [](int i) {
                if (i == 9 || i == 33) throw std::runtime_error("iteration " + std::to_string(i));
            });
            ADD_FAILURE() << "no exception in round " << round;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "iteration 9") << round;
        }
    }
}
