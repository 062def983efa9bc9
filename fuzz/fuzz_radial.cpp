// The input readers of the radial programs on a deck (before the first NUL)
// and the data file it names as "data.dat" (after it): solba's cards with
// its g(r) file, nemrol's cards with its spectrum, and a whole kivru run
// (model g(r) file, tail file, peak blocks).  The first byte picks the
// program.
#include <memory>
#include <sstream>

#include "common/cards.h"
#include "fuzz/fuzz_support.h"
#include "radial/kivru/kivru.h"
#include "radial/nemrol/nemrol.h"
#include "radial/solba/solba.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korva_fuzz::enter_scratch();
    korva_fuzz::arm();
    const unsigned which = korva_fuzz::pick(data, size, 3);
    auto [deck, file] = korva_fuzz::split2(data, size);
    korva_fuzz::put_file("data.dat", file);
    std::istringstream in(deck);
    korva::CardReader cr(in);
    try {
        switch (which) {
            case 0: std::make_unique<korva::solba::Solba>(cr)->read_deck(); break;
            case 1: std::make_unique<korva::nemrol::Nemrol>(cr)->read_deck(); break;
            default: std::make_unique<korva::kivru::Kivru>(cr)->run(); break;
        }
    } catch (const korva::Stop& stop) {
        korva_fuzz::stopped(stop);
    } catch (const korva::NormalEnd&) {
    }
    return 0;
}
