// Runtime FORMAT layouts: parsing a layout and writing values through its edit descriptors.
#include "common/fmt.h"

#include "common/checked.h"
#include "common/frame.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace korva {

// ===================================================================
// Single fields
// ===================================================================

namespace {

std::string stars(int w) { return std::string(w > 0 ? w : 1, '*'); }

std::string right(const std::string& s, int w) {
    if (w <= 0) return s;
    if (static_cast<int>(s.size()) > w) return stars(w);
    return std::string(w - s.size(), ' ') + s;
}

// ----------------------------------------------------- non-finite numbers

// The net keeps, for each non-finite field formatted, a note: the text the
// field went into (a whole format() result, list-directed line or single
// field), where in that text the field starts, and what the field was (its
// edit descriptor, its place in the layout, the quantity).  A writer that
// refuses a text finds the note of the field it refused by that text, its
// own thread's notes first: never the last field some thread happened to
// format.  The count only makes the check free while no such field exists.
std::atomic<long> nonfinite_count{0};

struct Note {
    std::thread::id thread;
    std::string text;   // the text the field was formatted into
    std::size_t at;     // where the field starts in it
    std::string what;   // "NaN in field E14.7, value 3 of the layout (...)"
    bool alone;         // the text is the field alone (fmt_e(), listed_real())
};

// The notes of every thread, oldest first: a few of each thread, so one
// thread that formats many such fields does not push out another's.
struct Notes {
    static constexpr std::size_t kPerThread = 16;
    static constexpr std::size_t kAll = 1024;
    std::mutex mu;
    std::deque<Note> notes;

