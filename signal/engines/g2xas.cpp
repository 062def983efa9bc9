// One g2 peak: the total two-body signal times the peak's degeneracy DEG
// and its path terms X2..X(2 npt), each as amplitude A(k) and continuous
// phase phi(k), with derivatives in the pair distance R by central
// differences at R +- dr (dr = min(0.02 R, 0.16 Bohr)):
//   dA/dR = DEG (A(R+dr) - A(R-dr)) / (2 dr),
//   d2A/dR2 = DEG (A(R+dr) + A(R-dr) - 2 A(R)) / dr^2,
// and the same for phi with whole turns removed along the mesh.  The number
// of path terms follows from the working mode, the path order mx and RCUT
// (terms with n R <= RCUT).
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "common/fmt.h"
#include "signal/engines/g2.h"
#include "signal/toolkit/float_constants.h"
#include "common/sys.h"
#include "signal/engines/engine_state.h"
#include "signal/toolkit/toolkit.h"

namespace korva {

namespace {

// Finite-difference derivatives of one curve from its values at R + dr
// (column 0 on entry), R - dr (column 1 on entry) and R; the phase
// differences are corrected by whole turns along the mesh.
void differences(int n, float dr, float d, int ld, const EnergyRow& a, const EnergyRow& f,
                 DerivRows& a1, DerivRows& f1) {
    float d1prev = 0.0f, d2prev = 0.0f;
    for (int e = 0; e < n; ++e) {
        const float ap = a1[0][e], am = a1[1][e];
        const float fp = f1[0][e], fm = f1[1][e];
        float d1 = fp - fm;
        const long k1 = std::lround(0.5f * (d1 - d1prev) / kPi);
        d1 = d1 - 2.0f * kPi * static_cast<float>(k1);
        d1prev = d1;
        float d2 = fp + fm - 2.0f * f[e];
        const long k2 = std::lround(0.5f * (d2 - d2prev) / kPi);
        d2 = d2 - 2.0f * kPi * static_cast<float>(k2);
        d2prev = d2;
        a1[0][e] = (ap - am) / dr * 0.5f * d;
        a1[1][e] = (ap + am - 2.0f * a[e]) * d / dr / dr;
        f1[0][e] = d1 / dr * 0.5f;
        f1[1][e] = ld >= 2 ? d2 / dr / dr : 0.0f;
    }
}

void report_rows(int n, const CRow& sqk, const EnergyRow& a, const DerivRows& a1,
                 const EnergyRow& f, const DerivRows& f1) {
    for (int e = 0; e < n; ++e)
        sink_print("(1X,F8.3,2X,3E12.4,2X,3E12.4)",
              {sqk[e].real(), a[e], a1[0][e], a1[1][e], f[e], f1[0][e], f1[1][e]});
}

}  // namespace

void g2xas(float R, float deg, const std::array<int, 2>& labels, const EnergyMesh& m,
           const std::array<int, 2>& sets, const EngineControls& c, int mx, float rcut,
           G2Total& tot, PathTable& pt) {
    const int iw = c.iw;
    const int ld = c.ld;
    sink_print("(1X,'>>>>  initial CPU time ',10X,F6.2,' CPU ms  <<<<')", {1000.0 * cpu_seconds()});

    int npt = 0;
    if (iw == 1) npt = 0;
    else if (iw >= 2) npt = std::min(std::max(mx / 2, 0), G2_MAXPATH);
    else npt = std::clamp(pt.npt, 0, G2_MAXPATH);
    // Paths are kept while n R <= RCUT (the ratio is bounded before it
    // becomes an integer: only its comparison with npt matters).
    const float q = rcut / R;
    const int npa = !(q < static_cast<float>(G2_MAXPATH + 1))
                        ? G2_MAXPATH + 1
                        : std::max(static_cast<int>(std::max(q, -1.0f)), 0);
    if (npa < npt) {
        sink_print("(1X,'>>>>  RCUT LIMITS NUMBER OF PATHS TO  X',I2,'   <<<<')", {2 * npa});
        npt = npa;
    }
    pt.npt = npt;
    const int lab[2] = {labels[0], labels[1]};
    std::array<float, G2_MAXPATH> rl{};
    for (int n = 1; n <= npt; ++n) {
        pt.mkx[n - 1] = 0;
        pt.npe[n - 1] = 0;
        set2(NX_, lab, n, 2 * n, n, deg, 2.0f * static_cast<float>(n) * R, pt.nx.data(),
             pt.nat[0].data(), pt.adg.data(), pt.rp.data());
        rl[n - 1] = pt.rp[n - 1];
    }

    const float dr = std::min(0.02f * R, 0.16f);
    int nkt = 0;
    if (ld <= 0) {
        g2tx(R, m, sets, c, npt, rl.data(), nkt, tot.at, tot.ft, pt.mkx, pt.a0, pt.psi0);
        for (int col = 0; col < 2; ++col)
            for (int e = 0; e < nkt; ++e) {
                tot.at1[col][e] = 0.0f;
                tot.ft1[col][e] = 0.0f;
                for (int n = 0; n < npt; ++n) {
                    pt.a1[n][col][e] = 0.0f;
                    pt.psi1[n][col][e] = 0.0f;
                }
            }
    } else {
        // The three calls share one loop: the displaced ones' path terms
        // go through a scratch table into the derivative columns.
        const float rs[2] = {R + dr, R - dr};
        struct Displaced {
            int nkt = 0;
            std::array<int, NX_> mkx{};
            std::array<EnergyRow, NX_> a0{}, psi0{};
        };
        const auto side = std::make_unique<std::array<Displaced, 2>>();
        auto slopes = [&rl] { return static_cast<const float*>(rl.data()); };
        std::vector<PointLoop> loops;
        for (int col = 0; col < 2; ++col)
            join_call(loops, [&, col] {
                Displaced& d = (*side)[static_cast<std::size_t>(col)];
                PointLoop loop = g2tx_points(rs[col], m, sets, c, npt, slopes, d.nkt, tot.at1[col],
                                             tot.ft1[col], d.mkx, d.a0, d.psi0);
                loop.finish = [g2tx_finish = std::move(loop.finish), &d, &pt, npt, col] {
                    g2tx_finish();
                    for (int n = 0; n < npt; ++n)
                        for (int e = 0; e < d.mkx[n]; ++e) {
                            pt.a1[n][col][e] = d.a0[n][e];
                            pt.psi1[n][col][e] = d.psi0[n][e];
                        }
                };
                return loop;
            });
        join_call(loops, [&] {
            return g2tx_points(R, m, sets, c, npt, slopes, nkt, tot.at, tot.ft, pt.mkx, pt.a0,
                               pt.psi0);
        });
        for_points_of(loops);
        differences(nkt, dr, deg, ld, tot.at, tot.ft, tot.at1, tot.ft1);
        for (int n = 0; n < npt; ++n)
            differences(pt.mkx[n], dr, pt.adg[n], ld, pt.a0[n], pt.psi0[n], pt.a1[n],
                        pt.psi1[n]);
    }
    tot.mk2 = nkt;

    for (int e = 0; e < nkt; ++e) tot.at[e] *= deg;
    for (int n = 0; n < npt; ++n)
        for (int e = 0; e < pt.mkx[n]; ++e) pt.a0[n][e] *= pt.adg[n];

    sink_listed({"  -------------- GAMMA 2 ----------------"});
    report_rows(nkt, m.sqk, tot.at, tot.at1, tot.ft, tot.ft1);
    for (int n = 0; n < npt; ++n) {
        sink_line("  ------------ X" + std::to_string(2 * (n + 1)) + " -------------");
        report_rows(pt.mkx[n], m.sqk, pt.a0[n], pt.a1[n], pt.psi0[n], pt.psi1[n]);
    }
}

}  // namespace korva
