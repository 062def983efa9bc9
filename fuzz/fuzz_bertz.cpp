// bertz's formula parser on one formula card, and the table density of what
// it parsed.
#include "fuzz/fuzz_support.h"
#include "sample/bertz/bertz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korva_fuzz::arm();
    std::string card(reinterpret_cast<const char*>(data), std::min<size_t>(size, 40));
    card.resize(40, ' ');
    korva::bertz::Formula f;
    try {
        korva::bertz::idcomp(card, f);
        (void)korva::bertz::denstab(f);
    } catch (const korva::Stop& stop) {
        korva_fuzz::stopped(stop);
    } catch (const korva::NormalEnd&) {
    }
    (void)korva::bertz::syat(card.substr(0, 2));
    return 0;
}
