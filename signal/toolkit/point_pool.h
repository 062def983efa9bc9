// Energy points of an engine call computed on several threads.  Every point
// of a signal is independent of the others; the engines keep per-thread
// work blocks (thread_local), fill their run-long coefficient caches before
// the loop, and let for_points run the loop body on the process's pool
// (common/parallel.h).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "common/fmt.h"
#include "common/parallel.h"

namespace korva {

// Threads the point loops use (the pool's count: KORVA_THREADS, else the
// processors up to 8).
inline int point_threads() { return parallel_threads(); }

// Overrides the count for the rest of the run (0: back to the default).
inline void set_point_threads(int n) { set_parallel_threads(n); }

// Runs body(e) once for every e in [0, n).  The points are handed out
// highest first (the costly points of high l-limit come last in energy) to
// every thread of the pool, the calling thread among them.  A body may not
// depend on which points its thread did before.  The lines body(e) prints
// reach standard output in the order of e, as a loop on one thread prints
// them.
void for_points(int n, const std::function<void(int)>& body);

// One engine call's point loop, made ready by the call's set-up, and the
// rest of the call.  `lead` holds the lines the set-up printed while they
// were held (HeldLines), written just before the points' lines.
struct PointLoop {
    int n = 0;
    std::function<void(int)> body;
    std::function<void()> finish;
    std::string lead;
};

// The points of several engine calls in one loop over the pool: the calls
// must be independent of each other's points and finishes.  Then, call by
// call in order: its lead, its points' lines in point order, its finish;
// on one thread every call runs in order, as one by one.  A point that
// throws ends it as there: the calls before are written and finished, the
// lines of its call up to it are written, then its exception goes on.
void for_points_of(std::vector<PointLoop>& loops);

// Sets up one more call of a joined loop: setup() runs with the lines it
// prints held, and its loop joins `loops` with them as its lead.  A set-up
// that throws ends it as one by one would: the calls already set up run and
// finish, its lines up to the failure are written, then its exception goes
// on.
void join_call(std::vector<PointLoop>& loops, const std::function<PointLoop()>& setup);

// While it lives, the lines the thread prints (the toolkit's sink and the
// shared output layer alike) are kept in `into` instead of being written.
class HeldLines {
public:
    explicit HeldLines(std::string& into);
    ~HeldLines();
    HeldLines(const HeldLines&) = delete;
    HeldLines& operator=(const HeldLines&) = delete;

private:
    LineCapture cap_;
    std::string* saved_;
};

// Where the thread's lines are held now (the innermost living HeldLines's
// string), or null when they are printed.
std::string* held_lines_now();

// Lines held while they were printed, written now as they would have been
// then: each through the run's sink, else through the output layer (with
// its checks); into the thread's own HeldLines while one lives.
void write_held(const std::string& lines);

// A number no earlier engine call of the process has had.  An engine whose
// per-thread work block must know whether it already holds this call's
// set-up stores the number in the block.  It is unique over the whole
// process, not per run: the blocks outlive any run, and a count that started
// again with a run could match a block left by an earlier one.
unsigned next_call_id();

}  // namespace korva
