// Support shared by the benchmarks: the programs' messages go to /dev/null
// while a benchmark runs, and come back for the benchmark's own report.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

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

}  // namespace korva_bench
