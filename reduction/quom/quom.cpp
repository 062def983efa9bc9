// quom's main program: chi(k), its transform, the noise estimate and the
// output tables and plots.
#include "reduction/quom/quom.h"

#include <cmath>
#include <functional>
#include <string>

#include "common/checked.h"
#include "common/constants.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/infile.h"
#include "common/listread.h"

namespace korva::quom {

namespace {

constexpr float kPi = korva::constants::kPiF;

// Cuts or blank-pads the text to exactly 90 characters, the width of the A90 fields in the
// Topdrawer titles.
std::string pad90(const std::string& s) { return s.size() >= 90 ? s.substr(0, 90) : s + std::string(90 - s.size(), ' '); }

// Base name: the last path component without its extension.
std::string base_name(const std::string& file) {
    // Example: "data/cu.k.dat" gives "cu.k", since only the last dot counts. A name like
    // "dir/.dat" gives an empty base, which run refuses.
    std::string b = file;
    const size_t slash = b.rfind('/');
    if (slash != std::string::npos) b = b.substr(slash + 1);
    const size_t dot = b.rfind('.');
    if (dot != std::string::npos) b = b.substr(0, dot);
    return b;
}

// The output files: named from the base name.  All names are checked at
// once, before any work: a name the 90-character file name would cut, or
// one that is the data file, stops the run before any output exists.
class Outputs {
public:
    explicit Outputs(const std::string& base) : base_(base) {}

    // ext[1] == 't' picks the four .top names; they are checked only when Topdrawer output is on.
    // Each remaining name is checked for length, for a clash with an input file, and then by
    // check_output.
    void check(bool topdrawer) const {
        for (const char* ext : {".qabs", ".qfou", ".qexa", ".topn", ".topa", ".tope", ".topf"}) {
            if (!topdrawer && ext[1] == 't') continue;
            const std::string name = base_ + ext;
            if (name.size() > 90)
                throw Stop(" !!! ERROR: the output name " + name +
                           " is longer than 90 characters; rename the data file");
            if (const InputFile* in = input_clash(name)) {
                // The deck read on standard input: named as such.
                if (in->role == kDeckRole) refuse_input(name);
                throw Stop(" !!! ERROR: the output file " + name +
                           " would overwrite the data file; rename the data file");
            }
            check_output(name);
        }
    }

