// SOLBA's user function: the deck read at the first call, the model for a
// parameter vector and its residual.
#include "radial/solba/solba.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "common/cards.h"
#include "common/checked.h"
#include "common/fmt.h"
#include "common/infile.h"
#include "radial/lineshape/lineshape.h"
#include "radial/lineshape/peak_shapes.h"
#include "common/listread.h"
#include "radial/frame/fit_program.h"
#include "radial/frame/radial_io.h"

namespace korva::solba {

namespace ls = korva::lineshape;

namespace {

using korva::radial::kRefusedStep;
using korva::radial::read_window;
using korva::radial::say;
using korva::radial::window_points;

// SOLBA's own wording of the common-string card, one blank narrower than
// the other cards' messages.
std::string common_string_wording(const korva::DeckError& e) {
    if (e.fault == korva::DeckFault::Refused)
        return " *** ERROR! the common string must be 3 characters: letters, digits, _ + -, not starting with -";
    return " *** ERROR! unexpected end of input reading " + std::string(e.card);
}

constexpr korva::DeckStyle kCommonStringStyle{&common_string_wording};


}  // namespace

void Solba::fcn(int /*npar*/, double* /*grad*/, double& fval, const double* x, int iflag) {
    korva::radial::answer_call(*this, fval, x, iflag);
}

void Solba::read_grfile() {
    korva::InFile f;
    if (!f.open(data_.file)) korva::error_stop(" *** ERROR! " + f.error());
    data_.n = 0;
    int count = 0;
    std::string line, stopped;
    while (f.getline(line)) {
        if (!line.empty() && line[0] == '#') continue;
        if (line.size() > 100) line.resize(100);
        // Blank lines after the last data line end the data; a blank line
        // with data after it is a damaged file (the error below).
        const long at = f.line_no();
        if (korva::radial::blank_line(line) && korva::radial::rest_is_blank(f)) break;
        ++count;
        if (count > NPOINTS) {
            say({" *** WARNING too many points in g(r) input file!! "});
            say({" *** maximum R is ", data_.x[NPOINTS - 1]});
            break;
        }
        float r = 0, g = 0;
        if (!korva::radial::data_pair(line, at, f, " *** ERROR! ", r, g, stopped)) break;
        data_.x[data_.n] = r;
        data_.p[data_.n] = g;
        ++data_.n;
    }
    korva::radial::end_of_data(f, data_.n, stopped, " *** ERROR! ");
    korva::radial::check_distances(data_.x.data(), data_.n, data_.file);
}

void Solba::read_external() {
    // fort.80 is optional: a missing file is not reported.
    const std::string name = "fort.80";
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) return;
    if (const std::string why = korva::input_file_problem(name); !why.empty()) {
        say({" *** WARNING! ", why, ": no external contribution"});
        return;
    }
    korva::InFile f;
    if (!f.open(name)) return;
    say({" >>> External input file ", name, " found: it is added to the model"});
    ext_.ei.fill(0.0f);  // only this file's values, none of an earlier reading
    const auto t = korva::radial::read_tail_pairs(f, data_.x.data(), data_.n, 0.0f, ext_.ei.data());
    if (!t.same_scale) {
        say({" *** External input file ", name, " exists but has a different distance scale"});
        ext_.on = false;
        return;
    }
    const int l = t.count;
    if (l == 0)
        korva::radial::no_data_point(
            name, t.why.empty() ? "the external contribution needs pairs r, value on the g(r) grid" : t.why);
    if (t.longer)
        say({" *** the external input file ", name, " goes on beyond the g(r) file: its first", l,
             " points, on the same distances, are used"});
    ext_.lmax = l;
    if (l == data_.n)
        say({" External input file succesfully read", l, "  Points"});
    else
        say({" External input file contains a smaller number of points ", l, "  Points"});
    ext_.on = true;
}

void Solba::read_deck() {
    const korva::Deck& deck = deck_;
    korva::print_line("       > Input file (2 columns ASCII r, g(r)) ");
    data_.file = korva::radial::read_name(deck, 80, "the g(r) file name");
    read_grfile();
    say({data_.n, "  Points"});
    if (data_.n > 0)
        say({"Distance interval:", data_.x[0], data_.x[data_.n - 1]});
    else
        say({"Distance interval:"});

    say({" Density? (atoms/A**3)"});
    rho_ = deck.items("the density").real();
    korva::radial::check_density(rho_, " *** ERROR! ");

    pk_.npeak = korva::radial::read_peak_count_and_menu(deck, NPEAKS);
    say({" Peak type, # of parameters for: intensity, width, position, asymmetry"});
    for (int j = 0; j < pk_.npeak; ++j) {
        if (const char* s = korva::radial::read_peak_into(deck, NPARAM, ls::kDecomposition, pk_, j))
            say({s});
        else
            say({" *** WARNING! unknown peak type ", std::string(1, pk_.syp[j]), ": the peak contributes nothing"});
    }
    say({"Rmin, Rmax FIT"});
    read_window(deck, "Rmin, Rmax FIT", win_.rmin, win_.rmax);
    say({"Rmin, Rmax plot"});
    read_window(deck, "Rmin, Rmax plot", win_.rpmin, win_.rpmax);
    window_points(data_.x.data(), data_.n, win_.rmin, win_.rmax, win_.jmin, win_.jmax);
    korva::radial::require_window_points({win_.jmin, win_.jmax, data_.x.data(), data_.n, win_.rmin, win_.rmax,
                                          data_.file, "Rmin, Rmax FIT", "A", ""});

    read_external();

    say({" > A3 string for name of output files .GRF, .TAI, .SKD"});
    const std::string c = korva::Deck(deck.reader(), kCommonStringStyle).common_string("the common string");
    out_.com = c;
    out_.grf = c + ".GRF";
    out_.tai = c + ".TAI";
    out_.sdk = c + ".SDK";
    out_.out = c + ".OUT";
    // Every input is named now: an output that is one of them stops the run
    // before the fit, not at its final call.
    for (const std::string* o : {&out_.grf, &out_.tai, &out_.sdk, &out_.out}) korva::check_output(*o);
    out_.nfinal = 0;
    memo_.forget_all();  // a new grid and new peaks
}

