// Peak and step shapes.  See lineshape.h.
#include "radial/lineshape/lineshape.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace korva::lineshape {

namespace {

constexpr int kTerms = 50;

// Gaussian weights exp(-0.005 m^2) at the 50 offsets 0.1 m sigma.
struct Weights {
    std::array<float, kTerms + 1> w{};
    std::array<double, kTerms + 1> mw{};  // m * w_m, the by-parts factor
    Weights() {
        for (int m = 1; m <= kTerms; ++m) w[m] = std::exp(-0.005f * static_cast<float>(m * m));
        w[1] = 0.99501246f;
        for (int m = 1; m <= kTerms; ++m) mw[m] = static_cast<double>(static_cast<float>(m) * w[m]);
    }
};
const Weights& weights() {
    static const Weights W;
    return W;
}

// The filled index range, kept inside the arrays.
inline bool range(int n, int& first, int& last) {
    if (first < 1) first = 1;
    if (last > n) last = n;
    return first <= last;
}

// atan z for |z| <= 0.01 by its series: the first omitted term is below
// z^9/9, 1e-17 of z, so the value is that of atan to double precision.
inline double atan_small(double z) {
    const double z2 = z * z;
    return z * (1.0 - z2 * (1.0 / 3.0 - z2 * (1.0 / 5.0 - z2 * (1.0 / 7.0))));
}
// ln(1 + z) for |z| <= 0.01 by its series, to double precision likewise.
inline double log1p_small(double z) {
    double s = 0.0;
    for (int k = 9; k >= 1; --k) s = 1.0 / k - z * s;
    return z * s;
}

// atan(u + t) - atan(u - t) with one arctangent (t >= 0): both angles lie in
// (-pi/2, pi/2), so the difference has sine 2t and cosine 1 + u^2 - t^2
// up to the same positive factor.  Far from the centre the angle is small
// and its series replaces the arctangent.
inline double atan_diff(double u, double t) {
    const double c = 1.0 + u * u - t * t, s = 2.0 * t;
    if (c > 0.0 && s <= 0.01 * c) return atan_small(s / c);
    return std::atan2(s, c);
}
// atan(u + t) + atan(u - t): sine 2u, cosine 1 - u^2 + t^2.  When u + t and
// u - t have the same sign and a product above 1, the sum is sign(u) pi
// minus atan(2u / (u^2 - t^2 - 1)), a small angle far from the step.
inline double atan_sum(double u, double t) {
    const double d = u * u - t * t - 1.0, s = 2.0 * u;
    if (std::fabs(u) > t && d > 0.0 && std::fabs(s) <= 0.01 * d) {
        constexpr double pi = korva::radial::kPiD;
        return (u > 0.0 ? pi : -pi) - atan_small(s / d);
    }
    return std::atan2(s, -d);
}
// ln((u + t)^2 + 1) - ln((u - t)^2 + 1) with one logarithm.
inline double log_diff(double u, double t) {
    const double z = 4.0 * u * t / ((u - t) * (u - t) + 1.0);
    return std::fabs(z) <= 0.01 ? log1p_small(z) : std::log1p(z);
}

// The 50-term convolution sum of a peak from the primitive of its shape:
// sum of m w_m (P(u + t_m) - P(u - t_m)), terms in double, sum in single.
// With q set, P is the Fano primitive (1 - q^2) atan u + q ln(u^2 + 1).
inline float peak_sum(float u, float e, bool fano, float q) {
    const auto& W = weights();
    const double qq = 1.0 - static_cast<double>(q) * q;
    float s = 0.0f;
    for (int m = 1; m <= kTerms; ++m) {
        const double t = static_cast<double>(0.1f * e * static_cast<float>(m));
        double d = atan_diff(u, t);
        if (fano) d = qq * d + static_cast<double>(q) * log_diff(u, t);
        s += static_cast<float>(W.mw[m] * d);
    }
    return s;
}

// The closed forms' corrections in c = (e/(1 + x^2))^2.  Where c, or the
// factor 6 c^2 of the second-order terms, is 0 (no broadening, or a point so
// far out that c^2 underflows) its terms are 0: the powers of x they
// multiply can overflow there (x^6 beyond x = 2.6e6, a width of 4e-7 for a
// point 1 away), and 0 times an infinity would be a NaN.  Elsewhere the
// terms are formed as they always were, so finite values keep their bits.
struct Corrections {
    float c, k;  // c and 6 c^2
    explicit Corrections(float x2, float e) : c((e / (1.0f + x2)) * (e / (1.0f + x2))), k(6.0f * c * c) {}
    // 1 - c (1 - 3 x^2) + 6 c^2 x^2 (3 - 5 x^2)
    float even(float x2) const {
        if (c == 0.0f) return 1.0f;
        return 1.0f - c * (1.0f - 3.0f * x2) + (k == 0.0f ? 0.0f : k * x2 * (3.0f - 5.0f * x2));
    }
    // 1 + c (x^2 - 3) + 6 c^2 (5 - 10 x^6)
    float odd(float x2) const {
        if (c == 0.0f) return 1.0f;
        return 1.0f + c * (x2 - 3.0f) + (k == 0.0f ? 0.0f : k * (5.0f - 10.0f * (x2 * x2 * x2)));
    }
};

inline float closed_peak(float x, float e) {
    const float x2 = x * x;
    return Corrections(x2, e).even(x2) / (1.0f + x2);
}

}  // namespace

