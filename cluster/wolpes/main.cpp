// wolpes: reads its deck from standard input and analyses one cluster file.
#include <memory>

#include "common/cards.h"
#include "common/frame.h"
#include "cluster/wolpes/wolpes.h"

int main() {
    return korva::run_program([] {
        auto w = std::make_unique<korva::wolpes::Wolpes>();
        korva::wolpes::run(*w, korva::cards());
    });
}
