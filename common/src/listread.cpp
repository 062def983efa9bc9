// List-directed (free-format) reading of values, record by record.
#include "common/listread.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>

namespace korva {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool ends_token(char c) { return is_blank(c) || c == ',' || c == '/'; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// Checks the Fortran real syntax and rewrites it for from_chars:
//   [sign] (digits [. [digits]] | . digits) [(e|d|q)[sign]digits | sign digits]
// The sign is returned apart because from_chars takes no '+'.
bool normalise_real(std::string_view tok, std::string& out, bool& negative,
                    bool& special) {
    out.clear();
    negative = false;
    special = false;
    size_t i = 0;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) {
        negative = tok[i] == '-';
        ++i;
    }
    std::string_view body = tok.substr(i);
    if (iequals(body, "inf") || iequals(body, "infinity")) {
        out = "inf";
        special = true;
        return true;
    }
    if (iequals(body, "nan")) {
        out = "nan";
        special = true;
        return true;
    }
    size_t mant_digits = 0;
    while (i < tok.size() && std::isdigit(static_cast<unsigned char>(tok[i]))) {
        out += tok[i++];
        ++mant_digits;
    }
    if (i < tok.size() && tok[i] == '.') {
        out += tok[i++];
        while (i < tok.size() && std::isdigit(static_cast<unsigned char>(tok[i]))) {
            out += tok[i++];
            ++mant_digits;
        }
    }
    if (mant_digits == 0) return false;
    if (i == tok.size()) return true;
    char c = tok[i];
    if (c == 'e' || c == 'E' || c == 'd' || c == 'D' || c == 'q' || c == 'Q') {
        ++i;
        out += 'e';
        if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) out += tok[i++];
    } else if (c == '+' || c == '-') {
        // "1.0+3": exponent without its letter.
        out += 'e';
        out += tok[i++];
    } else {
        return false;
    }
    size_t exp_digits = 0;
    while (i < tok.size() && std::isdigit(static_cast<unsigned char>(tok[i]))) {
        out += tok[i++];
        ++exp_digits;
    }
    return exp_digits > 0 && i == tok.size();
}

// A number read from a deck or a data file must be finite and fit the
// variable it goes into: "nan", "inf" and values beyond the type's range are
// refused like any other bad token, so the caller's read-error message names
// them.  Underflow still gives zero, as IEEE rounding does.
template <class T>
bool parse_real(std::string_view tok, T& v) {
    std::string s;
    bool negative = false, special = false;
    if (!normalise_real(tok, s, negative, special)) return false;
    if (special) return false;
    T r{};
    auto res = std::from_chars(s.data(), s.data() + s.size(), r);
    if (res.ptr != s.data() + s.size()) return false;
    if (res.ec == std::errc::result_out_of_range) {
        const size_t e = s.find('e');
        const bool big = e != std::string::npos && s[e + 1] != '-';
        if (big) return false;
        r = T(0);
    } else if (res.ec != std::errc()) {
        return false;
    }
    if (!std::isfinite(r)) return false;
    v = negative ? -r : r;
    return true;
}

}  // namespace

bool parse_double(std::string_view tok, double& v) { return parse_real(tok, v); }

bool nonfinite_number(std::string_view tok, bool single) {
    std::string s;
    bool negative = false, special = false;
    if (!normalise_real(tok, s, negative, special)) return false;
    if (special) return true;
    double d;
    if (!parse_real(tok, d)) return true;  // a well-formed literal that overflows
    float f;
    return single && !parse_real(tok, f);
}
bool parse_float(std::string_view tok, float& v) { return parse_real(tok, v); }

bool parse_int(std::string_view tok, long& v) {
    size_t i = 0;
    bool negative = false;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) {
        negative = tok[i] == '-';
        ++i;
    }
    if (i == tok.size()) return false;
    unsigned long long acc = 0;
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(LONG_MAX) + 1ULL
                 : static_cast<unsigned long long>(LONG_MAX);
    for (; i < tok.size(); ++i) {
        char c = tok[i];
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        // Compared with what is left under the limit: the product itself
        // would wrap past 2^64 on a twentieth digit and pass.
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (acc > (limit - digit) / 10) return false;
        acc = acc * 10 + digit;
    }
    if (negative)
        v = acc == limit ? LONG_MIN : -static_cast<long>(acc);
    else
        v = static_cast<long>(acc);
    return true;
}

ListRead::ListRead(CardReader& src) : src_(src) {}

ListRead::~ListRead() { finish(); }

void ListRead::finish() {
    done_ = true;
    have_line_ = false;
    line_.clear();
    pos_ = 0;
    repeat_left_ = 0;
}

