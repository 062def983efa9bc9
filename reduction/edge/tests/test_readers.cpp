// The absorption data readers of ribolt and quom.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "reduction/edge/tests/support.h"

using namespace korva::reduction;
using namespace reduction_test;
using korva_test::ScratchDir;

namespace {

// Wraps the deck text in a Deck and runs read_ribolt_data under captured, so a test can check both
// what the reader printed (out) and the message it stopped with (error); sp is filled in place.
Captured read_ribolt(const std::string& deck, Spectrum<RiboltEdition>& sp) {
    Deck d(deck);
    return captured([&] { read_ribolt_data(d.cards, sp); });
}

// The quom counterpart; its deck carries a number-of-columns card after the file-name card, and
// for more than two columns a card that picks the columns, as the tests below build them.
Captured read_quom(const std::string& deck, Spectrum<QuomEdition>& sp) {
    Deck d(deck);
    return captured([&] { read_quom_data(d.cards, sp); });
}

}  // namespace

// Two points at 9.000 (1.0 and 3.0) become one point holding their mean, 2.0, so three points drop
// to two and merge_equal_energies returns 1, the number of merges. The 9.01 point moves up to
// index 1+1. Energies this small are reported as keV and left unscaled: 9.0 stays 9.0.
TEST(RiboltReader, EqualEnergiesMergedAndKeVKept) {
    ScratchDir dir;
    // The line starting with # is not counted as data, so sp.n is 3.
    write_file("m.dat", "# three lines\n9.000 1.0\n9.000 3.0\n9.010 5.0\n");
    Spectrum<RiboltEdition> sp;
    Captured c = read_ribolt("m.dat\n", sp);
    ASSERT_EQ(c.error, "");
    EXPECT_NE(c.out.find("      FILE NAME: m.dat"), std::string::npos);
    EXPECT_NE(c.out.find("DATA ENERGY POINTS!"), std::string::npos);
    ASSERT_EQ(sp.n, 3);
    // The merge warning and the unit report are caught together, so both messages are searched for
    // in one string.
    std::string out = korva_test::capture_stdout([&] {
        EXPECT_EQ(merge_equal_energies(sp), 1);
        ribolt_energy_unit(sp);
    });
    ASSERT_EQ(sp.n, 2);
    EXPECT_DOUBLE_EQ(sp.e[1], 9.0);
    EXPECT_DOUBLE_EQ(sp.a[1], 2.0);
    EXPECT_DOUBLE_EQ(sp.e[2], 9.01);
    EXPECT_DOUBLE_EQ(sp.a[2], 5.0);
    EXPECT_NE(out.find("      WARNING!,"), std::string::npos) << out;
    EXPECT_NE(out.find(" 1  equal energy points found"), std::string::npos) << out;
    EXPECT_NE(out.find("energies are in keV"), std::string::npos);
}

TEST(RiboltReader, ColumnTriesAndPrecision) {
    ScratchDir dir;
    // Six columns with an integer fifth number: double precision; with a
    // decimal point the four-real try takes the line, in single precision;
    // two numbers; then text ends the data.
    write_file("c.dat",
               "8979.123456789 1.23456789012 0 0 5 1\n"
               "8980.123456789 1.23456789012 0 0 5.0 1\n"
               "8981.123456789 1.23456789012\n"
               "end of data\n8982 1\n");
    Spectrum<RiboltEdition> sp;
    Captured c = read_ribolt("c.dat\n", sp);
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(sp.n, 3);
    EXPECT_DOUBLE_EQ(sp.e[1], 8979.123456789);
    EXPECT_DOUBLE_EQ(sp.e[2], static_cast<double>(8980.123456789f));
    EXPECT_DOUBLE_EQ(sp.a[2], static_cast<double>(1.23456789012f));
    EXPECT_DOUBLE_EQ(sp.e[3], 8981.123456789);
    // Data after the unreadable line: said, with the line number.
    EXPECT_NE(c.out.find("end at line 4"), std::string::npos) << c.out;
}

// A blank last line ends the data with no warning. Energies near 8979 are reported as eV, and
// ribolt_energy_unit scales them by 1/1000: 8979 becomes 8.979.
TEST(RiboltReader, TrailingBlankLineEndsQuietly) {
    ScratchDir dir;
    write_file("t.dat", "8979 1\n8980 2\n\n");
    Spectrum<RiboltEdition> sp;
    Captured c = read_ribolt("t.dat\n", sp);
    EXPECT_EQ(sp.n, 2);
    EXPECT_EQ(c.out.find("WARNING"), std::string::npos) << c.out;
    std::string out = korva_test::capture_stdout([&] { ribolt_energy_unit(sp); });
    EXPECT_NE(out.find("energies are in eV"), std::string::npos);
    EXPECT_DOUBLE_EQ(sp.e[1], 8.979);
}

