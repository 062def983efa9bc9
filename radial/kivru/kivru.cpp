// KIVRU's deck, model grid, peaks and output files.
#include "radial/kivru/kivru.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/checked.h"
#include "common/fmt.h"
#include "common/infile.h"
#include "radial/lineshape/lineshape.h"
#include "radial/lineshape/peak_shapes.h"
#include "common/listread.h"
#include "radial/frame/radial_io.h"
#include "radial/radial_constants.h"

namespace korva::kivru {

namespace ls = korva::lineshape;
using korva::radial::say;

namespace {

std::string L(std::initializer_list<korva::FVal> items) { return korva::listed(items); }

// KIVRU names each output before the open rule's line.
void announce(korva::HeldOutput& f, const std::string& name) {
    korva::print_listed({" >>> Opening output file ", name});
    f.announce(name);
}

// An input file of the deck that could not be opened: the warning `missing`
// when there is no such file, else what it is (a folder, a FIFO: never
// opened to find out, which would block on a FIFO) or why it cannot be read.
// The run goes on without it.
void not_read(const korva::InFile& f, const char* missing, const char* what) {
    std::error_code ec;
    if (!std::filesystem::exists(f.name(), ec)) {
        say({missing});
        return;
    }
    say({std::string(" **** Warning") + what + "input file not read: " + f.error() + " ****"});
}

// The outputs' extensions, in the order they are opened.
constexpr const char* kOutputs[] = {".grf", ".pdr", ".ndr", ".sdk"};

}  // namespace

void Kivru::read_model_file(const std::string& name) {
    mf_.n = 0;
    korva::InFile f;
    if (!f.open(name)) {
        not_read(f, " **** Warning NON EXISTING model g(r) input file ****", " model g(r) ");
    } else {
        say({" >>> READING model g(r) input file  <<<"});
        const std::string why = korva::radial::read_pairs(f, [this, &name](float r, float g) {
            if (mf_.n >= NPOINTS)
                korva::error_stop("  *** ERROR! more than NPOINTS = 1000 points in the model g(r) file " + name);
            mf_.x[mf_.n] = r;
            mf_.p[mf_.n] = g;
            ++mf_.n;
            return true;
        });
        // A file that is there but gives no point would build every model
        // without its data: stop instead.
        if (mf_.n == 0) korva::radial::no_data_point(name, why);
        korva::radial::check_distances(mf_.x.data(), mf_.n, name);
    }
    say({mf_.n, "  Points"});
    if (mf_.n > 0)
        say({"Distance interval:", mf_.x[0], mf_.x[mf_.n - 1]});
    else
        say({"Distance interval:"});
}

void Kivru::read_tail(const std::string& name) {
    m_.lmax = 0;
    m_.jt0 = 0;
    m_.tail = false;
    // A model's tail holds its own file's values only: the grid beyond a
    // shorter tail file gets nothing, whatever an earlier model's tail held.
    m_.ei.fill(0.0f);
    korva::InFile f;
    if (!f.open(name)) {
        not_read(f, " **** Warning NON EXISTING  g(r)-tail  input file ****", " g(r)-tail ");
    } else {
        say({" >>> READING  g(r)-tail  input file  <<<"});
        const auto t = korva::radial::read_tail_pairs(f, mf_.x.data(), mf_.n, 5e-5f, m_.ei.data());
        if (!t.same_scale) {
            say({" *** External input file ", name, " exists but has a different distance scale"});
            m_.ei.fill(0.0f);
            return;
        }
        m_.lmax = t.count;
        for (int i = 0; i < m_.lmax && m_.jt0 == 0; ++i)
            if (m_.ei[i] > 0.0f) m_.jt0 = i + 1;
        if (m_.lmax == 0) korva::radial::no_data_point(name, t.why);
        if (t.longer)
            say({" *** the tail file ", name, " goes on beyond the model g(r) file: its first", m_.lmax,
                 " points, on the same distances, are used"});
    }
    if (m_.lmax == mf_.n && m_.lmax > 0)
        say({" External input file succesfully read", m_.lmax, "  Points"});
    else
        say({" External input file contains a smaller number of points ", m_.lmax, "  Points"});
    // A tail needs at least two points and a positive value to start from.
    m_.tail = m_.lmax > 1 && m_.jt0 > 0;
    if (m_.lmax > 1 && m_.jt0 == 0) say({" *** the tail file holds no positive value: no tail is added"});
}

void Kivru::grid() {
    const float rend = m_.tail ? mf_.x[m_.jt0 - 1] : rpmax_;
    const float steps = (rend - rpmin_) / 0.01f;
    if (steps > 1.0e6f)  // far beyond the grid's points, a plot range of 1e30 A included
        korva::error_stop("  *** ERROR! the model grid from Rmin plot to " + std::to_string(rend) +
                          " A needs more than NPOINTS = 1000 points of 0.01 A: narrow the plot range or start"
                          " the tail earlier");
    const auto j = korva::to_int_checked(steps, 0, 1000000);
    if (!j || *j + 1 < 2)
        korva::error_stop("  *** ERROR! the model grid from Rmin plot to " + std::to_string(rend) +
                          " A holds fewer than two points of 0.01 A");
    m_.jtail = static_cast<int>(*j) + 1;
    const long extra = m_.tail ? mf_.n - m_.jt0 : 0;
    if (extra > NPOINTS - m_.jtail)
        korva::error_stop("  *** ERROR! the model grid needs " + std::to_string(m_.jtail + extra) +
                          " points, more than NPOINTS = 1000: narrow the plot range or start the tail earlier");
    for (int i = 1; i <= m_.jtail; ++i)
        m_.r[i - 1] = rpmin_ + static_cast<float>(i - 1) * (rend - rpmin_) / static_cast<float>(m_.jtail - 1);
    m_.jmax = m_.jtail;
    if (m_.tail) {
        for (int k = 1; k <= mf_.n - m_.jt0; ++k) m_.r[m_.jtail + k - 1] = mf_.x[m_.jt0 + k - 1];
        m_.jmax = m_.jtail + mf_.n - m_.jt0;
    }
}

void Kivru::read_peaks() {
    const korva::Deck& deck = deck_;
    m_.npeak = korva::radial::read_peak_count_and_menu(deck, NPEAKS);
    say({" Peak type, # of parameters for: intensity, width, position, asymmetry"});
    for (int j = 0; j < m_.npeak; ++j) {
        char c = ' ';
        deck.items("a peak type") >> c;
        // A Gaussian two-body peak that the fit was given as "g" reaches the
        // peak block with that letter and beta 0: it is the G shape.
        m_.syp[j] = c == 'g' ? 'G' : c;
        const char* shape = ls::shape_name(m_.syp[j], ls::kReconstruction);
        if (shape)
            say({std::string(1, c), shape});
        else
            say({std::string(1, c)});
        auto values = deck.items("the peak values CN, R, sigma**2, beta");
        m_.s0[j] = values.real();
        m_.er[j] = values.real();
        const float s2 = values.real();
        m_.qu[j] = values.real();
        korva::radial::check_peak_width(j + 1, s2, false);  // never negative, whatever the letter
        m_.si[j] = std::sqrt(s2);
        say({m_.s0[j], m_.er[j], m_.si[j], m_.qu[j]});
        if (!shape) {
            korva::print_line("  *** WARNING! peak n. " + std::to_string(j + 1) + " (type " + std::string(1, c) +
                              (c == 'C' ? ", cumulant expansion" : "") +
                              ") has no g(r) shape here: it is left out of the model");
            continue;
        }
        korva::radial::check_peak_width(j + 1, s2, m_.s0[j] != 0.0f);
        if (m_.s0[j] != 0.0f && c == 'T' && !(m_.qu[j] > 0.0f))
            korva::error_stop("  *** ERROR! the tail length (beta) of peak n. " + std::to_string(j + 1) +
                              " must be positive");
    }
}

void Kivru::require_finite(int j, int n) const {
    for (int i = 0; i < n; ++i) {
        if (std::isfinite(m_.y[i])) continue;
        korva::error_stop("  *** ERROR! peak n. " + std::to_string(j + 1) + " (type " + std::string(1, m_.syp[j]) +
                          ") is beyond single precision at r = " + korva::radial::number_text(m_.r[i]) +
                          ": its CN " + korva::radial::number_text(m_.s0[j]) + " and sigma " +
                          korva::radial::number_text(m_.si[j]) + " A give no finite g(r)");
    }
}

void Kivru::build() {
    const int n = m_.jmax;
    const float* r = m_.r.data();
    float* y = m_.y.data();
    for (int i = 0; i < n; ++i) m_.q[i] = 0.0f;
    const ls::GammasTrace trace = [this](float rr, float yy) {
        if (!trace_.held()) announce(trace_, "fort.43");
        trace_.line(L({rr, yy}));
    };
    // A model on the same grid as the one before keeps the shapes of the
    // peaks whose values did not change.  The work buffer is left as the
    // computation would leave it, and the gamma-like distributions, whose
    // trace lines belong to every model, are always computed.
    const bool same_grid = m_.jmax == grid_n_ && std::equal(r, r + n, grid_.begin(), [](float a, float c) {
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(c);
    });
    if (!same_grid) memo_.forget_all();
    grid_n_ = n;
    std::copy(r, r + n, grid_.begin());
    for (int j = 0; j < m_.npeak; ++j) {
        const float cn = m_.s0[j], R = m_.er[j], s = m_.si[j], b = m_.qu[j];
        if (cn == 0.0f || !ls::shape_name(m_.syp[j], ls::kReconstruction)) {
            for (int i = 0; i < n; ++i) m_.yl[j][i] = 0.0f;
            memo_.forget(j);
            continue;
        }
        const bool traced = ls::find_shape(m_.syp[j], ls::kReconstruction)->kind == ls::ShapeKind::GammaLike &&
                            !(std::fabs(b) <= 0.001f);
        if (traced) {
            memo_.forget(j);
        } else if (memo_.reuse(j, m_.syp[j], {cn, R, s, b, m_.rho}, 1, n)) {
            for (int i = 0; i < n; ++i) {
                y[i] = m_.yl[j][i];
                m_.q[i] += y[i];
            }
            continue;
        }
        switch (m_.syp[j]) {
            case 'L': ls::voigt(NPOINTS, 1, n, r, y, cn, R, s, 0.0f); break;
            case 'F': ls::fanog(NPOINTS, 1, n, r, y, cn, R, s, b, 0.0f); break;
            case 'N':
                for (int i = 0; i < n; ++i) {
                    const float d = r[i] - R;
                    y[i] = cn * std::exp(-d * d / (2.0f * s * s)) / (ls::kSqrt2Pi * s);
                }
                break;
            case 'G':
            case 'E': ls::gammas<ls::GammasReconstruction>(NPOINTS, 1, n, r, y, cn, R, s, b, m_.rho, &trace); break;
            case 'A': ls::arctg(NPOINTS, 1, n, r, y, cn, R, s, 0.0f); break;
            case 'H': ls::hgtail(NPOINTS, 1, n, r, y, cn, R, s); break;
            case 'Q': ls::arctg1(NPOINTS, 1, n, r, y, cn, R, s, b); break;
            case 'S': ls::sigmo(NPOINTS, 1, n, r, y, cn, R, s, b); break;
            case 'T': ls::voigt1(NPOINTS, 1, n, r, y, cn, R, s, b, 0.0f); break;
            default: break;
        }
        require_finite(j, n);
        for (int i = 0; i < n; ++i) {
            m_.yl[j][i] = y[i];
            m_.q[i] += y[i];
        }
    }
    // No error value is computed: the line shows 0; the count is the grid's.
    say({"ERRORE=", 0.0f});
    say({"N. PUNTI", mf_.n, "   PUNTI USATI", m_.jmax});
    if (m_.tail)
        for (int k = 0; k <= m_.jmax - m_.jtail; ++k) m_.q[m_.jtail + k - 1] += m_.ei[m_.jt0 + k - 1];
}

namespace {

// The frame lines every plot file begins with.
void plot_head(korva::HeldOutput& f) {
    f.line(L({"SET MODE VECTOR"}));
    f.line(L({"SET FONT DUPLEX"}));
    f.line(L({"SET WINDOW X 2 11.8 Y 1.5 9.7"}));
}

// The distance axis title of the plots over r.
void r_title(korva::HeldOutput& f) {
    f.line(L({"TITLE 6.5 .5 SIZE 2.5 \"R(4A503O11)\""}));
    f.line(L({"CASE                  \"  C CCUSUC \""}));
}

}  // namespace

bool Kivru::in_plot(float r) const { return r >= rpmin_ && r <= rpmax_; }

void Kivru::r_frame(korva::HeldOutput& f, const char* y_limits) const {
    plot_head(f);
    f.line(L({"SET LIMITS X ", rpmin_, rpmax_, y_limits}));
    r_title(f);
}

void Kivru::write(int model_no) {
    say({" >> COMPUTING S(k) "});
    Sk s;
    float r0 = korva::radial::structure_factor(mf_.x.data(), mf_.p.data(), mf_.n, m_.rho, s.file.data());
    say({">> adding tail r = 0 -", r0});
    r0 = korva::radial::structure_factor(m_.r.data(), m_.q.data(), m_.jmax, m_.rho, s.model.data());
    say({">> adding tail r = 0 -", r0});
    const float fpr = 4.0f * korva::radial::kPiF * m_.rho;
    check_model(model_no, fpr, s);
    write_grf(model_no);
    write_sdk(s);
    write_pdr(fpr);
    write_ndr(fpr);
}

void Kivru::check_model(int model_no, float fpr, const Sk& s) const {
    // Every value of the model that goes into a file, before its first line:
    // one that is not a finite number (a density or a peak far beyond any
    // g(r)) stops the run, and no file is written.
    korva::radial::FinalCheck c;
    for (int i = 0; i < m_.jmax; ++i) {
        c(m_.q[i], "g(r)");
        if (in_plot(m_.r[i])) c(fpr * m_.r[i] * m_.r[i] * m_.q[i], "4 pi rho r**2 g(r)");
    }
    for (int j = 0; j < m_.npeak; ++j)
        for (int i = 0; i < m_.jmax; ++i) c(m_.yl[j][i], "a peak's g(r)");
    for (int j = 0; j < korva::radial::kNk; ++j) {
        c(s.file[j], "the model g(r) file's S(k)");
        c(s.model[j], "S(k)");
    }
    float N = 0.0f;
    for (int i = 0; i + 1 < m_.jmax; ++i)
        N = c(N + fpr * (m_.r[i] * m_.r[i] * m_.q[i] + m_.r[i + 1] * m_.r[i + 1] * m_.q[i + 1]) * 0.5f *
                      (m_.r[i + 1] - m_.r[i]),
              "the running coordination number");
    if (!c.bad.empty())
        korva::error_stop("  *** ERROR! " + c.bad + " of model n. " + std::to_string(model_no) +
                          " is not a finite number (density " + korva::radial::shortest_number(m_.rho) +
                          " atoms/A**3): no file written");
}

// 1. g(r): the frame and the model file's points with the first model, then
// this model's sum and its peaks.
void Kivru::write_grf(int model_no) {
    const int n = m_.jmax;
    float lo = 0.0f, hi = 0.0f;
    for (int i = 0; i < mf_.n; ++i) {
        lo = std::min(lo, mf_.p[i]);
        hi = std::max(hi, mf_.p[i]);
    }
    for (int i = 0; i < n; ++i) {
        lo = std::min(lo, m_.q[i]);
        hi = std::max(hi, m_.q[i]);
    }
    const float ymin = 1.1f * lo, ymax = korva::radial::ladder_top(hi);

    if (model_no == 1) {
        plot_head(grf_);
        r_title(grf_);
        grf_.line(L({"TITLE 1. 5.  SIZE 3.0 ANGLE 90 \"g(R)\""}));
        grf_.line(L({"SET LIMITS X ", rpmin_, rpmax_, " Y ", ymin, ymax}));
        grf_.line(L({"SET SYMBOL 2P SIZE 1."}));
        for (int i = 0; i < mf_.n; ++i)
            if (in_plot(mf_.x[i])) grf_.line(L({mf_.x[i], mf_.p[i]}));
        grf_.line(L({"PLOT"}));
    }
    grf_.line(L({"SET SYMBOL"}));
    for (int i = 0; i < n; ++i) grf_.line(L({m_.r[i], m_.q[i]}));
    grf_.line(L({"JOIN "}));
    grf_.line(L({"SET SYMBOL"}));
    for (int j = 0; j < m_.npeak; ++j) {
        if (!(m_.s0[j] > 0.0f) || !ls::shape_name(m_.syp[j], ls::kReconstruction)) continue;
        for (int i = 0; i < n; ++i) grf_.line(L({m_.r[i], m_.yl[j][i]}));
        grf_.line(L({"join dashes"}));
    }
}

// 2. S(k) of the model file and of this model.
void Kivru::write_sdk(const Sk& s) {
    const float* sd = s.file.data();
    const float* sm = s.model.data();
    plot_head(sdk_);
    sdk_.line(L({"TITLE 6.5 .5 SIZE 2.5 \"k(4A503O110-11)\""}));
    sdk_.line(L({"CASE                  \"  C CCUSUCC  C \""}));
    sdk_.line(L({"TITLE 1. 5.  SIZE 3.0 ANGLE 90 \"S(k)\""}));
    for (int j = 1; j <= korva::radial::kNk; ++j) sdk_.line(L({korva::radial::k_of(j), sd[j - 1]}));
    sdk_.line(L({"JOIN "}));
    for (int j = 1; j <= korva::radial::kNk; ++j) sdk_.line(L({korva::radial::k_of(j), sm[j - 1]}));
    sdk_.line(L({"JOIN DASHES"}));
}

// 3. 4 pi rho r^2 g(r) of this model (fpr = 4 pi rho).
void Kivru::write_pdr(float fpr) {
    r_frame(pdr_, "  Y 0 50");
    pdr_.line(L({"TITLE 1. 4.  SIZE 3.0 ANGLE 90 \"4Pr021Rg(r) (4A503O1-11)\""}));
    pdr_.line(L({"CASE                           \" G C CG      C CCUSU  C\""}));
    for (int i = 0; i < m_.jmax; ++i)
        if (in_plot(m_.r[i])) pdr_.line(L({m_.r[i], fpr * m_.r[i] * m_.r[i] * m_.q[i]}));
    pdr_.line(L({"JOIN "}));
}

// 4. The running coordination number N(r), by the trapezoid rule.
void Kivru::write_ndr(float fpr) {
    r_frame(ndr_, "  Y 0 20");
    ndr_.line(L({"TITLE 1. 5.  SIZE 3.0 ANGLE 90 \"N(r)\""}));
    float N = 0.0f;
    for (int i = 0; i + 1 < m_.jmax; ++i) {
        N += fpr * (m_.r[i] * m_.r[i] * m_.q[i] + m_.r[i + 1] * m_.r[i + 1] * m_.q[i + 1]) * 0.5f *
             (m_.r[i + 1] - m_.r[i]);
        ndr_.line(L({m_.r[i + 1], N}));
    }
    ndr_.line(L({"JOIN "}));
}

void Kivru::run() {
    const korva::Deck& deck = deck_;
    say({" model g(r) file name"});
    const std::string name = korva::radial::read_name(deck, 80, "the model g(r) file name");
    say({"> COMMON (A3) STRING FOR OUTPUT FILES"});
    com_ = deck.common_string("the common string");
    // The model file and the four outputs are known now: an output that is
    // the model file stops the run before anything is read or opened.
    korva::register_input(name);
    for (const char* ext : kOutputs) korva::check_output(com_ + ext);
    read_model_file(name);
    korva::HeldOutput* files[] = {&grf_, &pdr_, &ndr_, &sdk_};
    for (int k = 0; k < 4; ++k) announce(*files[k], com_ + kOutputs[k]);
    say({"Rmin, Rmax plot"});
    korva::radial::read_window(deck, "Rmin, Rmax plot", rpmin_, rpmax_);
    say({" number of models"});
    int nmod = 0;
    nmod = static_cast<int>(deck.items("the number of models").integer(0, 1000000));
    for (int k = 1; k <= nmod; ++k) {
        say({" Density? (atoms/A**3)"});
        m_.rho = deck.items("the density").real();
        korva::radial::check_density(m_.rho, "  *** ERROR! ");
        say({" g(r) tail file name"});
        read_tail(korva::radial::read_name(deck, 80, "the tail file name"));
        grid();
        read_peaks();
        build();
        write(k);
    }
    // Every input is known now (the tail files, the deck): no output may
    // replace one, and none is written before all are checked.
    korva::write_out_all({&grf_, &pdr_, &ndr_, &sdk_, &trace_});
}

}  // namespace korva::kivru
