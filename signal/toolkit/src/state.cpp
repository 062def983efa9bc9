// Reset of every routine-owned cache of the toolkit.
#include "signal/toolkit/tkbase.h"

namespace korva {
namespace tk {
void reset_coupling();
void reset_angles();
void reset_propagators();
}  // namespace tk

void reset_toolkit_state() {
    tk::reset_coupling();
    tk::reset_angles();
    tk::reset_propagators();
}

}  // namespace korva
