// zendri: the phase shifts of a phase-shift file against energy, one
// TopDrawer plot file per atom (fort.41 to fort.60), real parts and, for a
// complex potential, imaginary parts on a second page.
#include <cmath>
#include <string>

#include "common/cards.h"
#include "common/checked.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/infile.h"
#include "common/listread.h"
#include "phaseview/phasecore.h"

using namespace korva;
using namespace korva::phaseview;
using Table = PhaseTable<TopDrawerEdition>;

namespace {

std::string file_name(int argc, char** argv) {
    std::string name;
    if (argc >= 2) name = argv[1];
    // An argument whose first five characters are blank counts as none.
    const std::string head = name.substr(0, 5);
    if (head.find_first_not_of(' ') == std::string::npos) {
        print_listed({"nome del file?"});
        std::fflush(stdout);
        if (!cards().next(name)) error_stop(" !!! ERROR: no phase-shift file name on standard input");
    }
    name = rtrim(name);
    if (name.empty()) error_stop(" !!! ERROR: empty phase-shift file name");
    // The name goes into the title line of every plot file: a line break
    // there would split the TopDrawer command.
    if (has_control_char(name)) error_stop(" !!! ERROR: the phase-shift file name holds a control character");
    return name;
}

// The points of one curve: every energy point whose value is not zero
// within 1e-10 (a pair without a record there holds 0), then JOIN.
void curve(std::string& out, const Table& t, int atom, int l, bool imaginary) {
    for (int k = 0; k < t.ne(); ++k) {
        const float v = imaginary ? t.i(atom, l, k) : t.r(atom, l, k);
        if (std::fabs(v) > 1e-10f) {
            out += listed({t.energy[static_cast<std::size_t>(k)], v});
            out += '\n';
        }
    }
    out += listed({"JOIN"});
    out += '\n';
}

void add(std::string& out, std::initializer_list<FVal> items) {
    out += listed(items);
    out += '\n';
}

std::string title_line(const std::string& name, int atom) {
    std::string padded = name;
    if (padded.size() < 20) padded.resize(20, ' ');
    return " TITLE 4. 9.3 SIZE 2.\"" + padded + " NAT=" + fmt_i(atom, 3) + "\"\n";
}

void pages(const Table& t, const std::string& name) {
    const int lmax = t.overall_lmax();
    const float elast = t.ne() > 0 ? t.energy.back() : 0.0f;
    const float xf = (elast / 10.0f + 1.0f) * 10.0f;
    const auto x = to_int_checked(static_cast<double>(xf));
    if (t.nat > 0 && !x) error_stop(" !!! ERROR: last energy out of range for the plot limits");
    const char* imlimits = elast <= 10.5f   ? "set limits x -.5 10.5 y -0.3 0.3"
                           : elast <= 30.5f ? "set limits x -.5 30.5 y -0.3 0.3"
                           : elast <= 60.5f ? "set limits x -.5 60.5 y -0.3 0.3"
                                            : "set limits x -.5 90.5 y -0.3 0.3";
    std::vector<std::string> files(static_cast<std::size_t>(t.nat) + 1);
    for (int a = 1; a <= t.nat; ++a) {
        std::string& out = files[static_cast<std::size_t>(a)];
        add(out, {"SET MODE VECTOR"});
        add(out, {"set FONT DUPLEX"});
        add(out, {"set limits x -.5 ", static_cast<int>(x.value_or(0)), "  y -1.5 2.5"});
        add(out, {"set labels size 2.5"});
        add(out, {" -10. 0. "});
        add(out, {" PLOT"});
        add(out, {"set TITLE size 3. "});
        add(out, {"title 6.8 1.1 \"E(Ry)\" "});
        add(out, {"title 1.5 5. ANGLE 90 \"Re(D2l3)\""});
        add(out, {"case                  \"   GC C \""});
        out += title_line(name, a);
        for (int l = 0; l <= lmax; ++l) curve(out, t, a, l, false);
    }
    if (t.complex_potential)
        for (int a = 1; a <= t.nat; ++a) {
            std::string& out = files[static_cast<std::size_t>(a)];
            add(out, {"NEW PLOT"});
            add(out, {"SET MODE VECTOR"});
            add(out, {"set FONT DUPLEX"});
            add(out, {imlimits});
            add(out, {"set labels size 2.5"});
            add(out, {" -10. 0. "});
            add(out, {" PLOT"});
            add(out, {"set TITLE size 3. "});
            add(out, {"title 6.8 1.1 \"E(Ry)\" "});
            add(out, {"title 1. 5. ANGLE 90 \"Im(D2l3)\""});
            add(out, {"case                 \"   GC C \""});
            out += title_line(name, a);
            for (int l = 0; l <= lmax; ++l) curve(out, t, a, l, true);
        }
    for (int a = 1; a <= t.nat; ++a) {
        OutFile f = open_silent("fort." + std::to_string(40 + a));
        const std::string& out = files[static_cast<std::size_t>(a)];
        f.write(out.data(), out.size());
        f.close();
    }
}


void run(int argc, char** argv) {
    const std::string name = file_name(argc, argv);
    // A plot file must never replace the phase-shift file: the open rule
    // refuses it, and the run refuses it here before anything is read.
    register_input(name, "PHASE-SHIFT FILE");
    for (int a = 1; a <= NAT_; ++a)
        refuse_output("fort." + std::to_string(40 + a), " !!! ERROR: the plot file fort." + std::to_string(40 + a) +
                                                            " would overwrite the phase-shift file " + name);
    print_listed({});
    print_listed({" >> LETTURA FILE FASI <<"});
    static Table t;
    read_phase_file(name, t);
    print_listed({t.ne(), "   ENERGY POINTS"});
    print_listed({t.complex_potential ? "  COMPLEX POTENTIAL PHASESHIFTS" : "  REAL POTENTIAL PHASESHIFTS"});
    report_topdrawer(t);
    print_listed({});
    print_listed({" >> OUTPUT GRAFICO <<"});
    print_listed({t.nat});
    pages(t, name);
}

}  // namespace

int main(int argc, char** argv) {
    return run_program([&] { run(argc, argv); });
}
