// NEMROL: absorption-edge fitting.
#include <string>

#include "radial/frame/fit_program.h"
#include "radial/nemrol/nemrol.h"

// The shared fit-program driver runs Nemrol, given the three banner lines and then the description
// lines. The description ends with a 57-dash rule and a blank line.
int main() {
    const std::string rule = " " + std::string(57, '-');
    return korva::radial::run_fit_program<korva::nemrol::Nemrol>(
        {"  ******************************************************",
         "  ***        PROGRAM NEMROL: EDGE FITTING            ***",
         "  ******************************************************"},
        {"  Polynomial background with Lorentzian, Fano and arctangent shapes",
         "  under one Gaussian resolution, fitted by the minimiser.", rule, " "});
}
