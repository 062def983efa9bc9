// Signal synthesis on the data mesh: theosig.
#include "fit/fitmodel/synth.h"

#include <cmath>
#include <complex>
#include <string>

#include "common/fmt.h"
#include "fit/fitmodel/io.h"
#include "fit/fitmodel/peak_distributions.h"
#include "fit/fitmodel/routines.h"

namespace korva::fit {

namespace {

// The run cannot go on when the phase correction of a shape is undefined.
template <class St>
[[noreturn]] void phase_fault(St& st, int n) {
    const std::string lines[6] = {
        korva::listed({" !!! FATAL ERROR! ON .DER SIGNAL n. ", n}),
        korva::listed({" !!! PHASE OF THE SIGNAL COULD NOT BE CALCULATED!"}),
        korva::listed({" !!! CHECK CAREFULLY THE PROCEDURE AND TRY AGAIN."}),
        korva::listed({" !!! Suggestion:"}),
        korva::listed({" !!! PHASE DERIVATIVE IN .DER FILE COULD BE WRONG!"}),
        korva::listed({" !!! USE A FINER ENERGY MESH AND/OR "}),
    };
    for (const auto& l : lines) warn_both(st, l, false);
    stop(korva::listed({" !!! CHANGE SLIGHTLY THE DISTANCE. "}));
}

// Largest magnitude of an exponent of the g2 shapes.  exp(70) = 2.5E30 and
// exp(-70) = 4E-31 stay seven decades and more inside single precision
// (overflow at exp(88.7) = 3.4E38, loss of normal numbers below
// exp(-87.3) = 1.2E-38), so exp(c) times the amplitude and the correction
// factor Z is still finite in the float editions.  A damping exp(-dw/2)
// below exp(-70) is under the 1E-30 that counts as a zero amplitude (the
// tail fit's log floor, -69.08): the shape is taken as 0 there, and the E
// shape's exponent is clipped to it.
constexpr double kExponentLimit = 70;

}  // namespace

// The shape averages
// ------------------
// A signal is stored at the coordinates it was calculated at, with its
// amplitude and phase A0, P0 and their derivatives along each coordinate.
// Symbols of the code and what they are:
//   dl[c]     model coordinate c of the peak less the signal's coordinate c
//             (g2: c = 1 the distance R; g3: R1, R2, angle; g4: six coordinates)
//   M[c][d]   the peak's covariance matrix (g2: M[1][1] = sigma^2)
//   c3[c], c4[c]  the peak's non-Gaussian parameters (third and fourth
//             cumulants in units of sigma^3, sigma^4; for E, c3[1] is the
//             skewness beta)
//   dA[c], dP[c]  first derivatives of A and P along c; in g2, dA[2], dP[2]
//             are the second derivatives along R
//   fac, ph   the averaged amplitude and phase at the grid point
//
// g2 peaks.  With A = A0 + A' d + A''d^2/2, phi = P0 + phi' d + phi''d^2/2 at
// the model distance (d = dl[1]), s2 = sigma^2 and dw = s2 phi'^2:
//   g   first derivatives only:  fac = A e^(-dw/2) |Z|, ph = phi + arg Z,
//       Z = 1 + i s2 phi' A'/A
//   G   Gaussian with the curvature of A and phi, wq = 1/(1 - i s2 phi''):
//       Z = e^(-dw/2 (wq - 1)) / sqrt(1 - i s2 phi'')
//           * (1 + i s2 phi' (A'/A) wq + (s2 A''/(2A)) wq^2 (1 - dw - i s2 phi''))
//   E   Gamma-like distribution of skewness beta (s = sigma, q = 1 - i beta s phi'/2):
//       c = dw/2 - 2 i s phi'/beta - (4/beta^2) log q     for |beta| > 0.01,
//       c = ((dw beta)^2/16, -beta dw^(3/2)/6)              otherwise (the series);
//       Re c is held within +-70 (one warning per signal), and
//       Z = e^c (1 + i s2 phi' A'/(A q) + s2 (A''/A + i phi'')/2 (1 - dw)/q)
//   C   cumulant expansion to fourth order, t = phi', C3 = c3 s^3, C4 = c4 s^4:
//       fac = A e^(C4 t^4/24 - s2 t^2/2) |Z|, ph = phi + arg Z - C3 t^3/6,
//       Z = 1 + i (A'/A) (s2 t + C4 t^3/6 + i C3 t^2/2)
//             + (-A''/(2A) + i phi''/2) (s2^2 t^2 - s2 - C4 t^2/2 - i C3 t)
//   The amplitude is zero where the damping exponent reaches 70 (e^-70 is
//   below every signal's significance; the exponential would underflow in
//   single precision).
//
// g3 and g4 peaks: a first-order shift and a Gaussian average over a set S of
// coordinates, with B = sum_cd dA_c M_cd dP_d and DW = e^(-1/2 sum_cd dP_c M_cd dP_d):
//   G   fac = (A0 + sum dA dl) sqrt(1 + (B/A0)^2) DW, ph = P0 + sum dP dl + atan(B/A0)
//       (S = 1..3 for g3, 1..6 for g4; g is G)
//   C   G with the third and fourth cumulant corrections b1..b4 of each coordinate
//   Q   g3 with the two bonds moving together: variance 3 M11 + 6 M12 along R1
//   L   g3: Gaussian in 1, 2 and an exponential (Lorentzian-transform) spread
//       gamma = M[3][3] of the angle: Z = (1 + gamma dA3/A0 + i B/A0) / (1 - i gamma dP3)
//   D, S, T  g4: the same with one (D: coordinate 6, S: 5, T: 3) or two
//       (3 and 5) exponential coordinates, the others Gaussian
// A shape letter that does not exist for the peak's order stops the run.

namespace {

// What a peak's shape needs of the peak: order, letter and the moments.
template <class real>
struct PeakMoments {
    int order = 2;
    char letter = 'G';
    real dl[7] = {}, M[7][7] = {}, c3[7] = {}, c4[7] = {};
};

// What a grid point gives the shape: the stored amplitude, phase and their
// derivatives along each coordinate.
template <class real>
struct GridPoint {
    real A0 = 0, P0 = 0, dA[7] = {}, dP[7] = {};
};

// The averaged amplitude factor and phase at one grid point.
template <class real>
struct ShapeValue {
    real fac = 0, ph = 0;
};

template <class Ed>
PeakMoments<typename Ed::real> peak_moments(const FitState<Ed>& st, int p, int n) {
    PeakMoments<typename Ed::real> m;
    m.order = st.ggg.order(p);
    m.letter = st.nongau.letter(p);
    for (int c = 1; c <= 6; ++c) {
        m.dl[c] = st.sig.coord(p, c) - st.sig.fcoord(n, c);
        m.c3[c] = st.nongau.val(p, c);
        m.c4[c] = st.nongau.val(p, 6 + c);
        for (int d = 1; d <= 6; ++d) m.M[c][d] = st.sig.cov(p, c, d);
    }
    return m;
}

template <class Ed>
GridPoint<typename Ed::real> grid_point(const FitState<Ed>& st, int i, int n) {
    GridPoint<typename Ed::real> g;
    g.A0 = st.amfas.t(i, n, 1);
    g.P0 = st.amfas.t(i, n, 2);
    for (int c = 1; c <= 6; ++c) {
        g.dA[c] = st.amfad.t(i, n, c);
        g.dP[c] = st.amfad.t(i, n, 6 + c);
    }
    return g;
}

// The accuracy warning of the E shape, once per signal.
template <class Ed>
void e_shape_accuracy_warning(FitState<Ed>& st, ModelWork& w, int i, int n) {
    if (w.accwarn(n)) return;
    w.accwarn(n) = 1;
    const std::string l2 = korva::listed({i, " energy point (n.", n, " signal)"});
    const std::string l3 = korva::listed({" ... only one warning active for each signal!"});
    korva::print_line(korva::listed({" *** WARNING! limited numerical accuracy on the"}));
    korva::print_line(l2);
    korva::print_line(l3);
    st.warn_line(korva::listed({" *** WARNING!!! limited numerical accuracy on the"}));
    st.warn_line(l2);
    st.warn_line(l3);
}

// The g2 shapes g, G, E and C at grid point i of signal n (peak p).
template <class Ed>
ShapeValue<typename Ed::real> g2_shape(FitState<Ed>& st, ModelWork& w, int p, int n, int i,
                                       const PeakMoments<typename Ed::real>& pk,
                                       const GridPoint<typename Ed::real>& g) {
    using real = typename Ed::real;
    using C = std::complex<real>;
    const C I(0, 1);
    const real half = real(0.5), one = real(1), lim = real(kExponentLimit);
    auto check_z = [&](const C& z) {
        if (z.real() == 0 && z.imag() == 0) phase_fault(st, n);
    };
    const real A0 = g.A0, P0 = g.P0;
    const real* dA = g.dA;
    const real* dP = g.dP;
    const char letter = pk.letter;

    real fac = 0, ph = P0;
    const real s2 = pk.M[1][1], d = pk.dl[1];
    if (letter == 'g') {
        const real A = A0 + dA[1] * d;
        const real phi = P0 + dP[1] * d;
        ph = phi;
        if (A != 0) {
            const real dw = s2 * dP[1] * dP[1];
            const C Z = one + I * (s2 * dP[1] * dA[1] / A);
            check_z(Z);
            fac = dw * half >= lim ? real(0) : A * std::exp(-dw * half) * std::abs(Z);
            ph = phi + std::arg(Z);
        }
        return {fac, ph};
    }
    const real A = A0 + dA[1] * d + half * dA[2] * d * d;
    const real Ap = dA[1] + dA[2] * d;
    const real phi = P0 + dP[1] * d + half * dP[2] * d * d;
    const real php = dP[1] + dP[2] * d;
    const real dw = s2 * php * php;
    ph = phi;
    if (A == 0) return {fac, ph};
    if (letter == 'G') {
        const real xx = s2 * dP[2];
        const C wq = one / (one - I * xx);
        const C Z = std::exp(-(dw * half) * (wq - one)) / std::sqrt(one - I * xx) *
                    (one + I * (s2 * php * (Ap / A)) * wq + (s2 * dA[2] / (2 * A)) * wq * wq * (one - dw - I * xx));
        check_z(Z);
        fac = dw * half >= lim ? real(0) : A * std::exp(-dw * half) * std::abs(Z);
        ph = phi + std::arg(Z);
    } else if (letter == 'E') {
        const real beta = pk.c3[1];
        const real s = std::sqrt(s2);
        const C q = one - I * (beta * s * php * half);
        C c;
        // Below this skewness the closed form loses its digits to the
        // cancellation of its terms: the series takes over.
        if (std::fabs(beta) > static_cast<real>(0.01f))
            c = dw * half - I * (2 * s * php / beta) - (real(4) / (beta * beta)) * std::log(q);
        else
            c = C((dw * beta) * (dw * beta) / 16, -beta * std::pow(dw, real(1.5)) / 6);
        if (std::fabs(c.real()) >= lim) {
            c = C(std::copysign(lim, c.real()), c.imag());
            e_shape_accuracy_warning(st, w, i, n);
        }
        const C Z = std::exp(c) *
                    (one + (I * (s2 * php * Ap / A)) / q + (s2 * (dA[2] / A + I * dP[2]) * half) * (one - dw) / q);
        check_z(Z);
        fac = dw * half >= lim ? real(0) : A * std::exp(-dw * half) * std::abs(Z);
        ph = phi + std::arg(Z);
    } else if (letter == 'C') {
        const real t = php;
        const real C3 = pk.c3[1] * std::pow(s2, real(1.5)), C4 = pk.c4[1] * s2 * s2;
        const real e = C4 * t * t * t * t / 24 - s2 * t * t * half;
        const C m = C(s2 * t + C4 * t * t * t / 6, C3 * t * t * half);
        const C nn = C(s2 * s2 * t * t - s2 - C4 * t * t * half, -C3 * t);
        const C v = C(-dA[2] / (2 * A), dP[2] * half);
        const C Z = one + I * (Ap / A) * m + v * nn;
        check_z(Z);
        fac = std::fabs(e) >= lim ? real(0) : A * std::exp(e) * std::abs(Z);
        ph = phi + std::arg(Z) - C3 * t * t * t / 6;
    } else {
        stop_listed({" !!! ERROR! shape letter ", std::string(1, letter), " not available for g2 peak", p});
    }
    return {fac, ph};
}

// The g3 and g4 shapes at one grid point of signal n (peak p): the shape
// letter (g read as G), and the first-order shift and Gaussian average over
// the coordinates the letter treats as Gaussian.
template <class Ed>
struct G34Shape {
    using real = typename Ed::real;
    using C = std::complex<real>;
    FitState<Ed>& st;
    int n;
    const PeakMoments<real>& pk;
    const GridPoint<real>& g;
    bool g4;
    char L1;
    real dAs = 0, dPs = 0, B = 0, DW = 0;

