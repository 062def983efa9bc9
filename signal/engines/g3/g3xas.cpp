// The g3 peak driver: per photoabsorber permutation and per geometry (the
// peak and its three displacements) the totals of g3f, the path terms of
// g3x and, once per geometry, the path terms of the long side; then the
// coherent sums TGA and TET, the continuous phases, the forward-difference
// derivatives with their symmetrisation and the peak's tables.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/fmt.h"
#include "signal/engines/g2.h"
#include "signal/toolkit/float_constants.h"
#include "signal/engines/g3/g3.h"
#include "signal/toolkit/point_pool.h"
#include "signal/engines/engine_state.h"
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
    // One block of rows: amplitude and phase with their three derivatives.
    auto rows = [&](int n, const auto& a0, const auto& a1s, const auto& f0, const auto& f1s) {
        float a1[3], f1[3];
        sink_print("(1X,' K(1/A)         A',22X,'A1',22X,'PSI',14X,'PSI1')");
        for (int e = 0; e < std::clamp(n, 0, NER_); ++e) {
            for (int d = 0; d < 3; ++d) {
                a1[d] = a1s[d][e];
                f1[d] = f1s[d][e];
            }
            sink_line(table_row(ak[e], a0[e], a1, f0[e], f1));
        }
    };
    // Every kind's block, then every path's, formatted on the pool's
    // threads; the point loop prints the blocks in this order.
    std::vector<int> kinds;
    for (int kk = 0; kk < NK3_; ++kk)
        if (K.ngf[kk]) kinds.push_back(kk);
    const int nkinds = static_cast<int>(kinds.size());
    for_points(nkinds + std::max(npt, 0), [&](int b) {
        if (b < nkinds) {
            const int kk = kinds[static_cast<std::size_t>(b)];
            if (kTitles[kk]) sink_listed({kTitles[kk]});
            rows(K.mkg[kk], K.at[kk], K.at1[kk], K.ft[kk], K.ft1[kk]);
            return;
        }
        const int s = b - nkinds;
        sink_print("(1X,' ------    PATH ',I3,'    X',I2,' PERM. ',I1,'   ------')",
                   {s + 1, pt.nx[s], pt.npe[s]});
        rows(pt.mkx[s], pt.a0[s], pt.a1[s], pt.psi0[s], pt.psi1[s]);
    });
}

// The peak's fixed quantities: its three sides, the steps of the displaced
// geometries, and the record that computes the long side.
struct PeakSteps {
    float r12 = 0, r13 = 0, r23 = 0;  // sides 1-2, 1-3 and 2-3
    float dr = 0, da = 0;             // distance and angle steps
    int nxd = 0;                      // displaced geometries: 3 with derivatives, else 0
    int kp2rec = -1;                  // record of the long side (-1: none)
    float add2 = 1.0f;                // share of the long side in each eta kind
};

// 4. Steps: one hundredth of the mean side, and the angle step (larger for
// a collinear peak, whose angle derivative is a second one).  5. Long side:
// computed once, at the first record whose photoabsorber is at vertex 2 or
// 3, and shared among such records.
PeakSteps peak_steps(const G3Peak& pk, int npph, const Symmetry& sy, int ld) {
    PeakSteps st;
    const float Q1 = pk.q[0], Q2 = pk.q[1], Q3 = pk.q[2];
    st.r12 = Q1;
    st.r13 = Q2;
    st.r23 = std::sqrt(Q1 * Q1 + Q2 * Q2 - 2.0f * Q1 * Q2 * std::cos(Q3 * kPi / 180.0f));
    st.dr = 0.01f * (st.r12 + st.r13 + st.r23) / 3.0f;
    st.da = sy.lc == 1 ? 2.0f : 0.66269684f;
    st.nxd = ld >= 1 ? 3 : 0;
    int nside = 0;
    for (int p = 0; p < npph; ++p) {
        const int v = pk.mph[static_cast<std::size_t>(p)];
        if (v == 2 || v == 3) {
            ++nside;
            if (st.kp2rec < 0) st.kp2rec = p;
        }
    }
    if (nside >= 2) st.add2 = 2.0f;
    return st;
}

