// The g2 and g3 peak searches: atoms and triangles around the central atom
// grouped within EPSILON, triangles then merged over the photoabsorber's
// vertex into symmetrized peaks.
#include <algorithm>
#include <cmath>

#include "common/fmt.h"
#include "cluster/wolpes/wolpes.h"

namespace korva::wolpes {

using korva::listed;
using korva::print_line;

namespace {

// One message when a peak table was full: the limit and how many atoms or
// configurations it cost.
void limit_message(const char* family, int limit, long dropped, const char* what) {
    if (dropped == 0) return;
    print_line(listed({" *** WARNING", std::string(" NUMBER OF ") + family + " PEAKS LIMITED TO", limit,
                       " ***"}));
    print_line(listed({" ***", static_cast<int>(std::min<long>(dropped, 2147483647L)),
                       std::string(" ") + what + " THAT WOULD OPEN FURTHER " + family +
                           " PEAKS WERE DROPPED ***"}));
}

// Merges a sample into the first peak of the table it matches; else opens
// a new peak, or counts the sample as dropped when the table is full.
template <class Peak, class Match, class Merge, class Make>
void merge_or_open(std::vector<Peak>& tab, int limit, long& dropped, Match match, Merge merge, Make make) {
    for (Peak& p : tab)
        if (match(p)) {
            merge(p);
            return;
        }
    if (static_cast<int>(tab.size()) >= limit) {
        ++dropped;
        return;
    }
    tab.push_back(make());
}

}  // namespace

void g2_search(Wolpes& w) {
    const Cluster& c = w.c;
    print_line(listed({" "}));
    print_line(listed({" >>> SEARCHING FOR g2 PEAKS <<<"}));
    w.g2.clear();
    w.g2_dropped = 0;
    const double eps = w.eps;
    for (int n : c.atoms) {
        phid(w, 1, 1);
        if (n == 1) continue;
        const double d = dist(w, 1, n);
        if (d > static_cast<double>(w.rmax)) continue;
        const std::string& lab = c.lab[static_cast<size_t>(n)];
        merge_or_open(
            w.g2, NG2P_, w.g2_dropped, [&](const G2Peak& p) { return std::fabs(p.mean - d) < eps && p.label == lab; },
            [&](G2Peak& p) {
                const double old = p.n;
                p.n += 1;
                p.mean = (d + p.mean * old) / p.n;
                p.sum += d;
                p.sumsq += d * d;
            },
            [&] {
                G2Peak p;
                p.n = 1;
                p.mean = p.sum = d;
                p.sumsq = d * d;
                p.label = lab;
                p.atom = n;
                return p;
            });
    }
    limit_message("g2", NG2P_, w.g2_dropped, "ATOMS");
    for (G2Peak& p : w.g2) {
        p.mean = p.sum / p.n;
        p.var = p.sumsq / p.n - p.mean * p.mean;
    }
    korva::print("(1X,'    --> ',I5,'  g2 PEAKS FOUND <<<')", {static_cast<int>(w.g2.size())});
    const size_t n = w.g2.size();
    for (size_t i = 0; i + 1 < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (w.g2[i].mean > w.g2[j].mean) std::swap(w.g2[i], w.g2[j]);
}

namespace {

// A triangle of the central atom and two others: its sides in ascending
// order and the angle between the two shortest.
struct Triangle {
    double rmin, rmid, rmx;
    float theta;
};

Triangle triangle_shape(double d1, double d2, double d3) {
    Triangle tr;
    tr.rmin = std::min({d1, d2, d3});
    tr.rmx = std::max({d1, d2, d3});
    tr.rmid = d1 + d2 + d3 - tr.rmin - tr.rmx;
    double cs = (tr.rmin * tr.rmin + tr.rmid * tr.rmid - tr.rmx * tr.rmx) / (2 * tr.rmin * tr.rmid);
    cs = std::clamp(cs, -1.0, 1.0);
    tr.theta = static_cast<float>(std::acos(cs) * 180.0 / kPi);
    return tr;
}

// The vertices of triangle (1, j, k) in peak order: the apex where the two
// shortest sides meet (the lowest label index among candidates), then the
// vertex of the shortest side.  Returns the central atom's position (1 to
// 3), 0 when no apex can be told (said on the output, ord left as 1, j, k).
int apex_order(const Wolpes& w, int j, int k, double d1, double d2, double d3, const Triangle& tr,
               std::array<int, 3>& ord) {
    const Cluster& c = w.c;
    const double t = static_cast<double>(kTol);
    const double rmin = tr.rmin, rmid = tr.rmid, rmx = tr.rmx;
    // Apex candidates: the vertex where the two shortest sides meet.
    const int L1 = c.labidx[1], Lj = c.labidx[static_cast<size_t>(j)], Lk = c.labidx[static_cast<size_t>(k)];
    bool c1 = std::fabs(rmin + rmid - d1 - d2) <= t;
    bool cj = std::fabs(rmin + rmid - d1 - d3) <= t;
    bool ck = std::fabs(rmin + rmid - d2 - d3) <= t;
    int lmin = 1 << 30;
    if (c1) lmin = std::min(lmin, L1);
    if (cj) lmin = std::min(lmin, Lj);
    if (ck) lmin = std::min(lmin, Lk);
    c1 = c1 && L1 == lmin;
    cj = cj && Lj == lmin;
    ck = ck && Lk == lmin;
    ord = {1, j, k};
    bool error = false;
    const int ncand = int(c1) + int(cj) + int(ck);
    if (ncand == 0) {
        error = true;
    } else if (ncand >= 2) {
        if (c1 && cj && ck) ord = {1, j, k};
        else if (c1 && cj) ord = {1, j, k};
        else if (c1 && ck) ord = {1, k, j};
        else ord = {j, k, 1};
    } else {
        int A, U, W;
        if (c1) { A = 1; U = j; W = k; }
        else if (cj) { A = j; U = 1; W = k; }
        else { A = k; U = 1; W = j; }
        const double au = dist(w, A, U), aw = dist(w, A, W), uw = dist(w, U, W);
        const bool us = std::fabs(rmin + rmx - au - uw) <= t;
        const bool ws = std::fabs(rmin + rmx - aw - uw) <= t;
        int second = 0;
        if (us && ws) {
            const int lu = c.labidx[static_cast<size_t>(U)], lw = c.labidx[static_cast<size_t>(W)];
            if (lu != lw) second = lu < lw ? U : W;
            else if (U == 1 || W == 1) second = 1;
            else second = j;
        } else if (us) {
            second = U;
        } else if (ws) {
            second = W;
        }
        if (second == 0) error = true;
        else ord = {A, second, second == U ? W : U};
    }
    int pos = 0;
    if (error) {
        print_line(listed({"ERROR NO PHOTOABSORBER!"}));
    } else {
        for (int v = 0; v < 3; ++v)
            if (ord[static_cast<size_t>(v)] == 1) pos = v + 1;
    }
    return pos;
}

// One triangle merged into its conditioned peak (same sides within EPSILON,
// same labels in order, same position of the central atom).
void add_triangle(Wolpes& w, const Triangle& tr, const std::array<int, 3>& ord, int pos) {
    const Cluster& c = w.c;
    const double eps = w.eps;
    const double rmin = tr.rmin, rmid = tr.rmid, rmx = tr.rmx;
    const std::array<int, 3> lab{c.labidx[static_cast<size_t>(ord[0])], c.labidx[static_cast<size_t>(ord[1])],
                                 c.labidx[static_cast<size_t>(ord[2])]};
    const double r1 = rmin, r2 = rmid, th = tr.theta;
    const std::array<double, 9> add{r1, r2, th, r1 * r1, r1 * r2, r1 * th, r2 * r2, r2 * th, th * th};
    merge_or_open(
        w.g3, NG3P_, w.g3_dropped,
        [&](const G3Peak& p) {
            return std::fabs(p.side[0] - rmin) < eps && std::fabs(p.side[1] - rmid) < eps &&
                   std::fabs(p.side[2] - rmx) < eps && p.lab == lab && p.pos == pos;
        },
        [&](G3Peak& p) {
            const double old = p.n;
            p.n += 1;
            p.side[0] = (rmin + p.side[0] * old) / p.n;
            p.side[1] = (rmid + p.side[1] * old) / p.n;
            p.side[2] = (rmx + p.side[2] * old) / p.n;
            for (size_t q = 0; q < 9; ++q) p.s[q] += add[q];
        },
        [&] {
            G3Peak p;
            p.side = {rmin, rmid, rmx};
            p.n = 1;
            p.s = add;
            p.lab = lab;
            p.atom = ord;
            p.pos = pos;
            return p;
        });
}

// Every pair of atoms within RMAX whose triangle with the central atom has
// its sides within RMAX and its perimeter within twice RMAX.
void g3_triangles(Wolpes& w) {
    const Cluster& c = w.c;
    const double rmax = w.rmax;
    const size_t na = c.atoms.size();
    // Distances from the central atom, by list position.
    std::vector<double> d0(na);
    for (size_t a = 0; a < na; ++a) d0[a] = dist(w, 1, c.atoms[a]);
    for (size_t a = 0; a < na; ++a) {
        const int j = c.atoms[a];
        if (j == 1) continue;
        const double d1 = d0[a];
        if (d1 > rmax) continue;
        for (size_t b = a + 1; b < na; ++b) {
            const int k = c.atoms[b];
            if (k == 1) continue;
            const double d2 = d0[b];
            if (d2 > rmax) continue;
            const double d3 = dist(w, j, k);
            if (d3 > rmax || d1 + d2 + d3 > 2 * rmax) continue;
            const Triangle tr = triangle_shape(d1, d2, d3);
            std::array<int, 3> ord{};
            const int pos = apex_order(w, j, k, d1, d2, d3, tr, ord);
            add_triangle(w, tr, ord, pos);
        }
    }
}

void g3_moments(Wolpes& w) {
    for (G3Peak& p : w.g3) {
        p.m1 = p.s[0] / p.n;
        p.m2 = p.s[1] / p.n;
        p.mth = p.s[2] / p.n;
        p.cov = {p.s[3] / p.n - p.m1 * p.m1, p.s[4] / p.n - p.m1 * p.m2, p.s[5] / p.n - p.m1 * p.mth,
                 p.s[6] / p.n - p.m2 * p.m2, p.s[7] / p.n - p.m2 * p.mth, p.s[8] / p.n - p.mth * p.mth};
        p.hp = static_cast<float>((p.side[0] + p.side[1] + p.side[2]) / 2);
    }
}

// Sort by half path length, ties by label-index sum, then position.
// The 2e-5 comparator is no strict weak order: the exchange loop is the
// definition of the result.
void g3_sort(Wolpes& w) {
    const int np = static_cast<int>(w.g3.size());
    std::vector<int>& perm = w.g3perm;
    perm.resize(static_cast<size_t>(np));
    for (int i = 0; i < np; ++i) perm[static_cast<size_t>(i)] = i;
    auto lsum = [&](int q) {
        const auto& l = w.g3[static_cast<size_t>(q)].lab;
        return l[0] + l[1] + l[2];
    };
    for (int i = 0; i + 1 < np; ++i)
        for (int j = i + 1; j < np; ++j) {
            const G3Peak& a = w.g3[static_cast<size_t>(perm[static_cast<size_t>(i)])];
            const G3Peak& b = w.g3[static_cast<size_t>(perm[static_cast<size_t>(j)])];
            const float dh = a.hp - b.hp;
            bool swap = false;
            if (dh > kTol) {
                swap = true;
            } else if (std::fabs(dh) <= kTol) {
                const int sa = lsum(perm[static_cast<size_t>(i)]), sb = lsum(perm[static_cast<size_t>(j)]);
                if (sa > sb) swap = true;
                else if (sa == sb && a.pos > b.pos) swap = true;
            }
            if (swap) std::swap(perm[static_cast<size_t>(i)], perm[static_cast<size_t>(j)]);
        }
}

// Groups: the same shape and labels with the central atom elsewhere; their
// members, weights and the count of vertices with the photoabsorber's label.
void g3_groups(Wolpes& w) {
    const Cluster& c = w.c;
    const double t = static_cast<double>(kTol);
    const int np = static_cast<int>(w.g3.size());
    const std::vector<int>& perm = w.g3perm;
    int ngroups = 0;
    for (int p = 0; p < np; ++p) {
        G3Peak& a = w.g3[static_cast<size_t>(perm[static_cast<size_t>(p)])];
        int g = 0;
        for (int q = 0; q < p; ++q) {
            const G3Peak& b = w.g3[static_cast<size_t>(perm[static_cast<size_t>(q)])];
            if (std::fabs(a.hp - b.hp) <= kTol && std::fabs(a.side[0] - b.side[0]) <= t &&
                std::fabs(a.side[1] - b.side[1]) <= t && std::fabs(a.side[2] - b.side[2]) <= t &&
                a.lab == b.lab)
                g = b.group;
        }
        a.group = g != 0 ? g : ++ngroups;
    }
    w.g3grp.assign(static_cast<size_t>(ngroups), G3Group{});
    for (int p = 0; p < np; ++p) {
        const G3Peak& a = w.g3[static_cast<size_t>(perm[static_cast<size_t>(p)])];
        G3Group& g = w.g3grp[static_cast<size_t>(a.group - 1)];
        if (static_cast<int>(g.members.size()) >= NMEM3_)
            korva::error_stop(listed({" *** ERROR: SYMMETRIZED g3 PEAK", a.group,
                                      " HAS MORE THAN NMEM3_ =", NMEM3_,
                                      " PHOTOABSORBER POSITIONS; TRY A SMALLER EPSILON ***"}));
        g.members.push_back(p + 1);
        g.w += static_cast<float>(a.n);
    }
    for (G3Group& g : w.g3grp) {
        const G3Peak& f = w.g3[static_cast<size_t>(perm[static_cast<size_t>(g.members[0] - 1)])];
        const int lph = f.pos > 0 ? f.lab[static_cast<size_t>(f.pos - 1)] : c.labidx[1];
        g.same = int(f.lab[0] == lph) + int(f.lab[1] == lph) + int(f.lab[2] == lph);
    }
}

// The long side seen from the central atom against the g2 peaks.
void g3_two_body(Wolpes& w) {
    const Cluster& c = w.c;
    const double eps = w.eps;
    const std::vector<int>& perm = w.g3perm;
    for (G3Group& g : w.g3grp) {
        for (int m : g.members) {
            const G3Peak& a = w.g3[static_cast<size_t>(perm[static_cast<size_t>(m - 1)])];
            if (a.pos != 2 && a.pos != 3) continue;
            const std::string& far = c.lab[static_cast<size_t>(a.atom[a.pos == 2 ? 2 : 1])];
            bool hit = false;
            for (size_t q = 0; q < w.g2.size(); ++q)
                if (std::fabs(a.side[2] - w.g2[q].mean) < eps && w.g2[q].label == far) {
                    g.two_body = static_cast<int>(q) + 1;
                    hit = true;
                }
            if (hit) break;
        }
    }
}

}  // namespace

void g3_search(Wolpes& w) {
    print_line(listed({" "}));
    print_line(listed({" >>> SEARCHING FOR g3 PEAKS <<<"}));
    w.g3.clear();
    w.g3grp.clear();
    w.g3_dropped = 0;
    g3_triangles(w);
    limit_message("g3", NG3P_, w.g3_dropped, "TRIANGLES");
    g3_moments(w);
    korva::print("(1X,'    --> ',I5,'  conditioned g3 PEAKS FOUND <<<')", {static_cast<int>(w.g3.size())});
    g3_sort(w);
    g3_groups(w);
    korva::print("(1X,'    --> ',I5,'  symmetrized g3 PEAKS FOUND <<<')", {static_cast<int>(w.g3grp.size())});
    g3_two_body(w);
}

}  // namespace korva::wolpes
