// Recursion solvers for one diagonal element of the inverse of a complex
// matrix, and the Gauss-Seidel alternatives.
//
// The list-driven solvers first copy the caller's index lists and the listed
// entries (row-wise and column-wise) into compact arrays, checking every
// index once; each level then runs over contiguous storage in the callers'
// list order, so the sums are the ones the lists define.
#include "signal/toolkit/recursion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/fmt.h"
#include "signal/toolkit/cvec2.h"
#include "signal/toolkit/src/tkmsg.h"

namespace korva {

cplx cdiv(cplx a, cplx b) {
    const float br = b.real(), bi = b.imag();
    if (br == 0.0f && bi == 0.0f) return cplx(0.0f, 0.0f);
    if (std::fabs(br) >= std::fabs(bi)) {
        const float r = bi / br, d = br + bi * r;
        return cplx((a.real() + a.imag() * r) / d, (a.imag() - a.real() * r) / d);
    }
    const float r = br / bi, d = bi + br * r;
    return cplx((a.real() * r + a.imag()) / d, (a.imag() * r - a.real()) / d);
}

namespace {

const cplx ONE(1.0f, 0.0f);
const cplx ZERO(0.0f, 0.0f);

bool is_zero(cplx z) { return z.real() == 0.0f && z.imag() == 0.0f; }

void limit_msg(const char* name, int M, int limit) {
    if (M <= limit) return;
    tk::msg({std::string("  ** WARNING IN SUBROUTINE \"") + name + "\" ** "});
    tk::msg({"  DIMENSION ERROR: INCREASE M_ TO ", M});
}

// ---- matrix access -------------------------------------------------------

// Compact copy of index lists over the active rows: for row i (0-based),
// cols[beg[i] .. beg[i+1]) are 0-based columns, val the entries A(i, c),
// tval the entries A(c, i); diag[i] is false when the row did not list its
// own diagonal entry, whose term the products then add.
struct Lists {
    std::vector<int> beg, end, cols;
    std::vector<cplx> val, tval, dv;
    std::vector<unsigned char> diag;
};

// Builds the compact lists for the rows in `rows` (0-based, ascending);
// `allowed` tells which columns may be read.  Reports a missing diagonal or
// an index outside the allowed set once per call.
struct ListFaults {
    int first_nodiag = 0;  // first row (1-based) without its diagonal entry
    bool bad_index = false;
};

void report_faults(const char* name, const ListFaults& f) {
    if (f.first_nodiag != 0)
        tk::msg({std::string("  ** WARNING IN SUBROUTINE \"") + name + "\" ** ", "ROW", f.first_nodiag,
                 " DOES NOT LIST ITS DIAGONAL ENTRY"});
    if (f.bad_index)
        tk::msg({std::string("  ** WARNING IN SUBROUTINE \"") + name + "\" ** ",
                 "INDEX LIST ENTRIES OUTSIDE THE MATRIX IGNORED"});
}

ListFaults collect_lists(int M, int n, const cplx* A, const int* mx, const int* in,
                         const std::vector<int>& rows, const std::vector<unsigned char>& allowed,
                         Lists& L) {
    const std::size_t N = static_cast<std::size_t>(n);
    L.beg.assign(N, 0);
    L.end.assign(N, 0);
    L.cols.clear();
    L.val.clear();
    L.tval.clear();
    L.diag.assign(N, 1);
    L.dv.assign(N, ZERO);
    bool bad_index = false;
    int first_nodiag = 0;
    for (int i : rows) {
        const std::size_t ii = static_cast<std::size_t>(i);
        L.beg[ii] = static_cast<int>(L.cols.size());
        int cnt = mx[i];
        if (cnt > M || cnt < 0) {
            bad_index = true;
            cnt = std::clamp(cnt, 0, M);
        }
        bool has_diag = false;
        for (int j = 0; j < cnt; ++j) {
            const int c = in[cm(i + 1, j + 1, M)] - 1;
            if (c < 0 || c >= n || !allowed[static_cast<std::size_t>(c)]) {
                bad_index = true;
                continue;
            }
            if (c == i) has_diag = true;
            L.cols.push_back(c);
            L.val.push_back(A[cm(i + 1, c + 1, M)]);
            L.tval.push_back(A[cm(c + 1, i + 1, M)]);
        }
        L.end[ii] = static_cast<int>(L.cols.size());
        if (!has_diag) {
            L.diag[ii] = 0;
            L.dv[ii] = A[cm(i + 1, i + 1, M)];
            if (first_nodiag == 0) first_nodiag = i + 1;
        }
    }
    return {first_nodiag, bad_index};
}

void build_lists(const char* name, int M, int n, const cplx* A, const int* mx, const int* in,
                 const std::vector<int>& rows, const std::vector<unsigned char>& allowed,
                 Lists& L) {
    report_faults(name, collect_lists(M, n, A, mx, in, rows, allowed, L));
}

struct ListOps {
    const Lists* L;
    const std::vector<int>* rows;
    // out(i) = sum over the list of row i of A(i, c) q(c), plus A(i,i) q(i)
    // for a row that did not list its diagonal
    void Aq(const cplx* q, cplx* out) const {
        for (int i : *rows) {
            const std::size_t ii = static_cast<std::size_t>(i);
            cplx s = ZERO;
            for (int k = L->beg[ii]; k < L->end[ii]; ++k)
                s += L->val[static_cast<std::size_t>(k)] * q[L->cols[static_cast<std::size_t>(k)]];
            if (!L->diag[ii]) s += L->dv[ii] * q[i];
            out[i] = s;
        }
    }
    void ATp(const cplx* p, cplx* out) const {
        for (int i : *rows) {
            const std::size_t ii = static_cast<std::size_t>(i);
            cplx s = ZERO;
            for (int k = L->beg[ii]; k < L->end[ii]; ++k)
                s += L->tval[static_cast<std::size_t>(k)] * p[L->cols[static_cast<std::size_t>(k)]];
            if (!L->diag[ii]) s += L->dv[ii] * p[i];
            out[i] = s;
        }
    }
};

struct DenseOps {
    const cplx* A;
    int M, n;
    const std::vector<int>* rows;
    // column sweeps keep, for every row, the sum in ascending column order
    void Aq(const cplx* q, cplx* out) const { dense_product(n, A, M, q, out); }
    void ATp(const cplx* p, cplx* out) const { dense_tproduct(n, A, M, p, out); }
};

// Compact lists kept for further solves of the same matrix (ListReuse):
// slot 0 for hayspi, slot 1 for hayspix3.
struct KeptLists {
    bool valid = false;
    const cplx* A = nullptr;
    const int *mx = nullptr, *in = nullptr;
    int M = 0, n = 0, N1 = 0, N2 = 0, N3 = 0;
    Lists lists;
    ListFaults faults;
    bool same(const cplx* A_, const int* mx_, const int* in_, int M_, int n_, int N1_, int N2_,
              int N3_) const {
        return valid && A == A_ && mx == mx_ && in == in_ && M == M_ && n == n_ && N1 == N1_ &&
               N2 == N2_ && N3 == N3_;
    }
};

// Work storage of the solvers (rewritten by every call).
struct Work {
    std::vector<cplx> za, zb, wa, wb, va, vb, r, l;
    std::vector<cplx> a, b, b2;
    Lists lists;
    std::vector<int> rows;
    std::vector<unsigned char> allowed;
    int reuse = 0;  // live ListReuse objects of this thread
    KeptLists kept[2];
    void size(int n) {
        const std::size_t N = static_cast<std::size_t>(std::max(n, 1));
        for (auto* v : {&za, &zb, &wa, &wb, &va, &vb, &r, &l}) v->assign(N, ZERO);
    }
};
Work& work() {
    thread_local Work w;  // one per thread: engines solve points in parallel
    return w;
}

cplx bilinear(const std::vector<int>& rows, const std::vector<cplx>& x,
              const std::vector<cplx>& y) {
    cplx s = ZERO;
    for (int i : rows) s += x[static_cast<std::size_t>(i)] * y[static_cast<std::size_t>(i)];
    return s;
}

struct Controls {
    int kmin, kmax;
    float eps;
};

// Unit start vectors on channel s for both chains.
void start_vectors(Work& w, const std::vector<int>& rows, int s) {
    for (int i : rows) {
        w.wa[static_cast<std::size_t>(i)] = ZERO;
        w.wb[static_cast<std::size_t>(i)] = ZERO;
    }
    w.wa[static_cast<std::size_t>(s)] = ONE;
    w.wb[static_cast<std::size_t>(s)] = ONE;
}

// First residuals (column s and row s without the s entry) and the first
// squared coupling, summed over `beta1_rows` in their order.
cplx first_residual(Work& w, int s, const std::vector<int>& rows,
                    const std::vector<int>& beta1_rows, const cplx* colS, const cplx* rowS) {
    for (int i : rows) {
        w.r[static_cast<std::size_t>(i)] = colS[i];
        w.l[static_cast<std::size_t>(i)] = rowS[i];
    }
    w.r[static_cast<std::size_t>(s)] = ZERO;
    w.l[static_cast<std::size_t>(s)] = ZERO;
    cplx beta2 = ZERO;
    for (int j : beta1_rows) beta2 += w.r[static_cast<std::size_t>(j)] * w.l[static_cast<std::size_t>(j)];
    return beta2;
}

// Takes the new approximant t of level m + 1; true when the iteration ends
// there (converged past kmin, or at kmax), with nit set.
bool accept(cplx t, int m, Controls c, int kmax, int& nit, cplx& R, float& err) {
    err = std::abs(R - t);
    R = t;
    if ((err < c.eps && m + 1 >= c.kmin) || m + 1 >= kmax) {
        nit = m + 1;
        return true;
    }
    return false;
}

// Two groups of channels, unit diagonal: no diagonal coefficients.
// `beta1_rows` gives the entries summed for the first coefficient (the list
// of row s, or every row).
template <class Ops>
void run_nodiag(const Ops& ops, int s, const std::vector<int>& rows,
                const std::vector<int>& beta1_rows, const cplx* colS, const cplx* rowS,
                Controls c, int cap, int& nit, cplx& R, float& err) {
    Work& w = work();
    start_vectors(w, rows, s);
    R = ONE;
    const int kmax = std::min(c.kmax, cap);
    if (kmax <= 1) {
        nit = 1;
        return;
    }
    cplx beta2 = first_residual(w, s, rows, beta1_rows, colS, rowS);
    if (is_zero(beta2) || is_zero(ONE - beta2)) {
        R = ONE;
        nit = 1;
        err = 0.0f;
        return;
    }
    w.b.assign(1, std::sqrt(beta2));
    w.b2.assign(1, beta2);
    R = cdiv(ONE, ONE - beta2);
    err = std::abs(ONE - R);
    if ((err < c.eps && c.kmin <= 2) || kmax <= 2) {
        nit = 2;
        return;
    }
    const int dim = static_cast<int>(rows.size());
    for (int m = 2;; ++m) {
        if (m >= dim) {  // the space is exhausted: the last approximant is exact
            nit = m;
            err = 0.0f;
            return;
        }
        const cplx bm1 = w.b[static_cast<std::size_t>(m - 2)];
        for (int i : rows) {
            w.za[static_cast<std::size_t>(i)] = cdiv(w.r[static_cast<std::size_t>(i)], bm1);
            w.zb[static_cast<std::size_t>(i)] = cdiv(w.l[static_cast<std::size_t>(i)], bm1);
        }
        ops.Aq(w.za.data(), w.va.data());
        ops.ATp(w.zb.data(), w.vb.data());
        for (int i : rows) {
            const std::size_t k = static_cast<std::size_t>(i);
            w.r[k] = w.va[k] - w.za[k] - bm1 * w.wa[k];
            w.l[k] = w.vb[k] - w.zb[k] - bm1 * w.wb[k];
            w.wa[k] = w.za[k];
            w.wb[k] = w.zb[k];
        }
        beta2 = bilinear(rows, w.r, w.l);
        if (is_zero(beta2)) {
            nit = m;
            err = 0.0f;
            return;
        }
        w.b.push_back(std::sqrt(beta2));
        w.b2.push_back(beta2);
        cplx t = ONE;
        bool zero_den = false;
        for (int j = m; j >= 1; --j) {
            const cplx den = ONE - w.b2[static_cast<std::size_t>(j - 1)] * t;
            if (is_zero(den)) {
                zero_den = true;
                break;
            }
            t = cdiv(ONE, den);
        }
        if (zero_den) {
            nit = m;
            err = 0.0f;
            return;
        }
        if (accept(t, m, c, kmax, nit, R, err)) return;
    }
}

// General diagonal coefficients.  `only_listed` lists the entries of the
// first vectors that are normalised (hayxan); null means all of them.
struct Trace {
    bool on = false;
};

void trace_a(const Trace& tr, int k, cplx a, cplx S) {
    if (!tr.on) return;
    tk::msgf("(8X,' A(',I3,') = ',2F14.8,5X,'S=',2F14.8)", {k, a.real(), a.imag(), S.real(), S.imag()});
}
void trace_b(const Trace& tr, int k, cplx b) {
    if (!tr.on) return;
    tk::msgf("(8X,' B(',I3,') = ',2F14.8)", {k, b.real(), b.imag()});
}

template <class Ops>
void run_diag(const Ops& ops, int s, const std::vector<int>& rows,
              const std::vector<int>& beta1_rows, bool normalise_listed_only, cplx Ass,
              const cplx* colS, const cplx* rowS, Controls c, int cap, const Trace& tr, int& nit,
              cplx& R, float& err) {
    Work& w = work();
    start_vectors(w, rows, s);
    w.a.assign(1, Ass);
    if (is_zero(Ass)) {  // no first approximant exists
        R = ZERO;
        nit = 1;
        err = 0.0f;
        return;
    }
    R = cdiv(ONE, Ass);
    trace_a(tr, 1, Ass, R);
    const int kmax = std::min(c.kmax, cap);
    if (kmax <= 1) {
        nit = 1;
        return;
    }
    cplx beta2 = first_residual(w, s, rows, beta1_rows, colS, rowS);
    if (is_zero(beta2)) {
        nit = 1;
        err = 0.0f;
        return;
    }
    cplx bb = std::sqrt(beta2);
    w.b.assign(1, bb);
    w.b2.assign(1, beta2);
    trace_b(tr, 1, bb);
    if (normalise_listed_only) {
        for (int i : rows) {
            w.za[static_cast<std::size_t>(i)] = w.r[static_cast<std::size_t>(i)];
            w.zb[static_cast<std::size_t>(i)] = w.l[static_cast<std::size_t>(i)];
        }
        for (int j : beta1_rows) {
            w.za[static_cast<std::size_t>(j)] = cdiv(w.r[static_cast<std::size_t>(j)], bb);
            w.zb[static_cast<std::size_t>(j)] = cdiv(w.l[static_cast<std::size_t>(j)], bb);
        }
    } else {
        for (int i : rows) {
            w.za[static_cast<std::size_t>(i)] = cdiv(w.r[static_cast<std::size_t>(i)], bb);
            w.zb[static_cast<std::size_t>(i)] = cdiv(w.l[static_cast<std::size_t>(i)], bb);
        }
    }
    ops.Aq(w.za.data(), w.va.data());
    cplx a2 = bilinear(rows, w.zb, w.va);
    w.a.push_back(a2);
    {
        const cplx den = is_zero(a2) ? ZERO : Ass - cdiv(beta2, a2);
        if (is_zero(den)) {
            nit = 1;
            err = 0.0f;
            return;
        }
        const cplx Rn = cdiv(ONE, den);
        trace_a(tr, 2, a2, Rn);
        err = std::abs(R - Rn);
        R = Rn;
    }
    if ((err < c.eps && c.kmin <= 2) || kmax <= 2) {
        nit = 2;
        return;
    }
    const int dim = static_cast<int>(rows.size());
    for (int m = 2;; ++m) {
        if (m >= dim) {  // the space is exhausted: the last approximant is exact
            nit = m;
            err = 0.0f;
            return;
        }
        ops.ATp(w.zb.data(), w.vb.data());
        const cplx am = w.a[static_cast<std::size_t>(m - 1)];
        const cplx bm1 = w.b[static_cast<std::size_t>(m - 2)];
        for (int i : rows) {
            const std::size_t k = static_cast<std::size_t>(i);
            w.r[k] = w.va[k] - am * w.za[k] - bm1 * w.wa[k];
            w.l[k] = w.vb[k] - am * w.zb[k] - bm1 * w.wb[k];
            w.wa[k] = w.za[k];
            w.wb[k] = w.zb[k];
        }
        beta2 = bilinear(rows, w.r, w.l);
        if (is_zero(beta2)) {
            nit = m;
            err = 0.0f;
            return;
        }
        bb = std::sqrt(beta2);
        w.b.push_back(bb);
        w.b2.push_back(beta2);
        trace_b(tr, m, bb);
        for (int i : rows) {
            const std::size_t k = static_cast<std::size_t>(i);
            w.za[k] = cdiv(w.r[k], bb);
            w.zb[k] = cdiv(w.l[k], bb);
        }
        ops.Aq(w.za.data(), w.va.data());
        const cplx an = bilinear(rows, w.zb, w.va);
        w.a.push_back(an);
        bool zero_den = is_zero(an);
        cplx t = zero_den ? ZERO : cdiv(ONE, an);
        for (int j = m; j >= 1 && !zero_den; --j) {
            const cplx den = w.a[static_cast<std::size_t>(j - 1)] - w.b2[static_cast<std::size_t>(j - 1)] * t;
            if (is_zero(den)) {
                zero_den = true;
                break;
            }
            t = cdiv(ONE, den);
        }
        if (zero_den) {
            nit = m;
            err = 0.0f;
            return;
        }
        trace_a(tr, m + 1, an, t);
        if (accept(t, m, c, kmax, nit, R, err)) return;
    }
}

// Column s and row s of a column-major matrix, gathered for the rows.
void gather_s(const cplx* A, int M, int n, int s, std::vector<cplx>& col, std::vector<cplx>& row) {
    col.assign(static_cast<std::size_t>(n), ZERO);
    row.assign(static_cast<std::size_t>(n), ZERO);
    for (int i = 0; i < n; ++i) {
        col[static_cast<std::size_t>(i)] = A[cm(i + 1, s + 1, M)];
        row[static_cast<std::size_t>(i)] = A[cm(s + 1, i + 1, M)];
    }
}

// Common argument checks; false when the call cannot be served (R = 0).
bool args_ok(const char* name, int M, int n, int s, int& nit, cplx& R, float& err) {
    if (n >= 1 && n <= M && s >= 1 && s <= n) return true;
    tk::msg({std::string(" *** ERROR IN SUBROUTINE \"") + name + "\": ORDER", n, " START", s,
             " DIMENSION", M, " ***"});
    nit = 0;
    R = ZERO;
    err = 0.0f;
    return false;
}

void all_rows(int n, std::vector<int>& rows, std::vector<unsigned char>& allowed) {
    rows.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) rows[static_cast<std::size_t>(i)] = i;
    allowed.assign(static_cast<std::size_t>(n), 1);
}

std::vector<int> listed_of_row(const Lists& L, int s) {
    std::vector<int> out;
    for (int k = L.beg[static_cast<std::size_t>(s)]; k < L.end[static_cast<std::size_t>(s)]; ++k)
        out.push_back(L.cols[static_cast<std::size_t>(k)]);
    return out;
}

// Every row active, column s and row s (0-based) gathered.
void dense_setup(const cplx* A, int M, int n, int s, std::vector<cplx>& col,
                 std::vector<cplx>& row) {
    Work& w = work();
    w.size(n);
    all_rows(n, w.rows, w.allowed);
    gather_s(A, M, n, s, col, row);
}

// As dense_setup, plus the compact lists; returns the columns row s lists.
std::vector<int> listed_setup(const char* name, int M, int n, const cplx* A, const int* mx,
                              const int* in, int s, std::vector<cplx>& col,
                              std::vector<cplx>& row) {
    dense_setup(A, M, n, s, col, row);
    Work& w = work();
    build_lists(name, M, n, A, mx, in, w.rows, w.allowed, w.lists);
    return listed_of_row(w.lists, s);
}

}  // namespace

