// Noise of the measured data, expected residual, suggested error definition
// and the F-test between successive final calls.
//
// errstat runs once after every reading of the deck (mode 0): it estimates
// the noise of every data file from local polynomial fits over short energy
// intervals (or takes the typed standard deviations), derives the file
// weights, the residual R that pure noise would give and the error definition
// to use with the minimiser, writes the optional noise plot files and lists
// the points that stand out of the noise.  At a final call (mode 1) it
// compares R and the number of free parameters with the previous final call.
// Its plot files are written by the plot writers (plotfiles.h).
#pragma once
#include <cmath>
#include <string>

#include "common/frame.h"
#include "fit/fitmodel/routines.h"
#include "fit/fitmodel/state.h"

namespace korva::fit {

inline constexpr int NNOISE_ = 50;  // noise intervals over all files

// What errstat keeps from call to call.  One object per reading of the deck:
// a new deck starts with a fresh one (interval counter, F-test reference).
template <class Ed>
struct ErrstatKept {
    using real = typename Ed::real;
    int nin = 0;                   // noise intervals in use
    F2<real, NNOISE_, 2> eint;     // lower and upper energy of interval j
    F1<real, NNOISE_> sca;         // sum of squared residuals
    F1<int, NNOISE_> npts;         // points of the interval (in its file)
    F1<real, NNOISE_> ymed;        // sum of the measured values
    F1<real, NNOISE_> sigma2, sigma;
    F1<int, NNOISE_> file;         // data file of interval j
    F1<int, 5> nine;               // intervals of file f
    F1<int, 5> jfirst;             // first interval of file f
    int m = 0;                     // points counted into the interval being filled
    Arr1<real> ysca{Ed::NPMAX};    // residual of each point from its local model
    Arr1<real> ymod{Ed::NPMAX};    // local model value
    Arr1<real> wei{Ed::NPMAX};     // inverse weight factor of the plots
    Arr1<real> a1t{Ed::NPMAX};     // absorption of the plots
    F1<real, 5> stddev, stddev2;   // per file
    F1<float, 5> ak2m;             // largest k of the file's edges (single precision)
    F1<real, 5> ak2a;              // mean k**pes of the file's fitting points
    F1<real, 5> fact;              // typed weight / calculated weight
    Coef bss;                      // coefficients of the local fits
    // F-test reference of the previous final call.
    int iftest = 0, n1 = 0;
    double rr1 = 0;
};

// Upper 5% point of the F distribution for nadd added parameters over nind
// degrees of freedom, from the program's table (1 to 3 added parameters,
// 80 to 100000 degrees of freedom, linear interpolation in between).  nadd
// above 3 is set to 3 and nind below 80 is taken as 80, each with its
// notices on standard output and then in the parameter file (if open).
double ftest(int& nadd, int nind, korva::OutFile* parfile);

// The error definition suggested for npar free parameters:
// (npar + 2 sqrt(2 npar)) / N * expected R, the first factor in single
// precision.  N <= 0 gives 0.
double errdef_tamrel(int npar, int N, double expR);

// Quantile of the chi-square distribution with n degrees of freedom at
// probability p (0 <= p < 1); 0 and a message for arguments out of range.
float chisin(float p, int n);

// Rank sort of values(first..last) into sorted(first..last) (1-based
// arrays); ranks(j) receives the rank of value j.
void ordine(const double* values, double* sorted, int* ranks, int first, int last);

// The statistics of the fit.
//   comnam   common string (names of ps<c>.top, noi<c>.dat, ps<c>.gnu)
//   npar     free parameters of the minimiser
//   mode     0 noise and expected R, 1 F-test, anything else nothing
//   R        residual of the current final call (mode 1)
//   remesh   re-mesh answer ('Y'/'S': data on a constant Delta-k mesh)
//   npof     fitting points of each data file
//   flag_gra graphic flag: 'T' TopDrawer, 'G' gnuplot, 'A' both
//   parfile  the parameter file, for the F-test lines (mode 1)
template <class Ed>
void errstat(FitState<Ed>& st, ErrstatKept<Ed>& ks, const std::string& comnam, int npar, int mode,
             double R, char remesh, const F1<int, 5>& npof, char flag_gra,
             korva::OutFile* parfile = nullptr);

// Inverse weight factor ak2m^pes / k^pes of file f at wave vector k; 0
// where k is 0 (at and below the edge).
template <class Ed>
typename Ed::real noise_inv_weight(FitState<Ed>& st, ErrstatKept<Ed>& ks, int f, typename Ed::real k) {
    using real = typename Ed::real;
    if (!(k > 0)) return 0;
    const double pes = st.statis.pes;
    return static_cast<real>(std::pow(static_cast<double>(ks.ak2m(f)), pes) / std::pow(static_cast<double>(k), pes));
}

}  // namespace korva::fit
