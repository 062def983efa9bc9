// The frame the g(r) decomposition and the edge fit share on the minimiser:
// the user function's answer to each call, and the whole program from its
// banner to the normal stop.
#pragma once
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "common/cards.h"
#include "common/frame.h"
#include "minuit/minuit.h"
#include "radial/lineshape/peak_shapes.h"
#include "radial/frame/radial_io.h"

namespace korva::radial {

// The minimiser's call `iflag` to a fit program: 3 is the final call, 2 and
// 4 evaluate the model, any other (the first call) reads the deck, checks the
// start vector where the program has such a check, and then evaluates.  Output is flushed after every call, so the report and the
// minimiser's listing keep their order.
template <class Program>
void answer_call(Program& p, double& fval, const double* x, int iflag) {
    switch (iflag) {
        case 3: p.final_call(x); break;
        case 2:
        case 4: fval = p.evaluate(x); break;
        default:
            p.read_deck();
            if constexpr (requires { p.check_start(x); }) p.check_start(x);
            fval = p.evaluate(x);
            break;
    }
    std::fflush(stdout);
}

// Whether the minimiser varies parameter k (1-based).
using ParamVaries = std::function<bool(int)>;

// The residual of a refused step: for a vector that makes a width negative
// or a model that is not finite (a width of 0) the residual is made large,
// so the minimiser steps back, instead of a NaN that would poison the
// minimisation.
inline constexpr double kRefusedStep = 1.0e30;

// The sum of squared differences of model and data over the 1-based window
// jmin..jmax, in single precision as the stored fits were made; a sum that
// is not finite becomes kRefusedStep.
inline float window_residual(const float* model, const float* data, int jmin, int jmax) {
    float s = 0.0f;
    for (int i = jmin; i <= jmax; ++i) {
        const float d = model[i - 1] - data[i - 1];
        s += d * d;
    }
    if (!std::isfinite(s)) s = static_cast<float>(kRefusedStep);
    return s;
}

// Reads the card of peak j into a fit program's peak table (letter syp,
// parameter numbers na, ng, nx, nq) and returns the name of its shape for
// `user`, or nullptr when that program does not take the letter.
template <class Peaks>
const char* read_peak_into(const korva::Deck& deck, int nparam, korva::lineshape::ShapeUser user, Peaks& pk,
                           int j) {
    const PeakCard card = read_peak_card(deck, nparam);
    pk.syp[j] = card.letter;
    pk.na[j] = card.na;
    pk.ng[j] = card.ng;
    pk.nx[j] = card.nx;
    pk.nq[j] = card.nq;
    return korva::lineshape::shape_name(card.letter, user);
}

// A number of a parameter card as it was typed, shortest form that reads
// back the same ("1e+308", "1.4e-45").
inline std::string card_number(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The user function works in single precision: a number of a parameter card
// beyond it, or too small for it to hold whole (a denormal, below its
// smallest normal number), would reach the model as an infinity or as a
// value without its digits.  Such a card stops the run before the deck is
// read, naming the parameter, what is wrong and the value.
inline void check_card_number(int k, const std::string& name, const char* what, double v) {
    const double a = std::fabs(v);
    const char* why = nullptr;
    if (!(a <= std::numeric_limits<float>::max()))
        why = " is beyond single precision";
    else if (a != 0.0 && a < std::numeric_limits<float>::min())
        why = " is below the smallest normal number of single precision (1.17549435e-38)";
    if (why)
        korva::error_stop("  *** ERROR! value out of range on the card of parameter " + std::to_string(k) + " '" +
                          name + "': its " + what + " " + card_number(v) + why);
}

// Every parameter the cards defined: for a variable one its limits and its
// step, then its value (the minimiser keeps a value between its limits, so
// limits beyond single precision come first: they would carry the value).
inline void check_parameter_cards(const minuit::Session& s) {
    for (int k = 1; k <= minuit::MAXEXT; ++k) {
        const minuit::ParamInfo p = s.param(k);
        if (p.kind == minuit::ParamInfo::Undefined) continue;
        if (p.kind == minuit::ParamInfo::Variable) {
            if (p.limited) {
                check_card_number(k, p.name, "lower limit", p.lower);
                check_card_number(k, p.name, "upper limit", p.upper);
            }
            check_card_number(k, p.name, "step", p.error);
        }
        check_card_number(k, p.name, "value", p.value);
    }
}

// A fit program's whole run, in the program frame: banner box, version
// block and introduction, then the minimiser reading its commands from the
// cards with the program's user function.  A stop anywhere ends the run with
// its message and status 1.
// A program that checks its start vector by which parameters the minimiser
// varies (a peak switched off by an intensity fixed at 0 needs no width, one
// whose intensity is free does) is told, through `varies(k)`, how the
// parameter cards left parameter k.
template <class Program>
int run_fit_program(std::initializer_list<std::string_view> banner, std::initializer_list<std::string_view> intro) {
    return korva::run_program([&] {
        start_program(banner, intro);
        auto p = std::make_unique<Program>();
        // The parameter cards are read when a data block reaches its first
        // call: their numbers are checked there, before the deck.
        const minuit::Session* session = nullptr;
        minuit::Options opt;
        opt.block_start = [&session] { check_parameter_cards(*session); };
        minuit::Session s(
            [&p](int npar, double* grad, double& fval, const double* x, int iflag) {
                p->fcn(npar, grad, fval, x, iflag);
            },
            korva::cards(), opt);
        session = &s;
        if constexpr (requires(ParamVaries v) { p->set_varies(v); })
            p->set_varies([&s](int k) { return s.param(k).kind == minuit::ParamInfo::Variable; });
        // The ends of the minimiser's job, as its data-driven mode has them.
        switch (s.run()) {
            case minuit::Ending::Return: break;
            case minuit::Ending::Fatal: korva::error_stop(s.fatal_message());
            default: korva::normal_stop();
        }
    });
}

}  // namespace korva::radial
