// Parameter mapping (assvar) and the crystal set-up (crys).
#include <cmath>

#include "fit/fitmodel/io.h"
#include "fit/fitmodel/peak_distributions.h"
#include "fit/fitmodel/routines.h"

namespace korva::fit {

namespace {

// BCC shell tables: ratios to the cell side; single-precision values where
// the table gives four or two decimals.
constexpr double S3_2 = 0.8660254037844386;
constexpr double SQ2 = 1.4142135623730951;
constexpr double S11_2 = 1.6583123951777;
constexpr double SQ3 = 1.7320508075688772;
constexpr double kG2[8] = {S3_2, 1.0, SQ2, S11_2, SQ3, 2.0, static_cast<double>(2.1795f),
                           static_cast<double>(2.2361f)};
struct Tri { double r1, r2; float th; };
constexpr Tri kG3[19] = {
    {S3_2, S3_2, 70.53f},  {S3_2, S3_2, 109.47f}, {1, 1, 90.0f},         {S3_2, S3_2, 180.0f},
    {S3_2, 1, 125.26f},    {S3_2, SQ2, 90.0f},    {1, 1, 180.0f},        {1, SQ2, 90.0f},
    {SQ2, SQ2, 60.0f},     {S3_2, S11_2, 79.98f}, {1, S11_2, 72.45f},    {S3_2, SQ2, 144.74f},
    {S3_2, S11_2, 100.02f}, {1, SQ2, 135.0f},     {SQ2, S11_2, 64.76f},  {S3_2, S11_2, 121.48f},
    {S3_2, SQ3, 109.47f},  {SQ2, SQ2, 90.0f},     {1, S11_2, 107.55f},
};

}  // namespace

template <class Ed>
void crys(FitState<Ed>& st, const std::string& crytyp) {
    using real = typename Ed::real;
    auto& cr = st.cryst;
    if (crytyp.substr(0, 3) != "BCC")
        stop_listed({" !!! ERROR! crystal structure ", crytyp, " not available: only BCC"});
    const int ng2 = st.ggg.ng2, ng3 = st.ggg.ng3, ng4 = st.ggg.ng4;
    for (int p = 1; p <= ng2; ++p) {
        const int n = cr.npeacry(p);
        if (st.fit.par(p, 1) == cr.cellpar) {
            if (n < 1 || n > 8) stop_listed({" !!! ERROR! BCC g2 shell number", n, " outside 1..8"});
            say({" >>>  g2 n. ", n, " costrained by crystal structure"});
            cr.S(p, 1) = static_cast<real>(kG2[n - 1]);
        } else {
            cr.S(p, 1) = 1;
        }
    }
    for (int p = ng2 + 1; p <= ng2 + ng3; ++p) {
        const int n = cr.npeacry(p);
        const bool t1 = st.fit.par(p, 1) == cr.cellpar, t2 = st.fit.par(p, 2) == cr.cellpar,
                   t3 = st.fit.par(p, 3) == cr.cellpar;
        if (!(t1 || t2 || t3)) {
            cr.S(p, 1) = cr.S(p, 2) = 1;
            continue;
        }
        // Only a peak whose three variables all follow the cell side is consistent.
        if (!(t1 && t2 && t3))
            stop_listed({" !!! ERROR! g3 peak", p - ng2,
                         " partly tied to the cell side: tie R1, R2 and Theta together"});
        if (n < 1 || n > 19) stop_listed({" !!! ERROR! BCC g3 triangle number", n, " outside 1..19"});
        const Tri& t = kG3[n - 1];
        say({" >>> Peak g3 n. ", n, " (coord. 1) costrained by crystal structure"});
        cr.S(p, 1) = static_cast<real>(t.r1);
        say({" >>> Peak g3 n. ", n, " (coord. 2) costrained by crystal structure"});
        cr.S(p, 2) = static_cast<real>(t.r2);
        say({" >>> Peak g3 n. ", n, " (coord. 3) costrained by crystal structure"});
        cr.S(p, 3) = static_cast<real>(static_cast<double>(t.th));
    }
    for (int p = ng2 + ng3 + 1; p <= ng2 + ng3 + ng4; ++p)
        for (int v = 1; v <= 6; ++v)
            if (st.fit.par(p, v) == cr.cellpar)
                stop_listed({" !!! ERROR! g4 peak", p - ng2 - ng3,
                             " tied to the cell side: no shell table for four-body peaks"});
}

namespace {

// The fit vector as the mapping reads it: 1-based, and 0 for a slot that
// names no parameter (0, or past the last one).
template <class Ed>
struct ParamVector {
    const double* x;
    double operator()(int j) const { return (j >= 1 && j <= Ed::NPARAM) ? x[j - 1] : 0.0; }
};

// Whether coordinate c of a peak is a length (in Angstrom, stored in Bohr);
// without angular coordinates every coordinate is one.
bool is_length(bool angular, int c) {
    if (!angular) return true;
    return c == 1 || c == 2 || c == 4;
}

// The factor from the deck's unit of coordinate c to the stored one.
double unit_factor(bool angular, int c, double a0) { return is_length(angular, c) ? 1.0 / a0 : 1.0; }

// Step 1: the edge energy of every edge (a value below 150 is in keV) and
// the mean-free-path coefficients of both of its columns.
template <class Ed>
void map_edges(FitState<Ed>& st, const ParamVector<Ed>& X) {
    using real = typename Ed::real;
    for (int k = 1; k <= st.piuedge.nxas; ++k) {
        if constexpr (Ed::single_steps) {
            real e0 = static_cast<real>(X(st.e0.par(k)));
            if (e0 < 150) e0 = e0 * 1000;
            st.e0.theo(k) = e0;
        } else {
            double e0 = X(st.e0.par(k));
            if (e0 < 150) e0 = 1000 * e0;
            st.e0.theo(k) = static_cast<real>(e0);
        }
        for (int c = 2 * k - 1; c <= 2 * k; ++c) {
            if (st.clm.fitflag == 1)
                for (int r = 1; r <= 3; ++r) st.clm.v(r, c) = static_cast<real>(X(st.clm.par(r, c)));
            const double h = X(st.clm.par(4, c));
            st.clm.v(4, c) = static_cast<real>(h > static_cast<double>(0.001f)
                                                   ? (static_cast<double>(constants::kHoleMfpNumeratorF) / h) /
                                                         static_cast<double>(constants::kHoleMfpDenominatorF)
                                                   : 16000.0);
        }
    }
}

// Step 2a: a two-body peak's variance and its non-Gaussian values, unscaled:
// the skewness, or the third and the fourth cumulant (slots 1 and 7, those
// of its one coordinate).
template <class Ed>
void map_pair_peak(FitState<Ed>& st, const ParamVector<Ed>& X, int p, char shape) {
    using real = typename Ed::real;
    st.sig.cov(p, 1, 1) = static_cast<real>(X(st.fit.par(p, 2)) / Ed::bohr2);
    const int values = nongaussian_values(shape, 2);
    if (values >= 1) st.nongau.val(p, 1) = static_cast<real>(X(st.nongau.par(p, 1)));
    if (values >= 2) st.nongau.val(p, 7) = static_cast<real>(X(st.nongau.par(p, 2)));
}

// Step 2b: a many-body peak's covariance matrix from its variances and
// correlations (read row by row: a variance, then the correlations right of
// it).
template <class Ed>
void map_covariance(FitState<Ed>& st, const ParamVector<Ed>& X, int p, int nc, bool angular) {
    using real = typename Ed::real;
    const double a0 = Ed::bohr;
    double V[7] = {};
    int v = nc + 1;
    double rho[7][7] = {};
    for (int i = 1; i <= nc; ++i) {
        V[i] = X(st.fit.par(p, v++));
        for (int j = i + 1; j <= nc; ++j) rho[i][j] = X(st.fit.par(p, v++));
    }
    if constexpr (Ed::single_steps) {
        // Distances divided by B twice in double; an off-diagonal
        // element is r / B / B * sqrt(v_i v_j) in double, then
        // multiplied back by B in single precision once per angle.
        const real Bf = static_cast<real>(a0);
        for (int i = 1; i <= nc; ++i) {
            st.sig.cov(p, i, i) =
                is_length(angular, i) ? static_cast<real>(V[i] / a0 / a0) : static_cast<real>(V[i]);
            for (int j = i + 1; j <= nc; ++j) {
                real c = static_cast<real>(rho[i][j] / a0 / a0 * std::sqrt(V[i] * V[j]));
                if (!is_length(angular, i)) c = c * Bf;
                if (!is_length(angular, j)) c = c * Bf;
                st.sig.cov(p, i, j) = c;
                st.sig.cov(p, j, i) = c;
            }
        }
    } else {
        for (int i = 1; i <= nc; ++i) {
            const double fi = unit_factor(angular, i, a0);
            st.sig.cov(p, i, i) = static_cast<real>(V[i] * fi * fi);
            for (int j = i + 1; j <= nc; ++j) {
                const real c = static_cast<real>(rho[i][j] * std::sqrt(V[i] * V[j]) * fi *
                                                 unit_factor(angular, j, a0));
                st.sig.cov(p, i, j) = c;
                st.sig.cov(p, j, i) = c;
            }
        }
    }
}

// Step 2c: the third and fourth cumulants of a many-body peak, scaled by
// its variances (a coordinate without them gets zeros).
template <class Ed>
void map_cumulants(FitState<Ed>& st, const ParamVector<Ed>& X, int p, int nc) {
    using real = typename Ed::real;
    for (int c = 1; c <= nc; ++c) {
        const int p3 = st.nongau.par(p, 2 * c - 1), p4 = st.nongau.par(p, 2 * c);
        if (p3 != 0 && Ed::single_steps) {
            const real s = st.sig.cov(p, c, c);
            const real s15 = static_cast<real>(std::pow(s, static_cast<real>(1.5)));
            st.nongau.val(p, c) = static_cast<real>(s15 * X(p3));
            st.nongau.val(p, 6 + c) = static_cast<real>((s * s) * X(p4));
        } else if (p3 != 0) {
            const double s = st.sig.cov(p, c, c);
            st.nongau.val(p, c) = static_cast<real>(std::pow(s, 1.5) * X(p3));
            st.nongau.val(p, 6 + c) = static_cast<real>(s * s * X(p4));
        } else {
            st.nongau.val(p, c) = 0;
            st.nongau.val(p, 6 + c) = 0;
        }
    }
}

// Step 2d: a peak's coordinates, and those a crystal structure ties to the
// cell side.
template <class Ed>
void map_coordinates(FitState<Ed>& st, const ParamVector<Ed>& X, int p, int nc, bool angular) {
    using real = typename Ed::real;
    const double a0 = Ed::bohr;
    for (int c = 1; c <= nc; ++c) {
        if constexpr (Ed::single_steps)
            st.sig.coord(p, c) =
                static_cast<real>(is_length(angular, c) ? X(st.fit.par(p, c)) / a0 : X(st.fit.par(p, c)));
        else
            st.sig.coord(p, c) = static_cast<real>(X(st.fit.par(p, c)) * unit_factor(angular, c, a0));
    }
    if (st.cryst.flag == 1 && st.fit.par(p, 1) == st.cryst.cellpar) {
        const double a = X(st.cryst.cellpar);
        for (int c : {1, 2, 4}) {
            if (c > nc) continue;
            if constexpr (Ed::single_steps)
                st.sig.coord(p, c) = st.cryst.S(p, c) * static_cast<real>(a) / static_cast<real>(a0);
            else
                st.sig.coord(p, c) = static_cast<real>(static_cast<double>(st.cryst.S(p, c)) * a / a0);
        }
        if (angular)
            for (int c : {3, 5, 6})
                if (c <= nc && st.fit.par(p, c) == st.cryst.cellpar) st.sig.coord(p, c) = st.cryst.S(p, c);
    }
}

// Step 2: every peak's covariance, shape values and coordinates.
template <class Ed>
void map_peaks(FitState<Ed>& st, const ParamVector<Ed>& X) {
    const bool angular = st.sig.ctype == 2;
    for (int p = 1; p <= st.ggg.npeaks; ++p) {
        const int n = st.ggg.order(p);
        const int nc = peak_coordinates(n);
        const char shape = st.nongau.letter(p);
        for (int i = 1; i <= 6; ++i)
            for (int j = 1; j <= 6; ++j) st.sig.cov(p, i, j) = 0;
        if (n == 2) {
            map_pair_peak(st, X, p, shape);
        } else {
            map_covariance(st, X, p, nc, angular);
            if (is_kind(shape, n, DistributionKind::Cumulant)) map_cumulants(st, X, p, nc);
        }
        map_coordinates(st, X, p, nc, angular);
    }
}

// Step 3a: a coordination number fixed by the second moment of two shells
// (code -2 for the first shell, 2 for the second); 0 when the two shells
// leave no solution.
template <class Ed>
void second_moment_number(FitState<Ed>& st, const ParamVector<Ed>& X, int j) {
    using real = typename Ed::real;
    auto& cd = st.coord;
    const int code = cd.code(j);
    const double N = X(cd.par(j));
    const double M2 = X(st.constra.par(1)), R1 = X(st.constra.par(2)), S1 = X(st.constra.par(3)),
                 R2 = X(st.constra.par(4)), S2 = X(st.constra.par(5));
    const double D = R2 * R2 + S2 - R1 * R1 - S1;
    if constexpr (Ed::single_steps) {
        // D and the numerators kept in single precision.
        const real Df = static_cast<real>(D);
        if (Df == 0)
            cd.CN(j) = 0;
        else if (code == -2)
            cd.CN(j) = static_cast<real>(N * (R2 * R2 + S2) - M2) / Df;
        else
            cd.CN(j) = static_cast<real>(M2 - N * (R1 * R1 + S1)) / Df;
    } else if (D == 0) {
        cd.CN(j) = 0;  // no second-moment solution: both numbers 0
    } else if (code == -2) {
        cd.CN(j) = static_cast<real>((N * (R2 * R2 + S2) - M2) / D);
    } else {
        cd.CN(j) = static_cast<real>((M2 - N * (R1 * R1 + S1)) / D);
    }
}

// Step 3b: the six coordination numbers of a binary mixture (N11, N22 and
// N12 of both shells) from its concentration, shell distances and
// variances, solved once at the first 'S' number; all 0 when the system is
// singular.
template <class Ed>
void binary_mixture_numbers(FitState<Ed>& st, const ParamVector<Ed>& X, int j) {
    using real = typename Ed::real;
    auto& cd = st.coord;
    for (int i = 1; i < j; ++i)
        if (cd.letter(i) == 'S') return;
    const double c = X(st.constra.par(6));
    double g[6], A[36], b[6];
    for (int m = 0; m < 6; ++m) {
        const double R = X(st.constra.par(7 + 2 * m)), S = X(st.constra.par(8 + 2 * m));
        g[m] = R * R + S;
    }
    const double c1 = 1 - c;
    for (int m = 0; m < 6; ++m) {
        const int grp = m / 2;  // 0: N11, 1: N22, 2: N12
        double e1, e2, e3;
        if (grp == 0) { e1 = c; e2 = c * c1 * c1; e3 = c * c1; }
        else if (grp == 1) { e1 = c1; e2 = c * c * c1; e3 = -c * c1; }
        else { e1 = 2 * c; e2 = -2 * c * c * c1; e3 = c * (1 - 2 * c); }
        A[0 + 6 * m] = e1;
        A[1 + 6 * m] = e2;
        A[2 + 6 * m] = e3;
        A[3 + 6 * m] = e1 * g[m];
        A[4 + 6 * m] = e2 * g[m];
        A[5 + 6 * m] = e3 * g[m];
    }
    for (int e = 0; e < 6; ++e) b[e] = X(st.constra.par(19 + e));
    const bool singular = simq(A, b, 6) == SolveResult::singular;
    for (int m = 0; m < 6 && j + m <= NCN_MAX; ++m) cd.CN(j + m) = singular ? real(0) : static_cast<real>(b[m]);
}

// Step 3: every coordination number, free or tied by its letter and code.
template <class Ed>
void map_coordination(FitState<Ed>& st, const ParamVector<Ed>& X) {
    using real = typename Ed::real;
    auto& cd = st.coord;
    for (int j = 1; j <= cd.ncn; ++j) {
        const int code = cd.code(j);
        const char L = cd.letter(j);
        if (L == 'N' && code == -1 && j < cd.ncn) {
            cd.CN(j) = static_cast<real>(X(cd.par(j)) * (1 - X(cd.par(j + 1))));
        } else if (L == 'N' && code == 1 && j > 1) {
            cd.CN(j) = static_cast<real>(X(cd.par(j)) * X(cd.par(j - 1)));
        } else if (L == 'M' && (code == -2 || code == 2)) {
            second_moment_number(st, X, j);
        } else if (L == 'S' && Ed::has_binary_mixture) {
            if constexpr (Ed::has_binary_mixture) binary_mixture_numbers(st, X, j);
        } else {
            cd.CN(j) = static_cast<real>(X(cd.par(j)));
        }
    }
}

// Step 4: the added discontinuities (position, width, height).
template <class Ed>
void map_discontinuities(FitState<Ed>& st, const ParamVector<Ed>& X) {
    using real = typename Ed::real;
    for (int j = 1; j <= st.edge21.ned; ++j) {
        st.edge22.v(j, 1) = static_cast<real>(X(st.edge23.par(j, 1)));
        st.edge22.v(j, 2) = static_cast<real>(X(st.edge23.par(j, 3)));
        st.edge22.v(j, 3) = static_cast<real>(X(st.edge23.par(j, 2)));
    }
}

}  // namespace

template <class Ed>
void assvar(FitState<Ed>& st, const double* x) {
    const ParamVector<Ed> X{x};
    map_edges(st, X);
    map_peaks(st, X);
    map_coordination(st, X);
    map_discontinuities(st, X);
}

template void crys<TamrelEd>(FitState<TamrelEd>&, const std::string&);
template void crys<VkEd>(FitState<VkEd>&, const std::string&);
template void crys<FloatCheckEd>(FitState<FloatCheckEd>&, const std::string&);
template void assvar<TamrelEd>(FitState<TamrelEd>&, const double*);
template void assvar<VkEd>(FitState<VkEd>&, const double*);
template void assvar<FloatCheckEd>(FitState<FloatCheckEd>&, const double*);

}  // namespace korva::fit
