// The averaged two-body signal, its derivative pass and the signal file.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "radial/dunev/dunev.h"
#include "common/deck.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "signal/engines/g2.h"
#include "common/listread.h"
#include "signal/formats/sigfile.h"
#include "common/sys.h"
#include "radial/radial_constants.h"
#include "signal/toolkit/point_pool.h"
#include "signal/toolkit/toolkit.h"

namespace korva::dunev {

namespace {

// What keeps a bin's signal out of the sum.
enum class BinFault { None, NotFinite, Diverges };

std::string fault_text(BinFault f, int iw) {
    if (f != BinFault::Diverges) return "THE TWO-BODY SIGNAL IS NOT A FINITE NUMBER";
    return iw == 2 ? "THE X2 TERM IS NOT VALID (THE SERIES OF THE PAIR DIVERGES)"
                   : "THE TOTAL CANNOT BE COMPUTED TO THE DIGITS IT NEEDS (THE SERIES OF THE PAIR DIVERGES)";
}

// The one line of the bins the first pass left out: their count, the
// coordination they hold and the shortest distance computed.
void warn_left_out(const State& s, int first_computed, BinFault why) {
    const Bins& b = s.b;
    float cn = 0;
    for (int j = 0; j < b.left_out; ++j) cn += b.g[j];
    say({" *** WARNING IN PROGRAM \"DUNEV\":", b.left_out, " BINS BELOW", ANG * b.r[first_computed],
         " A, THE SHORTEST DISTANCE COMPUTED, ARE LEFT OUT (COORDINATION", cn, "): " + fault_text(why, s.d.iw) +
             " THERE ***"});
}

std::string complex_text(cf z) {
    return " (" + listed_real(z.real()) + "," + listed_real(z.imag()) + ")";
}

// The damped signal of bin j at distance rr (the derivative pass: at the
// displaced distance, with the r'^2/r^2 of the shifted density) into add,
// and what keeps it out of the sum (`settle`: whether the pair's series is
// still to be checked for the total).
BinFault bin_terms(State& s, int j, float rr, bool displaced, bool settle, Row& a, Row& f, CRowD& add) {
    const DeckValues& d = s.d;
    const Bins& b = s.b;
    const float r = b.r[j];
    const bool valid = bin_signal(s, rr, a, f, settle);
    const float q = b.w[j] - b.w[0];
    bool finite = true;
    for (int i = 0; i < s.t.mke; ++i) {
        const float k = s.rsk[i];
        float F = d.s02 * a[i] * std::exp(-2.0f * k * k * b.sig[j]) *
                  std::exp(-d.gamma * (rr / k) / korva::radial::kEvPerRydbergDampingF - rr * rr * s.area[i]) * b.g[j];
        if (displaced) {
            F = F * rr * rr / (r * r);
            if (d.ldt == 2) F = F * 1.005f;
        }
        if (std::fabs(q) > 0.0001f) F = F * std::sin(k * q) / (q * k);
        add[i] = F * cf(std::cos(f[i]), std::sin(f[i]));
        finite = finite && std::isfinite(add[i].real()) && std::isfinite(add[i].imag());
    }
    if (!finite) return BinFault::NotFinite;
    return valid ? BinFault::None : BinFault::Diverges;
}

// Adds bin j's signal to the sum; a sum that stops being a finite number
// stops the run naming the bin and its distance.
void add_bin(const State& s, int j, float rr, const CRowD& add, CRowD& sum) {
    for (int i = 0; i < s.t.mke; ++i) {
        sum[i] += add[i];
        if (!std::isfinite(std::abs(sum[i])))
            error_stop(listed({" *** ERROR IN DUNEV: THE SUM OF THE SIGNALS IS NOT A FINITE NUMBER FROM BIN", j + 1,
                               " AT", ANG * rr, " A OF THE r,g(r) FILE " + rtrim(s.d.grfile) +
                                   " ON (ENERGY POINT", i + 1, ") ***"}));
    }
}

// Adds the bins' damped signals.  The two-body engine cannot compute a pair
// much closer than one wavelength of the lowest k (its single-precision
// factors overflow), where no radial distribution has atoms: a g(r) from an
// S(q) inversion holds small values there.  Closer than about 1.8 A the
// series of the pair diverges, its terms growing by orders of magnitude:
// the X2 term alone stands for nothing there, and the total, which the
// engine solves in single precision with the l range the t-matrices set,
// loses the digits it needs (the propagator's elements grow by tens of
// orders of magnitude); a bin of 1e-5 atoms there could outweigh the whole
// shell.  The first pass leaves out the bins up to the last one that cannot
// be used (not finite, or the series diverging, X4 not below X2), before
// the first one that can, with one warning naming the shortest distance
// computed, the bins and their coordination; their lines are never printed,
// and the derivative pass leaves out the same bins.  Farther bins converge
// faster: the total is checked until the first bin used; the X2 term of
// working mode 2 at every bin, a bin that cannot be used after one that
// could stopping the run naming its distance.
void pass(State& s, bool displaced, CRowD& sum) {
    const DeckValues& d = s.d;
    Bins& b = s.b;
    const int np = s.t.mke;
    Row a{}, f{};
    CRowD add{};
    std::string held;
    std::optional<HeldLines> hold;
    BinFault left_why = BinFault::None;
    if (!displaced) {
        b.left_out = 0;
        b.computed = 0;
        hold.emplace(held);
    }
    for (int j = displaced ? b.left_out : 0; j < b.n; ++j) {
        const float r = b.r[j];
        if (r > d.rcut) {
            say({" *** PEAK NUMBER ", j + 1, "   OF THE G2 IS BEYOND RCUT"});
            continue;
        }
        if (!displaced) b.computed = j + 1;
        float rr = r;
        if (displaced) rr = d.ldt == 1 ? r + 0.01f : 1.005f * r;
        if (b.g[j] != 0.0f) {
            // An empty bin adds nothing: its engine call is skipped.
            BinFault fault = bin_terms(s, j, rr, displaced, hold.has_value(), a, f, add);
            // Whether X2 stands for the pair was settled at the bin's own distance.
            if (displaced && fault == BinFault::Diverges) fault = BinFault::None;
            if (hold && fault != BinFault::None) {
                b.left_out = j + 1;
                left_why = fault;
                held.clear();
                continue;
            }
            if (fault != BinFault::None)
                error_stop(listed({" *** ERROR IN DUNEV: BIN", j + 1, " AT", ANG * rr,
                                   " A OF THE r,g(r) FILE " + rtrim(d.grfile) + ": " + fault_text(fault, d.iw) +
                                       (fault == BinFault::Diverges ? " (WORKING MODE 1 COMPUTES ITS TOTAL) ***"
                                                                    : " ***")}));
            add_bin(s, j, rr, add, sum);
            if (hold) {
                hold.reset();
                if (b.left_out > 0) warn_left_out(s, j, left_why);
                write_held(held);
            }
        }
        if (displaced)
            say({" signal number ", j + 1, " calculated: displaced distance"});
        else
            say({" signal number ", j + 1, " calculated"});
    }
    if (hold) {
        hold.reset();
        if (b.left_out > 0)
            error_stop(listed({" *** ERROR IN DUNEV: " + fault_text(left_why, d.iw) + " AT ANY DISTANCE UP TO",
                               ANG * b.r[b.left_out - 1], " A OF THE r,g(r) FILE " + rtrim(d.grfile) + " ***"}));
        write_held(held);
    }
    if (b.computed == 0 && !displaced)
        say({" *** WARNING IN PROGRAM \"DUNEV\": NO BIN LIES WITHIN RCUT; THE SIGNAL IS ZERO ***"});
    for (int i = 0; i < np; ++i) print_line(listed({s.rsk[i]}) + complex_text(sum[i]));
}

// The effective distance comes from the bins the signal sums: when the
// first pass left some out, or the cutoff leaves some uncomputed, it is
// found again among those computed (it stays as it is when none is); bins
// computed without a positive radial density have no distance that stands
// for their signal, and the run stops before any file.
void effective_distance_of_computed(State& s) {
    Bins& b = s.b;
    if ((b.left_out == 0 && b.computed == b.n) || b.computed <= b.left_out) return;
    const float reff = effective_distance(b, b.left_out, b.computed);
    if (reff < 0.0f)
        error_stop(listed({" *** ERROR IN DUNEV: NO BIN COMPUTED (", ANG * b.r[b.left_out], " TO",
                           ANG * b.r[b.computed - 1], " A) OF THE r,g(r) FILE " + rtrim(s.d.grfile) +
                               " HOLDS A POSITIVE RADIAL DENSITY: THERE IS NO EFFECTIVE DISTANCE FOR THE"
                               " SIGNAL FILE ***"}));
    if (reff == b.reff) return;
    b.reff = reff;
    say({" +++ EFFECTIVE DISTANCE OF THE BINS COMPUTED = ", b.reff, " A +++"});
}

}  // namespace

void prepare_points(State& s) {
    const int jl = s.d.lin == 0 ? 0 : 1;
    const float P = s.d.resol * s.d.resol / korva::radial::kRydbergEvSquaredF;
    for (int i = 0; i < s.t.mke; ++i) {
        s.cfac[i] = s.t.exdl0[jl][i];
        s.S[i] = s.Sp[i] = 0.0f;
        s.rsk[i] = s.t.sqk[i].real();
        if (!(s.rsk[i] != 0.0f) || !std::isfinite(s.rsk[i]))
            error_stop(listed({" *** ERROR IN DUNEV: THE WAVE NUMBER IS", s.rsk[i],
                               " AT ENERGY POINT", i + 1, " (E =", s.t.e[i],
                               " RY); THE DAMPING NEEDS k > 0 ***"}));
        s.area[i] = P / (2.0f * s.rsk[i] * s.rsk[i]);
    }
}

namespace {

// Whether the series of the pair at r converges: X4 below X2, both taken
// over the mesh, so that a deep minimum of X2 at one energy (a heavy
// backscatterer's) does not count as divergence.  The engine's outputs of
// the call (s.a0) hold X2 and X4.
bool series_converges(const State& s) {
    float x2 = 0, x4 = 0;
    for (int i = 0; i < s.t.mke; ++i) {
        x2 = std::max(x2, s.a0[0][i]);
        x4 = std::max(x4, s.a0[1][i]);
    }
    return x4 < x2;
}

// One engine call at r in working mode iw with npt path terms.
void engine_call(State& s, float r, int iw, int npt) {
    static const std::array<float, NX_> rp{};  // path slopes: all 0
    int nkt = 0;
    const EnergyMeshT<Cfg> mesh{s.t.mke, s.l0, s.t.lmax, s.t.sqk, s.cfac, s.t.til};
    EngineControls c;
    c.tlm = s.d.tlm;
    c.eps = s.d.eps;
    c.iw = iw;
    g2tx_t<Cfg>(r, mesh, {s.d.phase1, s.d.phase2}, c, npt, rp.data(), nkt, s.at, s.ft, s.mkx, s.a0,
                s.psi0);
}

}  // namespace

bool bin_signal(State& s, float r, Row& a, Row& f, bool settle) {
    const DeckValues& d = s.d;
    if (d.iw != 2) {
        engine_call(s, r, d.iw, 1);
        a = s.at;
        f = s.ft;
        if (!settle) return true;
        // The X2 and X4 terms alone, after the total, tell whether the
        // series converges (the total's own arithmetic stays as it is).
        engine_call(s, r, 2, 2);
        return series_converges(s);
    }
    // With the X2 term alone, X4 comes along to tell whether X2 stands for
    // the pair (it leaves X2's own arithmetic as it is).
    engine_call(s, r, 2, 2);
    a = s.a0[0];
    f = s.psi0[0];
    return series_converges(s);
}

void average(State& s, const Deck& deck) {
    const DeckValues& d = s.d;
    const int np = s.t.mke;
    pass(s, false, s.S);
    effective_distance_of_computed(s);
    if (d.ld == 1) pass(s, true, s.Sp);

    Row g2{};
    for (int i = 0; i < np; ++i) {
        g2[i] = s.S[i].imag();
        s.A[i] = std::abs(s.S[i]);
        s.phi[i] = std::atan2(s.S[i].imag(), s.S[i].real());
    }
    print("(1X,' >>>>  TOTAL SIGNAL   COMPUTED',4X,F6.2,' CPU sec  <<<<')",
          {cpu_seconds() - s.t0});
    say({" "});
    print("(1X,'  k (a.u.)',7X,'G2')");
    for (int i = 0; i < np; ++i) print("(1X,F8.4,2X,F11.5)", {s.rsk[i], g2[i]});

    // Effective distance from the slope of the total phase in mid-mesh
    // (before unwrapping: of two neighbouring slopes the larger).
    const auto& ka = s.km.ak();
    s.reff2 = s.b.reff;
    if (np >= 3) {
        const int m = np / 2;  // 1-based m: points m, m+1, m+2 are 0-based m-1, m, m+1
        float best = 0;
        bool any = false;
        if (ka[m] != ka[m - 1]) {
            best = 0.5f * (s.phi[m] - s.phi[m - 1]) / (ka[m] - ka[m - 1]);
            any = true;
        }
        if (m + 1 < np && ka[m] != ka[m + 1]) {
            const float s2 = 0.5f * (s.phi[m] - s.phi[m + 1]) / (ka[m] - ka[m + 1]);
            best = any ? std::max(best, s2) : s2;
            any = true;
        }
        if (any) s.reff2 = best;
    }
    say({" first maximum of r^2*g(r)            =", s.b.reff});
    say({" effective distance, from total phase =", s.reff2});
    say({" choice for storage in .der, reff o reff2 (2)?"});
    int choice = 0;
    Deck(deck.reader(), kDunevQuotedStyle).card("REFF CHOICE", choice);
    if (choice == 2) s.b.reff = s.reff2;
    const float reff = s.b.reff;
    piadj(NE_, np, ka.data(), s.phi.data(), 2.0f * reff);

    s.dA.fill(0.0f);
    s.dphi.fill(0.0f);
    if (d.ld == 1) {
        const float dr = d.ldt == 1 ? 0.01f : 0.005f * reff / ANG;
        if (!(dr != 0.0f)) {
            say({" *** WARNING IN PROGRAM \"DUNEV\": THE EFFECTIVE DISTANCE IS 0, SO THE"
                 " EXPANSION STEP IS 0: DERIVATIVES SET TO 0 ***"});
        } else {
            for (int i = 0; i < np; ++i) {
                const float ap = std::abs(s.Sp[i]);
                // The phase change is taken as the principal value of
                // arg(S' conj S), so both phases always lie on one branch.
                const cf q = s.Sp[i] * std::conj(s.S[i]);
                const float dph = std::atan2(q.imag(), q.real());
                s.dA[i] = (ap - s.A[i]) / dr;
                s.dphi[i] = dph / dr;
            }
        }
    }
}

void write_signal(State& s) {
    const DeckValues& d = s.d;
    const int np = s.t.mke;
    const float reff = s.b.reff;
    const float R = reff / ANG;
    Row amp{}, phi = s.phi;
    DerivRowsT<Cfg> damp{}, dphi{};
    for (int i = 0; i < np; ++i) {
        const float k = s.rsk[i];
        const float D =
            std::exp(-(R / k) * d.gamma / korva::radial::kEvPerRydbergDampingF -
                     reff * reff * s.area[i] / korva::radial::kBohrAngstromShortSquaredF);
        amp[i] = s.A[i] / D;
        damp[0][i] = s.dA[i] / D;
        dphi[0][i] = s.dphi[i];
        for (float v : {amp[i], damp[0][i], phi[i], dphi[0][i]})
            if (!std::isfinite(v))
                error_stop(listed({" *** ERROR IN DUNEV: THE SIGNAL AT ENERGY POINT", i + 1,
                                   " IS NOT A FINITE NUMBER (DAMPING", D, " AT THE EFFECTIVE DISTANCE", reff,
                                   " A); NO SIGNAL FILE WRITTEN ***"}));
    }
    SignalDataT<Cfg> sd;
    sd.n = 2;
    sd.code = 2;
    sd.coords = {R, 0, 0, 0, 0, 0};
    sd.perm = 0;
    sd.type = 1;
    sd.ntop = 0;
    sd.points = np;
    sd.deg = 1.0f;
    sd.na = 2;
    sd.labels[0] = d.label1;
    sd.labels[1] = d.label2;
    sd.dist = 2.0f * R;
    sd.e = &s.t.e;
    sd.k = &s.rsk;
    sd.amp = &amp;
    sd.damp = &damp;
    sd.phi = &phi;
    sd.dphi = &dphi;
    std::string name = d.clu + "GR.DER";
    name.resize(40, ' ');
    storeder(sd, name);
    const std::string dashes(51, '-');
    say({" "});
    say({dashes});
    say({"| writing file " + name});
    say({"| This file can be used to generate an effective"});
    say({"| g(r) contribution in TAMREL treating it as a "});
    say({"| gaussian g2 peak with fixed parameters:"});
    say({"| Coordination Number = 1."});
    say({"| R = ", reff, " Ang.    sigma**2 = 0."});
    say({"| GAMMA(HWHM)= ", d.gamma, " eV   "});
    say({"| Gaussian resolution (sigma)= ", d.resol, " eV"});
    say({dashes});
    say({" "});
}

}  // namespace korva::dunev