void voigt_profile(int n, int first, int last, const float* x, float* t, float x0, float w, float sigma) {
    if (!range(n, first, last)) return;
    const float e = sigma / w;
    if (e > kNumericalRatio) {
        for (int i = first; i <= last; ++i) t[i - 1] = peak_sum((x[i - 1] - x0) / w, e, false, 0.0f);
    } else {
        for (int i = first; i <= last; ++i) t[i - 1] = closed_peak((x[i - 1] - x0) / w, e);
    }
}

float voigt_factor(float A, float w, float sigma) {
    return sigma / w > kNumericalRatio ? A * 0.01f / (kSqrt2Pi * kPi * sigma) : A / (kPi * w);
}

void voigt(int n, int first, int last, const float* x, float* y, float A, float x0, float w, float sigma) {
    if (!range(n, first, last)) return;
    voigt_profile(n, first, last, x, y, x0, w, sigma);
    const float f = voigt_factor(A, w, sigma);
    for (int i = first; i <= last; ++i) y[i - 1] = f * y[i - 1];
}

void voigt1(int n, int first, int last, const float* x, float* y, float A, float x0, float w, float T,
            float sigma) {
    if (!range(n, first, last)) return;
    voigt(n, first, last, x, y, A, x0, w, sigma);
    const float e = sigma / w;
    float y0;
    if (e > kNumericalRatio)
        y0 = A * 0.01f / (kSqrt2Pi * kPi * sigma) * peak_sum(0.0f, e, false, 0.0f);
    else
        y0 = A * (1.0f - e * e) / (kPi * w);
    for (int i = first; i <= last; ++i)
        if (x[i - 1] > x0) y[i - 1] = y[i - 1] + (y0 - y[i - 1]) * std::exp(-(x[i - 1] - x0) / T);
}

bool fanog_profile(int n, int first, int last, const float* x, float* t, float x0, float w, float q, float sigma) {
    const float e = sigma / w;
    if (!(e > kNumericalRatio)) return false;
    if (!range(n, first, last)) return true;
    for (int i = first; i <= last; ++i) t[i - 1] = peak_sum((x[i - 1] - x0) / w, e, true, q);
    return true;
}

float fanog_factor(float A, float sigma) { return A * 0.01f / (kSqrt2Pi * kPi * sigma); }

void fanog(int n, int first, int last, const float* x, float* y, float A, float x0, float w, float q,
           float sigma) {
    if (!range(n, first, last)) return;
    if (fanog_profile(n, first, last, x, y, x0, w, q, sigma)) {
        const float f = fanog_factor(A, sigma);
        for (int i = first; i <= last; ++i) y[i - 1] = f * y[i - 1];
        return;
    }
    const float e = sigma / w;
    const float f = A / (kPi * w);
    for (int i = first; i <= last; ++i) {
        const float u = (x[i - 1] - x0) / w, u2 = u * u;
        const Corrections k(u2, e);
        if (std::isinf(u2)) {
            // So far out (a width below 1e-18 of the distance) that u^2
            // overflows: the line is its tail, A (2 q + (1 - q^2)/u)/(pi w u).
            y[i - 1] = f / u * (2.0f * q + (1.0f - q * q) / u);
            continue;
        }
        y[i - 1] = f / (1.0f + u2) * ((1.0f - q * q) * k.even(u2) + 2.0f * q * u * k.odd(u2));
    }
}

