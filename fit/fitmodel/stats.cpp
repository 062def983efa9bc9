// Noise of the measured data, expected residual, error definition, F-test.
#include "fit/fitmodel/stats.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>

#include "common/fmt.h"
#include "fit/fitmodel/io.h"
#include "fit/fitmodel/plotfiles.h"

namespace korva::fit {

namespace {

// Upper 5% points of F(n, nu) for n = 1, 2, 3 added parameters, stored as
// single-precision constants like the program always had them.
struct FRow { int nu; float f[3]; };
// Rows run in increasing nu. ftest picks the column from the count of added parameters and
// interpolates linearly in nu between two neighbouring rows.
constexpr FRow kFTable[] = {
    {80, {3.96f, 3.11f, 2.72f}},   {90, {3.95f, 3.10f, 2.71f}},   {100, {3.94f, 3.09f, 2.70f}},
    {125, {3.92f, 3.07f, 2.68f}},  {150, {3.90f, 3.06f, 2.66f}},  {200, {3.89f, 3.04f, 2.65f}},
    {300, {3.87f, 3.03f, 2.63f}},  {500, {3.86f, 3.01f, 2.62f}},  {1000, {3.85f, 3.00f, 2.62f}},
    {100000, {3.84f, 3.00f, 2.60f}},
};
// Row count, 10 here. ftest's search stops at the last row, so the pair r-1, r always exists.
constexpr int kFRows = sizeof(kFTable) / sizeof(kFTable[0]);

// A line on standard output and then in the parameter file.
void out_and_par(korva::OutFile* par, const std::string& line) {
    // The screen copy comes first, so the message is seen even when no parameter file is given.
    korva::print_line(line);
    if (par && par->is_open()) par->line(line);
}

}  // namespace

// Returns the 5% F point for nadd added parameters and nind degrees of freedom. nadd is a
// reference: values above 3 are lowered to 3 and the caller sees that change, while values below 1
// read the first column unchanged. Example: nadd 2 and nind 110 fall between rows 100 (3.09) and
// 125 (3.07), giving 3.09 - 0.02*10/25, about 3.082.
double ftest(int& nadd, int nind, korva::OutFile* parfile) {
    if (nadd > 3) {
        out_and_par(parfile, korva::format("(1X,' >>> No F-Test data to add more than 3 parameters')"));
        out_and_par(parfile, korva::format("(1X,' >>> Calculation goes on with 3 par. instead of ',I4)", {nadd}));
        out_and_par(parfile, korva::format("(1X,' >>> See appropriate textbook to read final results')"));
        nadd = 3;
    }
    const int c = std::clamp(nadd, 1, 3) - 1;
    // Below the first row nothing is interpolated; the 80 row's value is returned after the two
    // messages.
    if (nind < 80) {
        out_and_par(parfile, korva::format("(1X,' >>> No F-Test data below 80 number of indipendent points')"));
        out_and_par(parfile, korva::format("(1X,' >>> Calculation goes on with 80 instead of ',I4)", {nind}));
        return kFTable[0].f[c];
    }
    if (nind == 80) return kFTable[0].f[c];
    // r ends at the first row whose nu is not below nind, or at the last row. Past 100000, the
    // line through the last two rows is extended.
    int r = 1;
    while (r < kFRows - 1 && nind > kFTable[r].nu) ++r;
    const FRow& lo = kFTable[r - 1];
    const FRow& hi = kFTable[r];
    const double flo = lo.f[c], fhi = hi.f[c];
    return flo + (fhi - flo) * static_cast<double>(nind - lo.nu) / static_cast<double>(hi.nu - lo.nu);
}

// x + 2*sqrt(2x) is the mean of a chi-square distribution with npar degrees of freedom plus two of
// its standard deviations, formed in float. It is then divided by N and scaled by expR. Example:
// npar 8 gives 8 + 2*4 = 16; with N 200 and expR 0.01 the result is 0.0008. N of zero or less
// gives 0.
double errdef_tamrel(int npar, int N, double expR) {
    if (N <= 0) return 0;
    const float x = static_cast<float>(npar);
    const float t = x + 2.0f * std::sqrt(2.0f * x);
    return static_cast<double>(t) / N * expR;
}

// Quantile of the chi-square distribution with n degrees of freedom at probability p, computed in
// double by Boost and narrowed to float. mode0's float branch asks for p 0.95.
float chisin(float p, int n) {
    // The negated comparisons also send a NaN p here. A message is printed and 0 returned in place
    // of a quantile.
    if (n < 1 || !(p >= 0) || !(p < 1)) {
        korva::print_listed({" CHISIN: argument out of range, N =", n, " P =", p});
        return 0;
    }
    if (p == 0) return 0;
    boost::math::chi_squared_distribution<double> d(n);
    return static_cast<float>(boost::math::quantile(d, static_cast<double>(p)));
}

// Rank sort over the 1-based positions first..last. Each value's rank is first plus the count of
// other values not greater than it, and the value is stored at that rank in sorted. Distinct
// values 4, 1, 7 at positions 1..3 get ranks 2, 1, 3, and sorted becomes 1, 4, 7. The work grows
// with the square of the count.
void ordine(const double* values, double* sorted, int* ranks, int first, int last) {
    for (int j = first; j <= last; ++j) {
        int rank = first;
        for (int t = first; t <= last; ++t)
            if (t != j && values[t - 1] <= values[j - 1]) ++rank;
        ranks[j - 1] = rank;
        sorted[rank - 1] = values[j - 1];
    }
}

namespace {

// Worker for one errstat call. It holds references to the fit state and to ks, which keeps
// intervals, noise levels and the F-test reference from call to call. mode0 estimates noise,
// weights, expected R and error definition; mode1 runs the F-test against the previous call.
template <class Ed>
struct Errstat {
    using real = typename Ed::real;
    FitState<Ed>& st;
    ErrstatKept<Ed>& ks;
    const std::string& comnam;
    int npar;
    // A yes here drops the pre-edge noise intervals and marks the plot as re-meshed data.
    char remesh;
    // Fitting points per data file; these drive the weights and expected R.
    const F1<int, 5>& npof;
    char flag_gra;

