// Test helper: runs a deck through a Session and keeps what it printed.
#pragma once
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "minuit/minuit.h"

namespace minuit_test {

// Member order matters: in is built before reader, which reads from it. The constructor creates
// the session and runs it to its ending, so every field is filled once construction returns. The
// lambdas capture this, so the object must stay at one address while s is in use.
struct DeckRun {
    std::istringstream in;
    korva::CardReader reader;
    std::vector<int> iflags;
    std::vector<int> npars;
    std::string out;
    korva::minuit::Fcn user;
    korva::minuit::Fcn wrapped;
    std::unique_ptr<korva::minuit::Session> s;
    korva::minuit::Ending end = korva::minuit::Ending::EndOfInput;

    DeckRun(const std::string& deck, korva::minuit::Fcn f)
        : in(deck), reader(in), user(std::move(f)) {
        // Records each call's iflag and npar before passing it to the user function, so tests can
        // check the call sequence.
        wrapped = [this](int npar, double* grad, double& fval, const double* xval, int iflag) {
            iflags.push_back(iflag);
            npars.push_back(npar);
            user(npar, grad, fval, xval, iflag);
        };
        korva::minuit::Options o;
        o.out = [this](std::string_view l) {
            out += l;
            out += '\n';
        };
        s = std::make_unique<korva::minuit::Session>(wrapped, reader, o);
        end = s->run();
    }
    bool has(const std::string& text) const { return out.find(text) != std::string::npos; }
    int count(const std::string& text) const {
        int n = 0;
        // Each search restarts one past the previous match, so overlapping matches count: "aa" in
        // "aaa" counts 2.
        for (size_t p = out.find(text); p != std::string::npos; p = out.find(text, p + 1)) ++n;
        return n;
    }
    int flag_count(int f) const {
        int n = 0;
        for (int v : iflags) n += v == f;
        return n;
    }
};

}  // namespace minuit_test
