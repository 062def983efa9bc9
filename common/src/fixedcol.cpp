// Fixed-column Iw / Fw.d field reading: blank handling, the Fortran real
// syntax with implied decimals, and the conversion to the value.
#include "common/fixedcol.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

#include "common/listread.h"

namespace korva {

namespace {

// The field as the number reader sees it; false for an all-blank field.
bool field_text(std::string_view field, FieldBlanks blanks, std::string& t) {
    t.clear();
    if (blanks == FieldBlanks::Ignored) {
        for (char ch : field)
            if (ch != ' ' && ch != '\t') t += ch;
    } else {
        const size_t b = field.find_first_not_of(' ');
        if (b != std::string_view::npos) {
            const size_t e = field.find_last_not_of(' ');
            t.assign(field.substr(b, e - b + 1));
        }
    }
    return !t.empty();
}

// Checks the real syntax of t and rewrites it as "mantissa e exponent" with
// the implied decimals moved into the exponent.  The exponent is limited to
// +-100000 (a value beyond any type's range either way), so the shift by d
// cannot overflow.
bool real_text(const std::string& t, int d, std::string& num) {
    size_t i = 0;
    std::string mant, expo;
    if (t[i] == '+' || t[i] == '-') mant += t[i++];
    bool digits = false, point = false;
    while (i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.')) {
        if (t[i] == '.') {
            if (point) return false;
            point = true;
        } else {
            digits = true;
        }
        mant += t[i++];
    }
    if (!digits) return false;
    if (i < t.size()) {
        const char e = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i])));
        if (e == 'E' || e == 'D' || e == 'Q') ++i;
        else if (t[i] != '+' && t[i] != '-') return false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) expo += t[i++];
        const size_t n0 = expo.size();
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) expo += t[i++];
        if (expo.size() == n0 || i != t.size()) return false;
    }
    long e10 = 0;
    if (!expo.empty()) e10 = std::strtol(expo.c_str(), nullptr, 10);
    e10 = std::clamp(e10, -100000L, 100000L);
    if (!point) e10 -= d;
    num = mant + "e" + std::to_string(e10);
    return true;
}

// A real field as "mantissa e exponent", empty for an all-blank field;
// false when the field is not a number.
bool number_text(std::string_view field, FieldBlanks blanks, int d, std::string& num) {
    std::string t;
    num.clear();
    if (!field_text(field, blanks, t)) return true;
    return real_text(t, d, num);
}

}  // namespace

std::string_view fixed_field(std::string_view rec, size_t first, size_t width) {
    if (first < 1 || first - 1 >= rec.size()) return {};
    return rec.substr(first - 1, width);
}

bool read_i_field(std::string_view field, FieldBlanks blanks, long& v) {
    std::string t;
    if (!field_text(field, blanks, t)) {
        v = 0;
        return true;
    }
    long r = 0;
    if (!parse_int(t, r) || r < -2147483647L || r > 2147483647L) return false;
    v = r;
    return true;
}

namespace {

template <class T>
bool read_real(std::string_view field, FieldBlanks blanks, int d, T& v) {
    std::string num;
    if (!number_text(field, blanks, d, num)) return false;
    if (num.empty()) {
        v = T(0);
        return true;
    }
    if constexpr (std::is_same_v<T, double>) {
        // strtod rounds to nearest and gives +-inf past the range, 0 below it.
        char* end = nullptr;
        v = std::strtod(num.c_str(), &end);
        return end && *end == '\0';
    } else {
        // Straight to the nearest float: through a double first could round
        // twice.
        if (parse_float(num, v)) return true;
        // The syntax is sound, so the only number parse_float refuses is one
        // beyond the float range.
        v = num[0] == '-' ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
        return true;
    }
}

}  // namespace

bool read_f_field(std::string_view field, FieldBlanks blanks, int d, double& v) {
    return read_real(field, blanks, d, v);
}

bool read_f_field(std::string_view field, FieldBlanks blanks, int d, float& v) {
    return read_real(field, blanks, d, v);
}

}  // namespace korva
