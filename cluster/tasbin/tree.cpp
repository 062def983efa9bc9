// Bond tree: shells of bonds grown from a root through the neighbour lists,
// the neighbour-kind table and the cluster and tree marks.
//
// Shell membership is kept per atom (its shell number), so "is p in shell i
// or i-1" is one look-up instead of a scan of the member lists; the
// neighbour-kind table finds its first matching entry through buckets keyed
// by shell, label, Z and distance.  Both give the results, and the order, of
// the plain list scans.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/fmt.h"
#include "common/frame.h"
#include "cluster/tasbin/tasbin.h"

namespace korva::tasbin {

namespace {

constexpr float kKindTol = 3.0e-5f;

std::uint64_t label_bits(const std::string& l) {
    std::uint64_t v = 0;
    for (size_t i = 0; i < 5; ++i) v = (v << 8) | static_cast<unsigned char>(i < l.size() ? l[i] : ' ');
    return v;
}

std::int64_t bucket_of(float d) { return static_cast<std::int64_t>(std::floor(static_cast<double>(d) / kKindTol)); }

void swap_kind(Kind& a, Kind& b) { std::swap(a, b); }

}  // namespace

void exchange_sort_plain(std::vector<Kind>& t) {
    const size_t n = t.size();
    for (size_t i = 0; i + 1 < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (t[j].d < t[i].d) swap_kind(t[i], t[j]);
}

// Pass i of the pairwise loop swaps position i with each later entry that
// is strictly smaller than what position i holds at that moment: a chain of
// records.  A minimum tree over the positions finds each next record in
// logarithmic time, so the chain is followed without scanning.
void exchange_sort(std::vector<Kind>& t) {
    const size_t n = t.size();
    if (n < 2) return;
    size_t P = 1;
    while (P < n) P <<= 1;
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> tr(2 * P, inf);
    for (size_t k = 0; k < n; ++k) tr[P + k] = t[k].d;
    for (size_t k = P - 1; k >= 1; --k) tr[k] = std::min(tr[2 * k], tr[2 * k + 1]);
    auto update = [&](size_t k) {
        size_t x = P + k;
        tr[x] = t[k].d;
        for (x >>= 1; x >= 1; x >>= 1) tr[x] = std::min(tr[2 * x], tr[2 * x + 1]);
    };
    // First position >= l whose value is strictly below v, or n.
    auto first_below = [&](size_t l, float v) -> size_t {
        if (l >= n) return n;
        // Walk up from leaf l collecting right siblings, then descend.
        size_t x = P + l;
        if (tr[x] < v) return l;
        while (true) {
            // move to the next subtree to the right
            while (x & 1) {
                x >>= 1;
                if (x == 0) return n;
            }
            ++x;  // right sibling
            if (tr[x] < v) break;
        }
        while (x < P) x = (tr[2 * x] < v) ? 2 * x : 2 * x + 1;
        const size_t k = x - P;
        return k < n ? k : n;
    };
    for (size_t i = 0; i + 1 < n; ++i) {
        size_t j = i + 1;
        while (true) {
            j = first_below(j, t[i].d);
            if (j >= n) break;
            swap_kind(t[i], t[j]);
            update(i);
            update(j);
            ++j;
        }
    }
}

void treegen(Tasbin& s, int root, float limit, int mode) {
    Albero& T = s.tree;
    const Slab& sl = s.slab;
    const int N = sl.n;
    if (mode != 2) print_listed({"ATOM NUMBER", root + 1, "  TYPE", sl.label[root]});
    T.bonds.clear();
    T.rings.clear();
    T.shell.resize(NSHELL + 1);
    for (auto& m : T.shell) m.clear();
    T.visit.clear();
    T.shell_of.assign(N, -1);
    T.pred.resize(N);
    T.npred.assign(N, 0);
    T.dist.resize(N);
    s.kinds.clear();

    const V3& r0 = sl.r[root];
    auto dist_root = [&](int p) {
        const float dx = sl.r[p][0] - r0[0], dy = sl.r[p][1] - r0[1], dz = sl.r[p][2] - r0[2];
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    auto add_pred = [&](int p, int m) {
        if (T.npred[p] >= NPR_)
            error_stop(listed({" *** ERROR: ATOM", p + 1,
                               " IS REACHED FROM MORE THAN 11 PREDECESSORS IN ONE BOND-TREE SHELL (NPR_ = 11)"}));
        T.pred[p][T.npred[p]++] = m;
    };
    auto add_ring = [&](int p, int m) {
        if (static_cast<int>(T.rings.size()) >= NLC_)
            error_stop(listed({" *** ERROR: MORE THAN", NLC_, " RING CLOSURES IN A BOND TREE (NLC_)"}));
        T.rings.push_back({p, m});
    };

    T.visit.push_back(root);
    T.shell_of[root] = 0;
    T.dist[root] = 0.f;
    s.tmark[root] = '0';
    // Atom p enters shell i through m: its first predecessor, its distance
    // from the root and its tree bond.
    auto enter = [&](int p, int m, int i) {
        T.shell[i].push_back(p);
        T.shell_of[p] = i;
        T.npred[p] = 0;
        add_pred(p, m);
        T.dist[p] = dist_root(p);
        T.bonds.push_back({p, m});
        s.tmark[p] = '0';
        T.visit.push_back(p);
    };
    for (int e = 0; e < sl.nn[root]; ++e) enter(sl.nb[root][e], root, 1);
    for (int i = 2; i <= NSHELL; ++i) {
        for (const int m : T.shell[i - 1]) {
            for (int e = 0; e < sl.nn[m]; ++e) {
                const int p = sl.nb[m][e];
                bool is_pred = false;
                for (int q = 0; q < T.npred[m]; ++q)
                    if (T.pred[m][q] == p) { is_pred = true; break; }
                if (is_pred) continue;
                const int sp = T.shell_of[p];
                if (sp == i || sp == i - 1) {
                    add_ring(p, m);
                    add_pred(p, m);
                } else if (sp >= 0) {
                    // Only a one-sided neighbour list reaches an atom of an
                    // earlier shell here: the bond is a ring closure, and the
                    // atom is not entered a second time.
                    add_ring(p, m);
                } else {
                    enter(p, m, i);
                }
            }
        }
    }

    // Neighbour-kind table.
    KindBuckets& buckets = T.buckets;
    buckets.reset(std::min<size_t>(T.visit.size(), NKIND));
    for (int i = 1; i <= NSHELL; ++i) {
        for (const int m : T.shell[i]) {
            const float d = T.dist[m];
            const std::uint64_t g = (label_bits(sl.label[m]) << 16) ^ (static_cast<std::uint64_t>(sl.z[m]) << 8) ^
                                    static_cast<std::uint64_t>(i);
            const std::int64_t q = bucket_of(d);
            int best = -1;
            for (std::int64_t b = q - 2; b <= q + 2; ++b) {
                for (int e = buckets.first(g, b); e >= 0; e = buckets.next(e)) {
                    const Kind& k = s.kinds[e];
                    if (k.shell == i && k.label == sl.label[m] && k.z == sl.z[m] && std::fabs(d - k.d) < kKindTol) {
                        if (best < 0 || e < best) best = e;
                        break;  // a bucket holds its entries in table order
                    }
                }
            }
            if (best >= 0) {
                ++s.kinds[best].count;
            } else if (static_cast<int>(s.kinds.size()) < NKIND) {
                buckets.add(g, q, static_cast<int>(s.kinds.size()));
                s.kinds.push_back(Kind{i, 1, sl.label[m], d, sl.z[m]});
            }
        }
    }
    exchange_sort(s.kinds);
    if (mode == 1)
        for (const auto& k : s.kinds)
            if (k.d <= limit)
                print("(1X,I5,'  ATOMS',A5,'   Z=',I3,F12.5,'  ',I2,'-NEIGHBORS')",
                      {k.count, k.label, k.z, k.d, k.shell});

    s.cmark[root] = 'Y';
    for (int i = 1; i <= NSHELL; ++i)
        for (const int m : T.shell[i])
            if (T.dist[m] <= limit) s.cmark[m] = 'Y';
}

void copy_first_shell(Tasbin& s, int atom) {
    auto& fs = s.shell[atom];
    fs.clear();
    for (const auto& k : s.kinds)
        if (k.shell == 1) fs.push_back(FirstKind{k.z, k.d, k.count, k.label});
}

}  // namespace korva::tasbin
