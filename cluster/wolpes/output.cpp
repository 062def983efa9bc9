// The peak list (.vmk), the peak report (.zpk), the disorder file (.dbw) and
// the path listing (.chi).
#include <algorithm>
#include <cmath>

#include "common/fmt.h"
#include "cluster/wolpes/wolpes.h"

namespace korva::wolpes {

using korva::format;
using korva::listed;
using korva::print_line;

namespace {

// Maps a 1-based sorted position to its peak: g3perm holds 0-based indices into g3, so position 1
// reads g3perm[0] and then that entry of g3.
const G3Peak& sorted3(const Wolpes& w, int pos1) {
    return w.g3[static_cast<size_t>(w.g3perm[static_cast<size_t>(pos1 - 1)])];
}

// Indexes lab by the atom number as it stands, so label(w, 1) is the central atom's label used
// throughout these tables.
const std::string& label(const Wolpes& w, int atom) { return w.c.lab[static_cast<size_t>(atom)]; }

std::string head(const Wolpes& w) {
    return format("(1X,78('-'),/,15X,'CLUSTER NAME:  ',A30,/,1X,78('-'))", {w.c.name30});
}

void put(korva::HeldOutput& f, const std::string& text) { f.line(text); }

// A table's title between two lines of stars as long as itself.
void banner(korva::HeldOutput& f, const std::string& title) {
    // The leading blank plus size()-1 stars makes the star line exactly as long as the title,
    // which itself starts with a blank.
    const std::string stars = " " + std::string(title.size() - 1, '*');
    put(f, listed({stars}));
    put(f, listed({title}));
    put(f, listed({stars}));
}

// The columns of an integer field of the report: `narrow` while every
// number of the table fits in it; past that, the digits of the largest
// number and a blank before them, so big tables keep their numbers apart.
int field_width(int narrow, long largest) {
    // Counts decimal digits of largest; for example narrow 2 and largest 99 keep 2 columns, while
    // largest 150 has 3 digits and yields 4 so a blank separates adjacent numbers.
    int digits = 1;
    for (long v = largest; v >= 10; v /= 10) ++digits;
    return digits <= narrow ? narrow : digits + 1;
}

// A heading with `n` more blanks before the first `before`, over columns
// widened by as much.
std::string widen_heading(std::string h, const char* before, int n) {
    // A zero or negative n leaves the heading unchanged; otherwise the blanks go before the first
    // match only.
    if (n > 0) h.insert(h.find(before), static_cast<size_t>(n), ' ');
    return h;
}

std::string padto(std::string s, size_t n) {
    // Pads with blanks up to n and never truncates a longer string.
    s.resize(std::max(n, s.size()), ' ');
    return s;
}

}  // namespace

// Writes the peak count, then one row per g2 peak pairing the central atom 1 with the peak's atom.
void vmk_g2(Wolpes& w) {
    put(w.vmk, listed({static_cast<int>(w.g2.size())}));
    for (const G2Peak& p : w.g2) {
        const int ph1 = phid(w, 1, 1);
        const int ph2 = phid(w, 1, p.atom);
        put(w.vmk, format("(1X,F10.5,2X,F6.2,2X,2I3,2X,2I4)", {p.mean, p.n, ph1, ph2, 1, p.atom}));
    }
}

// Writes the group count, then each group's members in member-list order; only the first member's
// row carries coordinates, the per-group value ws = g.w / g.same and the member count.
void vmk_g3(Wolpes& w) {
    put(w.vmk, listed({static_cast<int>(w.g3grp.size())}));
    for (const G3Group& g : w.g3grp) {
        bool later_position = false;
        for (size_t m = 0; m < g.members.size(); ++m) {
            const G3Peak& p = sorted3(w, g.members[m]);
            if (p.pos > 1) later_position = true;
            // The member's share of the group: for example same 2, n 3 and w 6 give weight 1.0.
            const double weight = static_cast<double>(g.same) * p.n / static_cast<double>(g.w);
            const int f1 = phid(w, 1, p.atom[0]), f2 = phid(w, 1, p.atom[1]), f3 = phid(w, 1, p.atom[2]);
            if (m == 0) {
                const float ws = g.w / static_cast<float>(g.same);
                put(w.vmk, format("(1X,3F10.5,2X,F6.2,2X,I1,1X,I1,1X,F3.1,3I3,1X,3I4)",
                                  {p.m1, p.m2, p.mth, ws, static_cast<int>(g.members.size()), p.pos, weight,
                                   f1, f2, f3, p.atom[0], p.atom[1], p.atom[2]}));
            } else {
                put(w.vmk, format("(1X,42X,I1,1X,F3.1,3I3,1X,3I4)",
                                  {p.pos, weight, f1, f2, f3, p.atom[0], p.atom[1], p.atom[2]}));
            }
        }
        // A group with the photoabsorber off the apex always gets its
        // two-body line (0 without a coinciding g2 peak), as the deck that
        // takes these rows asks for it.
        if (g.two_body != 0)
            put(w.vmk, format("(1X,20X,F10.3)", {w.g2[static_cast<size_t>(g.two_body - 1)].n}));
        else if (later_position)
            put(w.vmk, format("(1X,20X,F10.3)", {0.0}));
    }
}

// Walks g4 in table order and advances gi whenever the group changes, so each group's peaks must
// be contiguous and groups must appear in g4grp order, or rows pick up the wrong group.
void vmk_g4(Wolpes& w) {
    put(w.vmk, listed({static_cast<int>(w.g4grp.size())}));
    size_t gi = 0;
    for (size_t i = 0; i < w.g4.size(); ++i) {
        const G4Peak& p = w.g4[i];
        if (i > 0 && p.group != w.g4[i - 1].group) ++gi;
        const G4Group& g = w.g4grp[gi];
        // Only a group's first peak writes the group header with type, six coordinates, deg/same
        // and the member count; every peak then writes its own row.
        if (i == 0 || p.group != w.g4[i - 1].group) {
            const float q = g.deg / g.same;
            put(w.vmk, format("(1X,'''',A1,'''',2F10.5,F9.3,F10.5,2F9.3,1X,F7.2,I4)",
                              {std::string(1, p.type), p.xc[0], p.xc[1], p.xc[2], p.xc[3], p.xc[4], p.xc[5], q,
                               g.members}));
        }
        const double weight = static_cast<double>(g.same) * p.n / static_cast<double>(g.deg);
        int f[4];
        for (int k = 0; k < 4; ++k) f[k] = phid(w, 1, p.ma[static_cast<size_t>(k)]);
        put(w.vmk, format("(1X,2X,31X,I2,1X,F6.2,1X,4I3,1X,4I4)",
                          {p.ip, weight, f[0], f[1], f[2], f[3], p.ma[0], p.ma[1], p.ma[2], p.ma[3]}));
    }
}

// Writes the report's header and the g2, g3 and g4 tables into the .zpk output.
void zpk_tables(Wolpes& w) {
    korva::HeldOutput& z = w.zpk;
    put(z, head(w));
    put(z, listed({" "}));
    put(z, format("(1X,' Tolerance chosen: Epsilon= ',F12.7,' A')", {w.eps}));
    // The reproduced-up-to line appears only when rmax is below 100000.
    if (w.rmax < 100000.0f) put(z, listed({" The structure is reproduced up to", w.rmax, " A ***"}));
    put(z, listed({" "}));
    banner(z, " *** PEAKS OF THE TWO-BODY DISTRIBUTION IN CLUSTER ***");
    put(z, listed({" "}));
    put(z, format("(1X,' CENTRAL ATOM ',I5,' TYPE ',A5)", {1, label(w, 1)}));
    put(z, listed({" "}));
    put(z, listed({"   PEAK    DISTANCE     # ATOMS       TYPES "}));
    // Peaks beyond rmax are skipped but keep their index i+1, so printed peak numbers can have
    // gaps.
    for (size_t i = 0; i < w.g2.size(); ++i) {
        const G2Peak& p = w.g2[i];
        if (p.mean > static_cast<double>(w.rmax)) continue;
        put(z, format("(1X,I5,3X,F10.5,3X,F10.5,3X,2A5)",
                      {static_cast<int>(i + 1), p.mean, p.n, label(w, 1), p.label}));
    }
    put(z, listed({" "}));
    put(z, listed({" "}));
    banner(z, " *** PEAKS OF THE THREE-BODY DISTRIBUTION IN CLUSTER ***");
    put(z, listed({" "}));
    put(z, listed({" "}));
    const int n3 = static_cast<int>(w.g3.size());
    // From 100 g3 peaks on, the wider heading and a three-column peak number are used.
    const bool small3 = n3 < 100;
    // Peak and atom numbers of a big cluster take wider fields.
    int atom3 = 0;
    for (const G3Peak& p : w.g3) atom3 = std::max({atom3, p.atom[0], p.atom[1], p.atom[2]});
    // For example 1500 peaks give 4 digits and so a 5-column peak field, and atom numbers up to
    // 12000 give a 6-column atom field.
    const int wp3 = field_width(small3 ? 2 : 3, n3), wa3 = field_width(3, atom3);
    std::string h3 = small3 ? format("(1X,' PEAK   ',3X,' COORDINATES ',5X,'CONF.#',2X,'PhP',3X,' ATOM TYPES ','   ATOM # ','    FREQ.  ')")
                            : format("(1X,'   PEAK   ',3X,' COORDINATES ',4X,'CONF.#',2X,'PhP',3X,' ATOM TYPES ','   ATOM # ','    FREQ.  ')");
    // Two peak-number columns precede COORDINATES and three atom-number columns precede FREQ., so
    // each gap grows by that many times the extra width; wa3 5 adds 6 blanks.
    h3 = widen_heading(widen_heading(h3, " COORDINATES", 2 * (wp3 - (small3 ? 2 : 3))), "    FREQ.", 3 * (wa3 - 3));
    put(z, h3);
    // The layout is built at run time because its field widths depend on the table's size.
    const std::string lay3 = "(1X,I" + std::to_string(wp3) + ",'/',I" + std::to_string(wp3) + ",1X,2F7.4,F7.2," +
                             (small3 ? "F8.2" : "F7.2") + ",I4,1X,3A5,1X,3I" + std::to_string(wa3) + ",1X,F8.4)";
    for (int s = 1; s <= n3; ++s) {
        const G3Peak& p = sorted3(w, s);
        put(z, format(korva::runtime_layout(lay3), {s, p.group, p.m1, p.m2, p.mth, p.n, p.pos, label(w, p.atom[0]),
                                                    label(w, p.atom[1]), label(w, p.atom[2]), p.atom[0], p.atom[1],
                                                    p.atom[2], p.hp}));
        // The coincidence note follows the last row of a run of same-group peaks, which assumes
        // the sort keeps each group's peaks adjacent.
        const bool run_ends = s == n3 || sorted3(w, s + 1).group != p.group;
        // p.group is 1-based into g3grp, and a two_body of 0 means no coinciding g2 peak.
        const int tb = w.g3grp[static_cast<size_t>(p.group - 1)].two_body;
        if (run_ends && tb != 0)
            put(z, format("(1X,'       --->   long bond coincides with peak ',I3,' of the g2')", {tb}));
    }
    put(z, listed({" "}));
    put(z, listed({" "}));
    banner(z, " *** PEAK OF THE FOUR-BODY DISTRIBUTION IN CLUSTER ***");
    put(z, listed({" "}));
    // The test uses rmax, but the printed distance is g4cut.
    if (w.rmax < 100000.0f) put(z, listed({"     The structure is reproduced up to", w.g4cut, " A  "}));
    put(z, listed({" "}));
    put(z, listed({" "}));
    const int n4 = static_cast<int>(w.g4.size());
    const bool small4 = n4 < 100;
    int atom4 = 0;
    for (const G4Peak& p : w.g4) atom4 = std::max({atom4, p.ma[0], p.ma[1], p.ma[2], p.ma[3]});
    const int wp4 = field_width(small4 ? 2 : 3, n4), wa4 = field_width(3, atom4);
    std::string h4 = small4 ? format("(1X,' PEAK  ','Ty',25X,'COORDINATES',23X,'CONF.#',2X,'PhP',4X,'ATOM TYPES',5X,'  ATOM # ',5X,'FREQ.')")
                            : format("(1X,'  PEAK   ','Ty',25X,'COORDINATES',23X,'CONF.#',2X,'PhP',4X,'ATOM TYPES',5X,'  ATOM # ',5X,'FREQ.')");
    h4 = widen_heading(widen_heading(h4, "Ty", 2 * (wp4 - (small4 ? 2 : 3))), "FREQ.", 4 * (wa4 - 3));
    put(z, h4);
    const std::string lay4 = "(1X,I" + std::to_string(wp4) + ",'/',I" + std::to_string(wp4) +
                             ",1X,'''',A1,'''',2F10.5,F9.3,F10.5,2F9.3,1X,F7.2,1X,I3,1X,4A4,1X,4I" +
                             std::to_string(wa4) + ",2X,F7.4)";
    for (int i = 1; i <= n4; ++i) {
        const G4Peak& p = w.g4[static_cast<size_t>(i - 1)];
        std::string l4[4];
        // Takes four characters starting at the second of each label, to fit the A4 fields.
        for (int k = 0; k < 4; ++k) l4[k] = label(w, p.ma[static_cast<size_t>(k)]).substr(1, 4);
        put(z, format(korva::runtime_layout(lay4),
                      {i, p.group, std::string(1, p.type), p.xc[0], p.xc[1], p.xc[2], p.xc[3], p.xc[4], p.xc[5],
                       p.n, p.ip, l4[0], l4[1], l4[2], l4[3], p.ma[0], p.ma[1], p.ma[2], p.ma[3], p.hp}));
    }
}

// Writes the .dbw file only when some g2 peak's variance exceeds kTol, announcing its name before
// the first line.
void dbw_file(Wolpes& w) {
    bool disordered = false;
    for (const G2Peak& p : w.g2)
        if (p.var > static_cast<double>(kTol)) disordered = true;
    if (!disordered) return;
    const std::string name = w.clu + ".dbw";
    print_line(format("(1X,' *** DISORDERED SYSTEM: WRITING FILE ',A)", {name}));
    announce_out(w.dbw, name);
    korva::HeldOutput& f = w.dbw;
    put(f, head(w));
    put(f, listed({" "}));
    put(f, listed({" STRUCTURAL DISORDER PARAMETERS ", "FOR g2 AND g3 PEAKS "}));
    put(f, format("(1X,' Tolerance chosen: Epsilon= ',F12.7,' A')", {w.eps}));
    put(f, listed({" "}));
    put(f, listed({" "}));
    // g2 rows skip peaks beyond rmax like the report; g3 rows follow storage order, not sorted
    // order, and are not cut off.
    for (const G2Peak& p : w.g2) {
        if (p.mean > static_cast<double>(w.rmax)) continue;
        put(f, format("(1X,6G13.5)", {p.var}));
        put(f, listed({"      "}));
    }
    for (const G3Peak& p : w.g3) {
        const auto& v = p.cov;
        // cov holds the six upper-triangle values of a symmetric 3x3 matrix, printed here as its
        // three full rows.
        put(f, format("(1X,6G13.5)", {v[0], v[1], v[2]}));
        put(f, format("(1X,6G13.5)", {v[1], v[3], v[4]}));
        put(f, format("(1X,6G13.5)", {v[2], v[4], v[5]}));
        put(f, listed({"         "}));
    }
}

namespace {

// Path counts: X2, X4 from g2 peaks, X3, X4 from g3 peaks and X4 from g4 peaks.
struct Counters { int x2 = 0, x4g2 = 0, x3 = 0, x4g3 = 0, x4g4 = 0; };

constexpr const char* kX2 = "(1X,I5,1X,' X2   ',I4,' -',I4,' -',I4,13X,A5,' -',A5,' -',A5,15X,F10.5,F8.2,I7)";
constexpr const char* kX3 = "(1X,I5,1X,' X3   ',I4,3(' -',I4),7X,A5,' -',A5,' -',A5,' -',A5,8X,F10.5,F8.2,2I7)";
constexpr const char* kX4 = "(1X,I5,1X,' X4   ',I4,' -',I4,' -',I4,' -',I4,' -',I4,1X,A5,' -',A5,' -',A5,' -',A5,' -',A5,1X,F10.5,F8.2,2I7)";
const char* kHead = korva::checked_layout("(1X,' PATH TYPE           ATOMS                ','          TYPES                     LPATH/2     DEG.   G2 PEAK')");
// kHead34 and kSep are unterminated fragments; callers append the family digit and closing text to
// make a full layout.
const char* kHead34 = "(1X,' PATH TYPE           ATOMS                ','          TYPES                     LPATH/2     DEG.  G";
const char* kSep = "(1X,'    ------------ G";

// The head of one family's path table: title, paths and cutoff, the
// central atom and the column heads.
void path_table_head(korva::HeldOutput& f, const char* title, size_t width, const char* paths, float cutoff,
                     const char* tail, const std::string& L1, const std::string& columns) {
    // The title is padded to width and then 67 - width blanks follow, so the stars sit at the same
    // offset for widths 40 and 41.
    put(f, listed({padto(title, width), std::string(67 - width, ' ') + "***"}));
    put(f, listed({paths, ", cutoff=", cutoff, tail}));
    put(f, listed({" "}));
    put(f, format("(1X,' CENTRAL ATOM ',I5,' TYPE ',A5)", {1, L1}));
    put(f, listed({" "}));
    put(f, format(korva::runtime_layout(columns)));
}

// The closing lines of the g2 (X2 and X4) or g3 (X3 and X4) path table, on
// the screen and in the file.
void path_table_foot(korva::HeldOutput& f, char family, int nx, int nx4) {
    // The family character is spliced into both the separator and the count line, giving for
    // example "G2" and "X2 PATHS FOUND".
    const std::string lines[3] = {
        format(korva::runtime_layout(std::string(kSep) + family + " -------------')")),
        format(korva::runtime_layout(std::string("(1X,'    --> ',I5,'  X") + family + " PATHS FOUND <<<')"), {nx}),
        format("(1X,'    --> ',I5,'  X4 PATHS FOUND <<<')", {nx4}),
    };
    for (const auto& l : lines) print_line(l);
    put(f, listed({" "}));
    for (const auto& l : lines) put(f, l);
    put(f, listed({" "}));
    put(f, listed({" "}));
}

}  // namespace

namespace {

// The path listing being written: the run, its file, the central atom's
// label and the paths counted so far.
struct ChiFile {
    // One counter set is shared by the g2, g3 and g4 tables so chi_totals can sum them at the end.
    Wolpes& w;
    korva::HeldOutput& f;
    std::string L1;
    Counters n;
};

// The X2 and X4 paths of every g2 peak.
void chi_g2_paths(ChiFile& c) {
    Wolpes& w = c.w;
    korva::HeldOutput& f = c.f;
    const std::string& L1 = c.L1;
    Counters& n = c.n;
    path_table_head(f, " *** G2 PEAKS:", 40, " *** X2 E X4 ASSOCIATED SCATTERING PATHS", w.rmax, " A  ***", L1, kHead);
    for (size_t i = 0; i < w.g2.size(); ++i) {
        const G2Peak& p = w.g2[i];
        const int pn = static_cast<int>(i + 1);
        // X2 rows (out and back) need mean < rmax, and X4 rows (that trip twice) need 2·mean <
        // rmax; both use the peak number pn, not the counter, as their first column.
        if (p.mean < static_cast<double>(w.rmax)) {
            put(f, format(kX2, {pn, 1, p.atom, 1, L1, p.label, L1, p.mean, p.n, pn}));
            ++n.x2;
        }
        if (2 * p.mean < static_cast<double>(w.rmax)) {
            put(f, format(kX4, {pn, 1, p.atom, 1, p.atom, 1, L1, p.label, L1, p.label, L1, 2 * p.mean, p.n, pn}));
            ++n.x4g2;
        }
        // Called for every g2 peak, whether or not either row was written.
        phid(w, 1, p.atom);
    }
    path_table_foot(f, '2', n.x2, n.x4g2);
}

// The X3 and X4 paths of the g3 peak at sorted position s of group g.
void chi_g3_peak(ChiFile& c, const G3Peak& p, int s, int g) {
    Wolpes& w = c.w;
    korva::HeldOutput& f = c.f;
    const std::string& L1 = c.L1;
    Counters& n = c.n;
    const float eps = w.eps;
    const float R = w.rmax;
    const float M1 = static_cast<float>(p.side[0]), M2 = static_cast<float>(p.side[1]),
                M3 = static_cast<float>(p.side[2]);
    int B, C;
    float u, v, x;
    // pos picks the two other atoms B and C and reorders the sides; for example pos 2 with sides
    // (2, 3, 4) gives u 2, v 4, x 3.
    if (p.pos == 1) { B = p.atom[1]; C = p.atom[2]; u = M1; v = M2; x = M3; }
    else if (p.pos == 2) { B = p.atom[0]; C = p.atom[2]; u = M1; v = M3; x = M2; }
    else { B = p.atom[0]; C = p.atom[1]; u = M2; v = M3; x = M1; }
    const std::string& LB = label(w, B);
    const std::string& LC = label(w, C);
    const double N = p.n;
    // Half the triangle's perimeter; sides 2, 3 and 4 give h 4.5, and the X3 row carries
    // degeneracy 2N.
    const float h = (u + v + x) / 2;
    if (h <= R) {
        ++n.x3;
        put(f, format(kX3, {n.x3, 1, B, C, 1, L1, LB, LC, L1, h, 2 * N, s, g}));
        phid(w, 1, B);
        phid(w, 1, C);
    }
    // The X4 path 1-B-1-C-1 has half length u + v.
    if (u + v <= R) {
        ++n.x4g3;
        put(f, format(kX4, {n.x4g3, 1, B, 1, C, 1, L1, LB, L1, LC, L1, u + v, 2 * N, s, g}));
    }
    // When u and v agree within eps and B and C share a label, the paths 1-B-C-B-1 and 1-C-B-C-1
    // are merged into one row of degeneracy 2N; otherwise each that fits gets its own row of N.
    if (std::fabs(u - v) < eps && LB == LC) {
        if (u + x <= R) {
            ++n.x4g3;
            put(f, format(kX4, {n.x4g3, 1, B, C, B, 1, L1, LB, LC, LB, L1, u + x, 2 * N, s, g}));
        }
    } else {
        if (u + x <= R) {
            ++n.x4g3;
            put(f, format(kX4, {n.x4g3, 1, B, C, B, 1, L1, LB, LC, LB, L1, u + x, N, s, g}));
        }
        if (v + x <= R) {
            ++n.x4g3;
            put(f, format(kX4, {n.x4g3, 1, C, B, C, 1, L1, LC, LB, LC, L1, v + x, N, s, g}));
        }
    }
}

void chi_g3_paths(ChiFile& c) {
    Wolpes& w = c.w;
    path_table_head(c.f, " *** G3 PEAKS:", 40, " *** X3 E X4 ASSOCIATED SCATTERING PATHS", w.rmax, " A  ***", c.L1,
                    std::string(kHead34) + "3 PEAK','  EQ.')");
    // Each group's member list holds its sorted positions in order.
    for (int g = 1; g <= static_cast<int>(w.g3grp.size()); ++g) {
        for (int s : w.g3grp[static_cast<size_t>(g - 1)].members) {
            const G3Peak& p = sorted3(w, s);
            // Peaks with position 0 yield no paths.
            if (p.pos == 0) continue;
            chi_g3_peak(c, p, s, g);
        }
    }
    path_table_foot(c.f, '3', c.n.x3, c.n.x4g3);
}

// The X4 paths of the g4 peak at table position i of group g: the three
// ways round the four atoms, those the peak's symmetry makes equal merged.
void chi_g4_peak(ChiFile& c, const G4Peak& p, int i, int g) {
    Wolpes& w = c.w;
    const std::string& L1 = c.L1;
    const float eps = w.eps, R = w.rmax;
    const int A2 = p.atoms0[1], A3 = p.atoms0[2], A4 = p.atoms0[3];
    const float d12 = static_cast<float>(p.sext0[0]), d13 = static_cast<float>(p.sext0[1]),
                d23 = static_cast<float>(p.sext0[2]), d14 = static_cast<float>(p.sext0[3]),
                d24 = static_cast<float>(p.sext0[4]), d34 = static_cast<float>(p.sext0[5]);
    const std::string& L2 = label(w, A2);
    const std::string& L3 = label(w, A3);
    const std::string& L4 = label(w, A4);
    const double N = p.n;
    // s23 holds when the peak looks the same with atoms 2 and 3 swapped: d12≈d13, d24≈d34 and
    // equal labels; s24 and s34 do the same for the other pairs.
    const bool s23 = std::fabs(d12 - d13) < eps && std::fabs(d24 - d34) < eps && L2 == L3;
    const bool s24 = std::fabs(d12 - d14) < eps && std::fabs(d23 - d34) < eps && L2 == L4;
    const bool s34 = std::fabs(d13 - d14) < eps && std::fabs(d23 - d24) < eps && L3 == L4;
    // ha, hb and hc are half lengths of the loops 1-2-3-4-1, 1-3-4-2-1 and 1-4-2-3-1, matching the
    // atom orders the rows print.
    const float ha = (d12 + d23 + d34 + d14) / 2;
    const float hb = (d13 + d34 + d24 + d12) / 2;
    const float hc = (d14 + d24 + d23 + d13) / 2;
    auto row = [&](char which, double deg) {
        const float h = which == 'a' ? ha : which == 'b' ? hb : hc;
        // Loops at or past rmax are dropped, and the counter grows only for written rows.
        if (!(h < R)) return;
        const int k = ++c.n.x4g4;
        if (which == 'a')
            put(c.f, format(kX4, {k, 1, A2, A3, A4, 1, L1, L2, L3, L4, L1, h, deg, i, g}));
        else if (which == 'b')
            put(c.f, format(kX4, {k, 1, A3, A4, A2, 1, L1, L3, L4, L2, L1, h, deg, i, g}));
        else
            put(c.f, format(kX4, {k, 1, A4, A2, A3, 1, L1, L4, L2, L3, L1, h, deg, i, g}));
    };
    // Every written case splits a total degeneracy of 6N: one row of 6N, rows of 4N and 2N, or
    // three rows of 2N; exactly two symmetries yield only the error message and no rows.
    const int held = int(s23) + int(s24) + int(s34);
    if (held == 3) {
        // phid is called for the three atoms only in the fully symmetric case, and only when loop
        // a fits.
        if (ha < R) {
            phid(w, 1, A2);
            phid(w, 1, A3);
            phid(w, 1, A4);
        }
        row('a', 6 * N);
    } else if (held == 2) {
        print_line(listed({" ERROR IN SIMMETRY J-K-L"}));
    } else if (s23) {
        row('a', 4 * N);
        row('b', 2 * N);
    } else if (s24) {
        row('a', 2 * N);
        row('b', 4 * N);
    } else if (s34) {
        row('b', 4 * N);
        row('c', 2 * N);
    } else {
        row('a', 2 * N);
        row('b', 2 * N);
        row('c', 2 * N);
    }
}

void chi_g4_paths(ChiFile& c) {
    Wolpes& w = c.w;
    path_table_head(c.f, " ***  G4 PEAKS:", 41, " ***  X4 ASSOCIATED SCATTERING PATHS", w.g4cut, " A      ***", c.L1,
                    std::string(kHead34) + "4 PEAK','  EQ.')");
    // The table positions of each group, in table order.
    std::vector<std::vector<int>> members(w.g4grp.size() + 1);
    for (size_t i = 0; i < w.g4.size(); ++i) {
        const int g = w.g4[i].group;
        if (g >= 1 && g <= static_cast<int>(w.g4grp.size())) members[static_cast<size_t>(g)].push_back(static_cast<int>(i + 1));
    }
    for (int g = 1; g <= static_cast<int>(w.g4grp.size()); ++g)
        for (int i : members[static_cast<size_t>(g)]) chi_g4_peak(c, w.g4[static_cast<size_t>(i - 1)], i, g);
    // Unlike the g2 and g3 footers, this one has a single X4 count and a closing dashed line.
    const std::string t = format(
        "(1X,'    ------------ G4 -------------',/,1X,'    --> ',I5,'  X4 PATHS FOUND <<<',/,1X,'    -----------------------------')",
        {c.n.x4g4});
    print_line(t);
    put(c.f, listed({" "}));
    put(c.f, t);
}

// The X4 total adds all three X4 counters; for example 3, 5 and 2 give 10.
void chi_totals(ChiFile& c) {
    const Counters& n = c.n;
    const std::string tot[7] = {
        listed({" "}),
        listed({"    *******     TOTALS     ******"}),
        format("(1X,'    --> ',I5,'  X2 PATHS FOUND <<<')", {n.x2}),
        format("(1X,'    --> ',I5,'  X3 PATHS FOUND <<<')", {n.x3}),
        format("(1X,'    --> ',I5,'  X4 PATHS FOUND <<<')", {n.x4g2 + n.x4g3 + n.x4g4}),
        format("(1X,'    Total of ',I5,'  Xn  PATHS <<<')", {n.x2 + n.x3 + n.x4g2 + n.x4g3 + n.x4g4}),
        listed({"    *****************************"}),
    };
    for (const auto& s : tot) print_line(s);
    for (const auto& s : tot) put(c.f, s);
}

}  // namespace

void chi_file(Wolpes& w) {
    // Starts the listing with the chi output, atom 1's label and zeroed counters; the g2, g3 and
    // g4 tables follow in that order before the totals.
    ChiFile c{w, w.chi, label(w, 1), {}};
    print_line(listed({"  "}));
    print_line(listed({"  "}));
    print_line(listed({" ***********  MS PATHS  ************ "}));
    print_line(listed({"  "}));
    put(c.f, head(w));
    put(c.f, listed({" "}));
    chi_g2_paths(c);
    chi_g3_paths(c);
    chi_g4_paths(c);
    chi_totals(c);
}

// Counts every stored peak, including g2 peaks beyond rmax that the table left out.
void zpk_totals(Wolpes& w) {
    korva::HeldOutput& z = w.zpk;
    put(z, listed({" "}));
    put(z, listed({"    **********     TOTALS     *********"}));
    put(z, format("(1X,'    ***',I10,'    g2 PEAKS FOUND ***')", {static_cast<int>(w.g2.size())}));
    put(z, format("(1X,'    ***',I10,'    g3 PEAKS FOUND ***')", {static_cast<int>(w.g3.size())}));
    put(z, format("(1X,'    ***',I10,'    g4 PEAKS FOUND ***')", {static_cast<int>(w.g4.size())}));
    put(z, listed({"    ***********************************"}));
}

}  // namespace korva::wolpes
