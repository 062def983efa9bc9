// Card reading for TASBIN: every card is read from the shared card reader; a
// deck that ends early, text where a number is due, or a number that is not
// finite ends the run with a message naming the card.
#pragma once
#include <cmath>
#include <string>
#include <type_traits>

#include "common/cards.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/listread.h"

namespace korva::tasbin {

[[noreturn]] inline void deck_error(const std::string& card, const ListRead& lr) {
    if (lr.status() == ReadStatus::End)
        error_stop(" *** ERROR: THE DECK ENDS BEFORE " + card);
    if (nonfinite_number(lr.bad_token())) error_stop(" *** ERROR: " + card + ": NUMBER NOT FINITE");
    error_stop(" *** ERROR: " + card + ": '" + lr.bad_token() + "' IS NOT A VALID NUMBER");
}

template <class T>
inline void check_finite(const std::string& card, const T& v) {
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(v)) error_stop(" *** ERROR: " + card + ": NUMBER NOT FINITE");
    }
}

// One free-format statement: the items in order.
template <class... T>
inline void read_list(const std::string& card, T&... v) {
    ListRead lr(cards());
    (lr >> ... >> v);
    if (!lr.ok()) deck_error(card, lr);
    (check_finite(card, v), ...);
}

// A fixed-width text card (Aw): the first `width` characters, blank-padded.
inline std::string read_text(const std::string& card, size_t width) {
    std::string out;
    if (!read_text_card(cards(), out, width)) error_stop(" *** ERROR: THE DECK ENDS BEFORE " + card);
    return out;
}

// Pads or cuts a character item to `width` (CHARACTER*width).
inline std::string pad(std::string s, size_t width) {
    s.resize(width, ' ');
    return s;
}

}  // namespace korva::tasbin
