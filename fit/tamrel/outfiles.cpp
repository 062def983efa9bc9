// The output files of the final call: naming, opening and the order of the
// steps.
#include "fit/tamrel/outfiles.h"

#include "fit/tamrel/outhelp.h"

namespace korva::tamrel {

// Builds the name from the edge count n, e.g. stem "abs", k 3: n 4 gives "ab3" + comnam + ext, n
// 12 gives "a03" + comnam + ext.
std::string edge_name(const std::string& stem, const std::string& comnam, int k, int n,
                      const std::string& ext) {
    // With one edge, or none, the full stem is kept and no number is added.
    if (n <= 1) return stem + comnam + ext;
    if (n <= 9) return stem.substr(0, 2) + std::to_string(k) + comnam + ext;
    return stem.substr(0, 1) + korva::format("(I2.2)", {k}) + comnam + ext;
}


template <class E>
void OutFilesT<E>::ensure_tables() {
    // Each table holds NRT points × 28 or 63 curves × 5 edges, the same counts idx uses. A table
    // is zero-filled only while empty, so values kept from an earlier step survive.
    if (fg.empty()) fg.assign(static_cast<size_t>(NRT) * 28 * 5, 0.0);
    if (fp.empty()) fp.assign(static_cast<size_t>(NRT) * 63 * 5, 0.0);
}

template <class E>
void OutFilesT<E>::top_open(korva::OutFile& f, const std::string& name) {
    // An already open file is not reopened, which would lose its earlier plots; its next part
    // starts with "NEW PLOT" instead.
    if (f.is_open())
        outhelp::L(f, {"NEW PLOT"});
    else
        f = korva::open_rule(name);
}

template <class E>
void OutFilesT<E>::follow(const std::string& comnam) {
    // parked_ compares the old string with the new one, so comnam_ may only change after this
    // call.
    parked_.change(comnam_, comnam, {&pf, &pe, &pt, &fgt, &px, &mfp, &pa});
    comnam_ = comnam;
}

template <class E>
void OutFilesT<E>::carry_files(OutFilesT& old) {
    pf = std::move(old.pf);
    pe = std::move(old.pe);
    pt = std::move(old.pt);
    fgt = std::move(old.fgt);
    px = std::move(old.px);
    mfp = std::move(old.mfp);
    pa = std::move(old.pa);
    // Copying comnam_ lets the next follow compare against the string the carried files were
    // opened with.
    comnam_ = old.comnam_;
    parked_ = std::move(old.parked_);
}

template <>
void OutFilesT<fit::TamrelEd>::before_peaks(State& st, const FinalCall& fc) {
    // follow runs first so that every later step writes into files of this deck's common string.
    follow(st.setup.comnam);
    ft_exafs(st, fc);
    signal_plots(st, fc);
    preanalysis(st, fc);
    absorption_gnu(st, fc);
    added_edges(st, fc);
}

template <>
void OutFilesT<fit::TamrelEd>::after_peaks(State& st, const FinalCall& fc) {
    exafs_gnu(st, fc);
    ft_gnu(st, fc);
}

// The single-precision edition draws the added discontinuities on the
// pre-analysis file before its absorption tables, and has no gnuplot
// scripts.
template <>
void OutFilesT<fit::VkEd>::vk_final(State& st, const FinalCall& fc) {
    follow(st.setup.comnam);
    ft_exafs(st, fc);
    signal_plots(st, fc);
    preanalysis(st, fc);
    added_edges(st, fc);
    absorption_tables(st, fc);
}

// Explicit instantiations: this file emits only these member and edition pairs, and FloatCheckEd
// gets carry_files alone.
template void OutFilesT<fit::TamrelEd>::follow(const std::string&);
template void OutFilesT<fit::VkEd>::follow(const std::string&);
template void OutFilesT<fit::TamrelEd>::carry_files(OutFilesT&);
template void OutFilesT<fit::VkEd>::carry_files(OutFilesT&);
template void OutFilesT<fit::FloatCheckEd>::carry_files(OutFilesT&);
template void OutFilesT<fit::TamrelEd>::ensure_tables();
template void OutFilesT<fit::VkEd>::ensure_tables();
template void OutFilesT<fit::TamrelEd>::top_open(korva::OutFile&, const std::string&);
template void OutFilesT<fit::VkEd>::top_open(korva::OutFile&, const std::string&);

}  // namespace korva::tamrel
