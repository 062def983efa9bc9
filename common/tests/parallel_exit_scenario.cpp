// A process that ends from a pool thread while its caller is still inside
// the loop: run by the pool's tests, which check the status it ends with
// (3, from exit() on a pool thread).  A program of its own, started fresh,
// so its pool has no threads before the loop.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/parallel.h"

int main() {
    using namespace korva;
    set_parallel_threads(4);
    const auto caller = std::this_thread::get_id();
    // One pool thread ends the process; exit() from two threads at once
    // would race in the C library's exit handlers, so the others wait.
    static std::atomic<bool> ending{false};
    // The caller holds its iterations until a pool thread has taken one, so
    // the exit comes from a pool thread however late the pool gets going;
    // the bound only keeps a pool that never helps from hanging the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    parallel_for(64, [&](int) {
        if (std::this_thread::get_id() != caller) {
            if (!ending.exchange(true)) std::exit(3);
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        while (!ending.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::_Exit(0);  // reached only when no pool thread took an iteration
}
