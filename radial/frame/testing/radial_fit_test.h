// Shared set-up of the fit programs' tests: a deck fitted in this process on
// the minimiser with the program's user function, and the minimum of the
// iminuit oracle scripts.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/cards.h"
#include "common/testing/korva_test.h"
#include "minuit/minuit.h"

namespace radial_test {

struct InProcessFit {
    std::vector<double> v, err;  // values and errors of the parameters asked for, in that order
    double fmin = 0, edm = 0;
    double at_other = 0;  // the program's residual at another vector, when one is given
};

// Fits `deck` (parameter cards, the program's cards, minimiser commands
// ending in RETURN) with a Program reading the same cards, its report
// captured, and reads back the parameters numbered `ext`.  With `other`, the
// program's residual there after the fit.
template <class Program>
InProcessFit fit_in_process(const std::string& deck, const std::vector<int>& ext, const double* other = nullptr) {
    std::istringstream in(deck);
    korva::CardReader cards(in);
    Program p(cards);
    InProcessFit f;
    korva_test::capture_stdout([&] {
        korva::minuit::Options opt;
        opt.out = [](std::string_view) {};
        korva::minuit::Session m([&](int np, double* g, double& fv, const double* x, int fl) { p.fcn(np, g, fv, x, fl); },
                          cards, opt);
        EXPECT_EQ(m.run(), korva::minuit::Ending::Return);
        for (int k : ext) {
            f.v.push_back(m.param(k).value);
            f.err.push_back(m.param(k).error);
        }
        f.fmin = m.status().fmin;
        f.edm = m.status().edm;
        if (other) p.fcn(static_cast<int>(ext.size()), nullptr, f.at_other, other, 4);
    });
    return f;
}

// Why the iminuit oracle cannot run here (no /usr/bin/python3, or no
// iminuit for it), or empty when it can.
inline std::string oracle_missing(const std::string& dir) {
    const char* py = "/usr/bin/python3";
    if (!std::filesystem::exists(py)) return "/usr/bin/python3 is missing: no iminuit comparison";
    if (korva_test::run_program(py, "python3", dir, "", {"-c", "import iminuit"}).status != 0)
        return "python3-iminuit is not installed: no iminuit comparison";
    return "";
}

// The oracle's minimum: it prints fmin, edm and the n fitted values.
struct OracleMinimum {
    bool ok = false;
    double fmin = 0, edm = 0;
    std::vector<double> v;
};

inline OracleMinimum run_oracle(const std::string& dir, const std::vector<std::string>& args, int n) {
    OracleMinimum o;
    const auto r = korva_test::run_program("/usr/bin/python3", "python3", dir, "", args);
    EXPECT_EQ(r.status, 0) << r.out;
    std::istringstream text(r.out);
    text >> o.fmin >> o.edm;
    o.v.resize(static_cast<std::size_t>(n));
    for (double& x : o.v) text >> x;
    EXPECT_FALSE(text.fail()) << r.out;
    o.ok = r.status == 0 && !text.fail();
    return o;
}

}  // namespace radial_test
