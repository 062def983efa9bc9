// Deck, radial distribution file, bins, phase-shift reading and output k
// mesh: the cases of the program's rules, in process where a routine shows
// them and by whole runs for the deck and the refusals (exit status 1 with
// the program's message).
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "radial/dunev/tests/common.h"
#include "radial/dunev/dunev.h"
#include "signal/formats/kmesh.h"

namespace fs = std::filesystem;
using namespace korva;
using namespace korva::dunev;
using dunev_test::example;
using dunev_test::read_file;
using korva_test::capture_stdout;
using korva_test::count_of;
using korva_test::run_program;
using korva_test::ScratchDir;

namespace {

std::string pairs(int n, double r0, double step, double g = 1.0) {
    std::string t;
    for (int j = 0; j < n; ++j) {
        char line[64];
        std::snprintf(line, sizeof line, "%.4f %.6f\n", r0 + j * step, g);
        t += line;
    }
    return t;
}

std::unique_ptr<Bins> bins_of(const std::string& text, float rho = 1.0f, float grcut = 100.0f,
                              float sig2 = 1.0f, std::string* out = nullptr) {
    auto b = std::make_unique<Bins>();
    const std::string o = capture_stdout([&] {
        read_gr(text, *b, 1, 2);
        if (b->n >= 2) build_bins(*b, rho, grcut, sig2);
    });
    if (out) *out = o;
    return b;
}

// The whole deck with one card replaced: `cards` holds the cards after the
// two file names, one per line.
std::string deck(const std::vector<std::string>& cards) {
    std::string d = "cu_phase.dat\ncu_sigma0.dat\n";
    for (const auto& c : cards) d += c + "\n";
    return d;
}

std::vector<std::string> good_cards() {
    return {"TST", "1", "6.0", "0", "1.0 100.0 1.0", "2.0 0 1", "1 2 1 2", "gr.dat", "0",
            "0.001 2 1e-4 140", "0", "2.0", "2.0 16.0 0.05", "0.0", "1"};
}

struct Outcome {
    int status;
    std::string out;
    std::string dir;
};

// Runs dunev in a scratch directory holding the example's phase shifts and
// `gr` as gr.dat; `prepare` may change the directory first.
korva_test::RunResult run_deck(const std::string& d, const std::string& gr,
                               const std::function<void(const std::string&)>& prepare = {}) {
    ScratchDir dir;
    for (const char* f : {"cu_phase.dat", "cu_sigma0.dat"})
        fs::copy_file(example(f), fs::path(dir.path()) / f);
    std::ofstream(fs::path(dir.path()) / "gr.dat") << gr;
    if (prepare) prepare(dir.path());
    return run_program(DUNEV_BIN, "dunev", dir.path(), d);
}

const std::string kNarrow = pairs(5, 2.5525, 0.0001, 0.0) + "";

}  // namespace

// ---- radial distribution file and bins -------------------------------------

TEST(DunevBins, ThreeHundredPairsKeepTwoHundredFifty) {
    std::string out;
    auto b = bins_of(pairs(300, 1.0, 0.01), 1.0f, 100.0f, 1.0f, &out);
    EXPECT_EQ(b->read, 300);
    EXPECT_EQ(b->n, 250);
    EXPECT_NE(out.find(" *** WARNING IN PROGRAM \"DUNEV\" NG2 > NG2_ ***\n"), std::string::npos);
    EXPECT_NE(out.find(" ***  NG2 REDUCED TO          250  IN THIS RUN  ***\n"), std::string::npos);
    EXPECT_NE(out.find(" ***  CORRESPONDING TO    3.49000001      A ***\n"), std::string::npos) << out;
}

TEST(DunevBins, EvenTableKeepsDistancesAndWidths) {
    const double h = 0.02;
    auto b = bins_of(pairs(12, 2.0, h));
    ASSERT_EQ(b->n, 12);
    const float wb = static_cast<float>(h) / 0.529f;
    const float s2 = wb * wb * 0.125f / 0.6931472f;
    std::istringstream in(pairs(12, 2.0, h));
    for (int j = 0; j < 12; ++j) {
        float r = 0, g = 0;
        in >> r >> g;
        EXPECT_NEAR(b->r[j], r / 0.529f, 2e-6f) << j;
        EXPECT_NEAR(b->w[j], wb, 2e-6f) << j;
        EXPECT_NEAR(b->sig[j], s2, 1e-4f * s2) << j;
        EXPECT_EQ(b->sig[j], b->sig[0]);  // the first bin's width for every bin
    }
}

