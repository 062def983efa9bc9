// TAMREL's deck cards of the model: mean free path, coordination numbers and
// their constraints, the g2, g3 and g4 peaks with their signal files, and the
// reading of the signal files once the deck is complete.
#pragma once
#include "fit/tamrel/driver.h"

namespace korva::tamrel {

// The model cards, read after the data, edge and background cards.  x is the
// parameter vector of the deck call (the special geometries of three- and
// four-body peaks are recognised from its starting values).
template <class Ed>
void read_model_deck(FitDriver<Ed>& t, const double* x);

// Reads every signal file of the deck into the signal table and builds the
// interpolation windows of every edge at its starting E0.
template <class Ed>
void read_signal_files(FitDriver<Ed>& t, const double* x);

}  // namespace korva::tamrel
