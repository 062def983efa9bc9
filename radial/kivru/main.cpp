// KIVRU: g(r) models rebuilt from peak lists and compared.
#include <cstdio>
#include <memory>

#include "common/fmt.h"
#include "common/frame.h"
#include "radial/kivru/kivru.h"

int main() {
    return korva::run_program([] {
        korva::banner({"  ******************************************************",
                       "  ***      KIVRU PROGRAM: g(r) models comparison     ***",
                       "  ******************************************************"});
        korva::version();
        korva::print_line("  g(r) models from peak blocks, densities and tails: g(r),");
        korva::print_line("  4 pi rho r**2 g(r), running coordination number and S(k).");
        korva::print_line("");
        auto k = std::make_unique<korva::kivru::Kivru>();
        k->run();
    });
}
