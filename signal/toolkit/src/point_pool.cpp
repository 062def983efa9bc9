// The thread pool that computes the energy points of an engine call.
#include "signal/toolkit/point_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/fmt.h"
#include "signal/toolkit/run_state.h"

namespace korva {

namespace {

// While it lives, the lines of the current point (the toolkit's sink and
// the shared output layer alike) go to `into`.
class PointLines {
public:
    explicit PointLines(std::string& into) : cap_(into), saved_(tk::point_lines()) {
        tk::point_lines() = &into;
    }
    ~PointLines() { tk::point_lines() = saved_; }
    PointLines(const PointLines&) = delete;
    PointLines& operator=(const PointLines&) = delete;

private:
    LineCapture cap_;
    std::string* saved_;
};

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

// Workers live for the whole run, so their thread_local work blocks are
// allocated once.  One loop at a time: the engines call for_points from the
// main thread only.
class Pool {
public:
    ~Pool() {
        {
            std::lock_guard<std::mutex> lk(mu_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    // Points 0 .. n-2 on the workers, highest first (the costly points of
    // high l-limit come last in energy), while the calling thread computes
    // point n-1; every point's lines are kept apart.  A point that stops
    // (korva::Stop) is noted; every other point still runs, and the caller
    // learns the lowest point that stopped (the one a single thread meets
    // first) with its exception.  -1 when none did.
    int run(int workers, int n, const std::function<void(int)>& body,
            std::vector<std::string>& out, std::exception_ptr& error) {
        while (static_cast<int>(threads_.size()) < workers)
            threads_.emplace_back([this] { loop(); });
        {
            std::lock_guard<std::mutex> lk(fail_mu_);
            failed_ = -1;
            failure_ = nullptr;
        }
        {
            std::lock_guard<std::mutex> lk(mu_);
            body_ = &body;
            out_ = &out;
            n_ = n - 1;
            next_.store(0);
            busy_ = workers;
            wanted_ = workers;
            ++generation_;
        }
        wake_.notify_all();
        one(n - 1, body, out);
        std::unique_lock<std::mutex> lk(mu_);
        done_.wait(lk, [this] { return busy_ == 0; });
        body_ = nullptr;
        out_ = nullptr;
        error = failure_;
        failure_ = nullptr;
        return failed_;
    }

private:
    // Point e with its lines kept apart; a stop is noted, not lost.
    void one(int e, const std::function<void(int)>& body, std::vector<std::string>& out) {
        try {
            PointLines cap(out[static_cast<std::size_t>(e)]);
            body(e);
        } catch (...) {
            std::lock_guard<std::mutex> lk(fail_mu_);
            if (failed_ < 0 || e < failed_) {
                failed_ = e;
                failure_ = std::current_exception();
            }
        }
    }

    void take(int n, const std::function<void(int)>& body, std::vector<std::string>& out) {
        for (;;) {
            const int taken = next_.fetch_add(1);
            if (taken >= n) return;
            one(n - 1 - taken, body, out);
        }
    }

    void loop() {
        unsigned seen = 0;
        std::unique_lock<std::mutex> lk(mu_);
        for (;;) {
            wake_.wait(lk, [&] { return stop_ || (generation_ != seen && wanted_ > 0); });
            if (stop_) return;
            seen = generation_;
            --wanted_;
            const std::function<void(int)>* body = body_;
            std::vector<std::string>* out = out_;
            const int n = n_;
            lk.unlock();
            take(n, *body, *out);
            lk.lock();
            if (--busy_ == 0) done_.notify_all();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mu_;
    std::condition_variable wake_, done_;
    const std::function<void(int)>* body_ = nullptr;
    std::vector<std::string>* out_ = nullptr;
    int n_ = 0, busy_ = 0, wanted_ = 0;
    unsigned generation_ = 0;
    bool stop_ = false;
    std::atomic<int> next_{0};
    std::mutex fail_mu_;
    int failed_ = -1;
    std::exception_ptr failure_;
};

Pool& pool() {
    static Pool p;
    return p;
}

}  // namespace

int point_threads() {
    int n = chosen.load();
    if (n == 0) {
        n = default_threads();
        chosen.store(n);
    }
    return n;
}

void set_point_threads(int n) { chosen.store(std::max(n, 0)); }

unsigned next_call_id() {
    static std::atomic<unsigned> last{0};
    return ++last;
}

void for_points(int n, const std::function<void(int)>& body) {
    if (n <= 0) return;
    const int threads = std::min(point_threads(), n);
    if (threads <= 1) {
        for (int e = 0; e < n; ++e) body(e);
        return;
    }
    std::vector<std::string> out(static_cast<std::size_t>(n));
    std::exception_ptr error;
    const int failed = pool().run(threads - 1, n, body, out, error);
    // The points' lines in point order, through the run's sink; after a
    // stop, the lines a single thread would have printed before it.
    if (failed >= 0) out.resize(static_cast<std::size_t>(failed) + 1);
    const ToolkitState& st = toolkit_state();
    for (const std::string& s : out) {
        if (!st.out) {
            std::fwrite(s.data(), 1, s.size(), stdout);
            continue;
        }
        std::size_t b = 0;
        for (std::size_t e = s.find('\n'); e != std::string::npos; e = s.find('\n', b)) {
            st.out(std::string_view(s).substr(b, e - b));
            b = e + 1;
        }
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace korva