ListReuse::ListReuse() { ++work().reuse; }

ListReuse::~ListReuse() {
    Work& w = work();
    if (--w.reuse == 0)
        for (KeptLists& k : w.kept) k.valid = false;
}

void hayspix(int M, int n, const cplx* A, const int* mx, const int* in, int s, int kmin,
             int kmax, float EPS, int& nit, cplx& R, float& err) {
    limit_msg("HAYSPIX", M, HAYSPIX_M_);
    if (!args_ok("HAYSPIX", M, n, s, nit, R, err)) return;
    Work& w = work();
    std::vector<cplx> col, row;
    const std::vector<int> b1 = listed_setup("HAYSPIX", M, n, A, mx, in, s - 1, col, row);
    const ListOps ops{&w.lists, &w.rows};
    run_nodiag(ops, s - 1, w.rows, b1, col.data(), row.data(), {kmin, kmax, EPS},
               std::max(HAYSPIX_M_, n), nit, R, err);
}

void hayspi(int M, int n, const cplx* A, const int* mx, const int* in, int s, int kmin,
            int kmax, float EPS, int& nit, cplx& R, float& err) {
    limit_msg("HAYSPI", M, HAYSPI_M_);
    if (!args_ok("HAYSPI", M, n, s, nit, R, err)) return;
    Work& w = work();
    std::vector<cplx> col, row;
    const Lists* L = &w.lists;
    std::vector<int> b1;
    if (w.reuse > 0) {
        dense_setup(A, M, n, s - 1, col, row);
        KeptLists& k = w.kept[0];
        if (!k.same(A, mx, in, M, n, 0, 0, 0)) {
            k.faults = collect_lists(M, n, A, mx, in, w.rows, w.allowed, k.lists);
            k.valid = true;
            k.A = A, k.mx = mx, k.in = in, k.M = M, k.n = n, k.N1 = k.N2 = k.N3 = 0;
        }
        report_faults("HAYSPI", k.faults);
        L = &k.lists;
        b1 = listed_of_row(*L, s - 1);
    } else {
        b1 = listed_setup("HAYSPI", M, n, A, mx, in, s - 1, col, row);
    }
    const ListOps ops{L, &w.rows};
    run_diag(ops, s - 1, w.rows, b1, false, A[cm(s, s, M)], col.data(), row.data(),
             {kmin, kmax, EPS}, std::max(HAYSPI_M_, n), Trace{}, nit, R, err);
}

