// Complex kernels over angular-momentum channels.
#include "signal/toolkit/cproducts.h"

#include <algorithm>
#include <vector>

#include "signal/toolkit/src/tkmsg.h"

namespace korva {

void prosct(int n, int j1, int j2, const cplx* x, const cplx* y, const cplx* z, cplx& s) {
    s = cplx(0.0f, 0.0f);
    const int lo = std::max(j1, 0), hi = std::min(j2, n - 1);
    for (int l = lo; l <= hi; ++l) s += x[l] * y[l] * z[l];
}

void prosc1(int n, int j1, int j2, const cplx* x, const cplx* y, cplx& s) {
    s = cplx(0.0f, 0.0f);
    const int lo = std::max(j1, 0), hi = std::min(j2, n - 1);
    for (int l = lo; l <= hi; ++l) s += x[l] * y[l];
}

template <class Cfg>
void prorct_t(int n, int j1, int j2, int i1, int i2, const cplx* v, const cplx* t, const cplx* a,
              cplx* w) {
    thread_local std::vector<cplx> tv(Cfg::PRORCT_M);
    if (n > Cfg::PRORCT_M) tk::msg({" DIMENSION ERROR IN SUBROUTINE \"PRORCT\" ", "INCREASE M_ TO", n});
    if (n <= 0) return;
    if (static_cast<int>(tv.size()) < n) tv.resize(static_cast<std::size_t>(n));
    const int jlo = std::max(j1, 0), jhi = std::min(j2, n - 1);
    const int ilo = std::max(i1, 0), ihi = std::min(i2, n - 1);
    for (int j = jlo; j <= jhi; ++j) tv[static_cast<std::size_t>(j)] = t[j] * v[j];
    const std::size_t ld = static_cast<std::size_t>(n);
    for (int i = ilo; i <= ihi; ++i) {
        cplx sum(0.0f, 0.0f);
        const cplx* col = a + static_cast<std::size_t>(i) * ld;
        for (int j = jlo; j <= jhi; ++j) sum += col[j] * tv[static_cast<std::size_t>(j)];
        w[i] = sum;
    }
}

template void prorct_t<KorvaCfg>(int, int, int, int, int, const cplx*, const cplx*, const cplx*,
                                 cplx*);
template void prorct_t<DunevCfg>(int, int, int, int, int, const cplx*, const cplx*, const cplx*,
                                 cplx*);
template void prorct_t<DunevCheckCfg>(int, int, int, int, int, const cplx*, const cplx*,
                                      const cplx*, cplx*);

void prorct(int n, int j1, int j2, int i1, int i2, const cplx* v, const cplx* t, const cplx* a,
            cplx* w) {
    prorct_t<KorvaCfg>(n, j1, j2, i1, i2, v, t, a, w);
}

}  // namespace korva
