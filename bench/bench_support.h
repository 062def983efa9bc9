// Support shared by the benchmarks: the programs' messages go to /dev/null
// while a benchmark runs, and come back for the benchmark's own report; a
// synthetic signal file for the fitting programs' benchmarks.  A benchmark
// that writes files runs in korva_test::ScratchDir (common/testing/korva_test.h,
// standard headers only), which is removed with its content at the end.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "common/unformatted.h"

namespace korva_bench {

class Quiet {
public:
    Quiet() {
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int fd = ::open("/dev/null", O_WRONLY);
        ::dup2(fd, 1);
        ::close(fd);
    }
    ~Quiet() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    int saved_;
};

// Runs f with the messages sent to /dev/null (a call inside a timed loop).
template <class F>
void quietly(F&& f) {
    Quiet q;
    f();
}

// A g2 signal file (binary edition) for a distance r (Bohr) on 180 grid points.
inline void write_signal(const std::string& name, double r) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    korva::RecordBuilder b;
    b.i4(2).i4(2).i4(2);
    b.r4(static_cast<float>(r));
    for (int i = 0; i < 5; ++i) b.r4(0);
    b.i4(0).i4(1).i4(0).i4(1);
    korva::write_record(f, b.bytes());
    b.clear();
    b.i4(180).r4(12.0f).i4(2).i4(2).r4(static_cast<float>(r));
    korva::write_record(f, b.bytes());
    for (int i = 1; i <= 180; ++i) {
        const double k = 0.06 * i;
        b.clear();
        b.r4(static_cast<float>(k * k)).r4(static_cast<float>(k));
        b.r4(static_cast<float>(3.0 * std::exp(-0.03 * k * k) / (k + 1))).r4(-0.01f).r4(0.001f);
        b.r4(static_cast<float>(2 * r * k - 1)).r4(static_cast<float>(2 * k)).r4(0.0f);
        korva::write_record(f, b.bytes());
    }
    std::fclose(f);
}

}  // namespace korva_bench
