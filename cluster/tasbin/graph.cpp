// Cluster pictures: the cluster file and the bond list file of the pass are
// read back and drawn in perspective as a ReGIS command file (.reg) and a
// TopDrawer command file (.top), one view or a stereo pair.
#include <algorithm>
#include <cmath>
#include <string>

#include "common/checked.h"
#include "common/constants.h"
#include "cluster/tasbin/deck_style.h"
#include "common/fixedcol.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/infile.h"
#include "cluster/tasbin/tasbin.h"

namespace korva::tasbin {

namespace {

// Covalent radii (Angstrom) by Z, 1..110.
const float kRcov[110] = {
    0.32f, 0.93f, 1.23f, 0.9f,  0.82f, 0.77f, 0.75f, 0.73f, 0.72f, 0.71f,  //
    1.54f, 1.36f, 1.18f, 1.11f, 1.06f, 1.02f, 0.99f, 0.98f, 2.03f, 1.74f,  //
    1.44f, 1.32f, 1.22f, 1.18f, 1.17f, 1.17f, 1.16f, 1.15f, 1.17f, 1.25f,  //
    1.26f, 1.22f, 1.2f,  1.16f, 1.14f, 1.12f, 2.16f, 1.91f, 1.62f, 1.45f,  //
    1.34f, 1.3f,  1.27f, 1.25f, 1.25f, 1.28f, 1.34f, 1.48f, 1.44f, 1.41f,  //
    1.4f,  1.36f, 1.33f, 1.31f, 2.35f, 1.98f, 1.69f, 1.65f, 1.65f, 1.64f,  //
    1.63f, 1.62f, 1.85f, 1.61f, 1.59f, 1.59f, 1.58f, 1.57f, 1.56f, 1.74f,  //
    1.56f, 1.44f, 1.34f, 1.3f,  1.28f, 1.26f, 1.27f, 1.3f,  1.34f, 1.49f,  //
    1.48f, 1.47f, 1.46f, 1.46f, 1.45f, 1.42f, 2.6f,  2.0f,  1.8f,  1.65f,  //
    1.65f, 1.65f, 1.65f, 1.65f, 1.65f, 1.65f, 1.65f, 1.65f, 1.65f, 1.65f,  //
    1.65f, 1.65f, 1.65f, 1.65f, 1.65f, 1.65f, 1.65f, 1.65f, 1.65f, 1.65f};

float rcov(int z) { return (z >= 1 && z <= 110) ? kRcov[z - 1] : 0.f; }

const char kLetters[] = "ABCDEFGHILMNOPQRSTUVWXYZ";
const char* const kColours[6] = {"red", "blue", "green", "magenta", "cyan", "white"};

void macrobase(OutFile& reg, int kind, int r) {
    if (kind < 1 || kind > 24) return;
    const std::string head = std::string("@:") + kLetters[kind - 1] + " ";
    switch ((kind - 1) % 6) {
        case 0: reg.line(listed({head + "W(I1)W(S1)C[+", r, "]W(I3)W(S0)C[+", r, "]", " @;"})); break;
        case 1: reg.line(listed({head + "W(I3)W(S0)C[+", r, "]", " @;"})); break;
        case 2: reg.line(listed({head + "W(I2)W(S1)C[+", r, "]W(I1)W(S0)C[+", r, "]", " @;"})); break;
        case 3: reg.line(listed({head + "W(I1)W(S0)C[+", r, "]", " @;"})); break;
        case 4: reg.line(listed({head + "W(I2)W(S0)C[+", r, "]", " @;"})); break;
        default: reg.line(listed({head + "W(I3)W(S1)C[+", r, "]", " @;"})); break;
    }
}

void macrowrite(OutFile& reg, int kind, int x, int y) {
    if (kind < 1 || kind > 24) return;
    reg.line(format("(1X,'P[',I3,',',I3,']@',A1)", {x, y, std::string(1, kLetters[kind - 1])}));
}

void topwrite(OutFile& top, float x, float y, int kind, float size) {
    float f = 1.f;
    if (kind >= 1 && kind <= 24) {
        top.line(listed({std::string(" set color ") + kColours[(kind - 1) % 6]}));
        f = kind <= 6 ? 1.f : kind <= 12 ? 0.9f : kind <= 18 ? 0.8f : 0.7f;
    }
    top.line(format("(1X,' circle ',F10.5,F10.5,' data size=',F10.5,' data fill')", {x, y, size * f}));
    top.line(listed({" plot"}));
    top.line(listed({" set color white"}));
    top.line(format("(1X,' circle ',F10.5,F10.5,' data size=',F10.5,' data ')", {x, y, size * f}));
    top.line(listed({" plot"}));
}

// The cluster name inside a quoted picture text: a quote is doubled, so the
// text stays one string whatever the name holds.
std::string quoted_name(const std::string& name) {
    std::string q;
    for (char ch : name) {
        q += ch;
        if (ch == '\'') q += ch;
    }
    return q;
}

int pixel(float v) { return static_cast<int>(to_int_clamped(v, -99999, 99999)); }

// Fixed-column fields of the pass's own files, read without implied
// decimals (those files always write the point); a blank inside a field
// makes the record unreadable, and a blank field is 0.
bool field_real(const std::string& rec, size_t a, size_t w, float& v) {
    return read_f_field(fixed_field(rec, a, w), FieldBlanks::Trimmed, 0, v) && std::isfinite(v);
}

bool field_int(const std::string& rec, size_t a, size_t w, long& v) {
    return read_i_field(fixed_field(rec, a, w), FieldBlanks::Trimmed, v);
}

struct PicLabel {
    std::string label;
    int z = 0;
    int kind = 0;
    int radius = 0;
    float size = 0.f;
};

struct PicAtom {
    int number = 0;
    std::string label;
    float x = 0, y = 0, z = 0;
};

struct PicBond {
    int a = 0, b = 0;
    bool ring = false;
};

[[noreturn]] void bad_file(const InFile& f, const std::string& what) {
    error_stop(" *** ERROR: " + what + " IN FILE " + f.name() + " LINE " + std::to_string(f.line_no()));
}

// What a pass reads from the cluster file: the centre and cutoff, the label
// records and the atom records.
struct PicCluster {
    V3 c{};
    float R = 0.f;
    std::vector<PicLabel> labels;
    std::vector<PicAtom> atoms;
};

PicCluster read_cluster(InFile& ato) {
    PicCluster cl;
    std::string rec;
    long nl = 0;
    if (!ato.getline(rec)) bad_file(ato, "MISSING NAME RECORD");
    if (!ato.getline(rec) || !field_real(rec, 22, 10, cl.c[0]) || !field_real(rec, 32, 10, cl.c[1]) ||
        !field_real(rec, 42, 10, cl.c[2]))
        bad_file(ato, "UNREADABLE CENTRE RECORD");
    if (!ato.getline(rec) || !field_real(rec, 22, 10, cl.R)) bad_file(ato, "UNREADABLE CUTOFF RECORD");
    if (!ato.getline(rec) || !field_int(rec, 2, 5, nl)) bad_file(ato, "UNREADABLE LABEL COUNT");
    if (nl < 0 || nl > NTY_) bad_file(ato, "LABEL COUNT OUTSIDE 0 TO 60 (NTY_)");
    cl.labels.resize(static_cast<size_t>(nl));
    for (auto& l : cl.labels) {
        long z = 0;
        if (!ato.getline(rec) || !field_int(rec, 23, 3, z)) bad_file(ato, "UNREADABLE LABEL RECORD");
        l.label = padded(rec.size() > 1 ? rec.substr(1, 5) : "", 5);
        l.z = static_cast<int>(z);
    }
    if (!ato.getline(rec)) bad_file(ato, "MISSING SEPARATOR RECORD");
    // Atom records up to the first record that is not one.
    while (ato.getline(rec)) {
        long number = 0;
        PicAtom a;
        if (!field_int(rec, 2, 5, number) || !field_real(rec, 14, 10, a.x) || !field_real(rec, 24, 10, a.y) ||
            !field_real(rec, 34, 10, a.z))
            break;
        if (number < 1 || number > NAT_ + 1) bad_file(ato, "ATOM NUMBER OUTSIDE 1 TO 4401");
        a.number = static_cast<int>(number);
        a.label = padded(rec.size() > 8 ? rec.substr(8, 5) : "", 5);
        cl.atoms.push_back(a);
        if (static_cast<int>(cl.atoms.size()) > NAT_) bad_file(ato, "MORE THAN 4400 ATOMS (NAT_)");
    }
    if (ato.too_long()) bad_file(ato, "LINE TOO LONG");
    return cl;
}

// Counts the bond records of the bond list file and keeps the first NBD_
// of them, the most the pictures hold.
long read_bonds(InFile& leg, std::vector<PicBond>& keep) {
    std::string rec;
    long n = 0;
    if (leg.getline(rec) && leg.getline(rec)) {
        while (leg.getline(rec)) {
            long run = 0, a = 0, b = 0;
            if (!field_int(rec, 2, 5, run) || !field_int(rec, 10, 4, a) || !field_int(rec, 15, 4, b)) break;
            if (static_cast<int>(keep.size()) < NBD_) {
                const bool ring = rec.size() >= 65 && rec[64] == 'C';
                keep.push_back(PicBond{static_cast<int>(a), static_cast<int>(b), ring});
            }
            ++n;
        }
    }
    if (leg.too_long()) bad_file(leg, "LINE TOO LONG");
    return n;
}

// What the pictures of a pass draw from its files: the cluster, and the
// bond records with their count.
struct PassFiles {
    PicCluster cl;
    std::vector<PicBond> bonds;
    long nbonds = 0;
};

// Reads both files of the pass once, with all their checks, before any
// picture is opened: a file that cannot be drawn stops the run before a
// picture is half written, and every view of the pass draws from what is
// read here.  A file of the pass whose writing failed is cut: the run stops
// instead of drawing a smaller cluster from it.
PassFiles scan_inputs(const Tasbin& s, bool bonds) {
    PassFiles f;
    refuse_failed_output(out_name(s.cname, ".ato"));
    refuse_failed_output(out_name(s.cname, ".leg"));
    {
        InFile ato = open_input_or_stop(out_name(s.cname, ".ato"));
        f.cl = read_cluster(ato);
    }
    InFile leg = open_input_or_stop(out_name(s.cname, ".leg"));
    if (bonds) f.nbonds = read_bonds(leg, f.bonds);
    return f;
}

// The perspective view of one pass: the rotation by the azimuth and the
// elevation, the window around the centre and the eye at 4 R before it.
struct View {
    float M[3][3];
    float xc, yc, zc, R;
    float left, right, bottom, topl, width, height, e;

