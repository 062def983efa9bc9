// The measured-spectrum readers of quom and ribolt: the name and column
// cards of the deck (before the first NUL) and the data file (after it).
// The first byte picks the reader.
#include <sstream>

#include "common/cards.h"
#include "fuzz/fuzz_support.h"
#include "reduction/edge/core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korva_fuzz::enter_scratch();
    korva_fuzz::arm();
    const unsigned which = korva_fuzz::pick(data, size, 2);
    auto [deck, file] = korva_fuzz::split2(data, size);
    korva_fuzz::put_file("spectrum.dat", file);
    std::istringstream in(deck);
    korva::CardReader cr(in);
    using namespace korva::reduction;
    try {
        if (which == 0) {
            Spectrum<QuomEdition> sp;
            read_quom_data(cr, sp);
            if (sp.n > 0) quom_energy_unit(sp);
        } else {
            Spectrum<RiboltEdition> sp;
            read_ribolt_data(cr, sp);
            if (sp.n > 0) {
                (void)merge_equal_energies(sp);
                ribolt_energy_unit(sp);
            }
        }
    } catch (const korva::Stop& stop) {
        korva_fuzz::stopped(stop);
    }
    return 0;
}
