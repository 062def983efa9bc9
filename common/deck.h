// The deck reader of every program: list-directed cards, fixed-width text
// cards and one-letter cards, the checks the programs make on what they read
// (finite reals, reals in single precision, integers in a range), and the
// free-format report line.
//
// What went wrong on a card is worded by the program: each passes its style,
// which carries its own message for every fault (its users' scripts and
// tests read these lines) and the few checks in which the programs differ.
// A fault ends the run through error_stop (common/frame.h).
#pragma once
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/cards.h"
#include "common/fmt.h"
#include "common/listread.h"

namespace korva {

// A free-format line on standard output: one leading blank, then the items.
inline void say(std::initializer_list<FVal> items) { print_listed(items); }

// What went wrong on a card.
enum class DeckFault {
    End,         // the deck ends before a list-directed card is complete
    TextEnd,     // the deck ends before a text card
    Unreadable,  // text where a number is due (token: the text)
    NotFinite,   // a number that is not finite (token: the text, when known)
    OutOfRange,  // a real beyond single precision
    NotInRange,  // not a whole number from lo to hi
    Refused,     // a common string that is not one (token: the text)
};

struct DeckError {
    DeckFault fault;
    std::string_view card;   // the caller's name of the card or item
    std::string_view token;  // the offending text, where there is one
    long lo = 0, hi = 0;     // the bounds of NotInRange
};

// A program's way of reading its deck.
struct DeckStyle {
    // The message line (as printed) for a fault.
    std::string (*wording)(const DeckError& e);
    // How a token written as a number but not finite ("nan", "inf", a literal
    // beyond the range) is reported: as any unreadable text, or as NotFinite
    // with the range of double or of float deciding.
    enum class NonfiniteToken { AsUnreadable, NotFiniteDouble, NotFiniteSingle };
    NonfiniteToken nonfinite_token = NonfiniteToken::AsUnreadable;
    // Floating-point items of a card are checked finite once read (a null
    // value keeps what the item held before).
    bool check_values = false;
};

// Ends the run with the style's message for the fault.
[[noreturn]] void deck_fail(const DeckStyle& style, DeckFault fault, std::string_view card,
                            std::string_view token = {}, long lo = 0, long hi = 0);

// Checks a list-directed read so far: the end of the deck, or a value that
// is not a number, ends the run.
void deck_check(const ListRead& r, const DeckStyle& style, std::string_view card);

// A floating-point value read must be finite (when the style checks values).
template <class T>
void deck_check_value(const DeckStyle& style, std::string_view card, const T& v) {
    if constexpr (std::is_floating_point_v<T>) {
        if (style.check_values && !std::isfinite(v)) deck_fail(style, DeckFault::NotFinite, card);
    }
}

// One list-directed card: the items in order, checked, the rest of the
// record dropped.
template <class... T>
void deck_card(CardReader& in, const DeckStyle& style, std::string_view card, T&... v) {
    ListRead r(in);
    (r >> ... >> v);
    deck_check(r, style, card);
    (deck_check_value(style, card, v), ...);
    r.finish();
}

// The next item of an open read as a real in single precision: read in
// double, a value beyond the float range is OutOfRange.
float deck_real(ListRead& r, const DeckStyle& style, std::string_view card);

// The next item of an open read as a whole number from lo to hi (read as a
// real, so "3." is 3; a fraction or a value outside is NotInRange).
long deck_int(ListRead& r, const DeckStyle& style, std::string_view card, long lo, long hi);

// A fixed-width text card (Aw): its first `width` characters, blank-padded.
std::string deck_text(CardReader& in, const DeckStyle& style, std::string_view card, std::size_t width);

// A one-letter card: its first character (blank for an empty line).
inline char deck_letter(CardReader& in, const DeckStyle& style, std::string_view card) {
    return deck_text(in, style, card, 1)[0];
}

// The three-character common string of the output files' names, on a text
// card of its own; anything but a common string (see valid_common_string in
// common/frame.h) is Refused.
std::string deck_common_string(CardReader& in, const DeckStyle& style, std::string_view card);

// A program's deck: the card reader bound to the program's style, so that a
// card is read by naming it and its items, and every fault on it is worded
// the program's way.
//
//     Deck deck(cards(), kKorvaStyle);
//     deck.card("K_MIN K_MAX DK", kmin, kmax, dk);
//
// A card whose items are checked one by one (a real in single precision, a
// whole number in a range) is read through items(): each read is checked
// at once, and the rest of the record is dropped when the Items end.
class Deck {
public:
    Deck(CardReader& in, const DeckStyle& style) : in_(&in), style_(&style) {}

    // One list-directed card: the items in order, checked, the rest of the
    // record dropped.
    template <class... T>
    void card(std::string_view name, T&... v) const {
        deck_card(*in_, *style_, name, v...);
    }

    // One card read item by item.
    class Items {
    public:
        // Holds the deck's reader and style, not the deck: a card read from
        // a Deck made for the occasion outlives it.
        Items(const Deck& deck, std::string_view name) : style_(deck.style_), name_(name), r_(*deck.in_) {}
        // Any item, checked as card() checks it.
        template <class T>
        Items& operator>>(T& v) {
            r_ >> v;
            deck_check(r_, *style_, name_);
            deck_check_value(*style_, name_, v);
            return *this;
        }
        // A real in single precision (read in double; beyond float is OutOfRange).
        float real() { return deck_real(r_, *style_, name_); }
        // A whole number from lo to hi.
        long integer(long lo, long hi) { return deck_int(r_, *style_, name_, lo, hi); }
        // The same card under another name for the items that follow.
        Items& as(std::string_view name) {
            name_ = name;
            return *this;
        }
        ListRead& read() { return r_; }

    private:
        const DeckStyle* style_;
        std::string_view name_;
        ListRead r_;
    };
    Items items(std::string_view name) const { return Items(*this, name); }

    // A fixed-width text card (Aw): its first `width` characters, blank-padded.
    std::string text(std::string_view name, std::size_t width) const {
        return deck_text(*in_, *style_, name, width);
    }
    // A one-letter card: its first character (blank for an empty line).
    char letter(std::string_view name) const { return deck_letter(*in_, *style_, name); }
    // The three-character common string of the output files' names.
    std::string common_string(std::string_view name) const {
        return deck_common_string(*in_, *style_, name);
    }
    // Ends the run with the program's message for a fault found by the
    // program itself on a card it has read.
    [[noreturn]] void fail(DeckFault fault, std::string_view name, std::string_view token = {}, long lo = 0,
                           long hi = 0) const {
        deck_fail(*style_, fault, name, token, lo, hi);
    }

    CardReader& reader() const { return *in_; }
    const DeckStyle& style() const { return *style_; }

private:
    CardReader* in_;
    const DeckStyle* style_;
};

// A text cut or blank-padded to `width` (a CHARACTER*width item).
std::string padded(std::string_view s, std::size_t width);

}  // namespace korva
