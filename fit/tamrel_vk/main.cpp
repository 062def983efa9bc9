// tamrel_vk: single and multi-edge fitting of absorption spectra in single
// precision, with constraint formulas among the fit parameters.
#include <cstdio>
#include <memory>

#include "fit/tamrel_vk/constraints.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "minuit/minuit.h"

int main() {
    korva::banner({"  ******************************************************",
                   "  ***       TAMREL PROGRAM : MS XAS ANALYSIS         ***",
                   "  ******************************************************",
                   "  ***        single and multi-edge fitting           ***",
                   "  ******************************************************"});
    korva::version();
    korva::print_line("  Single-precision edition: at most 7500 data points");
    korva::print_line("  This version includes the implementation of constraints");
    korva::print_line(" ");
    korva::tamrel_vk::Constraints cons;
    auto t = std::make_unique<korva::tamrel_vk::VkDriver>();
    t->set_constraints(&cons);
    korva::tamrel::install_error_hook(*t);
    const int rc = minuit::mintio(
        [&t](int npar, double* grad, double& fval, const double* x, int iflag) {
            t->fcn(npar, grad, fval, x, iflag);
        },
        korva::cards());
    std::fflush(stdout);
    if (rc != 0) return rc;
    korva::normal_stop();
}
