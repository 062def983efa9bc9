// KIVRU: g(r) models rebuilt from peak lists, densities and tails, and
// compared with a model g(r) file through g(r), 4 pi rho r^2 g(r), the
// running coordination number and S(k).
#pragma once
#include <array>
#include <string>

#include "common/cards.h"
#include "common/frame.h"
#include "common/deck.h"
#include "common/held.h"
#include "radial/frame/radial_io.h"
#include "radial/lineshape/lineshape.h"

namespace korva::kivru {

constexpr int NPOINTS = 1000;  // model g(r) file and model grid
constexpr int NPEAKS = 10;

struct ModelFile {
    std::array<float, NPOINTS> x{}, p{};
    int n = 0;
};

// One model: density, tail, grid and peaks.
struct Model {
    float rho = 0;
    std::array<float, NPOINTS> ei{};
    int lmax = 0, jt0 = 0;
    bool tail = false;
    std::array<float, NPOINTS> r{}, q{}, y{};
    int jtail = 0, jmax = 0;
    int npeak = 0;
    std::array<char, NPEAKS> syp{};
    std::array<float, NPEAKS> s0{}, er{}, si{}, qu{};
    std::array<std::array<float, NPOINTS>, NPEAKS> yl{};
};

class Kivru {
public:
    explicit Kivru(korva::CardReader& in = korva::cards()) : deck_(korva::radial::deck_of(in)) {}
    // The whole run: deck, model file, every model.
    void run();

private:
    void read_model_file(const std::string& name);
    void read_tail(const std::string& name);
    void grid();
    void read_peaks();
    void build();
    // Stops naming peak j when its shape in the work buffer holds a value
    // that is not finite over the grid's first n points.
    void require_finite(int j, int n) const;
    // The four plot files of a model, in their order.
    void write(int model_no);
    // S(k) of the model g(r) file and of this model.
    struct Sk {
        std::array<float, korva::radial::kNk> file{}, model{};
    };
    // Stops when a value of model model_no that goes into a file is not a
    // finite number.
    void check_model(int model_no, float fpr, const Sk& s) const;
    void write_grf(int model_no);
    void write_sdk(const Sk& s);
    void write_pdr(float fpr);
    void write_ndr(float fpr);
    bool in_plot(float r) const;  // within the plot range
    // Frame, plot range in r with the y limits given, and the r axis title.
    void r_frame(korva::HeldOutput& f, const char* y_limits) const;

    korva::Deck deck_;  // the cards, worded the g(r) programs' way
    ModelFile mf_;
    Model m_;
    std::string com_;
    float rpmin_ = 0, rpmax_ = 0;
    // The outputs, written when the deck has ended (see HeldOutput).
    korva::HeldOutput grf_, pdr_, ndr_, sdk_, trace_;
    // The grid the rows of m_.yl were computed on, and what each row holds.
    std::array<float, NPOINTS> grid_{};
    int grid_n_ = -1;
    korva::lineshape::ShapeMemo memo_;
};

}  // namespace korva::kivru
