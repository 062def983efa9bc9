// The g4 peak search: four-atom configurations around the central atom,
// merged into conditioned peaks, joined over photoabsorber permutations into
// symmetrized peaks and described as stars or chains.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <utility>
#include <vector>

#include "common/fmt.h"
#include "cluster/wolpes/wolpes.h"

namespace korva::wolpes {

using korva::listed;
using korva::print_line;

const std::array<std::array<int, 4>, 24> ihp = {{
    {1, 2, 3, 4}, {1, 2, 4, 3}, {1, 3, 2, 4}, {1, 3, 4, 2}, {1, 4, 2, 3}, {1, 4, 3, 2},
    {2, 1, 3, 4}, {2, 1, 4, 3}, {2, 3, 1, 4}, {2, 3, 4, 1}, {2, 4, 3, 1}, {2, 4, 1, 3},
    {3, 1, 2, 4}, {3, 1, 4, 2}, {3, 2, 1, 4}, {3, 2, 4, 1}, {3, 4, 2, 1}, {3, 4, 1, 2},
    {4, 1, 2, 3}, {4, 1, 3, 2}, {4, 2, 1, 3}, {4, 2, 3, 1}, {4, 3, 2, 1}, {4, 3, 1, 2},
}};

namespace {

// Distance between vertices a and b (1-based) of a sextet.
template <class T>
T sd(const std::array<T, 6>& s, int a, int b) {
    if (a > b) std::swap(a, b);
    if (a == 1) return b == 2 ? s[0] : b == 3 ? s[1] : s[3];
    if (a == 2) return b == 3 ? s[2] : s[4];
    return s[5];  // 3-4
}

// Star coordinates around vertex 1 and their products (inizi4 / somma4).
// x: the star coordinates x1..x6 of the configuration.  Element
// 6 + i + 6 (j - 1) - 1 (1-based i <= j) takes x_i x_j: row j of the
// products is q[6 j .. 6 j + j - 1] (0-based j from 1), x_1..x_j times x_j.
// Each element is one product added once; two elements side by side take
// theirs in one vector operation, each rounded as alone.
void star_sums(std::array<double, 42>& q, const double (&x)[6], bool init) {
    if (init) q.fill(0.0);
#ifdef __SSE2__
    double* const p = q.data();
    // Elements o and o + 1 take x_i x_j and x_(i+1) x_j (0-based).
    auto two = [&](size_t o, size_t i, __m128d xj) {
        _mm_storeu_pd(p + o, _mm_add_pd(_mm_loadu_pd(p + o), _mm_mul_pd(_mm_loadu_pd(x + i), xj)));
    };
    for (size_t a = 0; a < 6; a += 2) _mm_storeu_pd(p + a, _mm_add_pd(_mm_loadu_pd(p + a), _mm_loadu_pd(x + a)));
    p[6] += x[0] * x[0];
    const __m128d x1 = _mm_set1_pd(x[1]), x2 = _mm_set1_pd(x[2]), x3 = _mm_set1_pd(x[3]);
    const __m128d x4 = _mm_set1_pd(x[4]), x5 = _mm_set1_pd(x[5]);
    two(12, 0, x1);
    two(18, 0, x2); p[20] += x[2] * x[2];
    two(24, 0, x3); two(26, 2, x3);
    two(30, 0, x4); two(32, 2, x4); p[34] += x[4] * x[4];
    two(36, 0, x5); two(38, 2, x5); two(40, 4, x5);
#else
    for (size_t a = 0; a < 6; ++a) q[a] += x[a];
    for (size_t j = 0; j < 6; ++j)
        for (size_t i = 0; i <= j; ++i) q[6 + 6 * j + i] += x[i] * x[j];
#endif
}

}  // namespace

// Angle a-b-c from the sides a-b, b-c and a-c.
double angle_rule(double dab, double dbc, double dac) {
    const double x = (dac * dac - dab * dab - dbc * dbc) / (2 * dab * dbc);
    if (x < -1) return 0.0;
    if (x > 1) return 180.0;
    return std::acos(-x) * 180.0 / kPi;
}

double dihang(double dab, double dbc, double dac, double dcd, double dad, double dbd) {
    const double X = (dac * dac - dab * dab - dbc * dbc) / (2 * dab * dbc);
    if (X < -1 || X > 1) return 0.0;
    const double cb = -X, sb = std::sqrt(1 - X * X);
    const double Y = (dbd * dbd - dbc * dbc - dcd * dcd) / (2 * dbc * dcd);
    double cc, sc;
    if (Y < -1) { cc = 1; sc = 0; }
    else if (Y > 1) { cc = -1; sc = 0; }
    else { cc = -Y; sc = std::sqrt(1 - Y * Y); }
    if (static_cast<float>(sb * sc) < 4e-10f) return 0.0;
    const double cphi = (cb * cc - (dad * dad - dac * dac - dbd * dbd + dbc * dbc) / (2 * dab * dcd)) / (sb * sc);
    if (cphi > 1) return 0.0;
    if (cphi < -1) return 180.0;
    return std::acos(cphi) * 180.0 / kPi;
}

void scel(const std::array<int, 4>& atoms, const std::array<double, 6>& sx, int ref, char& type,
          std::array<float, 6>& xc, std::array<int, 4>& ma, int& ip) {
    struct Conn { char t; std::array<int, 4> v; };
    // Stars list the centre first; chains the path in its direction.
    static const Conn conn[16] = {
        {'S', {1, 2, 3, 4}}, {'S', {2, 1, 3, 4}}, {'S', {3, 1, 2, 4}}, {'S', {4, 1, 2, 3}},
        {'C', {1, 2, 3, 4}}, {'C', {1, 2, 4, 3}}, {'C', {1, 3, 2, 4}}, {'C', {1, 3, 4, 2}},
        {'C', {1, 4, 3, 2}}, {'C', {1, 4, 2, 3}}, {'C', {2, 1, 3, 4}}, {'C', {2, 1, 4, 3}},
        {'C', {2, 3, 1, 4}}, {'C', {2, 4, 1, 3}}, {'C', {3, 1, 2, 4}}, {'C', {3, 2, 1, 4}},
    };
    auto D = [&](int a, int b) { return sd(sx, a, b); };
    float sums[16];
    for (int r = 0; r < 16; ++r) {
        const auto& v = conn[r].v;
        double s;
        if (conn[r].t == 'S') s = D(v[0], v[1]) + D(v[0], v[2]) + D(v[0], v[3]);
        else s = D(v[0], v[1]) + D(v[1], v[2]) + D(v[2], v[3]);
        sums[r] = static_cast<float>(s);
    }
    float mn = 100000.0f;
    for (float s : sums) mn = std::min(mn, s);
    int pick = -1;
    for (int r = 0; r < 16 && pick < 0; ++r)
        if (std::fabs(sums[r] - mn) < kTol) pick = r;
    if (pick < 0) korva::error_stop(listed({" *** ERROR: NO SHORTEST CONNECTION FOR A g4 PEAK (ALL SUMS ABOVE 100000 A) ***"}));
    const auto& v = conn[pick].v;
    type = conn[pick].t;
    std::array<double, 6> x{};
    if (type == 'S') {
        const int c = v[0], p = v[1], q = v[2], r = v[3];
        x = {D(c, p), D(c, q), angle_rule(D(p, c), D(c, q), D(p, q)), D(c, r),
             angle_rule(D(p, c), D(c, r), D(p, r)), angle_rule(D(q, c), D(c, r), D(q, r))};
    } else {
        const int a = v[0], b = v[1], c = v[2], d = v[3];
        x = {D(a, b), D(b, c), angle_rule(D(a, b), D(b, c), D(a, c)), D(c, d),
             angle_rule(D(b, c), D(c, d), D(b, d)),
             dihang(D(a, b), D(b, c), D(a, c), D(c, d), D(a, d), D(b, d))};
    }
    for (int i = 0; i < 6; ++i) xc[static_cast<size_t>(i)] = static_cast<float>(x[static_cast<size_t>(i)]);
    ip = 0;
    for (int i = 0; i < 4; ++i) {
        ma[static_cast<size_t>(i)] = atoms[static_cast<size_t>(v[static_cast<size_t>(i)] - 1)];
        if (ma[static_cast<size_t>(i)] == ref && ip == 0) ip = i + 1;
    }
}

bool perma(const std::array<double, 6>& ref, std::array<int, 4>& atoms, std::array<double, 6>& sx,
           std::array<int, 4>& p) {
    std::array<float, 6> f{}, r{};
    for (size_t i = 0; i < 6; ++i) {
        f[i] = static_cast<float>(sx[i]);
        r[i] = static_cast<float>(ref[i]);
    }
    const float tol = 4e-5f;
    for (const auto& o : ihp) {
        const float e[6] = {sd(f, o[0], o[1]), sd(f, o[0], o[2]), sd(f, o[1], o[2]),
                            sd(f, o[0], o[3]), sd(f, o[1], o[3]), sd(f, o[2], o[3])};
        bool ok = true;
        for (size_t i = 0; i < 6 && ok; ++i) ok = std::fabs(e[i] - r[i]) <= tol;
        if (!ok) continue;
        const std::array<int, 4> old = atoms;
        for (size_t i = 0; i < 4; ++i) atoms[i] = old[static_cast<size_t>(o[i] - 1)];
        sx = ref;
        p = o;
        return true;
    }
    return false;
}

namespace {

// Peaks indexed by label triple and by bins of the first four elements of
// their sextet (d12, d13, d14, d23), each bin three EPSILON wide.  Each
// peak is entered under every bin within 1.5 EPSILON of its elements (two
// bins an element, rarely three; a margin far above the rounding of the bin
// products is added), so the one bin a sextet falls in lists every peak
// whose elements all lie within 1.5 EPSILON of the sextet's: every peak it
// can match, and every peak that can reach into a cell of the look-up's
// memo around it.  Peaks are entered in ascending order and every list only
// grows at its tail, so every list ascends, even where two bins share a list
// of the hash table: the first peak in it that passes the exact test is the
// lowest-numbered match, the one the plain scan in table order finds.  A
// list may hold peaks of other bins (the caller tests labels and distances
// exactly); each entry keeps its bin's full hash to skip those cheaply.
class PeakIndex {
public:
    // Room for the entries of `peaks` peaks is set aside at once (its pages
    // are only touched as entries come).
    PeakIndex(double eps, size_t peaks) : inv_w_(1 / (3 * eps)) {
        ent_.reserve(16 * peaks);
        grow(1024);
    }

