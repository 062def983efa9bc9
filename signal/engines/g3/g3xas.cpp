// The g3 peak driver: per photoabsorber permutation and per geometry (the
// peak and its three displacements) the totals of g3f, the path terms of
// g3x and, once per geometry, the path terms of the long side; then the
// coherent sums TGA and TET, the continuous phases, the forward-difference
// derivatives with their symmetrisation and the peak's tables.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "common/fmt.h"
#include "signal/engines/g2.h"
#include "signal/toolkit/constants.h"
#include "signal/engines/g3/g3.h"
#include "signal/engines/run_state.h"
#include "signal/toolkit/toolkit.h"

namespace korva {

namespace {


const char* const kTitles[NK3_] = {
    " ----------       GAMMA 3 SIGNAL  PERM. 1      ---------",
    " ----------       GAMMA 3 SIGNAL  PERM. 2      ---------",
    " ----------       GAMMA 2 SIGNAL  PERM. 2      ---------",
    " ----------        ETA 3 SIGNAL  PERM. 2       ---------",
    " ----------       GAMMA 3 SIGNAL  PERM. 3      ---------",
    nullptr,
    " ----------        ETA 3 SIGNAL  PERM. 3       ---------",
    " ----------        TOTAL GAMMA SIGNAL          ---------",
    " ----------      TOTAL  GAMMA+ETA SIGNAL       ---------"};

// Frame of a permutation: vertex order (absorber, first, second) and the
// coordinates of the two neighbours.
struct Frame {
    int order[3];
    float x1p, x2p, y2p;
};

Frame frame(int mph, float q1, float q2, float q3) {
    const float c = std::cos(q3 * kDegToRad), s = std::sin(q3 * kDegToRad);
    Frame f{};
    if (mph == 2) {
        f = {{1, 0, 2}, q1, q1 - q2 * c, q2 * s};
    } else if (mph == 3) {
        f = {{2, 0, 1}, q2, q2 - q1 * c, q1 * s};
    } else {
        f = {{0, 1, 2}, q1, q2 * c, q2 * s};
    }
    return f;
}

// Forward difference of one signal: amplitude and phase columns.
void difference(float A, float phi, float& Ad, float& phid, float step, bool second) {
    float p = std::fmod(phid - phi, kTwoPi);
    if (p > kPi) p -= kTwoPi;
    if (p < -kPi) p += kTwoPi;
    if (second) {
        phid = 2.0f * p / step / step;
        Ad = 2.0f * (Ad - A) / step / step;
    } else {
        phid = p / step;
        Ad = (Ad - A) / step;
    }
}

std::string table_row(float k, float a, const float* a1, float f, const float* f1) {
    return format("(1X,F6.3,3X,E12.4,1X,3E12.4,2X,F8.4,1X,3F8.4)",
                  {k, a, a1[0], a1[1], a1[2], f, f1[0], f1[1], f1[2]});
}

// Symmetry class of a peak: lg 1 isosceles (two records of weight 2 on equal
// sides), 2 equilateral (weight 3, equal sides, 60 degrees); lc 1 collinear
// (0 or 180 degrees; never for an equilateral peak).
struct Symmetry {
    int lg = 0;
    int lc = 0;
};

Symmetry symmetry_class(const G3Peak& pk, int npph) {
    Symmetry y;
    const float Q1 = pk.q[0], Q2 = pk.q[1], Q3 = pk.q[2];
    float amadg = pk.dgp[0];
    for (int p = 1; p < npph; ++p) amadg = std::max(amadg, pk.dgp[static_cast<std::size_t>(p)]);
    bool collinear_test = true;
    if (std::fabs(amadg - 2.0f) < 0.001f) {
        if (std::fabs(Q1 - Q2) < 0.001f) y.lg = 1;
    } else if (std::fabs(amadg - 3.0f) < 0.001f) {
        if (std::fabs(Q1 - Q2) < 0.001f && std::fabs(Q3 - 60.0f) < 0.001f) {
            y.lg = 2;
            collinear_test = false;
        }
    }
    if (collinear_test && (std::fabs(Q3) < 0.001f || std::fabs(Q3 - 180.0f) < 0.001f)) y.lc = 1;
    return y;
}

void symmetry_messages(const Symmetry& y, float Q3) {
    if (y.lg == 2) {
        sink_listed({" =================== EQUILATERAL TRIANGLE ================"});
        sink_listed({" ====== USE SYMMETRIZED COVARIANCE MATRIX IN TAMREL ======"});
    } else if (y.lg == 1) {
        sink_listed({" ===================  ISOSCELES TRIANGLE  ================"});
        sink_listed({" ====== USE SYMMETRIZED COVARIANCE MATRIX IN TAMREL ======"});
    }
    if (y.lc == 1) {
        sink_listed({" ================ COLLINEAR CONFIGURATION =============="});
    } else {
        sink_listed({" ================ PLANAR CONFIGURATION =============="});
        if (std::fabs(Q3) < 5.0f || std::fabs(Q3 - 180.0f) < 5.0f) {
            sink_listed({" ************  WARNING!! NEARLY COLLINEAR PATH  ************"});
            sink_listed({" ** SET THETA=0 OR 180 OR Y2=0 FOR SECOND ORDER EXPANSION **"});
        }
    }
}

// Forward-difference derivatives of every kind and path term in the three
// peak coordinates, then their symmetrisation for an equilateral (all
// three columns) or isosceles (the two distances) peak and for the path
// terms of a symmetric permutation.
void derivatives(const Symmetry& sy, float dr, float da, int npph, const std::array<int, 3>& igp,
                 const std::array<int, 3>& nptp, const std::array<bool, NX_>& fls, int npt,
                 G3Kinds& K, PathTable& pt) {
    const int lg = sy.lg, lc = sy.lc;
        auto diff = [&](float A, float F, DerivRows& a1, DerivRows& f1, int e) {
            difference(A, F, a1[0][e], f1[0][e], dr, false);
            difference(A, F, a1[1][e], f1[1][e], dr, false);
            if (lc == 1)
                difference(A, F, a1[2][e], f1[2][e], da, true);
            else
                difference(A, F, a1[2][e], f1[2][e], lg == 2 ? dr : da, false);
        };
        for (int kk = 0; kk < NK3_; ++kk)
            if (K.ngf[kk])
                for (int e = 0; e < std::clamp(K.mkg[kk], 0, NER_); ++e)
                    diff(K.at[kk][e], K.ft[kk][e], K.at1[kk], K.ft1[kk], e);
        for (int s = 0; s < npt; ++s)
            for (int e = 0; e < std::clamp(pt.mkx[s], 0, NER_); ++e)
                diff(pt.a0[s][e], pt.psi0[s][e], pt.a1[s], pt.psi1[s], e);

        // Symmetrisation.
        auto mean3 = [](DerivRows& d, int e) {
            const float v = (d[0][e] + d[1][e] + d[2][e]) / 3.0f;
            d[0][e] = d[1][e] = d[2][e] = v;
        };
        auto mean2 = [](DerivRows& d, int e) {
            const float v = (d[0][e] + d[1][e]) / 2.0f;
            d[0][e] = d[1][e] = v;
        };
        if (lg == 2) {
            for (int kk = 0; kk < NK3_; ++kk)
                if (K.ngf[kk])
                    for (int e = 0; e < std::clamp(K.mkg[kk], 0, NER_); ++e) {
                        mean3(K.at1[kk], e);
                        mean3(K.ft1[kk], e);
                    }
            for (int s = 0; s < npt; ++s)
                for (int e = 0; e < std::clamp(pt.mkx[s], 0, NER_); ++e) {
                    mean3(pt.a1[s], e);
                    mean3(pt.psi1[s], e);
                }
        } else if (lg == 1) {
            for (int kk = 0; kk < NK3_; ++kk)
                if (K.ngf[kk])
                    for (int e = 0; e < std::clamp(K.mkg[kk], 0, NER_); ++e) {
                        mean2(K.at1[kk], e);
                        mean2(K.ft1[kk], e);
                    }
        }
        int s0 = 0;
        for (int jp = 0; jp < npph; ++jp) {
            const int n = nptp[static_cast<std::size_t>(jp)];
            if (igp[static_cast<std::size_t>(jp)] == 1)
                for (int s = s0; s < std::min(s0 + n, npt); ++s)
                    if (!fls[static_cast<std::size_t>(s)])
                        for (int e = 0; e < std::clamp(pt.mkx[s], 0, NER_); ++e) {
                            mean2(pt.a1[s], e);
                            mean2(pt.psi1[s], e);
                        }
            s0 += n;
        }
    }

// The peak's tables: every computed kind, then every path term, with the
// three derivative columns.
void tables(const EnergyRow& ak, const G3Kinds& K, const PathTable& pt, int npt) {
        float a1[3], f1[3];
        for (int kk = 0; kk < NK3_; ++kk) {
            if (!K.ngf[kk]) continue;
            if (kTitles[kk]) sink_listed({kTitles[kk]});
            sink_print("(1X,' K(1/A)         A',22X,'A1',22X,'PSI',14X,'PSI1')");
            for (int e = 0; e < std::clamp(K.mkg[kk], 0, NER_); ++e) {
                for (int d = 0; d < 3; ++d) {
                    a1[d] = K.at1[kk][d][e];
                    f1[d] = K.ft1[kk][d][e];
                }
                sink_line(table_row(ak[e], K.at[kk][e], a1, K.ft[kk][e], f1));
            }
        }
        for (int s = 0; s < npt; ++s) {
            sink_print("(1X,' ------    PATH ',I3,'    X',I2,' PERM. ',I1,'   ------')",
                  {s + 1, pt.nx[s], pt.npe[s]});
            sink_print("(1X,' K(1/A)         A',22X,'A1',22X,'PSI',14X,'PSI1')");
            for (int e = 0; e < std::clamp(pt.mkx[s], 0, NER_); ++e) {
                for (int d = 0; d < 3; ++d) {
                    a1[d] = pt.a1[s][d][e];
                    f1[d] = pt.psi1[s][d][e];
                }
                sink_line(table_row(ak[e], pt.a0[s][e], a1, pt.psi0[s][e], f1));
            }
        }
    }

}  // namespace

void g3xas(const G3Peak& pk, const EnergyMesh& m, const EngineControls& c, int& mx, G3Kinds& K,
           PathTable& pt) {
    const int iout = c.iout;
    const int np = std::clamp(m.np, 0, NER_);
    const int npph = std::clamp(pk.npph, 1, 3);

    // 1. Reset.
    pt.mkx.fill(0);
    pt.npt = 0;
    std::array<bool, NX_> fls{};
    K.mkg.fill(0);
    K.ngf.fill(false);
    int np0 = 0, npt = 0, nek = 0;
    // The path-order cap is settled before anything depends on it, so every
    // peak of a run (the first included) sees the same value.
    if (c.iw != 1) g3_clamp_order(mx, iout);

    // 2. Symmetry class; 3. its messages.
    const float Q1 = pk.q[0], Q2 = pk.q[1], Q3 = pk.q[2];
    const Symmetry sy = symmetry_class(pk, npph);
    const int lc = sy.lc;
    if (iout >= 1) symmetry_messages(sy, Q3);

    // 4. Steps.
    const float r12 = Q1, r13 = Q2;
    const float r23 = std::sqrt(Q1 * Q1 + Q2 * Q2 - 2.0f * Q1 * Q2 * std::cos(Q3 * kPi / 180.0f));
    const float dr = 0.01f * (r12 + r13 + r23) / 3.0f;
    const float da = lc == 1 ? 2.0f : 0.66269684f;
    const int nxd = c.ld >= 1 ? 3 : 0;

    // 5. Long side: computed once, at the first record whose photoabsorber
    // is at vertex 2 or 3.
    int kp2 = 0, kp2rec = -1, nside = 0;
    for (int p = 0; p < npph; ++p) {
        const int v = pk.mph[static_cast<std::size_t>(p)];
        if (v == 2 || v == 3) {
            ++nside;
            if (kp2 == 0) {
                kp2 = v;
                kp2rec = p;
            }
        }
    }
    float add2 = 1.0f;
    if (nside >= 2) add2 = 2.0f;

    std::array<int, 3> igp{}, nptp{};
    float rg2 = 0.0f;
    int npt2 = 0;
    float P1 = 0.0f;
    auto m2x = std::make_unique<std::array<int, NX_>>();
    auto a20 = std::make_unique<std::array<EnergyRow, NX_>>();
    auto psi20 = std::make_unique<std::array<EnergyRow, NX_>>();
    EnergyRow scr_a{}, scr_f{};
    std::array<std::complex<float>, NER_> xtotg{}, xtote{};

    // 6. Geometry sweep.
    for (int jd = nxd; jd >= 0; --jd) {
        float q1 = Q1, q2 = Q2, q3 = Q3;
        if (jd == 1) q1 += dr;
        if (jd == 2) q2 += dr;
        if (jd == 3) q3 += da;
        xtotg.fill(0.0f);
        xtote.fill(0.0f);
        npt = 0;
        for (int jp = 0; jp < npph; ++jp) {
            const int mph = pk.mph[static_cast<std::size_t>(jp)];
            if (mph < 1 || mph > 3) continue;
            const Frame f = frame(mph, q1, q2, q3);
            const auto& sets = pk.sets[static_cast<std::size_t>(jp)];
            const auto& labs0 = pk.labels[static_cast<std::size_t>(jp)];
            const int ip1 = sets[static_cast<std::size_t>(f.order[0])];
            const int ip2 = sets[static_cast<std::size_t>(f.order[1])];
            const int ip3 = sets[static_cast<std::size_t>(f.order[2])];
            const int labs[3] = {labs0[static_cast<std::size_t>(f.order[0])],
                                 labs0[static_cast<std::size_t>(f.order[1])],
                                 labs0[static_cast<std::size_t>(f.order[2])]};
            const float adp = pk.dgp[static_cast<std::size_t>(jp)] * pk.deg;
            if (iout >= 1) {
                sink_print("(1X,' *** COMPUTING SIGNAL  JD=',I2,'  JP=',I2,'            COORD. ',"
                      "3F10.5)",
                      {jd, jp + 1, f.x1p, f.x2p, f.y2p});
                sink_print("(1X,'     USING PHASES: ',3I4,'  TLM=',F10.5,'  EPS=',F10.5)",
                      {ip1, ip2, ip3, c.tlm, c.eps});
            }
            const bool longside = jp == kp2rec;

            // Path-table set-up of this permutation (first geometry).
            if (jd == nxd) {
                if (iout >= 1) sink_listed({"ATOMI", labs[0], labs[1], labs[2]});
                float roi, rij, rjo;
                if (mph == 1) {
                    roi = r12; rij = r23; rjo = r13;
                } else if (mph == 2) {
                    roi = r12; rij = r13; rjo = r23;
                } else {
                    roi = r13; rij = r12; rjo = r23;
                }
                if (mph != 1 && longside) rg2 = rjo;
                const bool sym = std::fabs(roi - rjo) < 1e-4f * roi && ip2 == ip3;
                igp[static_cast<std::size_t>(jp)] = sym ? 1 : 0;
                if (iout >= 1)
                    sink_listed({sym ? " THE TRIANGLE HAS A i <-> j SYMMETRY"
                                      : " THE TRIANGLE HAS NO SYMMETRY"});
                const float a = roi, b = rij, cc = rjo, P = a + b + cc;
                int nslot = 0;
                int cnt[4] = {0, 0, 0, 0};
                auto slot3 = [&](int order, int jt, float len, bool self) {
                    const int s = np0 + nslot + 1;
                    if (s > NX_) return;
                    set3(sym ? 1 : 0, mph, NX_, labs, s, order, jt, adp, len, pt.npe.data(),
                         pt.nx.data(), &pt.nat[0][0], pt.adg.data(), pt.rp.data());
                    if (sym && self) fls[static_cast<std::size_t>(s - 1)] = true;
                    if (np0 + nslot == 0) P1 = len;
                    ++nslot;
                    ++cnt[order - 3];
                };
                if (np0 == 0) P1 = P;
                if (!sym) {
                    slot3(3, 1, P, false);
                    if (mx >= 4) {
                        slot3(4, 2, 2 * (a + cc), false);
                        slot3(4, 3, 2 * (a + b), false);
                        slot3(4, 4, 2 * (b + cc), false);
                    }
                    if (mx >= 5) {
                        slot3(5, 5, P1 + 2 * a, false);
                        slot3(5, 6, P1 + 2 * cc, false);
                        slot3(5, 7, P1 + 2 * a, false);
                        slot3(5, 8, P1 + 2 * cc, false);
                        slot3(5, 9, P1 + 2 * b, false);
                    }
                    if (mx >= 6) {
                        slot3(6, 10, 2 * (2 * a + cc), false);
                        slot3(6, 11, 2 * (a + 2 * cc), false);
                        slot3(6, 12, 2 * (2 * a + cc), false);
                        slot3(6, 13, 2 * (a + 2 * cc), false);
                        slot3(6, 14, 2 * (2 * a + b), false);
                        slot3(6, 15, 2 * (b + 2 * cc), false);
                        slot3(6, 16, 2 * (a + 2 * b), false);
                        slot3(6, 17, 2 * (cc + 2 * b), false);
                    }
                } else {
                    slot3(3, 1, P, true);
                    if (mx >= 4) {
                        slot3(4, 2, 2 * (a + cc), true);
                        slot3(4, 3, 2 * (a + b), false);
                    }
                    if (mx >= 5) {
                        slot3(5, 4, P1 + 2 * a, false);
                        slot3(5, 5, P1 + 2 * cc, false);
                        slot3(5, 6, P1 + 2 * b, true);
                    }
                    if (mx >= 6) {
                        slot3(6, 7, 2 * (2 * a + cc), false);
                        slot3(6, 8, 2 * (2 * a + cc), false);
                        slot3(6, 9, 2 * (2 * a + b), false);
                        slot3(6, 10, 2 * (a + 2 * b), false);
                    }
                }
                nptp[static_cast<std::size_t>(jp)] = nslot;
                np0 += nslot;
                if (iout >= 1) {
                    sink_print("(1X,'  PATHS TO BE CALCULATED:',5X,I6,'  X3',/,31X,I6,'  X4',/,31X,"
                          "I6,'  X5',/,31X,I6,'  X6',/,21X,' * TOTAL  ',I6,'  PATHS')",
                          {cnt[0], cnt[1], cnt[2], cnt[3], nslot});
                    sink_listed({"ROI, RIJ, RJO  ", roi, rij, rjo});
                    sink_listed({"    Rpath  =   ", pt.rp[0]});
                    sink_listed({"  L0 =", m.l0});
                }
                if (longside) {
                    const int npa = std::max(static_cast<int>(10000.0f / rg2), 0);
                    npt2 = c.iw == 1 ? 0 : std::min(std::max(mx / 2, 0), G2_MAXPATH);
                    if (npa < npt2) {
                        if (iout >= 1)
                            sink_print(
                                "(1X,'>>>>  RCUT LIMITS NUMBER OF PATHS TO  X',I2,'   <<<<')",
                                {2 * npa});
                        npt2 = npa;
                    }
                    npt2 = std::min(npt2, std::max(NX_ - np0, 0));
                    if (iout >= 1) {
                        sink_print("(1X,I3,' TWO BODY  PATHS TO BE CALCULATED!')", {npt2});
                        sink_listed({"RG2=  ", rg2});
                    }
                    const int lab2[2] = {labs[0], labs[2]};
                    for (int n = 1; n <= npt2; ++n) {
                        const int s = np0 + n;
                        pt.npe[static_cast<std::size_t>(s - 1)] = 0;
                        set2(NX_, lab2, s, 2 * n, n, pk.ad2, 2.0f * static_cast<float>(n) * rg2,
                             pt.nx.data(), &pt.nat[0][0], pt.adg.data(), pt.rp.data());
                    }
                    np0 += npt2;
                    nptp[static_cast<std::size_t>(jp)] += npt2;
                }
            }

            // Engines.
            if (c.iw != 2)
                g3f(f.x1p, f.x2p, f.y2p, mph, adp, pk.ad2, add2, {ip1, ip2, ip3}, m, c, nek, K);
            if (c.iw != 1) {
                g3x(f.x1p, f.x2p, f.y2p, {ip1, ip2, ip3}, m, c, mx,
                    igp[static_cast<std::size_t>(jp)], npt, pt, nek);
                if (longside && npt2 > 0) {
                    const float rrr = std::sqrt(f.x2p * f.x2p + f.y2p * f.y2p);
                    int nkt = 0;
                    g2tx(rrr, m, {ip1, ip3}, c, npt2, &pt.rp[static_cast<std::size_t>(npt)], nkt,
                         scr_a, scr_f, *m2x, *a20, *psi20);
                    for (int n = 0; n < npt2 && npt + n < NX_; ++n) {
                        const std::size_t s = static_cast<std::size_t>(npt + n);
                        pt.mkx[s] = (*m2x)[static_cast<std::size_t>(n)];
                        for (int e = 0; e < pt.mkx[s]; ++e) {
                            pt.a0[s][e] = (*a20)[static_cast<std::size_t>(n)][e] * pk.ad2;
                            pt.psi0[s][e] = (*psi20)[static_cast<std::size_t>(n)][e];
                        }
                    }
                    npt = std::min(npt + npt2, NX_);
                }
            }
            if (c.iw != 2) {
                const int kg = std::max(3 * mph - 4, 1) - 1;
                const int ke = 3 * mph - 2 - 1;
                for (int e = 0; e < std::min(K.mkg[0], np); ++e) {
                    xtotg[e] += std::polar(K.at[kg][e], K.ft[kg][e]);
                    xtote[e] += std::polar(K.at[ke][e], K.ft[ke][e]);
                }
            }
        }
        // Displaced values and the two totals.
        for (int e = 0; e < np; ++e) {
            if (jd >= 1) {
                for (int s = 0; s < npt; ++s) {
                    pt.a1[s][jd - 1][e] = pt.a0[s][e];
                    pt.psi1[s][jd - 1][e] = pt.psi0[s][e];
                }
                for (int kk = 0; kk < 7; ++kk)
                    if (K.ngf[kk]) {
                        K.at1[kk][jd - 1][e] = K.at[kk][e];
                        K.ft1[kk][jd - 1][e] = K.ft[kk][e];
                    }
            }
            const std::complex<float> tot[2] = {xtotg[e], xtote[e]};
            for (int t = 0; t < 2; ++t) {
                const int kk = 7 + t;
                float& A = jd == 0 ? K.at[kk][e] : K.at1[kk][jd - 1][e];
                float& F = jd == 0 ? K.ft[kk][e] : K.ft1[kk][jd - 1][e];
                A = std::abs(tot[t]);
                if (tot[t] == std::complex<float>(0.0f, 0.0f)) {
                    F = 0.0f;
                    if (e == 0) sink_listed({" ****  WARNING TOTAL SIGNAL IS 0.  ****"});
                } else {
                    F = std::atan2(tot[t].imag(), tot[t].real());
                }
            }
        }
    }

    // 7. Totals are always flagged.
    K.ngf[7] = K.ngf[8] = true;
    pt.npt = npt;

    // Finishing steps: continuous phases.
    EnergyRow ak{};
    for (int e = 0; e < np; ++e) ak[e] = m.sqk[e].real();
    const float perim = r12 + r13 + r23;
    for (int kk = 0; kk < NK3_; ++kk)
        if (K.ngf[kk])
            piadj(NER_, std::clamp(K.mkg[kk], 0, NER_), ak.data(), K.ft[kk].data(),
                  (kk == 2 || kk == 5) ? 2.0f * rg2 : perim);
    for (int s = 0; s < npt; ++s)
        piadj(NER_, std::clamp(pt.mkx[s], 0, NER_), ak.data(), pt.psi0[s].data(), pt.rp[s]);

    // Derivatives.
    if (c.ld >= 1) derivatives(sy, dr, da, npph, igp, nptp, fls, npt, K, pt);

    // Tables.
    if (iout >= 1) tables(ak, K, pt, npt);
}

}  // namespace korva
