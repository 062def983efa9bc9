// tamrel and tamrel_vk on finite decks that once made the minimiser print
// NaN: a signal's A factor far beyond the data, a distance started at
// 2147483647, and hole and resolution widths or steps of 1.4e-45.  Each run
// either completes with finite printouts and files, or stops with a
// message of the program (at the card when a number cannot be used) -
// never at the output net - and a run that stops leaves no running file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"

namespace {

namespace fs = std::filesystem;

std::string tail(const std::string& s) { return s.substr(s.size() > 3000 ? s.size() - 3000 : 0); }

std::string replaced(std::string s, const std::string& what, const std::string& with) {
    const size_t p = s.find(what);
    EXPECT_NE(p, std::string::npos) << "example deck changed: [" << what << "] not found";
    if (p != std::string::npos) s.replace(p, what.size(), with);
    return s;
}

// The deck with `commands` in place of its minimiser commands.
std::string with_commands(const std::string& deck, const std::string& commands) {
    return deck.substr(0, deck.find("SET ERR")) + commands;
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Every regular file of `dir` with its content.
std::map<std::string, std::string> files_of(const std::string& dir) {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) m[e.path().filename().string()] = korva_test::slurp(e.path());
    return m;
}

// A user's own file under a running file's name that no run of these decks
// writes (every deck has one edge): a stop must leave it alone.
const char* const kUsersFile = "2.exa";
const char* const kUsersText = "kept by the user\n";

// What every run here must show: no NaN or infinity anywhere, no stop by
// the output net, and when the run stopped, no running file of its own left
// (an earlier run's runfit.par, `runfit_before`, as it was) and the user's
// file as it was.
void expect_finite_run(const korva_test::RunResult& r, const std::string& dir, const std::string& runfit_before = "") {
    EXPECT_EQ(r.out.find("NON-FINITE NUMBER"), std::string::npos) << tail(r.out);
    EXPECT_EQ(r.out.find("NaN"), std::string::npos) << tail(r.out);
    EXPECT_EQ(r.out.find("Infinity"), std::string::npos) << tail(r.out);
    for (const auto& [name, text] : files_of(dir)) {
        EXPECT_EQ(text.find("NaN"), std::string::npos) << name;
        EXPECT_EQ(text.find("Infinity"), std::string::npos) << name;
    }
    EXPECT_EQ(korva_test::slurp(fs::path(dir) / kUsersFile), kUsersText);
    if (r.status != 0) {
        if (runfit_before.empty()) EXPECT_FALSE(fs::exists(fs::path(dir) / "runfit.par")) << tail(r.out);
        else EXPECT_EQ(korva_test::slurp(fs::path(dir) / "runfit.par"), runfit_before);
        EXPECT_FALSE(fs::exists(fs::path(dir) / "1.exa")) << tail(r.out);
    }
}

// Signal files made once by korva for the suite: the Cu example of
// tamrel_vk, and the Ge chain example.
class FitFinite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (cu_) return;
        cu_ = new korva_test::ScratchDir();
        ge_ = new korva_test::ScratchDir();
        fs::create_directory(fs::path(cu_->path()) / "no-gnuplot");
        for (const auto& e : fs::directory_iterator(VK_EXAMPLE_DIR))
            fs::copy_file(e.path(), fs::path(cu_->path()) / e.path().filename());
        const auto k = korva_test::run_program(KORVA_BIN, "korva", cu_->path(),
                                               korva_test::slurp(fs::path(VK_EXAMPLE_DIR) / "korva.deck"), {},
                                               no_gnuplot());
        ASSERT_EQ(k.status, 0) << tail(k.out);
        const fs::path ex = CHAIN_EXAMPLE_DIR;
        for (const char* f : {"ge_phase.dat", "ge_sigma0.dat"}) fs::copy_file(ex / f, fs::path(ge_->path()) / f);
        const auto g = korva_test::run_program(KORVA_BIN, "korva", ge_->path(), korva_test::slurp(ex / "korva.deck"),
                                               {}, no_gnuplot());
        ASSERT_EQ(g.status, 0) << tail(g.out);
    }
    static void TearDownTestSuite() {
        delete ge_;  // made last, ends first: each gives back the folder it found
        delete cu_;
        cu_ = ge_ = nullptr;
    }
    static std::string no_gnuplot() { return cu_->path() + "/no-gnuplot"; }

    // A folder holding the Cu inputs (spectrum and signal files) and the
    // user's file.
    static void fill_cu(const korva_test::TempDir& t) {
        for (const char* f : {"cu_synth.dat", "CU_G21.DER", "CU_G22.DER"})
            fs::copy_file(fs::path(cu_->path()) / f, fs::path(t.path()) / f);
        write_file(fs::path(t.path()) / kUsersFile, kUsersText);
    }
    static void fill_ge(const korva_test::TempDir& t) {
        for (const char* f : {"GE_G21.DER", "GE_G22.DER", "GE_G31TGA.DER"})
            fs::copy_file(fs::path(ge_->path()) / f, fs::path(t.path()) / f);
        fs::copy_file(fs::path(CHAIN_EXAMPLE_DIR) / "ge_kedge_measured.dat",
                      fs::path(t.path()) / "ge_kedge_measured.dat");
        write_file(fs::path(t.path()) / kUsersFile, kUsersText);
    }
    static korva_test::RunResult run(const char* bin, const char* name, const std::string& dir,
                                     const std::string& deck) {
        return korva_test::run_program(bin, name, dir, deck, {}, no_gnuplot());
    }

    // tamrel_vk's example deck, which selects the running files.
    static std::string vk_deck() { return korva_test::slurp(fs::path(VK_EXAMPLE_DIR) / "tamrel_vk.deck"); }
    // A Cu foil deck for tamrel made from it: no constraint, the second
    // distance a parameter of its own, hole and resolution widths fixed at
    // 0 (step 0), and the running files selected.
    static std::string cu_foil_deck() {
        std::string d = vk_deck();
        d = replaced(d, "-1\n& #3 * #10 &   R2 = R1 * sqrt(2), face-centred cubic\n", "");
        d = replaced(d, " 6 'HOLE'   1.5\n", " 6 'HOLE'   0.0  0.0\n");
        d = replaced(d, " 7 'RES'    1.0\n", " 7 'RES'    0.0  0.0\n");
        d = replaced(d, "10 'RATIO'  1.41421356\n", "10 'R2'     3.58  0.01\n");
        d = replaced(d, "G\n61 8\n", "G\n10 8\n");
        d = replaced(d, "3 61 4 8 1\n", "3 10 4 8 1\n");
        return with_commands(d, "SET ERR 3.7E-8\nMIGRAD\nHESSE\nEXIT\n");
    }

    static inline korva_test::ScratchDir* cu_ = nullptr;
    static inline korva_test::ScratchDir* ge_ = nullptr;
};

