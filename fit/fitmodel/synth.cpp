// Signal synthesis on the data mesh: theosig.
#include "fit/fitmodel/synth.h"

#include <cmath>
#include <complex>
#include <string>

#include "common/fmt.h"
#include "fit/fitmodel/io.h"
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

}  // namespace

template <class Ed>
void theosig_grid(FitState<Ed>& st, ModelWork& w, int p, int n, const double* x, typename Ed::real* amp,
                  typename Ed::real* pha) {
    using real = typename Ed::real;
    using C = std::complex<real>;
    auto X = [x](int j) { return (j >= 1 && j <= Ed::NPARAM) ? x[j - 1] : 0.0; };
    const C I(0, 1);
    const real half = real(0.5), one = real(1), lim = real(70);

    const int K = st.escale.edge(n);
    const int npts = st.escale.npts(n), first = st.escale.first(n);
    const int order = st.ggg.order(p);
    const char letter = st.nongau.letter(p);
    const real L = st.adeg.plen(n);
    const int cn = st.para.cn(n);
    const double cnv = (cn >= 1 && cn <= NCN_MAX) ? static_cast<double>(st.coord.CN(cn)) : 0.0;
    const real F = static_cast<real>(st.para.A(n) * X(st.s02.par(K)) * cnv / static_cast<double>(st.adeg.deg(n)));

    real dl[7] = {}, M[7][7] = {}, c3[7] = {}, c4[7] = {};
    for (int c = 1; c <= 6; ++c) {
        dl[c] = st.sig.coord(p, c) - st.sig.fcoord(n, c);
        c3[c] = st.nongau.val(p, c);
        c4[c] = st.nongau.val(p, 6 + c);
        for (int d = 1; d <= 6; ++d) M[c][d] = st.sig.cov(p, c, d);
    }
    auto check_z = [&](const C& z) {
        if (z.real() == 0 && z.imag() == 0) phase_fault(st, n);
    };

    for (int i = first; i <= npts; ++i) {
        const real D = std::exp(-L / st.chin.mfp(i, n) - L * L * st.res.term(i, n));
        const real A0 = st.amfas.t(i, n, 1), P0 = st.amfas.t(i, n, 2);
        real dA[7], dP[7];
        for (int c = 1; c <= 6; ++c) {
            dA[c] = st.amfad.t(i, n, c);
            dP[c] = st.amfad.t(i, n, 6 + c);
        }
        real fac = 0, ph = P0;
        if (order == 2) {
            const real s2 = M[1][1], d = dl[1];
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
            } else {
                const real A = A0 + dA[1] * d + half * dA[2] * d * d;
                const real Ap = dA[1] + dA[2] * d;
                const real phi = P0 + dP[1] * d + half * dP[2] * d * d;
                const real php = dP[1] + dP[2] * d;
                const real dw = s2 * php * php;
                ph = phi;
                if (A != 0) {
                    if (letter == 'G') {
                        const real xx = s2 * dP[2];
                        const C wq = one / (one - I * xx);
                        const C Z = std::exp(-(dw * half) * (wq - one)) / std::sqrt(one - I * xx) *
                                    (one + I * (s2 * php * (Ap / A)) * wq +
                                     (s2 * dA[2] / (2 * A)) * wq * wq * (one - dw - I * xx));
                        check_z(Z);
                        fac = dw * half >= lim ? real(0) : A * std::exp(-dw * half) * std::abs(Z);
                        ph = phi + std::arg(Z);
                    } else if (letter == 'E') {
                        const real beta = c3[1];
                        const real s = std::sqrt(s2);
                        const C q = one - I * (beta * s * php * half);
                        C c;
                        if (std::fabs(beta) > static_cast<real>(0.01f))
                            c = dw * half - I * (2 * s * php / beta) - (real(4) / (beta * beta)) * std::log(q);
                        else
                            c = C((dw * beta) * (dw * beta) / 16, -beta * std::pow(dw, real(1.5)) / 6);
                        if (std::fabs(c.real()) >= lim) {
                            c = C(std::copysign(lim, c.real()), c.imag());
                            if (!w.accwarn(n)) {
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
                        }
                        const C Z = std::exp(c) * (one + (I * (s2 * php * Ap / A)) / q +
                                                   (s2 * (dA[2] / A + I * dP[2]) * half) * (one - dw) / q);
                        check_z(Z);
                        fac = dw * half >= lim ? real(0) : A * std::exp(-dw * half) * std::abs(Z);
                        ph = phi + std::arg(Z);
                    } else if (letter == 'C') {
                        const real t = php;
                        const real C3 = c3[1] * std::pow(s2, real(1.5)), C4 = c4[1] * s2 * s2;
                        const real e = C4 * t * t * t * t / 24 - s2 * t * t * half;
                        const C m = C(s2 * t + C4 * t * t * t / 6, C3 * t * t * half);
                        const C nn = C(s2 * s2 * t * t - s2 - C4 * t * t * half, -C3 * t);
                        const C v = C(-dA[2] / (2 * A), dP[2] * half);
                        const C Z = one + I * (Ap / A) * m + v * nn;
                        check_z(Z);
                        fac = std::fabs(e) >= lim ? real(0) : A * std::exp(e) * std::abs(Z);
                        ph = phi + std::arg(Z) - C3 * t * t * t / 6;
                    } else {
                        stop_listed({" !!! ERROR! shape letter ", std::string(1, letter), " not available for g2 peak",
                                     p});
                    }
                }
            }
        } else {
            // First-order shift and Gaussian average over a set S of coordinates.
            auto over = [&](std::initializer_list<int> S, real& dAs, real& dPs, real& B, real& DW) {
                dAs = dPs = B = 0;
                real ex = 0;
                for (int c : S) {
                    dAs += dA[c] * dl[c];
                    dPs += dP[c] * dl[c];
                    real g = 0;
                    for (int d : S) g += M[c][d] * dP[d];
                    ex += dP[c] * g;
                    B += dA[c] * g;
                }
                DW = std::exp(-half * ex);
            };
            const bool g4 = order == 4;
            const char L1 = (letter == 'g') ? 'G' : letter;
            real dAs, dPs, B, DW;
            if (L1 == 'G' || L1 == 'C') {
                if (g4)
                    over({1, 2, 3, 4, 5, 6}, dAs, dPs, B, DW);
                else
                    over({1, 2, 3}, dAs, dPs, B, DW);
                ph = P0 + dPs;
                if (A0 != 0) {
                    const real b = B / A0;
                    if (L1 == 'G') {
                        fac = (A0 + dAs) * std::sqrt(one + b * b) * DW;
                        ph = P0 + dPs + std::atan(b);
                    } else {
                        real b1 = 0, b2 = 0, b3 = 0, b4 = 0;
                        const int nc = g4 ? 6 : 3;
                        for (int c = 1; c <= nc; ++c) {
                            const real f2 = dP[c] * dP[c], f3 = f2 * dP[c];
                            b1 += dA[c] * c3[c] * f2;
                            b2 += dA[c] * c4[c] * f3;
                            b3 += c4[c] * f3 * dP[c];
                            b4 += c3[c] * f3;
                        }
                        b1 /= A0;
                        b2 /= A0;
                        const real u = one - b1 * half, v = b - b2 / 6;
                        fac = (A0 + dAs) * std::exp(b3 / 24) * std::sqrt(u * u + v * v) * DW;
                        ph = P0 + dPs + v / u - b4 / 6;
                    }
                }
            } else if (!g4 && L1 == 'Q') {
                const real s = 3 * M[1][1] + 6 * M[1][2];
                ph = P0 + 3 * dP[1] * dl[1];
                if (A0 != 0) {
                    const real b = s * dP[1] * dA[1] / A0;
                    fac = (A0 + 3 * dA[1] * dl[1]) * std::sqrt(one + b * b) * std::exp(-dP[1] * dP[1] * s * half);
                    ph += std::atan(b);
                }
            } else if (L1 == 'L' || (g4 && (L1 == 'D' || L1 == 'S' || L1 == 'T'))) {
                C Z;
                if (!g4) {
                    over({1, 2}, dAs, dPs, B, DW);
                    if (A0 != 0) {
                        const real gam = M[3][3];
                        Z = (one + gam * dA[3] / A0 + I * (B / A0)) / (one - I * (gam * dP[3]));
                    }
                } else if (L1 == 'D') {
                    over({1, 2, 3, 4, 5}, dAs, dPs, B, DW);
                    if (A0 != 0) {
                        const real gam = M[6][6];
                        const C q = one - I * (gam * dP[6]);
                        Z = (one + ((gam * dA[6] * half) / q + I * B) / A0) / std::sqrt(q);
                    }
                } else if (L1 == 'S' || L1 == 'T') {
                    const int cg = L1 == 'S' ? 5 : 3;
                    if (L1 == 'S')
                        over({1, 2, 3, 4}, dAs, dPs, B, DW);
                    else
                        over({1, 2, 4, 5}, dAs, dPs, B, DW);
                    if (A0 != 0) {
                        const real gam = M[cg][cg];
                        const C q = one - I * (gam * dP[cg]);
                        Z = (one + (gam * dA[cg] / q + I * B) / A0) / q;
                    }
                } else {
                    over({1, 2, 4}, dAs, dPs, B, DW);
                    if (A0 != 0) {
                        const C q3 = one - I * (M[3][3] * dP[3]), q5 = one - I * (M[5][5] * dP[5]);
                        Z = (one + (M[3][3] * dA[3] / q3 + M[5][5] * dA[5] / q5 + I * B) / A0) / (q3 * q5);
                    }
                }
                ph = P0 + dPs;
                if (A0 != 0) {
                    check_z(Z);
                    fac = (A0 + dAs) * std::abs(Z) * DW;
                    ph += std::arg(Z);
                }
            } else {
                stop_listed({" !!! ERROR! shape letter ", std::string(1, letter), " not available for g", order,
                             " peak", p});
            }
        }
        real a = F * D * fac;
        if (!std::isfinite(a) || !std::isfinite(ph)) {
            // A shape without a finite value (a distribution without meaning,
            // such as a negative variance) contributes nothing at this point.
            ++w.nonfinite;
            a = 0;
            if (!std::isfinite(ph)) ph = P0;
        }
        amp[i] = a;
        pha[i] = ph;
    }

    if (order == 2 && letter == 'E' && npts > first) {
        real ak[NGRID + 1];
        for (int i = first; i <= npts; ++i) ak[i] = static_cast<real>(st.escale.k(i, n) / Ed::bohr);
        const real slope = static_cast<real>(2 * st.sig.coord(p, 1) * static_cast<real>(0.529177f));
        piadj(first, npts, ak, pha, slope, static_cast<real>(Ed::twopi), [&](int i, long turns) {
            if (w.piadj_jumps++ == 0) {
                st.warn_line(korva::listed({" ***  WARNING IN SUBROUTINE ", "\"PIADJ\"", " at KEN=", i, " NPA=",
                                            turns}));
                st.warn_line(korva::listed({" *** further phase jumps of five turns or more are counted, not written"}));
            }
        });
    }
}

