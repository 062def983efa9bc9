// Bond-distance cards, neighbour search, cell listing file, cell counts,
// photoabsorber selection and cell replication.
#include <algorithm>
#include <cmath>
#include <string>

#include "common/checked.h"
#include "cluster/tasbin/deck_style.h"
#include "cluster/tasbin/tasbin.h"

namespace korva::tasbin {

namespace {

// Linear search over the label table; returns the index of the first symbol whose label matches
// exactly, or -1 when no symbol carries that label. Callers treat -1 as "not in the table", so a
// bond card naming an absent element changes nothing.
int label_index(const Tasbin& s, const std::string& label) {
    for (size_t k = 0; k < s.symbols.size(); ++k)
        if (s.symbols[k].label == label) return static_cast<int>(k);
    return -1;
}

// Called by both searches before any push that would make a neighbour list longer than NNB_; the
// number passed is 1-based, as printed in the listing.
[[noreturn]] void too_many_neighbours(int atom) {
    error_stop(listed({" *** ERROR: MORE THAN 12 NEIGHBOURS FOR ATOM", atom,
                       " : THE NEIGHBOUR LIST HOLDS 12 ENTRIES (NNB_); SHORTEN THE BOND DISTANCES"}));
}

// The 27 cell translations, ordered by how many components are nonzero: the origin, then the 6
// face neighbours, then the 12 edge neighbours, then the 8 corners. Nearer cells come first, so a
// search with fixed counts can stop before it scans the outer groups.
const int kGroups[27][3] = {
    {0, 0, 0},
    {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1},
    {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, -1, 0}, {1, 0, -1}, {0, 1, -1},
    {-1, -1, 0}, {-1, 0, -1}, {0, -1, -1}, {-1, 1, 0}, {-1, 0, 1}, {0, -1, 1},
    {1, 1, 1}, {-1, 1, 1}, {1, -1, 1}, {1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
// Group boundaries in kGroups: group g covers rows kGroupStart[g] up to kGroupStart[g+1]-1, so the
// sizes are 1, 6, 12 and 8.
const int kGroupStart[5] = {0, 1, 7, 19, 27};

}  // namespace

// Unit normal to u and v, the cross product divided by its length. The negated test also stops the
// run when the length is NaN, not only when it is zero.
V3 pv(const V3& u, const V3& v) {
    V3 c{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const float n = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    if (!(n > 0.f)) error_stop(" *** ERROR: DEGENERATE CELL (PARALLEL CELL VECTORS)");
    return V3{c[0] / n, c[1] / n, c[2] / n};
}

// Rebuilds the bond-distance table from the cards. Every entry starts at 0, so a pair that no card
// covers has no bonds, because a distance of 0 is skipped by the searches. Later cards overwrite
// earlier ones for the same pair.
void maxdist(Tasbin& s) {
    std::fill(s.cell.bond.begin(), s.cell.bond.end(), 0.f);
    int ncard = 0;
    deck().card("THE NUMBER OF BOND-DISTANCE CARDS", ncard);
    if (ncard < 0) error_stop(listed({" *** ERROR: THE NUMBER OF BOND-DISTANCE CARDS", ncard, " IS NEGATIVE"}));
    for (int c = 0; c < ncard; ++c) {
        std::string t[2];
        float d = 0.f;
        deck().card("A BOND-DISTANCE CARD", t[0], t[1], d);
        int idx[2];
        bool wild[2];
        for (int k = 0; k < 2; ++k) {
            const std::string txt = padded(t[k], 5);
            const bool has_star = txt.find('*') != std::string::npos;
            // A symbol is a wildcard only when it holds at least one star and nothing besides
            // stars and spaces. A symbol that mixes letters and stars goes to the element lookup.
            wild[k] = has_star && txt.find_first_not_of("* ") == std::string::npos;
            idx[k] = -1;
            if (wild[k]) continue;
            const int z = element_lookup(txt);
            if (z == 0) error_stop(" This symbol does not correspond to any atomic symb, try again");
            // The element's label with index 0. If no symbol carries that label, idx stays -1 and
            // the card sets nothing.
            idx[k] = label_index(s, make_label(z, 0));
        }
        const int nl = static_cast<int>(s.symbols.size());
        // Writes both orders, so the table stays symmetric and lab[i], lab[j] can be looked up in
        // either order.
        auto set = [&](int a, int b) {
            s.cell.bd(a, b) = d;
            s.cell.bd(b, a) = d;
        };
        // Both wild: every pair of labels gets d. One wild: every pair that involves the named
        // label. Neither wild: only the named pair, and only when both labels exist.
        if (wild[0] && wild[1]) {
            for (int a = 0; a < nl; ++a)
                for (int b = 0; b < nl; ++b) set(a, b);
        } else if (wild[0] || wild[1]) {
            const int l = wild[0] ? idx[1] : idx[0];
            if (l >= 0)
                for (int b = 0; b < nl; ++b) set(l, b);
        } else if (idx[0] >= 0 && idx[1] >= 0) {
            set(idx[0], idx[1]);
        }
    }
}

namespace {

// Empties the neighbour lists of the cell's atoms; returns each atom's
// label index.
std::vector<int> start_search(Tasbin& s) {
    // Each atom starts with an empty neighbour list, because search_crystal appends entries to
    // lists of atoms it has not yet reached.
    const int n = s.atoms.n;
    s.cell.nb.assign(n, {});
    std::vector<int> lab(n);
    for (int i = 0; i < n; ++i) lab[i] = label_index(s, s.atoms.label[i]);
    return lab;
}

// The neighbours found for atom i: checked against the typed count when the
// counts are fixed, else taken as its count.
void neighbours_found(Tasbin& s, int i) {
    const int found = static_cast<int>(s.cell.nb[i].size());
    // With fixed counts a mismatch is only reported and the typed nn is kept. Otherwise nn becomes
    // the number found.
    if (is_yes(s.fixed, kRunAnswerYes)) {
        if (found != s.atoms.nn[i]) print_listed({"NEIGHBOURS OF ATOM ", i + 1, " NOT FOUND "});
    } else {
        s.atoms.nn[i] = found;
        print_listed({found, " 1-NEIGHBOURS FOUND FOR ATOM", i + 1});
    }
}

}  // namespace

// Looks for neighbours of each cell atom in the 27 surrounding cells. Each pair (i, j≥i) is tested
// once per translation T. The hit goes to i with T and to j with -T, so j's list may already hold
// entries when its own turn comes.
void search_crystal(Tasbin& s) {
    const int n = s.atoms.n;
    auto& nb = s.cell.nb;
    const std::vector<int> lab = start_search(s);
    const bool fixed = is_yes(s.fixed, kRunAnswerYes);
    const auto& a = s.cell.a;
    for (int i = 0; i < n; ++i) {
        // Only true in fixed mode, once i has exactly its typed number of neighbours. Without
        // fixed counts every group is scanned.
        auto complete = [&] { return fixed && static_cast<int>(nb[i].size()) == s.atoms.nn[i]; };
        for (int g = 0; g < 4; ++g) {
            if (complete()) break;
            for (int q = kGroupStart[g]; q < kGroupStart[g + 1]; ++q) {
                const int* T = kGroups[q];
                // The cell translation, small whole numbers: exact as floats.
                const float t0 = static_cast<float>(T[0]), t1 = static_cast<float>(T[1]),
                            t2 = static_cast<float>(T[2]);
                for (int j = i; j < n; ++j) {
                    if (complete()) break;
                    const V3& ri = s.cell.pos[i];
                    const V3& rj = s.cell.pos[j];
                    // Vector from the image of j in the cell shifted by T to atom i, with T
                    // applied through the rows of the cell matrix a.
                    float dx = ri[0] - (rj[0] + t0 * a[0][0] + t1 * a[1][0] + t2 * a[2][0]);
                    float dy = ri[1] - (rj[1] + t0 * a[0][1] + t1 * a[1][1] + t2 * a[2][1]);
                    float dz = ri[2] - (rj[2] + t0 * a[0][2] + t1 * a[1][2] + t2 * a[2][2]);
                    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
                    // Skips pairs beyond the bond distance, NaN distances, and the zero distance
                    // of an atom to itself at T=0 or of coincident atoms.
                    if (!(d <= s.cell.bd(lab[i], lab[j])) || d == 0.f) continue;
                    if (nb[i].size() >= NNB_) too_many_neighbours(i + 1);
                    nb[i].push_back(CellNeighbour{j, {T[0], T[1], T[2]}, d});
                    // A self-image (j == i, T nonzero) is added only once here. The opposite image
                    // is found when the loop reaches -T, which kGroups also holds.
                    if (j != i) {
                        if (nb[j].size() >= NNB_) too_many_neighbours(j + 1);
                        nb[j].push_back(CellNeighbour{i, {-T[0], -T[1], -T[2]}, d});
                    }
                }
            }
        }
        neighbours_found(s, i);
    }
    // The structure counts as connected when any of the first nn entries of an atom lies in
    // another cell. cell_counts then uses this flag to choose between a single cell and a larger
    // block.
    s.clup.connected = 0;
    for (int i = 0; i < n; ++i) {
        const int m = std::min<int>(s.atoms.nn[i], static_cast<int>(nb[i].size()));
        for (int e = 0; e < m; ++e)
            if (nb[i][e].t[0] != 0 || nb[i][e].t[1] != 0 || nb[i][e].t[2] != 0) s.clup.connected = 1;
    }
}

// Molecule search: positions come from slab.r and every ordered pair i≠j is tested separately. All
// entries carry a zero translation, so connected is always 0 at the end.
void search_molecule(Tasbin& s) {
    const int n = s.atoms.n;
    auto& nb = s.cell.nb;
    const std::vector<int> lab = start_search(s);
    const bool fixed = is_yes(s.fixed, kRunAnswerYes);
    for (int i = 0; i < n; ++i) {
        auto complete = [&] { return fixed && static_cast<int>(nb[i].size()) == s.atoms.nn[i]; };
        for (int j = 0; j < n && !complete(); ++j) {
            if (j == i) continue;
            const V3& ri = s.slab.r[i];
            const V3& rj = s.slab.r[j];
            const float dx = ri[0] - rj[0], dy = ri[1] - rj[1], dz = ri[2] - rj[2];
            const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (!(d <= s.cell.bd(lab[i], lab[j])) || d == 0.f) continue;
            if (nb[i].size() >= NNB_) too_many_neighbours(i + 1);
            nb[i].push_back(CellNeighbour{j, {0, 0, 0}, d});
        }
        neighbours_found(s, i);
    }
    // The molecule is its own replicated cluster.
    for (int i = 0; i < n; ++i) {
        // Only the first nn neighbours are copied into the slab. This matters in fixed mode when
        // more neighbours than typed were found.
        const int m = std::min<int>(s.atoms.nn[i], static_cast<int>(nb[i].size()));
        s.slab.nn[i] = m;
        for (int e = 0; e < m; ++e) s.slab.nb[i][e] = nb[i][e].j;
    }
    s.clup.connected = 0;
}

// Reads the cluster size and works out how many cells each axis needs around the central one. The
// count is then cut until the block fits in NAT_ atoms.
void cell_counts(Tasbin& s) {
    print_listed({"CLUSTER SIZE AROUND UNIT CELL (A)"});
    float d = 0.f;
    deck().card("THE CLUSTER SIZE", d);
    if (d < 0.f) error_stop(" *** ERROR: THE CLUSTER SIZE MUST NOT BE NEGATIVE");
    s.size = d;
    const auto& a = s.cell.a;
    const V3 u12 = pv(a[0], a[1]), u23 = pv(a[1], a[2]), u13 = pv(a[0], a[2]);
    auto dot = [](const V3& x, const V3& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    // t[k] is the distance between the two faces of the cell that lie across axis k: the
    // projection of a[k] onto the unit normal of the other two vectors.
    const float t[3] = {std::fabs(dot(a[0], u23)), std::fabs(dot(a[1], u13)), std::fabs(dot(a[2], u12))};
    int m[3];
    for (int k = 0; k < 3; ++k) {
        // Cells needed on each side. Example: d=10, t=4 gives 2.5+0.5 = 3.0, so m=3 and the axis
        // gets k=7 cells. The run stops if the value lies outside 0..NAT_.
        const auto v = nint_checked(static_cast<double>(d / t[k] + 0.5f), 0, NAT_);
        if (!v) error_stop(" *** ERROR: THE CLUSTER SIZE NEEDS MORE CELLS THAN THE CLUSTER CAN HOLD (NAT_)");
        m[k] = static_cast<int>(*v);
        s.k[k] = 2 * m[k] + 1;
    }
    // Smallest thickness of cells on any one side of the central cell. Example: m=3, t=4 gives 12
    // on that axis. The 0.001 lets distances that are equal to the limit pass.
    s.useful = std::min({static_cast<float>(m[0]) * t[0], static_cast<float>(m[1]) * t[1], static_cast<float>(m[2]) * t[2]}) + 0.001f;
    if (s.clup.connected == 0 && is_yes(s.single, kRunAnswerYes)) s.k = {1, 1, 1};
    print_listed({"NUMBER OF UNIT CELLS NEEDED:", s.k[0], s.k[1], s.k[2]});
    const long n = s.atoms.n;
    auto& K = s.k;
    bool reduced = false;
    while (static_cast<long>(K[0]) * K[1] * K[2] * n > NAT_) {
        reduced = true;
        print_listed({" **** ...TRYING TO REDUCE THE NUMBER OF CELLS ****"});
        print_listed({" *** WARNING! The actual CUT-OFF distance can be "});
        print_listed({"                    lower than expected!         "});
        // The thickest axis, above the mean of the other two, loses one cell first. If no axis
        // stands out, all three shrink together. Counts may become even, so the block can end up
        // lopsided.
        if (t[2] > (t[0] + t[1]) / 2 && K[2] > 1) {
            --K[2];
        } else if (t[1] > (t[0] + t[2]) / 2 && K[1] > 1) {
            --K[1];
        } else if (t[0] > (t[1] + t[2]) / 2 && K[0] > 1) {
            --K[0];
        } else if (K[0] > 1 && K[1] > 1 && K[2] > 1) {
            --K[0];
            --K[1];
            --K[2];
        } else if (K[0] > 1 || K[1] > 1 || K[2] > 1) {
            // A count has reached 1: go on with the others, so a block that
            // fits is found whenever one exists.
            for (int q = 0; q < 3; ++q)
                if (K[q] > 1) --K[q];
        } else {
            // Every count is 1 and even one cell has more than NAT_ atoms.
            error_stop(listed({" **** DIMENSION ERROR, increase NAT_ to", K[0], K[1], K[2], static_cast<int>(n)}));
        }
    }
    print_listed({"ACTUAL NUMBER OF UNIT CELLS :", K[0], K[1], K[2]});
    s.reduced = reduced;
    s.thick = {t[0], t[1], t[2]};
    if (reduced) {
        // The block no longer surrounds the central cell evenly: the useful
        // size is the least distance from an atom of the central cell to a
        // face of the block.
        float u = -1.f;
        for (int i = 0; i < s.atoms.n; ++i) {
            // Only reached after a reduction, when the block may no longer be centred.
            const float v = face_distance(s, i);
            if (u < 0.f || v < u) u = v;
        }
        s.useful = u + 0.001f;
    }
    if (s.clup.connected == 1)
        print_listed({"ACTUAL USEFUL SIZE =", s.useful});
    else
        print_listed({"THE ATOMS IN DIFFERENT UNIT CELLS ARE NOT CONNECTED "});
}

// Distance from an atom of the central cell to the nearer of the two block faces on each axis,
// smallest over the axes. Example: k=7 gives c=3, f=0.25, thick=4, so the faces lie 13 and 15 away
// and 13 is taken. With k=6 (c=2) they are 9 and 15. The result is never negative.
float face_distance(const Tasbin& s, int atom) {
    float u = -1.f;
    for (int q = 0; q < 3; ++q) {
        const int c = (s.k[q] - 1) / 2;
        const float f = s.atoms.frac[atom][q];
        const float v = std::min((f + static_cast<float>(c)) * s.thick[q], (static_cast<float>(s.k[q] - c) - f) * s.thick[q]);
        if (u < 0.f || v < u) u = v;
    }
    return std::max(u, 0.f);
}

void read_photoabsorbers(Tasbin& s) {
    print_listed({" TOTAL NUMBER AND NUMBERS OF THE PHOTOABSORBER"});
    const Deck card = deck();
    auto items = card.items("THE PHOTOABSORBER CARD");
    int p = 0;
    items >> p;
    // The count is checked against NPH_ before the vector is sized, and must be at least 1.
    if (p > NPH_)
        error_stop(listed({" TOTAL NUMBER OF PHOTOABSORBER EXCEDEED DIMENSION, INCREASE NPH_ TO ", p}));
    if (p < 1) error_stop(" *** ERROR: AT LEAST ONE PHOTOABSORBER IS NEEDED");
    std::vector<int> num(p);
    for (auto& v : num) items >> v;
    items.read().finish();
    const int n = s.atoms.n;
    s.absorbers.clear();
    for (int j = 0; j < p; ++j) {
        int a = num[j];
        // With SYM, the number typed refers to an atom of the asymmetric unit. The atom used is
        // its generated copy closest to box_centre.
        if (s.clup.option == "SYM") {
            int first = -1;
            for (int g = 0; g < n; ++g)
                if (s.symm.typed[g] + 1 == a) { first = g; break; }
            // A number that names no typed atom: a cluster around some other
            // atom would be a wrong result, so the run stops here.
            if (first < 0) {
                print_listed({" !!! ERROR! No photoabsorber found    <<< "});
                const int typed = n > 0 ? s.symm.typed[n - 1] + 1 : 0;
                error_stop(listed({" *** ERROR: PHOTOABSORBER NUMBER", a, " IS NOT AN ATOM OF THE ASYMMETRIC UNIT (1 TO",
                                   typed, ")"}));
            } else {
                int best = first;
                float bd = 0.f;
                // The ngen[first] copies are taken as consecutive from first on. The squared
                // fractional distance picks the nearest copy, and ties keep the earlier one.
                for (int g = first; g < first + s.symm.ngen[first]; ++g) {
                    float q = 0.f;
                    for (int k = 0; k < 3; ++k) {
                        const float df = s.atoms.frac[g][k] - s.box_centre[k];
                        q += df * df;
                    }
                    if (g == first || q < bd) { bd = q; best = g; }
                }
                print_listed({" >>> Photoabsorbing atom, n.", j + 1, " selected"});
                print_listed({" >>> is number ", best + 1, " of the cluster"});
                a = best + 1;
            }
        }
        // Also checks the numbers that SYM has converted. The stored index is 0-based.
        if (a < 1 || a > n)
            error_stop(listed({" *** ERROR: PHOTOABSORBER NUMBER", a, " IS NOT AN ATOM OF THE STRUCTURE (1 TO", n, ")"}));
        s.absorbers.push_back(a - 1);
    }
    // All absorbers must share the first one's atomic number. A mismatch keeps only the first
    // absorber and does not stop the run.
    s.pha.z = s.atoms.z[s.absorbers[0]];
    for (size_t j = 1; j < s.absorbers.size(); ++j)
        if (s.atoms.z[s.absorbers[j]] != s.pha.z) {
            print_listed({" *** ERROR PHOTOABSORBER MUST HAVE THE SAME ATOMIC NUMBER ***"});
            print_listed({" *** ONLY THE FIRST ONE WILL BE CONSIDERED                ***"});
            s.absorbers.resize(1);
            break;
        }
    print_listed({" ATOMIC NUMBER OF PHOTOABSORBER =", s.pha.z});
}

// Builds the slab as K0×K1×K2 copies of the cell, starting at the cell itself (counters from 0)
// and laid out with c1 varying fastest. Neighbour indices are mapped into slab numbering.
void replicate(Tasbin& s) {
    const int n = s.atoms.n;
    const auto& K = s.k;
    int c = 0;
    for (int i = 0; i < n; ++i) c = std::max(c, s.atoms.nn[i]);
    const long M = static_cast<long>(K[0]) * K[1] * K[2] * n;
    // Only a warning. The estimate uses the largest neighbour count over all atoms.
    if ((c - 1) * M > NLC_)
        print_listed({" **** DIMENSION warning! on NLC_: safe choiche is ", static_cast<int>((c - 1) * M)});
    Slab& sl = s.slab;
    sl.n = static_cast<int>(M);
    sl.r.assign(M, V3{});
    sl.label.assign(M, "");
    sl.z.assign(M, 0);
    sl.nn.assign(M, 0);
    sl.nb.assign(M, {});
    sl.charge.assign(M, 0.f);
    sl.radius.assign(M, 0.f);
    const auto& a = s.cell.a;
    for (int c3 = 0; c3 < K[2]; ++c3)
        for (int c2 = 0; c2 < K[1]; ++c2)
            for (int c1 = 0; c1 < K[0]; ++c1)
                for (int j = 0; j < n; ++j) {
                    // Example: K=(3,3,3), n=2, cell (1,1,1), j=0 gives ((1*3+1)*3+1)*2 = 26.
                    const int m = ((c3 * K[1] + c2) * K[0] + c1) * n + j;
                    const V3& r = s.cell.pos[j];
                    for (int q = 0; q < 3; ++q)
                        sl.r[m][q] = r[q] + static_cast<float>(c1) * a[0][q] + static_cast<float>(c2) * a[1][q] +
                                     static_cast<float>(c3) * a[2][q];
                    sl.label[m] = s.atoms.label[j];
                    sl.z[m] = s.atoms.z[j];
                    sl.charge[m] = s.atoms.charge[j];
                    sl.radius[m] = s.atoms.radius[j];
                    const int cnt = std::min<int>(s.atoms.nn[j], static_cast<int>(s.cell.nb[j].size()));
                    int kept = 0;
                    for (int e = 0; e < cnt; ++e) {
                        const auto& en = s.cell.nb[j][e];
                        const int cc[3] = {c1 + en.t[0], c2 + en.t[1], c3 + en.t[2]};
                        bool inside = true;
                        for (int q = 0; q < 3; ++q)
                            if (cc[q] < 0 || cc[q] >= K[q]) inside = false;
                        // A neighbour whose cell falls outside the block is dropped, so atoms near
                        // the block's surface have fewer neighbours than nn.
                        if (!inside) continue;
                        sl.nb[m][kept++] = ((cc[2] * K[1] + cc[1]) * K[0] + cc[0]) * n + en.j;
                    }
                    sl.nn[m] = kept;
                }
    // Index of the first atom of the central cell, at (K-1)/2 on each axis. For K=(3,3,3) and n=2
    // this is 26, matching the example above.
    s.clup.offset = (((K[2] - 1) / 2 * K[1] + (K[1] - 1) / 2) * K[0] + (K[0] - 1) / 2) * n;
    print("(1X,'CRYSTAL    ',A20)", {s.structure});
    print("(1X,'CLUSTER DIMENSIONS',3I5)", {K[0], K[1], K[2]});
    print_listed({"MINIMUM DISTANCE FROM THE LIMIT OF THE CELL=", s.useful});
}

}  // namespace korva::tasbin
