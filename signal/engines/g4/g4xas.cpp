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

namespace {

// The state one g4 peak carries from step to step: the call's inputs as the
// steps read them, and what each step leaves for the next.
struct G4Peak {
    char tf;                                          // 'S' star, 'C' chain (any other letter
                                                      // becomes 'C' in step 4)
    const std::array<float, 6>& x;                    // peak coordinates; angles in degrees
    int npr4;                                         // permutations computed, 0 to 4
    const std::array<int, 4>& mph;                    // frame of each permutation
    float deg;                                        // degeneracy of the peak
    const std::array<float, 4>& dgg;                  // and of each permutation
    const std::array<std::array<int, 4>, 4>& labels;  // atom labels of each permutation
    const std::array<std::array<int, 4>, 4>& ip;      // phase sets of each permutation
    const EnergyMesh mc;                              // the mesh, its point count clamped
    const EngineControls& ctl;
    KindFlags& ngf;
    PathTable& pt;

    // Step 2: coordinates at a geometric boundary take a second difference.
    std::array<int, 6> lc{};
    bool planar_star = false;  // a planar star's angles are displaced downwards
    // Step 4: the shortest closed path, and the length and angle steps.
    float rer = 0.0f, dr = 0.0f, da = 0.0f;
    // Step 5: the most points of any kind so far, the labels of permutation 1
    // in its frame order, and the coherent sums of the current geometry with
    // their point counts (those of their shortest terms; -1: no term yet).
    int mk4 = 0;
    std::array<int, 4> lab1{};
    std::array<cf, NER_> xtotg{}, xtote{};
    int cntG = 0, cntE = 0;
};

// Step 1: the table emptied; the two totals are always written.
void reset_table(KindFlags& ngf, PathTable& pt) {
    pt.mkx.fill(0);
    for (int k = 0; k < NX_; ++k) ngf[k] = false;
    ngf[14] = ngf[15] = true;
    pt.npt = G4_NKIND;
}

// Step 2, one bond angle: collinear bonds (an angle of 180 degrees) are
// reported, and coordinate c takes a second difference.
void collinear_bonds(G4Peak& p, float angle, int c, const char* bonds, const char* second) {
    if (std::fabs(angle - 180.0f) < 0.1f) {
        sink_listed({bonds});
        sink_listed({second});
        p.lc[c] = 1;
    }
}

// Step 2 for a star: a planar star (the three angles add to 360 degrees) and
// collinear bonds.
void star_boundaries(G4Peak& p, float Y2, float Y3, float Z3) {
    if (std::fabs(Y2 + Y3 + Z3 - 360.0f) < 0.5f) {
        sink_listed({" ================ PLANAR CONFIGURATION =============="});
        sink_listed({" ANGLES CAN ONLY DECREASE "});
        sink_listed({" SECOND ORDER DERIVATIVES FOR ANGLE COORDINATES "});
        p.lc[2] = p.lc[4] = p.lc[5] = 1;
        p.planar_star = true;
    }
    collinear_bonds(p, Y2, 2, " ============= COLLINEAR BONDS R1-R2 ==============",
                    " SECOND ORDER DERIVATIVES FOR ANGLE COORDINATE THETA1");
    collinear_bonds(p, Y3, 4, " ============= COLLINEAR BONDS R1-R3 ==============",
                    " SECOND ORDER DERIVATIVES FOR ANGLE COORDINATE THETA2");
    collinear_bonds(p, Z3, 5, " ============= COLLINEAR BONDS R2-R3 ==============",
                    " SECOND ORDER DERIVATIVES FOR ANGLE COORDINATE THETA3");
}

// Step 2 for a chain: a planar chain (dihedral 0 or 180 degrees), and within
// it collinear bonds.
void chain_boundaries(G4Peak& p, float Y2, float Y3, float Z3) {
    if (std::fabs(Z3) < 0.1f || std::fabs(Z3 - 180.0f) < 0.1f) {
        sink_listed({" ================ PLANAR CONFIGURATION =============="});
        sink_listed({" SECOND ORDER DERIVATIVES FOR DIHEDRAL ANGLE "});
        p.lc[5] = 1;
        collinear_bonds(p, Y2, 2, " ============= COLLINEAR BONDS R1-R2 ==============",
                        " SECOND ORDER DERIVATIVES FOR FIRST ANGLE COORDINATE");
        collinear_bonds(p, Y3, 4, " ============= COLLINEAR BONDS R2-R3 ==============",
                        " SECOND ORDER DERIVATIVES FOR SECOND ANGLE COORDINATE");
    }
    if (p.lc[2] && p.lc[4])
        sink_listed({" ================ COLLINEAR CONFIGURATION =============="});
    if (p.lc[2] && p.lc[4] && p.lc[5])
        sink_listed({" DIHEDRAL ANGLE FIRST AND SECOND DERIVATIVE VANISH "});
}

// Step 2: the geometric boundaries, where a forward difference would leave
// the admissible geometries.  The letter is the one typed: any letter but S
// and C has no boundaries.
void boundary_checks(G4Peak& p, int jc) {
    if (jc != 1) {
        sink_listed({" WARNING G4 WITH CARTESIAN COORDINATES IS NOT IMPLEMENTED"});
        return;
    }
    if (p.tf == 'S') star_boundaries(p, p.x[2], p.x[4], p.x[5]);
    else if (p.tf == 'C') chain_boundaries(p, p.x[2], p.x[4], p.x[5]);
}

// Step 3: the coordinate type; only internal coordinates (jc 1) are served.
void coordinate_type_check(int jc) {
    if (jc != 0 && jc != 1) sink_listed({" JC MUST BE 0 OR 1!,  JC=", jc});
    if (jc == 0) error_stop(listed({"THIS SUBROUTINE WORKS FOR JC=1 ONLY"}));
}

// Step 4a: the topology letter; any letter but S is a chain from here on.
char topology_letter(char tf) {
    if (tf == 'S' || tf == 'C') return tf;
    sink_listed({" ERROR !!!topology flag must be ", "\"S\"", " or ", "\"C\""});
    sink_listed({" TF='C' assumed!"});
    // The letter is read as typed: a lower-case s is no star.
    const std::string typed(1, std::isprint(static_cast<unsigned char>(tf)) ? tf : '?');
    sink_listed({" THE TOPOLOGY LETTER '" + typed +
                 "' IS NEITHER \"S\" NOR \"C\" (UPPER CASE): THE PEAK IS COMPUTED AS A CHAIN, \"C\""});
    return 'C';
}

// Step 4b: the six interatomic distances, the shortest closed path through
// the four atoms (the phases are made continuous with it), and the steps:
// one hundredth of the mean distance, and an angle step larger where a
// coordinate takes a second difference.
void distances_and_steps(G4Peak& p) {
    const std::array<float, 6>& x = p.x;
    float r12, r13, r14, r23, r24, r34;
    const float X1 = x[0], X2 = x[1], X3 = x[3];
    const float cY2 = std::cos(rad(x[2])), cY3 = std::cos(rad(x[4]));
    const float sY2 = std::sin(rad(x[2])), sY3 = std::sin(rad(x[4]));
    const float cZ3 = std::cos(rad(x[5]));
    if (p.tf == 'S') {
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
    p.rer = std::min({r12 + r23 + r34 + r14, r12 + r24 + r34 + r13, r13 + r23 + r24 + r14});
    p.dr = (r12 + r13 + r14 + r23 + r24 + r34) * 0.01f / 6.0f;
    const bool any_flag = p.lc[2] || p.lc[4] || p.lc[5];
    p.da = any_flag ? 2.0f : 0.5f;
}

// Step 5a: the coordinates of geometry jd: the peak (jd 0) or coordinate jd
// displaced by its step.
std::array<float, 6> displaced_coordinates(const G4Peak& p, int jd) {
    std::array<float, 6> xc = p.x;
    if (jd == 1 || jd == 2 || jd == 4) xc[jd - 1] += p.dr;
    // A planar star has no room to open an angle: its angles are displaced
    // downwards (the second difference does not care).
    if (jd == 3 || jd == 5 || jd == 6) xc[jd - 1] += p.planar_star ? -p.da : p.da;
    return xc;
}

// Each signal enters a total over its own valid points only, and a total
// ends with the shortest of its terms: past it the sum would lack a term and
// step where it ends.
void add_to_total(const PathTable& pt, std::array<cf, NER_>& sum, int slot, int& cnt) {
    const int n = pt.mkx[slot];
    for (int e = 0; e < n; ++e)
        sum[e] += pt.a0[slot][e] * cf(std::cos(pt.psi0[slot][e]), std::sin(pt.psi0[slot][e]));
    cnt = cnt < 0 ? n : std::min(cnt, n);
}

// Step 5b: permutation jp at geometry xc: its frame, its phase sets and
// labels in frame order, its signals, and their share of the two totals.
void permutation_signals(G4Peak& p, int jd, int jp, const std::array<float, 6>& xc) {
    PathTable& pt = p.pt;
    std::array<std::array<float, 3>, 4> pos{};
    std::array<int, 4> ord{};
    if (!g4_frame(p.tf, xc, p.mph[jp - 1], pos, ord)) {
        sink_listed({" *** ERROR IN G4XAS: PERMUTATION", jp, " HAS MPH", p.mph[jp - 1],
                     " OUTSIDE 1 TO 4; NOT COMPUTED ***"});
        return;
    }
    std::array<int, 4> ipr{}, labr{};
    for (int a = 0; a < 4; ++a) {
        ipr[a] = p.ip[jp - 1][ord[a] - 1];
        labr[a] = p.labels[jp - 1][ord[a] - 1];
    }
    if (jp == 1) p.lab1 = labr;
    sink_print("(1X,' *** COMPUTING SIGNAL  JD=',I2,'  JP=',I2,' COORD. ',6F10.5)",
               {jd, jp, pos[1][0], pos[2][0], pos[2][1], pos[3][0], pos[3][1], pos[3][2]});
    sink_print("(1X,'     USING PHASES: ',4I4,'  TLM=',F10.5,'  EPS=',F10.5)",
               {ipr[0], ipr[1], ipr[2], ipr[3], p.ctl.tlm, p.ctl.eps});
    for (int k = kFirst[jp - 1]; k < kFirst[jp - 1] + kCount[jp - 1]; ++k) {
        pt.nat[k].fill(0);
        for (int a = 0; a < 4; ++a) pt.nat[k][a] = labr[a];
        pt.nat[k][4] = labr[0];
    }
    const bool computes = p.ctl.iw != 2;
    if (computes)
        g4f_sites(pos, p.tf, jp, p.dgg[jp - 1] * p.deg, ipr, p.mc, p.ctl, p.ngf, pt);
    for (int k = 0; k < G4_NKIND; ++k) p.mk4 = std::max(p.mk4, pt.mkx[k]);
    if (!computes) return;
    const int g = kGamma[jp - 1];
    add_to_total(pt, p.xtotg, g, p.cntG);
    const bool eta = p.tf == 'C' && (jp == 1 || jp == 4);
    add_to_total(pt, p.xtote, eta ? kEta[jp - 1] : g, p.cntE);
}

// Step 5c: a displaced geometry's signals kept beside the peak's.
void keep_displaced(G4Peak& p, int jd) {
    PathTable& pt = p.pt;
    for (int k = 0; k < G4_NKIND; ++k) {
        if (!p.ngf[k]) continue;
        for (int e = 0; e < p.mk4; ++e) {
            pt.a1[k][jd - 1][e] = pt.a0[k][e];
            pt.psi1[k][jd - 1][e] = pt.psi0[k][e];
        }
    }
}

// Step 5d: a total's amplitude and phase at geometry jd.
void store_total(G4Peak& p, int jd, const std::array<cf, NER_>& sum, int slot, int cnt) {
    PathTable& pt = p.pt;
    for (int e = 0; e < cnt; ++e) {
        const float a = std::abs(sum[e]);
        // A sum that is exactly zero has no phase: 0 is written.
        const float ph =
            sum[e] == cf(0.0f, 0.0f) ? 0.0f : std::atan2(sum[e].imag(), sum[e].real());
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
}

// Step 5: geometry jd: every permutation's signals and the coherent totals.
void geometry_signals(G4Peak& p, int jd) {
    const std::array<float, 6> xc = displaced_coordinates(p, jd);
    p.xtotg.fill(cf(0.0f, 0.0f));
    p.xtote.fill(cf(0.0f, 0.0f));
    p.cntG = p.cntE = -1;
    for (int jp = 1; jp <= p.npr4; ++jp) permutation_signals(p, jd, jp, xc);
    if (jd >= 1) keep_displaced(p, jd);
    p.cntG = std::max(p.cntG, 0);
    p.cntE = std::max(p.cntE, 0);
    store_total(p, jd, p.xtotg, 14, p.cntG);
    store_total(p, jd, p.xtote, 15, p.cntE);
}

// Step 6: the totals' point counts and labels, and continuous phases of
// every kind; returns the wave numbers of the tables.
EnergyRow totals_and_continuous_phases(G4Peak& p) {
    PathTable& pt = p.pt;
    p.ngf[14] = p.ngf[15] = true;
    pt.mkx[14] = p.cntG;
    pt.mkx[15] = p.cntE;
    for (int k = 14; k <= 15; ++k) {
        pt.nat[k].fill(0);
        for (int a = 0; a < 4; ++a) pt.nat[k][a] = p.lab1[a];
        pt.nat[k][4] = p.lab1[0];
    }
    EnergyRow ak{};
    for (int e = 0; e < p.mc.np; ++e) ak[e] = p.mc.sqk[e].real();
    for (int k = 0; k < G4_NKIND; ++k)
        if (p.ngf[k]) piadj(NER_, pt.mkx[k], ak.data(), pt.psi0[k].data(), p.rer);
    return ak;
}

// Step 7: derivatives in the six coordinates: forward differences, or
// second differences at a boundary; a phase difference is taken into
// (-pi, pi].
void derivatives(G4Peak& p) {
    PathTable& pt = p.pt;
    for (int k = 0; k < G4_NKIND; ++k) {
        if (!p.ngf[k]) continue;
        for (int e = 0; e < pt.mkx[k]; ++e)
            for (int c = 0; c < 6; ++c) {
                float dp = std::fmod(pt.psi1[k][c][e] - pt.psi0[k][e], kTwoPi);
                if (dp > kPi) dp -= kTwoPi;
                else if (dp < -kPi) dp += kTwoPi;
                const float h = (c == 0 || c == 1 || c == 3) ? p.dr : p.da;
                if (p.lc[c]) {
                    pt.psi1[k][c][e] = 2.0f * dp / h / h;
                    pt.a1[k][c][e] = 2.0f * (pt.a1[k][c][e] - pt.a0[k][e]) / h / h;
                } else {
                    pt.psi1[k][c][e] = dp / h;
                    pt.a1[k][c][e] = (pt.a1[k][c][e] - pt.a0[k][e]) / h;
                }
            }
    }
}

// Step 8: the tables, each kind's formatted on the pool's threads and
// printed in the order of the kinds.
void tables(const G4Peak& p, const EnergyRow& ak) {
    const PathTable& pt = p.pt;
    for_points(G4_NKIND, [&](int k) {
        if (!p.ngf[k]) return;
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
}

}  // namespace

void g4xas(int jc, char tf, const std::array<float, 6>& x, int npr4,
           const std::array<int, 4>& mph, float deg, const std::array<float, 4>& dgg,
           const std::array<std::array<int, 4>, 4>& labels,
           const std::array<std::array<int, 4>, 4>& ip, const EnergyMesh& m,
           const EngineControls& ctl, KindFlags& ngf, PathTable& pt) {
    reset_table(ngf, pt);
    // The engine sees the clamped point count.
    const int np = std::clamp(m.np, 0, NER_);
    G4Peak p{.tf = tf, .x = x, .npr4 = std::clamp(npr4, 0, 4), .mph = mph, .deg = deg,
             .dgg = dgg, .labels = labels, .ip = ip,
             .mc = {np, m.l0, m.lmax, m.sqk, m.cfac, m.til, m.tmod}, .ctl = ctl, .ngf = ngf,
             .pt = pt};
    p.lab1 = labels[0];
    boundary_checks(p, jc);
    coordinate_type_check(jc);
    p.tf = topology_letter(tf);
    distances_and_steps(p);
    const int nxd = ctl.ld >= 1 ? 6 : 0;
    for (int jd = nxd; jd >= 0; --jd) geometry_signals(p, jd);
    const EnergyRow ak = totals_and_continuous_phases(p);
    if (ctl.ld >= 1) derivatives(p);
    tables(p, ak);
    // Slots beyond the sixteen kinds hold nothing.
    for (int k = G4_NKIND; k < NX_; ++k) pt.mkx[k] = 0;
}

}  // namespace korva
