// The deck reader: which fault each damaged card is, under each of the
// style's options; what the checks let through; and that the program's
// wording reaches the stop unchanged.  The expected faults follow from the
// card text alone (a number's range in float and double, Fortran's
// list-directed rules), not from the reader's code.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "common/cards.h"
#include "common/deck.h"
#include "common/frame.h"
#include "common/testing/korva_test.h"

using namespace korva;
using korva_test::stop_message;

namespace {

// A wording that spells out every field, so a test sees which fault the
// reader found and what it passed on.
std::string spelled(const DeckError& e) {
    static const char* const names[] = {"End", "TextEnd", "Unreadable", "NotFinite", "OutOfRange", "NotInRange"};
    return std::string(names[static_cast<int>(e.fault)]) + "|" + std::string(e.card) + "|" + std::string(e.token) +
           "|" + std::to_string(e.lo) + "|" + std::to_string(e.hi);
}

using N = DeckStyle::NonfiniteToken;
constexpr DeckStyle kPlain{&spelled};
constexpr DeckStyle kDouble{&spelled, N::NotFiniteDouble, true};
constexpr DeckStyle kSingle{&spelled, N::NotFiniteSingle, true};

const DeckStyle& style_of(char s) { return s == 'p' ? kPlain : s == 'd' ? kDouble : kSingle; }

// One card of a float and a double under a style; "" when it reads.
struct CardCase {
    const char* deck;
    char style;           // 'p' plain, 'd' double-range tokens, 's' single-range tokens
    const char* outcome;  // the spelled stop, or "" for a card that reads
};

void PrintTo(const CardCase& c, std::ostream* os) { *os << '"' << c.deck << "\" " << c.style; }

class CardFaults : public ::testing::TestWithParam<CardCase> {};

TEST_P(CardFaults, TwoReals) {
    const CardCase& t = GetParam();
    std::istringstream in(t.deck);
    CardReader src(in);
    float a = 0;
    double b = 0;
    const auto msg = stop_message([&] { deck_card(src, style_of(t.style), "THE CARD", a, b); });
    EXPECT_EQ(msg.value_or(""), t.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CardFaults,
    ::testing::Values(
        CardCase{"1.5 2.5\n", 'p', ""}, CardCase{"1.5 2.5\n", 's', ""},
        // The deck ends at once, or within the card (the statement goes on to the next record).
        CardCase{"", 'p', "End|THE CARD||0|0"}, CardCase{"1.5\n", 'd', "End|THE CARD||0|0"},
        // Text where a number is due, with its text.
        CardCase{"1.5 abc\n", 'p', "Unreadable|THE CARD|abc|0|0"},
        CardCase{"x 2\n", 's', "Unreadable|THE CARD|x|0|0"},
        // Not a finite number: plain styles call it unreadable.
        CardCase{"nan 2\n", 'p', "Unreadable|THE CARD|nan|0|0"},
        CardCase{"nan 2\n", 'd', "NotFinite|THE CARD|nan|0|0"},
        CardCase{"1 -Infinity\n", 's', "NotFinite|THE CARD|-Infinity|0|0"},
        // 1e39 is beyond float but within double: only a single-range style calls it not finite.
        CardCase{"1e39 2\n", 'd', "Unreadable|THE CARD|1e39|0|0"},
        CardCase{"1e39 2\n", 's', "NotFinite|THE CARD|1e39|0|0"},
        // The double item takes 1e39; 1e400 is beyond double too.
        CardCase{"1 1e39\n", 'p', ""}, CardCase{"1 1e400\n", 'd', "NotFinite|THE CARD|1e400|0|0"}),
    korva_test::case_index_name);

// A null value keeps what the item held: a style that checks values finds a
// non-finite one left there; a plain style lets it through.
TEST(Deck, NullValueKeepsTheItemAndOnlyACheckingStyleRefusesANonFiniteOne) {
    for (char s : {'p', 'd'}) {
        std::istringstream in(",2\n");
        CardReader src(in);
        float a = std::numeric_limits<float>::quiet_NaN();
        int b = 0;
        const auto msg = stop_message([&] { deck_card(src, style_of(s), "C", a, b); });
        if (s == 'p') {
            EXPECT_FALSE(msg) << *msg;
            EXPECT_TRUE(std::isnan(a));
            EXPECT_EQ(b, 2);
        } else {
            EXPECT_EQ(msg.value_or(""), "NotFinite|C||0|0");
        }
    }
}

// A card takes its items and drops the rest of its record; a '/' ends it
// early; the next card starts on the next line.
TEST(Deck, CardsReadOneRecordEach) {
    std::istringstream in("1 2 3 extra words\n4 /\n7, 'two words' 9\n");
    CardReader src(in);
    int a = 0, b = 0, c = 5;
    deck_card(src, kPlain, "C", a, b);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    deck_card(src, kPlain, "C", a, c);
    EXPECT_EQ(a, 4);
    EXPECT_EQ(c, 5);
    std::string w;
    deck_card(src, kPlain, "C", a, w, b);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(w, "two words");
    EXPECT_EQ(b, 9);
    EXPECT_TRUE(stop_message([&] { deck_card(src, kPlain, "C", a); }));
}

// Items one at a time: a real in single precision, a whole number in range.
struct ItemCase {
    const char* deck;
    bool integer;         // else a real
    const char* outcome;  // spelled stop, or the value read (as %g)
};

void PrintTo(const ItemCase& c, std::ostream* os) { *os << '"' << c.deck << '"'; }

class Items : public ::testing::TestWithParam<ItemCase> {};

TEST_P(Items, OneItem) {
    const ItemCase& t = GetParam();
    std::istringstream in(t.deck);
    CardReader src(in);
    std::string got;
    const auto msg = stop_message([&] {
        ListRead r(src);
        const double v = t.integer ? static_cast<double>(deck_int(r, kPlain, "N", -2, 10))
                                   : static_cast<double>(deck_real(r, kPlain, "X"));
        char buf[40];
        std::snprintf(buf, sizeof buf, "%g", v);
        got = buf;
    });
    EXPECT_EQ(msg.value_or(got), t.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Items,
    ::testing::Values(ItemCase{"2.5\n", false, "2.5"}, ItemCase{"-3.4e38\n", false, "-3.4e+38"},
                      // Beyond float, within double: out of range, not unreadable.
                      ItemCase{"3.5e38\n", false, "OutOfRange|X||0|0"},
                      ItemCase{"1e400\n", false, "Unreadable|X|1e400|0|0"},
                      ItemCase{"\n", false, "End|X||0|0"},
                      // A whole number written as a real is that number; bounds included.
                      ItemCase{"3.\n", true, "3"}, ItemCase{"-2\n", true, "-2"}, ItemCase{"10\n", true, "10"},
                      ItemCase{"11\n", true, "NotInRange|N||-2|10"}, ItemCase{"-3\n", true, "NotInRange|N||-2|10"},
                      ItemCase{"3.5\n", true, "NotInRange|N||-2|10"},
                      ItemCase{"1e30\n", true, "NotInRange|N||-2|10"},
                      ItemCase{"three\n", true, "Unreadable|N|three|0|0"}),
    korva_test::case_index_name);

// Text cards: cut or padded to their width, one line each; the end of the
// deck is its own fault.  A one-letter card of an empty line is a blank.
TEST(Deck, TextAndLetterCards) {
    std::istringstream in("abcdef\n\nxy\n");
    CardReader src(in);
    EXPECT_EQ(deck_text(src, kPlain, "T", 3), "abc");
    EXPECT_EQ(deck_letter(src, kPlain, "L"), ' ');
    EXPECT_EQ(deck_text(src, kPlain, "T", 5), "xy   ");
    EXPECT_EQ(stop_message([&] { deck_text(src, kPlain, "NAME", 80); }).value_or(""), "TextEnd|NAME||0|0");
}

TEST(Deck, PaddedCutsOrFills) {
    EXPECT_EQ(padded("abc", 5), "abc  ");
    EXPECT_EQ(padded("abcdef", 2), "ab");
    EXPECT_EQ(padded("", 3), "   ");
}

// A fault ends the run with the style's line exactly, copied to the warning
// file like any error stop.
TEST(Deck, TheStopCarriesTheWordingUnchanged) {
    constexpr DeckStyle fixed{[](const DeckError&) -> std::string { return " *** ERROR: \"quoted\"  kept  "; }};
    std::istringstream in("");
    CardReader src(in);
    int a = 0;
    try {
        deck_card(src, fixed, "C", a);
        ADD_FAILURE() << "no stop";
    } catch (const Stop& s) {
        EXPECT_STREQ(s.what(), " *** ERROR: \"quoted\"  kept  ");
        EXPECT_TRUE(s.to_warning_file());
    }
}

// The report line is a list-directed line: one blank in front.
TEST(Deck, SayWritesOneFreeFormatLine) {
    const std::string out = korva_test::capture_stdout([] { say({"> NAME"}); });
    EXPECT_EQ(out, " > NAME\n");
}

}  // namespace