    void add(Note n) {
        std::lock_guard<std::mutex> lk(mu);
        std::size_t mine = 0;
        for (const Note& o : notes) mine += o.thread == n.thread;
        if (mine >= kPerThread) {
            for (auto it = notes.begin(); it != notes.end(); ++it)
                if (it->thread == n.thread) {
                    notes.erase(it);
                    break;
                }
        }
        if (notes.size() >= kAll) notes.pop_front();
        notes.push_back(std::move(n));
    }
};

Notes& notes() {
    static Notes n;
    return n;
}

thread_local const Quantity* current_quantity = nullptr;

// The field being edited on this thread: its edit descriptor (the letter,
// 'S' for ES, and its numbers) or, for list-directed output, its kind; and
// the layout and the value's place in it (empty outside format()).  Plain
// values: the text of a description is only made for a non-finite field.
struct FieldContext {
    char desc = 0;
    int w = -1, d = -1, e = -1;
    const char* kind = nullptr;  // "list-directed REAL(8)"
    std::string_view layout;
    int value = 0;  // 1-based position of the value in the value list
};
thread_local FieldContext field_context;

// Sets the field context for one field; the one before comes back after.
struct FieldScope {
    explicit FieldScope(const FieldContext& now) : saved(field_context) { field_context = now; }
    ~FieldScope() { field_context = saved; }
    FieldScope(const FieldScope&) = delete;
    FieldScope& operator=(const FieldScope&) = delete;
    FieldContext saved;
};

// The descriptions of the non-finite fields of the text being put together
// on this thread, each with where its field starts in that text; they
// become notes when the text is complete (see Collect).
struct Pending {
    std::string what;
    std::size_t at = 0;
};
thread_local std::vector<Pending> pending;

// An edit descriptor as written in a layout.
std::string descriptor(char desc, int w, int d, int e = -1) {
    std::string s = desc == 'S' ? std::string("ES") : std::string(1, desc);
    if (w >= 0) s += std::to_string(w);
    if (d >= 0) s += "." + std::to_string(d);
    if (e > 0) s += "E" + std::to_string(e);
    return s;
}

void note_nonfinite(double v) {
    std::string d = std::isnan(v) ? "NaN" : (v < 0 ? "-Infinity" : "Infinity");
    const FieldContext& c = field_context;
    d += " in ";
    if (c.kind) d += std::string("a ") + c.kind + " field";
    else if (c.desc) d += "field " + descriptor(c.desc, c.w, c.d, c.e);
    else d += "a field";
    if (!c.layout.empty())
        d += ", value " + std::to_string(c.value) + " of the layout " + std::string(c.layout);
    else if (c.value > 0)
        d += ", value " + std::to_string(c.value) + " of the line";
    if (current_quantity) d += " (" + current_quantity->name() + ")";
    pending.push_back(Pending{std::move(d), 0});
    nonfinite_count.fetch_add(1, std::memory_order_relaxed);
}

// Around one public formatting call: the notes of the fields it formats
// are kept with the text it returns.
class Collect {
public:
    Collect() { pending.clear(); }
    ~Collect() { pending.clear(); }
    Collect(const Collect&) = delete;
    Collect& operator=(const Collect&) = delete;
    // The fields noted since the last call start at `at` of the text.
    void place(std::size_t at) {
        for (std::size_t k = placed_; k < pending.size(); ++k) pending[k].at = at;
        placed_ = pending.size();
    }
    const std::string& keep(const std::string& text, bool alone = false) {
        for (Pending& p : pending)
            notes().add(Note{std::this_thread::get_id(), text, p.at, std::move(p.what), alone});
        pending.clear();
        return text;
    }

private:
    std::size_t placed_ = 0;
};

// NaN and infinities, right-justified as the compiler runtime writes them.
std::string non_finite(double v, int w) {
    note_nonfinite(v);
    std::string s;
    if (std::isnan(v)) {
        s = "NaN";
    } else if (v < 0) {
        s = (w == 0 || w >= 9) ? "-Infinity" : "-Inf";
    } else {
        s = (w == 0 || w >= 8) ? "Infinity" : "Inf";
    }
    if (w > 0 && static_cast<int>(s.size()) > w) return stars(w);
    return right(s, w);
}

// Digits of |v| rounded to `sig` significant digits and the decimal
// exponent x of the leading digit (|v| ~ d.ddd * 10^x).  Ties are settled
// on the exact binary value, as the C library and the compiler runtime do.
void sig_digits(double v, int sig, std::string& digits, int& x) {
    if (sig < 1) sig = 1;
    // Room for every digit asked for: a wide field (E999.600) must not be
    // cut short, or the mantissa would be built from missing digits.
    // std::to_chars rounds like the C library (the exact binary value, ties
    // to even) without its multi-precision path: a test holds the two
    // equal.  Very long digit strings keep the C library.
    char small[128];
    std::vector<char> big;
    char* buf = small;
    if (sig <= 80) {
        *std::to_chars(small, small + sizeof small - 1, std::fabs(v),
                       std::chars_format::scientific, sig - 1).ptr = '\0';
    } else {
        big.resize(static_cast<std::size_t>(sig) + 40);
        std::snprintf(big.data(), big.size(), "%.*e", sig - 1, std::fabs(v));
        buf = big.data();
    }
    digits.clear();
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p != '.') digits += *p;
    x = (*p == 'e') ? std::atoi(p + 1) : 0;
}

// The sign, the body with an optional leading "0" and the width: the body
// keeps its zero when the width allows, drops it when only that fits, and
// the field is filled with asterisks when even that is too wide.
std::string fit(bool negative, const std::string& body, bool optional_zero, int w) {
    std::string full = (negative ? "-" : "") + body;
    if (w == 0) {  // minimal width: the zero is left out
        if (optional_zero) full = (negative ? "-" : "") + body.substr(1);
        return full;
    }
    if (static_cast<int>(full.size()) <= w) return right(full, w);
    if (optional_zero && static_cast<int>(full.size()) - 1 <= w)
        return (negative ? "-" : "") + body.substr(1);
    return stars(w);
}

std::string f_field(double v, int w, int d, int scale) {
    if (!std::isfinite(v)) return non_finite(v, w);
    if (d < 0) d = 0;
    const bool negative = std::signbit(v);
    std::string body;
    if (scale == 0 && d <= 80) {
        // |v| exactly, as the C library would round it (see sig_digits).
        char buf[400];
        const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v),
                                     std::chars_format::fixed, d);
        body.assign(buf, r.ptr);
    } else {
        long double x = std::fabs(static_cast<long double>(v));
        if (scale != 0) x *= std::pow(10.0L, scale);
        std::vector<char> buf(static_cast<size_t>(d) + 400);
        std::snprintf(buf.data(), buf.size(), "%.*Lf", d, x);
        body = buf.data();
    }
    if (d == 0) body += '.';
    bool optional_zero = body.size() > 2 && body[0] == '0' && body[1] == '.';
    return fit(negative, body, optional_zero, w);
}

