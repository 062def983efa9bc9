// The deck reader: card checks and faults worded by the program's style.
#include "common/deck.h"

#include "common/checked.h"
#include "common/frame.h"

namespace korva {

// Hands the fault, card, token and bounds to the style's wording and stops through error_stop;
// callers leave out the token and bounds where a fault has none.
void deck_fail(const DeckStyle& style, DeckFault fault, std::string_view card, std::string_view token, long lo,
               long hi) {
    error_stop(style.wording(DeckError{fault, card, token, lo, hi}));
}

void deck_check(const ListRead& r, const DeckStyle& style, std::string_view card) {
    // A card that ran out is reported as End before its status is checked for an unreadable token.
    if (r.status() == ReadStatus::End) deck_fail(style, DeckFault::End, card);
    if (r.status() != ReadStatus::Error) return;
    const std::string& tok = r.bad_token();
    using N = DeckStyle::NonfiniteToken;
    // A bad token that reads as NaN or infinity gets its own NotFinite fault, unless the style
    // words such tokens as unreadable.
    if (style.nonfinite_token != N::AsUnreadable &&
        nonfinite_number(tok, style.nonfinite_token == N::NotFiniteSingle))
        deck_fail(style, DeckFault::NotFinite, card, tok);
    deck_fail(style, DeckFault::Unreadable, card, tok);
}

float deck_real(ListRead& r, const DeckStyle& style, std::string_view card) {
    double v = 0;
    r >> v;
    deck_check(r, style, card);
    if (!fits_float(v)) deck_fail(style, DeckFault::OutOfRange, card);
    return static_cast<float>(v);
}

long deck_int(ListRead& r, const DeckStyle& style, std::string_view card, long lo, long hi) {
    double v = 0;
    r >> v;
    deck_check(r, style, card);
    const auto k = to_int_checked(v, lo, hi);
    // The value must be whole as well as inside [lo, hi]: 3.5 with bounds 1 to 10 is refused by
    // the comparison even when the conversion succeeds.
    if (!k || static_cast<double>(*k) != v) deck_fail(style, DeckFault::NotInRange, card, {}, lo, hi);
    return *k;
}

std::string deck_text(CardReader& in, const DeckStyle& style, std::string_view card, std::size_t width) {
    std::string s;
    if (!read_text_card(in, s, width)) deck_fail(style, DeckFault::TextEnd, card);
    return s;
}

std::string deck_common_string(CardReader& in, const DeckStyle& style, std::string_view card) {
    // A common string is read as a text card 3 columns wide; a string that valid_common_string
    // refuses is named in the fault.
    std::string s = deck_text(in, style, card, 3);
    if (!valid_common_string(s)) deck_fail(style, DeckFault::Refused, card, s);
    return s;
}

std::string padded(std::string_view s, std::size_t width) {
    // Cuts s to width, then pads it with blanks: padded("AB", 4) gives "AB  " and padded("ABCDE",
    // 3) gives "ABC".
    std::string t(s.substr(0, width));
    t.resize(width, ' ');
    return t;
}

}  // namespace korva
