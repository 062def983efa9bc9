// ribolt: background and edge-tail removal of one absorption spectrum and
// removal of a Lorentzian and a Gaussian broadening by Fourier transform.
#pragma once
#include <complex>
#include <string>
#include <vector>

#include "common/cards.h"
#include "reduction/edge/core.h"

namespace korva::ribolt {

using Ed = reduction::RiboltEdition;

// Edge tail: asymptote A w / (E - Es + w) above a step at Es of width G.
double arca(double a, double w, double g, double es, double e);
// The tail minus its asymptote.
double arda(double a, double w, double g, double es, double e);

// Least-squares line y = a + b (x - x(i1)) over points i1..i2 (1-based).
void fitlin(const std::vector<double>& x, const std::vector<double>& y, int i1, int i2, double& a,
            double& b);

// The tail model's results.
struct Tail {
    double es = 0, gs = 0, efin = 0;
    int ifin = 1;
    double a = 0, w = 0;        // amplitude and width
    double la = 0, lb = 0;      // line la + lb (E - E(1))
    int passes = 0;
};

// The tail end point ifin: the last point below Efin (1 when there is none).
int tail_end(const std::vector<double>& e, int n, double efin);
// Refuses a tail card the model cannot use (too few points, Gamma_step 0).
void check_tail_card(int n, int ifin, double gs, double efin);

// Refuses a settled tail of negative width (the final width t.w or the
// width wp of the pass before) whose pole Es - w lies at or below the last
// point e(n) or within one step width t.gs past it.
void check_tail_pole(const Tail& t, const std::vector<double>& e, int n, double wp);

// Fits the tail to y over points 1..n of e (both 1-based); removes the line
// from y and returns the tail-free spectrum in z.  Prints one line per pass.
// Throws Stop on degenerate input, when the iteration does not settle, and
// when the settled tail runs away, reaches well beyond the data it is
// fitted to, or has a negative width whose pole (Es - w) lies at or below
// the last point e(n) or within one step width Gs past it.
Tail fit_tail(const std::vector<double>& e, std::vector<double>& y, int n, double es, double gs,
              double efin, std::vector<double>& z);

// Segment table of the piecewise-quadratic interpolant of z on points
// 1..ifin, in the single-precision values the transform uses.
struct Segments {
    int count = 0;                          // segments 2..ifin-1
    std::vector<float> em, h, g, dz, cz;    // 0-based: segment i is entry i-2
    std::vector<double> er;                 // point offsets E(i) - E0, i = 2..ifin-1
    double dmin = 0;
};
Segments segments(const std::vector<double>& e, const std::vector<double>& z, int ifin, double e0);

// Forward transform F(j), j = 1..nq, on q(j) = (j-1) dq.  `direct` is the
// plain double loop; `fast` gives the same sums (same term order, sin and
// cos rounded to single precision) with vectorisable kernels and threads.
void forward_direct(const Segments& s, double dq, int nq, std::vector<std::complex<double>>& f);
void forward_fast(const Segments& s, double dq, int nq, std::vector<std::complex<double>>& f);

// Inverse transform onto the segment points: R and the filter's impulse
// response H (per eV), entries 0..count-1 for points 2..ifin-1.
void inverse_direct(const Segments& s, double dq, int nq, const std::vector<std::complex<double>>& d,
                    const std::vector<double>& w, std::vector<double>& r, std::vector<double>& h);
void inverse_fast(const Segments& s, double dq, int nq, const std::vector<std::complex<double>>& d,
                  const std::vector<double>& w, std::vector<double>& r, std::vector<double>& h);

// The pieces the program calls between its progress dots: F(1), F(j) for
// jlo..jhi (j >= 2), and R, H for the segment entries ilo..ihi (vectors
// already sized).
std::complex<double> forward_at_zero(const Segments& s);
void forward_range(const Segments& s, double dq, int jlo, int jhi, std::vector<std::complex<double>>& f,
                   bool fast);
void inverse_range(const Segments& s, double dq, int nq, const std::vector<std::complex<double>>& d,
                   const std::vector<double>& w, int ilo, int ihi, std::vector<double>& r,
                   std::vector<double>& h, bool fast);

// The filter of the filter card: ln W(q), q in 1/keV (widths in keV).
struct Filter {
    char kind = 'G';               // G, S or W
    double sigma = 0, qs = 0, q3 = 0, q4 = 0, gamma = 0, rho = 0;
    double log_w(double q) const;  // -inf where W is 0
};

// Runs ribolt on the deck; throws korva::Stop (common/frame.h) on a
// condition that ends the run.
void run(CardReader& deck);

}  // namespace korva::ribolt
