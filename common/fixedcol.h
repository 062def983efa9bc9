// Fixed-column input: one Iw or Fw.d field of a record, read as a formatted
// Fortran READ takes it (beside the list-directed reader of listread.h).
#pragma once

#include <cstddef>
#include <string_view>

namespace korva {

// Columns first .. first+width-1 (1-based) of a record; the part of the field
// that lies past the end of the record is absent, which reads as blank.
std::string_view fixed_field(std::string_view rec, size_t first, size_t width);

// How blanks inside a field are taken.
enum class FieldBlanks {
    // Blanks and tabs anywhere in the field are dropped: " 1 2" reads as 12.
    Ignored,
    // Leading and trailing blanks go; a blank or tab left inside the field
    // makes it unreadable, so a damaged record is never read as a number.
    Trimmed,
};

// Iw: an all-blank field is 0.  False when the field is not an integer of the
// 32-bit range (-2147483647 .. 2147483647) every integer read here goes into.
bool read_i_field(std::string_view field, FieldBlanks blanks, long& v);

// Fw.d: [sign] mantissa [exponent], the exponent letter E, D or Q (either
// case) or none before a signed exponent ("1.0+3").  A mantissa written
// without a point has d implied decimals ("123" in F10.5 is 0.00123); d = 0
// reads it as written.  An all-blank field is 0.  The value is the nearest
// double (float) to the decimal number; beyond the type's range it is +-inf,
// which the caller refuses with the range check of the variable it fills.
// False when the field is not a number (including "nan" and "inf").
bool read_f_field(std::string_view field, FieldBlanks blanks, int d, double& v);
bool read_f_field(std::string_view field, FieldBlanks blanks, int d, float& v);

}  // namespace korva
