// Whether every peak of the run can be computed in single precision, found
// by computing it.  The multiple-scattering terms of a short distance grow
// with every leg by the propagator between the two sites times the
// neighbour's t-matrix, and how fast depends on the phase shifts of every
// l up to the point's l-limit: no bound on the deck's numbers alone tells a
// bond that computes from one that overflows.  So each peak's engine call
// is looked at as it is made, before anything of it is printed.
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
#include "signal/driver/files_behind.h"
#include "signal/driver/g3loop.h"
#include "signal/engines/engine_state.h"
#include "signal/engines/g2.h"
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

bool finite_g2(const G2Total& tot, const PathTable& pt) {
    return finite_signal(tot.at, tot.ft, tot.at1, tot.ft1, tot.mk2, 2) &&
           finite_paths(pt, pt.npt, 2);
}

bool finite_g3(const G3Kinds& kinds, const PathTable& pt) {
    for (int l = 0; l < NK3_; ++l) {
        const auto k = static_cast<std::size_t>(l);
        if (kinds.ngf[k] && !finite_signal(kinds.at[k], kinds.ft[k], kinds.at1[k], kinds.ft1[k],
                                           kinds.mkg[k], 3))
            return false;
    }
    return finite_paths(pt, pt.npt, 3);
}

bool finite_g4(const KindFlags& ngf, const PathTable& pt) {
    for (int k = 0; k < G4_NKIND; ++k) {
        const auto u = static_cast<std::size_t>(k);
        if (ngf[u] && !finite_signal(pt.a0[u], pt.psi0[u], pt.a1[u], pt.psi1[u], pt.mkx[u], 4))
            return false;
    }
    return true;
}

enum class Probe { finite, overflow, stopped };

// One engine call with its lines held in `held`, after what it holds:
// `call` says whether its tables are finite.  Lines holding a number the
// output layer refuses, and a stop of the output layer's own, are an
// overflow too; any other stop is kept in `stop`, for the caller to stop
// where the call did.
Probe probe(std::string& held, std::exception_ptr& stop, const std::function<bool()>& call) {
    const std::size_t from = held.size();
    try {
        bool finite = false;
        {
            const HeldLines hold(held);
            finite = call();
        }
        if (!finite || !nonfinite_in(std::string_view(held).substr(from)).empty())
            return Probe::overflow;
        return Probe::finite;
    } catch (const Stop& e) {
        if (std::string_view(e.what()).find("A NON-FINITE NUMBER WOULD BE WRITTEN") !=
            std::string_view::npos)
            return Probe::overflow;
        stop = std::current_exception();
        return Probe::stopped;
    }
}

// A call of the loops: its lines go where the thread holds its lines now
// (the loops' report is held until every peak has passed), looked at there
// before anything else is added; printed only when nothing holds them.
template <class Call>
void checked_call(KorvaState& s, int family, int j, void (*refuse_peak)(const KorvaState&, int),
                  Call&& call) {
    std::string* into = held_lines_now();
    if (!into) {
        s.call_lines.clear();
        into = &s.call_lines;
    }
    std::exception_ptr stop;
    Probe p = Probe::finite;
    try {
        p = probe(*into, stop, call);
    } catch (...) {
        // Not a stop of the run's own: as when every peak was computed
        // before the first file, it ends the run with nothing kept.
        s.reached = {family, j, true};
        throw StopBeforeAnyFile(std::current_exception());
    }
    s.reached = {family, j, p != Probe::finite};
    if (p == Probe::overflow) refuse_peak(s, j);
    if (into == &s.call_lines) write_held(s.call_lines);
    if (stop) std::rethrow_exception(stop);
}

std::string fixed4(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

std::string angstrom(float bohr) { return fixed4(static_cast<double>(bohr) * BOHR); }

[[noreturn]] void refuse(const KorvaState& s, const std::string& peak) {
    throw StopBeforeAnyFile(" *** ERROR IN KORVA: " + peak +
                            ": ITS SIGNAL LEAVES SINGLE PRECISION WITH THE PHASE SHIFTS OF " +
                            s.phasefile + " (A PATH TERM, DERIVATIVE OR REPORT NUMBER IS NOT FINITE) ***");
}

[[noreturn]] void refuse_g2(const KorvaState& s, int j) {
    refuse(s, "G2 PEAK " + std::to_string(j) + " AT R = " + angstrom(s.g2.r2[j - 1]) + " A");
}

[[noreturn]] void refuse_g3(const KorvaState& s, int j) {
    const auto& q = s.g3.r3[j - 1];
    refuse(s, "G3 PEAK " + std::to_string(j) + " WITH SIDES " + angstrom(q[0]) + " A AND " +
                  angstrom(q[1]) + " A AT " + fixed4(q[2]) + " DEGREES");
}

[[noreturn]] void refuse_g4(const KorvaState& s, int j) {
    const auto& x = s.g4.r4[j - 1];
    refuse(s, "G4 PEAK " + std::to_string(j) + " '" + std::string(1, s.g4.tf[j - 1]) +
                  "' WITH X1 = " + angstrom(x[0]) + " A, X2 = " + angstrom(x[1]) +
                  " A, X3 = " + angstrom(x[3]) + " A");
}

void g2_call(const KorvaState& s, int j, const EnergyMesh& mesh, const EngineControls& c,
             G2Total& tot, PathTable& pt) {
    const G2Peaks& g = s.g2;
    const int i = j - 1;
    g2xas(g.r2[i], g.a2[i], g.n2[i], mesh, g.i2[i], c, s.c.mx, s.c.rcut, tot, pt);
}

void g4_call(const KorvaState& s, int j, const EnergyMesh& mesh, const EngineControls& c,
             KindFlags& ngf, PathTable& pt) {
    const G4Peaks& g = s.g4;
    const int i = j - 1;
    g4xas(s.c.jc, g.tf[i], g.r4[i], g.npr4[i], g.mph4[i], g.a4[i], g.a4d[i], g.n4[i], g.i4[i],
          mesh, c, ngf, pt);
}

}  // namespace

