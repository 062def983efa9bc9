// Chemical formula and compound densities.
#include <cmath>
#include <cstring>

#include "sample/bertz/bertz.h"
#include "common/fmt.h"
#include "sample/bertz/tables.h"

namespace korva::bertz {

int syat(const std::string& sym2) {
    int z = 0;
    for (int i = 1; i <= 100; ++i)
        if (sym2.size() == 2 && sym2[0] == nameat[i - 1][0] && sym2[1] == nameat[i - 1][1]) z = i;
    return z;
}

namespace {

// An integer field of `w` characters at `pos` (blanks ignored, a field of
// blanks reads 0); nothing when the characters do not form an unsigned
// integer or the field runs past the text.
bool int_field(const std::string& text, std::size_t pos, std::size_t w, int& v) {
    if (pos + w > text.size()) return false;
    long x = 0;
    for (std::size_t i = pos; i < pos + w; ++i) {
        const char ch = text[i];
        if (ch == ' ') continue;
        if (ch < '0' || ch > '9') return false;
        x = x * 10 + (ch - '0');
    }
    v = static_cast<int>(x);
    return true;
}

}  // namespace

void idcomp(const std::string& text40, Formula& f) {
    f = Formula{};
    const std::string text = text40.size() >= 40 ? text40.substr(0, 40) : text40 + std::string(40 - text40.size(), ' ');
    const std::size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos) error_stop(" !!! ERROR: blank formula");
    const std::size_t e = std::min(text.find(' ', b), text.size());  // one past the word
    // The count fields after the last symbol are looked for in the columns
    // after the word; they must lie within the card.
    if (e > 37) error_stop(" !!! ERROR: the formula must end before column 38 of its card");
    float total = 0;
    float contrib[NEL_] = {};
    std::size_t pos = b;
    while (pos < e) {
        int z = syat(text.substr(pos, 2));
        std::string sym;
        if (z != 0) {
            sym = text.substr(pos, 2);
            pos += 2;
        } else {
            sym = std::string(" ") + text[pos];
            z = syat(sym);
            if (z == 0) error_stop(" symbol not recognized");
            pos += 1;
        }
        int count = 1;
        for (std::size_t w : {3u, 2u, 1u})
            if (int_field(text, pos, w, count)) {
                pos += w;
                break;
            } else {
                count = 1;
            }
        if (count == 0) count = 1;
        if (f.n == NEL_)
            error_stop(" !!! ERROR: more than " + std::to_string(NEL_) + " element entries in the formula (NEL_)");
        const int i = f.n++;
        f.sym[i] = sym;
        f.z[i] = z;
        f.count[i] = count;
        f.mass[i] = amass(z);
        contrib[i] = f.mass[i] * static_cast<float>(count);
        total += contrib[i];
    }
    for (int i = 0; i < f.n; ++i) f.frac[i] = contrib[i] / total;
    // Exchange sort by decreasing Z; equal Z keep formula order.
    for (int i = 0; i < f.n; ++i) f.order[i] = i;
    for (int pass = 0; pass < f.n - 1; ++pass)
        for (int i = 0; i + 1 < f.n; ++i)
            if (f.z[f.order[i]] < f.z[f.order[i + 1]]) std::swap(f.order[i], f.order[i + 1]);
}

float denstab(const Formula& f) {
    for (int k = 0; k < NDENS_; ++k) {
        Formula t;
        idcomp(density_table[k].formula, t);
        if (t.n != f.n) continue;
        bool same = true;
        for (int i = 0; i < f.n && same; ++i)
            same = t.z[t.order[i]] == f.z[f.order[i]] && t.count[t.order[i]] == f.count[f.order[i]];
        if (same) return density_table[k].density;
    }
    return 0;
}

}  // namespace korva::bertz
