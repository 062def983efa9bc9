// Message lines of the toolkit, through the run's report sink.
#pragma once
#include <initializer_list>
#include "signal/toolkit/toolkit_state.h"

namespace korva::tk {

// One free-format (list-directed) line.
inline void msg(std::initializer_list<FVal> items) { sink_listed(items); }

// One line through an explicit layout.
inline void msgf(Layout layout, std::initializer_list<FVal> items) {
    sink_print(layout, items);
}

}  // namespace korva::tk
