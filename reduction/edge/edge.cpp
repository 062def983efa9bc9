// Edge analysis: derivative, main edge region, white line, edge energy,
// wave numbers and the pre-edge line.
#include <cmath>
#include <string>
#include <utility>

#include "reduction/edge/core.h"
#include "common/fmt.h"

namespace korva::reduction {

namespace {

// c1 x^2 + c2 x + c3 exactly through three points.
template <class Ed>
void parabola3(const double x[3], const double y[3], double c[3]) {
    double a[9];
    for (int p = 0; p < 3; ++p) {
        a[p] = x[p] * x[p];
        a[p + 3] = x[p];
        a[p + 6] = 1.0;
        c[p] = y[p];
    }
    if (simq(a, c, 3) == SolveResult::singular) print_listed({Ed::precision_msg});
}

}  // namespace

template <class Ed>
void analyse_edge(Spectrum<Ed>& sp, Edge<Ed>& ed) {
    using real = typename Ed::real;
    const int n = sp.n;
    if (n < 4)
        throw Stop(" !!! ERROR: " + std::to_string(n) +
                   " data points: the edge analysis needs at least 4");
    const auto& E = sp.e;
    const auto& A = sp.a;
    auto& D = ed.d;
    auto& M = ed.em;
    D.assign(n + 2, real(0));
    M.assign(n + 2, real(0));
    ed.k.assign(n + 2, real(0));

    // 1. Derivative between neighbours; equal energies hold none.
    int i = 1, m = 1;
    do {
        if (E[i + 1] != E[i]) {
            D[i] = (A[i + 1] - A[i]) / (E[i + 1] - E[i]);
            M[i] = (E[i] + E[i + 1]) / real(2);
            if (D[i] > D[m]) m = i;
        }
        ++i;
    } while (!(i >= n || E[i] > E[n]));
    ed.nd = i - 1;
    const int nd = ed.nd;
    ed.m = m;
    ed.dmax0 = D[m];
    ed.emax = M[m];
    if (!(ed.dmax0 > 0))
        throw Stop(" !!! ERROR: the absorption never rises: no edge in " + sp.file);

    // 2. Main edge region: the run above 0.8 of the largest derivative,
    // widened to three points; it must lie inside the derivative table.
    const real thr = real(0.8f) * ed.dmax0;
    int i1 = m, i2 = m;
    while (i1 > 1 && D[i1 - 1] > thr) --i1;
    while (i2 < nd && D[i2 + 1] > thr) ++i2;
    const int run = i2 - i1 + 1;
    if (run <= 2) --i1;
    if (run == 1) ++i2;
    if (i1 < 1 || i2 > nd)
        throw Stop(" !!! ERROR: the edge lies at the end of the data (derivative points " +
                   std::to_string(i1) + " to " + std::to_string(i2) + " of 1 to " +
                   std::to_string(nd) + "): the edge cannot be analysed");
    ed.i1 = i1;
    ed.i2 = i2;

    // 3. White line: first sign change of the derivative after the edge,
    // refined by the vertex of the parabola through the absorption.
    int w = m;
    while (w <= nd && !(D[w] < 0)) ++w;
    if (w > nd)
        throw Stop(" !!! ERROR: the derivative never turns negative after the edge: no white line");
    ed.ewl = (M[w - 1] * D[w] - M[w] * D[w - 1]) / (D[w] - D[w - 1]);
    {
        double x[3], y[3], c[3];
        for (int p = 0; p < 3; ++p) {
            x[p] = static_cast<double>(real(E[w - 1 + p] - ed.ewl));
            y[p] = A[w - 1 + p];
        }
        parabola3<Ed>(x, y, c);
        const double d = c[0] != 0.0 ? -c[1] / (2.0 * c[0]) : 0.0;
        ed.hwl = static_cast<real>(c[2] + c[0] * d * d + c[1] * d);
        ed.ewl = static_cast<real>(ed.ewl + d);
    }

    // 4. Edge energy: vertex of the parabola through the derivative.
    double c[3];
    if (i2 - i1 == 2) {
        double x[3], y[3];
        for (int p = 0; p < 3; ++p) {
            const int j = i1 + p;
            x[p] = static_cast<double>(real((E[j] + E[j + 1]) / real(2) - ed.emax));
            y[p] = D[j];
        }
        parabola3<Ed>(x, y, c);
    } else {
        double s[5] = {0, 0, 0, 0, 0}, sd[3] = {0, 0, 0};
        for (int j = i1; j <= i2; ++j) {
            const double x = static_cast<double>(real((E[j] + E[j + 1]) / real(2) - ed.emax));
            double p = 1.0;
            for (int q = 0; q < 5; ++q) {
                s[q] += p;
                if (q < 3) sd[q] += p * D[j];
                p *= x;
            }
        }
        double a[9] = {s[4], s[3], s[2], s[3], s[2], s[1], s[2], s[1], s[0]};
        c[0] = sd[2];
        c[1] = sd[1];
        c[2] = sd[0];
        if (simq(a, c, 3) == SolveResult::singular) print_listed({Ed::precision_msg});
    }
    if (!(c[0] != 0.0) || !std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2]))
        throw Stop(" !!! ERROR: the derivative parabola has no vertex: the edge cannot be located");
    const double u = -c[1] / (2.0 * c[0]);
    ed.e0 = static_cast<real>(ed.emax + u);
    ed.de0 = static_cast<real>(c[2] + c[0] * u * u + c[1] * u);
    if (!std::isfinite(static_cast<double>(ed.e0)) || ed.e0 < E[1] || ed.e0 > E[n])
        throw Stop(" !!! ERROR: the edge energy " + shown(1000.0 * ed.e0, 7) +
                   " eV lies outside the data: the edge cannot be located");

    // 5. Wave numbers.
    ed.ne0 = 1;
    const real kc = static_cast<real>(Ed::kwave);
    for (int p = 1; p <= n; ++p) {
        const real de = E[p] - ed.e0;
        if (de > 0) {
            ed.k[p] = std::sqrt(kc * de);
        } else {
            ed.k[p] = 0;
            ed.ne0 = p + 1;
        }
    }

    // A spectrum that begins above its edge has no pre-edge region: the
    // largest derivative is then an oscillation above the edge, and E0 and
    // the jump would be wrong.  Both programs need the data to reach 0.5 %
    // below E0 from the second point on.
    const real below = ed.e0 - real(0.005f) * ed.e0;
    if (E[2] > below)
        throw Stop(" !!! ERROR: the data have no pre-edge region: the edge is found at " + shown(1000.0 * ed.e0, 7) +
                   " eV, and the pre-edge line needs the points from the second one (" + shown(1000.0 * E[2], 7) +
                   " eV) up to " + shown(1000.0 * below, 7) +
                   " eV, 0.5 % below it; a spectrum must begin below its edge");

    // 6. Pre-edge limit.
    if constexpr (Ed::quom) {
        ed.elim = below;
    } else {
        int j05 = m;
        for (int j = 1; j <= m; ++j)
            if (D[j] > real(0.05f) * ed.dmax0) {
                j05 = j;
                break;
            }
        ed.elim = E[1] + real(0.8f) * (E[j05] - E[1]);
    }

    // 7. Pre-edge line from point 2 up to the first point beyond the limit.
    double cnt = 0, se = 0, se2 = 0, sa = 0, sea = 0;
    int last = 1;
    for (int p = 2; p <= n; ++p) {
        cnt += 1;
        se += E[p];
        se2 += static_cast<double>(E[p]) * E[p];
        sa += A[p];
        sea += static_cast<double>(E[p]) * A[p];
        last = p;
        if (E[p] > ed.elim) break;
    }
    const double det = cnt * se2 - se * se;
    if (cnt < 2 || !(det != 0.0) || !std::isfinite(det))
        throw Stop(" !!! ERROR: the pre-edge line needs two points between the second point and " +
                   shown(1000.0 * ed.elim, 7) + " eV: only " + std::to_string(static_cast<int>(cnt)) +
                   " found");
    ed.s = static_cast<real>((cnt * sea - se * sa) / det);
    ed.c = static_cast<real>((sa * se2 - se * sea) / det);
    ed.ipre = last - 1;
    for (int p = 1; p <= n; ++p) {
        sp.x[p] = A[p] - ed.s * E[p] - ed.c;
        D[p] = D[p] - ed.s;
    }
}

template void analyse_edge<RiboltEdition>(Spectrum<RiboltEdition>&, Edge<RiboltEdition>&);
template void analyse_edge<QuomEdition>(Spectrum<QuomEdition>&, Edge<QuomEdition>&);

}  // namespace korva::reduction
