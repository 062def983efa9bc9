// The curve plot (c + "GR.PLO"), the weighted-curve plot (fort.90) and the
// Fourier-transform plot (fort.91) of the averaged signal.
#include <algorithm>
#include <cmath>

#include "radial/dunev/dunev.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "signal/formats/kmesh.h"
#include "common/listread.h"
#include "signal/formats/topdraw.h"

namespace korva::dunev {

namespace {

const char* const kCase = "\" U C CVUSVC  C \"";

// The exponent in F3.1; a value that does not fit three characters is
// written with as few characters as it needs, so the command stays valid.
std::string exponent_text(float esp) {
    // F3.1, widened only as far as the value needs.
    return fmt_f_kept(esp, 3, 1);
}

std::string title_line(const std::string& title) {
    return " TITLE 3. 9.2 SIZE 3 \"" + title + "\"";
}

}  // namespace

// Returns " g2   " followed by 45 characters, 51 in all. The name is padded before nome and padded
// again after the cut at a double quote.
std::string plot_title(const std::string& grfile45) {
    std::string name = grfile45;
    name.resize(45, ' ');
    name = nome(name);
    // A double quote would end the TopDrawer string early: the shown name
    // stops before it.
    const size_t q = name.find('"');
    if (q != std::string::npos) name = name.substr(0, q);
    name.resize(45, ' ');
    return " g2   " + name;
}

// The smallest of the steps 0.2, 0.5, 1, 2, 5, 10 that exceeds ymax: for example 0.7 gives 1. Any
// ymax of 10 or more gives 20.
float chi_range(float ymax) {
    if (ymax < 0.2f) return 0.2f;
    if (ymax < 0.5f) return 0.5f;
    if (ymax < 1.0f) return 1.0f;
    if (ymax < 2.0f) return 2.0f;
    if (ymax < 5.0f) return 5.0f;
    if (ymax < 10.0f) return 10.0f;
    return 20.0f;
}

float fou_window(float k, float k1, float k2) {
    float w = (k >= k1 && k <= k2) ? 1.0f : 0.0f;
    // A Gaussian ramp over the first and last 1.5 of the range. At k = k1 the weight is
    // exp(-2.25/0.32), about 0.0009. When k2 - k1 < 3 the ramps overlap and the upper one is
    // taken.
    if (k >= k1 && k < k1 + 1.5f) w = std::exp(-(k1 + 1.5f - k) * (k1 + 1.5f - k) / 0.32f);
    if (k > k2 - 1.5f && k <= k2) w = std::exp(-(k2 - 1.5f - k) * (k2 - 1.5f - k) / 0.32f);
    return w;
}

void chiplot(int npi, const std::array<float, NPI_>& aki, const std::array<float, NPI_>& y,
             float esp, const std::string& title) {
    float ymax = 0;
    for (int i = 0; i < npi; ++i)
        if (aki[i] > 2.5f) ymax = std::max(ymax, std::fabs(std::pow(aki[i], esp) * y[i]));
    const float h = chi_range(ymax);
    OutFile f = open_silent("fort.90");
    f.line(listed({"SET MODE VECTOR"}));
    f.line(listed({"SET WINDOW X 2 12 Y 2 8.5"}));
    f.line(listed({"SET LIMITS X 0 12 Y ", -h, h}));
    f.line(listed({" 0.  0. "}));
    f.line(listed({" PLOT "}));
    f.line(title_line(title));
    f.line("TITLE 9.5 8. SIZE 2 \"k**" + exponent_text(esp) + "\"");
    f.line(listed({"TITLE BOTTOM SIZE 2.5 \"k1(4A515O20-11)\""}));
    f.line(listed({"CASE" + std::string(18, ' ') + kCase}));
    for (int i = 0; i < npi; ++i) {
        // The plotted values are weighted only for a positive exponent.
        const float v = esp > 0.0f ? y[i] * std::pow(aki[i], esp) : y[i];
        f.line(listed({aki[i], v}));
    }
    f.line(listed({"JOIN"}));
    f.close();
}

void fouplot(int npi, const std::array<float, NPI_>& aki, const std::array<float, NPI_>& y,
             float k1, float k2, float esp, const std::string& title) {
    OutFile f = open_silent("fort.91");
    f.line(listed({"SET MODE VECTOR"}));
    f.line(listed({"SET WINDOW X 2 12 Y 2 8.5"}));
    f.line(listed({"SET LIMITS X 0 8.0 "}));
    // 201 distances from 0 to 8.0 in steps of 0.04, matching the X limits of 0 to 8.0.
    for (int j = 0; j <= 200; ++j) {
        const float R = 0.04f * static_cast<float>(j);
        float sn = 0, cs = 0;
        for (int i = 0; i < npi; ++i) {
            const float w = fou_window(aki[i], k1, k2);
            float p = 1.0f;
            // With a positive exponent, each point is weighted by its k step times k**esp. The
            // first point has a step of 0 and drops out.
            if (esp > 0.0f) p = (aki[i] - aki[i > 0 ? i - 1 : 0]) * std::pow(aki[i], esp);
            sn += std::sin(2.0f * aki[i] * R) * y[i] * p * w;
            cs += std::cos(2.0f * aki[i] * R) * y[i] * p * w;
        }
        // The modulus of the sine and cosine sums.
        f.line(listed({R, std::sqrt(sn * sn + cs * cs)}));
    }
    f.line(listed({"JOIN"}));
    f.line(listed({"0. 0."}));
    f.line(title_line(title));
    f.line(listed({"TITLE 7 8. SIZE 2 \"Fourier Transform\""}));
    f.line(listed({"TITLE BOTTOM SIZE 2.5 \"R1(4A515O2)\""}));
    f.line(listed({"CASE" + std::string(18, ' ') + "\" U C CVUSV \""}));
    f.line(listed({"PLOT"}));
    f.close();
}

void write_plots(State& s) {
    const KMeshT<Cfg>& km = s.km;
    // The one curve of the run and its running sum (the sum starts at zero).
    std::array<float, NPI_> curve{}, total{};
    interpchin(km, s.A, s.phi, s.t.mke, curve, total);
    const std::string title = plot_title(s.d.grfile);
    const int order = 0;
    const std::array<int, NAT_> labels{};
    const Lab4 lab4{};
    std::string name = s.d.clu + "GR.PLO";
    totplot<Cfg>(name, 1, 2, km.npi(), km.aki(), &curve, &order, &labels, lab4);
    chiplot(km.npi(), km.aki(), total, s.d.esp, title);
    print_listed({" >>>>    TOTAL SIGNAL PLOT DONE    <<<<"});
    // The transform starts no lower than k = 2.5, the same bound chiplot uses for its range.
    fouplot(km.npi(), km.aki(), total, std::max(km.akmin(), 2.5f), km.akmax(), s.d.esp, title);
}

}  // namespace korva::dunev
