// The files of one computed peak, made while the peak is computed and
// written as one piece of work that needs nothing else: the signal files of
// every kind and path, the curves' warnings, the TopDrawer plot file and
// (g3 peaks) the gnuplot data file and script.  While one peak's files are
// written the next peak is computed.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/parallel.h"
#include "signal/formats/sigfile.h"

namespace korva {

// Pieces of mesh points a gnuplot data file is formatted in.
constexpr int kDataPieces = 8;

struct PeakFiles {
    // The signal files (name + ".DER", name + ".der"), in writing order.
    struct Signal {
        std::string name;
        std::string refusal;  // nonfinite_refusal of the binary edition
        std::size_t text = 0, bytes = 0;  // their entries of `texts`
    };
    std::vector<Signal> signals;
    std::vector<TextJob> jobs;         // formatted into `texts` on the pool
    std::vector<std::string> texts;    // kept from peak to peak (their room reused)
    std::string curve_lines;           // lines the curves printed (HeldLines)
    std::string plo;                   // plot file's name as the deck makes it (none: empty)
    std::size_t plot_from = 0, plot_to = 0;  // its pieces in `texts`
    int ncurves = 0;
    // The gnuplot data file's pieces in `texts` and the script (g2 peaks:
    // none, their lines join the loop's script).
    bool gnuplot = false;
    std::string stem, script;
    std::size_t data_from = 0, data_to = 0;

    // Empties the lists for the next peak (the texts' room stays).
    void clear();
    // A signal file: its text and binary editions join the jobs.
    void add_signal(const SignalData& d, const std::string& name);
    // Pieces of one file's text join the jobs; their range in `texts`.
    std::pair<std::size_t, std::size_t> add_pieces(std::vector<TextJob> pieces);
    // Opens and writes every file in order, printing what the writers
    // print, as one by one.
    void write();

private:
    std::string joined_;
};

// The run's writer of peak files.  Runs compute(j, files) for every peak j
// of a loop: it prints the peak's report, computes it and fills `files`,
// whose writing then goes on behind the next peak's computation (Behind,
// common/parallel.h), the next loop's first peak included.  Every line
// reaches the report in the order of a run on one thread; a failure in a
// peak's writing ends the run before any line of the next peak.  Whatever
// prints outside `peaks` must settle() first.
class FilesBehind {
public:
    void peaks(int first, int last, const std::function<void(int, PeakFiles&)>& compute);
    // Waits for the files still being written, prints their lines and
    // rethrows their failure.
    void settle() { writer_.settle(); }

private:
    PeakFiles files_[2];
    std::size_t next_ = 0;  // the entry of files_ the next peak fills
    std::string held_;      // a peak's lines while the previous peak's files are written
    Behind writer_;
};

}  // namespace korva