    // First-order shift and Gaussian average over a set S of coordinates.
    void over(std::initializer_list<int> S) {
        const real half = real(0.5);
        dAs = dPs = B = 0;
        real ex = 0;
        for (int c : S) {
            dAs += g.dA[c] * pk.dl[c];
            dPs += g.dP[c] * pk.dl[c];
            real gm = 0;
            for (int d : S) gm += pk.M[c][d] * g.dP[d];
            ex += g.dP[c] * gm;
            B += g.dA[c] * gm;
        }
        DW = std::exp(-half * ex);
    }

    // Cumulant corrections (third and fourth) to the Gaussian average; b is
    // B over the amplitude.
    ShapeValue<real> cumulant(real b) const {
        const real half = real(0.5), one = real(1);
        const real A0 = g.A0;
        real b1 = 0, b2 = 0, b3 = 0, b4 = 0;
        const int nc = g4 ? 6 : 3;
        for (int c = 1; c <= nc; ++c) {
            const real f2 = g.dP[c] * g.dP[c], f3 = f2 * g.dP[c];
            b1 += g.dA[c] * pk.c3[c] * f2;
            b2 += g.dA[c] * pk.c4[c] * f3;
            b3 += pk.c4[c] * f3 * g.dP[c];
            b4 += pk.c3[c] * f3;
        }
        b1 /= A0;
        b2 /= A0;
        const real u = one - b1 * half, v = b - b2 / 6;
        return {(A0 + dAs) * std::exp(b3 / 24) * std::sqrt(u * u + v * v) * DW, g.P0 + dPs + v / u - b4 / 6};
    }

