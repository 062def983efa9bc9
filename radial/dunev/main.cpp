// dunev: the two-body signal averaged over a radial distribution function.
#include "common/cards.h"
#include "radial/dunev/dunev.h"

int main() {
    korva::dunev::run(korva::cards());
    return 0;
}
