// Test driver: fits one of a few fixed functions from a deck on stdin.
//
// The function is chosen by the program's own card, read at the first call
// (IFLAG 1) right after the parameter cards, as the fit programs do.  With
// the argument --report the run ends by RETURN and the driver prints one
// machine-readable line per variable parameter:
//   RESULT k value error eminus eplus
// and one line "FMIN fmin" and the covariance as "COV k1 k2 value".
#include <cstdio>
#include <cstring>
#include <string>

#include "common/cards.h"
#include "common/frame.h"
#include "minuit/tests/functions.h"
#include "minuit/minuit.h"

using namespace minuit_test;

namespace {
std::string g_name;

void fcn(int, double*, double& f, const double* x, int iflag) {
    if (iflag != 2 && (iflag < 3 || iflag > 5)) {
        std::string card;
        korva::cards().next(card);
        g_name = card.substr(0, card.find_first_of(" \t"));
        std::printf(" >>> function: %s\n", g_name.c_str());
    }
    if (iflag == 3) {
        std::printf(" >>> final call\n");
        return;
    }
    if (iflag == 5) return;
    if (g_name == "ROSENBROCK") f = rosenbrock(x);
    else if (g_name == "QUADRATIC") f = quadratic(x);
    else if (g_name == "LINE") f = line_chi2(x);
    else if (g_name == "GAUSS") f = gauss_chi2(x);
    else if (g_name == "ASYM") f = asym(x);
    else if (g_name == "GOLDSTEIN") f = goldstein_price(x);
    else if (g_name == "WOOD") f = wood(x);
    else korva::error_stop(" !!! ERROR! unknown test function " + g_name);
}

int run(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--report") == 0) {
        korva::minuit::Session s(fcn, korva::cards());
        korva::minuit::Ending e = s.run();
        std::fflush(stdout);
        korva::minuit::Status st = s.status();
        std::printf("FMIN %.12g\n", st.fmin);
        std::vector<int> var;
        for (int k = 1; k <= korva::minuit::MAXEXT; ++k) {
            korva::minuit::ParamInfo p = s.param(k);
            if (p.kind != korva::minuit::ParamInfo::Variable) continue;
            var.push_back(k);
            std::printf("RESULT %d %.12g %.12g %.12g %.12g\n", k, p.value, p.error, p.eminus,
                        p.eplus);
        }
        std::vector<double> c = s.covariance();
        for (size_t i = 0; i < var.size() && !c.empty(); ++i)
            for (size_t j = 0; j < var.size(); ++j)
                std::printf("COV %d %d %.12g\n", var[i], var[j], c[i * var.size() + j]);
        return e == korva::minuit::Ending::Fatal ? 1 : 0;
    }
    korva::minuit::mintio(fcn);
    std::printf(" >>> minimiser returned\n");
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    int rc = 0;
    const int status = korva::run_program([&] { rc = run(argc, argv); });
    return status != 0 ? status : rc;
}
