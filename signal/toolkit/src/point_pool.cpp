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

// A point's lines as one thread would print them: on one thread each line
// passes the output layer's check as it is printed, and a line holding a
// number the layer refuses stops the run there.  Checked on the thread that
// formatted them (its notes name the refused field), the lines keep what
// comes before such a line, and its stop becomes the point's failure, which
// goes before any failure of the point's own that came later.  Only where
// the lines would reach standard output: a run's own sink takes them as
// they are, on one thread as here.
void check_point_lines(std::string& lines, std::exception_ptr& failed) {
    if (toolkit_state().out || nonfinite_in(lines).empty()) return;
    std::string kept;
    try {
        const LineCapture into(kept);
        std::size_t b = 0;
        for (std::size_t e = lines.find('\n'); e != std::string::npos; e = lines.find('\n', b)) {
            refuse_nonfinite_line(std::string_view(lines).substr(b, e - b));
            print_line(std::string_view(lines).substr(b, e - b));
            b = e + 1;
        }
    } catch (...) {
        failed = std::current_exception();
        lines = std::move(kept);
    }
}

}  // namespace

void write_held(const std::string& s) {
    if (std::string* held = tk::point_lines()) {
        held->append(s);
        return;
    }
    const ToolkitState& st = toolkit_state();
    const std::string_view whole = std::string_view(s).substr(0, s.rfind('\n') + 1);
    // Lines with nothing the output layer refuses go out as one block (a
    // peak's report runs to megabytes); else line by line, so that the
    // lines before a refused one are out when it stops the run.
    if (!st.out && nonfinite_in(whole).empty()) {
        put_lines_unchecked(whole);
        return;
    }
    std::size_t b = 0;
    for (std::size_t e = s.find('\n'); e != std::string::npos; e = s.find('\n', b)) {
        const std::string_view line = std::string_view(s).substr(b, e - b);
        if (st.out) {
            st.out(line);
        } else {
            refuse_nonfinite_line(line);
            print_line(line);
        }
        b = e + 1;
    }
}

HeldLines::HeldLines(std::string& into) : cap_(into), saved_(tk::point_lines()) {
    tk::point_lines() = &into;
}

HeldLines::~HeldLines() { tk::point_lines() = saved_; }

std::string* held_lines_now() { return tk::point_lines(); }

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
        const std::size_t at = static_cast<std::size_t>(e);
        {
            const HeldLines cap(out[at]);
            try {
                body(e);
            } catch (...) {
                failed[at] = std::current_exception();
            }
        }
        check_point_lines(out[at], failed[at]);
        if (failed[at]) any.store(true);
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
    for (const std::string& s : out) write_held(s);
    if (any.load()) std::rethrow_exception(failed[static_cast<std::size_t>(upto - 1)]);
}

void for_points_of(std::vector<PointLoop>& loops) {
    int total = 0;
    for (const PointLoop& l : loops) total += std::max(l.n, 0);
    if (std::min(point_threads(), total) <= 1 || in_parallel_loop()) {
        for (PointLoop& l : loops) {
            write_held(l.lead);
            for (int e = 0; e < l.n; ++e) l.body(e);
            if (l.finish) l.finish();
        }
        return;
    }
    // Item i of the joined loop: call `of[i]`, point `at[i]`.  The points
    // of every call are dealt highest first and the calls side by side
    // (point e of each call, then e - 1, ...): a point's cost grows with
    // its energy in every engine, so the costly points of all the calls go
    // first and the loop ends on cheap ones, whichever call they belong to.
    std::vector<int> of, at;
    of.reserve(static_cast<std::size_t>(total));
    at.reserve(static_cast<std::size_t>(total));
    int top = 0;
    for (const PointLoop& l : loops) top = std::max(top, l.n);
    for (int e = top - 1; e >= 0; --e)
        for (std::size_t c = 0; c < loops.size(); ++c)
            if (e < loops[c].n) {
                of.push_back(static_cast<int>(c));
                at.push_back(e);
            }
    // Lines and failures per item, kept by (call, point) place.
    std::vector<std::size_t> first(loops.size() + 1, 0);
    for (std::size_t c = 0; c < loops.size(); ++c)
        first[c + 1] = first[c] + static_cast<std::size_t>(std::max(loops[c].n, 0));
    std::vector<std::string> out(static_cast<std::size_t>(total));
    std::vector<std::exception_ptr> failed(static_cast<std::size_t>(total));
    std::atomic<bool> any{false};
    parallel_for(total, [&](int i) {
        const std::size_t c = static_cast<std::size_t>(of[static_cast<std::size_t>(i)]);
        const int e = at[static_cast<std::size_t>(i)];
        const std::size_t slot = first[c] + static_cast<std::size_t>(e);
        {
            const HeldLines cap(out[slot]);
            try {
                loops[c].body(e);
            } catch (...) {
                failed[slot] = std::current_exception();
            }
        }
        check_point_lines(out[slot], failed[slot]);
        if (failed[slot]) any.store(true);
    });
    for (std::size_t c = 0; c < loops.size(); ++c) {
        write_held(loops[c].lead);
        for (std::size_t slot = first[c]; slot < first[c + 1]; ++slot) {
            write_held(out[slot]);
            if (failed[slot]) std::rethrow_exception(failed[slot]);
        }
        if (loops[c].finish) loops[c].finish();
    }
}

void join_call(std::vector<PointLoop>& loops, const std::function<PointLoop()>& setup) {
    std::string held;
    try {
        const HeldLines hold(held);
        loops.push_back(setup());
    } catch (...) {
        for_points_of(loops);
        PointLoop lines;
        lines.lead = std::move(held);
        std::vector<PointLoop> just{std::move(lines)};
        for_points_of(just);
        throw;
    }
    loops.back().lead = std::move(held);
}

}  // namespace korva
