// TASBIN: clusters around the photoabsorbers of a crystal or a molecule.
#include "common/frame.h"
#include "cluster/tasbin/tasbin.h"

int main() {
    korva::tasbin::Tasbin state;
    korva::tasbin::run(state);
    korva::normal_stop();
}