enum class EKind { E, D, ES };

// Ew.d[Ee], Dw.d and ESw.d with the scale factor (E and D only).
std::string e_field(double v, int w, int d, int e, int scale, EKind kind) {
    if (!std::isfinite(v)) return non_finite(v, w);
    if (d < 0) d = 0;
    const bool negative = std::signbit(v);
    int k = kind == EKind::ES ? 1 : scale;
    int sig;
    if (kind == EKind::ES) sig = d + 1;
    else if (k <= 0) sig = d + k;
    else sig = d + 1;
    if (sig < 1 || (k > 0 && k >= d + 2)) return stars(w);

    std::string digits;
    int x = 0;
    sig_digits(v, sig, digits, x);
    int exp_out = (v == 0.0) ? 0 : (kind == EKind::ES ? x : x + 1 - k);

    std::string mant;
    bool optional_zero = false;
    if (kind != EKind::ES && k <= 0) {
        mant = "0." + std::string(-k, '0') + digits;
        optional_zero = true;
    } else {
        int before = kind == EKind::ES ? 1 : k;
        mant = digits.substr(0, before) + "." + digits.substr(before);
    }

    const char letter = kind == EKind::D ? 'D' : 'E';
    const int ax = std::abs(exp_out);
    const char esign = exp_out < 0 ? '-' : '+';
    std::string ex;
    char buf[32];
    if (e > 0) {
        if (static_cast<int>(std::to_string(ax).size()) > e) return stars(w);
        std::string num = std::to_string(ax);
        ex = std::string(1, letter) + esign + std::string(e - num.size(), '0') + num;
    } else if (ax <= 99) {
        std::snprintf(buf, sizeof buf, "%c%c%02d", letter, esign, ax);
        ex = buf;
    } else if (ax <= 999) {
        std::snprintf(buf, sizeof buf, "%c%03d", esign, ax);
        ex = buf;
    } else {
        return stars(w);
    }
    return fit(negative, mant + ex, optional_zero, w);
}

// Gw.d[Ee]: F editing in w-n columns followed by n blanks when the value,
// rounded to d significant digits, lies in [0.1, 10^d); E editing otherwise.
std::string g_field(double v, int w, int d, int e, int scale) {
    if (!std::isfinite(v)) return non_finite(v, w);
    if (d <= 0) return e_field(v, w, d, e, scale, EKind::E);
    const int n = e > 0 ? e + 2 : 4;
    int eff;
    if (v == 0.0) {
        eff = 1;
    } else {
        std::string digits;
        int x = 0;
        sig_digits(v, d, digits, x);
        eff = x + 1;
    }
    if (eff < 0 || eff > d) return e_field(v, w, d, e, scale, EKind::E);
    if (w > 0 && w - n <= 0) return stars(w);
    std::string f = f_field(v, w > 0 ? w - n : 0, d - eff, 0);
    if (w > 0 && f.find('*') != std::string::npos) return stars(w);
    return f + std::string(n, ' ');
}

std::string i_field(long v, int w, int m) {
    unsigned long a = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    std::string digits = std::to_string(a);
    if (m >= 0) {
        if (m == 0 && v == 0) digits.clear();
        else if (static_cast<int>(digits.size()) < m) digits.insert(0, m - digits.size(), '0');
    }
    std::string s = (v < 0 ? "-" : "") + digits;
    if (w == 0) return s.empty() ? std::string(" ") : s;
    return right(s, w);
}

std::string a_field(std::string_view s, int w) {
    if (w < 0) return std::string(s);
    if (static_cast<int>(s.size()) >= w) return std::string(s.substr(0, w));
    return std::string(w - s.size(), ' ') + std::string(s);
}

