// The plot and data files of TAMREL's final call: Fourier-transform and
// EXAFS files, total-signal and MS-signal plots, the mean-free-path and
// pre-analysis plots, the absorption, EXAFS-signal and Fourier-transform
// gnuplot files with their epslatex scripts, and the live gnuplot windows.
//
// One OutFiles object lives from a reading of the deck to the next.  The
// TopDrawer files are opened the first time something is written to them
// and stay open; a later final call starts its part of an open file with
// "NEW PLOT".  The gnuplot data files and scripts are rewritten at every
// final call.  Tables that one output step leaves for a later one (the
// transform moduli, the straight line of each edge, the file names the
// scripts plot, the curve spacings) are members here.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "common/fmt.h"
#include "fit/tamrel/driver.h"
#include "fit/fitmodel/fourier.h"
#include "fit/fitmodel/plotfiles.h"
#include "common/sys.h"

namespace korva::tamrel {

// What the final report hands to the output files.
struct FinalCall {
    int npar = 0;                 // free minimiser parameters
    const double* x = nullptr;    // parameter vector, x[j-1] is parameter j
    double R = 0;                 // corrected residual of the final report
    std::string date;             // ten-character date text
};

// Live gnuplot windows: gnuplot started from an argument vector with a pipe
// as its standard input (no shell, no named pipe in the working directory).
class LiveDisplay {
public:
    // Starts a window and returns its command stream, or nullptr when gnuplot
    // cannot be started (one warning line per run, then silence).
    std::FILE* open();
    // Hands the commands over: closes the pipe, then waits `pause` seconds
    // (one by default) so the window is up before the run goes on.
    void close();
    double pause = 1.0;
    bool wait_for_exit = false;   // tests: reap the child before returning
    std::vector<std::string> argv{"gnuplot", "-p"};
private:
    korva::PipeChild child_;
    bool warned_ = false;
};

// What the editions' final-call plot files differ in, kept in one place.
template <class E>
struct FinalTraits;
template <>
struct FinalTraits<fit::TamrelEd> {
    static constexpr const char* top_ext = ".top";   // TopDrawer files
    static constexpr double peak_rmax = 12.0;        // R range of the peak transforms
    static constexpr double sig_rmax = 12.0;         // and of the signal transforms
    static constexpr bool sig_nr_fixed = false;      // signal transforms on the npft R steps
    static constexpr int sig_nr = 0;
    static constexpr bool addedge_msg_names_file = false;
    // Page A of the pre-analysis: the pre-edge line and the edge marker
    // start at the data file's first point.
    static constexpr bool pa_from_mesh_start = false;
    // Glitch arrows of the magnified background pages.
    static const char* glitch_arrow(int /*itop*/) {
        return korva::checked_layout("(1x,' arrow from ',F12.5,F10.5,' data to ',F12.5,F10.5,   ' data SIZE=2 dash yellow')");
    }
    // The program has one TopDrawer variant, the colour one.
    static int variant(int /*itop*/) { return 4; }
};
template <>
struct FinalTraits<fit::VkEd> {
    static constexpr const char* top_ext = ".dat";
    static constexpr double peak_rmax = 8.0;
    static constexpr double sig_rmax = 8.0;
    static constexpr bool sig_nr_fixed = true;
    static constexpr int sig_nr = 200;
    static constexpr bool addedge_msg_names_file = true;
    // The pre-edge line starts at the first point of the whole mesh and the
    // edge marker at its first measured value.
    static constexpr bool pa_from_mesh_start = true;
    // No arrows from variant 4 on.
    static const char* glitch_arrow(int itop) {
        if (itop < 3) return korva::checked_layout("(1x,' arrow from ',F12.5,F10.5,' data to ',F12.5,F10.5, ' data SIZE 2 ')");
        if (itop == 3)
            return korva::checked_layout("(1x,' arrow from ',F12.5,F10.5,' data to ',F12.5,F10.5,   ' data SIZE=2 dash yellow')");
        return nullptr;
    }
    static int variant(int itop) { return itop; }
};

// TopDrawer variants: 1 and 2 take the other axis titles and labels (group
// A), above 1 the lines carry colours, above 0 intensities.
inline bool group_a(int itop) { return itop == 1 || itop == 2; }

template <class E>
class OutFilesT {
public:
    using State = fit::FitState<E>;
    static constexpr int NPFT = 300;   // R steps of the transforms
    static constexpr int NRT = NPFT + 1;