// reff: the first peak of a rise-fall-rise table; the last point of a flat
// top; a descent in steps below 1e-4 atoms per Angstrom does not stop it.
// The search starts at the first bin holding 1% of the highest density:
// small values before the shell (a negative one, zeros, a maximum of 0.002
// beside a highest of 0.9) are passed over, and a slow descent ends where it
// falls below that level.
TEST(DunevBins, EffectiveDistance) {
    struct Case { std::vector<double> g; double reff; };
    // radial density p = 4 pi rho r^2 g: with rho = 1/(4 pi) and g = p / r^2
    // the table sets p directly.
    const Case cases[] = {
        {{0.1, 0.5, 0.9, 0.4, 0.2, 1.5, 2.0}, 2.02},
        {{0.1, 0.6, 0.6, 0.6, 0.3}, 2.03},
        {{0.1, 0.6, 0.59995, 0.5999, 0.59985, 0.3}, 2.04},
        {{-0.01, 0.5, 0.9}, 2.02},
        {{0.0, 0.0, 0.5, 0.9, 0.4}, 2.03},
        {{0.001, 0.002, 0.001, 0.5, 0.9, 0.4}, 2.04},
        {{0.0152, 0.01514, 0.01508, 0.01502, 0.01496, 0.0149, 1.5}, 2.03},
        {{-0.001, 0.0, 0.3, 0.2, 1.0}, 2.02},
    };
    for (const Case& c : cases) {
        std::string t;
        for (size_t j = 0; j < c.g.size(); ++j) {
            const double r = 2.0 + 0.01 * static_cast<double>(j);
            char line[64];
            std::snprintf(line, sizeof line, "%.2f %.9f\n", r, c.g[j] / (r * r));
            t += line;
        }
        auto b = bins_of(t, static_cast<float>(1.0 / (4.0 * 3.14159265358979)));
        EXPECT_NEAR(b->reff, c.reff, 1e-4) << t;
    }
}

// A table without a bin of positive radial density has no effective
// distance: the bins stop the run naming the file.
TEST(DunevBins, NoPositiveDensityStops) {
    for (const char* t : {"2.0 0.0\n2.1 0.0\n2.2 0.0\n", "2.0 -0.01\n2.1 0.0\n2.2 -0.02\n"}) {
        SCOPED_TRACE(t);
        Bins b{};
        std::string message;
        capture_stdout([&] {
            read_gr(t, b, 1, 2, "gr.dat");
            try {
                build_bins(b, 1.0f, 100.0f, 1.0f, "gr.dat");
            } catch (const korva::Stop& e) {
                message = e.what();
            }
        });
        EXPECT_EQ(message, "  *** ERROR IN DUNEV: NO BIN OF THE r,g(r) FILE gr.dat HOLDS A POSITIVE RADIAL"
                           " DENSITY: THERE IS NO EFFECTIVE DISTANCE FOR THE SIGNAL FILE ***");
    }
}

// No damping with grcut above the table, nor for a bin exactly at grcut;
// beyond it the Gaussian tail of sig2.
TEST(DunevBins, TailDamping) {
    auto free = bins_of(pairs(5, 2.0, 0.1), 1.0f, 100.0f, 0.1f);
    Bins b{};
    b.n = 3;
    b.r = {};
    b.g = {};
    for (int j = 0; j < 3; ++j) {
        b.r[j] = (2.0f + 0.1f * static_cast<float>(j)) / 0.529f;
        b.g[j] = 1.0f;
    }
    Bins c = b;
    const float at = 0.529f * ((b.r[0] + b.r[1]) / 2.0f + (b.r[1] + b.r[2]) / 2.0f) / 2.0f;
    capture_stdout([&] { build_bins(c, 1.0f, at, 0.1f); });
    const float ra1 = 0.529f * c.r[1];
    EXPECT_EQ(ra1, at);
    EXPECT_FLOAT_EQ(c.p[1], 4.0f * 3.1415927f * ra1 * ra1);        // at grcut: undamped
    const float ra2 = 0.529f * c.r[2];
    EXPECT_FLOAT_EQ(c.p[2], 4.0f * 3.1415927f * ra2 * ra2 *
                                std::exp(-(ra2 - at) * (ra2 - at) * 0.5f / 0.01f));
    for (int j = 0; j < 5; ++j) {
        const float ra = 0.529f * free->r[j];
        EXPECT_FLOAT_EQ(free->p[j], 4.0f * 3.1415927f * ra * ra);
    }
}

