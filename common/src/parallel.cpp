// The process's thread pool and its loop.
#include "common/parallel.h"

#include "common/fmt.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>
#include <thread>
#include <vector>

namespace korva {

namespace {

int default_threads() {
    if (const char* v = std::getenv("KORVA_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        if (end != v && *end == '\0' && n >= 1 && n <= 64) return static_cast<int>(n);
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hw, 1u, 8u));
}

std::atomic<int> chosen{0};

thread_local bool t_in_loop = false;

// Marks the thread as inside a loop while it lives.
class InLoop {
public:
    InLoop() { t_in_loop = true; }
    ~InLoop() { t_in_loop = false; }
    InLoop(const InLoop&) = delete;
    InLoop& operator=(const InLoop&) = delete;
};

// Threads started on the first loop that needs them and kept until the
// process ends.  One loop at a time; a loop that finds the pool busy (it was
// started on another thread) waits for its turn.  The pool is never
// destroyed: a process that ends inside a loop (exit() on any thread) must
// not wait for, or join, the threads of that loop.
class Pool {
public:
    void run(int helpers, int n, const std::function<void(int)>& body) {
        const std::lock_guard<std::mutex> turn(turn_);
        int mine = 0;
        while (static_cast<int>(threads_.size()) < helpers)
            threads_.emplace_back([this] { serve(); });
        {
            std::lock_guard<std::mutex> lk(mu_);
            body_ = &body;
            n_ = n;
            next_.store(0);
            failed_.store(false);
            error_ = nullptr;
            error_at_ = n;
            wanted_ = helpers;
            busy_ = helpers;
            generation_.store(generation_.load(std::memory_order_relaxed) + 1,
                              std::memory_order_release);
            // Sleeping helpers are woken as a tree: this thread wakes two,
            // each helper woken wakes up to two more.  A wake-up is a call
            // into the system that costs the waker several microseconds;
            // the caller pays for two instead of one per helper and starts
            // on its points sooner.  A helper still watching for the next
            // loop (see serve) needs none, and a short loop does not stir
            // the whole pool.
            to_wake_ = std::min(sleeping_, helpers);
            mine = std::min(to_wake_, kWakeFanOut);
            to_wake_ -= mine;
        }
        for (int h = 0; h < mine; ++h) wake_.notify_one();
        work(n, body);
        // Every iteration is taken; the helpers that joined usually end
        // within microseconds of the caller: watch them a moment before
        // sleeping on the condition.
        spin_until([this] { return running_.load(std::memory_order_acquire) == 0; });
        {
            std::unique_lock<std::mutex> lk(mu_);
            // Helpers that have not woken yet would find nothing left: they
            // are released from this loop instead of being waited for.
            busy_ -= wanted_;
            wanted_ = 0;
            to_wake_ = 0;
            done_.wait(lk, [this] { return busy_ == 0; });
            body_ = nullptr;
        }
        if (error_) std::rethrow_exception(error_);
    }

private:
    void work(int n, const std::function<void(int)>& body) {
        const InLoop mark;
        while (!failed_.load(std::memory_order_relaxed)) {
            const int i = next_.fetch_add(1);
            if (i >= n) return;
            try {
                body(i);
            } catch (...) {
                std::lock_guard<std::mutex> lk(error_mu_);
                if (i < error_at_) {
                    error_at_ = i;
                    error_ = std::current_exception();
                }
                failed_.store(true);
            }
        }
    }

    // Watches `ready` for a short while (loops of a run follow each other
    // within microseconds); true when it became true.  A thread that would
    // otherwise sleep and be woken by the system starts the next loop at
    // once.  Bounded in time, and it yields the processor while it waits,
    // so a busy machine loses little to it.
    template <class F>
    static bool spin_until(F&& ready) {
        using clock = std::chrono::steady_clock;
        const auto until = clock::now() + std::chrono::microseconds(kSpinMicros);
        for (int i = 1;; ++i) {
            if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if (i % 64 == 0) {
                if (clock::now() >= until) return false;
                std::this_thread::yield();
            }
        }
    }

    void serve() {
        unsigned seen = 0;
        for (;;) {
            spin_until([&] { return generation_.load(std::memory_order_acquire) != seen; });
            std::unique_lock<std::mutex> lk(mu_);
            ++sleeping_;
            wake_.wait(lk, [&] {
                return generation_.load(std::memory_order_relaxed) != seen && wanted_ > 0;
            });
            --sleeping_;
            seen = generation_.load(std::memory_order_relaxed);
            --wanted_;
            running_.fetch_add(1, std::memory_order_relaxed);
            const std::function<void(int)>* body = body_;
            const int n = n_;
            // This helper's share of the wake-up tree (see run).
            const int wake = std::min({to_wake_, wanted_, kWakeFanOut});
            to_wake_ -= wake;
            lk.unlock();
            for (int h = 0; h < wake; ++h) wake_.notify_one();
            work(n, *body);
            running_.fetch_sub(1, std::memory_order_release);
            lk.lock();
            if (--busy_ == 0) done_.notify_all();
        }
    }

    // Long enough to cover most of the serial steps between the loops of an
    // engine call (limits, tables, coefficient fills: mostly under 250 us),
    // short enough that a pause between peaks costs little processor time.
    static constexpr int kSpinMicros = 250;
    // Helpers each thread wakes (see run).
    static constexpr int kWakeFanOut = 2;

    std::vector<std::thread> threads_;
    std::mutex turn_;
    std::mutex mu_;
    std::condition_variable wake_, done_;
    const std::function<void(int)>* body_ = nullptr;
    int n_ = 0, wanted_ = 0, busy_ = 0;
    int sleeping_ = 0;  // helpers waiting on wake_ (they count while they wait, woken or not)
    int to_wake_ = 0;   // wake-ups of this loop not yet given
    std::atomic<unsigned> generation_{0};
    std::atomic<int> running_{0};  // helpers in a loop's iterations now
    std::atomic<int> next_{0};
    std::atomic<bool> failed_{false};
    std::mutex error_mu_;
    std::exception_ptr error_;
    int error_at_ = 0;
};

Pool& pool() {
    static Pool* const p = new Pool;  // reachable until the end, never destroyed
    return *p;
}

}  // namespace

int parallel_threads() {
    int n = chosen.load();
    if (n == 0) {
        n = default_threads();
        chosen.store(n);
    }
    return n;
}

void set_parallel_threads(int n) { chosen.store(std::clamp(n, 0, 64)); }

bool in_parallel_loop() { return t_in_loop; }

void parallel_for(int n, const std::function<void(int)>& body) {
    if (n <= 0) return;
    const int threads = std::min(parallel_threads(), n);
    if (threads <= 1 || t_in_loop) {
        for (int i = 0; i < n; ++i) body(i);
        return;
    }
    pool().run(threads - 1, n, body);
}

Behind::~Behind() {
    if (thread_.joinable()) thread_.join();
}

void Behind::start(std::function<void()> work) {
    settle();
    if (parallel_threads() <= 1) {
        work();
        return;
    }
    lines_.clear();
    error_ = nullptr;
    work_ = std::move(work);
    try {
        thread_ = std::thread([this] {
            const LineCapture hold(lines_);
            try {
                work_();
            } catch (...) {
                error_ = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the work runs here, as on one thread.
        std::exchange(work_, nullptr)();
    }
}

void Behind::settle() {
    if (!thread_.joinable()) return;
    thread_.join();
    work_ = nullptr;
    put_lines_unchecked(lines_);
    lines_.clear();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

}  // namespace korva