    View(float thg, float fig, const V3& c, float cutoff) {
        const float rad = korva::constants::kPiF / 180.f;
        const float t = thg * rad, f = fig * rad;
        const float m[3][3] = {{std::cos(t), -std::sin(t), 0.f},
                               {std::sin(t) * std::cos(f), std::cos(t) * std::cos(f), -std::sin(f)},
                               {std::sin(t) * std::sin(f), std::cos(t) * std::sin(f), std::cos(f)}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) M[i][j] = m[i][j];
        // A cluster of one atom has R = 0: it is drawn in a window of 1 A.
        R = cutoff > 0.f ? cutoff : 1.f;
        xc = rot(c[0], c[1], c[2], 0);
        yc = rot(c[0], c[1], c[2], 1);
        zc = rot(c[0], c[1], c[2], 2);
        left = xc - R;
        right = xc + R;
        bottom = zc - R;
        topl = zc + R;
        width = 2 * R;
        height = 2 * R;
        e = -4 * R;
    }
    float rot(float x, float y, float z, int row) const { return M[row][0] * x + M[row][1] * y + M[row][2] * z; }
    void project(float x, float y, float z, float& xs, float& zs) const {
        const float X = rot(x, y, z, 0), Y = rot(x, y, z, 1), Z = rot(x, y, z, 2);
        const float d = Y - (yc - R);
        float den = d - e;
        if (den == 0.f) den = 1e-6f;  // a point on the eye plane
        xs = (xc * d - X * e) / den;
        zs = (zc * d - Z * e) / den;
    }
};

// One pass's picture, in the order it is built: the cluster read, its view,
// the atoms sorted by depth and projected, the label sizes and kinds, and
// the bonds; then each picture kind is drawn from it.
struct Picture {
    const PlotCard& pc;
    std::string name;  // the cluster name as a quoted picture text holds it
    bool stereo;
    int pass;
    float thg;
    bool numbers, legend, bonds_drawn;
    PicCluster cl;
    View view;
    // The frame of the screen picture: height, bottom line, left edge and
    // the atom radius scale.
    float H = 0, G = 0, w = 0, A0 = 0;
    std::vector<int> order{};     // farthest first
    std::vector<float> pxs{}, pzs{};  // projected positions
    std::vector<int> where{};     // atom number -> index
    std::vector<int> label_of{};  // atom index -> label index, -1 for none
    std::vector<PicBond> bonds{};
    float o = 0.f;  // the TopDrawer atom size scale
    int nl = 0, N = 0;