TEST(DunevBins, TextFirstLineGivesNoPairs) {
    auto b = bins_of("r g(r)\n2.0 1.0\n2.1 1.0\n");
    EXPECT_EQ(b->read, 0);
    auto c = bins_of("2.0 1.0\n2.1, 1.0 9.9\n2.2\n1.0\nend\n2.3 1.0\n");
    EXPECT_EQ(c->read, 3);  // a pair over a line break counts; the text ends it
}

// ---- output k mesh ----------------------------------------------------------

TEST(DunevKMesh, SixHundredOnePointsCutToThreeHundred) {
    std::array<float, DunevCfg::NE> e{};
    const int n = 40;
    for (int i = 0; i < n; ++i) {
        const float k = 2.5f + 13.0f * static_cast<float>(i) / (n - 1);
        e[static_cast<size_t>(i)] = k * k / (0.263f * 13.6f);
    }
    KMeshT<DunevCfg> km;
    const std::string out = capture_stdout(
        [&] {
            km = build_kmesh<DunevCfg>(KMeshCards{3.0f, 15.0f, 0.02f, 0.0f}, energy_points<DunevCfg>(n, e));
        });
    EXPECT_NE(out.find(" **** WARNING     NPI_ >         601  ****"), std::string::npos) << out;
    EXPECT_EQ(km.npi(), 300);
    EXPECT_FLOAT_EQ(km.akmax(), 8.98f);
    EXPECT_EQ(km.aki()[299], 299 * 0.02f + 3.0f);
    // kA uses 13.6 eV per Rydberg
    EXPECT_FLOAT_EQ(km.ak()[0], std::sqrt(e[0] * 0.263f * 13.6f));
}

TEST(DunevKMesh, LimitsRaisedToTheEnergyMesh) {
    std::array<float, DunevCfg::NE> e{};
    for (int i = 0; i < 10; ++i) e[static_cast<size_t>(i)] = 1.0f + static_cast<float>(i);
    KMeshT<DunevCfg> km;
    const std::string out = capture_stdout(
        [&] {
            km = build_kmesh<DunevCfg>(KMeshCards{0.5f, 0.5f + 100.0f, 0.1f, 0.0f}, energy_points<DunevCfg>(10, e));
        });
    EXPECT_NE(out.find(" MINIMUM k VALUE INCREASED ="), std::string::npos);
    EXPECT_NE(out.find(" MAXIMUM k VALUE DECREASED ="), std::string::npos);
    EXPECT_EQ(km.akmin(), km.ak()[0]);
}

// ---- phase-shift reading ----------------------------------------------------

TEST(DunevPhaseShifts, CommentLineAndChannelLines) {
    const std::string ph = "2.0 1.0 0.1 1 0 0.1 0.2\n2.0 1.0 0.1 2 0 0.1 0.2\n"
                           "2.0000003 1.0 0.1 1 0 0.1 0.2\n";
    const std::string sg = "2.0 0 0 0 1.0 1.0 0.5\n2.0 0 0 0 2.0 3.0 0.5\n"
                           "2.0 0 0 0 4.0 5.0 0.5\n2.0 0 0 0 6.0 7.0 0.5\n";
    for (int lin : {0, 1}) {
        for (bool comment : {false, true}) {
            TablesT<DunevCfg> t;
            std::istringstream p((comment ? "title of the file\n" : "") + ph);
            std::istringstream s((comment ? "title\n" : "") + sg);
            const std::string out = capture_stdout([&] { psread<DunevCfg>(p, s, lin, t); });
            EXPECT_EQ(count_of(out, "HA TROVATO RIGA DI COMMENTO IN FILE FASI"), comment ? 1 : 0);
            EXPECT_EQ(count_of(out, "HA TROVATO RIGA DI COMMENTO IN SIGMA0"), comment ? 1 : 0);
            EXPECT_EQ(t.mke, 2);  // the last digit makes a second point
            // lin 0: one cross-section line per point, else two
            EXPECT_EQ(t.sigma0[0][1], lin == 0 ? 2.0f : 4.0f);
            if (lin == 1) {
                EXPECT_EQ(t.sigma0[1][0], 2.0f);
                EXPECT_EQ(t.exdl0[1][0], cf(3.0f, -0.5f));
            }
        }
    }
}