    void add(int peak, const std::array<int, 3>& labs, const std::array<double, 6>& sx) {
        long lo[4], hi[4];
        const double d[4] = {sx[0], sx[1], sx[3], sx[2]};
        for (int i = 0; i < 4; ++i) reach_bins(d[i], lo[i], hi[i]);
        for (long i = lo[0]; i <= hi[0]; ++i)
            for (long j = lo[1]; j <= hi[1]; ++j)
                for (long k = lo[2]; k <= hi[2]; ++k)
                    for (long m = lo[3]; m <= hi[3]; ++m) {
                        if (ent_.size() >= 4 * head_.size()) grow(2 * head_.size());
                        ent_.push_back(Entry{key(labs, i, j, k, m), peak, -1});
                        link(ent_.size() - 1);
                    }
    }

    // The bin of a distance.
    long bin(double d) const { return clamped(std::floor(d * inv_w_)); }
    // The bins a distance within EPSILON of `d` can fall in, as add()
    // enters a peak.
    void reach_bins(double d, long& lo, long& hi) const {
        const double t = d * inv_w_;
        lo = clamped(std::floor(t - kReach));
        hi = clamped(std::floor(t + kReach));
    }
    // The key of the bin of labels and the bins of d12, d13, d14 and d23.
    static uint32_t key(const std::array<int, 3>& l, long b12, long b13, long b14, long b23) {
        uint64_t h = 0x9E3779B97F4A7C15ull;
        auto mix = [&](uint64_t v) {
            h ^= v;
            h *= 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        };
        mix(static_cast<uint64_t>(b12));
        mix(static_cast<uint64_t>(b13));
        mix(static_cast<uint64_t>(b14));
        mix(static_cast<uint64_t>(b23));
        mix((static_cast<uint64_t>(static_cast<uint32_t>(l[0])) << 42) ^
            (static_cast<uint64_t>(static_cast<uint32_t>(l[1])) << 21) ^ static_cast<uint32_t>(l[2]));
        return static_cast<uint32_t>(h ^ (h >> 32));
    }
    uint32_t key(const std::array<int, 3>& labs, const std::array<double, 6>& sx) const {
        return key(labs, bin(sx[0]), bin(sx[1]), bin(sx[3]), bin(sx[2]));
    }
    // Starts loading the head of a key's list (look-ups of several keys
    // then wait for memory once instead of once each).
    void prefetch(uint32_t h) const { __builtin_prefetch(&head_[h & mask_]); }

    // Calls f with the peaks listed for a key, in ascending order, until f
    // returns false.
    template <class F>
    void visit(uint32_t h, F&& f) const {
        for (int e = head_[h & mask_]; e >= 0;) {
            const Entry& x = ent_[static_cast<size_t>(e)];
            if (x.hash == h && !f(x.peak)) return;
            e = x.next;
        }
    }

private:
    // Half a bin and a margin: distances are finite and at most a few 1e5 A
    // and EPSILON >= 2e-5, so the bin products are below 1e10 and rounded
    // by less than 1e-6.
    static constexpr double kReach = 0.5 + 1e-5;
    static long clamped(double q) {
        if (!(q > -4e15 && q < 4e15)) return q > 0 ? 4000000000000000L : -4000000000000000L;
        return static_cast<long>(q);
    }
    void link(size_t e) {
        const size_t b = ent_[e].hash & mask_;
        if (head_[b] < 0) head_[b] = static_cast<int>(e);
        else ent_[static_cast<size_t>(tail_[b])].next = static_cast<int>(e);
        tail_[b] = static_cast<int>(e);
    }
    // More lists, as the entries reach four a list; the entries are linked
    // again in their order, so every list still ascends.
    void grow(size_t n) {
        head_.assign(n, -1);
        tail_.assign(n, -1);
        mask_ = n - 1;
        for (size_t e = 0; e < ent_.size(); ++e) {
            ent_[e].next = -1;
            link(e);
        }
    }
    struct Entry {
        uint32_t hash;  // the full key of the entry's bin
        int peak;
        int next;       // next entry of the same list, -1 at the end
    };
    double inv_w_;
    size_t mask_ = 0;
    std::vector<int> head_, tail_;
    std::vector<Entry> ent_;
};

// Which configurations can still match a peak once the table is full.  A
// configuration matches a peak in some ordering only when its three atoms,
// in that ordering, have the labels of the peak's vertices 2, 3 and 4 and
// distances to the central atom within EPSILON of the peak's: each atom's
// label and bin of d0 (the index's bins) are then among those the index
// enters the peak's vertex under.  Atoms are put in classes by label and
// bin; every class triple some peak allows is marked in each order, so a
// configuration whose class triple no peak allows (in any order) matches
// no peak and, with the table full, is dropped without a look-up.  After
// the table has filled, most configurations of a large cluster are of
// that kind (their atoms lie in shells no peak reaches).
class DropFilter {
public:
    // The classes of atoms with labels `ls` and bins `b0`; more classes than
    // kMaxClasses leave the filter off (every configuration is looked up).
    DropFilter(const std::vector<int>& ls, const std::vector<long>& b0) : words_((ls.size() + 63) / 64) {
        std::vector<std::pair<int, long>> key(ls.size());
        for (size_t i = 0; i < ls.size(); ++i) key[i] = {ls[i], b0[i]};
        cls_ = key;
        std::sort(cls_.begin(), cls_.end());
        cls_.erase(std::unique(cls_.begin(), cls_.end()), cls_.end());
        if (cls_.size() > kMaxClasses) return;
        nc_ = cls_.size();
        cwords_ = (nc_ + 63) / 64;
        of_atom_.resize(ls.size());
        members_.assign(nc_ * words_, 0);
        for (size_t i = 0; i < ls.size(); ++i) {
            const size_t c = static_cast<size_t>(std::lower_bound(cls_.begin(), cls_.end(), key[i]) - cls_.begin());
            of_atom_[i] = static_cast<uint32_t>(c);
            members_[c * words_ + i / 64] |= uint64_t{1} << (i % 64);
        }
        third_.assign(nc_ * nc_ * cwords_, 0);
    }

    bool usable() const { return nc_ > 0; }

    // Marks the class triples a peak allows.
    void allow(const PeakIndex& index, const std::array<int, 3>& labs, const std::array<double, 6>& sx) {
        const double d[3] = {sx[0], sx[1], sx[3]};
        std::vector<uint32_t> in[3];
        for (size_t v = 0; v < 3; ++v) {
            long lo = 0, hi = 0;
            index.reach_bins(d[v], lo, hi);
            for (auto it = std::lower_bound(cls_.begin(), cls_.end(), std::make_pair(labs[v], lo));
                 it != cls_.end() && it->first == labs[v] && it->second <= hi; ++it)
                in[v].push_back(static_cast<uint32_t>(it - cls_.begin()));
        }
        for (uint32_t a : in[0])
            for (uint32_t b : in[1])
                for (uint32_t c : in[2]) {
                    mark(a, b, c);
                    mark(b, a, c);
                    mark(a, c, b);
                    mark(c, a, b);
                    mark(b, c, a);
                    mark(c, b, a);
                }
    }