    // G and C: Gaussian over every coordinate, with cumulants for C.
    ShapeValue<real> gaussian_or_cumulant() {
        const real one = real(1);
        if (g4)
            over({1, 2, 3, 4, 5, 6});
        else
            over({1, 2, 3});
        if (g.A0 == 0) return {0, g.P0 + dPs};
        const real b = B / g.A0;
        if (L1 == 'C') return cumulant(b);
        return {(g.A0 + dAs) * std::sqrt(one + b * b) * DW, g.P0 + dPs + std::atan(b)};
    }

    // Q: the equilateral three-body peak.
    ShapeValue<real> equilateral() const {
        const real half = real(0.5), one = real(1);
        const auto& M = pk.M;
        const real A0 = g.A0;
        const real s = 3 * M[1][1] + 6 * M[1][2];
        real fac = 0, ph = g.P0 + 3 * g.dP[1] * pk.dl[1];
        if (A0 != 0) {
            const real b = s * g.dP[1] * g.dA[1] / A0;
            fac = (A0 + 3 * g.dA[1] * pk.dl[1]) * std::sqrt(one + b * b) * std::exp(-g.dP[1] * g.dP[1] * s * half);
            ph += std::atan(b);
        }
        return {fac, ph};
    }

    // The factor Z of L, D, S and T: Gaussian over some coordinates,
    // exponential (gamma-like) along the others.  Z is 0 where the
    // amplitude is 0.
    C mixed_factor() {
        const C I(0, 1);
        const real half = real(0.5), one = real(1);
        const auto& M = pk.M;
        const real A0 = g.A0;
        const real* dA = g.dA;
        const real* dP = g.dP;
        if (!g4) {
            over({1, 2});
            if (A0 == 0) return {};
            const real gam = M[3][3];
            return (one + gam * dA[3] / A0 + I * (B / A0)) / (one - I * (gam * dP[3]));
        }
        if (L1 == 'D') {
            over({1, 2, 3, 4, 5});
            if (A0 == 0) return {};
            const real gam = M[6][6];
            const C q = one - I * (gam * dP[6]);
            return (one + ((gam * dA[6] * half) / q + I * B) / A0) / std::sqrt(q);
        }
        if (L1 == 'S' || L1 == 'T') {
            const int cg = L1 == 'S' ? 5 : 3;
            if (L1 == 'S')
                over({1, 2, 3, 4});
            else
                over({1, 2, 4, 5});
            if (A0 == 0) return {};
            const real gam = M[cg][cg];
            const C q = one - I * (gam * dP[cg]);
            return (one + (gam * dA[cg] / q + I * B) / A0) / q;
        }
        over({1, 2, 4});
        if (A0 == 0) return {};
        const C q3 = one - I * (M[3][3] * dP[3]), q5 = one - I * (M[5][5] * dP[5]);
        return (one + (M[3][3] * dA[3] / q3 + M[5][5] * dA[5] / q5 + I * B) / A0) / (q3 * q5);
    }

