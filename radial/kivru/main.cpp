// KIVRU: g(r) models rebuilt from peak lists and compared.
#include <memory>

#include "common/frame.h"
#include "radial/kivru/kivru.h"
#include "radial/frame/radial_io.h"

int main() {
    return korva::run_program([] {
        korva::radial::start_program({"  ******************************************************",
                                      "  ***      KIVRU PROGRAM: g(r) models comparison     ***",
                                      "  ******************************************************"},
                                     {"  g(r) models from peak blocks, densities and tails: g(r),",
                                      "  4 pi rho r**2 g(r), running coordination number and S(k).", ""});
        // Kivru holds many arrays of NPOINTS floats, among them NPEAKS rows of peak shapes, so it
        // is built on the heap rather than the stack; the default constructor reads its cards from
        // korva::cards().
        auto k = std::make_unique<korva::kivru::Kivru>();
        // The outputs are held until the deck has ended, so a card that stops the run leaves no
        // file written.
        k->run();
    });
}
