// The energy-point loop of an engine call on the process's thread pool.
#include "signal/toolkit/point_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "common/fmt.h"
#include "signal/toolkit/toolkit_state.h"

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

}  // namespace

unsigned next_call_id() {
    static std::atomic<unsigned> last{0};
    return ++last;
}

void for_points(int n, const std::function<void(int)>& body) {
    if (n <= 0) return;
    const int threads = std::min(point_threads(), n);
    if (threads <= 1 || in_parallel_loop()) {
        for (int e = 0; e < n; ++e) body(e);
        return;
    }
    // Every point's lines are kept apart, then written in point order.  A
    // point that throws ends the loop as on one thread: the lines of the
    // points before it and its own are written, then its exception goes on.
    std::vector<std::string> out(static_cast<std::size_t>(n));
    std::vector<std::exception_ptr> failed(static_cast<std::size_t>(n));
    std::atomic<bool> any{false};
    parallel_for(n, [&](int i) {
        const int e = n - 1 - i;
        const PointLines cap(out[static_cast<std::size_t>(e)]);
        try {
            body(e);
        } catch (...) {
            failed[static_cast<std::size_t>(e)] = std::current_exception();
            any.store(true);
        }
    });
    int upto = n;
    if (any.load())
        for (int e = 0; e < n; ++e)
            if (failed[static_cast<std::size_t>(e)]) {
                upto = e + 1;
                break;
            }
    out.resize(static_cast<std::size_t>(upto));
    // The points' lines in point order, through the run's sink.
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
    if (any.load()) std::rethrow_exception(failed[static_cast<std::size_t>(upto - 1)]);
}

}  // namespace korva