    // The atoms that may stand beside atoms j and k (indices into the
    // atoms within the cutoff) in a configuration some peak allows, as
    // bits; false when there are none.
    bool partners(size_t j, size_t k, std::vector<uint64_t>& bits) const {
        const uint64_t* t = &third_[(of_atom_[j] * nc_ + of_atom_[k]) * cwords_];
        std::fill(bits.begin(), bits.end(), 0);
        bool any = false;
        for (size_t cw = 0; cw < cwords_; ++cw)
            for (uint64_t m = t[cw]; m != 0; m &= m - 1) {
                const size_t c = 64 * cw + static_cast<size_t>(__builtin_ctzll(m));
                const uint64_t* a = &members_[c * words_];
                for (size_t wd = 0; wd < words_; ++wd) bits[wd] |= a[wd];
                any = true;
            }
        return any;
    }

private:
    static constexpr size_t kMaxClasses = 128;
    void mark(uint32_t a, uint32_t b, uint32_t c) {
        third_[(a * nc_ + b) * cwords_ + c / 64] |= uint64_t{1} << (c % 64);
    }
    size_t words_;
    size_t nc_ = 0, cwords_ = 0;
    std::vector<std::pair<int, long>> cls_;  // label and bin of each class, ascending
    std::vector<uint32_t> of_atom_;          // class of each atom
    std::vector<uint64_t> members_;          // atoms of each class, as bits
    std::vector<uint64_t> third_;            // per ordered class pair: the third classes allowed
};

// What the look-up finds for the configurations of a cell.  A cell holds
// the configurations whose six distances, in some order of their three
// atoms (the cell's own order, d01 d02 d12 d03 d13 d23), fall into the same
// bins of EPSILON / 8, with the same labels.  A cell is settled when the
// look-up gives every configuration in it the same peak for the rest of
// the search: every peak before that one lies wholly outside the cell in
// every ordering, and in each ordering the peak holds the whole cell or
// lies wholly outside it.  A configuration in a settled cell then matches
// the peak in exactly the orderings that hold the cell, so the first of
// them in its own order is the one the look-up would give.  Peaks added
// later have higher numbers and never change such an answer; a cell whose
// configuration opened a peak is held by that peak in that
// configuration's first ordering; a cell dropped at the full table stays
// dropped.  In a cluster the same few shapes recur, each within rounding of
// its peak and far from the edges of the peaks' tolerance, so nearly every
// configuration finds a settled cell with one probe and integer compares.
// Cells near an edge are remembered as unsettled: their configurations
// take the full look-up.
// The cells are kept in one open-addressed table of 32-byte slots, key and
// answer together, so a look-up touches one line of memory.
class CellMemo {
public:
    // A cell: its six bins and its three labels, ten bits each.
    struct Key {
        std::array<int32_t, 6> k;
        uint32_t l;
        bool operator==(const Key& o) const {
            return l == o.l && k[0] == o.k[0] && k[1] == o.k[1] && k[2] == o.k[2] && k[3] == o.k[3] &&
                   k[4] == o.k[4] && k[5] == o.k[5];
        }
        bool operator<(const Key& o) const {
            if (l != o.l) return l < o.l;
            for (size_t i = 0; i < 6; ++i)
                if (k[i] != o.k[i]) return k[i] < o.k[i];
            return false;
        }
    };
    static constexpr int kUnsettled = -2;
    static constexpr int kDropped = -1;
    // Bins and labels a cell can hold; a configuration beyond them takes
    // the full look-up.
    static constexpr int64_t kMaxBin = 2000000000;
    static constexpr int kLabels = 1023;
    static constexpr int32_t kNoBin = std::numeric_limits<int32_t>::min();

    explicit CellMemo(double eps) : h_(eps / 8), inv_h_(8 / eps) { slot_.assign(1u << 12, Slot{{{}, kEmpty}, 0}); }

    // The bin of a distance; beyond kMaxBin when it cannot be held.
    int64_t bin(double d) const {
        const double q = d * inv_h_;
        if (!(q > -4e15 && q < 4e15)) return 4 * kMaxBin;
        // floor(q), without the library call.
        const int64_t t = static_cast<int64_t>(q);
        return static_cast<double>(t) > q ? t - 1 : t;
    }
    // The bin of a distance as a key holds it; kNoBin when it cannot.
    int32_t key_bin(double d) const {
        const int64_t b = bin(d);
        return b > -kMaxBin && b < kMaxBin ? static_cast<int32_t>(b) : kNoBin;
    }
    // The bounds of a cell, widened by one bin on each side: every
    // distance binned into the cell lies within them, whatever the rounding
    // of the product that binned it.
    void bounds(const Key& key, std::array<double, 6>& lo, std::array<double, 6>& hi) const {
        for (size_t i = 0; i < 6; ++i) {
            lo[i] = static_cast<double>(key.k[i] - 1) * h_;
            hi[i] = static_cast<double>(key.k[i] + 2) * h_;
        }
    }

    static uint64_t hash(const Key& key) {
        uint64_t x = 0x9E3779B97F4A7C15ull ^ key.l;
        auto mix = [&](uint64_t v) {
            x = (x ^ v) * 0xBF58476D1CE4E5B9ull;
            x ^= x >> 29;
        };
        mix((static_cast<uint64_t>(static_cast<uint32_t>(key.k[0])) << 32) | static_cast<uint32_t>(key.k[1]));
        mix((static_cast<uint64_t>(static_cast<uint32_t>(key.k[2])) << 32) | static_cast<uint32_t>(key.k[3]));
        mix((static_cast<uint64_t>(static_cast<uint32_t>(key.k[4])) << 32) | static_cast<uint32_t>(key.k[5]));
        return x;
    }

    // The answer stored for a cell: the peak and the orderings of the cell
    // it holds (bit r: ordering r), kDropped, kUnsettled; false when the
    // cell is new.
    bool find(const Key& key, uint64_t x, int& peak, unsigned& holds) const {
        const size_t mask = slot_.size() - 1;
        for (size_t b = x & mask;; b = (b + 1) & mask) {
            const Slot& sl = slot_[b];
            if (sl.key.l == kEmpty) return false;
            if (sl.key == key) {
                peak = static_cast<int>(sl.answer & 0xFFFFu) - 2;
                holds = sl.answer >> 16;
                return true;
            }
        }
    }

    void prefetch(uint64_t x) const { __builtin_prefetch(&slot_[x & (slot_.size() - 1)]); }

    // Past kMaxCells the memo stops growing (a cluster with no repeated
    // shapes would only fill it).
    bool full() const { return cells_ >= kMaxCells; }
    void add(const Key& key, uint64_t x, int peak, unsigned holds) {
        if (full()) return;
        if (10 * (cells_ + 1) > 7 * slot_.size()) {
            std::vector<Slot> old(2 * slot_.size(), Slot{{{}, kEmpty}, 0});
            old.swap(slot_);
            for (const Slot& sl : old)
                if (sl.key.l != kEmpty) place(sl, hash(sl.key));
        }
        place(Slot{key, static_cast<uint32_t>(peak + 2) | holds << 16}, x);
        ++cells_;
    }

private:
    static constexpr uint32_t kEmpty = ~0u;  // no labels pack to it
    static constexpr size_t kMaxCells = size_t{1} << 18;
    struct Slot {
        Key key;
        uint32_t answer;  // peak + 2 in the low half, the orderings above
    };
    void place(const Slot& s, uint64_t x) {
        const size_t mask = slot_.size() - 1;
        size_t b = x & mask;
        while (slot_[b].key.l != kEmpty) b = (b + 1) & mask;
        slot_[b] = s;
    }
    double h_, inv_h_;
    size_t cells_ = 0;
    std::vector<Slot> slot_;
};

// Where a box of configurations lies against a peak's tolerance in one
// ordering: wholly outside (some distance of every configuration is at
// least EPSILON off), wholly inside (every distance of every configuration
// is within it) or across its edge.  The rounded difference grows with the
// distance on each side of the peak's, so the bounds decide for the box.
enum class Reach { Outside, Inside, Across };

Reach reach(const std::array<double, 6>& lo, const std::array<double, 6>& hi, const std::array<double, 6>& s,
            double eps) {
    bool inside = true;
    for (size_t i = 0; i < 6; ++i) {
        if (lo[i] >= s[i] && !(lo[i] - s[i] < eps)) return Reach::Outside;
        if (hi[i] <= s[i] && !(s[i] - hi[i] < eps)) return Reach::Outside;
        inside = inside && std::fabs(lo[i] - s[i]) < eps && std::fabs(hi[i] - s[i]) < eps;
    }
    return inside ? Reach::Inside : Reach::Across;
}

// Two label triples alike (compared in line: the look-ups compare one per
// peak they pass).
inline bool same_labs(const std::array<int, 3>& a, const std::array<int, 3>& b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

bool sext_close(const std::array<double, 6>& a, const std::array<double, 6>& b, double eps) {
    for (size_t i = 0; i < 6; ++i)
        if (!(std::fabs(a[i] - b[i]) < eps)) return false;
    return true;
}

}  // namespace

// The scan first_below makes where the processor has no vector compare.
#ifndef __SSE2__
template <class T>
inline int first_below_plain(const T* p, T v) {
    for (int t = 0; t < 16; ++t)
        if (p[t] < v) return t;
    return 16;
}
#endif
// The position (0 to 15) of the first of the 16 keys from p that is
// strictly below v; 16 when none is.
inline int first_below(const float* p, float v) {
#ifdef __SSE2__
    const __m128 c = _mm_set1_ps(v);
    const int m = _mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(p), c)) |
                  (_mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(p + 4), c)) << 4) |
                  (_mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(p + 8), c)) << 8) |
                  (_mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(p + 12), c)) << 12);
    return m == 0 ? 16 : __builtin_ctz(static_cast<unsigned>(m));
