// The wolpes program as a user runs it: its deck, the cluster file checks,
// the files it writes (byte for byte on the Cu example) and the hand-over of
// its peak list to korva.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "cluster/wolpes/tests/cluster_gen.h"
#include "common/testing/korva_test.h"
#include "cluster/wolpes/wolpes.h"

using korva_test::count_of;
using korva_test::run_program;
using korva_test::ScratchDir;
using korva_test::slurp;
namespace fs = std::filesystem;

namespace {

std::string fixture(const std::string& name) { return std::string(WOLPES_FIXTURES) + "/" + name; }

void copy_in(const std::string& from, const std::string& to) {
    ASSERT_TRUE(fs::exists(from)) << "missing fixture " << from;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

korva_test::RunResult wolpes_run(const ScratchDir& d, const std::string& deck) {
    return run_program(WOLPES_BIN, "wolpes", d.path(), deck);
}

TEST(DeckNumbers, FixedFormatNumbers) {
    struct Case { const char* text; bool ok; double v; };
    const Case cases[] = {
        {"2", true, 2e-5},           {"0.001", true, 0.001},     {"   1.5    ", true, 1.5},
        {"1e-3", true, 1e-8},        {"", true, 0.0},            {"-3", true, -3e-5},
        {"2.5D1", true, 25.0},       {"1+2", true, 1e-3},        {"abc", false, 0},
        {"1.5e", false, 0},          {"1.2.3", false, 0},        {"1 2", true, 0.00012},
        // An exponent beyond the range of a long: the limit of the double.
        {"-8-8888888888888888888888888", true, 0.0},
    };
    for (const auto& c : cases) {
        double v = -1;
        EXPECT_EQ(korva::wolpes::parse_f_field(c.text, 5, v), c.ok) << "\"" << c.text << "\"";
        if (c.ok) {
            EXPECT_NEAR(v, c.v, 1e-12) << "\"" << c.text << "\"";
        }
    }
    double v = 0;
    EXPECT_TRUE(korva::wolpes::parse_f_field("1.5+8888888888888888888888888", 5, v));
    EXPECT_TRUE(std::isinf(v));  // refused by the callers' range check
}

TEST(WolpesRun, CopperFilesByteForByte) {
    ScratchDir d;
    copy_in(fixture("cu6.ato"), d.path() + "/cu6.ato");
    auto r = wolpes_run(d, "cu6\n0.001\n0\n");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* ext : {".zpk", ".vmk", ".chi"}) {
        const std::string got = slurp(d.path() + "/cu6" + ext);
        const std::string want = slurp(std::string(WOLPES_GOLDEN) + "/cu6" + ext);
        ASSERT_FALSE(want.empty()) << "missing golden file cu6" << ext;
        EXPECT_EQ(got, want) << "cu6" << ext;
    }
    EXPECT_FALSE(fs::exists(d.path() + "/cu6.dbw"));
    EXPECT_EQ(count_of(r.out, "  ... creating new file ..."), 3);
    // A second run overwrites with the warning.
    r = wolpes_run(d, "cu6\n0.001\n0\n");
    EXPECT_EQ(count_of(r.out, "  ... warning! overwriting previous version ..."), 3);
}

// Cluster files a user may hand over, and decks a user may type.
TEST(WolpesRun, ClusterFileAndDeckChecks) {
    const std::string cu6 = slurp(fixture("cu6.ato"));
    ASSERT_FALSE(cu6.empty());
    const auto lines = korva_test::lines_of(cu6);
    auto join = [](const std::vector<std::string>& v) {
        std::string s;
        for (const auto& l : v) s += l + "\n";
        return s;
    };
    struct Case {
        const char* what;
        std::string ato;   // empty: no cluster file
        std::string deck;
        int status;
        std::vector<std::string> says;
    };
    std::vector<Case> cases;
    cases.push_back({"missing file", "", "cu6\n0.001\n0\n", 1, {"cu6.ato"}});
    cases.push_back({"slash in the name", cu6, "a/b\n0.001\n0\n", 1, {"CLUSTER NAME \"a/b\" REFUSED"}});
    {
        auto v = lines;
        v[8].replace(1, 5, " 4402");
        cases.push_back({"atom number beyond the table", join(v), "cu6\n0.001\n0\n", 1,
                         {"ATOM NUMBER 4402 OUTSIDE 1 TO NAT_ = 4401"}});
    }
    {
        auto v = lines;
        v[8].replace(48, 3, " 13");
        cases.push_back({"too many neighbours", join(v), "cu6\n0.001\n0\n", 1, {"OUTSIDE 0 TO NNEI_ = 12"}});
    }
    {
        auto v = lines;
        v[6].replace(1, 5, "    7");  // atom 1 renamed
        v[8].replace(1, 5, "    7");
        cases.push_back({"atom number twice", join(v), "cu6\n0.001\n0\n", 1, {"ATOM NUMBER 7 APPEARS TWICE"}});
    }
    {
        auto v = lines;
        v.resize(7 + 20);
        v.push_back(" this is not an atom record");
        v.push_back(lines[40]);
        cases.push_back({"unreadable atom record", join(v), "cu6\n0.001\n0\n", 0,
                         {"LINE          28  OF FILE cu6.ato IS NOT AN ATOM RECORD", ">> Numero atomi =          21"}});
    }
    {
        auto v = lines;
        v.resize(4);
        cases.push_back({"file ends in the labels", join(v), "cu6\n0.001\n0\n", 1, {"ENDS BEFORE ITS LABEL RECORDS"}});
    }
    {
        auto v = lines;
        v[7].replace(13, 10, "   0.00001");  // atom 2 on top of atom 1
        v[7].replace(23, 10, "   0.00000");
        v[7].replace(33, 10, "   0.00000");
        cases.push_back({"coincident atoms", join(v), "cu6\n0.001\n0\n", 1, {"ATOMS 1 AND 2 OF FILE cu6.ato COINCIDE"}});
    }
    cases.push_back({"deck ends", cu6, "cu6\n0.001\n", 1, {"THE DECK ENDS BEFORE THE FREQUENCY CUTOFF (RMAX) CARD"}});
    cases.push_back({"unreadable EPSILON", cu6, "cu6\nfive\n0\n", 1, {"CANNOT READ THE EPSILON CARD"}});
    cases.push_back({"EPSILON 0", cu6, "cu6\n0\n0\n", 0, {}});
    cases.push_back({"RMAX above the cluster", cu6, "cu6\n2\n7.5\n", 0,
                     {" **** CUTOFF DISTANCE REDUCED TO    6.00000000      A ****"}});
    for (const auto& c : cases) {
        ScratchDir d;
        if (!c.ato.empty()) std::ofstream(d.path() + "/cu6.ato", std::ios::binary) << c.ato;
        auto r = wolpes_run(d, c.deck);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        for (const auto& s : c.says) EXPECT_NE(r.out.find(s), std::string::npos) << c.what << ": " << s << "\n" << r.out;
        if (std::string(c.what) == "EPSILON 0" || std::string(c.what) == "RMAX above the cluster") {
            EXPECT_NE(slurp(d.path() + "/cu6.zpk").find("Epsilon=    0.0000200 A"), std::string::npos) << c.what;
        }
    }
}

TEST(WolpesRun, OutputThatIsTheClusterFileStopsBeforeAnyWork) {
    // Each output in turn reaches the cluster file (a symbolic link, or a
    // hard link for the disorder file): the run stops at the name card,
    // before any file is written or any peak searched, and the cluster
    // file is intact.
    for (const char* out : {"cu6.zpk", "cu6.chi", "cu6.vmk", "cu6.dbw"}) {
        ScratchDir d;
        copy_in(fixture("cu6.ato"), d.path() + "/cu6.ato");
        const std::string before = slurp(d.path() + "/cu6.ato");
        if (std::string(out) == "cu6.dbw")
            fs::create_hard_link(d.path() + "/cu6.ato", d.path() + "/" + out);
        else
            fs::create_symlink("cu6.ato", d.path() + "/" + out);
        auto r = wolpes_run(d, "cu6\n0.001\n0\n");
        EXPECT_EQ(r.status, 1) << out << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string("THE OUTPUT FILE ") + out + " IS THE CLUSTER FILE"), std::string::npos)
            << out << "\n" << r.out;
        EXPECT_EQ(r.out.find("SEARCHING FOR g2 PEAKS"), std::string::npos) << out;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(d.path())) {
            const std::string n = e.path().filename().string();
            if (n != "deck.in" && n != "stdout.txt") names.push_back(n);  // the test's own
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"cu6.ato", out})) << out;
        EXPECT_EQ(slurp(d.path() + "/cu6.ato"), before) << out;
    }
}

