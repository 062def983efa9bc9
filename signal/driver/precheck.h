// Whether every peak of the run can be computed in single precision, found
// as each peak is computed: a peak whose signal single precision cannot
// hold stops the run at its card with nothing of the peak loops kept (their
// files are private until every peak has passed, korva_run.cpp).
#pragma once
#include "signal/driver/korva_state.h"
#include "signal/engines/g3/g3.h"
#include "signal/engines/g4/g4.h"

namespace korva {

// The engine call of peak j (1-based) of each family as the loops make it,
// into the run's tables (s.g2t and s.pt; `kinds` and s.pt; `ngf` and s.pt),
// with its lines held until its numbers have been looked at.  A signal,
// path term, derivative or report line holding a number that is not finite
// (or the output layer's own stop on one) stops the run with
// StopBeforeAnyFile, naming the peak's card and distances; otherwise the
// lines are printed where the call would have printed them, and a stop of
// the call for any other reason goes on after them.  A failure that is no
// stop of the run's own (memory, an internal error) goes on as a
// StopBeforeAnyFile standing for it.  s.reached records the call.
void g2_engine_checked(KorvaState& s, int j);
void g3_engine_checked(KorvaState& s, int j, G3Kinds& kinds);
void g4_engine_checked(KorvaState& s, int j, KindFlags& ngf);

// The last peak whose engine call the loops will make (family 0: none):
// once s.reached is that call, not stopped, every peak has passed.
PeakReached last_engine_call(const KorvaState& s);

// After a stop in the peak loops that keeps what was written: the stop
// single precision would have made at a later peak goes first, as when
// every peak was computed before the first file.  Makes the engine calls of
// the peaks after s.reached, in the loops' order, with their lines dropped,
// up to the first that stops for another reason; throws the
// StopBeforeAnyFile of the first whose signal single precision cannot hold
// (or that fails otherwise, standing for the failure).  Nothing when the
// last call made stopped.
void refuse_later_overflow(KorvaState& s);

}  // namespace korva
