// tamrel_vk: single and multi-edge fitting of absorption spectra in single
// precision, with constraint formulas among the fit parameters.
#include <cstdio>
#include <memory>

#include "fit/tamrel_vk/constraints.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "minuit/minuit.h"

int main() {
    korva::tamrel_vk::Constraints cons;
    auto t = std::make_unique<korva::tamrel_vk::VkDriver>();
    t->set_constraints(&cons);
    return korva::run_program(
        [&t] {
            korva::banner({"  ******************************************************",
                           "  ***       TAMREL PROGRAM : MS XAS ANALYSIS         ***",
                           "  ******************************************************",
                           "  ***        single and multi-edge fitting           ***",
                           "  ******************************************************"});
            korva::version();
            korva::print_line("  Single-precision edition: at most 7500 data points");
            korva::print_line("  This version includes the implementation of constraints");
            korva::print_line(" ");
            minuit::mintio(
                [&t](int npar, double* grad, double& fval, const double* x, int iflag) {
                    t->fcn(npar, grad, fval, x, iflag);
                },
                korva::cards());
        },
        [&t](const korva::Stop& s) { korva::tamrel::copy_stop(*t, s); });
}
