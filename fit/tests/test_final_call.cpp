// TAMREL's final calls from end to end: a noisy synthetic spectrum with one
// g2 peak, two final calls with a parameter released in between.  The
// parameter file, the peak-parameter file and the reconstruction-deck file
// are checked; the peak files against golden files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "fit/tests/g2_signal.h"
#include "fit/tests/tamrel_support.h"

namespace {

std::string run_tamrel(const std::string& deck, int& status) {
    const korva_test::RunResult r = fit_test::run_tamrel_without_gnuplot(deck);
    status = r.status;
    return r.out;
}

void expect_in_order(const std::string& text, const std::vector<std::string>& lines, size_t from = 0) {
    EXPECT_EQ(korva_test::missing_in_order(text, lines, from), "") << "missing or out of order";
}

int count(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

using fit_test::write_signal;

std::string golden(const std::string& name) { return korva_test::slurp(std::string(GOLDEN_DIR) + "/" + name); }

const char* kDeck =
    "noisy g2 fit\n"
    " 1 'E0'    8.979   0.0\n"
    " 2 'S02'   0.9     0.05\n"
    " 3 'R1'    2.55    0.0\n"
    " 4 'SIG2'  0.0081  0.0\n"
    " 5 'CN'    12.0    0.0\n"
    " 6 'HOLE'  1.5     0.1\n"
    " 7 'RES'   1.0     0.0\n"
    "\n"
    "1\nsynth.dat\nsyn\n"
    "8800 8950\n9050 0.5\n"
    "N\n"
    "1\n8990 9800\n3\n \n"
    "0\n0\n2 0\nY\n"
    // Model: no MFP fit, hole and resolution parameters, one CN, one g2 peak.
    "0\n6 7\n1\n5\n1\nG\n3 4\n1\nsyng2.DER\n1 1.0\n0\n0\n"
    // E0, S0**2, no Fourier, graphic level 3 (TopDrawer).
    "1\n2\nN\n3\n"
    // Statistics: automatic noise from 50 eV above the edge, standard
    // choice, no plot, F-test.
    "0\n50\nY\nN\nY\n"
    "FIX 6\nMIGRAD\nCALL FCN 3\nRELEASE 6\nMIGRAD\nEXIT\n";

}  // namespace

class FinalCall : public ::testing::Test {
protected:
    korva_test::ScratchDir dir;
};

TEST_F(FinalCall, NoisyG2FitTwoFinalCalls) {
    fit_test::write_synthetic_edge("synth.dat", 1e-3);
    write_signal("syng2.DER");
    int status = -1;
    const std::string out = run_tamrel(kDeck, status);
    ASSERT_EQ(status, 0) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);

    // The noise estimate: the injected deviation within 20%.
    const size_t a = out.find(" >>> average st. dev. on each exp. point: ");
    ASSERT_NE(a, std::string::npos);
    const double sd = std::strtod(out.c_str() + a + 42, nullptr);
    EXPECT_NEAR(sd / 1e-3, 1.0, 0.2) << out.substr(a, 80);

    // Two final calls; the parameter file is opened once and the second
    // report follows the first.
    EXPECT_EQ(count(out, "  >>> WRITING PARAMETER FILE: syn.out"), 2);
    EXPECT_EQ(count(out, "  >>> WRITING Vq PARAMETERS ON FILE: vqsyn.out"), 2);
    // The KIVRU file is written again at every final call: it holds the last.
    EXPECT_EQ(count(out, "  >>> WRITING INPUT DATA FOR KIVRU PROGRAM ON FILE: kvrsyn.in"), 2);
    EXPECT_EQ(count(out, "  >>> WRITING DATA AND DERIVATIVE ON FILE: p1syn.top"), 2);

