// Binding of the engines' run state.
#include "signal/engines/engine_state.h"

namespace korva {

SignalRunState& signal_run() { return BoundState<SignalRunState>::current(); }

}  // namespace korva
