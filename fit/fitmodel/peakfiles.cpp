// Peak-parameter file, the g(r) reconstruction deck block and the derived
// distances of three- and four-body peaks.
#include "fit/fitmodel/peakfiles.h"

#include <cmath>
#include <string>

#include "common/fmt.h"
#include "fit/fitmodel/io.h"
#include "fit/fitmodel/peak_distributions.h"

namespace korva::fit {

namespace {

// pi/180 in the precision of the edition.
template <class R>
constexpr R kDeg = static_cast<R>(constants::kDegToRad);

// d + 1/2 sum H C and sum g g C over n coordinates.
template <class R, int N>
void moments(R d, const R g[N], const R H[N][N], const R C[N][N], R& mean, R& var) {
    R m = 0, v = 0;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            m += H[i][j] * C[i][j];
            v += g[i] * g[j] * C[i][j];
        }
    mean = d + R(0.5) * m;
    var = v;
}

// Third side d of the triangle (a, b, t) with its exact first and second
// derivatives in (a, b, t).  False for a degenerate triangle (d = 0), where
// the distance has no derivatives.
template <class R>
bool side(R a, R b, R t, R& d, R g[3], R H[3][3]) {
    const R c = std::cos(t), s = std::sin(t);
    const R d2 = a * a + b * b - 2 * a * b * c;
    d = std::sqrt(d2 > 0 ? d2 : R(0));
    if (!(d > 0)) {
        for (int i = 0; i < 3; ++i) {
            g[i] = 0;
            for (int j = 0; j < 3; ++j) H[i][j] = 0;
        }
        return false;
    }
    const R d3 = d * d * d;
    g[0] = (a - b * c) / d;
    g[1] = (b - a * c) / d;
    g[2] = a * b * s / d;
    H[0][0] = b * b * s * s / d3;
    H[1][1] = a * a * s * s / d3;
    H[0][1] = H[1][0] = -((a - b * c) * (b - a * c) + d * d * c) / d3;
    H[0][2] = H[2][0] = b * b * s * (b - a * c) / d3;
    H[1][2] = H[2][1] = a * a * s * (a - b * c) / d3;
    H[2][2] = a * b * (d * d * c - a * b * s * s) / d3;
    return true;
}

// Multiplies every entry of C by pi/180 once for each index that names an angle.
template <class R, int N>
void to_radians(R C[N][N], const bool angle[N]) {
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            if (angle[i]) C[i][j] *= kDeg<R>;
            if (angle[j]) C[i][j] *= kDeg<R>;
        }
}

}  // namespace

template <class R>
void longbond(R r1, R r2, R th, R C[3][3], R& r3, R& v3, char letter) {
    const bool angle[3] = {false, false, true};
    to_radians<R, 3>(C, angle);
    R d, g[3], H[3][3];
    side<R>(r1, r2, th * kDeg<R>, d, g, H);
    moments<R, 3>(d, g, H, C, r3, v3);
    if (letter == 'L' && d > 0) r3 = r1 + r2 - (r1 * r2 / d) * C[2][2];
}