// List-directed real: REAL(4) in 16 columns with 9 significant digits,
// REAL(8) in 25 columns with 17, fixed form between 0.1 and 10^digits,
// otherwise one digit before the point and an exponent (E+nn for REAL(4),
// E+nnn for REAL(8)).
std::string listed_field(double v, bool single) {
    const int w = single ? 16 : 25;
    const int dig = single ? 9 : 17;
    const int eexp = single ? 2 : 3;
    if (!std::isfinite(v)) {
        FieldContext c = field_context;
        c.kind = single ? "list-directed REAL(4)" : "list-directed REAL(8)";
        FieldScope scope(c);
        return right(non_finite(v, 0), w);
    }
    int eff = 1;
    if (v != 0.0) {
        std::string digits;
        int x = 0;
        sig_digits(v, dig, digits, x);
        eff = x + 1;
    }
    if (eff >= 0 && eff <= dig) {
        const int n = eexp + 2;
        return f_field(v, w - n, dig - eff, 0) + std::string(n, ' ');
    }
    return e_field(v, w, dig - 1, eexp, 1, EKind::ES);
}

}  // namespace

namespace {

// One field on its own: a non-finite value is noted with its descriptor,
// the field being the whole text.
template <class F>
std::string single_field(char desc, int w, int d, F&& edit) {
    Collect notes;
    FieldScope scope(FieldContext{desc, w, d, -1, nullptr, {}, 0});
    std::string s = edit();
    notes.keep(s, true);
    return s;
}

}  // namespace

std::string fmt_i(long v, int w) { return i_field(v, w, -1); }
std::string fmt_f(double v, int w, int d) {
    return single_field('F', w, d, [&] { return f_field(v, w, d, 0); });
}
std::string fmt_e(double v, int w, int d) {
    return single_field('E', w, d, [&] { return e_field(v, w, d, -1, 0, EKind::E); });
}
std::string fmt_es(double v, int w, int d) {
    return single_field('S', w, d, [&] { return e_field(v, w, d, -1, 0, EKind::ES); });
}
std::string fmt_g(double v, int w, int d) {
    return single_field('G', w, d, [&] { return g_field(v, w, d, -1, 0); });
}
std::string fmt_a(std::string_view s, int w) { return a_field(s, w); }

std::string fmt_f_kept(double v, int w, int d) {
    // Not a number to keep: written whole as the layer writes it, so the
    // output check knows it and refuses the line.
    if (!std::isfinite(v)) return fmt_f(v, 0, d);
    std::string s = fmt_f(v, w, d);
    if (s.find('*') == std::string::npos) return s;
    char buf[400];  // the largest double with any decimals a layout asks for
    std::snprintf(buf, sizeof buf, "%.*f", std::clamp(d, 0, 60), v);
    return buf;
}

std::string fmt_i_kept(long v, int w) {
    std::string s = fmt_i(v, w);
    if (s.find('*') == std::string::npos) return s;
    return std::to_string(v);
}

std::string listed_real(double v, bool single) {
    Collect notes;
    std::string s = listed_field(v, single);
    notes.keep(s, true);
    return s;
}
std::string listed_real(float v) { return listed_real(static_cast<double>(v), true); }
std::string listed_real(double v) { return listed_real(v, false); }

// ===================================================================
// Layouts
// ===================================================================

