// ribolt: background, edge tail and broadening removal of one spectrum, from a deck on standard input.
#include "common/frame.h"
#include "reduction/ribolt/ribolt.h"

int main() {
    return korva::run_program([] { korva::ribolt::run(korva::cards()); });
}