void hayspix3(int M, int N1, int N2, int N3, const cplx* A, const int* mx, const int* in, int s,
              int kmin, int kmax, float EPS, int& nit, cplx& R, float& err) {
    limit_msg("HAYSPIX3", M, HAYSPIX_M_);
    const int n = N1 + N2 + N3;
    const bool blocks_ok = N1 >= 0 && N2 >= 0 && N3 >= 0 && s <= N1;
    if (!args_ok("HAYSPIX3", M, n, blocks_ok ? s : 0, nit, R, err)) return;
    Work& w = work();
    w.size(n);
    w.rows.clear();
    w.allowed.assign(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i)
        if (i < N1 || i >= N1 + N2) {
            w.rows.push_back(i);
            w.allowed[static_cast<std::size_t>(i)] = 1;
        }
    const Lists* L = &w.lists;
    if (w.reuse > 0) {
        KeptLists& k = w.kept[1];
        if (!k.same(A, mx, in, M, n, N1, N2, N3)) {
            k.faults = collect_lists(M, n, A, mx, in, w.rows, w.allowed, k.lists);
            k.valid = true;
            k.A = A, k.mx = mx, k.in = in, k.M = M, k.n = n, k.N1 = N1, k.N2 = N2, k.N3 = N3;
        }
        report_faults("HAYSPIX3", k.faults);
        L = &k.lists;
    } else {
        build_lists("HAYSPIX3", M, n, A, mx, in, w.rows, w.allowed, w.lists);
    }
    std::vector<cplx> col(static_cast<std::size_t>(n), ZERO), row(static_cast<std::size_t>(n), ZERO);
    for (int i : w.rows) {
        col[static_cast<std::size_t>(i)] = A[cm(i + 1, s, M)];
        row[static_cast<std::size_t>(i)] = A[cm(s, i + 1, M)];
    }
    const ListOps ops{L, &w.rows};
    const std::vector<int> b1 = listed_of_row(*L, s - 1);
    run_nodiag(ops, s - 1, w.rows, b1, col.data(), row.data(), {kmin, kmax, EPS},
               std::max(HAYSPIX_M_, n), nit, R, err);
}

