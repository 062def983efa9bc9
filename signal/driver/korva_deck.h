// Start-up report and input deck of korva.
#pragma once
#include <string>

#include "common/deck.h"
#include "signal/driver/korva_state.h"

namespace korva {

// korva's wording of a deck card that cannot be read: the card named, the
// offending text quoted.
std::string deck_wording(const DeckError& e);
// korva's deck style: every text that is not a number quoted, values not
// checked further.
inline constexpr DeckStyle kKorvaStyle{&deck_wording};

// Sets the g4 kind labels and the output level, prints the banner box, the
// version block, the program's own block and the dimension report.
void startup(KorvaState& s);

// Reads cards 1 to 16 of the deck (file names, common string, controls and
// every peak card), opening both input files after card 2.  Every count and
// index is checked against its limit as it is read; a card that cannot be
// read ends the run.
void read_deck(KorvaState& s, const Deck& deck);

// After the deck: reads both input files, clips the energy points to NEP,
// reports the initial angular momentum, checks the energy mesh, copies the
// final-state factor and the real wave numbers, checks the g2 peaks' phase
// sets, then builds the output k mesh (cards 17 and 18).
void prepare_tables(KorvaState& s, const Deck& deck);

}  // namespace korva
