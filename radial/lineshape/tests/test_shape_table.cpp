// The shape table the g(r) and edge programs read peak letters from, and
// the named constants against their formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "radial/lineshape/lineshape.h"
#include "radial/lineshape/peak_shapes.h"
#include "radial/radial_constants.h"

namespace ls = korva::lineshape;
namespace rd = korva::radial;

namespace {

std::string accepted(ls::ShapeUser user) {
    std::string s;
    for (char c = 'A'; c <= 'Z'; ++c)
        if (ls::find_shape(c, user)) s += c;
    return s;
}

TEST(ShapeTable, EachProgramAcceptsItsLetters) {
    EXPECT_EQ(accepted(ls::kDecomposition), "AGHNQST");
    EXPECT_EQ(accepted(ls::kReconstruction), "AEFGHLNQST");
    EXPECT_EQ(accepted(ls::kEdgeFit), "AFL");
    // A letter stands once in the table, lower case nowhere.
    for (const auto& a : ls::kShapes) {
        int same = 0;
        for (const auto& b : ls::kShapes) same += a.letter == b.letter;
        EXPECT_EQ(same, 1) << a.letter;
        EXPECT_FALSE(ls::find_shape(static_cast<char>(a.letter - 'A' + 'a'), ls::kReconstruction)) << a.letter;
    }
}

TEST(ShapeTable, NamesCountsAndKinds) {
    struct Case {
        char letter;
        const char* name;
        int nparams;
        ls::ShapeKind kind;
    };
    const Case cases[] = {
        {'L', " LORENTZIAN peak", 3, ls::ShapeKind::Peak},
        {'F', " FANO resonance", 4, ls::ShapeKind::Peak},
        {'N', " Gaussian distribution", 3, ls::ShapeKind::Distribution},
        {'G', " gamma distribution", 4, ls::ShapeKind::GammaLike},
        {'E', " gamma distribution", 4, ls::ShapeKind::GammaLike},
        {'A', " Arctangent step", 3, ls::ShapeKind::Step},
        {'H', " Half-Gaussian tail", 3, ls::ShapeKind::Step},
        {'Q', " Modif.Arctan.step", 4, ls::ShapeKind::Step},
        {'S', " Sigmoid function", 4, ls::ShapeKind::Step},
        {'T', " exponential tail peak", 4, ls::ShapeKind::Peak},
    };
    for (const Case& c : cases) {
        const ls::ShapeInfo* s = ls::find_shape(c.letter, ls::kReconstruction);
        ASSERT_TRUE(s) << c.letter;
        EXPECT_STREQ(s->name, c.name);
        EXPECT_STREQ(ls::shape_name(c.letter, ls::kReconstruction), c.name);
        EXPECT_EQ(s->nparams, c.nparams) << c.letter;
        EXPECT_EQ(s->kind, c.kind) << c.letter;
    }
    // A letter a program does not take has no name there: the peak is left out.
    EXPECT_EQ(ls::shape_name('L', ls::kDecomposition), nullptr);
    EXPECT_EQ(ls::shape_name('N', ls::kEdgeFit), nullptr);
    EXPECT_EQ(ls::shape_name('C', ls::kReconstruction), nullptr);
}

TEST(RadialConstants, AreTheirFormulasInTheirPrecision) {
    constexpr double pi = std::numbers::pi;
    EXPECT_EQ(rd::kPiD, pi);
    EXPECT_EQ(rd::kPiF, static_cast<float>(pi));
    EXPECT_EQ(rd::kSqrt2PiF, static_cast<float>(std::sqrt(2.0 * pi)));
    EXPECT_EQ(rd::kFourPiF, static_cast<float>(4.0 * pi));
    EXPECT_EQ(rd::kLn2F, static_cast<float>(std::numbers::ln2));
    // Squares formed in single precision, as the signals were stored with.
    const float ry = 13.6058f, bohr = 0.529f;
    EXPECT_EQ(rd::kRydbergEvSquaredF, ry * ry);
    EXPECT_EQ(rd::kBohrAngstromShortSquaredF, bohr * bohr);
    EXPECT_EQ(rd::kEvPerRydbergDampingF, 13.6f);
    // The shapes' names are the same values.
    EXPECT_EQ(ls::kPi, rd::kPiF);
    EXPECT_EQ(ls::kSqrt2Pi, rd::kSqrt2PiF);
    EXPECT_EQ(ls::kFourPi, rd::kFourPiF);
}

}  // namespace
