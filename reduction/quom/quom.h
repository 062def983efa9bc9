// quom: the EXAFS signal chi(k) of one absorption spectrum, its windowed
// Fourier transform, a noise estimate, gnuplot tables and TopDrawer plots.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/cards.h"
#include "reduction/edge/core.h"
#include "common/frame.h"

namespace korva::quom {

using Ed = reduction::QuomEdition;

// Transform settings and the R table (data block `fourie`).
struct Fourier {
    float akmin = 2.5f, akmax = 0.f, dk = 0.5f, wh = 2.f;
    float rmin = 0.f, rmax = 10.f, dr = 0.02f;
    int nr = 0;
    std::vector<float> r, sine, cosine, modulus;   // 1..nr
};

// The whole run's state.
struct State {
    reduction::Spectrum<Ed> sp;
    reduction::Edge<Ed> ed;
    reduction::Background<Ed> bg;
    int itop = 0;
    std::vector<float> bck, anor, chi, noise;     // per point, 1..n
    float examax = 0.f;
    Fourier ft;
    // Noise estimate.
    bool post_edge_noise = false;
    float sxave = 0.f;
};

// Hydrogen-like normalisation of the jump at x = E - E0 (E0 > 0, keV).
float hydrogen_norm(float x, float e0, bool above_edge);

// Background, normalisation function and chi of every point.
void normalise(State& st);

// The windowed sine and cosine sums of chi k^wh on the R mesh.
void transform(State& st);

// An output file whose lines are gathered and written in one piece when it
// is closed (at the end of its scope), so a table costs one write.
class TextFile {
public:
    TextFile() = default;
    explicit TextFile(OutFile f) : f_(std::move(f)) {}
    // Writing may stop the run (a NaN in the table): the stop leaves here.
    ~TextFile() noexcept(false) { flush(); }
    TextFile(TextFile&& o) noexcept : f_(std::move(o.f_)), text_(std::move(o.text_)) {}
    TextFile& operator=(TextFile&& o) noexcept {
        flush();
        f_ = std::move(o.f_);
        text_ = std::move(o.text_);
        return *this;
    }
    void line(std::string_view s) {
        text_ += s;
        text_ += '\n';
    }

private:
    void flush() {
        if (f_.is_open() && !text_.empty()) f_.write(text_.data(), text_.size());
        text_.clear();
    }
    OutFile f_;
    std::string text_;
};

// Quartic noise fits of the pre-edge stretch and of the post-edge intervals;
// the average goes to the absorption table, the intervals to the noise plot
// when there is one.  Needs st.noise sized to the points.
void noise_estimate(State& st, TextFile& qabs, TextFile* topn);

// Runs quom on the deck; throws korva::Stop (common/frame.h) on a condition
// that ends the run.
void run(CardReader& deck);

}  // namespace korva::quom