void haygenx(int M, int n, const cplx* A, int s, int kmin, int kmax, float EPS, int& nit,
             cplx& R, float& err) {
    limit_msg("HAYGENX", M, HAYSPIX_M_);
    if (!args_ok("HAYGENX", M, n, s, nit, R, err)) return;
    Work& w = work();
    std::vector<cplx> col, row;
    dense_setup(A, M, n, s - 1, col, row);
    const DenseOps ops{A, M, n, &w.rows};
    run_nodiag(ops, s - 1, w.rows, w.rows, col.data(), row.data(), {kmin, kmax, EPS},
               std::max(HAYSPIX_M_, n), nit, R, err);
}

void haygen(int M, int n, const cplx* A, int s, int kmin, int kmax, float EPS, int& nit,
            cplx& R, float& err) {
    limit_msg("HAYGEN", M, HAYSPIX_M_);
    if (!args_ok("HAYGEN", M, n, s, nit, R, err)) return;
    Work& w = work();
    std::vector<cplx> col, row;
    dense_setup(A, M, n, s - 1, col, row);
    const DenseOps ops{A, M, n, &w.rows};
    run_diag(ops, s - 1, w.rows, w.rows, false, A[cm(s, s, M)], col.data(), row.data(),
             {kmin, kmax, EPS}, std::max(HAYSPIX_M_, n), Trace{}, nit, R, err);
}

