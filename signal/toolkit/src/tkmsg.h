// Message lines of the toolkit, through the shared output layer.
#pragma once
#include <initializer_list>
#include "common/fmt.h"

namespace korva::tk {

// One free-format (list-directed) line on standard output.
inline void msg(std::initializer_list<FVal> items) { print_listed(items); }

// One line through an explicit layout.
inline void msgf(std::string_view layout, std::initializer_list<FVal> items) {
    print(layout, items);
}

}  // namespace korva::tk
