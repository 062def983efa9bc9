// bertz run as a user runs it, from a clean scratch directory: the formula
// table, the edge table and the plot files, the density and cell cards, the
// absorption scan and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "common/testing/korva_test.h"

namespace fs = std::filesystem;
using korva_test::count_of;
using korva_test::RunResult;

namespace {

struct BertzRun {
    korva_test::ScratchDir dir;
    RunResult r;
    explicit BertzRun(const std::string& deck) { r = korva_test::run_program(BERTZ_BIN, "bertz", dir.path(), deck); }
    std::string file(const std::string& name) const { return korva_test::slurp(fs::path(dir.path()) / name); }
    bool has(const std::string& name) const { return fs::exists(fs::path(dir.path()) / name); }
    std::vector<std::string> sam_files() const {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().extension() == ".sam") v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
};

using korva_test::lines_of;

TEST(BertzRun, Fe2O3) {
    const BertzRun run("Fe2O3\n5.24\n\n100\n7000 7200 50\n");
    ASSERT_EQ(run.r.status, 0) << run.r.out;
    const std::string& out = run.r.out;
    EXPECT_NE(out.find("\n       Sy   Z      n      Aw               %wt\n"
                       "    -----------------------------------------------\n"
                       "       Fe  26      2    55.84700  ->      69.94\n"
                       "        O   8      3    15.99940  ->      30.06\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("  Compound density (g/cm**3)\n"), std::string::npos);
    // One edge: Fe K (Fe L and O K lie below 4000 eV).
    EXPECT_EQ(count_of(out, "-edge "), 1) << out;
    EXPECT_NE(out.find("\nFe  K-edge    7112.  "), std::string::npos) << out;
    EXPECT_EQ(run.sam_files(), std::vector<std::string>{"Fe2O3_Fe-K.sam"});
    EXPECT_NE(run.file("Fe2O3_Fe-K.sam").find("\nTITLE TOP \"Fe2O3   Fe  K-edge            \"\n"), std::string::npos);
    // Five scan points, 7000 to 7200 eV; mu * d and mu from the same mu.
    const auto scan = lines_of(run.file("fort.49"));
    ASSERT_EQ(scan.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        std::istringstream ls(scan[i]);
        double e, mud, mu;
        ls >> e >> mud >> mu;
        EXPECT_EQ(e, 7000.0 + 50.0 * static_cast<double>(i));
        EXPECT_NEAR(mud, mu * 0.01, 1e-6 * mu);
    }
    EXPECT_EQ(count_of(run.file("fort.16"), "\n"), 16);
    EXPECT_EQ(count_of(run.file("fort.10"), "\n"), 3);
}

TEST(BertzRun, BaTiO3EdgesInOrder) {
    const BertzRun run("BaTiO3\n6.02\n0.3\n10\n5000 5000 1\n");
    ASSERT_EQ(run.r.status, 0) << run.r.out;
    const auto lines = lines_of(run.r.out);
    std::vector<std::string> rows;
    for (const auto& l : lines)
        if (l.find("-edge ") != std::string::npos) rows.push_back(l.substr(0, 18));
    const std::vector<std::string> want = {"Ba  K-edge   37441", "Ba L1-edge    5987", "Ba L2-edge    5624",
                                           "Ba L3-edge    5247", "Ti  K-edge    4965"};
    EXPECT_EQ(rows, want) << run.r.out;
    EXPECT_EQ(run.sam_files(), (std::vector<std::string>{"BaTiO3_Ba-K.sam", "BaTiO3_Ba-L1.sam", "BaTiO3_Ba-L2.sam",
                                                         "BaTiO3_Ba-L3.sam", "BaTiO3_Ti-K.sam"}));
    EXPECT_NE(run.file("BaTiO3_Ba-L3.sam").find(" TITLE \"cell =   0.300\"\n"), std::string::npos);
    EXPECT_EQ(lines_of(run.file("fort.49")).size(), 1u);
}

// The density and cell-absorption cards: blank keeps the default, a value
// from the first five columns replaces it, one typed from column 6 does not.
TEST(BertzRun, DensityAndCellCards) {
    struct Case { std::string density_card, cell_card, rho, cell; };
    const Case cases[] = {
        {"", "", "   3.970", "   0.500"},
        {"  4.1", "0.2", "   4.100", "   0.200"},
        {"      4.1", "      0.9", "   3.970", "   0.500"},
    };
    for (const Case& c : cases) {
        // O3Al2 finds Al2O3's density 3.97; Al K (1560 eV) is not measurable,
        // so the plot file of a heavier element carries the values: add none,
        // use the report instead.
        const BertzRun run("O3Al2\n" + c.density_card + "\n" + c.cell_card + "\n10\n8000 8000 1\n");
        ASSERT_EQ(run.r.status, 0) << run.r.out;
        EXPECT_NE(run.r.out.find("\nCompound found in density table  rho=   3.970 g/cm**3\n"
                                 " Hit return or input desired density (g/cm**3)\n"),
                  std::string::npos) << run.r.out;
        EXPECT_EQ(count_of(run.r.out, "-edge "), 0);
        std::istringstream ls(run.file("fort.49"));
        double e, mud, mu;
        ls >> e >> mud >> mu;
        EXPECT_EQ(e, 8000.0);
        // mu = rho * mass attenuation: its ratio to the table density.
        static double mu_table = 0;
        if (c.rho == "   3.970") {
            if (mu_table == 0) mu_table = mu;
            EXPECT_NEAR(mu, mu_table, 1e-9 * mu);
        } else {
            EXPECT_NEAR(mu / mu_table, 4.1 / 3.97, 1e-5);
        }
    }
    // The cell absorption reaches the plot file.
    const BertzRun run("CuO\n6.3\n  0.2\n10\n9000 9000 1\n");
    ASSERT_EQ(run.r.status, 0) << run.r.out;
    EXPECT_NE(run.file("CuO_Cu-K.sam").find(" TITLE \"cell =   0.200\"\n"), std::string::npos);
    EXPECT_NE(run.file("CuO_Cu-K.sam").find(" TITLE  \"R =   6.300 g/cm031\"\n"), std::string::npos);
}

TEST(BertzRun, ScanDirections) {
    struct Case { std::string scan; std::size_t points; double first, last; };
    const Case cases[] = {
        {"7000 7200 50", 5, 7000, 7200},
        {"7200 7000 50", 0, 0, 0},
        {"7200 7000 -50", 5, 7200, 7000},
        {"7000,7000,10", 1, 7000, 7000},
    };
    for (const Case& c : cases) {
        const BertzRun run("H2O\n\n\n1000\n" + c.scan + "\n");
        ASSERT_EQ(run.r.status, 0) << run.r.out;
        // Water has no measurable edge: no table, straight to the scan.
        EXPECT_EQ(run.r.out.find("XAS measurements are possible"), std::string::npos);
        const auto scan = lines_of(run.file("fort.49"));
        ASSERT_EQ(scan.size(), c.points) << c.scan;
        if (c.points) {
            EXPECT_EQ(std::stod(scan.front()), c.first);
            EXPECT_EQ(std::stod(scan.back()), c.last);
        }
    }
    const BertzRun zero("H2O\n\n\n1000\n7000 7200 0\n");
    EXPECT_EQ(zero.r.status, 1);
    EXPECT_NE(zero.r.out.find("scan step may not be 0"), std::string::npos) << zero.r.out;
}

TEST(BertzRun, LeadingBlanksMoveTheTitleNotTheNames) {
    const BertzRun run("   Fe2O3\n5.24\n\n100\n7000 7000 1\n");
    ASSERT_EQ(run.r.status, 0) << run.r.out;
    EXPECT_EQ(run.sam_files(), std::vector<std::string>{"Fe2O3_Fe-K.sam"});
    EXPECT_NE(run.file("Fe2O3_Fe-K.sam").find("\nTITLE TOP \"   Fe2O3   Fe  K-edge         \"\n"), std::string::npos);
}

TEST(BertzRun, Refusals) {
    struct Case { std::string deck, message; };
    const Case cases[] = {
        {"../Fe2O3\n", "'/'"},
        {"Fe2O3Fe2O3Fe2O3Fe\n", "15 characters"},
        {"             Fe2O3\n", "column 17"},
        {"", "deck ends"},
        {"Fe2O3\nabc\n", "cannot read the density"},
        {"Fe2O3\n0\n", "density must be positive"},
        {"Fe2O3\n5.2\n-1\n", "cell absorption may not be negative"},
        {"Fe2O3\n5.2\n\nnan\n", "cannot read the thickness"},
        {"Fe2O3\n5.2\n\n10\n", "cannot read the scan"},
        {"Fe2O3\n5.2\n\n10\n100 500 100\n", "no cross-section of Fe"},
        {"PoO2\n9.0\n\n", "no cross-section of Po"},
        // The ends of the int range where a count goes: refused by the
        // limits, nothing overflows.
        {"C2147483647\n", "symbol not recognized"},
        {"Fe2O3\n5.2\n\n10\n1 2147483647 1\n", "no scan energy may exceed 1000000.0 eV"},
        {"Fe2O3\n5.2\n\n10\n1 2147483648 0.0001\n", "no scan energy may exceed 1000000.0 eV"},
        {"Fe2O3\n5.2\n\n10\n1 1000000 0.0001\n", "too many scan points"},
    };
    for (const Case& c : cases) {
        const BertzRun run(c.deck);
        EXPECT_EQ(run.r.status, 1) << c.deck;
        EXPECT_NE(run.r.out.find(c.message), std::string::npos) << c.deck << "\n" << run.r.out;
    }
}

// A compound of the density table typed in the documented card order
// (formula; return to keep the table density; return for the default cell
// absorption; thickness; scan): every card lands where it belongs.
TEST(BertzRun, TableCompoundInCardOrder) {
    const BertzRun run("SnCl4\n\n\n100\n29100 29300 50\n");
    ASSERT_EQ(run.r.status, 0) << run.r.out;
    const std::string& out = run.r.out;
    EXPECT_EQ(out.find(" Compound density (g/cm**3)"), std::string::npos) << out;
    EXPECT_EQ(korva_test::missing_in_order(out, {"Compound found in density table  rho=   2.234 g/cm**3",
                                                 " Hit return or input desired density (g/cm**3)",
                                                 " Input cell/windows absorption coefficient, (default 0.5)",
                                                 "Sn  K-edge   29200", "Sn L1-edge    4465", "Sn L2-edge    4156",
                                                 " Input spessore (microns)", " Input Emin, Emax, step (eV)"}),
              "") << out;
    // Sn L3 (3929 eV) and Cl K (2822 eV) lie below 4000 eV.
    EXPECT_EQ(run.sam_files(), (std::vector<std::string>{"SnCl4_Sn-K.sam", "SnCl4_Sn-L1.sam", "SnCl4_Sn-L2.sam"}));
    EXPECT_NE(run.file("SnCl4_Sn-K.sam").find(" TITLE \"cell =   0.500\"\n"), std::string::npos);
    EXPECT_NE(run.file("SnCl4_Sn-K.sam").find(" TITLE  \"R =   2.234 g/cm031\"\n"), std::string::npos);
    // The scan across the Sn K edge at 100 micron: mu * d = mu * 0.01 cm,
    // and mu jumps at the edge.
    const auto scan = korva_test::number_rows(run.file("fort.49"));
    ASSERT_EQ(scan.size(), 5u);
    for (const auto& row : scan) EXPECT_NEAR(row[1], row[2] * 0.01, 1e-6 * row[2]);
    EXPECT_GT(scan[2][2], 3 * scan[1][2]);
}

// A scan that crosses energies where the compilation has no cross-section
// for an element (Fe between its M and L3 edges, 94 to 706.8 eV) writes the
// energies it can, leaves the others out with one warning and runs to its
// end.
TEST(BertzRun, ScanThroughEnergiesWithoutData) {
    const BertzRun run("Fe2O3\n5.24\n\n1\n800 600 -50\n");
    ASSERT_EQ(run.r.status, 0) << run.r.out;
    const std::string& out = run.r.out;
    const auto scan = korva_test::number_rows(run.file("fort.49"));
    ASSERT_EQ(scan.size(), 2u) << run.file("fort.49");
    EXPECT_EQ(scan[0][0], 800.0);
    EXPECT_EQ(scan[1][0], 750.0);
    for (const auto& row : scan)
        for (double v : row) EXPECT_TRUE(std::isfinite(v) && v > 0);
    // The compilation's message for each of the three energies, then one
    // warning naming them, then the normal end.
    EXPECT_EQ(count_of(out, "**no McMaster data between the M and L3 edges for Z < 30**"), 3) << out;
    EXPECT_EQ(count_of(out, "WARNING"), 1) << out;
    EXPECT_NE(out.find(" *** WARNING: 3 of 5 scan energies left out of fort.49 (the first at 700.0 eV, the last "
                       "at 600.0 eV): the McMaster compilation has no cross-section of Fe there\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    // The two energies written hold what a scan of them alone gives.
    const BertzRun alone("Fe2O3\n5.24\n\n1\n800 750 -50\n");
    ASSERT_EQ(alone.r.status, 0) << alone.r.out;
    EXPECT_EQ(alone.file("fort.49"), run.file("fort.49"));
    EXPECT_EQ(alone.r.out.find("WARNING"), std::string::npos);
}

// Where the compilation's fit for a region is all zeros (below K for H to
// Ne, below M for S to Nd), there is no cross-section: those energies are
// left out with the warning, never written as 1 barn.  BaTiO3 from 1350 down
// to 1150 eV crosses the Ba M edge (1293 eV); water at 450 and 500 eV lies
// below the O K edge (537 eV).
struct ZeroFitScan {
    std::string formula, density, scan;
    std::vector<double> written, left_out;
    std::string element, message;
};

const ZeroFitScan kZeroFitScans[] = {
    {"BaTiO3", "6.02", "1350 1150 -50", {1350, 1300}, {1250, 1200, 1150}, "Ba",
     "**no McMaster data below the M edge for Z < 61**"},
    {"H2O", "", "450 600 50", {550, 600}, {450, 500}, "O", "**no McMaster data below the K edge for Z < 11**"},
};

std::string one_decimal(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

BertzRun zero_fit_run(const ZeroFitScan& c) { return BertzRun(c.formula + "\n" + c.density + "\n\n1\n" + c.scan + "\n"); }

TEST(BertzRun, AllZeroFitsAreNoData) {
    for (const ZeroFitScan& c : kZeroFitScans) {
        const BertzRun run = zero_fit_run(c);
        ASSERT_EQ(run.r.status, 0) << run.r.out;
        const auto scan = korva_test::number_rows(run.file("fort.49"));
        ASSERT_EQ(scan.size(), c.written.size()) << c.formula << "\n" << run.file("fort.49");
        for (std::size_t i = 0; i < scan.size(); ++i) EXPECT_EQ(scan[i][0], c.written[i]) << c.formula;
        EXPECT_EQ(count_of(run.r.out, c.message), static_cast<int>(c.left_out.size())) << run.r.out;
        const std::string n = std::to_string(c.left_out.size()), total = std::to_string(c.left_out.size() + c.written.size());
        EXPECT_NE(run.r.out.find(" *** WARNING: " + n + " of " + total + " scan energies left out of fort.49 (the first at " +
                                 one_decimal(c.left_out.front()) + " eV, the last at " +
                                 one_decimal(c.left_out.back()) +
                                 " eV): the McMaster compilation has no cross-section of " + c.element + " there\n"),
                  std::string::npos)
            << run.r.out;
    }
    // An energy where no element has data at all stops the scan as before.
    const BertzRun none("H2O\n\n\n1\n500 500 1\n");
    EXPECT_EQ(none.r.status, 1);
    EXPECT_NE(none.r.out.find("no cross-section of O at any scan energy"), std::string::npos) << none.r.out;
}

// The rows written beside the energies left out hold the compound's
// absorption: against xraydb's (Elam's tables), within 25 %.  The two
// compilations differ by up to about 20 % just above Ba's M edges; the 1-barn
// value written there before was 75 % below.
TEST(BertzRun, ZeroFitNeighboursAgainstXraydb) {
    korva_test::ScratchDir probe;
    const std::string py = "/usr/bin/python3";
    if (korva_test::run_program(py, "python3", probe.path(), "", {"-c", "import xraydb"}).status != 0)
        GTEST_SKIP() << "python3-xraydb under /usr/bin/python3 is missing: no independent absorption to compare";
    for (const ZeroFitScan& c : kZeroFitScans) {
        const BertzRun run = zero_fit_run(c);
        ASSERT_EQ(run.r.status, 0) << run.r.out;
        const auto scan = korva_test::number_rows(run.file("fort.49"));
        ASSERT_EQ(scan.size(), c.written.size());
        std::string energies;
        for (double e : c.written) energies += std::to_string(e) + ",";
        const double rho = c.density.empty() ? 1.0 : std::stod(c.density);
        const auto r = korva_test::run_program(
            py, "python3", probe.path(), "",
            {"-c", "import xraydb\nfor e in [" + energies + "]: print(xraydb.material_mu('" + c.formula + "', e, density=" +
                       std::to_string(rho) + "))"});
        ASSERT_EQ(r.status, 0) << r.out;
        std::istringstream in(r.out);
        for (const auto& row : scan) {
            double want = 0;
            in >> want;
            EXPECT_NEAR(row[2] / want, 1.0, 0.25) << c.formula << " at " << row[0] << " eV: " << row[2] << " /cm";
        }
    }
}

// The scan card: an energy that is no photon energy is refused there, with
// its own message, before fort.49 exists.
TEST(BertzRun, ScanEnergiesMustBePositive) {
    for (const char* scan : {"0 100 10", "-100 100 10", "100 -50 -50", "100 0 -10", "-5 -10 1"}) {
        const BertzRun run(std::string("H2O\n\n\n1000\n") + scan + "\n");
        EXPECT_EQ(run.r.status, 1) << scan;
        EXPECT_NE(run.r.out.find(" !!! ERROR: the scan runs from "), std::string::npos) << scan << "\n" << run.r.out;
        EXPECT_NE(run.r.out.find(" eV: the photon energies of a scan must be above 0 eV\n"), std::string::npos)
            << run.r.out;
        // Not blamed on the compilation, as before.
        EXPECT_EQ(run.r.out.find("no cross-section"), std::string::npos) << run.r.out;
        EXPECT_EQ(run.r.out.find("\n **"), std::string::npos) << run.r.out;
        EXPECT_FALSE(run.has("fort.49")) << scan;
    }
}

// Each scan energy is the start plus its point number times the step: a
// step finer than single precision at the energy still gives distinct
// rows, and a long scan ends where it was asked to end.
TEST(BertzRun, ScanEnergiesFromTheStepCount) {
    struct Case { std::string scan; double first, step, last; std::size_t points; };
    const Case cases[] = {
        {"7000 7000.5 0.0001", 7000.0, 0.0001, 7000.5, 5001},
        {"70000 70010 0.1", 70000.0, 0.1, 70010.0, 101},
        {"70010 70000 -0.1", 70010.0, -0.1, 70000.0, 101},
    };
    for (const Case& c : cases) {
        const BertzRun run("Fe2O3\n5.24\n\n1\n" + c.scan + "\n");
        ASSERT_EQ(run.r.status, 0) << run.r.out;
        const auto rows = korva_test::number_rows(run.file("fort.49"));
        ASSERT_EQ(rows.size(), c.points) << c.scan;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // 9 significant digits are written.
            const double want = c.first + static_cast<double>(i) * c.step;
            ASSERT_NEAR(rows[i][0], want, 5e-9 * want) << c.scan << " row " << i;
            if (i > 0) {
                ASSERT_NE(rows[i][0], rows[i - 1][0]) << c.scan << " row " << i;
            }
        }
        EXPECT_EQ(rows.back()[0], c.last) << c.scan;
    }
}

// The example folder as a user runs it.
TEST(BertzRun, Example) {
    korva_test::ScratchDir dir;
    fs::copy(BERTZ_EXAMPLE_DIR, dir.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ASSERT_TRUE(fs::exists(fs::path(dir.path()) / "deck")) << "missing example deck";
    const RunResult r = korva_test::run_program(BERTZ_BIN, "bertz", dir.path(), korva_test::slurp(fs::path(dir.path()) / "deck"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count_of(r.out, "-edge "), 5) << r.out;
    EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "fort.49"));
}

}  // namespace

namespace {

std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) found.insert(e.path().filename());
    return found;
}

}  // namespace

// The McMaster fits hold from 1 keV to 1 MeV: a scan that reaches beyond
// 1 MeV is refused at its card, before any file (the edge table's files
// included); a scan up to 1 MeV runs.
TEST(BertzRun, ScanBeyondTheCompilationIsRefusedAtItsCard) {
    struct Case {
        const char* scan;
        int status;
    };
    for (const Case& c : {Case{"1e10 1e10 10", 1}, Case{"1e12 1e12 1", 1}, Case{"900000 1000001 1", 1},
                          Case{"2000000 9000 -10000", 1}, Case{"9000 1e6 10000", 0}}) {
        const BertzRun run(std::string("Fe2O3\n5.24\n\n100\n") + c.scan + "\n");
        EXPECT_EQ(run.r.status, c.status) << c.scan << "\n" << run.r.out;
        if (c.status == 1) {
            EXPECT_NE(run.r.out.find(" eV: the McMaster cross-sections are fitted from 1 keV to 1 MeV, so no scan "
                                     "energy may exceed 1000000.0 eV\n"),
                      std::string::npos)
                << run.r.out;
            EXPECT_EQ(files_in(run.dir.path()), (std::set<std::string>{"deck.in", "stdout.txt"})) << c.scan;
        } else {
            EXPECT_EQ(lines_of(run.file("fort.49")).size(), 100u);
            EXPECT_TRUE(run.has("Fe2O3_Fe-K.sam"));
        }
    }
}

// A deck that stops on a card after the edge table leaves no file; the same
// deck with its last card mended writes the same files as a run that never
// stopped.
TEST(BertzRun, StopAfterTheEdgeTableLeavesNoFile) {
    for (const char* deck : {"BaTiO3\n6.02\n\nx\n", "BaTiO3\n6.02\n\n10\n4900 5100\n", "BaTiO3\n6.02\n\n10\n4900 nan 10\n"}) {
        const BertzRun run(deck);
        EXPECT_EQ(run.r.status, 1) << deck << "\n" << run.r.out;
        EXPECT_NE(run.r.out.find(" XAS measurements are possible at the following edges:"), std::string::npos);
        EXPECT_EQ(files_in(run.dir.path()), (std::set<std::string>{"deck.in", "stdout.txt"})) << deck;
    }
}

// A folder or a FIFO under an output's name is refused where the run
// reaches that output, with the open rule's words, before any file is
// written (not after the reports beside it were).
TEST(BertzRun, WhatNoFileCanReplaceIsRefusedBeforeAnyFile) {
    const std::string deck = "BaTiO3\n6.02\n\n10\n4900 5100 10\n";
    struct Case {
        const char* name;
        bool fifo;
        const char* why;
    };
    for (const Case& c : {Case{"BaTiO3_Ti-K.sam", false, "Is a directory"}, Case{"fort.10", false, "Is a directory"},
                          Case{"BaTiO3_Ba-L3.sam", true, "not a regular file"}}) {
        korva_test::ScratchDir dir;
        const fs::path d(dir.path());
        if (c.fifo) {
            ASSERT_EQ(::mkfifo((d / c.name).c_str(), 0600), 0);
        } else {
            fs::create_directory(d / c.name);
        }
        const RunResult r = korva_test::run_program(BERTZ_BIN, "bertz", dir.path(), deck);
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string(" *** ERROR: CANNOT OPEN OUTPUT FILE \"") + c.name + "\" (" + c.why + ")\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"deck.in", "stdout.txt", c.name})) << c.name;
    }
}

// The deck on standard input named like each output: the run stops naming
// it before any work, and the folder keeps only the deck.
TEST(BertzRun, DeckNamedLikeAnOutput) {
    const std::string deck = "BaTiO3\n6.02\n\n10\n4900 5100 10\n";
    for (const char* name : {"fort.10", "fort.16", "fort.49", "BaTiO3_Ti-K.sam", "BaTiO3_Ba-K.sam", "BaTiO3_Ba-L3.sam"}) {
        korva_test::ScratchDir dir;
        const fs::path d(dir.path());
        std::ofstream(d / "deck.in", std::ios::binary) << deck;
        fs::create_hard_link(d / "deck.in", d / name);
        const RunResult r = korva_test::run_program(BERTZ_BIN, "bertz", dir.path(), deck);
        EXPECT_EQ(r.status, 1) << name << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string(" !!! ERROR: THE OUTPUT FILE ") + name +
                             " IS THE DECK READ ON STANDARD INPUT: IT IS NOT OVERWRITTEN\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Compound"), std::string::npos) << "refused before the density card\n" << r.out;
        EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"deck.in", "stdout.txt", name})) << name;
        EXPECT_EQ(korva_test::slurp(d / name), deck);
    }
}

