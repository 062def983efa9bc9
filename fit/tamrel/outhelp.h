// Small helpers of the output files of the final call.
#pragma once
#include <cmath>
#include <string>

#include "common/fmt.h"
#include "common/frame.h"
#include "fit/fitmodel/io.h"
#include "fit/tamrel/outfiles.h"

namespace korva::tamrel::outhelp {

// A free-format line on a file (one leading blank, then the items).
inline void L(korva::OutFile& f, std::initializer_list<korva::FVal> v) { f.line(korva::listed(v)); }
// A line under a format.
inline void F(korva::OutFile& f, korva::Layout layout, std::initializer_list<korva::FVal> v = {}) {
    f.line(korva::format(layout, v));
}
// The 70-character name of data file f as the name fields show it.
template <class S>
inline std::string fname(const S& st, int f) { return st.piuedge.name(f); }
// k^esp as the plots weight their curves.
// A negative exponent has no value at k = 0: such a point takes no weight.
inline double kw(double k, double esp) { return (esp < 0 && k == 0) ? 0.0 : std::pow(k, esp); }
// Scale ladder of the plots: the first of 0.01, 0.02, 0.05, 0.1, ..., 5, 10
// (single-precision values) from `lo` on that is not below m; a maximum not
// above lo gives lo.  Beyond 10 the ladder goes on with 20, 50, 100, ... so
// large curves are not clipped.
inline float ladder(float m, float lo) {
    static const float small[] = {0.01f, 0.02f, 0.05f, 0.1f, 0.2f, 0.5f, 1.0f, 2.0f, 5.0f};
    if (!(m > lo)) return lo;
    for (float v : small)
        if (v >= lo && !(v < m)) return v;
    for (float dec = 10.0f; dec < 1e37f; dec *= 10.0f)
        for (float s : {1.0f, 2.0f, 5.0f})
            if (!(s * dec < m)) return s * dec;
    return m;
}
// The head of the k panel of edge k in the EXAFS plotter files: the modes
// and the k-axis title before the first panel, the colour of every panel
// (variants above 1).  intensity: the other axis title starts with
// "SET INTENSITY 2" (the EXAFS-and-residual file).
inline void k_panel_head(korva::OutFile& t, int k, int itop = 4, bool intensity = false) {
    if (k == 1) {
        L(t, {"SET MODE VECTOR"});
        L(t, {"SET FONT DUPLEX"});
        L(t, {"SET LABEL SIZE 2.5"});
    }
    if (itop > 1) L(t, {"SET COLOR WHITE"});
    if (k != 1) return;
    if (group_a(itop)) {
        if (intensity) L(t, {"SET INTENSITY 2"});
        L(t, {"TITLE 6.7 .4 SIZE 3 'K (A23041O03432-13)'"});
        L(t, {"CASE                'L   XVUUY YUVXX  X '"});
    } else {
        L(t, {"TITLE 6.7 .4 SIZE 3 'k1(4A515O20-11)'"});
        L(t, {"CASE                ' U C CVUSVC  C '"});
    }
}
// The frame of the k panel of edge k of n in the EXAFS plotter files: the
// window, the limits 0..lmax and -ymx..ymx, the data file's title and, on the
// first panel, the R value (at x = rx when there is one edge).
template <class S>
inline void k_panel_frame(korva::OutFile& t, const S& st, const FinalCall& fc, int k, int n, int lmax, float ymx,
                          double rx) {
    const float x1 = 2.0f + 10.5f * static_cast<float>(k - 1) / static_cast<float>(n);
    const float x2 = 2.0f + 10.5f * static_cast<float>(k) / static_cast<float>(n);
    L(t, {"SET WINDOW X ", x1, x2, " Y 1.5 9.2"});
    L(t, {"SET LIMITS X 0 ", lmax, " Y  ", -ymx, ymx});
    t.line(" TITLE " + fit::fmin(x1, 1) + " 9.7 SIZE 3 \"" +
           fit::name_field(fit::title_name(fname(st, file_of_edge(st, k))), 45) + "\"");
    if (k != 1) return;
    const bool rm = is_yes(st.exafs.remesh, fit::kAnswerYes);
    if (n == 1 && rm)
        F(t, "(1X,'TITLE ',F4.2,'                                     8.5 SIZE 2. \"R = ',E10.5,"
             "' -MESH Dk=',F6.3,'\"')",
          {rx, fc.R, st.setup.dk});
    else if (n == 1)
        F(t, "(1X,'TITLE ',F4.2,' 8.5 SIZE 2. \" R = ',E10.5,'\"')", {rx, fc.R});
    else if (rm)
        F(t, "(1X,'TITLE 12.65 2.0 ANGLE 90                            SIZE 2. \"R = ',E10.5,"
             "' -MESH Dk=',F6.3,'\"')",
          {fc.R, st.setup.dk});
    else
        F(t, "(1X,'TITLE 12.65 2.0 ANGLE 90 SIZE 2. \" R = ',E10.5,'\"')", {fc.R});
}
// The pen rule of the experimental and residual curves in the plotter files:
// weighted stretches are joined, zero-weight stretches plotted as points
// ("JOIN 1", then "PLOT " in the colour variants; break_line replaces both
// when it is given).  point(i) writes point i of first..last (or passes over
// it).
template <class S, class Point>
void pen_rule(korva::OutFile& t, const S& st, int first, int last, Point point, int itop = 4,
              const char* break_line = nullptr) {
    int drawn = 1;
    for (int i = first; i <= last; ++i) {
        const double w = st.apes.w(i);
        if (w == 0 && drawn == 1) {
            if (break_line) {
                L(t, {break_line});
            } else {
                L(t, {"JOIN 1"});
                if (itop > 1) L(t, {"PLOT "});
            }
            drawn = 0;
        } else if (w != 0 && drawn == 0) {
            L(t, {"PLOT"});
            drawn = 1;
        }
        point(i);
    }
}

}  // namespace korva::tamrel::outhelp
