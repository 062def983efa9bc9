// Constraint formulas of tamrel_vk: constrained variables defined by one-line
// arithmetic expressions over the minimiser's parameters.
//
// A formula card holds the formula between its first "&" and the next "&"
// (or the end of the card); blanks are dropped.  The text is an alternation
// of operands and operators ^ * / + - with an optional leading sign, no
// parentheses.  Operands are "#k" (parameter k of the minimiser's vector) or
// a decimal constant read the way a list-directed read takes it.  The value
// is reduced in three left-to-right passes (all ^, then all *, then all /)
// and a final left-to-right sum, so 2^3^2 is 64 and a/b*c is a/(b*c).
//
// Every text is checked when its card is read (operands, parameter numbers
// 1..100, non-empty); evaluating a checked text cannot fail.
#pragma once
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/deck.h"

namespace korva::tamrel_vk {

inline constexpr int NFRM_ = 40;     // formula slots
inline constexpr int FRM_CARD = 80;  // characters of a constraint card
inline constexpr int NXVAL = 100;    // entries of the minimiser's vector

// The stored formulas (blocks formule and formule_l).
struct Formule {
    std::array<std::string, NFRM_> text;  // characters of formula j from position 1 on
    std::array<int, NFRM_> len{};         // their counts
    int n = 0;                            // formulas in use
};

// An operand or a formula that cannot be read.
struct FormulaError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool is_op(char c);
bool is_bra(char c);

// Keeps the non-blank characters between the first "&" of an 80-character
// card and the next "&" in text; returns their count.
int str_to_ch(std::string_view card, std::string& text);

// Operand readers.  pos is 0-based: in, the first character of the operand;
// out, the position of the operator that ends it (or len).  The character at
// pos is taken whatever it is; the operand runs to the next operator.
int get_int(std::string_view text, int& pos, int len);
double get_flo(std::string_view text, int& pos, int len);

// Value of a formula on the minimiser's vector xval (xval[k-1] is #k).
// A divisor of magnitude below 1e-29 prints " divide by 0?" and the division
// is carried out.  Throws FormulaError for an unreadable operand.
double formula(std::string_view text, int len, const double* xval);

// Checks a formula without evaluating it: every operand readable and every
// parameter number within 1..100.  Throws FormulaError naming the fault.
void check_formula(std::string_view text, int len);

// Reads n constraint cards (prompts and echoes on standard output) into f.
// A count outside 1..40, an empty formula, a text the evaluator cannot read
// and a parameter number outside 1..100 end the run with a message.
void read_frm(const korva::Deck& deck, int n, Formule& f);

}  // namespace korva::tamrel_vk
