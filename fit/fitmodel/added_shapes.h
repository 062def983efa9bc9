// The shapes of the added discontinuities (further edges and peaks on the
// absorption), known by a letter: one table of letter, description and the
// extra values each takes beyond its energy, jump and width, for every place
// that needs only these.  The arithmetic of each shape stays in added_shape
// (theory.cpp).
#pragma once

namespace korva::fit {

struct AddedShape {
    char letter;
    const char* name;  // what the shape is
    int extras;        // extra values, 0 to 3
    // The parameter slots (4..6 of the discontinuity's parameter numbers)
    // the extras fill, in the order the deck's second card gives them.
    int slots[3];
};

inline constexpr AddedShape kAddedShapes[] = {
    {'A', "arctangent step", 0, {}},
    {'G', "arctangent step and Lorentzian peak", 3, {5, 4, 6}},
    {'E', "parabolic edge", 0, {}},
    {'S', "edge rising linearly above its energy", 0, {}},
    {'Q', "square-root edge", 0, {}},
    {'X', "square-root edge with an exponential decay", 1, {4}},
    {'L', "Lorentzian peak", 0, {}},
    {'P', "linear ramp with a parabolic foot", 0, {}},
    {'R', "square-root onset, then linear", 0, {}},
    {'F', "sloped edge with a parabolic foot", 2, {4, 5}},
    {'T', "sloped arctangent step of varying width", 2, {4, 5}},
};

// The shape of `letter`, or nullptr: a letter without a shape adds nothing.
constexpr const AddedShape* find_added_shape(char letter) {
    for (const AddedShape& s : kAddedShapes)
        if (s.letter == letter) return &s;
    return nullptr;
}

}  // namespace korva::fit
