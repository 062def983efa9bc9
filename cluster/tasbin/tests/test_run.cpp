// TASBIN end to end: decks run by the built program in a clean directory,
// its files read back by their columns, and compared with independent
// references (ASE neighbour lists and space-group positions, counts of the
// fcc shells).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>

#include "cluster/tasbin/tests/helpers.h"

using namespace tasbin_test;

namespace {

// One atom of the cell listing: its coordinates as printed, the count from its position line, and
// one entry per neighbour line that follows it. In Nb, j is the 0-based index of the neighbour in
// the atom list, t the whole lattice translation applied to it, and d the printed distance.
struct CelAtom {
    std::array<double, 3> r;
    int count;
    struct Nb {
        int j;
        std::array<int, 3> t;
        double d;
    };
    std::vector<Nb> nb;
};

// The three lattice vectors, one per row and in the same units as the atom coordinates, and the
// atoms in listing order.
struct Cel {
    std::array<std::array<double, 3>, 3> a;
    std::vector<CelAtom> atoms;
};

Cel read_cel(const std::string& text) {
    Cel c{};
    const auto l = lines_of(text);
    for (int k = 0; k < 3; ++k) {
        std::istringstream in(l[3 + k]);
        in >> c.a[k][0] >> c.a[k][1] >> c.a[k][2];
    }
    for (size_t i = 6; i < l.size(); ++i) {
        std::istringstream in(l[i]);
        std::string w;
        in >> w;
        if (w != "ATOMO") continue;
        if (l[i].find("POSIZIONE") != std::string::npos) {
            CelAtom a{};
            a.r = {num(cols(l[i], 28, 37)), num(cols(l[i], 38, 47)), num(cols(l[i], 48, 57))};
            a.count = std::stoi(cols(l[i], 60, 61));
            c.atoms.push_back(a);
        } else {
            CelAtom::Nb n{};
            // The listing numbers atoms from 1, and the 0-based index is what the neighbour test
            // uses for cel.atoms[n.j].
            n.j = std::stoi(cols(l[i], 12, 14)) - 1;
            n.t = {std::stoi(cols(l[i], 27, 30)), std::stoi(cols(l[i], 31, 34)), std::stoi(cols(l[i], 35, 38))};
            n.d = num(cols(l[i], 53, 62));
            c.atoms.back().nb.push_back(n);
        }
    }
    return c;
}

std::array<double, 3> to_frac(const Cel& c, const std::array<double, 3>& r) {
    // r = f1 a1 + f2 a2 + f3 a3: solve by Cramer's rule.
    const auto& a = c.a;
    // Scalar triple product u·(v×w), the determinant of the rows u, v, w.
    auto det = [](const std::array<double, 3>& u, const std::array<double, 3>& v, const std::array<double, 3>& w) {
        return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
               u[2] * (v[0] * w[1] - v[1] * w[0]);
    };
    const double D = det(a[0], a[1], a[2]);
    // Cramer's rule: component k is the determinant with vector k replaced by r, divided by the
    // cell determinant D.
    std::array<double, 3> f{det(r, a[1], a[2]) / D, det(a[0], r, a[2]) / D, det(a[0], a[1], r) / D};
    // Each component is wrapped into [0,1). For example, -0.25 becomes 0.75, and a value within
    // 1e-4 below 1, such as 0.99997, becomes 0, so an atom on a cell face gets one position.
    for (auto& v : f) {
        v -= std::floor(v);
        if (v > 1 - 1e-4) v = 0;
    }
    return f;
}

bool same_frac(const std::array<double, 3>& p, const std::array<double, 3>& q) {
    for (int k = 0; k < 3; ++k) {
        double d = std::fabs(p[k] - q[k]);
        d = std::min(d, 1 - d);
        if (d > 2e-4) return false;
    }
    return true;
}

using Row = std::array<double, 4>;  // vector to the neighbour image, distance

// Rounds every component to three decimals, for example 1.27799 to 1.278, and adding 0.0 turns a
// negative zero into positive zero. The rows are then sorted lexicographically, so two neighbour
// lists in different orders line up row by row.
std::vector<Row> sorted_rows(std::vector<Row> v) {
    for (auto& r : v)
        for (auto& x : r) x = std::round(x * 1000) / 1000 + 0.0;
    std::sort(v.begin(), v.end());
    return v;
}

// An atom of the reference file: its fractional position and its neighbour rows.
struct RefAtom {
    std::array<double, 3> f;
    std::vector<Row> rows;
};

// A line whose first word is ATOM starts an atom with three fractional coordinates. A line
// starting with N adds a row of vector and distance to the last atom. Any other line is ignored.
std::vector<RefAtom> read_ref(const std::string& text) {
    std::vector<RefAtom> v;
    for (const auto& l : lines_of(text)) {
        std::istringstream in(l);
        std::string w;
        in >> w;
        if (w == "ATOM") {
            RefAtom a{};
            in >> a.f[0] >> a.f[1] >> a.f[2];
            v.push_back(a);
        } else if (w == "N") {
            Row r{};
            in >> r[0] >> r[1] >> r[2] >> r[3];
            v.back().rows.push_back(r);
        }
    }
    return v;
}

std::string deck(const std::string& name) { return fixture("decks/" + name + ".deck"); }

// The cell listing named for each deck. A name missing from the map throws std::out_of_range.
std::string cel_name(const std::string& name) {
    static const std::map<std::string, std::string> m = {
        {"cu", "Cu.cel"}, {"nacl", "NaCl.cel"}, {"si", "Si.cel"}, {"zn", "Zn.cel"}, {"rutile", "rutile.cel"}};
    return m.at(name);
}

}  // namespace

