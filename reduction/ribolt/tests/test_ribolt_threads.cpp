// ribolt's transforms on one thread and on several: the pool honours
// KORVA_THREADS and every sum is the same to the last bit on any count, in
// process and for the program's files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "common/testing/korva_test.h"
#include "reduction/ribolt/ribolt.h"

namespace fs = std::filesystem;
using namespace korva::ribolt;

namespace {

struct Threads {
    explicit Threads(int n) { korva::set_parallel_threads(n); }
    ~Threads() { korva::set_parallel_threads(0); }
};

// A sharp peak on a slope with a wiggle above it, on an uneven mesh
// (keV), so the segments differ from one another.
Segments uneven_segments() {
    const double e0 = 8.979;
    std::vector<double> e{8.85}, z{0.0};
    for (double v = 8.90; v < 8.97; v += 0.003) e.push_back(v);
    for (double v = 8.97; v < 9.0; v += 0.0005) e.push_back(v);
    for (double v = 9.0; v < 9.3; v += 0.0013) e.push_back(v);
    for (size_t i = 1; i < e.size(); ++i) {
        const double x = e[i] - e0;
        z.push_back(0.3 * std::exp(-x * x / 2e-6) + (x > 0 ? 0.05 * std::sin(60.0 * x) : 0.0));
    }
    return segments(e, z, static_cast<int>(e.size()) - 1, e0);
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

struct Sums {
    std::vector<std::complex<double>> f;
    std::vector<double> r, h;
};

Sums transforms_on(int threads, const Segments& s, double dq, int nq) {
    const Threads t(threads);
    EXPECT_EQ(korva::parallel_threads(), threads);
    Sums out;
    forward_fast(s, dq, nq, out.f);
    std::vector<double> w(static_cast<std::size_t>(nq) + 1);
    for (int j = 1; j <= nq; ++j) w[static_cast<std::size_t>(j)] = std::exp(-1e-6 * j * j);
    inverse_fast(s, dq, nq, out.f, w, out.r, out.h);
    return out;
}

std::map<std::string, std::string> files_of_run(const char* threads) {
    const korva_test::TempDir dir;
    korva_test::copy_files(RIBOLT_EXAMPLE_DIR, dir.path());
    ::setenv("KORVA_THREADS", threads, 1);
    const korva_test::RunResult r = korva_test::run_program(
        RIBOLT_BIN, "ribolt", dir.path(), korva_test::slurp(fs::path(RIBOLT_EXAMPLE_DIR) / "ribolt.deck"));
    ::unsetenv("KORVA_THREADS");
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 2000);
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.is_regular_file()) files[e.path().filename().string()] = korva_test::slurp(e.path());
    return files;
}

}  // namespace

TEST(RiboltTransformThreads, SameBitsOnAnyThreadCount) {
    const Segments s = uneven_segments();
    const double dq = M_PI / s.dmin / 20000.0;
    const int nq = 1203;  // not a multiple of the blocks
    const Sums one = transforms_on(1, s, dq, nq);
    ASSERT_EQ(one.f.size(), static_cast<std::size_t>(nq) + 1);
    for (int threads : {2, 3, 8}) {
        const Sums many = transforms_on(threads, s, dq, nq);
        EXPECT_TRUE(same_bits(one.f, many.f)) << threads << " threads";
        EXPECT_TRUE(same_bits(one.r, many.r)) << threads << " threads";
        EXPECT_TRUE(same_bits(one.h, many.h)) << threads << " threads";
    }
}

TEST(RiboltTransformThreads, ProgramFilesAndReportSameOnOneThreadAndEight) {
    const auto one = files_of_run("1");
    const auto eight = files_of_run("8");
    // The deck, the data file and at least the report and a transform file.
    EXPECT_GT(one.size(), 3u);
    ASSERT_EQ(one.size(), eight.size());
    for (const auto& [name, text] : one) {
        const auto it = eight.find(name);
        ASSERT_NE(it, eight.end()) << name;
        EXPECT_TRUE(it->second == text) << name << " differs";
    }
}
