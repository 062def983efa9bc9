// The coupling routines hold factorials as plain long doubles.  Stored
// results were made when every factorial was a long double mantissa in
// [0.5, 1) times a power of two, renormalised after every product; scaling
// by a power of two is exact, so both forms must give the same numbers bit
// for bit.  The mantissa-and-exponent form is rebuilt here as the reference
// and every routine is compared with it over the argument ranges the
// engines use (integer l up to 50, every m) and over half-integer samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "signal/toolkit/coupling.h"

using namespace korva;

namespace {

namespace ref {

// A long double mantissa m and binary exponent e stand for m·2^e. The default {1, 0} is 0! = 1.
struct LF {
    long double m = 1.0L;
    int e = 0;
};
// frexp moves m into [0.5, 1) and adds the shift to e. For example {6, 0} becomes {0.75, 3}, still
// 6.
LF norm(LF x) {
    int ex = 0;
    x.m = std::frexp(x.m, &ex);
    x.e += ex;
    return x;
}
LF mul(LF a, LF b) { return norm({a.m * b.m, a.e + b.e}); }
LF divi(LF a, LF b) { return norm({a.m / b.m, a.e - b.e}); }
long double value(LF x) { return std::ldexp(x.m, x.e); }
// The exponent is first made even, exactly, by doubling m, so halving it is exact. For {0.5, 3} =
// 4 this gives {1.0, 2}, whose root is 1·2^1 = 2. A negative odd e works too, since −3 % 2 is −1.
long double root(LF x) {
    if (x.e % 2 != 0) {
        x.m *= 2.0L;
        x.e -= 1;
    }
    return std::ldexp(std::sqrt(x.m), x.e / 2);
}

// The table is built once on first use. Entry n is entry n−1's mantissa times n, renormalised
// after each product as the stored results were made.
const std::array<LF, FG_NFACT + 1>& table() {
    static const std::array<LF, FG_NFACT + 1> f = [] {
        std::array<LF, FG_NFACT + 1> t{};
        for (int n = 1; n <= FG_NFACT; ++n) t[n] = norm({t[n - 1].m * n, t[n - 1].e});
        return t;
    }();
    return f;
}
const LF& F(int n) { return table()[static_cast<std::size_t>(n)]; }

// This returns twice x, truncated after a 0.1 nudge away from zero, so values just short of a
// half-integer round to it. For example 0.4999 gives 1 and −0.4999 gives −1.
int dbl(float x) {
    const double v = 2.0 * static_cast<double>(x);
    return x >= 0.0f ? static_cast<int>(v + 0.1) : static_cast<int>(v - 0.1);
}
bool even(int k) { return k % 2 == 0; }
int half(int k) { return k / 2; }
// std::abs makes odd negative powers come out as −1, since a negative p % 2 is negative.
long double sgn(int p) { return std::abs(p) % 2 == 0 ? 1.0L : -1.0L; }

// This is the Clebsch–Gordan coefficient ⟨k1/2 k4/2; k2/2 k5/2 | k3/2 k6/2⟩ in doubled arguments.
// `ok` stays false, and 0 is returned, for any broken projection sum, triangle, |m| bound or
// parity, or a top factorial beyond the table.
long double cg(int k1, int k2, int k3, int k4, int k5, int k6, bool& ok) {
    ok = false;
    if (k4 + k5 != k6) return 0.0L;
    if (k1 + k2 - k3 < 0 || k1 - k2 + k3 < 0 || -k1 + k2 + k3 < 0) return 0.0L;
    if (k1 - std::abs(k4) < 0 || k2 - std::abs(k5) < 0 || k3 - std::abs(k6) < 0) return 0.0L;
    if (!even(k1 + k4) || !even(k2 + k5) || !even(k3 + k6) || !even(k1 + k2 + k3)) return 0.0L;
    const int a = half(k1 + k2 - k3), b = half(k1 - k2 + k3), c = half(-k1 + k2 + k3);
    const int J1 = half(k1 + k2 + k3) + 1;
    if (J1 > FG_NFACT) return 0.0L;
    const int p1 = half(k1 + k4), q1 = half(k1 - k4), p2 = half(k2 + k5), q2 = half(k2 - k5),
              p3 = half(k3 + k6), q3 = half(k3 - k6);
    const int d1 = half(k3 - k2 + k4), d2 = half(k3 - k1 - k5);
    // zmin and zmax keep all six factorial arguments in the denominator non-negative.
    const int zmin = std::max({0, -d1, -d2});
    const int zmax = std::min({a, q1, p2});
    long double sum = 0.0L;
    for (int z = zmin; z <= zmax; ++z) {
        LF den = mul(mul(mul(F(z), F(a - z)), mul(F(q1 - z), F(p2 - z))),
                     mul(F(d1 + z), F(d2 + z)));
        // Each term is converted to a plain value before being summed, so the sum itself is an
        // ordinary long double.
        sum += sgn(z) / value(den) * 1.0L;
    }
    LF num = mul(mul(F(a), F(b)), F(c));
    num = mul(num, mul(mul(F(p1), F(q1)), mul(F(p2), F(q2))));
    num = mul(num, mul(F(p3), F(q3)));
    ok = true;
    // The product is √(2j3+1) · √(Δ·∏(j±m)!) · sum. The square root is taken in the split form by
    // root().
    return std::sqrt(static_cast<long double>(k3 + 1)) * root(divi(num, F(J1))) * sum;
}

// This is the closed form of (j1 j2 j3; 0 0 0). For (1 1 0): J = 2 and g = 1, r = 0!·0!·2!/3! =
// 1/3 and q = 1, so the value is −1/√3.
long double zero3j(int k1, int k2, int k3, bool& ok) {
    ok = false;
    if (!even(k1) || !even(k2) || !even(k3)) return 0.0L;
    const int j1 = half(k1), j2 = half(k2), j3 = half(k3);
    const int J = j1 + j2 + j3;
    // An odd J makes the symbol vanish, and `ok` stays false.
    if (J % 2 != 0) return 0.0L;
    if (j1 + j2 - j3 < 0 || j1 - j2 + j3 < 0 || -j1 + j2 + j3 < 0) return 0.0L;
    if (J + 1 > FG_NFACT) return 0.0L;
    const int g = J / 2;
    const LF r = divi(mul(mul(F(J - 2 * j1), F(J - 2 * j2)), F(J - 2 * j3)), F(J + 1));
    const LF q = divi(F(g), mul(mul(F(g - j1), F(g - j2)), F(g - j3)));
    ok = true;
    return sgn(g) * root(r) * value(q);
}

// The triangle test in doubled form also requires an integer sum.
bool triad(int x, int y, int z) {
    return x + y - z >= 0 && x - y + z >= 0 && -x + y + z >= 0 && even(x + y + z);
}
// Δ(x y z) in doubled arguments; racah takes the product of four of these under a single root.
LF delta2(int x, int y, int z) {
    return divi(mul(mul(F(half(x + y - z)), F(half(x - y + z))), F(half(-x + y + z))),
                F(half(x + y + z) + 1));
}

// This is the Racah W(a b c d; e f) in doubled arguments, for the triads (a b e), (c d e), (a c f)
// and (b d f).
long double racah(int a, int b, int c, int d, int e, int f, bool& ok) {
    ok = false;
    if (!triad(a, b, e) || !triad(c, d, e) || !triad(a, c, f) || !triad(b, d, f)) return 0.0L;
    const int zmin = std::max({0, half(a + d - e - f), half(b + c - e - f)});
    const int zmax = std::min({half(a + b - e), half(c + d - e), half(a + c - f), half(b + d - f)});
    const int top = half(a + b + c + d) + 1;
    // The largest factorial the sum needs, (top − zmin)!, must fit the table, or the call fails
    // with `ok` false.
    if (std::max(top - zmin, half(a + b + c + d) + 1) > FG_NFACT) return 0.0L;
    const LF dd =
        mul(mul(delta2(a, b, e), delta2(c, d, e)), mul(delta2(a, c, f), delta2(b, d, f)));
    const long double pre = root(dd);
    long double sum = 0.0L;
    for (int z = zmin; z <= zmax; ++z) {
        LF den = mul(mul(F(z), F(half(e + f - a - d) + z)), F(half(e + f - b - c) + z));
        den = mul(den, mul(mul(F(half(a + b - e) - z), F(half(c + d - e) - z)),
                           mul(F(half(a + c - f) - z), F(half(b + d - f) - z))));
        // Each term is divided in split form before conversion, so a large numerator and
        // denominator cancel before value() is taken.
        sum += sgn(z) * value(divi(F(top - z), den));
    }
    ok = true;
    return pre * sum;
}

// The 3j is built from the Clebsch–Gordan coefficient with −m3 as (−1)^(j1−j2−m3)/√(2j3+1) times
// it.
float f01a(float j1, float j2, float j3, float m1, float m2, float m3) {
    const int k1 = dbl(j1), k2 = dbl(j2), k3 = dbl(j3), k6 = dbl(m3);
    bool ok = false;
    const long double v = cg(k1, k2, k3, dbl(m1), dbl(m2), -k6, ok);
    if (!ok) return 0.0f;
    return static_cast<float>(sgn((k1 - k2 - k6) / 2) * v /
                              std::sqrt(static_cast<long double>(k3 + 1)));
}
float f01b(float j1, float j2, float j3, float m1, float m2, float m3) {
    bool ok = false;
    return static_cast<float>(cg(dbl(j1), dbl(j2), dbl(j3), dbl(m1), dbl(m2), dbl(m3), ok));
}
float f01c(float j1, float j2, float j3) {
    bool ok = false;
    return static_cast<float>(zero3j(dbl(j1), dbl(j2), dbl(j3), ok));
}
// This is (−1)^(j1−j2)·√(2j3+1)·(j1 j2 j3; 0 0 0). For (2,1,1) that is −√3·√(2/15) = −√(2/5).
float f01d(float j1, float j2, float j3) {
    const int k1 = dbl(j1), k2 = dbl(j2), k3 = dbl(j3);
    bool ok = false;
    const long double v = zero3j(k1, k2, k3, ok);
    if (!ok) return 0.0f;
    return static_cast<float>(sgn((k1 - k2) / 2) * std::sqrt(static_cast<long double>(k3 + 1)) *
                              v);
}
// The 6j {j1 j2 j3; j4 j5 j6} is (−1)^(j1+j2+j4+j5)·W(j1 j2 j5 j4; j3 j6).
float f02a(float j1, float j2, float j3, float j4, float j5, float j6) {
    const int k1 = dbl(j1), k2 = dbl(j2), k4 = dbl(j4), k5 = dbl(j5);
    bool ok = false;
    const long double w = racah(k1, k2, k5, k4, dbl(j3), dbl(j6), ok);
    if (!ok) return 0.0f;
    return static_cast<float>(sgn((k1 + k2 + k4 + k5) / 2) * w);
}
float f02b(float a, float b, float c, float d, float e, float f) {
    bool ok = false;
    return static_cast<float>(racah(dbl(a), dbl(b), dbl(c), dbl(d), dbl(e), dbl(f), ok));
}
// The Racah W scaled by √((2e+1)(2f+1)); for e = f = 1 that factor is 3.
float f02c(float a, float b, float c, float d, float e, float f) {
    const int ke = dbl(e), kf = dbl(f);
    bool ok = false;
    const long double w = racah(dbl(a), dbl(b), dbl(c), dbl(d), ke, kf, ok);
    if (!ok) return 0.0f;
    return static_cast<float>(std::sqrt(static_cast<long double>((ke + 1) * (kf + 1))) * w);
}
// The 9j is Σx (x+1)·W·W·W over doubled x in steps of 2 between the three triangle bounds. A W
// that fails returns 0 and drops its term, and an empty range gives 0.
float f03a(const float j[9]) {
    int k[9];
    for (int i = 0; i < 9; ++i) k[i] = dbl(j[i]);
    const int lo = std::max({std::abs(k[0] - k[8]), std::abs(k[3] - k[7]), std::abs(k[1] - k[5])});
    const int hi = std::min({k[0] + k[8], k[3] + k[7], k[1] + k[5]});
    long double sum = 0.0L;
    for (int x = lo; x <= hi; x += 2) {
        bool o = false;
        const long double w1 = racah(k[0], k[3], k[8], k[7], k[6], x, o);
        const long double w2 = racah(k[1], k[7], k[5], k[3], k[4], x, o);
        const long double w3 = racah(k[8], k[5], k[0], k[1], k[2], x, o);
        sum += static_cast<long double>(x + 1) * w1 * w2 * w3;
    }
    return static_cast<float>(sum);
}

}  // namespace ref

// memcpy copies the bit pattern without aliasing trouble. Equal bits tell +0 from −0, which ==
// does not.
std::uint32_t bits(float v) {
    std::uint32_t u = 0;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// On the first mismatch the macro returns from the enclosing function. Inside the `check` lambda
// that ends only that one check, while in a TEST body it ends the test.
#define EXPECT_SAME_BITS(got, want, what)                                                  \
    do {                                                                                   \
        const float g_ = (got), w_ = (want);                                               \
        if (bits(g_) != bits(w_)) {                                                        \
            ADD_FAILURE() << what << ": " << g_ << " vs reference " << w_;                 \
            return;                                                                        \
        }                                                                                  \
    } while (0)

}  // namespace

// Every integer 3j with l1, l2 <= 10 and every m; random ones with l1, l2 <= 24
// (the caches of the propagators and of the path expansion); and the
// (l l' L; 0 0 0) and (l l' L; m -m 0) symbols up to l = 50.
TEST(CouplingBits, IntegerThreeJOverTheCacheRanges) {
    // m3 = −m1 − m2 always makes the projections add to zero.
    auto check = [](int l1, int l2, int l3, int m1, int m2) {
        const int m3 = -m1 - m2;
        EXPECT_SAME_BITS(c3j(l1, l2, l3, m1, m2, m3),
                         ref::f01a(float(l1), float(l2), float(l3), float(m1), float(m2),
                                   float(m3)),
                         "c3j(" << l1 << "," << l2 << "," << l3 << "," << m1 << "," << m2
                                << "," << m3 << ")");
    };
    // l3 steps by 1, so odd-sum symbols with nonzero m are included; the inner guard keeps |m3| ≤
    // l3.
    for (int l1 = 0; l1 <= 10; ++l1)
        for (int l2 = 0; l2 <= 10; ++l2)
            for (int l3 = std::abs(l1 - l2); l3 <= l1 + l2; ++l3)
                for (int m1 = -l1; m1 <= l1; ++m1)
                    for (int m2 = -l2; m2 <= l2; ++m2)
                        if (std::abs(m1 + m2) <= l3) check(l1, l2, l3, m1, m2);
    // The fixed seed makes the 100000 random symbols the same on every run.
    std::mt19937 gen(1214u);
    auto upto = [&](int hi) { return std::uniform_int_distribution<int>(0, hi)(gen); };
    for (int n = 0; n < 100000; ++n) {
        const int l1 = upto(24), l2 = upto(24);
        // l3 is drawn inside the triangle |l1 − l2| … l1 + l2, and each m below is drawn in −l …
        // l.
        const int l3 = std::abs(l1 - l2) + upto(l1 + l2 - std::abs(l1 - l2));
        check(l1, l2, l3, upto(2 * l1) - l1, upto(2 * l2) - l2);
    }
    for (int l1 = 0; l1 <= 50; ++l1)
        for (int l2 = 0; l2 <= 50; ++l2)
            for (int l3 = std::abs(l1 - l2); l3 <= l1 + l2; ++l3) {
                // m = min(l1, l2) gives the extreme projections (m −m 0) that the axial caches
                // reach.
                const int m = std::min(l1, l2);
                check(l1, l2, l3, m, -m);
                // (l1 l2 l3; 0 0 0) and fg01c/fg01d are checked only for an even sum.
                if ((l1 + l2 + l3) % 2 != 0) continue;
                check(l1, l2, l3, 0, 0);
                EXPECT_SAME_BITS(fg01c(float(l1), float(l2), float(l3)),
                                 ref::f01c(float(l1), float(l2), float(l3)), "fg01c");
                EXPECT_SAME_BITS(fg01d(float(l1), float(l2), float(l3)),
                                 ref::f01d(float(l1), float(l2), float(l3)), "fg01d");
            }
}

// Half-integer and large arguments, Clebsch-Gordan, 6j, Racah and 9j
// symbols on random samples (a fixed seed), valid or not.
TEST(CouplingBits, SampledSymbolsOfEveryKind) {
    std::mt19937 gen(20261214u);
    // The argument is a doubled bound, so pick(100) gives j = 0, 0.5, …, 50.
    auto pick = [&](int hi2) {  // a doubled value 0..hi2 as j
        return static_cast<float>(std::uniform_int_distribution<int>(0, hi2)(gen)) / 2.0f;
    };
    // With k = 2j and u in 0 … k+2, the result runs from −j−1 to j+1 in steps of 1. For j = 1 that
    // is −2, −1, 0, 1, 2, with the two ends outside.
    auto proj = [&](float j) {  // a projection of j, now and then just outside it
        const int k = static_cast<int>(2.0f * j + 0.1f);
        const int u = std::uniform_int_distribution<int>(0, k + 2)(gen);
        return static_cast<float>(2 * u - k - 2) / 2.0f;
    };
    // lo + 2u runs up to hi + 2, one step past the triangle. For (1, 0.5) the results are 0.5, 1.5
    // and 2.5.
    auto third = [&](float x, float y) {  // a j of the triangle (x, y), now and then not
        const int lo = static_cast<int>(2.0f * std::fabs(x - y) + 0.1f);
        const int hi = static_cast<int>(2.0f * (x + y) + 0.1f);
        const int u = std::uniform_int_distribution<int>(0, (hi - lo) / 2 + 1)(gen);
        return static_cast<float>(lo + 2 * u) / 2.0f;
    };
    for (int n = 0; n < 40000; ++n) {
        const float j1 = pick(100), j2 = pick(100);
        // Every seventh j3 ignores the triangle, and every fifth m3 below is drawn apart from m1 +
        // m2.
        const float j3 = n % 7 == 0 ? pick(200) : third(j1, j2);
        const float m1 = proj(j1), m2 = proj(j2), m3 = n % 5 == 0 ? proj(j3) : m1 + m2;
        EXPECT_SAME_BITS(fg01b(j1, j2, j3, m1, m2, m3), ref::f01b(j1, j2, j3, m1, m2, m3),
                         "fg01b(" << j1 << "," << j2 << "," << j3 << "," << m1 << "," << m2
                                  << "," << m3 << ")");
        // −m3 is passed so that fg01a's projections add to zero whenever m3 = m1 + m2.
        EXPECT_SAME_BITS(fg01a(j1, j2, j3, m1, m2, -m3), ref::f01a(j1, j2, j3, m1, m2, -m3),
                         "fg01a");
    }
    for (int n = 0; n < 20000; ++n) {
        const float a = pick(60), b = pick(60), c = pick(60);
        // e and f close the triads (a b e) and (a c f). d alternately closes (c e) or (b f), so
        // the other triads are left to chance.
        const float e = third(a, b), f = third(a, c);
        const float d = n % 2 == 0 ? third(c, e) : third(b, f);
        // Through f02a's permutation, the order (a,b,e,d,c,f) reaches racah(a,b,c,d,e,f), the same
        // W that fg02b gets below.
        EXPECT_SAME_BITS(fg02a(a, b, e, d, c, f), ref::f02a(a, b, e, d, c, f), "fg02a");
        EXPECT_SAME_BITS(fg02b(a, b, c, d, e, f), ref::f02b(a, b, c, d, e, f), "fg02b");
        EXPECT_SAME_BITS(fg02c(a, b, c, d, e, f), ref::f02c(a, b, c, d, e, f), "fg02c");
    }
    for (int n = 0; n < 3000; ++n) {
        float j[9];
        // Only the rows are drawn as triangles; the columns are left to chance.
        for (int r = 0; r < 3; ++r) {  // rows and columns mostly triangles
            j[3 * r] = pick(16);
            j[3 * r + 1] = pick(16);
            j[3 * r + 2] = third(j[3 * r], j[3 * r + 1]);
        }
        EXPECT_SAME_BITS(fg03a(j), ref::f03a(j), "fg03a");
    }
}

// The 3j entry of the coefficient tables filled on several threads gives
// c3j's bits for every argument set of the engines' tables (and 0 where c3j
// gives 0), on several threads at once, and leaves the error word alone.
TEST(SharedThreeJ, SameBitsAsTheMarkingEntryOnEveryThread) {
    struct Args {
        int l, lp, l1, m1, m2, m3;
    };
    std::vector<Args> args;
    for (int l = 0; l <= 26; ++l)
        for (int lp = 0; lp <= 26; lp += 3)
            for (int l1 = std::abs(l - lp) - 1; l1 <= l + lp + 1; ++l1)
                for (int m = -3; m <= 3; ++m)
                    for (int mp = -3; mp <= 3; ++mp) args.push_back({l, lp, l1, m, -mp, mp - m});
    // These two sets must give 0 from both entries.
    args.push_back({2, 2, 2, 1, 1, 1});  // projections that do not add to zero
    args.push_back({1, 1, 5, 0, 0, 0});  // broken triangle
    std::vector<float> want(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Args& a = args[i];
        // The reference bits come from c3j on this thread alone, before any worker starts.
        want[i] = a.l1 < 0 ? 0.0f : c3j(a.l, a.lp, a.l1, a.m1, a.m2, a.m3);
    }
    coupling_ready();
    // The serial c3j calls above may set the marks, so the flag is cleared and the count read only
    // after them.
    fgercm().word[0] = 0;
    const int marks = fgercm().word[1];
    std::vector<float> got(args.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Thread t takes indices t, t+4, t+8, …, so each element of `got` is written by
            // exactly one thread.
            for (std::size_t i = static_cast<std::size_t>(t); i < args.size(); i += 4) {
                const Args& a = args[i];
                got[i] = a.l1 < 0 ? 0.0f : c3j_shared(a.l, a.lp, a.l1, a.m1, a.m2, a.m3);
            }
        });
    for (std::thread& th : threads) th.join();
    // memcmp compares raw bits, stricter than ==; a −0 against a +0 would fail here.
    EXPECT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0);
    // The shared entry must leave both the flag and the running count unchanged.
    EXPECT_EQ(fgercm().word[0], 0);
    EXPECT_EQ(fgercm().word[1], marks);
}
