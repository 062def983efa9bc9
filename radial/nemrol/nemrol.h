// NEMROL: fit of an absorption edge with a polynomial background and
// Lorentzian, Fano and arctangent shapes under one Gaussian resolution.
#pragma once
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "common/cards.h"
#include "common/frame.h"
#include "common/deck.h"
#include "radial/frame/radial_io.h"
#include "radial/lineshape/lineshape.h"

namespace korva::nemrol {

constexpr int NPOINTS = 1000;  // spectrum points
constexpr int NPEAKS = 6;      // peaks (rows of the contribution table)
constexpr int NPOL = 4;        // highest polynomial degree (labels A to E)
constexpr int NPARAM = 100;    // the minimiser's parameter numbers
constexpr int POL_FIRST = 31;  // parameter of the constant coefficient

struct Spectrum {
    std::array<float, NPOINTS> x{}, p{};
    int n = 0;
    std::string file;  // fild
};

struct Peaks {
    int npeak = 0;
    std::array<char, NPEAKS> syp{};
    std::array<int, NPEAKS> na{}, ng{}, nx{}, nq{};
    std::array<float, NPEAKS> s0{}, ga{}, er{}, qu{};
    int ns = 0;        // parameter of the resolution
    float sigma = 0;
    int npol = 0;
};

struct Windows {
    float emin = 0, emax = 0, emip = 0, emap = 0;
    int jmin = 1, jmax = 0;
};

struct Model {
    std::array<float, NPOINTS> pol{}, q{}, y{};
    std::array<std::array<float, NPOINTS>, NPEAKS> yl{};
    std::array<std::array<float, NPOINTS>, NPEAKS> t{};  // amplitude-free profiles
    float scaz = 0;
};

struct Output {
    std::string filp, filo;
    korva::OutFile plot, summary;
    int nplot = 0;
};

// The output names from the typed plot-file name: the directory part is
// dropped, and in the last path component the four characters from the
// first blank or full stop become ".out" and ".fit".  Empty strings when
// no usable name results.
struct Names { std::string out, fit; };

using korva::radial::FinalCheck;
Names output_names(const std::string& typed);

class Nemrol {
public:
    explicit Nemrol(korva::CardReader& in = korva::cards()) : deck_(korva::radial::deck_of(in)) {}
    void fcn(int npar, double* grad, double& fval, const double* x, int iflag);

    void read_deck();
    // The start vector after the deck: a width that no shape can use
    // (negative, or 0 for a peak with an amplitude) stops the run at the deck.
    void check_start(const double* x);
    // Which parameters the minimiser varies, for check_start (without it, an
    // amplitude that starts at 0 counts as held there).
    void set_varies(std::function<bool(int)> varies) { varies_ = std::move(varies); }
    double evaluate(const double* x);
    void final_call(const double* x);
    const Spectrum& spectrum() const { return sp_; }
    const Model& model() const { return m_; }
    const Windows& windows() const { return win_; }

private:
    void read_spectrum();
    void check_rising() const;
    void take(const double* x);
    // Whether peak j (0-based) has an amplitude and a shape that cannot use
    // its width; the first such peak, or -1.
    bool width_unusable(int j) const;
    int unusable_width() const;
    // Stops naming peak j's width; `aside` goes inside the parentheses that
    // name its parameter, `when` after them.
    [[noreturn]] void width_stop(int j, const std::string& aside, std::string_view when = {}) const;
    void background(const double* x, int first, int last);
    void peaks(int first, int last);
    void drop_undrawable();
    void summary_text(std::vector<std::string>& lines, FinalCheck& c) const;
    void plot_text(const double* x, std::vector<std::string>& lines, FinalCheck& c) const;

    korva::Deck deck_;  // the cards, worded the g(r) programs' way
    Spectrum sp_;
    Peaks pk_;
    Windows win_;
    Model m_;
    Output out_;
    korva::lineshape::ShapeMemo memo_;  // what each row of m_.t holds
    std::function<bool(int)> varies_;
};

}  // namespace korva::nemrol
