// The two line sources of the phase-shift reader, a stream and an input
// file, read lines in pieces: both must give exactly the lines of a reading
// character by character, on line ends of every kind, NUL bytes, lines that
// cross the pieces' edges and lines at the length bound and one past it.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/frame.h"
#include "common/infile.h"
#include "signal/formats/phasefile.h"
#include "signal/driver/tests/helpers.h"

using korva::InFile;
using namespace korva_test;

namespace {

constexpr std::size_t kMax = InFile::kMaxLine;

// The lines of `text` read one character at a time: a line ends at '\n' or
// at the end of the text, loses one trailing '\r', and a line of more than
// kMax characters (its '\r' counted) ends the reading, after its character
// kMax + 1.
struct Split {
    std::vector<std::string> lines;
    bool too_long = false;
    std::size_t consumed = 0;  // characters taken from the text
};

Split split_by_character(const std::string& text) {
    Split s;
    std::size_t i = 0;
    for (;;) {
        std::string line;
        bool any = false;
        while (i < text.size()) {
            const char c = text[i++];
            any = true;
            if (c == '\n') break;
            if (line.size() >= kMax) {
                s.too_long = true;
                s.consumed = i;
                return s;
            }
            line.push_back(c);
        }
        s.consumed = i;
        if (!any) return s;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        s.lines.push_back(line);
    }
}

// Texts that put a line end, a CR or a NUL at every awkward place.
std::vector<std::pair<std::string, std::string>> tricky_texts() {
    std::vector<std::pair<std::string, std::string>> t = {
        {"empty", ""},
        {"one line end", "\n"},
        {"CR LF only", "\r\n"},
        {"lone CR", "\r"},
        {"no final line end", "one\ntwo"},
        {"CR LF lines", "one\r\ntwo\r\n"},
        {"CR inside and doubled", "a\rb\r\r\nc\r"},
        {"empty lines", "\n\n\nx\n\n"},
        {"NUL bytes", std::string("a\0b\n\0\n\0", 7)},
        {"NUL at the end without a line end", std::string("abc\0", 4)},
        {"NUL then CR", std::string("x\0\r\n", 4)},
        {"bound exactly", std::string(kMax, 'x') + "\nnext\n"},
        {"bound exactly at the end", std::string(kMax, 'x')},
        {"bound with its CR", std::string(kMax - 1, 'x') + "\r\nnext\n"},
        {"bound exactly with a CR past it", std::string(kMax, 'x') + "\r\n"},
        {"one past the bound", "ok\n" + std::string(kMax + 1, 'x') + "\nnever\n"},
        {"far past the bound", std::string(3 * kMax, 'y')},
        {"NULs past the bound", std::string(kMax + 5, '\0')},
    };
    // Lines around the pieces' length (and twice it), ended every way.
    for (std::size_t n : {254, 255, 256, 257, 510, 511, 512, 513}) {
        const std::string body(n, 'z');
        t.push_back({"line of " + std::to_string(n), body + "\n" + body + "\r\n" + body});
        std::string nul = body;
        nul[n - 1] = '\0';
        t.push_back({"NUL ending a line of " + std::to_string(n), nul + "\n" + nul});
    }
    // Random texts of short and long lines over the awkward characters.
    std::mt19937 rng(20261215);
    const char alphabet[] = {'a', ' ', '\n', '\r', '\0', '1'};
    for (int k = 0; k < 40; ++k) {
        std::string text;
        const int lines = 1 + static_cast<int>(rng() % 6);
        for (int l = 0; l < lines; ++l) {
            const std::size_t len = rng() % 4 == 0 ? rng() % 1200 : rng() % 40;
            for (std::size_t i = 0; i < len; ++i) text += alphabet[rng() % 6];
            if (rng() % 5) text += '\n';
        }
        t.push_back({"random text " + std::to_string(k), text});
    }
    return t;
}

// Reads every line through a line source; a stop ends the reading.
Split read_source(korva::phasefile::LineSource& src) {
    Split s;
    std::string line;
    try {
        while (src.next(line)) s.lines.push_back(line);
    } catch (const korva::Stop&) {
        s.too_long = true;
    }
    return s;
}

}  // namespace

TEST(LineSources, StreamAndFileGiveTheLinesOfACharacterReading) {
    Scratch dir;
    for (const auto& [name, text] : tricky_texts()) {
        const Split want = split_by_character(text);

        std::istringstream in(text);
        korva::phasefile::StreamLines stream(in, "test");
        const Split got = read_source(stream);
        EXPECT_EQ(got.lines, want.lines) << name;
        EXPECT_EQ(got.too_long, want.too_long) << name;

        dir.write("lines.dat", text);
        InFile f;
        ASSERT_TRUE(f.open((dir / "lines.dat").string()));
        korva::phasefile::FileLines file(f);
        const Split from_file = read_source(file);
        EXPECT_EQ(from_file.lines, want.lines) << name;
        EXPECT_EQ(from_file.too_long, want.too_long) << name;
        EXPECT_EQ(f.too_long(), want.too_long) << name;
        EXPECT_EQ(f.line_no(), static_cast<long>(want.lines.size())) << name;
        // The file is read no further than a reading by character goes.
        EXPECT_EQ(std::ftell(f.get()), static_cast<long>(want.consumed)) << name;
        // Past the end, or past a line too long, nothing more comes.
        std::string more = "left";
        EXPECT_FALSE(f.getline(more)) << name;
        EXPECT_EQ(more, "") << name;
    }
}

// A line too long is named by its number in both messages.
TEST(LineSources, ALineTooLongIsNamed) {
    const std::string text = "1 2\n3 4\n" + std::string(kMax + 1, '5') + "\n";
    std::istringstream in(text);
    korva::phasefile::StreamLines stream(in, "ph.dat");
    std::string line;
    ASSERT_TRUE(stream.next(line));
    ASSERT_TRUE(stream.next(line));
    try {
        stream.next(line);
        ADD_FAILURE() << "no stop";
    } catch (const korva::Stop& s) {
        EXPECT_NE(std::string(s.what()).find("line 3 of ph.dat is longer than 65536 characters"),
                  std::string::npos)
            << s.what();
    }

    Scratch dir;
    dir.write("ph.dat", text);
    InFile f;
    ASSERT_TRUE(f.open((dir / "ph.dat").string()));
    ASSERT_TRUE(f.getline(line));
    ASSERT_TRUE(f.getline(line));
    EXPECT_FALSE(f.getline(line));
    EXPECT_TRUE(f.too_long());
    EXPECT_NE(f.error().find("LINE 3 OF FILE"), std::string::npos) << f.error();
    EXPECT_NE(f.error().find("IS LONGER THAN 65536 CHARACTERS"), std::string::npos) << f.error();
}
