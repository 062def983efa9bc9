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
#include "signal/toolkit/constants.h"

namespace {

using korva::fit::FloatCheckEd;
using korva::fit::TamrelEd;
using korva::fit::VkEd;

struct StoredDouble {
    const char* name;
    double value;     // as the code has it now
    double expected;  // the literal of the stored results
};

struct StoredFloat {
    const char* name;
    float value;
    float expected;
};

TEST(StoredConstants, DoubleValuesAreTheStoredBits) {
    const StoredDouble cases[] = {
        {"TamrelEd::kconst", TamrelEd::kconst, 0.262468423929156},
        {"TamrelEd::pi", TamrelEd::pi, 3.141592653589793},
        {"TamrelEd::twopi", TamrelEd::twopi, 6.283185307179586},
        {"TamrelEd::deg", TamrelEd::deg, 0.017453292519943295},
        {"TamrelEd::bohr", TamrelEd::bohr, 0.529177210903},
        {"TamrelEd::bohr2", TamrelEd::bohr2, 0.2800285205390781},
        {"TamrelEd::rydberg", TamrelEd::rydberg, 13.605693122994},
        {"TamrelEd::rydberg2", TamrelEd::rydberg2, 185.11488535708622},
        // The single edition widens its single-precision values.
        {"VkEd::bohr", VkEd::bohr, static_cast<double>(0.529177f)},
        {"VkEd::bohr2", VkEd::bohr2, static_cast<double>(0.529177f * 0.529177f)},
        {"VkEd::rydberg", VkEd::rydberg, static_cast<double>(13.6058f)},
        {"VkEd::rydberg2", VkEd::rydberg2, static_cast<double>(185.11778f)},
        {"hole-width numerator", static_cast<double>(korva::constants::kHoleMfpNumeratorF), 7.808000087738037},
        {"hole-width denominator", static_cast<double>(korva::constants::kHoleMfpDenominatorF),
         0.5127999782562256},
        {"4 pi of the spherical harmonics", korva::constants::kFourPi14Digits, 12.56637061435917},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(c.value), std::bit_cast<std::uint64_t>(c.expected)) << c.name;
}

TEST(StoredConstants, FloatValuesAreTheStoredBits) {
    const StoredFloat cases[] = {
        {"VkEd::kconst", VkEd::kconst, 0.263f},
        {"VkEd::pi", VkEd::pi, 3.141592653589793f},
        {"VkEd::twopi", VkEd::twopi, 6.283185307179586f},
        {"VkEd::deg", VkEd::deg, 0.017453292519943295f},
        {"FloatCheckEd::pi", FloatCheckEd::pi, 3.141592653589793f},
        {"FloatCheckEd::deg", FloatCheckEd::deg, 0.017453292519943295f},
        {"BOHR_SINGLE", korva::fit::BOHR_SINGLE, 0.529177f},
        {"KorvaCfg::ryd", korva::KorvaCfg::ryd, 13.605693f},
        {"KorvaCfg::ev_to_k2", korva::KorvaCfg::ev_to_k2, 0.263f},
        {"KorvaCfg::bohr", korva::KorvaCfg::bohr, 0.5291772f},
        {"DunevCfg::ryd", korva::DunevCfg::ryd, 13.6f},
        {"DunevCfg::ev_to_k2", korva::DunevCfg::ev_to_k2, 0.263f},
        {"DunevCfg::bohr", korva::DunevCfg::bohr, 0.529f},
        {"toolkit kPi", korva::kPi, 3.1415927f},
        {"toolkit kTwoPi", korva::kTwoPi, 6.2831855f},
        {"toolkit kDegToRad", korva::kDegToRad, 0.017453292f},
        {"toolkit kSqrt4Pi", korva::kSqrt4Pi, 3.5449078f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(c.value), std::bit_cast<std::uint32_t>(c.expected)) << c.name;
}

}  // namespace