#else
    return first_below_plain(p, v);
#endif
}
inline int first_below(const int* p, int v) {
#ifdef __SSE2__
    const __m128i c = _mm_set1_epi32(v);
    auto lt = [&](int o) {
        return _mm_movemask_ps(_mm_castsi128_ps(
            _mm_cmplt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o)), c)));
    };
    const int m = lt(0) | (lt(4) << 4) | (lt(8) << 8) | (lt(12) << 12);
    return m == 0 ? 16 : __builtin_ctz(static_cast<unsigned>(m));
#else
    return first_below_plain(p, v);
#endif
}

namespace {

// One pass of the exchange sort from position j on, by plain scanning:
// `cur` is exchanged with every later key strictly below it; blocks with
// no key below it are passed over whole.
template <class T>
void scan_pass(std::vector<T>& k, std::vector<int>& idx, size_t j, T& cur, int& at) {
    const size_t n = k.size();
    while (j < n) {
        if (j + 16 <= n) {
            const int t = first_below(&k[j], cur);
            j += static_cast<size_t>(t);
            if (t == 16) continue;
        } else if (!(k[j] < cur)) {
            ++j;
            continue;
        }
        std::swap(cur, k[j]);
        std::swap(at, idx[j]);
        ++j;
    }
}

// Counts of marked positions in ranges (a binary indexed tree).
class Marks {
public:
    explicit Marks(size_t n) : t_(n + 1, 0) {}
    void mark(size_t p) {
        for (size_t x = p + 1; x < t_.size(); x += x & (~x + 1)) ++t_[x];
    }
    // Marked positions before p.
    size_t before(size_t p) const {
        size_t c = 0;
        for (size_t x = p; x > 0; x -= x & (~x + 1)) c += t_[x];
        return c;
    }

private:
    std::vector<size_t> t_;
};

}  // namespace

// The exchange sort: for each position i, every later position j (in
// increasing order) whose key is strictly below the key now at i is
// exchanged with it.  Not stable: its exact order is the result.
//
// Its order is found without the exchanges.  The keys come out ascending;
// what is left is the order of equal keys.  Take the keys of one value v:
// in a pass, only the keys strictly below all before them move, so among
// the keys not above v only the first can move, and a key of value v moves
// only when it is that first one.  The keys above v never matter.  Reading
// the keys not above v in their first order, each pass takes the first
// key below v that is left; when keys of value v come before it, the first
// of them moves to the end of their run, just before that key, and the run
// then closes up with the keys of value v after it.  So the keys of value
// v, read in their first order, gather into one run: each key of value v
// joins its end, and each key below v read after the first key of value v
// turns the run by one.  The keys below v between two of value v are
// counted in a tree of the positions of the keys already placed.
template <class T>
std::vector<int> exchange_order(std::vector<T> k) {
    const size_t n = k.size();
    std::vector<int> idx(n);
    for (size_t i = 0; i < n; ++i) idx[i] = static_cast<int>(i);
    if (n < 2) return idx;
    bool comparable = true;  // no NaN: equal keys are those neither below the other
    for (const T& v : k) comparable = comparable && v == v;
    if (!comparable) {
        for (size_t i = 0; i + 1 < n; ++i) scan_pass(k, idx, i + 1, k[i], idx[i]);
        return idx;
    }
    std::vector<int> by = idx;  // positions by key, equal keys in position order
    std::stable_sort(by.begin(), by.end(), [&](int a, int b) { return k[static_cast<size_t>(a)] < k[static_cast<size_t>(b)]; });
    Marks below(n);
    std::vector<int> run;
    size_t out = 0;
    for (size_t s = 0; s < n;) {
        size_t e = s + 1;
        while (e < n && !(k[static_cast<size_t>(by[s])] < k[static_cast<size_t>(by[e])])) ++e;
        run.clear();
        size_t turn = 0;
        for (size_t j = s; j < e; ++j) {
            if (turn != 0) std::rotate(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(turn), run.end());
            const size_t p = static_cast<size_t>(by[j]);
            run.push_back(by[j]);
            const size_t next = j + 1 < e ? static_cast<size_t>(by[j + 1]) : n;
            turn = (below.before(next) - below.before(p + 1)) % run.size();
        }
        if (turn != 0) std::rotate(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(turn), run.end());
        for (int p : run) idx[out++] = p;
        for (size_t j = s; j < e; ++j) below.mark(static_cast<size_t>(by[j]));
        s = e;
    }
    return idx;
}

template std::vector<int> exchange_order(std::vector<float>);
template std::vector<int> exchange_order(std::vector<int>);


namespace {

// The six orderings of a configuration's atoms (j, k, l) at vertices 2, 3, 4.
constexpr int kOrd[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}};
// Where each distance of an ordering's sextet stands in the first
// ordering's: (d01 d02 d12 d03 d13 d23) of the atoms as kOrd places them.
constexpr std::array<std::array<int, 6>, 6> from_first() {
    // The first ordering's place of the distance from the central atom to
    // atom t, and of the distance between atoms t and u.
    constexpr int d0[3] = {0, 1, 3};
    constexpr int dp[3][3] = {{-1, 2, 4}, {2, -1, 5}, {4, 5, -1}};
    std::array<std::array<int, 6>, 6> f{};
    for (int q = 0; q < 6; ++q) {
        const int a = kOrd[q][0], b = kOrd[q][1], e = kOrd[q][2];
        f[static_cast<size_t>(q)] = {d0[a], d0[b], dp[a][b], d0[e], dp[a][e], dp[b][e]};
    }
    return f;
}
constexpr std::array<std::array<int, 6>, 6> kFrom = from_first();
// kSeen[c][q]: the ordering of a configuration's atoms that ordering q
// comes to when the atoms are taken in the order of ordering c.
constexpr std::array<std::array<int, 6>, 6> orderings_seen() {
    std::array<std::array<int, 6>, 6> t{};
    for (int c = 0; c < 6; ++c)
        for (int q = 0; q < 6; ++q)
            for (int r = 0; r < 6; ++r) {
                bool same = true;
                for (int j = 0; j < 3; ++j) same = same && kOrd[c][kOrd[r][j]] == kOrd[q][j];
                if (same) t[static_cast<size_t>(c)][static_cast<size_t>(q)] = r;
            }
    return t;
}
constexpr std::array<std::array<int, 6>, 6> kSeen = orderings_seen();
// kFirstHeld[c][h]: the first ordering q of a configuration whose atoms
// stand in ordering c of a cell, for which the cell's ordering kSeen[c][q]
// is among the bits of h; -1 when none is.
constexpr std::array<std::array<int8_t, 64>, 6> first_held() {
    std::array<std::array<int8_t, 64>, 6> t{};
    for (size_t c = 0; c < 6; ++c)
        for (unsigned h = 0; h < 64; ++h) {
            t[c][h] = -1;
            for (int q = 5; q >= 0; --q)
                if (h >> kSeen[c][static_cast<size_t>(q)] & 1u) t[c][h] = static_cast<int8_t>(q);
        }
    return t;
}
constexpr std::array<std::array<int8_t, 64>, 6> kFirstHeld = first_held();
// kOrdOf[a][b]: the ordering that puts atom a first and atom b second.
constexpr std::array<std::array<int, 3>, 3> orderings_of() {
    std::array<std::array<int, 3>, 3> t{};
    for (int q = 0; q < 6; ++q) t[static_cast<size_t>(kOrd[q][0])][static_cast<size_t>(kOrd[q][1])] = q;
    return t;
}
constexpr std::array<std::array<int, 3>, 3> kOrdOf = orderings_of();

// A table of peaks put in the order of idx (idx[i]: the peak that goes to
// i), in place: each cycle of the permutation is followed once.
void reorder(std::vector<G4Peak>& tab, const std::vector<int>& idx) {
    std::vector<char> done(idx.size(), 0);
    for (size_t start = 0; start < idx.size(); ++start) {
        if (done[start]) continue;
        // Position i takes the peak from idx[i], which takes the one from
        // idx[idx[i]], and so on back to the start.
        G4Peak first = std::move(tab[start]);
        size_t i = start;
        while (static_cast<size_t>(idx[i]) != start) {
            const size_t from = static_cast<size_t>(idx[i]);
            tab[i] = std::move(tab[from]);
            done[i] = 1;
            i = from;
        }
        tab[i] = std::move(first);
        done[i] = 1;
    }
}

