// The phase-shift and cross-section reader on two files cut from one input.
#include <memory>
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "signal/formats/psread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korva_fuzz::arm();
    auto [phase, sigma] = korva_fuzz::split2(data, size);
    std::istringstream p(phase), s(sigma);
    auto t = std::make_unique<korva::Tables>();
    try {
        korva::psread(p, s, size % 2 ? 1 : 0, *t);
    } catch (const korva::Stop& stop) {
        korva_fuzz::stopped(stop);
    } catch (const korva::NormalEnd&) {
    }
    return 0;
}
