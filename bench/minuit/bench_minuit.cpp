// MIGRAD followed by HESSE on an n-parameter positive-definite quadratic:
// user-function calls used, and the minimiser's own time (total time minus
// the time spent inside the user function).  HESSE alone: the calls it makes
// after MIGRAD has converged, on quadratics, Rosenbrock and NIST problems.
#include <benchmark/benchmark.h>

#include <chrono>
#include <sstream>
#include <string>

#include "minuit/tests/functions.h"
#include "minuit/minuit.h"
#include "minuit/tests/nist.h"

namespace {

std::string deck_for(int n, bool listing) {
    std::string d = "quadratic " + std::to_string(n) + "\n";
    for (int k = 1; k <= n; ++k) d += std::to_string(k) + " 'P" + std::to_string(k) + "' 0 0.1\n";
    d += "\n";
    // SET PRINT -1 goes in only when listing is off, so the listing cases run at the session's
    // default print level; in both cases o.out discards the text.
    if (!listing) d += "SET PRINT -1\n";
    d += "MIGRAD\nHESSE\nRETURN 1\n";
    return d;
}

// range(0) is the parameter count n and range(1) the listing flag; the three counters are averages
// per iteration.
void BM_MigradHesse(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool listing = state.range(1) != 0;
    // The deck is built once; each iteration needs a fresh stream and reader because reading the
    // cards consumes them.
    const std::string deck = deck_for(n, listing);
    using clk = std::chrono::steady_clock;
    double fcn_seconds = 0.0, total_seconds = 0.0;
    long calls = 0;
    for (auto _ : state) {
        std::istringstream in(deck);
        korva::CardReader reader(in);
        // Per-iteration count and time inside the user function, captured by reference in the
        // lambda below.
        long c = 0;
        double inside = 0.0;
        // The gradient, parameter count and IFLAG are ignored; each call times quad_n alone, so
        // the clock calls themselves fall outside fcn time.
        korva::minuit::Fcn f = [&](int, double*, double& fval, const double* x, int) {
            auto t0 = clk::now();
            fval = minuit_test::quad_n(x, n);
            inside += std::chrono::duration<double>(clk::now() - t0).count();
            ++c;
        };
        korva::minuit::Options o;
        o.out = [](std::string_view) {};
        // The clock starts before the Session is built, so reading the cards counts as minimiser
        // time.
        auto t0 = clk::now();
        korva::minuit::Session s(f, reader, o);
        s.run();
        total_seconds += std::chrono::duration<double>(clk::now() - t0).count();
        fcn_seconds += inside;
        calls += c;
        benchmark::DoNotOptimize(s.status().fmin);
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["calls"] = static_cast<double>(calls) / it;
    // Minimiser time is what remains after removing time spent in the user function: with 10
    // iterations, 0.5 s in all and 0.1 s inside it, minimiser_ms = 1e3 * 0.4 / 10 = 40.
    state.counters["minimiser_ms"] = 1e3 * (total_seconds - fcn_seconds) / it;
    state.counters["fcn_ms"] = 1e3 * fcn_seconds / it;
}

// Four cases: 20 and 50 parameters without listing, then the same two with it.
BENCHMARK(BM_MigradHesse)->Args({20, 0})->Args({50, 0})->Args({20, 1})->Args({50, 1})
    ->Unit(benchmark::kMillisecond);

// User-function calls of a whole run of `deck` (deterministic).
long calls_of(const std::string& deck, const korva::minuit::Fcn& f) {
    std::istringstream in(deck);
    korva::CardReader reader(in);
    long c = 0;
    // Counts every call and forwards all five arguments unchanged, so the wrapped function behaves
    // as f does.
    korva::minuit::Fcn counted = [&](int n, double* g, double& fval, const double* x, int iflag) {
        ++c;
        f(n, g, fval, x, iflag);
    };
    korva::minuit::Options o;
    o.out = [](std::string_view) {};
    korva::minuit::Session s(counted, reader, o);
    s.run();
    return c;
}

// On a failed fixture read, hesse_case puts the error message in cards and leaves fcn null.
struct HesseCase {
    std::string cards;  // title and parameter cards, blank terminator
    korva::minuit::Fcn fcn;
};

// which 0 and 1 give quadratics of 6 and 20 parameters, 2 Rosenbrock from (-1.2, 1.0), and 3, 4, 5
// the NIST problems named in names, picked by (which - 3) % 3; ok turns false only when a NIST
// file cannot be read.
HesseCase hesse_case(int which, bool& ok) {
    ok = true;
    // Adapts a plain function of x to the Fcn signature, ignoring the other arguments.
    auto fixed = [](double (*fn)(const double*)) {
        return korva::minuit::Fcn([fn](int, double*, double& f, const double* x, int) { f = fn(x); });
    };
    switch (which) {
        case 0:
        case 1: {
            const int n = which == 0 ? 6 : 20;
            std::string c = "quadratic\n";
            for (int k = 1; k <= n; ++k) c += std::to_string(k) + " 'P" + std::to_string(k) + "' 0 0.1\n";
            return {c + "\n", [n](int, double*, double& f, const double* x, int) {
                        f = minuit_test::quad_n(x, n);
                    }};
        }
        case 2:
            return {"Rosenbrock\n1 'X' -1.2 0.1\n2 'Y' 1.0 0.1\n\n", fixed(minuit_test::rosenbrock)};
        default: {
            static const char* names[] = {"Misra1b", "Chwirut1", "DanWood"};
            // Static, so each NIST dataset is read on the first request only (while d.x is empty),
            // and the lambda below can hold a reference to d after this function returns.
            static minuit_test::Nist data[3];
            const char* name = names[(which - 3) % 3];
            const minuit_test::Model* m = minuit_test::find_model(name);
            minuit_test::Nist& d = data[(which - 3) % 3];
            std::string err;
            if (d.x.empty() && !minuit_test::read_nist(std::string(MINUIT_NIST_DIR) + "/" + name + ".dat", d, err)) {
                ok = false;
                return {err, nullptr};
            }
            return {minuit_test::nist_cards(*m, d, 1), [m, &d](int, double*, double& f, const double* b, int) {
                        f = minuit_test::nist_rss(*m, d, b);
                    }};
        }
    }
}

// Indexed by which, in the order of the cases in hesse_case.
const char* kHesseNames[] = {"quadratic6", "quadratic20", "rosenbrock", "Misra1b", "Chwirut1", "DanWood"};

// Calls made by one HESSE after MIGRAD: the calls of a run with the HESSE
// command minus those of the same run without it.
void BM_HesseCalls(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    bool ok = true;
    HesseCase c = hesse_case(which, ok);
    if (!ok) {
        state.SkipWithError(("missing fixture: " + c.cards).c_str());
        return;
    }
    // MIGRAD with a call limit of 20000 and tolerance 1E-10, shared by both runs so they match up
    // to the HESSE card.
    const std::string head = c.cards + "SET PRINT -1\nMIGRAD 20000 1E-10\n";
    // Measured once, outside the timed loop: with base 300 and a HESSE run of 420 calls,
    // hesse_calls is 120.
    const long base = calls_of(head + "RETURN\n", c.fcn);
    long with = 0;
    // Each timed iteration reruns the whole deck, MIGRAD included; with keeps the last count,
    // which is the same every time.
    for (auto _ : state) with = calls_of(head + "HESSE\nRETURN\n", c.fcn);
    state.SetLabel(kHesseNames[which]);
    state.counters["hesse_calls"] = static_cast<double>(with - base);
}

// DenseRange(0, 5) gives one case per entry of kHesseNames.
BENCHMARK(BM_HesseCalls)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
