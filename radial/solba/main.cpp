// SOLBA: decomposition of a radial distribution function into peaks.
#include <cstdio>

#include "common/fmt.h"
#include "common/frame.h"
#include "minuit/minuit.h"
#include "radial/solba/solba.h"

int main() {
    return korva::run_program([] {
        korva::banner({"  ******************************************************",
                       "  ***       PROGRAM SOLBA: g(r) DECOMPOSITION        ***",
                       "  ******************************************************"});
        korva::version();
        korva::print_line("  g(r) as a sum of Gaussian, gamma-like, step and tail shapes,");
        korva::print_line("  fitted by the minimiser; tail file and S(k) for the reconstruction.");
        korva::print_line("");
        auto s = std::make_unique<korva::solba::Solba>();
        minuit::mintio(
            [&s](int npar, double* grad, double& fval, const double* x, int iflag) {
                s->fcn(npar, grad, fval, x, iflag);
            },
            korva::cards());
    });
}
