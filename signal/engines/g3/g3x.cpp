// Three-body path expansion: the closed paths of three to six legs that
// start and end at the absorber and visit both neighbours, each summed over
// the angular-momentum channels as a chain of scatter-and-propagate steps.
//
// The propagators are built from Hankel factors without their plane-wave
// factor e^{i rho}; each path term gets exp(i k L) for its length L at the
// end.  Three frames serve the chains: A with its axis along o->i, B along
// o->j and C along i->j.  The angular coefficients (products of 3j symbols)
// depend only on (L0, lmm, Mmax) and are kept between calls.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/fmt.h"
#include "signal/engines/g3/g3.h"
#include "signal/toolkit/constants.h"
#include "signal/engines/run_state.h"
#include "signal/toolkit/point_pool.h"
#include "common/sys.h"
#include "signal/toolkit/toolkit.h"

namespace korva {

namespace {

constexpr int LD = G3_LM_ + 1;        // vectors and matrices over l = 0..24
constexpr int NHK = 2 * G3_LM_ + 3;   // Hankel factors l = 0..50
constexpr int NY = (2 * G3_LM_ + 1) * (2 * G3_LM_ + 1);  // 2401 theta factors

float par(int n) { return (std::abs(n) % 2 == 0) ? 1.0f : -1.0f; }

}  // namespace

// Angular coefficients, filled once per (L0, lmm, Mmax) and kept in the
// run state.
struct G3xCoeffs {
    int L0 = -1, lmm = -1, mm = -1;
    // Off-axis: c(l, l', l1) = (-1)^mp sqrt(2 l1 + 1) (l l' l1; 000)(l l' l1; m0 -mp mp-m0)
    // for m0 = -L0..L0, mp = 0..lmm, l = |m0|..lmm, l' = mp..lmm.
    std::vector<int> off_o;
    std::vector<float> co;
    long n_off = 0;
    // Axial: (-1)^m (2 l1 + 1)(l l' l1; 000)(l l' l1; m -m 0), m = 0..max(L0, Mmax),
    // l = m..lmm, l' = l..lmm.
    std::vector<int> off_a;
    std::vector<float> ca;
    long n_ij = 0;  // entries of the i-j axis (m <= Mmax)
    int ma = 0;     // highest m of the axial table