    ShapeValue<real> mixed() {
        const C Z = mixed_factor();
        real fac = 0, ph = g.P0 + dPs;
        if (g.A0 != 0) {
            if (Z.real() == 0 && Z.imag() == 0) phase_fault(st, n);
            fac = (g.A0 + dAs) * std::abs(Z) * DW;
            ph += std::arg(Z);
        }
        return {fac, ph};
    }
};

// The g3 and g4 shapes at grid point i of signal n (peak p).
template <class Ed>
ShapeValue<typename Ed::real> g34_shape(FitState<Ed>& st, int p, int n, const PeakMoments<typename Ed::real>& pk,
                                        const GridPoint<typename Ed::real>& g) {
    const bool g4 = pk.order == 4;
    const char L1 = (pk.letter == 'g') ? 'G' : pk.letter;
    G34Shape<Ed> shape{st, n, pk, g, g4, L1};
    if (L1 == 'G' || L1 == 'C') return shape.gaussian_or_cumulant();
    if (!g4 && L1 == 'Q') return shape.equilateral();
    if (L1 == 'L' || (g4 && (L1 == 'D' || L1 == 'S' || L1 == 'T'))) return shape.mixed();
    stop_listed({" !!! ERROR! shape letter ", std::string(1, pk.letter), " not available for g", pk.order, " peak", p});
}

// The E shape's phase is continuous along k only after unwrapping: its
// closed form has the branch cut of the logarithm.  The expected slope is
// 2R, R in Bohr.
template <class Ed>
void unwrap_e_phase(FitState<Ed>& st, ModelWork& w, int p, int n, int first, int npts, typename Ed::real* pha) {
    using real = typename Ed::real;
    real ak[NGRID + 1];
    for (int i = first; i <= npts; ++i) ak[i] = static_cast<real>(st.escale.k(i, n) / Ed::bohr);
    const real slope = static_cast<real>(2 * st.sig.coord(p, 1) * static_cast<real>(BOHR_SINGLE));
    piadj(first, npts, ak, pha, slope, static_cast<real>(Ed::twopi), [&](int i, long turns) {
        if (w.piadj_jumps++ == 0) {
            st.warn_line(korva::listed({" ***  WARNING IN SUBROUTINE ", "\"PIADJ\"", " at KEN=", i, " NPA=", turns}));
            st.warn_line(korva::listed({" *** further phase jumps of five turns or more are counted, not written"}));
        }
    });
}

}  // namespace

template <class Ed>
void theosig_grid(FitState<Ed>& st, ModelWork& w, int p, int n, const double* x, typename Ed::real* amp,
                  typename Ed::real* pha) {
    using real = typename Ed::real;
    auto X = [x](int j) { return (j >= 1 && j <= Ed::NPARAM) ? x[j - 1] : 0.0; };

    // The signal's scale: S0**2 of its edge, coordination number, A factor
    // over the degeneracy.
    const int K = st.escale.edge(n);
    const int npts = st.escale.npts(n), first = st.escale.first(n);
    const real L = st.adeg.plen(n);
    const int cn = st.para.cn(n);
    const double cnv = (cn >= 1 && cn <= NCN_MAX) ? static_cast<double>(st.coord.CN(cn)) : 0.0;
    const real F = static_cast<real>(st.para.A(n) * X(st.s02.par(K)) * cnv / static_cast<double>(st.adeg.deg(n)));
    const PeakMoments<real> pk = peak_moments(st, p, n);

    for (int i = first; i <= npts; ++i) {
        // Damping by the mean free path and the resolution over the path length.
        const real D = std::exp(-L / st.chin.mfp(i, n) - L * L * st.res.term(i, n));
        const GridPoint<real> g = grid_point(st, i, n);
        const ShapeValue<real> v = pk.order == 2 ? g2_shape(st, w, p, n, i, pk, g) : g34_shape(st, p, n, pk, g);
        real a = F * D * v.fac;
        real ph = v.ph;
        if (!std::isfinite(a) || !std::isfinite(ph)) {
            // A shape without a finite value (a distribution without meaning,
            // such as a negative variance) contributes nothing at this point.
            ++w.nonfinite;
            a = 0;
            if (!std::isfinite(ph)) ph = g.P0;
        }
        amp[i] = a;
        pha[i] = ph;
    }

    if (is_kind(pk.letter, pk.order, DistributionKind::GammaLike) && npts > first) unwrap_e_phase(st, w, p, n, first, npts, pha);
}

namespace {

// One signal carried from its grid onto the data mesh of its edge: amplitude
// and phase on the grid, the mesh points the grid covers (f1..lc) and those
// beyond it (to nend) that the tail fit extrapolates to.
template <class Ed>
struct SignalOnMesh {
    using real = typename Ed::real;
    FitState<Ed>& st;
    ModelWork& w;
    int p, n;
    int K;            // the signal's edge
    int npts, first;  // grid points in use
    int f1;           // first data point of the edge
    int nend;         // last data point of the last edge
    int lc = 0;       // last data point the grid covers
    real amp[NGRID + 1] = {}, pha[NGRID + 1] = {};

