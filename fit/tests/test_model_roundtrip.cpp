// Round trip through the programs: KORVA writes the Cu first-shell signal
// files, an independent forward model below turns them into a measured
// spectrum for known R, sigma^2, CN, E0 and S0^2, and TAMREL (deck, model,
// minimiser) fits the spectrum back from perturbed starting values.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fit/tests/cu_forward.h"
#include "common/testing/korva_test.h"

namespace {

using namespace fit_forward;

// ------------------------------------------------------------------------

struct Fitted {
    double value[8] = {}, error[8] = {};
};

// Final values from the parameter file's X lines, errors from the last
// parameter table of the minimiser listing.
Fitted parse(const std::string& out, const std::string& par) {
    Fitted f;
    for (int j = 1; j <= 7; ++j) {
        char key[16];
        std::snprintf(key, sizeof key, "X(%2d)=", j);
        const size_t p = par.rfind(key);
        if (p != std::string::npos) f.value[j] = std::strtod(par.c_str() + p + 6, nullptr);
    }
    const auto table = korva_test::last_parameter_table(out);
    for (const auto& [no, row] : table)
        if (no >= 1 && no <= 7 && !std::isnan(row.error)) f.error[no] = row.error;
    return f;
}

class RoundTrip : public ::testing::Test {
protected:
    korva_test::ScratchDir dir;
    // An empty directory as the programs' PATH: no gnuplot, so no live window
    // and no one-second wait for it.
    std::string no_gnuplot;

    korva_test::RunResult run(const char* bin, const char* name, const std::string& deck) {
        return korva_test::run_program(bin, name, dir.path(), deck, {}, no_gnuplot);
    }

    // KORVA's signal files, made once for the whole test program (korva's
    // run is the expensive part of the set-up), copied into each test's
    // directory.
    struct CuSignals {
        korva_test::TempDir dir;
        korva_test::RunResult korva;
        CuSignals() {
            const std::filesystem::path d(dir.path());
            const std::string empty_path = (d / "no-gnuplot").string();
            std::filesystem::create_directory(empty_path);
            for (const char* f : {"cu_phase.dat", "cu_sigma0.dat"})
                std::filesystem::copy_file(std::string(KORVA_EXAMPLE_DIR) + "/" + f, d / f);
            // KORVA's deck for the first Cu shell (12 atoms at 2.5527 A), total
            // signal and path terms, with derivatives.
            korva = korva_test::run_program(KORVA_BIN, "korva", dir.path(),
                                            "cu_phase.dat\ncu_sigma0.dat\nCU_\n3 6\n6.0\n1\n"
                                            "1 1 1\n2.5527 12.0 1 2 1 2\n"
                                            "0 1 0\n0 1 0\n0\n0.001 2 1e-4 180\n2\n1.0\n2.0 16.0 0.05\n0.0\n",
                                            {}, empty_path);
            std::filesystem::remove(d / "deck.in");
            std::filesystem::remove(d / "stdout.txt");
        }
    };
    static const CuSignals& cu_signals() {
        static const CuSignals made;
        return made;
    }

    void SetUp() override {
        no_gnuplot = dir.path() + "/no-gnuplot";
        std::filesystem::create_directory(no_gnuplot);
        const CuSignals& cu = cu_signals();
        ASSERT_EQ(cu.korva.status, 0) << cu.korva.out;
        korva_test::copy_files(cu.dir.path(), dir.path());
        ASSERT_TRUE(std::filesystem::exists("CU_G21.der"));
        ASSERT_TRUE(std::filesystem::exists("CU_G21.DER"));
    }

    // Writes the spectrum (noise sigma_n) and returns the sum of the squared
    // pre-edge-subtracted absorption over the fitting points.
    double write_spectrum(const Forward& fw, double sigma_n, unsigned seed) {
        std::mt19937_64 rng(seed);
        std::normal_distribution<double> nd(0, 1);
        std::ofstream f("synth.dat");
        double norm = 0;
        for (int i = 0; i <= 650; ++i) {
            const double e = 8800 + i;
            const double m = fw.mu(e) + sigma_n * nd(rng);
            char line[80];
            std::snprintf(line, sizeof line, "%.1f %.9e\n", e, m);
            f << line;
            const double d = m - fw.t.a - fw.t.b * e;
            if (e >= 9010 && e <= 9360) norm += d * d;
        }
        return norm;
    }

