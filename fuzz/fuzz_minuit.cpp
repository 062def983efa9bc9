// The minimiser's data-driven input (title, parameter cards, commands) on a
// smooth function of every parameter; the session never ends the process.
#include <cmath>
#include <sstream>

#include "common/cards.h"
#include "fuzz/fuzz_support.h"
#include "minuit/minuit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korva_fuzz::arm();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    korva::CardReader cr(in);
    long evaluations = 0;
    auto fcn = [&](int, double*, double& f, const double* x, int) {
        ++evaluations;
        double s = 0;
        for (int k = 0; k < 8; ++k) s += (x[k] - k) * (x[k] - k) * (1 + k);
        s += 0.5 * x[0] * x[1];
        f = s;
    };
    korva::minuit::Options opt;
    opt.out = [](std::string_view) {};
    try {
        korva::minuit::Session session(fcn, cr, opt);
        session.run();
    } catch (const korva::Stop& stop) {
        korva_fuzz::stopped(stop);
    } catch (const korva::NormalEnd&) {
    }
    return 0;
}