    int n = 0;  // lmm + 1
    int io(int m0, int mp, int l, int lp) const {
        return off_o[static_cast<std::size_t>(((m0 + L0) * n + mp) * n * n + l * n + lp)];
    }
    int ia(int m, int l, int lp) const {
        return off_a[static_cast<std::size_t>((m * n + l) * n + lp)];
    }
};

namespace {

using Coeffs = G3xCoeffs;

int l1_first(int l, int lp, int d) {
    int s = std::abs(l - lp);
    while (s < std::abs(d)) s += 2;
    return s;
}

void fill_coeffs(Coeffs& c, int L0, int lmm, int mm) {
    if (c.L0 == L0 && c.lmm == lmm && c.mm == mm) return;
    c.L0 = L0;
    c.lmm = lmm;
    c.mm = mm;
    c.n = lmm + 1;
    const int n = c.n;
    c.off_o.assign(static_cast<std::size_t>((2 * L0 + 1) * n * n * n), -1);
    c.co.clear();
    for (int m0 = -L0; m0 <= L0; ++m0)
        for (int mp = 0; mp <= lmm; ++mp)
            for (int l = std::abs(m0); l <= lmm; ++l)
                for (int lp = mp; lp <= lmm; ++lp) {
                    const int d = mp - m0;
                    c.off_o[static_cast<std::size_t>(((m0 + L0) * n + mp) * n * n + l * n + lp)] =
                        static_cast<int>(c.co.size());
                    for (int l1 = l1_first(l, lp, d); l1 <= l + lp; l1 += 2)
                        c.co.push_back(par(mp) * std::sqrt(static_cast<float>(2 * l1 + 1)) *
                                       c3j(l, lp, l1, 0, 0, 0) * c3j(l, lp, l1, m0, -mp, d));
                }
    c.n_off = static_cast<long>(c.co.size());
    c.ma = std::min(std::max(L0, mm), lmm);
    c.off_a.assign(static_cast<std::size_t>((c.ma + 1) * n * n), -1);
    c.ca.clear();
    c.n_ij = 0;
    for (int m = 0; m <= c.ma; ++m)
        for (int l = m; l <= lmm; ++l)
            for (int lp = l; lp <= lmm; ++lp) {
                c.off_a[static_cast<std::size_t>((m * n + l) * n + lp)] =
                    static_cast<int>(c.ca.size());
                for (int l1 = lp - l; l1 <= l + lp; l1 += 2) {
                    c.ca.push_back(par(m) * static_cast<float>(2 * l1 + 1) *
                                   c3j(l, lp, l1, 0, 0, 0) * c3j(l, lp, l1, m, -m, 0));
                    if (m <= mm) ++c.n_ij;
                }
            }
}

Coeffs& coeffs() {
    auto& slot = signal_run().g3x_coeffs;
    if (!slot) slot = {new Coeffs(), [](Coeffs* c) { delete c; }};
    return *slot;
}

// Per-call work arrays (several MB), allocated once per thread; each call
// clears the part it uses, so every entry it reads is its own or zero.
struct G3xWork {
    std::vector<cplx> hoi, hij, hjo, goi, goj;
};

G3xWork& g3x_work() {
    thread_local G3xWork w;
    return w;
}

// The axial i-j propagators of one point, per thread.
struct G3xPoint {
    unsigned call = 0;
    std::vector<cplx> gij3, gji3;
};

G3xPoint& g3x_point() {
    thread_local G3xPoint w;
    return w;
}

std::vector<cplx>& cleared(std::vector<cplx>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
    std::fill_n(v.begin(), n, cplx(0.0f, 0.0f));
    return v;
}

// Axial propagator of projection m between sites on one axis, l, l' = m..lm
// (symmetric), from the Hankel factors h (no plane-wave factor).
void axial(const Coeffs& c, int m, int lm, const cplx* h, cplx* A) {
    for (int l = m; l <= lm; ++l)
        for (int lp = l; lp <= lm; ++lp) {
            const float* cc = c.ca.data() + c.ia(m, l, lp);
            cplx s(0.0f, 0.0f);
            int k = 0;
            for (int l1 = lp - l; l1 <= l + lp; l1 += 2) s += cc[k++] * h[l1];
            const cplx v = -std::sqrt(static_cast<float>((2 * l + 1) * (2 * lp + 1))) * s;
            A[l + lp * LD] = v;
            A[lp + l * LD] = v;
        }
}

// Paths of the general and the symmetric list: index into the 17 general
// paths for each path of the call.
constexpr int kSymToGen[10] = {0, 1, 2, 4, 6, 8, 9, 11, 13, 15};

struct Geo {
    float roi, rij, rjo, fi1, fi2, fib;
};

// The triangle's geometry and the paths of one g3x call: their lengths and
// their places in the general list of 17 (10 for an i <-> j symmetric
// triangle), up to order ncut.
struct PathList {
    Geo g{};
    float P = 0;  // perimeter
    bool sym = false;
    int np3 = 0, np4 = 0, np5 = 0, np6 = 0, npt1 = 0;
    float rp[G3_NPATH] = {};
    int gen[G3_NPATH] = {};
};

PathList path_list(float x1p, float x2p, float y2p, int ncut, int flag) {
    PathList L;
    L.g.roi = x1p;
    L.g.rjo = std::sqrt(x2p * x2p + y2p * y2p);
    L.g.rij = std::sqrt((x2p - x1p) * (x2p - x1p) + y2p * y2p);
    L.g.fi1 = (x2p - x1p) / L.g.rij;
    L.g.fi2 = x2p / L.g.rjo;
    L.g.fib = -((x1p - x2p) * x2p - y2p * y2p) / (L.g.rjo * L.g.rij);
    const float a = L.g.roi, b = L.g.rij, c = L.g.rjo;
    L.P = a + b + c;
    const float P = L.P;
    L.sym = flag == 1;
    const bool sym = L.sym;
    const int np3 = L.np3 = 1;
    const int np4 = L.np4 = ncut >= 4 ? (sym ? 2 : 3) : 0;
    const int np5 = L.np5 = ncut >= 5 ? (sym ? 3 : 5) : 0;
    const int np6 = L.np6 = ncut >= 6 ? (sym ? 4 : 8) : 0;
    const int npt1 = L.npt1 = np3 + np4 + np5 + np6;
    float* rp = L.rp;
    if (!sym) {
        const float r[G3_NPATH] = {P,
                                   2 * (a + c), 2 * (a + b), 2 * (b + c),
                                   P + 2 * a, P + 2 * c, P + 2 * a, P + 2 * c, P + 2 * b,
                                   2 * (2 * a + c), 2 * (a + 2 * c), 2 * (2 * a + c),
                                   2 * (a + 2 * c), 2 * (2 * a + b), 2 * (b + 2 * c),
                                   2 * (a + 2 * b), 2 * (2 * b + c)};
        std::copy(r, r + G3_NPATH, rp);
    } else {
        const float r[10] = {P,         2 * (a + c),     2 * (a + b),     P + 2 * a,
                             P + 2 * c, P + 2 * b,       2 * (2 * a + c), 2 * (2 * a + c),
                             2 * (2 * a + b), 2 * (a + 2 * b)};
        std::copy(r, r + 10, rp);
    }
    // Index of each path of the call in the general list (its chain).
    int* gen = L.gen;
    {
        int p = 0;
        auto add = [&](int first, int count) {
            for (int q = 0; q < count; ++q) {
                const int idx = first + q;  // position in the call's list
                gen[p++] = sym ? kSymToGen[idx] : idx;
            }
        };
        add(0, np3);
        add(1, np4);
        add(sym ? 3 : 4, np5);
        add(sym ? 6 : 9, np6);
        // path lengths follow the same positions
        float rr[G3_NPATH];
        int q = 0;
        auto addr = [&](int first, int count) {
            for (int k = 0; k < count; ++k) rr[q++] = rp[first + k];
        };
        addr(0, np3);
        addr(1, np4);
        addr(sym ? 3 : 4, np5);
        addr(sym ? 6 : 9, np6);
        std::copy(rr, rr + npt1, rp);
    }

    return L;
}

void report_path_list(const PathList& pl, int L0) {
    const Geo& g = pl.g;
    const float P = pl.P;
    const int np3 = pl.np3, np4 = pl.np4, np5 = pl.np5, np6 = pl.np6, npt1 = pl.npt1;

        sink_print("(1X,'  PATHS TO BE CALCULATED:',5X,I6,'  X3',/,31X,I6,'  X4',/,31X,I6,'  X5',/,"
              "31X,I6,'  X6',/,21X,' * TOTAL ',I6,'   PATHS')",
              {np3, np4, np5, np6, npt1});
        sink_listed({"  ", g.roi, g.rij, g.rjo});
        sink_listed({"  ", P});
        sink_listed({"  ", g.fi1, g.fi2, g.fib});
        sink_listed({"  L0 =", L0});
    }

}  // namespace

void g3_clamp_order(int& ncut, int iout) {
    if (ncut < 3) {
        ncut = 3;
        if (iout >= 1) sink_listed({" *** FIRST ORDER IS 3, NCUT INCREASED TO 3"});
    }
    if (ncut > 6) {
        ncut = 6;
        if (iout >= 1) sink_listed({" *** MAXIMUM ORDER IS 6, NCUT DECREASED TO 6"});
    }
}

void g3x(float x1p, float x2p, float y2p, const std::array<int, 3>& ip, const EnergyMesh& m,
         const EngineControls& ctl, int& ncut, int flag, int& npt, PathTable& pt, int& npx) {
    const int ip1 = ip[0], ip2 = ip[1], ip3 = ip[2];
    const int mmax = ctl.mm;
    const int iout = ctl.iout;
    const int NP = std::clamp(m.np, 0, NER_);
    const int L0 = m.l0;
    // 1. Echo and checks.
    if (iout >= 1) sink_listed({x1p, x2p, y2p});
    if (L0 >= 3) sink_listed({"  *****  ERROR IN G3X INCREASE MF_   TO ", L0 + 1});
    if (m.np > NER_) sink_listed({"  *****  ERROR IN G3X INCREASE NER_  TO ", m.np});
    if (L0 >= 3 || L0 < 0) return;  // the projection tables hold |m0| <= 2 only
    if (ip1 < 1 || ip1 > NPH_ || ip2 < 1 || ip2 > NPH_ || ip3 < 1 || ip3 > NPH_) return;

    // 2. Order cut.
    g3_clamp_order(ncut, iout);

    // 3. Geometry and path list; 4. its report.
    const PathList pl = path_list(x1p, x2p, y2p, ncut, flag);
    const Geo& g = pl.g;
    const bool sym = pl.sym;
    int npt1 = pl.npt1;
    const float* rp = pl.rp;
    const int* gen = pl.gen;
    if (iout >= 1) report_path_list(pl, L0);

    // 5. Per-point l-limits of the three sites.
    const TSlice* ts[3] = {&m.til[static_cast<std::size_t>(ip1 - 1)],
                           &m.til[static_cast<std::size_t>(ip2 - 1)],
                           &m.til[static_cast<std::size_t>(ip3 - 1)]};
    const PointLLimits lims = point_l_limits<KorvaCfg>({ts[0], ts[1], ts[2], nullptr}, 3, NP,
                                                       m.lmax, ctl.tlm, LimitScope::all_sites);
    std::vector<int> lme = lims.point;
    int lmm = lims.top;

    // 6. Clamp of the angular range.
    if (iout >= 1) sink_listed({" MAXIMUM ANGULAR MOMENTUM USED = ", lmm});
    if (lmm > G3_LM_) {
        if (iout >= 1) {
            sink_listed({" *****  WARNING IN G3X!  INCREASE LM_ TO ", lmm, " *****"});
            sink_listed({" *****  calculation proceeds with Lmax = ", G3_LM_, " *****"});
        }
        lmm = G3_LM_;
    }

    // 7. Number of points: the leading run of points that fit the tables
    // (a later point that fits again is not taken, so no point inside the
    // run needs more than l = 24).
    if (npx == 0) {
        int e = 0;
        while (e < NP && lme[e] <= G3_LM_) ++e;
        npx = e;
    }
    npx = std::clamp(npx, 0, NP);
    if (pt.mkx[0] == 0) pt.mkx.fill(npx);
    if (NP > npx && iout >= 1)
        sink_print("(1X,' *****  CALCULATION PROCEEDS FOR THE FIRST',I5,' ENERGY POINTS')", {npx});
    // A point handed in by the caller beyond the fitting run still stays
    // within the tables: its l-limits are cut to the table range.
    for (int e = 0; e < npx; ++e) lme[e] = std::min(lme[e], lmm);

    // Path slots: never beyond the table.
    if (npt < 0) npt = 0;
    if (npt + npt1 > NX_) {
        sink_listed({"  *****  ERROR IN G3X INCREASE NX_  TO ", npt + npt1});
        npt1 = std::max(NX_ - npt, 0);
    }

    // 8. Path sums (the per-point propagator algebra).
    std::vector<std::array<cplx, G3_NPATH>> S(static_cast<std::size_t>(std::max(npx, 1)));
    double t0 = cpu_seconds();
    const double tcall = t0;

    // 8.1 Hankel factors c_l(rho)/rho.
    G3xWork& wk = g3x_work();
    const std::size_t nhk = static_cast<std::size_t>(npx * NHK);
    std::vector<cplx>& hoi = cleared(wk.hoi, nhk);
    std::vector<cplx>& hij = cleared(wk.hij, nhk);
    std::vector<cplx>& hjo = cleared(wk.hjo, nhk);
    const float R3[3] = {g.roi, g.rij, g.rjo};
    cplx* H3[3] = {hoi.data(), hij.data(), hjo.data()};
    for (int e = 0; e < npx; ++e)
        for (int r = 0; r < 3; ++r) {
            const cplx rho = m.sqk[e] * R3[r];
            for (int l = 0; l <= 2 * lme[e]; ++l)
                H3[r][e * NHK + l] =
                    hank(rho, l, static_cast<float>(l) * static_cast<float>(l + 1)) / rho;
        }
    auto lap = [&](const char* layout) {
        const double t = cpu_seconds();
        if (iout >= 1) sink_print(layout, {1000.0 * (t - t0)});
        t0 = t;
    };
    if (iout >= 1) {
        sink_listed({"  "});
        sink_print("(1X,36X,'CPU time')");
    }
    lap("(1X,'>>>>   HANKEL FUNCTIONS COMPUTED   ',F6.2,' ms    <<<<')");

    // 8.2 Theta factors of the three bond angles.
    std::vector<float> ylm1(NY), ylm2(NY), ylm3(NY);
    {
        std::vector<double> yd(NY);
        const float zs[3] = {g.fi1, g.fi2, g.fib};
        float* ys[3] = {ylm1.data(), ylm2.data(), ylm3.data()};
        for (int q = 0; q < 3; ++q) {
            double z = zs[q];
            int lt = 2 * lmm;
            std::fill(yd.begin(), yd.end(), 0.0);
            legendre(z, NY, lt, yd.data());
            for (int i = 0; i < NY; ++i) ys[q][i] = static_cast<float>(yd[i]);
        }
    }
    lap("(1X,'>>>>     Ylm FUNCTIONS  COMPUTED   ',F6.2,' ms    <<<<')");

    // 8.3 Axial propagators along o-i and o-j for every point.
    Coeffs& cof = coeffs();
    const int mmx = std::clamp(mmax, 0, G3_LM_);
    fill_coeffs(cof, L0, lmm, mmx);
    constexpr int MAT = LD * LD;
    const std::size_t ngo = static_cast<std::size_t>(npx * (L0 + 1) * MAT);
    std::vector<cplx>& goi = cleared(wk.goi, ngo);
    std::vector<cplx>& goj = cleared(wk.goj, sym ? 0 : ngo);
    for (int e = 0; e < npx; ++e)
        for (int am = 0; am <= L0; ++am) {
            const std::size_t o = static_cast<std::size_t>((e * (L0 + 1) + am) * MAT);
            axial(cof, am, lme[e], &hoi[static_cast<std::size_t>(e * NHK)], &goi[o]);
            if (!sym) axial(cof, am, lme[e], &hjo[static_cast<std::size_t>(e * NHK)], &goj[o]);
        }
    lap("(1X,'>>>>   PROPAGATOR  Goi  COMPUTED   ',F6.2,' ms    <<<<')");

    // 8.4 Points.
    // Points on several threads: the tables above are read only; the
    // axial i-j propagators are per thread, cleared at each thread's first
    // point of the call.
    const std::size_t ng3 = static_cast<std::size_t>((mmx + 1) * MAT);
    float sq[LD][LD];
    for (int l = 0; l < LD; ++l)
        for (int lp = 0; lp < LD; ++lp)
            sq[l][lp] = kSqrt4Pi * std::sqrt(static_cast<float>((2 * l + 1) * (2 * lp + 1)));
    const unsigned call = next_call_id();

    for_points(npx, [&](int e) {
        G3xPoint& pw = g3x_point();
        if (pw.call != call) {
            pw.call = call;
            cleared(pw.gij3, ng3);
            cleared(pw.gji3, ng3);
        }
        std::vector<cplx>& gij3 = pw.gij3;
        std::vector<cplx>& gji3 = pw.gji3;
        cplx to[LD], ti[LD], tj[LD], tto[LD], tti[LD], ttj[LD];
        cplx Aoi[MAT], Aio[MAT], Aoj[MAT], Ajo[MAT];
        cplx GijA[MAT], GojA[MAT], GoiB[MAT], GjiB[MAT];
        cplx gtoi[4][LD], gtoj[4][LD];
        cplx goit[LD], gojt[LD], gl1[LD], gl01[LD];
        cplx goij[LD], goioj[LD], goioij[LD], goioioj[LD];
        cplx goji[LD], gojoi[LD], gojoji[LD], gojojoi[LD];
        cplx tmp[LD], goiji[LD], gojim[LD], xmw[LD];
        cplx hyA1[NHK], hyA2[NHK], hyB2[NHK], hyB3[NHK], hyC1[NHK], hyC3[NHK];
        const int lm = lme[e];
        if (e == 1 && iout >= 1) {
            const double t = cpu_seconds();
            sink_print("(1X,'>>>> ',I6,1X,I5,' COEF. COMPUTED   ',F6.2,' ms    <<<<')",
                  {cof.n_off, ncut >= 5 ? cof.n_ij : 0L, 1000.0 * (t - t0)});
            t0 = t;
        }
        S[e].fill(cplx(0.0f, 0.0f));
        std::fill(std::begin(to), std::end(to), cplx(0.0f, 0.0f));
        std::fill(std::begin(ti), std::end(ti), cplx(0.0f, 0.0f));
        std::fill(std::begin(tj), std::end(tj), cplx(0.0f, 0.0f));
        for (int l = 0; l <= lm; ++l) {
            to[l] = (*ts[0])[l][e];
            ti[l] = (*ts[1])[l][e];
            tj[l] = (*ts[2])[l][e];
            tto[l] = par(l) * to[l];
            tti[l] = par(l) * ti[l];
            ttj[l] = par(l) * tj[l];
        }
        const cplx* Hoi = &hoi[static_cast<std::size_t>(e * NHK)];
        const cplx* Hij = &hij[static_cast<std::size_t>(e * NHK)];
        const cplx* Hjo = &hjo[static_cast<std::size_t>(e * NHK)];
        const bool frameC = ncut >= 5;
        if (frameC)
            for (int mm = 0; mm <= std::min(mmx, lm); ++mm) {
                cplx* A = &gij3[static_cast<std::size_t>(mm * MAT)];
                cplx* B = &gji3[static_cast<std::size_t>(mm * MAT)];
                axial(cof, mm, lm, Hij, A);
                for (int l = mm; l <= lm; ++l)
                    for (int lp = mm; lp <= lm; ++lp) B[l + lp * LD] = par(l + lp) * A[l + lp * LD];
            }

        // Axial chain from the absorber o through atom x for projection am:
        // the propagator g (o to x) and its mirror, then gt[k], the k-fold
        // alternating products starting from row L0.
        auto chain = [&](int am, const std::vector<cplx>& gox, const cplx* tx, cplx* Aox,
                         cplx* Axo, cplx (*gt)[LD]) {
            const cplx* gx = &gox[static_cast<std::size_t>((e * (L0 + 1) + am) * MAT)];
            for (int l = am; l <= lm; ++l)
                for (int lp = am; lp <= lm; ++lp) {
                    Aox[l + lp * LD] = gx[l + lp * LD];
                    Axo[l + lp * LD] = par(l + lp) * gx[l + lp * LD];
                }
            for (int l = am; l <= lm; ++l) gt[0][l] = Aox[l + L0 * LD];
            prorct(LD, am, lm, am, lm, gt[0], tx, Axo, gt[1]);
            prorct(LD, am, lm, am, lm, gt[1], to, Aox, gt[2]);
            prorct(LD, am, lm, am, lm, gt[2], tx, Axo, gt[3]);
        };

        for (int am = 0; am <= L0; ++am) {
            // Frame-A (and B) axial chains for projection |m0|.
            chain(am, goi, ti, Aoi, Aio, gtoi);
            if (!sym) chain(am, goj, tj, Aoj, Ajo, gtoj);
            const int npass = am == 0 ? 1 : 2;
            for (int pass = 0; pass < npass; ++pass) {
                const int m0 = (am == 0) ? 0 : (pass == 0 ? -am : am);
                for (int mp = 0; mp <= lm; ++mp) {
                    const float w = mp == 0 ? 1.0f : 2.0f;
                    const float w2 = par(L0) * w;
                    const int d = mp - m0;
                    // Hankel factors times theta factors of this projection pair.
                    for (int l1 = std::abs(d); l1 <= 2 * lm; ++l1) {
                        const std::size_t yi = static_cast<std::size_t>(l1 * (l1 + 1) + d);
                        hyA1[l1] = Hij[l1] * ylm1[yi];
                        hyA2[l1] = Hjo[l1] * ylm2[yi];
                        hyB2[l1] = Hoi[l1] * ylm2[yi];
                        hyB3[l1] = Hij[l1] * ylm3[yi];
                        hyC1[l1] = Hoi[l1] * ylm1[yi];
                        hyC3[l1] = Hjo[l1] * ylm3[yi];
                    }
                    const float sd = par(d);
                    for (int l = am; l <= lm; ++l)
                        for (int lp = mp; lp <= lm; ++lp) {
                            const float* cc = cof.co.data() + cof.io(m0, mp, l, lp);
                            cplx s1(0, 0), s2(0, 0), s3(0, 0), s4(0, 0);
                            int k = 0;
                            for (int l1 = l1_first(l, lp, d); l1 <= l + lp; l1 += 2) {
                                const float cv = cc[k++];
                                s1 += cv * hyA1[l1];
                                s2 += cv * hyA2[l1];
                                if (!sym) {
                                    s3 += cv * hyB2[l1];
                                    s4 += cv * hyB3[l1];
                                }
                            }
                            const float f = -sq[l][lp];
                            GijA[l + lp * LD] = f * s1;
                            GojA[l + lp * LD] = f * s2;
                            if (!sym) {
                                GoiB[l + lp * LD] = f * s3;
                                GjiB[l + lp * LD] = (sd * par(l + lp) * f) * s4;
                            }
                        }
                    // Rows l = L0 towards frame C.
                    if (frameC) {
                        const float* cc0 = nullptr;
                        for (int lp = mp; lp <= lm; ++lp) {
                            cc0 = cof.co.data() + cof.io(m0, mp, L0, lp);
                            cplx s1(0, 0), s2(0, 0);
                            int k = 0;
                            for (int l1 = l1_first(L0, lp, d); l1 <= L0 + lp; l1 += 2) {
                                const float cv = cc0[k++];
                                s1 += cv * hyC1[l1];
                                s2 += cv * hyC3[l1];
                            }
                            goit[lp] = -sq[L0][lp] * s1;
                            gojt[lp] = -sq[L0][lp] * s2;
                        }
                    }
                    for (int lp = mp; lp <= lm; ++lp) {
                        gl1[lp] = par(L0 + lp) * GojA[L0 + lp * LD];
                        if (!sym) gl01[lp] = par(L0 + lp) * GoiB[L0 + lp * LD];
                    }
                    // Path vectors.
                    prorct(LD, am, lm, mp, lm, gtoi[0], ti, GijA, goij);
                    prorct(LD, am, lm, mp, lm, gtoi[1], to, GojA, goioj);
                    if (ncut >= 5) prorct(LD, am, lm, mp, lm, gtoi[2], ti, GijA, goioij);
                    if (ncut >= 6) prorct(LD, am, lm, mp, lm, gtoi[3], to, GojA, goioioj);
                    if (!sym) {
                        prorct(LD, am, lm, mp, lm, gtoj[0], tj, GjiB, goji);
                        prorct(LD, am, lm, mp, lm, gtoj[1], to, GoiB, gojoi);
                        if (ncut >= 5) prorct(LD, am, lm, mp, lm, gtoj[2], tj, GjiB, gojoji);
                        if (ncut >= 6) prorct(LD, am, lm, mp, lm, gtoj[3], to, GoiB, gojojoi);
                    }
                    const bool cpath = frameC && mp <= mmx;
                    if (cpath) {
                        const cplx* Aij = &gij3[static_cast<std::size_t>(mp * MAT)];
                        const cplx* Aji = &gji3[static_cast<std::size_t>(mp * MAT)];
                        prorct(LD, mp, lm, mp, lm, goit, ti, Aij, tmp);
                        prorct(LD, mp, lm, mp, lm, tmp, tj, Aji, goiji);
                        prorct(LD, mp, lm, mp, lm, gojt, tj, Aji, gojim);
                        if (ncut >= 6 && !sym) prorct(LD, mp, lm, mp, lm, gojim, ti, Aij, xmw);
                    }
                    // Closing sums of every general path.
                    auto close = [&](const cplx* x, const cplx* t, const cplx* z) {
                        cplx s;
                        prosct(LD, mp, lm, x, t, z, s);
                        return s;
                    };
                    cplx T[G3_NPATH];
                    std::fill(std::begin(T), std::end(T), cplx(0.0f, 0.0f));
                    T[0] = -w * close(goij, tj, gl1);
                    if (ncut >= 4) {
                        T[1] = w * close(goioj, tj, gl1);
                        T[2] = w2 * close(goij, ttj, goij);
                        if (!sym) T[3] = w2 * close(goji, tti, goji);
                    }
                    if (ncut >= 5) {
                        T[4] = -w * close(goioij, tj, gl1);
                        if (!sym) T[5] = -w * close(gojoji, ti, gl01);
                        T[6] = -w2 * close(goioj, ttj, goij);
                        if (!sym) T[7] = -w2 * close(gojoi, tti, goji);
                        if (cpath) T[8] = -w2 * close(goiji, tti, gojim);
                    }
                    if (ncut >= 6) {
                        T[9] = w * close(goioioj, tj, gl1);
                        if (!sym) T[10] = w * close(gojojoi, ti, gl01);
                        T[11] = w2 * close(goioj, ttj, goioj);
                        if (!sym) T[12] = w2 * close(gojoi, tti, gojoi);
                        T[13] = w2 * close(goioij, ttj, goij);
                        if (!sym) T[14] = w2 * close(gojoji, tti, goji);
                        if (cpath) T[15] = w2 * close(goiji, tti, goiji);
                        if (cpath && !sym) T[16] = w2 * close(xmw, ttj, xmw);
                    }
                    for (int p = 0; p < npt1; ++p) S[e][p] += T[gen[p]];
                }
            }
        }
    });

    // 9. Path terms: degeneracy, final-state factor and plane-wave factor.
    std::vector<std::array<float, G3_NPATH>> xr(static_cast<std::size_t>(std::max(npx, 1)));
    for (int e = 0; e < npx; ++e) {
        const cplx c0 = m.cfac[e] / static_cast<float>(2 * L0 + 1);
        for (int p = 0; p < npt1; ++p) {
            const int s = npt + p;
            const cplx X = pt.adg[s] * S[e][p] * c0 *
                           std::exp(cplx(0.0f, 1.0f) * m.sqk[e] * rp[p]);
            xr[e][p] = X.imag();
            pt.a0[s][e] = std::abs(X);
            if (X == cplx(0.0f, 0.0f)) {
                pt.psi0[s][e] = 0.0f;
                if (e == 0) sink_listed({" ****  WARNING SIGNAL #", p + 1, "   IS 0.  ****"});
            } else {
                pt.psi0[s][e] = std::atan2(X.imag(), X.real());
            }
        }
    }
    (void)tcall;

    // 10. Timing.
    if (iout >= 1) {
        lap("(1X,'>>>>   X3, X4, X5, X6   COMPUTED   ',F6.2,' ms    <<<<')");
        sink_listed({"  "});
    }

    // 11. Wave numbers and report.
    EnergyRow ak{};
    for (int e = 0; e < npx; ++e) ak[e] = m.sqk[e].real();
    if (iout >= 2) {
        if (sym)
            sink_print("(1X,' k (a.u.)      X3   ',2('    X4   '),3('    X5   '),4('    X6   '))");
        else
            sink_print("(1X,' k (a.u.)     X3    ',3('    X4   '),5('    X5   '),/,1X,"
                  "8('    X6   '))");
        sink_listed({"  "});
        for (int e = 0; e < npx; ++e) {
            std::string row = " " + fmt_f(ak[e], 8, 4) + "  ";
            if (sym) {
                for (int p = 0; p < npt1; ++p) row += fmt_f(xr[e][p], 9, 4);
            } else {
                for (int p = 0; p < std::min(npt1, 10); ++p) row += fmt_f(xr[e][p], 8, 4);
                if (npt1 > 10) {
                    row += "\n ";
                    for (int p = 10; p < npt1; ++p) row += fmt_f(xr[e][p], 8, 4);
                }
            }
            sink_line(row);
        }
    }

    // 12. Continuous phases.
    for (int p = 0; p < npt1; ++p) piadj(NER_, npx, ak.data(), pt.psi0[npt + p].data(), rp[p]);

    // 13.
    npt += npt1;
}

}  // namespace korva
