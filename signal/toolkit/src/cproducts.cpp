// Complex kernels over angular-momentum channels.
#include "signal/toolkit/cproducts.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "signal/toolkit/src/tkmsg.h"

namespace korva {

namespace {

// Two complex channels per vector of four floats (re, im, re, im).
using v4 = float __attribute__((vector_size(16)));

// Swaps re and im inside each complex pair, so (ar, ai, br, bi) becomes (ai, ar, bi, br);
// multiplied by (-xi, xi, -xi, xi) this gives the cross terms of two complex products at once.
inline v4 swap_pairs(v4 a) {
#if defined(__clang__)
    return __builtin_shufflevector(a, a, 1, 0, 3, 2);
#else
    using v4i = int __attribute__((vector_size(16)));
    return __builtin_shuffle(a, v4i{1, 0, 3, 2});
#endif
}

}  // namespace

// Sums x[l] y[l] z[l] over l clamped to [max(j1, 0), min(j2, n - 1)]; when the clamped range is
// empty, s stays zero.
void prosct(int n, int j1, int j2, const cplx* x, const cplx* y, const cplx* z, cplx& s) {
    s = cplx(0.0f, 0.0f);
    const int lo = std::max(j1, 0), hi = std::min(j2, n - 1);
    for (int l = lo; l <= hi; ++l) s += x[l] * y[l] * z[l];
}

// Same clamped range as prosct, with two factors per term.
void prosc1(int n, int j1, int j2, const cplx* x, const cplx* y, cplx& s) {
    s = cplx(0.0f, 0.0f);
    const int lo = std::max(j1, 0), hi = std::min(j2, n - 1);
    for (int l = lo; l <= hi; ++l) s += x[l] * y[l];
}

// w[i] = sum over j of a(j, i) t[j] v[j], where column i of a starts at a + i*n, so n is also the
// leading dimension; only w[ilo..ihi] are written. tv is per-thread scratch that grows and never
// shrinks, so one buffer serves every call on a thread.
template <class Cfg>
void prorct_t(int n, int j1, int j2, int i1, int i2, const cplx* v, const cplx* t, const cplx* a,
              cplx* w) {
    thread_local std::vector<cplx> tv(Cfg::PRORCT_M);
    // The message does not stop the call: tv is resized below and the result is still computed.
    if (n > Cfg::PRORCT_M) tk::msg({" DIMENSION ERROR IN SUBROUTINE \"PRORCT\" ", "INCREASE M_ TO", n});
    if (n <= 0) return;
    if (static_cast<int>(tv.size()) < n) tv.resize(static_cast<std::size_t>(n));
    const int jlo = std::max(j1, 0), jhi = std::min(j2, n - 1);
    const int ilo = std::max(i1, 0), ihi = std::min(i2, n - 1);
    // Each t*v product is formed once and then shared by every output column.
    for (int j = jlo; j <= jhi; ++j) tv[static_cast<std::size_t>(j)] = t[j] * v[j];
    const std::size_t ld = static_cast<std::size_t>(n);
    // Two outputs at a time: lanes (re, im) of w(i) and w(i + 1), each
    // summing its terms a(j, i) tv(j) = (ar tr - ai ti, ar ti + ai tr) in
    // ascending j, as the scalar loop does.
    int i = ilo;
    // Lane trace: col*vr gives (ar xr, ai xr) and swap*vi gives (-ai xi, ar xi), which add to (ar
    // xr - ai xi, ai xr + ar xi), the complex product for both columns.
    for (; i + 1 <= ihi; i += 2) {
        const cplx* c0 = a + static_cast<std::size_t>(i) * ld;
        const cplx* c1 = c0 + ld;
        v4 sum = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int j = jlo; j <= jhi; ++j) {
            const cplx x = tv[static_cast<std::size_t>(j)];
            const v4 col = {c0[j].real(), c0[j].imag(), c1[j].real(), c1[j].imag()};
            const v4 vr = {x.real(), x.real(), x.real(), x.real()};
            const v4 vi = {-x.imag(), x.imag(), -x.imag(), x.imag()};
            sum += col * vr + swap_pairs(col) * vi;
        }
        w[i] = cplx(sum[0], sum[1]);
        w[i + 1] = cplx(sum[2], sum[3]);
    }
    // With an odd number of outputs, the last column goes through this scalar loop.
    for (; i <= ihi; ++i) {
        float sr = 0.0f, si = 0.0f;
        const cplx* col = a + static_cast<std::size_t>(i) * ld;
        for (int j = jlo; j <= jhi; ++j) {
            const float ar = col[j].real(), ai = col[j].imag();
            const float tr = tv[static_cast<std::size_t>(j)].real(), ti = tv[static_cast<std::size_t>(j)].imag();
            sr += ar * tr - ai * ti;
            si += ar * ti + ai * tr;
        }
        w[i] = cplx(sr, si);
    }
}

