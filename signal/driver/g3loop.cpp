// korva's g3 peak loop: engine, path list, signal files and plot file per peak.
#include "signal/driver/g3loop.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/fmt.h"
#include "common/frame.h"
#include "signal/engines/g3/g3.h"
#include "signal/driver/gnuplot.h"
#include "signal/formats/kmesh.h"
#include "signal/driver/files_behind.h"
#include "signal/driver/peaks.h"
#include "signal/driver/precheck.h"
#include "signal/formats/sigfile.h"
#include "signal/formats/topdraw.h"

namespace korva {

namespace {

// Entry l of these three tables describes g3 kind l: the label appended to the peak stem for its
// file name, and the permutation and signal type written into that file's header.
const char* const kLabels[NK3_] = {"P1G", "P2G", "P2L", "P2E", "P3G", "P3L", "P3E", "TGA", "TET"};
const int kPerm[NK3_] = {1, 2, 2, 2, 3, 3, 3, 0, 0};
const int kType[NK3_] = {1, 1, 2, 3, 1, 2, 3, 1, 3};

}  // namespace

// Copies row i of each per-peak table of the deck into one record, so peak j of the deck is record
// j - 1.
G3Peak g3_peak_record(const G3Peaks& g, int i) {
    G3Peak p;
    p.q = g.r3[i];
    p.npph = g.npr3[i];
    p.mph = g.mph3[i];
    p.deg = g.a3[i];
    p.dgp = g.a3d[i];
    p.ad2 = g.ad2[i];
    p.labels = g.n3[i];
    p.sets = g.i3[i];
    return p;
}

// The record count of each peak is clamped to 0..NPERM3_, so a count outside that range never
// indexes past the table. Each set must lie in 1..NPH_ and be marked present by the phase-shift
// file.
void check_g3_phase_sets(const KorvaState& s) {
    const G3Peaks& g = s.g3;
    if (!g.will_compute()) return;
    for (int j = g.iig3; j <= g.ifg3; ++j)
        for (int r = 0; r < std::clamp(g.npr3[j - 1], 0, NPERM3_); ++r)
            for (int p : g.i3[j - 1][r])
                if (p < 1 || p > NPH_ || !s.t.present[p - 1])
                    error_stop(listed({" *** ERROR IN KORVA: PHASE-SHIFT SET", p, " OF G3 PEAK", j,
                                       " IS NOT IN THE PHASE SHIFTS FILE ***"}));
}

// Owns its writer and settles it, so every file is written and any writing failure is rethrown
// before this returns.
void g3_loop(KorvaState& s) {
    FilesBehind files;
    g3_loop(s, files);
    files.settle();
}

void g3_loop(KorvaState& s, FilesBehind& files) {
    G3Peaks& g = s.g3;
    if (!g.will_compute()) return;
    // The path-order cap is settled once, before the first peak, so that
    // every peak of the run sees the same value.
    if (s.c.iw != 1) g3_clamp_order(s.c.mx, s.out.iout);

    // One set of kind buffers serves every peak of the loop; each peak's engine call fills it
    // anew.
    auto kinds = std::make_unique<G3Kinds>();

    files.peaks(g.iig3, g.ifg3, [&](int j, PeakFiles& out) {
        const int i = j - 1;
        const std::string stars = " " + std::string(75, '*');
        print_line(stars);
        print_line(" CALCULATING SIGNALS ASSOCIATED WITH      PEAK NUMBER " + fmt_i(j, 3) +
                   " OF THE G3");
        print_line(stars);
        // A peak takes the next summary slot only while nplot < NPLOT_. Past that it is still
        // computed, but its total curve is passed on as nullptr and kept nowhere.
        const int slot = s.cv.nplot;
        if (slot < NPLOT_) {
            s.cv.ng[slot] = 3;
            s.cv.npg[slot] = j;
            ++s.cv.nplot;
        }
        // Informational: the first two distances and the phase sets of the
        // first record's second and third vertices.
        const auto& q = g.r3[i];
        // Symmetry means a relative difference below 1e-4 plus equal sets on vertices 2 and 3.
        // Example: q0 = 2.5 and q1 = 2.50015 differ by 1.5e-4, which is under 2.5e-4.
        const bool sym = std::fabs(q[0] - q[1]) < 1e-4f * q[0] && g.i3[i][0][1] == g.i3[i][0][2];
        print_listed(
            {sym ? "  THE TRIANGLE HAS A  i <-> j  SYMMETRY" : "  THE TRIANGLE HAS NO SYMMETRY"});

        g3_engine_checked(s, j, *kinds);
        print_path_list(s.pt);

        const std::string stem = peak_stem(s.clu, 3, j, g.ng3);
        SignalData d;
        d.n = 3;
        d.code = 2;
        d.coords = {q[0], q[1], q[2], 0, 0, 0};
        d.ntop = 0;
        d.na = 3;
        d.labels = s.pt.nat[0];
        d.dist = s.pt.rp[0];
        d.e = &s.t.e;
        d.k = &s.rsk;
        // The peak's signal files: every computed kind, then every path.
        for (int l = 0; l < NK3_; ++l) {
            // Kinds the engine did not compute get no file.
            if (!kinds->ngf[l]) continue;
            SignalData k = d;
            k.perm = kPerm[l];
            k.type = kType[l];
            k.points = kinds->mkg[l];
            // Kinds 2 and 5 (P2L, P3L) take the ad2 degeneracy; every other kind takes a3.
            k.deg = (l == 2 || l == 5) ? g.ad2[i] : g.a3[i];
            k.amp = &kinds->at[l];
            k.damp = &kinds->at1[l];
            k.phi = &kinds->ft[l];
            k.dphi = &kinds->ft1[l];
            out.add_signal(k, stem + kLabels[l]);
        }
        // Paths with npe not 0 are numbered per order 3..6, and the counters restart whenever npe
        // differs from the previous path's. Example: the third order-4 path of npe 2 is named
        // P2X403.
        int counter[4] = {0, 0, 0, 0};
        int prev = -1;
        for (int k = 0; k < s.pt.npt; ++k) {
            const SignalData p = path_signal(d, s.pt, k, s.pt.npe[k]);
            std::string name;
            if (s.pt.npe[k] != 0) {
                if (s.pt.npe[k] != prev) std::fill(std::begin(counter), std::end(counter), 0);
                prev = s.pt.npe[k];
                const int ord = std::clamp(s.pt.nx[k], 3, 6);
                const int n = ++counter[ord - 3];
                char buf[16];
                std::snprintf(buf, sizeof buf, "P%dX%d%02d", s.pt.npe[k] % 10, ord, n % 100);
                name = stem + buf;
            } else {
                // A path with npe 0 is named only by its order, e.g. LX5.
                name = stem + "LX" + std::to_string(s.pt.nx[k]);
            }
            out.add_signal(p, name);
        }

        // Kind 7 (TGA) is the peak's total, interpolated into its summary slot.
        path_curves(s, out,
                    {&kinds->at[7], &kinds->ft[7], kinds->mkg[7],
                     slot < NPLOT_ ? &s.cv.xplot[slot] : nullptr, {}});
        plot_texts(s, out, stem, 3, s.pt.nx.data(), s.pt.nat.data());
        // Left empty when no curve has a nonzero first column, and gp_peak_write then writes no
        // script.
        out.script = gp_g3_script(s, stem);
    });
}

}  // namespace korva
