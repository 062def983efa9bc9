// korva's run order: the deck, the tables and mesh, the three peak loops
// with their files written behind, the end of the run.
#include "signal/driver/korva_run.h"

#include "common/cards.h"
#include "common/deck.h"
#include "signal/driver/files_behind.h"
#include "signal/driver/g3loop.h"
#include "signal/driver/g4loop.h"
#include "signal/driver/korva_deck.h"
#include "signal/driver/peaks.h"
#include "signal/driver/precheck.h"
#include "signal/engines/engine_state.h"

namespace korva {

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
    // Every peak is computed before the first peak's files: one whose
    // signal single precision cannot hold stops the run here, before any
    // file replaces an earlier run's.
    compute_peaks_first(s);
    // A peak's files are written while the next is computed, from one loop
    // into the next.
    FilesBehind files;
    try {
        g2_loop(s, files);
        g3_loop(s, files);
        g4_loop(s, files);
    } catch (...) {
        files.settle();  // what was written first reports first
        throw;
    }
    files.settle();
    end_of_run(s);
}

}  // namespace korva