namespace {

using cv::load2;
using cv::store2;
using cv::swap_pairs;
using cv::times;
using cv::v4;

// out[i] = cdiv(a[i], b) for i < n: the divisor's ratio and scale are the
// same for every element, so they are formed once; each element then takes
// cdiv's own operations ((ar + ai r) / d, (ai - ar r) / d, or the mirrored
// pair), two elements per vector where the lanes allow.
void cdiv_all(const cplx* a, cplx b, cplx* out, int n) {
    const float br = b.real(), bi = b.imag();
    if (br == 0.0f && bi == 0.0f) {
        std::fill_n(out, n, ZERO);
        return;
    }
    int i = 0;
    if (std::fabs(br) >= std::fabs(bi)) {
        const float r = bi / br, d = br + bi * r;
        // lanes: (ar + ai r, ai + ar (-r)) / d
        const v4 vr = {r, -r, r, -r}, vd = {d, d, d, d};
        for (; i + 2 <= n; i += 2) {
            const v4 x = load2(a + i);
            store2(out + i, (x + swap_pairs(x) * vr) / vd);
        }
        for (; i < n; ++i)
            out[i] = cplx((a[i].real() + a[i].imag() * r) / d, (a[i].imag() - a[i].real() * r) / d);
    } else {
        const float r = br / bi, d = bi + br * r;
        // lanes: (ar r + ai, ai r + ar (-1)) / d
        const v4 vr = {r, r, r, r}, vs = {1.0f, -1.0f, 1.0f, -1.0f}, vd = {d, d, d, d};
        for (; i + 2 <= n; i += 2) {
            const v4 x = load2(a + i);
            store2(out + i, (x * vr + swap_pairs(x) * vs) / vd);
        }
        for (; i < n; ++i)
            out[i] = cplx((a[i].real() * r + a[i].imag()) / d, (a[i].imag() * r - a[i].real()) / d);
    }
}

// One recursion of the site solvers: run_diag's steps (haygen, hayspi) or
// run_nodiag's (hayspix3) over the active rows of a site-block matrix, cut
// where a product is needed so that several chains can share each
// product's pass over the matrix.  Every vector entry, coefficient and
// test is formed as those routines form it.
struct Chain {
    std::vector<cplx> za, zb, wa, wb, va, vb, r, l;
    std::vector<cplx> a, b, b2;
    const SiteBlockShape* sh = nullptr;
    cplx Ass, R;
    float err = 0.0f;
    int nit = 0, m = 0, dim = 0;
    bool done = false;

    void finish(int levels, bool exact) {
        nit = levels;
        if (exact) err = 0.0f;
        done = true;
    }
    template <class F>
    void rows(F f) const {
        for (int I = 0; I < sh->nsites; ++I)
            for (int i = sh->off[I]; i < sh->off[I] + sh->size[I]; ++i) f(static_cast<std::size_t>(i));
    }
    // sum of x(i) y(i) over the active rows, ascending
    cplx dot(const std::vector<cplx>& x, const std::vector<cplx>& y) const {
        cplx t = ZERO;
        rows([&](std::size_t i) { t += x[i] * y[i]; });
        return t;
    }
    // the same over the entries of row s the matrix's pattern names
    cplx dot_pattern(const std::vector<cplx>& x, const std::vector<cplx>& y, int s) const {
        int X = 0;
        while (X + 1 < sh->nsites && s >= sh->off[X + 1]) ++X;
        const int p = s - sh->off[X];
        cplx t = ZERO;
        for (int Y = 0; Y < sh->nsites; ++Y)
            for (int q = 0; q < sh->size[Y]; ++q) {
                const bool listed = Y == X ? q == p : !sh->is_axial(X, Y) || sh->mof[q] == sh->mof[p];
                if (!listed) continue;
                const std::size_t i = static_cast<std::size_t>(sh->off[Y] + q);
                t += x[i] * y[i];
            }
        return t;
    }
    // out = cdiv(x, d) over the active rows
    void divide(const std::vector<cplx>& x, cplx d, std::vector<cplx>& out) const {
        for (int I = 0; I < sh->nsites; ++I)
            cdiv_all(x.data() + sh->off[I], d, out.data() + sh->off[I], sh->size[I]);
    }