// Explicit instantiations for the three configurations that callers use.
template void prorct_t<KorvaCfg>(int, int, int, int, int, const cplx*, const cplx*, const cplx*,
                                 cplx*);
template void prorct_t<DunevCfg>(int, int, int, int, int, const cplx*, const cplx*, const cplx*,
                                 cplx*);
template void prorct_t<DunevCheckCfg>(int, int, int, int, int, const cplx*, const cplx*,
                                      const cplx*, cplx*);

// Uses the KorvaCfg scratch bound.
void prorct(int n, int j1, int j2, int i1, int i2, const cplx* v, const cplx* t, const cplx* a,
            cplx* w) {
    prorct_t<KorvaCfg>(n, j1, j2, i1, i2, v, t, a, w);
}

// out = A q with column j of A at A + j*ld. Out is zeroed first, then each column times q[j] is
// added to it. Each cplx is read as an adjacent (re, im) float pair.
void dense_product(int n, const cplx* A, int ld, const cplx* q, cplx* out) {
    float* o = reinterpret_cast<float*>(out);
    for (int i = 0; i < 2 * n; ++i) o[i] = 0.0f;
    for (int j = 0; j < n; ++j) {
        const float qr = q[j].real(), qi = q[j].imag();
        const float* a = reinterpret_cast<const float*>(A + static_cast<std::size_t>(j) * static_cast<std::size_t>(ld));
        for (int i = 0; i < n; ++i) {
            const float ar = a[2 * i], ai = a[2 * i + 1];
            o[2 * i] += ar * qr - ai * qi;
            o[2 * i + 1] += ar * qi + ai * qr;
        }
    }
}

// out[i] is the plain, unconjugated dot product of the i-th stored column with p, that is
// A-transpose times p. Every out[i] is assigned directly, so no zeroing is needed.
void dense_tproduct(int n, const cplx* A, int ld, const cplx* p, cplx* out) {
    for (int i = 0; i < n; ++i) {
        const float* a = reinterpret_cast<const float*>(A + static_cast<std::size_t>(i) * static_cast<std::size_t>(ld));
        float sr = 0.0f, si = 0.0f;
        for (int j = 0; j < n; ++j) {
            const float ar = a[2 * j], ai = a[2 * j + 1];
            const float pr = p[j].real(), pi = p[j].imag();
            sr += ar * pr - ai * pi;
            si += ar * pi + ai * pr;
        }
        out[i] = cplx(sr, si);
    }
}

