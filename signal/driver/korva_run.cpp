// korva's run order: the deck, the tables and mesh, the three peak loops
// with their files written behind, the end of the run.
#include "signal/driver/korva_run.h"

#include <stdio.h>

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "common/cards.h"
#include "common/deck.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/held.h"
#include "common/parallel.h"
#include "signal/driver/files_behind.h"
#include "signal/driver/g3loop.h"
#include "signal/driver/g4loop.h"
#include "signal/driver/korva_deck.h"
#include "signal/driver/peaks.h"
#include "signal/driver/precheck.h"
#include "signal/engines/engine_state.h"

namespace korva {

namespace {

bool keeps_nothing(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const StopBeforeAnyFile&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The line a stop of the run's own prints (none: empty).
std::string stop_line(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const Stop& x) {
        return x.what();
    } catch (...) {
        return {};
    }
}

// A failure met after the run's stop: the stop met first stays the one the
// run ends with, and this one is a line of the report before it.
void after_stop(std::exception_ptr& stop, const std::exception_ptr& later) {
    if (!later) return;
    if (!stop) {
        stop = later;
        return;
    }
    const std::string line = stop_line(later);
    if (!line.empty() && line != stop_line(stop)) put_line_unchecked(line);
}

// The stop of a run one of whose private files could not be written: the
// earlier results stay, and nothing of the run replaces them.
constexpr std::string_view kNoFileWritten =
    " *** NO FILE OF THE RUN WAS WRITTEN: THE EARLIER RESULTS STAY AS THEY WERE";

// The three peak loops and the summary's files.  A peak's files are
// written while the next is computed, from one loop into the next, into
// private files; they take their names once every peak has passed its
// check (precheck.h) and every file written so far has been written whole
// (where they are copied in, once every file is whole and the room of every
// copy is sure), and the report its lines from the first peak on at the end
// of the loops.  A peak whose signal single precision cannot hold, or a
// private file that could not be written (a full disk, the size limit, no
// room for the copies), stops the run with none of them:
// no file of the run exists, no earlier run's file was replaced, the report
// ends before the first peak with the lines that named the files that
// failed.  Any other stop keeps what was written before it, as the loops
// reached it.  The run ends on the first failure that stops it.
void peak_loops(KorvaState& s) {
    StagedOutputs staged;
    HeldReport report(::fileno(staged.scratch()));
    // Every peak has passed once the last engine call has passed its check.
    const PeakReached last = last_engine_call(s);
    s.reached = {};
    const auto all_passed = [&s, &last] {
        return last.family != 0 && s.reached.family == last.family && s.reached.j == last.j && !s.reached.stopped;
    };
    // Between two peaks, once every file written so far has been written:
    // a private file that failed stops the run at once (the rest of the
    // work would be for nothing); once every peak has passed, the outputs
    // written so far take their names behind the rest of the work, and the
    // outputs still to come are opened under theirs.  A name that cannot be
    // taken stops the run once the loops have ended, on any number of
    // threads.
    Behind naming;
    std::exception_ptr naming_failure;
    FilesBehind files(&report, [&] {
        if (staged.passed()) return;
        if (staged.failed()) throw StopBeforeAnyFile(std::string(kNoFileWritten));
        if (!all_passed()) return;
        staged.pass();
        naming.start([&staged, &naming_failure] {
            try {
                staged.take_names();
            } catch (...) {
                naming_failure = std::current_exception();
            }
        });
    });
    std::exception_ptr stop;
    try {
        g2_loop(s, files);
        g3_loop(s, files);
        g4_loop(s, files);
        files.settle();
        // The summary's files are outputs of the loops: where the outputs
        // are copied in, all or none of them take their names.
        summary_files(s);
    } catch (...) {
        stop = std::current_exception();
        // What was written first reports first.
        try {
            files.settle();
        } catch (...) {
            if (!keeps_nothing(stop)) stop = std::current_exception();
        }
    }
    if (stop && !keeps_nothing(stop)) {
        try {
            refuse_later_overflow(s);
        } catch (...) {
            stop = std::current_exception();
        }
    }
    // While no output has its name (before every peak has passed; where the
    // outputs are copied in, until they are), a private file that failed is
    // no file of the run, whatever else ended the loops: none is kept.
    // (Past the last check, only a report that could not be read back stops
    // with nothing to keep where the outputs take their names by renames:
    // they have them by then.)  Where they are copied in, the room of every
    // copy is made sure of first, or none is kept either.
    const bool open = staged.may_keep_nothing();
    const bool failed = open && staged.failed();
    const std::string no_room = open && !failed && !(stop && keeps_nothing(stop)) ? staged.make_room() : std::string();
    if ((failed || !no_room.empty()) && !stop)
        stop = std::make_exception_ptr(StopBeforeAnyFile(std::string(kNoFileWritten)));
    if (open && stop && (keeps_nothing(stop) || failed || !no_room.empty())) {
        report.drop();
        // The report's lines are dropped, but not the lines that say which
        // file could not be written, or had no room, and why.
        std::vector<std::string> lines = staged.discard();
        if (!no_room.empty()) lines.push_back(no_room);
        for (const std::string& line : lines) put_line_unchecked(line);
        if (!lines.empty() && stop_line(stop) != kNoFileWritten) put_line_unchecked(kNoFileWritten);
        try {
            std::rethrow_exception(stop);
        } catch (const StopBeforeAnyFile& e) {
            e.rethrow();
        }
    }
    // An output that cannot take its name stops the run after the report
    // of what was done, unless the run stopped before.
    std::exception_ptr naming_stop, release_stop;
    try {
        naming.settle();
        if (naming_failure) std::rethrow_exception(naming_failure);
        staged.commit();
    } catch (...) {
        naming_stop = std::current_exception();
    }
    try {
        report.release();
    } catch (...) {
        release_stop = std::current_exception();
    }
    after_stop(stop, naming_stop);
    after_stop(stop, release_stop);
    if (stop) std::rethrow_exception(stop);
}

}  // namespace

void run_korva(KorvaState& s) {
    // The engines' caches belong to this run and start empty.
    const SignalRunScope bind(s.run);
    s.run.reset();
    const Deck deck(cards(), kKorvaStyle);
    read_deck(s, deck);
    // Every file the deck's peaks may write is known now: an input named
    // like one stops the run before any work.
    refuse_inputs_as_outputs(s);
    prepare_tables(s, deck);
    check_g3_phase_sets(s);
    check_g4_phase_sets(s);
    peak_loops(s);
    end_of_run(s);
}

}  // namespace korva
