// TAMREL: single and multi-edge fitting of absorption spectra.
#include <cstdio>

#include "fit/tamrel/driver.h"
#include "common/frame.h"
#include "minuit/minuit.h"

int main() {
    auto t = std::make_unique<korva::tamrel::Tamrel>();
    return korva::run_program(
        [&t] {
            korva::banner({"  ******************************************************",
                           "  ***       TAMREL PROGRAM : MS XAS ANALYSIS         ***",
                           "  ******************************************************",
                           "  ***        single and multi-edge fitting           ***",
                           "  ******************************************************"});
            korva::version();
            minuit::mintio(
                [&t](int npar, double* grad, double& fval, const double* x, int iflag) {
                    t->fcn(npar, grad, fval, x, iflag);
                },
                korva::cards());
        },
        [&t](const korva::Stop& s) { korva::tamrel::copy_stop(*t, s); });
}
