// The fit state: every program-wide data block of the fitting program as one
// struct, gathered in one object that is allocated once per run.
//
// Block and member names follow the fitting program's documentation: `energy`,
// `data`, `exafs`, `piuedge`, `poin`, `state`, `edge`, `deriva`, `anor`,
// `apes`, `glitch`, `spline`, `jump`, `splen`, `teor`, the signal table
// (`derfi`, `escale`, `amfas`, `amfad`, `adeg`, `sig`, `graphi`), `interp`,
// `pinterp`, `chin`, `res`, the peak table (`ggg`, `fit`, `nongau`, `npath`,
// `para`), `coord`, `constra`, `cryst`, `e0`, `s02`, `clm`, the added
// discontinuities (`edge21`..`edge23`) and the statistics set-up (`statis`,
// `stati2`, `stati3`, `statif`, `af2`, `ch1`).  `setup` holds the deck values
// that several routines and the final call read (columns, common string,
// pre-analysis results, weights and ranges).
//
// Index conventions: every array is 1-based; per-point arrays hold
// Ed::NPMAX points, of which 1..energy.NP are in use; edges are 1..5.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "fit/fitmodel/arrays.h"
#include "common/cards.h"
#include "fit/fitmodel/datafile.h"
#include "fit/fitmodel/edition.h"
#include "common/frame.h"

namespace korva::fit {

template <class Ed>
struct FitState {
    using real = typename Ed::real;
    static constexpr int NPM = Ed::NPMAX;

    // ---------------------------------------------------------------- data mesh
    struct Energy {
        Arr1<real> E{NPM};           // energy of each point, eV
        Arr2<real> K{NPM, 5};        // k relative to edge e, 1/Angstrom (0 at and below the edge)
        int NP = 0;                  // points in use
        F1<int, 5> npf;              // mesh points of data file f (the points it holds, until a re-mesh)
    } energy;
    struct Data {
        Arr1<real> A{NPM};           // measured absorption
        Arr2<real> P{NPM, 5};        // absorption less the pre-edge line of edge e
    } data;
    struct Exafs {
        Arr1<real> X{NPM};           // experimental EXAFS (running and final files)
        Arr1<real> Xcle{NPM};        // the same without the lower edges' signals
        Arr1<real> res{NPM};         // X - chi
        Arr1<real> cleres{NPM};      // Xcle - chi
        char remesh = ' ';           // re-mesh answer ('S'/'Y' asked, 'N' refused)
    } exafs;
    struct Piuedge {
        int nfile = 0;
        int nxas = 0;
        F1<int, 5> nedges;           // edges assigned to data file f
        // The data files of the deck block in order, each as its reader
        // returned it; their points are placed in the data mesh.
        std::vector<DataFile<real>> files;
        // The reported name of data file f, or "" for a file not read.
        const std::string& name(int f) const {
            static const std::string none;
            return f >= 1 && f <= static_cast<int>(files.size()) ? files[static_cast<std::size_t>(f - 1)].name() : none;
        }
    } piuedge;
    struct Poin {
        F1<int, 5> first, last;      // fitting range of edge e
    } poin;

    // ------------------------------------------------------- edge pre-analysis
    struct State {
        F1<real, 5> ee1, ee2;        // pre-edge limits, eV
    } state;
    struct Edge {
        F1<real, 5> ee;              // edge energy, eV
        F1<real, 5> slope, icpt;     // pre-edge line
    } edge;
    struct Deriva {
        F1<int, 5> npd;
        Arr2<real> EM{NPM, 5};       // midpoint energies
        Arr2<real> D{NPM, 5};        // dABS/dE
        F1<int, 5> nowl;             // 1 when the edge energy was typed
    } deriva;
    struct Anor {
        Arr2<real> N{NPM, 5};        // normalisation factor per point and edge
    } anor;
    struct Apes {
        Arr1<double> w{NPM};         // fitting weight
    } apes;
    struct Glitch {
        Arr1<int> flag{NPM};
    } glitch;

