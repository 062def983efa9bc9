// SOLBA: decomposition of a radial distribution function into peaks.
#include "radial/frame/fit_program.h"
#include "radial/solba/solba.h"

int main() {
    // The exit status is whatever run_fit_program returns for Solba; it receives two line lists, a
    // three-line starred banner and a two-line description ending in an empty string.
    return korva::radial::run_fit_program<korva::solba::Solba>(
        {"  ******************************************************",
         "  ***       PROGRAM SOLBA: g(r) DECOMPOSITION        ***",
         "  ******************************************************"},
        {"  g(r) as a sum of Gaussian, gamma-like, step and tail shapes,",
         "  fitted by the minimiser; tail file and S(k) for the reconstruction.", ""});
}
