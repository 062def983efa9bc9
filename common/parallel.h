// Loops whose iterations are independent, run on several threads: one pool
// for the whole process, sized by KORVA_THREADS, with the calling thread
// working beside the pool's threads.
#pragma once
#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace korva {

// Threads a loop uses: KORVA_THREADS from the environment when it holds a
// whole number from 1 to 64, else the processors the system reports (at
// most 8).  1 runs every loop on the calling thread, in order.
int parallel_threads();

// Overrides the count for the rest of the process (0: back to the default).
void set_parallel_threads(int n);

// Runs body(i) once for every i in [0, n) and returns when all are done.
// The iterations are handed out in increasing order to whichever thread is
// free, the calling thread included, so a body may not depend on which
// iterations its thread did before.  The pool's threads live for the whole
// process (their thread_local blocks are made once).  On one thread, for a
// single iteration, and for a loop started inside another loop's body, the
// iterations run on the calling thread in order.  When bodies throw, the
// iterations not yet started are skipped and the exception of the lowest
// failing iteration is rethrown to the caller.
void parallel_for(int n, const std::function<void(int)>& body);

// True on a thread that is running an iteration of a parallel loop (of the
// pool or of the calling thread).
bool in_parallel_loop();

// Work that goes on behind the caller: writing one step's files while the
// next step is computed.  With more than one thread it runs on a thread of
// its own and the lines it prints are held; settle() waits for it, prints
// them and rethrows what it threw.  The caller holds its own lines while
// the work runs and prints them after settle(), so the output reads as if
// the work had run first.  On one thread start() runs the work at once.
class Behind {
public:
    Behind() = default;
    // Waits for work still running; its lines and failure are dropped (the
    // caller is already leaving by another failure).
    ~Behind();
    Behind(const Behind&) = delete;
    Behind& operator=(const Behind&) = delete;

    // Settles earlier work first.  The work may not touch what the caller
    // changes before the next settle().
    void start(std::function<void()> work);
    // True between a start() on a thread of its own and its settle().
    bool busy() const { return thread_.joinable(); }
    void settle();

private:
    std::function<void()> work_;
    std::thread thread_;
    std::string lines_;
    std::exception_ptr error_;
};

namespace pool_detail {

// When the pool's idle threads watch for the next loop instead of sleeping.
// Watching lets a loop start without waking threads through the system
// (tens of microseconds each), but every watching thread burns a processor
// meanwhile; it pays only when the next loop comes at once.  Loops are taken
// as a run when each of the last few began within the longest watch of the
// previous one's end; within a run the idle threads watch about twice the
// longest of those gaps, outside one they sleep at once.
class LoopRhythm {
public:
    static constexpr long kLongestWatchMicros = 250;
    static constexpr long kShortestWatchMicros = 30;
    static constexpr int kRunLength = 3;  // back-to-back loops that make a run

    // A loop begins `gap_micros` after the previous one ended (any value for
    // the first loop: it follows nothing).
    void began(long gap_micros);
    // How long the idle threads watch for the next loop once this one is
    // done: 0 outside a run.
    long watch_micros() const { return watch_; }

private:
    long gaps_[kRunLength] = {};
    int seen_ = 0;  // loops begun, up to kRunLength
    int at_ = 0;    // slot of the next gap
    long watch_ = 0;
};

}  // namespace pool_detail

}  // namespace korva