namespace {

// One item of a parsed layout: the descriptor, its text (quotes undone)
// and a group's contents.
struct Item : fmt_detail::Field {
    std::string text;
    std::vector<Item> items;
};

struct ParsedLayout {
    std::vector<Item> items;
    size_t reversion = 0;  // index of the last top-level group
    bool has_data = false;
    bool reversion_has_data = false;  // a pass from `reversion` takes a value
};

bool has_data(const std::vector<Item>& items) {
    for (const Item& it : items) {
        if (it.type == Item::Data) return true;
        if (it.type == Item::Group && has_data(it.items)) return true;
    }
    return false;
}

// The parser's sink that builds the items format() runs.
class Builder {
public:
    explicit Builder(std::vector<Item>& top) : open_{&top} {}
    void item(const fmt_detail::Field& f) { here().push_back(Item{f, {}, {}}); }
    void text(const fmt_detail::Field& f, std::string_view raw, char quote) {
        std::string t;
        for (size_t k = 0; k < raw.size(); ++k) {
            t += raw[k];
            if (quote != '\0' && raw[k] == quote) ++k;  // a doubled quote is one
        }
        here().push_back(Item{f, std::move(t), {}});
    }
    void open(const fmt_detail::Field& f) {
        here().push_back(Item{f, {}, {}});
        open_.push_back(&here().back().items);
    }
    void close() { open_.pop_back(); }

private:
    std::vector<Item>& here() { return *open_.back(); }
    // The item lists being filled, innermost last.  A group's list is only
    // written while it is innermost, so the pointers to it stay valid.
    std::vector<std::vector<Item>*> open_;
};

ParsedLayout parse(std::string_view layout) {
    ParsedLayout out;
    Builder b(out.items);
    fmt_detail::Parser<Builder>(layout, b).parse();
    out.reversion = 0;
    for (size_t i = 0; i < out.items.size(); ++i)
        if (out.items[i].type == Item::Group) out.reversion = i;
    out.has_data = has_data(out.items);
    out.reversion_has_data = has_data(std::vector<Item>(
        out.items.begin() + static_cast<long>(out.reversion), out.items.end()));
    return out;
}

const ParsedLayout& parsed(std::string_view layout) {
    // The programs use a fixed set of layouts, many of them in loops.  One
    // cache per thread: engines print from several threads at once.
    thread_local std::map<std::string, std::unique_ptr<ParsedLayout>, std::less<>> cache;
    auto it = cache.find(layout);
    if (it != cache.end()) return *it->second;
    auto p = std::make_unique<ParsedLayout>(parse(layout));
    const ParsedLayout& ref = *p;
    cache.emplace(std::string(layout), std::move(p));
    return ref;
}

class Run {
public:
    Run(const ParsedLayout& l, std::string_view text, std::initializer_list<FVal> v)
        : l_(l), layout_text_(text), begin_(v.begin()), v_(v.begin()), end_(v.end()) {}

    std::string go() {
        if (list(l_.items, 0) && l_.reversion_has_data) {
            // Values left at the end of the layout: a new record, and the
            // layout starts again at its last top-level group.
            while (v_ != end_) {
                end_record();
                if (!list(l_.items, l_.reversion)) break;
            }
        }
        out_ += rec_;
        notes_.keep(out_);
        return std::move(out_);
    }

private:
    void put(const std::string& s) {
        if (rec_.size() < pos_) rec_.append(pos_ - rec_.size(), ' ');
        size_t over = std::min(s.size(), rec_.size() - pos_);
        rec_.replace(pos_, over, s);
        pos_ += s.size();
    }
    void end_record() {
        out_ += rec_;
        out_ += '\n';
        rec_.clear();
        pos_ = 0;
    }

    std::string field(const Item& it, const FVal& v) {
        FieldScope scope(FieldContext{it.desc, it.w, it.desc == 'I' ? it.m : it.d, it.e, nullptr,
                                      layout_text_, static_cast<int>(v_ - begin_)});
        if (v.kind == FVal::Text) {
            if (it.desc == 'A') return a_field(v.s, it.w);
            return stars(it.w);
        }
        if (it.desc == 'A') return stars(it.w > 0 ? it.w : 1);
        if (it.desc == 'I') {
            long i = v.i;
            if (v.kind != FVal::Int) {
                // A real that no integer holds (NaN, Inf, huge) cannot be
                // written in an I field: asterisks, as for any overflow.
                const auto t = to_int_checked(v.r, std::numeric_limits<long>::min() / 2,
                                              std::numeric_limits<long>::max() / 2);
                if (!t) return stars(it.w > 0 ? it.w : 1);
                i = *t;
            }
            return i_field(i, it.w, it.m);
        }
        if (it.desc == 'L') {
            bool t = v.kind == FVal::Int ? v.i != 0 : v.r != 0.0;
            return right(t ? "T" : "F", it.w);
        }
        double r = v.kind == FVal::Real ? v.r : static_cast<double>(v.i);
        switch (it.desc) {
        case 'F': return f_field(r, it.w, it.d, scale_);
        case 'E': return e_field(r, it.w, it.d, it.e, scale_, EKind::E);
        case 'D': return e_field(r, it.w, it.d, -1, scale_, EKind::D);
        case 'S': return e_field(r, it.w, it.d, it.e, 0, EKind::ES);
        case 'G': return g_field(r, it.w, it.d, it.e, scale_);
        }
        return stars(it.w);
    }

