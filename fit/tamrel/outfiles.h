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

class OutFiles {
public:
    static constexpr int NPFT = 300;   // R steps of the transforms
    static constexpr int NRT = NPFT + 1;

    // 6.106 .. 6.109 and the added-discontinuity page, in the order of the
    // final call before the peak-parameter files.
    void before_peaks(St& st, const FinalCall& fc);
    // The EXAFS-signal and Fourier-transform gnuplot files that end the
    // final call.
    void after_peaks(St& st, const FinalCall& fc);

    // The steps one by one (tests drive them).
    void ft_exafs(St& st, const FinalCall& fc);        // pf, fou, exa, pe
    void signal_plots(St& st, const FinalCall& fc);    // pt, fg, px
    void preanalysis(St& st, const FinalCall& fc);     // mf, pa (data-file, zoom, background pages)
    void absorption_gnu(St& st, const FinalCall& fc);  // abs/der files, pab scripts, live windows
    void added_edges(St& st, const FinalCall& fc);     // added-discontinuity page of pa
    void exafs_gnu(St& st, const FinalCall& fc);       // mt/mx files, pt/px scripts, live windows
    void ft_gnu(St& st, const FinalCall& fc);          // fg/fx files and scripts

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

    // TopDrawer files, open from their first use to the end of the deck.
    korva::OutFile pf, pe, pt, fgt, px, mfp, pa;

private:
    static size_t idx(int i, int m, int e, int nm) {
        return static_cast<size_t>(i - 1) + NRT * (static_cast<size_t>(m - 1) + nm * static_cast<size_t>(e - 1));
    }
    void ensure_tables();
    // Opens a TopDrawer file at its first use (open rule), or starts a new
    // plot in it when it is already open.
    void top_open(korva::OutFile& f, const std::string& name);
    void straight_line(St& st, int k);
    fit::FouKept fouk_;
    float ymx0_ = 0.01f;
    std::string font_;
    int nfont_ = 0;
};

// Names of the final call: prefix + common string + extension; per-edge
// data files take the edge number in place of the stem's last letter
// (2 to 9 edges) or after its first letter (10 to 99).
std::string edge_name(const std::string& stem3, const std::string& comnam, int k, int n,
                      const std::string& ext);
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

// The Fourier-transform and EXAFS files of the edition with constraint
// formulas (its plot file pf<c>.dat stays open for the run, in rf).
template <class E>
void vk_fourier_files(FitDriver<E>& t, ReportFiles& rf, const FinalCall& fc);

}  // namespace korva::tamrel