    // ans[0] yes selects automatic noise estimation; otherwise the typed deviations in stati3.sdev
    // are used.
    bool automatic() const { return is_yes(st.statif.ans[0], kAnswerYes); }
    bool plot() const { return is_yes(st.statif.ans[2], kAnswerYes); }
    int nfile() const { return st.piuedge.nfile; }
    real E(int i) const { return st.energy.E(i); }
    int i1(int f) const { return st.stati2.ffirst(f); }
    int i2(int f) const { return st.stati2.flast(f); }
    // Edges of file f, numbered over the files in file order.
    int edge0(int f) const {
        // Example: with files holding 2 and 1 edges, edge0(3) is 3, so file 3's edges are numbered
        // from 4.
        int e = 0;
        for (int g = 1; g < f; ++g) e += st.piuedge.nedges(g);
        return e;
    }
    // Closed at both ends, so a point on a shared boundary belongs to both intervals.
    bool in_interval(int j, real e) const { return ks.eint(j, 1) <= e && e <= ks.eint(j, 2); }

    void warn(const std::string& line) { warn_both(st, line, false); }

    // Opens interval j+1; false when the table is full.
    bool open_interval(int f, real lower, real upper) {
        // When the table is full, the point is not placed. The warning appears once per mode0
        // call, because mode0 clears full_reported_.
        if (ks.nin >= NNOISE_) {
            if (!full_reported_) {
                warn(korva::listed({" *** WARNING! more than", NNOISE_,
                                    " noise intervals: the remaining points are left out of the noise estimate"}));
                full_reported_ = true;
            }
            return false;
        }
        // A new interval starts with a zero residual sum; local_fits reads that zero as "still to
        // be fitted".
        const int j = ++ks.nin;
        ++ks.nine(f);
        ks.eint(j, 1) = lower;
        ks.eint(j, 2) = upper;
        ks.sca(j) = 0;
        ks.file(j) = f;
        return true;
    }

