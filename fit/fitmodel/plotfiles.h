// Writers shared by the plot and data files of the fitting programs: the
// Fourier-transform panel of a TopDrawer plot (fouplot), the multicolumn
// gnuplot data table (outgraph_gnu), number fields for plot commands and the
// data-file name prepared for LaTeX labels, the noise plots of the
// statistics (noi<c>.dat, ps<c>.gnu, ps<c>.top) and the closing lines of
// every epslatex script.
#pragma once
#include <string>
#include <vector>

#include "fit/fitmodel/edition.h"
#include "fit/fitmodel/fourier.h"
#include "fit/fitmodel/state.h"
#include "common/fmt.h"
#include "common/frame.h"

namespace korva::fit {

// What differs between the editions' plot writers.
template <class Ed>
struct PlotTraits;
template <>
struct PlotTraits<TamrelEd> {
    static constexpr int table_decimals = 7;     // (1x,8F13.7)
    static constexpr bool strict_columns = false; // a full field is set off by an extra blank
    static constexpr const char* ft_xlim1 = "SET LIMITS X 0 10.0 ";
    static constexpr const char* ft_xlimn = "SET LIMITS X -0.5 10.5 ";
};
template <>
struct PlotTraits<VkEd> {
    static constexpr int table_decimals = 6;     // (1x,8F13.6)
    static constexpr bool strict_columns = true;  // 105-character rows, asterisks on overflow
    static constexpr const char* ft_xlim1 = "SET LIMITS X 0 8.0 ";
    static constexpr const char* ft_xlimn = "SET LIMITS X -0.5 8.5 ";
};

// ------------------------------------------------------------ number fields
// Fw.d and Iw, but a value too wide for the field is written in as many
// columns as it needs instead of asterisks (numbers that go into plot
// commands must stay numbers).
inline std::string fnum(double v, int w, int d) { return korva::fmt_f_kept(v, w, d); }
inline std::string inum(long v, int w) { return korva::fmt_i_kept(v, w); }
// A point of a TopDrawer curve, (F6.3,1X,Fw.d): a value too wide for its
// field is written whole, so that the plot keeps the number.
inline std::string top_point(double x, double y, int w = 10, int d = 5) {
    return korva::fmt_f_kept(x, 6, 3) + " " + korva::fmt_f_kept(y, w, d);
}
// An energy of the fitting range in an Fw.1 field beside another number:
// one too wide for the field is written whole after a blank, so that it
// never runs into the number before it.
inline std::string range_energy(double e, int w) {
    const std::string s = korva::fmt_f_kept(e, w, 1);
    return s.size() > static_cast<size_t>(w) ? " " + s : s;
}
// Fixed point with d decimals in as few characters as needed.
std::string fmin(double v, int d);

// --------------------------------------------------------------- names
// A 70-character name field (blank padded), cut or padded to w characters,
// as an Aw edit of the stored name writes it.
std::string name_field(const std::string& name, int w);
// The name in its 70-character field.
inline std::string field70(const std::string& name) { return name_field(name, NAME_LEN); }
// The name as a TopDrawer title shows it: cut at a double quote, which
// would end the quoted title early.
std::string title_name(const std::string& name);
// The data-file name prepared for a LaTeX label: its characters up to the
// first blank, every '_' written "\_".  With quote_doubled every single
// quote is written twice (the label itself is single-quoted); with a limit
// the result holds at most that many characters and an escape is never cut
// in half.
std::string filetexname(const std::string& name, std::size_t limit = std::string::npos,
                        bool quote_doubled = false);

// -------------------------------------------------------- data tables
// The body of a multicolumn gnuplot data file: each header line as "# "
// and the line padded to 110 characters, then one row of eight values per
// table row in fields 13 wide (decimals by edition).  In the double
// edition a value that fills its whole field gets one extra blank in front,
// and one too wide for it is written whole after that blank, so
// neighbouring numbers never run together; the single-precision edition
// keeps the fixed columns (rows of 105 characters, asterisks for a value
// too wide for its field).
template <class Ed>
void outgraph_gnu(korva::OutFile& f, const std::vector<std::string>& lines,
                  const std::vector<std::vector<double>>& rows);

// A data row: the first value in Fw0.d0, the others in Fw.d; first_line
// values on the first record and per_line on every further one (format
// reversion); a value that fills its whole field, or is too wide for it
// and is written whole, is set off from the one before by an extra blank.
// Records are separated by '\n'.
std::string table_row(const std::vector<double>& v, int w0, int d0, int w, int d, int first_line,
                      int per_line);

// ------------------------------------------------- Fourier-transform panel
// What fouplot keeps from the reference curve of a panel to the next curves.
struct FouKept {
    float ymx = 0;  // largest modulus of the reference curve (single precision)
    float alt = 0;  // height of the Y window of a stacked panel
    float ylo = 0, yhi = 0;
};

template <class Ed>
struct FouArgs {
    using real = typename Ed::real;
    int first = 1, last = 0;      // fitting range of the edge (mesh points)
    const real* kcol = nullptr;   // k of every mesh point for this edge (element 1)
    const real* curve = nullptr;  // the values to transform (element 1)
    double kmin = 0, kmax = 0, n = 0;
    std::string title;            // its first 6 characters end "Fourier Transform "
    std::string fname;            // data file shown above the panel (45 characters)
    korva::OutFile* top = nullptr;
    int ngraph = 0;               // curves per stacked panel
    int e = 1, NE = 1;            // panel and number of panels
    double Rmax = 12.0;
    int NR = 300;
    char flag = 'T';              // 'T' or 'A' write the TopDrawer lines
    int itop = 4;                 // TopDrawer variant: colours above 1, the other axis title at 1 and 2
};

// Adds one to ncall, computes the transform and, for flag T or A, draws it:
// call 1, 2, 3 the experimental, theoretical and residual curves of a panel,
// call 4 and 5 a dotted and a plotted curve,
// call 6, 7, ... a stack of curves, each ymx/10 below the one before.
template <class Ed>
void fouplot(int& ncall, const FouArgs<Ed>& a, FouKept& kept, FtResult& out);

// ------------------------------------------------ noise plots of the statistics
template <class Ed>
struct ErrstatKept;
// The multicolumn noise file noi<comnam>.dat: per data file the estimated
// noise, the standard deviation with its weight, the absorption and the
// local model of every point inside a noise interval.
template <class Ed>
void write_noise_file(FitState<Ed>& st, ErrstatKept<Ed>& ks, const std::string& comnam);
// The epslatex gnuplot script ps<comnam>.gnu drawing the noise file.
template <class Ed>
void write_noise_gnuplot(FitState<Ed>& st, ErrstatKept<Ed>& ks, const std::string& comnam);
// The TopDrawer noise plot into t: the noise intervals and the weighted
// standard deviation of every file, and (automatic noise level) the
// absorption with its local model.
template <class Ed>
void write_noise_topdrawer(korva::OutFile& t, FitState<Ed>& st, ErrstatKept<Ed>& ks, bool automatic);

// The closing lines of an epslatex gnuplot script (figure name of six
// characters, font size in points).
void epslatex_trailer(korva::OutFile& f, const std::string& figname6, int fontsize);

}  // namespace korva::fit
