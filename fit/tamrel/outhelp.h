// Small helpers of the output files of the final call.
#pragma once
#include <cmath>
#include <string>

#include "fmt.h"
#include "frame.h"
#include "outfiles.h"

namespace korva::tamrel::outhelp {

// A free-format line on a file (one leading blank, then the items).
inline void L(korva::OutFile& f, std::initializer_list<korva::FVal> v) { f.line(korva::listed(v)); }
// A line under a format.
inline void F(korva::OutFile& f, std::string_view layout, std::initializer_list<korva::FVal> v = {}) {
    f.line(korva::format(layout, v));
}
// The 70-character name of data file f as the name fields show it.
inline std::string fname(const St& st, int f) { return st.piuedge.names[f - 1]; }
// k^esp as the plots weight their curves.
inline double kw(double k, double esp) { return std::pow(k, esp); }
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
// The pen rule of the experimental and residual curves in the plotter files:
// weighted stretches are joined, zero-weight stretches plotted as points.
// point(i) writes point i of first..last (or passes over it).
template <class Point>
void pen_rule(korva::OutFile& t, const St& st, int first, int last, Point point) {
    int drawn = 1;
    for (int i = first; i <= last; ++i) {
        const double w = st.apes.w(i);
        if (w == 0 && drawn == 1) {
            L(t, {"JOIN 1"});
            L(t, {"PLOT "});
            drawn = 0;
        } else if (w != 0 && drawn == 0) {
            L(t, {"PLOT"});
            drawn = 1;
        }
        point(i);
    }
}

}  // namespace korva::tamrel::outhelp