    // ------------------------------------------------ automatic noise level
    void define_intervals(int nxas0) {
        ks.nin = 0;
        ks.m = 0;  // every reading of the deck starts counting afresh
        for (int f = 1; f <= nfile(); ++f) {
            ks.nine(f) = 0;
            // File f's intervals sit at jfirst(f)..jfirst(f)+nine(f)-1 of the shared table; later
            // loops find them there.
            ks.jfirst(f) = ks.nin + 1;
            ks.ak2m(f) = 0;
            // Every noise interval needs at least one point.
            const int np = st.stati3.npint(f);
            // npint is the number of points gathered into each counted interval.
            if (np < 1)
                stop_listed({" !!! ERROR! points for the variance determination of file n.", f, ":", np,
                             " (at least 1)"});
            const int e0 = edge0(f);
            for (int je = 1; je <= st.piuedge.nedges(f); ++je) {
                const int e = e0 + je;
                if (e > NXAS_MAX) break;
                // Unless the data were re-meshed, each edge first gets its pre-edge range ee1..ee2
                // as an interval. Its residual sum comes straight from P, the absorption less the
                // pre-edge line, with no further fit.
                const bool pre = !is_yes(remesh, kAnswerYes);
                if (pre) open_interval(f, st.state.ee1(e), st.state.ee2(e));
                ks.ak2m(f) = static_cast<float>(std::max<double>(ks.ak2m(f), st.statis.kmax(e)));
                const bool last_edge = e >= nxas0;
                // For the last edge, counting runs to the file's last point; otherwise it stops
                // below the next edge's pre-edge start.
                const real top = last_edge ? E(i2(f)) : st.state.ee1(e + 1);
                const real D = st.stati2.estart(e);
                bool counting = true;
                for (int i = i1(f); i <= i2(f); ++i) {
                    const real ei = E(i);
                    // Pre-edge values go into the interval opened last (nin) and are kept in ysca
                    // for the glitch check.
                    if (pre && st.state.ee1(e) <= ei && ei <= st.state.ee2(e) && ks.nin >= 1) {
                        const real y = st.data.P(i, e);
                        ks.ysca(i) = y;
                        ks.sca(ks.nin) += y * y;
                    }
                    // Only points strictly between estart(e) and top are grouped.
                    if (!counting || !(D < ei && ei < top)) continue;
                    ++ks.m;
                    // The first point of each group opens an interval [E, E]. When the table is
                    // full the count is reset, so the next point tries again.
                    if (ks.m == 1 && !open_interval(f, ei, ei)) {
                        ks.m = 0;
                        continue;
                    }
                    const int j = ks.nin;
                    // The np-th point closes the group: with np 10, counted points 1..10 make one
                    // interval, 11..20 the next.
                    if (ks.m == np) {
                        ks.eint(j, 2) = ei;
                        ks.m = 0;
                    }
                    // When at most np points remain in the file, the current interval is stretched
                    // to the file's last energy rather than leaving a short tail group, and
                    // counting ends for this edge.
                    if (i2(f) - i <= np) {
                        if (j >= 1) ks.eint(j, 2) = E(i2(f));
                        ks.m = 0;
                        counting = false;
                    } else if (!last_edge && st.stati2.efirst(e + 1) - i < np) {
                        if (j >= 1) ks.eint(j, 2) = E(st.stati2.elast(e));
                        ks.m = 0;
                        counting = false;
                    }
                }
            }
            say({" >>> File n. ", f, " energy intervals: ", ks.nine(f)});
        }
        say({" >>> Total energy intervals: ", ks.nin});
        say({" >>> Determination of noise level on data: energy intervals"});
        for (int j = 1; j <= ks.nin; ++j)
            say({" >>> N. ", j, " ->", ks.eint(j, 1), "-", ks.eint(j, 2)});
    }

    // Measured value the local fits describe.
    real yval(int i, int nxas0) const { return nxas0 == 1 ? st.data.P(i, 1) : st.data.A(i); }

