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
            // The parameter cards are read when a data block reaches its
            // first call: a step the fit cannot use stops the run there,
            // before the deck and before any file.
            const minuit::Session* session = nullptr;
            minuit::Options opt;
            opt.block_start = [&t, &session] {
                t.new_block();
                minuit::check_parameter_cards(*session, minuit::CardCheck::steps);
            };
            minuit::Session s(
                [&t](int npar, double* grad, double& fval, const double* x, int iflag) {
                    t.fcn(npar, grad, fval, x, iflag);
                },
                korva::cards(), opt);
            session = &s;
            minuit::run_to_end(s);
        },
        [&t](const korva::Stop& s) { copy_stop(t, s); });
}

}  // namespace korva::tamrel