    // TopDrawer variant of the run (0 to 5; the double edition draws in 4).
    int itop = 4;

    // 6.106 .. 6.109 and the added-discontinuity page, in the order of the
    // final call before the peak-parameter files (double edition).
    void before_peaks(State& st, const FinalCall& fc);
    // The EXAFS-signal and Fourier-transform gnuplot files that end the
    // final call (double edition).
    void after_peaks(State& st, const FinalCall& fc);
    // Every plot file and table of the edition with constraint formulas, in
    // the order of its final call, before the peak files.
    void vk_final(State& st, const FinalCall& fc);

    // The steps one by one (tests drive them).
    void ft_exafs(State& st, const FinalCall& fc);        // pf, fou, exa, pe
    void signal_plots(State& st, const FinalCall& fc);    // pt, fg, px
    void preanalysis(State& st, const FinalCall& fc);     // mf, pa (data-file, zoom, background pages)
    void absorption_gnu(State& st, const FinalCall& fc);  // abs/der files, pab scripts, live windows
    void absorption_tables(State& st, const FinalCall& fc);  // abs/ab<f> tables, one per data file
    void added_edges(State& st, const FinalCall& fc);     // added-discontinuity page of pa
    void exafs_gnu(State& st, const FinalCall& fc);       // mt/mx files, pt/px scripts, live windows
    void ft_gnu(State& st, const FinalCall& fc);          // fg/fx files and scripts

    LiveDisplay live;

    // ------------------------------------------------------- kept tables
    int npft = 0;                        // R points of the last transforms (0: none yet)
    std::vector<double> rr;              // R of each point
    double ftmax[5] = {0, 0, 0, 0, 0};   // largest experimental modulus per edge
    // fg(i, m, e): m = 1..3 experimental, theoretical, residual; 3+j peak j.
    // fp(i, m, e): 1..3 the same; 3+q the q-th signal of edge e.
    std::vector<double> fg, fp;
    double& FG(int i, int m, int e) { return fg[idx(i, m, e, 28)]; }
    double& FP(int i, int m, int e) { return fp[idx(i, m, e, 63)]; }
    double alib[5] = {0, 0, 0, 0, 0}, blib[5] = {0, 0, 0, 0, 0};  // straight line per edge
    std::string filea[5], filed[5], filet[5], filex[5];
    int kmin[5] = {0, 0, 0, 0, 0}, kmax[5] = {0, 0, 0, 0, 0};
    double shift[5] = {0, 0, 0, 0, 0};
    int mf[5] = {0, 0, 0, 0, 0};
    double shiftft[5] = {0, 0, 0, 0, 0};
    int mft[5] = {0, 0, 0, 0, 0};
    double ymx_exafs = 0;                // largest k-weighted EXAFS of the last edge scaled
    float deo[5] = {0, 0, 0, 0, 0};      // curve spacing of the pt/px panels
    // Edge signal list: the signals of edge e in peak order.
    struct EdgeSignal { int s, type, natoms, perm, order, number; };
    std::vector<EdgeSignal> sigs[5];

    // TopDrawer files, open from their first use to the end of the run.
    korva::OutFile pf, pe, pt, fgt, px, mfp, pa;