// What the sweep over the geometries carries from one record and geometry
// to the next.
struct Sweep {
    // Path-table layout, set at the first geometry.
    std::array<int, 3> igp{};    // per record: 1 for an i <-> j symmetric triangle
    std::array<int, 3> nptp{};   // per record: its slots
    std::array<bool, NX_> fls{}; // slots of a symmetric triangle's self-mirrored paths
    int np0 = 0;                 // slots laid out so far
    float P1 = 0.0f;             // length of the table's first path
    float rg2 = 0.0f;            // long side
    int npt2 = 0;                // two-body paths of the long side
    // Filled per geometry.
    int npt = 0;                 // slots computed so far
    int nek = 0;                 // point count of the totals engine (0: it chooses)
    std::array<std::complex<float>, NER_> xtotg{}, xtote{};  // coherent gamma and eta totals
    // Scratch of the long side's two-body engine.
    std::unique_ptr<std::array<int, NX_>> m2x = std::make_unique<std::array<int, NX_>>();
    std::unique_ptr<std::array<EnergyRow, NX_>> a20 =
        std::make_unique<std::array<EnergyRow, NX_>>();
    std::unique_ptr<std::array<EnergyRow, NX_>> psi20 =
        std::make_unique<std::array<EnergyRow, NX_>>();
    EnergyRow scr_a{}, scr_f{};
    int nkt2 = 0;                // its point count
};

// One record at one geometry: its frame, its phase sets and labels in
// vertex order, and its weight.
struct Record {
    int jp = 0, mph = 0;
    Frame f{};
    int ip1 = 0, ip2 = 0, ip3 = 0;
    int labs[3] = {0, 0, 0};
    float adp = 0.0f;
    bool longside = false;
};

Record record(const G3Peak& pk, const PeakSteps& st, int jp, float q1, float q2, float q3) {
    Record r;
    r.jp = jp;
    r.mph = pk.mph[static_cast<std::size_t>(jp)];
    r.f = frame(r.mph, q1, q2, q3);
    const auto& sets = pk.sets[static_cast<std::size_t>(jp)];
    const auto& labs0 = pk.labels[static_cast<std::size_t>(jp)];
    const auto o0 = static_cast<std::size_t>(r.f.order[0]);
    const auto o1 = static_cast<std::size_t>(r.f.order[1]);
    const auto o2 = static_cast<std::size_t>(r.f.order[2]);
    r.ip1 = sets[o0];
    r.ip2 = sets[o1];
    r.ip3 = sets[o2];
    r.labs[0] = labs0[o0];
    r.labs[1] = labs0[o1];
    r.labs[2] = labs0[o2];
    r.adp = pk.dgp[static_cast<std::size_t>(jp)] * pk.deg;
    r.longside = jp == st.kp2rec;
    return r;
}

// The three-body slots of a record: its paths X3..X6 up to order mx in the
// general (17) or symmetric (10) list, with their lengths; returns the
// slot count per order.
std::array<int, 4> three_body_slots(const Record& r, bool sym, float roi, float rij, float rjo,
                                    int mx, Sweep& sw, PathTable& pt) {
    const float a = roi, b = rij, cc = rjo, P = a + b + cc;
    int nslot = 0;
    std::array<int, 4> cnt{};
    auto slot3 = [&](int order, int jt, float len, bool self) {
        const int s = sw.np0 + nslot + 1;
        if (s > NX_) return;
        set3(sym ? 1 : 0, r.mph, NX_, r.labs, s, order, jt, r.adp, len, pt.npe.data(),
             pt.nx.data(), &pt.nat[0][0], pt.adg.data(), pt.rp.data());
        if (sym && self) sw.fls[static_cast<std::size_t>(s - 1)] = true;
        if (sw.np0 + nslot == 0) sw.P1 = len;
        ++nslot;
        ++cnt[static_cast<std::size_t>(order - 3)];
    };
    // The fifth-order lengths use the table's first path as it stands.
    if (sw.np0 == 0) sw.P1 = P;
    if (!sym) {
        slot3(3, 1, P, false);
        if (mx >= 4) {
            slot3(4, 2, 2 * (a + cc), false);
            slot3(4, 3, 2 * (a + b), false);
            slot3(4, 4, 2 * (b + cc), false);
        }
        if (mx >= 5) {
            slot3(5, 5, sw.P1 + 2 * a, false);
            slot3(5, 6, sw.P1 + 2 * cc, false);
            slot3(5, 7, sw.P1 + 2 * a, false);
            slot3(5, 8, sw.P1 + 2 * cc, false);
            slot3(5, 9, sw.P1 + 2 * b, false);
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
            slot3(5, 4, sw.P1 + 2 * a, false);
            slot3(5, 5, sw.P1 + 2 * cc, false);
            slot3(5, 6, sw.P1 + 2 * b, true);
        }
        if (mx >= 6) {
            slot3(6, 7, 2 * (2 * a + cc), false);
            slot3(6, 8, 2 * (2 * a + cc), false);
            slot3(6, 9, 2 * (2 * a + b), false);
            slot3(6, 10, 2 * (a + 2 * b), false);
        }
    }
    sw.nptp[static_cast<std::size_t>(r.jp)] = nslot;
    sw.np0 += nslot;
    return cnt;
}