    // ------------------------------------------------------- background spline
    struct Spline {
        int total = 0;               // coefficients over all edges
        F1<int, 5> npar;             // coefficients of edge e
        F1<int, 5> nspl;             // pieces of edge e
        F2<real, 15, 5> bp;          // breakpoints
        F2<int, 15, 5> n;            // coefficient count of piece p (typed degree until converted)
        char letter = ' ';           // special letter, one for the run
    } spline;
    struct Jump {
        F1<real, 5> J;
    } jump;
    struct Splen {
        Arr3<double> t{NPM, NSPC, 5};  // spline basis table
        bool rebuild = true;           // next splifit computes the table
        int calls = 0;                 // splifit calls since the last listing
    } splen;

    // ------------------------------------------------------------ theory arrays
    struct Teor {
        // 1 background; 1+e signal sum of edge e; 6+e added discontinuities of edge e; 12 total.
        Arr2<real> t{NPM, 12};
    } teor;

    // ------------------------------------------------------------ signal table
    struct Derfi { std::string name[NX_]; } derfi;
    struct Escale {
        F1<int, NX_> npts;           // grid points kept
        F1<int, NX_> first;          // first useful point
        F2<real, NGRID, NX_> k;      // atomic units
        F2<real, NGRID, NX_> e;      // eV relative to the edge
        F1<int, 5> maxpts;           // largest point count among the signals of edge e
        F1<int, NX_> edge;           // edge of signal n
    } escale;
    struct Amfas { F3<real, NGRID, NX_, 2> t; } amfas;     // 1 amplitude, 2 phase
    struct Amfad { F3<real, NGRID, NX_, 12> t; } amfad;    // derivative columns
    struct Adeg { F1<real, NX_> deg, plen; } adeg;
    struct Sig {
        F3<real, NG_, 6, 6> cov;     // covariance matrix per peak
        F2<real, NG_, 6> coord;      // model coordinates per peak (Bohr, degrees)
        F2<real, NX_, 6> fcoord;     // file coordinates per signal
        int ctype = 0;               // 0 none, 1 Cartesian, 2 angular
        int lastcode = 0;
    } sig;
    struct Graphi {
        F1<int, NX_> perm, stype, ntop;
        F1<int, NG_> flag;
    } graphi;
    struct Interp {
        int NLAG = 4;
        F1<int, NX_> lastpt;
    } interp;
    struct Pinterp { Arr2<int> start{NPM, NX_}; } pinterp;
    struct Chin {
        Arr2<real> sig{NPM, NX_};         // EXAFS of signal n per point
        F2<real, NGRID, NX_> mfp;         // mean free path per grid point, Bohr
        Arr3<real> peak{NPM, NG_, 5};     // contribution of peak p to edge e
    } chin;
    struct Res {
        F1<int, 5> par;                   // resolution parameter numbers
        F2<real, NGRID, NX_> term;
    } res;

    // --------------------------------------------------- peaks and parameters
    struct Ggg {
        int ng2 = 0, ng3 = 0, ng4 = 0;
        F1<int, NG_> order;
        int npeaks = 0;
        int nsignals = 0;
        F1<int, NX_> natoms;
    } ggg;
    struct Fit { F2<int, NG_, 27> par; } fit;
    struct Nongau {
        F2<real, NG_, 12> val;
        F2<int, NG_, 12> par;
        F1<char, NG_> letter;
    } nongau;
    struct Npath { F1<int, NG_> n; } npath;
    struct Para {
        F1<int, NX_> cn;             // coordination-number entry of signal n
        F1<double, NX_> A;           // factor A
    } para;
    struct Coord {
        int ncn = 0;
        F1<int, NCN_MAX> par;
        F1<real, NCN_MAX> CN;
        F1<int, NCN_MAX> code;
        F1<char, NCN_MAX> letter;
    } coord;
    struct Constra { F1<int, 24> par; } constra;
    struct Cryst {
        int cellpar = -100;
        int flag = 0;
        F2<real, NG_, 6> S;          // shell values
        std::string type;            // cell type typed on the deck
        F1<int, NG_> npeacry;        // peak number in the peak list
    } cryst;
    struct E0 {
        F1<real, 5> theo, window, init;
        F1<int, 5> par;
    } e0;
    struct S02 { F1<int, 5> par; } s02;
    struct Clm {
        F2<real, 4, 10> v;
        int fitflag = 0;
        F2<int, 4, 10> par;
    } clm;
    struct Edge21 {
        int ned = 0;
        F1<char, NED_> type;
    } edge21;
    struct Edge22 { F2<real, NED_, 3> v; } edge22;     // energy, jump, width
    struct Edge23 { F2<int, NED_, 6> par; } edge23;    // energy, width, jump, extras