void arctg_profile(int n, int first, int last, const float* x, float* t, float x0, float w, float sigma) {
    if (!range(n, first, last)) return;
    const float e = sigma / w;
    if (e > kNumericalRatio) {
        const auto& W = weights();
        for (int i = first; i <= last; ++i) {
            const float u = (x[i - 1] - x0) / w;
            float s = static_cast<float>(std::atan(static_cast<double>(u)));
            for (int m = 1; m <= kTerms; ++m) {
                const double tm = static_cast<double>(0.1f * e * static_cast<float>(m));
                s += static_cast<float>(static_cast<double>(W.w[m]) * atan_sum(u, tm));
            }
            t[i - 1] = 0.5f + 0.012698727f * s;
        }
    } else {
        for (int i = first; i <= last; ++i) {
            const float u = (x[i - 1] - x0) / w;
            const float c = (e / (1.0f + u * u)) * (e / (1.0f + u * u));
            t[i - 1] = 0.5f + (std::atan(u) - c * u + 6.0f * c * c * u * u * u) / kPi;
        }
    }
}

void arctg(int n, int first, int last, const float* x, float* y, float A, float x0, float w, float sigma) {
    if (!range(n, first, last)) return;
    arctg_profile(n, first, last, x, y, x0, w, sigma);
    for (int i = first; i <= last; ++i) y[i - 1] = A * y[i - 1];
}

float arctg1_at(float x, float A, float x0, float w, float a) {
    const float u = (x - x0) / w;
    return A * ((0.5f + std::atan(u) / kPi) * (1.0f + a * u * w) + a / (kPi * w));
}

float sigmo_at(float x, float A, float x0, float w, float a) {
    const float u = (x - x0) / w;
    return A / (1.0f + std::exp(-u)) * (1.0f + a * u);
}

float hgtail_at(float x, float A, float x0, float w) {
    const float u = (x - x0) / w;
    if (u > 0.0f) return A;
    if (u > -8.0f) return A * std::exp(-u * u / 2.0f);
    return 0.0f;
}

void arctg1(int n, int first, int last, const float* x, float* y, float A, float x0, float w, float a) {
    if (!range(n, first, last)) return;
    for (int i = first; i <= last; ++i) y[i - 1] = arctg1_at(x[i - 1], A, x0, w, a);
}

void sigmo(int n, int first, int last, const float* x, float* y, float A, float x0, float w, float a) {
    if (!range(n, first, last)) return;
    for (int i = first; i <= last; ++i) y[i - 1] = sigmo_at(x[i - 1], A, x0, w, a);
}

void hgtail(int n, int first, int last, const float* x, float* y, float A, float x0, float w) {
    if (!range(n, first, last)) return;
    for (int i = first; i <= last; ++i) y[i - 1] = hgtail_at(x[i - 1], A, x0, w);
}

namespace {

// ln Gamma(p) in single precision by its logarithm sums (the ones the stored
// fits were made with), for the p below the edition's precise_from.
template <class Ed>
float lngamma_single(float p) {
    using S = typename Ed::logsum;
    const float whole = std::floor(p);
    S s = 0;
    if (p == whole) {
        const long k = static_cast<long>(whole);
        for (long j = 1; j <= k - 1; ++j) s += std::log(static_cast<S>(p - static_cast<float>(j)));
        return static_cast<float>(s);
    }
    const long k = static_cast<long>(whole);
    for (long j = 1; j <= k; ++j) s += std::log(static_cast<S>(p - static_cast<float>(j)));
    const float frac = p - whole;
    s += static_cast<S>(std::log(std::tgamma(frac)));
    return static_cast<float>(s);
}

}  // namespace

template <class Ed>
double gammas_lngamma(float p) {
    if (p >= Ed::precise_from) return std::lgamma(static_cast<double>(p));
    return lngamma_single<Ed>(p);
}

