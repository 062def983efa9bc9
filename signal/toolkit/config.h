// Build configurations of the two-body signal machinery.  The same engine,
// propagator, file readers and writers serve two programs that differ only
// in table sizes, a few constants and how talkative the engine is:
//   KorvaCfg - the signal-calculation program (all peak kinds);
//   DunevCfg - the g(r)-averaged two-body program.
// Each routine that depends on one of these is a template on the
// configuration; both programs pick theirs at compile time.
#pragma once

#include "common/constants.h"

namespace korva {

struct KorvaCfg {
    static constexpr const char* program = "KORVA";
    // table sizes
    static constexpr int NE = 180;      // energy points
    static constexpr int LM = 35;       // highest l of the t-matrix table
    static constexpr int NPH = 12;      // phase-shift sets
    static constexpr int NCP = 35;      // change points per set
    static constexpr int NPI = 600;     // output k mesh points
    // axial propagator cache: l range, capacity per projection
    static constexpr int P0_LMAX = 36;
    static constexpr int P0_NIND = 20000;
    static constexpr bool hankel_double = true;  // Hankel polynomial summed in double
    static constexpr int PRORCT_M = 37;          // size of prorct's work vector
    // two-body engine: prints its l-limit, timing and table; treats l-limits
    // above 24 by the single-scattering term
    static constexpr bool engine_report = true;
    static constexpr bool ss_cut = true;
    // physical constants of the k scale
    static constexpr float ryd = constants::kRydbergEvCodataF;         // eV per Rydberg
    static constexpr float ev_to_k2 = constants::kTwoMOverHbar2ShortF; // inverse Angstrom squared per eV
    static constexpr float bohr = constants::kBohrAngstrom7F;          // Angstrom per Bohr
    // phase-shift reader messages and report layout
    static constexpr const char* phase_comment = "COMMENT LINE FOUND IN PHASESHIFTS FILE";
    static constexpr const char* sigma_comment = "COMMENT LINE FOUND IN SIGMA0 FILE";
    static constexpr int cp_width = 4;          // width of a change-point number
    static constexpr int cp_per_line = 25;      // change points per report line
    static constexpr bool offset_reset = true;  // k mesh: negative E + offset resets the offset
    // output k mesh prompts
    static constexpr const char* kmesh_prompt = " input K_MIN K_MAX, DK for output plots A**-1";
    static constexpr const char* offset_prompt = " Energy offset (Ry) to calculate the k scale";
    // the k column of the gnuplot data files (Fw.d): an offset whose k scale
    // it cannot hold is refused at its card (0: no such column)
    static constexpr int k_column_w = 8;
    static constexpr int k_column_d = 4;
    // curve plot header variant
    static constexpr bool plot_font = true;
    // curve plot: how far the first curve is lowered from the page offset
    static constexpr float first_curve_drop = 0.3f;
    // the line of the axial propagator cache
    static constexpr const char* prop0_coeff_line =
        "(1X,'>>>>  ',I6,' COEFF.    COMPUTED   ','Lmax =',I4     ,'  ','M0 =',I4,2X,'      <<<<')";
};

struct DunevCfg {
    static constexpr const char* program = "DUNEV";
    static constexpr int NE = 140;
    static constexpr int LM = 24;
    static constexpr int NPH = 12;
    static constexpr int NCP = 24;
    static constexpr int NPI = 300;
    static constexpr int P0_LMAX = 24;
    static constexpr int P0_NIND = 5000;
    static constexpr bool hankel_double = false;  // Hankel polynomial inline, single precision
    static constexpr int PRORCT_M = 25;
    static constexpr bool engine_report = false;  // silent engine
    static constexpr bool ss_cut = false;         // every point to all orders
    static constexpr float ryd = constants::kRydbergEvShortF;
    static constexpr float ev_to_k2 = constants::kTwoMOverHbar2ShortF;
    static constexpr float bohr = constants::kBohrAngstromShortF;
    static constexpr const char* phase_comment = "HA TROVATO RIGA DI COMMENTO IN FILE FASI";
    static constexpr const char* sigma_comment = "HA TROVATO RIGA DI COMMENTO IN SIGMA0";
    static constexpr int cp_width = 5;
    static constexpr int cp_per_line = 20;
    static constexpr bool offset_reset = false;   // negative E + offset is an error
    static constexpr const char* kmesh_prompt = " DAI KMIN K MAX, DK SPETTRO INTERPOLATO";
    static constexpr const char* offset_prompt = " DISTANZA E0 TEORICO DA SOGLIA SPERIMENTALE";
    static constexpr int k_column_w = 0;  // its files write k free-format
    static constexpr int k_column_d = 0;
    static constexpr bool plot_font = false;
    static constexpr float first_curve_drop = 0.25f;
    static constexpr const char* prop0_coeff_line =
        "(1X,' >>>>  ',I6,' COEFF.    COMPUTED   ','Lmax =',I4    ,'  ','M0 =',I4,2X,'      <<<<')";
};

// DunevCfg with korva's double-precision Hankel polynomial: a check-only
// configuration that isolates the one arithmetic difference between the two
// programs' engines (the tests compare it with both).
struct DunevCheckCfg : DunevCfg {
    static constexpr bool hankel_double = true;
};

}  // namespace korva
