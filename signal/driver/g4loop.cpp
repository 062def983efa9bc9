// korva's g4 peak loop: engine, signal files, curves and plot file per peak.
#include "signal/driver/g4loop.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/fmt.h"
#include "common/frame.h"
#include "signal/engines/g4/g4.h"
#include "signal/formats/kmesh.h"
#include "signal/driver/files_behind.h"
#include "signal/driver/peaks.h"
#include "signal/driver/precheck.h"
#include "signal/formats/sigfile.h"
#include "signal/formats/topdraw.h"
#include "signal/toolkit/point_pool.h"

namespace korva {

namespace {

// Permutation and signal type written into the header of each kind's file.
constexpr int kPerm[G4_NKIND] = {1, 1, 1, 1, 1, 2, 2, 3, 3, 4, 4, 4, 4, 4, 0, 0};
constexpr int kType[G4_NKIND] = {1, 4, 5, 2, 3, 1, 4, 1, 4, 1, 4, 5, 2, 3, 1, 3};

}  // namespace

void check_g4_phase_sets(const KorvaState& s) {
    const G4Peaks& g = s.g4;
    if (!g.will_compute()) return;
    for (int j = g.iig4; j <= g.ifg4; ++j)
        for (int p = 0; p < g.npr4[j - 1] && p < NPERM4_; ++p)
            for (int v : g.i4[j - 1][p])
                if (v < 1 || v > NPH_ || !s.t.present[v - 1])
                    error_stop(listed({" *** ERROR IN KORVA: PHASE-SHIFT SET", v, " OF G4 PEAK", j,
                                       " IS NOT IN THE PHASE SHIFTS FILE ***"}));
}

void g4_loop(KorvaState& s) {
    FilesBehind files;
    g4_loop(s, files);
    files.settle();
}

void g4_loop(KorvaState& s, FilesBehind& files) {
    G4Peaks& g = s.g4;
    if (!g.will_compute()) return;
    files.peaks(g.iig4, g.ifg4, [&](int j, PeakFiles& out) {
        const int i = j - 1;
        const std::string stars = " " + std::string(75, '*');
        print_line(stars);
        print_line(" CALCULATING SIGNALS ASSOCIATED WITH   PEAK NUMBER " + fmt_i(j, 3) +
                   " OF THE G4");
        print_line(stars);
        const int slot = s.cv.nplot < NPLOT_ ? s.cv.nplot : -1;
        if (slot >= 0) {
            s.cv.ng[slot] = 4;
            s.cv.npg[slot] = j;
            ++s.cv.nplot;
        }
        print_listed({"L0=", s.l0});
        print_listed({"LM=", s.t.lmax});
        print_listed({"MM=", s.c.mm});

        KindFlags ngf4{};
        g4_engine_checked(s, j, ngf4);
        std::string counts;
        for (int k = 0; k < NX_; ++k) counts += listed({s.pt.mkx[k]});
        print_line(counts);

        const std::string stem = peak_stem(s.clu, 4, j, g.ng4);
        for (int k = 0; k < G4_NKIND; ++k) {
            if (!ngf4[k]) continue;
            SignalData d;
            d.n = 4;
            d.code = s.c.jc + 1;
            d.coords = g.r4[i];
            d.perm = kPerm[k];
            d.type = kType[k];
            d.ntop = 0;
            d.points = s.pt.mkx[k];
            d.deg = g.a4[i];
            d.na = 3;
            d.labels = s.pt.nat[k];
            d.dist = s.pt.rp[k];
            d.e = &s.t.e;
            d.k = &s.rsk;
            d.amp = &s.pt.a0[k];
            d.damp = &s.pt.a1[k];
            d.phi = &s.pt.psi0[k];
            d.dphi = &s.pt.psi1[k];
            out.add_signal(d, stem + s.lab4.lab[k]);
        }

        // The total gamma of the peak joins the summary; every kind is a curve
        // of the peak's plot (a kind without points is drawn as zeros).  The
        // curves' warnings keep their place after the signal files' messages.
        // A peak past the summary's room is still interpolated (its warning
        // and the running sum), into a curve that is not kept.
        std::array<int, NX_> order{};
        auto labels = std::make_unique<std::array<std::array<int, NAT_>, NX_>>();
        {
            const HeldLines hold(out.curve_lines);  // as path_curves holds them
            std::array<float, NPI_> unkept{};
            std::vector<CurveJob<KorvaCfg>> curves;
            curves.push_back({&s.pt.a0[14], &s.pt.psi0[14], s.pt.mkx[14],
                              slot >= 0 ? &s.cv.xplot[slot] : &unkept, {}});
            s.cv.nxplot = 0;
            for (int k = 0; k < G4_NKIND; ++k) {
                if (!ngf4[k]) continue;
                std::function<void()> warn;
                if (s.pt.mkx[k] == 0)
                    warn = [k] { print_listed({"WARNING! No calculated points for signal", k + 1}); };
                const int c = s.cv.nxplot++;
                curves.push_back({&s.pt.a0[k], &s.pt.psi0[k], s.pt.mkx[k], &s.cv.xxplot[c],
                                  std::move(warn)});
                order[c] = k + 1;
                (*labels)[c] = s.pt.nat[k];
            }
            interpchin_all(s.km, curves, s.xitot);
        }

        plot_texts(s, out, stem, 4, order.data(), labels->data());
    });
}

}  // namespace korva
