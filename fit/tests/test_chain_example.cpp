// The bundled example from end to end, as scripts/run-example.sh runs it:
// korva writes the signal files of the first two Ge shells from the
// example's phase shifts, tamrel fits the measured Ge K-edge spectrum with
// them, and the fitted structure is that of crystalline Ge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "korva_test.h"

namespace {

namespace fs = std::filesystem;

// The number after the last occurrence of `key` (NaN when there is none).
double last_number_after(const std::string& text, const std::string& key) {
    const size_t p = text.rfind(key);
    if (p == std::string::npos) return NAN;
    return std::strtod(text.c_str() + p + key.size(), nullptr);
}

// Value and error of parameter `no` in the last parameter table of the
// minimiser listing.
struct Fitted {
    double value = NAN, error = NAN;
};
Fitted from_last_table(const std::string& out, int no) {
    Fitted f;
    const size_t t = out.rfind("  NO.   NAME        VALUE");
    if (t == std::string::npos) return f;
    std::istringstream s(out.substr(t));
    std::string line;
    std::getline(s, line);
    while (std::getline(s, line)) {
        std::istringstream l(line);
        int n;
        std::string name;
        if (!(l >> n >> name)) break;
        if (n != no) continue;
        l >> f.value >> f.error;
        break;
    }
    return f;
}

TEST(ChainExample, KorvaThenTamrelFitTheGermaniumFirstShell) {
    korva_test::ScratchDir dir;
    for (const auto& e : fs::directory_iterator(CHAIN_EXAMPLE_DIR)) fs::copy_file(e.path(), e.path().filename());
    // An empty PATH directory: no gnuplot, so no live window and no wait for it.
    const std::string no_gnuplot = dir.path() + "/no-gnuplot";
    fs::create_directory(no_gnuplot);

    const auto korva = korva_test::run_program(KORVA_BIN, "korva", dir.path(), korva_test::slurp("korva.deck"), {},
                                               no_gnuplot);
    ASSERT_EQ(korva.status, 0) << korva.out;
    for (const char* f : {"GE_G21.DER", "GE_G22.DER", "GE_G21.der", "GE_G22.der"})
        ASSERT_TRUE(fs::exists(f)) << f << " not written\n" << korva.out;

    const auto tamrel = korva_test::run_program(TAMREL_BIN, "tamrel", dir.path(), korva_test::slurp("tamrel.deck"), {},
                                                no_gnuplot);
    ASSERT_EQ(tamrel.status, 0) << tamrel.out;
    EXPECT_NE(tamrel.out.find("STATUS=CONVERGED"), std::string::npos);
    EXPECT_NE(tamrel.out.find("MINUIT TERMINATED BY MINUIT COMMAND: EXIT"), std::string::npos);
    EXPECT_NE(tamrel.out.find(" *** WARNING! gnuplot could not be started: no live display"), std::string::npos);

    // The first shell as the peak-parameter file reports it, and as the
    // parameter file and the minimiser's table hold it.
    const std::string vq = korva_test::slurp("vqge_.out");
    const std::string par = korva_test::slurp("ge_.out");
    const double r1 = std::strtod(vq.c_str() + vq.find("R  =") + 4, nullptr);
    EXPECT_NEAR(r1, 2.450, 0.02) << vq;
    EXPECT_NEAR(last_number_after(par, "X( 3)="), r1, 1e-6);
    const Fitted r = from_last_table(tamrel.out, 3);
    EXPECT_NEAR(r.value, r1, 1e-4);
    EXPECT_GT(r.error, 0.0);
    EXPECT_LT(r.error, 0.01);

    // The rest of the model is physically sound: a room-temperature sigma^2,
    // E0 a few eV from the edge of the data, S0^2 near 1, a second shell near 4 A.
    const double s2 = last_number_after(par, "X( 4)=");
    EXPECT_GT(s2, 0.002);
    EXPECT_LT(s2, 0.005);
    const double e0 = 1000 * last_number_after(par, "X( 1)="), edge = last_number_after(par, "EDGE=");
    EXPECT_NEAR(edge, 11103.4, 1.0);
    EXPECT_NEAR(e0, edge, 5.0);
    EXPECT_NEAR(last_number_after(par, "X( 2)="), 1.0, 0.15);
    EXPECT_NEAR(last_number_after(par, "X( 8)="), 4.0, 0.05);
    // The residual is that of a good fit, far below the size of the signal.
    EXPECT_LT(last_number_after(par, "R value ="), 2e-5);

    // The report files of the final call are there.
    for (const char* f : {"ge_.out", "vqge_.out", "kvrge_.in", "tamrel.wrn", "exage_.dat", "fouge_.dat", "absge_.dat",
                          "pfge_.top", "pege_.top", "pabge_.gnu"})
        EXPECT_TRUE(fs::exists(f)) << f << " not written";
}

}  // namespace