    // Every final call names its files with the common string of its deck:
    // under the string the open TopDrawer files were opened with they go on
    // (after "NEW PLOT"), under a new one they are closed and the next
    // writes open files of the new name.
    void follow(const std::string& comnam);
    // Takes over the open TopDrawer files of the object of an earlier deck.
    void carry_files(OutFilesT& old);

private:
    static size_t idx(int i, int m, int e, int nm) {
        return static_cast<size_t>(i - 1) + NRT * (static_cast<size_t>(m - 1) + nm * static_cast<size_t>(e - 1));
    }
    void ensure_tables();
    // Opens a TopDrawer file at its first use (open rule), or starts a new
    // plot in it when it is already open.
    void top_open(korva::OutFile& f, const std::string& name);
    void straight_line(State& st, int k);
    // The named steps of signal_plots.
    void total_signals(State& st, const FinalCall& fc);      // pt
    fit::FouArgs<E> fg_args(State& st, double rmax, int nr, korva::Layout announce);
    void peak_transforms(State& st, const FinalCall& fc);    // fg: one transform per peak
    void signal_transforms(State& st, const FinalCall& fc);  // fg: one transform per signal
    void ms_signals(State& st, const FinalCall& fc);         // px
    // The named steps of preanalysis besides its pages of every file and edge.
    void mean_free_path(State& st);                                           // mf
    void magnified_background(State& st, int k, const std::string& name);  // pa: edge k less its line
    int variant() const { return FinalTraits<E>::variant(itop); }
    std::string comnam_;   // common string of the open TopDrawer files
    ParkedFiles<7> parked_;  // the TopDrawer files of the strings left earlier
    fit::FouKept fouk_;
    float ymx0_ = 0.01f;
    std::string font_;
    int nfont_ = 0;
};

using OutFiles = OutFilesT<fit::TamrelEd>;
using VkOutFiles = OutFilesT<fit::VkEd>;

// Members written for one edition only.
template <>
void OutFilesT<fit::TamrelEd>::before_peaks(State& st, const FinalCall& fc);
template <>
void OutFilesT<fit::TamrelEd>::after_peaks(State& st, const FinalCall& fc);
template <>
void OutFilesT<fit::VkEd>::vk_final(State& st, const FinalCall& fc);
template <>
void OutFilesT<fit::TamrelEd>::absorption_gnu(State& st, const FinalCall& fc);
template <>
void OutFilesT<fit::TamrelEd>::exafs_gnu(State& st, const FinalCall& fc);
template <>
void OutFilesT<fit::TamrelEd>::ft_gnu(State& st, const FinalCall& fc);
template <>
void OutFilesT<fit::VkEd>::absorption_tables(State& st, const FinalCall& fc);

// Names of the final call: prefix + common string + extension; per-edge
// data files take the edge number in place of the stem's last letter
// (2 to 9 edges) or after its first letter (10 to 99).
std::string edge_name(const std::string& stem3, const std::string& comnam, int k, int n,
                      const std::string& ext);
// Every file this deck may write (the statistics' files, the final call's
// and the running files), by name: checked before any work.
template <class E>
std::vector<std::string> output_names(const fit::FitState<E>& st) {
    const std::string& c = st.setup.comnam;
    const std::string top = FinalTraits<E>::top_ext;
    const int nxas = st.piuedge.nxas, nfile = st.piuedge.nfile;
    std::vector<std::string> v = {c + ".out", "vq" + c + ".out", "kvr" + c + ".in", "noi" + c + ".dat",
                                  "ps" + c + ".gnu", "runfit.par", kWarningFile};
    for (const char* stem : {"p1", "pf", "pe", "pt", "fg", "px", "mf", "pa", "ps"}) v.push_back(stem + c + top);
    for (const char* stem : {"pt", "px", "fg", "fx"}) v.push_back(stem + c + ".gnu");
    for (int k = 1; k <= nxas; ++k) {
        for (const char* stem : {"abs", "der", "mt", "mx", "fg", "fx"}) v.push_back(edge_name(stem, c, k, nxas, ".dat"));
        v.push_back(edge_name("pab", c, k, nxas, ".gnu"));
        for (const char* stem : {"fou", "exa"}) v.push_back(edge_name(stem, c, k, nxas, E::has_constraints ? ".gnu" : ".dat"));
        v.push_back(korva::format("(I1,A4)", {k, ".exa"}));
    }
    for (int f = 1; f <= nfile; ++f) v.push_back(edge_name("abs", c, f, nfile, ".gnu"));
    return v;
}

// Data file that holds edge k (the first whose cumulative edge count reaches
// k, else the last one), 1-based.
template <class S>
int file_of_edge(const S& st, int k) {
    int cum = 0;
    for (int f = 1; f <= st.piuedge.nfile; ++f) {
        cum += st.piuedge.nedges(f);
        if (cum >= k) return f;
    }
    return st.piuedge.nfile > 0 ? st.piuedge.nfile : 1;
}

// The Fourier transforms of the experimental, model and residual EXAFS of
// every edge (drawn into the open plot file pf when it is given), the
// Fourier tables when the deck asks for transforms, and the EXAFS tables;
// the tables only under graphic flag G or A.  keep(k, aaa, rr) receives the
// eight columns of edge k's Fourier table and the R grid.  Tables are named
// with ".gnu" in the edition with constraint formulas, ".dat" otherwise.
template <class E>
void ft_exafs_tables(fit::FitState<E>& st, const FinalCall& fc, korva::OutFile* pf, fit::FouKept& fouk,
                     int itop, int npft,
                     const std::function<void(int, const std::vector<std::vector<double>>&,
                                              const std::vector<double>&)>& keep);

}  // namespace korva::tamrel