    // Polynomial fits of the intervals that have no direct residual sum.
    // Returns the coefficient count of the last fit set-up.
    int local_fits(int nxas0) {
        // The initial 6 is what comes back if no interval is visited.
        int c = 6;
        for (int f = 1; f <= nfile(); ++f) {
            // The noise fits borrow edge 1's background spline: one piece over the file's points,
            // with letter N. automatic_noise restores these values afterwards.
            st.poin.first(1) = i1(f);
            st.poin.last(1) = i2(f);
            st.spline.letter = 'N';
            st.spline.nspl(1) = 1;
            const int mode = nxas0 == 1 ? 1 : 2;
            for (int pos = 1; pos <= ks.nine(f); ++pos) {
                const int j = ks.jfirst(f) + pos - 1;
                // A file's first two intervals get 6 coefficients, later ones 5. c is set even for
                // skipped intervals, so the returned count belongs to the last table position.
                c = pos <= 2 ? 6 : 5;
                st.spline.total = c;
                st.spline.npar(1) = c;
                st.spline.n(1, 1) = c;
                // A non-zero sum means the residuals are already known (the pre-edge intervals);
                // only zero sums are fitted.
                if (ks.sca(j) != 0) continue;
                // The polynomial is written about the interval's own lower
                // energy: the same curve, with a well-conditioned system.
                st.spline.bp(1, 1) = ks.eint(j, 1);
                // The breakpoint changed, so the basis table must be recomputed.
                st.splen.rebuild = true;
                // Weight 1 inside the interval and 0 elsewhere confines the fit to the interval's
                // points.
                for (int i = i1(f); i <= i2(f); ++i) st.apes.w(i) = in_interval(j, E(i)) ? 1.0 : 0.0;
                // Mode 1 for a single edge, 2 otherwise, matching yval's choice of P or A.
                splifit(st, ks.bss, 100, mode);
                for (int i = i1(f); i <= i2(f); ++i) {
                    if (st.apes.w(i) == 0) continue;
                    const real ym = static_cast<real>(spligen(st, E(i), i, ks.bss, 1));
                    ks.ymod(i) = ym;
                    const real r = yval(i, nxas0) - ym;
                    ks.ysca(i) = r;
                    ks.sca(j) += r * r;
                }
            }
        }
        return c;
    }

    // For each interval this counts the points, sums the measured values into ymed (the mean is
    // formed only when printed) and turns the residual sum into a variance.
    void interval_stats(int nxas0, int c) {
        for (int f = 1; f <= nfile(); ++f) {
            for (int pos = 1; pos <= ks.nine(f); ++pos) {
                const int j = ks.jfirst(f) + pos - 1;
                int n = 0;
                real ysum = 0;
                for (int i = i1(f); i <= i2(f); ++i)
                    if (in_interval(j, E(i))) {
                        ++n;
                        ysum += yval(i, nxas0);
                    }
                ks.npts(j) = n;
                ks.ymed(j) = ysum;
                real var = 0;
                // A file's first interval divides the residual sum by n-2 and needs at least 3
                // points. Later intervals divide by n-c-1 and need more than c+1 points; 20 points
                // with c 5 give a divisor of 14. Otherwise the variance stays 0 and the interval
                // is later ignored.
                if (pos == 1) {
                    if (n >= 3) var = ks.sca(j) / static_cast<real>(n - 2);
                } else if (n > c + 1) {
                    var = ks.sca(j) / static_cast<real>(n - c - 1);
                }
                ks.sigma2(j) = var;
                ks.sigma(j) = std::sqrt(var);
            }
        }
        for (int j = 1; j <= ks.nin; ++j) {
            korva::print("(' >>> Energy interval n.',I3,' : ',F10.4,' - ',F10.4)",
                         {j, ks.eint(j, 1), ks.eint(j, 2)});
            // An empty interval prints a mean of 0 instead of dividing by zero.
            const real mean = ks.npts(j) > 0 ? ks.ymed(j) / static_cast<real>(ks.npts(j)) : real(0);
            korva::print("(' >>> variance: ',E10.5,' st. dev. : ',E10.5,' mean value: ',    F10.7)",
                         {ks.sigma2(j), ks.sigma(j), mean});
        }
    }

    [[noreturn]] void no_noise(int f) {
        stop_listed({" !!! ERROR! No noise level for file n.", f,
                     ": no noise interval with a non-zero variance; type its standard deviation"
                     " on the statistics card"});
    }