void g2_engine_checked(KorvaState& s, int j) {
    checked_call(s, 2, j, refuse_g2, [&] {
        g2_call(s, j, s.mesh(), s.controls(), s.g2t, s.pt);
        return finite_g2(s.g2t, s.pt);
    });
}

void g3_engine_checked(KorvaState& s, int j, G3Kinds& kinds) {
    checked_call(s, 3, j, refuse_g3, [&] {
        g3xas(g3_peak_record(s.g3, j - 1), s.mesh(), s.controls(), s.c.mx, kinds, s.pt);
        return finite_g3(kinds, s.pt);
    });
}

void g4_engine_checked(KorvaState& s, int j, KindFlags& ngf) {
    checked_call(s, 4, j, refuse_g4, [&] {
        g4_call(s, j, s.mesh(), s.controls(), ngf, s.pt);
        return finite_g4(ngf, s.pt);
    });
}

PeakReached last_engine_call(const KorvaState& s) {
    PeakReached last;
    const G2Peaks& g2 = s.g2;
    for (int j = g2.iig2; g2.ng2 > 0 && j <= g2.ifg2; ++j)
        if (g2.r2[j - 1] <= s.c.rcut) last = {2, j, false};
    if (s.g3.will_compute()) last = {3, s.g3.ifg3, false};
    if (s.g4.will_compute()) last = {4, s.g4.ifg4, false};
    return last;
}

void refuse_later_overflow(KorvaState& s) {
    const PeakReached at = s.reached;
    if (at.stopped) return;
    try {
        const EngineControls c = s.controls();
        const EnergyMesh mesh = s.mesh();
        // The tables go from peak to peak as the loops' would.
        auto pt = std::make_unique<PathTable>(s.pt);
        auto first = [&](int family, int from) { return at.family == family ? at.j + 1 : from; };
        // One later call, its lines dropped: false when it stopped for a
        // reason of its own (the loops would have stopped there).
        std::string held;
        std::exception_ptr stop;
        auto later = [&](int j, void (*refuse_peak)(const KorvaState&, int),
                         const std::function<bool()>& call) {
            held.clear();
            const Probe p = probe(held, stop, call);
            if (p == Probe::overflow) refuse_peak(s, j);
            return p != Probe::stopped;
        };

        const G2Peaks& g2 = s.g2;
        if (at.family <= 2 && g2.ng2 > 0) {
            auto tot = std::make_unique<G2Total>(s.g2t);
            for (int j = first(2, g2.iig2); j <= g2.ifg2; ++j) {
                if (g2.r2[j - 1] > s.c.rcut) continue;  // the loop skips it
                if (!later(j, refuse_g2, [&] {
                        g2_call(s, j, mesh, c, *tot, *pt);
                        return finite_g2(*tot, *pt);
                    }))
                    return;
            }
        }
        const G3Peaks& g3 = s.g3;
        if (at.family <= 3 && g3.will_compute()) {
            // The loop settles the order cap once, before its first peak.
            int mx = s.c.mx;
            if (c.iw != 1) {
                const HeldLines hold(held);
                g3_clamp_order(mx, c.iout);
            }
            auto kinds = std::make_unique<G3Kinds>();
            for (int j = first(3, g3.iig3); j <= g3.ifg3; ++j)
                if (!later(j, refuse_g3, [&] {
                        g3xas(g3_peak_record(g3, j - 1), mesh, c, mx, *kinds, *pt);
                        return finite_g3(*kinds, *pt);
                    }))
                    return;
        }
        const G4Peaks& g4 = s.g4;
        if (g4.ng4 > 0) {
            for (int j = first(4, g4.iig4); j <= g4.ifg4; ++j) {
                KindFlags ngf{};  // each peak's own, as in the loop
                if (!later(j, refuse_g4, [&] {
                        g4_call(s, j, mesh, c, ngf, *pt);
                        return finite_g4(ngf, *pt);
                    }))
                    return;
            }
        }
    } catch (const StopBeforeAnyFile&) {
        throw;
    } catch (...) {
        // A failure that is no stop of the run's own ends the run there,
        // with nothing kept.
        throw StopBeforeAnyFile(std::current_exception());
    }
}

}  // namespace korva