template <class R>
void longbond4(R r1, R r2, R th, R r3, R phi, R psi, R C[6][6], R& r4, R& v4, R& r5, R& v5, R& r6, R& v6,
               char letter) {
    const bool angle[6] = {false, false, true, false, true, true};
    to_radians<R, 6>(C, angle);
    const R t = th * kDeg<R>, f = phi * kDeg<R>, p = psi * kDeg<R>;

    // R4 (R1, R2, theta) and R5 (R2, R3, phi), embedded in the six coordinates.
    auto embed = [&](R a, R b, R ang, const int idx[3], R& mean, R& var) -> R {
        R d, g3[3], H3[3][3];
        side<R>(a, b, ang, d, g3, H3);
        R g[6] = {}, H[6][6] = {};
        for (int i = 0; i < 3; ++i) {
            g[idx[i]] = g3[i];
            for (int j = 0; j < 3; ++j) H[idx[i]][idx[j]] = H3[i][j];
        }
        moments<R, 6>(d, g, H, C, mean, var);
        return d;
    };
    const int i4[3] = {0, 1, 2}, i5[3] = {1, 3, 4};
    const R d4 = embed(r1, r2, t, i4, r4, v4);
    const R d5 = embed(r2, r3, f, i5, r5, v5);
    if (letter == 'L') {
        if (d4 > 0) r4 = r1 + r2 - (r1 * r2 / d4) * C[2][2];
        if (d5 > 0) r5 = r2 + r3 - (r2 * r3 / d5) * C[4][4];
    }

    // R6 = |(u, v, w)| over all six coordinates (0 R1, 1 R2, 2 theta, 3 R3, 4 phi, 5 psi).
    const R ct = std::cos(t), st = std::sin(t), cf = std::cos(f), sf = std::sin(f), cp = std::cos(p),
            sp = std::sin(p);
    const R u = r2 - r3 * cf - r1 * ct;
    const R v = r3 * sf * cp - r1 * st;
    const R w = r3 * sf * sp;
    R G[3][6] = {};           // first derivatives of u, v, w
    R HH[3][6][6] = {};       // second derivatives
    G[0][0] = -ct; G[0][1] = 1; G[0][2] = r1 * st; G[0][3] = -cf; G[0][4] = r3 * sf;
    G[1][0] = -st; G[1][2] = -r1 * ct; G[1][3] = sf * cp; G[1][4] = r3 * cf * cp; G[1][5] = -r3 * sf * sp;
    G[2][3] = sf * sp; G[2][4] = r3 * cf * sp; G[2][5] = r3 * sf * cp;
    auto sym = [&](int c, int i, int j, R val) { HH[c][i][j] = HH[c][j][i] = val; };
    sym(0, 0, 2, st); sym(0, 2, 2, r1 * ct); sym(0, 3, 4, sf); sym(0, 4, 4, r3 * cf);
    sym(1, 0, 2, -ct); sym(1, 2, 2, r1 * st); sym(1, 3, 4, cf * cp); sym(1, 3, 5, -sf * sp);
    sym(1, 4, 4, -r3 * sf * cp); sym(1, 4, 5, -r3 * cf * sp); sym(1, 5, 5, -r3 * sf * cp);
    sym(2, 3, 4, cf * sp); sym(2, 3, 5, sf * cp); sym(2, 4, 4, -r3 * sf * sp); sym(2, 4, 5, r3 * cf * cp);
    sym(2, 5, 5, -r3 * sf * sp);
    const R vec[3] = {u, v, w};
    const R d6 = std::sqrt(u * u + v * v + w * w);
    R g[6] = {}, H[6][6] = {};
    if (d6 > 0) {
        R gd[6];
        for (int i = 0; i < 6; ++i) {
            R s = 0;
            for (int c = 0; c < 3; ++c) s += vec[c] * G[c][i];
            gd[i] = s;
            g[i] = s / d6;
        }
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) {
                R s = 0;
                for (int c = 0; c < 3; ++c) s += G[c][i] * G[c][j] + vec[c] * HH[c][i][j];
                H[i][j] = s / d6 - gd[i] * gd[j] / (d6 * d6 * d6);
            }
    }
    moments<R, 6>(d6, g, H, C, r6, v6);
}

template void longbond<double>(double, double, double, double[3][3], double&, double&, char);
template void longbond<float>(float, float, float, float[3][3], float&, float&, char);
template void longbond4<double>(double, double, double, double, double, double, double[6][6], double&, double&,
                                double&, double&, double&, double&, char);
template void longbond4<float>(float, float, float, float, float, float, float[6][6], float&, float&, float&, float&,
                               float&, float&, char);

namespace {

template <class Ed>
struct PeakWriter {
    using real = typename Ed::real;
    FitState<Ed>& st;
    const double* x;
    korva::OutFile& vq;
    korva::OutFile* kvr;

    double X(int j) const { return (j >= 1 && j <= Ed::NPARAM) ? x[j - 1] : 0.0; }
    // Standard output first, then the peak-parameter file.
    void both(const std::string& text) {
        korva::print_line(text);
        vq.line(text);
    }
    void blank() { both(" "); }
    void kv(const std::string& text) {
        if (kvr && kvr->is_open()) kvr->line(text);
    }
    void warn(const std::string& line) { warn_both(st, line, false); }