    // Vectors, column s and row s of A, start vectors; the first coupling
    // (over row s's pattern when `listed`, else over every active row).
    // Returns beta2 (zero: none).
    cplx open(const cplx* A, int M, const SiteBlockShape& shape, int s, bool listed) {
        sh = &shape;
        done = false;
        const std::size_t N = static_cast<std::size_t>(shape.extent());
        for (auto* v : {&za, &zb, &va, &vb, &r, &l, &wa, &wb})
            if (v->size() < N) v->resize(N);  // entries outside the active rows are never read
        dim = 0;
        rows([&](std::size_t i) {
            ++dim;
            wa[i] = ZERO;
            wb[i] = ZERO;
            r[i] = A[cm(static_cast<int>(i) + 1, s + 1, M)];
            l[i] = A[cm(s + 1, static_cast<int>(i) + 1, M)];
        });
        wa[static_cast<std::size_t>(s)] = ONE;
        wb[static_cast<std::size_t>(s)] = ONE;
        r[static_cast<std::size_t>(s)] = ZERO;
        l[static_cast<std::size_t>(s)] = ZERO;
        return listed ? dot_pattern(r, l, s) : dot(r, l);
    }

    // ---- general diagonal coefficients (run_diag) ----

    // Up to the first product.
    void start_diag(const cplx* A, int M, const SiteBlockShape& shape, int s, bool listed,
                    int kmax) {
        // r and l are gathered before the tests, as run_diag's first
        // residual comes after them; no result depends on that order.
        const cplx beta2 = open(A, M, shape, s, listed);
        Ass = A[cm(s + 1, s + 1, M)];
        a.assign(1, Ass);
        if (is_zero(Ass)) {
            R = ZERO;
            return finish(1, true);
        }
        R = cdiv(ONE, Ass);
        if (kmax <= 1) return finish(1, false);
        if (is_zero(beta2)) return finish(1, true);
        const cplx bb = std::sqrt(beta2);
        b.assign(1, bb);
        b2.assign(1, beta2);
        divide(r, bb, za);
        divide(l, bb, zb);
    }

    // After va = A za of the first level.
    void first_level(Controls c, int kmax) {
        const cplx a2 = dot(zb, va);
        a.push_back(a2);
        const cplx den = is_zero(a2) ? ZERO : Ass - cdiv(b2[0], a2);
        if (is_zero(den)) return finish(1, true);
        const cplx Rn = cdiv(ONE, den);
        err = std::abs(R - Rn);
        R = Rn;
        if ((err < c.eps && c.kmin <= 2) || kmax <= 2) return finish(2, false);
        m = 2;
        if (m >= dim) finish(m, true);
    }

    // r = va - am za - bm1 wa, l = vb - am zb - bm1 wb (left to right),
    // then w = z; am zero for the unit-diagonal recursion (its va - za is
    // formed as va - 1 za would not be: see the caller).
    void residuals(cplx am, cplx bm1, bool unit) {
        for (int I = 0; I < sh->nsites; ++I) {
            const int lo = sh->off[I], hi = lo + sh->size[I];
            int i = lo;
            for (; i + 2 <= hi; i += 2) {
                const std::size_t k = static_cast<std::size_t>(i);
                const v4 zai = load2(&za[k]), zbi = load2(&zb[k]);
                const v4 ta = unit ? zai : times(zai, am), tb = unit ? zbi : times(zbi, am);
                store2(&r[k], load2(&va[k]) - ta - times(load2(&wa[k]), bm1));
                store2(&l[k], load2(&vb[k]) - tb - times(load2(&wb[k]), bm1));
            }
            for (; i < hi; ++i) {
                const std::size_t k = static_cast<std::size_t>(i);
                if (unit) {
                    r[k] = va[k] - za[k] - bm1 * wa[k];
                    l[k] = vb[k] - zb[k] - bm1 * wb[k];
                } else {
                    r[k] = va[k] - am * za[k] - bm1 * wa[k];
                    l[k] = vb[k] - am * zb[k] - bm1 * wb[k];
                }
            }
        }
        wa.swap(za);
        wb.swap(zb);
    }

    // After vb = A^T zb of level m: the next vectors.
    void mid_level() {
        residuals(a[static_cast<std::size_t>(m - 1)], b[static_cast<std::size_t>(m - 2)], false);
        const cplx beta2 = dot(r, l);
        if (is_zero(beta2)) return finish(m, true);
        const cplx bb = std::sqrt(beta2);
        b.push_back(bb);
        b2.push_back(beta2);
        divide(r, bb, za);
        divide(l, bb, zb);
    }

    // After va = A za of level m: the new approximant.
    void end_level(Controls c, int kmax) {
        const cplx an = dot(zb, va);
        a.push_back(an);
        bool zero_den = is_zero(an);
        cplx t = zero_den ? ZERO : cdiv(ONE, an);
        for (int j = m; j >= 1 && !zero_den; --j) {
            const cplx den = a[static_cast<std::size_t>(j - 1)] - b2[static_cast<std::size_t>(j - 1)] * t;
            if (is_zero(den)) {
                zero_den = true;
                break;
            }
            t = cdiv(ONE, den);
        }
        if (zero_den) return finish(m, true);
        if (accept(t, m, c, kmax, nit, R, err)) {
            done = true;
            return;
        }
        ++m;
        if (m >= dim) finish(m, true);
    }

