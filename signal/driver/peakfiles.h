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

#include "signal/driver/sigfile.h"

namespace korva {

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
    std::string curve_lines;           // lines the curves printed (LineCapture)
    std::string plo;                   // plot file's name as the deck makes it
    std::size_t plot_from = 0, plot_to = 0;  // its pieces in `texts`
    int ncurves = 0;
    // g3: the gnuplot data file's pieces in `texts` and the script.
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

// Runs compute(j, files) for every peak j in [first, last]: it prints the
// peak's report, computes it and fills `files`, whose writing then goes on
// behind the next peak's computation (Behind, common/parallel.h).  Every
// line reaches the report in the order of a run on one thread; a failure
// in a peak's writing ends the run before any line of the next peak.
void peaks_with_files_behind(int first, int last,
                             const std::function<void(int, PeakFiles&)>& compute);

}  // namespace korva
