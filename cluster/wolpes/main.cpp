// wolpes: reads its deck from standard input and analyses one cluster file.
#include <memory>

#include "cards.h"
#include "frame.h"
#include "wolpes.h"

int main() {
    auto w = std::make_unique<wolpes::Wolpes>();
    wolpes::run(*w, korva::cards());
    korva::normal_stop();
}
