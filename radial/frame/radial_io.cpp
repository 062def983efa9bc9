// File services of the g(r) programs: announced output files, number pairs, plot ladder, S(q).
#include "radial/frame/radial_io.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "common/cards.h"
#include "common/checked.h"
#include "common/fmt.h"
#include "common/listread.h"
#include "radial/radial_constants.h"

namespace korva::radial {

// Shared file and card services of the g(r) programs: the opening of a run, output files announced
// as they open, and free-format number pairs read line by line. Each bad pair is sorted into
// unreadable, short or out of range; the last two stop the run, while an unreadable line ends the
// data with a printed reason. Fit windows are turned into 1-based point ranges and checked for
// content, distances are checked for order and bound, and S(q) is integrated from g(r). Deck
// faults, peak cards, widths and densities that cannot be used each stop the run with a worded
// message.
void start_program(std::initializer_list<std::string_view> banner, std::initializer_list<std::string_view> intro) {
    korva::banner(banner);
    korva::version();
    for (std::string_view l : intro) korva::print_line(l);
}

// The announcement is printed before the file is opened, so a failing open follows the file's name
// in the listing.
korva::OutFile open_announced(const std::string& name) {
    korva::print_listed({" >>> Opening output file ", name});
    return korva::open_rule(name);
}

// Both numbers go through the deck's free-format reader in double; a and b are written only when
// the result is Ok, so a caller's values survive any refused line.
Pair read_pair(std::string_view line, float& a, float& b) {
    std::istringstream in{std::string(line)};
    korva::CardReader src(in);
    korva::ListRead r(src);
    double da = 0, db = 0;
    r >> da >> db;
    if (r.status() == korva::ReadStatus::Error) return Pair::Unreadable;
    if (r.status() == korva::ReadStatus::End) return Pair::Short;
    if (!korva::fits_float(da) || !korva::fits_float(db)) return Pair::OutOfRange;
    a = static_cast<float>(da);
    b = static_cast<float>(db);
    return Pair::Ok;
}

bool blank_line(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Reads on to the end even after a non-blank line, so the whole rest of the file is consumed and
// an over-long line anywhere in it still stops the run.
bool rest_is_blank(korva::InFile& f) {
    std::string line;
    bool blank = true;
    while (f.getline(line)) blank = blank && blank_line(line);
    if (f.too_long()) korva::error_stop(" *** ERROR! " + f.error());
    return blank;
}

// A short or out-of-range line stops the run; an unreadable one ends the data, with the reason
// stored in `stopped` and false returned.
bool data_pair(std::string_view line, long at, const korva::InFile& f, std::string_view lead, float& a, float& b,
               std::string& stopped) {
    const std::string lead_text(lead);
    switch (read_pair(line, a, b)) {
        case Pair::Ok: return true;
        case Pair::Short:
            korva::error_stop(lead_text + "fewer than two numbers on line " + std::to_string(at) + " of " + f.name());
        case Pair::OutOfRange:
            korva::error_stop(lead_text + "a number out of range on line " + std::to_string(f.line_no()) + " of " +
                              f.name());
        case Pair::Unreadable: break;
    }
    stopped = end_reading_at(f, line, "");
    return false;
}

std::string end_reading_at(const korva::InFile& f, std::string_view line, std::string_view hint) {
    // The first two items of the line, as the free-format read splits them:
    // one that is written as a number but is not finite (nan, inf) is told
    // from text after the data.  The report never shows such a value.
    std::string why = "not a pair of numbers";
    std::size_t at = 0;
    for (int item = 0; item < 2; ++item) {
        at = line.find_first_not_of(" \t,", at);
        if (at == std::string_view::npos) break;
        // find_first_of gives npos for the last item, and the min turns that into the line's end.
        const std::size_t end = std::min(line.size(), line.find_first_of(" \t,", at));
        const std::string_view tok = line.substr(at, end - at);
        if (korva::nonfinite_number(tok, true)) {
            why = "a value of the pair is not a finite number";
            break;
        }
        at = end;
    }
    why += hint;
    const std::string where = "line " + std::to_string(f.line_no());
    korva::print_line("  *** reading of " + f.name() + " ended at " + where + ": " + why);
    // The rfind at position 0 tests whether `why` already starts with "not a pair", so that phrase
    // is never written twice.
    return where + " is " + (why.rfind("not a pair", 0) == 0 ? why : "not a pair of numbers: " + why);
}

// Blank lines are skipped; the returned reason is empty when the file ends or `take` refuses a
// pair, and holds end_reading_at's text when an unreadable line ends the data.
std::string read_pairs(korva::InFile& f, const std::function<bool(float, float)>& take) {
    std::string line, why;
    while (f.getline(line)) {
        if (blank_line(line)) continue;
        float a = 0, b = 0;
        const Pair r = read_pair(line, a, b);
        if (r == Pair::OutOfRange)
            korva::error_stop("  *** ERROR! a number out of range on line " + std::to_string(f.line_no()) + " of " +
                              f.name());
        if (r != Pair::Ok) {
            // The data end here, and the report says where and why.
            const bool comment = line[line.find_first_not_of(" \t")] == '#';
            why = end_reading_at(f, line, comment ? " (this program reads no \"#\" comment lines)" : "");
            break;
        }
        if (!take(a, b)) break;
    }
    if (f.too_long()) korva::error_stop("  *** ERROR! " + f.error());
    return why;
}

// Stores the values of pairs whose distance matches x[i] within `tolerance`. With n = 3, a fourth
// pair sets `longer`; a mismatched distance, or any pair when n is 0, clears `same_scale`. Both
// stop the reading, and `count` is the number stored.
TailPairs read_tail_pairs(korva::InFile& f, const float* x, int n, float tolerance, float* values) {
    TailPairs t;
    t.why = read_pairs(f, [&](float r, float v) {
        const int i = t.count;
        if (i >= n && i > 0) {
            t.longer = true;
            return false;
        }
        if (i >= n || std::fabs(r - x[i]) > tolerance) {
            t.same_scale = false;
            return false;
        }
        values[i] = v;
        ++t.count;
        return true;
    });
    return t;
}

void end_of_data(const korva::InFile& f, int points, const std::string& stopped, std::string_view lead) {
    if (f.too_long()) korva::error_stop(std::string(lead) + f.error());
    // A file that yielded no point stops the run, with the reason reading ended when there is one.
    if (points == 0) no_data_point(f.name(), stopped);
}

void no_data_point(const std::string& file, const std::string& why) {
    korva::error_stop("  *** ERROR! no data point in the file " + file + (why.empty() ? "" : ": " + why));
}

// Strips the leading blanks of the list-directed form; the min keeps substr in range when the text
// holds no other character.
std::string number_text(float v) {
    const std::string t = korva::rtrim(korva::listed({v}));
    return t.substr(std::min(t.size(), t.find_first_not_of(' ')));
}

std::string shortest_number(float v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// An empty window is one where jmax < jmin after window_points.
void require_window_points(const WindowCheck& w) {
    if (w.jmax >= w.jmin) return;
    const std::string unit = std::string(" ") + w.unit;
    std::string m = "  *** ERROR! no data point of " + w.file + " lies in the fit window " + w.name + " = " +
                    shortest_number(w.lo) + " " + shortest_number(w.hi) + unit + ": the data run from " +
                    shortest_number(w.x[0]) + " to " + shortest_number(w.x[w.n - 1]) + unit;
    // window_points never starts a window below point 2, so a first point inside lo..hi is still
    // left out, and the message says so.
    if (w.x[0] >= w.lo && w.x[0] < w.hi) m += " and the first point is never fitted";
    korva::error_stop(m + w.hint);
}

void check_distances(const float* r, int n, const std::string& file) {
    for (int i = 0; i < n; ++i) {
        // The negated test also stops on a NaN distance.
        if (!(std::fabs(r[i]) <= kMaxDistance))
            korva::error_stop("  *** ERROR! the distance r = " + number_text(r[i]) + " of point " +
                              std::to_string(i + 1) + " of " + file + " is beyond " + number_text(kMaxDistance) +
                              " A");
        // Distances must strictly increase: an equal neighbour stops the run as a smaller one
        // does.
        if (i > 0 && !(r[i] > r[i - 1]))
            korva::error_stop("  *** ERROR! the distances of " + file + " must increase: point " +
                              std::to_string(i + 1) + " (r = " + number_text(r[i]) +
                              ") follows r = " + number_text(r[i - 1]));
    }
}

// The smallest step at or above `largest`: 2.2 gives 2.5, 10 gives 10, anything above 10 (or NaN)
// gives 20.
float ladder_top(float largest) {
    static const float steps[] = {1.5f, 1.8f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f, 5.0f, 6.0f, 8.0f, 10.0f};
    for (float s : steps)
        if (s >= largest) return s;
    return 20.0f;
}

// S(k) = 1 + 4 pi rho times the integral of r (g - 1) sin(kr)/k, with each point weighted by its
// cell width. Inner widths are half the distance between neighbours, the end ones copy their
// neighbour; r = 1, 1.1, 1.2 gives widths 0.1 and r0 = 0.95, the lower edge of the first cell,
// which is returned. With one point the width is 0 and r0 = r[0].
float structure_factor(const float* r, const float* g, int n, float rho, float* s) {
    constexpr float pi = kPiF;
    std::vector<float> dr(static_cast<size_t>(n > 0 ? n : 1), 0.0f);
    if (n >= 3) {
        for (int i = 1; i < n - 1; ++i) dr[i] = (r[i + 1] - r[i - 1]) / 2.0f;
        dr[0] = dr[1];
        dr[n - 1] = dr[n - 2];
    } else if (n == 2) {
        dr[0] = dr[1] = r[1] - r[0];
    }
    const float r0 = n >= 1 ? r[0] - dr[0] / 2.0f : 0.0f;
    const float fpr = 4.0f * pi * rho;
    for (int j = 1; j <= kNk; ++j) {
        const float k = k_of(j);
        float sum = 1.0f;
        for (int i = 0; i < n; ++i) sum += fpr * dr[i] * r[i] * (g[i] - 1.0f) * std::sin(k * r[i]) / k;
        // The integral from 0 to r0 with g taken as 0 there, in closed form: minus the integral of
        // r sin(kr)/k is (r0 cos(k r0) - sin(k r0)/k)/k^2.
        sum += fpr * (r0 * std::cos(k * r0) - std::sin(k * r0) / k) / (k * k);
        s[j - 1] = sum;
    }
    return r0;
}

namespace {

// Turns a deck fault into its report line; any fault not named here reads as a value out of range.
std::string deck_wording(const korva::DeckError& e) {
    const std::string what(e.card);
    switch (e.fault) {
        case korva::DeckFault::End:
        case korva::DeckFault::TextEnd: return "  *** ERROR! unexpected end of input reading " + what;
        case korva::DeckFault::Unreadable:
            return "  *** ERROR! unreadable value on the card of " + what + ": " + std::string(e.token);
        case korva::DeckFault::NotInRange:
            return "  *** ERROR! on the card of " + what + ": an integer from " + std::to_string(e.lo) + " to " +
                   std::to_string(e.hi) + " is needed";
        case korva::DeckFault::Refused:
            return "  *** ERROR! the common string must be 3 characters: letters, digits, _ + -, not starting with -";
        default: return "  *** ERROR! value out of range on the card of " + what;
    }
}

}  // namespace

const korva::DeckStyle kDeckStyle{&deck_wording};

// The shape letter comes first, then four parameter numbers, each an integer from 1 to nparam.
PeakCard read_peak_card(const korva::Deck& deck, int nparam) {
    PeakCard p;
    auto items = deck.items("a peak");
    items >> p.letter;
    items.as("a peak (parameter numbers 1 to 100)");
    p.na = static_cast<int>(items.integer(1, nparam));
    p.ng = static_cast<int>(items.integer(1, nparam));
    p.nx = static_cast<int>(items.integer(1, nparam));
    p.nq = static_cast<int>(items.integer(1, nparam));
    return p;
}

// A negative value always stops; a zero one stops only when zero_matters, and the negated test
// then stops on NaN as well.
void check_peak_width(int peak, float s2, bool zero_matters, std::string_view detail, std::string_view quantity) {
    const std::string which = "peak n. " + std::to_string(peak) + std::string(detail);
    if (s2 < 0.0f) korva::error_stop("  *** ERROR! negative " + std::string(quantity) + " for " + which);
    if (zero_matters && !(s2 > 0.0f)) korva::error_stop("  *** ERROR! zero width for " + which);
}

// Called for a width already known to be unusable: when it is neither negative, zero nor NaN, what
// is left is a value beyond single precision, and that is the message.
void width_stop(int peak, float w, std::string_view quantity, int param, std::string_view aside,
                std::string_view when) {
    const std::string detail = " (its " + std::string(quantity) + " is parameter " + std::to_string(param) +
                               std::string(aside) + ")" + std::string(when);
    check_peak_width(peak, w, true, detail, quantity);
    korva::error_stop("  *** ERROR! " + std::string(quantity) + " beyond single precision for peak n. " +
                      std::to_string(peak) + detail);
}

void check_density(float rho, std::string_view lead) {
    // A NaN fails this test too; a positive subnormal density passes it and is stopped by the next
    // one.
    if (!(rho > 0.0f)) korva::error_stop(std::string(lead) + "the density must be positive");
    if (rho < std::numeric_limits<float>::min())
        korva::error_stop(std::string(lead) + "the density " + shortest_number(rho) +
                          " is below the smallest normal number of single precision");
}

void FinalCheck::stop_if_bad() const {
    // A non-empty `bad` names the quantity that is not finite, and the run stops before any file
    // is written.
    if (!bad.empty())
        korva::error_stop("  *** ERROR! " + bad + " is not a finite number" + std::string(kNoFileWritten));
}

// Fixed format while it fits in 20 characters, otherwise exponent format, so a huge value never
// widens the report.
std::string kept(double v, int w, int d) {
    std::string t = korva::fmt_f_kept(v, w, d);
    return t.size() <= 20 ? t : korva::fmt_e(v, 14, 7);
}

void read_window(const korva::Deck& deck, const char* what, float& lo, float& hi) {
    auto items = deck.items(what);
    lo = items.real();
    hi = items.real();
}

// jmin ends one past the last point below lo, jmax at the last point below hi, so the window takes
// points with lo <= x < hi. For x = 1..5, lo = 2.5 and hi = 4.5 this gives points 3 to 4; with no
// point below lo, jmin is 2.
void window_points(const float* x, int n, float lo, float hi, int& jmin, int& jmax) {
    jmin = 1;
    jmax = 0;
    for (int i = 1; i <= n; ++i) {
        if (x[i - 1] < lo) jmin = i;
        if (x[i - 1] < hi) jmax = i;
    }
    jmin += 1;
}

// Reads a count from 0 to `limit`, then lists the peak shape letters a peak card may use.
int read_peak_count_and_menu(const korva::Deck& deck, int limit) {
    korva::print_line(" Number of peaks?");
    const int n = static_cast<int>(deck.items("the number of peaks (at most NPEAKS = 10)").integer(0, limit));
    for (const char* l : {"  N   Gaussian peak", "  G   Gamma peak   ", "  S   Sigmoid tail ",
                          "  A   Arctangent tail ", "  H   Half-Gaussian tail "})
        korva::print_listed({l});
    korva::print_line(" ");
    return n;
}

}  // namespace korva::radial
