// korva: irreducible multiple-scattering signals of the g2, g3 and g4 peaks
// of a deck read from standard input.
#include <memory>

#include "signal/driver/korva_deck.h"
#include "common/frame.h"
#include "signal/driver/korva_run.h"

int main() {
    return korva::run_program([] {
        auto s = std::make_unique<korva::KorvaState>();
        korva::startup(*s);
        korva::run_korva(*s);
    });
}