namespace {

// site_block_product hands each sweep call at most this many vectors.
constexpr int SITE_SWEEP_K = 16;  // vectors per sweep

// The shared sweep body is compiled once per width under its own namespace: width 2 means two
// complex values per 128-bit vector, with the matching swap pattern.
#define SWEEP_NS sweep2
#define SWEEP_W 2
#define SWEEP_SWAP 1, 0, 3, 2
#include "signal/toolkit/src/site_sweep.inc"
#undef SWEEP_NS
#undef SWEEP_W
#undef SWEEP_SWAP

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define KORVA_SWEEP_AVX 1
#pragma GCC push_options
#pragma GCC target("avx")
#define SWEEP_NS sweep4
#define SWEEP_W 4
#define SWEEP_SWAP 1, 0, 3, 2, 5, 4, 7, 6
#include "signal/toolkit/src/site_sweep.inc"
#undef SWEEP_NS
#undef SWEEP_W
#undef SWEEP_SWAP
#pragma GCC pop_options
#endif

bool avx_usable() {
#ifdef KORVA_SWEEP_AVX
    // The CPU check runs once, on the first call.
    static const bool ok = __builtin_cpu_supports("avx") != 0;
    return ok;
#else
    return false;
#endif
}

// File-wide and shared by all threads; Best means AVX whenever the CPU has it.
SweepWidth chosen_width = SweepWidth::Best;

}  // namespace

void set_sweep_width(SweepWidth w) { chosen_width = w; }

// Only Avx can be unavailable; every other width always reports true.
bool sweep_width_available(SweepWidth w) { return w != SweepWidth::Avx || avx_usable(); }

// For each of K vectors, zeroes out[k] over every site block [off, off + size) and then sweeps.
// With nsites out of range or K <= 0 it returns with out untouched.
void site_block_product(const SiteBlockShape& sh, const cplx* A, int ld, int K,
                        const cplx* const* q, cplx* const* out) {
    if (sh.nsites <= 0 || sh.nsites > SITE_BLOCKS_MAX || K <= 0) return;
    int big = 0;
    for (int I = 0; I < sh.nsites; ++I) {
        big = std::max(big, sh.size[I]);
        for (int k = 0; k < K; ++k) std::fill_n(out[k] + sh.off[I], sh.size[I], cplx(0.0f, 0.0f));
    }
    // Positions of a block grouped by projection (ascending within a
    // group): projection m holds pos[first[m - lo] .. first[m - lo + 1]).
    thread_local std::vector<int> pos, first, fill;
    // Counting sort of positions by mof. Example mof = {0, 1, -1, 0}: lo = -1, hi = 1, first = {0,
    // 1, 3, 4}, pos = {2, 0, 3, 1}. When axial is 0, pos and first keep their thread's earlier
    // contents and lo stays 0.
    int lo = 0;
    if (sh.axial != 0) {
        int hi = 0;
        for (int p = 0; p < big; ++p) {
            lo = std::min(lo, sh.mof[p]);
            hi = std::max(hi, sh.mof[p]);
        }
        first.assign(static_cast<std::size_t>(hi - lo + 2), 0);
        for (int p = 0; p < big; ++p) ++first[static_cast<std::size_t>(sh.mof[p] - lo + 1)];
        for (std::size_t g = 1; g < first.size(); ++g) first[g] += first[g - 1];
        fill.assign(first.begin(), first.end() - 1);
        pos.assign(static_cast<std::size_t>(big), 0);
        for (int p = 0; p < big; ++p)
            pos[static_cast<std::size_t>(fill[static_cast<std::size_t>(sh.mof[p] - lo)]++)] = p;
    }
    // Avx is checked again at dispatch, so forcing Avx on a CPU without it falls back to width 2.
    const bool wide = chosen_width == SweepWidth::Avx ||
                      (chosen_width == SweepWidth::Best && avx_usable());
    // Chunks of 16 vectors: K = 40 runs as 16, 16, 8.
    for (int k0 = 0; k0 < K; k0 += SITE_SWEEP_K) {
        const int kn = std::min(SITE_SWEEP_K, K - k0);
#ifdef KORVA_SWEEP_AVX
        if (wide && avx_usable()) {
            sweep4::sweep(sh, A, ld, kn, q + k0, out + k0, first.data(), pos.data(), lo);
            continue;
        }
#else
        (void)wide;
#endif
        sweep2::sweep(sh, A, ld, kn, q + k0, out + k0, first.data(), pos.data(), lo);
    }
}

}  // namespace korva