    const std::string par = korva_test::slurp("syn.out");
    const std::vector<std::string> report = {
        " DATE: ", " EDGE= ", " SLOPE=", " EWL=  ", " hwl=  ", " JUMP= ", " Spline mode (default setting): NFIT1=",
        " Spline coefficients: ", "  FILE: synth.dat                                    \n",
        "  FIT:  406 points,  1 parameters,  1 g2,  0 g3,  0 g4 \n", "  Energy range   8990.0  9800.0   weight ** 2.0\n",
        "             R value = .", "  St. Dev. of exp. data (aut. determined) =.",
        "  Normalized St. Dev. of exp. data =.", " edge n.1\n", "  Expected R value for given weight and St. Dev.=.",
        "  Suggested ERROR DEF (95%) for   1 free parameters  ->>>.",
        "      X( 1)=      8.9790000\n      X( 2)= ", "      X( 3)=      2.5500000\n      X( 4)=      0.0081000\n"
        "      X( 5)=     12.0000000\n      X( 6)=      1.5000000\n      X( 7)=      1.0000000\n"};
    expect_in_order(par, report);
    EXPECT_EQ(count(par, " DATE: "), 2);
    // The second report, with the F-test between the statistics and the X lines.
    const size_t second = par.find(" DATE: ", par.find(" DATE: ") + 1);
    ASSERT_NE(second, std::string::npos);
    std::vector<std::string> report2 = report;
    report2[16] = "  Suggested ERROR DEF (95%) for   2 free parameters  ->>>.";
    report2[9] = "  FIT:  406 points,  2 parameters,  1 g2,  0 g3,  0 g4 \n";
    report2.insert(report2.begin() + 17, " >>> Minimum improvement (5%): ");
    report2.insert(report2.begin() + 18, " >>>    1 added parameters over  404 degrees of freedom (n2)\n");
    report2.back() = "      X( 3)=      2.5500000\n      X( 4)=      0.0081000\n      X( 5)=     12.0000000\n";
    expect_in_order(par, report2, second);
    EXPECT_NE(par.find(" >>> F-test"), std::string::npos);
    EXPECT_EQ(par.find(" >>> F-test"), par.rfind(" >>> F-test"));  // only the second call tests
    EXPECT_EQ(par.find("NaN"), std::string::npos);

    // Peak files: two identical reports appended, and the one block of the
    // last final call for KIVRU, byte for byte as the golden files.
    EXPECT_EQ(korva_test::slurp("vqsyn.out"), golden("vqsyn.out"));
    EXPECT_EQ(korva_test::slurp("kvrsyn.in"), golden("kvrsyn.in"));

    // The edge-derivative plot: two plots, the second after "NEW PLOT".
    const std::string p1 = korva_test::slurp("p1syn.top");
    EXPECT_EQ(count(p1, " SET MODE VECTOR\n"), 2);
    EXPECT_EQ(count(p1, "\n NEW PLOT\n"), 1);
    expect_in_order(p1, {" SET MODE VECTOR\n SET FONT DUPLEX\n SET WINDOW X .9 6.3 Y 1.2 6\n SET LABEL SIZE 2.\n",
                         "TITLE .2 9.5 SIZE 3 \"FILE: synth.dat                               \"\n",
                         "TITLE 3. 8.5 SIZE 2.5 'EDGE=  8979.0\n", "TITLE 'SLOPE=", "TITLE 'JUMP= ",
                         "TITLE 7.8 8.5 SIZE 2.5 'EWL=  ", "TITLE 'HWL=  ", " TITLE 3.1 .5 SIZE 2.5 'E(eV)'\n",
                         " TITLE 2. 6.3  SIZE 2.5 'dABS./dE'\n", " PLOT\n", " SET WINDOW X 7.4 12.8 Y 1.2 6.\n",
                         " TITLE 9.6 .5 SIZE 2.5 'E(eV)'\n", " TITLE 8.6 6.3 SIZE 2.5 'ABS.'\n",
                         " 8800.00  0.2", " PLOT\n", " JOIN\n", " JOIN\n", " JOIN 1\n", " JOIN\n"});
    // 501 points: the background curve is thinned to every 5th point (101 lines).
    const size_t j1 = p1.find(" JOIN\n", p1.find(" JOIN\n") + 1) + 6;
    const size_t j2 = p1.find(" JOIN 1\n");
    EXPECT_EQ(count(p1.substr(j1, j2 - j1), "\n"), 101);
}
