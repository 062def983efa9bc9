// The frame the g(r) decomposition and the edge fit share on the minimiser:
// the user function's answer to each call, and the whole program from its
// banner to the normal stop.
#pragma once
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
    // Through the frame, so a report on a full disk is named with its reason.
    flush_report();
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
        // The user function works in single precision: every number of the
        // cards must fit it.
        opt.block_start = [&session] {
            minuit::check_parameter_cards(*session, minuit::CardCheck::every_number);
        };
        minuit::Session s(
            [&p](int npar, double* grad, double& fval, const double* x, int iflag) {
                p->fcn(npar, grad, fval, x, iflag);
            },
            korva::cards(), opt);
        session = &s;
        if constexpr (requires(ParamVaries v) { p->set_varies(v); })
            p->set_varies([&s](int k) { return s.param(k).kind == minuit::ParamInfo::Variable; });
        minuit::run_to_end(s);
    });
}

}  // namespace korva::radial