// The state of one g4 search: the atoms within the cutoff, the peak table
// with its index, in the order of its steps.
struct G4Search {
    // An atom other than the central one within the cutoff, with its
    // centre-relative differences (single precision, widened).
    // b0, c0: the bins of d0 in the index and in the memo; rank: the label
    // and c0 together, in the order of the memo's keys; cellable: the label
    // and c0 fit a key of the memo.
    struct At {
        int n;
        double x, y, z, d0;
        int ls;
        long b0;
        int32_t c0;
        uint64_t rank;
        bool cellable;
    };

    Wolpes& w;
    const Cluster& c;
    std::vector<G4Peak>& tab;
    const double eps;
    const double rc;
    const bool indexed;
    PeakIndex index;
    CellMemo memo;
    std::vector<At> at;
    // The peaks' sextets side by side, for the comparisons of the look-up.
    std::vector<std::array<double, 6>> sext;
    std::vector<std::array<int, 3>> labs;
    // Set up once the table is full (empty before, or when unusable).
    std::optional<DropFilter> drop;

    explicit G4Search(Wolpes& ww)
        : w(ww), c(ww.c), tab(ww.g4), eps(ww.eps), rc(ww.g4cut), indexed(ww.g4lookup == G4Lookup::Indexed),
          index(ww.eps, NG4P_), memo(ww.eps) {
        // Room for a full table at once: the pages are touched only as
        // peaks come, and no peak is copied as the table grows.
        sext.reserve(NG4P_);
        labs.reserve(NG4P_);
    }

    static double dd(const At& a, const At& b) {
        const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }

    void collect_atoms() {
        const auto& o = c.xyz[1];
        for (int n : c.atoms) {
            if (n == 1) continue;
            const auto& p = c.xyz[static_cast<size_t>(n)];
            const double dx = static_cast<float>(p[0] - o[0]);
            const double dy = static_cast<float>(p[1] - o[1]);
            const double dz = static_cast<float>(p[2] - o[2]);
            const double d0 = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (!(d0 <= rc)) continue;
            const int ls = w.atom_labstr[static_cast<size_t>(n)];
            const int64_t c0 = memo.bin(d0);
            const bool cellable = ls < CellMemo::kLabels && c0 > -CellMemo::kMaxBin && c0 < CellMemo::kMaxBin;
            const int32_t cb = cellable ? static_cast<int32_t>(c0) : 0;
            const uint64_t rank = static_cast<uint64_t>(cellable ? ls : 0) << 32 | (static_cast<uint32_t>(cb) ^ 0x80000000u);
            at.push_back({n, dx, dy, dz, d0, ls, index.bin(d0), cb, rank, cellable});
        }
    }

    // The first peak (in table order) that one of the six orderings of a
    // configuration matches: its number in `best` and the ordering in
    // `bestq`, -1 when none does.
    void find_peak(const At* const (&v)[3], double djk, double djl, double dkl,
                   const std::array<std::array<double, 6>, 6>& sx, const std::array<std::array<int, 3>, 6>& ls,
                   int& best, int& bestq) const {
        best = std::numeric_limits<int>::max();
        bestq = -1;
        if (indexed) {
            // An ordering with the sextet and labels of an earlier one finds
            // what that one found.
            const long bpair[3][3] = {{0, index.bin(djk), index.bin(djl)},
                                      {index.bin(djk), 0, index.bin(dkl)},
                                      {index.bin(djl), index.bin(dkl), 0}};
            uint32_t key[6];
            bool probe[6];
            for (size_t q = 0; q < 6; ++q) {
                const int a = kOrd[q][0], b = kOrd[q][1], e = kOrd[q][2];
                key[q] = PeakIndex::key(ls[q], v[a]->b0, v[b]->b0, v[e]->b0, bpair[a][b]);
                probe[q] = true;
                for (size_t r = 0; r < q && probe[q]; ++r)
                    probe[q] = !(key[r] == key[q] && sx[r] == sx[q] && same_labs(ls[r], ls[q]));
                if (probe[q]) index.prefetch(key[q]);
            }
            for (int q = 0; q < 6; ++q) {
                if (!probe[q]) continue;
                const auto& s = sx[static_cast<size_t>(q)];
                const auto& l = ls[static_cast<size_t>(q)];
                index.visit(key[q], [&](int p) {
                    if (p >= best) return false;
                    if (same_labs(labs[static_cast<size_t>(p)], l) && sext_close(s, sext[static_cast<size_t>(p)], eps)) {
                        best = p;
                        bestq = q;
                        return false;
                    }
                    return true;
                });
            }
        } else {
            for (size_t p = 0; p < tab.size() && bestq < 0; ++p)
                for (int q = 0; q < 6; ++q)
                    if (same_labs(tab[p].labs, ls[static_cast<size_t>(q)]) &&
                        sext_close(sx[static_cast<size_t>(q)], tab[p].sext, eps)) {
                        best = static_cast<int>(p);
                        bestq = q;
                        break;
                    }
        }
    }

    // An accepted configuration: its atoms, their distances, the star
    // angles at the central atom of the pairs of J (aJK = angle J-1-K from
    // (d0j, d0k, djk), aKJ from (d0k, d0j, djk), and so on; the pair K-L is
    // computed when it is needed), and its cell in the memo.
    struct Config {
        const At *J, *K, *L;
        double djk, djl, dkl, aJK, aKJ, aJL, aLJ;
        // The angles K-1-L and L-1-K, shared by every configuration of the
        // pair and computed when one first needs them (below 0 until then);
        // null: computed for this configuration alone.
        std::array<double, 2>* aKL;
        CellMemo::Key cell;
        uint64_t hc;
        int seen;     // the ordering whose atom order is the cell's
        bool binned;  // false: no cell, the full look-up
        // The memo's answer read ahead of the configurations before it in
        // a batch: the cell settled (a peak or kDropped) or unsettled, which
        // stays so for the rest of the search; else false.
        bool known;
        int peak;
        unsigned holds;
    };

    // The cell of a configuration: the least, over the six orderings, of
    // the labels and bins in that ordering.  Its slot of the memo starts
    // loading, so the look-ups of a batch of configurations wait for memory
    // once.
    // bjk, bjl, bkl: the memo's bins of the pair distances (CellMemo::kNoBin
    // where a key cannot hold one).
    void locate(Config& g, int32_t bjk, int32_t bjl, int32_t bkl) const {
        const At* const v[3] = {g.J, g.K, g.L};
        g.known = false;
        g.peak = 0;
        g.holds = 0;
        g.seen = 0;
        g.hc = 0;
        g.binned = indexed & g.J->cellable & g.K->cellable & g.L->cellable & (bjk != CellMemo::kNoBin) &
                   (bjl != CellMemo::kNoBin) & (bkl != CellMemo::kNoBin);
        if (!g.binned) return;
        const int32_t cp[3][3] = {{0, bjk, bjl}, {bjk, 0, bkl}, {bjl, bkl, 0}};
        auto key_of = [&](int q) {
            const int a = kOrd[q][0], b = kOrd[q][1], e = kOrd[q][2];
            return CellMemo::Key{{v[a]->c0, v[b]->c0, cp[a][b], v[e]->c0, cp[a][e], cp[b][e]},
                                 static_cast<uint32_t>(v[a]->ls) << 20 | static_cast<uint32_t>(v[b]->ls) << 10 |
                                     static_cast<uint32_t>(v[e]->ls)};
        };
        // The labels and the bins of d0 order the atoms: the least key
        // starts with the least of them, and an ordering that puts a greater
        // one before a less has a greater key.  So only the orderings that
        // keep them in order are tried, the first of equal least keys kept:
        // one when no two atoms agree in both, two when a pair does.
        const uint64_t r[3] = {v[0]->rank, v[1]->rank, v[2]->rank};
        int s0 = 0, s1 = 1, s2 = 2;  // the atoms by rank
        if (r[s1] < r[s0]) std::swap(s0, s1);
        if (r[s2] < r[s1]) std::swap(s1, s2);
        if (r[s1] < r[s0]) std::swap(s0, s1);
        int cand[6], nc = 0;
        if (r[s0] == r[s2]) {
            for (int q = 0; q < 6; ++q) cand[nc++] = q;
        } else {
            cand[nc++] = kOrdOf[s0][s1];
            if (r[s0] == r[s1]) cand[nc++] = kOrdOf[s1][s0];
            else if (r[s1] == r[s2]) cand[nc++] = kOrdOf[s0][s2];
            if (nc == 2 && cand[1] < cand[0]) std::swap(cand[0], cand[1]);
        }
        g.seen = cand[0];
        g.cell = key_of(cand[0]);
        for (int i = 1; i < nc; ++i) {
            const CellMemo::Key k = key_of(cand[i]);
            if (k < g.cell) {
                g.cell = k;
                g.seen = cand[i];
            }
        }
        g.hc = CellMemo::hash(g.cell);
        memo.prefetch(g.hc);
    }

