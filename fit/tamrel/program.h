// The whole run of a fitting program, shared by both editions: the program
// frame around the banner box, the version block, the edition's
// introduction lines and the minimiser driving the edition's user function;
// a stop is copied into the warning file as every error is.
#pragma once
#include <initializer_list>
#include <string_view>

#include "common/cards.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "fit/tamrel/driver.h"
#include "minuit/minuit.h"

namespace korva::tamrel {

template <class Driver>
int run_fit_program(Driver& t, std::initializer_list<std::string_view> intro) {
    return korva::run_program(
        [&t, intro] {
            korva::banner({"  ******************************************************",
                           "  ***       TAMREL PROGRAM : MS XAS ANALYSIS         ***",
                           "  ******************************************************",
                           "  ***        single and multi-edge fitting           ***",
                           "  ******************************************************"});
            korva::version();
            for (std::string_view line : intro) korva::print_line(line);
            minuit::Options opt;
            opt.block_start = [&t] { t.new_block(); };
            minuit::mintio(
                [&t](int npar, double* grad, double& fval, const double* x, int iflag) {
                    t.fcn(npar, grad, fval, x, iflag);
                },
                korva::cards(), opt);
        },
        [&t](const korva::Stop& s) { copy_stop(t, s); });
}

}  // namespace korva::tamrel
