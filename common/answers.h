// The yes answer of a one-character card.  Each program has its own set of
// letters that mean yes: some take "Y" alone, others "Y" or "S" (the
// Italian "si" of the decks the programs were first run with).  Both are
// upper case only, and any other character, blank included, is a no.  The
// set is a parameter, not a default, so that every reader of an answer
// states which contract its program keeps.
#pragma once

namespace korva {

// Which letters a one-character answer takes as yes.
enum class YesLetters {
    Y,      // "Y" only
    YorS,   // "Y" or "S"
};

constexpr bool is_yes(char answer, YesLetters letters) {
    return answer == 'Y' || (letters == YesLetters::YorS && answer == 'S');
}

}  // namespace korva
