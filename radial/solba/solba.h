// SOLBA: decomposition of a radial distribution function g(r) into peak and
// step shapes whose parameters the minimiser fits.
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

namespace korva::solba {

constexpr int NPOINTS = 1000;  // data points
constexpr int NPEAKS = 10;     // peaks
constexpr int NPARAM = 100;    // the minimiser's parameter numbers

// The g(r) table.
struct Data {
    std::array<float, NPOINTS> x{}, p{};
    int n = 0;
    std::string file;  // name typed on the deck (80 characters)
};

// The peaks: letter, parameter numbers and the shape values of the most
// recent evaluation.
struct Peaks {
    int npeak = 0;
    std::array<char, NPEAKS> syp{};
    std::array<int, NPEAKS> na{}, ng{}, nx{}, nq{};
    std::array<float, NPEAKS> s0{}, si{}, er{}, qu{};
};

// Fit and plot windows.
struct Windows {
    float rmin = 0, rmax = 0;    // fit bounds
    float rpmin = 0, rpmax = 0;  // plot bounds
    int jmin = 0, jmax = 0;      // fit window, 1-based indices
};

// The external contribution (fort.80).
struct External {
    std::array<float, NPOINTS> ei{};
    int lmax = 0;
    bool on = false;
};

// Model buffers and results of the most recent evaluation.
struct Model {
    std::array<float, NPOINTS> y{}, q{}, t{};
    std::array<std::array<float, NPOINTS>, NPEAKS> yl{};
    float scaz = 0;
};

// Output names, files and final-call bookkeeping.
struct Output {
    std::string com;  // the common string
    std::string grf, tai, sdk, out;
    korva::OutFile fgrf, ftai, fsdk, fout;
    int nfinal = 0;
};

class Solba {
public:
    explicit Solba(korva::CardReader& in = korva::cards()) : deck_(korva::radial::deck_of(in)) {}

    // The minimiser's user function.
    void fcn(int npar, double* grad, double& fval, const double* x, int iflag);

    // Parts, for tests.
    void read_deck();
    // The start vector after the deck: a peak's width that cannot be used
    // stops the run naming the peak.
    void check_start(const double* x);
    // Which parameters the minimiser varies, for check_start (without it,
    // as in runs of the user function alone, none).
    void set_varies(std::function<bool(int)> varies) { varies_ = std::move(varies); }
    double evaluate(const double* x);
    void final_call(const double* x);
    const Data& data() const { return data_; }
    const Model& model() const { return model_; }
    const Windows& windows() const { return win_; }
    const External& external() const { return ext_; }
    float rho() const { return rho_; }

private:
    void read_grfile();
    void read_external();
    void shape(int j, int first, int last);
    // The final call's steps: what it writes is made in a FinalText and
    // checked before the first file is opened.
    struct FinalText;
    void refuse_unusable_width(const double* x) const;
    void final_model(FinalText& t);
    void final_results(const double* x, FinalText& t, korva::radial::FinalCheck& c);
    void grf_text(std::vector<std::string>& f, korva::radial::FinalCheck& c) const;
    void tail_text(std::vector<std::string>& f, korva::radial::FinalCheck& c);
    void sdk_text(FinalText& t, korva::radial::FinalCheck& c) const;

    korva::Deck deck_;  // the cards, worded the g(r) programs' way
    Data data_;
    Peaks pk_;
    Windows win_;
    External ext_;
    Model model_;
    Output out_;
    korva::lineshape::ShapeMemo memo_;  // what each row of model_.yl holds
    float rho_ = 0;
    bool bad_width_ = false;  // a peak's sigma**2 was not positive
    std::function<bool(int)> varies_;
};

}  // namespace korva::solba
