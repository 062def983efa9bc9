// The physical constants of every edition and configuration, bit for bit
// against the literals the stored results were computed with.  The
// editions take their constants from common/constants.h; a change of
// spelling or precision there changes the last digits of published fits
// and signals, and this table is what notices it.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "fit/fitmodel/edition.h"
#include "signal/toolkit/config.h"
#include "signal/toolkit/float_constants.h"

namespace {

using korva::fit::FloatCheckEd;
using korva::fit::TamrelEd;
using korva::fit::VkEd;

// A float is widened to double exactly and one-to-one, so its bits are
// compared as those of the widened value.
constexpr double w(float f) { return static_cast<double>(f); }

struct Stored {
    const char* name;
    double value;     // as the code has it now
    double expected;  // the literal of the stored results
};

TEST(StoredConstants, EveryConstantHasTheStoredBits) {
    const Stored cases[] = {
        {"TamrelEd::kconst", TamrelEd::kconst, 0.262468423929156},
        {"TamrelEd::pi", TamrelEd::pi, 3.141592653589793},
        {"TamrelEd::twopi", TamrelEd::twopi, 6.283185307179586},
        {"TamrelEd::deg", TamrelEd::deg, 0.017453292519943295},
        {"TamrelEd::bohr", TamrelEd::bohr, 0.529177210903},
        {"TamrelEd::bohr2", TamrelEd::bohr2, 0.2800285205390781},
        {"TamrelEd::rydberg", TamrelEd::rydberg, 13.605693122994},
        {"TamrelEd::rydberg2", TamrelEd::rydberg2, 185.11488535708622},
        // The single edition: reals in float, the Bohr and Rydberg terms
        // widened from float (the square formed in single precision).
        {"VkEd::kconst", w(VkEd::kconst), w(0.263f)},
        {"VkEd::pi", w(VkEd::pi), w(3.141592653589793f)},
        {"VkEd::twopi", w(VkEd::twopi), w(6.283185307179586f)},
        {"VkEd::deg", w(VkEd::deg), w(0.017453292519943295f)},
        {"VkEd::bohr", VkEd::bohr, w(0.529177f)},
        {"VkEd::bohr2", VkEd::bohr2, w(0.529177f * 0.529177f)},
        {"VkEd::rydberg", VkEd::rydberg, w(13.6058f)},
        {"VkEd::rydberg2", VkEd::rydberg2, w(185.11778f)},
        {"FloatCheckEd::pi", w(FloatCheckEd::pi), w(3.141592653589793f)},
        {"FloatCheckEd::deg", w(FloatCheckEd::deg), w(0.017453292519943295f)},
        {"BOHR_SINGLE", w(korva::fit::BOHR_SINGLE), w(0.529177f)},
        {"hole-width numerator", w(korva::constants::kHoleMfpNumeratorF), 7.808000087738037},
        {"hole-width denominator", w(korva::constants::kHoleMfpDenominatorF), 0.5127999782562256},
        // The scattering programs' configurations and the toolkit.
        {"KorvaCfg::ryd", w(korva::KorvaCfg::ryd), w(13.605693f)},
        {"KorvaCfg::ev_to_k2", w(korva::KorvaCfg::ev_to_k2), w(0.263f)},
        {"KorvaCfg::bohr", w(korva::KorvaCfg::bohr), w(0.5291772f)},
        {"DunevCfg::ryd", w(korva::DunevCfg::ryd), w(13.6f)},
        {"DunevCfg::ev_to_k2", w(korva::DunevCfg::ev_to_k2), w(0.263f)},
        {"DunevCfg::bohr", w(korva::DunevCfg::bohr), w(0.529f)},
        {"toolkit kPi", w(korva::kPi), w(3.1415927f)},
        {"toolkit kTwoPi", w(korva::kTwoPi), w(6.2831855f)},
        {"toolkit kDegToRad", w(korva::kDegToRad), w(0.017453292f)},
        {"toolkit kSqrt4Pi", w(korva::kSqrt4Pi), w(3.5449078f)},
        {"4 pi of the spherical harmonics", korva::constants::kFourPi14Digits, 12.56637061435917},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(c.value), std::bit_cast<std::uint64_t>(c.expected)) << c.name;
}

}  // namespace
