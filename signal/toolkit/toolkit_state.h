// The run-long state of the scattering toolkit in one object: the factorial
// and 3j tables with the error word of the coupling routines, the azimuth
// reference of angles(), the coefficient tables of the propagator builders
// (one per build configuration), and the sink that receives every report
// line of the toolkit and of the engines built on it.  A program owns one
// (inside its run state) and binds it for its run; reset() returns it to
// the start of a run.  Code that binds none (a benchmark, a quick test)
// uses the process's own.
//
// The per-thread work blocks of the engines and solvers (scratch vectors,
// scattering matrices) are not part of it: they hold no value from one call
// to the next that a result depends on, and each point-pool thread needs
// its own.
#pragma once
#include <functional>
#include <initializer_list>
#include <string_view>

#include "common/bound_state.h"
#include "common/fmt.h"

namespace korva {

namespace tk {
struct CouplingCache;
struct AnglesCache;
struct PropagatorCaches;
}  // namespace tk

// Receives one report line (without its newline).  Empty: standard output.
using LineSink = std::function<void(std::string_view)>;

class ToolkitState {
public:
    ToolkitState();
    ~ToolkitState();
    ToolkitState(const ToolkitState&) = delete;
    ToolkitState& operator=(const ToolkitState&) = delete;

    // Every cache empty, as at the start of a run (the sink is kept).
    void reset();

    tk::CouplingCache& coupling() { return *coupling_; }
    tk::AnglesCache& angles() { return *angles_; }
    tk::PropagatorCaches& propagators() { return *props_; }

    LineSink out;  // report lines of the toolkit and the engines

private:
    tk::CouplingCache* coupling_;
    tk::AnglesCache* angles_;
    tk::PropagatorCaches* props_;
};

// The state the toolkit's routines use now: the one bound last, else the
// process's own.
ToolkitState& toolkit_state();

// Binds a state for its lifetime (on the thread that starts the point
// loops; the pool's threads read it while a loop runs).
using ToolkitScope = BoundState<ToolkitState>::Scope;

// One report line through the bound state's sink.  On a point-pool thread
// the line joins that point's lines, which reach the sink in point order
// once the loop ends.
void sink_line(std::string_view text);
// A line through an explicit layout, and a list-directed line.
inline void sink_print(Layout layout, std::initializer_list<FVal> values = {}) {
    sink_line(format(layout, values));
}
inline void sink_listed(std::initializer_list<FVal> values) { sink_line(listed(values)); }

// An engine's report line on its way to standard output: a number the
// output layer refuses in it stops the run here, with the same words on any
// thread count and in every run.  The number is named by its place in the
// line, which the line alone decides: "NaN at column 13 of the line "..."".
// (What the output layer remembers of the field a number was formatted in
// depends on what each thread formatted before it, so it cannot name it.)
void refuse_nonfinite_line(std::string_view line);

namespace tk {
// The lines of a point-pool thread's current point go here (null: none).
std::string*& point_lines();
}  // namespace tk

}  // namespace korva
