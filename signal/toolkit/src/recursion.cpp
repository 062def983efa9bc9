// Recursion solvers.
#include "recursion.h"

#include <cstdio>
#include <cstdlib>

namespace korva {

[[noreturn]] static void not_yet(const char* name) {
    std::fprintf(stderr, "korva_toolkit: %s is not implemented yet\n", name);
    std::abort();
}

void hayspix(int, int, const cplx*, const int*, const int*, int, int, int, float, int&, cplx&,
             float&) { not_yet("hayspix"); }
void hayspi(int, int, const cplx*, const int*, const int*, int, int, int, float, int&, cplx&,
            float&) { not_yet("hayspi"); }
void hayspix3(int, int, int, int, const cplx*, const int*, const int*, int, int, int, float,
              int&, cplx&, float&) { not_yet("hayspix3"); }
void haygenx(int, int, const cplx*, int, int, int, float, int&, cplx&, float&) {
    not_yet("haygenx");
}
void haygen(int, int, const cplx*, int, int, int, float, int&, cplx&, float&) {
    not_yet("haygen");
}
void hayxan(int, int, const cplx*, const int*, const int*, int, int, int, float, int&, cplx&,
            float&, int) { not_yet("hayxan"); }
void gsainv(int, int, const cplx*, int, int, int, float, int&, cplx&, float&) {
    not_yet("gsainv");
}
void gsaspi(int, int, const cplx*, const int*, const int*, int, int, int, float, int&, cplx&,
            float&) { not_yet("gsaspi"); }
cplx cdiv(cplx, cplx) { not_yet("cdiv"); }

}  // namespace korva