TEST(Readers, DefaultFileAndFallbackAreAnnounced) {
    ScratchDir dir;
    write_file("fort.30", "8979 1\n8980 2\n8981 3\n");
    struct Case { std::string card; bool warn; };
    for (const Case& k : {Case{"\n", false}, Case{"          cu.dat\n", false}, Case{"missing.dat\n", true}}) {
        Spectrum<RiboltEdition> sp;
        Captured c = read_ribolt(k.card, sp);
        EXPECT_EQ(c.error, "") << k.card;
        EXPECT_EQ(sp.n, 3) << k.card;
        EXPECT_EQ(sp.file, "fort.30");
        EXPECT_EQ(c.out.find("missing.dat") != std::string::npos, k.warn) << c.out;
        EXPECT_EQ(c.out.find("reading fort.30 instead") != std::string::npos, k.warn) << c.out;
        Spectrum<QuomEdition> sq;
        Captured q = read_quom(k.card + "2\n", sq);
        EXPECT_EQ(sq.n, 3);
        EXPECT_NE(q.out.find(" ... Reading input data file ..."), std::string::npos);
        EXPECT_EQ(q.out.find("reading fort.30 instead") != std::string::npos, k.warn) << q.out;
    }
    // With fort.30 removed the fallback has nothing left to read, so the stop names both the
    // asked-for file and fort.30.
    std::remove("fort.30");
    Spectrum<RiboltEdition> sp;
    Captured c = read_ribolt("missing.dat\n", sp);
    EXPECT_NE(c.error.find("missing.dat"), std::string::npos) << c.error;
    EXPECT_NE(c.error.find("fort.30"), std::string::npos) << c.error;
}

TEST(Readers, LimitsAreStops) {
    ScratchDir dir;
    std::string many;
    for (int i = 0; i < 5001; ++i) many += std::to_string(8000 + i) + " 1\n";
    write_file("many.dat", many);
    write_file("long.dat", "8979 1 " + std::string(120, '7') + "\n");
    write_file("nan.dat", "8979 1\n8980 nan\n");
    Spectrum<RiboltEdition> sp;
    EXPECT_NE(read_ribolt("many.dat\n", sp).error.find("5000"), std::string::npos);
    EXPECT_NE(read_ribolt("long.dat\n", sp).error.find("longer than 100"), std::string::npos);
    EXPECT_NE(read_ribolt("nan.dat\n", sp).error.find("line 2 of nan.dat"), std::string::npos);
    Spectrum<QuomEdition> sq;
    // many.dat only supplies an existing file here; each stop comes from the cards after it. These
    // are 13 columns, column 6 of a 5-column file, and a columns card that is not a number.
    EXPECT_NE(read_quom("many.dat\n13\n", sq).error.find("at most 12 columns"), std::string::npos);
    EXPECT_NE(read_quom("many.dat\n5\n1 6\n", sq).error.find("column 6"), std::string::npos);
    EXPECT_NE(read_quom("many.dat\nx\n", sq).error.find("number of columns card"), std::string::npos);
    EXPECT_NE(read_quom("nan.dat\n2\n", sq).error.find("line 2 of nan.dat"), std::string::npos);
}

// quom reads small energies as keV and scales them by 1000 on reading (8.979 becomes 8979).
// quom_energy_unit then prints eV and divides back to 8.979.
TEST(QuomReader, KeVEnergiesAndTransmission) {
    ScratchDir dir;
    write_file("k.dat", "8.979 0.5\n8.980 0.6\n");
    Spectrum<QuomEdition> sq;
    Captured c = read_quom("k.dat\n2\n", sq);
    ASSERT_EQ(c.error, "");
    EXPECT_NE(c.out.find(" ENERGY is in keV!"), std::string::npos);
    EXPECT_NE(c.out.find(">>> 2-column file, E col. 1, ABS col. 2"), std::string::npos);
    EXPECT_FLOAT_EQ(sq.e[1], 8979.0f);
    std::string out = korva_test::capture_stdout([&] { quom_energy_unit(sq); });
    EXPECT_NE(out.find(" ... Photon energies are in eV"), std::string::npos);
    EXPECT_FLOAT_EQ(sq.e[1], 8.979f);

    // Five columns; the card "1 -1" followed by "2 3" takes E from column 1 and absorption as
    // log(I0/I1) from columns 2 and 3. That gives log(100/20) = log 5 and log(100/10) = log 10.
    // The later card "1 4" takes column 4 as absorption directly.
    write_file("t.dat", "8979 100 20 0.3 7\n8980 100 10 0.3 7\n");
    c = read_quom("t.dat\n5\n1 -1\n2 3\n", sq);
    ASSERT_EQ(c.error, "");
    EXPECT_NE(c.out.find(" >>> E, I0, I1: "), std::string::npos);
    EXPECT_FLOAT_EQ(sq.a[1], static_cast<float>(std::log(5.0)));
    EXPECT_FLOAT_EQ(sq.a[2], static_cast<float>(std::log(10.0)));
    c = read_quom("t.dat\n5\n1 4\n", sq);
    EXPECT_NE(c.out.find(" >>> E, ABS: "), std::string::npos);
    EXPECT_FLOAT_EQ(sq.a[2], 0.3f);
}

