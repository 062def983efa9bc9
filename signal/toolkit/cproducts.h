// Complex kernels over angular-momentum channels (no conjugation anywhere).
// Vectors hold entry l at v[l]; the matrix of prorct is n x n column-major,
// entry (l, l') at a[l + l'*n].
#pragma once
#include "signal/toolkit/tkbase.h"
#include "signal/toolkit/config.h"

namespace korva {

// s = sum_{l=j1..j2} x(l) y(l) z(l), ascending l; 0 for an empty range.
void prosct(int n, int j1, int j2, const cplx* x, const cplx* y, const cplx* z, cplx& s);

// s = sum_{l=j1..j2} x(l) y(l), ascending l; 0 for an empty range.
void prosc1(int n, int j1, int j2, const cplx* x, const cplx* y, cplx& s);

// Size of prorct's own work vector; a larger n prints the dimension message
// (the result is still computed in full, never beyond the vectors).
inline constexpr int PRORCT_M_ = KorvaCfg::PRORCT_M;

// w(i) = sum_{j=j1..j2} a(j, i) t(j) v(j) for i = i1..i2 (ascending sums);
// other entries of w untouched.  Ranges are cut to 0..n-1.
void prorct(int n, int j1, int j2, int i1, int i2, const cplx* v, const cplx* t,
            const cplx* a, cplx* w);

// prorct with the work-vector size (the limit its message names) of a build
// configuration; prorct above is prorct_t<KorvaCfg>.
template <class Cfg>
void prorct_t(int n, int j1, int j2, int i1, int i2, const cplx* v, const cplx* t,
              const cplx* a, cplx* w);

// ---- matrix-vector products of the recursion solvers ----------------------
// Every product below forms row i's sum over its columns in ascending order,
// each term as (ar qr - ai qi, ar qi + ai qr) added to the running sum, which
// starts at +0.  Matrices are column-major with leading dimension ld (0-based
// entry (i, j) at A[i + j*ld]).

// out = A q over the leading order n, by column sweeps (scalar).
void dense_product(int n, const cplx* A, int ld, const cplx* q, cplx* out);

// out = A^T p over the leading order n, by dot products down the columns
// (scalar).
void dense_tproduct(int n, const cplx* A, int ld, const cplx* p, cplx* out);

// Shape of a matrix of site blocks: site I holds rows and columns off[I] ..
// off[I] + size[I] - 1 (sites in ascending order, not necessarily adjacent:
// rows between them are inactive, never read or written).  The diagonal
// blocks are unit matrices, of which only the main diagonal is read; an
// axial block (a bond along the quantisation axis) couples equal
// projections only, and only its entries with mof[row] == mof[column] are
// read (positions counted within each site; every site's basis is the
// leading part of one (l, m) ordering, so one mof table serves all).  The
// products thus sum exactly the entries the sparse solvers' index lists of
// such a matrix name, in ascending column order; where the unread entries
// are zero they also equal the dense products bit for bit, for finite
// vectors (a zero term never changes a sum that starts at +0).
inline constexpr int SITE_BLOCKS_MAX = 4;
struct SiteBlockShape {
    int nsites = 0;
    int off[SITE_BLOCKS_MAX] = {};
    int size[SITE_BLOCKS_MAX] = {};
    const int* mof = nullptr;  // projection m of each position in a block
    unsigned axial = 0;        // bit 4*I + J set: block (I, J) is axial
    bool is_axial(int I, int J) const { return ((axial >> (4 * I + J)) & 1u) != 0; }
    // nsites adjacent sites of order nd each.
    static SiteBlockShape uniform(int nd, int nsites, const int* mof) {
        SiteBlockShape sh;
        sh.nsites = nsites;
        for (int I = 0; I < nsites && I < SITE_BLOCKS_MAX; ++I) {
            sh.off[I] = I * nd;
            sh.size[I] = nd;
        }
        sh.mof = mof;
        return sh;
    }
    // End of the last site: the vectors' length.
    int extent() const { return nsites > 0 ? off[nsites - 1] + size[nsites - 1] : 0; }
    // The transpose's shape (axial blocks mirrored).
    SiteBlockShape transposed() const {
        SiteBlockShape t = *this;
        t.axial = 0;
        for (int I = 0; I < SITE_BLOCKS_MAX; ++I)
            for (int J = 0; J < SITE_BLOCKS_MAX; ++J)
                if (is_axial(I, J)) t.axial |= 1u << (4 * J + I);
        return t;
    }
};

// out[k] = A q[k] for k = 0..K-1 over the active rows: column sweeps that
// read each column once for all K vectors, the unit blocks' main diagonal and
// the axial blocks' equal-projection entries only, full blocks by an
// elementwise vector kernel.  Sums and their order are those of
// dense_product.
void site_block_product(const SiteBlockShape& sh, const cplx* A, int ld, int K,
                        const cplx* const* q, cplx* const* out);

// Vector width of site_block_product: two channels (SSE2, every x86-64), four
// (AVX, where the processor has it), or the widest available (the
// default).  Both widths give the same bits; the tests check each.
enum class SweepWidth { Best, Sse2, Avx };
void set_sweep_width(SweepWidth w);
bool sweep_width_available(SweepWidth w);

}  // namespace korva