    // ---- unit diagonal, no diagonal coefficients (run_nodiag) ----

    // Up to the first level's products.
    void start_nodiag(const cplx* A, int M, const SiteBlockShape& shape, int s, bool listed,
                      Controls c, int kmax) {
        const cplx beta2 = open(A, M, shape, s, listed);
        R = ONE;
        if (kmax <= 1) return finish(1, false);
        if (is_zero(beta2) || is_zero(ONE - beta2)) {
            R = ONE;
            return finish(1, true);
        }
        b.assign(1, std::sqrt(beta2));
        b2.assign(1, beta2);
        R = cdiv(ONE, ONE - beta2);
        err = std::abs(ONE - R);
        if ((err < c.eps && c.kmin <= 2) || kmax <= 2) return finish(2, false);
        m = 2;
        level_nodiag();
    }

    // Level m's vectors z = r / b(m-1), before its two products.
    void level_nodiag() {
        if (m >= dim) return finish(m, true);
        const cplx bm1 = b[static_cast<std::size_t>(m - 2)];
        divide(r, bm1, za);
        divide(l, bm1, zb);
    }

    // After va = A za and vb = A^T zb of level m.
    void end_nodiag(Controls c, int kmax) {
        residuals(ZERO, b[static_cast<std::size_t>(m - 2)], true);
        const cplx beta2 = dot(r, l);
        if (is_zero(beta2)) return finish(m, true);
        b.push_back(std::sqrt(beta2));
        b2.push_back(beta2);
        cplx t = ONE;
        for (int j = m; j >= 1; --j) {
            const cplx den = ONE - b2[static_cast<std::size_t>(j - 1)] * t;
            if (is_zero(den)) return finish(m, true);
            t = cdiv(ONE, den);
        }
        if (accept(t, m, c, kmax, nit, R, err)) {
            done = true;
            return;
        }
        ++m;
        level_nodiag();
    }
};

// Lockstep driver of ns chains on one matrix; `diag` picks the recursion.
void site_solves(const cplx* A, int M, const cplx* AT, int MT, const SiteBlockShape& sh,
                 bool diag, bool listed, int ns, const int* s, int* live, int nlive,
                 Controls c, int kcap, int* nit, cplx* R, float* err) {
    thread_local std::vector<Chain> chains(SITE_SOLVES_MAX);
    for (int x = 0; x < nlive; ++x) {
        Chain& ch = chains[static_cast<std::size_t>(x)];
        const int k = live[x];
        ch.err = err[k];
        if (diag) ch.start_diag(A, M, sh, s[k] - 1, listed, kcap);
        else ch.start_nodiag(A, M, sh, s[k] - 1, listed, c, kcap);
    }
    (void)ns;
    const SiteBlockShape tsh = sh.transposed();
    const cplx* q[SITE_SOLVES_MAX];
    cplx* out[SITE_SOLVES_MAX];
    // Products of the chains still running: va = A za, or vb = A^T zb.
    auto product = [&](bool transposed) {
        int K = 0;
        for (int x = 0; x < nlive; ++x) {
            Chain& ch = chains[static_cast<std::size_t>(x)];
            if (ch.done) continue;
            q[K] = transposed ? ch.zb.data() : ch.za.data();
            out[K] = transposed ? ch.vb.data() : ch.va.data();
            ++K;
        }
        if (K == 0) return false;
        if (transposed) site_block_product(tsh, AT, MT, K, q, out);
        else site_block_product(sh, A, M, K, q, out);
        return true;
    };
    auto each = [&](auto step) {
        for (int x = 0; x < nlive; ++x) {
            Chain& ch = chains[static_cast<std::size_t>(x)];
            if (!ch.done) step(ch);
        }
    };
    if (diag) {
        if (product(false)) {
            each([&](Chain& ch) { ch.first_level(c, kcap); });
            while (product(true)) {
                each([&](Chain& ch) { ch.mid_level(); });
                if (!product(false)) break;
                each([&](Chain& ch) { ch.end_level(c, kcap); });
            }
        }
    } else {
        while (product(false)) {
            product(true);
            each([&](Chain& ch) { ch.end_nodiag(c, kcap); });
        }
    }
    for (int x = 0; x < nlive; ++x) {
        const Chain& ch = chains[static_cast<std::size_t>(x)];
        nit[live[x]] = ch.nit;
        R[live[x]] = ch.R;
        err[live[x]] = ch.err;
    }
}

}  // namespace

namespace {

// The lockstep solves of haygen and hayspi differ only in their name, their
// order limit and whether the solver takes hayspi's listed form.
void full_site_solves(const char* name, int limit, bool listed, int M, const cplx* A, int MT,
                      const cplx* AT, const SiteBlockShape& sh, int ns, const int* s, int kmin,
                      int kmax, float EPS, int* nit, cplx* R, float* err) {
    const int n = sh.extent();
    int live[SITE_SOLVES_MAX];
    int nlive = 0;
    ns = std::clamp(ns, 0, SITE_SOLVES_MAX);
    for (int k = 0; k < ns; ++k) {
        limit_msg(name, M, limit);
        if (args_ok(name, M, n, s[k], nit[k], R[k], err[k])) live[nlive++] = k;
    }
    site_solves(A, M, AT, MT, sh, true, listed, ns, s, live, nlive, {kmin, kmax, EPS},
                std::min(kmax, std::max(limit, n)), nit, R, err);
}

}  // namespace

void haygen_sites(int M, const cplx* A, int MT, const cplx* AT, const SiteBlockShape& sh,
                  int ns, const int* s, int kmin, int kmax, float EPS, int* nit, cplx* R,
                  float* err) {
    full_site_solves("HAYGEN", HAYSPIX_M_, false, M, A, MT, AT, sh, ns, s, kmin, kmax, EPS, nit,
                     R, err);
}

