// TAMREL's deck errors and final report, checked line by line against what
// the program must print and copy: each error once on standard output, its
// copy in tamrel.wrn only where the deck copies it, no mesh record when the
// mesh was kept, and the background of the points up to the first fitting
// point taken from the final spline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fit/tamrel/driver.h"
#include "common/testing/korva_test.h"
#include "fit/tests/tamrel_support.h"
#include "fit/fitmodel/routines.h"

namespace {

using korva_test::count_of;
using korva_test::slurp;

struct Outcome {
    int status = -1;
    std::string out, wrn;
};

Outcome run_deck(const std::string& deck) {
    std::remove("tamrel.wrn");
    const korva_test::RunResult run = fit_test::run_tamrel_without_gnuplot(deck);
    Outcome r;
    r.status = run.status;
    r.out = run.out;
    r.wrn = slurp("tamrel.wrn");
    return r;
}

// A synthetic spectrum with edges at 8979 eV and, when `two`, 9659 eV.
double mu(double e, bool two) {
    double v = 0.2 + 1e-4 * (e - 8800);
    const double edges[2][2] = {{8979, 1.0}, {9659, 0.6}};
    for (int k = 0; k < (two ? 2 : 1); ++k) {
        const double d = std::max(0.0, e - edges[k][0]), j = edges[k][1];
        v += j * (0.5 + std::atan((e - edges[k][0]) / 1.5) / M_PI) - 2e-4 * d * j +
             (d > 0 ? 0.01 * j * std::sin(1.2 * std::sqrt(d)) : 0.0);
    }
    return v;
}

void write_file(const char* name, double e0, int n, bool two) {
    std::ofstream f(name);
    for (int i = 0; i < n; ++i) {
        const double e = e0 + 2.0 * i;
        char line[64];
        std::snprintf(line, sizeof line, "%.4f %.6f\n", e, mu(e, two));
        f << line;
    }
}

const std::string kParams = "review\n 1 'E0' 8.979 0.0\n 2 'DUMMY' 1.0 0.1\n\n";
// One edge up to the spline cards (the letter card included).
const std::string kOneEdge = "1\nedge.dat\nrvw\n8800 8950\n9050 0.5\nN\n1\n8960 9700\n3\n \n";
// The rest of a background-only deck after the excluded-interval card.
const std::string kTail = "2 0\nY\n0\n4 0\n0\n0\n0\n0\n1\n1\nN\n3\n0.001\nY\nN\nN\n";

struct ErrorCase {
    const char* what;
    std::string deck;
    const char* message;  // the error line (its text part)
    bool copied;          // the deck copies it into tamrel.wrn
};

TEST(ReviewTamrel, DeckErrorsArePrintedOnceAndCopiedOnlyWhereTheDeckCopiesThem) {
    korva_test::ScratchDir dir;
    write_file("edge.dat", 8800, 400, false);
    write_file("low.dat", 8800, 300, false);
    write_file("high.dat", 9398, 200, false);  // starts at the last energy of low.dat
    const std::string signals = "0\n4 0\n1\n5\n1\nG\n3 4\n61\n";
    const ErrorCase cases[] = {
        {"too many edges", kParams + "6\n", " Maximum number: ", false},
        {"blank in the common string", kParams + "1\nedge.dat\nr w\n",
         "  !!! ERROR!, NO BLANKS, COMMON NAME MUST BE OF       3 (THREE) CHARACTERS: ", false},
        {"slash in the common string", kParams + "1\nedge.dat\nA/B\n",
         "  !!! ERROR! COMMON NAME \"A/B\" REFUSED: ONLY LETTERS, DIGITS, _, + AND - (NOT - FIRST)", false},
        {"NFIT1 5", kParams + kOneEdge + "0\n0\n2 0\nN\n5 10\n", " please modify your input file", false},
        {"too many discontinuities", kParams + kOneEdge + "11\n", " !!! ERROR!, Number of edges exceeds ", true},
        {"too many signals", kParams + kOneEdge + "0\n0\n2 0\nY\n" + signals, " !!! ERROR!, NX_=", true},
        {"files not in increasing energy", kParams + "2\n2\nlow.dat\nhigh.dat\n",
         " --> initial energy of current file: ", true},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = run_deck(c.deck);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(count_of(r.out, c.message), 1) << r.out.substr(r.out.size() > 600 ? r.out.size() - 600 : 0);
        EXPECT_EQ(count_of(r.out, "run stopped"), 0);
        EXPECT_EQ(count_of(r.wrn, c.message), c.copied ? 1 : 0) << r.wrn;
        EXPECT_EQ(count_of(r.wrn, "run stopped"), 0);
    }
}

TEST(ReviewTamrel, CommonStringErrorEndsWithTheTextAlone) {
    korva_test::ScratchDir dir;
    write_file("edge.dat", 8800, 400, false);
    const Outcome r = run_deck(kParams + "1\nedge.dat\nr w\n");
    EXPECT_EQ(r.status, 1);
    const std::string want = "\n\n  !!! ERROR!, NO BLANKS, COMMON NAME MUST BE OF       3 (THREE) CHARACTERS: \n";
    ASSERT_GE(r.out.size(), want.size());
    EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want);
}