    // Effective coordination number of signal s.
    double cn_of(int sg) const {
        if (sg < 1 || sg > NX_) return 0;
        const int c = st.para.cn(sg);
        const double v = (c >= 1 && c <= NCN_MAX) ? static_cast<double>(st.coord.CN(c)) : 0.0;
        return v * st.para.A(sg);
    }

    int s = 0;  // running signal number

    // The signal lines of peak p; returns the effective CN of its last signal.
    double signals(int p) {
        double last = 0;
        for (int j = 1; j <= st.npath.n(p); ++j) {
            ++s;
            last = cn_of(s);
            both(korva::format("(/,1X,' Signal n. ',I3,' CN = ',F10.5)", {j, last}));
        }
        return last;
    }

    double ng(int p, int k) const { return X(st.nongau.par(p, k)); }

    // Covariance from variances on the diagonal and correlation coefficients
    // off it (upper triangle row by row, starting at variable k0 of the peak).
    // A negative variance has no square root: its correlations count as 0.
    template <int N>
    void covariance(int p, int k0, real C[N][N]) {
        real var[N];
        int k = k0;
        real rho[N][N] = {};
        for (int i = 0; i < N; ++i)
            for (int j = i; j < N; ++j) {
                const real v = static_cast<real>(X(st.fit.par(p, k++)));
                if (j == i) var[i] = v; else rho[i][j] = v;
            }
        bool negative = false;
        for (int i = 0; i < N; ++i) {
            if (var[i] < 0) negative = true;
            C[i][i] = var[i];
            for (int j = i + 1; j < N; ++j) {
                const real pr = var[i] * var[j];
                C[i][j] = C[j][i] = (var[i] >= 0 && var[j] >= 0) ? rho[i][j] * std::sqrt(pr) : real(0);
            }
        }
        if (negative)
            warn(korva::listed({" *** WARNING! negative variance in the covariance of peak n.", p,
                                ": its correlations are taken as 0"}));
    }

    void distance_line(double r, double v) {
        // A report line: a distance or a width too wide for its field is
        // written whole (a fit that ends far from its start can get there).
        both(korva::format("(/,1X,' R  =',A,1X,' sigR**2 = ',A)", {korva::fmt_f_kept(r, 10, 7), korva::fmt_f_kept(v, 10, 7)}));
    }

    // Which peaks have been written so far, and what every peak reads of a
    // crystal: the cell side its distances may follow.
    bool crystal = false;
    double a = 0;
    int cell = 0;
    int i2 = 0, i3 = 0, i4 = 0;
    bool mixture_done = false;

    // The coordination numbers of a binary mixture, once, after the first
    // two-body peak one of whose signals carries the mixture letter.
    void mixture_numbers(int p) {
        bool mix = false;
        for (int c = 1; c <= st.npath.n(p) && c <= NCN_MAX; ++c)
            if (st.coord.letter(c) == 'S') mix = true;
        if (!mixture_done && mix) {
            const std::string l1 = korva::listed({"#### binary mixtures specialized case"});
            const std::string l2 =
                korva::listed({"#### Final coordination numbers:N11I,N11II,N22I,N22II,N12I,N12II"});
            korva::print_line(l1);
            korva::print_line(l2);
            vq.line(l1);
            vq.line(l2);
            const auto& CN = st.coord.CN;
            both(korva::listed({CN(1), CN(2), CN(3), CN(4), CN(5), CN(6)}));
            mixture_done = true;
        }
    }

    void two_body(int p, char L) {
        ++i2;
        blank();
        both(korva::listed({" ... two-body peak n. ", i2}));
        const double cn = signals(p);
        const std::string letter(1, L);
        kv(korva::format("(1X,'''',A1,'''')", {letter}));
        const double r = (crystal && st.fit.par(p, 1) == cell) ? a * st.cryst.S(p, 1) : X(st.fit.par(p, 1));
        const double s2 = X(st.fit.par(p, 2));
        distance_line(r, s2);
        if (st.npath.n(p) == 0)
            warn(korva::listed({" *** WARNING! two-body peak n.", i2,
                                " has no signal: coordination number 0 written for it"}));
        if (is_kind(L, 2, DistributionKind::Gaussian))
            kv(korva::format("(1X,F15.7,F15.7,E15.7,F15.7)", {cn, r, s2, 0.0f}));
        else
            kv(korva::format("(1X,F15.7,F15.7,E15.7,F15.7)", {cn, r, s2, ng(p, 1)}));
        if (is_kind(L, 2, DistributionKind::GammaLike)) {
            both(korva::format("(/,1X,' Gamma distribution  ')"));
            both(korva::format("(/,1X,' bet  =',F10.7)", {ng(p, 1)}));
        } else if (is_kind(L, 2, DistributionKind::Cumulant)) {
            both(korva::format("(/,1X,' Cumulant expansion ')"));
            both(korva::format("(/,1X,' bet  =',F10.7,' kur  =',F10.7)", {ng(p, 1), ng(p, 2)}));
        }
        if constexpr (Ed::has_binary_mixture) mixture_numbers(p);
    }

