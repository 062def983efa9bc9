// Whether every peak of the run can be computed in single precision, found
// by computing it.  The multiple-scattering terms of a short distance grow
// with every leg by the propagator between the two sites times the
// neighbour's t-matrix, and how fast depends on the phase shifts of every
// l up to the point's l-limit: no bound on the deck's numbers alone tells a
// bond that computes from one that overflows.  So each peak's engine call
// runs before the first peak's files, as the loop would run it, and its
// numbers are looked at; the loops take what it printed and filled.
#include "signal/driver/precheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/fmt.h"
#include "common/frame.h"
#include "signal/driver/g3loop.h"
#include "signal/engines/engine_state.h"
#include "signal/engines/g2.h"
#include "signal/engines/g3/g3.h"
#include "signal/engines/g4/g4.h"
#include "signal/formats/sigfile.h"
#include "signal/toolkit/point_pool.h"

namespace korva {

namespace {

bool finite_row(const EnergyRow& r, int n) {
    const int m = std::clamp(n, 0, NER_);
    return std::all_of(r.begin(), r.begin() + m, [](float v) { return std::isfinite(v); });
}

// A signal's amplitude and phase with their derivative columns (as many
// as its file holds) over its points.
bool finite_signal(const EnergyRow& a, const EnergyRow& f, const DerivRows& a1,
                   const DerivRows& f1, int n, int order) {
    if (!finite_row(a, n) || !finite_row(f, n)) return false;
    const int nd = std::clamp(derivative_columns(order), 0, NDER_);
    for (int c = 0; c < nd; ++c)
        if (!finite_row(a1[static_cast<std::size_t>(c)], n) ||
            !finite_row(f1[static_cast<std::size_t>(c)], n))
            return false;
    return true;
}

bool finite_paths(const PathTable& pt, int slots, int order) {
    for (int k = 0; k < std::clamp(slots, 0, NX_); ++k) {
        const auto i = static_cast<std::size_t>(k);
        if (!finite_signal(pt.a0[i], pt.psi0[i], pt.a1[i], pt.psi1[i], pt.mkx[i], order))
            return false;
    }
    return true;
}

enum class Probe { finite, overflow, stopped };

// One engine call with its lines held in out.lines: `call` says whether
// its tables are finite.  Lines holding a number the output layer refuses,
// and a stop of the output layer's own, are an overflow too; any other
// stop is kept in out.stop, for the loop to stop where the call did.
Probe probe(ComputedPeak& out, const std::function<bool()>& call) {
    std::string& held = out.lines;
    try {
        bool finite = false;
        {
            const HeldLines hold(held);
            finite = call();
        }
        if (!finite || !nonfinite_in(held).empty()) return Probe::overflow;
        return Probe::finite;
    } catch (const Stop& e) {
        if (std::string_view(e.what()).find("A NON-FINITE NUMBER WOULD BE WRITTEN") !=
            std::string_view::npos)
            return Probe::overflow;
        out.stop = std::current_exception();
        out.done = true;
        return Probe::stopped;
    }
}

std::string fixed4(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

std::string angstrom(float bohr) { return fixed4(static_cast<double>(bohr) * BOHR); }

[[noreturn]] void refuse(const KorvaState& s, const std::string& peak) {
    error_stop(" *** ERROR IN KORVA: " + peak +
               ": ITS SIGNAL LEAVES SINGLE PRECISION WITH THE PHASE SHIFTS OF " + s.phasefile +
               " (A PATH TERM, DERIVATIVE OR REPORT NUMBER IS NOT FINITE) ***");
}

}  // namespace

bool take_computed_peak(KorvaState& s, int family, int j, G3Kinds* kinds, KindFlags* ngf) {
    if (!s.computed) return false;
    std::vector<ComputedPeak>& v =
        family == 2 ? s.computed->g2 : family == 3 ? s.computed->g3 : s.computed->g4;
    if (j < 1 || j > static_cast<int>(v.size())) return false;
    ComputedPeak c = std::move(v[static_cast<std::size_t>(j - 1)]);
    v[static_cast<std::size_t>(j - 1)] = ComputedPeak{};
    if (!c.done) return false;
    write_held(c.lines);
    if (c.stop) std::rethrow_exception(c.stop);
    if (c.pt) s.pt = *c.pt;
    if (c.tot) s.g2t = *c.tot;
    if (c.kinds && kinds) *kinds = *c.kinds;
    if (ngf) *ngf = c.ngf;
    return true;
}

void compute_peaks_first(KorvaState& s) {
    s.computed = std::make_shared<ComputedPeaks>();
    ComputedPeaks& done = *s.computed;
    const EngineControls c = s.controls();
    const EnergyMesh mesh = s.mesh();
    // The tables go from peak to peak as the run's own would.
    auto pt = std::make_unique<PathTable>(s.pt);

    const G2Peaks& g2 = s.g2;
    done.g2.resize(static_cast<std::size_t>(std::max(g2.ng2, 0)));
    auto tot = std::make_unique<G2Total>(s.g2t);
    for (int j = g2.iig2; g2.ng2 > 0 && j <= g2.ifg2; ++j) {
        const int i = j - 1;
        const float R = g2.r2[i];
        if (R > s.c.rcut) continue;  // the loop skips it
        ComputedPeak& out = done.g2[static_cast<std::size_t>(i)];
        const Probe p = probe(out, [&] {
            g2xas(R, g2.a2[i], g2.n2[i], mesh, g2.i2[i], c, s.c.mx, s.c.rcut, *tot, *pt);
            return finite_signal(tot->at, tot->ft, tot->at1, tot->ft1, tot->mk2, 2) &&
                   finite_paths(*pt, pt->npt, 2);
        });
        if (p == Probe::stopped) return;
        if (p == Probe::overflow)
            refuse(s, "G2 PEAK " + std::to_string(j) + " AT R = " + angstrom(R) + " A");
        out.pt = std::make_unique<PathTable>(*pt);
        out.tot = std::make_unique<G2Total>(*tot);
        out.done = true;
    }

    const G3Peaks& g3 = s.g3;
    if (g3.will_compute()) {
        done.g3.resize(static_cast<std::size_t>(g3.ng3));
        // The loop settles the order cap once, printing its messages
        // itself; the calls see the settled value.
        int mx = s.c.mx;
        if (c.iw != 1) {
            std::string dropped;
            const HeldLines hold(dropped);
            g3_clamp_order(mx, c.iout);
        }
        auto kinds = std::make_unique<G3Kinds>();
        for (int j = g3.iig3; j <= g3.ifg3; ++j) {
            const int i = j - 1;
            const G3Peak pk = g3_peak_record(g3, i);
            ComputedPeak& out = done.g3[static_cast<std::size_t>(i)];
            const Probe p = probe(out, [&] {
                g3xas(pk, mesh, c, mx, *kinds, *pt);
                for (int l = 0; l < NK3_; ++l) {
                    const auto k = static_cast<std::size_t>(l);
                    if (kinds->ngf[k] && !finite_signal(kinds->at[k], kinds->ft[k], kinds->at1[k],
                                                        kinds->ft1[k], kinds->mkg[k], 3))
                        return false;
                }
                return finite_paths(*pt, pt->npt, 3);
            });
            if (p == Probe::stopped) return;
            if (p == Probe::overflow)
                refuse(s, "G3 PEAK " + std::to_string(j) + " WITH SIDES " + angstrom(pk.q[0]) +
                              " A AND " + angstrom(pk.q[1]) + " A AT " + fixed4(pk.q[2]) +
                              " DEGREES");
            out.pt = std::make_unique<PathTable>(*pt);
            out.kinds = std::make_unique<G3Kinds>(*kinds);
            out.done = true;
        }
    }

    const G4Peaks& g4 = s.g4;
    done.g4.resize(static_cast<std::size_t>(std::max(g4.ng4, 0)));
    for (int j = g4.iig4; g4.ng4 > 0 && j <= g4.ifg4; ++j) {
        const int i = j - 1;
        ComputedPeak& out = done.g4[static_cast<std::size_t>(i)];
        const Probe p = probe(out, [&] {
            g4xas(s.c.jc, g4.tf[i], g4.r4[i], g4.npr4[i], g4.mph4[i], g4.a4[i], g4.a4d[i],
                  g4.n4[i], g4.i4[i], mesh, c, out.ngf, *pt);
            for (int k = 0; k < G4_NKIND; ++k) {
                const auto u = static_cast<std::size_t>(k);
                if (out.ngf[u] && !finite_signal(pt->a0[u], pt->psi0[u], pt->a1[u], pt->psi1[u],
                                                 pt->mkx[u], 4))
                    return false;
            }
            return true;
        });
        if (p == Probe::stopped) return;
        if (p == Probe::overflow) {
            const auto& x = g4.r4[i];
            refuse(s, "G4 PEAK " + std::to_string(j) + " '" + std::string(1, g4.tf[i]) +
                          "' WITH X1 = " + angstrom(x[0]) + " A, X2 = " + angstrom(x[1]) +
                          " A, X3 = " + angstrom(x[3]) + " A");
        }
        out.pt = std::make_unique<PathTable>(*pt);
        out.done = true;
    }
}

}  // namespace korva
