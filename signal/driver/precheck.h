// Every peak of the run computed before the first peak's files: a peak
// whose signal single precision cannot hold stops the run at its card,
// before any file of the run is written.
#pragma once
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "signal/driver/korva_state.h"
#include "signal/engines/g3/g3.h"
#include "signal/engines/g4/g4.h"

namespace korva {

// One peak's engine call as made before the loops: the lines it printed,
// held, and the tables it filled, or the stop it ended in.
struct ComputedPeak {
    bool done = false;
    std::string lines;
    std::exception_ptr stop;
    std::unique_ptr<PathTable> pt;
    std::unique_ptr<G2Total> tot;     // g2 peaks
    std::unique_ptr<G3Kinds> kinds;   // g3 peaks
    KindFlags ngf{};                  // g4 peaks
};

struct ComputedPeaks {
    std::vector<ComputedPeak> g2, g3, g4;  // entry j - 1 for peak j
};

// Runs the engine call of every peak the loops will compute, in the loops'
// order and on the run's caches, with its lines held, and keeps its lines
// and tables in s.computed for the loops, which print the lines where the
// call would have printed them and take the tables.  Stops the run at the
// first peak whose signal, path terms, derivatives or lines hold a number
// that is not finite, naming its card and distances.  A call that stops
// for any other reason ends it there, its stop kept for the loop: the run
// stops at that peak as it would have.
void compute_peaks_first(KorvaState& s);

// The engine call of peak j (1-based) of `family` (2, 3 or 4) as made
// first: its lines are printed, its stop goes on, its tables (PathTable,
// and G2Total or G3Kinds) are handed to the caller's and its g4 kind flags
// returned through `ngf`.  False when it was not made first (the caller
// calls the engine).
bool take_computed_peak(KorvaState& s, int family, int j, G3Kinds* kinds = nullptr,
                        KindFlags* ngf = nullptr);

}  // namespace korva
