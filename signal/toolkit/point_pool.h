// Energy points of an engine call computed on several threads.  Every point
// of a signal is independent of the others; the engines keep per-thread
// work blocks (thread_local), fill their run-long coefficient caches before
// the loop, and let for_points run the loop body.
#pragma once
#include <functional>

namespace korva {

// Threads the point loops use: KORVA_THREADS from the environment when it
// holds a whole number from 1 to 64, else the processors the system reports
// (at most 8).  1 runs every loop on the calling thread.
int point_threads();

// Overrides the count for the rest of the run (0: back to the default).
void set_point_threads(int n);

// Runs body(e) once for every e in [0, n).  The calling thread computes the
// last point and only that one (an engine's work block then holds that
// point, as on one thread); the workers take the others, highest first.
// A body may not depend on which points its thread did before.  The lines
// body(e) prints reach standard output in the order of e, as a loop on one
// thread prints them.
void for_points(int n, const std::function<void(int)>& body);

// A number no earlier engine call of the process has had.  An engine whose
// per-thread work block must know whether it already holds this call's
// set-up stores the number in the block.  It is unique over the whole
// process, not per run: the blocks outlive any run, and a count that started
// again with a run could match a block left by an earlier one.
unsigned next_call_id();

}  // namespace korva