TEST(ReviewTamrel, FilesOutOfOrderWriteTheirFourLinesOnceEach) {
    korva_test::ScratchDir dir;
    write_file("low.dat", 8800, 300, false);
    write_file("high.dat", 9398, 200, false);
    const Outcome r = run_deck(kParams + "2\n2\nlow.dat\nhigh.dat\n");
    EXPECT_EQ(r.status, 1);
    for (const char* l : {" !!! Error! File have not been assigned in order of",
                          " increasing energies! (energy range could overlap)", " --> final energy of previous file: ",
                          " --> initial energy of current file: "}) {
        EXPECT_EQ(count_of(r.out, l), 1) << l;
        EXPECT_EQ(count_of(r.wrn, l), 1) << l;
    }
}

// Two edges in two files with the re-mesh answered yes: the mesh is kept, so
// the parameter file has no mesh record and the noise analysis starts with
// the pre-edge interval of each edge.
TEST(ReviewTamrel, RefusedRemeshOfSeveralEdgesLeavesNoMeshRecord) {
    korva_test::ScratchDir dir;
    write_file("a.dat", 8800, 400, true);
    write_file("b.dat", 9602, 450, true);
    const std::string deck = "two edges\n 1 'E0' 8.979 0.0005\n 2 'E0B' 9.659 0.0005\n 3 'DUMMY' 1.0 0.1\n\n"
                             "2\n2\na.dat\nb.dat\ntw2\n8800 8950\n9050 0.5\n9602 9640\n9700 0.5\nY\n"
                             "1\n8990 9590\n3\n \n1\n9680 10400\n3\n \n"
                             "0\n0\n2 0\nY\n0\n0 0\n0 0\n0\n0\n0\n0\n1\n2\n3\n3\nN\n3\n0\n0\nY\nN\nN\n"
                             "EXIT\n";
    const Outcome r = run_deck(deck);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count_of(r.out, " >>> Multi-edge fit:  reduction of energy points not allowed in this case"), 1);
    const std::string par = slurp("tw2.out");
    ASSERT_FALSE(par.empty());
    EXPECT_EQ(count_of(par, "MESH:"), 0) << par;
    EXPECT_EQ(par.rfind(" DATE: ", 0), 0u) << par;
    // Pre-edge intervals of both edges open the noise analysis of their files.
    EXPECT_EQ(count_of(r.out, "8800.0000000000000      -   8950.0000000000000"), 1) << r.out;
    EXPECT_EQ(count_of(r.out, "9602.0000000000000      -   9640.0000000000000"), 1) << r.out;
}

// The final call fits the spline once more and evaluates it for the points
// 1 .. first fitting point of edge 1: a stale value there must be replaced.
TEST(ReviewTamrel, FinalBackgroundCoversThePointsUpToTheFirstFittingPoint) {
    korva_test::ScratchDir dir;
    const fit_test::NoGnuplotOnPath no_gnuplot;
    write_file("edge.dat", 8800, 400, false);
    // Breakpoints from 8960 eV: the first fitting point lies below the edge.
    std::istringstream deck(kOneEdge + "0\n0\n" + kTail);
    korva::cards().rebind(deck);
    std::vector<double> x(100, 0.0);
    x[0] = 8.979;
    x[1] = 1.0;
    auto t = std::make_unique<korva::tamrel::Tamrel>();
    double fval = 0;
    korva_test::capture_stdout([&] { t->fcn(1, nullptr, fval, x.data(), 1); });
    auto& st = t->state();
    const int first = st.poin.first(1);
    ASSERT_GT(first, 1);
    ASSERT_LT(st.energy.E(first), st.edge.ee(1));
    // Values that no final call would leave in place.
    for (int i = 1; i <= first; ++i) st.teor.t(i, 1) = 1234.5;
    korva_test::capture_stdout([&] { t->fcn(1, nullptr, fval, x.data(), 3); });
    for (int i = 1; i <= first; ++i) {
        SCOPED_TRACE(i);
        const double want = korva::fit::spligen(st, st.energy.E(i), i, t->kept().bss, 1);
        EXPECT_DOUBLE_EQ(st.teor.t(i, 1), want);
    }
}

}  // namespace