template <class Ed>
void gammas(int n, int first, int last, const float* x, float* y, float N, float R, float sigma, float beta,
            float rho, const GammasTrace* trace) {
    if (!range(n, first, last)) return;
    const float fpr = kFourPi * rho;
    const bool gaussian = Ed::mirror_negative ? std::fabs(beta) <= 0.001f : beta <= 0.001f;
    if (gaussian) {
        for (int i = first; i <= last; ++i) {
            const float r = x[i - 1];
            const float m = (r - R) / sigma;
            const float d = std::fabs(m) < 6.0f ? N * std::exp(-m * m / 2.0f) / (kSqrt2Pi * sigma) : 0.0f;
            // Where the peak is 0 so is g(r), also at an r whose square
            // underflows (0/0 otherwise).  No neighbour sits at r <= 0: 0
            // there, never what the buffer held from another shape.
            y[i - 1] = (r > 0.0f && d != 0.0f) ? d / (fpr * r * r) : 0.0f;
        }
        return;
    }
    const float ab = std::fabs(beta);
    const float p = 4.0f / (beta * beta);
    // Single precision as the stored fits were made where it keeps the
    // area's digits, double precision from the edition's precise_from up.
    const bool precise = p >= Ed::precise_from;
    const double lg = gammas_lngamma<Ed>(p);
    const float lgf = static_cast<float>(lg);
    const double scale = 2.0 / (static_cast<double>(ab) * sigma);
    for (int i = first; i <= last; ++i) {
        const float r = x[i - 1];
        const float rr = (Ed::mirror_negative && beta < 0.0f) ? 2.0f * R - r : r;
        float d = 0.0f;
        if (!(rr <= R - 2.0f * sigma / ab || std::fabs(rr - R) > 6.0f * sigma)) {
            if (precise) {
                const double u = p + (static_cast<double>(rr) - R) * scale;
                const double L = (p - 1.0) * std::log(u) - u - lg;
                d = L > -70.0 ? static_cast<float>(N * scale * std::exp(L)) : 0.0f;
            } else {
                const float u = p + (rr - R) * 2.0f / (ab * sigma);
                const float L = (p - 1.0f) * std::log(u) - u - lgf;
                d = L > -70.0f ? 2.0f * N / (ab * sigma) * std::exp(L) : 0.0f;
            }
            if (d < 1e-6f) d = 0.0f;
        }
        if (r > 0.0f) {
            if (trace && *trace) (*trace)(r, y[i - 1]);
            y[i - 1] = d == 0.0f ? 0.0f : d / (fpr * r * r);
        } else {
            y[i - 1] = 0.0f;  // no neighbour at r <= 0 (and no trace line)
        }
    }
}

bool ShapeMemo::reuse(int peak, char kind, std::initializer_list<float> values, int first, int last) {
    if (peak < 0 || peak >= kPeaks || values.size() > static_cast<std::size_t>(kValues)) return false;
    Entry& e = e_[peak];
    // Compared bit for bit: -0 and 0 differ, a NaN never matches.
    unsigned bits[kValues] = {};
    int k = 0;
    bool nan = false;
    for (float v : values) {
        nan = nan || v != v;
        bits[k++] = std::bit_cast<std::uint32_t>(v);
    }
    bool same = e.valid && e.kind == kind && e.first == first && e.last == last && e.count == k && !nan;
    for (int j = 0; same && j < k; ++j) same = e.bits[j] == bits[j];
    if (same) return true;
    e.valid = !nan;
    e.kind = kind;
    e.first = first;
    e.last = last;
    e.count = k;
    for (int j = 0; j < k; ++j) e.bits[j] = bits[j];
    return false;
}

void ShapeMemo::forget(int peak) {
    if (peak >= 0 && peak < kPeaks) e_[peak].valid = false;
}

void ShapeMemo::forget_all() {
    for (auto& e : e_) e.valid = false;
}

template void gammas<GammasDecomposition>(int, int, int, const float*, float*, float, float, float, float, float,
                                          const GammasTrace*);
template void gammas<GammasReconstruction>(int, int, int, const float*, float*, float, float, float, float, float,
                                           const GammasTrace*);
template double gammas_lngamma<GammasDecomposition>(float);
template double gammas_lngamma<GammasReconstruction>(float);

}  // namespace korva::lineshape
