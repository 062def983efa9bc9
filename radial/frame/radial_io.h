// Services shared by the g(r) programs: the output-file opener with its
// announcing line, free-format number pairs of data lines, the plot ladder
// and the structure factor of a tabulated g(r).
#pragma once
#include <cmath>
#include <functional>
#include <limits>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/deck.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/infile.h"
#include "common/listread.h"

namespace korva::radial {

// A report line in list-directed form (common/deck.h).
using korva::say;

// Banner box, version block and the introduction lines of a g(r) program.
void start_program(std::initializer_list<std::string_view> banner, std::initializer_list<std::string_view> intro);

// Prints " >>> Opening output file " and the name, then opens the file by
// the open rule (create, else overwrite with the warning line).
korva::OutFile open_announced(const std::string& name);

// The first two free-format numbers of a data line.
enum class Pair { Ok, Short, Unreadable, OutOfRange };
// Ok: a and b set.  Short: fewer than two values on the line (an empty line
// among them).  Unreadable: a value that is not a number.  OutOfRange: a
// number that is not finite or exceeds the single-precision range.
Pair read_pair(std::string_view line, float& a, float& b);

// Data files end where their data end: blank lines (nothing but blanks,
// tabs or a carriage return) after the last data line are the end of the
// data, in every reader of these programs.  blank_line says whether a line
// is such a line; rest_is_blank reads the file to its end and says whether
// every remaining line is blank (true at once at the end of the file).
bool blank_line(std::string_view line);
bool rest_is_blank(korva::InFile& f);

// One data line of a g(r) table or a spectrum, read into (a, b); true when
// they hold a pair.  A line of fewer than two numbers (line `at`) or with a
// number beyond single precision stops the run, its message begun by `lead`;
// a line that is not a pair ends the data with a report line, and `stopped`
// says why.
bool data_pair(std::string_view line, long at, const korva::InFile& f, std::string_view lead, float& a, float& b,
               std::string& stopped);

// A data line of f that is not a pair ends the reading: prints on which line
// and why (a value written as a number that is not finite is told), `hint`
// added to the reason, and returns the reason for a stop of a file left
// without points ("line N is not a pair of numbers...").
std::string end_reading_at(const korva::InFile& f, std::string_view line, std::string_view hint);

// Reads the pairs of f until its end or a line that is not a pair.  Blank
// lines hold no pair and are passed over, as a free-format read does, so
// blank lines at the end are the end of the data; a number beyond single
// precision stops the run naming the line; a line that is not a pair ends
// the reading with a report line naming it (a "#" line is told: these files
// have no comment lines).  `take` receives each pair and returns false to
// end the reading.  Returns why the reading ended early (empty at the end
// of the file or when `take` ended it).
std::string read_pairs(korva::InFile& f, const std::function<bool(float, float)>& take);

// A tail file (SOLBA's external contribution, KIVRU's tail): pairs r, value
// on the distances x[0..n-1] of a g(r) grid, read into values[0..].  Each r
// must lie within `tolerance` of the grid's distance at the same index (0:
// the same number).  A file that goes on beyond the grid's last point, its
// first points on the grid's distances, gives those points (it was written
// on a longer g(r) whose first points are this one's).
struct TailPairs {
    int count = 0;          // values read
    bool same_scale = true; // false: a distance off the grid (count is then meaningless)
    bool longer = false;    // the file goes on beyond the grid
    std::string why;        // why the reading ended early (see read_pairs)
};
TailPairs read_tail_pairs(korva::InFile& f, const float* x, int n, float tolerance, float* values);

// The end of a data file's reading: a line too long for the reader stops the
// run (message begun by `lead`), as does a file that gave no data point.
void end_of_data(const korva::InFile& f, int points, const std::string& stopped, std::string_view lead);

// The stop for a data file that yields no data point: never an empty model.
// `why` says what was found instead (may be empty).
[[noreturn]] void no_data_point(const std::string& file, const std::string& why);

// Distances of a g(r) table, in Angstrom: they must increase from point to
// point (the bin widths, r steps and S(k) sums are differences of
// neighbours), and stay within kMaxDistance, far beyond any radial
// distribution yet small enough that r^2 terms (4 pi rho r^2 g(r), the S(k)
// sums, the running coordination number) stay inside single precision.
// Otherwise an error stop naming the file and the point.
constexpr float kMaxDistance = 1.0e4f;
void check_distances(const float* r, int n, const std::string& file);

// A number as the report's free format writes it, without its blanks.
std::string number_text(float v);
// The shortest text that reads back as the same float: what was typed
// ("8.955", not 8.95499992).
std::string shortest_number(float v);

// A fit window that holds no data point is refused at the deck: a fit of
// nothing would report every parameter as converged.  The stop names the
// window and the range of the data (x[0..n-1], n >= 1), and adds `hint`.
struct WindowCheck {
    int jmin, jmax;            // the window's points, 1-based
    const float* x;            // the data's abscissae
    int n;
    float lo, hi;              // the window as typed
    const std::string& file;   // the data file
    const char* name;          // the card: "Rmin, Rmax FIT"
    const char* unit;          // "A", "eV"
    std::string hint;          // appended to the message (may be empty)
};
void require_window_points(const WindowCheck& w);

// The top of the plot frame: the first of 1.5, 1.8, 2, 2.5, 3, 3.5, 4, 5,
// 6, 8, 10 not below `largest`, 20 above 10.
float ladder_top(float largest);

constexpr int kNk = 200;  // S(k) at k = 0.05 j, j = 1..200
inline float k_of(int j) { return 0.05f * static_cast<float>(j); }

// S(k) = 1 + sum of 4 pi rho dr_i r_i (g_i - 1) sin(k r_i)/k over the n
// points, plus the term of 0 <= r < r0 where g = 0; dr_i from central
// differences (the end points take their neighbour's step).  Fills s[0..199]
// and returns r0 = r_1 - dr_1/2.
float structure_factor(const float* r, const float* g, int n, float rho, float* s);

// The g(r) programs' wording of a deck card that cannot be read, naming the
// card: the end of the deck, a value that is not a number (quoted), a real
// beyond single precision, an integer outside [lo, hi], a refused common
// string.
extern const korva::DeckStyle kDeckStyle;

// A g(r) program's deck: the card reader bound to kDeckStyle.
inline korva::Deck deck_of(korva::CardReader& in) { return korva::Deck(in, kDeckStyle); }

// The peak-count card (0..limit) followed by the menu of peak letters that
// SOLBA and KIVRU print before their peak cards.
int read_peak_count_and_menu(const korva::Deck& deck, int limit);

// A peak card: its letter and the parameter numbers of intensity, width,
// position and asymmetry (1 to nparam each), nothing more on the card.
struct PeakCard {
    char letter = ' ';
    int na = 0, ng = 0, nx = 0, nq = 0;
};
PeakCard read_peak_card(const korva::Deck& deck, int nparam);

// The width of a peak, given as sigma**2 (or as the quantity named): a
// negative value stops the run naming the peak, and so does 0 when
// `zero_matters` (a peak that has a shape and an intensity other than 0: its
// shape would divide by the width).  `detail` follows the peak's number in
// the message.
void check_peak_width(int peak, float s2, bool zero_matters, std::string_view detail = {},
                      std::string_view quantity = "sigma**2");

// A width no shape can use: not above 0, or beyond single precision.
inline bool width_usable(float w) { return w > 0.0f && w <= std::numeric_limits<float>::max(); }

// Stops naming peak `peak` (1-based) whose width `w`, the quantity named
// (sigma**2, width Gamma) and parameter `param` of the minimiser, no shape
// can use: negative, 0, or beyond single precision.  `aside` goes inside
// the parentheses that name the parameter, `when` after them.
[[noreturn]] void width_stop(int peak, float w, std::string_view quantity, int param, std::string_view aside = {},
                             std::string_view when = {});

// What a final call adds to a stop that comes before its first file.
inline constexpr std::string_view kNoFileWritten = " at the final call: no file written";

// The values a final call writes, checked before any file is opened: the
// first one that is not a finite number is kept with what it is, and
// stop_if_bad() ends the run naming it before the first file.
struct FinalCheck {
    std::string bad;
    float operator()(float v, const char* what) {
        if (bad.empty() && !std::isfinite(v)) bad = what;
        return v;
    }
    double operator()(double v, const char* what) {
        if (bad.empty() && !std::isfinite(v)) bad = what;
        return v;
    }
    void stop_if_bad() const;
};

// A value in the fixed field Fw.d of a report or a plot file, or, where it
// does not fit, in the narrowest wider field that holds it (E format beyond
// 20 characters): no reader takes these files by columns, and no number is
// lost to asterisks.
std::string kept(double v, int w, int d);

// The density card (atoms/A**3): it must be positive, and a normal
// single-precision number, since the gamma-like shapes and the sums over
// 4 pi rho r**2 divide by it or scale with it; otherwise a stop begun by
// `lead` (the program's " *** ERROR! ").
void check_density(float rho, std::string_view lead);

// A card of two reals (a fit or plot window: lower, upper).
void read_window(const korva::Deck& deck, const char* what, float& lo, float& hi);

// The fit window on an increasing mesh x[0..n-1]: jmin is one past the last
// point below lo (the window never includes the first point), jmax the last
// point below hi, both 1-based.
void window_points(const float* x, int n, float lo, float hi, int& jmin, int& jmax);

// A text card of `width` characters, trailing blanks removed; the end of
// the deck ends the run.
inline std::string read_name(const korva::Deck& deck, std::size_t width, const char* what) {
    return korva::rtrim(deck.text(what, width));
}

}  // namespace korva::radial