    std::string deck(const std::string& signal, const std::string& params, const std::string& commands, int pes) {
        return model_deck("1\n5\n1\nG\n3 4\n1\n" + signal + "\n1 1.0\n0\n0\n", params, commands, pes);
    }
    // The same deck with its own coordination-number and peak cards.
    std::string model_deck(const std::string& model, const std::string& params, const std::string& commands, int pes,
                           const std::string& ned = "0\n") {
        return "round trip\n" + params + "\n" +
               "1\nsynth.dat\nsyn\n"
               "8800 8950\n0 0.5\n8980\n"  // pre-edge line; edge energy typed
               "N\n"
               "1\n9010 9360\n3\nY\n" +     // one spline piece, letter Y; the grid keeps full windows to the end
               ned + "0\n" +
               std::to_string(pes) + " 0\nY\n" +
               "0\n6 7\n" +                  // mean free path: hole width, resolution
               model +
               "1\n2\nN\n3\n0.001\nY\nN\nN\n" + commands;
    }
};

const char* kParams =
    " 1 'E0'    8.9865  0.001\n"
    " 2 'S02'   0.9\n"
    " 3 'R'     2.60    0.01\n"
    " 4 'SIG2'  0.0100  0.001\n"
    " 5 'CN'    11.0    0.5\n"
    " 6 'HOLE'  1.5\n"
    " 7 'RES'   1.0\n";

TEST_F(RoundTrip, NoiseFreeSpectrumIsFittedBack) {
    for (const char* signal : {"CU_G21.DER", "CU_G21.der"}) {
        Truth t;
        Forward fw(read_g2("CU_G21.der"), t);
        write_spectrum(fw, 0.0, 1);
        const korva_test::RunResult r =
            run(TAMREL_BIN, "tamrel", deck(signal, kParams, "SET ERR 1E-12\nMIGRAD\nMIGRAD\nEXIT\n", 2));
        const std::string& out = r.out;
        ASSERT_EQ(r.status, 0) << out;
        const std::string par = korva_test::slurp("syn.out");
        if (const char* keep = std::getenv("ROUNDTRIP_KEEP"))  // for a look at the run by hand
            for (const char* k : {"synth.dat", "deck.in", "stdout.txt", "CU_G21.der", "CU_G21.DER"})
                std::filesystem::copy_file(k, std::string(keep) + "/" + k,
                                           std::filesystem::copy_options::overwrite_existing);
        const Fitted f = parse(out, par);
        const double want[6] = {0, t.e0 / 1000, t.s02, t.r, t.s2, t.cn};
        for (int j : {1, 3, 4, 5})
            EXPECT_NEAR(f.value[j] / want[j], 1.0, 1e-4) << signal << " parameter " << j << " = " << f.value[j];
        std::printf("  %s: E0 %.7f keV  R %.7f A  sigma2 %.7f A^2  CN %.7f\n", signal, f.value[1], f.value[3],
                    f.value[4], f.value[5]);
        std::filesystem::remove("syn.out");
    }
}

TEST_F(RoundTrip, NoisySpectrumIsFittedWithinThreeErrors) {
    Truth t;
    Forward fw(read_g2("CU_G21.der"), t);
    const double sigma_n = 0.002;
    const double norm = write_spectrum(fw, sigma_n, 12345);
    // R = sum (T - d)^2 / norm with unit weights: chi^2 = 1 is sigma_n^2 / norm in R.
    char up[64];
    std::snprintf(up, sizeof up, "SET ERR %.6e\n", sigma_n * sigma_n / norm);
    const korva_test::RunResult r =
        run(TAMREL_BIN, "tamrel", deck("CU_G21.DER", kParams, std::string(up) + "MIGRAD\nMIGRAD\nHESSE\nEXIT\n", 0));
    const std::string& out = r.out;
    ASSERT_EQ(r.status, 0) << out;
    const Fitted f = parse(out, korva_test::slurp("syn.out"));
    const double want[6] = {0, t.e0 / 1000, t.s02, t.r, t.s2, t.cn};
    for (int j : {1, 3, 4, 5}) {
        ASSERT_GT(f.error[j], 0) << "no error for parameter " << j;
        EXPECT_LT(std::fabs(f.value[j] - want[j]), 3 * f.error[j])
            << "parameter " << j << " = " << f.value[j] << " +- " << f.error[j] << ", true " << want[j];
        std::printf("  parameter %d: %.6f +- %.6f (true %.6f)\n", j, f.value[j], f.error[j], want[j]);
    }
}

// ------------------------------------------------------------------------
// The model cards of the deck, through the program.

struct RunOut {
    int rc;
    std::string out, wrn;
};

class ModelDeck : public RoundTrip {
protected:
    RunOut go(const std::string& d) {
        const korva_test::RunResult t = run(TAMREL_BIN, "tamrel", d);
        RunOut r;
        r.rc = t.status;
        r.out = t.out;
        r.wrn = korva_test::slurp("tamrel.wrn");
        return r;
    }
    void SetUp() override {
        RoundTrip::SetUp();
        Truth t;
        write_spectrum(Forward(read_g2("CU_G21.der"), t), 0.0, 1);
    }
};

const char* kMore =
    " 1 'E0'    8.985  0.001\n 2 'S02' 0.9\n 3 'R' 2.56 0.01\n 4 'SIG2' 0.0085 0.001\n 5 'CN' 12.0 0.5\n"
    " 6 'HOLE' 1.5\n 7 'RES' 1.0\n 8 'X' 0.25 0.01\n 9 'TH' 180.0\n 10 'PHI' 180.0\n 11 'PSI' 0.0\n"
    " 12 'R60' 60.0\n";

TEST_F(ModelDeck, ConstraintsPeaksAndSpecialGeometries) {
    // CN 1 = (1-x) N and CN 2 = x N (ratio pair); a g2 peak on each; a g3 peak
    // with Theta = 180 (collinear); a g4 peak with Theta = Fi = 180.  The g3 peak's
    // file is a g2 signal: the reader stops the run after the deck.
    const std::string model =
        "2\n5\n0\n8\n"
        "2\nG\n3 4\n1\nCU_G21.DER\n1 1.0\n"
        "C\n3 4 0 0\n1\nCU_G21.der\n2 0.5\n"
        "1\nG\n3 3 9 4 0 0 4 0 4\n1\nCU_G21.DER\n1 1.0\n"
        "1\nG\n3 3 9 3 10 11 4 0 0 0 0 0 4 0 0 0 0 4 0 0 0 4 0 0 4 0 4\n1\nCU_G21.DER\n1 1.0\n";
    const RunOut r = go(model_deck(model, kMore, "MIGRAD\nEXIT\n", 2));
    EXPECT_EQ(r.rc, 1) << r.out;
    for (const char* l : {"  ... Constraint on this coord. number (N1=(1-x)N, N2=Nx) !", "  >>> ...   GAUSSIAN DISTRIBUTION     ... ",
                          "  >>> ...     CUMULANT EXPANSION      ...", "  >>> THIS IS A COLLINEAR CONFIGURATION!",
                          "  >>> PARAMETERS: R1,R2,180.,sig1^2,rho12,0.,sig1^2,0.,sig_the^2",
                          "  >>> PARAMETERS ARE: R1,R2,180.r3,180.,0.", " >>> .DER FILE name: CU_G21.der",
                          "  >>> TOTAL NUMBER OF vq PEAKS:           4", "  >>> TOTAL NUMBER OF MS SIGNALS:            4",
                          "  >>> READING MS AMPLITUDES AND PHASES <<<",
                          "  !!! ERROR: this signal is not calculated as a g           3  peak. It will be not considered. "
                          "Please STOP the procedure!"})
        EXPECT_NE(r.out.find(l), std::string::npos) << "missing [" << l << "]";
    EXPECT_NE(r.wrn.find("this signal is not calculated as a g"), std::string::npos);
    // The g4 peak is collinear only: no further special geometry.
    EXPECT_EQ(r.out.find("BONDS 1-2 and 2-3 are COLLINEAR"), std::string::npos);
}

TEST_F(ModelDeck, DeckErrorsStopTheRun) {
    struct Case {
        const char* what;
        std::string model;
        const char* message;
    };
    std::string many = "1\n5\n26\n";
    for (int i = 0; i < 26; ++i) many += "G\n3 4\n0\n";
    std::string signals = "1\n5\n1\nG\n3 4\n61\n";
    const Case cases[] = {
        {"unknown shape letter", "1\n5\n1\nX\n3 4\n1\nCU_G21.DER\n1 1.0\n0\n0\n", "g2 peak distribution must be G, E or C"},
        {"coordination-number index", "1\n5\n1\nG\n3 4\n1\nCU_G21.DER\n2 1.0\n0\n0\n", "uses coordination number"},
        {"26 peaks", many, " !!! ERROR!, NG_=          25  increase NG_ parameter to           26"},
        {"61 signals", signals, " !!! ERROR!, NX_=          60  increase NX_  parameter to           61"},
        {"constraint on a constrained entry", "3\n5\n0\n8\n0\n8\n", " !!! ERROR! Previous parameter was already costrained!"},
        {"19 coordination numbers", "19\n", "number of coordination numbers must lie between 0 and"},
    };
    for (const auto& c : cases) {
        const RunOut r = go(model_deck(c.model, kMore, "MIGRAD\nEXIT\n", 2));
        EXPECT_EQ(r.rc, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    }
}

TEST_F(ModelDeck, AddedDiscontinuityAndMissingSignalFile) {
    // An arctangent step read from the deck; a second signal file that does
    // not exist is reported and stops the run: fitting the model without it
    // would report another model's parameters as a success.
    const std::string model = "1\n5\n1\nG\n3 4\n2\nCU_G21.DER\n1 1.0\nCU_G99.DER\n1 1.0\n0\n0\n";
    const std::string params = std::string(kParams) + " 13 'ED' 9100\n 14 'EJ' 0.0\n 15 'EW' 2.0\n";
    const RunOut r = go(model_deck(model, params, "MIGRAD\nEXIT\n", 2, "1\nA 13 14 15\n"));
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_NE(r.out.find("  >>> ADDING            1  DISCONTINUITIES!"), std::string::npos);
    EXPECT_NE(r.out.find(" !!! ERROR while reading file CU_G99.DER"), std::string::npos);
    EXPECT_NE(r.out.find("could not be read: run stopped"), std::string::npos);
    EXPECT_NE(r.wrn.find(" !!! ERROR while reading file CU_G99.DER"), std::string::npos);
    EXPECT_EQ(r.out.find("STATUS=CONVERGED"), std::string::npos);
}

TEST_F(ModelDeck, SecondDeckStartsFromAFreshModel) {
    // The same deck twice (the minimiser's END starts a new data block): the
    // E0 warning, written once per deck, appears in both.
    const std::string one = deck("CU_G21.DER", kParams, "SET PAR 1 9.010\nCALL FCN 4\nCALL FCN 4\nEND\n", 2);
    const std::string both = one + one.substr(0, one.rfind("SET PAR")) + "SET PAR 1 9.010\nCALL FCN 4\nEXIT\n";
    const RunOut r = go(both);
    EXPECT_EQ(r.rc, 0) << r.out;
    size_t n = 0, p = 0;
    while ((p = r.out.find(" *** WARNING! E0 MOVED MORE THAN 15 eV FROM INITIAL E0 VALUE: ", p)) != std::string::npos) {
        ++n;
        ++p;
    }
    EXPECT_EQ(n, 2u) << r.out;
}

}  // namespace