// Records split over two or three lines read the same numbers as one record
// per line (the committed files shared with korva's reader tests).
TEST(DunevPhaseShifts, SplitRecordsReadAsOneLine) {
    const std::string dir = KORVA_PHASE_DATA;
    auto one = std::make_unique<TablesT<DunevCfg>>();
    auto split = std::make_unique<TablesT<DunevCfg>>();
    for (auto [name, t] : {std::pair{"ps_lines.dat", one.get()}, std::pair{"ps_split.dat", split.get()}}) {
        std::istringstream p(dunev_test::read_file(dir + "/" + name));
        std::istringstream s(dunev_test::read_file(dir + "/xs_lines.dat"));
        TablesT<DunevCfg>& into = *t;  // older compilers cannot capture a structured binding
        capture_stdout([&] { psread<DunevCfg>(p, s, 0, into); });
    }
    EXPECT_EQ(one->mke, 30);
    EXPECT_EQ(split->mke, 30);
    EXPECT_EQ(one->e, split->e);
    EXPECT_EQ(one->sqk, split->sqk);
    EXPECT_EQ(one->lmae, split->lmae);
    for (int a = 0; a < 2; ++a)
        for (int l = 0; l <= 3; ++l)
            for (int e = 0; e < 30; ++e) EXPECT_EQ(one->til[a][l][e], split->til[a][l][e]);
    EXPECT_EQ(one->exdl0, split->exdl0);
}

// ---- whole runs: the deck ---------------------------------------------------

TEST(DunevDeck, GammaHalvedAndCard6aRepeated) {
    auto c = good_cards();
    c[3] = "1\n3\n1";  // card 6 = 1, card 6a: 3 (refused), then 1
    const auto r = run_deck(deck(c), pairs(5, 2.5, 0.01));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count_of(r.out, " **** ERROR input must be 1 or 2  ****"), 1);
    EXPECT_EQ(count_of(r.out, "> TYPE OF COORDINATE: 1)  distance shift"), 2);
    EXPECT_NE(r.out.find(" | GAMMA(HWHM)=    1.00000000      eV"), std::string::npos);
    EXPECT_EQ(count_of(r.out, " calculated: displaced distance"), 5);
    auto c0 = good_cards();
    c0[3] = "2";  // card 6a not asked
    const auto r0 = run_deck(deck(c0), pairs(5, 2.5, 0.01));
    ASSERT_EQ(r0.status, 0) << r0.out;
    EXPECT_EQ(count_of(r0.out, "TYPE OF COORDINATE"), 0);
    EXPECT_EQ(count_of(r0.out, "displaced distance"), 0);
}

TEST(DunevDeck, AllBinsBeyondRcutWarns) {
    auto c = good_cards();
    c[2] = "1.0";  // rcut 1 A
    const auto r = run_deck(deck(c), pairs(5, 2.5, 0.01));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count_of(r.out, "   OF THE G2 IS BEYOND RCUT"), 5);
    EXPECT_NE(r.out.find("NO BIN LIES WITHIN RCUT"), std::string::npos);
}

