// The signal-file reader of the fit model on one file: the text edition
// (.der) and the binary edition (.DER) of tamrel, and tamrel_vk's reader,
// which takes every file as binary.  The first byte picks the peak order.
#include "fuzz/fuzz_support.h"
#include "fit/fitmodel/sigread.h"
#include "fit/fitmodel/state.h"

template <class Ed>
static void one(const char* name, int order) {
    korva_fuzz::arm();
    // The state is large: one per edition for the whole run (the reader
    // clears the signal it reads first).
    static auto st = korva::fit::make_state<Ed>();
    st->ggg.npeaks = 1;
    st->ggg.nsignals = 1;
    st->ggg.order(1) = order;
    st->npath.n(1) = 1;
    st->sig.ctype = 0;
    st->derfi.name[0] = name;
    try {
        (void)korva::fit::theoread(*st, 1, 1);
    } catch (const korva::Stop& stop) {
        korva_fuzz::stopped(stop);
    } catch (const korva::NormalEnd&) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korva_fuzz::enter_scratch();
    const int order = 2 + static_cast<int>(korva_fuzz::pick(data, size, 3));
    const std::string text(reinterpret_cast<const char*>(data), size);
    korva_fuzz::put_file("sig.der", text);
    korva_fuzz::put_file("sig.DER", text);
    one<korva::fit::TamrelEd>("sig.der", order);
    one<korva::fit::TamrelEd>("sig.DER", order);
    one<korva::fit::VkEd>("sig.DER", order);
    return 0;
}