// The first signal's A factor far beyond what the data hold (the card takes
// up to 1e15): MIGRAD's matrix gets negative diagonal elements many orders
// of magnitude apart.  Its fix-up stays finite (or gives way to second
// derivatives), so the listing holds numbers only; a final point the model
// cannot write is refused by the final call, and then the running files
// this run wrote are gone.
TEST_F(FitFinite, HugeSignalFactorKeepsTheMinimiserFinite) {
    for (const std::string a : {"1e10", "1e15"}) {
        SCOPED_TRACE(a);
        const korva_test::TempDir dir;
        fill_cu(dir);
        const auto r = run(TAMREL_VK_BIN, "tamrel_vk", dir.path(),
                           replaced(vk_deck(), "CU_G21.DER\n1 1.0\n", "CU_G21.DER\n1 " + a + "\n"));
        EXPECT_NE(r.out.find("NEGATIVE DIAGONAL ELEMENT"), std::string::npos) << tail(r.out);
        expect_finite_run(r, dir.path());
        if (r.status == 0) {
            EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "runfit.par"));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find("  ... running file runfit.par removed: the fit stopped before its end"),
                      std::string::npos)
                << tail(r.out);
            EXPECT_NE(r.out.rfind("!!! ERROR! "), std::string::npos) << tail(r.out);
            EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "cu_.out"));
        }
    }
}