// Delivers the next value of the statement.  False when there is none:
// either input ended (status End) or a '/' closed the statement.
bool ListRead::next_value(std::string& tok, bool& null, bool& quoted) {
    tok.clear();
    null = false;
    quoted = false;
    if (repeat_left_ > 0) {
        --repeat_left_;
        tok = repeat_tok_;
        null = repeat_null_;
        quoted = repeat_quoted_;
        return true;
    }
    if (slash_ || done_) return false;
    for (;;) {
        if (!have_line_) {
            if (!src_.next(line_)) {
                status_ = ReadStatus::End;
                return false;
            }
            have_line_ = true;
            pos_ = 0;
        }
        while (pos_ < line_.size() && is_blank(line_[pos_])) ++pos_;
        if (pos_ >= line_.size()) {  // end of record: acts as a blank
            have_line_ = false;
            continue;
        }
        char c = line_[pos_];
        if (c == ',') {
            ++pos_;
            if (after_value_) {  // the separator after a value
                after_value_ = false;
                continue;
            }
            null = true;  // ",," or a leading comma: a null value
            return true;
        }
        if (c == '/') {
            slash_ = true;
            return false;
        }
        break;
    }

    // Repeat count "r*".
    int count = 1;
    {
        size_t p = pos_;
        while (p < line_.size() && std::isdigit(static_cast<unsigned char>(line_[p]))) ++p;
        if (p > pos_ && p < line_.size() && line_[p] == '*') {
            long r = 0;
            if (!parse_int(std::string_view(line_).substr(pos_, p - pos_), r) || r <= 0 ||
                r > INT_MAX) {
                status_ = ReadStatus::Error;
                bad_ = line_.substr(pos_, p + 1 - pos_);
                return false;
            }
            count = static_cast<int>(r);
            pos_ = p + 1;
            if (pos_ >= line_.size() || ends_token(line_[pos_])) {
                // "r*": r null values.
                after_value_ = true;
                null = true;
                repeat_tok_.clear();
                repeat_null_ = true;
                repeat_quoted_ = false;
                repeat_left_ = count - 1;
                return true;
            }
        }
    }

    char c = line_[pos_];
    if (c == '\'' || c == '"') {
        quoted = true;
        const char q = c;
        ++pos_;
        for (;;) {
            if (pos_ >= line_.size()) {
                // A quoted string goes on in the next record.
                if (!src_.next(line_)) {
                    status_ = ReadStatus::End;
                    have_line_ = false;
                    return false;
                }
                pos_ = 0;
                continue;
            }
            char d = line_[pos_++];
            if (d == q) {
                if (pos_ < line_.size() && line_[pos_] == q) {
                    tok += q;
                    ++pos_;
                    continue;
                }
                break;
            }
            tok += d;
        }
    } else {
        size_t start = pos_;
        while (pos_ < line_.size() && !ends_token(line_[pos_])) ++pos_;
        tok.assign(line_, start, pos_ - start);
    }
    after_value_ = true;
    if (count > 1) {
        repeat_tok_ = tok;
        repeat_null_ = false;
        repeat_quoted_ = quoted;
        repeat_left_ = count - 1;
    }
    return true;
}

// Every item takes the next value; a null value leaves the item as it is.
#define KORVA_LIST_ITEM(CONVERT)                                 \
    if (status_ != ReadStatus::Ok) return *this;                 \
    std::string tok;                                             \
    bool null = false, quoted = false;                           \
    if (!next_value(tok, null, quoted) || null) return *this;    \
    if (!(CONVERT)) {                                            \
        status_ = ReadStatus::Error;                             \
        bad_ = quoted ? "'" + tok + "'" : tok;                   \
    }                                                            \
    return *this;

ListRead& ListRead::operator>>(int& v) {
    long l = 0;
    KORVA_LIST_ITEM(!quoted && parse_int(tok, l) && l >= INT_MIN && l <= INT_MAX &&
                    ((v = static_cast<int>(l)), true))
}

ListRead& ListRead::operator>>(long& v) {
    KORVA_LIST_ITEM(!quoted && parse_int(tok, v))
}

ListRead& ListRead::operator>>(float& v) {
    KORVA_LIST_ITEM(!quoted && parse_float(tok, v))
}

ListRead& ListRead::operator>>(double& v) {
    KORVA_LIST_ITEM(!quoted && parse_double(tok, v))
}

ListRead& ListRead::operator>>(std::string& v) {
    KORVA_LIST_ITEM(((void)quoted, v = tok, true))
}

ListRead& ListRead::operator>>(char& v) {
    KORVA_LIST_ITEM(((void)quoted, v = tok.empty() ? ' ' : tok[0], true))
}

#undef KORVA_LIST_ITEM

bool read_text_card(CardReader& src, std::string& out, size_t width) {
    std::string line;
    if (!src.next(line)) {
        out.assign(width, ' ');
        return false;
    }
    if (line.size() > width) line.resize(width);
    line.append(width - line.size(), ' ');
    out = std::move(line);
    return true;
}

std::string rtrim(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
    return std::string(s.substr(0, n));
}

}  // namespace korva
