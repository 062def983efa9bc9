// dunev's radial distribution reader: (r, g) pairs in free format into the
// radial bins, then (as the deck reader does for two pairs or more) the
// bins' widths, variances and coordination numbers.
#include <memory>

#include "fuzz/fuzz_support.h"
#include "radial/dunev/dunev.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korva_fuzz::arm();
    const unsigned phases = korva_fuzz::pick(data, size, 4);
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto b = std::make_unique<korva::dunev::Bins>();
    try {
        korva::dunev::read_gr(text, *b, 1 + static_cast<int>(phases % 2), 1 + static_cast<int>(phases / 2));
        // The deck reader refuses a file of fewer than two pairs first.
        if (b->n >= 2) korva::dunev::build_bins(*b, 0.0850234f, 5.0f, 0.1f);
    } catch (const korva::Stop& stop) {
        korva_fuzz::stopped(stop);
    } catch (const korva::NormalEnd&) {
    }
    return 0;
}
