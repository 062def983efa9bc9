// The exact transform of the piecewise-quadratic interpolant and its
// inverse.  Both are direct sums on a non-uniform grid: every term is
// evaluated in single precision and added, in segment (or mesh) order, to a
// double sum.  The fast forms keep that: a first loop fills the terms
// (branch-free, so the compiler vectorises it), a second one adds them in
// order; threads share the output points.  They differ from the direct
// forms only by the last-bit rounding of sin and cos in single precision.
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/constants.h"
#include "common/parallel.h"
#include "reduction/ribolt/ribolt.h"

namespace korva::ribolt {

namespace {

constexpr double kTwoPi = 2.0 * korva::constants::kPiFWidened;

// sin and cos of a single-precision argument, computed in double and
// rounded to single precision: Cody-Waite reduction by pi/2, then
// polynomials on [-pi/4, pi/4].
inline void sincos_f(float xf, float& sn, float& cs) {
    const double x = xf;
    const double magic = 6755399441055744.0;  // 1.5 * 2^52: rounds to an integer
    const double k = (x * 0.63661977236758134308 + magic) - magic;
    const double r = (x - k * 1.57079632673412561417e+00) - k * 6.07710050650619224932e-11;
    const double r2 = r * r;
    // Taylor terms to r^9 and r^10: below 2e-9 relative on the reduced
    // range, far inside single-precision rounding.
    const double sp =
        r + r * r2 * (-1.0 / 6.0 + r2 * (1.0 / 120.0 + r2 * (-1.0 / 5040.0 + r2 * (1.0 / 362880.0))));
    const double cp =
        1.0 - 0.5 * r2 +
        r2 * r2 * (1.0 / 24.0 + r2 * (-1.0 / 720.0 + r2 * (1.0 / 40320.0 + r2 * (-1.0 / 3628800.0))));
    // Quadrant k mod 4 without a branch: floor(k / 4) by rounding.
    const double fl = (k * 0.25 - 0.375 + magic) - magic;
    const double quad = k - 4.0 * fl;
    const bool odd = quad == 1.0 || quad == 3.0;
    double s = odd ? cp : sp;
    double c = odd ? sp : cp;
    s = quad >= 2.0 ? -s : s;
    c = (quad == 1.0 || quad == 2.0) ? -c : c;
    sn = static_cast<float>(s);
    cs = static_cast<float>(c);
}

// One segment's term at q (single precision), either with the library's
// sin/cos or with the kernel above.
template <bool Fast>
inline void seg_term(float q, float q2, float em, float h, float g, float dz, float cz, float& tr,
                     float& ti) {
    const float ang = q * em;
    const float t = q * h;
    float sa, ca, st, ct;
    if constexpr (Fast) {
        sincos_f(ang, sa, ca);
        sincos_f(t, st, ct);
    } else {
        sa = std::sin(ang);
        ca = std::cos(ang);
        st = std::sin(t);
        ct = std::cos(t);
    }
    const float s = st / t;
    const float c = s - ct;
    const float p1 = g * s - cz * c / q2;
    const float p2 = dz * c / q;
    tr = ca * p1 - sa * p2;
    ti = sa * p1 + ca * p2;
}

// The two vectorised loops, built for AVX2 as well as for the baseline; the
// processor picks one at load time.  Both do the same IEEE operations, so
// they give the same numbers.  (Sanitizer builds, whose run-time library
// starts after the load-time choice would run, take the baseline only.)
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KORVA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KORVA_VECTOR_CLONES
#endif

KORVA_VECTOR_CLONES
void segment_terms(int ns, float q, float q2, const float* __restrict em, const float* __restrict hh,
                   const float* __restrict g, const float* __restrict dz, const float* __restrict cz,
                   float* __restrict tr, float* __restrict ti) {
    for (int i = 0; i < ns; ++i) seg_term<true>(q, q2, em[i], hh[i], g[i], dz[i], cz[i], tr[i], ti[i]);
}

KORVA_VECTOR_CLONES
void sincos_row(int first, int last, const float* __restrict q, float e, float* __restrict sn,
                float* __restrict c) {
    for (int j = first; j <= last; ++j) sincos_f(q[j] * e, sn[j], c[j]);
}

// Runs body(lo, hi) over [first, last] in blocks of `block` values, the
// blocks shared by the threads of the process's pool (KORVA_THREADS).  Every
// output value is computed by one body call alone, so the results do not
// depend on the thread count.
template <class Body>
void parallel_blocks(int first, int last, int block, Body body) {
    if (last < first) return;
    const int nblocks = (last - first) / block + 1;
    parallel_for(nblocks, [&](int b) {
        const int lo = first + b * block;
        body(lo, std::min(last, lo + block - 1));
    });
}

}  // namespace

std::complex<double> forward_at_zero(const Segments& s) {
    double f1 = 0.0;
    for (int i = 0; i < s.count; ++i) f1 += static_cast<double>(s.g[i]);
    return {f1, 0.0};
}

void forward_range(const Segments& s, double dq, int jlo, int jhi, std::vector<std::complex<double>>& f,
                   bool fast) {
    const int ns = s.count;
    if (!fast) {
        for (int j = jlo; j <= jhi; ++j) {
            const float q = static_cast<float>((j - 1) * dq);
            const float q2 = q * q;
            double re = 0.0, im = 0.0;
            for (int i = 0; i < ns; ++i) {
                float tr, ti;
                seg_term<false>(q, q2, s.em[i], s.h[i], s.g[i], s.dz[i], s.cz[i], tr, ti);
                re += tr;
                im += ti;
            }
            f[j] = {re, im};
        }
        return;
    }
    parallel_blocks(jlo, jhi, 16, [&](int lo, int hi) {
        std::vector<float> tr(ns), ti(ns);
        const float* em = s.em.data();
        const float* hh = s.h.data();
        const float* g = s.g.data();
        const float* dz = s.dz.data();
        const float* cz = s.cz.data();
        for (int j = lo; j <= hi; ++j) {
            const float q = static_cast<float>((j - 1) * dq);
            const float q2 = q * q;
            float* trp = tr.data();
            float* tip = ti.data();
            segment_terms(ns, q, q2, em, hh, g, dz, cz, trp, tip);
            double re = 0.0, im = 0.0;
            for (int i = 0; i < ns; ++i) {
                re += trp[i];
                im += tip[i];
            }
            f[j] = {re, im};
        }
    });
}

namespace {

double sinc_factor(double u) { return std::fabs(u) < 0.001 ? 1.0 - u * u / 6.0 : std::sin(u) / u; }

}  // namespace

void inverse_range(const Segments& s, double dq, int nq, const std::vector<std::complex<double>>& d,
                   const std::vector<double>& w, int ilo, int ihi, std::vector<double>& r,
                   std::vector<double>& h, bool fast) {
    // The mesh in single precision and D split into parts, once.
    std::vector<float> qf(nq + 1);
    std::vector<double> dre(nq + 1), dim(nq + 1);
    for (int j = 1; j <= nq; ++j) {
        qf[j] = static_cast<float>((j - 1) * dq);
        dre[j] = d[j].real();
        dim[j] = d[j].imag();
    }
    auto finish = [&](int i, double sr, double sh) {
        const double sf = sinc_factor(dq * s.er[i] / 2.0);
        r[i] = dq * (dre[1] + 2.0 * sr * sf) / kTwoPi;
        h[i] = dq * (1.0 + 2.0 * sh * sf) / kTwoPi / 1000.0;
    };
    if (!fast) {
        for (int i = ilo; i <= ihi; ++i) {
            const float e = static_cast<float>(s.er[i]);
            double sr = 0.0, sh = 0.0;
            for (int j = 2; j <= nq; ++j) {
                const float ang = qf[j] * e;
                const float c = std::cos(ang), sn = std::sin(ang);
                sr += dre[j] * c + dim[j] * sn;
                sh += w[j] * c;
            }
            finish(i, sr, sh);
        }
        return;
    }
    parallel_blocks(ilo, ihi, 8, [&](int lo, int hi) {
        std::vector<float> cv(nq + 1), sv(nq + 1);
        for (int i = lo; i <= hi; ++i) {
            const float e = static_cast<float>(s.er[i]);
            const float* q = qf.data();
            float* c = cv.data();
            float* sn = sv.data();
            sincos_row(2, nq, q, e, sn, c);
            double sr = 0.0, sh = 0.0;
            for (int j = 2; j <= nq; ++j) {
                sr += dre[j] * c[j] + dim[j] * sn[j];
                sh += w[j] * c[j];
            }
            finish(i, sr, sh);
        }
    });
}

void forward_direct(const Segments& s, double dq, int nq, std::vector<std::complex<double>>& f) {
    f.assign(nq + 1, {});
    if (nq >= 1) f[1] = forward_at_zero(s);
    forward_range(s, dq, 2, nq, f, false);
}

void forward_fast(const Segments& s, double dq, int nq, std::vector<std::complex<double>>& f) {
    f.assign(nq + 1, {});
    if (nq >= 1) f[1] = forward_at_zero(s);
    forward_range(s, dq, 2, nq, f, true);
}

void inverse_direct(const Segments& s, double dq, int nq, const std::vector<std::complex<double>>& d,
                    const std::vector<double>& w, std::vector<double>& r, std::vector<double>& h) {
    r.assign(s.count, 0.0);
    h.assign(s.count, 0.0);
    inverse_range(s, dq, nq, d, w, 0, s.count - 1, r, h, false);
}

void inverse_fast(const Segments& s, double dq, int nq, const std::vector<std::complex<double>>& d,
                  const std::vector<double>& w, std::vector<double>& r, std::vector<double>& h) {
    r.assign(s.count, 0.0);
    h.assign(s.count, 0.0);
    inverse_range(s, dq, nq, d, w, 0, s.count - 1, r, h, true);
}

}  // namespace korva::ribolt
