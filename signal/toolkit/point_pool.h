// Energy points of an engine call computed on several threads.  Every point
// of a signal is independent of the others; the engines keep per-thread
// work blocks (thread_local), fill their run-long coefficient caches before
// the loop, and let for_points run the loop body on the process's pool
// (common/parallel.h).
#pragma once
#include <functional>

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

// A number no earlier engine call of the process has had.  An engine whose
// per-thread work block must know whether it already holds this call's
// set-up stores the number in the block.  It is unique over the whole
// process, not per run: the blocks outlive any run, and a count that started
// again with a run could match a block left by an earlier one.
unsigned next_call_id();

}  // namespace korva