    // ------------------------------------------------------------- statistics
    struct Statis {
        int N = 0;                   // fitting points
        real pes = 0;
        F1<real, 5> kmax;
        real expR = 0;
        real errdef = 0;
    } statis;
    struct Stati2 {
        F1<int, 5> ffirst, flast;    // points of file f
        F1<int, 5> efirst, elast;    // edge region of edge e
        F1<real, 5> estart;          // error start energy
    } stati2;
    struct Stati3 {
        double meanvar = 0;
        F1<real, 5> weight, sdev;
        F1<int, 5> npint;
    } stati3;
    struct Statif { char ans[5] = {' ', ' ', ' ', ' ', ' '}; } statif;
    struct Af2 { double norm = 0, unweighted = 0; } af2;
    struct Ch1 { char fourier = ' '; } ch1;

    // -------------------------------------------------- deck values kept for all
    struct Setup {
        int nce = 1, nca = 2;        // columns of the data files
        std::string comnam;          // common string
        F1<real, 5> ewl, slp, wl;    // white line, slope, white-line height per edge
        double wdelta = 0;           // smoothed weight onset, eV
        F1<real, 5> gat;             // arctangent HWHM per edge (letter A)
        int ninte = 0;
        F1<real, NINTE_MAX> elo, ehi;  // excluded intervals
        real rmax = 0;               // Delta k of the frequency to remove
        double dk = 0;               // re-mesh Delta-k
        F1<real, 5> ak1;             // lower k limit per edge (upper: statis.kmax)
        F1<int, 5> npoe, npof;       // fitting points per edge, per file
        double anpo = 0;             // fitting points, as a double
        F1<int, 5> edge_file;        // data file of edge e (edges numbered file after file)
        // Fourier window and k weight of the final plots; graphic output.
        real akk1 = 0, akk2 = 0, esp = 0;
        int iout = 0;                // graphic level
        char flag_gra = 'T';         // T TopDrawer, G gnuplot, A both
        char ifst1 = ' ';            // statistical-info answer
        real enmin = 0;              // start of the error evaluation above the edge
        // Pair table of the Delta-k correction.
        Arr1<int> nfil{NPM};
        Arr1<double> qpeso{NPM};
        F1<int, 5> mmpq;
        Arr1<real> r{NPM};           // last residual per point (Delta-k correction)
    } setup;

    // ---------------------------------------------------------------- I/O
    korva::CardReader* in = &korva::cards();  // deck cards
    // tamrel.wrn: named at the start of a deck call (the open rule's message
    // in its place) and created once every name of the deck has passed its
    // check, so a run refused for a clash of names leaves no file; its lines
    // are held until then.
    korva::OutFile wrn;
    std::vector<std::string> wrn_held;
    bool wrn_holding = false;

    void warn_line(std::string_view text) {
        if (wrn_holding)
            wrn_held.emplace_back(text);
        else if (wrn.is_open())
            wrn.line(text);
    }
    // Writes the held lines into the warning file (when it is open) and
    // holds no more.
    void release_warnings() {
        wrn_holding = false;
        for (const std::string& l : wrn_held)
            if (wrn.is_open()) wrn.line(l);
        wrn_held.clear();
    }
    // Creates the warning file named at the start of the deck call and
    // writes the lines held for it.
    void open_warning_file() {
        if (!wrn_holding) return;
        wrn = korva::open_silent("tamrel.wrn");
        release_warnings();
    }
};

// One state object per run: 90 MB in the double edition, so always on the heap.
template <class Ed>
std::unique_ptr<FitState<Ed>> make_state() {
    return std::make_unique<FitState<Ed>>();
}

}  // namespace korva::fit
