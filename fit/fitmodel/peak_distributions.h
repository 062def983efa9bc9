// The distributions a fitted peak can have, known by a letter: one table of
// letter, description, the peak orders that have it, how many values it
// takes, its kind, whether and how the deck names it, and what becomes of a
// two-body peak's letter in the g(r) program's peak file, for every place
// that needs only these.  The arithmetic of each distribution stays with the
// code that computes it (synth.cpp).
//
// A two-body peak's letter travels: the deck names it, the final call writes
// it into kvr<c>.in, and kivru draws the peak with its own shape of some
// letter or leaves it out of the g(r) model with a warning.  `kivru` records
// which; a test holds it against kivru itself.
#pragma once

namespace korva::fit {

// What a distribution describes, where the program treats kinds alike.
enum class DistributionKind {
    Gaussian,     // Gaussian about the model coordinates
    GammaLike,    // two-body gamma-like distribution of skewness beta
    Cumulant,     // Gaussian with a third and a fourth cumulant per coordinate
    Exponential,  // collinear or extremal geometry: an exponential spread along some coordinates
    Equilateral,  // three-body: the two bonds of an equilateral triangle move together
};

// Bits of the peak orders (2, 3, 4) that have a distribution.
inline constexpr unsigned kOrder2 = 1u << 2, kOrder3 = 1u << 3, kOrder4 = 1u << 4;

struct PeakDistribution {
    char letter;
    const char* name;    // what the distribution is
    unsigned orders;     // kOrderN bits
    int per_coordinate;  // non-Gaussian values the deck gives per coordinate of the peak
    DistributionKind kind;
    bool typed;          // the deck names it; otherwise the deck sets it from the peak's geometry
    // What the deck prints for a two-body peak of this distribution: the
    // line on reading the letter and the values the next card lists
    // (nullptr where the letter is no two-body distribution).
    const char* pair_echo;
    const char* pair_values;
    // How the deck's menu of shapes describes it after "FGG='<letter>' "
    // (nullptr: the deck takes the letter without offering it).
    const char* menu;
    // The letter of kivru's shape that draws a two-body peak of this
    // distribution from kvr<c>.in, or 0 where kivru leaves it out (only
    // two-body peaks are written there).
    char kivru;
};

inline constexpr PeakDistribution kPeakDistributions[] = {
    {'g', "Gaussian, first derivatives only for a two-body peak", kOrder2 | kOrder3 | kOrder4, 0,
     DistributionKind::Gaussian, true, " >>> ...   GAUSSIAN DISTRIBUTION     ... ", "(R,Sig2)", nullptr, 'G'},
    {'G', "Gaussian", kOrder2 | kOrder3 | kOrder4, 0, DistributionKind::Gaussian, true,
     " >>> ...   GAUSSIAN DISTRIBUTION     ... ", "(R,Sig2)", "(Gaussian)", 'G'},
    {'E', "gamma-like", kOrder2, 1, DistributionKind::GammaLike, true,
     " >>> ...       GAMMA DISTRIBUTION                ... ", "(R,Sig2,bet=2/sqrt(P))", "(Gamma-like function)", 'E'},
    {'C', "cumulant expansion", kOrder2 | kOrder3 | kOrder4, 2, DistributionKind::Cumulant, true,
     " >>> ...     CUMULANT EXPANSION      ...", "(R,Sig2,bet,Kurt)", "(Cumulant expansion)", 0},
    {'L', "collinear", kOrder3 | kOrder4, 0, DistributionKind::Exponential, false, nullptr, nullptr, nullptr, 0},
    {'Q', "equilateral", kOrder3, 0, DistributionKind::Equilateral, false, nullptr, nullptr, nullptr, 0},
    {'T', "bonds 1-2 and 2-3 collinear", kOrder4, 0, DistributionKind::Exponential, false, nullptr, nullptr, nullptr,
     0},
    {'S', "bonds 2-3 and 3-4 collinear", kOrder4, 0, DistributionKind::Exponential, false, nullptr, nullptr, nullptr,
     0},
    {'D', "extremal dihedral angle", kOrder4, 0, DistributionKind::Exponential, false, nullptr, nullptr, nullptr, 0},
};

// Coordinates of a peak of order n (the distances and angles among n atoms).
constexpr int peak_coordinates(int order) { return order * (order - 1) / 2; }

// Values of a peak's geometry the deck gives: its coordinates and the upper
// triangle of their covariance matrix (2, 9 and 27 for orders 2, 3 and 4).
constexpr int peak_variables(int order) {
    const int nc = peak_coordinates(order);
    return nc + nc * (nc + 1) / 2;
}

// The place in the table of the distribution `letter` of a peak of `order`,
// or -1 when that order has none of that letter.
constexpr int distribution_index(char letter, int order) {
    if (order < 2 || order > 4) return -1;
    int i = 0;
    for (const PeakDistribution& d : kPeakDistributions) {
        if (d.letter == letter && (d.orders & (1u << order)) != 0) return i;
        ++i;
    }
    return -1;
}

// The distribution `letter` of a peak of `order`, or nullptr when that order
// has none of that letter.
constexpr const PeakDistribution* find_distribution(char letter, int order) {
    const int i = distribution_index(letter, order);
    return i < 0 ? nullptr : &kPeakDistributions[i];
}

// The distribution the deck may name for a peak of `order`, or nullptr.
constexpr const PeakDistribution* typed_distribution(char letter, int order) {
    const PeakDistribution* d = find_distribution(letter, order);
    return d && d->typed ? d : nullptr;
}

// Whether `letter` is a distribution of `kind` for a peak of `order`.
constexpr bool is_kind(char letter, int order, DistributionKind kind) {
    const int i = distribution_index(letter, order);
    return i >= 0 && kPeakDistributions[i].kind == kind;
}

// Non-Gaussian values of a peak of `order` with distribution `letter`: one
// skewness for the gamma-like pair, a third and a fourth cumulant per
// coordinate for the cumulant expansion, none otherwise.
constexpr int nongaussian_values(char letter, int order) {
    const int i = distribution_index(letter, order);
    return i < 0 ? 0 : kPeakDistributions[i].per_coordinate * peak_coordinates(order);
}

}  // namespace korva::fit
