// A peak's files, written behind the next peak's computation.
#include "signal/driver/files_behind.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "signal/driver/gnuplot.h"
#include "signal/formats/topdraw.h"
#include "signal/toolkit/point_pool.h"

namespace korva {

void PeakFiles::clear() {
    signals.clear();
    jobs.clear();
    curve_lines.clear();
    plo.clear();
    plot_from = plot_to = 0;
    ncurves = 0;
    gnuplot = false;
    stem.clear();
    script.clear();
    data_from = data_to = 0;
}

void PeakFiles::add_signal(const SignalData& d, const std::string& name) {
    Signal s;
    s.name = name;
    s.refusal = nonfinite_refusal(d, name + ".DER");
    s.text = jobs.size();
    jobs.emplace_back([d](std::string& t) { der_text(d, t); });
    s.bytes = jobs.size();
    jobs.emplace_back([d](std::string& t) { der_bytes(d, t); });
    signals.push_back(std::move(s));
}

std::pair<std::size_t, std::size_t> PeakFiles::add_pieces(std::vector<TextJob> pieces) {
    const std::size_t from = jobs.size();
    for (TextJob& piece : pieces) jobs.push_back(std::move(piece));
    return {from, jobs.size()};
}

void PeakFiles::write() {
    for (const Signal& s : signals) {
        storeder_bytes(s.name + ".DER", texts[s.bytes], s.refusal);
        storedera_text(s.name + ".der", texts[s.text]);
    }
    print_captured(curve_lines);
    auto join = [&](std::size_t from, std::size_t to) -> const std::string& {
        std::size_t n = 0;
        for (std::size_t i = from; i < to; ++i) n += texts[i].size();
        joined_.clear();
        joined_.reserve(n);
        for (std::size_t i = from; i < to; ++i) joined_ += texts[i];
        return joined_;
    };
    if (!plo.empty()) totplot_write<KorvaCfg>(plo, join(plot_from, plot_to), ncurves);
    if (gnuplot) gp_peak_write(stem, join(data_from, data_to), script);
}

void FilesBehind::peaks(int first, int last,
                        const std::function<void(int, PeakFiles&)>& compute) {
    for (int j = first; j <= last; ++j) {
        // Not the entry whose files may still be being written.
        PeakFiles& f = files_[next_];
        next_ = 1 - next_;
        f.clear();
        // While the previous peak's files are written its lines come first:
        // this peak's wait until they are out.  With the report held, a
        // peak's lines are held with its files and go to the report's file
        // from the writing, before the files' own.
        // The held lines' room is kept from peak to peak: a peak's report
        // runs to megabytes, taken from the system afresh each time else.
        std::string& lines = report_ ? f.lines : held_;
        lines.clear();
        lines.reserve(lines_room_);
        try {
            std::optional<HeldLines> hold;
            if (report_ || writer_.busy()) hold.emplace(lines);
            compute(j, f);
        } catch (const StopBeforeAnyFile&) {
            // Nothing of the loops is kept: the previous peak's writing,
            // and whatever it met, with the rest.
            try {
                writer_.settle();
            } catch (...) {
            }
            throw;
        } catch (...) {
            writer_.settle();  // the previous peak's failure comes first
            write_held(lines);
            throw;
        }
        writer_.settle();
        if (written_) written_();
        if (!report_) {
            write_held(held_);
            writer_.start([&f] { f.write(); });
            continue;
        }
        lines_room_ = std::max(lines_room_, f.lines.size());
        report_->take();
        writer_.start([&f, report = report_] {
            report->keep_taken();
            report->keep(f.lines);
            // Its room goes back at once: the next peak's lines take it
            // again, rather than two peaks' lines held at a time.
            std::string().swap(f.lines);
            f.file_lines.clear();
            try {
                const HeldLines hold(f.file_lines);
                f.write();
            } catch (...) {
                // The writing's failure came first: it stays the one the
                // run stops with (release() says when lines were lost).
                try {
                    report->keep(f.file_lines);
                } catch (...) {
                }
                throw;
            }
            report->keep(f.file_lines);
        });
    }
}

HeldReport::HeldReport(int spool) : spool_(spool) { hold_.emplace(held_); }

void HeldReport::take() {
    taken_.clear();
    std::swap(taken_, held_);
    pending_ = true;
}

namespace {

std::string read_back_stop(int why) {
    return " *** ERROR! the report of the run cannot be read back from its private temporary file" +
           failure_reason(why);
}

// Reads `n` bytes of `fd` from offset `at` into `to`.  0 when they all
// came, else the failed read's errno (-1: the file ended first, a failure
// with no reason of its own).
int read_exactly(int fd, char* to, std::size_t n, std::size_t at) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return -1;
        const auto k = static_cast<std::size_t>(got);
        to += k;
        at += k;
        n -= k;
    }
    return 0;
}

}  // namespace