// The ends of the real range on every numeric card: a value that does not
// fit single precision, a density that is no sample's (a denormal, 3E38)
// and a thickness whose absorption leaves single precision are refused in
// words at their card, before any file; never by the net that keeps a
// non-finite number out of a file.
TEST(BertzRun, ExtremeValuesAreRefusedAtTheirCards) {
    struct Case { std::string deck, message; };
    const std::string outside = " g/cm**3 is outside the densities of samples (1e-09 to 1000 g/cm**3)\n";
    const Case cases[] = {
        {"Fe2O3\n1e308\n", " !!! ERROR: cannot read the density\n"},
        {"Fe2O3\n-1e308\n", " !!! ERROR: cannot read the density\n"},
        {"Fe2O3\n1.4e-45\n", " !!! ERROR: the density 1.40129846E-45" + outside},
        {"Fe2O3\n-1.4e-45\n", " !!! ERROR: the density must be positive\n"},
        {"Fe2O3\n1e-38\n", " !!! ERROR: the density 9.99999935E-39" + outside},
        {"Fe2O3\n3e38\n", " !!! ERROR: the density 3.00000001E+38" + outside},
        {"Fe2O3\n1001\n", " !!! ERROR: the density 1001.00000" + outside},
        // Cu is in the density table: its density card replaces the table's.
        {"Cu\n1e308\n", " !!! ERROR: cannot read the density\n"},
        {"Cu\n1.4e-45\n", " !!! ERROR: the density 1.40129846E-45" + outside},
        {"Cu\n  3e38\n", " !!! ERROR: the density 3.00000001E+38" + outside},
        {"Fe2O3\n5.24\n1e308\n", " !!! ERROR: cannot read the cell absorption\n"},
        {"Fe2O3\n5.24\n-1e308\n", " !!! ERROR: cannot read the cell absorption\n"},
        {"Fe2O3\n5.24\n\n1e308\n", " !!! ERROR: cannot read the thickness\n"},
        {"Fe2O3\n5.24\n\n-1e308\n", " !!! ERROR: cannot read the thickness\n"},
        // Lead at 1 keV absorbs about 6E4 per cm: 3E34 cm of it is beyond
        // single precision, found before the edge files are written.
        {"Pb\n\n\n3e38\n1000 1100 50\n",
         " !!! ERROR: the thickness 3.00000001E+38 micron makes the absorption mu*d at 1000.0 eV beyond single "
         "precision\n"},
        {"Pb\n\n\n-3e38\n1100 1000 -50\n",
         " !!! ERROR: the thickness -3.00000001E+38 micron makes the absorption mu*d at 1100.0 eV beyond single "
         "precision\n"},
        {"Fe2O3\n5.24\n\n10\n1e308 7000 1\n", " !!! ERROR: cannot read the scan energies\n"},
        {"Fe2O3\n5.24\n\n10\n7000 7200 1.4e-45\n", " !!! ERROR: too many scan points (at most 10000001)\n"},
    };
    for (const Case& c : cases) {
        const BertzRun run(c.deck);
        EXPECT_EQ(run.r.status, 1) << c.deck;
        const std::string& out = run.r.out;
        // The message is the run's last line.
        EXPECT_EQ(out.size() >= c.message.size() ? out.substr(out.size() - c.message.size()) : out, c.message)
            << c.deck << "\n" << out;
        EXPECT_EQ(out.find("NON-FINITE"), std::string::npos) << c.deck;
        EXPECT_EQ(files_in(run.dir.path()), (std::set<std::string>{"deck.in", "stdout.txt"})) << c.deck;
    }
}