    // 4-point Lagrange interpolation of amplitude and phase with the same
    // products as minterp; the denominators depend on the window only.
    void interpolate(const real* ets) {
        if (lc < f1) return;
        int cq = -1;
        real q[4] = {1, 1, 1, 1};
        // Columns of the per-point tables from the first point of the edge on.
        const real* E = &st.energy.E(f1);
        const int* start = &st.pinterp.start(f1, n);
        real* sig = &st.chin.sig(f1, n);
        real* sum = &st.teor.t(f1, 1 + K);
        real* peak = &st.chin.peak(f1, p, K);
        for (int l = 0; l <= lc - f1; ++l) {
            const int c = start[l];
            real chi = 0;
            if (c >= first && c + 3 <= npts) {
                const real* xs = ets + c;
                if (c != cq) {
                    for (int j = 0; j < 4; ++j) {
                        q[j] = 1;
                        for (int k = 0; k < 4; ++k)
                            if (k != j) q[j] *= xs[j] - xs[k];
                    }
                    cq = c;
                }
                const real xx = E[l];
                real a = 0, ph = 0;
                for (int j = 0; j < 4; ++j) {
                    real pj = 1;
                    for (int k = 0; k < 4; ++k)
                        if (k != j) pj *= xx - xs[k];
                    a += amp[c + j] * pj / q[j];
                    ph += pha[c + j] * pj / q[j];
                }
                chi = a * std::sin(ph);
            }
            sig[l] = chi;
            sum[l] += chi;
            peak[l] += chi;
        }
    }

