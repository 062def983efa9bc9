// dunev: the two-body signal averaged over a radial distribution function.
#include "common/cards.h"
#include "common/frame.h"
#include "radial/dunev/dunev.h"

int main() {
    return korva::run_program([] { korva::dunev::run(korva::cards()); });
}
