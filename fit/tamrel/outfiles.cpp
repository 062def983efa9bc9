// The output files of the final call: naming, opening and the order of the
// steps.
#include "fit/tamrel/outfiles.h"

#include "fit/tamrel/outhelp.h"

namespace korva::tamrel {

std::string edge_name(const std::string& stem, const std::string& comnam, int k, int n,
                      const std::string& ext) {
    if (n <= 1) return stem + comnam + ext;
    if (n <= 9) return stem.substr(0, 2) + std::to_string(k) + comnam + ext;
    return stem.substr(0, 1) + korva::format("(I2.2)", {k}) + comnam + ext;
}


void OutFiles::ensure_tables() {
    if (fg.empty()) fg.assign(static_cast<size_t>(NRT) * 28 * 5, 0.0);
    if (fp.empty()) fp.assign(static_cast<size_t>(NRT) * 63 * 5, 0.0);
}

void OutFiles::top_open(korva::OutFile& f, const std::string& name) {
    if (f.is_open())
        outhelp::L(f, {"NEW PLOT"});
    else
        f = korva::open_rule(name);
}

void OutFiles::before_peaks(St& st, const FinalCall& fc) {
    ft_exafs(st, fc);
    signal_plots(st, fc);
    preanalysis(st, fc);
    absorption_gnu(st, fc);
    added_edges(st, fc);
}

void OutFiles::after_peaks(St& st, const FinalCall& fc) {
    exafs_gnu(st, fc);
    ft_gnu(st, fc);
}

}  // namespace korva::tamrel
