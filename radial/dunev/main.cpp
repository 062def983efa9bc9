// dunev: the two-body signal averaged over a radial distribution function.
#include "cards.h"
#include "dunev.h"

int main() {
    korva::dunev::run(korva::cards());
    return 0;
}
