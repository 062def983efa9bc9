// KIVRU: coordination numbers, S(k) of hard spheres, the model grid, the
// limits, the peak block that tamrel writes, and the example.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "common/testing/korva_test.h"
#include "radial/frame/testing/files_left.h"

namespace fs = std::filesystem;
using korva_test::count_of;
using korva_test::run_program;
using korva_test::ScratchDir;
using korva_test::slurp;

namespace {

using korva_test::number_pairs;

// A radial distribution file: r from r0 in steps of h, n points, value g.
void write_flat(const std::string& name, double r0, double h, int n, double g) {
    std::ofstream f(name);
    f.precision(8);
    for (int i = 0; i < n; ++i) f << r0 + h * i << " " << g << "\n";
}

korva_test::RunResult kivru(const ScratchDir& dir, const std::string& deck) {
    return run_program(KIVRU_BIN, "kivru", dir.path(), deck);
}

TEST(KivruRun, OneGaussianPeakHoldsItsNeighbours) {
    ScratchDir dir;
    write_flat("m.dat", 1.0, 0.02, 200, 0.0);
    const auto r = kivru(dir, "m.dat\none\n0 6\n1\n0.0847\nnotail\n1\n'G'\n12 2.55 0.005 0.0\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" **** Warning NON EXISTING  g(r)-tail  input file ****"), std::string::npos);
    const auto nd = number_pairs(slurp("one.ndr"));
    ASSERT_EQ(nd.size(), 600u);
    EXPECT_NEAR(nd.back().first, 6.0, 1e-5);
    EXPECT_NEAR(nd.back().second, 12.0, 0.01);
    // A Gaussian peak writes no trace.
    EXPECT_FALSE(fs::exists("fort.43"));
    // 4 pi rho r^2 g(r) of the same peak: the Gaussian of area 12.
    const auto pd = number_pairs(slurp("one.pdr"));
    double top = 0;
    for (const auto& p : pd) top = std::max(top, p.second);
    EXPECT_NEAR(top, 12 / std::sqrt(2 * M_PI * 0.005), 0.01 * top);
}

// Hard spheres of radius r0 at density rho: S(k) = 1 - 4 pi rho (sin k r0 -
// k r0 cos k r0)/k^3.  The model file holds g = 1 from 2.5 A; the model is
// that file as a tail with no peaks.
TEST(KivruRun, HardSphereStructureFactor) {
    ScratchDir dir;
    write_flat("hs.dat", 2.5, 0.02, 500, 1.0);
    write_flat("hs.tai", 2.5, 0.02, 500, 1.0);
    const double rho = 0.05;
    const auto r = kivru(dir, "hs.dat\nhsp\n0 12.5\n1\n0.05\nhs.tai\n0\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" External input file succesfully read"), std::string::npos);
    const auto sk = number_pairs(slurp("hsp.sdk"));
    ASSERT_EQ(sk.size(), 400u);
    auto hs = [rho](double k, double r0) {
        return 1 - 4 * M_PI * rho * (std::sin(k * r0) - k * r0 * std::cos(k * r0)) / (k * k * k);
    };
    for (int j = 19; j < 200; ++j) {
        const double k = sk[j].first;
        // Data: the file starts at 2.5 with steps of 0.02, so g = 0 below 2.49.
        EXPECT_NEAR(sk[j].second, hs(k, 2.49), 0.02 * std::fabs(hs(k, 2.49)) + 2e-3) << "data k " << k;
        // Model: the grid reaches 2.49 with 0 and 2.5 with the tail.
        EXPECT_NEAR(sk[200 + j].second, hs(k, 2.495), 0.02 * std::fabs(hs(k, 2.495)) + 2e-3) << "model k " << k;
    }
}

// A tail whose first positive value lies at 8.0 A, plot range from 0: 801
// uniform points to 8.0, then the model file's own points beyond.
TEST(KivruRun, ModelGridRunsToTheTailStart) {
    ScratchDir dir;
    {
        std::ofstream m("m.dat"), t("m.tai");
        for (int i = 1; i <= 300; ++i) {
            const double r = 0.04 * i;
            m << r << " 1.0\n";
            t << r << " " << (i >= 200 ? 0.5 : 0.0) << "\n";
        }
    }
    const auto r = kivru(dir, "m.dat\ngrd\n0 12\n1\n0.05\nm.tai\n0\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto nd = number_pairs(slurp("grd.ndr"));
    ASSERT_EQ(nd.size(), 900u);  // 801 + 100 grid points, one line per step
    EXPECT_NEAR(nd[799].first, 8.0, 1e-5);
    EXPECT_NEAR(nd[798].first, 7.99, 1e-5);
    EXPECT_NEAR(nd[800].first, 8.04, 1e-5);
    EXPECT_NEAR(nd.back().first, 12.0, 1e-5);
    // The tail is added from its start: g = 0.5 on the appended points.
    const auto g = number_pairs(slurp("grd.grf"));
    EXPECT_DOUBLE_EQ(g[300 + 800].second, 0.5);  // 300 model-file points first
    EXPECT_DOUBLE_EQ(g[300 + 799].second, 0.0);
}

TEST(KivruRun, RefusalsAndMessages) {
    ScratchDir dir;
    write_flat("m.dat", 0.5, 0.02, 100, 0.0);
    struct Case { const char* deck; int status; const char* message; };
    const Case cases[] = {
        // No tail and 0-12 A: 1201 grid points.
        {"m.dat\nbig\n0 12\n1\n0.05\nnotail\n", 1, "1201 points, more than NPOINTS = 1000"},
        {"m.dat\nbig\n0 1e30\n1\n0.05\nnotail\n", 1, "needs more than NPOINTS = 1000 points of 0.01 A"},
        {"m.dat\ncc1\n0 6\n1\n0.05\nnotail\n2\n'C'\n4 2.45 0.004 0.0\n'G'\n4 2.45 0.004 0.0\n", 0,
         "peak n. 1 (type C, cumulant expansion) has no g(r) shape here"},
        {"m.dat\ncc1\n0 6\n1\n0.05\nnotail\n11\n", 1, "NPEAKS = 10"},
        {"m.dat\na/b\n", 1, "common string"},
        {"m.dat\ncc1\n0 6\n1\n0.05\nnotail\n1\n'G'\n4 2.45 -0.004 0.0\n", 1, "negative sigma**2"},
        {"m.dat\ncc1\n0 6\n1\n0.05\nnotail\n1\n'G'\n4 2.45\n", 1, "unexpected end of input"},
    };
    for (const auto& c : cases) {
        const auto r = kivru(dir, c.deck);
        EXPECT_EQ(r.status, c.status) << c.deck << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.message << "\n" << r.out;
    }
    // A tail file on another r scale is switched off with the file named.
    write_flat("shift.tai", 0.5001, 0.02, 100, 1.0);
    const auto r = kivru(dir, "m.dat\nshf\n0 3\n1\n0.05\nshift.tai\n0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(" *** External input file shift.tai exists but has a different distance scale"),
              std::string::npos) << r.out;
    // A number beyond single precision in a tail file stops the run.
    {
        std::ofstream t("inf.tai");
        t << "0.5 0.0\n0.52 1e60\n";
    }
    const auto bad = kivru(dir, "m.dat\ninf\n0 3\n1\n0.05\ninf.tai\n0\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("out of range on line 2 of inf.tai"), std::string::npos) << bad.out;
    // A model file that is a FIFO is named and left out, never opened (the
    // open would block the run).
    ASSERT_EQ(::mkfifo("pipe.dat", 0600), 0);
    const auto fifo = kivru(dir, "pipe.dat\nfif\n0 3\n0\n");
    EXPECT_EQ(fifo.status, 0) << fifo.out;
    EXPECT_NE(fifo.out.find("model g(r) input file not read: NOT A REGULAR FILE: pipe.dat is a FIFO"),
              std::string::npos) << fifo.out;
    EXPECT_EQ(fifo.out.find("NON EXISTING"), std::string::npos) << fifo.out;
    // An Rmin whose square underflows: g(r) is 0 there, not 0/0.
    const auto tiny = kivru(dir, "m.dat\ntny\n1e-30 6\n1\n0.05\nnotail\n2\n'G'\n4 2.45 0.004 0.0\n'G'\n6 3.6 0.01 0.3\n");
    EXPECT_EQ(tiny.status, 0) << tiny.out;
    for (const char* f : {"tny.grf", "tny.pdr", "tny.ndr", "tny.sdk", "fort.43"}) {
        const std::string text = slurp(f);
        EXPECT_FALSE(text.empty()) << f;
        EXPECT_EQ(text.find("NaN"), std::string::npos) << f;
        EXPECT_EQ(text.find("Infinity"), std::string::npos) << f;
    }
    // No models: four empty files.
    const auto z = kivru(dir, "m.dat\nzer\n0 3\n0\n");
    EXPECT_EQ(z.status, 0);
    for (const char* f : {"zer.grf", "zer.pdr", "zer.ndr", "zer.sdk"}) {
        EXPECT_TRUE(fs::exists(f)) << f;
        EXPECT_EQ(fs::file_size(f), 0u) << f;
    }
}

// The data files as people write them: blank lines after the data end the
// data (model file and tail file), and the run is that of the files without
// them.  A file that gives no data point (a "#" header line, which this
// program does not read as a comment, or nothing but blank lines) stops the
// run naming the file, never builds a model without its data.
TEST(KivruRun, BlankLinesAtTheEndAndFilesWithoutData) {
    ScratchDir dir;
    write_flat("m.dat", 1.5, 0.02, 200, 0.5);
    {
        std::ofstream t("t.tai");  // the tail starts at 3 A
        t.precision(8);
        for (int i = 0; i < 200; ++i) t << 1.5 + 0.02 * i << " " << (i >= 75 ? 0.25 : 0.0) << "\n";
    }
    const std::string rest = "0.0847\nt.tai\n1\n'G'\n12 2.55 0.005 0.0\n";
    auto run = [&](const char* com) { return kivru(dir, std::string("m.dat\n") + com + "\n1.5 5.0\n1\n" + rest); };
    const auto plain = run("pla");
    ASSERT_EQ(plain.status, 0) << plain.out;
    std::ofstream("m.dat", std::ios::app) << "\n \n\t\n";
    std::ofstream("t.tai", std::ios::app) << "\n\n";
    const auto blank = run("bla");
    ASSERT_EQ(blank.status, 0) << blank.out;
    for (const char* ext : {".grf", ".pdr", ".ndr", ".sdk"})
        EXPECT_EQ(slurp(std::string("pla") + ext), slurp(std::string("bla") + ext)) << ext;
    EXPECT_NE(blank.out.find(" External input file succesfully read         200   Points"), std::string::npos)
        << blank.out;

    struct Case { const char* model; const char* tail; const char* message; };
    const Case cases[] = {
        {"# r g(r)\n1.5 0.5\n1.52 0.5\n", nullptr,
         "no data point in the file h.dat: line 1 is not a pair of numbers (this program reads no \"#\" comment lines)"},
        {"\n\n", nullptr, "no data point in the file h.dat"},
        {"1.5 0.5\n1.52 0.5\n1.51 0.5\n", nullptr, "the distances of h.dat must increase: point 3"},
        {"1.5 0.5\n1e30 0.5\n", nullptr, "the distance r = 1.00000002E+30 of point 2 of h.dat is beyond"},
        {"1.5 0.5\n1.52 0.5\n", "", "no data point in the file h.tai"},
        {"1.5 0.5\n1.52 0.5\n", "# tail\n1.5 0.1\n", "no data point in the file h.tai: line 1 is not a pair"},
    };
    for (const Case& c : cases) {
        std::ofstream("h.dat") << c.model;
        if (c.tail) std::ofstream("h.tai") << c.tail;
        else fs::remove("h.tai");
        const auto r = kivru(dir, "h.dat\nhhh\n1.5 3\n1\n0.05\nh.tai\n0\n");
        EXPECT_EQ(r.status, 1) << c.message << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.message << "\n" << r.out;
    }
}

// No neighbour sits at r <= 0: a distribution peak is 0 there, whatever an
// earlier shape left in the work buffer (here a step, whose value at r = 0
// is about 0.01).
TEST(KivruRun, DistributionIsZeroAtTheOrigin) {
    ScratchDir dir;
    write_flat("m.dat", 0.0, 0.02, 300, 0.0);
    const auto r = kivru(dir, "m.dat\nzro\n0 6\n1\n0.0847\nnotail\n2\n'A'\n1 3.0 0.01 0.0\n'G'\n12 2.55 0.005 0.0\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string grf = slurp("zro.grf");
    // The blocks after the model curve: the step's component, then the peak's.
    const auto step_at = grf.find(" SET SYMBOL\n", grf.find(" JOIN \n"));
    ASSERT_NE(step_at, std::string::npos) << grf;
    const auto step = number_pairs(grf.substr(step_at, grf.find("join dashes", step_at) - step_at));
    const auto peak_at = grf.find("join dashes", step_at) + 11;
    const auto peak = number_pairs(grf.substr(peak_at, grf.find("join dashes", peak_at) - peak_at));
    ASSERT_EQ(step.size(), 601u);
    ASSERT_EQ(peak.size(), 601u);
    EXPECT_EQ(step[0].first, 0.0);
    EXPECT_GT(step[0].second, 0.005);
    EXPECT_EQ(peak[0].first, 0.0);
    EXPECT_EQ(peak[0].second, 0.0);
    // The model at r = 0 is the step alone.
    const auto model = number_pairs(grf.substr(grf.find("PLOT"), grf.find(" JOIN \n") - grf.find("PLOT")));
    ASSERT_FALSE(model.empty());
    EXPECT_EQ(model[0].first, 0.0);
    EXPECT_EQ(model[0].second, step[0].second);
}

// Two identical models on one grid: the second reuses the shapes that do
// not trace, and gives the same curves, S(k) page and trace lines as the
// first (the gamma-like peak after a reused Gaussian sees the same buffer).
TEST(KivruRun, RepeatedModelGivesTheSameFiles) {
    ScratchDir dir;
    write_flat("m.dat", 0.5, 0.02, 100, 0.0);
    const std::string model = "0.05\nnotail\n3\nN\n2 2.0 0.01 0.0\nE\n6 3.0 0.01 0.3\nA\n1 4.0 0.04 0.0\n";
    const auto r = kivru(dir, "m.dat\ntwo\n1 5\n2\n" + model + model);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string sdk = slurp("two.sdk"), trace = slurp("fort.43"), grf = slurp("two.grf");
    ASSERT_EQ(sdk.size() % 2, 0u);
    EXPECT_EQ(sdk.substr(0, sdk.size() / 2), sdk.substr(sdk.size() / 2));
    ASSERT_EQ(number_pairs(trace).size(), 802u);
    EXPECT_EQ(trace.substr(0, trace.size() / 2), trace.substr(trace.size() / 2));
    const auto first = grf.find(" SET SYMBOL\n"), second = grf.find(" SET SYMBOL\n", grf.find("join dashes\n SET SYMBOL") + 12);
    ASSERT_NE(second, std::string::npos) << grf;
    EXPECT_EQ(grf.substr(first, second - first), grf.substr(second));
}

// A gamma-like peak and its mirror image; the trace records every point.
TEST(KivruRun, GammaLikePeaksAndTrace) {
    ScratchDir dir;
    write_flat("m.dat", 0.5, 0.02, 100, 0.0);
    const auto r = kivru(dir, "m.dat\ngam\n1 5\n1\n0.05\nnotail\n2\nE\n6 3.0 0.01 0.3\nE\n0 3.0 0.01 -0.3\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto nd = number_pairs(slurp("gam.ndr"));
    EXPECT_NEAR(nd.back().second, 6.0, 0.01);
    EXPECT_EQ(number_pairs(slurp("fort.43")).size(), 401u);  // one peak with CN 6; the CN 0 peak is not computed
}

// The peak block that tamrel writes for KIVRU (kvr<c>.in, from the example
// chain's fit of the Ge K edge), read from the count to the last peak.
TEST(KivruRun, PeakBlockWrittenByTamrel) {
    ScratchDir dir;
    const fs::path kvr = fs::path(KIVRU_EXAMPLE_DIR) / "kvrge_.in";
    ASSERT_TRUE(fs::exists(kvr)) << "missing fixture " << kvr;
    std::string block;
    {
        std::istringstream in(slurp(kvr));
        std::string line;
        while (std::getline(in, line))
            if (line.find_first_not_of(' ') == std::string::npos || line[line.find_first_not_of(' ')] != '#')
                block += line + "\n";
    }
    write_flat("m.dat", 1.0, 0.02, 200, 0.0);
    const auto r = kivru(dir, "m.dat\nge1\n0 6\n1\n0.0442\nnotail\n" + block);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count_of(r.out, " gamma distribution"), 2);
    const auto nd = number_pairs(slurp("ge1.ndr"));
    EXPECT_NEAR(nd.back().second, 16.0, 0.02);  // 4 + 12 neighbours within 6 A
}

// The fit writes a Gaussian given to it as "g" with that letter and beta 0:
// it is the same peak as "G", not a peak left out of the model.
TEST(KivruRun, LowerCaseGaussianFromTheFitIsTheGShape) {
    ScratchDir dir;
    write_flat("m.dat", 1.0, 0.02, 200, 0.0);
    const std::string head = "m.dat\n";
    const std::string model = "\n0 6\n1\n0.0847\nnotail\n1\n";
    const auto big = kivru(dir, head + "big" + model + "'G'\n12 2.55 0.005 0.0\n");
    const auto low = kivru(dir, head + "low" + model + "'g'\n12 2.55 0.005 0.0\n");
    ASSERT_EQ(big.status, 0) << big.out;
    ASSERT_EQ(low.status, 0) << low.out;
    EXPECT_EQ(low.out.find("left out of the model"), std::string::npos) << low.out;
    EXPECT_NE(low.out.find(" gamma distribution"), std::string::npos) << low.out;
    for (const char* ext : {".grf", ".pdr", ".ndr", ".sdk"})
        EXPECT_EQ(slurp(std::string("low") + ext), slurp(std::string("big") + ext)) << ext;
    EXPECT_NEAR(number_pairs(slurp("low.ndr")).back().second, 12.0, 0.01);
}

// One E shell (CN 12 at 2.55 A, sigma**2 0.005) per model, for beta from
// the Gaussian limit to 0.5 of either sign: N(4 A) is the shell's 12
// neighbours.  Small |beta| gave 198.8 (0.0011), 10.78 (0.002), 13.20
// (0.005) and 12.16 (0.01).
TEST(KivruRun, GammaLikeShellHoldsItsNeighboursForEveryBeta) {
    ScratchDir dir;
    write_flat("m.dat", 1.0, 0.02, 200, 0.0);
    const double betas[] = {1e-4, 0.0011, 0.002, -0.002, 0.005, 0.01, -0.01, 0.02, 0.05, 0.1, 0.2, 0.3, -0.5};
    std::ostringstream deck;
    deck << "m.dat\nshl\n1.5 4.0\n" << std::size(betas) << "\n";
    for (double b : betas) deck << "0.0847\nnotail\n1\nE\n12 2.55 0.005 " << b << "\n";
    const auto r = kivru(dir, deck.str());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string ndr = slurp("shl.ndr");
    std::size_t at = 0;
    for (double b : betas) {
        const std::size_t end = ndr.find("JOIN", at);
        ASSERT_NE(end, std::string::npos) << b;
        const auto page = number_pairs(ndr.substr(at, end - at));
        at = end + 4;
        // The page begins with the SET LIMITS X line's two numbers.
        ASSERT_FALSE(page.empty());
        EXPECT_NEAR(page.back().first, 4.0, 1e-5);
        EXPECT_NEAR(page.back().second, 12.0, 1e-4 * 12) << "beta " << b;
    }
}

// Two models with tails of their own: the second's tail file is shorter, and
// its curves beyond its last point hold nothing of the first model's tail.
// A tail file longer than the model file, its first points on the same
// distances, gives those points.
TEST(KivruRun, EachModelHasOnlyItsOwnTail) {
    ScratchDir dir;
    auto write_tail = [](const std::string& name, int n, double value) {
        std::ofstream t(name);
        t.precision(8);
        for (int i = 0; i < n; ++i) t << 6.0 + 0.02 * i << " " << value << "\n";
    };
    write_flat("m.dat", 6.0, 0.02, 201, 1.0);
    write_tail("long.tai", 201, 0.5);
    write_tail("short.tai", 180, 0.25);
    const std::string model1 = "0.05\nlong.tai\n0\n", model2 = "0.05\nshort.tai\n0\n";
    const auto both = kivru(dir, "m.dat\ntwo\n5 10\n2\n" + model1 + model2);
    ASSERT_EQ(both.status, 0) << both.out;
    const auto alone = kivru(dir, "m.dat\none\n5 10\n1\n" + model2);
    ASSERT_EQ(alone.status, 0) << alone.out;
    // The second page of each file is the model run alone.
    for (const char* ext : {".ndr", ".pdr", ".sdk"}) {
        const std::string two = slurp(std::string("two") + ext), one = slurp(std::string("one") + ext);
        ASSERT_GT(two.size(), one.size()) << ext;
        EXPECT_EQ(two.substr(two.size() - one.size()), one) << ext;
    }
    // .grf: the model curve from 9.6 A on (beyond the short tail's 180
    // points) is 0, not the first model's 0.5.
    const std::string grf = slurp("two.grf");
    const auto second = grf.rfind(" SET SYMBOL\n", grf.rfind(" JOIN \n"));
    const auto curve = number_pairs(grf.substr(second, grf.rfind(" JOIN \n") - second));
    int beyond = 0;
    for (const auto& p : curve)
        if (p.first > 9.59) {
            EXPECT_EQ(p.second, 0.0) << p.first;
            ++beyond;
        }
    EXPECT_EQ(beyond, 21);

    // A tail file longer than the model file: its first points are used.
    write_flat("m180.dat", 6.0, 0.02, 180, 1.0);
    const auto longer = kivru(dir, "m180.dat\nlng\n5 10\n1\n" + model1);
    ASSERT_EQ(longer.status, 0) << longer.out;
    EXPECT_EQ(longer.out.find("different distance scale"), std::string::npos) << longer.out;
    EXPECT_NE(longer.out.find(" *** the tail file long.tai goes on beyond the model g(r) file: its first"),
              std::string::npos) << longer.out;
    EXPECT_NE(longer.out.find(" External input file succesfully read         180   Points"), std::string::npos)
        << longer.out;
    write_tail("cut.tai", 180, 0.5);
    const auto cut = kivru(dir, "m180.dat\ncut\n5 10\n1\n0.05\ncut.tai\n0\n");
    ASSERT_EQ(cut.status, 0) << cut.out;
    for (const char* ext : {".grf", ".ndr", ".pdr", ".sdk"})
        EXPECT_EQ(slurp(std::string("lng") + ext), slurp(std::string("cut") + ext)) << ext;
}

// A model or tail file cut by a line that is not a pair says where and why
// its reading stopped; the points before it are the data.
TEST(KivruRun, CutFileSaysWhereReadingStopped) {
    ScratchDir dir;
    auto damaged = [](const std::string& name, int at, const std::string& line) {
        std::ofstream f(name);
        f.precision(8);
        for (int i = 1; i <= 201; ++i) f << (i == at ? line : std::to_string(1.0 + 0.02 * (i - 1)) + " 0.5") << "\n";
    };
    damaged("nan.dat", 31, "1.500 nan");
    write_flat("m.dat", 1.0, 0.02, 201, 0.5);
    damaged("hash.tai", 40, "# second part");
    struct Case { const char* deck; const char* message; const char* points; };
    const Case cases[] = {
        {"nan.dat\nnan\n1 5\n0\n", "  *** reading of nan.dat ended at line 31: a value of the pair is not a finite number",
         "          30   Points"},
        {"m.dat\nhsh\n0 5\n1\n0.05\nhash.tai\n0\n",
         "  *** reading of hash.tai ended at line 40: not a pair of numbers (this program reads no \"#\" comment "
         "lines)",
         " External input file contains a smaller number of points           39   Points"},
    };
    for (const Case& c : cases) {
        const auto r = kivru(dir, c.deck);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(count_of(r.out, c.message), 1) << c.message << "\n" << r.out;
        EXPECT_NE(r.out.find(c.points), std::string::npos) << c.points << "\n" << r.out;
    }
}

// The component block of peak `k` (1-based among the drawn peaks) of the
// first model in a .grf file.
std::vector<std::pair<double, double>> component(const std::string& grf, int k) {
    std::size_t at = grf.find(" SET SYMBOL\n", grf.find(" JOIN \n"));
    for (int j = 1; j < k; ++j) at = grf.find("join dashes", at) + 11;
    return number_pairs(grf.substr(at, grf.find("join dashes", at) - at));
}

// A Fano line with no broadening and a width far below the grid's step
// (sigma**2 from 1e-12 to 1e-40: widths 1e-6 to 1e-20 A) is drawn finite and
// right: every point of its component is the line in long double,
// CN ((1 - q^2) + 2 q u)/(pi w (1 + u^2)).  Widths below 4e-7 A stopped the
// run on a NaN.  A line too high for single precision stops naming the peak.
TEST(KivruRun, NarrowFanoLineIsFiniteAndRight) {
    ScratchDir dir;
    write_flat("m.dat", 1.0, 0.02, 200, 0.0);
    const double cn = 2, R = 3.605, q = 0.3;
    for (const char* s2 : {"1e-12", "1e-14", "1e-16", "1e-24", "1e-40"}) {
        const auto r = kivru(dir, std::string("m.dat\nfan\n1 5\n1\n0.05\nnotail\n1\nF\n2 3.605 ") + s2 + " 0.3\n");
        ASSERT_EQ(r.status, 0) << s2 << "\n" << r.out;
        const auto line = component(slurp("fan.grf"), 1);
        ASSERT_EQ(line.size(), 401u) << s2;
        const long double w = std::sqrt(static_cast<long double>(std::strtof(s2, nullptr)));
        for (const auto& p : line) {
            const long double u = (static_cast<long double>(static_cast<float>(p.first)) - static_cast<float>(R)) / w;
            const double truth =
                static_cast<double>(cn * ((1 - q * q) + 2 * q * u) / (3.14159265358979323846L * w * (1 + u * u)));
            EXPECT_NEAR(p.second, truth, 1e-5 * std::fabs(truth) + 1e-12) << "sigma**2 " << s2 << " r " << p.first;
        }
    }
    // CN 1e38 at a width of 1e-7 A: about 3e44 at the line's centre.
    const auto big = kivru(dir, "m.dat\nbig\n1 5\n1\n0.05\nnotail\n1\nF\n1e38 3.6 1e-14 0.3\n");
    EXPECT_EQ(big.status, 1) << big.out;
    EXPECT_NE(big.out.find("  *** ERROR! peak n. 1 (type F) is beyond single precision at r = "), std::string::npos)
        << big.out;
    EXPECT_EQ(big.out.find("NON-FINITE"), std::string::npos) << big.out;
}

// A tail file that is a folder or a FIFO is said to be one (never opened: a
// FIFO would block), not called missing; the model goes on without a tail,
// as for a missing file.
TEST(KivruRun, TailFileThatIsNotARegularFileIsNamed) {
    ScratchDir dir;
    write_flat("m.dat", 1.0, 0.02, 200, 0.0);
    fs::create_directory("folder.tai");
    ASSERT_EQ(::mkfifo("pipe.tai", 0600), 0);
    struct Case { const char* tail; const char* message; };
    const Case cases[] = {
        {"folder.tai", " **** Warning g(r)-tail input file not read: NOT A REGULAR FILE: folder.tai is a directory ****"},
        {"pipe.tai", " **** Warning g(r)-tail input file not read: NOT A REGULAR FILE: pipe.tai is a FIFO ****"},
        {"absent.tai", " **** Warning NON EXISTING  g(r)-tail  input file ****"},
    };
    const std::string plain = [&] {
        const auto r = kivru(dir, "m.dat\nnot\n1 5\n1\n0.05\nnotail\n1\nG\n12 2.55 0.005 0.0\n");
        EXPECT_EQ(r.status, 0) << r.out;
        return slurp("not.grf");
    }();
    for (const Case& c : cases) {
        const auto r = kivru(dir, std::string("m.dat\ntai\n1 5\n1\n0.05\n") + c.tail + "\n1\nG\n12 2.55 0.005 0.0\n");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(count_of(r.out, c.message), 1) << c.message << "\n" << r.out;
        EXPECT_EQ(count_of(r.out, "NON EXISTING"), std::string(c.tail) == "absent.tai" ? 1 : 0) << r.out;
        EXPECT_EQ(slurp("tai.grf"), plain) << c.tail;
    }
}

// Counts typed at the integer limits are refused like any count beyond its
// limit (the sanitizer build sees no overflow on the way).
TEST(KivruRun, CountsAtTheIntegerLimitsAreRefused) {
    ScratchDir dir;
    write_flat("m.dat", 1.0, 0.02, 200, 0.0);
    struct Case { const char* deck; const char* message; };
    const Case cases[] = {
        {"m.dat\nlim\n0 6\n2147483647\n", "the number of models: an integer from 0 to 1000000 is needed"},
        {"m.dat\nlim\n0 6\n-2147483648\n", "the number of models: an integer from 0 to 1000000 is needed"},
        {"m.dat\nlim\n0 6\n1\n0.05\nnotail\n2147483647\n", "NPEAKS = 10"},
        {"m.dat\nlim\n0 6\n1\n0.05\nnotail\n-2147483648\n", "NPEAKS = 10"},
    };
    for (const Case& c : cases) {
        const auto r = kivru(dir, c.deck);
        EXPECT_EQ(r.status, 1) << c.deck << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.message << "\n" << r.out;
    }
}

// A model file named like one of the outputs stops the run before any
// output is opened: the folder keeps the model file alone, intact.
TEST(KivruRun, ModelFileNamedLikeAnOutputStopsBeforeAnyOutput) {
    for (const char* ext : {".grf", ".pdr", ".ndr", ".sdk"}) {
        ScratchDir dir;
        const std::string name = std::string("cmp") + ext;
        write_flat(name, 1.0, 0.02, 200, 0.5);
        const std::string before = slurp(name);
        const auto r = kivru(dir, name + "\ncmp\n0 6\n1\n0.05\nnotail\n1\nG\n12 2.55 0.005 0.0\n");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("THE OUTPUT FILE " + name + " IS THE INPUT FILE READ BY THIS RUN"),
                  std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("READING model g(r)"), std::string::npos) << r.out;
        EXPECT_EQ(radial_test::files_left(dir.path()), std::vector<std::string>{name}) << ext;
        EXPECT_EQ(slurp(name), before);
    }
}

// Every output name against every input before anything is written: the
// model file, a tail file (read by a later model than the one whose trace
// announced fort.43, or by the model that traces), and the deck read on
// standard input.  A refused clash stops the run with exit 1 and leaves the
// folder holding its inputs alone, each intact; a deck named like one of the
// four plot files stops before the model file is read.
TEST(KivruRun, RefusedClashLeavesOnlyTheInputs) {
    struct Case { const char* model; const char* tail1; const char* tail2; const char* deck_as; const char* message; };
    const char* input = " IS THE INPUT FILE READ BY THIS RUN: IT IS NOT OVERWRITTEN";
    const char* deck = " IS THE DECK READ ON STANDARD INPUT: IT IS NOT OVERWRITTEN";
    const Case cases[] = {
        {"fort.43", "notail", "notail", nullptr, input},
        {"m.dat", "notail", "cmp.grf", nullptr, input},
        {"m.dat", "notail", "cmp.pdr", nullptr, input},
        {"m.dat", "notail", "cmp.ndr", nullptr, input},
        {"m.dat", "notail", "cmp.sdk", nullptr, input},
        {"m.dat", "cmp.grf", "notail", nullptr, input},
        {"m.dat", "fort.43", "notail", nullptr, input},
        {"m.dat", "notail", "fort.43", nullptr, input},
        {"m.dat", "notail", "notail", "cmp.grf", deck},
        {"m.dat", "notail", "notail", "cmp.pdr", deck},
        {"m.dat", "notail", "notail", "cmp.ndr", deck},
        {"m.dat", "notail", "notail", "cmp.sdk", deck},
        {"m.dat", "notail", "notail", "fort.43", deck},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        std::vector<std::string> inputs = {c.model};
        write_flat(c.model, 1.0, 0.02, 200, 0.5);
        for (const char* t : {c.tail1, c.tail2})
            if (std::string(t) != "notail") {
                std::ofstream f(t);  // a tail from 3 A on
                for (int i = 0; i < 200; ++i) f << 1.0 + 0.02 * i << " " << (i >= 100 ? 0.1 : 0.0) << "\n";
                inputs.push_back(t);
            }
        // The first model traces its gamma-like peak into fort.43.
        const std::string text = std::string(c.model) + "\ncmp\n1 5\n2\n0.05\n" + c.tail1 +
                                 "\n1\nE\n6 3.0 0.01 0.3\n0.05\n" + c.tail2 + "\n1\nG\n12 2.55 0.005 0.0\n";
        if (c.deck_as) {
            std::ofstream(c.deck_as) << text;
            fs::create_hard_link(c.deck_as, "deck.in");
            inputs.push_back(c.deck_as);
        }
        std::map<std::string, std::string> before;
        for (const auto& f : inputs) before[f] = slurp(f);
        const std::string clash = c.deck_as              ? c.deck_as
                                  : std::string(c.model) == "fort.43" ? "fort.43"
                                  : std::string(c.tail1) != "notail" ? c.tail1
                                                                      : c.tail2;
        const auto r = kivru(dir, text);
        const std::string what = std::string(c.model) + " " + c.tail1 + " " + c.tail2 + " deck " +
                                 (c.deck_as ? c.deck_as : "-");
        EXPECT_EQ(r.status, 1) << what << "\n" << r.out;
        EXPECT_EQ(count_of(r.out, " !!! ERROR: THE OUTPUT FILE " + clash + c.message), 1) << what << "\n" << r.out;
        if (c.deck_as && clash != "fort.43") {
            EXPECT_EQ(r.out.find("READING model g(r)"), std::string::npos) << what;
        }
        std::sort(inputs.begin(), inputs.end());
        EXPECT_EQ(radial_test::files_left(dir.path()), inputs) << what << "\n" << r.out;
        for (const auto& [f, t] : before) EXPECT_EQ(slurp(f), t) << what << ": " << f;
    }
    // The same deck without a clash writes the five files.
    ScratchDir dir;
    write_flat("m.dat", 1.0, 0.02, 200, 0.5);
    const auto r = kivru(dir, "m.dat\ncmp\n1 5\n2\n0.05\nnotail\n1\nE\n6 3.0 0.01 0.3\n0.05\nnotail\n1\nG\n12 2.55 0.005 0.0\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(radial_test::files_left(dir.path()),
              (std::vector<std::string>{"cmp.grf", "cmp.ndr", "cmp.pdr", "cmp.sdk", "fort.43", "m.dat"}));
}

// A run that stops on a card of its second model leaves no file: nothing
// is written before the deck has ended.
TEST(KivruRun, StopOnALaterCardLeavesNoFile) {
    ScratchDir dir;
    write_flat("m.dat", 1.0, 0.02, 200, 0.5);
    const auto r = kivru(dir, "m.dat\ncmp\n1 5\n2\n0.05\nnotail\n1\nE\n6 3.0 0.01 0.3\n0.05\nnotail\n1\nG\n12 x\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("unreadable value"), std::string::npos) << r.out;
    EXPECT_EQ(radial_test::files_left(dir.path()), std::vector<std::string>{"m.dat"});
}

TEST(KivruExample, RunsEndToEnd) {
    ScratchDir dir;
    for (const char* f : {"kivru.deck", "gr2.dat", "cu2.TAI", "kvrge_.in"}) {
        ASSERT_TRUE(fs::exists(fs::path(KIVRU_EXAMPLE_DIR) / f)) << "missing example file " << f;
        fs::copy_file(fs::path(KIVRU_EXAMPLE_DIR) / f, f);
    }
    const auto r = run_program(KIVRU_BIN, "kivru", dir.path(), slurp("kivru.deck"));
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* f : {"cmp.grf", "cmp.pdr", "cmp.ndr", "cmp.sdk"}) EXPECT_GT(fs::file_size(f), 1000u) << f;
    EXPECT_EQ(count_of(slurp("cmp.sdk"), "JOIN DASHES"), 2);
    // The first model (the decomposition's shells and its tail) holds the
    // neighbours of the g(r) it came from: the integral of 4 pi rho r^2 g.
    const auto g = number_pairs(slurp("gr2.dat"));
    double n = 0;
    for (size_t i = 0; i + 1 < g.size(); ++i)
        n += 4 * M_PI * 0.0847 * 0.5 * (g[i].first * g[i].first * g[i].second + g[i + 1].first * g[i + 1].first * g[i + 1].second) *
             (g[i + 1].first - g[i].first);
    const std::string ndr = slurp("cmp.ndr");
    const auto first = number_pairs(ndr.substr(0, ndr.find("JOIN")));
    ASSERT_FALSE(first.empty());
    EXPECT_NEAR(first.back().first, 8.0, 1e-5);
    EXPECT_NEAR(first.back().second, n, 1e-3 * n);
}

}  // namespace
