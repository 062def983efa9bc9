// The process's thread pool and its loop.
#include "common/parallel.h"

#include "common/fmt.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <limits>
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

using Clock = std::chrono::steady_clock;

long micros_between(Clock::time_point a, Clock::time_point b) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(b - a).count());
}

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
        const Clock::time_point start = Clock::now();
        rhythm_.began(ended_ ? micros_between(last_end_, start) : std::numeric_limits<long>::max());
        {
            std::lock_guard<std::mutex> lk(mu_);
            // Read by the helpers once they have seen this loop's generation.
            watch_.store(rhythm_.watch_micros(), std::memory_order_relaxed);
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
        const Clock::time_point own = Clock::now();
        const int done = work(n, body);
        // Every iteration is taken; the helpers still in one end within
        // about the time an iteration takes.  The caller watches them that
        // long when iterations are short, and only a moment when they are
        // long (its sleep then costs less than the watch).
        const long each = done > 0 ? micros_between(own, Clock::now()) / done : 0;
        const long watch = each < LoopRhythm::kLongestWatchMicros
                               ? std::max(each, LoopRhythm::kShortestWatchMicros)
                               : LoopRhythm::kShortestWatchMicros;
        spin_until(watch, [this] { return running_.load(std::memory_order_acquire) == 0; });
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
        last_end_ = Clock::now();
        ended_ = true;
        if (error_) std::rethrow_exception(error_);
    }

private:
    // Takes iterations until none is left; returns how many it took.
    int work(int n, const std::function<void(int)>& body) {
        const InLoop mark;
        int done = 0;
        while (!failed_.load(std::memory_order_relaxed)) {
            const int i = next_.fetch_add(1);
            if (i >= n) break;
            ++done;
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
        return done;
    }

    // Watches `ready` for at most `micros`; true when it became true.  A
    // thread that would otherwise sleep and be woken by the system goes on
    // at once.  It yields the processor while it waits, so a busy machine
    // loses little to it.
    template <class F>
    static bool spin_until(long micros, F&& ready) {
        const auto until = Clock::now() + std::chrono::microseconds(micros);
        for (int i = 1;; ++i) {
            if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if (i % 64 == 0) {
                if (Clock::now() >= until) return false;
                std::this_thread::yield();
            }
        }
    }

    void serve() {
        unsigned seen = 0;
        for (;;) {
            // Within a run of loops the next one comes at once: watch for it.
            const long watch = watch_.load(std::memory_order_relaxed);
            if (watch > 0)
                spin_until(watch, [&] { return generation_.load(std::memory_order_acquire) != seen; });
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

    using LoopRhythm = pool_detail::LoopRhythm;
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
    // The caller's side (under turn_): the gaps between loops, and when the
    // last one ended.
    LoopRhythm rhythm_;
    Clock::time_point last_end_{};
    bool ended_ = false;
    std::atomic<long> watch_{0};  // the helpers' watch after the current loop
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

namespace pool_detail {

void LoopRhythm::began(long gap_micros) {
    gaps_[at_] = gap_micros;
    at_ = (at_ + 1) % kRunLength;
    seen_ = std::min(seen_ + 1, kRunLength);
    bool run = seen_ == kRunLength;
    long longest = 0;
    for (const long g : gaps_) {
        if (g > kLongestWatchMicros) run = false;
        longest = std::max(longest, g);
    }
    watch_ = run ? std::clamp(2 * longest, kShortestWatchMicros, kLongestWatchMicros) : 0;
}

}  // namespace pool_detail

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
