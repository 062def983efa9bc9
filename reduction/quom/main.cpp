// quom: chi(k), its Fourier transform and the noise of one spectrum, from a deck on standard input.
#include "common/frame.h"
#include "reduction/quom/quom.h"

int main() {
    return korva::run_program([] { korva::quom::run(korva::cards()); });
}
