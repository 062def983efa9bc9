// ribolt: background, edge tail and broadening removal of one spectrum, from a deck on standard input.
#include "common/frame.h"
#include "reduction/ribolt/ribolt.h"

int main() {
    try {
        korva::ribolt::run(korva::cards());
    } catch (const korva::reduction::Stop& e) {
        korva::error_stop(e.what());
    }
    korva::normal_stop();
}
