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

namespace {

// A bond tree being grown from its root, shell by shell.
struct TreeGrowth {
    Tasbin& s;
    Albero& T;
    const Slab& sl;
    int root = 0;
};

void reset_tree(TreeGrowth& g) {
    Albero& T = g.T;
    const int N = g.sl.n;
    T.bonds.clear();
    T.rings.clear();
    T.shell.resize(NSHELL + 1);
    for (auto& m : T.shell) m.clear();
    T.visit.clear();
    T.shell_of.assign(N, -1);
    T.pred.resize(N);
    T.npred.assign(N, 0);
    T.dist.resize(N);
    g.s.kinds.clear();
}

float distance_from_root(const TreeGrowth& g, int p) {
    const V3& r0 = g.sl.r[g.root];
    const float dx = g.sl.r[p][0] - r0[0], dy = g.sl.r[p][1] - r0[1], dz = g.sl.r[p][2] - r0[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void add_pred(TreeGrowth& g, int p, int m) {
    Albero& T = g.T;
    if (T.npred[p] >= NPR_)
        error_stop(listed({" *** ERROR: ATOM", p + 1,
                           " IS REACHED FROM MORE THAN 11 PREDECESSORS IN ONE BOND-TREE SHELL (NPR_ = 11)"}));
    T.pred[p][T.npred[p]++] = m;
}

void add_ring(TreeGrowth& g, int p, int m) {
    if (static_cast<int>(g.T.rings.size()) >= NLC_)
        error_stop(listed({" *** ERROR: MORE THAN", NLC_, " RING CLOSURES IN A BOND TREE (NLC_)"}));
    g.T.rings.push_back({p, m});
}

void plant_root(TreeGrowth& g) {
    g.T.visit.push_back(g.root);
    g.T.shell_of[g.root] = 0;
    g.T.dist[g.root] = 0.f;
    g.s.tmark[g.root] = '0';
}

// Atom p enters shell i through m: its first predecessor, its distance
// from the root and its tree bond.
void enter(TreeGrowth& g, int p, int m, int i) {
    Albero& T = g.T;
    T.shell[i].push_back(p);
    T.shell_of[p] = i;
    T.npred[p] = 0;
    add_pred(g, p, m);
    T.dist[p] = distance_from_root(g, p);
    T.bonds.push_back({p, m});
    g.s.tmark[p] = '0';
    T.visit.push_back(p);
}

bool is_pred_of(const Albero& T, int m, int p) {
    for (int q = 0; q < T.npred[m]; ++q)
        if (T.pred[m][q] == p) return true;
    return false;
}

// Shell i from the neighbours of shell i-1: a neighbour already in shell i
// or i-1 closes a ring and gains a predecessor; a new one enters.
void grow_shell(TreeGrowth& g, int i) {
    Albero& T = g.T;
    for (const int m : T.shell[i - 1]) {
        for (int e = 0; e < g.sl.nn[m]; ++e) {
            const int p = g.sl.nb[m][e];
            if (is_pred_of(T, m, p)) continue;
            const int sp = T.shell_of[p];
            if (sp == i || sp == i - 1) {
                add_ring(g, p, m);
                add_pred(g, p, m);
            } else if (sp >= 0) {
                // Only a one-sided neighbour list reaches an atom of an
                // earlier shell here: the bond is a ring closure, and the
                // atom is not entered a second time.
                add_ring(g, p, m);
            } else {
                enter(g, p, m, i);
            }
        }
    }
}

// First entry of the neighbour-kind table matching atom m of shell i, or -1.
int matching_kind(const TreeGrowth& g, std::uint64_t key, int i, int m) {
    const Slab& sl = g.sl;
    const float d = g.T.dist[m];
    const std::int64_t q = bucket_of(d);
    int best = -1;
    for (std::int64_t b = q - 2; b <= q + 2; ++b) {
        for (int e = g.T.buckets.first(key, b); e >= 0; e = g.T.buckets.next(e)) {
            const Kind& k = g.s.kinds[e];
            if (k.shell == i && k.label == sl.label[m] && k.z == sl.z[m] && std::fabs(d - k.d) < kKindTol) {
                if (best < 0 || e < best) best = e;
                break;  // a bucket holds its entries in table order
            }
        }
    }
    return best;
}

void tally_kinds(TreeGrowth& g) {
    const Slab& sl = g.sl;
    KindBuckets& buckets = g.T.buckets;
    buckets.reset(std::min<size_t>(g.T.visit.size(), NKIND));
    for (int i = 1; i <= NSHELL; ++i) {
        for (const int m : g.T.shell[i]) {
            const float d = g.T.dist[m];
            const std::uint64_t key = (label_bits(sl.label[m]) << 16) ^
                                      (static_cast<std::uint64_t>(sl.z[m]) << 8) ^ static_cast<std::uint64_t>(i);
            const int best = matching_kind(g, key, i, m);
            if (best >= 0) {
                ++g.s.kinds[best].count;
            } else if (static_cast<int>(g.s.kinds.size()) < NKIND) {
                buckets.add(key, bucket_of(d), static_cast<int>(g.s.kinds.size()));
                g.s.kinds.push_back(Kind{i, 1, sl.label[m], d, sl.z[m]});
            }
        }
    }
}

}  // namespace

void treegen(Tasbin& s, int root, float limit, int mode) {
    TreeGrowth g{s, s.tree, s.slab, root};
    if (mode != 2) print_listed({"ATOM NUMBER", root + 1, "  TYPE", g.sl.label[root]});
    reset_tree(g);
    plant_root(g);
    for (int e = 0; e < g.sl.nn[root]; ++e) enter(g, g.sl.nb[root][e], root, 1);
    for (int i = 2; i <= NSHELL; ++i) grow_shell(g, i);

    tally_kinds(g);
    exchange_sort(s.kinds);
    if (mode == 1)
        for (const auto& k : s.kinds)
            if (k.d <= limit)
                print("(1X,I5,'  ATOMS',A5,'   Z=',I3,F12.5,'  ',I2,'-NEIGHBORS')",
                      {k.count, k.label, k.z, k.d, k.shell});

    s.cmark[root] = 'Y';
    for (int i = 1; i <= NSHELL; ++i)
        for (const int m : g.T.shell[i])
            if (g.T.dist[m] <= limit) s.cmark[m] = 'Y';
}

void copy_first_shell(Tasbin& s, int atom) {
    auto& fs = s.shell[atom];
    fs.clear();
    for (const auto& k : s.kinds)
        if (k.shell == 1) fs.push_back(FirstKind{k.z, k.d, k.count, k.label});
}

}  // namespace korva::tasbin
