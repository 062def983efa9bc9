// The korva g4 peak loop: per selected g4 peak the four-body peak driver,
// one signal file per computed signal kind in both editions, the curves on
// the output k mesh and the peak's TopDrawer file.
#pragma once
#include "signal/driver/korva_state.h"
#include "signal/driver/files_behind.h"

namespace korva {

// Ends the run when a g4 peak to be computed names a phase-shift set that
// the phase-shift file does not hold.
void check_g4_phase_sets(const KorvaState& s);

// Every g4 peak from iig4 to ifg4 (none when ng4 is 0).  Their files are
// written behind the computation through `files`, the last peak's still
// when it returns; the other form settles them first.
void g4_loop(KorvaState& s, FilesBehind& files);
void g4_loop(KorvaState& s);

}  // namespace korva
