// The whole state of one korva run: calculation controls, peak records,
// the tables read from the phase-shift and cross-section files, the output
// k mesh, the per-peak engine results and the curve collections.  One object
// lives for the whole run (allocated once on the heap) and is passed by
// reference to every routine of the driver.
#pragma once
#include <array>
#include <complex>
#include <fstream>
#include <memory>
#include <string>
#include "common/constants.h"
#include "signal/engines/sig_limits.h"
#include "signal/engines/engine_inputs.h"
#include "signal/engines/engine_state.h"
#include "signal/formats/kmesh.h"
#include "signal/formats/tables.h"
#include "signal/formats/topdraw.h"

namespace korva {

// Deck limits (the dimension report prints the first five).
inline constexpr int NG2_ = 30;   // g2 peaks kept
inline constexpr int NG3_ = 20;   // g3 peaks kept
inline constexpr int NG4_ = 20;   // g4 peaks kept
inline constexpr int NPI_ = KorvaCfg::NPI;  // points of the output k mesh
inline constexpr int NPLOT_ = 70; // curves of the end-of-run summary
inline constexpr int NPERM3_ = 3; // photoabsorber permutations of a g3 peak
inline constexpr int NPERM4_ = 4; // photoabsorber permutations of a g4 peak
inline constexpr int NG3KIND_ = 9;   // signal kinds of a g3 peak

// Angstrom to Bohr: deck distances are divided by this.
inline constexpr float BOHR = constants::kBohrAngstrom7F;

// Calculation controls, filled from the deck.
struct Controls {
    int iw = 0;       // working mode 1..4
    int mx = 0;       // maximum multiple-scattering order
    float rcut = 0;   // distance cutoff, Bohr
    int ld = 0;       // derivative flag
    int jc = 1;       // coordinate type (always 1)
    int lin = 0;      // core-state angular momentum
    float tlm = 0;    // toll_lmax
    int mm = 0;       // Mmax
    float eps = 0;    // EPS
    int nep = 0;      // NEP
    float esp = 0;    // plot exponent (read, not used)
};

// The program-wide output level.
struct Out {
    int iout = 2;
};

struct G2Peaks {
    int ng2 = 0, iig2 = 0, ifg2 = 0;
    std::array<float, NG2_> r2{};                  // R, Bohr
    std::array<float, NG2_> a2{};                  // DEG
    std::array<std::array<int, 2>, NG2_> i2{};     // PHASE1, PHASE2
    std::array<std::array<int, 2>, NG2_> n2{};     // LABEL1, LABEL2
    // Whether the deck selects any peak of the family to compute.
    bool will_compute() const { return ng2 > 0 && iig2 <= ifg2; }
};

struct G3Peaks {
    int ng3 = 0, iig3 = 0, ifg3 = 0;
    std::array<std::array<float, 3>, NG3_> r3{};   // Q1, Q2 (Bohr), Q3 (deg)
    std::array<float, NG3_> a3{};                  // DEG
    std::array<int, NG3_> npr3{};                  // NPPH
    std::array<std::array<int, NPERM3_>, NG3_> mph3{};
    std::array<std::array<float, NPERM3_>, NG3_> a3d{};
    std::array<std::array<std::array<int, 3>, NPERM3_>, NG3_> i3{};
    std::array<std::array<std::array<int, 3>, NPERM3_>, NG3_> n3{};
    std::array<float, NG3_> ad2{};                 // two-body degeneration
    // Whether the deck selects any peak of the family to compute.
    bool will_compute() const { return ng3 > 0 && iig3 <= ifg3; }
};

struct G4Peaks {
    int ng4 = 0, iig4 = 0, ifg4 = 0;
    std::array<char, NG4_> tf{};                   // topology letter
    std::array<std::array<float, 6>, NG4_> r4{};   // X1 X2 Y2 X3 Y3 Z3
    std::array<float, NG4_> a4{};                  // DEG
    std::array<int, NG4_> npr4{};                  // NPR4
    std::array<std::array<int, NPERM4_>, NG4_> mph4{};
    std::array<std::array<float, NPERM4_>, NG4_> a4d{};
    std::array<std::array<std::array<int, 4>, NPERM4_>, NG4_> i4{};
    std::array<std::array<std::array<int, 4>, NPERM4_>, NG4_> n4{};
    // Whether the deck selects any peak of the family to compute.
    bool will_compute() const { return ng4 > 0 && iig4 <= ifg4; }
};


// Curves kept for the plot files.
struct Curves {
    int nplot = 0;                                       // summary curves
    std::array<std::array<float, NPI_>, NPLOT_> xplot{};
    std::array<int, NPLOT_> ng{};                        // peak order
    std::array<int, NPLOT_> npg{};                       // peak number
    int nxplot = 0;                                      // curves of this peak
    std::array<std::array<float, NPI_>, NX_> xxplot{};
};

// The g2 gnuplot script, built over the whole g2 loop and written after it.
struct GnuplotRun {
    bool g2_started = false;   // the first computed g2 peak has been seen
    std::string g2_script;     // head and labels so far
    std::string g2_plot;       // the plot command so far
    int g2_label = 1;          // running label number
    int g2_curve = 1;          // running curve number
    float g2_shift = 1.0f;     // curve offset of the g2 script
    bool g2_rows = false;      // a peak's data file holds a row its piece plots
};

// The last peak whose engine call the loops made (family 2, 3 or 4; 0:
// none yet), and whether that call stopped the run.
struct PeakReached {
    int family = 0;
    int j = 0;
    bool stopped = false;
};

struct KorvaState {
    Controls c;
    Out out;
    Lab4 lab4;
    std::string clu;                 // common string
    std::string phasefile, sigmafile;
    std::ifstream phase_in, sigma_in;  // open from the deck to the reader
    G2Peaks g2;
    G3Peaks g3;
    G4Peaks g4;
    Tables t;
    int l0 = 1;                      // lin + 1
    int jl = 1;                      // final-state factor column (1 or 2)
    std::array<cf, NER_> cfac{};
    std::array<float, NER_> rsk{};   // real parts of the wave numbers
    KMesh km;                        // the output k mesh, built once from the deck
    std::array<float, NPI_> xitot{}; // running sum of every curve interpolated onto it
    PathTable pt;                    // path table of the current peak
    G2Total g2t;                     // total of the current g2 peak
    Curves cv;
    GnuplotRun gp;
    SignalRunState run;              // the engines' caches and report sink
    PeakReached reached;
    // The lines of the engine call being checked (precheck.h), their room
    // kept from peak to peak: a peak's report runs to megabytes.
    std::string call_lines;

    // The run's mesh and controls as the engines read them.
    EnergyMesh mesh() const { return EnergyMesh{t.mke, l0, t.lmax, t.sqk, cfac, t.til, &t.tmod}; }
    EngineControls controls() const {
        EngineControls e;
        e.tlm = c.tlm;
        e.eps = c.eps;
        e.iw = c.iw;
        e.mm = c.mm;
        e.ld = c.ld;
        e.iout = out.iout;
        return e;
    }
};

}  // namespace korva
