// Prototypical phase-shift atoms, core-hole widths, the phase indices of
// the atom labels and the phase-shift cluster input.
#include <cmath>
#include <string>

#include "cluster/tasbin/deck_style.h"
#include "common/constants.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "cluster/tasbin/ga_table.h"
#include "cluster/tasbin/tasbin.h"

namespace korva::tasbin {

namespace {

struct Merged {
    int z;
    int count;
    float d;
};

// Sorts the kinds by z, keeping input order among equal z, then groups kinds of equal z whose d
// lies within the relative tolerance of the group's first kind. Each group sums the counts and
// averages d. The test is always against the first kind, not against the running mean. For
// example, with tol 0.05 and equal z, d values 2.0, 2.08 and 2.2 give 1-2.0/2.08 = 0.038 (merged)
// and 1-2.0/2.2 = 0.091 (a new group). The output is in ascending z.
std::vector<Merged> merge_kinds(const std::vector<FirstKind>& fk, float tol) {
    const int n = static_cast<int>(fk.size());
    // Stable order by Z: rank = kinds of smaller Z + earlier kinds of equal Z.
    std::vector<int> order(n);
    // Ties in z are broken by index, so every rank from 0 to n-1 is taken exactly once and order
    // is a permutation.
    for (int a = 0; a < n; ++a) {
        int rank = 0;
        for (int b = 0; b < n; ++b)
            if (fk[b].z < fk[a].z || (fk[b].z == fk[a].z && b < a)) ++rank;
        order[rank] = a;
    }
    std::vector<Merged> out;
    std::vector<bool> absorbed(n, false);
    // absorbed is indexed by sorted position, not by the index in fk.
    for (int p = 0; p < n; ++p) {
        if (absorbed[p]) continue;
        const FirstKind& k0 = fk[order[p]];
        float sum_d = k0.d;
        int members = 1;
        int count = k0.count;
        for (int q = p + 1; q < n; ++q) {
            const FirstKind& k = fk[order[q]];
            if (absorbed[q] || k.z != k0.z) continue;
            if (std::fabs(1.f - k0.d / k.d) <= tol) {
                absorbed[q] = true;
                sum_d += k.d;
                ++members;
                count += k.count;
            }
        }
        // The mean d of the group's members is stored, weighting each kind once whatever its
        // count.
        out.push_back(Merged{k0.z, count, sum_d / static_cast<float>(members)});
    }
    return out;
}

}  // namespace

// Gives each atom the index of its prototype in proto_of, lists the prototypes in protos and
// counts their members in degeneracy. Two atoms share a prototype when they have the same Z and
// their merged first shells (from s.shell, filled before this call) agree entry by entry in count
// and z, and in d within s.pha.tol. Under SYM, each atom that follows one of the same typed source
// simply inherits the prototype of the first atom of that run.
void phato(Tasbin& s) {
    const int n = s.atoms.n;
    Clup& c = s.clup;
    c.protos.clear();
    c.degeneracy.clear();
    // -1 marks an atom not yet assigned to any prototype.
    c.proto_of.assign(n, -1);
    if (n < 1) {
        c.nproto = 0;
        print_listed({"Number of prototypical phase shift atoms found =", 0});
        return;
    }
    const float tol = s.pha.tol;
    std::vector<std::vector<Merged>> mk(n);
    for (int i = 0; i < n; ++i) mk[i] = merge_kinds(s.shell[i], tol);
    const bool sym = c.option == "SYM";
    int run_start = 0;
    for (int j = 0; j < n; ++j) {
        // run_start follows the first atom of each run of equal typed values; symco writes the
        // copies of one source atom consecutively, so a run is one source atom's images.
        if (sym && j > 0 && s.symm.typed[j] != s.symm.typed[j - 1]) run_start = j;
        if (sym && j > 0 && s.symm.typed[j] == s.symm.typed[j - 1]) {
            c.proto_of[j] = c.proto_of[run_start];
            continue;
        }
        // An atom already claimed by an earlier prototype is skipped. Atom 0 is never claimed,
        // because the inner loop only reaches later atoms.
        if (j > 0 && c.proto_of[j] >= 0) continue;
        for (int k = j + 1; k < n; ++k) {
            if (c.proto_of[k] >= 0) continue;
            // Different Z or a different number of merged kinds rules out a match before the kinds
            // are compared.
            if (s.atoms.z[k] != s.atoms.z[j] || mk[k].size() != mk[j].size()) continue;
            bool same = true;
            for (size_t q = 0; q < mk[j].size() && same; ++q) {
                const Merged& a = mk[j][q];
                const Merged& b = mk[k][q];
                // The position-by-position comparison works because merge_kinds returns kinds
                // sorted by z. The negated test also rejects a NaN ratio.
                if (a.count != b.count || a.z != b.z || !(std::fabs(1.f - a.d / b.d) <= tol)) same = false;
            }
            if (same) c.proto_of[k] = j;
        }
        c.proto_of[j] = j;
        c.protos.push_back(j);
    }
    c.nproto = static_cast<int>(c.protos.size());
    print_listed({"Number of prototypical phase shift atoms found =", c.nproto});
    // The degeneracy of a prototype is the number of atoms whose proto_of points at it, the
    // prototype itself included.
    c.degeneracy.assign(c.nproto, 0);
    for (int p = 0; p < c.nproto; ++p)
        for (int i = 0; i < n; ++i)
            if (c.proto_of[i] == c.protos[p]) ++c.degeneracy[p];
}

// Looks up the tabulated core-hole width for element z and edge, stopping on an index outside the
// table. Mode 2 or 4 halves it, and mode 3 or 4 also divides it by 13.6. phase_cards uses mode 4
// and reports the result in Ry as HWHM. For example, a tabulated 1.0 becomes 0.5/13.6 = 0.0368 in
// mode 4. Mode 1 returns the table value unchanged.
float gamma_hole(int z, int edge, int mode) {
    if (z < 1 || z > NZ_ || edge < 1 || edge > 4)
        error_stop(listed({" *** ERROR: NO CORE-HOLE WIDTH FOR Z=", z, " EDGE", edge,
                           " (THE TABLE HOLDS Z 1 TO 110, EDGES 1 TO 4)"}));
    float w = kCoreHoleWidth[z - 1][edge - 1];
    if (mode == 2 || mode == 4) w = w / 2.f;
    if (mode > 2) w = w / 13.6f;
    return w;
}

// For each element whose atoms fall under two or more prototypes, renumbers the labels with a
// phase index: the first prototype met in atom order gets 1, the next 2, and so on. Elements with
// a single prototype keep the unindexed label from give_labels. For example, Fe atoms with
// proto_of 0, 0, 3 collect {0, 3}, so the first two become Fe1 and the third Fe2.
void number_labels(Tasbin& s) {
    const int n = s.atoms.n;
    for (int z = 1; z <= NZ_; ++z) {
        std::vector<int> collected;
        for (int i = 0; i < n; ++i) {
            if (s.atoms.z[i] != z) continue;
            const int p = s.clup.proto_of[i];
            bool have = false;
            for (int q : collected)
                if (q == p) have = true;
            if (!have) collected.push_back(p);
        }
        if (collected.size() < 2) continue;
        for (int i = 0; i < n; ++i) {
            if (s.atoms.z[i] != z) continue;
            for (size_t k = 0; k < collected.size(); ++k)
                if (collected[k] == s.clup.proto_of[i]) s.atoms.label[i] = make_label(z, static_cast<int>(k) + 1);
        }
    }
    // Every copy of an atom carries its label.
    if (s.crystal()) {
        // Slab atom m takes the label of unit-cell atom m % n, which holds because the slab is
        // laid out as whole blocks of n atoms in unit-cell order.
        for (int m = 0; m < s.slab.n; ++m) s.slab.label[m] = s.atoms.label[m % n];
    } else {
        for (int m = 0; m < s.slab.n; ++m) s.slab.label[m] = s.atoms.label[m];
    }
}

// Builds the phase-shift input file. First come the header lines: photoabsorber Z, the distinct
// elements among the prototypes, the energy mesh and the exchange parameters. It then reports the
// photoabsorbers, and writes for each prototype up to three clusters (excited, neutral,
// neighbour). phase[p] records the cluster number used for each column.
void clupha(Tasbin& s) {
    Clup& c = s.clup;
    const Phapar& ph = s.pha;
    // Every entry starts at 0, which stands for no cluster in that column in the printed matrix.
    c.phase.assign(std::max(c.nproto, 1), {0, 0, 0});
    // The phase clusters are collected in memory and copied into the input
    // file at the end: no scratch file in the working directory.
    std::vector<std::string> scratch;
    scratch.push_back(listed({ph.z}));
    std::vector<int> zl;
    for (int p : c.protos) {
        bool have = false;
        for (int q : zl)
            if (q == s.atoms.z[p]) have = true;
        if (!have) zl.push_back(s.atoms.z[p]);
    }
    scratch.push_back(listed({static_cast<int>(zl.size())}));
    {
        std::string line;
        for (int z : zl) line += listed({z}).substr(1);
        scratch.push_back(" " + line);
    }
    scratch.push_back(format("(F10.5,I5,3F10.5)", {ph.core, ph.mesh_type, ph.emax, ph.emin, ph.estep}));
    scratch.push_back(format("(I5,2F10.5)", {ph.exch, ph.vimag, ph.fermi}));

    // count numbers the photoabsorbing prototypes, and total sums their degeneracies, giving the
    // photoabsorbing atoms in the cell or molecule. Exceeding NPH_ only prints a warning, once,
    // and the loop carries on.
    int count = 0, total = 0;
    bool warned = false;
    for (int p = 0; p < c.nproto; ++p) {
        const int a = c.protos[p];
        if (s.atoms.z[a] != ph.z) continue;
        ++count;
        if (count == NPH_ + 1 && !warned) {
            warned = true;
            print_listed({" Number of photoabsorbers exceeds ", NPH_});
            print_listed({" >>  INCREASE PARAMETER NPH_ IN TASBIN  <<"});
        }
        total += c.degeneracy[p];
        print("(' Photoabsorber N. ',I2,'   is atom ',A5,' n. ',I3,       '  of the unit cell or molecule')",
              {count, s.atoms.label[a], a + 1});
        print("(' Degeneration of photoabsorber ',A5,'   is ',I3,         '  in the unit cell or molecule')",
              {s.atoms.label[a], c.degeneracy[p]});
    }
    print_listed({" Total number of photoabsorbers in the unit cell or molecule: ", total});
    if (count == 0) print_listed({" >>> ERROR <<< No photoabsorber with Z= ", ph.z});

    int counter = 0;
    // Appends one cluster and returns its number, which is the running counter. The header gives
    // nfirst+1 atoms, kind, edge, ropt and mesh_flag. Then comes the centre at the origin,
    // followed by its neighbours at positions relative to the centre, divided by
    // kBohrAngstromShortF.
    auto wriclu = [&](int kind, int nfirst, int centre) {
        ++counter;
        scratch.push_back(format("(' PHASE CLUSTER N.',I3,' OF ',A3)", {counter, s.cname}));
        scratch.push_back(format("(5I7)", {nfirst + 1, kind, ph.edge, ph.ropt, ph.mesh_flag}));
        const Slab& sl = s.slab;
        auto atom_line = [&](int m, bool centre_line) {
            float x = 0.f, y = 0.f, z = 0.f;
            if (!centre_line) {
                x = (sl.r[m][0] - sl.r[centre][0]) / korva::constants::kBohrAngstromShortF;
                y = (sl.r[m][1] - sl.r[centre][1]) / korva::constants::kBohrAngstromShortF;
                z = (sl.r[m][2] - sl.r[centre][2]) / korva::constants::kBohrAngstromShortF;
            }
            scratch.push_back(format("('''',A5,'''',I3,6F10.6)",
                                     {sl.label[m], sl.z[m], x, y, z, sl.radius[m], sl.charge[m], 0.72f}));
        };
        atom_line(centre, true);
        int first_ph = -1;
        // In a neighbour cluster (kind 2), the first neighbour with the photoabsorber's Z moves up
        // to follow the centre, and the rest keep their order. For example, neighbours O, O, Fe
        // (Fe absorbing) are written as centre, Fe, O, O.
        if (kind == 2)
            for (int e = 0; e < sl.nn[centre]; ++e)
                if (sl.z[sl.nb[centre][e]] == ph.z) { first_ph = e; break; }
        if (first_ph >= 0) atom_line(sl.nb[centre][first_ph], false);
        for (int e = 0; e < sl.nn[centre]; ++e)
            if (e != first_ph) atom_line(sl.nb[centre][e], false);
        return counter;
    };

    // separate holds when c.connected is 0 or the input is XYZ, and only then can the neutral
    // cluster be skipped.
    const bool separate = c.connected == 0 || c.option == "XYZ";
    const bool merge_neigh = is_yes(ph.neigh_answer, kPhaseAndPlotYes);
    for (int p = 0; p < c.nproto; ++p) {
        const int a = c.protos[p];
        const int centre = c.offset + a;
        // nf sums the first-shell counts, and b counts the first neighbours with the
        // photoabsorber's Z.
        int nf = 0, b = 0;
        bool has_ph = false;
        for (const auto& k : s.shell[a]) {
            nf += k.count;
            if (k.z == ph.z) {
                b += k.count;
                has_ph = true;
            }
        }
        if (s.atoms.z[a] == ph.z) c.phase[p][0] = wriclu(1, nf, centre);
        // The neutral cluster is skipped when every photoabsorber is a first neighbour of this
        // atom, or all but this atom when it is itself one. For example, with total 3 and an
        // absorbing atom having b = 2, 2+1 == 3 skips it and column 1 stays 0.
        const bool skip_neutral =
            separate && (b == total || (b + 1 == total && s.atoms.z[a] == ph.z));
        if (!skip_neutral) c.phase[p][1] = wriclu(0, nf, centre);
        if (has_ph) {
            // When the neutral cluster was written and the neighbour answer is yes, no extra
            // cluster is written. counter still holds the neutral cluster's number, so the
            // neighbour column reuses it.
            if (skip_neutral || !merge_neigh) wriclu(2, nf, centre);
            c.phase[p][2] = counter;
        }
    }
    print_listed({"Number of phase shift clusters found =", counter});
    print_listed({});
    print_listed({">>> Phase shift matrix  <<<"});
    print("(44X,'|  excited  |  neutral  |  neighbor |')");
    for (int p = 0; p < c.nproto; ++p)
        print("(' Prototypical atom n.',I3,' type ',A5,' phases: ','|',   I7,'    |',I7,'    |',I7,'    |')",
              {p + 1, s.atoms.label[c.protos[p]], c.phase[p][0], c.phase[p][1], c.phase[p][2]});

    // The cluster count goes above the collected lines because it is known only after every
    // cluster has been built; each collected line is written with trailing blanks trimmed.
    OutFile in = open_announced(out_name(s.cname, ".in"));
    in.line(format("(A3)", {s.cname}));
    in.line(listed({counter}));
    for (auto& l : scratch) in.line(rtrim(l));
    in.close();
}

}  // namespace korva::tasbin
