// TAMREL: single and multi-edge fitting of absorption spectra.
#include <cstdio>

#include "fit/tamrel/driver.h"
#include "common/frame.h"
#include "minuit/minuit.h"

int main() {
    korva::banner({"  ******************************************************",
                   "  ***       TAMREL PROGRAM : MS XAS ANALYSIS         ***",
                   "  ******************************************************",
                   "  ***        single and multi-edge fitting           ***",
                   "  ******************************************************"});
    korva::version();
    auto t = std::make_unique<korva::tamrel::Tamrel>();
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
