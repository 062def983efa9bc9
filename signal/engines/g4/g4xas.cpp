// The g4 peak driver: every photoabsorber permutation of a star or chain of
// four atoms, at the peak geometry and at each coordinate displaced in turn;
// the coherent totals over the permutations; forward (or, at a geometric
// boundary, second) differences in the six coordinates; the tables.
#include <cctype>
#include <algorithm>
#include <cmath>
#include <string>

#include "common/fmt.h"
#include "common/frame.h"
#include "signal/engines/g4/g4.h"
#include "signal/toolkit/point_pool.h"
#include "signal/toolkit/float_constants.h"
#include "signal/engines/engine_state.h"
#include "signal/toolkit/toolkit.h"

namespace korva {

namespace {


float rad(float deg) { return deg * kPi / 180.0f; }

const char* const kHeader[G4_NKIND] = {
    " ----------       GAMMA 4  SIGNAL  PERM. 1      ---------",
    " ----------       GAMMA 3S SIGNAL  PERM. 1      ---------",
    " ----------       GAMMA 3F SIGNAL  PERM. 1      ---------",
    " ----------       GAMMA 2L SIGNAL  PERM. 1      ---------",
    " ----------        ETA 4  SIGNAL  PERM. 1       ---------",
    " ----------       GAMMA 4  SIGNAL  PERM. 2      ---------",
    " ----------       GAMMA 3S SIGNAL  PERM. 2      ---------",
    " ----------       GAMMA 4  SIGNAL  PERM. 3      ---------",
    " ----------       GAMMA 3S SIGNAL  PERM. 3      ---------",
    " ----------       GAMMA 4  SIGNAL  PERM. 4      ---------",
    " ----------       GAMMA 3S SIGNAL  PERM. 4      ---------",
    " ----------       GAMMA 3L SIGNAL  PERM. 4      ---------",
    " ----------       GAMMA 2L SIGNAL  PERM. 4      ---------",
    " ----------        ETA 4  SIGNAL  PERM. 4       ---------",
    " ----------        TOTAL GAMMA SIGNAL          ---------",
    " ----------      TOTAL  GAMMA+ETA SIGNAL       ---------",
};

// First slot and slot count (0-based) of each permutation record.
constexpr int kFirst[4] = {0, 5, 7, 9};
constexpr int kCount[4] = {5, 2, 2, 5};
constexpr int kGamma[4] = {0, 5, 7, 9};   // gamma4 slot
constexpr int kEta[4] = {4, -1, -1, 13};  // eta4 slot (chains)

// Height of C above the xy plane from the radicand 1 - q^2 - c^2; a negative
// radicand (angles that admit no real position) is reported and taken as 0.
float height(float q, float c) {
    float r = 1.0f - q * q - c * c;
    if (r < 0.0f) {
        sink_listed({r, q, c});
        r = 0.0f;
    }
    return std::sqrt(r);
}

}  // namespace

bool g4_frame(char tf, const std::array<float, 6>& x, int mph,
              std::array<std::array<float, 3>, 4>& pos, std::array<int, 4>& order) {
    const float X1 = x[0], X2 = x[1], Y2 = rad(x[2]), X3 = x[3], Y3 = rad(x[4]), Z3 = rad(x[5]);
    const float cY2 = std::cos(Y2), sY2 = std::sin(Y2);
    const float cY3 = std::cos(Y3), sY3 = std::sin(Y3);
    const float cZ3 = std::cos(Z3), sZ3 = std::sin(Z3);
    float ax = 0, bx = 0, by = 0, cxx = 0, cy = 0, cz = 0;
    if (tf == 'S') {
        // C at distance d from the origin, at the angle with cosine ca from A
        // and the angle with cosine cb from B; B at the angle with sine sb.
        auto place = [&](float d, float ca, float sa, float cb, float cab, float sb) {
            cxx = d * ca;
            if (sb > 0.0f) {
                const float q = (cb - ca * cab) / sb;
                cy = d * q;
                cz = d * height(q, ca);
            } else {
                cy = d * sa;
                cz = 0.0f;
            }
        };
        switch (mph) {
        case 1:
            order = {1, 2, 3, 4};
            ax = X1;
            bx = X2 * cY2;
            by = X2 * sY2;
            place(X3, cY3, sY3, cZ3, cY2, sY2);
            break;
        case 2:
            order = {2, 1, 3, 4};
            ax = X1;
            bx = X1 - X2 * cY2;
            by = X2 * sY2;
            place(X3, cY3, sY3, cZ3, cY2, sY2);
            cxx = X1 - X3 * cY3;
            break;
        case 3:
            order = {3, 1, 2, 4};
            ax = X2;
            bx = X2 - X1 * cY2;
            by = X1 * sY2;
            place(X3, cZ3, sZ3, cY3, cY2, sY2);
            cxx = X2 - X3 * cZ3;
            break;
        case 4:
            order = {4, 1, 3, 2};
            ax = X3;
            bx = X3 - X2 * cZ3;
            by = X2 * sZ3;
            place(X1, cY3, sY3, cY2, cZ3, sZ3);
            cxx = X3 - X1 * cY3;
            break;
        default:
            return false;
        }
    } else {
        const float P = cY2 * cY3 - cZ3 * sY2 * sY3;
        const float Q = sY2 * cY3 + cZ3 * cY2 * sY3;
        const float U = cY2 * sY3 + cZ3 * sY2 * cY3;
        switch (mph) {
        case 1:
            order = {1, 2, 3, 4};
            ax = X1;
            bx = X1 - X2 * cY2;
            by = X2 * sY2;
            cxx = bx + X3 * P;
            cy = by - X3 * Q;
            cz = X3 * sY3 * sZ3;
            break;
        case 2:
            order = {2, 1, 3, 4};
            ax = X1;
            bx = X2 * cY2;
            by = X2 * sY2;
            cxx = bx - X3 * P;
            cy = by - X3 * Q;
            cz = X3 * sY3 * sZ3;
            break;
        case 3:
            order = {3, 4, 2, 1};
            ax = X3;
            bx = X2 * cY3;
            by = X2 * sY3;
            cxx = bx - X1 * P;
            cy = by - X1 * U;
            cz = X1 * sY2 * sZ3;
            break;
        case 4:
            order = {4, 3, 2, 1};
            ax = X3;
            bx = X3 - X2 * cY3;
            by = X2 * sY3;
            cxx = bx + X1 * P;
            cy = by - X1 * U;
            cz = X1 * sY2 * sZ3;
            break;
        default:
            return false;
        }
    }
    pos = {{{0.0f, 0.0f, 0.0f}, {ax, 0.0f, 0.0f}, {bx, by, 0.0f}, {cxx, cy, cz}}};
    return true;
}

void g4xas(int jc, char tf, const std::array<float, 6>& x, int npr4,
           const std::array<int, 4>& mph, float deg, const std::array<float, 4>& dgg,
           const std::array<std::array<int, 4>, 4>& labels,
           const std::array<std::array<int, 4>, 4>& ip, const EnergyMesh& m,
           const EngineControls& ctl, KindFlags& ngf, PathTable& pt) {
    const CRow& sqk = m.sqk;
    const float toll_lmax = ctl.tlm, eps = ctl.eps;
    const int iw = ctl.iw, ld = ctl.ld;
    // 1. Reset.
    pt.mkx.fill(0);
    for (int k = 0; k < NX_; ++k) ngf[k] = false;
    ngf[14] = ngf[15] = true;
    pt.npt = G4_NKIND;
    std::array<int, 6> lc{};
    int mk4 = 0;
    const int np = std::clamp(m.np, 0, NER_);
    // The engine sees the clamped point count.
    const EnergyMesh mc{np, m.l0, m.lmax, m.sqk, m.cfac, m.til, m.tmod};
    npr4 = std::clamp(npr4, 0, 4);

    // 2. Boundary checks.
    bool planar_star = false;
    if (jc == 1) {
        const float Y2 = x[2], Y3 = x[4], Z3 = x[5];
        if (tf == 'S') {
            if (std::fabs(Y2 + Y3 + Z3 - 360.0f) < 0.5f) {
                sink_listed({" ================ PLANAR CONFIGURATION =============="});
                sink_listed({" ANGLES CAN ONLY DECREASE "});
                sink_listed({" SECOND ORDER DERIVATIVES FOR ANGLE COORDINATES "});
                lc[2] = lc[4] = lc[5] = 1;
                planar_star = true;
            }
            if (std::fabs(Y2 - 180.0f) < 0.1f) {
                sink_listed({" ============= COLLINEAR BONDS R1-R2 =============="});
                sink_listed({" SECOND ORDER DERIVATIVES FOR ANGLE COORDINATE THETA1"});
                lc[2] = 1;
            }
            if (std::fabs(Y3 - 180.0f) < 0.1f) {
                sink_listed({" ============= COLLINEAR BONDS R1-R3 =============="});
                sink_listed({" SECOND ORDER DERIVATIVES FOR ANGLE COORDINATE THETA2"});
                lc[4] = 1;
            }
            if (std::fabs(Z3 - 180.0f) < 0.1f) {
                sink_listed({" ============= COLLINEAR BONDS R2-R3 =============="});
                sink_listed({" SECOND ORDER DERIVATIVES FOR ANGLE COORDINATE THETA3"});
                lc[5] = 1;
            }
        } else if (tf == 'C') {
            if (std::fabs(Z3) < 0.1f || std::fabs(Z3 - 180.0f) < 0.1f) {
                sink_listed({" ================ PLANAR CONFIGURATION =============="});
                sink_listed({" SECOND ORDER DERIVATIVES FOR DIHEDRAL ANGLE "});
                lc[5] = 1;
                if (std::fabs(Y2 - 180.0f) < 0.1f) {
                    sink_listed({" ============= COLLINEAR BONDS R1-R2 =============="});
                    sink_listed({" SECOND ORDER DERIVATIVES FOR FIRST ANGLE COORDINATE"});
                    lc[2] = 1;
                }
                if (std::fabs(Y3 - 180.0f) < 0.1f) {
                    sink_listed({" ============= COLLINEAR BONDS R2-R3 =============="});
                    sink_listed({" SECOND ORDER DERIVATIVES FOR SECOND ANGLE COORDINATE"});
                    lc[4] = 1;
                }
            }
            if (lc[2] && lc[4])
                sink_listed({" ================ COLLINEAR CONFIGURATION =============="});
            if (lc[2] && lc[4] && lc[5])
                sink_listed({" DIHEDRAL ANGLE FIRST AND SECOND DERIVATIVE VANISH "});
        }
    } else {
        sink_listed({" WARNING G4 WITH CARTESIAN COORDINATES IS NOT IMPLEMENTED"});
    }

    // 3. Coordinate type.
    if (jc != 0 && jc != 1) sink_listed({" JC MUST BE 0 OR 1!,  JC=", jc});
    if (jc == 0) error_stop(listed({"THIS SUBROUTINE WORKS FOR JC=1 ONLY"}));

    // 4. Distances and steps.  Any letter but S is a chain from here on.
    if (tf != 'S' && tf != 'C') {
        sink_listed({" ERROR !!!topology flag must be ", "\"S\"", " or ", "\"C\""});
        sink_listed({" TF='C' assumed!"});
        // The letter is read as typed: a lower-case s is no star.
        const std::string typed(1, std::isprint(static_cast<unsigned char>(tf)) ? tf : '?');
        sink_listed({" THE TOPOLOGY LETTER '" + typed +
                     "' IS NEITHER \"S\" NOR \"C\" (UPPER CASE): THE PEAK IS COMPUTED AS A CHAIN, \"C\""});
        tf = 'C';
    }
    float r12, r13, r14, r23, r24, r34;
    {
        const float X1 = x[0], X2 = x[1], X3 = x[3];
        const float cY2 = std::cos(rad(x[2])), cY3 = std::cos(rad(x[4]));
        const float sY2 = std::sin(rad(x[2])), sY3 = std::sin(rad(x[4]));
        const float cZ3 = std::cos(rad(x[5]));
        if (tf == 'S') {
            r12 = X1;
            r13 = X2;
            r14 = X3;
            r23 = std::sqrt(X1 * X1 + X2 * X2 - 2 * X1 * X2 * cY2);
            r24 = std::sqrt(X1 * X1 + X3 * X3 - 2 * X1 * X3 * cY3);
            r34 = std::sqrt(X2 * X2 + X3 * X3 - 2 * X2 * X3 * cZ3);
        } else {
            r12 = X1;
            r23 = X2;
            r34 = X3;
            r13 = std::sqrt(X1 * X1 + X2 * X2 - 2 * X1 * X2 * cY2);
            r24 = std::sqrt(X2 * X2 + X3 * X3 - 2 * X2 * X3 * cY3);
            r14 = std::sqrt(std::max(0.0f, r13 * r13 + r24 * r24 - X2 * X2 +
                                               2 * X1 * X3 * (cY2 * cY3 - sY2 * sY3 * cZ3)));
        }
    }
    const float rer = std::min({r12 + r23 + r34 + r14, r12 + r24 + r34 + r13,
                                r13 + r23 + r24 + r14});
    const float dr = (r12 + r13 + r14 + r23 + r24 + r34) * 0.01f / 6.0f;
    const bool any_flag = lc[2] || lc[4] || lc[5];
    const float da = any_flag ? 2.0f : 0.5f;
    const int nxd = ld >= 1 ? 6 : 0;

    std::array<int, 4> lab1 = labels[0];  // labels of permutation 1 in its frame order

    // 5. Geometry sweep.
    std::array<cf, NER_> xtotg{}, xtote{};
    int cntG = 0, cntE = 0;  // point counts of the two totals: those of their shortest terms
    for (int jd = nxd; jd >= 0; --jd) {
        std::array<float, 6> xc = x;
        if (jd == 1 || jd == 2 || jd == 4) xc[jd - 1] += dr;
        // A planar star has no room to open an angle: its angles are
        // displaced downwards (the second difference does not care).
        if (jd == 3 || jd == 5 || jd == 6) xc[jd - 1] += planar_star ? -da : da;
        xtotg.fill(cf(0.0f, 0.0f));
        xtote.fill(cf(0.0f, 0.0f));
        cntG = cntE = -1;  // no term yet

        for (int jp = 1; jp <= npr4; ++jp) {
            std::array<std::array<float, 3>, 4> pos{};
            std::array<int, 4> ord{};
            if (!g4_frame(tf, xc, mph[jp - 1], pos, ord)) {
                sink_listed({" *** ERROR IN G4XAS: PERMUTATION", jp, " HAS MPH", mph[jp - 1],
                              " OUTSIDE 1 TO 4; NOT COMPUTED ***"});
                continue;
            }
            std::array<int, 4> ipr{}, labr{};
            for (int a = 0; a < 4; ++a) {
                ipr[a] = ip[jp - 1][ord[a] - 1];
                labr[a] = labels[jp - 1][ord[a] - 1];
            }
            if (jp == 1) lab1 = labr;
            sink_print("(1X,' *** COMPUTING SIGNAL  JD=',I2,'  JP=',I2,' COORD. ',6F10.5)",
                  {jd, jp, pos[1][0], pos[2][0], pos[2][1], pos[3][0], pos[3][1], pos[3][2]});
            sink_print("(1X,'     USING PHASES: ',4I4,'  TLM=',F10.5,'  EPS=',F10.5)",
                  {ipr[0], ipr[1], ipr[2], ipr[3], toll_lmax, eps});
            for (int k = kFirst[jp - 1]; k < kFirst[jp - 1] + kCount[jp - 1]; ++k) {
                pt.nat[k].fill(0);
                for (int a = 0; a < 4; ++a) pt.nat[k][a] = labr[a];
                pt.nat[k][4] = labr[0];
            }
            if (iw != 2)
                g4f_sites(pos, tf, jp, dgg[jp - 1] * deg, ipr, mc, ctl, ngf, pt);
            for (int k = 0; k < G4_NKIND; ++k) mk4 = std::max(mk4, pt.mkx[k]);
            if (iw != 2) {
                // Each signal enters the totals over its own valid points
                // only, and a total ends with the shortest of its terms:
                // past it the sum would lack a term and step where it ends.
                auto add = [&](std::array<cf, NER_>& sum, int slot, int& cnt) {
                    const int n = pt.mkx[slot];
                    for (int e = 0; e < n; ++e)
                        sum[e] += pt.a0[slot][e] *
                                  cf(std::cos(pt.psi0[slot][e]), std::sin(pt.psi0[slot][e]));
                    cnt = cnt < 0 ? n : std::min(cnt, n);
                };
                const int g = kGamma[jp - 1];
                add(xtotg, g, cntG);
                const bool eta = tf == 'C' && (jp == 1 || jp == 4);
                add(xtote, eta ? kEta[jp - 1] : g, cntE);
            }
        }

        if (jd >= 1)
            for (int k = 0; k < G4_NKIND; ++k) {
                if (!ngf[k]) continue;
                for (int e = 0; e < mk4; ++e) {
                    pt.a1[k][jd - 1][e] = pt.a0[k][e];
                    pt.psi1[k][jd - 1][e] = pt.psi0[k][e];
                }
            }

        auto total = [&](const std::array<cf, NER_>& sum, int slot, int cnt) {
            for (int e = 0; e < cnt; ++e) {
                const float a = std::abs(sum[e]);
                // A sum that is exactly zero has no phase: 0 is written.
                const float ph = sum[e] == cf(0.0f, 0.0f) ? 0.0f
                                                         : std::atan2(sum[e].imag(), sum[e].real());
                if (e == 0 && sum[e] == cf(0.0f, 0.0f))
                    sink_listed({" ****  WARNING TOTAL SIGNAL IS 0.  ****"});
                if (jd == 0) {
                    pt.a0[slot][e] = a;
                    pt.psi0[slot][e] = ph;
                } else {
                    pt.a1[slot][jd - 1][e] = a;
                    pt.psi1[slot][jd - 1][e] = ph;
                }
            }
        };
        cntG = std::max(cntG, 0);
        cntE = std::max(cntE, 0);
        total(xtotg, 14, cntG);
        total(xtote, 15, cntE);
    }

    // 6. Totals' counts and labels, continuous phases.
    ngf[14] = ngf[15] = true;
    pt.mkx[14] = cntG;
    pt.mkx[15] = cntE;
    for (int k = 14; k <= 15; ++k) {
        pt.nat[k].fill(0);
        for (int a = 0; a < 4; ++a) pt.nat[k][a] = lab1[a];
        pt.nat[k][4] = lab1[0];
    }
    EnergyRow ak{};
    for (int e = 0; e < np; ++e) ak[e] = sqk[e].real();
    for (int k = 0; k < G4_NKIND; ++k)
        if (ngf[k]) piadj(NER_, pt.mkx[k], ak.data(), pt.psi0[k].data(), rer);

    // 7. Derivatives.
    if (ld >= 1)
        for (int k = 0; k < G4_NKIND; ++k) {
            if (!ngf[k]) continue;
            for (int e = 0; e < pt.mkx[k]; ++e)
                for (int c = 0; c < 6; ++c) {
                    float p = std::fmod(pt.psi1[k][c][e] - pt.psi0[k][e], kTwoPi);
                    if (p > kPi) p -= kTwoPi;
                    else if (p < -kPi) p += kTwoPi;
                    const float h = (c == 0 || c == 1 || c == 3) ? dr : da;
                    if (lc[c]) {
                        pt.psi1[k][c][e] = 2.0f * p / h / h;
                        pt.a1[k][c][e] = 2.0f * (pt.a1[k][c][e] - pt.a0[k][e]) / h / h;
                    } else {
                        pt.psi1[k][c][e] = p / h;
                        pt.a1[k][c][e] = (pt.a1[k][c][e] - pt.a0[k][e]) / h;
                    }
                }
        }

    // 8. Tables, each kind's formatted on the pool's threads and printed in
    // the order of the kinds.
    for_points(G4_NKIND, [&](int k) {
        if (!ngf[k]) return;
        sink_listed({kHeader[k]});
        for (int e = 0; e < pt.mkx[k]; ++e) {
            std::string line = " " + fmt_f(ak[e], 6, 3);
            line += "   " + fmt_f(pt.a0[k][e], 8, 4) + " ";
            for (int c = 0; c < 6; ++c) line += fmt_f(pt.a1[k][c][e], 8, 4);
            line += "   " + fmt_f(pt.psi0[k][e], 8, 4) + " ";
            for (int c = 0; c < 6; ++c) line += fmt_f(pt.psi1[k][c][e], 8, 4);
            sink_line(line);
        }
    });
    // Slots beyond the sixteen kinds hold nothing.
    for (int k = G4_NKIND; k < NX_; ++k) pt.mkx[k] = 0;
}

}  // namespace korva
