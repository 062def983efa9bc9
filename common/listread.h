// Fortran list-directed (free-format) input.
//
// One ListRead object stands for one READ statement: items are requested in
// order; values are separated by blanks or commas; when a record runs out the
// next line of the source is taken; '/' ends the statement early (remaining
// items keep their values); r*v repeats a value and r* repeats a null value;
// a null value (",,") leaves its item unchanged.  Character items may be
// quoted ('..' or ".." with doubled quotes) or bare (up to the next separator).
// When the statement is done, the rest of the last record is discarded
// (finish() or the destructor).
#pragma once
#include <string>
#include <string_view>
#include "common/cards.h"

namespace korva {

enum class ReadStatus { Ok, End, Error };

class ListRead {
public:
    explicit ListRead(CardReader& src);
    ~ListRead();
    ListRead(const ListRead&) = delete;
    ListRead& operator=(const ListRead&) = delete;

    // Each returns *this; after a failure further items are skipped and
    // status() tells End (input ran out before the item) or Error (a value
    // that is not a number where a number is due).
    ListRead& operator>>(int& v);
    ListRead& operator>>(long& v);
    ListRead& operator>>(float& v);    // parsed in single precision
    ListRead& operator>>(double& v);
    ListRead& operator>>(std::string& v);  // character item
    ListRead& operator>>(char& v);         // one-character item (first char)

    ReadStatus status() const { return status_; }
    bool ok() const { return status_ == ReadStatus::Ok; }
    // The offending text of an Error, for the caller's message.
    const std::string& bad_token() const { return bad_; }
    // Drops the rest of the current record.  A statement that took no item
    // reads no line (skip a card with cards().next() instead).
    void finish();

private:
    bool next_value(std::string& tok, bool& null, bool& quoted);
    CardReader& src_;
    std::string line_;
    size_t pos_ = 0;
    bool have_line_ = false;
    bool slash_ = false;
    bool done_ = false;
    int repeat_left_ = 0;
    std::string repeat_tok_;
    bool repeat_null_ = false;
    bool repeat_quoted_ = false;
    bool after_value_ = false;
    ReadStatus status_ = ReadStatus::Ok;
    std::string bad_;
};


// Fixed-width text card: reads one line and returns its first `width`
// characters blank-padded to `width` (Fortran Aw on a card).
bool read_text_card(CardReader& src, std::string& out, size_t width);

// Trailing blanks removed (file names typed on A-cards).
std::string rtrim(std::string_view s);

// Strict numeric conversion of a whole token in Fortran style (accepts
// 1.0, 1., .5, 1e3, 1.0D3, 1.0d-3, +2); false if the token is not a number.
bool parse_double(std::string_view tok, double& v);
bool parse_float(std::string_view tok, float& v);
bool parse_int(std::string_view tok, long& v);

// True when a token is written as a number but is not a finite value of its
// type: "nan", "inf", "-Infinity", or a literal beyond the double range (the
// float range when `single`).  parse_double/parse_float refuse these like
// any bad token; readers use this to say "not a finite number" instead of
// "not a number", or to tell a damaged value from text that ends the data.
bool nonfinite_number(std::string_view tok, bool single = false);

}  // namespace korva
