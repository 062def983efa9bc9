// The point loop on several threads: every point once, its lines in the
// order of the points, all on the caller on one thread, and the same text
// on one thread and on many.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/fmt.h"
#include "common/frame.h"
#include "common/testing/korva_test.h"
#include "signal/toolkit/point_pool.h"
#include "signal/toolkit/toolkit_state.h"

using namespace korva;

namespace {

struct Threads {
    explicit Threads(int n) { set_point_threads(n); }
    ~Threads() { set_point_threads(0); }
};

// Output of a loop whose points print two lines each, one before and one
// after a pause that varies with the point, so threads finish out of order.
std::string loop_text(int threads, int n, std::vector<int>& count, int& on_caller) {
    Threads t(threads);
    count.assign(static_cast<std::size_t>(n), 0);
    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(n));
    std::atomic<int> caller{0};
    const std::thread::id me = std::this_thread::get_id();
    on_caller = 0;
    std::string text = korva_test::capture_stdout([&] {
        for_points(n, [&](int e) {
            print("(1X,'point',I4)", {e + 1});
            volatile double x = 0;
            for (int i = 0; i < 2000 * ((e * 7) % 5); ++i) x = x + i;
            print_listed({" done", e + 1});
            seen[static_cast<std::size_t>(e)].fetch_add(1);
            if (std::this_thread::get_id() == me) caller.fetch_add(1);
        });
        for (int e = 0; e < n; ++e) count[static_cast<std::size_t>(e)] = seen[static_cast<std::size_t>(e)];
    });
    on_caller = caller.load();
    return text;
}

}  // namespace

TEST(PointLoopOnThreads, EveryPointOnceLinesInPointOrderAsOnOneThread) {
    std::vector<int> count;
    int on_caller = 0;
    const std::string one = loop_text(1, 37, count, on_caller);
    EXPECT_EQ(on_caller, 37);
    for (int c : count) EXPECT_EQ(c, 1);
    for (int threads : {2, 3, 8}) {
        const std::string many = loop_text(threads, 37, count, on_caller);
        EXPECT_EQ(many, one) << threads << " threads";
        for (int c : count) EXPECT_EQ(c, 1) << threads << " threads";
    }
    EXPECT_NE(one.find(" point   1\n"), std::string::npos);
}

TEST(PointLoopOnThreads, EmptyAndSinglePointLoops) {
    Threads t(4);
    int calls = 0;
    for_points(0, [&](int) { ++calls; });
    EXPECT_EQ(calls, 0);
    for_points(1, [&](int e) { calls += e + 1; });
    EXPECT_EQ(calls, 1);
}

TEST(PointLoopOnThreads, CountFromTheOverride) {
    set_point_threads(3);
    EXPECT_EQ(point_threads(), 3);
    set_point_threads(0);
    EXPECT_GE(point_threads(), 1);
    EXPECT_LE(point_threads(), 64);
}

TEST(PointLoopOnThreads, ThrowingPointEndsTheLoopAsOnOneThread) {
    // Points 0..n-1 print a line each; points 11 and 25 throw after their
    // line.  On any count the lines of points 0..11 are written, in order,
    // and point 11's exception reaches the caller.
    auto text_of = [](int threads, std::string& what) {
        Threads t(threads);
        return korva_test::capture_stdout([&] {
            try {
                for_points(30, [&](int e) {
                    print("(1X,'point',I4)", {e + 1});
                    if (e == 11 || e == 25) throw std::runtime_error("point " + std::to_string(e));
                });
            } catch (const std::runtime_error& x) {
                what = x.what();
            }
        });
    };
    std::string what1, what8;
    const std::string one = text_of(1, what1);
    EXPECT_EQ(what1, "point 11");
    EXPECT_NE(one.find(" point  12\n"), std::string::npos);
    EXPECT_EQ(one.find(" point  13"), std::string::npos);
    for (int threads : {2, 8}) {
        EXPECT_EQ(text_of(threads, what8), one) << threads << " threads";
        EXPECT_EQ(what8, "point 11") << threads << " threads";
    }
}

// A point that stops the run: on any number of threads the stop of the
// lowest such point reaches the caller, after the lines a single thread
// prints before it (the points below it and its own lines up to the stop).
TEST(PointLoopOnThreads, StopOfTheLowestPointAfterItsPredecessorsLines) {
    auto run = [](int threads) {
        Threads t(threads);
        std::string message;
        const std::string out = korva_test::capture_stdout([&] {
            try {
                for_points(23, [](int e) {
                    print("(1X,'point',I4)", {e + 1});
                    if (e == 9 || e == 17 || e == 22) error_stop(" !!! ERROR at point " + std::to_string(e + 1));
                    print_listed({" done", e + 1});
                });
            } catch (const Stop& s) {
                message = s.what();
            }
        });
        return out + message;
    };
    const std::string one = run(1);
    const std::string tail = "  done           9\n point  10\n !!! ERROR at point 10";
    EXPECT_EQ(one.substr(one.size() - tail.size()), tail);
    for (int threads : {2, 3, 8}) EXPECT_EQ(run(threads), one) << threads << " threads";
    // The pool keeps working after a stop.
    Threads t(4);
    std::atomic<int> calls{0};
    for_points(9, [&](int) { ++calls; });
    EXPECT_EQ(calls, 9);
}