    // One accepted configuration: merged into the first peak (in table
    // order) that one of its six orderings matches, else a new peak.
    void take(const Config& g) {
        ++w.g4_configs;
        const At &J = *g.J, &K = *g.K, &L = *g.L;
        const double djk = g.djk, djl = g.djl, dkl = g.dkl;
        const double aJK = g.aJK, aKJ = g.aKJ, aJL = g.aJL, aLJ = g.aLJ;
        const CellMemo::Key& cell = g.cell;
        const int seen = g.seen;
        const At* const v[3] = {&J, &K, &L};
        const double dpair[3][3] = {{0, djk, djl}, {djk, 0, dkl}, {djl, dkl, 0}};
        int best = 0, bestq = -1;
        bool settle = false;  // a new cell: settle it after the look-up
        bool looked = false;
        if (g.binned) {
            int peak = g.peak;
            unsigned holds = g.holds;
            if (!g.known && !memo.find(cell, g.hc, peak, holds)) {
                settle = !memo.full();
            } else if (peak == CellMemo::kDropped) {
                ++w.g4_dropped;
                return;
            } else if (peak != CellMemo::kUnsettled) {
                best = peak;
                bestq = kFirstHeld[static_cast<size_t>(seen)][holds];
                looked = true;
            }
        }
        std::array<std::array<double, 6>, 6> sx;
        std::array<std::array<int, 3>, 6> ls;
        if (!looked) {
            for (int q = 0; q < 6; ++q) {
                const int a = kOrd[q][0], b = kOrd[q][1], e = kOrd[q][2];
                sx[static_cast<size_t>(q)] = {v[a]->d0, v[b]->d0, dpair[a][b], v[e]->d0, dpair[a][e], dpair[b][e]};
                ls[static_cast<size_t>(q)] = {v[a]->ls, v[b]->ls, v[e]->ls};
            }
            find_peak(v, djk, djl, dkl, sx, ls, best, bestq);
        }
        // x1..x6 of ordering q: d0a, d0b, angle a-1-b, d0e, angle a-1-e,
        // angle b-1-e.  Each ordering takes one angle of the pair K-L: K-1-L
        // as seen from K (orderings 0, 2 and 4) or from L (1, 3 and 5).
        auto star = [&](int q, double (&x)[6]) {
            const size_t t = static_cast<size_t>(q & 1);
            auto kl = [&] { return t == 0 ? angle_rule(K.d0, L.d0, dkl) : angle_rule(L.d0, K.d0, dkl); };
            double akl;
            if (!g.aKL) {
                akl = kl();
            } else {
                double& got = (*g.aKL)[t];
                if (got < 0) got = kl();
                akl = got;
            }
            const double j = J.d0, k = K.d0, l = L.d0;
            auto put = [&](double x0, double x1, double x2, double x3, double x4, double x5) {
                x[0] = x0;
                x[1] = x1;
                x[2] = x2;
                x[3] = x3;
                x[4] = x4;
                x[5] = x5;
            };
            switch (q) {
            case 0: put(j, k, aJK, l, aJL, akl); break;
            case 1: put(j, l, aJL, k, aJK, akl); break;
            case 2: put(k, j, aKJ, l, akl, aJL); break;
            case 3: put(l, j, aLJ, k, akl, aJK); break;
            case 4: put(k, l, akl, j, aKJ, aLJ); break;
            default: put(l, k, akl, j, aLJ, aKJ); break;
            }
        };
        if (bestq >= 0) {
            if (settle) settle_cell(cell, seen, sx, ls, best);
            G4Peak& p = tab[static_cast<size_t>(best)];
            p.n += 1;
            double x[6];
            star(bestq, x);
            star_sums(p.s4q, x, false);
            return;
        }
        if (static_cast<int>(tab.size()) >= NG4P_) {
            if (settle) settle_cell(cell, seen, sx, ls, -1);
            ++w.g4_dropped;
            return;
        }
        G4Peak p;
        p.sext = p.sext0 = sx[0];
        p.n = 1;
        p.labs = ls[0];
        p.atoms = p.atoms0 = {1, J.n, K.n, L.n};
        double x[6];
        star(0, x);
        star_sums(p.s4q, x, true);
        const int np = static_cast<int>(tab.size());
        if (indexed) {
            index.add(np, p.labs, p.sext);
            sext.push_back(p.sext);
            labs.push_back(p.labs);
        }
        tab.push_back(p);
        if (settle) settle_cell(cell, seen, sx, ls, np);
    }

    // Stores the answer of a new cell: `found` (the peak its configuration
    // matched or opened, -1 when it was dropped) with the orderings that
    // hold the cell, when the cell is settled; else marks it unsettled.
    // The configuration stands in ordering `seen` in the cell's order; the
    // peaks that can reach into the cell are those the index lists for the
    // configuration's orderings (the cell spans less than EPSILON).
    void settle_cell(const CellMemo::Key& cell, int seen, const std::array<std::array<double, 6>, 6>& sx,
                     const std::array<std::array<int, 3>, 6>& ls, int found) {
        const uint64_t hc = CellMemo::hash(cell);
        std::array<double, 6> lo0, hi0;
        memo.bounds(cell, lo0, hi0);
        // The bounds in each ordering's terms: its distances are those of
        // the cell's order, rearranged as the atoms are.
        std::array<std::array<double, 6>, 6> lo, hi;
        std::array<std::array<int, 3>, 6> cl;
        for (size_t r = 0; r < 6; ++r) {
            for (size_t i = 0; i < 6; ++i) {
                lo[r][i] = lo0[static_cast<size_t>(kFrom[r][i])];
                hi[r][i] = hi0[static_cast<size_t>(kFrom[r][i])];
            }
            for (size_t j = 0; j < 3; ++j)
                cl[r][j] = static_cast<int>(cell.l >> (10 * (2 - kOrd[r][j])) & 1023u);
        }
        const int limit = found < 0 ? std::numeric_limits<int>::max() : found;
        for (size_t q = 0; q < 6; ++q) {
            const size_t r = static_cast<size_t>(kSeen[static_cast<size_t>(seen)][q]);
            bool clear = true;
            index.visit(index.key(ls[q], sx[q]), [&](int p) {
                if (p >= limit) return false;
                if (same_labs(labs[static_cast<size_t>(p)], cl[r]) &&
                    reach(lo[r], hi[r], sext[static_cast<size_t>(p)], eps) != Reach::Outside)
                    clear = false;
                return clear;
            });
            if (!clear) {
                memo.add(cell, hc, CellMemo::kUnsettled, 0);
                return;
            }
        }
        if (found < 0) {
            memo.add(cell, hc, CellMemo::kDropped, 0);
            return;
        }
        unsigned holds = 0;
        for (size_t r = 0; r < 6; ++r) {
            if (!same_labs(labs[static_cast<size_t>(found)], cl[r])) continue;
            const Reach h = reach(lo[r], hi[r], sext[static_cast<size_t>(found)], eps);
            if (h == Reach::Across) {
                memo.add(cell, hc, CellMemo::kUnsettled, 0);
                return;
            }
            if (h == Reach::Inside) holds |= 1u << r;
        }
        memo.add(cell, hc, holds != 0 ? found : CellMemo::kUnsettled, holds);
    }

    // The perimeter test of the last pair and the closed-path test.
    bool path_ok(const At& J, const At& K, const At& L, double djk, double djl, double dkl) const {
        const float path = static_cast<float>(
            std::min({J.d0 + djl + dkl + K.d0, J.d0 + djk + dkl + L.d0, K.d0 + djk + djl + L.d0}));
        return !(static_cast<double>(path) > 2 * rc);
    }

    // The number of bits set in x (in the register: the build assumes no
    // population-count instruction).
    static size_t bits_set(uint64_t x) {
        x -= (x >> 1) & 0x5555555555555555ull;
        x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        return static_cast<size_t>((x * 0x0101010101010101ull) >> 56);
    }

    // A pair of atoms a < b whose triangle with the central atom is within
    // twice the cutoff: its distance, the angles a-1-b and b-1-a as the star
    // sums take them (below 0 until first needed) and the distance's bin in
    // the memo's keys.
    struct TriPair {
        double d;
        std::array<double, 2> ang;
        int32_t cb;
    };
    // A pair that may stand first and second or first and third: the later
    // atom and the pair's place among the TriPairs.
    struct Partner {
        int b;
        uint32_t t;
    };

    // The filter of the full table, from its peaks.
    void build_drop_filter() {
        std::vector<int> ls(at.size());
        std::vector<long> b0(at.size());
        for (size_t i = 0; i < at.size(); ++i) {
            ls[i] = at[i].ls;
            b0[i] = at[i].b0;
        }
        drop.emplace(ls, b0);
        if (!drop->usable()) return;
        for (size_t p = 0; p < sext.size(); ++p) drop->allow(index, labs[p], sext[p]);
    }