    // The cumulants of a g3 or g4 peak of a cumulant letter: the third ones
    // at the odd variables, the fourth at the even ones (three or six each;
    // the layout holds three, six continue on a record of their own).
    void cumulant_lines(int p, char L, int order) {
        if (!is_kind(L, order, DistributionKind::Cumulant)) return;
        static constexpr korva::Layout bet{"(/,1X,' bet(1)  =',F10.7,' bet(2)  =',F10.7,' bet(3)  ='  ,F10.7)"};
        static constexpr korva::Layout kur{"(/,1X,' kur(1)  =',F10.7,' kur(2)  =',F10.7,' kur(3)  ='  ,F10.7)"};
        both(korva::format("(/,1X,' Cumulant expansion ')"));
        if (order == 3) {
            both(korva::format(bet, {ng(p, 1), ng(p, 3), ng(p, 5)}));
            both(korva::format(kur, {ng(p, 2), ng(p, 4), ng(p, 6)}));
        } else {
            both(korva::format(bet, {ng(p, 1), ng(p, 3), ng(p, 5), ng(p, 7), ng(p, 9), ng(p, 11)}));
            both(korva::format(kur, {ng(p, 2), ng(p, 4), ng(p, 6), ng(p, 8), ng(p, 10), ng(p, 12)}));
        }
    }

    void three_body(int p, char L) {
        ++i3;
        blank();
        both(korva::listed({" ... three-body peak n. ", i3}));
        signals(p);
        double r1 = X(st.fit.par(p, 1)), r2 = X(st.fit.par(p, 2)), th = X(st.fit.par(p, 3));
        if (crystal) {
            if (st.fit.par(p, 1) == cell) r1 = a * st.cryst.S(p, 1);
            if (st.fit.par(p, 2) == cell) r2 = a * st.cryst.S(p, 2);
            if (st.fit.par(p, 3) == cell) th = st.cryst.S(p, 3);
        }
        both(korva::format("(/,1X,' R1 =',F10.7,1X,'    R2   = ',F10.7,               '   theta   = ',F10.5)",
                           {r1, r2, th}));
        auto V = [&](int k) { return X(st.fit.par(p, k)); };
        const std::string cov =
            korva::format("(//,1X,'          ',1X,F15.7,1X,F15.7,1X,F15.7)", {V(4), V(5), V(6)}) + "\n" +
            korva::format("(/,1X,'   M=     ',1X,'               ',1X,F15.7,         1X,F15.7)", {V(7), V(8)}) +
            "\n" +
            korva::format("(/,1X,'          ',1X,'               ',1X,'                   ',1X,F15.7,/)",
                          {V(9)});
        both(cov);
        cumulant_lines(p, L, 3);
        third_distance(p, L, r1, r2, th);
    }

    // The distance closing the triangle, with its variance.
    void third_distance(int p, char L, double r1, double r2, double th) {
        real C[3][3];
        covariance<3>(p, 4, C);
        real R3, V3;
        longbond<real>(static_cast<real>(r1), static_cast<real>(r2), static_cast<real>(th), C, R3, V3, L);
        blank();
        both(korva::listed({" ... third distance associated with the three-body peak"}));
        distance_line(R3, V3);
    }