TEST(WolpesRun, AtomNumbersWithGaps) {
    // The same cluster with every atom number but 1 moved up by 500: the
    // same peaks, with the new numbers.
    ScratchDir d;
    std::string text;
    {
        std::istringstream is(slurp(fixture("cu6.ato")));
        int n = 0;
        for (std::string l; std::getline(is, l); ++n) {
            if (n >= 6) {
                auto num = [&](size_t at, size_t w) {
                    const int v = std::stoi(l.substr(at, w));
                    char b[16];
                    std::snprintf(b, sizeof b, "%*d", static_cast<int>(w), v == 1 ? 1 : v + 500);
                    l.replace(at, w, b);
                };
                num(1, 5);
                const int nn = std::stoi(l.substr(48, 3));
                for (int k = 0; k < nn; ++k) num(51 + 5 * static_cast<size_t>(k), 5);
            }
            text += l + "\n";
        }
    }
    std::ofstream(d.path() + "/gap.ato", std::ios::binary) << text;
    auto r = wolpes_run(d, "gap\n0.001\n0\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string vmk = slurp(d.path() + "/gap.vmk");
    EXPECT_NE(vmk.find("    2.55619   12.00    1  2     1 502"), std::string::npos) << vmk;
    EXPECT_NE(vmk.find("    3.61500    6.00    1  2     1 514"), std::string::npos) << vmk;
}

TEST(WolpesRun, BigTablesWidenTheirNumberFields) {
    // 50 atoms at random numbered 1 and 1001 to 1049: a full g3 table of
    // 1000 peaks and a full g4 table of 10000, with atom numbers of four
    // digits.  Every number is written whole, in columns that line up.
    ScratchDir d;
    wolpes_test::write_ato(d.path() + "/src.ato", "random molecule", wolpes_test::random_molecule(50, 11, 5.0), 0.0,
                           {{"   Cu", 0, 29, {1, 2, 2}}}, 20.0);
    std::string text;
    {
        std::istringstream is(slurp(d.path() + "/src.ato"));
        int n = 0;
        for (std::string l; std::getline(is, l); ++n) {
            if (n >= 6) {
                const int v = std::stoi(l.substr(1, 5));
                char b[16];
                std::snprintf(b, sizeof b, "%5d", v == 1 ? 1 : v + 1000);
                l.replace(1, 5, b);
            }
            text += l + "\n";
        }
    }
    std::ofstream(d.path() + "/big.ato", std::ios::binary) << text;
    auto r = wolpes_run(d, "big\n0.001\n0\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count_of(r.out, "1000  conditioned g3 PEAKS FOUND"), 1) << r.out;
    EXPECT_EQ(count_of(r.out, "10000  conditioned g4 PEAKS FOUND"), 1) << r.out;
    const std::vector<std::string> zpk = korva_test::lines_of(slurp(d.path() + "/big.zpk"));
    const std::regex row("^ +([0-9]+)/ +[0-9]+ .*");
    size_t g3_rows = 0, g4_rows = 0, g3_len = 0, g4_len = 0;
    bool four_digit_atom = false;
    for (const auto& l : zpk) {
        std::smatch m;
        if (!std::regex_match(l, m, row)) continue;
        EXPECT_EQ(l.find('*'), std::string::npos) << l;
        const bool g4 = l.find('\'') != std::string::npos;
        size_t& len = g4 ? g4_len : g3_len;
        if (len == 0) len = l.size();
        EXPECT_EQ(l.size(), len) << l;
        (g4 ? g4_rows : g3_rows) += 1;
        EXPECT_EQ(std::stoul(m[1].str()), g4 ? g4_rows : g3_rows) << l;
        four_digit_atom = four_digit_atom || l.find(" 1049 ") != std::string::npos;
    }
    EXPECT_EQ(g3_rows, 1000u);
    EXPECT_EQ(g4_rows, 10000u);
    EXPECT_TRUE(four_digit_atom);
    // The headings stand over the widened columns.
    size_t h = 0;
    for (const auto& l : zpk)
        if (l.find("PEAK") != std::string::npos && l.find("COORDINATES") != std::string::npos) {
            ++h;
            EXPECT_EQ(l.find("PEAK") + 4 <= l.find("COORDINATES"), true);
        }
    EXPECT_EQ(h, 2u);
}

TEST(WolpesRun, MoleculeAndTheG4Card) {
    // No border atoms: any cutoff; the g4 card is read only above 100 atoms.
    for (int n : {100, 101}) {
        ScratchDir d;
        wolpes_test::write_ato(d.path() + "/mol.ato", "molecule", wolpes_test::random_molecule(n, 3, 6.0), 0.0,
                               {{"   Cu", 0, 29, {1, 2, 2}}}, 12.0);
        auto r = wolpes_run(d, "mol\n0.001\n3.0\n0\n");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(count_of(r.out, "  **** MOLECULAR CASE: ANY CUTOFF ALLOWED  ****"), 1);
        EXPECT_EQ(count_of(r.out, "FREQUENCY CUTOFF (RMAX) (Default =   100000.000      A)"), 1);
        EXPECT_EQ(count_of(r.out, "FREQUENCY CUTOFF FOR G4"), n > 100 ? 1 : 0) << n;
        const std::string zpk = slurp(d.path() + "/mol.zpk");
        EXPECT_NE(zpk.find("The structure is reproduced up to   3.00000000      A ***"), std::string::npos);
    }
    ScratchDir d;
    wolpes_test::write_ato(d.path() + "/mol.ato", "molecule", wolpes_test::random_molecule(20, 3, 6.0), 0.0,
                           {{"   Cu", 0, 29, {1, 2, 2}}}, 12.0);
    auto r = wolpes_run(d, "mol\n0.001\n0\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(slurp(d.path() + "/mol.zpk").find("reproduced"), std::string::npos);
}

TEST(WolpesRun, OneDeckLinePerFailedPhaseLookUp) {
    // Neutral index 0: every atom beyond the first shell fails its look-up.
    std::string ato = slurp(fixture("cu6.ato"));
    ASSERT_FALSE(ato.empty());
    ato.replace(ato.find("FASI:     1    2    2"), 21, "FASI:     1    0    2");
    auto run_with = [&](int answers, const std::string& answer) {
        ScratchDir d;
        std::ofstream(d.path() + "/cu6.ato", std::ios::binary) << ato;
        std::string deck = "cu6\n0.001\n0\n";
        for (int i = 0; i < answers; ++i) deck += answer + "\n";
        return wolpes_run(d, deck);
    };
    auto r = run_with(1000, "1");
    ASSERT_EQ(r.status, 0) << r.out;
    const int asked = count_of(r.out, " Do you want to continue? (1)");
    EXPECT_EQ(asked, count_of(r.out, " Can not find the phase shift for atom"));
    EXPECT_GT(asked, 10);
    EXPECT_NE(r.out.find(" Can not find the phase shift for atom          14 (photoabsorber is atom           1 )"),
              std::string::npos);
    // Exactly that many answers run through; one fewer leaves the deck short.
    EXPECT_EQ(run_with(asked, "1").status, 0);
    auto s = run_with(asked - 1, "1");
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.out.find("THE DECK ENDS BEFORE THE ANSWER"), std::string::npos);
    // Any other answer ends the run there.
    auto t = run_with(5, "2");
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(count_of(t.out, " Do you want to continue? (1)"), 1);
}

// The rows of the peak list carried into korva's deck: korva reads them and
// computes a g2, a g3 (two photoabsorber positions, with the two-body line)
// and a g4 peak (two photoabsorber positions).
TEST(WolpesRun, PeakListRunsInKorva) {
    ScratchDir d;
    copy_in(fixture("cu6.ato"), d.path() + "/cu6.ato");
    auto r = wolpes_run(d, "cu6\n0.001\n0\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> v = korva_test::lines_of(slurp(d.path() + "/cu6.vmk"));
    // Sections: a count line, then rows; the g4 rows begin with a quote.
    size_t i = 0;
    const int n2 = std::stoi(v[i++]);
    std::vector<std::string> g2(v.begin() + static_cast<long>(i), v.begin() + static_cast<long>(i + static_cast<size_t>(n2)));
    i += static_cast<size_t>(n2);
    const int n3 = std::stoi(v[i++]);
    size_t j = i;
    while (j + 1 < v.size() && v[j + 1].find('\'') == std::string::npos) ++j;
    std::vector<std::string> g3(v.begin() + static_cast<long>(i), v.begin() + static_cast<long>(j));
    const int n4 = std::stoi(v[j]);
    std::vector<std::string> g4(v.begin() + static_cast<long>(j + 1), v.end());
    ASSERT_EQ(n2, 5);
    ASSERT_EQ(n3, 7);
    ASSERT_EQ(n4, 5);
    copy_in(std::string(KORVA_EXAMPLE_DIR) + "/cu_phase.dat", d.path() + "/cu_phase.dat");
    copy_in(std::string(KORVA_EXAMPLE_DIR) + "/cu_sigma0.dat", d.path() + "/cu_sigma0.dat");
    std::string deck = "cu_phase.dat\ncu_sigma0.dat\nCU_\n1 4\n6.0\n0\n";
    deck += std::to_string(n2) + " 1 1\n";
    for (const auto& l : g2) deck += l + "\n";
    deck += std::to_string(n3) + " 2 2\n";
    for (const auto& l : g3) deck += l + "\n";
    deck += std::to_string(n4) + " 1 1\n";
    for (const auto& l : g4) deck += l + "\n";
    deck += "0\n0.001 2 1e-4 60\n0\n1.0\n3.0 12.0 0.1\n0.0\n";
    fs::create_directory(d.path() + "/nopath");
    auto k = run_program(KORVA_BIN, "korva", d.path(), deck, {}, d.path() + "/nopath");
    ASSERT_EQ(k.status, 0) << k.out;
    EXPECT_EQ(k.out.find("ERROR"), std::string::npos) << k.out;
    EXPECT_NE(k.out.find(" TWO-BODY DEGENERATION?"), std::string::npos);
    for (const char* f : {"CU_G21.DER", "CU_G32P1G.DER", "CU_G32P2G.DER", "CU_G41P1G.DER", "CU_G41TET.DER"})
        EXPECT_TRUE(fs::exists(d.path() + "/" + f)) << f << "\n" << k.out;
}

TEST(WolpesRun, Example) {
    ScratchDir d;
    const fs::path ex(WOLPES_EXAMPLE_DIR);
    ASSERT_TRUE(fs::exists(ex / "deck")) << "missing example deck";
    for (const auto& e : fs::directory_iterator(ex)) fs::copy_file(e.path(), fs::path(d.path()) / e.path().filename());
    auto r = wolpes_run(d, slurp(ex / "deck"));
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* f : {"cu_.zpk", "cu_.vmk", "cu_.chi"}) EXPECT_TRUE(fs::exists(d.path() + "/" + f)) << f;
    // The example's cluster is the Cu fixture of the golden files.
    EXPECT_EQ(slurp(d.path() + "/cu_.vmk"), slurp(std::string(WOLPES_GOLDEN) + "/cu6.vmk"));
    EXPECT_EQ(slurp(d.path() + "/cu_.zpk"), slurp(std::string(WOLPES_GOLDEN) + "/cu6.zpk"));
    EXPECT_NE(r.out.find("  g2 PEAKS FOUND <<<"), std::string::npos);
}

// The deck read on standard input named like each output: the run stops
// naming the deck at the name card, before any peak is searched, and the
// folder keeps only its inputs, the deck intact.
TEST(WolpesRun, DeckNamedLikeAnOutputStopsBeforeAnyWork) {
    const std::string deck = "cu6\n0.001\n0\n";
    for (const char* out : {"cu6.zpk", "cu6.chi", "cu6.vmk", "cu6.dbw"}) {
        ScratchDir d;
        copy_in(fixture("cu6.ato"), d.path() + "/cu6.ato");
        std::ofstream(d.path() + "/deck.in", std::ios::binary) << deck;
        fs::create_hard_link(d.path() + "/deck.in", d.path() + "/" + out);
        auto r = wolpes_run(d, deck);
        EXPECT_EQ(r.status, 1) << out << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string(" !!! ERROR: THE OUTPUT FILE ") + out +
                             " IS THE DECK READ ON STANDARD INPUT: IT IS NOT OVERWRITTEN\n"),
                  std::string::npos)
            << out << "\n" << r.out;
        EXPECT_EQ(r.out.find("SEARCHING FOR g2 PEAKS"), std::string::npos) << out;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(d.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> want{"cu6.ato", "deck.in", out, "stdout.txt"};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names, want) << out;
        EXPECT_EQ(slurp(d.path() + "/" + out), deck) << out;
    }
}

// A deck that stops on the cutoff card, after the outputs are announced,
// leaves no file; the announcement still says whether each output is new or
// replaces an older one.
TEST(WolpesRun, StopOnTheCutoffCardLeavesNoFile) {
    ScratchDir d;
    copy_in(fixture("cu6.ato"), d.path() + "/cu6.ato");
    auto r = wolpes_run(d, "cu6\n0.001\nx\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" >>> Opening output file cu6.vmk\n  ... creating new file ...\n"), std::string::npos) << r.out;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cu6.ato", "deck.in", "stdout.txt"}));
    r = wolpes_run(d, "cu6\n0.001\n0\n");
    ASSERT_EQ(r.status, 0) << r.out;
    r = wolpes_run(d, "cu6\n0.001\n0\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count_of(r.out, "  ... warning! overwriting previous version ...\n"), 3) << r.out;  // no disorder file
    EXPECT_EQ(slurp(d.path() + "/cu6.vmk"), slurp(std::string(WOLPES_GOLDEN) + "/cu6.vmk"));
}

}  // namespace
