// Card reading and message helpers shared by the fit-model routines and the
// drivers of the fitting programs.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/cards.h"
#include "common/deck.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/listread.h"

namespace korva::fit {

// The free-format report line (common/deck.h), under the name the fitting
// programs' files use.
using korva::say;

// An empty free-format line: one blank.
inline void say_blank() { korva::print_line(" "); }

// The same line on the warning file (if open) and on standard output, in the
// order given by `file_first`.
template <class St>
void warn_both(St& st, const std::string& line, bool file_first = true) {
    if (file_first) st.warn_line(line);
    korva::print_line(line);
    if (!file_first) st.warn_line(line);
}

// Ends the run: the message goes to standard output and, through the
// program frame, to the program's warning file; exit status 1.
[[noreturn]] inline void stop(std::string_view line) { korva::error_stop(line); }

// Ends the run with a message that goes to standard output only: errors
// of the deck that are not copied into the warning file.
[[noreturn]] inline void stop_here(std::string_view line) {
    throw korva::Stop(std::string(line), /*to_warning_file=*/false);
}

[[noreturn]] inline void stop_listed(std::initializer_list<korva::FVal> items) {
    korva::error_stop(korva::listed(items));
}

// The fitting programs' wording of a deck that cannot be read: the end of
// the input whatever the card, the offending text of a value that is not a
// number.
inline constexpr korva::DeckStyle kDeckStyle{[](const korva::DeckError& e) -> std::string {
    if (e.fault == korva::DeckFault::Unreadable)
        return korva::listed({" !!! ERROR! unreadable value on an input card: ", std::string(e.token)});
    return " !!! ERROR! unexpected end of input";
}};

// The fitting programs' deck: the card reader bound to their wording.
// Cards are read through it by name (deck.card("NSPL", nspl)); the names
// document the deck, the wording above does not repeat them.
inline korva::Deck deck(korva::CardReader& in) { return korva::Deck(in, kDeckStyle); }

// One free-format card with the given items, for the fit-model routines
// that read a card of the deck where they need it.
template <class... T>
void read_card(korva::CardReader& in, T&... v) {
    deck(in).card({}, v...);
}

}  // namespace korva::fit
