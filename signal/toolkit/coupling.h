// Vector-coupling coefficients: Clebsch-Gordan, Wigner 3j, Racah W, 6j and
// 9j symbols for integer and half-integer arguments, from one table of
// factorials held as mantissa and exponent (no intermediate overflows).  Arguments are doubled
// and rounded (2x + 0.1 truncated; 2x - 0.1 for x < 0), so 0.4999 counts as
// 1/2.  The sums are evaluated in extended precision and returned in single
// precision.  A broken selection rule gives 0 and marks the error word.
#pragma once
#include "signal/toolkit/tkbase.h"

namespace korva {

// The coefficient routine's error word (8 words, 2 used): word[0] is 1 when
// the last call broke a selection rule (cleared on every entry), word[1]
// counts such calls since the factorial table was built.  Nothing reads it.
struct FgErcm {
    int word[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};
FgErcm& fgercm();

// Largest factorial held by the table; an argument set that needs a larger
// one gives 0, marks the error word and prints one message line.
inline constexpr int FG_NFACT = 201;

// <j1 m1 j2 m2 | j3 m3>
float fg01b(float j1, float j2, float j3, float m1, float m2, float m3);
// (j1 j2 j3; m1 m2 m3)
float fg01a(float j1, float j2, float j3, float m1, float m2, float m3);
// (j1 j2 j3; 0 0 0)
float fg01c(float j1, float j2, float j3);
// <j1 0 j2 0 | j3 0>
float fg01d(float j1, float j2, float j3);
// Racah W(a b c d; e f)
float fg02b(float a, float b, float c, float d, float e, float f);
// 6j symbol {j1 j2 j3; j4 j5 j6}
float fg02a(float j1, float j2, float j3, float j4, float j5, float j6);
// sqrt((2e+1)(2f+1)) W(a b c d; e f)
float fg02c(float a, float b, float c, float d, float e, float f);
// 9j symbol {j1 j2 j3; j4 j5 j6; j7 j8 j9}; j holds the nine values row by row.
float fg03a(const float j[9]);
// The same 9j symbol as fg03a.
float fg03b(const float j[9]);

// Integer 3j front end: 0 when m1 + m2 + m3 != 0 (error word untouched),
// else fg01a of the six values.
float c3j(int l1, int l2, int l3, int m1, int m2, int m3);

// The value c3j gives, for coefficient tables filled on several threads at
// once: the error word is neither cleared nor marked, and an argument set
// c3j would mark (or one beyond the factorial table) gives 0 silently.
// coupling_ready() must have run on one thread before.
float c3j_shared(int l1, int l2, int l3, int m1, int m2, int m3);
void coupling_ready();

// (l1 l2 l3; 0 0 0) from a run-long cache of the sorted triples with
// l2 <= 40 (6391 slots); prints a warning and gives 0 for l2 > 40 or a
// negative l, gives 0 silently for an odd sum or a broken triangle.
double c3j0(int l1, int l2, int l3);

inline constexpr int C3J0_LMAX = 40;
inline constexpr int C3J0_SLOTS = 6391;

}  // namespace korva
