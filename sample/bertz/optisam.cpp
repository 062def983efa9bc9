// The optimal sample at one edge and its plot file.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "sample/bertz/bertz.h"
#include "common/fmt.h"

namespace korva::bertz {

namespace {

constexpr int NPT_ = 100;  // points of one contour list

struct Point {
    float t, y1, y2;
};

void put(HeldOutput& f, std::initializer_list<FVal> items) { f.line(listed(items)); }

}  // namespace

float optimal_jump(float c, float r) {
    float j = 0;
    // For c >= 0 the map contracts (slope at most 1/2): a few dozen passes.
    for (int pass = 0; pass < 1000; ++pass) {
        const float next = (1.0f + std::exp(-(c + (1.0f + r) * j) / 2.0f)) / (1.0f + r);
        const bool done = std::fabs(next - j) < 1e-6f;
        j = next;
        if (done) break;
    }
    return j;
}

namespace {

// The optimal sample at one edge: the cards' numbers and what follows from
// them, carried from the reports to the plot.
struct Sample {
    float c = 0, sm = 0, sp = 0, rho = 0;  // cell absorption, mass absorption below and above, density
    float r = 0;  // the ratio of the background to the edge jump
    float f = 0;  // thickness in micron per unit of jump
    float J = 0;  // the optimal jump
    float d = 0;  // the optimal thickness, micron
    float A = 0, eA = 0, K = 0;  // absorption of I0, its exponential, the noise coefficient
    // The noise-to-signal ratio at jump j.
    float noise(float j) const {
        return ((eA - 1.0f) * std::exp((1.0f + r) * j + c) + 1.0f) / (1.0f - std::exp(-A)) / j;
    }
};

// The plot's frame: the range of the +20% contour.
struct Frame {
    float xmin = 1e6f, xmax = 0, ymin = 1e6f, ymax = 0;
};

// The optimum and its reports on fort.16 and fort.10.
void report_optimum(Sample& s, const std::string& title, Reports& rep) {
    HeldOutput& f16 = rep.f16;
    HeldOutput& f10 = rep.f10;
    if (!f16.held()) {
        f16.hold("fort.16");
        f10.hold("fort.10");
    }
    const float c = s.c, r = s.r;
    put(f16, {" ratio background edge jump = ", r});
    const float J = optimal_jump(c, r);
    s.J = J;
    put(f16, {" Optimal absorption jump = ", J});
    put(f16, {" Optimal total absorption coefficient = ", J * (1.0f + r)});
    put(f10, {" Optimal total absorption coefficient = ", J * (1.0f + r)});
    s.d = J * s.f;
    put(f16, {" Optimal sample thickness =", s.d, " micron"});
    put(f10, {" Optimal sample thickness =", s.d, " micron"});
    put(f10, {});

    // J (1 + r) exceeds 1 by exp(-(c + J (1 + r)) / 2): with a very large
    // cell absorption that excess is lost in single precision and the noise
    // has no finite value.
    if (!(J * (1.0f + r) > 1.0f))
        error_stop(" !!! ERROR: cell absorption too large: no optimal sample at " + title);
    s.A = std::log(J * (1.0f + r));
    s.eA = std::exp(s.A);
    s.K = s.noise(J);
    put(f16, {" ASSORB. I0 = ", s.A});
    put(f16, {" Optimal Ion chamber current ratio I0/I1 =", std::exp((1.0f + r) * J + c) * (J * (1.0f + r) - 1.0f)});
    put(f16, {" Noise to signal ratio coefficient = ", s.K});
}

// One list of the +p% contour: from d in steps of +-d/20 until the noise
// reaches q K (the point where it does is the last one).  The downward list
// ends before the thickness reaches 0, where the noise has no bound.
// Returns the last thickness reached.
float contour(const Sample& s, int p, float q, float step, std::vector<Point>& pts) {
    const float r = s.r, c = s.c, K = s.K;
    float t = s.d, last = s.d;
    for (int n = 0;; ++n, t += step) {
        if (!(t > 0)) break;
        if (n == NPT_) {
            print_listed({" *** WARNING: the +", p, "% contour is cut at ", NPT_, " points (NPT_)"});
            break;
        }
        last = t;
        const float j = t / s.f;
        const float E = std::exp((1.0f + r) * j + c);
        const float b = K * q * j;
        const float a = 1.0f - b - E;
        const float D = a * a - 4.0f * E * b;
        if (D >= 0) {
            const Point pt{t, (-a - std::sqrt(D)) / (2.0f * E), (std::sqrt(D) - a) / (2.0f * E)};
            if (pt.y1 > 0 && pt.y2 > 0) pts.push_back(pt);
        }
        if (s.noise(j) >= K * q) break;
    }
    return last;
}

// The frame of the plot, from the first (+20%) contour, and its titles.
void plot_frame(HeldOutput& plot, Frame& fr, const std::vector<Point>& up, const std::vector<Point>& down,
                const std::string& title) {
    for (const auto* list : {&up, &down})
        for (const Point& pt : *list) {
            fr.xmin = std::min(fr.xmin, pt.t);
            fr.xmax = std::max(fr.xmax, pt.t);
            for (float y : {std::log(pt.y1), std::log(pt.y2)}) {
                fr.ymin = std::min(fr.ymin, y);
                fr.ymax = std::max(fr.ymax, y);
            }
        }
    put(plot, {"SET WINDOW X 2.5 11.5 y 2. 9"});
    put(plot, {"SET LIMITS X ", fr.xmin * 0.95f, fr.xmax * 1.05f, " Y ", fr.ymin * 0.95f, fr.ymax * 1.05f});
    put(plot, {"SET TICKS OFF RIGHT ON TOP ON"});
    put(plot, {"SET LABELS OFF RIGHT ON TOP ON"});
    plot.line("TITLE TOP \"" + title + "\"");
    put(plot, {"TITLE 8 9.5 SIZE 2 \"d(M)\""});
    put(plot, {"CASE      \"  G \""});
    put(plot, {"TITLE 12.3 5.5 \"C2A3\""});
    put(plot, {"CASE        \" C C \""});
}

// A contour as one closed line, labelled +p%.
void plot_contour(HeldOutput& plot, int p, const std::vector<Point>& up, const std::vector<Point>& down) {
    for (const Point& pt : up) put(plot, {pt.t, std::log(pt.y1)});
    for (auto it = up.rbegin(); it != up.rend(); ++it) put(plot, {it->t, std::log(it->y2)});
    for (const Point& pt : down) put(plot, {pt.t, std::log(pt.y2)});
    for (auto it = down.rbegin(); it != down.rend(); ++it) put(plot, {it->t, std::log(it->y1)});
    if (!up.empty()) put(plot, {up[0].t, std::log(up[0].y1)});
    else if (!down.empty()) put(plot, {down[0].t, std::log(down[0].y2)});
    put(plot, {"JOIN"});
    // The label at the fourth downward point (the last one of a shorter
    // list, else the first upward one).
    const Point* at = down.size() >= 4 ? &down[3] : !down.empty() ? &down.back() : !up.empty() ? &up[0] : nullptr;
    if (at)
        plot.line(" TITLE " + fmt_f(at->t, 10, 5) + fmt_f(std::log(at->y2), 10, 5) + "  DATA SIZE 2 \"+" +
                  fmt_i(p, 2) + "%\"");
}

// The optimum marked, then the jump and mass-thickness axes with the
// sample's numbers.
void plot_optimum_and_axes(HeldOutput& plot, const Sample& s, const Frame& fr) {
    const float d = s.d, f = s.f, c = s.c;
    const float xmin = fr.xmin, xmax = fr.xmax, ymin = fr.ymin, ymax = fr.ymax;
    put(plot, {"ELLIPSE ", d, s.A, " DATA SIZE .3"});
    plot.line(" TITLE " + fmt_f(0.9f * d, 10, 5) + " " + fmt_f(1.1f * s.A, 10, 5) + "  DATA SIZE 2 \"F2min3=" +
              fmt_f(s.K, 9, 3) + "\"");
    plot.line(" CASE \" C   C          \"");
    put(plot, {"0. 0."});
    put(plot, {"PLOT"});
    put(plot, {"SET LIMITS X ", xmin * 0.95f / f, xmax * 1.05f / f, " Y ", ymin * 0.95f, ymax * 1.05f});
    put(plot, {"SET TICKS OFF BOTTOM ON"});
    put(plot, {"SET LABELS OFF BOTTOM ON"});
    put(plot, {"TITLE 6.5 1.5 \"Jump\""});
    put(plot, {"TITLE 1.4 5.5 ANGLE 90 \"I0/I1\""});
    for (int i = 1; i <= 9; ++i) {
        const float y = ymin * 0.95f + static_cast<float>(i - 1) * (ymax * 1.05f - ymin * 0.95f) / 8.0f;
        const float ratio = std::exp(std::exp(y) + c) * (std::exp(y) - 1.0f);
        plot.line(" TITLE " + fmt_f(1.7f, 10, 5) + fmt_f(2.0f + 7.0f * static_cast<float>(i - 1) / 8.0f, 10, 5) +
                  "   SIZE 1.8 \"" + fmt_f(ratio, 5, 2) + "\"");
    }
    const std::string case_m = "CASE  \"G" + std::string(14, ' ') + "C C  \"";
    plot.line(" TITLE 8.5 8.5 \"M(-)=" + fmt_f(s.sm, 7, 2) + " cm021/g\"");
    plot.line(case_m);
    plot.line(" TITLE   \"M(+)=" + fmt_f(s.sp, 7, 2) + " cm021/g\"");
    plot.line(case_m);
    plot.line(" TITLE \"cell =" + fmt_f(c, 8, 3) + "\"");
    plot.line(" TITLE  \"R =" + fmt_f(s.rho, 8, 3) + " g/cm031\"");
    plot.line("CASE \"G" + std::string(15, ' ') + "C C\"");
    const float delta = (s.sp - s.sm) / 1000.0f;
    put(plot, {"PLOT"});
    put(plot, {"SET WINDOW X 2.5 11.5 y 1. 9"});
    put(plot, {"SET LABELS OFF BOTTOM ON"});
    put(plot, {"SET TICKS OFF BOTTOM ON"});
    put(plot, {"SET LIMITS X ", xmin * 0.95f / f / delta, xmax * 1.05f / f / delta, " Y ", ymin * 0.95f,
               ymax * 1.05f});
    put(plot, {"TITLE 6. 0.3 \"R2s3 (mg/cm021)\""});
    put(plot, {"CASE         \"GC C       C C \""});
    put(plot, {"PLOT"});
}

}  // namespace

Optimum optisam(const std::string& file, const std::string& title, float c, float sm, float sp, float rho,
                Reports& rep) {
    Sample s;
    s.c = c;
    s.sm = sm;
    s.sp = sp;
    s.rho = rho;
    s.r = sm / (sp - sm);
    s.f = (1.0f + s.r) / rho / sp * 10000.0f;
    report_optimum(s, title, rep);
    Optimum o;
    o.jump = s.J;
    o.mass_thickness = 1000.0f * s.J / (sp - sm);
    o.thickness = s.d;

    HeldOutput plot;
    plot.hold(file);
    put(plot, {"SET MODE VECTOR"});
    put(plot, {"SET FONT DUPLEX"});
    Frame fr;
    HeldOutput& f16 = rep.f16;
    for (const int p : {20, 10, 5}) {
        const float q = 1.0f + static_cast<float>(p) / 100.0f;
        put(f16, {q});
        std::vector<Point> up, down;
        put(f16, {"SPESSORE MAX.", contour(s, p, q, s.d / 20.0f, up)});
        put(f16, {"SPESSORE MIN.", contour(s, p, q, -s.d / 20.0f, down)});
        if (p == 20) plot_frame(plot, fr, up, down, title);
        plot_contour(plot, p, up, down);
    }
    plot_optimum_and_axes(plot, s, fr);
    rep.plots.push_back(std::move(plot));
    return o;
}

void Reports::write() {
    std::vector<HeldOutput*> all{&f16, &f10};
    for (HeldOutput& p : plots) all.push_back(&p);
    all.push_back(&scan);
    write_out_all(all);
}

}  // namespace korva::bertz