// The two-body slots of the long side (record kp2rec only): up to mx / 2
// orders, fewer when the side's length limits them or the table is full.
void long_side_slots(const G3Peak& pk, const EngineControls& c, const Record& r, int mx,
                     Sweep& sw, PathTable& pt) {
    const int iout = c.iout;
    const int npa = std::max(static_cast<int>(10000.0f / sw.rg2), 0);
    sw.npt2 = c.iw == 1 ? 0 : std::min(std::max(mx / 2, 0), G2_MAXPATH);
    if (npa < sw.npt2) {
        if (iout >= 1)
            sink_print("(1X,'>>>>  RCUT LIMITS NUMBER OF PATHS TO  X',I2,'   <<<<')", {2 * npa});
        sw.npt2 = npa;
    }
    sw.npt2 = std::min(sw.npt2, std::max(NX_ - sw.np0, 0));
    if (iout >= 1) {
        sink_print("(1X,I3,' TWO BODY  PATHS TO BE CALCULATED!')", {sw.npt2});
        sink_listed({"RG2=  ", sw.rg2});
    }
    const int lab2[2] = {r.labs[0], r.labs[2]};
    for (int n = 1; n <= sw.npt2; ++n) {
        const int s = sw.np0 + n;
        pt.npe[static_cast<std::size_t>(s - 1)] = 0;
        set2(NX_, lab2, s, 2 * n, n, pk.ad2, 2.0f * static_cast<float>(n) * sw.rg2, pt.nx.data(),
             &pt.nat[0][0], pt.adg.data(), pt.rp.data());
    }
    sw.np0 += sw.npt2;
    sw.nptp[static_cast<std::size_t>(r.jp)] += sw.npt2;
}

// Path-table layout of a record, at the first geometry: its sides in the
// record's frame, its symmetry, its three-body slots and (for the long-side
// record) the two-body slots of the long side.
void record_slots(const G3Peak& pk, const EnergyMesh& m, const EngineControls& c,
                  const PeakSteps& st, const Record& r, int mx, Sweep& sw, PathTable& pt) {
    const int iout = c.iout;
    if (iout >= 1) sink_listed({"ATOMI", r.labs[0], r.labs[1], r.labs[2]});
    float roi, rij, rjo;
    if (r.mph == 1) {
        roi = st.r12; rij = st.r23; rjo = st.r13;
    } else if (r.mph == 2) {
        roi = st.r12; rij = st.r13; rjo = st.r23;
    } else {
        roi = st.r13; rij = st.r12; rjo = st.r23;
    }
    if (r.mph != 1 && r.longside) sw.rg2 = rjo;
    const bool sym = std::fabs(roi - rjo) < 1e-4f * roi && r.ip2 == r.ip3;
    sw.igp[static_cast<std::size_t>(r.jp)] = sym ? 1 : 0;
    if (iout >= 1)
        sink_listed(
            {sym ? " THE TRIANGLE HAS A i <-> j SYMMETRY" : " THE TRIANGLE HAS NO SYMMETRY"});
    const std::array<int, 4> cnt = three_body_slots(r, sym, roi, rij, rjo, mx, sw, pt);
    if (iout >= 1) {
        sink_print("(1X,'  PATHS TO BE CALCULATED:',5X,I6,'  X3',/,31X,I6,'  X4',/,31X,"
                   "I6,'  X5',/,31X,I6,'  X6',/,21X,' * TOTAL  ',I6,'  PATHS')",
                   {cnt[0], cnt[1], cnt[2], cnt[3], sw.nptp[static_cast<std::size_t>(r.jp)]});
        sink_listed({"ROI, RIJ, RJO  ", roi, rij, rjo});
        sink_listed({"    Rpath  =   ", pt.rp[0]});
        sink_listed({"  L0 =", m.l0});
    }
    if (r.longside) long_side_slots(pk, c, r, mx, sw, pt);
}

