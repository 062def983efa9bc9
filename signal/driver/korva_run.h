// korva's run order.
#pragma once
#include "signal/driver/korva_state.h"

namespace korva {

// Whole run after the start-up: deck, tables, mesh, loops, end.
void run_korva(KorvaState& s);

}  // namespace korva