    void four_body(int p, char L) {
        ++i4;
        vq.line(" ");
        both(korva::listed({" ... four-body peak n. ", i4}));
        signals(p);
        if (crystal) both(korva::listed({" crystal case for g4 not implemented! "}));
        auto V = [&](int k) { return X(st.fit.par(p, k)); };
        both(korva::format("(/,1X,' R1 =',F10.7,1X,'    R2   = ',F10.7,              '   theta   = ',F10.5,/,' R3 =',F10.7,1X,'    phi   = ',F10.5,    '    psi    = ',F10.5)",
                           {V(1), V(2), V(3), V(4), V(5), V(6)}));
        const std::string cov =
            korva::format("(//,1X,'          ',1X,F10.6,1X,F10.6,1X,F10.6,1X,       F10.6,1X,F10.6,1X,F10.6)",
                          {V(7), V(8), V(9), V(10), V(11), V(12)}) + "\n" +
            korva::format("(//,1X,'          ',1X,'          ',1X,F10.6,1X,F10.6,1X,F10.6,1X,F10.6,1X,F10.6)",
                          {V(13), V(14), V(15), V(16), V(17)}) + "\n" +
            korva::format("(//,1X,'          ',1X,'          ',1X,'          ',1X,  F10.6,1X,F10.6,1X,F10.6,1X,F10.6)",
                          {V(18), V(19), V(20), V(21)}) + "\n" +
            korva::format("(//,1X,'    M=    ',1X,'          ',1X,'          ',1X,  '          ',1X,F10.6,1X,F10.6,1X,F10.6)",
                          {V(22), V(23), V(24)}) + "\n" +
            korva::format("(//,1X,'          ',1X,'          ',1X,'          ',1X,  '          ',1X,'          ',1X,F10.6,1X,F10.6)",
                          {V(25), V(26)}) + "\n" +
            korva::format("(//,1X,'          ',1X,'          ',1X,'          ',1X,  '          ',1X,'          ',1X,'          ',1X,F10.6)",
                          {V(27)});
        both(cov);
        cumulant_lines(p, L, 4);
        other_distances(p, L);
    }

    // The three distances of the four atoms that are not coordinates of the
    // peak, with their variances.
    void other_distances(int p, char L) {
        auto V = [&](int k) { return X(st.fit.par(p, k)); };
        real C[6][6];
        covariance<6>(p, 7, C);
        real r4, v4, r5, v5, r6, v6;
        longbond4<real>(static_cast<real>(V(1)), static_cast<real>(V(2)), static_cast<real>(V(3)),
                        static_cast<real>(V(4)), static_cast<real>(V(5)), static_cast<real>(V(6)), C, r4, v4,
                        r5, v5, r6, v6, L);
        const char* titles[3] = {" ... R4 distance (R1-the-R2) associated with the four-body peak",
                                 " ... R5 distance (R2-phi-R3) associated with the four-body peak",
                                 " ... R6 longest distance associated with the four-body peak"};
        const real mv[3][2] = {{r4, v4}, {r5, v5}, {r6, v6}};
        for (int q = 0; q < 3; ++q) {
            blank();
            both(korva::listed({titles[q]}));
            distance_line(mv[q][0], mv[q][1]);
        }
    }

    void run() {
        crystal = st.cryst.flag == 1;
        cell = st.cryst.cellpar;
        if (crystal)
            a = X(st.cryst.cellpar);
        else if (st.ggg.ng2 > 0) {
            kv(korva::listed({"# Input parameters for KIVRU program - g(r) reconstruction -"}));
            kv(korva::listed({"# Number of g2 peaks, type, CN, R, sigma**2, beta"}));
            kv(korva::listed({st.ggg.ng2}));
        }
        for (int p = 1; p <= st.ggg.npeaks && p <= NG_; ++p) {
            const char L = st.nongau.letter(p);
            const int order = st.ggg.order(p);
            if (order == 2)
                two_body(p, L);
            else if (order == 3)
                three_body(p, L);
            else if (order == 4)
                four_body(p, L);
        }
    }
};

}  // namespace

template <class Ed>
void wripeaks(FitState<Ed>& st, const double* x, korva::OutFile& vq, korva::OutFile* kvr) {
    PeakWriter<Ed> w{st, x, vq, kvr};
    w.run();
}

template void wripeaks<TamrelEd>(FitState<TamrelEd>&, const double*, korva::OutFile&, korva::OutFile*);
template void wripeaks<VkEd>(FitState<VkEd>&, const double*, korva::OutFile&, korva::OutFile*);

}  // namespace korva::fit