// Each refused input: the message and exit status 1, no hang at the end of
// the deck.
TEST(DunevDeck, RefusedInputs) {
    struct Case {
        const char* what;
        std::vector<std::string> cards;
        std::string gr;
        std::string message;
        std::function<void(const std::string&)> prepare;
    };
    auto with = [](size_t i, const std::string& v) {
        auto c = good_cards();
        c[i] = v;
        return c;
    };
    auto cut = [](size_t n) {
        auto c = good_cards();
        c.resize(n);
        return c;
    };
    const std::string g5 = pairs(5, 2.5, 0.01);
    const std::vector<Case> cases = {
        {"common string", with(0, "../"), g5, "COMMON STRING \"../\" REFUSED", {}},
        {"working mode", with(1, "5"), g5, "WORKING MODE           5  MUST BE 1, 2, 3 OR 4", {}},
        {"LIN", with(8, "2"), g5, "LIN =           2  MUST BE 0 OR 1", {}},
        {"phase set", with(6, "13 2 1 2"), g5, "PHASE-SHIFT SET          13  OUTSIDE 1 TO NPH_", {}},
        {"absent set", with(6, "1 3 1 2"), g5, "PHASE-SHIFT SET           3  HAS NO RECORDS", {}},
        {"one pair", good_cards(), "2.5 1.0\n", "FILE gr.dat HOLDS           1  PAIRS; AT LEAST 2", {}},
        {"header line", good_cards(), "# r g(r)\n" + g5, "FILE gr.dat HOLDS           0  PAIRS", {}},
        {"only blank lines", good_cards(), "\n\n", "FILE gr.dat HOLDS           0  PAIRS", {}},
        {"falling r", good_cards(), "2.5 1.0\n2.6 1.0\n2.55 1.0\n",
         "THE DISTANCES OF THE r,g(r) FILE gr.dat MUST INCREASE: PAIR           3", {}},
        {"equal r", good_cards(), "2.5 1.0\n2.5 1.0\n2.6 1.0\n", "MUST INCREASE: PAIR           2", {}},
        {"huge r", good_cards(), "2.5 1.0\n1e30 1.0\n", "OF PAIR           2  OF THE r,g(r) FILE gr.dat IS OUTSIDE 0 TO", {}},
        {"negative r", good_cards(), "-2.5 1.0\n2.6 1.0\n", "OF PAIR           1  OF THE r,g(r) FILE gr.dat IS OUTSIDE 0 TO", {}},
        {"plot exponent", with(11, "1e30"), g5, "WEIGHTS THE PLOTS BY MORE THAN 1E30", {}},
        {"plot exponent 40", with(11, "40"), g5, "WEIGHTS THE PLOTS BY MORE THAN 1E30 AT K =", {}},
        {"NEP 3", with(9, "0.001 2 1e-4 3"), g5, "THE ENERGY MESH HAS           3  POINTS", {}},
        {"negative energy", with(13, "-5.0"), g5, "PLUS THE OFFSET", {}},
        {"card 6a at end", [] { auto c = good_cards(); c[3] = "1\n3"; c.resize(4); return c; }(),
         g5, "THE DECK ENDS BEFORE THE TYPE OF COORDINATE CARD", {}},
        {"deck ends", cut(5), g5, "THE DECK ENDS BEFORE THE GAMMA HOLE", {}},
        {"bad number", with(2, "six"), g5, "CANNOT READ THE DISTANCE CUTOFF CARD", {}},
        {"nan", with(2, "nan"), g5, "DISTANCE CUTOFF CARD (A VALUE IS NOT A FINITE NUMBER)", {}},
        // The ends of the integer range where a count or index goes.
        {"working mode 2147483647", with(1, "2147483647"), g5,
         "WORKING MODE  2147483647  MUST BE 1, 2, 3 OR 4", {}},
        {"phase set -2147483648", with(6, "-2147483648 2 1 2"), g5,
         "PHASE-SHIFT SET -2147483648  OUTSIDE 1 TO NPH_", {}},
        {"LIN 2147483647", with(8, "2147483647"), g5, "LIN =  2147483647  MUST BE 0 OR 1", {}},
        {"NEP -2147483648", with(9, "0.001 2 1e-4 -2147483648"), g5,
         "THE ENERGY MESH HAS           0  POINTS", {}},
        {"inf in g(r)", good_cards(), "2.0 1.0\n2.1 inf\n2.2 1.0\n",
         "PAIR           2  OF THE r,g(r) FILE IS NOT A FINITE NUMBER", {}},
        {"missing g(r)", with(7, "nothere.dat"), g5, "THE r,g(r) FILE CANNOT BE READ", {}},
        {"g(r) is a FIFO", with(7, "pipe"), g5, "THE r,g(r) FILE CANNOT BE READ",
         [](const std::string& d) { ::mkfifo((d + "/pipe").c_str(), 0600); }},
        {"missing phase file", good_cards(), g5, " *** ERROR PHASE SHIFT FILE NOT FOUND ***",
         [](const std::string& d) { fs::remove(fs::path(d) / "cu_phase.dat"); }},
        {"missing cross sections", good_cards(), g5, " *** ERROR CROSS-SECTION FILE NOT FOUND ***",
         [](const std::string& d) { fs::remove(fs::path(d) / "cu_sigma0.dat"); }},
        {"l above 24", good_cards(), g5, "INCREASE LMPH_ TO           25",
         [](const std::string& d) {
             std::ofstream(fs::path(d) / "cu_phase.dat", std::ios::app)
                 << "1.12011408E+02 1.0 0.0 1 25 0.0 0.0\n";
         }},
        {"set 13", good_cards(), g5, "INCREASE NPH_ TO           13",
         [](const std::string& d) {
             std::ofstream(fs::path(d) / "cu_phase.dat", std::ios::app)
                 << "1.12011408E+02 1.0 0.0 13 0 0.0 0.0\n";
         }},
        {"k = 0", good_cards(), g5, "THE WAVE NUMBER IS   0.00000000      AT ENERGY POINT",
         [](const std::string& d) {
             std::ofstream(fs::path(d) / "cu_phase.dat")
                 << "0.0 0.0 0.0 1 0 0.1 0.1\n0.0 0.0 0.0 2 0 0.1 0.1\n"
                    "0.1 0.3 0.0 1 0 0.1 0.1\n0.1 0.3 0.0 2 0 0.1 0.1\n"
                    "0.2 0.4 0.0 1 0 0.1 0.1\n0.2 0.4 0.0 2 0 0.1 0.1\n"
                    "0.3 0.5 0.0 1 0 0.1 0.1\n0.3 0.5 0.0 2 0 0.1 0.1\n";
             std::ofstream(fs::path(d) / "cu_sigma0.dat")
                 << "0.0 -0.6 0.06 25.0 1e-4 0.7 -0.6\n0.1 -0.6 0.06 25.0 1e-4 0.7 -0.6\n"
                    "0.2 -0.6 0.06 25.0 1e-4 0.7 -0.6\n0.3 -0.6 0.06 25.0 1e-4 0.7 -0.6\n";
         }},
    };
    for (const Case& c : cases) {
        const auto r = run_deck(deck(c.cards), c.gr, c.prepare);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
    }
}