// The long side's two-body path terms, an engine call of the record's
// loop; its finish puts them into the slots after the record's three-body
// ones (whose count the three-body call's finish has settled by then).
PointLoop long_side_terms(const G3Peak& pk, const EnergyMesh& m, const EngineControls& c,
                          const Record& r, Sweep& sw, PathTable& pt) {
    const float rrr = std::sqrt(r.f.x2p * r.f.x2p + r.f.y2p * r.f.y2p);
    PointLoop loop = g2tx_points(
        rrr, m, {r.ip1, r.ip3}, c, sw.npt2,
        [&sw, &pt] { return &pt.rp[static_cast<std::size_t>(sw.npt)]; }, sw.nkt2, sw.scr_a,
        sw.scr_f, *sw.m2x, *sw.a20, *sw.psi20);
    loop.finish = [g2tx_finish = std::move(loop.finish), &pk, &sw, &pt] {
        g2tx_finish();
        for (int n = 0; n < sw.npt2 && sw.npt + n < NX_; ++n) {
            const std::size_t s = static_cast<std::size_t>(sw.npt + n);
            pt.mkx[s] = (*sw.m2x)[static_cast<std::size_t>(n)];
            for (int e = 0; e < pt.mkx[s]; ++e) {
                pt.a0[s][e] = (*sw.a20)[static_cast<std::size_t>(n)][e] * pk.ad2;
                pt.psi0[s][e] = (*sw.psi20)[static_cast<std::size_t>(n)][e];
            }
        }
        sw.npt = std::min(sw.npt + sw.npt2, NX_);
    };
    return loop;
}

// The engines of a record at one geometry: the totals (g3f) unless only
// path terms are asked for, the path terms (g3x, and the long side's g2tx)
// unless only totals are; the record's gamma and eta kinds join the
// coherent totals.
void record_engines(const G3Peak& pk, const EnergyMesh& m, const EngineControls& c,
                    const PeakSteps& st, const Record& r, int& mx, Sweep& sw, G3Kinds& K,
                    PathTable& pt) {
    const Frame& f = r.f;
    // The totals' points, the path terms' points and the long side's share
    // one loop: the later calls' set-ups (the path terms' needs the totals'
    // point count) run before it with their lines held, and every line is
    // written in the order of the calls one after the other.
    std::vector<PointLoop> loops;
    if (c.iw != 2)
        loops.push_back(g3f_points(f.x1p, f.x2p, f.y2p, r.mph, r.adp, pk.ad2, st.add2,
                                   {r.ip1, r.ip2, r.ip3}, m, c, sw.nek, K));
    if (c.iw != 1) {
        join_call(loops, [&] {
            return g3x_points(f.x1p, f.x2p, f.y2p, {r.ip1, r.ip2, r.ip3}, m, c, mx,
                              sw.igp[static_cast<std::size_t>(r.jp)], sw.npt, pt, sw.nek);
        });
        if (r.longside && sw.npt2 > 0)
            join_call(loops, [&] { return long_side_terms(pk, m, c, r, sw, pt); });
    }
    for_points_of(loops);
    if (c.iw != 2) {
        const int np = std::clamp(m.np, 0, NER_);
        const int kg = std::max(3 * r.mph - 4, 1) - 1;
        const int ke = 3 * r.mph - 2 - 1;
        for (int e = 0; e < std::min(K.mkg[0], np); ++e) {
            sw.xtotg[e] += std::polar(K.at[kg][e], K.ft[kg][e]);
            sw.xtote[e] += std::polar(K.at[ke][e], K.ft[ke][e]);
        }
    }
}

