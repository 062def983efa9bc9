// Peak and step shapes on a grid: Lorentzian, Fano-type line and
// arctangent step (each optionally broadened by a Gaussian), the exponential
// tail peak, the modified arctangent step, the sigmoid, the half-Gaussian
// edge and the Gaussian or gamma-like distribution of neighbours.
//
// Every routine fills y(i) for first <= i <= last (1-based indices into
// arrays of n values; x[i-1] is x(i)) and touches nothing else.  Arithmetic
// is single precision, as the stored results and the fits built on them
// expect; the 50-term Gaussian convolution evaluates its arctangents and
// logarithms in double precision and adds the terms in single precision, and
// a sharp gamma-like distribution forms its exponent in double precision
// (see the editions of gammas).
#pragma once
#include <functional>
#include <initializer_list>

#include "radial/radial_constants.h"

namespace korva::lineshape {

// The shapes' short names for the shared single-precision constants.
inline constexpr float kPi = korva::radial::kPiF;
inline constexpr float kSqrt2Pi = korva::radial::kSqrt2PiF;
inline constexpr float kFourPi = korva::radial::kFourPiF;

// Broadening ratios sigma/w above this take the numerical convolution;
// at or below it the closed form with corrections in sigma/w.
constexpr float kNumericalRatio = 0.001f;

// Lorentzian of area A and half-width w at x0, convolved with a Gaussian of
// standard deviation sigma.
void voigt(int n, int first, int last, const float* x, float* y, float A, float x0, float w, float sigma);

// voigt whose high side (x > x0) decays from the centre value to the Voigt
// shape with length T.
void voigt1(int n, int first, int last, const float* x, float* y, float A, float x0, float w, float T,
            float sigma);

// Fano-type line of asymmetry q, convolved with a Gaussian.
void fanog(int n, int first, int last, const float* x, float* y, float A, float x0, float w, float q,
           float sigma);

// Arctangent step of height A, convolved with a Gaussian.
void arctg(int n, int first, int last, const float* x, float* y, float A, float x0, float w, float sigma);

// The Gaussian-broadened shapes are an amplitude factor times a profile
// that does not depend on the amplitude, y(i) = factor * t(i), with the
// very operations the shapes above use (they are built from these), so a
// caller that keeps a profile gets the same bits for a new amplitude with
// one product per point.  fanog's closed form (sigma/w at or below
// kNumericalRatio) is not of this kind: fanog_profile then fills nothing and
// returns false.
void voigt_profile(int n, int first, int last, const float* x, float* t, float x0, float w, float sigma);
float voigt_factor(float A, float w, float sigma);
bool fanog_profile(int n, int first, int last, const float* x, float* t, float x0, float w, float q, float sigma);
float fanog_factor(float A, float sigma);
void arctg_profile(int n, int first, int last, const float* x, float* t, float x0, float w, float sigma);
inline float arctg_factor(float A) { return A; }

// Arctangent step with a slope a and an offset.
void arctg1(int n, int first, int last, const float* x, float* y, float A, float x0, float w, float a);

// Sigmoid step with a slope a.
void sigmo(int n, int first, int last, const float* x, float* y, float A, float x0, float w, float a);

// Half-Gaussian edge: A above x0, a Gaussian flank of width w below it, 0 from
// 8 widths down.
void hgtail(int n, int first, int last, const float* x, float* y, float A, float x0, float w);

// The same formulas for one abscissa, for programs that compute them in line.
float arctg1_at(float x, float A, float x0, float w, float a);
float sigmo_at(float x, float A, float x0, float w, float a);
float hgtail_at(float x, float A, float x0, float w);

// The two editions of the distribution shape.
//
// The gamma-like shape's L = (p - 1) ln u - u - ln Gamma(p), p = 4/beta^2, is
// a difference of terms of size p ln p, so in single precision its error,
// and that of the shape's area N, grows with p (1e-4 of N near p = 70 with
// the single-precision sums, 1% at p = 4e4).  Below `precise_from` an
// edition forms it in single precision as the stored fits were made, its
// area within 2.5e-5 of N; from there up, to |beta| = 0.001 (p = 4e6), u, L
// and ln Gamma(p) are formed in double precision.
//
// Decomposition edition: every beta <= 0.001 (negative ones included) is a
// Gaussian; ln Gamma(p) sums its logarithms in single precision, so single
// precision holds up to p = 25 (|beta| = 0.4).
struct GammasDecomposition {
    static constexpr bool mirror_negative = false;
    using logsum = float;
    static constexpr float precise_from = 25.0f;
};
// Reconstruction edition: |beta| <= 0.001 is Gaussian, a negative beta gives
// the gamma-like shape mirrored about R; logarithms summed in double
// precision, so single precision holds up to p = 100 (|beta| = 0.2); each
// gamma-like point is traced.
struct GammasReconstruction {
    static constexpr bool mirror_negative = true;
    using logsum = double;
    static constexpr float precise_from = 100.0f;
};

// Receives (r, value y(i) holds just before it is replaced) for every point
// of a gamma-like reconstruction.
using GammasTrace = std::function<void(float r, float y_before)>;

// N neighbours about R with standard deviation sigma and skewness beta,
// as their contribution to g(r): the distribution divided by 4 pi rho r^2.
// Points with r <= 0 get 0 (and no trace line).
template <class Ed>
void gammas(int n, int first, int last, const float* x, float* y, float N, float R, float sigma, float beta,
            float rho, const GammasTrace* trace = nullptr);

// ln Gamma(p) as the distribution shape computes it (exposed for tests):
// the single-precision sums below the edition's precise_from, the
// double-precision value from there up.
template <class Ed>
double gammas_lngamma(float p);

// Remembers, per peak, the single-precision parameters and the index window
// its shape was last evaluated for.  A fit changes mostly one parameter per
// call, so the caller recomputes only the shapes whose parameters changed
// and reuses the others from its own rows: every routine here is a function
// of these values alone, so a reused row holds the very bits a new
// evaluation would give.  The caller forgets a peak whenever it writes that
// row in any other way, and everything when its grid or deck changes.
class ShapeMemo {
public:
    static constexpr int kPeaks = 16;
    static constexpr int kValues = 6;
    // True when the peak's row already holds the shape `kind` with these
    // values over first..last; otherwise records them (the caller then
    // computes the row) and returns false.
    bool reuse(int peak, char kind, std::initializer_list<float> values, int first, int last);
    void forget(int peak);
    void forget_all();

private:
    struct Entry {
        bool valid = false;
        char kind = 0;
        int first = 0, last = 0, count = 0;
        unsigned bits[kValues] = {};
    };
    Entry e_[kPeaks];
};

}  // namespace korva::lineshape
