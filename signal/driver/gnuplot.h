// gnuplot output of korva: data files of the interpolated curves (per g2
// and g3 peak and the summary), epslatex scripts (one for all g2 peaks, one
// per g3 peak, one for the summary) and the live display of the summary.
//
// The live display starts gnuplot from an argument vector with a pipe as
// its standard input (no shell, no named pipe, no scratch file); the
// program never waits for it.  Names typed in the deck reach gnuplot text
// only single-quoted (gnuplot expands backquotes inside double quotes).
#pragma once
#include <functional>
#include <string>
#include <vector>
#include "signal/driver/korva_state.h"

namespace korva {

// Curve offset and y-axis decimals of a script.  decades: 4 for the g2
// script, 5 for the g3 and summary scripts and the live display.  A largest
// value that leaves no usable scale (zero, not finite, or so small that the
// step rounds to 0) gives shift 1 and 2 decimals.
struct GpScale {
    float shift = 1.0f;
    int mf = 2;
};
GpScale gp_scale(float y, int decades);

// A height or vertical offset of a script whose curves are `shift` apart:
// F7.4 (widened as fmt_f_kept) where that field holds the shift to the digit, else E
// format with four decimals, so that no tic step or offset prints as zero.
std::string gp_height(double v, float shift);

// Data-file text: header and rows over the first ncurves curves.
//  kind 2: g2 peak (columns X2, X4, ...; a row holds the curves before the
//          first one that is exactly 0 at its k; rows whose first curve is 0
//          are left out);
//  kind 3: g3 peak (columns X<order>; rows only where the first curve is not
//          0, with every curve);
//  kind 0: summary (columns gam(<order>)_<peak>; rows as kind 2).
// order[c] is the path order (kind 3) or peak order (kind 0) of curve c,
// peak[c] the peak number (kind 0).
std::string gp_data_text(int kind, int ncurves, int npi, const std::array<float, NPI_>& aki,
                         const std::array<float, NPI_>* curves, const int* order,
                         const int* peak);

// Label line of curve j (1-based label number) of a g2 or g3 script whose
// curves are `shift` apart.
std::string gp_path_label(int number, int order, const std::array<int, NAT_>& atoms, float x,
                          float y, float shift = 1.0f);

// The summary plot command (live display and summary script): the first
// curve from the summary data file, every further curve from the same file
// shifted down by (l - 1) shift.
std::string gp_summary_command(const std::string& datafile, int ncurves, float shift);

// The live display's command stream (everything written to gnuplot).
std::string gp_live_text(const KorvaState& s, const GpScale& sc);

// Per computed g2 peak: the start of the g2 script at the first computed
// peak, the peak's labels and plot pieces.  stem: the peak's file-name stem.
// The peak's data file is made from gp_data_pieces(s, 2, ...).
void gp_g2_peak(KorvaState& s, const std::string& stem);
// After the g2 loop: the g2 script's plot command and tail, if it was started.
void gp_g2_finish(KorvaState& s);
// The text of a g2 (kind 2) or g3 (kind 3) peak's data file in `count`
// pieces of consecutive mesh points (the first with the head line), each
// formatted on any thread: they only read the peak's curves.  Their texts in
// their order are the file's.
std::vector<std::function<void(std::string&)>> gp_data_pieces(const KorvaState& s, int kind,
                                                              int count);
// A g3 peak's script, made from the peak's curves and paths; empty (no
// script is written) when its data file holds no row to plot.
std::string gp_g3_script(const KorvaState& s, const std::string& stem);
// Per computed peak, after its TopDrawer file: its data file, then its
// script unless that is empty (a g2 peak's lines join the loop's script).
// The writing needs only the texts.
void gp_peak_write(const std::string& stem, const std::string& data_text,
                   const std::string& script);
// After the summary TopDrawer file: the summary data file and script (or
// the warning that there is no curve to plot, and no script).
void gp_summary_files(KorvaState& s);
// The end of the run, once the summary's data file has its name: its plot
// command and live display (nothing where it has no curve to plot).
void gp_summary_display(KorvaState& s);

// The program started for the live display, with its arguments.
std::vector<std::string> gp_live_argv();

}  // namespace korva