// The densities at the ends of the range run: the optimal thickness goes as
// 1/density (the mass thickness does not depend on it), and the edge table
// shows a thickness too wide for its column whole, as fort.10 has it.
TEST(BertzRun, DensitiesAtTheEndsOfTheRange) {
    double rho_d = 0;  // density times thickness, from the first run
    for (const double rho : {5.24, 1e-9, 1e-3, 1000.0}) {
        std::ostringstream deck;
        deck << "Fe2O3\n" << rho << "\n\n10\n7000 7000 1\n";
        const BertzRun run(deck.str());
        ASSERT_EQ(run.r.status, 0) << run.r.out;
        const std::string f10 = run.file("fort.10");
        const std::string key = "Optimal sample thickness =";
        const std::size_t at = f10.find(key);
        ASSERT_NE(at, std::string::npos) << f10;
        const double d = std::stod(f10.substr(at + key.size()));
        if (rho_d == 0) rho_d = rho * d;
        EXPECT_NEAR(rho * d / rho_d, 1.0, 1e-6) << rho;
        // The row: "Fe  K-edge", energy, two cross-sections, J, mass
        // thickness and thickness.
        const std::size_t row = run.r.out.find("\nFe  K-edge");
        ASSERT_NE(row, std::string::npos) << run.r.out;
        std::istringstream fields(run.r.out.substr(row + 11, run.r.out.find('\n', row + 1) - row - 11));
        double e, sm, sp, jump, mass, shown_d;
        ASSERT_TRUE(fields >> e >> sm >> sp >> jump >> mass >> shown_d) << run.r.out;
        EXPECT_NEAR(shown_d, d, 0.05 + 1e-6 * d) << rho;
        // The mass thickness (mg/cm**2) is density times thickness.
        EXPECT_NEAR(mass, rho * d / 10.0, 0.05) << rho;
    }
}