    // False when the values ran out at a data descriptor or a colon.
    bool list(const std::vector<Item>& items, size_t from) {
        for (size_t k = from; k < items.size(); ++k) {
            const Item& it = items[k];
            for (int r = 0; r < it.repeat; ++r) {
                switch (it.type) {
                case Item::Data: {
                    if (v_ == end_) return false;
                    std::string f = field(it, *v_++);
                    notes_.place(out_.size() + pos_);
                    put(f);
                    break;
                }
                case Item::Text: put(it.text); break;
                case Item::Skip: pos_ += it.n; break;
                case Item::TabTo: pos_ = it.n > 0 ? it.n - 1 : 0; break;
                case Item::TabLeft: pos_ = pos_ > size_t(it.n) ? pos_ - it.n : 0; break;
                case Item::TabRight: pos_ += it.n; break;
                case Item::Slash: end_record(); break;
                case Item::Colon:
                    if (v_ == end_) return false;
                    break;
                case Item::Scale: scale_ = it.n; break;
                case Item::Group:
                    if (!list(it.items, 0)) return false;
                    break;
                }
            }
        }
        return true;
    }

    const ParsedLayout& l_;
    std::string_view layout_text_;
    const FVal* begin_;
    const FVal* v_;
    const FVal* end_;
    std::string out_, rec_;
    size_t pos_ = 0;
    int scale_ = 0;
    Collect notes_;
};

}  // namespace

[[noreturn]] void fmt_detail::malformed_layout(std::string_view layout, const char* why) {
    throw std::invalid_argument(std::string("bad format layout \"") + std::string(layout) + "\": " + why);
}

std::string format(Layout layout, std::initializer_list<FVal> values) {
    return Run(parsed(layout.text()), layout.text(), values).go();
}

std::string listed(std::initializer_list<FVal> values) {
    Collect notes;
    std::string out;
    bool prev_text = false, first = true;
    for (const FVal& v : values) {
        switch (v.kind) {
        case FVal::Text:
            if (first || !prev_text) out += ' ';
            out += v.s;
            prev_text = true;
            break;
        case FVal::Int: {
            out += ' ';
            std::string f = i_field(v.i, 0, -1);
            if (f.size() < 11) f.insert(0, 11 - f.size(), ' ');
            out += f;
            prev_text = false;
            break;
        }
        case FVal::Real: {
            out += ' ';
            FieldContext c;
            c.value = static_cast<int>(&v - values.begin()) + 1;
            FieldScope scope(c);
            std::string f = listed_field(v.r, v.single);
            notes.place(out.size());
            out += f;
            prev_text = false;
            break;
        }
        }
        first = false;
    }
    notes.keep(out);
    return out;
}

// ------------------------------------------------------- the safety net

Quantity::Quantity(std::string name) : name_(std::move(name)), saved_(current_quantity) {
    current_quantity = this;
}
Quantity::~Quantity() { current_quantity = saved_; }

namespace {

bool word_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '.';
}

// A word the non-finite fields are written as ("NaN", "Inf", "Infinity",
// with an optional '-'), standing alone between blanks, separators or the
// ends of the text: where the first one at or after `from` starts, and its
// length (npos and 0 when there is none).
std::pair<std::size_t, std::size_t> nonfinite_word(std::string_view t, std::size_t from = 0) {
    for (std::size_t i = from; i < t.size(); ++i) {
        if (t[i] != 'N' && t[i] != 'I') continue;
        if (i > 0 && (word_char(t[i - 1]) || t[i - 1] == '+')) continue;
        std::string_view rest = t.substr(i);
        std::size_t len = 0;
        if (rest.substr(0, 3) == "NaN") len = 3;
        else if (rest.substr(0, 8) == "Infinity") len = 8;
        else if (rest.substr(0, 3) == "Inf") len = 3;
        if (len == 0) continue;
        if (i + len < t.size() && word_char(t[i + len])) continue;
        return {i, len};
    }
    return {std::string_view::npos, 0};
}

