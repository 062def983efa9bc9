// The run-long state of the signal engines in one object: the toolkit's
// caches and report sink, and the angular coefficient table of the
// three-body path expansion.  korva's and dunev's run states own one, bind
// it for the run (SignalRunScope) and reset it at the start; tests and
// benchmarks that bind none use the process's own.
#pragma once
#include <memory>

#include "signal/toolkit/toolkit_state.h"

namespace korva {

struct G3xCoeffs;  // g3x's table of 3j products (g3/g3x.cpp)

struct SignalRunState {
    ToolkitState tk;
    // Filled by the first g3x call of a run and kept while (L0, lmax, Mmax)
    // stay; g3x.cpp creates it and names its deleter.
    std::unique_ptr<G3xCoeffs, void (*)(G3xCoeffs*)> g3x_coeffs{nullptr, nullptr};

    // Every cache empty, as at the start of a run (the sink is kept).
    void reset() {
        tk.reset();
        g3x_coeffs.reset();
    }
};

// The state the engines use now: the one bound last, else the process's own.
SignalRunState& signal_run();

// Binds a state (and its toolkit part) for its lifetime.
class SignalRunScope {
public:
    explicit SignalRunScope(SignalRunState& s) : tk_(s.tk), run_(s) {}

private:
    ToolkitScope tk_;
    BoundState<SignalRunState>::Scope run_;
};

}  // namespace korva