void hayspi_sites(int M, const cplx* A, int MT, const cplx* AT, const SiteBlockShape& sh,
                  int ns, const int* s, int kmin, int kmax, float EPS, int* nit, cplx* R,
                  float* err) {
    full_site_solves("HAYSPI", HAYSPI_M_, true, M, A, MT, AT, sh, ns, s, kmin, kmax, EPS, nit,
                     R, err);
}

void hayspix3_sites(int M, const cplx* A, int MT, const cplx* AT, const SiteBlockShape& sh,
                    int n, int ns, const int* s, int kmin, int kmax, float EPS, int* nit,
                    cplx* R, float* err) {
    int live[SITE_SOLVES_MAX];
    int nlive = 0;
    ns = std::clamp(ns, 0, SITE_SOLVES_MAX);
    const int N1 = sh.nsites > 0 ? sh.size[0] : 0;
    for (int k = 0; k < ns; ++k) {
        limit_msg("HAYSPIX3", M, HAYSPIX_M_);
        const bool blocks_ok = sh.nsites > 0 && sh.off[0] == 0 && s[k] <= N1;
        if (args_ok("HAYSPIX3", M, n, blocks_ok ? s[k] : 0, nit[k], R[k], err[k])) live[nlive++] = k;
    }
    site_solves(A, M, AT, MT, sh, false, true, ns, s, live, nlive, {kmin, kmax, EPS},
                std::min(kmax, std::max(HAYSPIX_M_, n)), nit, R, err);
}

void hayxan(int M, int n, const cplx* g, const int* mx, const int* in, int s, int kmin,
            int kmax, float EPS, int& nit, cplx& R, float& err, int iprint) {
    limit_msg("HAYXAN", M, HAYXAN_M_);
    if (!args_ok("HAYXAN", M, n, s, nit, R, err)) return;
    Work& w = work();
    std::vector<cplx> col, row;
    const std::vector<int> b1 = listed_setup("HAYXAN", M, n, g, mx, in, s - 1, col, row);
    const ListOps ops{&w.lists, &w.rows};
    run_diag(ops, s - 1, w.rows, b1, true, g[cm(s, s, M)], col.data(), row.data(),
             {kmin, kmax, EPS}, std::max(HAYXAN_M_, n), Trace{iprint > 2}, nit, R, err);
}

namespace {

// Symmetric Gauss-Seidel on g x = e_s; `row_update(j)` updates x(j) in place.
template <class Update>
void gauss_seidel(int n, int s, const cplx* g, int M, int kmin, int kmax, float EPS,
                  std::vector<cplx>& x, Update row_update, int& nit, cplx& R, float& err) {
    // a zero diagonal entry makes the step undefined: stop before sweeping
    for (int j = 1; j <= n; ++j)
        if (is_zero(g[cm(j, j, M)])) {
            R = is_zero(g[cm(s, s, M)]) ? ZERO : cdiv(ONE, g[cm(s, s, M)]);
            nit = 1;
            err = 0.0f;
            return;
        }
    x.assign(static_cast<std::size_t>(n) + 1, ZERO);
    x[static_cast<std::size_t>(s)] = cdiv(ONE, g[cm(s, s, M)]);
    R = x[static_cast<std::size_t>(s)];
    const int kend = std::max(kmax, 2);
    for (int i = 2;; ++i) {
        for (int j = 1; j <= n; ++j) row_update(j);
        for (int j = n - 1; j >= s; --j) row_update(j);
        err = std::abs(x[static_cast<std::size_t>(s)] - R);
        if ((err < EPS && i >= kmin) || i >= kend) {
            R = x[static_cast<std::size_t>(s)];
            nit = i;
            return;
        }
        R = x[static_cast<std::size_t>(s)];
        for (int j = s - 1; j >= 2; --j) row_update(j);
    }
}

}  // namespace

void gsainv(int M, int n, const cplx* g, int s, int kmin, int kmax, float EPS, int& nit,
            cplx& R, float& err) {
    limit_msg("GSAINV", M, GSAINV_M_);
    if (!args_ok("GSAINV", M, n, s, nit, R, err)) return;
    std::vector<cplx> x;
    auto upd = [&](int j) {
        cplx sum = ZERO;
        for (int k = 1; k <= n; ++k) sum += g[cm(j, k, M)] * x[static_cast<std::size_t>(k)];
        const cplx gjj = g[cm(j, j, M)];
        const cplx bj = j == s ? ONE : ZERO;
        x[static_cast<std::size_t>(j)] = cdiv(bj + gjj * x[static_cast<std::size_t>(j)] - sum, gjj);
    };
    gauss_seidel(n, s, g, M, kmin, kmax, EPS, x, upd, nit, R, err);
}

void gsaspi(int M, int n, const cplx* g, const int* mx, const int* in, int s, int kmin,
            int kmax, float EPS, int& nit, cplx& R, float& err) {
    limit_msg("GSASPI", M, GSAINV_M_);
    if (!args_ok("GSASPI", M, n, s, nit, R, err)) return;
    Work& w = work();
    all_rows(n, w.rows, w.allowed);
    build_lists("GSASPI", M, n, g, mx, in, w.rows, w.allowed, w.lists);
    const Lists& L = w.lists;
    std::vector<cplx> x;
    auto upd = [&](int j) {
        const int i = j - 1;
        cplx sum = ZERO;
        for (int k = L.beg[static_cast<std::size_t>(i)]; k < L.end[static_cast<std::size_t>(i)]; ++k)
            sum += L.val[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(L.cols[static_cast<std::size_t>(k)] + 1)];
        const cplx gjj = g[cm(j, j, M)];
        if (!L.diag[static_cast<std::size_t>(i)]) sum += gjj * x[static_cast<std::size_t>(j)];
        const cplx bj = j == s ? ONE : ZERO;
        x[static_cast<std::size_t>(j)] = cdiv(bj + gjj * x[static_cast<std::size_t>(j)] - sum, gjj);
    };
    gauss_seidel(n, s, g, M, kmin, kmax, EPS, x, upd, nit, R, err);
}

}  // namespace korva
