// TASBIN's deck style: every card is read from the shared card reader; a
// deck that ends early, text where a number is due, or a number that is not
// finite ends the run with a message naming the card.
#pragma once
#include <string>

#include "common/cards.h"
#include "common/deck.h"
#include "common/frame.h"

namespace korva::tasbin {

// TASBIN's wording: the card named; a number that is not finite (in double
// precision) said so; other text quoted.  Reals read are checked finite.
inline std::string deck_wording(const DeckError& e) {
    const std::string card(e.card);
    switch (e.fault) {
        case DeckFault::End:
        case DeckFault::TextEnd: return " *** ERROR: THE DECK ENDS BEFORE " + card;
        case DeckFault::Unreadable: return " *** ERROR: " + card + ": '" + std::string(e.token) + "' IS NOT A VALID NUMBER";
        default: return " *** ERROR: " + card + ": NUMBER NOT FINITE";
    }
}

inline constexpr DeckStyle kDeckStyle{&deck_wording, DeckStyle::NonfiniteToken::NotFiniteDouble, true};

// TASBIN's deck: the cards of the bound run, worded TASBIN's way.
inline Deck deck() { return Deck(cards(), kDeckStyle); }

}  // namespace korva::tasbin