// The Ge chain's second distance started at 2147483647 Angstrom: the fit
// runs on with finite listings, and a final point the model cannot write
// stops the run by the final call's own check, with no result written.
TEST_F(FitFinite, DistanceStartedAtTheLargestIntegerStaysFinite) {
    const korva_test::TempDir dir;
    fill_ge(dir);
    std::string deck = korva_test::slurp(fs::path(CHAIN_EXAMPLE_DIR) / "tamrel.deck");
    deck = replaced(deck, " 8 'R2'      3.95     0.01", " 8 'R2'      2147483647     0.01");
    const auto r = run(TAMREL_BIN, "tamrel", dir.path(), deck);
    expect_finite_run(r, dir.path());
    EXPECT_NE(r.out.find("NEGATIVE DIAGONAL ELEMENT"), std::string::npos) << tail(r.out);
    if (r.status != 0) {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("no results written"), std::string::npos) << tail(r.out);
        EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "ge_.out"));
    }
}

// Hole and resolution widths and steps of 1.4e-45 on the Cu foil deck.  A
// width of 1.4e-45 is a number both editions compute with: the fit
// completes.  A step that small (below single precision's normal range)
// cannot be used and is refused at its card, before the deck and before any
// file: an earlier run's running file stays as it was.
TEST_F(FitFinite, TinyWidthsAndStepsRunOrAreRefusedAtTheirCard) {
    const std::string below = " is below the smallest normal number of single precision (1.17549435e-38)";
    struct Case {
        const char* program;
        std::string from, to;
        std::string refusal;  // empty: the fit completes
    };
    const std::vector<Case> cases = {
        {"tamrel", " 6 'HOLE'   0.0  0.0", " 6 'HOLE'   1.4e-45  0.0", ""},
        {"tamrel", " 7 'RES'    0.0  0.0", " 7 'RES'    1.4e-45  0.0", ""},
        {"tamrel", " 6 'HOLE'   0.0  0.0", " 6 'HOLE'   0.0  1.4e-45",
         "parameter 6 'HOLE': its step 1.4e-45" + below},
        {"tamrel", " 7 'RES'    0.0  0.0", " 7 'RES'    0.0  1.4e-45", "parameter 7 'RES': its step 1.4e-45" + below},
        {"tamrel_vk", " 6 'HOLE'   1.5\n", " 6 'HOLE'   1.4e-45\n", ""},
        {"tamrel_vk", " 7 'RES'    1.0\n", " 7 'RES'    1.0  1.4e-45\n", "parameter 7 'RES': its step 1.4e-45" + below},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + ": " + c.to);
        const korva_test::TempDir dir;
        fill_cu(dir);
        const std::string earlier = "an earlier run's\n";
        write_file(fs::path(dir.path()) / "runfit.par", earlier);
        const bool vk = std::string(c.program) == "tamrel_vk";
        const std::string deck =
            replaced(vk ? with_commands(vk_deck(), "SET ERR 3.7E-8\nMIGRAD\nHESSE\nEXIT\n") : cu_foil_deck(), c.from, c.to);
        const auto before = files_of(dir.path());
        const auto r = run(vk ? TAMREL_VK_BIN : TAMREL_BIN, c.program, dir.path(), deck);
        expect_finite_run(r, dir.path(), earlier);
        if (c.refusal.empty()) {
            EXPECT_EQ(r.status, 0) << tail(r.out);
            EXPECT_NE(r.out.find(" FROM HESSE "), std::string::npos) << tail(r.out);
            EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "cu_.out"));
        } else {
            EXPECT_EQ(r.status, 1) << tail(r.out);
            EXPECT_NE(r.out.find("  *** ERROR! value out of range on the card of " + c.refusal + "\n"),
                      std::string::npos)
                << tail(r.out);
            // Refused before the deck: no file but the deck and the report
            // of the run, none changed.
            EXPECT_EQ(files_of(dir.path()).size(), before.size() + 2);
            for (const auto& [name, text] : before) EXPECT_EQ(korva_test::slurp(fs::path(dir.path()) / name), text);
        }
    }
}

}  // namespace