template <class Ed>
void theosig(FitState<Ed>& st, ModelWork& w, int p, int n, const typename Ed::real* ets, const double* x) {
    using real = typename Ed::real;
    const int K = st.escale.edge(n);
    const int npts = st.escale.npts(n), first = st.escale.first(n);
    const int f1 = st.poin.first(K);
    const int nend = st.poin.last(st.piuedge.nxas);
    auto& T = st.teor.t;
    const int nlag = st.interp.NLAG;

    if (npts < nlag || npts - first + 1 < nlag) {
        // No 4-point window: the signal is not part of the model.
        for (int l = f1; l <= nend; ++l) st.chin.sig(l, n) = 0;
        return;
    }
    real amp[NGRID + 1] = {}, pha[NGRID + 1] = {};
    theosig_grid(st, w, p, n, x, amp, pha);

    // Projection onto the data mesh.
    // 4-point Lagrange interpolation of amplitude and phase with the same
    // products as minterp; the denominators depend on the window only.
    const int lc = st.interp.lastpt(n);
    int cq = -1;
    real q[4] = {1, 1, 1, 1};
    if (lc >= f1) {
        // Columns of the per-point tables from the first point of the edge on.
        const real* E = &st.energy.E(f1);
        const int* start = &st.pinterp.start(f1, n);
        real* sig = &st.chin.sig(f1, n);
        real* sum = &T(f1, 1 + K);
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

    // Beyond the end of the grid.
    if (nend <= lc) return;
    // The tail fit takes the four points before the last one.
    const bool too_short = npts - 4 < first;
    if (w.noextrap(n) || too_short) {
        for (int l = lc + 1; l <= nend; ++l) st.chin.sig(l, n) = 0;
        return;
    }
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
    double p0 = 0, p1 = 0, a0 = 0, a1 = 0;
    if (negative) {
        warn_both(st, korva::listed({" *** WARNING! MEANINGLESS EXTRAPOLATION FOR AMPLITUDE.", " SIGNAL N.", n, " AMP<0 "}));
        warn_both(st, korva::listed({" *** WARNING! STARTING FROM THIS CALL SIGNAL N.", n, " WILL NOT BE EXTRAPOLATED"}),
                  false);
        w.noextrap(n) = 1;
    } else {
        const double d1 = 4 * sx2 - sx * sx, d2 = 4 * sx4 - sx2 * sx2;
        p1 = (4 * sxp - sx * sp) / d1;
        p0 = (sx2 * sp - sx * sxp) / d1;
        a1 = (4 * sx2l - sx2 * sl) / d2;
        a0 = (sx4 * sl - sx2 * sx2l) / d2;
    }
    const double e0t = st.e0.theo(K);
    for (int l = lc + 1; l <= nend; ++l) {
        const double y = st.energy.E(l) - e0t;
        if (y < 2500 && y >= 0) {
            double chi = std::exp(a0 + a1 * y) * std::sin(p0 + p1 * std::sqrt(y));
            if (!std::isfinite(chi)) chi = 0;
            st.chin.sig(l, n) = static_cast<real>(chi);
            T(l, 1 + K) += static_cast<real>(chi);
            st.chin.peak(l, p, K) += static_cast<real>(chi);
        } else {
            st.chin.sig(l, n) = 0;
        }
    }
}

#define KORVA_SYNTH_INST(Ed)                                                                                  \
    template void theosig<Ed>(FitState<Ed>&, ModelWork&, int, int, const Ed::real*, const double*);          \
    template void theosig_grid<Ed>(FitState<Ed>&, ModelWork&, int, int, const double*, Ed::real*, Ed::real*);
KORVA_SYNTH_INST(TamrelEd)
KORVA_SYNTH_INST(VkEd)
KORVA_SYNTH_INST(FloatCheckEd)

}  // namespace korva::fit