// The private file failed a write: its bytes (exactly those the writes took)
// come back, and its room goes back to the disk, where the result files
// need it.
void HeldReport::to_memory() {
    std::string text(spooled_, '\0');
    if (const int why = read_exactly(spool_, text.data(), spooled_, 0); why != 0) {
        lost_ = read_back_stop(why < 0 ? 0 : why);
        throw StopBeforeAnyFile(lost_);
    }
    memory_ = std::move(text);
    (void)::ftruncate(spool_, 0);
    spooled_ = 0;
    in_memory_ = true;
}

void HeldReport::keep(std::string_view lines) {
    if (!lost_.empty()) return;  // the run stops on the lines it lost
    // Each write's own count says which bytes the file took; a write that
    // fails (whatever its reason) leaves the rest of the report to memory.
    while (!in_memory_ && !lines.empty()) {
        const ssize_t n = ::write(spool_, lines.data(), lines.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            to_memory();
            break;
        }
        spooled_ += static_cast<std::size_t>(n);
        lines.remove_prefix(static_cast<std::size_t>(n));
    }
    if (in_memory_) memory_ += lines;
}

void HeldReport::keep_taken() {
    keep(taken_);
    pending_ = false;
}

namespace {

// Whole lines of the report, as write_held prints them.
void print_held(std::string_view lines) {
    if (nonfinite_in(lines).empty()) put_lines_unchecked(lines);
    else write_held(std::string(lines));
}

}  // namespace

void HeldReport::release() {
    hold_.reset();
    if (!lost_.empty()) error_stop(lost_);
    // The file's lines in pieces of whole lines (or those held in memory),
    // then those still here.
    std::vector<char> block(in_memory_ ? 0 : std::size_t{1} << 18);
    std::size_t have = 0, at = 0;
    while (at < spooled_) {
        const std::size_t n = std::min(block.size() - have, spooled_ - at);
        // A failed read would print the report with a hole: the run stops.
        if (const int why = read_exactly(spool_, block.data() + have, n, at); why != 0) {
            lost_ = read_back_stop(why < 0 ? 0 : why);
            error_stop(lost_);
        }
        at += n;
        have += n;
        const std::string_view text(block.data(), have);
        const std::size_t whole = text.rfind('\n') + 1;
        if (whole == 0) {
            // A line longer than the block: the block grows to hold it.
            if (have == block.size()) block.resize(2 * block.size());
            continue;
        }
        print_held(text.substr(0, whole));
        std::copy(block.begin() + static_cast<std::ptrdiff_t>(whole),
                  block.begin() + static_cast<std::ptrdiff_t>(have), block.begin());
        have -= whole;
    }
    if (in_memory_) print_held(memory_);
    // Lines set aside for a writing that stopped before keeping them.
    std::string rest(block.data(), have);
    if (pending_) rest += taken_;
    print_held(rest);
    print_held(held_);
    held_.clear();
    taken_.clear();
    memory_.clear();
    pending_ = false;
}

void HeldReport::drop() {
    hold_.reset();
    held_.clear();
    memory_.clear();
    taken_.clear();
    pending_ = false;
}

}  // namespace korva
