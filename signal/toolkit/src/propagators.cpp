// Free-propagator matrices with run-long coefficient caches.
#include "propagators.h"

#include <cstdio>
#include <cstdlib>

namespace korva {

[[noreturn]] static void not_yet(const char* name) {
    std::fprintf(stderr, "korva_toolkit: %s is not implemented yet\n", name);
    std::abort();
}

void prop0(int, int, int, cplx, float, cplx*) { not_yet("prop0"); }
void dimlm(int l, int mmax, int& n) {
    const int m = mmax < l ? mmax : l;
    n = (2 * m + 1) * (l - m) + (m + 1) * (m + 1);
}
int lm_pos(int, int, int, int) { not_yet("lm_pos"); }
void prop1(int, int, int, cplx, float, cplx*) { not_yet("prop1"); }
void prop2(int, int, int, int, cplx, float, const float*, cplx*) { not_yet("prop2"); }
void prop3(int, int, int, int, cplx, float, const float*, float, cplx*) { not_yet("prop3"); }

}  // namespace korva
namespace korva::tk { void reset_propagators() {} }