// ---- plot files ---------------------------------------------------------------

TEST(DunevPlots, RangeLadderWindowAndTitle) {
    struct R { float ymax, half; };
    for (const R r : {R{10.0f, 20.0f}, R{9.99f, 10.0f}, R{0.19f, 0.2f}, R{0.2f, 0.5f},
                      R{1.5f, 2.0f}, R{4.0f, 5.0f}, R{0.0f, 0.2f}})
        EXPECT_EQ(chi_range(r.ymax), r.half) << r.ymax;
    // window 2.5 .. 12: Gaussian edges of 1.5, flat between, 0 outside
    EXPECT_EQ(fou_window(2.4f, 2.5f, 12.0f), 0.0f);
    EXPECT_FLOAT_EQ(fou_window(2.5f, 2.5f, 12.0f), std::exp(-1.5f * 1.5f / 0.32f));
    EXPECT_EQ(fou_window(7.0f, 2.5f, 12.0f), 1.0f);
    EXPECT_FLOAT_EQ(fou_window(11.0f, 2.5f, 12.0f), std::exp(-0.5f * 0.5f / 0.32f));
    EXPECT_EQ(fou_window(12.1f, 2.5f, 12.0f), 0.0f);
    EXPECT_EQ(plot_title("[dir]gr.dat"), " g2   gr.dat" + std::string(39, ' '));
    EXPECT_EQ(plot_title("a\"b.dat"), " g2   a" + std::string(44, ' '));
    EXPECT_EQ(plot_title("x").size(), 51u);
}

// The transform of sin(2 k R0) peaks at R0 within one step of 0.04 A; the
// weighted plot writes one line per mesh point, zeros included.
TEST(DunevPlots, TransformPeaksAtTheDistance) {
    ScratchDir dir;
    std::array<float, dunev::NPI_> k{}, y{};
    const int n = 226;
    const float R0 = 2.5f;
    for (int i = 0; i < n; ++i) {
        k[static_cast<size_t>(i)] = 3.0f + 0.04f * static_cast<float>(i);
        y[static_cast<size_t>(i)] = i < 200 ? std::sin(2.0f * k[static_cast<size_t>(i)] * R0) : 0.0f;
    }
    capture_stdout([&] {
        chiplot(n, k, y, 1.0f, plot_title("t"));
        fouplot(n, k, y, 3.0f, k[n - 1], 1.0f, plot_title("t"));
    });
    std::istringstream in(read_file(dir.path() + "/fort.91"));
    std::string line;
    for (int i = 0; i < 3; ++i) std::getline(in, line);
    float best = -1, at = -1;
    for (int j = 0; j <= 200; ++j) {
        float r = 0, v = 0;
        in >> r >> v;
        if (v > best) {
            best = v;
            at = r;
        }
    }
    EXPECT_NEAR(at, R0, 0.04f);
    const std::string f90 = read_file(dir.path() + "/fort.90");
    EXPECT_EQ(count_of(f90, "\n"), 9 + n + 1);
    EXPECT_NE(f90.find(" SET LIMITS X 0 12 Y   -20.0000000       20.0000000"), std::string::npos);
}
