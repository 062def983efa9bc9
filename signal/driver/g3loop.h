// The g3 peak loop of korva: per selected g3 peak the engine, the path list,
// one signal file per computed kind and per filled path slot (both
// editions) and the peak's TopDrawer file.
#pragma once
#include "signal/driver/korva_state.h"
#include "signal/driver/files_behind.h"
#include "signal/engines/g3/g3.h"

namespace korva {

// The engine's record of g3 peak i + 1 of the deck's table.
G3Peak g3_peak_record(const G3Peaks& g, int i);

// Ends the run when a g3 peak to be computed names a phase-shift set that
// the phase-shift file does not hold.
void check_g3_phase_sets(const KorvaState& s);

// Runs every selected g3 peak (after the g2 loop, before the g4 loop).
// Their files are written behind the computation through `files`, the
// last peak's still when it returns; the other form settles them first.
void g3_loop(KorvaState& s, FilesBehind& files);
void g3_loop(KorvaState& s);

}  // namespace korva