    // Reduces the interval deviations to one noise level per file, in stddev and stddev2.
    void file_noise() {
        // With fewer than two intervals, only file 1 gets a level, taken from interval 1, whose
        // variance must be positive.
        if (ks.nin < 2) {
            if (ks.nin < 1 || !(ks.sigma2(1) > 0)) no_noise(1);
            ks.stddev(1) = ks.sigma(1);
            ks.stddev2(1) = ks.sigma2(1);
            korva::print("(' >>> average st. dev. on each exp. point: ',E10.5,/)", {ks.stddev(1)});
            return;
        }
        for (int f = 1; f <= nfile(); ++f) {
            // Intervals whose variance could not be formed (too few points)
            // say nothing about the noise and stay out of the average.
            std::vector<real> dev;
            for (int pos = 1; pos <= ks.nine(f); ++pos) {
                const int j = ks.jfirst(f) + pos - 1;
                if (ks.sigma2(j) > 0) dev.push_back(ks.sigma(j));
            }
            // Ascending order, so the first ns entries are the smallest deviations.
            std::stable_sort(dev.begin(), dev.end());
            // Integer 60%: 7 usable intervals give 42/10 = 4, so the 4 smallest are averaged. A
            // single interval gives 0, which is raised to 1 with a warning.
            int ns = static_cast<int>(6 * dev.size()) / 10;
            say({" >>> File n. ", f});
            if (dev.empty()) no_noise(f);
            if (ns == 0) {
                ns = 1;
                warn(korva::listed({" *** WARNING! file n.", f,
                                    ": too few noise intervals for the smallest 60%, its smallest deviation is used"}));
            }
            say({" >>> Only n. ", ns, " exp. st. dev. will be considered"});
            // The level is the root of the mean squared kept deviation. For example, 0.001 and
            // 0.003 give s2 5e-6 and a deviation of about 0.00224.
            real s2 = 0;
            for (int t = 0; t < ns; ++t) s2 += dev[t] * dev[t];
            s2 /= static_cast<real>(ns);
            ks.stddev2(f) = s2;
            ks.stddev(f) = std::sqrt(s2);
            korva::print("(' >>> average st. dev. on each exp. point: ',E10.5,/)", {ks.stddev(f)});
        }
    }

    void automatic_noise() {
        // Set-up of the background fit that the noise fits borrow.
        const int nxas0 = st.piuedge.nxas;
        const char letter0 = st.spline.letter;
        const int first0 = st.poin.first(1), last0 = st.poin.last(1);
        const int total0 = st.spline.total, npar0 = st.spline.npar(1), nspl0 = st.spline.nspl(1);
        // Whole-table copies are needed because local_fits rewrites edge 1's breakpoint and counts
        // for every interval.
        const F2<real, 15, 5> bp0 = st.spline.bp;
        const F2<int, 15, 5> n0 = st.spline.n;
        const real jump0 = st.jump.J(1);
        const int NP = st.energy.NP;
        std::vector<double> w0(static_cast<size_t>(NP));
        for (int i = 1; i <= NP; ++i) w0[i - 1] = st.apes.w(i);

        // The noise fits run as a one-edge problem, while define_intervals and local_fits still
        // receive the true edge count nxas0.
        st.piuedge.nxas = 1;
        for (int i = 1; i <= NP; ++i) ks.ymod(i) = 0;
        define_intervals(nxas0);
        const int c = local_fits(nxas0);
        interval_stats(nxas0, c);

        // Everything the noise fits changed is put back, the coefficient
        // counts and the jump of edge 1 included.
        st.piuedge.nxas = nxas0;
        st.spline.letter = letter0;
        st.poin.first(1) = first0;
        st.poin.last(1) = last0;
        st.spline.total = total0;
        st.spline.npar(1) = npar0;
        st.spline.nspl(1) = nspl0;
        st.spline.bp = bp0;
        st.spline.n = n0;
        st.jump.J(1) = jump0;
        // The basis table was last built for a noise interval, so the next background fit must
        // rebuild it.
        st.splen.rebuild = true;
        for (int i = 1; i <= NP; ++i) st.apes.w(i) = w0[i - 1];

        // Levels are formed after the restore; sdev then holds them just as typed values would.
        file_noise();
        for (int f = 1; f <= nfile(); ++f) st.stati3.sdev(f) = ks.stddev(f);
    }