namespace {

// Three calls run as one loop: each has lines held from its set-up, points
// that print (one throws when `fail` names it: call * 100 + point) and a
// finish that prints and reads every point's result of its call.  The text
// and the results must be those of the calls one by one on one thread.
std::string joined_text(int threads, int fail, std::string& what, std::vector<int>& sums) {
    Threads t(threads);
    const int sizes[3] = {17, 0, 29};
    std::vector<std::vector<int>> got(3);
    sums.assign(3, -1);
    return korva_test::capture_stdout([&] {
        std::vector<PointLoop> loops;
        for (int c = 0; c < 3; ++c) {
            PointLoop l;
            {
                const HeldLines hold(l.lead);
                print("(1X,'set-up of call',I2)", {c + 1});
            }
            got[static_cast<std::size_t>(c)].assign(static_cast<std::size_t>(sizes[c]), 0);
            l.n = sizes[c];
            l.body = [&, c](int e) {
                print("(1X,'call',I2,' point',I4)", {c + 1, e + 1});
                volatile double x = 0;
                for (int i = 0; i < 2000 * ((e * 7 + c) % 5); ++i) x = x + i;
                if (c * 100 + e == fail) throw std::runtime_error("call " + std::to_string(c));
                got[static_cast<std::size_t>(c)][static_cast<std::size_t>(e)] = e + 1;
            };
            l.finish = [&, c] {
                int s = 0;
                for (int v : got[static_cast<std::size_t>(c)]) s += v;
                sums[static_cast<std::size_t>(c)] = s;
                print("(1X,'finish of call',I2,' sum',I5)", {c + 1, s});
            };
            loops.push_back(std::move(l));
        }
        try {
            for_points_of(loops);
        } catch (const std::runtime_error& x) {
            what = x.what();
        }
    });
}

}  // namespace

TEST(PointLoopOnThreads, CallsJoinedInOneLoopWriteAsOneByOne) {
    std::string what;
    std::vector<int> sums;
    const std::string one = joined_text(1, -1, what, sums);
    EXPECT_EQ(what, "");
    EXPECT_EQ(sums, (std::vector<int>{17 * 18 / 2, 0, 29 * 30 / 2}));
    const std::vector<std::string> want = {" set-up of call 1", " call 1 point   1",
                                           " call 1 point  17", " finish of call 1 sum  153",
                                           " set-up of call 2", " finish of call 2 sum    0",
                                           " set-up of call 3", " call 3 point  29",
                                           " finish of call 3 sum  435"};
    EXPECT_TRUE(korva_test::missing_in_order(one, want).empty()) << one;
    for (int threads : {2, 3, 8}) {
        std::vector<int> sums8;
        EXPECT_EQ(joined_text(threads, -1, what, sums8), one) << threads << " threads";
        EXPECT_EQ(sums8, sums) << threads << " threads";
    }
}

TEST(PointLoopOnThreads, ThrowingPointOfAJoinedCallEndsItAsOneByOne) {
    // Point 6 of the third call throws: the first two calls are written
    // and finished, then the third's set-up and its points up to 6.  Or
    // point 12 of the first: its lines up to 12, nothing else.
    for (int fail : {205, 11}) {
        std::string what1;
        std::vector<int> sums1;
        const std::string one = joined_text(1, fail, what1, sums1);
        EXPECT_EQ(what1, fail == 205 ? "call 2" : "call 0");
        for (int threads : {2, 8}) {
            std::string what;
            std::vector<int> sums;
            EXPECT_EQ(joined_text(threads, fail, what, sums), one) << threads << " threads";
            EXPECT_EQ(what, what1);
            EXPECT_EQ(sums, sums1);
        }
    }
    std::string what;
    std::vector<int> sums;
    const std::string one = joined_text(1, 205, what, sums);
    EXPECT_NE(one.find(" finish of call 2"), std::string::npos);
    EXPECT_NE(one.find(" call 3 point   6\n"), std::string::npos);
    EXPECT_EQ(one.find(" call 3 point   7"), std::string::npos);
    EXPECT_EQ(sums[2], -1);
}

