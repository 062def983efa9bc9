// The g3 peak loop on the Cu fixture: a deck with one g3 peak (first shell,
// 60 degrees, three photoabsorber permutations) writes every kind file and
// every path file in both editions, and the peak's plot file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "common/cards.h"
#include "common/testing/korva_test.h"
#include "signal/driver/korva_deck.h"
#include "signal/driver/g3loop.h"
#include "signal/engines/g3/tests/g3model.h"
#include "signal/driver/korva_state.h"

namespace fs = std::filesystem;
using namespace korva;

TEST(G3PeakLoopFiles, CuFirstShellTriangleWritesEveryKindAndPathFile) {
    const fs::path data = KORVA_EXAMPLE_DIR;
    ASSERT_TRUE(fs::exists(data / "cu_phase.dat")) << "missing fixture " << (data / "cu_phase.dat");
    const korva_test::ScratchDir scratch;  // the run's working directory
    const fs::path dir = scratch.path();
    fs::copy_file(data / "cu_phase.dat", dir / "cu_phase.dat");
    fs::copy_file(data / "cu_sigma0.dat", dir / "cu_sigma0.dat");

    const std::string deck =
        "cu_phase.dat\ncu_sigma0.dat\nCU_\n3 6\n10.0\n1\n"
        "0 1 0\n"
        "1 1 1\n"
        "2.5527 2.5527 60.0 8.0 3 1 1.0 1 2 2 1 2 3\n"
        "2 1.0 2 1 2 1 2 3\n"
        "3 1.0 2 2 1 1 2 3\n"
        "1.0\n"
        "0 1 0\n0\n0.001 2 1e-4 180\n1\n1.0\n2.0 16.0 0.05\n0.0\n";
    std::istringstream in(deck);
    CardReader cr(in);
    const Deck cards(cr, kKorvaStyle);
    auto s = std::make_unique<KorvaState>();
    const std::string out = g3test::capture_stdout([&] {
        read_deck(*s, cards);
        prepare_tables(*s, cards);
        check_g3_phase_sets(*s);
        g3_loop(*s);
    });
    const char* kinds[] = {"P1G", "P2G", "P2L", "P2E", "P3G", "P3L", "P3E", "TGA", "TET"};
    for (const char* k : kinds)
        for (const char* ext : {".DER", ".der"})
            EXPECT_TRUE(fs::exists(std::string("CU_G31") + k + ext)) << k << ext;
    // Every permutation of the equilateral triangle has i <-> j symmetry
    // (equal sides at the absorber, equal sets): 10 paths each, numbered per
    // order, and the three long-side paths once.
    EXPECT_EQ(s->pt.npt, 3 * 10 + 3);
    const int per_order[4] = {1, 2, 3, 4};
    for (int p = 1; p <= 3; ++p)
        for (int o = 3; o <= 6; ++o)
            for (int n = 1; n <= per_order[o - 3] + 1; ++n) {
                char name[32];
                std::snprintf(name, sizeof name, "CU_G31P%dX%d%02d", p, o, n);
                for (const char* ext : {".DER", ".der"})
                    EXPECT_EQ(fs::exists(std::string(name) + ext), n <= per_order[o - 3])
                        << name << ext;
            }
    for (const char* name : {"CU_G31LX2", "CU_G31LX4", "CU_G31LX6"})
        for (const char* ext : {".DER", ".der"})
            EXPECT_TRUE(fs::exists(std::string(name) + ext)) << name << ext;
    EXPECT_FALSE(fs::exists("CU_G31LX8.der"));
    EXPECT_TRUE(fs::exists("CU_G31.PLO"));
    EXPECT_NE(out.find("OF THE G3"), std::string::npos);
    EXPECT_GT(s->cv.nplot, 0);
}