    // Typed levels must be positive for every file. No intervals are defined, so the glitch table
    // flags nothing.
    void typed_noise() {
        ks.nin = 0;
        for (int f = 1; f <= nfile(); ++f) {
            ks.nine(f) = 0;
            ks.jfirst(f) = 1;
            const real s = st.stati3.sdev(f);
            if (!(s > 0)) no_noise(f);
            ks.stddev(f) = s;
            ks.stddev2(f) = s * s;
            ks.ak2m(f) = 0;
            const int e0 = edge0(f);
            for (int je = 1; je <= st.piuedge.nedges(f) && e0 + je <= NXAS_MAX; ++je)
                ks.ak2m(f) = static_cast<float>(std::max<double>(ks.ak2m(f), st.statis.kmax(e0 + je)));
        }
    }

    // ------------------------------------------------------------- mode 0
    void mode0() {
        full_reported_ = false;
        if (automatic())
            automatic_noise();
        else
            typed_noise();

        korva::OutFile top;
        // The single-precision edition writes its one plot file whatever the graphic flag.
        constexpr bool vk = std::is_same_v<Ed, VkEd>;
        // The single-precision edition (VkEd) writes only the one plot file, ending .dat. The
        // other editions follow flag_gra: T TopDrawer, G gnuplot, A both. The file is opened here
        // but written only after the numbers below.
        const bool want_top = plot() && (vk || flag_gra == 'T' || flag_gra == 'A');
        const bool want_gp = !vk && plot() && (flag_gra == 'G' || flag_gra == 'A');
        if (want_top) {
            if (is_yes(remesh, kAnswerYes)) say({" >>> not original data: mesh Dk=const"});
            const std::string name = "ps" + comnam + (vk ? ".dat" : ".top");
            korva::print("(/,                                                     '  >>> WRITING PLOT OF STATISTICAL ANALYSIS ON FILE: ',A9)",
                         {name});
            top = korva::open_rule(name);
        }

        // Weights and expected R.
        const int NF = nfile();
        // acc sums npof(f)/stddev2(f), and s2 = N/acc is the point-weighted harmonic mean of the
        // file variances. Example: 100 points at 1e-4 and 300 at 4e-4 give acc 1.75e6; with N 400,
        // s2 is about 2.29e-4.
        double acc = 0;
        for (int f = 1; f <= NF; ++f) {
            say({" N. of fitting points in file n. ", f, " = ", npof(f)});
            say({" Mean variance on file n. ", f, " = ", ks.stddev2(f)});
            say({" Max. wave vector value in file n. ", f, " = ", ks.ak2m(f)});
            acc += static_cast<double>(static_cast<real>(static_cast<real>(npof(f)) / ks.stddev2(f)));
        }
        const double s2 = acc > 0 ? st.statis.N / acc : 0.0;
        st.stati3.meanvar = s2;
        const double pes = st.statis.pes;
        // ak2a(f) is the sum of k**pes over the fitting points of the file's edges, divided by
        // npof(f). The i >= 1 test skips an edge whose range starts at 0.
        for (int f = 1; f <= NF; ++f) {
            double sum = 0;
            const int e0 = edge0(f);
            for (int je = 1; je <= st.piuedge.nedges(f) && e0 + je <= NXAS_MAX; ++je) {
                const int e = e0 + je;
                for (int i = st.poin.first(e); i <= st.poin.last(e) && i >= 1; ++i)
                    sum += std::pow(static_cast<double>(st.energy.K(i, e)), pes);
            }
            ks.ak2a(f) = npof(f) > 0 ? static_cast<real>(sum / npof(f)) : real(0);
            say({" Mean k**pes value in file n. ", f, " = ", ks.ak2a(f)});
        }
        if (st.piuedge.nxas == 1) {
            ks.fact(1) = 1;
            st.stati3.weight(1) = 1;
        } else {
            // A weight of 0 means none was typed, so the weight becomes s2/stddev2(f) and fact is
            // 1. A typed weight is kept, and fact records its ratio to the calculated one; typed 2
            // against calculated 2.29 gives about 0.875.
            for (int f = 1; f <= NF; ++f) {
                const double calc = s2 / ks.stddev2(f);
                if (st.stati3.weight(f) == 0) {
                    st.stati3.weight(f) = static_cast<real>(calc);
                    say({" Calculated weight for file n. ", f, " = ", st.stati3.weight(f)});
                    ks.fact(f) = 1;
                } else {
                    say({" Weight for file n. (input by user) ", f, " = ", st.stati3.weight(f)});
                    say({" Calculated weight of file n. would be ", f, " = ", calc});
                    ks.fact(f) = static_cast<real>(st.stati3.weight(f) / calc);
                }
            }
        }
        // ans[4] yes uses each file's mean k**pes; otherwise its largest kmax is used.
        const bool normal = is_yes(st.statif.ans[4], kAnswerYes);
        double akkm = 0;
        for (int f = 1; f <= NF; ++f) {
            const double K = normal ? static_cast<double>(ks.ak2a(f)) : static_cast<double>(ks.ak2m(f));
            akkm += npof(f) * K * ks.fact(f);
        }
        // expR is the sum of npof*K*fact, times s2, divided by af2.norm; a zero norm gives 0.
        const double expR = st.af2.norm != 0 ? akkm * s2 / st.af2.norm : 0.0;
        st.statis.expR = static_cast<real>(expR);
        double ed;
        // Float editions take the chi-square 95% point from chisin; the others use errdef_tamrel's
        // mean plus two deviations. Both divide by N and scale by expR.
        if constexpr (std::is_same_v<real, float>)
            ed = st.statis.N > 0 ? chisin(0.95f, npar) / static_cast<double>(st.statis.N) * st.statis.expR : 0.0;
        else
            ed = errdef_tamrel(npar, st.statis.N, st.statis.expR);
        st.statis.errdef = static_cast<real>(ed);

        // plot_data fills a1t and wei, which the plot writers read, so it must run before them.
        if (plot()) plot_data();
        if (want_gp) {
            write_noise_file(st, ks, comnam);
            write_noise_gnuplot(st, ks, comnam);
        }
        if (want_top) {
            write_noise_topdrawer(top, st, ks, automatic());
            top.close();
        }

        korva::print("(' >>> R value to obtain only statistical error ->>>',     E10.5,'<<<',/)",
                     {st.statis.expR});
        korva::print("(' >>> suggested ERROR DEF for ',I4,' parameters  ->>>',  E10.5,'<<<',/)",
                     {npar, st.statis.errdef});
        // The glitch check uses the residuals and deviations this call left in ysca and sigma.
        glitches();
    }