// Lines of points on the pool (the engines' report lines, through the
// toolkit's sink) pass the output layer's check as they do on one thread: a point whose line holds a number the layer refuses (NaN, an
// infinity) stops the run at that line, after the lines before it, with the
// layer's own stop naming the number's place in the line; a later failure of the same point or of
// a later point does not come first.  Alone and in a joined loop, on 1, 2
// and 8 threads: the same text and the same stop, no refused number in it.
TEST(PointLoopOnThreads, NonFiniteLineStopsTheLoopAsOnOneThread) {
    const float inf = std::numeric_limits<float>::infinity();
    auto points = [inf](int e) {
        sink_print("(1X,'point',I4)", {e + 1});
        if (e == 8 || e == 19) sink_print("(1X,'value',F10.5)", {e == 8 ? inf : -inf});
        if (e == 8 || e == 12) error_stop(" !!! ERROR of point " + std::to_string(e + 1));
        sink_listed({" done", e + 1});
    };
    auto run = [&](int threads, bool joined) {
        Threads t(threads);
        std::string message;
        std::string out = korva_test::capture_stdout([&] {
            try {
                if (!joined) {
                    for_points(23, points);
                    return;
                }
                std::vector<PointLoop> loops;
                join_call(loops, [] {
                    print_listed({" set-up of call 1"});
                    PointLoop l;
                    l.n = 5;
                    l.body = [](int e) { sink_listed({" call 1 point", e + 1}); };
                    return l;
                });
                join_call(loops, [&] {
                    print_listed({" set-up of call 2"});
                    PointLoop l;
                    l.n = 23;
                    l.body = points;
                    return l;
                });
                for_points_of(loops);
            } catch (const Stop& s) {
                message = s.what();
            }
        });
        return std::make_pair(out, message);
    };
    for (const bool joined : {false, true}) {
        SCOPED_TRACE(joined ? "joined" : "alone");
        const auto one = run(1, joined);
        EXPECT_EQ(one.second,
                  " !!! ERROR: A NON-FINITE NUMBER WOULD BE WRITTEN ON STANDARD OUTPUT: Infinity at "
                  "column 9 of the line \" value  Infinity\"");
        EXPECT_NE(one.first.find(" point   9\n"), std::string::npos);
        EXPECT_EQ(one.first.find("value"), std::string::npos);
        EXPECT_EQ(one.first.find(" point  10"), std::string::npos);
        for (int threads : {2, 8}) {
            const auto many = run(threads, joined);
            EXPECT_EQ(many.first, one.first) << threads << " threads";
            EXPECT_EQ(many.second, one.second) << threads << " threads";
        }
    }
}

// The engines build a table row from fields formatted one by one, of
// several widths, and a point formats many rows: which description of such
// a field the output layer still holds when the row is checked depends on
// what each thread formatted before.  The stop names the number by its
// place in the row alone, so it is the same on 1, 2, 3 and 8 threads, run
// after run, and so is the text before it.
TEST(PointLoopOnThreads, ARowOfFieldsFormattedAloneStopsWithTheSameLineOnEveryThreadCount) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto points = [nan](int e) {
        for (int row = 0; row < 30; ++row) {
            const bool bad = e >= 11 && row >= 7;
            const float x = bad ? nan : 0.25f * static_cast<float>(row);
            std::string line = " " + fmt_f(0.1f * static_cast<float>(e), 8, 4) + "  " +
                               fmt_f(1.5f, 11, 5) + fmt_f(x, 9, 4) + fmt_f(x, 10, 5);
            for (int f = 0; f < 5; ++f) line += fmt_f(bad ? nan : 1.0f, 10 + f % 2, 4 + f % 2);
            sink_line(line);
        }
    };
    auto run = [&](int threads) {
        Threads t(threads);
        std::string message;
        std::string out = korva_test::capture_stdout([&] {
            try {
                for_points(40, points);
            } catch (const Stop& s) {
                message = s.what();
            }
        });
        return std::make_pair(out, message);
    };
    const auto one = run(1);
    EXPECT_EQ(one.second,
              " !!! ERROR: A NON-FINITE NUMBER WOULD BE WRITTEN ON STANDARD OUTPUT: NaN at column 29 of "
              "the line \"   1.1000      1.50000      NaN       NaN       NaN        NaN       NaN        NaN"
              "       NaN\"");
    EXPECT_NE(one.first.find("   1.1000      1.50000   1.5000   1.50000"), std::string::npos);
    EXPECT_EQ(one.first.find("NaN"), std::string::npos);
    for (int threads : {2, 3, 8, 8, 3, 8}) {
        const auto many = run(threads);
        EXPECT_EQ(many.first, one.first) << threads << " threads";
        EXPECT_EQ(many.second, one.second) << threads << " threads";
    }
}
