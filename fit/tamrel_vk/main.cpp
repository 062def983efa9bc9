// tamrel_vk: single and multi-edge fitting of absorption spectra in single
// precision, with constraint formulas among the fit parameters.
#include <memory>

#include "fit/tamrel/program.h"
#include "fit/tamrel_vk/constraints.h"

int main() {
    korva::tamrel_vk::Constraints cons;
    auto t = std::make_unique<korva::tamrel_vk::VkDriver>();
    t->set_constraints(&cons);
    return korva::tamrel::run_fit_program(*t, {"  Single-precision edition: at most 7500 data points",
                                               "  This version includes the implementation of constraints",
                                               " "});
}
