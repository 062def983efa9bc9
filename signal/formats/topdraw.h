// TopDrawer plot files: curves already interpolated onto the output k mesh,
// four to a page, each in its own band with a label.
#pragma once
#include <array>
#include <functional>
#include <string>
#include <vector>
#include "signal/toolkit/config.h"
#include "signal/toolkit/phase_paths.h"  // NAT_

namespace korva {

inline constexpr int NG4KIND_ = 16;  // signal kinds of a g4 peak

// The sixteen g4 signal-kind labels a g4 peak's curves are named by.
struct Lab4 {
    std::array<std::string, NG4KIND_> lab{};
};

// Plot kinds: 0 summary, 2 g2 peak, 3 g3 peak, 4 g4 peak.
// curves[j] is curve j on the output k mesh; order[j] is its path order
// (kinds 2, 3), peak order (kind 0) or g4 kind number 1..16 (kind 4);
// labels[j] its atom labels (kind 0: labels[j][0] is the peak number).
// Cfg (config.h) sets the mesh size and the header variant; the g(r)
// program's file is overwritten without a message.
template <class Cfg>
void totplot(const std::string& name, int ncurves, int kind, int npi,
             const std::array<float, Cfg::NPI>& aki, const std::array<float, Cfg::NPI>* curves,
             const int* order, const std::array<int, NAT_>* labels, const Lab4& lab4);
inline void totplot(const std::string& name, int ncurves, int kind, int npi,
                    const std::array<float, KorvaCfg::NPI>& aki,
                    const std::array<float, KorvaCfg::NPI>* curves,
                    const int* order, const std::array<int, NAT_>* labels, const Lab4& lab4) {
    totplot<KorvaCfg>(name, ncurves, kind, npi, aki, curves, order, labels, lab4);
}

// totplot in two steps: the file's records (each followed by a newline),
// formatted on any thread, and their writing with totplot's messages.
// plot_file_name(name) is the name the file is opened under, which its
// title lines show.
std::string plot_file_name(const std::string& name);
template <class Cfg>
void totplot_text(const std::string& fname, int ncurves, int kind, int npi,
                  const std::array<float, Cfg::NPI>& aki, const std::array<float, Cfg::NPI>* curves,
                  const int* order, const std::array<int, NAT_>* labels, const Lab4& lab4,
                  std::string& t);  // appends
// The same records in pieces that may be formatted on different threads:
// one per curve (the first also holds the first page's head, a curve that
// opens a page the page's head; no curve: the head alone).  The pieces'
// texts in their order are totplot_text's.  The pieces refer to the
// arguments, which must outlive them.
template <class Cfg>
std::vector<std::function<void(std::string&)>> totplot_pieces(
    const std::string& fname, int ncurves, int kind, int npi,
    const std::array<float, Cfg::NPI>& aki, const std::array<float, Cfg::NPI>* curves,
    const int* order, const std::array<int, NAT_>* labels, const Lab4& lab4);
template <class Cfg>
void totplot_write(const std::string& name, const std::string& text, int ncurves);

// The 40-character label and case string of one curve.
void curve_label(int kind, int order, const std::array<int, NAT_>& labels, const Lab4& lab4,
                 std::string& label, std::string& casestr);

// Drops a directory part that ends with ']' (names are shown without it).
std::string nome(const std::string& name);

}  // namespace korva
