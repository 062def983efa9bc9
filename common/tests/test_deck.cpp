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
    static const char* const names[] = {"End", "TextEnd", "Unreadable", "NotFinite", "OutOfRange", "NotInRange", "Refused"};
    return std::string(names[static_cast<int>(e.fault)]) + "|" + std::string(e.card) + "|" + std::string(e.token) +
           "|" + std::to_string(e.lo) + "|" + std::to_string(e.hi);
}

using N = DeckStyle::NonfiniteToken;
constexpr DeckStyle kPlain{&spelled};
constexpr DeckStyle kDouble{&spelled, N::NotFiniteDouble, true};
constexpr DeckStyle kSingle{&spelled, N::NotFiniteSingle, true};

// One card of a float and a double under each kind of style.
TEST(Deck, WhichFaultACardIs) {
    std::istringstream none;
    CardReader src(none);
    auto card = [&](const DeckStyle& st) {
        return [&src, &st] {
            float a = 0;
            double b = 0;
            deck_card(src, st, "THE CARD", a, b);
        };
    };
    const std::string end = "End|THE CARD||0|0";
    // Plain: a number that is not finite is text like any other.
    EXPECT_EQ(korva_test::stop_mismatches(src,
                                          {{"1.5 2.5\n", ""},
                                           {"", end},
                                           // The statement goes on to the next record.
                                           {"1.5\n", end},
                                           {"1.5 abc\n", "Unreadable|THE CARD|abc|0|0"},
                                           {"nan 2\n", "Unreadable|THE CARD|nan|0|0"},
                                           // The double item takes 1e39.
                                           {"1 1e39\n", ""}},
                                          card(kPlain)),
              "");
    // Double range: 1e39 is beyond float but within double, so only unreadable.
    EXPECT_EQ(korva_test::stop_mismatches(src,
                                          {{"1.5\n", end},
                                           {"nan 2\n", "NotFinite|THE CARD|nan|0|0"},
                                           {"1e39 2\n", "Unreadable|THE CARD|1e39|0|0"},
                                           {"1 1e400\n", "NotFinite|THE CARD|1e400|0|0"}},
                                          card(kDouble)),
              "");
    // Single range.
    EXPECT_EQ(korva_test::stop_mismatches(src,
                                          {{"1.5 2.5\n", ""},
                                           {"x 2\n", "Unreadable|THE CARD|x|0|0"},
                                           {"1 -Infinity\n", "NotFinite|THE CARD|-Infinity|0|0"},
                                           {"1e39 2\n", "NotFinite|THE CARD|1e39|0|0"}},
                                          card(kSingle)),
              "");
}

// A null value keeps what the item held: a style that checks values finds a
// non-finite one left there; a plain style lets it through.
TEST(Deck, NullValueKeepsTheItemAndOnlyACheckingStyleRefusesANonFiniteOne) {
    for (const DeckStyle* st : {&kPlain, &kDouble}) {
        std::istringstream in(",2\n");
        CardReader src(in);
        float a = std::numeric_limits<float>::quiet_NaN();
        int b = 0;
        const auto msg = stop_message([&] { deck_card(src, *st, "C", a, b); });
        if (st == &kPlain) {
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
TEST(Deck, OneItemAtATime) {
    struct Case {
        const char* deck;
        bool integer;         // else a real
        const char* outcome;  // spelled stop, or the value read (as %g)
    };
    const Case cases[] = {
        {"2.5\n", false, "2.5"}, {"-3.4e38\n", false, "-3.4e+38"},
        // Beyond float, within double: out of range, not unreadable.
        {"3.5e38\n", false, "OutOfRange|X||0|0"}, {"1e400\n", false, "Unreadable|X|1e400|0|0"},
        {"\n", false, "End|X||0|0"},
        // A whole number written as a real is that number; bounds included.
        {"3.\n", true, "3"}, {"-2\n", true, "-2"}, {"10\n", true, "10"},
        {"11\n", true, "NotInRange|N||-2|10"}, {"-3\n", true, "NotInRange|N||-2|10"},
        {"3.5\n", true, "NotInRange|N||-2|10"}, {"1e30\n", true, "NotInRange|N||-2|10"},
        {"three\n", true, "Unreadable|N|three|0|0"}};
    for (const Case& t : cases) {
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
        EXPECT_EQ(msg.value_or(got), t.outcome) << t.deck;
    }
}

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

// The common string: three letters, digits, '_', '+' or '-', not beginning
// with '-'; a shorter card is padded with blanks, which are refused.
TEST(Deck, CommonStringCard) {
    std::istringstream none;
    CardReader src(none);
    std::string got;
    EXPECT_EQ(korva_test::stop_mismatches(src,
                                          {{"Cu1 more\n", ""},
                                           {"a-+\n", ""},
                                           {"_9Z\n", ""},
                                           {"../\n", "Refused|CS|../|0|0"},
                                           {"-ab\n", "Refused|CS|-ab|0|0"},
                                           {"ab\n", "Refused|CS|ab |0|0"},
                                           {"", "TextEnd|CS||0|0"}},
                                          [&] { got = deck_common_string(src, kPlain, "CS"); }),
              "");
    EXPECT_EQ(got, "_9Z");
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

// The deck object reads as the free functions do, under the style it was
// given: a card, items one by one (each checked at once, the rest of the
// record dropped when they end), text and letter cards, and the program's
// own fault on a card it has read.
TEST(Deck, TheDeckObjectBindsReaderAndStyle) {
    std::istringstream in("1 2.5 rest\n3. 7 x\nabcdef\nQ\nnan\n12\n");
    CardReader src(in);
    const Deck deck(src, kDouble);
    int a = 0;
    double b = 0;
    deck.card("C", a, b);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2.5);
    {
        auto it = deck.items("N");
        EXPECT_EQ(it.integer(0, 5), 3);
        EXPECT_EQ(it.as("M").real(), 7.0f);
    }
    EXPECT_EQ(deck.text("T", 4), "abcd");
    // A card read from a Deck made for the occasion outlives that Deck.
    {
        auto it = Deck(src, kDouble).items("L");
        char c = ' ';
        it >> c;
        EXPECT_EQ(c, 'Q');
    }
    EXPECT_EQ(stop_message([&] { deck.card("X", b); }).value_or(""), "NotFinite|X|nan|0|0");
    EXPECT_EQ(stop_message([&] {
                  auto it = deck.items("K");
                  long k = 0;
                  it >> k;
                  if (k > 10) deck.fail(DeckFault::NotInRange, "K", {}, 0, 10);
              }).value_or(""),
              "NotInRange|K||0|10");
}
