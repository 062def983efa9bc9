// The phase-shift viewer's reader on one phase-shift file, in both editions
// (list-directed single precision with read-time unwrapping, and the
// gnuplot edition with unwrapping after reading).
#include <memory>

#include "fuzz/fuzz_support.h"
#include "phaseview/phasecore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korva_fuzz::enter_scratch();
    korva_fuzz::arm();
    korva_fuzz::put_file("ph.phs", std::string(reinterpret_cast<const char*>(data), size));
    using namespace korva::phaseview;
    try {
        auto t = std::make_unique<PhaseTable<TopDrawerEdition>>();
        read_phase_file("ph.phs", *t);
    } catch (const korva::Stop& stop) {
        korva_fuzz::stopped(stop);
    } catch (const korva::NormalEnd&) {
    }
    korva_fuzz::arm();
    try {
        auto t = std::make_unique<PhaseTable<GnuplotEdition>>();
        read_phase_file("ph.phs", *t);
        unwrap_after_reading(*t);
    } catch (const korva::Stop& stop) {
        korva_fuzz::stopped(stop);
    } catch (const korva::NormalEnd&) {
    }
    return 0;
}
