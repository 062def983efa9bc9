// The peak and step shapes the g(r) and edge programs know by a letter: one
// table of letter, printed name, parameter count, kind and the programs that
// accept the letter, for every place that needs only these.
#pragma once

namespace korva::lineshape {

// What a shape describes, where a program treats kinds alike.
enum class ShapeKind {
    Distribution,  // neighbours about R as a Gaussian
    GammaLike,     // neighbours about R as a gamma-like (skewed) distribution
    Peak,          // a line of some area: Lorentzian, Fano, exponential tail
    Step,          // a step or edge: arctangent, sigmoid, half-Gaussian
};

// The programs that read peak letters; a shape names those that accept it.
enum ShapeUser : unsigned {
    kDecomposition = 1u,   // solba
    kReconstruction = 2u,  // kivru
    kEdgeFit = 4u,         // nemrol
};

struct ShapeInfo {
    char letter;
    const char* name;  // as the programs print it when they read the letter
    int nparams;       // values the shape takes: intensity, width, position and, where it has one, a fourth
    ShapeKind kind;
    unsigned users;    // ShapeUser bits
};

inline constexpr ShapeInfo kShapes[] = {
    {'L', " LORENTZIAN peak", 3, ShapeKind::Peak, kReconstruction | kEdgeFit},
    {'F', " FANO resonance", 4, ShapeKind::Peak, kReconstruction | kEdgeFit},
    {'N', " Gaussian distribution", 3, ShapeKind::Distribution, kDecomposition | kReconstruction},
    {'G', " gamma distribution", 4, ShapeKind::GammaLike, kDecomposition | kReconstruction},
    {'E', " gamma distribution", 4, ShapeKind::GammaLike, kReconstruction},
    {'A', " Arctangent step", 3, ShapeKind::Step, kDecomposition | kReconstruction | kEdgeFit},
    {'H', " Half-Gaussian tail", 3, ShapeKind::Step, kDecomposition | kReconstruction},
    {'Q', " Modif.Arctan.step", 4, ShapeKind::Step, kDecomposition | kReconstruction},
    {'S', " Sigmoid function", 4, ShapeKind::Step, kDecomposition | kReconstruction},
    {'T', " exponential tail peak", 4, ShapeKind::Peak, kDecomposition | kReconstruction},
};

// The shape of `letter` when program `user` accepts it, else nullptr (the
// peak then contributes nothing).
constexpr const ShapeInfo* find_shape(char letter, ShapeUser user) {
    for (const ShapeInfo& s : kShapes)
        if (s.letter == letter && (s.users & user) != 0) return &s;
    return nullptr;
}

// The printed name of `letter` for `user`, or nullptr when it does not accept it.
constexpr const char* shape_name(char letter, ShapeUser user) {
    const ShapeInfo* s = find_shape(letter, user);
    return s ? s->name : nullptr;
}

}  // namespace korva::lineshape
