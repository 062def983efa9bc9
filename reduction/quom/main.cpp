// quom: chi(k), its Fourier transform and the noise of one spectrum, from a deck on standard input.
#include "common/frame.h"
#include "reduction/quom/quom.h"

int main() {
    try {
        korva::quom::run(korva::cards());
    } catch (const korva::reduction::Stop& e) {
        korva::error_stop(e.what());
    }
    korva::normal_stop();
}
