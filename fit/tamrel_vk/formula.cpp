// Constraint formulas: card reading, operand readers and the evaluator.
#include "fit/tamrel_vk/formula.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/fmt.h"
#include "common/frame.h"
#include "fit/fitmodel/io.h"

namespace korva::tamrel_vk {

using fit::say;

bool is_op(char c) { return c == '^' || c == '*' || c == '/' || c == '+' || c == '-'; }
bool is_bra(char c) { return c == '(' || c == ')'; }

// Takes the text between the first & within the first FRM_CARD characters and the next & or the
// card's end, dropping blanks and tabs. A card without & gives empty text and 0. Example: "&#1 *
// 2.5&" gives "#1*2.5", length 6.
int str_to_ch(std::string_view card, std::string& text) {
    text.clear();
    const std::string_view c = card.substr(0, std::min<size_t>(card.size(), FRM_CARD));
    const size_t a = c.find('&');
    if (a == std::string_view::npos) return 0;
    for (size_t i = a + 1; i < c.size() && c[i] != '&'; ++i)
        if (c[i] != ' ' && c[i] != '\t') text += c[i];
    return static_cast<int>(text.size());
}

namespace {

// The characters of one operand: from pos to the next operator.
std::string_view operand(std::string_view text, int& pos, int len) {
    // Because the first character is taken whatever it is, a sign right after an operator stays
    // with the operand: in "2*-3" the operand after * is "-3". pos is left on the operator that
    // ends the operand, or at len.
    const int start = pos;
    if (pos >= len) return {};
    ++pos;  // the first character, whatever it is
    while (pos < len && !is_op(text[pos])) ++pos;
    return text.substr(start, pos - start);
}

// A value ends at a comma, as in a list-directed read.
std::string_view value_field(std::string_view s) {
    const size_t c = s.find(',');
    return c == std::string_view::npos ? s : s.substr(0, c);
}

[[noreturn]] void not_a_number(std::string_view s, const char* kind) {
    if (s.empty()) throw FormulaError(std::string("missing ") + kind + " operand");
    throw FormulaError("'" + std::string(s) + "' is not " + kind);
}

// Only a is lowered, so b must be given in lower case.
bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

}  // namespace

int get_int(std::string_view text, int& pos, int len) {
    const std::string_view raw = operand(text, pos, len);
    // Anything after a comma is consumed with the operand but ignored: in "#3,5+1" the parameter
    // is 3 and reading goes on at +.
    const std::string_view s = value_field(raw);
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i == s.size()) not_a_number(raw, "an integer");
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) not_a_number(raw, "an integer");
        v = v * 10 + (s[i] - '0');
        // Stopping at INT_MAX + 1 keeps v from overflowing yet still admits the magnitude of
        // INT_MIN, which only the check after the sign lets through.
        if (v > static_cast<long long>(INT_MAX) + 1) not_a_number(raw, "an integer");
    }
    if (neg) v = -v;
    if (v > INT_MAX || v < INT_MIN) not_a_number(raw, "an integer");
    return static_cast<int>(v);
}

double get_flo(std::string_view text, int& pos, int len) {
    const std::string_view raw = operand(text, pos, len);
    const std::string_view s = value_field(raw);
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    const std::string_view body = s.substr(i);
    // Infinity and nan are accepted by name in any letter case, before the digit rules apply.
    if (iequal(body, "inf") || iequal(body, "infinity")) return neg ? -HUGE_VAL : HUGE_VAL;
    if (iequal(body, "nan")) return std::nan("");
    // digits [. digits] [letter digits], at least one mantissa digit
    std::string c;
    int mant = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) c += s[i++], ++mant;
    if (i < s.size() && s[i] == '.') {
        c += s[i++];
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) c += s[i++], ++mant;
    }
    if (mant == 0) not_a_number(raw, "a number");
    // The exponent letter may be e, d or q in either case and becomes e for strtod. It must be
    // followed by digits alone, with nothing after them. Example: "2.5D3" becomes "2.5e3", which
    // is 2500.
    if (i < s.size()) {
        const char L = s[i];
        if (L != 'e' && L != 'E' && L != 'd' && L != 'D' && L != 'q' && L != 'Q') not_a_number(raw, "a number");
        c += 'e';
        ++i;
        int ed = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) c += s[i++], ++ed;
        if (ed == 0 || i != s.size()) not_a_number(raw, "a number");
    }
    const double v = std::strtod(c.c_str(), nullptr);
    // A finite form too large for a double is refused here, while inf spelt out is accepted above.
    if (std::isinf(v)) throw FormulaError("'" + std::string(raw) + "' overflows a double");
    return neg ? -v : v;
}