TEST(TasbinCu, Size6CellsShellsAndBonds) {
    auto run = run_deck(deck("cu"));
    ASSERT_EQ(run->r.status, 0) << run->r.out;
    // The copper cell has 4 atoms, each with the 12 nearest neighbours of fcc at 2.5562. Fcc
    // shells lie at 2.5562·√n. For n = 1 to 5 that is 2.56, 3.62, 4.43, 5.11 and 5.72, all under
    // 6.0, while n = 6 is 6.26. That gives 79 = 1 + 12 + 6 + 24 + 12 + 24 atoms.
    EXPECT_NE(run->r.out.find(" NUMBER OF UNIT CELLS NEEDED:           5           5           5"), std::string::npos);
    const Cel cel = read_cel(run->file("Cu.cel"));
    ASSERT_EQ(cel.atoms.size(), 4u);
    for (const auto& a : cel.atoms) {
        EXPECT_EQ(a.count, 12);
        ASSERT_EQ(a.nb.size(), 12u);
        for (const auto& n : a.nb) EXPECT_NEAR(n.d, 2.5562, 5e-5);
    }
    const AtoFile ato = read_ato(run->file("cu .ato"));
    EXPECT_EQ(ato.atoms.size(), 79u);
    EXPECT_EQ(leg_bonds(run->file("cu .leg")).size(), 336u);
    EXPECT_DOUBLE_EQ(ato.cutoff2, 6.0);
}

TEST(TasbinCu, Size10Has369AtomsAnd1812Bonds) {
    // The same deck with its 6.0 line set to 10.0. Shells with n up to 15 lie under 10 (n = 14 is
    // empty), giving 369 atoms.
    auto run = run_deck(replace_line(deck("cu"), "6.0", "10.0"));
    ASSERT_EQ(run->r.status, 0) << run->r.out;
    EXPECT_EQ(read_ato(run->file("cu .ato")).atoms.size(), 369u);
    EXPECT_EQ(leg_bonds(run->file("cu .leg")).size(), 1812u);
}

