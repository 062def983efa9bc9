// The toolkit's run state: construction, reset, binding and the report sink.
#include "signal/toolkit/toolkit_state.h"

#include <string>

#include "signal/toolkit/tkbase.h"

namespace korva {
namespace tk {
// Each cache is defined, built and emptied in the file of its routines.
CouplingCache* new_coupling();
void delete_coupling(CouplingCache* c);
void reset_coupling(CouplingCache& c);
AnglesCache* new_angles();
void delete_angles(AnglesCache* c);
void reset_angles(AnglesCache& c);
PropagatorCaches* new_propagators();
void delete_propagators(PropagatorCaches* c);
void reset_propagators(PropagatorCaches& c);

std::string*& point_lines() {
    thread_local std::string* lines = nullptr;
    return lines;
}
}  // namespace tk

ToolkitState::ToolkitState()
    : coupling_(tk::new_coupling()), angles_(tk::new_angles()), props_(tk::new_propagators()) {}

ToolkitState::~ToolkitState() {
    tk::delete_coupling(coupling_);
    tk::delete_angles(angles_);
    tk::delete_propagators(props_);
}

void ToolkitState::reset() {
    tk::reset_coupling(*coupling_);
    tk::reset_angles(*angles_);
    tk::reset_propagators(*props_);
}

ToolkitState& toolkit_state() { return BoundState<ToolkitState>::current(); }

void sink_line(std::string_view text) {
    if (std::string* lines = tk::point_lines()) {
        lines->append(text);
        lines->push_back('\n');
        return;
    }
    const ToolkitState& s = toolkit_state();
    if (s.out)
        s.out(text);
    else
        print_line(text);
}

void reset_toolkit_state() { toolkit_state().reset(); }

}  // namespace korva