    float xoff() const { return (stereo && pass == 2) ? H : 0.f; }
    int px(int i) const { return pixel(w + H * (pxs[i] - view.left) / view.width + xoff()); }
    int pz(int i) const { return pixel(G - H * (pzs[i] - view.bottom) / view.height); }
};

void frame_layout(Picture& p) {
    if (!p.stereo) {
        p.H = 460;
        p.G = 470;
        p.w = 100;
        p.A0 = 115;
    } else {
        p.H = 380;
        p.G = 475;
        p.w = 20;
        p.A0 = p.pass == 1 ? 95 : p.H / 4;
    }
}

// The distinct Z of the labels in order of first appearance.
std::vector<int> z_groups(const std::vector<PicLabel>& labels) {
    std::vector<int> zgroups;
    for (const auto& l : labels)
        if (std::find(zgroups.begin(), zgroups.end(), l.z) == zgroups.end()) zgroups.push_back(l.z);
    return zgroups;
}

// Atoms sorted farthest first (equal depths in file order) and projected.
void sort_and_project(Picture& p) {
    const auto& atoms = p.cl.atoms;
    const int N = p.N;
    std::vector<float> depth(N);
    for (int i = 0; i < N; ++i) depth[i] = p.view.rot(atoms[i].x, atoms[i].y, atoms[i].z, 1);
    p.order.resize(N);
    for (int i = 0; i < N; ++i) p.order[i] = i;
    std::stable_sort(p.order.begin(), p.order.end(), [&](int a, int b) { return depth[a] > depth[b]; });
    p.where.assign(NAT_ + 2, -1);
    p.pxs.resize(N);
    p.pzs.resize(N);
    p.label_of.assign(N, -1);
    for (int i = 0; i < N; ++i) {
        p.where[atoms[i].number] = i;
        p.view.project(atoms[i].x, atoms[i].y, atoms[i].z, p.pxs[i], p.pzs[i]);
        for (int k = 0; k < p.nl; ++k)
            if (p.cl.labels[k].label == atoms[i].label) p.label_of[i] = k;
    }
}

// Each label's ReGIS radius and TopDrawer size, by covalent radius.
void size_labels(Picture& p) {
    float rmax = 0.f;
    for (const auto& l : p.cl.labels) rmax = std::max(rmax, rcov(l.z));
    const int n_eff = std::max(p.N, 1);
    const int A = static_cast<int>(p.A0 / std::sqrt(static_cast<float>(n_eff)));
    p.o = 0.9f * std::sqrt(p.view.width * p.view.height / static_cast<float>(n_eff));
    for (auto& l : p.cl.labels) {
        const float q = rmax > 0.f ? rcov(l.z) / rmax : 0.f;
        l.radius = pixel(q * static_cast<float>(A));
        l.size = q * p.o;
        if (l.radius < 1) {
            print_listed({" > WARNING! REGIS PLOT CONTAINS TOO MANY ATOMS (", p.N, ")"});
            l.radius = 1;
        }
    }
}

// Picture kinds (colour and fill) of the labels: one a label up to six
// labels, else one a Z with up to four shades, else one a label again.
void assign_kinds(std::vector<PicLabel>& labels, const std::vector<int>& zgroups) {
    const int nl = static_cast<int>(labels.size());
    if (nl <= 6) {
        for (int k = 0; k < nl; ++k) labels[k].kind = k + 1;
    } else if (zgroups.size() <= 6) {
        for (size_t b = 0; b < zgroups.size(); ++b) {
            int m = 0;
            for (auto& l : labels) {
                if (l.z != zgroups[b]) continue;
                l.kind = static_cast<int>(b) + 1 + 6 * std::min(m, 3);
                l.radius += 2 + std::min(m, 3);
                ++m;
            }
        }
    } else {
        print_listed({" > REGIS PLOT CONTAINS TOO MANY DIFFERENT ATOMS"});
        print_listed({" > SOME DIFFERENT ATOMS COULD BE PLOTTED IN THE SAME WAY"});
        for (int k = 0; k < nl; ++k) labels[k].kind = k + 1;
    }
}

// Builds everything both picture kinds draw from the pass's files.
Picture build_picture(const Tasbin& s, const PassFiles& files, int pass, float thg, bool numbers, bool legend,
                      bool bonds_drawn) {
    const PlotCard& pc = s.plot;
    const bool stereo = is_yes(pc.fls, kPhaseAndPlotYes);
    PicCluster cl = files.cl;
    const std::vector<int> zgroups = z_groups(cl.labels);
    print_listed({" > Number of different Z (a.n.) =", static_cast<int>(zgroups.size())});
    const View view(thg, pc.fig, cl.c, cl.R);
    print_listed({"> Screen position: ", view.xc, -4 * view.R, view.zc});
    Picture p{pc, quoted_name(s.cname), stereo, pass, thg, numbers, legend, bonds_drawn, std::move(cl), view};
    frame_layout(p);
    p.nl = static_cast<int>(p.cl.labels.size());
    p.N = static_cast<int>(p.cl.atoms.size());
    sort_and_project(p);
    if (p.N > 100) print_listed({" > WARNING! TopDrawer PLOT CONTAINS TOO MANY ATOMS (", p.N, ")"});
    size_labels(p);
    assign_kinds(p.cl.labels, zgroups);
    if (bonds_drawn) p.bonds = files.bonds;
    return p;
}

// The bonds both picture kinds draw: those whose two atoms are in the
// picture, as pairs of atom indices.
template <class Draw>
void each_bond(const Picture& p, Draw draw) {
    for (const auto& bd : p.bonds) {
        if (bd.a < 1 || bd.a > NAT_ + 1 || bd.b < 1 || bd.b > NAT_ + 1) continue;
        const int i = p.where[bd.a], j = p.where[bd.b];
        if (i < 0 || j < 0) continue;
        draw(bd, i, j);
    }
}

void regis_frame(OutFile& reg, const Picture& p) {
    if (!p.stereo) {
        reg.line(listed({"W(V)W(I3)W(S0)W(P1)"}));
        reg.line(listed({"P[100,10]V[560,10][560,470][100,470][100,10]W(P1)"}));
        reg.line(" P[495,80]W(I2)T(S0)'" + p.name + ".reg'");
    } else if (p.pass == 1) {
        reg.line(listed({"W(V)W(I2)W(S0)W(P6)"}));
        reg.line(listed({"P[20,95]V[780,95][780,475][20,475][20,95]"}));
        reg.line(listed({"P[400,95]V[400,475]W(P1)"}));
        reg.line(" P[715,80]W(I2)T(S0)'" + p.name + ".reg'");
    }
}

void regis_legend(OutFile& reg, const Picture& p) {
    const auto& labels = p.cl.labels;
    int sacc = 0;
    for (int k = 0; k < p.nl; ++k) {
        const auto& l = labels[k];
        sacc += k == 0 ? l.radius + 10 : labels[k - 1].radius + l.radius + 10;
        if (!p.stereo) {
            const int xr = pixel(l.radius > 20 ? 30 + 1.05f * p.H + p.w : 1.05f * p.H + p.w);
            const int yr = pixel(p.G - 0.95f * p.H + static_cast<float>(sacc));
            macrowrite(reg, l.kind, xr, yr);
            reg.line(format(l.radius > 30 ? Layout("(1X,'P[+30,-5]W(I2)T(S0)''',A5,'''')")
                                          : Layout("(1X,'P[,-5]W(I2)T(S0)''',A5,'''')"),
                            {l.label}));
        } else {
            const int xr = pixel(p.w + static_cast<float>(sacc));
            const int yr = std::max(l.radius, 40) + 15;
            macrowrite(reg, l.kind, xr, yr);
            reg.line(format("(1X,'P[-',I4,',6]W(I2)T(S0)''',A5,'''')", {35, l.label}));
        }
    }
}

// The ReGIS picture of one pass: frame, atom macros, legend, atoms
// farthest first with their numbers, bonds.
void draw_regis(OutFile& reg, const Picture& p) {
    regis_frame(reg, p);
    if (p.pass == 1)
        for (const auto& l : p.cl.labels) macrobase(reg, l.kind, l.radius);
    if (p.legend && p.pass == 1) regis_legend(reg, p);
    for (const int i : p.order) {
        const int lk = p.label_of[i];
        const int kind = lk >= 0 ? p.cl.labels[lk].kind : 0;
        macrowrite(reg, kind, p.px(i), p.pz(i));
        if (p.numbers) {
            const int n = p.cl.atoms[i].number;
            const int r5 = (lk >= 0 ? p.cl.labels[lk].radius : 1) + 5;
            if (n <= 9)
                reg.line(format("(1X,'P[+',I3,',-5]W(I2)T(S0)''',I1,'''')", {r5, n}));
            else if (n <= 99)
                reg.line(format("(1X,'P[+',I3,',-5]W(I2)T(S0)''',I2,'''')", {r5, n}));
            else if (n <= 999)
                reg.line(format("(1X,'P[+',I3,',-5]W(I2)T(S0)''',I3,'''')", {r5, n}));
        }
    }
    reg.line(listed({" W(S0) W(I2) W(P1)"}));
    if (p.bonds_drawn)
        each_bond(p, [&](const PicBond&, int i, int j) {
            reg.line(format("(1X,'P[',I3,',',I3,']W(P1)V[',I3,',',I3,']')", {p.px(i), p.pz(i), p.px(j), p.pz(j)}));
        });
}

// The TopDrawer window and titles of a single view and of a stereo pair's
// first view.
struct TopTitles {
    const char *window, *azimuth, *case_azimuth, *elevation, *case_elevation, *name;
};
const TopTitles kSingleTitles{"SET WINDOW X 0.5 9 Y 0.5 9", "TITLE 4 9.5  'Q=", "CASE         'G '",
                              "TITLE 5.5 9.5 'F=", "CASE         'G '", "  TITLE 1.5 9.5'"};
const TopTitles kStereoTitles{"SET WINDOW X 1 5.5 Y 1 5.5", "TITLE 10.5 6 'Q=", "CASE         'G '",
                              "TITLE 'F=", "CASE  'G '", "  TITLE 10.5 7'"};

void topdrawer_frame(OutFile& top, const Picture& p) {
    top.line(listed({"SET COLOR WHITE "}));
    if (!p.stereo || p.pass == 1) {
        const TopTitles& t = p.stereo ? kStereoTitles : kSingleTitles;
        top.line(listed({t.window}));
        top.line(listed({t.azimuth, p.thg, "'"}));
        top.line(listed({t.case_azimuth}));
        top.line(listed({t.elevation, p.pc.fig, "'"}));
        top.line(listed({t.case_elevation}));
        top.line(t.name + p.name + ".top'");
    } else {
        top.line(listed({"SET WINDOW X 5.5 10 Y 1 5.5"}));
    }
    top.line(listed({" PLOT AXES"}));
    top.line(listed({"SET LIMITS X ", p.view.left, " ", p.view.right, " Y ", p.view.bottom, " ", p.view.topl}));
}

void topdrawer_legend(OutFile& top, const Picture& p) {
    const View& v = p.view;
    const float o = p.o, b = o / 2;
    const auto& labels = p.cl.labels;
    if (!p.stereo) {
        const float y0 = v.topl + v.height / 8.5f - v.height / 10;
        float xt = std::min(v.right + b + v.width / 20, v.right + 3 * v.width / 8.5f);
        float yt = y0;
        for (const auto& l : labels) {
            yt -= b;
            if (yt <= v.bottom - v.height / (2 * 8.5f)) {
                yt = y0 - b;
                xt += 2.2f * o;
            }
            topwrite(top, xt, yt, l.kind, l.size);
            top.line(format("(1X,' TITLE ',F10.5,' ',F10.5,' DATA ''',A5,'''')",
                            {std::min(v.right + 3 * v.width / 8.5f - 0.25f * o, xt + 0.75f * o), yt, l.label}));
        }
    } else {
        const int nl = p.nl;
        const float cdiv = nl <= 1 ? 2.f : nl <= 3 ? 3.f : nl <= 7 ? 4.f : 5.f;
        const float ystart = 2 * v.topl - v.bottom - v.height / cdiv;
        float xt = v.left + b + v.width / 10;
        float yt = ystart;
        for (const auto& l : labels) {
            if (!(yt - b > v.topl)) {
                xt += 2.5f * o;
                yt = ystart - 2 * o / 3;
            } else {
                yt -= b;
            }
            topwrite(top, xt, yt, l.kind, l.size);
            top.line(format("(1X,' TITLE ',F10.5,' ',F10.5,' DATA ''',A5,'''')", {xt + 0.75f * o, yt, l.label}));
        }
    }
}

// The TopDrawer picture of one pass: frame and limits, legend, atoms
// farthest first with their numbers, bonds (dotted in rings).
void draw_topdrawer(OutFile& top, const Picture& p) {
    topdrawer_frame(top, p);
    if (p.legend && p.pass == 1) topdrawer_legend(top, p);
    top.line(listed({"SET ORDER X Y "}));
    for (const int i : p.order) {
        const int lk = p.label_of[i];
        const int kind = lk >= 0 ? p.cl.labels[lk].kind : 0;
        const float size = lk >= 0 ? p.cl.labels[lk].size : 0.f;
        topwrite(top, p.pxs[i], p.pzs[i], kind, size);
        if (p.numbers) {
            // Numbers of four digits get a four-column field in the
            // TopDrawer title, so they stay legible.
            const int n = p.cl.atoms[i].number;
            top.line(format(n <= 999 ? Layout("(1X,'TITLE ',F8.3,' ',F8.3,' DATA ''',I3,'''')")
                                     : Layout("(1X,'TITLE ',F8.3,' ',F8.3,' DATA ''',I4,'''')"),
                            {p.pxs[i], p.pzs[i], n}));
        }
    }
    if (p.bonds_drawn) {
        top.line(listed({"SET ORDER X Y"}));
        each_bond(p, [&](const PicBond& bd, int i, int j) {
            top.line(listed({p.pxs[i], p.pzs[i]}));
            top.line(listed({p.pxs[j], p.pzs[j]}));
            top.line(listed({bd.ring ? "JOIN 1 DOTS" : "JOIN 1"}));
        });
    }
}

}  // namespace

void outgraph(Tasbin& s) {
    const PlotCard& pc = s.plot;
    print_listed({" > calculating VT330-VT240 and TOPDRAW GRAPHIC OUTPUT"});
    const bool bonds_asked = is_yes(pc.l3, kPhaseAndPlotYes);
    const PassFiles files = scan_inputs(s, bonds_asked);
    const long nbonds = files.nbonds;
    // More bonds than the pictures hold: this photoabsorber's pictures are
    // drawn without bonds, and the run goes on.
    const bool draw_bonds = bonds_asked && nbonds <= NBD_;
    if (bonds_asked && !draw_bonds)
        print_listed({" *** WARNING: THE BOND LIST FILE HOLDS", static_cast<int>(std::min<long>(nbonds, 2147483647L)),
                      " BONDS, MORE THAN THE", NBD_, " THE PICTURES HOLD (NBD_): THESE PICTURES ARE DRAWN WITHOUT BONDS"});
    OutFile reg = open_announced(out_name(s.cname, ".reg"));
    OutFile top = open_announced(out_name(s.cname, ".top"));
    reg.line(listed({"\x1b[2J"}));
    reg.line(listed({"\x1bP0p"}));
    for (const char* t : {"SET FONT DUPLEX ", "SET MODE VECTOR ", "SET INTENSITY 2", "SET TICKS OFF ",
                          "SET LABELS OFF ", "SET FILL FULL"})
        top.line(listed({t}));
    const bool stereo = is_yes(pc.fls, kPhaseAndPlotYes);
    const bool legend = is_yes(pc.l1, kPhaseAndPlotYes), numbers = is_yes(pc.l2, kPhaseAndPlotYes);
    // The typed angle serves every photoabsorber; the second view of a
    // stereo pair takes its own.
    float thg = pc.thg;
    const int passes = stereo ? 2 : 1;
    for (int pass = 1; pass <= passes; ++pass) {
        const Picture p = build_picture(s, files, pass, thg, numbers, legend, draw_bonds);
        draw_regis(reg, p);
        draw_topdrawer(top, p);
        if (stereo && pass == 1) thg = pc.nsds == 1 ? pc.thg + 4.f : pc.nsds == 2 ? pc.thg - 4.f : pc.thg;
    }
    reg.line(listed({"P[0,480]"}));
    reg.close();
    top.close();
}

}  // namespace korva::tasbin
