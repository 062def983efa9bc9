// Vector-coupling coefficients from a factorial table.
//
// Every factorial n! up to the table's end (201! < 2^1250) is held as a long
// double: a product of nine of them, or its reciprocal, stays far inside the
// extended range (2^+-16382), so products and quotients of large factorials
// never overflow or lose precision to underflow, and the Racah sums, whose
// terms cancel strongly for large arguments, keep far more than single
// precision.  (Holding them as mantissa and power of two instead gives the
// same numbers bit for bit: a power of two scales a product exactly, so only
// the cost differs.)
#include "signal/toolkit/coupling.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "signal/toolkit/toolkit_state.h"
#include "signal/toolkit/src/tkmsg.h"

namespace korva {

namespace {

using LF = long double;

LF mul(LF a, LF b) { return a * b; }
LF divi(LF a, LF b) { return a / b; }
long double value(LF x) { return x; }
// Square root of a (positive) product of factorials.
long double root(LF x) { return std::sqrt(x); }

}  // namespace

// The factorial table, the 3j cache of c3j(l, l', L; 0 0 0) and the error
// word of the last call, for a whole run.
struct tk::CouplingCache {
    bool built = false;
    std::array<LF, FG_NFACT + 1> f{};
    FgErcm ercm;
    std::array<double, 41 * 41 * 41> c3j0v{};
    std::array<unsigned char, 41 * 41 * 41> c3j0f{};
};

namespace {

using State = tk::CouplingCache;

State& st() { return toolkit_state().coupling(); }

void build() {
    State& s = st();
    if (s.built) return;
    s.f[0] = 1.0L;
    for (int n = 1; n <= FG_NFACT; ++n) s.f[n] = s.f[n - 1] * n;
    s.built = true;
    s.ercm.word[1] = 0;
}

// Every entry point: tables ready, the call's error word cleared.
void begin_call() {
    build();
    st().ercm.word[0] = 0;
}

void mark() {
    st().ercm.word[0] = 1;
    st().ercm.word[1] += 1;
}

// Doubled argument: 2x rounded toward zero after a 0.1 nudge away from zero.
int dbl(float x) {
    double v = 2.0 * static_cast<double>(x);
    return x >= 0.0f ? static_cast<int>(v + 0.1) : static_cast<int>(v - 0.1);
}

bool even(int k) { return (k % 2) == 0; }
int half(int k) { return k / 2; }  // k even
long double sgn(int p) { return (std::abs(p) % 2) == 0 ? 1.0L : -1.0L; }

// Factorial n! (n within the table; callers check), read from the table of
// the state bound when the call began: one lookup of the state per call,
// not one per factor (the sums below read tens of factorials).
struct Factorials {
    const std::array<LF, FG_NFACT + 1>& f = st().f;
    const LF& operator()(int n) const { return f[static_cast<std::size_t>(n)]; }
};

// True when every factorial argument up to `need` is inside the table;
// otherwise one message, the error marks, and false.
bool in_table(int need) {
    if (need <= FG_NFACT) return true;
    tk::msg({" *** DIMENSION ERROR IN SUBROUTINE \"FG01B\" INCREASE NFACT TO", need, " ***"});
    mark();
    return false;
}

// Clebsch-Gordan <j1 m1 j2 m2 | j3 m3> on doubled values; marks on failure
// unless `quiet` (then it only gives 0 with ok false).
long double cg(int k1, int k2, int k3, int k4, int k5, int k6, bool& ok, bool quiet = false) {
    const Factorials F;
    ok = false;
    const auto fail = [quiet] {
        if (!quiet) mark();
        return 0.0L;
    };
    if (k4 + k5 != k6) return fail();
    if (k1 + k2 - k3 < 0 || k1 - k2 + k3 < 0 || -k1 + k2 + k3 < 0) return fail();
    if (k1 - std::abs(k4) < 0 || k2 - std::abs(k5) < 0 || k3 - std::abs(k6) < 0) return fail();
    if (!even(k1 + k4) || !even(k2 + k5) || !even(k3 + k6) || !even(k1 + k2 + k3)) return fail();
    const int a = half(k1 + k2 - k3), b = half(k1 - k2 + k3), c = half(-k1 + k2 + k3);
    const int J1 = half(k1 + k2 + k3) + 1;
    if (quiet ? J1 > FG_NFACT : !in_table(J1)) return 0.0L;
    const int p1 = half(k1 + k4), q1 = half(k1 - k4), p2 = half(k2 + k5), q2 = half(k2 - k5),
              p3 = half(k3 + k6), q3 = half(k3 - k6);
    // z bounds: z, a-z, q1-z, p2-z, (j3-j2+m1)+z, (j3-j1-m2)+z >= 0
    const int d1 = half(k3 - k2 + k4), d2 = half(k3 - k1 - k5);
    const int zmin = std::max({0, -d1, -d2});
    const int zmax = std::min({a, q1, p2});
    long double sum = 0.0L;
    for (int z = zmin; z <= zmax; ++z) {
        LF den = mul(mul(mul(F(z), F(a - z)), mul(F(q1 - z), F(p2 - z))),
                     mul(F(d1 + z), F(d2 + z)));
        sum += sgn(z) / value(den) * 1.0L;
    }
    // prefactor^2 = (2j3+1) a! b! c! / (J+1)! * prod (j+-m)!
    LF num = mul(mul(F(a), F(b)), F(c));
    num = mul(num, mul(mul(F(p1), F(q1)), mul(F(p2), F(q2))));
    num = mul(num, mul(F(p3), F(q3)));
    const LF pre = divi(num, F(J1));
    ok = true;
    return std::sqrt(static_cast<long double>(k3 + 1)) * root(pre) * sum;
}

// The sum above divided term by term would underflow for huge factorials;
// the ranges of this table keep every term above 1e-4900, which long double
// holds, so the direct form is kept.

// (j1 j2 j3; 0 0 0) on doubled values.
long double zero3j(int k1, int k2, int k3, bool& ok) {
    const Factorials F;
    ok = false;
    if (!even(k1) || !even(k2) || !even(k3)) return mark(), 0.0L;
    const int j1 = half(k1), j2 = half(k2), j3 = half(k3);
    const int J = j1 + j2 + j3;
    if (J % 2 != 0) return mark(), 0.0L;
    if (j1 + j2 - j3 < 0 || j1 - j2 + j3 < 0 || -j1 + j2 + j3 < 0) return mark(), 0.0L;
    if (!in_table(J + 1)) return 0.0L;
    const int g = J / 2;
    const LF r = divi(mul(mul(F(J - 2 * j1), F(J - 2 * j2)), F(J - 2 * j3)), F(J + 1));
    const LF q = divi(F(g), mul(mul(F(g - j1), F(g - j2)), F(g - j3)));
    ok = true;
    return sgn(g) * root(r) * value(q);
}

bool triad(int x, int y, int z) {
    return x + y - z >= 0 && x - y + z >= 0 && -x + y + z >= 0 && even(x + y + z);
}

// Delta(x y z)^2 as LF (doubled arguments, triad valid).
LF delta2(int x, int y, int z) {
    const Factorials F;
    return divi(mul(mul(F(half(x + y - z)), F(half(x - y + z))), F(half(-x + y + z))),
                F(half(x + y + z) + 1));
}

// Racah W(a b c d; e f) on doubled values; marks on failure.
long double racah(int a, int b, int c, int d, int e, int f, bool& ok) {
    const Factorials F;
    ok = false;
    if (!triad(a, b, e) || !triad(c, d, e) || !triad(a, c, f) || !triad(b, d, f))
        return mark(), 0.0L;
    const int zmin = std::max({0, half(a + d - e - f), half(b + c - e - f)});
    const int zmax = std::min({half(a + b - e), half(c + d - e), half(a + c - f), half(b + d - f)});
    const int top = half(a + b + c + d) + 1;
    if (!in_table(std::max(top - zmin, half(a + b + c + d) + 1))) return 0.0L;
    const LF dd =
        mul(mul(delta2(a, b, e), delta2(c, d, e)), mul(delta2(a, c, f), delta2(b, d, f)));
    const long double pre = root(dd);
    long double sum = 0.0L;
    for (int z = zmin; z <= zmax; ++z) {
        LF den = mul(mul(F(z), F(half(e + f - a - d) + z)), F(half(e + f - b - c) + z));
        den = mul(den, mul(mul(F(half(a + b - e) - z), F(half(c + d - e) - z)),
                           mul(F(half(a + c - f) - z), F(half(b + d - f) - z))));
        LF t = divi(F(top - z), den);
        sum += sgn(z) * value(t);
    }
    ok = true;
    return pre * sum;
}

long double ninej(const float j[9]) {
    int k[9];
    for (int i = 0; i < 9; ++i) k[i] = dbl(j[i]);
    const int lo = std::max({std::abs(k[0] - k[8]), std::abs(k[3] - k[7]), std::abs(k[1] - k[5])});
    const int hi = std::min({k[0] + k[8], k[3] + k[7], k[1] + k[5]});
    long double sum = 0.0L;
    // k runs in unit steps of the 9j's summation index: doubled steps of 2,
    // starting from the lower bound (all three bounds share its parity when
    // the symbol is allowed).
    for (int x = lo; x <= hi; x += 2) {
        bool o1 = false, o2 = false, o3 = false;
        long double w1 = racah(k[0], k[3], k[8], k[7], k[6], x, o1);
        long double w2 = racah(k[1], k[7], k[5], k[3], k[4], x, o2);
        long double w3 = racah(k[8], k[5], k[0], k[1], k[2], x, o3);
        sum += static_cast<long double>(x + 1) * w1 * w2 * w3;
    }
    return sum;
}

}  // namespace

FgErcm& fgercm() { return st().ercm; }

float fg01b(float j1, float j2, float j3, float m1, float m2, float m3) {
    begin_call();
    bool ok = false;
    return static_cast<float>(cg(dbl(j1), dbl(j2), dbl(j3), dbl(m1), dbl(m2), dbl(m3), ok));
}

namespace {
float three_j(float j1, float j2, float j3, float m1, float m2, float m3, bool quiet) {
    const int k1 = dbl(j1), k2 = dbl(j2), k3 = dbl(j3), k6 = dbl(m3);
    bool ok = false;
    long double v = cg(k1, k2, k3, dbl(m1), dbl(m2), -k6, ok, quiet);
    if (!ok) return 0.0f;
    const int p = (k1 - k2 - k6) / 2;
    return static_cast<float>(sgn(p) * v / std::sqrt(static_cast<long double>(k3 + 1)));
}
}  // namespace

float fg01a(float j1, float j2, float j3, float m1, float m2, float m3) {
    begin_call();
    return three_j(j1, j2, j3, m1, m2, m3, false);
}

float fg01c(float j1, float j2, float j3) {
    begin_call();
    bool ok = false;
    return static_cast<float>(zero3j(dbl(j1), dbl(j2), dbl(j3), ok));
}

float fg01d(float j1, float j2, float j3) {
    begin_call();
    const int k1 = dbl(j1), k2 = dbl(j2), k3 = dbl(j3);
    bool ok = false;
    long double v = zero3j(k1, k2, k3, ok);
    if (!ok) return 0.0f;
    return static_cast<float>(sgn((k1 - k2) / 2) * std::sqrt(static_cast<long double>(k3 + 1)) * v);
}

float fg02b(float a, float b, float c, float d, float e, float f) {
    begin_call();
    bool ok = false;
    return static_cast<float>(racah(dbl(a), dbl(b), dbl(c), dbl(d), dbl(e), dbl(f), ok));
}

float fg02a(float j1, float j2, float j3, float j4, float j5, float j6) {
    begin_call();
    const int k1 = dbl(j1), k2 = dbl(j2), k4 = dbl(j4), k5 = dbl(j5);
    bool ok = false;
    long double w = racah(k1, k2, k5, k4, dbl(j3), dbl(j6), ok);
    if (!ok) return 0.0f;
    // j1+j2+j4+j5 is an integer whenever the triads are valid
    return static_cast<float>(sgn((k1 + k2 + k4 + k5) / 2) * w);
}

float fg02c(float a, float b, float c, float d, float e, float f) {
    begin_call();
    const int ke = dbl(e), kf = dbl(f);
    bool ok = false;
    long double w = racah(dbl(a), dbl(b), dbl(c), dbl(d), ke, kf, ok);
    if (!ok) return 0.0f;
    return static_cast<float>(std::sqrt(static_cast<long double>((ke + 1) * (kf + 1))) * w);
}

float fg03a(const float j[9]) {
    begin_call();
    return static_cast<float>(ninej(j));
}

float fg03b(const float j[9]) { return fg03a(j); }

float c3j(int l1, int l2, int l3, int m1, int m2, int m3) {
    if (m1 + m2 + m3 != 0) return 0.0f;
    return fg01a(static_cast<float>(l1), static_cast<float>(l2), static_cast<float>(l3),
                 static_cast<float>(m1), static_cast<float>(m2), static_cast<float>(m3));
}

void coupling_ready() { build(); }

float c3j_shared(int l1, int l2, int l3, int m1, int m2, int m3) {
    if (m1 + m2 + m3 != 0) return 0.0f;
    return three_j(static_cast<float>(l1), static_cast<float>(l2), static_cast<float>(l3),
                   static_cast<float>(m1), static_cast<float>(m2), static_cast<float>(m3), true);
}

double c3j0(int l1, int l2, int l3) {
    int v[3] = {l1, l2, l3};
    std::sort(v, v + 3);
    const int a = v[0], b = v[1], c = v[2];
    if (b > C3J0_LMAX) {
        tk::msg({" WARNING IN SUBROUTINE C3J0: L2=", b, "    MAXIMUM L ", "VALUE ALLOWED IS ",
                 C3J0_LMAX});
        return 0.0;
    }
    if (a < 0) {
        tk::msg({" WARNING IN SUBROUTINE C3J0 ", "L VALUES SHOULD BE NON NEGATIVE ", a, b, c});
        return 0.0;
    }
    if ((a + b + c) % 2 != 0 || a + b < c) return 0.0;
    State& s = st();
    const std::size_t slot = static_cast<std::size_t>(a) * 41 * 41 +
                             static_cast<std::size_t>(b) * 41 + static_cast<std::size_t>(c - b);
    if (!s.c3j0f[slot]) {
        s.c3j0v[slot] = static_cast<double>(
            fg01c(static_cast<float>(a), static_cast<float>(b), static_cast<float>(c)));
        s.c3j0f[slot] = 1;
    }
    return s.c3j0v[slot];
}

namespace tk {
CouplingCache* new_coupling() { return new CouplingCache(); }
void delete_coupling(CouplingCache* c) { delete c; }
void reset_coupling(CouplingCache& s) {
    s.ercm = FgErcm{};
    s.c3j0f.fill(0);
    s.c3j0v.fill(0.0);
    s.built = false;
}
}  // namespace tk

}  // namespace korva
