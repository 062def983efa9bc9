// Peak loops of korva: per peak the engine call, the path list, the signal
// files of both editions, the curves on the output k mesh and the plot
// files; at the end the summary plot.
#pragma once
#include <array>
#include <string>
#include "signal/driver/korva_state.h"
#include "signal/driver/files_behind.h"

namespace korva {

// Name stem of peak j (1-based) of a family: common string, "G2"/"G3"/"G4",
// the peak number zero-padded to the digits of the family's peak count.
std::string peak_stem(const std::string& clu, int family, int j, int count);

// The two lines of every path slot 0..npt-1.
void print_path_list(const PathTable& pt);

// The curves of a computed peak on the output mesh, into its files' curve
// lines (their warnings keep their place after the signal files'
// messages): the peak's summary curve first (none without `summary.xin`),
// then every path slot's, which become the peak's plot curves.
void path_curves(KorvaState& s, PeakFiles& out, CurveJob<KorvaCfg> summary);

// The texts of a computed peak's plot file (kind 2, 3 or 4; its curves
// s.cv.xxplot with their orders and labels) and, for kinds 2 and 3, of its
// gnuplot data file, formatted on the pool's threads for the writing
// behind the next peak.
void plot_texts(KorvaState& s, PeakFiles& out, const std::string& stem, int kind,
                const int* order, const std::array<int, NAT_>* labels);

// The g2 loop, the summary's files and the end of the run (the summary's
// live display, once its files have their names).  The g2 peaks' files are
// written behind the computation through `files`, all of them by the time
// it returns (the loop's script comes after them).
void g2_loop(KorvaState& s, FilesBehind& files);
void g2_loop(KorvaState& s);
void summary_files(KorvaState& s);
void end_of_run(KorvaState& s);

// Stops the run, with the open rule's message, when an input of the run
// is a file the deck's peaks may write: the summary's and the g2 script's,
// and every file of each peak to compute (its signal files by every name
// its kinds and paths can take, its plot, data and script files).
void refuse_inputs_as_outputs(const KorvaState& s);

}  // namespace korva