void Solba::check_start(const double* x) {
    // A peak with a shape and an intensity needs a width: with sigma**2 fixed
    // at 0 every evaluation would be refused and the fit would run on
    // without the peak.  So does a peak whose intensity starts at 0 but is
    // free: the first step that moves it would be refused, and the
    // minimiser fails.  Only an intensity held at 0 switches a peak off.
    for (int j = 0; j < pk_.npeak; ++j) {
        if (!ls::find_shape(pk_.syp[j], ls::kDecomposition)) continue;
        const float s2 = static_cast<float>(x[pk_.ng[j] - 1]);
        const bool held = static_cast<float>(x[pk_.na[j] - 1]) != 0.0f;
        const bool free = !held && varies_ && varies_(pk_.na[j]);
        const std::string why = free ? ", its intensity parameter " + std::to_string(pk_.na[j]) + " is free" : "";
        korva::radial::check_peak_width(j + 1, s2, held || free,
                                        " (its sigma**2 is parameter " + std::to_string(pk_.ng[j]) + why + ")");
    }
}

void Solba::shape(int j, int first, int last) {
    const float s0 = pk_.s0[j], si = pk_.si[j], er = pk_.er[j], qu = pk_.qu[j];
    const float* x = data_.x.data();
    float* y = model_.y.data();
    switch (pk_.syp[j]) {
        case 'N': ls::gammas<ls::GammasDecomposition>(NPOINTS, first, last, x, y, s0, er, si, 0.0f, rho_); break;
        case 'G': ls::gammas<ls::GammasDecomposition>(NPOINTS, first, last, x, y, s0, er, si, qu, rho_); break;
        case 'S': ls::sigmo(NPOINTS, first, last, x, y, s0, er, si, qu); break;
        case 'A': ls::arctg(NPOINTS, first, last, x, y, s0, er, si, 0.0f); break;
        case 'H': ls::hgtail(NPOINTS, first, last, x, y, s0, er, si); break;
        case 'Q': ls::arctg1(NPOINTS, first, last, x, y, s0, er, si, qu); break;
        case 'T': ls::voigt1(NPOINTS, first, last, x, y, s0, er, si, qu, 0.0f); break;
        default:
            for (int i = first; i <= last; ++i) y[i - 1] = 0.0f;
            break;
    }
}

double Solba::evaluate(const double* x) {
    auto X = [x](int k) { return x[k - 1]; };
    bad_width_ = false;
    for (int j = 0; j < pk_.npeak; ++j) {
        pk_.s0[j] = static_cast<float>(X(pk_.na[j]));
        const float s2 = static_cast<float>(X(pk_.ng[j]));
        if (!(s2 > 0.0f) && pk_.s0[j] != 0.0f) bad_width_ = true;
        pk_.si[j] = s2 > 0.0f ? std::sqrt(s2) : 0.0f;
        pk_.er[j] = static_cast<float>(X(pk_.nx[j]));
        pk_.qu[j] = static_cast<float>(X(pk_.nq[j]));
    }
    if (bad_width_) {
        model_.scaz = static_cast<float>(kRefusedStep);
        return kRefusedStep;
    }
    const int jmin = win_.jmin, jmax = win_.jmax;
    for (int i = jmin; i <= jmax; ++i) model_.q[i - 1] = 0.0f;
    for (int j = 0; j < pk_.npeak; ++j) {
        if (pk_.s0[j] == 0.0f) {
            for (int i = 0; i < data_.n; ++i) model_.yl[j][i] = 0.0f;
            memo_.forget(j);
            continue;
        }
        // A peak whose values did not change since its row was filled over
        // this window keeps the row (most minimiser steps move one value).
        if (!memo_.reuse(j, pk_.syp[j], {pk_.s0[j], pk_.si[j], pk_.er[j], pk_.qu[j]}, jmin, jmax)) {
            shape(j, jmin, jmax);
            for (int i = jmin; i <= jmax; ++i) model_.yl[j][i - 1] = model_.y[i - 1];
        }
        for (int i = jmin; i <= jmax; ++i) model_.q[i - 1] += model_.yl[j][i - 1];
    }
    if (ext_.on)
        for (int i = jmin; i <= jmax; ++i) model_.q[i - 1] += ext_.ei[i - 1];
    const float s = korva::radial::window_residual(model_.q.data(), data_.p.data(), jmin, jmax);
    model_.scaz = s;
    return s;
}

}  // namespace korva::solba