    // Reads the memo's answer for a configuration of a batch ahead of
    // taking it.
    void read_ahead(Config& g) const {
        g.known = g.binned && memo.find(g.cell, g.hc, g.peak, g.holds);
    }
    // Starts loading the sums of the peak a configuration's answer names.
    void prefetch_peak(const Config& g) const {
        if (!g.known || g.peak < 0) return;
        const G4Peak& p = tab[static_cast<size_t>(g.peak)];
        // The configuration count and the star sums.
        const uintptr_t first = reinterpret_cast<uintptr_t>(&p.n) & ~uintptr_t{63};
        const uintptr_t last = reinterpret_cast<uintptr_t>(p.s4q.data() + p.s4q.size());
        for (uintptr_t a = first; a < last; a += 64) __builtin_prefetch(reinterpret_cast<const void*>(a), 1);
    }

    // The configurations of the partners L in the bits `m` of word wd,
    // which match no peak of the full table: those the path test
    // (`accepted`) passes are counted, and dropped.
    template <class Accepted>
    void count_dropped(uint64_t m, size_t wd, Accepted&& accepted) {
        long n = 0;
        for (; m != 0; m &= m - 1) n += accepted(wd, static_cast<unsigned>(__builtin_ctzll(m))) ? 1 : 0;
        w.g4_configs += n;
        w.g4_dropped += n;
    }

    // Every pair of atoms within the cutoff is tested once.  Bit 1: the pair
    // may stand first and second, or first and third (its distance within
    // the cutoff and its triangle with the central atom within twice the
    // cutoff); bit 2: it may stand second and third (the triangle alone).
    // Each pair under bit 2 keeps its distance, bin and angles in one row a
    // atom; acc[a] lists, in order, the later atoms b that pair with a under
    // bit 1.  The triple loop then runs over exactly the combinations the
    // plain loop accepts, in the same order, with the same distances.
    void configurations_indexed() {
        const size_t na = at.size();
        // Bit 2 of each pair as a row of bits per atom, for the later atoms;
        // the pairs of a row before each of its words, so a pair's place in
        // `tp` is its row's start, that count and the bits below it.
        const size_t words = (na + 63) / 64;
        std::vector<std::vector<Partner>> acc(na);
        std::vector<uint64_t> tri_bits(na * words, 0);
        std::vector<uint32_t> before(na * words, 0);
        std::vector<size_t> row_start(na, 0);
        // Room for every pair at once, so no pair is copied as the rows
        // fill; only the pages the pairs reach are touched.
        std::vector<TriPair> tp;
        tp.reserve(na * (na - 1) / 2);
        for (size_t a = 0; a < na; ++a) {
            row_start[a] = tp.size();
            for (size_t b = a + 1; b < na; ++b) {
                const double d = dd(at[a], at[b]);
                const bool tri = !(at[a].d0 + at[b].d0 + d > 2 * rc);
                const bool full = tri && !(d > rc);
                if (!tri) continue;
                tri_bits[a * words + b / 64] |= uint64_t{1} << (b % 64);
                TriPair t{d, {-1.0, -1.0}, memo.key_bin(d)};
                if (full) {
                    t.ang = {angle_rule(at[a].d0, at[b].d0, d), angle_rule(at[b].d0, at[a].d0, d)};
                    acc[a].push_back(Partner{static_cast<int>(b), static_cast<uint32_t>(tp.size())});
                }
                tp.push_back(t);
            }
            uint32_t n = 0;
            for (size_t wd = 0; wd < words; ++wd) {
                before[a * words + wd] = n;
                n += static_cast<uint32_t>(bits_set(tri_bits[a * words + wd]));
            }
        }
        // Accepted configurations wait in a short batch, their memo slots
        // loading; the answers are read, the peaks they name start loading,
        // and the configurations are taken in their order.
        constexpr size_t kBatch = 16;
        Config batch[kBatch];
        size_t nb = 0;
        // A few configurations ahead, so that the loads overlap without
        // filling the processor's queue of them.
        constexpr size_t kAhead = 4;
        auto flush = [&] {
            for (size_t i = 0; i < nb; ++i) read_ahead(batch[i]);
            for (size_t i = 0; i < nb && i < kAhead; ++i) prefetch_peak(batch[i]);
            for (size_t i = 0; i < nb; ++i) {
                if (i + kAhead < nb) prefetch_peak(batch[i + kAhead]);
                take(batch[i]);
            }
            nb = 0;
        };
        // The partners of J as bits, and each one's place in its list.
        std::vector<uint64_t> acc_bits(words);
        std::vector<int> place(na, -1);
        std::vector<double> dj(na, 0.0);  // the distance J-L of each partner L
        // With the table full: the atoms that may stand beside J and K in a
        // configuration that can match a peak; the others are only counted.
        std::vector<uint64_t> may_match(words);
        for (size_t ja = 0; ja < na; ++ja) {
            const At& J = at[ja];
            const auto& Lj = acc[ja];
            std::fill(acc_bits.begin(), acc_bits.end(), 0);
            for (size_t y = 0; y < Lj.size(); ++y) {
                const size_t b = static_cast<size_t>(Lj[y].b);
                acc_bits[b / 64] |= uint64_t{1} << (b % 64);
                place[b] = static_cast<int>(y);
                dj[b] = tp[Lj[y].t].d;
            }
            for (size_t x = 0; x < Lj.size(); ++x) {
                const size_t ka = static_cast<size_t>(Lj[x].b);
                const At& K = at[ka];
                const TriPair& PK = tp[Lj[x].t];
                const uint64_t* row = &tri_bits[ka * words];
                const uint32_t* row_before = &before[ka * words];
                if (!drop && tab.size() >= NG4P_) build_drop_filter();
                const bool filtered = drop && drop->usable();
                const bool none_match = filtered && !drop->partners(ja, ka, may_match);
                // The place of the pair K-L of the partner L in bit `bit` of word wd.
                auto pair_kl = [&](size_t wd, unsigned bit) {
                    return row_start[ka] + row_before[wd] + bits_set(row[wd] & ((uint64_t{1} << bit) - 1));
                };
                auto accepted = [&](size_t wd, unsigned bit) {
                    const size_t la = 64 * wd + bit;
                    return path_ok(J, K, at[la], PK.d, dj[la], tp[pair_kl(wd, bit)].d);
                };
                // The partners L of J after K (in atom order, as the list
                // runs) that pair with K under bit 2, in ascending order.
                for (size_t wd = ka / 64; wd < words; ++wd) {
                    uint64_t m = acc_bits[wd] & row[wd];
                    if (filtered) {
                        const uint64_t keep = none_match ? 0 : m & may_match[wd];
                        count_dropped(m & ~keep, wd, accepted);
                        m = keep;
                    }
                    for (; m != 0; m &= m - 1) {
                        const unsigned bit = static_cast<unsigned>(__builtin_ctzll(m));
                        const size_t la = 64 * wd + bit;
                        const At& L = at[la];
                        TriPair& KL = tp[pair_kl(wd, bit)];
                        if (!path_ok(J, K, L, PK.d, dj[la], KL.d)) continue;
                        const TriPair& PL = tp[Lj[static_cast<size_t>(place[la])].t];
                        // Filled field by field: locate sets the cell.
                        Config& g = batch[nb++];
                        g.J = &J;
                        g.K = &K;
                        g.L = &L;
                        g.djk = PK.d;
                        g.djl = PL.d;
                        g.dkl = KL.d;
                        g.aJK = PK.ang[0];
                        g.aKJ = PK.ang[1];
                        g.aJL = PL.ang[0];
                        g.aLJ = PL.ang[1];
                        g.aKL = &KL.ang;
                        locate(g, PK.cb, PL.cb, KL.cb);
                        if (nb == kBatch) flush();
                    }
                }
            }
        }
        flush();
    }

    // The plain triple loop the indexed one reproduces.
    void configurations_plain() {
        const size_t na = at.size();
        for (size_t ja = 0; ja < na; ++ja) {
            const At& J = at[ja];
            for (size_t ka = ja + 1; ka < na; ++ka) {
                const At& K = at[ka];
                const double djk = dd(J, K);
                if (djk > rc || J.d0 + K.d0 + djk > 2 * rc) continue;
                for (size_t la = ka + 1; la < na; ++la) {
                    const At& L = at[la];
                    const double djl = dd(J, L);
                    if (djl > rc || J.d0 + L.d0 + djl > 2 * rc) continue;
                    const double dkl = dd(K, L);
                    if (K.d0 + L.d0 + dkl > 2 * rc) continue;
                    if (!path_ok(J, K, L, djk, djl, dkl)) continue;
                    take(Config{&J, &K, &L, djk, djl, dkl, angle_rule(J.d0, K.d0, djk), angle_rule(K.d0, J.d0, djk),
                                angle_rule(J.d0, L.d0, djl), angle_rule(L.d0, J.d0, djl), nullptr, {}, 0, 0, false,
                                false, 0, 0});
                }
            }
        }
    }

