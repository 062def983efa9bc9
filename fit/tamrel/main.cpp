// TAMREL: single and multi-edge fitting of absorption spectra.
#include <memory>

#include "fit/tamrel/program.h"

int main() {
    auto t = std::make_unique<korva::tamrel::Tamrel>();
    return korva::tamrel::run_fit_program(*t, {});
}
