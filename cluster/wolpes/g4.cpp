// The g4 peak search: four-atom configurations around the central atom,
// merged into conditioned peaks, joined over photoabsorber permutations into
// symmetrized peaks and described as stars or chains.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "common/fmt.h"
#include "cluster/wolpes/wolpes.h"

namespace wolpes {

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
void star_sums(std::array<double, 42>& q, const std::array<double, 6>& s, bool init) {
    const double x[6] = {s[0], s[1], angle_rule(s[0], s[1], s[2]), s[3], angle_rule(s[0], s[3], s[4]),
                         angle_rule(s[1], s[3], s[5])};
    if (init) q.fill(0.0);
    for (int a = 0; a < 6; ++a) q[static_cast<size_t>(a)] += x[a];
    for (int j = 1; j <= 6; ++j)
        for (int i = 1; i <= j; ++i) q[static_cast<size_t>(6 + i + 6 * (j - 1) - 1)] += x[i - 1] * x[j - 1];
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

// Peaks indexed by label triple and the bins of d12 and d13 (width EPSILON).
// A sextet within EPSILON of a peak's lies at most two bins away in each
// (rounding of the quotients included), so the candidates of the 5 x 5 bins
// around a sextet hold every peak it can match; the lowest-numbered match is
// the one the plain scan in table order would find.
class PeakIndex {
public:
    explicit PeakIndex(double eps) : eps_(eps) {}
    void add(int peak, const std::array<int, 3>& labs, double d12, double d13) {
        map_[Key{labs, bin(d12), bin(d13)}].push_back(peak);
    }
    template <class F>
    void visit(const std::array<int, 3>& labs, double d12, double d13, F&& f) const {
        const long b12 = bin(d12), b13 = bin(d13);
        for (long i = -2; i <= 2; ++i)
            for (long j = -2; j <= 2; ++j) {
                auto it = map_.find(Key{labs, b12 + i, b13 + j});
                if (it == map_.end()) continue;
                for (int p : it->second)
                    if (!f(p)) break;  // lists ascend: stop when told
            }
    }

private:
    struct Key {
        std::array<int, 3> l;
        long b12, b13;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        size_t operator()(const Key& k) const {
            uint64_t h = 1469598103934665603ull;
            auto mix = [&](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
            mix(static_cast<uint64_t>(k.l[0]));
            mix(static_cast<uint64_t>(k.l[1]));
            mix(static_cast<uint64_t>(k.l[2]));
            mix(static_cast<uint64_t>(k.b12));
            mix(static_cast<uint64_t>(k.b13));
            return static_cast<size_t>(h);
        }
    };
    long bin(double d) const {
        const double q = std::floor(d / eps_);
        // Distances are finite and at most a few 1e5 A; EPSILON >= 2e-5.
        if (!(q > -4e15 && q < 4e15)) return q > 0 ? 4000000000000000L : -4000000000000000L;
        return static_cast<long>(q);
    }
    double eps_;
    std::unordered_map<Key, std::vector<int>, Hash> map_;
};

bool sext_close(const std::array<double, 6>& a, const std::array<double, 6>& b, double eps) {
    for (size_t i = 0; i < 6; ++i)
        if (!(std::fabs(a[i] - b[i]) < eps)) return false;
    return true;
}

}  // namespace

// The exchange sort: for each position i, every later position j (in
// increasing order) whose key is strictly below the key now at i is
// exchanged with it.  Not stable: its exact order is the result.  The keys
// travel with the indices in their own array.
template <class T>
std::vector<int> exchange_order(std::vector<T> k) {
    const size_t n = k.size();
    std::vector<int> idx(n);
    for (size_t i = 0; i < n; ++i) idx[i] = static_cast<int>(i);
    for (size_t i = 0; i + 1 < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (k[j] < k[i]) {
                std::swap(k[i], k[j]);
                std::swap(idx[i], idx[j]);
            }
    return idx;
}

template std::vector<int> exchange_order(std::vector<float>);
template std::vector<int> exchange_order(std::vector<int>);

namespace {

}  // namespace

void g4_search(Wolpes& w) {
    const Cluster& c = w.c;
    print_line(listed({" "}));
    print_line(listed({" >>> SEARCHING FOR g4 PEAKS <<<"}));
    std::vector<G4Peak>& tab = w.g4;
    tab.clear();
    tab.reserve(NG4P_);
    w.g4grp.clear();
    w.g4_dropped = 0;
    w.g4_configs = 0;
    const double eps = w.eps;
    const double rc = w.g4cut;
    const bool indexed = w.g4lookup == G4Lookup::Indexed;

    // Atoms other than the central one within the cutoff, in file order,
    // with their centre-relative differences (single precision, widened).
    struct At { int n; double x, y, z, d0; int ls; };
    std::vector<At> at;
    const auto& o = c.xyz[1];
    for (int n : c.atoms) {
        if (n == 1) continue;
        const auto& p = c.xyz[static_cast<size_t>(n)];
        const double dx = static_cast<float>(p[0] - o[0]);
        const double dy = static_cast<float>(p[1] - o[1]);
        const double dz = static_cast<float>(p[2] - o[2]);
        const double d0 = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (d0 <= rc) at.push_back({n, dx, dy, dz, d0, w.atom_labstr[static_cast<size_t>(n)]});
    }
    auto dd = [](const At& a, const At& b) {
        const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    };

    PeakIndex index(eps);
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
                const float path = static_cast<float>(std::min({J.d0 + djl + dkl + K.d0, J.d0 + djk + dkl + L.d0,
                                                                K.d0 + djk + djl + L.d0}));
                if (static_cast<double>(path) > 2 * rc) continue;
                ++w.g4_configs;
                // The six orderings of (j, k, l) at vertices 2, 3, 4.
                const At* v[3] = {&J, &K, &L};
                static const int ord[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}};
                const double dpair[3][3] = {{0, djk, djl}, {djk, 0, dkl}, {djl, dkl, 0}};
                std::array<std::array<double, 6>, 6> sx;
                std::array<std::array<int, 3>, 6> ls;
                for (int q = 0; q < 6; ++q) {
                    const int a = ord[q][0], b = ord[q][1], e = ord[q][2];
                    sx[static_cast<size_t>(q)] = {v[a]->d0, v[b]->d0, dpair[a][b], v[e]->d0, dpair[a][e], dpair[b][e]};
                    ls[static_cast<size_t>(q)] = {v[a]->ls, v[b]->ls, v[e]->ls};
                }
                int best = std::numeric_limits<int>::max(), bestq = -1;
                if (indexed) {
                    for (int q = 0; q < 6; ++q) {
                        const auto& s = sx[static_cast<size_t>(q)];
                        index.visit(ls[static_cast<size_t>(q)], s[0], s[1], [&](int p) {
                            if (p >= best) return false;
                            if (sext_close(s, tab[static_cast<size_t>(p)].sext, eps)) {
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
                            if (tab[p].labs == ls[static_cast<size_t>(q)] &&
                                sext_close(sx[static_cast<size_t>(q)], tab[p].sext, eps)) {
                                best = static_cast<int>(p);
                                bestq = q;
                                break;
                            }
                }
                if (bestq >= 0) {
                    G4Peak& p = tab[static_cast<size_t>(best)];
                    p.n += 1;
                    star_sums(p.s4q, sx[static_cast<size_t>(bestq)], false);
                    continue;
                }
                if (static_cast<int>(tab.size()) >= NG4P_) {
                    ++w.g4_dropped;
                    continue;
                }
                G4Peak p;
                p.sext = p.sext0 = sx[0];
                p.n = 1;
                p.labs = ls[0];
                p.atoms = p.atoms0 = {1, J.n, K.n, L.n};
                star_sums(p.s4q, sx[0], true);
                if (indexed) index.add(static_cast<int>(tab.size()), p.labs, p.sext[0], p.sext[1]);
                tab.push_back(p);
            }
        }
    }
    if (w.g4_dropped > 0) {
        print_line(listed({" *** WARNING ", "NUMBER OF g4 PEAKS LIMITED TO", NG4P_, " ***"}));
        print_line(listed({" ***", static_cast<int>(std::min<long>(w.g4_dropped, 2147483647L)),
                           " CONFIGURATIONS THAT WOULD OPEN FURTHER g4 PEAKS WERE DROPPED ***"}));
    }

    // Means, covariances and half path lengths.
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
    korva::print("(1X,'    --> ',I5,'  conditioned g4 PEAKS FOUND <<<')", {static_cast<int>(tab.size())});

    // Sort by half path length.
    {
        std::vector<float> key(tab.size());
        for (size_t i = 0; i < tab.size(); ++i) key[i] = tab[i].hp;
        auto idx = exchange_order(key);
        std::vector<G4Peak> s;
        s.reserve(tab.size());
        for (int i : idx) s.push_back(tab[static_cast<size_t>(i)]);
        tab.swap(s);
    }

    // Photoabsorber permutations: a later peak that is this one seen from
    // another atom with the central atom's label joins its group.
    const int lab1 = w.atom_labstr[1];
    static const int codes[3][6][4] = {
        {{2, 1, 3, 4}, {2, 1, 4, 3}, {2, 3, 1, 4}, {2, 3, 4, 1}, {2, 4, 1, 3}, {2, 4, 3, 1}},
        {{3, 1, 2, 4}, {3, 1, 4, 2}, {3, 2, 1, 4}, {3, 2, 4, 1}, {3, 4, 1, 2}, {3, 4, 2, 1}},
        {{4, 1, 3, 2}, {4, 1, 2, 3}, {4, 3, 1, 2}, {4, 3, 2, 1}, {4, 2, 1, 3}, {4, 2, 3, 1}},
    };
    PeakIndex sorted_index(eps);
    if (indexed)
        for (size_t k = 0; k < tab.size(); ++k)
            sorted_index.add(static_cast<int>(k), tab[k].labs, tab[k].sext[0], tab[k].sext[1]);
    int G = 0;
    for (size_t i = 0; i < tab.size(); ++i) {
        if (tab[i].group != 0) continue;
        tab[i].group = ++G;
        const auto s = tab[i].sext;
        auto vlab = [&](int v) { return v == 1 ? lab1 : tab[i].labs[static_cast<size_t>(v - 2)]; };
        for (int vtx = 2; vtx <= 4; ++vtx) {
            if (tab[i].labs[static_cast<size_t>(vtx - 2)] != lab1) continue;
            for (const auto& cd : codes[vtx - 2]) {
                std::array<double, 6> e{};
                const int p1 = cd[0], p2 = cd[1], p3 = cd[2], p4 = cd[3];
                const double raw[6] = {sd(s, p1, p2), sd(s, p1, p3), sd(s, p2, p3),
                                       sd(s, p1, p4), sd(s, p2, p4), sd(s, p3, p4)};
                for (size_t q = 0; q < 6; ++q) e[q] = static_cast<float>(raw[q]);
                const std::array<int, 3> el{vlab(p2), vlab(p3), vlab(p4)};
                auto mark = [&](size_t k) {
                    if (k > i && tab[k].group == 0 && tab[k].labs == el && sext_close(tab[k].sext, e, eps))
                        tab[k].group = G;
                };
                if (indexed) {
                    sorted_index.visit(el, e[0], e[1], [&](int k) {
                        mark(static_cast<size_t>(k));
                        return true;
                    });
                } else {
                    for (size_t k = i + 1; k < tab.size(); ++k) mark(k);
                }
            }
        }
    }

    // Sort by group number.
    {
        std::vector<int> key(tab.size());
        for (size_t i = 0; i < tab.size(); ++i) key[i] = tab[i].group;
        auto idx = exchange_order(key);
        std::vector<G4Peak> s;
        s.reserve(tab.size());
        for (int i : idx) s.push_back(tab[static_cast<size_t>(i)]);
        tab.swap(s);
    }

    // Symmetrized peaks and the star or chain description of every member.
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
    korva::print("(1X,'    --> ',I5,'  symmetrized g4 PEAKS FOUND <<<')", {static_cast<int>(w.g4grp.size())});
}

}  // namespace wolpes
