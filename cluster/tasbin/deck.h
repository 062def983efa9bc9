// Card reading for TASBIN: every card is read from the shared card reader; a
// deck that ends early, text where a number is due, or a number that is not
// finite ends the run with a message naming the card.
#pragma once
#include <string>

#include "common/cards.h"
#include "common/deck.h"
#include "common/frame.h"
#include "common/listread.h"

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

// One free-format statement: the items in order.
template <class... T>
inline void read_list(const std::string& card, T&... v) {
    deck_card(cards(), kDeckStyle, card, v...);
}

// A fixed-width text card (Aw): the first `width` characters, blank-padded.
inline std::string read_text(const std::string& card, size_t width) {
    return deck_text(cards(), kDeckStyle, card, width);
}

}  // namespace korva::tasbin
