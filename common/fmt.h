// Fortran formatted output.
//
// format() interprets a FORMAT layout such as "(1X,F8.3,2X,3E12.4)" at run
// time against the given values, so layouts can be written exactly as they
// are documented.  Supported: Iw, Iw.m, Fw.d, Ew.d (0.12345E+01 form), Ew.dEe,
// ESw.d, Dw.d, Gw.d, Aw and A, Lw, nX, Tn, TLn, TRn, 'text' and "text", nHtext,
// '/', ':', kP scale factor, repeat counts on items and groups, and format
// reversion (a layout with fewer items than values starts a new record at its
// last top-level group).  A value too wide for its field fills the field with
// '*'.  When the values run out, output stops at the next data descriptor
// (or ':'); text before it is still written.  Rounding, the optional leading
// zero ("0.50" in F4.2, ".50" in F3.2), the sign of a negative value that
// rounds to zero (" -0.00") and the exponent forms (E+nn, +nnn) follow the
// compiler runtime.  An integer value in a real field is converted, a real in
// an I field truncated; text in a numeric field gives asterisks.  A malformed
// layout is a programming error: std::invalid_argument.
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

std::string format(std::string_view layout, std::initializer_list<FVal> values = {});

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
void print(std::string_view layout, std::initializer_list<FVal> values = {});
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
