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
// The parser only walks the text and hands what it reads to a sink: the
// check's sink keeps nothing, format()'s builds the items it runs.
namespace fmt_detail {

// One edit descriptor as read, without its text (quoted or nH) and group
// contents.
struct Field {
    enum Type { Data, Text, Skip, TabTo, TabLeft, TabRight, Slash, Colon, Scale, Group };
    Type type = Text;
    int repeat = 1;
    char desc = 0;  // I F E D G A L, and 'S' for ES
    int w = -1, d = -1, m = -1, e = -1;
    int n = 0;  // X/T counts, scale factor
};

// Not usable in constant expressions: a malformed layout written in the
// code reaches it while compiling, and the build fails there (the
// diagnostic shows the layout and the reason).  At run time it throws
// std::invalid_argument.
[[noreturn]] void malformed_layout(std::string_view layout, const char* why);

// Sink: item(Field) for every descriptor but text and groups;
// text(Field, raw, quote) with the characters between the quotes as
// written (a doubled quote still doubled; quote 0 for nH text);
// open(Field) and close() around a group's contents.
template <class Sink>
class Parser {
public:
    constexpr Parser(std::string_view s, Sink& sink) : s_(s), sink_(sink) {}

    constexpr void parse() {
        skip();
        bool outer = peek() == '(';
        if (outer) ++p_;
        list(outer ? ')' : '\0');
        if (outer) {
            if (peek() != ')') malformed_layout(s_, "missing ')'");
            ++p_;
        }
        skip();
        if (p_ != s_.size()) malformed_layout(s_, "text after the closing ')'");
    }

private:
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
        if (!digit()) malformed_layout(s_, "number expected");
        long v = 0;
        while (p_ < s_.size() && is_digit(s_[p_])) {
            v = v * 10 + (s_[p_] - '0');
            if (v > 100000) malformed_layout(s_, "number too large");
            ++p_;
            skip();
        }
        return static_cast<int>(v);
    }

    constexpr void list(char close) {
        for (;;) {
            char c = peek();
            if (c == close || c == '\0') {
                if (c != close) malformed_layout(s_, "unbalanced parentheses");
                return;
            }
            if (c == ',') {
                ++p_;
                continue;
            }
            item();
        }
    }

    // The text between the quote at p_ and its closing quote.
    constexpr std::string_view quoted() {
        const char q = s_[p_++];
        const std::size_t from = p_;
        for (;;) {
            if (p_ >= s_.size()) malformed_layout(s_, "unterminated text");
            char c = s_[p_++];
            if (c == q) {
                if (p_ < s_.size() && s_[p_] == q) {
                    ++p_;
                    continue;
                }
                return s_.substr(from, p_ - 1 - from);
            }
        }
    }

    constexpr void item() {
        Field it;
        char c = peek();
        if (c == '\'' || c == '"') {
            it.type = Field::Text;
            sink_.text(it, quoted(), c);
            return;
        }
        if (c == ':') {
            ++p_;
            it.type = Field::Colon;
            sink_.item(it);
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
            it.type = Field::Scale;
            it.n = neg ? -count : count;
            sink_.item(it);
            return;
        }
        if (sign) malformed_layout(s_, "sign without P");
        if (has_count && count == 0) malformed_layout(s_, "zero repeat count");
        it.repeat = count;
        if (c == '(') {
            ++p_;
            it.type = Field::Group;
            sink_.open(it);
            list(')');
            ++p_;
            sink_.close();
            return;
        }
        if (c == '/') {  // "/" and "n/" alike: no count leaves the repeat at 1
            ++p_;
            it.type = Field::Slash;
            sink_.item(it);
            return;
        }
        if (c == 'X') {
            ++p_;
            it.type = Field::Skip;
            it.n = count;
            it.repeat = 1;
            sink_.item(it);
            return;
        }
        if (c == 'H' && has_count) {  // nHtext
            ++p_;
            if (p_ + count > s_.size()) malformed_layout(s_, "short H text");
            it.type = Field::Text;
            it.repeat = 1;
            sink_.text(it, s_.substr(p_, count), '\0');
            p_ += count;
            return;
        }
        if (c == 'T') {
            ++p_;
            char t = up(peek());
            if (t == 'L' || t == 'R') {
                ++p_;
                it.type = t == 'L' ? Field::TabLeft : Field::TabRight;
            } else {
                it.type = Field::TabTo;
            }
            it.n = number();
            sink_.item(it);
            return;
        }
        it.type = Field::Data;
        switch (c) {
        case 'I': case 'F': case 'D': case 'G': case 'A': case 'L': case 'E':
            it.desc = c;
            ++p_;
            break;
        default:
            malformed_layout(s_, "unknown edit descriptor");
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
            if (it.w < 0) malformed_layout(s_, "width missing");
            break;
        case 'F': case 'E': case 'D': case 'G': case 'S':
            if (it.w < 0 || it.d < 0) malformed_layout(s_, "w.d missing");
            break;
        default:
            break;
        }
        sink_.item(it);
    }