    // Tail of the signal: log amplitude a0 + a1 y and phase p0 + p1 sqrt(y)
    // in y = E - E0, by least squares through the four points before the last.
    struct Tail {
        double p0 = 0, p1 = 0, a0 = 0, a1 = 0;
    };

    // False when one of the four amplitudes is negative: no logarithm.
    bool fit_tail(Tail& t) const {
        double sx = 0, sx2 = 0, sx4 = 0, sp = 0, sxp = 0, sl = 0, sx2l = 0;
        bool negative = false;
        for (int i = npts - 4; i <= npts - 1; ++i) {
            const double xv = std::sqrt(std::max(0.0, static_cast<double>(st.escale.e(i, n))));
            double la;
            if (amp[i] > static_cast<real>(1.0e-30f))
                la = std::log(static_cast<double>(amp[i]));
            else if (amp[i] >= 0)
                la = static_cast<double>(-69.08f);
            else {
                negative = true;
                la = 0;
            }
            sx += xv;
            sx2 += xv * xv;
            sx4 += xv * xv * xv * xv;
            sp += pha[i];
            sxp += xv * pha[i];
            sl += la;
            sx2l += xv * xv * la;
        }
        if (negative) return false;
        const double d1 = 4 * sx2 - sx * sx, d2 = 4 * sx4 - sx2 * sx2;
        t.p1 = (4 * sxp - sx * sp) / d1;
        t.p0 = (sx2 * sp - sx * sxp) / d1;
        t.a1 = (4 * sx2l - sx2 * sl) / d2;
        t.a0 = (sx4 * sl - sx2 * sx2l) / d2;
        return true;
    }

