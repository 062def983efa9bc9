// The statistics tests' spectrum, built in either edition: one file and one
// edge at 8979 eV on 1 eV steps from 8800 to 9800 eV, a pre-edge of pure
// noise below 8950 eV, above it a slow smooth curve plus Gaussian noise of
// deviation sigma; fitting range 9000-9800 eV with k^2 weights and the deck's
// background spline (two pieces, cubic and quadratic).
#pragma once
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "common/testing/korva_test.h"
#include "fit/fitmodel/stats.h"

namespace korva_test {

template <class Ed>
struct OneEdgeStats {
    using St = korva::fit::FitState<Ed>;
    using real = typename Ed::real;
    std::unique_ptr<St> st = korva::fit::make_state<Ed>();
    korva::fit::ErrstatKept<Ed> ks;
    korva::fit::F1<int, 5> npof;
    double sigma;

    // `npint` points to a noise interval.
    explicit OneEdgeStats(double sig, unsigned seed = 12345, int npint = 50) : sigma(sig) {
        auto R = [](double v) { return static_cast<real>(v); };
        St& s = *st;
        std::mt19937_64 rng(seed);
        std::normal_distribution<double> g(0.0, sig);
        const double ee = 8979;
        s.energy.NP = 1001;
        s.piuedge.nfile = 1;
        s.piuedge.nxas = 1;
        s.piuedge.nedges(1) = 1;
        s.piuedge.files.assign(1, korva::fit::DataFile<real>("syn_data.dat", 0, {}, {}));
        s.edge.ee(1) = R(ee);
        s.edge.slope(1) = R(1e-5);
        s.edge.icpt(1) = R(0.1);
        s.state.ee1(1) = 8800;
        s.state.ee2(1) = 8950;
        for (int i = 1; i <= s.energy.NP; ++i) {
            const double E = 8800 + (i - 1);
            s.energy.E(i) = R(E);
            s.energy.K(i, 1) = R(E > ee ? std::sqrt(Ed::kconst * (E - ee)) : 0.0);
            const double smooth = E > 8950 ? 1.0 + 0.05 * std::sin((E - ee) / 100.0) : 0.0;
            s.data.P(i, 1) = R(smooth + g(rng));
            s.data.A(i) = R(s.data.P(i, 1) + s.edge.slope(1) * E + s.edge.icpt(1));
        }
        s.stati2.ffirst(1) = 1;
        s.stati2.flast(1) = s.energy.NP;
        s.stati2.efirst(1) = 1;
        s.stati2.elast(1) = s.energy.NP;
        s.stati2.estart(1) = R(ee + 50);
        s.stati3.npint(1) = npint;
        s.statif.ans[0] = 'Y';  // automatic noise
        s.statif.ans[1] = 'Y';
        s.statif.ans[2] = 'N';  // no plot files
        s.statif.ans[3] = 'N';
        s.statif.ans[4] = 'Y';  // normal distribution
        s.statis.pes = 2;
        s.poin.first(1) = 201;
        s.poin.last(1) = 1001;
        s.statis.N = 801;
        npof(1) = 801;
        s.statis.kmax(1) = s.energy.K(1001, 1);
        double norm = 0;
        for (int i = 1; i <= s.energy.NP; ++i) {
            const bool fit = i >= 201;
            s.apes.w(i) = fit ? std::pow(static_cast<double>(s.energy.K(i, 1)), 2) : 0.0;
            if (fit) norm += static_cast<double>(s.data.P(i, 1)) * s.data.P(i, 1) * s.apes.w(i);
        }
        s.af2.norm = norm;
        s.spline.letter = ' ';
        s.spline.nspl(1) = 2;
        s.spline.bp(1, 1) = 9000;
        s.spline.bp(2, 1) = 9400;
        s.spline.bp(3, 1) = 9800;
        s.spline.n(1, 1) = 4;
        s.spline.n(2, 1) = 2;
        s.spline.npar(1) = 6;
        s.spline.total = 6;
        s.jump.J(1) = R(0.75);
    }

    // errstat's first call on run `name` with `npar` free parameters; what it prints.
    std::string run(int npar, const std::string& name) {
        return capture_stdout(
            [&] { korva::fit::errstat(*st, ks, name, npar, 0, 0.0, 'N', npof, 'T'); });
    }
};

}  // namespace korva_test