    std::string_view s_;
    std::size_t p_ = 0;
    Sink& sink_;
};

// The sink of the compile-time check: the walk is the check.
struct NoSink {
    constexpr void item(const Field&) {}
    constexpr void text(const Field&, std::string_view, char) {}
    constexpr void open(const Field&) {}
    constexpr void close() {}
};

}  // namespace fmt_detail

// A FORMAT layout.  A string literal (or a constexpr string) converts to a
// Layout implicitly, and the conversion checks the layout while the code
// compiles: a malformed literal layout fails the build.  A layout that only
// exists while the program runs (put together from parts, or chosen from a
// table by a run-time value) must be named as such: runtime_layout(text).
class Layout {
public:
    consteval Layout(const char* text) : text_(text) { check(text_); }
    consteval Layout(std::string_view text) : text_(text) { check(text_); }
    constexpr std::string_view text() const { return text_; }

private:
    static constexpr void check(std::string_view text) {
        fmt_detail::NoSink none;
        fmt_detail::Parser<fmt_detail::NoSink>(text, none).parse();
    }
    struct RunTime {};
    constexpr Layout(std::string_view text, RunTime) : text_(text) {}
    friend constexpr Layout runtime_layout(std::string_view text);
    std::string_view text_;
};

// A layout checked only when it is used: a malformed one throws
// std::invalid_argument then.  The text must outlive the Layout.
constexpr Layout runtime_layout(std::string_view text) { return Layout(text, Layout::RunTime{}); }

// A literal layout kept as plain text (returned by a function, or passed
// on as a string) that reaches format() through runtime_layout(): checked
// while compiling all the same.
consteval const char* checked_layout(const char* text) { return Layout(text).text().data(); }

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
// non-finite number the text holds, or an empty string.  The description
// names that number's own field: its edit descriptor ("field E14.7"), its
// place in the layout or list-directed line and the quantity of the
// Quantity alive when it was formatted, found by the text the field was
// formatted into (the writing thread's fields first).  A field no record
// reaches any more is named by its place in `text`.  Cheap while no
// non-finite number was ever formatted.
std::string nonfinite_in(std::string_view text);

// Single edit descriptors, for code that builds lines piece by piece.
std::string fmt_i(long v, int w);
std::string fmt_f(double v, int w, int d);
std::string fmt_e(double v, int w, int d);   // 0.12345E+01 form
std::string fmt_a(std::string_view s, int w);  // Aw: cut or right-justify
std::string fmt_g(double v, int w, int d);   // Gw.d
std::string fmt_es(double v, int w, int d);  // ESw.d
// Fw.d and Iw where the value fits; a value too wide for the field is
// written whole, in as many columns as its digits need, instead of
// asterisks.  For text no reader takes by columns (reports, gnuplot
// commands and tables, TopDrawer files): no number is lost there.
std::string fmt_f_kept(double v, int w, int d);
std::string fmt_i_kept(long v, int w);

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
// The list-directed field of a REAL(4) (single) or REAL(8) holding v as it
// is: a single-precision field written from a double shows the double's own
// digits (7000.0001 stays 7000.0001, where listed_real(float) rounds first).
std::string listed_real(double v, bool single);

// Writes format()/listed() text plus a newline on standard output.
void print(Layout layout, std::initializer_list<FVal> values = {});
void print_listed(std::initializer_list<FVal> values);
void print_line(std::string_view text);  // text as is, plus newline

// The system's own lines, without the non-finite check of print_line: one
// line (a newline is added), or a block of whole lines that each end in a
// newline.  Like print_line they go to the thread's LineCapture while one
// lives, else to standard output.
void put_line_unchecked(std::string_view text);
void put_lines_unchecked(std::string_view lines);

// While it lives, print(), print_listed(), print_line() and the unchecked
// lines of the thread that made it append their lines to `into` instead of
// standard output (work done on several threads prints its lines in a
// fixed order).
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
