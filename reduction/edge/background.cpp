// The post-edge background: a piecewise polynomial in E - E0 (first term
// 1 - (8/3) x / E0, then x^2, x^3 and truncated squares and cubes at the
// inner knots), fitted with weight k^2 to the absorption minus the pre-edge
// line by normal equations; its first coefficient is the edge jump.
#include <cmath>
#include <string>

#include "reduction/edge/core.h"
#include "common/fmt.h"

namespace korva::reduction {

namespace {

// Basis values at energy e (x = e - E0) into f[1..nbkg].
template <class Ed>
void basis(const Background<Ed>& bg, typename Ed::real e, typename Ed::real f[]) {
    using real = typename Ed::real;
    // Offsets from the edge energy; every basis term is a function of this x, so value() must add
    // e0 back before calling.
    const real x = e - bg.e0;
    // The literal is 8/3 as a single-precision constant, so both editions use the same rounded
    // factor.
    f[1] = real(1) - real(2.6666667f) * x / bg.e0;
    f[2] = x * x;
    f[3] = x * x * x;
    // Each inner knot t(2..np) adds a truncated square and cube, so the count is 3 + 2(np-1); with
    // np = 3, f[4..7] are filled and nbkg is 7.
    int p = 4;
    for (int j = 2; j <= bg.np; ++j) {
        real u = e - bg.t(j);
        // Below its knot a truncated term is zero, so each piece only affects energies above its
        // knot.
        if (u < 0) u = 0;
        f[p++] = u * u;
        f[p++] = u * u * u;
    }
}

}  // namespace

template <class Ed>
typename Ed::real Background<Ed>::value(real x) const {
    // The array is one-based, hence the extra slot; at most 11 of the 16 are used (np = 5).
    real f[NCOEF_ + 1];
    basis<Ed>(*this, x + e0, f);
    // The sum is taken in double even when real is float, matching the double coefficients.
    double v = 0.0;
    for (int p = 1; p <= nbkg; ++p) v += coef(p) * f[p];
    return static_cast<real>(v);
}

template <class Ed>
void fit_background(const Spectrum<Ed>& sp, const Edge<Ed>& ed, Background<Ed>& bg) {
    using real = typename Ed::real;
    const int n = sp.n;
    const auto& E = sp.e;
    bg.e0 = ed.e0;
    // The span of data above E0, in keV, sets the piece count: for example r = 0.6 gives np = 3.
    const real r = E[n] - ed.e0;
    bg.np = 1;
    if (r > real(0.2f)) bg.np = 2;
    if (r > real(0.5f)) bg.np = 3;
    if (r > real(0.9f)) bg.np = 4;
    if (r > real(1.3f)) bg.np = 5;
    // Rows are indexed by np and give the inner knots as fractions of r; np = 3, r = 0.6 puts t(2)
    // at E0 + 0.12 and t(3) at E0 + 0.3.
    static const float frac[6][4] = {{0, 0, 0, 0},          {0, 0, 0, 0},
                                     {0.35f, 0, 0, 0},      {0.2f, 0.5f, 0, 0},
                                     {0.1f, 0.25f, 0.55f, 0}, {0.08f, 0.2f, 0.45f, 0.75f}};
    // The fit starts 30 eV above E0, where every wave number is positive; the last knot lies just
    // past the final energy, so the fit runs to point n.
    bg.t(1) = ed.e0 + real(0.03f);
    for (int j = 2; j <= bg.np; ++j) bg.t(j) = ed.e0 + real(frac[bg.np][j - 2]) * r;
    bg.t(bg.np + 1) = E[n] + real(0.003f);
    bg.deg(1) = 3;
    for (int j = 2; j <= bg.np; ++j) bg.deg(j) = 2;
    bg.nbkg = 3 + 2 * (bg.np - 1);
    const int nb = bg.nbkg;

    if constexpr (Ed::quom) {
        print_listed({" >>> total number of bckg par.:", nb});
        print_listed({" >>> number of diff. splines:", bg.np});
        std::string line = listed({" >>> degrees of the splines:"});
        for (int j = 1; j <= bg.np; ++j) line += listed({bg.deg(j)}).substr(1);
        print_line(line);
    }

    // Only the upper triangle (q >= p) is accumulated, and coef first holds the right-hand side
    // that simq replaces with the solution.
    double mat[15][15] = {};
    bg.coef.zero();
    int i = 1;
    while (i <= n && !(E[i] > bg.t(1))) ++i;
    bg.ifit0 = i;
    real f[Background<Ed>::NCOEF_ + 1];
    for (; i <= n; ++i) {
        if (E[i] > bg.t(bg.np + 1)) break;
        basis<Ed>(bg, E[i], f);
        const double w = static_cast<double>(ed.k[i] * ed.k[i]);
        for (int p = 1; p <= nb; ++p) {
            for (int q = p; q <= nb; ++q) mat[p - 1][q - 1] += w * f[p] * f[q];
            bg.coef(p) += w * f[p] * sp.x[i];
        }
    }
    // simq takes a full matrix by columns with leading dimension nb, so the lower half is mirrored
    // from the upper.
    double a[15 * 15];
    for (int q = 0; q < nb; ++q)
        for (int p = 0; p < nb; ++p) a[p + q * nb] = p <= q ? mat[p][q] : mat[q][p];
    // A singular system is only reported; the jump checks below decide whether the run stops.
    bg.singular = simq(a, &bg.coef(1), nb) == SolveResult::singular;
    if (bg.singular) print_listed({Ed::singular_msg});
    bg.jump = static_cast<real>(bg.coef(1));
    if (!std::isfinite(static_cast<double>(bg.jump)) || bg.jump == 0)
        throw Stop(" !!! ERROR: the background fit gives no edge jump (JUMP = " +
                   shown(static_cast<double>(bg.jump), 7) + "): too few points beyond E0 + 30 eV?");
    // An absorption that falls across the edge: the data are inverted.
    if (bg.jump < 0)
        throw Stop(" !!! ERROR: the edge jump is negative (JUMP = " + shown(static_cast<double>(bg.jump), 7) +
                   "): the absorption falls across the edge, " + Ed::inverted_hint);
}

template <class Ed>
void edge_report(const Edge<Ed>& ed, const Background<Ed>& bg) {
    using real = typename Ed::real;
    // Energies are kept in keV and shown in eV; slope and height are divided by the jump, which
    // fit_background has already checked is positive, so it must run first.
    const real edge = real(1000) * ed.e0;
    const real slope = ed.de0 / bg.jump;
    const real ewl = real(1000) * ed.ewl;
    const real hwl = ed.hwl / bg.jump;
    if constexpr (Ed::quom) {
        print_listed({"EDGE= ", edge});
        print_listed({"SLOPE=", slope});
        print_listed({"JUMP= ", bg.jump});
        print_listed({"EWL=  ", ewl});
        print_listed({"hwl=  ", hwl});
    } else {
        // ('     EDGE= ',F10.4,' eV'), ('    SLOPE= ',F10.3,' Jump/keV'),
        // ('     JUMP= ',F10.5), ('      EWL= ',F10.4,' eV'), ('      HWL= ',F10.5)
        print_line("     EDGE= " + f_kept(edge, 10, 4) + " eV");
        // f_kept widens a field that overflows instead of printing asterisks.
        print_line("    SLOPE= " + f_kept(slope, 10, 3) + " Jump/keV");
        print_line("     JUMP= " + f_kept(bg.jump, 10, 5));
        print_line("      EWL= " + f_kept(ewl, 10, 4) + " eV");
        print_line("      HWL= " + f_kept(hwl, 10, 5));
    }
}

// The templates are defined here, so each edition's code is instantiated explicitly.
template struct Background<RiboltEdition>;
template struct Background<QuomEdition>;
template void fit_background<RiboltEdition>(const Spectrum<RiboltEdition>&, const Edge<RiboltEdition>&,
                                            Background<RiboltEdition>&);
template void fit_background<QuomEdition>(const Spectrum<QuomEdition>&, const Edge<QuomEdition>&,
                                          Background<QuomEdition>&);
template void edge_report<RiboltEdition>(const Edge<RiboltEdition>&, const Background<RiboltEdition>&);
template void edge_report<QuomEdition>(const Edge<QuomEdition>&, const Background<QuomEdition>&);

}  // namespace korva::reduction
