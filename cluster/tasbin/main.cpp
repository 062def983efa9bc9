// TASBIN: clusters around the photoabsorbers of a crystal or a molecule.
#include "common/frame.h"
#include "cluster/tasbin/tasbin.h"

int main() {
    return korva::run_program([] {
        korva::tasbin::Tasbin state;
        korva::tasbin::run(state);
    });
}
