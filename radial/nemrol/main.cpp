// NEMROL: absorption-edge fitting.
#include <cstdio>
#include <memory>

#include "common/fmt.h"
#include "common/frame.h"
#include "minuit/minuit.h"
#include "radial/nemrol/nemrol.h"

int main() {
    return korva::run_program([] {
        korva::banner({"  ******************************************************",
                       "  ***        PROGRAM NEMROL: EDGE FITTING            ***",
                       "  ******************************************************"});
        korva::version();
        korva::print_line("  Polynomial background with Lorentzian, Fano and arctangent shapes");
        korva::print_line("  under one Gaussian resolution, fitted by the minimiser.");
        korva::print_line(" " + std::string(57, '-'));
        korva::print_line(" ");
        auto m = std::make_unique<korva::nemrol::Nemrol>();
        minuit::mintio(
            [&m](int npar, double* grad, double& fval, const double* x, int iflag) {
                m->fcn(npar, grad, fval, x, iflag);
            },
            korva::cards());
    });
}
