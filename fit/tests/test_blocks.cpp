// tamrel from end to end on what a user meets beyond one data block: a second
// block with the same or a new common string, the F-test across blocks, a
// re-meshed run with the noise determined automatically, and damaged input
// (numbers, signal files, parameter numbers) that must stop the run cleanly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "fit/tests/g2_signal.h"
#include "fit/tests/tamrel_support.h"

namespace {

namespace fs = std::filesystem;

int count(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

std::string tail(const std::string& s) { return s.substr(s.size() > 3000 ? s.size() - 3000 : 0); }

// One data block of the noisy g2 fit: parameter cards, the program's cards
// and the minimiser commands.  The named parts are the ones the tests vary.
struct Block {
    std::string hole = "1.5     0.1";   // start value and step of parameter 6
    std::string r1 = "2.55";            // start value of parameter 3
    std::string common = "syn";
    std::string data = "synth.dat";
    std::string preedge = "8800 8950\n9050 0.5";
    std::string remesh = "N";
    std::string splines = "1\n8990 9800\n3\n ";
    std::string weight = "2 0";
    std::string peak = "G\n3 4\n1\nsyng2.DER\n1 1.0";
    std::string fourier = "N";
    std::string graphic = "5\n3";           // TopDrawer and gnuplot files, level 3
    std::string stats = "0\n50\nY\nN\nY";  // automatic noise, standard choice, no plot, F-test
    std::string commands = "MIGRAD\nEXIT";
    std::string edges = "1";                // the number of edges (negative: a column card follows)
    std::string added = "0";                // added discontinuities
    std::string coord = "1\n5";             // coordination numbers
    std::string g34 = "0\n0";               // g3 and g4 peak counts

    std::string str() const {
        return "noisy g2 fit\n"
               " 1 'E0'    8.979   0.0\n"
               " 2 'S02'   0.9     0.05\n"
               " 3 'R1'    " + r1 + "    0.0\n"
               " 4 'SIG2'  0.0081  0.0\n"
               " 5 'CN'    12.0    0.0\n"
               " 6 'HOLE'  " + hole + "\n"
               " 7 'RES'   1.0     0.0\n"
               "\n" + edges + "\n" + data + "\n" + common + "\n" + preedge + "\n" + remesh + "\n" + splines + "\n" + added +
               "\n0\n" + weight + "\nY\n0\n6 7\n" + coord + "\n1\n" + peak + "\n" + g34 + "\n1\n2\n" + fourier + "\n" +
               graphic + "\n" + stats + "\n" + commands + "\n";
    }
};

// Every regular file of the current directory with its content.
std::map<std::string, std::string> files_here() {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator("."))
        if (e.is_regular_file()) m[e.path().filename().string()] = korva_test::slurp(e.path().string());
    return m;
}

class TamrelBlocks : public ::testing::Test {
protected:
    korva_test::ScratchDir dir;
    void SetUp() override {
        fit_test::write_synthetic_edge("synth.dat", 1e-3);
        fit_test::write_signal("syng2.DER");
    }
    // Runs a deck and returns the files it left (inputs excluded).
    std::map<std::string, std::string> run(const std::string& deck, korva_test::RunResult& r) {
        r = fit_test::run_tamrel_without_gnuplot(deck);
        auto m = files_here();
        m.erase("synth.dat");
        m.erase("syng2.DER");
        for (const auto& e : fs::directory_iterator(".")) {
            if (!e.is_regular_file()) continue;
            const std::string n = e.path().filename().string();
            if (n != "synth.dat" && n != "syng2.DER") fs::remove(e.path());
        }
        return m;
    }
};

// Block 1 fits with the hole width fixed and ends with END; block 2 reads a
// new deck with the width free.  With the same common string every file of
// the final call goes on (TopDrawer files after "NEW PLOT"), with a new one
// every file opens under the new name and block 1's files stay as block 1
// left them.  Block 2 compares its fit with block 1's by the F-test.
TEST_F(TamrelBlocks, SecondBlockWithSameOrNewCommonString) {
    Block one;
    one.commands = "FIX 6\nMIGRAD\nEND";
    korva_test::RunResult r;
    Block only = one;
    only.commands = "FIX 6\nMIGRAD\nEXIT";
    const auto alone = run(only.str(), r);
    ASSERT_EQ(r.status, 0) << tail(r.out);
    ASSERT_TRUE(alone.count("syn.out") && alone.count("vqsyn.out") && alone.count("kvrsyn.in") &&
                alone.count("p1syn.top"));
    std::vector<std::string> tops;
    for (const auto& [name, text] : alone)
        if (name.size() > 4 && name.substr(name.size() - 4) == ".top") tops.push_back(name);
    ASSERT_GE(tops.size(), 2u);

    for (const std::string common : {"syn", "syx"}) {
        SCOPED_TRACE(common);
        Block two;
        two.common = common;
        const auto files = run(one.str() + two.str(), r);
        ASSERT_EQ(r.status, 0) << tail(r.out);
        EXPECT_EQ(count(r.out, "  >>> WRITING PARAMETER FILE: " + common + ".out"), common == "syn" ? 2 : 1);
        const std::string par = files.at(common + ".out");
        // The F-test verdict of block 2, against block 1's fit.
        EXPECT_NE(par.find(" >>> Minimum improvement (5%): "), std::string::npos) << par;
        EXPECT_NE(par.find(" >>>    1 added parameters over "), std::string::npos) << par;
        EXPECT_NE(r.out.find(" >>> F-test"), std::string::npos);
        if (common == "syn") {
            EXPECT_EQ(count(par, " DATE: "), 2);
            EXPECT_EQ(count(files.at("vqsyn.out"), "\n"), 2 * count(alone.at("vqsyn.out"), "\n"));
            for (const auto& t : tops)
                EXPECT_EQ(count(files.at(t), "NEW PLOT"), 2 * count(alone.at(t), "NEW PLOT") + 1) << t;
        } else {
            EXPECT_EQ(count(par, " DATE: "), 1);
            for (const char* f : {"syx.out", "vqsyx.out", "kvrsyx.in", "p1syx.top"}) EXPECT_TRUE(files.count(f)) << f;
            for (const auto& t : tops) {
                std::string nt = t;
                nt.replace(nt.find("syn"), 3, "syx");
                EXPECT_TRUE(files.count(nt)) << nt;
            }
            // Block 1's files under the old string are exactly those of a run
            // of block 1 alone.
            for (const auto& [name, text] : alone) {
                if (name.find("syn") != std::string::npos && name != "runfit.par") {
                    EXPECT_TRUE(files.count(name) && files.at(name) == text) << name;
                }
            }
        }
    }
}

// A later block reads a data file of its own: its parameter file names that
// file, never the one an earlier block read.
TEST_F(TamrelBlocks, LaterBlockNamesItsOwnDataFile) {
    fs::copy_file("synth.dat", "other.dat");
    Block one;
    one.commands = "MIGRAD\nEND";
    Block two;
    two.common = "syx";
    two.data = "other.dat";
    korva_test::RunResult r;
    const auto files = run(one.str() + two.str(), r);
    ASSERT_EQ(r.status, 0) << tail(r.out);
    const std::string first = files.at("syn.out"), second = files.at("syx.out");
    EXPECT_NE(first.find("FILE: synth.dat"), std::string::npos) << first;
    EXPECT_NE(second.find("FILE: other.dat"), std::string::npos) << second;
    EXPECT_EQ(second.find("synth.dat"), std::string::npos) << second;
    EXPECT_EQ(count(r.out, " >>> FILE NAME: other.dat"), 1);
}

// A re-meshed run (card 5 answered Y): the file's range is the new mesh.
// With the noise determined automatically the run goes through; with the
// noise typed no zero rows enter the absorption table.
TEST_F(TamrelBlocks, RemeshedRunUsesTheNewMesh) {
    for (const std::string stats : {"0\n50\nY\nN\nN", "0.001\nY\nN\nN"}) {
        SCOPED_TRACE(stats);
        Block b;
        b.remesh = "Y\n0.05";
        b.stats = stats;
        korva_test::RunResult r;
        const auto files = run(b.str(), r);
        ASSERT_EQ(r.status, 0) << tail(r.out);
        EXPECT_EQ(r.out.find("No noise level"), std::string::npos) << tail(r.out);
        const size_t at = r.out.find(" >>> NEW VALUE (");
        ASSERT_NE(at, std::string::npos);
        const int m = std::atoi(r.out.c_str() + at + 16);
        ASSERT_GT(m, 100);
        ASSERT_LT(m, 501);
        ASSERT_TRUE(files.count("abssyn.dat")) << "no absorption table";
        int rows = 0, zero = 0;
        for (const auto& row : korva_test::number_rows(files.at("abssyn.dat"))) {
            ++rows;
            bool all0 = true;
            for (double v : row) all0 = all0 && v == 0;
            zero += all0;
        }
        EXPECT_EQ(rows, m);
        EXPECT_EQ(zero, 0);
    }
}

// Damaged input: each case ends the run with exit 1 and its message, and
// no file holds a number that is not finite.
TEST_F(TamrelBlocks, DamagedInputStopsCleanly) {
    struct Case {
        const char* what;
        std::function<void(Block&)> edit;
        std::function<void()> prepare;
        std::string expect;
        const char* absent = nullptr;
    };
    auto none = [] {};
    const Case cases[] = {
        {"fit k-weight 61", [](Block& b) { b.weight = "61 0"; }, none, "fitting weight exponent pes"},
        {"fit k-weight 1e30", [](Block& b) { b.weight = "1e30 0"; }, none, "fitting weight exponent pes"},
        {"transform k-weight 2147483648", [](Block& b) { b.fourier = "Y\n2 12 2147483648"; }, none,
         "Fourier weight exponent ESP"},
        {"start value 1e30", [](Block& b) { b.r1 = "1e30"; }, none, "the start value of parameter           3"},
        {"SET PAR 1e30", [](Block& b) { b.commands = "SET PAR 3 1e30\nMIGRAD\nEXIT"; }, none,
         "is beyond what the model can use at the final point"},
        {"more spline coefficients than NSP_", [](Block& b) { b.splines = "1\n8990 9800\n16\n "; }, none,
         " !!! ERROR! increase NSP_ from"},
        {"parameter 61 on a peak card", [](Block& b) { b.peak = "G\n61 4\n1\nsyng2.DER\n1 1.0"; }, none,
         "this program has no constrained variables"},
        {"missing signal file", [](Block& b) { b.peak = "G\n3 4\n1\nnone.DER\n1 1.0"; }, none, "run stopped",
         "left out of the model"},
        {"signal file a FIFO", [](Block& b) { b.peak = "G\n3 4\n1\nfifo.DER\n1 1.0"; },
         [] { ASSERT_EQ(::mkfifo("fifo.DER", 0600), 0); }, "cannot open signal file fifo.DER"},
        {"signal file /dev/zero", [](Block& b) { b.peak = "G\n3 4\n1\nzero.DER\n1 1.0"; },
         [] { fs::create_symlink("/dev/zero", "zero.DER"); }, "cannot open signal file zero.DER"},
        {"NaN in a signal record", [](Block&) {}, [] { fit_test::write_signal("syng2.DER", NAN); },
         "holds a value that is not usable"},
        {"1e30 in a signal record", [](Block&) {}, [] { fit_test::write_signal("syng2.DER", 1e30f); },
         "holds a value that is not usable"},
        {"edge energy 1e-30", [](Block& b) { b.preedge = "8800 8950\n0 0.5\n1e-30"; }, none, "lies below the first data point"},
        {"1e30 in a data record", [](Block&) {},
         [] {
             std::string t = korva_test::slurp("synth.dat");
             const size_t at = t.find("\n8820.0000 ");
             t.replace(t.find(' ', at + 1) + 1, 8, "1e30    ");
             std::ofstream("synth.dat") << t;
         },
         "holds a value beyond 1E10 in size"},
        {"Inf in a signal header", [](Block&) {}, [] { fit_test::write_signal("syng2.DER", 0, INFINITY); },
         "of the header of syng2.DER is not a usable number"},
        // Parameter numbers above 60 wherever the deck names one.
        {"parameter 99 as an added discontinuity's extra", [](Block& b) { b.added = "1\nG 1 2 6\n20 21 99"; }, none,
         "parameter number of an added discontinuity          99  above"},
        {"parameter 99 as the last binary-mixture number",
         [](Block& b) { b.coord = "1\n-2\n1 3 4 3 4 3 4 3 4 3 4 3 99\n5"; }, none,
         "parameter number of a binary-mixture constraint          99  above"},
        // A negative k-weight where the fitting range starts at the edge
        // (k = 0 weighted: a fitting point, the start of the Fourier window).
        {"negative fit k-weight from the edge", [](Block& b) {
             b.splines = "1\n8960 9800\n3\n ";
             b.weight = "-1 0";
         }, none, " !!! ERROR! fitting weight exponent pes   -1.0000000000000000       is negative, but the fitting point"},
        {"negative transform k-weight from the edge", [](Block& b) {
             b.splines = "1\n8960 9800\n3\n ";
             b.fourier = "Y\n0 12 -2";
         }, none, "Fourier weight exponent ESP"},
        // Counts at the integer limits.
        {"spline degree 2147483647", [](Block& b) { b.splines = "1\n8990 9800\n2147483647\n "; }, none,
         " !!! ERROR! degree of a spline piece above          16 , edge n.           1 :  2147483647"},
        {"spline degree -2147483648", [](Block& b) { b.splines = "1\n8990 9800\n-2147483648\n "; }, none,
         " !!! ERROR! degree of the first spline piece below 1"},
        {"g3 peak count 2147483647", [](Block& b) { b.g34 = "2147483647\n0"; }, none,
         " increase NG_ parameter to   2147483648"},
        {"g4 peak count 2147483647", [](Block& b) { b.g34 = "0\n2147483647"; }, none,
         " increase NG_ parameter to   2147483648"},
        {"signal count 2147483647", [](Block& b) { b.peak = "G\n3 4\n2147483647\nsyng2.DER\n1 1.0"; }, none,
         " increase NX_  parameter to   2147483647"},
        {"signal count -2147483648", [](Block& b) { b.peak = "G\n3 4\n-2147483648\nsyng2.DER\n1 1.0"; }, none,
         " !!! ERROR! negative number of signals:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        Block b;
        c.edit(b);
        korva_test::RunResult r;
        const auto files = run(b.str(), r);
        for (const char* n : {"fifo.DER", "zero.DER"}) fs::remove(n);
        fit_test::write_signal("syng2.DER");
        fit_test::write_synthetic_edge("synth.dat", 1e-3);
        EXPECT_EQ(r.status, 1) << tail(r.out);
        EXPECT_NE(r.out.find(c.expect), std::string::npos) << tail(r.out);
        if (c.absent) {
            EXPECT_EQ(r.out.find(c.absent), std::string::npos) << tail(r.out);
        }
        for (const auto& [name, text] : files)
            for (const char* bad : {"NaN", "nan", "Inf", "inf "})
                EXPECT_EQ(text.find(bad), std::string::npos) << name << " holds " << bad;
    }
}

// A data file named like an output of the deck (the absorption table of
// the common string syn) stops the run at the deck, before any fit and
// before any output: the folder keeps the inputs and the warning file.
TEST_F(TamrelBlocks, DataFileNamedLikeAnOutputStopsBeforeAnyWork) {
    fs::copy_file("synth.dat", "abssyn.dat");
    Block b;
    b.data = "abssyn.dat";
    const auto r = fit_test::run_tamrel_without_gnuplot(b.str());
    EXPECT_EQ(r.status, 1) << tail(r.out);
    EXPECT_NE(r.out.find("DATA FILE"), std::string::npos) << tail(r.out);
    EXPECT_EQ(r.out.find("CPU TIME used for pre-analysis"), std::string::npos) << tail(r.out);
    EXPECT_EQ(korva_test::slurp("abssyn.dat"), korva_test::slurp("synth.dat"));
    for (const auto& [name, text] : files_here())
        EXPECT_TRUE(name == "synth.dat" || name == "syng2.DER" || name == "abssyn.dat" || name == "tamrel.wrn" ||
                    name == "deck.in" || name == "stdout.txt")
            << name;
}

// A data line whose two numbers pass column 100 ends the data, and the
// warning names the 100-column rule.
TEST_F(TamrelBlocks, DataLinePastColumnHundredNamesTheRule) {
    std::string t = korva_test::slurp("synth.dat");
    const size_t at = t.find("\n9700.0000 ");
    ASSERT_NE(at, std::string::npos);
    t.insert(at + 11, std::string(95, ' '));
    std::ofstream("synth.dat") << t;
    korva_test::RunResult r;
    Block b;
    run(b.str(), r);
    EXPECT_NE(r.out.find(" of the data file holds fewer than           2  numbers in its first 100 columns"),
              std::string::npos)
        << tail(r.out);
}

}  // namespace