    // Means, covariances and half path lengths.
    void moments() {
        for (G4Peak& p : tab) {
            auto& q = p.s4q;
            for (size_t a = 0; a < 6; ++a) q[a] /= p.n;
            for (int b = 1; b <= 6; ++b)
                for (int a = 1; a <= b; ++a) {
                    const size_t ab = static_cast<size_t>(6 + a + 6 * (b - 1) - 1);
                    const size_t ba = static_cast<size_t>(6 + b + 6 * (a - 1) - 1);
                    q[ab] = q[ab] / p.n - q[static_cast<size_t>(a - 1)] * q[static_cast<size_t>(b - 1)];
                    q[ba] = q[ab];
                }
            const auto& s = p.sext;
            const float p1 = static_cast<float>(s[0] + s[1] + s[4] + s[5]);
            const float p2 = static_cast<float>(s[0] + s[3] + s[2] + s[5]);
            const float p3 = static_cast<float>(s[1] + s[3] + s[2] + s[4]);
            p.hp = 0.5f * std::min({p1, p2, p3});
        }
    }

    // The order by half path length: by_path[i], the peak (by its creation
    // number, its number in the index) at sorted position i; pos_of, the
    // sorted position of each peak.  The table stays in creation order
    // until sort_by_group moves every peak once.
    std::vector<int> by_path, pos_of;
    void sort_by_path() {
        std::vector<float> key(tab.size());
        for (size_t i = 0; i < tab.size(); ++i) key[i] = tab[i].hp;
        by_path = exchange_order(key);
        pos_of.assign(by_path.size(), 0);
        for (size_t i = 0; i < by_path.size(); ++i) pos_of[static_cast<size_t>(by_path[i])] = static_cast<int>(i);
    }
    // The peak at sorted position i.
    G4Peak& sorted(size_t i) { return tab[static_cast<size_t>(by_path[i])]; }

    // Photoabsorber permutations: a later peak that is this one seen from
    // another atom with the central atom's label joins its group.
    void group_permutations() {
        const int lab1 = w.atom_labstr[1];
        static const int codes[3][6][4] = {
            {{2, 1, 3, 4}, {2, 1, 4, 3}, {2, 3, 1, 4}, {2, 3, 4, 1}, {2, 4, 1, 3}, {2, 4, 3, 1}},
            {{3, 1, 2, 4}, {3, 1, 4, 2}, {3, 2, 1, 4}, {3, 2, 4, 1}, {3, 4, 1, 2}, {3, 4, 2, 1}},
            {{4, 1, 3, 2}, {4, 1, 2, 3}, {4, 3, 1, 2}, {4, 3, 2, 1}, {4, 2, 1, 3}, {4, 2, 3, 1}},
        };
        int G = 0;
        // The views of peak i from its atoms with the central atom's label:
        // labels, sextet and index key.
        struct View {
            std::array<int, 3> el;
            std::array<double, 6> e;
            uint32_t key;
        };
        View views[18];
        auto same_view = [](const View& a, const View& b) {
            for (size_t q = 0; q < 6; ++q)
                if (a.e[q] != b.e[q]) return false;
            return same_labs(a.el, b.el);
        };
        // The group of each peak by sorted position, kept together apart
        // from the table and written to it at the end.
        std::vector<int> grp(tab.size(), 0);
        for (size_t i = 0; i < tab.size(); ++i) {
            if (grp[i] != 0) continue;
            grp[i] = ++G;
            const G4Peak& pi = sorted(i);
            const auto s = pi.sext;
            auto vlab = [&](int v) { return v == 1 ? lab1 : pi.labs[static_cast<size_t>(v - 2)]; };
            size_t nv = 0;
            for (int vtx = 2; vtx <= 4; ++vtx) {
                if (pi.labs[static_cast<size_t>(vtx - 2)] != lab1) continue;
                for (const auto& cd : codes[vtx - 2]) {
                    View& v = views[nv];
                    const int p1 = cd[0], p2 = cd[1], p3 = cd[2], p4 = cd[3];
                    const double raw[6] = {sd(s, p1, p2), sd(s, p1, p3), sd(s, p2, p3),
                                           sd(s, p1, p4), sd(s, p2, p4), sd(s, p3, p4)};
                    for (size_t q = 0; q < 6; ++q) v.e[q] = static_cast<float>(raw[q]);
                    v.el = {vlab(p2), vlab(p3), vlab(p4)};
                    // A view equal to an earlier one marks the same peaks.
                    bool again = false;
                    for (size_t u = 0; u < nv && !again; ++u) again = same_view(views[u], v);
                    if (again) continue;
                    if (indexed) {
                        v.key = index.key(v.el, v.e);
                        index.prefetch(v.key);
                    }
                    ++nv;
                }
            }
            for (size_t u = 0; u < nv; ++u) {
                const View& v = views[u];
                auto mark = [&](size_t k) {
                    if (k > i && grp[k] == 0 && same_labs(sorted(k).labs, v.el) && sext_close(sorted(k).sext, v.e, eps))
                        grp[k] = G;
                };
                if (indexed) {
                    // The peaks are still indexed under their creation
                    // numbers with their own sextets; which order they are
                    // marked in does not change which are marked.
                    // Labels and sextets are read from the search's
                    // compact copies (unchanged so far) before the peak.
                    index.visit(v.key, [&](int k) {
                        const size_t kc = static_cast<size_t>(k);
                        if (same_labs(labs[kc], v.el) && sext_close(sext[kc], v.e, eps)) mark(static_cast<size_t>(pos_of[kc]));
                        return true;
                    });
                } else {
                    for (size_t k = i + 1; k < tab.size(); ++k) mark(k);
                }
            }
        }
        for (size_t i = 0; i < tab.size(); ++i) sorted(i).group = grp[i];
    }

    // The groups in order, each in the order by path length: the peaks
    // take their final places.
    void sort_by_group() {
        std::vector<int> key(tab.size());
        for (size_t i = 0; i < tab.size(); ++i) key[i] = sorted(i).group;
        const std::vector<int> by_group = exchange_order(key);
        std::vector<int> order(tab.size());
        for (size_t i = 0; i < tab.size(); ++i) order[i] = by_path[static_cast<size_t>(by_group[i])];
        reorder(tab, order);
    }

    // Symmetrized peaks and the star or chain description of every member.
    void symmetrize() {
        const int li1 = c.labidx[1];
        std::array<double, 6> ref{};
        for (size_t i = 0; i < tab.size(); ++i) {
            G4Peak& p = tab[i];
            if (i == 0 || p.group != tab[i - 1].group) {
                G4Group g;
                g.members = 1;
                ref = p.sext;
                g.deg = static_cast<float>(p.n);
                int same = 0;
                for (int a : p.atoms) same += c.labidx[static_cast<size_t>(a)] == li1 ? 1 : 0;
                g.same = static_cast<float>(same);
                w.g4grp.push_back(g);
            } else {
                G4Group& g = w.g4grp.back();
                g.members += 1;
                g.deg = static_cast<float>(static_cast<double>(g.deg) + p.n);
                std::array<int, 4> pc{};
                perma(ref, p.atoms, p.sext, pc);
            }
            scel(p.atoms, p.sext, 1, p.type, p.xc, p.ma, p.ip);
        }
    }
};

}  // namespace

void g4_search(Wolpes& w) {
    print_line(listed({" "}));
    print_line(listed({" >>> SEARCHING FOR g4 PEAKS <<<"}));
    w.g4.clear();
    w.g4.reserve(NG4P_);
    w.g4grp.clear();
    w.g4_dropped = 0;
    w.g4_configs = 0;
    G4Search g(w);
    g.collect_atoms();
    if (g.indexed) g.configurations_indexed();
    else g.configurations_plain();
    if (w.g4_dropped > 0) {
        print_line(listed({" *** WARNING ", "NUMBER OF g4 PEAKS LIMITED TO", NG4P_, " ***"}));
        print_line(listed({" ***", static_cast<int>(std::min<long>(w.g4_dropped, 2147483647L)),
                           " CONFIGURATIONS THAT WOULD OPEN FURTHER g4 PEAKS WERE DROPPED ***"}));
    }
    g.moments();
    korva::print("(1X,'    --> ',I5,'  conditioned g4 PEAKS FOUND <<<')", {static_cast<int>(w.g4.size())});
    g.sort_by_path();
    g.group_permutations();
    g.sort_by_group();
    g.symmetrize();
    korva::print("(1X,'    --> ',I5,'  symmetrized g4 PEAKS FOUND <<<')", {static_cast<int>(w.g4grp.size())});
}

}  // namespace korva::wolpes
