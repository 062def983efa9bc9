// The files of one computed peak, made while the peak is computed and
// written as one piece of work that needs nothing else: the signal files of
// every kind and path, the curves' warnings, the TopDrawer plot file and
// (g3 peaks) the gnuplot data file and script.  While one peak's files are
// written the next peak is computed.
#pragma once
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/frame.h"
#include "common/parallel.h"
#include "signal/formats/sigfile.h"
#include "signal/toolkit/point_pool.h"

namespace korva {

// A stop that keeps nothing of the peak loops: their files (private until
// every peak has passed, common/held.h StagedOutputs) and their report
// lines are dropped, so the run ends as if it had stopped before the first
// peak.  A peak whose signal single precision cannot hold ends the run so.
class StopBeforeAnyFile : public Stop {
public:
    explicit StopBeforeAnyFile(const std::string& message) : Stop(message) {}
    // A failure that is no stop of the run's own (memory that could not be
    // had, an internal error) where it keeps nothing either: the run ends
    // on the failure itself (rethrow()), which the frame reports.
    explicit StopBeforeAnyFile(std::exception_ptr failure)
        : Stop("the run failed before any file"), failure_(std::move(failure)) {}
    // Throws the failure it stands for, else itself.
    [[noreturn]] void rethrow() const {
        if (failure_) std::rethrow_exception(failure_);
        throw *this;
    }

private:
    std::exception_ptr failure_;
};

// The report of the peak loops, held from the first peak's line until every
// peak has passed: the lines the thread that makes it prints (the output
// layer's and the toolkit's alike) are kept, and handed in pieces to a
// private file (descriptor `spool`) that takes them in order, so a long
// report does not stay in memory.  release() prints them all as they were
// printed; drop() forgets them.  Either ends the holding (the destructor
// drops).
//
// A write into the file that fails (a full disk, a file-size limit) loses
// nothing and stops nothing: the file's bytes, known exactly, come back into
// memory, the file gives its room back, and the rest of the report is held
// in memory, so the run goes on as if the report were printed as it went.
// Only a read back that fails loses lines: the run stops then, naming the
// read's own reason, and release() prints none of the lost report.
class HeldReport {
public:
    explicit HeldReport(int spool);
    HeldReport(const HeldReport&) = delete;
    HeldReport& operator=(const HeldReport&) = delete;

    // Sets the lines held so far aside for keep_taken(), the room of the
    // lines set aside before taking their place.  On the holding thread,
    // while no hold of its own lives, and after the keep_taken() of the
    // lines set aside before has returned.
    void take();
    // Adds the lines set aside, or `lines`, to what is kept, from any one
    // thread at a time.  Stops the run, keeping nothing, only when the
    // private file's bytes cannot be read back.
    void keep_taken();
    void keep(std::string_view lines);
    // Stops the run when the report cannot be printed whole (its private
    // file could not be read back, now or before): nothing of it is printed.
    void release();
    void drop();

private:
    void to_memory();
    [[noreturn]] void cannot_read_back(int why);
    std::string held_, taken_;
    bool pending_ = false;  // taken_ is not kept yet
    std::optional<HeldLines> hold_;
    int spool_;
    std::size_t spooled_ = 0;  // the bytes in the private file
    // The private file failed a write: what it held, and every line kept
    // since, are here.
    bool in_memory_ = false;
    std::string memory_;
    std::string lost_;  // the stop of a read back that failed (none: empty)
};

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
    // With the report held: the peak's lines, and those its writing prints.
    std::string lines, file_lines;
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
// peak's writing ends the run before any line of the next peak, unless the
// next peak stops the run with nothing kept (StopBeforeAnyFile), which
// then goes first.  Whatever prints outside `peaks` must settle() first.
// With a held report, each peak's writing also hands the report's lines
// before its files to the report's private file.
// `written`, when given, runs after each peak's computation once every
// earlier peak's files are written (and closed), before this peak's
// writing begins: what it throws ends the run as a failure of the writing.
class FilesBehind {
public:
    explicit FilesBehind(HeldReport* report = nullptr, std::function<void()> written = {})
        : report_(report), written_(std::move(written)) {}
    void peaks(int first, int last, const std::function<void(int, PeakFiles&)>& compute);
    // Waits for the files still being written, prints their lines and
    // rethrows their failure.
    void settle() { writer_.settle(); }

private:
    PeakFiles files_[2];
    std::size_t next_ = 0;  // the entry of files_ the next peak fills
    std::string held_;      // a peak's lines while the previous peak's files are written
    HeldReport* report_ = nullptr;
    std::function<void()> written_;
    std::size_t lines_room_ = 0;  // the longest peak's lines so far
    Behind writer_;
};

}  // namespace korva