// The note of the field whose word stands at `word` of `text`: the text the
// field was formatted into occurs in `text` there, the word being the
// field's own.  Of the notes that fit, the one of the longest text (it
// accounts for the most of `text`: a lone field's blanks and "NaN" fit
// anywhere), then this thread's, then the newest.  Another thread's note
// only where its text is more than the field alone (a lone "NaN" of one
// thread says nothing about another thread's text).
const Note* note_at(std::string_view text, std::size_t word, const std::deque<Note>& all) {
    const std::thread::id me = std::this_thread::get_id();
    const Note* best = nullptr;
    bool best_own = false;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const bool own = it->thread == me;
        if (it->text.size() > text.size() || (!own && it->alone)) continue;
        if (best && (it->text.size() < best->text.size() ||
                     (it->text.size() == best->text.size() && (best_own || !own))))
            continue;
        const std::size_t in_note = nonfinite_word(it->text, it->at).first;
        if (in_note == std::string_view::npos || in_note > word) continue;
        const std::size_t p = word - in_note;
        if (text.substr(p, it->text.size()) == it->text) {
            best = &*it;
            best_own = own;
        }
    }
    return best;
}

}  // namespace

std::string nonfinite_in(std::string_view text) {
    if (nonfinite_count.load(std::memory_order_relaxed) == 0) return {};
    const auto [first, len] = nonfinite_word(text);
    if (first == std::string_view::npos) return {};
    {
        // The first refused field that a note names, in the order of the text.
        std::lock_guard<std::mutex> lk(notes().mu);
        for (auto w = std::make_pair(first, len); w.first != std::string_view::npos;
             w = nonfinite_word(text, w.first + w.second))
            if (const Note* n = note_at(text, w.first, notes().notes)) return n->what;
    }
    // Formatted where no note reaches any more: the place in the text.
    std::size_t at = first, n = len;
    if (at > 0 && text[at - 1] == '-') --at, ++n;
    const std::size_t line_start = text.rfind('\n', first) == std::string_view::npos
                                       ? 0
                                       : text.rfind('\n', first) + 1;
    std::string d = std::string(text.substr(at, n)) + " at column " +
                    std::to_string(at - line_start + 1);
    if (text.find('\n') != std::string_view::npos && text.find('\n') + 1 < text.size())
        d += " of line " + std::to_string(1 + std::count(text.begin(), text.begin() + first, '\n'));
    return d + " of the text";
}

namespace {
thread_local std::string* line_sink = nullptr;

}  // namespace

namespace {
// Writes report text; a write that fails inside stdio (a full disk, the
// size limit) keeps the reason of this very call for the frame's closing
// line.  errno is left as the caller had it.
void write_report(std::string_view text, bool line_end) {
    const int caller = errno;
    errno = 0;
    const bool whole = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                       (!line_end || std::fputc('\n', stdout) != EOF);
    if (!whole) keep_report_reason(errno);
    errno = caller;
}
}  // namespace

void put_line_unchecked(std::string_view text) {
    if (line_sink) {
        line_sink->append(text);
        line_sink->push_back('\n');
        return;
    }
    write_report(text, true);
}

void put_lines_unchecked(std::string_view lines) {
    if (line_sink) {
        line_sink->append(lines);
        return;
    }
    write_report(lines, false);
}

namespace {
void put_text(std::string_view s) {
    if (const std::string what = nonfinite_in(s); !what.empty())
        error_stop(" !!! ERROR: A NON-FINITE NUMBER WOULD BE WRITTEN ON STANDARD OUTPUT: " + what);
    put_line_unchecked(s);
}
void put_stdout(const std::string& s) { put_text(s); }
}  // namespace

LineCapture::LineCapture(std::string& into) : saved_(line_sink) { line_sink = &into; }
LineCapture::~LineCapture() { line_sink = saved_; }

void print(Layout layout, std::initializer_list<FVal> values) {
    put_stdout(format(layout, values));
}

void print_listed(std::initializer_list<FVal> values) { put_stdout(listed(values)); }

void print_line(std::string_view text) { put_text(text); }

}  // namespace korva