TEST(TasbinRutile, SixteenOperationsGiveTheSpaceGroupPositions) {
    auto run = run_deck(deck("rutile"));
    ASSERT_EQ(run->r.status, 0) << run->r.out;
    EXPECT_NE(run->r.out.find(">>> Number of atoms in a unit cell:            6"), std::string::npos);
    const Cel cel = read_cel(run->file("rutile.cel"));
    std::vector<std::array<double, 3>> want;
    // Each reference line is a symbol followed by three fractional coordinates, and it is compared
    // with the atom at the same position in the listing, so the order matters.
    for (const auto& l : lines_of(fixture("ref/rutile.pos"))) {
        std::istringstream in(l);
        std::string sym;
        std::array<double, 3> f{};
        in >> sym >> f[0] >> f[1] >> f[2];
        want.push_back(f);
    }
    ASSERT_EQ(cel.atoms.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(same_frac(to_frac(cel, cel.atoms[i].r), want[i])) << i;
}

// Every atom's neighbours (vector to the bonded image and distance) equal
// those of ase.neighborlist for the same structure and bond distances.
// The same runs give the prototype classes: their count, and the
// degeneracy of the photoabsorber's class.
struct Structure {
    // Deck name, expected number of prototypical phase-shift classes, and expected degeneracy of
    // the photoabsorber's class.
    const char* name;
    int classes;
    int absorber_degeneracy;
};

class TasbinStructures : public ::testing::TestWithParam<Structure> {};

TEST_P(TasbinStructures, NeighboursEqualAseAndPrototypeClasses) {
    const Structure c = GetParam();
    const std::string name = c.name;
    auto run = run_deck(deck(name));
    ASSERT_EQ(run->r.status, 0) << run->r.out;
    const std::string& o = run->r.out;
    EXPECT_NE(o.find("Number of prototypical phase shift atoms found =" + listed_int(c.classes)), std::string::npos);
    const auto p = o.find("Degeneration of photoabsorber");
    ASSERT_NE(p, std::string::npos);
    // Reads the six characters after the first " is " that follows the degeneracy text. std::stoi
    // skips their leading blanks.
    EXPECT_EQ(std::stoi(o.substr(o.find(" is ", p) + 4, 6)), c.absorber_degeneracy);
    const Cel cel = read_cel(run->file(cel_name(name)));
    const auto ref = read_ref(fixture("ref/" + name + ".nbr"));
    ASSERT_EQ(cel.atoms.size(), ref.size());
    // Each cel atom is paired with an unused reference atom at the same fractional position, the
    // last such one if several match. The used flags stop two cel atoms from claiming one
    // reference atom.
    std::vector<bool> used(ref.size(), false);
    for (const auto& a : cel.atoms) {
        const auto f = to_frac(cel, a.r);
        int match = -1;
        for (size_t k = 0; k < ref.size(); ++k)
            if (!used[k] && same_frac(f, ref[k].f)) match = static_cast<int>(k);
        ASSERT_GE(match, 0) << "no reference atom at " << f[0] << " " << f[1] << " " << f[2];
        used[match] = true;
        std::vector<Row> rows;
        for (const auto& n : a.nb) {
            Row r{};
            // Vector from atom a to the image of neighbour j shifted by t, computed as r_j + t0·a0
            // + t1·a1 + t2·a2 − r_a, in Cartesian coordinates like the reference rows.
            for (int q = 0; q < 3; ++q)
                r[q] = cel.atoms[n.j].r[q] + n.t[0] * cel.a[0][q] + n.t[1] * cel.a[1][q] + n.t[2] * cel.a[2][q] -
                       a.r[q];
            r[3] = n.d;
            rows.push_back(r);
        }
        const auto got = sorted_rows(rows), want = sorted_rows(ref[match].rows);
        ASSERT_EQ(got.size(), want.size()) << name;
        for (size_t k = 0; k < got.size(); ++k)
            for (int q = 0; q < 4; ++q) EXPECT_NEAR(got[k][q], want[k][q], 2e-3) << name << " row " << k;
    }
}

// Lets googletest print a Structure parameter by its deck name in failure messages.
void PrintTo(const Structure& c, std::ostream* os) { *os << c.name; }

// The name lambda gives each instance its deck name, for example the suffix /cu.
INSTANTIATE_TEST_SUITE_P(Decks, TasbinStructures,
                         ::testing::Values(Structure{"cu", 1, 4}, Structure{"nacl", 2, 4}, Structure{"si", 1, 8},
                                           Structure{"zn", 1, 2}, Structure{"rutile", 2, 2}),
                         [](const auto& tp) { return std::string(tp.param.name); });