namespace {

// The operand and operator lists of a formula; parameter operands read xval
// (checked against 1..100; with no vector they count as 0).
void parse(std::string_view text, int len, const double* xval, std::vector<double>& v, std::vector<char>& o) {
    v.clear();
    o.clear();
    if (len <= 0) throw FormulaError("empty formula");
    int pos = 0;
    bool neg = false;
    // A leading sign belongs to the first operand only, before any operator is applied: with x(2)
    // = 3, "-#2^2" gives (-3)^2 = 9.
    if (text[0] == '-') {
        neg = true;
        pos = 1;
    } else if (text[0] == '+') {
        pos = 1;
    }
    for (;;) {
        double val;
        if (pos < len && text[pos] == '#') {
            ++pos;
            const int k = get_int(text, pos, len);
            // A null xval, as check_formula passes, makes every parameter operand 0 once its
            // number is in range.
            if (k < 1 || k > NXVAL)
                throw FormulaError("parameter number " + std::to_string(k) + " outside 1..100");
            val = xval ? xval[k - 1] : 0.0;
        } else {
            val = get_flo(text, pos, len);
        }
        if (v.empty() && neg) val = -val;
        v.push_back(val);
        if (pos >= len - 1) break;  // end, or a trailing operator in the last position
        // pos is on an operator here, since operand stopped there.
        o.push_back(text[pos]);
        ++pos;
    }
}

}  // namespace

double formula(std::string_view text, int len, const double* xval) {
    std::vector<double> v;
    std::vector<char> o;
    parse(text, len, xval, v, o);
    // ^ first, then *, then /: each pass applies every occurrence from the left.
    for (char op : {'^', '*', '/'}) {
        size_t i = 0;
        // Because * runs before /, "8/2*2" gives 8/(2*2) = 2. ^ chains from the left, so "2^3^2"
        // gives 64.
        while (i < o.size()) {
            if (o[i] != op) {
                ++i;
                continue;
            }
            const double a = v[i], b = v[i + 1];
            double r;
            if (op == '^') {
                r = std::pow(a, b);
            } else if (op == '*') {
                r = a * b;
            } else {
                // A divisor below 1e-29 in size only prints a warning; the division still runs.
                if (std::fabs(b) < 1e-29) say({"divide by 0?"});
                r = a / b;
            }
            // The result replaces the left operand, and the right operand and the operator are
            // removed, so i stays to meet a following occurrence. Example: "#1+2*3" with x(1) = 1
            // goes from [1,2,3],[+,*] to [1,6],[+] and sums to 7.
            v[i] = r;
            v.erase(v.begin() + static_cast<long>(i) + 1);
            o.erase(o.begin() + static_cast<long>(i));
        }
    }
    double s = v[0];
    // Only + and - remain after the passes, and they are applied from the left.
    for (size_t i = 0; i < o.size(); ++i) s = o[i] == '+' ? s + v[i + 1] : s - v[i + 1];
    return s;
}

// The parse runs alone with no vector, so operand syntax and parameter numbers are checked but no
// arithmetic is done.
void check_formula(std::string_view text, int len) {
    std::vector<double> v;
    std::vector<char> o;
    parse(text, len, nullptr, v, o);
}

void read_frm(const korva::Deck& deck, int n, Formule& f) {
    // An n outside 1..NFRM_ stops the run before any card is read.
    if (n < 1 || n > NFRM_)
        fit::stop_listed({" !!! ERROR! number of constraints must lie between 1 and", NFRM_, ":", n});
    say({"Reading", n, "constraints"});
    say({"A constraint must start with & in first column...."});
    say({" ... and end with &"});
    for (int j = 1; j <= n; ++j) {
        const std::string card = deck.text("CONSTRAINT", FRM_CARD);
        std::string t;
        const int len = str_to_ch(card, t);
        f.text[j - 1] = t;
        f.len[j - 1] = len;
        // The echo pads the text to FRM_CARD with blanks for the A80 field, while the stored text
        // keeps its own length.
        std::string slot = t;
        slot.resize(FRM_CARD, ' ');
        korva::print("(' Using constraint n.',I4,': ',A80)", {j, slot});
        // A parse error stops the run, naming the constraint number and the FormulaError text.
        try {
            check_formula(t, len);
        } catch (const FormulaError& e) {
            fit::stop(korva::listed({" !!! ERROR! constraint n.", j, ": " + std::string(e.what())}));
        }
    }
    // The count is set only after every card has passed its check.
    f.n = n;
}

}  // namespace korva::tamrel_vk
