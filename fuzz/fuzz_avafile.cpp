// The absorption data-file reader of the fit model, both editions, with the
// energy and absorption columns taken from the input's first byte.
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "fit/fitmodel/routines.h"
#include "fit/fitmodel/state.h"

template <class Ed>
static void one(const std::string& text, int nce, int nca) {
    korva_fuzz::arm();
    // The state is large: one per edition for the whole run (the reader
    // starts every file from its own offset).
    static auto st = korva::fit::make_state<Ed>();
    std::istringstream in(text);
    try {
        korva::fit::avafile(*st, in, "fuzz.dat", nce, nca);
    } catch (const korva::Stop& stop) {
        korva_fuzz::stopped(stop);
    } catch (const korva::NormalEnd&) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    korva_fuzz::arm();
    const int nce = 1 + data[0] % 3;
    const int nca = 1 + (data[0] / 3) % 4;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    one<korva::fit::TamrelEd>(text, nce, nca);
    one<korva::fit::VkEd>(text, nce, nca);
    return 0;
}
