// Output names, the open routine, the cell listing file and the files of
// one photoabsorber pass: absorber coordinate file, cluster file and bond
// list file.
#include <cmath>
#include <string>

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

OutFile open_announced(const std::string& name) {
    print_listed({" >>> Opening output file ", padded(name, 24)});
    std::string file = name.substr(0, 24);
    while (!file.empty() && file.back() == ' ') file.pop_back();
    return open_rule_msgs(file, "  ... creating new file ...", "  ... warning! overwriting previous version ...");
}

std::string structure_base(const std::string& name20) {
    const size_t b = name20.find(' ', 1);
    return name20.substr(0, b == std::string::npos ? 20 : b);
}

void write_cel(Tasbin& s) {
    OutFile f = open_announced(out_name(structure_base(s.structure), ".cel"));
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
    // The file stays open to the end of the run; nothing more is written.
    f.close();
}

void photoabsorber_pass(Tasbin& s, int j) {
    const int atom = s.absorbers[j];
    print("(1X,' COMPUTING CLUSTER FOR PHOTOABS. N. (',I2,') --> ',I5)", {j + 1, atom + 1});
    const Slab& sl = s.slab;
    const int root = s.clup.offset + atom;
    std::fill(s.cmark.begin(), s.cmark.end(), ' ');
    float cutoff;
    float written_cutoff = -1.f;
    if (s.crystal()) {
        cutoff = s.size;
        // A reduced block is complete only to the nearest face around the
        // photoabsorber: the cutoff written for the peak search stops there.
        if (s.reduced) written_cutoff = std::min(cutoff, face_distance(s, atom) + 0.001f);
    } else {
        float dmax = 0.f;
        for (int m = 0; m < sl.n; ++m) {
            const float dx = sl.r[m][0] - sl.r[root][0], dy = sl.r[m][1] - sl.r[root][1],
                        dz = sl.r[m][2] - sl.r[root][2];
            dmax = std::max(dmax, std::sqrt(dx * dx + dy * dy + dz * dz));
        }
        cutoff = 1.001f * dmax;
    }
    if (written_cutoff < 0.f) written_cutoff = cutoff;
    treegen(s, root, cutoff, 2);
    std::vector<int> visit = s.tree.visit;
    if (!is_yes(s.single, kRunAnswerYes)) {
        bool first = true;
        for (int m = 0; m < sl.n; ++m) {
            const float dx = sl.r[m][0] - sl.r[root][0], dy = sl.r[m][1] - sl.r[root][1],
                        dz = sl.r[m][2] - sl.r[root][2];
            const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (d > cutoff || s.cmark[m] == 'Y') continue;
            if (first) {
                print_listed({" *** WARNING *** THE FOLLOWING ATOMS, WITHIN CUTOFF BUT NOT CONNECTED, HAVE BEEN "
                              "INSERTED IN CLUSTER"});
                first = false;
            }
            print_listed({" >>> ATOM N. ", m + 1, "          DIST.=", d});
            s.cmark[m] = 'Y';
            visit.push_back(m);
        }
    }
    int count = 0;
    for (int m = 0; m < sl.n; ++m)
        if (s.cmark[m] == 'Y') ++count;
    print_listed({" TOTAL NUMBER OF ATOMS IN THIS CLUSTER", count});
    std::vector<int> number(sl.n, 0);
    for (size_t p = 0; p < visit.size(); ++p) number[visit[p]] = static_cast<int>(p) + 1;

    // Absorber coordinate file, cluster file, bond list file.
    float sx = 0.f, sy = 0.f, sz = 0.f;
    int nw = 0;
    for (int m : visit)
        if (s.cmark[m] == 'Y') {
            sx += sl.r[m][0];
            sy += sl.r[m][1];
            sz += sl.r[m][2];
            ++nw;
        }
    const float fn = static_cast<float>(std::max(nw, 1));
    const V3 centre{sx / fn, sy / fn, sz / fn};
    float rmax = 0.f;
    for (int m : visit)
        if (s.cmark[m] == 'Y') {
            const float dx = sl.r[m][0] - centre[0], dy = sl.r[m][1] - centre[1], dz = sl.r[m][2] - centre[2];
            rmax = std::max(rmax, std::sqrt(dx * dx + dy * dy + dz * dz));
        }
    rmax *= 1.001f;
    // Every number of the cluster file must fit its field and be read back.
    for (int m : visit)
        if (s.cmark[m] == 'Y')
            for (float v : sl.r[m])
                if (!fits_cluster_file(v))
                    field_refused("ATOM " + std::to_string(m + 1) + " OF THE REPLICATED CLUSTER: COORDINATE", v);
    if (!fits_cluster_file(rmax)) field_refused("THE CUTOFF RECORD: CUTOFF", rmax);
    if (!fits_cluster_file(written_cutoff)) field_refused("THE CUTOFF RECORD: CUTOFF", written_cutoff);
    OutFile xan = open_announced(out_name(s.cname, "xyz.xan"));
    xan.line(listed({count}));
    OutFile ato = open_announced(out_name(s.cname, ".ato"));
    OutFile leg = open_announced(out_name(s.cname, ".leg"));
    const Layout head = s.crystal() ? Layout("(1X,'CRYSTAL    ',A20)") : Layout("(1X,'MOLECULE   ',A20)");
    ato.line(format(head, {s.structure}));
    ato.line(format("(1X,'CENTRO DEL CLUSTER  ',3F10.5)", {centre[0], centre[1], centre[2]}));
    ato.line(format("(1X,'DISTANZA DI CUTOFF  ',2F10.5)", {rmax, written_cutoff}));
    ato.line(format("(1X,I5,2X,'SIMBOLI')", {static_cast<int>(s.symbols.size())}));
    auto phase_of_label = [&](size_t k) -> std::array<int, 3> {
        if (k < s.clup.phase.size() && static_cast<int>(k) < s.clup.nproto) return s.clup.phase[k];
        return {0, 0, 0};
    };
    for (size_t k = 0; k < s.symbols.size(); ++k) {
        const auto ph = phase_of_label(k);
        ato.line(format("(1X,A5,2X,I2,' VICINI',3X,'Z=',I3,'    FASI: ',3I5)",
                        {s.symbols[k].label, s.symbols[k].nn, s.symbols[k].z, ph[0], ph[1], ph[2]}));
    }
    ato.line("");
    for (size_t p = 0; p < visit.size(); ++p) {
        const int m = visit[p];
        if (s.cmark[m] != 'Y') continue;
        std::vector<int> kept;
        bool bonded_to_root = false;
        for (int e = 0; e < sl.nn[m]; ++e) {
            const int q = sl.nb[m][e];
            if (s.cmark[q] != 'Y') continue;
            kept.push_back(number[q]);
            if (number[q] == 1) bonded_to_root = true;
        }
        std::string line = format("(1X,I5,2X,A5,3F10.5,1X,A1,1X,A1,1X,I3)",
                                  {number[m], sl.label[m], sl.r[m][0], sl.r[m][1], sl.r[m][2],
                                   std::string_view(&s.tmark[m], 1), " ", static_cast<int>(kept.size())});
        for (int q : kept) line += fmt_i(q, 5);
        ato.line(line);
        int label_k = -1;
        for (size_t k = 0; k < s.symbols.size(); ++k)
            if (s.symbols[k].label == sl.label[m]) label_k = static_cast<int>(k);
        const auto ph = label_k >= 0 ? phase_of_label(static_cast<size_t>(label_k)) : std::array<int, 3>{0, 0, 0};
        const int col = p == 0 ? 0 : (bonded_to_root ? 2 : 1);
        xan.line(format("(1X,3(F12.6,2X),2X,I3)", {sl.r[m][0] - sl.r[root][0], sl.r[m][1] - sl.r[root][1],
                                                   sl.r[m][2] - sl.r[root][2], ph[col]}));
    }
    leg.line(format(head, {s.structure}));
    leg.line("");
    int running = 0;
    auto bond_line = [&](int a, int b, bool ring) {
        const float dx = sl.r[b][0] - sl.r[a][0], dy = sl.r[b][1] - sl.r[a][1], dz = sl.r[b][2] - sl.r[a][2];
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        ++running;
        const Layout layout = ring ? Layout("(1X,I5,3X,I4,'-',I4,2X,F10.5,2X,3F10.5,2X,'C')")
                                   : Layout("(1X,I5,3X,I4,'-',I4,2X,F10.5,2X,3F10.5)");
        leg.line(format(layout, {running, number[a], number[b], d, dx / d, dy / d, dz / d}));
    };
    for (const auto& b : s.tree.bonds)
        if (s.cmark[b[0]] == 'Y' && s.cmark[b[1]] == 'Y') bond_line(b[0], b[1], false);
    for (const auto& b : s.tree.rings)
        if (s.cmark[b[0]] == 'Y' && s.cmark[b[1]] == 'Y') bond_line(b[0], b[1], true);
    xan.close();
    ato.close();
    leg.close();
    outgraph(s);
}

}  // namespace korva::tasbin
