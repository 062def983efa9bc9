// zendri_gp: the phase shifts of a phase-shift file against energy through
// gnuplot: one live page per atom, a multicolumn data file and an epslatex
// script that makes one EPS figure per atom.
#include <algorithm>
#include <cstdio>
#include <string>

#include "common/cards.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/infile.h"
#include "common/listread.h"
#include "phaseview/phasecore.h"
#include "common/sys.h"

using namespace korva;
using namespace korva::phaseview;
using Table = PhaseTable<GnuplotEdition>;

namespace {

std::string printed(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

std::string file_name(int argc, char** argv) {
    if (argc > 2) error_stop("!! usage: zendri filename");
    std::string name;
    if (argc == 2) {
        name = argv[1];
    } else {
        std::printf(">> input phase shifts file name?\n");
        std::fflush(stdout);
        // One blank-delimited word.
        std::string line;
        while (name.empty() && cards().next(line)) {
            const std::size_t b = line.find_first_not_of(" \t\r\v\f");
            if (b == std::string::npos) continue;
            name = line.substr(b, line.find_first_of(" \t\r\v\f", b) - b);
        }
        if (name.empty()) error_stop("!! no phase shifts file name on standard input");
    }
    // The name reaches gnuplot commands and the script's shell lines inside
    // single quotes; a line break cannot be protected there.
    if (has_control_char(name)) error_stop("!! the phase shifts file name holds a control character");
    return name;
}

// The base name: the last component of the path, up to its first '.'.
std::string base_name(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    return last.substr(0, last.find('.'));
}

// One curve list of a live page: the real parts carry titles l=0 to l=7.
std::string curve_list(int lma, bool real_part) {
    std::string s = real_part ? "pl \"-\" w l t \"l=0\"" : "pl \"-\" w l";
    for (int l = 1; l <= lma; ++l) {
        if (!real_part) s += ",\"-\" w l";
        else if (l <= 7) s += ",\"-\" w l t \"l=" + std::to_string(l) + "\"";
        else s += ",\"-\" w l t \"\"";
    }
    return s + "\n";
}

std::string data_blocks(const Table& t, int jp, int lma, bool real_part) {
    std::string s;
    for (int l = 0; l <= lma; ++l) {
        for (int ie = 1; ie < t.ne(); ++ie) {
            const double v = real_part ? t.r(jp, l, ie) : t.i(jp, l, ie);
            s += printed("%lf", t.energy[static_cast<std::size_t>(ie)]) + " " + printed("%lf", v) + "\n";
        }
        s += "END\n";
    }
    return s;
}

std::string page(const Table& t, const std::string& name, int jp) {
    const int lma = t.atom_lmax(jp);
    const std::string title = "set title " + gp_quote("file: " + name + " - atom n. " + std::to_string(jp)) + "\n";
    std::string s;
    if (!t.complex_potential) {
        s += "set term wxt size 900,600 enhanced\n";
        s += "set border 31 lw 1.4\n";
        s += "set key left bottom\n";
        s += "set format y \"%.1f\"\n";
        s += title;
        s += "set xlabel \"E (Ry)\"\n";
        s += "set ylabel \"Re {/Symbol d}_l (rad)\"\n";
        s += curve_list(lma, true) + data_blocks(t, jp, lma, true);
        s += "pause 1\n";
    } else {
        s += title;
        s += "set multiplot\n";
        s += "set key left bottom\n";
        s += "set border 31 lw 1.4\n";
        s += "set size 1,0.75\n";
        s += "set origin 0,0.25\n";
        s += " set format x \"\"\n";
        s += " set format y \"%.1f\"\n";
        s += "unset xlabel\n";
        s += "set ylabel \"Re {/Symbol d}_l (rad)\"\n";
        s += curve_list(lma, true) + data_blocks(t, jp, lma, true);
        s += "set size 1,0.26\n";
        s += "set origin 0,0.0\n";
        s += "set format x\n";
        s += "unset key\n";
        s += "unset title\n";
        s += "set xlabel \"E (Ry)\"\n";
        s += "set ylabel \"Im {/Symbol d}_l (rad)\"\n";
        s += curve_list(lma, false) + data_blocks(t, jp, lma, false);
        s += "unset multiplot\n";
        s += "pause 2\n";
    }
    return s;
}

// The live pages.  gnuplot is started from an argument vector; when it
// cannot be started, or goes away while the pages are written, one warning
// and the run goes on (the files are written already).
void live_display(const Table& t, const std::string& name) {
    PipeChild gp;
    if (!gp.start({"gnuplot", "-persistent"})) {
        std::printf(" *** WARNING! gnuplot could not be started: no live display\n");
        return;
    }
    std::FILE* p = gp.in();
    auto send = [&](const std::string& s) {
        if (std::fwrite(s.data(), 1, s.size(), p) != s.size() || std::fflush(p) != 0) {
            std::printf(" *** WARNING! gnuplot went away: live display ended\n");
            return false;
        }
        return true;
    };
    bool ok = true;
    if (t.complex_potential) ok = send("set term x11 size 900,800 enhanced\n");
    for (int jp = 1; ok && jp <= t.nat; ++jp) ok = send(page(t, name, jp));
    gp.close(false);  // gnuplot keeps its windows; the program does not wait
}

void data_file(const Table& t, const std::string& out) {
    std::printf(">> writing multicolumn file %s\n", out.c_str());
    std::string s;
    for (int part = 0; part < 2; ++part)
        for (int jp = 1; jp <= t.nat; ++jp) {
            const int lma = t.atom_lmax(jp);
            for (int ie = 1; ie < t.ne(); ++ie) {
                s += printed("%lf", t.energy[static_cast<std::size_t>(ie)]) + " ";
                for (int l = 0; l <= lma; ++l) s += printed("%lf", part == 0 ? t.r(jp, l, ie) : t.i(jp, l, ie)) + " ";
                s += "\n";
            }
            s += "\n\n";
        }
    OutFile f = open_silent(out);
    f.write(s.data(), s.size());
    f.close();
}

void script(const Table& t, const std::string& st, const std::string& out, const std::string& oug) {
    std::printf(">> writing gnuplot epslatex source file %s\n", oug.c_str());
    std::string s;
    char buf[32];
    for (int jp = 1; jp <= t.nat; ++jp) {
        const int lma = t.atom_lmax(jp);
        const std::string b = std::to_string(jp - 1);
        s += "set term epslatex\n";
        s += "set border 31 lw 3\n";
        s += "set out \"zvt.tex\"\n";
        s += "set key bottom left\n";
        s += "set xlabel \"$E$ (Ry)\"\n";
        s += "set ylabel \"$Re\\\\ \\\\delta_\\\\ell$ (rad)\"\n";
        s += "pl " + gp_quote(out) + " i " + b + " u 1:2 w l t \"\\\\small$\\\\ell=0$\"";
        for (int l = 1; l <= lma; ++l) {
            s += ",\"\" i " + b + " u 1:" + std::to_string(l + 2) + " w l t ";
            s += l <= 7 ? "\"\\\\small$\\\\ell=" + std::to_string(l) + "$\"" : std::string("\"\"");
        }
        s += "\n";
        s += "set out\n";
        s += "!echo \"\\documentclass[a4paper,12pt]{article}\" > fig.tex\n";
        s += "!echo \"\\usepackage{graphicx}\" >> fig.tex\n";
        s += "!echo \"\\usepackage{color}\" >> fig.tex\n";
        s += "!echo \"\\pagestyle{empty}\" >> fig.tex\n";
        s += "!echo \"\\\\\\begin{document}\" >> fig.tex\n";
        s += "!echo \"\\\\\\begin{figure}\" >> fig.tex\n";
        s += "!echo \"\\input{zvt.tex}\"  >> fig.tex\n";
        s += "!echo \"\\\\\\end{figure}\" >> fig.tex\n";
        s += "!echo \"\\\\\\end{document}\" >> fig.tex\n";
        s += "!latex fig.tex\n";
        s += "!dvips -E fig -o fig.eps\n";
        std::snprintf(buf, sizeof buf, "_%02d.eps", jp);
        s += "!mv fig.eps " + gp_quote(st) + buf + "\n";
    }
    s += "!rm fig.tex fig.aux fig.dvi fig.log zvt.tex zvt.eps\n";
    OutFile f = open_silent(oug);
    f.write(s.data(), s.size());
    f.close();
}


void run(int argc, char** argv) {
    const std::string name = file_name(argc, argv);
    std::printf(">> opening file %s\n", name.c_str());
    const std::string st = base_name(name);
    if (st.empty()) error_stop("!! no base name for the output files in " + name);
    const std::string out = st + ".dat", oug = st + ".gnu";
    // The data file or the script must never replace the phase-shift file
    // (cu_phase.dat read in its own directory would be overwritten by
    // cu_phase.dat): the open rule refuses it, and the run refuses it here
    // before anything is read or written.
    register_input(name, "PHASE-SHIFT FILE");
    for (const std::string& o : {out, oug})
        refuse_output(o, "!! " + o + " would overwrite the phase shifts file " + name +
                             ": run in another directory or rename the file");

    std::printf("\n>> reading phaseshift file <<\n");
    static Table t;
    read_phase_file(name, t);
    unwrap_after_reading(t);
    std::printf("%s POTENTIAL PHASESHIFTS\n", t.complex_potential ? "COMPLEX" : "REAL");
    std::printf("%ld lines read, %d energy points, number of atoms: %d\n", t.records, t.ne(), t.nat);
    report_gnuplot(t);

    // The files first, so they are written whatever gnuplot does.
    data_file(t, out);
    script(t, st, out, oug);
    std::fflush(stdout);
    live_display(t, name);
}

}  // namespace

int main(int argc, char** argv) {
    return run_program([&] { run(argc, argv); });
}
