// Fortran formatted output.
//
// format() interprets a FORMAT layout such as "(1X,F8.3,2X,3E12.4)" against
// the given values, so layouts can be written exactly as they are
// documented.  Supported: Iw, Iw.m, Fw.d, Ew.d (0.12345E+01 form), Ew.dEe,
// ESw.d, Dw.d, Gw.d, Aw and A, Lw, nX, Tn, TLn, TRn, 'text' and "text", nHtext,
// '/', ':', kP scale factor, repeat counts on items and groups, and format
// reversion (a layout with fewer items than values starts a new record at its
// last top-level group).  A value too wide for its field fills the field with
// '*'.  When the values run out, output stops at the next data descriptor
// (or ':'); text before it is still written.  Rounding, the optional leading
// zero ("0.50" in F4.2, ".50" in F3.2), the sign of a negative value that
// rounds to zero (" -0.00") and the exponent forms (E+nn, +nnn) follow the
// compiler runtime.  An integer value in a real field is converted, a real in
// an I field truncated; text in a numeric field gives asterisks.
// A layout written in the code is checked while the code compiles (see
// Layout below): a malformed one fails the build.  A layout put together
// while the program runs goes through runtime_layout() and, if malformed,
// throws std::invalid_argument when it is used (a programming error).
// Records are separated by '\n'; the result has no trailing newline.
#pragma once
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korva {

// One value for a layout: integers, reals (float values keep their single
// precision rounding) and text.
struct FVal {
    enum Kind { Int, Real, Text } kind;
    long i = 0;
    double r = 0.0;
    std::string_view s;
    bool single = false;  // a float: list-directed output writes it as REAL(4)
    FVal(int v) : kind(Int), i(v) {}
    FVal(long v) : kind(Int), i(v) {}
    FVal(long long v) : kind(Int), i(static_cast<long>(v)) {}
    FVal(unsigned v) : kind(Int), i(static_cast<long>(v)) {}
    FVal(unsigned long v) : kind(Int), i(static_cast<long>(v)) {}
    FVal(float v) : kind(Real), r(v), single(true) {}
    FVal(double v) : kind(Real), r(v) {}
    FVal(const char* v) : kind(Text), s(v) {}
    FVal(std::string_view v) : kind(Text), s(v) {}
    FVal(const std::string& v) : kind(Text), s(v) {}
};

// ===================================================================
// The layout grammar
// ===================================================================
//
// One parser serves both the compile-time check of the layouts written in
// the code and format() itself, so the two cannot accept different layouts.
namespace fmt_detail {

// One item of a parsed layout.
struct Item {
    enum Type { Data, Text, Skip, TabTo, TabLeft, TabRight, Slash, Colon, Scale, Group };
    Type type = Text;
    int repeat = 1;
    char desc = 0;  // I F E D G A L, and 'S' for ES
    int w = -1, d = -1, m = -1, e = -1;
    int n = 0;  // X/T counts, scale factor
    std::string text;
    std::vector<Item> items;  // group contents
};

struct ParsedLayout {
    std::vector<Item> items;
    std::size_t reversion = 0;  // index of the last top-level group
    bool has_data = false;
    bool reversion_has_data = false;  // a pass from `reversion` takes a value
};

// Usable in constant expressions: a malformed layout reaches malformed(),
// which is not constexpr, so a compile-time check of it does not compile
// (the diagnostic shows the layout and the reason); at run time it throws
// std::invalid_argument.
class Parser {
public:
    constexpr explicit Parser(std::string_view s) : s_(s) {}

    constexpr ParsedLayout parse() {
        ParsedLayout out;
        skip();
        bool outer = peek() == '(';
        if (outer) ++p_;
        out.items = list(outer ? ')' : '\0');
        if (outer) {
            if (peek() != ')') malformed("missing ')'");
            ++p_;
        }
        skip();
        if (p_ != s_.size()) malformed("text after the closing ')'");
        out.reversion = 0;
        for (std::size_t i = 0; i < out.items.size(); ++i)
            if (out.items[i].type == Item::Group) out.reversion = i;
        out.has_data = has_data(out.items);
        out.reversion_has_data = has_data(std::vector<Item>(
            out.items.begin() + static_cast<long>(out.reversion), out.items.end()));
        return out;
    }

private:
    static constexpr bool has_data(const std::vector<Item>& items) {
        for (const Item& it : items) {
            if (it.type == Item::Data) return true;
            if (it.type == Item::Group && has_data(it.items)) return true;
        }
        return false;
    }

    [[noreturn]] void malformed(const char* why) const;  // throws std::invalid_argument

    constexpr void skip() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
    }
    constexpr char peek() {
        skip();
        return p_ < s_.size() ? s_[p_] : '\0';
    }
    static constexpr char up(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
    static constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
    constexpr bool digit() { return is_digit(peek()); }
    constexpr int number() {
        if (!digit()) malformed("number expected");
        long v = 0;
        while (p_ < s_.size() && is_digit(s_[p_])) {
            v = v * 10 + (s_[p_] - '0');
            if (v > 100000) malformed("number too large");
            ++p_;
            skip();
        }
        return static_cast<int>(v);
    }

    constexpr std::vector<Item> list(char close) {
        std::vector<Item> items;
        for (;;) {
            char c = peek();
            if (c == close || c == '\0') {
                if (c != close) malformed("unbalanced parentheses");
                return items;
            }
            if (c == ',') {
                ++p_;
                continue;
            }
            item(items);
        }
    }

    constexpr std::string quoted() {
        char q = s_[p_++];
        std::string t;
        for (;;) {
            if (p_ >= s_.size()) malformed("unterminated text");
            char c = s_[p_++];
            if (c == q) {
                if (p_ < s_.size() && s_[p_] == q) {
                    t += q;
                    ++p_;
                    continue;
                }
                return t;
            }
            t += c;
        }
    }

    constexpr void item(std::vector<Item>& items) {
        Item it;
        char c = peek();
        if (c == '\'' || c == '"') {
            it.type = Item::Text;
            it.text = quoted();
            items.push_back(std::move(it));
            return;
        }
        if (c == ':') {
            ++p_;
            it.type = Item::Colon;
            items.push_back(std::move(it));
            return;
        }
        bool neg = false, sign = false;
        if (c == '-' || c == '+') {
            neg = c == '-';
            sign = true;
            ++p_;
        }
        bool has_count = digit();
        int count = has_count ? number() : 1;
        c = up(peek());
        if (c == 'P') {
            ++p_;
            it.type = Item::Scale;
            it.n = neg ? -count : count;
            items.push_back(std::move(it));
            return;
        }
        if (sign) malformed("sign without P");
        if (has_count && count == 0) malformed("zero repeat count");
        it.repeat = count;
        if (c == '(') {
            ++p_;
            it.type = Item::Group;
            it.items = list(')');
            ++p_;
            items.push_back(std::move(it));
            return;
        }
        if (c == '/') {  // "/" and "n/" alike: no count leaves the repeat at 1
            ++p_;
            it.type = Item::Slash;
            items.push_back(std::move(it));
            return;
        }
        if (c == 'X') {
            ++p_;
            it.type = Item::Skip;
            it.n = count;
            it.repeat = 1;
            items.push_back(std::move(it));
            return;
        }
        if (c == 'H' && has_count) {  // nHtext
            ++p_;
            if (p_ + count > s_.size()) malformed("short H text");
            it.type = Item::Text;
            it.text = std::string(s_.substr(p_, count));
            it.repeat = 1;
            p_ += count;
            items.push_back(std::move(it));
            return;
        }
        if (c == 'T') {
            ++p_;
            char t = up(peek());
            if (t == 'L' || t == 'R') {
                ++p_;
                it.type = t == 'L' ? Item::TabLeft : Item::TabRight;
            } else {
                it.type = Item::TabTo;
            }
            it.n = number();
            items.push_back(std::move(it));
            return;
        }
        it.type = Item::Data;
        switch (c) {
        case 'I': case 'F': case 'D': case 'G': case 'A': case 'L': case 'E':
            it.desc = c;
            ++p_;
            break;
        default:
            malformed("unknown edit descriptor");
        }
        if (c == 'E' && up(peek()) == 'S') {
            it.desc = 'S';
            ++p_;
        }
        if (digit()) it.w = number();
        if (peek() == '.') {
            ++p_;
            int v = number();
            if (it.desc == 'I') it.m = v;
            else it.d = v;
        }
        if ((it.desc == 'E' || it.desc == 'S' || it.desc == 'G') && up(peek()) == 'E') {
            ++p_;
            it.e = number();
        }
        switch (it.desc) {
        case 'I':
        case 'L':
            if (it.w < 0) malformed("width missing");
            break;
        case 'F': case 'E': case 'D': case 'G': case 'S':
            if (it.w < 0 || it.d < 0) malformed("w.d missing");
            break;
        default:
            break;
        }
        items.push_back(std::move(it));
    }

    std::string_view s_;
    std::size_t p_ = 0;
};

}  // namespace fmt_detail

// A FORMAT layout.  A string literal (or a constexpr string) converts to a
// Layout implicitly, and the conversion checks the layout while the code
// compiles: a malformed literal layout fails the build.  A layout that only
// exists while the program runs (put together from parts, or chosen from a
// table by a run-time value) must be named as such: runtime_layout(text).
class Layout {
public:
    consteval Layout(const char* text) : text_(text) { fmt_detail::Parser(text_).parse(); }
    consteval Layout(std::string_view text) : text_(text) { fmt_detail::Parser(text_).parse(); }
    constexpr std::string_view text() const { return text_; }

private:
    struct RunTime {};
    constexpr Layout(std::string_view text, RunTime) : text_(text) {}
    friend constexpr Layout runtime_layout(std::string_view text);
    std::string_view text_;
};

// A layout checked only when it is used: a malformed one throws
// std::invalid_argument then.  The text must outlive the Layout.
constexpr Layout runtime_layout(std::string_view text) { return Layout(text, Layout::RunTime{}); }

std::string format(Layout layout, std::initializer_list<FVal> values = {});

// The safety net for non-finite numbers.  The functions here write NaN and
// infinities as the compiler runtime does ("NaN", "Infinity", "-Inf", ...),
// and note each such field.  The writers (OutFile, and print(), print_listed()
// and print_line() below) never pass such a number on: a text that holds one
// stops the run (korva::Stop) naming the file and the quantity, so no path
// can write NaN or Infinity into a file or the report silently.
//
// While a Quantity lives, the numbers formatted on its thread belong to the
// quantity it names ("the k-weighted signal of peak 3"); the stop then names
// it beside the field and layout.
class Quantity {
public:
    explicit Quantity(std::string name);
    ~Quantity();
    Quantity(const Quantity&) = delete;
    Quantity& operator=(const Quantity&) = delete;
    const std::string& name() const { return name_; }

private:
    std::string name_;
    const Quantity* saved_;
};

// What a writer about to write `text` must refuse: a description of the
// non-finite number the text holds (the field, layout and quantity of the
// last one formatted) or an empty string.  Cheap while no non-finite number
// was ever formatted.
std::string nonfinite_in(std::string_view text);

// Single edit descriptors, for code that builds lines piece by piece.
std::string fmt_i(long v, int w);
std::string fmt_f(double v, int w, int d);
std::string fmt_e(double v, int w, int d);   // 0.12345E+01 form
std::string fmt_a(std::string_view s, int w);  // Aw: cut or right-justify
std::string fmt_g(double v, int w, int d);   // Gw.d
std::string fmt_es(double v, int w, int d);  // ESw.d

// List-directed output: one leading blank, then the items.  Integers take
// 11 columns right-justified; reals are written like the compiler's runtime
// does for REAL(4) (float) and REAL(8) (double); text items are copied
// unchanged (one blank before them when a number precedes).
// Every number is one blank plus its field: 11 columns for integers, 16 for
// a float (9 significant digits: "  1.00000000    ", "  1.00000005E-03")
// and 25 for a double (17 digits, exponent E+nnn).  No items: an empty line.
std::string listed(std::initializer_list<FVal> values);
// Float and double list-directed real fields (as listed() writes them).
std::string listed_real(float v);
std::string listed_real(double v);

// Writes format()/listed() text plus a newline on standard output.
void print(Layout layout, std::initializer_list<FVal> values = {});
void print_listed(std::initializer_list<FVal> values);
void print_line(std::string_view text);  // text as is, plus newline

// While it lives, print(), print_listed() and print_line() of the thread
// that made it append their lines to `into` instead of standard output
// (work done on several threads prints its lines in a fixed order).
class LineCapture {
public:
    explicit LineCapture(std::string& into);
    ~LineCapture();
    LineCapture(const LineCapture&) = delete;
    LineCapture& operator=(const LineCapture&) = delete;
private:
    std::string* saved_;
};

}  // namespace korva
