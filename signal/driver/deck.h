// Start-up report and input deck of korva.
#pragma once
#include "common/cards.h"
#include "signal/driver/korva_state.h"

namespace korva {

// Sets the g4 kind labels and the output level, prints the banner box, the
// version block, the program's own block and the dimension report.
void startup(KorvaState& s);

// Reads cards 1 to 16 of the deck (file names, common string, controls and
// every peak card), opening both input files after card 2.  Every count and
// index is checked against its limit as it is read; a card that cannot be
// read ends the run.
void read_deck(KorvaState& s, CardReader& cr);

// After the deck: reads both input files, clips the energy points to NEP,
// reports the initial angular momentum, copies the final-state factor and
// the real wave numbers, then builds the output k mesh (cards 17 and 18).
void prepare_tables(KorvaState& s, CardReader& cr);

}  // namespace korva
