// Support shared by the benchmarks: the programs' messages go to /dev/null
// while a benchmark runs, and come back for the benchmark's own report; a
// synthetic signal file and a whole fit deck with its files for the fitting
// programs' benchmarks.  A benchmark
// that writes files runs in korva_test::ScratchDir (common/testing/korva_test.h,
// standard headers only), which is removed with its content at the end.
#pragma once
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>

#include "common/cards.h"
#include "common/unformatted.h"

namespace korva_bench {

// What a program run as a child cost: processor time (user + system), peak
// resident memory, minor page faults, and whether it exited with status 0.
struct ChildUsage {
    double cpu = 0, maxrss_kb = 0, minflt = 0;
    bool ok = false;
};

// Runs `bin` (as `name`) in `dir` with `deck` on standard input, its output
// discarded and the `env` variables set in the child only.
inline ChildUsage run_child(const char* bin, const char* name, const std::string& dir, const std::string& deck,
                            std::initializer_list<std::pair<const char*, const char*>> env = {}) {
    std::ofstream(dir + "/deck.in") << deck;
    ChildUsage u;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        const int in = ::open("deck.in", O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        for (const auto& [k, v] : env) ::setenv(k, v, 1);
        ::execl(bin, name, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru {};
    if (pid > 0 && ::wait4(pid, &status, 0, &ru) == pid) {
        u.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        u.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
        u.maxrss_kb = static_cast<double>(ru.ru_maxrss);
        u.minflt = static_cast<double>(ru.ru_minflt);
    }
    return u;
}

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

// The files of a fit deck in the working directory and the deck's text: one
// Cu K edge of npoints data points (data.dat) and npeaks g2 peaks with nsig
// signals in all (s<peak>_<signal>.DER); x gets the starting parameters
// (edge, scale, R and sigma squared of each peak, background).  With
// first_r set, the first peak takes its R from that parameter (a
// constraint's); final_files asks the final call for the transforms (window
// 3-12, k**2), graphic card 8 (TopDrawer files and tables, variant 4) and
// level 4.
inline std::string fit_deck(int npoints, int npeaks, int nsig, double* x, int first_r = 0,
                            bool final_files = false) {
    const double de = 1500.0 / npoints, ee = 8980, e0 = 8985;
    {
        std::ofstream d("data.dat");
        for (int i = 0; i < npoints; ++i) {
            const double e = 8800 + de * i;
            const double u = e - ee;
            const double mu = 0.05 + (u > 0 ? 1 - 0.0001 * u + 0.05 * std::sin(0.5 * std::sqrt(u)) / (1 + 0.01 * u) : 0);
            char l[64];
            std::snprintf(l, sizeof l, "%.4f %.7f\n", e, mu);
            d << l;
        }
    }
    x[0] = e0 / 1000;
    x[1] = 0.9;
    std::ostringstream deck;
    deck << "1\ndata.dat\nbch\n8800 8950\n0 0.5\n" << ee << "\nN\n1\n9000 " << 8800 + de * (npoints - 5)
         << "\n3\nY\n0\n0\n2 0\nY\n0\n54 55\n1\n53\n" << npeaks << "\n";
    int left = nsig;
    for (int p = 0; p < npeaks; ++p) {
        const int ns = left / (npeaks - p);
        left -= ns;
        const double r = 2.2 + 0.15 * p;
        x[2 + 2 * p] = r;
        x[3 + 2 * p] = 0.005 + 0.001 * p;
        const int rp = (p == 0 && first_r > 0) ? first_r : 3 + 2 * p;
        deck << "G\n" << rp << " " << 4 + 2 * p << "\n" << ns << "\n";
        for (int j = 0; j < ns; ++j) {
            const std::string name = "s" + std::to_string(p) + "_" + std::to_string(j) + ".DER";
            write_signal(name, (r + 0.01 * j) / 0.529177210903);
            deck << name << "\n1 1.0\n";
        }
    }
    x[52] = 6;
    x[53] = 1.5;
    x[54] = 1.0;
    deck << "0\n0\n1\n2\n" << (final_files ? "Y\n3 12 2\n8\n4\n" : "N\n3\n") << "0.001\nY\nN\nN\n";
    return deck.str();
}

// The program's card reader reads `deck` from now on.
inline void read_cards(const std::string& deck) {
    static std::istringstream in;
    in.clear();
    in.str(deck);
    korva::cards().rebind(in);
}

// The first calls of a fit's user function (IFLAG 1, then IFLAG 4 past the
// first background refits), before a benchmark times the next ones.
template <class Driver>
void start_fit(Driver& t, double* x, int npar) {
    Quiet q;
    double fval = 0;
    t.fcn(npar, nullptr, fval, x, 1);
    for (int i = 0; i < 5; ++i) t.fcn(npar, nullptr, fval, x, 4);
}

// One evaluation of the user function (IFLAG 4) per iteration, a new
// parameter vector every call; the counter R is the last residual.
template <class Driver>
void evaluate_fit(benchmark::State& state, Driver& t, double* x, int npar) {
    double fval = 0;
    int i = 0;
    {
        Quiet q;
        for (auto _ : state) {
            x[2] = 2.2 + 1e-4 * (i++ % 7);
            t.fcn(npar, nullptr, fval, x, 4);
            benchmark::DoNotOptimize(fval);
        }
    }
    state.counters["R"] = fval;
}

}  // namespace korva_bench
