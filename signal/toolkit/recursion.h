// Recursion solvers: one diagonal element (s, s) of the inverse of a complex
// matrix, by a two-sided three-term recursion (unconjugated products, both
// vectors divided by the same principal square root) and the continued
// fraction of its coefficients, evaluated level by level until two
// successive approximants differ by less than EPS (not before kmin levels,
// at most kmax levels).  Outputs: nit (level count), R (approximant), err
// (last change; 0 after an exact stop).  Single precision.
//
// Matrices are column-major with leading dimension M (A(i,j) at
// A[(i-1)+(j-1)*M]); index lists: mx[i-1] entries in row i, their 1-based
// columns in[(i-1)+(j-1)*M], j = 1..mx[i-1].  Lists must be structurally
// symmetric, list every non-zero off-diagonal entry, and each row must list
// its own diagonal entry; a row that does not gets one warning line per call
// and is treated as if it did (the sound product).
//
// Faults guarded: a continued-fraction denominator or diagonal coefficient
// that is exactly zero ends the recursion with the previous approximant
// (err = 0); levels never exceed kmax, n or the work storage; an M above the
// routine's limit prints the two warning lines and the call goes on with
// storage sized to n.
#pragma once
#include "signal/toolkit/cproducts.h"
#include "signal/toolkit/tkbase.h"

namespace korva {

inline constexpr int HAYSPIX_M_ = 1053;
inline constexpr int HAYSPI_M_ = 1100;
inline constexpr int HAYXAN_M_ = 1200;
inline constexpr int GSAINV_M_ = 1000;

// Unit diagonal, K = A - I coupling two groups of channels only (no diagonal
// coefficients); lists drive the products.
void hayspix(int M, int n, const cplx* A, const int* mx, const int* in, int s, int kmin,
             int kmax, float EPS, int& nit, cplx& R, float& err);

// Several solves of one matrix (every projection of an energy point):
// while a ListReuse lives, hayspi and hayspix3 on this thread keep the
// compact lists their first call builds and reuse them for the next calls
// with the same matrix, lists and sizes (same pointers).  The caller must
// not change the matrix or its lists while the object lives.  Results and
// messages are those of separate calls.
class ListReuse {
public:
    ListReuse();
    ~ListReuse();
    ListReuse(const ListReuse&) = delete;
    ListReuse& operator=(const ListReuse&) = delete;
};

// As hayspix with diagonal coefficients a(m) (three-site matrices).
void hayspi(int M, int n, const cplx* A, const int* mx, const int* in, int s, int kmin,
            int kmax, float EPS, int& nit, cplx& R, float& err);

// hayspix on the first and last of three blocks (sizes N1, N2, N3): the
// middle block is never read.  s lies in the first block.
void hayspix3(int M, int N1, int N2, int N3, const cplx* A, const int* mx, const int* in,
              int s, int kmin, int kmax, float EPS, int& nit, cplx& R, float& err);

// Dense, unit diagonal, no diagonal coefficients (two groups of channels).
void haygenx(int M, int n, const cplx* A, int s, int kmin, int kmax, float EPS, int& nit,
             cplx& R, float& err);

// Dense, general diagonal coefficients (three or four sites).
void haygen(int M, int n, const cplx* A, int s, int kmin, int kmax, float EPS, int& nit,
            cplx& R, float& err);

// haygen for ns start channels s[0..ns) (1-based, at most SITE_SOLVES_MAX)
// of one matrix of site blocks (cproducts.h): A of leading dimension M and
// its transpose AT of leading dimension MT, order nsites*nd.  The recursions
// advance in lockstep, each level reading the matrix once for all of them,
// over block products that skip the unit and axial blocks' zeros.  nit[k],
// R[k] and err[k] are bit for bit those of haygen(M, nsites*nd, A, s[k], ...)
// for finite vectors; err[k] is left as given where haygen leaves it.  The
// argument messages, if any, come first, in the order of k.
inline constexpr int SITE_SOLVES_MAX = 16;
void haygen_sites(int M, const cplx* A, int MT, const cplx* AT, const SiteBlockShape& sh,
                  int ns, const int* s, int kmin, int kmax, float EPS, int* nit, cplx* R,
                  float* err);

// hayspi for ns start channels of a site-block matrix (A of leading
// dimension M, order sh.extent(), every site active), its index lists being
// the shape's pattern (each row's listed columns ascending): results bit for
// bit those of hayspi with such lists, messages first.
void hayspi_sites(int M, const cplx* A, int MT, const cplx* AT, const SiteBlockShape& sh,
                  int ns, const int* s, int kmin, int kmax, float EPS, int* nit, cplx* R,
                  float* err);

// hayspix3 likewise: sh holds the first and last of three blocks (sites 0
// and 1 of the shape; the middle block is inactive), n = N1 + N2 + N3.
void hayspix3_sites(int M, const cplx* A, int MT, const cplx* AT, const SiteBlockShape& sh,
                    int n, int ns, const int* s, int kmin, int kmax, float EPS, int* nit,
                    cplx* R, float* err);

// haygen on index lists, with an optional trace (print level > 2).
void hayxan(int M, int n, const cplx* g, const int* mx, const int* in, int s, int kmin,
            int kmax, float EPS, int& nit, cplx& R, float& err, int iprint);

// Component s of the solution of g x = e_s by symmetric Gauss-Seidel sweeps,
// dense.  kmax below 2 is taken as 2 (the count is always bounded); a zero
// diagonal entry ends the sweeps with the previous approximant.
void gsainv(int M, int n, const cplx* g, int s, int kmin, int kmax, float EPS, int& nit,
            cplx& R, float& err);

// gsainv over index lists.
void gsaspi(int M, int n, const cplx* g, const int* mx, const int* in, int s, int kmin,
            int kmax, float EPS, int& nit, cplx& R, float& err);

// Complex division scaled by the larger of the divisor's real and imaginary
// parts; a zero divisor gives 0 (the callers test for it first).
cplx cdiv(cplx a, cplx b);

}  // namespace korva