    real inv_weight(int f, real k) const { return noise_inv_weight(st, ks, f, k); }

    // a1t is the value plotted per point: P for one edge, otherwise P with the pre-edge line added
    // back. wei is the inverse noise weight inside the edge's fitting range and 0 outside it.
    void plot_data() {
        const int nxas = st.piuedge.nxas;
        for (int f = 1; f <= nfile(); ++f) {
            const int e0 = edge0(f);
            for (int je = 1; je <= st.piuedge.nedges(f) && e0 + je <= NXAS_MAX; ++je) {
                const int e = e0 + je;
                for (int i = i1(f); i <= i2(f); ++i) {
                    ks.a1t(i) = nxas == 1 ? st.data.P(i, 1)
                                          : st.data.P(i, e) + st.edge.slope(e) * E(i) + st.edge.icpt(e);
                    const bool fitting = st.poin.first(e) <= i && i <= st.poin.last(e);
                    ks.wei(i) = fitting ? inv_weight(f, st.energy.K(i, e)) : real(0);
                }
            }
        }
    }

    void glitches() {
        say({" **** Suspected glitch table ****"});
        // Every flag is cleared first, so flags from an earlier call do not survive.
        for (int i = 1; i <= st.energy.NP; ++i) st.glitch.flag(i) = 0;
        for (int f = 1; f <= nfile(); ++f)
            for (int pos = 1; pos <= ks.nine(f); ++pos) {
                const int j = ks.jfirst(f) + pos - 1;
                // An interval without a variance has no noise scale to judge by.
                if (!(ks.sigma(j) > 0)) continue;
                for (int i = i1(f); i <= i2(f); ++i) {
                    if (!in_interval(j, E(i))) continue;
                    // A point whose residual exceeds 3 sigma of its interval is flagged. For
                    // example, sigma 0.002 and a residual of 0.007 print an intensity of 3.5.
                    if (std::fabs(ks.ysca(i)) > 3 * ks.sigma(j)) {
                        const std::string line =
                            korva::format("(1X,' >>> Suspected glitch E=',F13.4,                  ' intensity (sigma units) =',F6.1)",
                                          {E(i), ks.ysca(i) / ks.sigma(j)});
                        korva::print_line(line);
                        st.warn_line(line);
                        st.glitch.flag(i) = 1;
                    }
                }
            }
    }

