// Binding of the engines' run state.
#include "signal/engines/engine_state.h"

namespace korva {

namespace {
SignalRunState* bound = nullptr;

SignalRunState& own_state() {
    static SignalRunState s;
    return s;
}
}  // namespace

SignalRunState& signal_run() { return bound ? *bound : own_state(); }

SignalRunScope::SignalRunScope(SignalRunState& s) : tk_(s.tk), saved_(bound) { bound = &s; }
SignalRunScope::~SignalRunScope() { bound = saved_; }

}  // namespace korva
