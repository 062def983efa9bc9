// A peak's files, written behind the next peak's computation.
#include "signal/driver/files_behind.h"

#include <optional>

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
        // this peak's wait until they are out.
        // The held lines' room is kept from peak to peak: a peak's report
        // runs to megabytes, taken from the system afresh each time else.
        held_.clear();
        try {
            std::optional<HeldLines> hold;
            if (writer_.busy()) hold.emplace(held_);
            compute(j, f);
        } catch (...) {
            writer_.settle();  // the previous peak's failure comes first
            write_held(held_);
            throw;
        }
        writer_.settle();
        write_held(held_);
        writer_.start([&f] { f.write(); });
    }
}

}  // namespace korva