    // ------------------------------------------------------------- mode 1
    void mode1(double R, korva::OutFile* par) {
        // The first call only records npar and R as the reference; each later call compares
        // against it.
        if (ks.iftest == 0) {
            ks.n1 = npar;
            ks.rr1 = R;
            ks.iftest = 1;
            return;
        }
        const int n2 = npar;
        // ratio is the previous R over the new one.
        const double ratio = ks.rr1 / R;
        const int d = n2 - ks.n1;
        const int N = st.statis.N;
        // The test needs more parameters than the reference call had.
        if (d <= 0) {
            st.warn_line(korva::listed({" *** WARNING! THE F-TEST COULD NOT BE APPLIED! "}));
            say({" >>> The F-Test can not be applied! "});
            say({" >>> In the second run number of parameters must increase."});
        } else {
            // ftest may lower its argument to 3, so it gets a copy; minratio and the printed count
            // use the true d.
            int dd = d;
            const double F = ftest(dd, N - n2, par);
            // Real arithmetic throughout: the two quotients are well below 1.
            const double minratio = (d * F + static_cast<double>(N - n2)) / static_cast<double>(N - ks.n1);
            // The test passes when ratio exceeds (d*F + N - n2)/(N - n1). Example: N 200, n1 10,
            // n2 12 give nind 188, F about 3.045 between rows 150 and 200, and minratio (6.09 +
            // 188)/190, about 1.0215.
            if (ratio > minratio)
                out_and_par(par, korva::format(
                    "(' >>> F-test OK: R value decreased of a statistical ',    'significative value',/,                                          ' >>> (within 5% out of random variation)',/,                     ' >>> Minimum improvement (5%): ',F10.7,/,                        ' >>> Observed improvement : ',F10.7,' for')",
                    {minratio, ratio}));
            else
                out_and_par(par, korva::format(
                    "(' >>> F-test NOT OK: R value did not decrease',           ' of a statistical significative value !!',/,                     ' >>> Minimum improvement (5%): ',F10.7,/,                        ' >>> Observed variation: ',F10.7,' for')",
                    {minratio, ratio}));
            out_and_par(par, korva::format("(' >>> ',I4,' added parameters over ',I4,                  ' degrees of freedom (n2)')",
                                           {d, N - n2}));
        }
        // Each later call replaces the reference, so every run is compared with the one just
        // before, even when the test could not be applied.
        ks.n1 = npar;
        ks.rr1 = R;
    }

    // mode0 resets this, so the full-table warning appears once per noise estimation.
    bool full_reported_ = false;
};

}  // namespace

template <class Ed>
void errstat(FitState<Ed>& st, ErrstatKept<Ed>& ks, const std::string& comnam, int npar, int mode, double R,
             char remesh, const F1<int, 5>& npof, char flag_gra, korva::OutFile* parfile) {
    // A fresh worker is built per call; everything carried between calls lives in ks and st.
    Errstat<Ed> e{st, ks, comnam, npar, remesh, npof, flag_gra};
    // Modes other than 0 and 1 do nothing.
    if (mode == 0)
        e.mode0();
    else if (mode == 1)
        e.mode1(R, parfile);
}

// The three editions are instantiated here, so the template body can stay in this source file.
template void errstat<TamrelEd>(FitState<TamrelEd>&, ErrstatKept<TamrelEd>&, const std::string&, int, int, double,
                                char, const F1<int, 5>&, char, korva::OutFile*);
template void errstat<VkEd>(FitState<VkEd>&, ErrstatKept<VkEd>&, const std::string&, int, int, double, char,
                            const F1<int, 5>&, char, korva::OutFile*);
template void errstat<FloatCheckEd>(FitState<FloatCheckEd>&, ErrstatKept<FloatCheckEd>&, const std::string&, int, int, double, char,
                            const F1<int, 5>&, char, korva::OutFile*);

}  // namespace korva::fit
