// TAMREL from end to end: the program binary on a deck, in a scratch
// directory; standard output and the files it writes are checked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "fit/tests/tamrel_deck.h"
#include "fit/tests/tamrel_support.h"

namespace {

using Outcome = korva_test::RunResult;

// Runs the program with `deck` on standard input in the current directory.
Outcome run_tamrel(const std::string& deck) { return fit_test::run_tamrel_without_gnuplot(deck); }

// Lines appear in this order (each searched after the previous one).
void expect_in_order(const std::string& text, const std::vector<std::string>& lines) {
    // An empty result means every line was found, each after the one before; otherwise the
    // returned text shows in the failure.
    EXPECT_EQ(korva_test::missing_in_order(text, lines), "") << "missing or out of order";
}

// The number that follows the first occurrence of `key`.
double number_after(const std::string& text, const std::string& key, size_t from = 0) {
    size_t p = text.find(key, from);
    // An absent key yields NaN, so any EXPECT_NEAR on it fails instead of matching a stray zero.
    if (p == std::string::npos) return NAN;
    // strtod skips the blanks between the key and the number.
    return std::strtod(text.c_str() + p + key.size(), nullptr);
}

// A runfit.par row: 1X,I7,1X,6(E10.5,1X),I7 (a field too narrow is asterisks).
bool runfit_row(const std::string& l) {
    // The fixed width is 1 + 7 + 1 + 6 * 11 + 7 = 82. Each of the six 10-character fields starts
    // at column 9 + 11 f and is followed by a blank at 19 + 11 f.
    if (l.size() != 1 + 7 + 1 + 6 * 11 + 7 || l[0] != ' ' || l[8] != ' ') return false;
    for (int f = 0; f < 6; ++f) {
        const std::string v = l.substr(9 + 11 * f, 10);
        if (l[19 + 11 * f] != ' ') return false;
        if (v == std::string(10, '*')) continue;
        // An E10.5 value reads as '.', five digits, 'E', a sign and two exponent digits; the digit
        // positions are checked just below.
        if (v[0] != '.' || v[6] != 'E' || (v[7] != '+' && v[7] != '-')) return false;
        for (int i : {1, 2, 3, 4, 5, 8, 9})
            if (!std::isdigit(static_cast<unsigned char>(v[i]))) return false;
    }
    // The call counter in columns 1..7 must be positive.
    return std::atoi(l.c_str() + 1) > 0;
}

// Tests existence only, not whether the file can be read.
bool exists(const char* name) { return ::access(name, F_OK) == 0; }

// The background-only deck with other minimiser commands.
std::string deck_with_commands(const std::string& commands) {
    fit_test::TamrelDeck d;
    d.commands = commands;
    return d.str();
}

class TamrelRun : public ::testing::Test {
protected:
    korva_test::ScratchDir dir;
};

TEST_F(TamrelRun, BackgroundOnlyFitWithMigradAndFreeze) {
    fit_test::write_synthetic_edge("synth.dat");
    // The freeze comes from CALL FCN 5 between the two MIGRAD runs; the output checks for "spline
    // fixed to optimal value" in between.
    Outcome r = run_tamrel(deck_with_commands("MIGRAD\nCALL FCN 5\nMIGRAD\nEXIT"));
    // On a non-zero status the whole output is printed, to show where the run stopped.
    ASSERT_EQ(r.status, 0) << r.out;
    expect_in_order(r.out, {
        "  ***       TAMREL PROGRAM : MS XAS ANALYSIS         ***",
        "           Version  12.2023 (Tolvessa source)        ",
        " MINUIT: FIRST CALL TO USER FUNCTION, WITH IFLAG=1",
        "  >>> CPU TIME used before the first call: ",
        "  ... creating new file ...",
        "  ... Operating mode for TAMREL:",
        "  ... Input number of edges NXAS",
        "  ... Data are assumed to be stored in a single file",
        "  ... XAS data file name?",
        " >>> XAS FILE name: synth.dat",
        " >>> FILE NAME: synth.dat",
        "  >>>          501   DATA ENERGY POINTS!",
        "  >>>          501   TOTAL DATA ENERGY POINTS!",
        "  ... Common name for output files:",
        "  >>> COMMON NAME OF OUTPUT FILES: syn\n\n",
        "  ... Lower and upper energy limits of the pre-edge",
        "  ... Upper energy limit for dABS/dE calculation and tolerance",
        "  >>> DERIVATIVE POINTS NPD=",
        "  >>> EDGE ENERGY =",
        "  >>> WHITE LINE  =",
        "  ... reduction of the number of energy points? \n (Yes,Si)\n",
        "  ... Spline fitting: Number of splines NSPL? Edge n.            1",
        "  >>> FITTING ENERGY LIMITS:    8990.0000000000000       -    9800.0000000000000     ",
        "  ... Special spline selections:  (A1)",
        "  >>> Limiting points :            1  -          501",
        "  ... How many additional discontinuities (KL-edge ecc.)?",
        "  >>> NUMBER OF FREE PARAMETERS (SPLINE) =           4",
        "  >>> TOTAL NUMBER OF FREE PARAMETERS (SPLINE) =           4",
        "  >>> - AUTOMATIC DETERMINATION OF BACKGROUND - <<<",
        "  >>> NFIT1=           3  NINFO=          10",
        "  >>>          406  <- FITTING ENERGY POINTS (TOTAL)",
        "  >>> FIT LIMITS FOR k-SCALE (1/Ang.): (edge n.           1 )",
        "  >>> TOTAL NUMBER OF vq PEAKS:           0",
        "  ... Calculation of norm. factor [S]i(alfa(Ei)**2)Wi",
        "  >>>   PRE-COMPUTING SPLINE COEFFICIENTS         <<<",
        " Jump:",
        "  >>> CPU TIME used for pre-analysis: ",
        "  >>> Opening file runfit.par",
        "  improved residual ",
        "  >>> CPU TIME (each step): ",
        "MIGRAD",
        "  spline fixed to optimal value",
        "MIGRAD",
        "  >>> CPU TIME used before last call: ",
    });
    // Edge energy of the synthetic step.
    EXPECT_NEAR(number_after(r.out, ">>> EDGE ENERGY ="), 8979.0, 1.0);

    // Warning file: the notes of what this build skips.
    ASSERT_TRUE(exists("tamrel.wrn"));
    const std::string wrn = korva_test::slurp("tamrel.wrn");
    // A warning file that noted the statistics pre-analysis as skipped would mean this build left
    // it out.
    EXPECT_EQ(wrn.find("statistics pre-analysis"), std::string::npos);
    // The statistics with the typed deviation: expected R and error definition.
    expect_in_order(r.out, {" N. of fitting points in file n.            1  =          406",
                            " **** Suspected glitch table ****"});
    // The '.' right after the arrow checks that an E10.5 value, which begins with a point,
    // follows.
    EXPECT_NE(r.out.find(" >>> R value to obtain only statistical error ->>>."), std::string::npos);
    EXPECT_NE(r.out.find(" >>> suggested ERROR DEF for    1 parameters  ->>>."), std::string::npos);
    // The final call after the freeze: no last spline fit, the parameter
    // file and the peak-parameter file (graphic level 3), no KIVRU input
    // (no g2 peak) and no edge-derivative plot (gnuplot only).
    EXPECT_NE(wrn.find(" *** WARNING: No final call for spline coefficients  <<<"), std::string::npos);
    ASSERT_TRUE(exists("syn.out"));
    const std::string par = korva_test::slurp("syn.out");
    // The parameter file must hold its header, fit summary and parameter values in this order,
    // including the typed deviation 1e-3 printed as .10000E-02.
    expect_in_order(par, {" DATE: ", " EDGE= ", " SLOPE=", " EWL=  ", " hwl=  ", " JUMP= ",
                          " Spline mode (default setting): NFIT1=", " Spline coefficients: ",
                          "  FILE: synth.dat", "  FIT:  406 points,  1 parameters,  0 g2,  0 g3,  0 g4 \n",
                          "  Energy range   8990.0  9800.0   weight ** 2.0\n", "             R value = ",
                          "  St. Dev. of exp. data (as typed in input) =.10000E-02\n",
                          "  Expected R value for given weight and St. Dev.=",
                          "  Suggested ERROR DEF (95%) for   1 free parameters  ->>>",
                          "      X( 1)=      8.9790000\n", "      X( 2)= "});
    EXPECT_TRUE(exists("vqsyn.out"));
    EXPECT_FALSE(exists("kvrsyn.in"));
    EXPECT_FALSE(exists("p1syn.top"));

    // runfit.par: header and one row per evaluation.
    ASSERT_TRUE(exists("runfit.par"));
    const std::string rf = korva_test::slurp("runfit.par");
    // The column header must match character for character.
    EXPECT_EQ(rf.substr(0, rf.find('\n')), "#  N. calls  -  Residual   1     2     1     1     1    tot. n. par. ");
    // A negative value fills its field with asterisks (the readers rely on the columns).
    int rows = 0;
    size_t p = rf.find('\n') + 1;
    while (p < rf.size()) {
        size_t e = rf.find('\n', p);
        std::string line = rf.substr(p, e - p);
        EXPECT_TRUE(runfit_row(line)) << line;
        // The last column is the total parameter count, 1 in this deck.
        EXPECT_EQ(line.back(), '1');
        ++rows;
        p = e + 1;
    }
    // More than ten rows shows that the evaluations were logged one row each, not only once.
    EXPECT_GT(rows, 10);
    // Running EXAFS file of edge 1.
    EXPECT_TRUE(exists("1.exa"));
}

namespace {
double last_fcn(const std::string& out) {
    // Reads the value after the last "FCN=", that is, the final residual of the run.
    return number_after(out, "FCN=", out.rfind("FCN="));
}
}  // namespace

TEST_F(TamrelRun, SplineCoefficientsAsParametersReachTheLeastSquaresResidual) {
    fit_test::write_synthetic_edge("synth.dat");
    Outcome ref = run_tamrel(deck_with_commands("MIGRAD\nEXIT"));
    ASSERT_EQ(ref.status, 0) << ref.out;
    // Mode S: parameters 1..4 are the coefficients (jump first), E0 is 5.
    fit_test::TamrelDeck sd;
    // Four coefficient parameters with steps of 0.1, then E0 fixed with step 0.0.
    sd.params = " 1 'C1' 1.0 0.1\n 2 'C2' 0.0 0.1\n 3 'C3' 0.0 0.1\n 4 'C4' 0.0 0.1\n 5 'E0' 8.979 0.0";
    sd.spline_default = "N\n0 0";  // NFIT1 = NINFO = 0: the coefficients are parameters
    sd.e0 = "5";
    sd.commands = "MIGRAD\nMIGRAD\nEXIT";
    Outcome s = run_tamrel(sd.str());
    ASSERT_EQ(s.status, 0) << s.out;
    EXPECT_NE(s.out.find(" >>> SPLINE FUNCTIONS ARE DETERMINED AS MINUIT PARAMETERS!"), std::string::npos);
    EXPECT_NE(s.out.find(" >>> THE FIRST            4"), std::string::npos);
    EXPECT_EQ(s.out.find(" >>> SPLINE SETTING:"), std::string::npos);
    // Fitting the coefficients by MINUIT must reach the least-squares residual within 0.2%.
    const double r_lsq = last_fcn(ref.out), r_s = last_fcn(s.out);
    EXPECT_GT(r_lsq, 0);
    EXPECT_NEAR(r_s, r_lsq, 2e-3 * r_lsq);
}

TEST_F(TamrelRun, KevDataFileIsConvertedOnce) {
    fit_test::write_synthetic_edge("kev.dat", 0, true);
    fit_test::TamrelDeck d;
    d.data = {"kev.dat"};
    Outcome r = run_tamrel(d.str());
    ASSERT_EQ(r.status, 0) << r.out;
    size_t first = r.out.find("ENERGY is in keV!");
    ASSERT_NE(first, std::string::npos);
    // The keV message must appear once; a second conversion would rescale the energies again.
    EXPECT_EQ(r.out.find("ENERGY is in keV!", first + 1), std::string::npos);
    EXPECT_NE(r.out.find("  >>>          501   TOTAL DATA ENERGY POINTS!"), std::string::npos);
}

TEST_F(TamrelRun, MeasuredGermaniumEdge) {
    const std::string data = std::string(KORVA_DATA_DIR) + "/ge_kedge_measured.dat";
    fit_test::TamrelDeck d;
    d.title = "Ge K edge";
    d.params = " 1 'E0' 11.103 0.0\n 2 'DUMMY' 1.0 0.1";
    d.data = {data};
    d.common = "gem";
    d.preedge = "10850 11050\n11200 0.5";
    // Re-meshing changes the point count, which is why the edge is only checked within 10 eV and
    // the mesh messages by order.
    d.remesh = "Y\n0.05";                              // re-meshed at Delta k 0.05
    d.splines = "2\n-11130 12000 13000\n20\n3 3\nY";  // smoothed weight onset of 20 eV
    d.excluded = "1\n11500 11520";
    d.options = "1\nN\n3\n0.001\nY\nN\nN";
    d.commands = "MIGRAD\nEXIT";
    Outcome r = run_tamrel(d.str());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(number_after(r.out, ">>> EDGE ENERGY ="), 11103.0, 10.0);
    expect_in_order(r.out, {"  >>> NEW MESH: ENERGY POINTS EQUALLY SPACED IN K-SPACE",
                            "  >>> NEW K STEP: DK=", "  >>> NEW VALUE (", "  ... Smoothed weight onset, input Delta E(eV)",
                            "  >>>            1  * INTERVAL * ", "  >>> NUMBER OF PARAMETERS OF EACH SPLINE :",
                            "  >>>           3           2\n"});
}

struct BadDeck {
    const char* what;
    std::string deck;
    const char* message;
    bool copied;  // the message is copied into the warning file
};

TEST_F(TamrelRun, DecksItCannotHandleStopWithAMessage) {
    fit_test::write_synthetic_edge("synth.dat");
    const std::string p = " 1 'E0' 8.979 0.0\n 2 'DUMMY' 1.0 0.1\n";
    // Builds the default deck with one edit applied, so each case differs from a working deck in a
    // single card.
    auto with = [](auto edit) {
        fit_test::TamrelDeck d;
        edit(d);
        return d.str();
    };
    const BadDeck cases[] = {
        {"a g2 peak of unknown shape", with([](auto& d) { d.peaks = "1\nX\n1 2"; }),
         "g2 peak distribution must be G, E or C", true},
        {"a g3 peak of unknown shape", with([](auto& d) { d.peaks = "0\n1\nX"; }),
         " !!! ERROR! g3 peak distribution must be G or C: X", true},
        {"a g4 peak of a three-body shape", with([](auto& d) { d.peaks = "0\n0\n1\nQ"; }),
         " !!! ERROR! g4 peak distribution must be G or C: Q", true},
        {"missing data file", with([](auto& d) { d.data = {"nofile.dat"}; }), "cannot open data file nofile.dat", true},
        {"blank in the common string",
         "t\n" + p + "\n1\nsynth.dat\ns y\n", "NO BLANKS, COMMON NAME MUST BE OF", false},
        {"common string that would leave the directory", "t\n" + p + "\n1\nsynth.dat\n../\n",
         "COMMON NAME \"../\" REFUSED: ONLY LETTERS, DIGITS, _, + AND - (NOT - FIRST)", false},
        {"deck ends inside TAMREL's cards", "t\n" + p + "\n1\nsynth.dat\nsyn\n8800 8950\n", "unexpected end of input",
         true},
        {"too many edges", "t\n" + p + "\n6\n", "Maximum number: ", false},
        {"NFIT1 5 was eliminated", with([](auto& d) { d.spline_default = "N\n5 10"; }), "please modify your input file", false},
    };
    for (const BadDeck& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = run_tamrel(c.deck);
        // Status 1 for every case means the run stopped on the bad input instead of going on or
        // crashing.
        EXPECT_EQ(r.status, 1);
        // On a miss only the last 800 characters of output are shown, where the stop message would
        // be.
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out.substr(r.out.size() > 800 ? r.out.size() - 800 : 0);
        // The errors that the warning file keeps reach it too.
        if (c.copied) {
            ASSERT_TRUE(exists("tamrel.wrn"));
            const std::string wrn = korva_test::slurp("tamrel.wrn");
            EXPECT_NE(wrn.find(c.message), std::string::npos) << wrn;
        }
    }
}

}  // namespace