    // Prints a blank line and then the message with the name padded to 90. The file is opened with
    // the create and overwrite messages of open_rule_msgs.
    TextFile open(const char* ext, const char* what) {
        const std::string name = base_ + ext;
        print_listed({});
        print_listed({what, pad90(name)});
        return TextFile(open_rule_msgs(name, kCreatingNewFile, kOverwritingPrevious));
    }

private:
    std::string base_;
};

void put(TextFile& f, Layout layout, std::initializer_list<FVal> v) { f.line(format(layout, v)); }
void put_listed(TextFile& f, std::initializer_list<FVal> v) { f.line(listed(v)); }

using reduction::f_kept;

// A row of fixed-point fields, one blank before each: (1X,Fw.d,1X,Fw.d,...).
struct Field {
    double v;
    int w, d;
};
// Each field gets one leading blank and then f_kept at its own width and decimals.
std::string row(std::initializer_list<Field> fields) {
    std::string t;
    for (const Field& f : fields) t += " " + f_kept(f.v, f.w, f.d);
    return t;
}

// Quartic fit of X over mp0..mp1 at abscissae x(j); stores |r| as the
// points' noise residuals and returns the r.m.s., or -1 when the interval
// has too few points for it.
struct NoiseFit {
    double rms = 0;
    bool ok = false;
};

// Least squares on the basis 1, x, ..., x^4. Only the upper triangle of the normal matrix is
// summed; it is mirrored into column-major a (a[r+5c]) for simq, which leaves the coefficients in
// b. The r.m.s. divides by npts-5 degrees of freedom, so five points or fewer would divide by zero
// or less and are skipped. For example, 21 points give sqrt(ss/16).
NoiseFit quartic_noise(State& st, int mp0, int mp1, const char* singular_msg,
                       const std::function<float(int)>& xof) {
    NoiseFit out;
    const int npts = mp1 - mp0 + 1;
    if (npts <= 5) {
        print_listed({" ... noise interval", mp0, mp1, " has 5 points or fewer: skipped"});
        return out;
    }
    // Zero-initialised: the loops below only add to m and b.
    double m[5][5] = {}, b[5] = {};
    for (int j = mp0; j <= mp1; ++j) {
        const double x = xof(j);
        double p[5] = {1.0, x, x * x, x * x * x, x * x * x * x};
        for (int r = 0; r < 5; ++r) {
            for (int c = r; c < 5; ++c) m[r][c] += p[r] * p[c];
            b[r] += p[r] * st.sp.x[j];
        }
    }
    double a[25];
    for (int c = 0; c < 5; ++c)
        for (int r = 0; r < 5; ++r) a[r + 5 * c] = r <= c ? m[r][c] : m[c][r];
    if (reduction::simq(a, b, 5) == SolveResult::singular) print_listed({singular_msg});
    double ss = 0;
    for (int j = mp0; j <= mp1; ++j) {
        const double x = xof(j);
        const double r = st.sp.x[j] - (b[0] + x * (b[1] + x * (b[2] + x * (b[3] + x * b[4]))));
        // The noise vector must be sized before the call; only points inside the interval are
        // written.
        st.noise[j] = static_cast<float>(std::fabs(r));
        ss += r * r;
    }
    out.rms = std::sqrt(ss / (npts - 5));
    out.ok = std::isfinite(out.rms);
    if (!out.ok) print_listed({" ... noise interval", mp0, mp1, " gives no finite r.m.s.: skipped"});
    return out;
}

// Writes the residual points of the interval, then a flat line at the r.m.s. across its energy
// span. Nothing is written when topn is null.
void noise_plot_interval(TextFile* topn, const State& st, int mp0, int mp1, float rms) {
    if (!topn) return;
    for (int j = mp0; j <= mp1; ++j) put_listed(*topn, {st.sp.e[j], st.noise[j]});
    put_listed(*topn, {"plot"});
    put_listed(*topn, {st.sp.e[mp0], rms});
    put_listed(*topn, {st.sp.e[mp1], rms});
    put_listed(*topn, {"join"});
}

}  // namespace

// The pre-edge interval runs from point 1 to the first point at or above 0.9975 e0 (or n).
// Post-edge intervals start at the first point at or above 1.0025 e0. ninter is the nearest
// integer to (n - jp0)/20: with n = 200 and jp0 = 60 that gives 7 intervals of npitv = 20 points.
// Interval k then covers 60+20(k-1) to 60+20k, the last one ending at n. Adjacent intervals share
// their boundary point.
void noise_estimate(State& st, TextFile& qabs, TextFile* topn) {
    const int n = st.sp.n;
    const auto& E = st.sp.e;
    const float e0 = st.ed.e0;
    // Pre-edge interval.
    int jp1 = 1;
    while (jp1 < n && !(E[jp1] >= 0.9975f * e0)) ++jp1;
    {
        const float e1 = E[1];
        NoiseFit f = quartic_noise(st, 1, jp1, ">>> singular matrix!!!!!",
                                   [&](int j) { return 1.0f + (E[j] - e1); });
        if (f.ok) {
            const float rms = static_cast<float>(f.rms);
            print_listed({1, jp1, " r m s noise = ", rms});
            noise_plot_interval(topn, st, 1, jp1, rms);
        }
    }
    // Post-edge intervals of about 20 points.
    int jp0 = 1;
    while (jp0 <= n && !(E[jp0] >= 1.0025f * e0)) ++jp0;
    if (jp0 > n) {
        print_listed({" ... no point 0.25 % above the edge: no post-edge noise estimate"});
        return;
    }
    print_listed({" noise evaluation from point ", jp0});
    const long ninter = *nint_checked(static_cast<float>(n - jp0) / 20.0f);
    // Fewer than 10 points above jp0 round to no interval, and the function returns with no
    // average.
    if (ninter <= 0) return;
    const int nint = static_cast<int>(ninter);
    const int npitv = (n - jp0) / nint;
    print_listed({" in ", nint, "  intervals"});
    // Only every nshow-th fitted interval is printed: 7 intervals print all of them, 25 print
    // every third.
    const int nshow = 1 + nint / 10;
    double sum = 0;
    int used = 0, since = 0;
    for (int k = 1; k <= nint; ++k) {
        const int mp0 = (k - 1) * npitv + jp0;
        const int mp1 = k == nint ? n : k * npitv + jp0;
        // Each post-edge fit measures energy from the point just before its interval.
        const float eb = E[mp0 - 1];
        NoiseFit f = quartic_noise(st, mp0, mp1, "singular matrix!!!!!",
                                   [&](int j) { return E[j] - eb; });
        if (!f.ok) continue;
        const float rms = static_cast<float>(f.rms);
        if (++since == nshow) {
            since = 0;
            print("(' >>> int. n.',I3,' (',I5,'-',I5,' ) r m s noise =          ',E12.7)",
                  {k, mp0, mp1, rms});
        }
        sum += rms;
        ++used;
        noise_plot_interval(topn, st, mp0, mp1, rms);
    }
    // The average covers only intervals with a finite r.m.s.; post_edge_noise and sxave are set
    // only when at least one exists.
    if (used == 0) return;
    st.post_edge_noise = true;
    st.sxave = static_cast<float>(sum / used);
    print_listed({" >>> average r m s noise = ", st.sxave});
    put_listed(qabs, {"# average r m s noise = ", st.sxave});
}

namespace {

void write_tables(const State& st, TextFile& qabs, Outputs& outs) {
    const int n = st.sp.n;
    const auto& E = st.sp.e;
    const float e0 = st.ed.e0;
    for (int i = 1; i <= n; ++i) {
        const bool above = E[i] >= 0.998f * e0;
        put_listed(qabs, {1000.0f * E[i], st.sp.a[i], st.ed.d[i], above ? st.bck[i] : 0.0f,
                          st.sp.x[i], above ? st.anor[i] : 0.0f, st.noise[i]});
    }
    const Fourier& ft = st.ft;
    TextFile qfou = outs.open(".qfou", "  >>> opening gnuplot file for Fourier transform: ");
    // ('# k interval= ',F10.5,' - ',F10.5,' Apodization DK= ' ,F10.5,' Weight k^WH WH=',F10.5)
    qfou.line("# k interval= " + f_kept(ft.akmin, 10, 5) + " - " + f_kept(ft.akmax, 10, 5) +
              " Apodization DK= " + f_kept(ft.dk, 10, 5) + " Weight k^WH WH=" + f_kept(ft.wh, 10, 5));
    put_listed(qfou, {"# Columns: 1-R (Ang.) 2-FT (X(k)*k**WH)"});
    // (1X,F6.3,1X,F8.5,1X,F12.6) with two values: the line ends after the second.
    for (int m = 1; m <= ft.nr; ++m) qfou.line(row({{ft.r[m], 6, 3}, {ft.modulus[m], 8, 5}}));

    TextFile qexa = outs.open(".qexa", "  >>> opening gnuplot file for EXAFS extraction: ");
    // ('# EDGE= ',F12.5,' JUMP=',F10.5,'  EWL=',F12.5)
    qexa.line("# EDGE= " + f_kept(1000.0f * e0, 12, 5) + " JUMP=" + f_kept(st.bg.jump, 10, 5) + "  EWL=" +
              f_kept(1000.0f * st.ed.ewl, 12, 5));
    put_listed(qexa, {"# Columns: 1-k(1/Ang.) 2-X(k)=(Abs-bck)/norm/jump 3-Energy (eV)"});
    for (int i = st.ed.ne0; i <= n; ++i)
        qexa.line(row({{st.ed.k[i], 6, 3}, {st.chi[i], 8, 5}, {1000.0f * E[i], 12, 6}}));
}

// Writes three Topdrawer files. .topa holds the derivative, the spectrum, and the pre-edge line
// c+s*E drawn from E[1] to its mirror image 2*e0-E[1]. It also has a vertical mark at e0 from
// a1-0.2*jump to a1+1.2*jump, the dashed background above e0, and a short segment at line+hwl
// centred on ewl. .tope holds chi(k) and .topf the transform modulus.
void write_topdrawer(const State& st, Outputs& outs) {
    const int n = st.sp.n;
    const auto& E = st.sp.e;
    const auto& ed = st.ed;
    const float jump = st.bg.jump;
    const std::string file90 = pad90(st.sp.file);

    TextFile a = outs.open(".topa", "  >>> opening Topdrawer file for Abs+der: ");
    for (const char* l : {"SET MODE VECTOR", "SET FONT DUPLEX", "SET WINDOW X .9 6.3 Y 1.2 6", "SET LABEL SIZE 2."})
        put_listed(a, {l});
    put(a, "('TITLE .2 9.5 SIZE 3 ''FILE ',A90)", {file90});
    // ('TITLE 3. 8.5 SIZE 2.5 ''EDGE= ',F7.1), ('TITLE ''SLOPE=',F7.3),
    // ('TITLE ''JUMP= ',F7.3), ('TITLE 8. 8.5 SIZE 2.5 ''EWL=  ',F7.1),
    // ('TITLE ''HWL=  ',F7.3)
    a.line("TITLE 3. 8.5 SIZE 2.5 'EDGE= " + f_kept(1000.0f * ed.e0, 7, 1));
    a.line("TITLE 'SLOPE=" + f_kept(ed.de0 / jump, 7, 3));
    a.line("TITLE 'JUMP= " + f_kept(jump, 7, 3));
    a.line("TITLE 8. 8.5 SIZE 2.5 'EWL=  " + f_kept(1000.0f * ed.ewl, 7, 1));
    a.line("TITLE 'HWL=  " + f_kept(ed.hwl / jump, 7, 3));
    put_listed(a, {"TITLE 3.1 .5 SIZE 2.5 'E(eV)'"});
    put_listed(a, {"TITLE 2. 6.3  SIZE 2.5 'dABS./dE'"});
    for (int j = 1; j <= ed.nd; ++j) put_listed(a, {1000.0f * ed.em[j], ed.d[j]});
    for (const char* l : {"PLOT", "SET WINDOW X 7.6 13. Y 1.2 6.", "TITLE 9.8 .5 SIZE 2.5 'E(eV)'",
                          "TITLE 8.8 6.3 SIZE 2.5 'ABS.'"})
        put_listed(a, {l});
    // (1X,F8.2,1X,F8.5)
    const auto f2 = [&a](float x, float y) { a.line(row({{x, 8, 2}, {y, 8, 5}})); };
    for (int j = 1; j <= n; ++j) f2(1000.0f * E[j], st.sp.a[j]);
    put_listed(a, {"PLOT"});
    const float xe = 2.0f * ed.e0 - E[1];
    f2(1000.0f * E[1], ed.c + ed.s * E[1]);
    f2(1000.0f * xe, ed.c + ed.s * xe);
    put_listed(a, {"JOIN"});
    f2(1000.0f * ed.e0, st.sp.a[1] - 0.2f * jump);
    f2(1000.0f * ed.e0, st.sp.a[1] + 1.2f * jump);
    put_listed(a, {"JOIN"});
    for (int j = 1; j <= n; ++j)
        if (E[j] >= ed.e0) f2(1000.0f * E[j], st.bck[j]);
    put_listed(a, {"JOIN DASH"});
    const float x1 = ed.ewl - 0.2f * (ed.ewl - E[1]);
    const float x2 = ed.ewl + 0.2f * (ed.ewl - E[1]);
    f2(1000.0f * x1, ed.c + ed.s * x1 + ed.hwl);
    f2(1000.0f * x2, ed.c + ed.s * x2 + ed.hwl);
    put_listed(a, {"JOIN"});

    TextFile e = outs.open(".tope", "  >>> opening Topdrawer file for Exafs extr.: ");
    // The x limit is 1+k[n], clamped to 0..1000000.
    const long lmax = to_int_clamped(1.0 + static_cast<double>(ed.k[n]), 0, 1000000);
    float lim = 0.01f;
    const float steps[][2] = {{0.01f, 0.02f}, {0.02f, 0.05f}, {0.05f, 0.1f}, {0.1f, 0.15f},
                              {0.15f, 0.2f},  {0.2f, 0.25f},  {0.25f, 0.3f}, {0.3f, 0.4f}};
    // lim becomes the upper value of the last step whose lower bound examax exceeds. For example,
    // examax 0.12 gives 0.15, and examax of 0.01 or less keeps 0.01.
    for (const auto& s : steps)
        if (st.examax > s[0]) lim = s[1];
    for (const char* l : {"SET MODE VECTOR", "SET FONT DUPLEX", "SET WINDOW X 2 12.5 Y 1.5 9.2"})
        put_listed(e, {l});
    put_listed(e, {"SET LIMITS X 0 ", lmax, " Y ", -lim, lim});
    for (const char* l : {"SET LABEL SIZE 2.5", "TITLE 6.7 .4 SIZE 3 'k1(4A515O20-11)'",
                          "CASE                ' U C CVUSVC  C '", "TITLE .5 5. SIZE 3 ANGLE 90 'EXAFS'"})
        put_listed(e, {l});
    put(e, "('TITLE 3. 9.7 SIZE 3 ''',A90)", {file90});
    // (1X,F6.3,1X,F8.5)
    for (int i = ed.ne0; i <= n; ++i) e.line(row({{ed.k[i], 6, 3}, {st.chi[i], 8, 5}}));
    put_listed(e, {"JOIN 1"});

    TextFile f = outs.open(".topf", "  >>> opening Topdrawer file for FT: ");
    for (const char* l : {"SET MODE VECTOR", "SET FONT DUPLEX", "SET WINDOW X 2 12.5 Y 1.5 9.2"})
        put_listed(f, {l});
    put_listed(f, {"SET LIMITS X 0 ", st.ft.rmax, " "});
    for (const char* l : {"SET LABEL SIZE 2.5", "TITLE 6.7 .4 SIZE 3 'R1(4A515O2)'",
                          "CASE                ' U C CVUSV '", "TITLE .5 5. SIZE 3 ANGLE 90 'FOURIER'"})
        put_listed(f, {l});
    put(f, "('TITLE 3. 9.7 SIZE 3 ''',A90)", {file90});
    for (int m = 1; m <= st.ft.nr; ++m) f.line(row({{st.ft.r[m], 6, 3}, {st.ft.modulus[m], 8, 5}}));
    put_listed(f, {"JOIN 1"});
}

}  // namespace

// Below the edge the factor falls linearly from 1 at x = 0, by 8/3 of x/e0. The caller picks the
// branch from k[i] being nonzero, not from the sign of x.
float hydrogen_norm(float x, float e0, bool above_edge) {
    if (!above_edge) return 1.0f - 2.6666667f * x / e0;
    const float e = x / e0;
    const float r = std::sqrt(e);
    const float p = (1.0f + e) * (1.0f + e) * (1.0f + e) * (1.0f + e);
    return std::exp(-4.0f * std::atan(r) / r) / 0.01831564f / p / (1.0f - std::exp(-2.0f * kPi / r));
}

// The background is bg.value(E-e0) plus the pre-edge line s*E+c. chi is (a-bck)/jump/nf for points
// at or above e0 and 0 below. anor is jump*nf. The vectors are sized n+2 for 1-based indexing.
// examax, the largest |chi| with k > 3 over ifit0..n-1, sets the y limits of the .tope plot.
void normalise(State& st) {
    const int n = st.sp.n;
    const auto& E = st.sp.e;
    const float e0 = st.ed.e0;
    const float jump = st.bg.jump;
    st.bck.assign(n + 2, 0.f);
    st.anor.assign(n + 2, 0.f);
    st.chi.assign(n + 2, 0.f);
    for (int i = 1; i <= n; ++i) {
        const float x = E[i] - e0;
        st.bck[i] = st.bg.value(x) + st.ed.s * E[i] + st.ed.c;
        const float nf = hydrogen_norm(x, e0, st.ed.k[i] != 0.0f);
        st.chi[i] = x < 0.0f ? 0.0f : (st.sp.a[i] - st.bck[i]) / jump / nf;
        st.anor[i] = jump * nf;
    }
    st.examax = 0.f;
    for (int i = st.bg.ifit0; i <= n - 1; ++i)
        if (st.ed.k[i] > 3.0f && std::fabs(st.chi[i]) > st.examax) st.examax = std::fabs(st.chi[i]);
}

// akmax is k[n-1], so the last point never enters the transform. nr is (rmax-rmin)/dr, and r runs
// from rmin in steps of dr. The sums over the window use arg = 2kr, weighted by k^wh and by half
// the step to the next k.
void transform(State& st) {
    Fourier& ft = st.ft;
    const int n = st.sp.n;
    const auto& k = st.ed.k;
    ft.akmax = n >= 2 ? k[n - 1] : 0.f;
    print_listed({" ... Calculating Fourier Transform"});
    print_listed({" ... k-range: ", ft.akmin, "-", ft.akmax});
    print_listed({" ... window term. and weight: ", ft.dk, ft.wh});
    print_listed({" ... Range R: ", ft.rmin, "-", ft.rmax});
    ft.nr = static_cast<int>(*to_int_checked((ft.rmax - ft.rmin) / ft.dr));
    ft.r.assign(ft.nr + 1, 0.f);
    ft.sine.assign(ft.nr + 1, 0.f);
    ft.cosine.assign(ft.nr + 1, 0.f);
    ft.modulus.assign(ft.nr + 1, 0.f);

    std::vector<float> ex1, akf, dkf;
    for (int i = 1; i <= n; ++i) {
        float fw = 1.0f;
        if (k[i] < ft.akmin || k[i] > ft.akmax) fw = 0.0f;
        // The tapers act inside the window only: a point below akmin never
        // enters, also when the window is shorter than a taper.
        if (fw > 0.0f && k[i] - ft.akmin > 0.0f && k[i] - ft.akmin < ft.dk)
            fw = std::sin(kPi / 2.0f * (k[i] - ft.akmin) / ft.dk);
        if (fw > 0.0f && ft.akmax - k[i] > 0.0f && ft.akmax - k[i] < ft.dk)
            fw = std::sin(kPi / 2.0f * (ft.akmax - k[i]) / ft.dk);
        if (!(k[i] > 0.0f && fw > 0.0f)) continue;
        ex1.push_back(fw * st.chi[i] * std::pow(k[i], ft.wh));
        akf.push_back(k[i]);
        // The last point gets zero width, so it adds nothing even when it is inside the window.
        dkf.push_back(i < n ? (k[i + 1] - k[i]) / 2.0f : 0.0f);
    }
    const size_t nw = ex1.size();
    for (int m = 1; m <= ft.nr; ++m) {
        const float r = ft.rmin + static_cast<float>(m - 1) * ft.dr;
        float ss = 0.f, sc = 0.f;
        for (size_t j = 0; j < nw; ++j) {
            const float arg = 2.0f * akf[j] * r;
            const float w = dkf[j] * ex1[j];
            ss += w * std::sin(arg);
            sc += w * std::cos(arg);
        }
        ft.r[m] = r;
        ft.sine[m] = ss;
        ft.cosine[m] = sc;
        ft.modulus[m] = std::sqrt(ss * ss + sc * sc);
    }
}

// The order matters. Outputs are checked before any file exists. Energies are converted before
// edge analysis and background fitting. normalise needs the fit, and transform needs chi. The
// noise vector is sized before noise_estimate writes into it and write_tables reads it.
// write_tables then appends to .qabs after the noise average.
void run(CardReader& deck) {
    State st;
    for (const char* l : {"---------------------------------", " QUOM  EXAFS, FT and noise of a  ",
                          " (originally written in 1988)    ", " single absorption spectrum      ",
                          " last revision 08/2021           ", " data set: max 15000 pts         ",
                          "---------------------------------"})
        print_listed({l});
    reduction::read_quom_data(deck, st.sp);

    print_listed({"... Graphic output Gnuplot+TD (1) Gnuplot (0)"});
    // Only itop 1 turns on Topdrawer output; any other value behaves like 0 for files but prints
    // neither message.
    Deck(deck, reduction::kDeckStyle).card("graphic option", st.itop);
    if (st.itop == 1) print_listed({" >>> Both TopDrawer and Gnuplot outputs selected"});
    if (st.itop == 0) print_listed({" >>> Only Gnuplot outputs selected"});
    const std::string base = base_name(st.sp.file);
    if (base.empty())
        throw Stop(" !!! ERROR: the data file name " + st.sp.file +
                   " leaves no base name for the output files");
    Outputs outs(base);
    outs.check(st.itop == 1);

    // After this call energies are on the scale that every output multiplies by 1000 to print eV.
    reduction::quom_energy_unit(st.sp);
    reduction::analyse_edge(st.sp, st.ed);
    reduction::fit_background(st.sp, st.ed, st.bg);
    reduction::edge_report(st.ed, st.bg);

    print_listed({st.sp.file});
    print_listed({base});
    TextFile qabs = outs.open(".qabs", "  >>> opening gnuplot file for absorption: ");
    // ('# EDGE= ',F12.5,' SLOPE=',F12.5,' JUMP=',F10.5,'  EWL=',F12.5,' HWL =',F10.5)
    qabs.line("# EDGE= " + f_kept(1000.0f * st.ed.e0, 12, 5) + " SLOPE=" + f_kept(st.ed.de0 / st.bg.jump, 12, 5) +
              " JUMP=" + f_kept(st.bg.jump, 10, 5) + "  EWL=" + f_kept(1000.0f * st.ed.ewl, 12, 5) + " HWL =" +
              f_kept(st.ed.hwl / st.bg.jump, 10, 5));
    put_listed(qabs, {"# Columns: 1-Energy 2-abs. 3-der. 4-bck 5-abs-lin 6-norm 7-noise"});
    print_listed({" ... Hydrogen-like exact normalization"});
    normalise(st);

    transform(st);

    // Left unopened unless Topdrawer output is on; noise_estimate then gets a null pointer and
    // writes no noise plot.
    TextFile topn;
    if (st.itop == 1) {
        topn = outs.open(".topn", "  >>> opening Topdrawer file for noise est.: ");
        for (const char* l : {" set mode vector", " set font duplex"}) put_listed(topn, {l});
        put_listed(topn, {" set limits x ", st.sp.e[1], st.sp.e[st.sp.n]});
        for (const char* l : {" set limits y .000001 .01", " set scale y log", " set label size 2.5",
                              " title 5.5 0.6 SIZE 2.5 \"E (keV)\"",
                              " title LEFT SIZE 2.5 \"r.m.s. noise\""})
            put_listed(topn, {l});
    }
    st.noise.assign(st.sp.n + 2, 0.f);
    noise_estimate(st, qabs, st.itop == 1 ? &topn : nullptr);
    write_tables(st, qabs, outs);
    if (st.itop == 1) write_topdrawer(st, outs);
}

}  // namespace korva::quom