// After every record of a displaced geometry jd (1..3): its values become
// derivative column jd - 1 (still the displaced values; the differences
// come later).  At every geometry: the two coherent totals, TGA and TET,
// into the kinds 8 and 9 (column jd - 1 when displaced).
void geometry_totals(int jd, int np, const Sweep& sw, G3Kinds& K, PathTable& pt) {
    for (int e = 0; e < np; ++e) {
        if (jd >= 1) {
            for (int s = 0; s < sw.npt; ++s) {
                pt.a1[s][jd - 1][e] = pt.a0[s][e];
                pt.psi1[s][jd - 1][e] = pt.psi0[s][e];
            }
            for (int kk = 0; kk < 7; ++kk)
                if (K.ngf[kk]) {
                    K.at1[kk][jd - 1][e] = K.at[kk][e];
                    K.ft1[kk][jd - 1][e] = K.ft[kk][e];
                }
        }
        const std::complex<float> tot[2] = {sw.xtotg[e], sw.xtote[e]};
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

// 6. One geometry of the sweep: the peak (jd 0) or its displacement in Q1,
// Q2 or Q3 (jd 1..3).  The path table is laid out at the first geometry
// computed (jd = nxd).
void geometry(const G3Peak& pk, const EnergyMesh& m, const EngineControls& c,
              const PeakSteps& st, int npph, int jd, int& mx, Sweep& sw, G3Kinds& K,
              PathTable& pt) {
    const int iout = c.iout;
    float q1 = pk.q[0], q2 = pk.q[1], q3 = pk.q[2];
    if (jd == 1) q1 += st.dr;
    if (jd == 2) q2 += st.dr;
    if (jd == 3) q3 += st.da;
    sw.xtotg.fill(0.0f);
    sw.xtote.fill(0.0f);
    sw.npt = 0;
    for (int jp = 0; jp < npph; ++jp) {
        const int mph = pk.mph[static_cast<std::size_t>(jp)];
        if (mph < 1 || mph > 3) continue;
        const Record r = record(pk, st, jp, q1, q2, q3);
        if (iout >= 1) {
            sink_print("(1X,' *** COMPUTING SIGNAL  JD=',I2,'  JP=',I2,'            COORD. ',"
                       "3F10.5)",
                       {jd, jp + 1, r.f.x1p, r.f.x2p, r.f.y2p});
            sink_print("(1X,'     USING PHASES: ',3I4,'  TLM=',F10.5,'  EPS=',F10.5)",
                       {r.ip1, r.ip2, r.ip3, c.tlm, c.eps});
        }
        if (jd == st.nxd) record_slots(pk, m, c, st, r, mx, sw, pt);
        record_engines(pk, m, c, st, r, mx, sw, K, pt);
    }
    geometry_totals(jd, std::clamp(m.np, 0, NER_), sw, K, pt);
}

// Continuous phases of every computed kind (the long-side kinds over twice
// the long side, the others over the perimeter) and of every path term.
void continuous_phases(const EnergyRow& ak, const PeakSteps& st, float rg2, int npt, G3Kinds& K,
                       PathTable& pt) {
    const float perim = st.r12 + st.r13 + st.r23;
    for (int kk = 0; kk < NK3_; ++kk)
        if (K.ngf[kk])
            piadj(NER_, std::clamp(K.mkg[kk], 0, NER_), ak.data(), K.ft[kk].data(),
                  (kk == 2 || kk == 5) ? 2.0f * rg2 : perim);
    for (int s = 0; s < npt; ++s)
        piadj(NER_, std::clamp(pt.mkx[s], 0, NER_), ak.data(), pt.psi0[s].data(), pt.rp[s]);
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
    K.mkg.fill(0);
    K.ngf.fill(false);
    // The path-order cap is settled before anything depends on it, so every
    // peak of a run (the first included) sees the same value.
    if (c.iw != 1) g3_clamp_order(mx, iout);

    // 2. Symmetry class; 3. its messages.
    const Symmetry sy = symmetry_class(pk, npph);
    if (iout >= 1) symmetry_messages(sy, pk.q[2]);

    // 4. Steps; 5. long side.
    const PeakSteps st = peak_steps(pk, npph, sy, c.ld);

    // 6. Geometry sweep: the displaced geometries first, the peak last.
    Sweep sw;
    for (int jd = st.nxd; jd >= 0; --jd) geometry(pk, m, c, st, npph, jd, mx, sw, K, pt);

    // 7. Totals are always flagged.
    K.ngf[7] = K.ngf[8] = true;
    pt.npt = sw.npt;

    // 8. Continuous phases.
    EnergyRow ak{};
    for (int e = 0; e < np; ++e)
        ak[static_cast<std::size_t>(e)] = m.sqk[static_cast<std::size_t>(e)].real();
    continuous_phases(ak, st, sw.rg2, sw.npt, K, pt);

    // 9. Derivatives.
    if (c.ld >= 1)
        derivatives(sy, st.dr, st.da, npph, sw.igp, sw.nptp, sw.fls, sw.npt, K, pt);

    // 10. Tables.
    if (iout >= 1) tables(ak, K, pt, sw.npt);
}

}  // namespace korva
