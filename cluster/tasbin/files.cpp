// Output names, the open routine, the cell listing file and the files of
// one photoabsorber pass: absorber coordinate file, cluster file and bond
// list file.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "cluster/tasbin/deck_style.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "cluster/tasbin/tasbin.h"

namespace korva::tasbin {

void check_name_text(const std::string& text, const std::string& what) {
    for (unsigned char ch : text)
        if (ch == '/' || ch < 0x20 || ch == 0x7f)
            error_stop(" *** ERROR: THE " + what +
                       " NAMES OUTPUT FILES AND MAY NOT CONTAIN '/' OR CONTROL CHARACTERS");
}

std::string out_name(const std::string& stem, const std::string& ext) {
    check_name_text(stem, "NAME");
    return stem + ext;
}

std::string announced_file(const std::string& name) {
    std::string file = name.substr(0, 24);
    while (!file.empty() && file.back() == ' ') file.pop_back();
    return file;
}

OutFile open_announced(const std::string& name) {
    print_listed({" >>> Opening output file ", padded(name, 24)});
    return open_rule_msgs(announced_file(name), kCreatingNewFile, kOverwritingPrevious);
}

void refuse_outputs_as_inputs(const Tasbin& s) {
    if (s.crystal()) check_output(announced_file(out_name(structure_base(s.structure), ".cel")));
    for (const char* ext : {".in", "xyz.xan", ".ato", ".leg", ".reg", ".top"})
        check_output(announced_file(out_name(s.cname, ext)));
}

std::string structure_base(const std::string& name20) {
    const size_t b = name20.find(' ', 1);
    return name20.substr(0, b == std::string::npos ? 20 : b);
}

// The cell listing is announced, and said to be new or to replace an older
// one, where the run reaches it; its text is held and written once the deck
// has been read to its end and every output name checked, so that a deck
// that stops on a later card leaves no file.
void write_cel(Tasbin& s) {
    const std::string name = out_name(structure_base(s.structure), ".cel");
    print_listed({" >>> Opening output file ", padded(name, 24)});
    HeldOutput& f = s.cel;
    f.announce(announced_file(name));
    f.line(format("(1X,'CRYSTAL    ',A20)", {s.structure}));
    f.line(listed({"DIMENSIONI ", 3}));
    f.line(listed({"*** CELLA PRIMITIVA ***"}));
    for (const auto& v : s.cell.a) f.line(format("(1X,3F10.5)", {v[0], v[1], v[2]}));
    f.line(listed({"N. ATOMI NELLA CELLA PRIMITIVA", s.atoms.n}));
    f.line(listed({"***** TABELLA ATOMI E VICINI *****"}));
    for (int i = 0; i < s.atoms.n; ++i) {
        const V3& r = s.cell.pos[i];
        f.line(format("(1X,'ATOMO ',I3,A5,'  POSIZIONE ',3F10.5,2X,I2,' VICINI')",
                      {i + 1, s.atoms.label[i], r[0], r[1], r[2], s.atoms.nn[i]}));
        const int m = std::min<int>(s.atoms.nn[i], static_cast<int>(s.cell.nb[i].size()));
        for (int e = 0; e < m; ++e) {
            const auto& en = s.cell.nb[i][e];
            f.line(format("(1X,'    ATOMO',1X,I3,A5,'  CELLA',3I4,3X,               '   DISTANZA',F10.4)",
                          {en.j + 1, s.atoms.label[en.j], en.t[0], en.t[1], en.t[2], en.d}));
        }
    }
    f.line(format("(1X,I5,2X,'SIMBOLI')", {static_cast<int>(s.symbols.size())}));
    for (const auto& l : s.symbols) f.line(format("(1X,(A5,2X,I2,' VICINI'))", {l.label, l.nn}));
}

namespace {

float distance(const V3& a, const V3& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// One photoabsorber's cluster, from its cutoff to the numbering of the
// atoms in the files.
struct AbsorberPass {
    Tasbin& s;
    const Slab& sl;
    int atom = 0;
    int root = 0;
    float cutoff = 0.f;
    float written_cutoff = -1.f;  // the cutoff the peak search reads
    std::vector<int> visit{};     // cluster atoms in file order
    int count = 0;
    std::vector<int> number{};  // file number of each slab atom, 0 if absent
    V3 centre{};
    float rmax = 0.f;

    bool in_cluster(int m) const { return s.cmark[m] == 'Y'; }
    std::array<int, 3> phase_of_label(size_t k) const {
        if (k < s.clup.phase.size() && static_cast<int>(k) < s.clup.nproto) return s.clup.phase[k];
        return {0, 0, 0};
    }
};

void choose_cutoffs(AbsorberPass& p) {
    Tasbin& s = p.s;
    if (s.crystal()) {
        p.cutoff = s.size;
        // A reduced block is complete only to the nearest face around the
        // photoabsorber: the cutoff written for the peak search stops there.
        if (s.reduced) p.written_cutoff = std::min(p.cutoff, face_distance(s, p.atom) + 0.001f);
    } else {
        float dmax = 0.f;
        for (int m = 0; m < p.sl.n; ++m) dmax = std::max(dmax, distance(p.sl.r[m], p.sl.r[p.root]));
        p.cutoff = 1.001f * dmax;
    }
    if (p.written_cutoff < 0.f) p.written_cutoff = p.cutoff;
}

void insert_unconnected_atoms(AbsorberPass& p) {
    bool first = true;
    for (int m = 0; m < p.sl.n; ++m) {
        const float d = distance(p.sl.r[m], p.sl.r[p.root]);
        if (d > p.cutoff || p.in_cluster(m)) continue;
        if (first) {
            print_listed({" *** WARNING *** THE FOLLOWING ATOMS, WITHIN CUTOFF BUT NOT CONNECTED, HAVE BEEN "
                          "INSERTED IN CLUSTER"});
            first = false;
        }
        print_listed({" >>> ATOM N. ", m + 1, "          DIST.=", d});
        p.s.cmark[m] = 'Y';
        p.visit.push_back(m);
    }
}

void count_and_number_atoms(AbsorberPass& p) {
    for (int m = 0; m < p.sl.n; ++m)
        if (p.in_cluster(m)) ++p.count;
    print_listed({" TOTAL NUMBER OF ATOMS IN THIS CLUSTER", p.count});
    p.number.assign(p.sl.n, 0);
    for (size_t k = 0; k < p.visit.size(); ++k) p.number[p.visit[k]] = static_cast<int>(k) + 1;
}

void find_centre_and_radius(AbsorberPass& p) {
    const Slab& sl = p.sl;
    float sx = 0.f, sy = 0.f, sz = 0.f;
    int nw = 0;
    for (int m : p.visit)
        if (p.in_cluster(m)) {
            sx += sl.r[m][0];
            sy += sl.r[m][1];
            sz += sl.r[m][2];
            ++nw;
        }
    const float fn = static_cast<float>(std::max(nw, 1));
    p.centre = V3{sx / fn, sy / fn, sz / fn};
    for (int m : p.visit)
        if (p.in_cluster(m)) p.rmax = std::max(p.rmax, distance(sl.r[m], p.centre));
    p.rmax *= 1.001f;
}

// Every number of the cluster file must fit its field and be read back.
void check_cluster_fields(const AbsorberPass& p) {
    for (int m : p.visit)
        if (p.in_cluster(m))
            for (float v : p.sl.r[m])
                if (!fits_cluster_file(v))
                    field_refused("ATOM " + std::to_string(m + 1) + " OF THE REPLICATED CLUSTER: COORDINATE", v);
    if (!fits_cluster_file(p.rmax)) field_refused("THE CUTOFF RECORD: CUTOFF", p.rmax);
    if (!fits_cluster_file(p.written_cutoff)) field_refused("THE CUTOFF RECORD: CUTOFF", p.written_cutoff);
}

void write_cluster_head(const AbsorberPass& p, OutFile& ato, const Layout& head) {
    const Tasbin& s = p.s;
    ato.line(format(head, {s.structure}));
    ato.line(format("(1X,'CENTRO DEL CLUSTER  ',3F10.5)", {p.centre[0], p.centre[1], p.centre[2]}));
    ato.line(format("(1X,'DISTANZA DI CUTOFF  ',2F10.5)", {p.rmax, p.written_cutoff}));
    ato.line(format("(1X,I5,2X,'SIMBOLI')", {static_cast<int>(s.symbols.size())}));
    for (size_t k = 0; k < s.symbols.size(); ++k) {
        const auto ph = p.phase_of_label(k);
        ato.line(format("(1X,A5,2X,I2,' VICINI',3X,'Z=',I3,'    FASI: ',3I5)",
                        {s.symbols[k].label, s.symbols[k].nn, s.symbols[k].z, ph[0], ph[1], ph[2]}));
    }
    ato.line("");
}

// Atom m at place k of the cluster: its line with its bonds in the cluster
// file, and its coordinates from the root with the phase its bonds call for
// in the absorber coordinate file.
void write_cluster_atom(const AbsorberPass& p, OutFile& ato, OutFile& xan, size_t k) {
    const Tasbin& s = p.s;
    const Slab& sl = p.sl;
    const int m = p.visit[k];
    std::vector<int> kept;
    bool bonded_to_root = false;
    for (int e = 0; e < sl.nn[m]; ++e) {
        const int q = sl.nb[m][e];
        if (!p.in_cluster(q)) continue;
        kept.push_back(p.number[q]);
        if (p.number[q] == 1) bonded_to_root = true;
    }
    std::string line = format("(1X,I5,2X,A5,3F10.5,1X,A1,1X,A1,1X,I3)",
                              {p.number[m], sl.label[m], sl.r[m][0], sl.r[m][1], sl.r[m][2],
                               std::string_view(&s.tmark[m], 1), " ", static_cast<int>(kept.size())});
    for (int q : kept) line += fmt_i(q, 5);
    ato.line(line);
    int label_k = -1;
    for (size_t l = 0; l < s.symbols.size(); ++l)
        if (s.symbols[l].label == sl.label[m]) label_k = static_cast<int>(l);
    const auto ph = label_k >= 0 ? p.phase_of_label(static_cast<size_t>(label_k)) : std::array<int, 3>{0, 0, 0};
    const int col = k == 0 ? 0 : (bonded_to_root ? 2 : 1);
    const V3& r0 = sl.r[p.root];
    xan.line(format("(1X,3(F12.6,2X),2X,I3)", {sl.r[m][0] - r0[0], sl.r[m][1] - r0[1], sl.r[m][2] - r0[2], ph[col]}));
}

// Tree bonds, then ring closures, between atoms of the cluster.
void write_bond_list(const AbsorberPass& p, OutFile& leg, const Layout& head) {
    const Slab& sl = p.sl;
    leg.line(format(head, {p.s.structure}));
    leg.line("");
    int running = 0;
    auto bond_line = [&](int a, int b, bool ring) {
        const float dx = sl.r[b][0] - sl.r[a][0], dy = sl.r[b][1] - sl.r[a][1], dz = sl.r[b][2] - sl.r[a][2];
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        ++running;
        const Layout layout = ring ? Layout("(1X,I5,3X,I4,'-',I4,2X,F10.5,2X,3F10.5,2X,'C')")
                                   : Layout("(1X,I5,3X,I4,'-',I4,2X,F10.5,2X,3F10.5)");
        leg.line(format(layout, {running, p.number[a], p.number[b], d, dx / d, dy / d, dz / d}));
    };
    for (const auto& b : p.s.tree.bonds)
        if (p.in_cluster(b[0]) && p.in_cluster(b[1])) bond_line(b[0], b[1], false);
    for (const auto& b : p.s.tree.rings)
        if (p.in_cluster(b[0]) && p.in_cluster(b[1])) bond_line(b[0], b[1], true);
}

}  // namespace

void photoabsorber_pass(Tasbin& s, int j) {
    AbsorberPass p{s, s.slab};
    p.atom = s.absorbers[j];
    print("(1X,' COMPUTING CLUSTER FOR PHOTOABS. N. (',I2,') --> ',I5)", {j + 1, p.atom + 1});
    p.root = s.clup.offset + p.atom;
    std::fill(s.cmark.begin(), s.cmark.end(), ' ');
    choose_cutoffs(p);
    treegen(s, p.root, p.cutoff, 2);
    p.visit = s.tree.visit;
    if (!is_yes(s.single, kRunAnswerYes)) insert_unconnected_atoms(p);
    count_and_number_atoms(p);

    // Absorber coordinate file, cluster file, bond list file.
    find_centre_and_radius(p);
    check_cluster_fields(p);
    OutFile xan = open_announced(out_name(s.cname, "xyz.xan"));
    xan.line(listed({p.count}));
    OutFile ato = open_announced(out_name(s.cname, ".ato"));
    OutFile leg = open_announced(out_name(s.cname, ".leg"));
    const Layout head = s.crystal() ? Layout("(1X,'CRYSTAL    ',A20)") : Layout("(1X,'MOLECULE   ',A20)");
    write_cluster_head(p, ato, head);
    for (size_t k = 0; k < p.visit.size(); ++k)
        if (p.in_cluster(p.visit[k])) write_cluster_atom(p, ato, xan, k);
    write_bond_list(p, leg, head);
    xan.close();
    ato.close();
    leg.close();
    outgraph(s);
}

}  // namespace korva::tasbin
