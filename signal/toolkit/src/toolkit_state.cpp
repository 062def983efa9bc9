// The toolkit's run state: construction, reset, binding and the report sink.
#include "signal/toolkit/toolkit_state.h"

#include <string>
#include <string_view>
#include <utility>

#include "common/frame.h"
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

namespace {

bool word_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '.' || c == '+';
}

// Where the first word the output layer refuses ("NaN", "Inf", "Infinity",
// with its '-') stands in `line`, and its length.
std::pair<std::size_t, std::size_t> refused_word(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != 'N' && line[i] != 'I') continue;
        if (i > 0 && word_char(line[i - 1])) continue;
        const std::string_view rest = line.substr(i);
        std::size_t n = 0;
        if (rest.substr(0, 3) == "NaN") n = 3;
        else if (rest.substr(0, 8) == "Infinity") n = 8;
        else if (rest.substr(0, 3) == "Inf") n = 3;
        if (n == 0 || (i + n < line.size() && word_char(line[i + n]))) continue;
        if (i > 0 && line[i - 1] == '-') return {i - 1, n + 1};
        return {i, n};
    }
    return {std::string_view::npos, 0};
}

}  // namespace

void refuse_nonfinite_line(std::string_view line) {
    if (nonfinite_in(line).empty()) return;
    // Named by its place in the line alone: which field description the
    // output layer still holds for a number depends on what each thread
    // formatted before, and so on the thread count.
    std::string what = "a number at the line \"" + std::string(line) + "\"";
    const auto [at, n] = refused_word(line);
    if (at != std::string_view::npos)
        what = std::string(line.substr(at, n)) + " at column " + std::to_string(at + 1) +
               " of the line \"" + std::string(line) + "\"";
    error_stop(" !!! ERROR: A NON-FINITE NUMBER WOULD BE WRITTEN ON STANDARD OUTPUT: " + what);
}

void sink_line(std::string_view text) {
    if (std::string* lines = tk::point_lines()) {
        lines->append(text);
        lines->push_back('\n');
        return;
    }
    const ToolkitState& s = toolkit_state();
    if (s.out) {
        s.out(text);
        return;
    }
    refuse_nonfinite_line(text);
    print_line(text);
}

void reset_toolkit_state() { toolkit_state().reset(); }

}  // namespace korva
