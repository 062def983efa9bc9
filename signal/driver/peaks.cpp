// The g2 peak loop, what every peak loop shares, and the end of the run.
#include "signal/driver/peaks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <vector>

#include "common/fmt.h"
#include "common/frame.h"
#include "signal/engines/g2.h"
#include "signal/engines/engine_state.h"
#include "signal/driver/gnuplot.h"
#include "signal/driver/precheck.h"
#include "signal/formats/kmesh.h"
#include "signal/formats/sigfile.h"
#include "signal/formats/topdraw.h"
#include "signal/toolkit/point_pool.h"

namespace korva {

namespace {

// Prints the peak's banner: a line of 75 stars, the peak number right-aligned in three columns
// with the family name, then the stars again.
void peak_header(int j, const char* family) {
    const std::string stars = " " + std::string(75, '*');
    print_line(stars);
    print_line(" CALCULATING SIGNALS ASSOCIATED WITH      PEAK NUMBER " + fmt_i(j, 3) +
               " OF THE " + family);
    print_line(stars);
}

}  // namespace

// The peak number is zero-padded to the digit count of the family's peak count, so every stem of a
// family has the same length; e.g. count 12, j 3: log10(12) truncates to 1, width 2, giving clu +
// "G2" + "03". A count of zero or less is taken as 1, width 1.
std::string peak_stem(const std::string& clu, int family, int j, int count) {
    const int width = static_cast<int>(std::log10(static_cast<double>(std::max(count, 1)))) + 1;
    char num[16];
    std::snprintf(num, sizeof num, "%0*d", width, j);
    return clu + "G" + std::to_string(family) + num;
}

void print_path_list(const PathTable& pt) {
    for (int k = 0; k < pt.npt; ++k) {
        const int nx = pt.nx[k];
        // Below ten the order is written with I1 after "X"; from ten on, with I2 and one space
        // fewer, so the later columns stay aligned.
        if (nx < 10)
            print("(' PATH  X',I1,'      DEG. ',F6.2,'      RP =',F9.4)",
                  {nx, pt.adg[k], pt.rp[k]});
        else
            print("(' PATH X',I2,'      DEG. ',F6.2,'      RP =',F9.4)", {nx, pt.adg[k], pt.rp[k]});
        std::string atoms = std::string(10, ' ') + " --->  ATOMS";
        // A path of order nx lists nx + 1 atoms, clamped to 0..NAT_ so the row of nat is never
        // read past its end.
        for (int a = 0; a < std::clamp(nx + 1, 0, NAT_); ++a)
            atoms += "  " + fmt_i(pt.nat[k][a], 3);
        print_line(atoms);
    }
}

// The summary curve, when it has a source, goes first; then each path takes the next xxplot row.
// nxplot restarts at zero, so it counts only this peak's curves. Every curve is then interpolated
// onto the k mesh together with xitot.
void path_curves(KorvaState& s, PeakFiles& out, CurveJob<KorvaCfg> summary) {
    // Held, not just captured: the curves' lines on the pool go where the
    // thread's held lines go, which is the previous peak's hold while its
    // files are written.
    const HeldLines hold(out.curve_lines);
    std::vector<CurveJob<KorvaCfg>> curves;
    if (summary.xin) curves.push_back(std::move(summary));
    s.cv.nxplot = 0;
    for (int k = 0; k < s.pt.npt; ++k)
        curves.push_back({&s.pt.a0[k], &s.pt.psi0[k], s.pt.mkx[k], &s.cv.xxplot[s.cv.nxplot++], {}});
    interpchin_all(s.km, curves, s.xitot);
}

void plot_texts(KorvaState& s, PeakFiles& out, const std::string& stem, int kind,
                const int* order, const std::array<int, NAT_>* labels) {
    // The plot file a piece per curve, the data file in pieces of the mesh:
    // the big texts would otherwise hold up the rest.
    out.plo = stem + ".PLO";
    // nxplot is the count path_curves left, so path_curves must run before this.
    out.ncurves = s.cv.nxplot;
    // The pieces read the name when they run: it lives until then.
    const std::string plo_name = plot_file_name(out.plo);
    std::tie(out.plot_from, out.plot_to) = out.add_pieces(totplot_pieces<KorvaCfg>(
        plo_name, s.cv.nxplot, kind, s.km.npi(), s.km.aki(), s.cv.xxplot.data(), order, labels,
        s.lab4));
    // Only kinds 2 and 3 get a gnuplot data file in pieces; the stem is kept for its script.
    if (kind == 2 || kind == 3) {
        std::tie(out.data_from, out.data_to) =
            out.add_pieces(gp_data_pieces(s, kind, kDataPieces));
        out.gnuplot = true;
        out.stem = stem;
    }
    // Every job queued so far, signal files included, is formatted here into texts.
    format_texts(out.jobs, out.texts);
}

// Runs the loop with a FilesBehind of its own; its settle call below waits for the writing.
void g2_loop(KorvaState& s) {
    FilesBehind files;
    g2_loop(s, files);
}

void g2_loop(KorvaState& s, FilesBehind& files) {
    G2Peaks& g = s.g2;
    if (g.ng2 <= 0) return;
    // A peak beyond rcut only prints a line: it gets no summary slot, no engine call and no files.
    files.peaks(g.iig2, g.ifg2, [&](int j, PeakFiles& out) {
        const int i = j - 1;
        const float R = g.r2[i];
        if (R > s.c.rcut) {
            print_listed({" *** PEAK NUMBER ", j, "   OF THE G2 IS BEYOND RCUT"});
            return;
        }
        peak_header(j, "G2");
        // The slot is taken before the engine call, recording family 2 and the peak number; its
        // xplot row is filled by path_curves below.
        const int slot = s.cv.nplot;
        s.cv.ng[slot] = 2;
        s.cv.npg[slot] = j;
        ++s.cv.nplot;

        g2_engine_checked(s, j);
        print_path_list(s.pt);

        const std::string stem = peak_stem(s.clu, 2, j, g.ng2);
        SignalData d;
        d.n = 2;
        // With jc always 1, the code written is 2.
        d.code = s.c.jc + 1;
        d.coords = {R, 0, 0, 0, 0, 0};
        d.perm = 0;
        d.type = 1;
        d.ntop = 0;
        d.points = s.g2t.mk2;
        d.deg = g.a2[i];
        d.na = 2;
        d.labels = {};
        d.labels[0] = g.n2[i][0];
        d.labels[1] = g.n2[i][1];
        d.dist = R;
        d.e = &s.t.e;
        d.k = &s.rsk;
        d.amp = &s.g2t.at;
        d.damp = &s.g2t.at1;
        d.phi = &s.g2t.ft;
        d.dphi = &s.g2t.ft1;
        out.add_signal(d, stem);
        // Each path's file is named by the stem, "X" and the path order, e.g. order 4 gives stem +
        // "X4".
        for (int k = 0; k < s.pt.npt; ++k)
            out.add_signal(path_signal(d, s.pt, k, 1), stem + "X" + std::to_string(s.pt.nx[k]));

        path_curves(s, out, {&s.g2t.at, &s.g2t.ft, s.g2t.mk2, &s.cv.xplot[slot], {}});
        plot_texts(s, out, stem, 2, s.pt.nx.data(), s.pt.nat.data());
        // The peak's lines join the loop's script.
        gp_g2_peak(s, stem);
    });
    // The loop's script is written after every peak's files.
    files.settle();
    // Runs only after settle, once every peak's gnuplot lines have joined the script.
    gp_g2_finish(s);
}

void summary_files(KorvaState& s) {
    std::array<std::array<int, NAT_>, NPLOT_> labels{};
    // Each summary curve is labelled by its peak number alone; the family comes from ng.
    for (int c = 0; c < s.cv.nplot; ++c) labels[c][0] = s.cv.npg[c];
    totplot(s.clu + "VQ.PLO", s.cv.nplot, 0, s.km.npi(), s.km.aki(), s.cv.xplot.data(),
            s.cv.ng.data(), labels.data(), s.lab4);
    gp_summary_files(s);
}

void end_of_run(KorvaState& s) { gp_summary_display(s); }

// Checks every name a selected peak could write, not only the ones it will write: for g2, every
// even path order up to 2 * G2_MAXPATH.
void refuse_inputs_as_outputs(const KorvaState& s) {
    auto both = [](const std::string& name) {
        check_output(name + ".DER");
        check_output(name + ".der");
    };
    const std::string& clu = s.clu;
    for (const char* end : {"VQ.PLO", "VQ.dat", "VQ.gnu"}) check_output(clu + end);
    const G2Peaks& g2 = s.g2;
    // The g2 script name is checked only when some g2 peak is selected.
    if (g2.will_compute()) check_output(clu + "G2n.gnu");
    for (int j = g2.iig2; g2.ng2 > 0 && j <= g2.ifg2; ++j) {
        const std::string stem = peak_stem(clu, 2, j, g2.ng2);
        both(stem);
        for (const char* end : {".PLO", ".dat"}) check_output(stem + end);
        for (int n = 1; n <= G2_MAXPATH; ++n) both(stem + "X" + std::to_string(2 * n));
    }
    const G3Peaks& g3 = s.g3;
    for (int j = g3.iig3; g3.ng3 > 0 && j <= g3.ifg3; ++j) {
        const std::string stem = peak_stem(clu, 3, j, g3.ng3);
        for (const char* end : {".PLO", ".dat", ".gnu"}) check_output(stem + end);
        for (const char* kind : {"P1G", "P2G", "P2L", "P2E", "P3G", "P3L", "P3E", "TGA", "TET"})
            both(stem + kind);
        // Path files: permutation, order and a counter of at most NX_ paths.
        char buf[16];
        for (int perm = 1; perm <= 3; ++perm)
            for (int ord = 3; ord <= 6; ++ord)
                for (int n = 1; n <= NX_; ++n) {
                    // n % 100 keeps the counter to two digits; e.g. permutation 1, order 3, n 7
                    // gives "P1X307".
                    std::snprintf(buf, sizeof buf, "P%dX%d%02d", perm, ord, n % 100);
                    both(stem + buf);
                }
        for (int ord = 2; ord <= 2 * G2_MAXPATH; ++ord) both(stem + "LX" + std::to_string(ord));
    }
    const G4Peaks& g4 = s.g4;
    for (int j = g4.iig4; g4.ng4 > 0 && j <= g4.ifg4; ++j) {
        const std::string stem = peak_stem(clu, 4, j, g4.ng4);
        check_output(stem + ".PLO");
        // Each g4 kind label names one signal file, in both editions.
        for (const auto& kind : s.lab4.lab) both(stem + kind);
    }
}

}  // namespace korva