TEST(QuomReader, LinesWithoutNumbersAreSkipped) {
    ScratchDir dir;
    write_file("s.dat", "8979 0.5\n\nnot a number\n8980 0.6\n8981\n8982 0.8\n\n");
    Spectrum<QuomEdition> sq;
    Captured c = read_quom("s.dat\n2\n", sq);
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(sq.n, 3);
    EXPECT_FLOAT_EQ(sq.a[2], 0.6f);
    EXPECT_FLOAT_EQ(sq.e[3], 8982.f);
    EXPECT_NE(c.out.find("2 line(s) of s.dat without 2 numbers skipped, the first is line 3"),
              std::string::npos)
        << c.out;
}

// Energies must increase: a point below the one before it is refused by
// both readers, naming the file, the line and the cause; equal energies are
// let through (ribolt merges them, quom steps over them).
TEST(Readers, FallingEnergiesAreRefusedNamingTheCause) {
    ScratchDir dir;
    write_file("fall.dat", "# one energy out of order\n8979 0.5\n8980 0.6\n8979.5 0.7\n8981 0.8\n");
    write_file("down.dat", "8.990 0.9\n8.985 0.8\n8.980 0.6\n8.975 0.5\n");
    write_file("same.dat", "8979 0.5\n8980 0.6\n8980 0.7\n8981 0.8\n");
    struct Case {
        const char* file;
        const char* line;   // where the reader stops
        const char* ribolt; // the energies as ribolt names them
        const char* quom;   // and as quom does, in eV
    };
    const Case cases[] = {
        {"fall.dat", "line 4 of fall.dat", "8979.5 lies below 8980,", "8979.5 eV lies below 8980 eV"},
        {"down.dat", "line 2 of down.dat", "8.985 lies below 8.99,", "8985 eV lies below 8990 eV"},
    };
    for (const Case& k : cases) {
        Spectrum<RiboltEdition> sp;
        Captured c = read_ribolt(std::string(k.file) + "\n", sp);
        EXPECT_NE(c.error.find(k.line), std::string::npos) << c.error;
        EXPECT_NE(c.error.find("the energies of a spectrum must increase"), std::string::npos) << c.error;
        EXPECT_NE(c.error.find(k.ribolt), std::string::npos) << c.error;
        Spectrum<QuomEdition> sq;
        c = read_quom(std::string(k.file) + "\n2\n", sq);
        EXPECT_NE(c.error.find(k.line), std::string::npos) << c.error;
        EXPECT_NE(c.error.find("the energies of a spectrum must increase"), std::string::npos) << c.error;
        EXPECT_NE(c.error.find(k.quom), std::string::npos) << c.error;
    }
    // An equal pair passes both readers; each still reports four points, since ribolt's merge is a
    // separate call.
    Spectrum<RiboltEdition> sp;
    ASSERT_EQ(read_ribolt("same.dat\n", sp).error, "");
    EXPECT_EQ(sp.n, 4);
    Spectrum<QuomEdition> sq;
    ASSERT_EQ(read_quom("same.dat\n2\n", sq).error, "");
    EXPECT_EQ(sq.n, 4);
}

// Values in messages: a value read shows the digits it was written with, a
// float the fewest from 7 on that read back to it, a result the digits
// asked for; nothing that is not finite is ever printed as a number.
TEST(Messages, ValuesWithTheirDigits) {
    using korva::reduction::shown;
    // Read values keep their shortest written form; 0.0 prints as "0".
    EXPECT_EQ(shown(8.85), "8.85");
    EXPECT_EQ(shown(0.0), "0");
    EXPECT_EQ(shown(8979.1234567), "8979.1234567");
    // With a digit count the value is rounded to that many significant digits: -1.0476178... gives
    // -1.047618.
    EXPECT_EQ(shown(-1.0476178402026, 7), "-1.047618");
    EXPECT_EQ(shown(8.85f), "8.85");
    // A float prints with no exponent at 2000000 and with one at 1e30.
    EXPECT_EQ(shown(2000000.0f), "2000000");
    EXPECT_EQ(shown(1e30f), "1e+30");
    // 0.1f + 0.2f is checked only by reading the printed text back to the same float.
    EXPECT_EQ(std::strtof(shown(0.1f + 0.2f).c_str(), nullptr), 0.1f + 0.2f);
    // NaN and both infinities give the same text through every overload.
    for (double v : {NAN, INFINITY, -INFINITY}) {
        for (const std::string& s : {shown(v), shown(v, 7), shown(static_cast<float>(v))}) {
            EXPECT_EQ(s, "(not a finite number)");
        }
    }
}
