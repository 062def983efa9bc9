// tasbin on one deck: the structure (crystal, crystal with symmetry
// operations, or molecule), the photoabsorber and phase-shift cards, and
// the files of every photoabsorber pass, which it reads back.
#include <memory>
#include <sstream>

#include "cluster/tasbin/tasbin.h"
#include "common/cards.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korva_fuzz::enter_scratch();
    korva_fuzz::arm();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    korva::cards().rebind(in);
    auto s = std::make_unique<korva::tasbin::Tasbin>();
    try {
        korva::tasbin::run(*s);
    } catch (const korva::Stop& stop) {
        korva_fuzz::stopped(stop);
    } catch (const korva::NormalEnd&) {
    }
    return 0;
}