    // The mesh points beyond the grid (lc+1..nend).
    void extrapolate() {
        // The tail fit takes the four points before the last one.
        const bool too_short = npts - 4 < first;
        if (w.noextrap(n) || too_short) {
            for (int l = lc + 1; l <= nend; ++l) st.chin.sig(l, n) = 0;
            return;
        }
        Tail t;
        if (!fit_tail(t)) {
            warn_both(st,
                      korva::listed({" *** WARNING! MEANINGLESS EXTRAPOLATION FOR AMPLITUDE.", " SIGNAL N.", n, " AMP<0 "}));
            warn_both(st,
                      korva::listed({" *** WARNING! STARTING FROM THIS CALL SIGNAL N.", n, " WILL NOT BE EXTRAPOLATED"}),
                      false);
            w.noextrap(n) = 1;
        }
        const double e0t = st.e0.theo(K);
        for (int l = lc + 1; l <= nend; ++l) {
            const double y = st.energy.E(l) - e0t;
            if (y < 2500 && y >= 0) {
                double chi = std::exp(t.a0 + t.a1 * y) * std::sin(t.p0 + t.p1 * std::sqrt(y));
                if (!std::isfinite(chi)) chi = 0;
                st.chin.sig(l, n) = static_cast<real>(chi);
                st.teor.t(l, 1 + K) += static_cast<real>(chi);
                st.chin.peak(l, p, K) += static_cast<real>(chi);
            } else {
                st.chin.sig(l, n) = 0;
            }
        }
    }
};

}  // namespace

template <class Ed>
void theosig(FitState<Ed>& st, ModelWork& w, int p, int n, const typename Ed::real* ets, const double* x) {
    const int K = st.escale.edge(n);
    const int npts = st.escale.npts(n), first = st.escale.first(n);
    const int f1 = st.poin.first(K);
    const int nend = st.poin.last(st.piuedge.nxas);
    const int nlag = st.interp.NLAG;

    if (npts < nlag || npts - first + 1 < nlag) {
        // No 4-point window: the signal is not part of the model.
        for (int l = f1; l <= nend; ++l) st.chin.sig(l, n) = 0;
        return;
    }
    SignalOnMesh<Ed> s{st, w, p, n, K, npts, first, f1, nend};
    theosig_grid(st, w, p, n, x, s.amp, s.pha);
    s.lc = st.interp.lastpt(n);
    s.interpolate(ets);
    if (nend <= s.lc) return;
    s.extrapolate();
}

#define KORVA_SYNTH_INST(Ed)                                                                                  \
    template void theosig<Ed>(FitState<Ed>&, ModelWork&, int, int, const Ed::real*, const double*);          \
    template void theosig_grid<Ed>(FitState<Ed>&, ModelWork&, int, int, const double*, Ed::real*, Ed::real*);
KORVA_SYNTH_INST(TamrelEd)
KORVA_SYNTH_INST(VkEd)
KORVA_SYNTH_INST(FloatCheckEd)

}  // namespace korva::fit
