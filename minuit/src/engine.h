// The minimiser's state and routines, shared by its source files.
//
// Naming follows the minimiser's own vocabulary: U external values by
// parameter number, x internal values of the variable parameters, V the
// internal matrix 2*H^-1, AMIN the best function value, UP the error
// definition, EDM the estimated distance to the minimum.
#pragma once
#include <Eigen/Dense>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "minuit/minuit.h"

namespace korva::minuit {

constexpr double BIGEDM = 123456.0;

enum class Kind { Undefined, Constant, Variable, Fixed };

// One external parameter.  The internal quantities (x, steps, errors,
// derivatives) are kept here while the parameter is out of the internal list
// (fixed) and copied in and out when the list is rebuilt.
struct ExtPar {
    Kind kind = Kind::Undefined;
    std::string name;          // 10 characters, blank-padded
    double u = 0.0;            // external value
    bool lim = false;
    double alim = 0.0, blim = 0.0;
    double xint = 0.0, dirin = 0.0, werr = 0.0, grd = 0.0, g2 = 0.0, gstep = 0.0;
    double erp = 0.0, ern = 0.0, globcc = 0.0;
};

// A parsed command card.
struct Command {
    std::string word;          // upper case, fields joined with one blank
    std::string raw;           // the card as read (first 80 columns)
    std::vector<double> args;
};

// What the command loop does next.
enum class Next { Go, NewBlock, Return, Exit, Stop, EndOfInput, Fatal };

struct Session::Engine {
    Engine(const Fcn& f, korva::CardReader& r, Options o);

    Fcn fcn;  // a copy: callers may pass a temporary
    korva::CardReader& in;
    Options opt;

    // ---- constants
    double epsmac = 0.0, epsma2 = 0.0, vlimhi = 0.0, vlimlo = 0.0;

    // ---- parameters
    std::array<ExtPar, MAXEXT + 1> p{};    // index 1..MAXEXT
    std::array<int, MAXEXT + 1> niofex{};  // external -> internal (1-based), 0 none
    std::vector<int> nexofi;               // internal (0-based) -> external
    int npar = 0;
    std::vector<int> fixstack;             // external numbers, last fixed last
    // internal vectors (0-based)
    std::vector<double> x, xt, dirin, werr, grd, g2, gstep;
    Eigen::MatrixXd V;                     // npar x npar

    // ---- status
    double amin = UNDEFI, edm = BIGEDM, up = 1.0, dcovar = 1.0, fval3 = 0.0;
    double epsi = 0.1, apsi = 0.1;
    long nfcn = 0, nfcnfr = 0, nfcnmx = 0;
    int istrat = 1, iprint = 1;
    bool warnings = true;
    bool usergrad = false;   // SET GRAD accepted
    int isw1 = 0;            // last step hit its call limit
    int isw2 = 0;            // covariance status 0..3
    int isw4 = 0;            // convergence +1 / 0 / -1
    bool inner = false;      // inside MINOS/IMPROVE: silent, no verifying HESSE
    std::string cfrom = "        ", cstatu = "          ", title;
    std::string fatal_msg;
    int block = 0;
    long ncommand = 0;
    int nbad = 0;
    bool nonfinite_warned = false;
    std::vector<std::string> warnbuf;
    std::array<double, MAXEXT> gin{};      // gradient buffer handed to FCN
    long seed = 12345;

    // ---- output (listing.cpp)
    void line(std::string_view s);           // one listing line
    void blank() { line(""); }
    void warn(std::string_view origin, std::string_view text);
    void prin(int code, double fval);        // parameter table
    void status_lines(double fval);
    void matout(bool matrix, bool corr);     // error matrix / correlations
    void echo_command(long number, const Command& c);
    void show_minos_table();
    void eigen_print(const Eigen::VectorXd& ev);
    std::string padname(int k, int lead) const;

    // ---- parameters (params.cpp)
    void clear_all();
    void flush_internal();                   // internal list -> ExtPar
    void relist();                           // rebuild list, ExtPar -> internal
    bool define(int k, const std::string& name, double u, double w, double a, double b);
    double pint(double pexti, int k, bool* warned_out = nullptr);
    // Internal value of parameter k from its U; a U outside its limits is
    // brought back onto them (with a warning) and U follows.
    void internal_from_u(int k);
    double int2ext(int k, double xi) const;
    double dxdi(int k, double xi) const;
    void exin_all();                          // U from x for the variable ones
    void set_gsteps_from_dirin(int i);
    void werr_update();                       // parabolic errors, global cc
    bool fixable(int k, bool quiet);
    bool fix(int k, bool quiet = false);
    bool release(int k, bool quiet = false);
    void reset_function();                    // "problem changed"

    // ---- evaluation (numerics.cpp)
    double eval(const std::vector<double>& xi, int iflag = 4);
    // XVAL as handed to FCN: U of every defined parameter, 0 for the others.
    std::array<double, MAXEXT> external_values() const;
    void amin_at_x();                         // AMIN := F(x)
    void derivatives();                       // MNDERI
    bool user_gradient();                     // gradient from FCN (SET GRAD)
    double line_search(std::vector<double>& start, double fstart,
                       const std::vector<double>& step, double slope, double toler);
    // The steps of line_search and what they share.
    struct LineSearchRun {
        const std::vector<double>& start;  // the point the line starts from
        const std::vector<double>& step;   // the step of length 1 along it
        double fstart = 0.0, slope = 0.0;  // F and its slope at the start
        double toler = 0.0;                // resolution in steps
        double slamin = 0.0;               // smallest step that moves x
        double overal = 1000.0, undral = -100.0;  // window of steps
        std::vector<double> xp{}, yp{};    // the steps tried and F there
        int npts = 0;
        double fvmin = 0.0, xvmin = 0.0;   // the best F and its step
        double slam = 0.0;                 // the next step to try
        std::array<double, 3> ax{}, ay{};  // three-point phase: its points
        double slamax = 0.0;               // its reach beyond the best step
    };
    double line_search_point(LineSearchRun& r, double lam);
    bool line_search_cut(LineSearchRun& r);
    void line_search_three_points(LineSearchRun& r);
    void migrad(long maxcalls, double tol);
    // The steps of migrad and what they share.
    struct MigradRun {
        long npfn = 0;           // calls made before this minimisation
        double rhotol = 0.0;     // EDM of convergence
        double toler = 0.05;     // line-search tolerance
        int printlvl = 0;
        int nrstrt = 0, npsdf = 0, lined2 = 0, iter = 0;
        bool psdf_failed = false;  // the last fix of V to positive-definite failed
        std::vector<double> gs, xxs, step, vg;  // gradient, point, step, V gamma / 2
        double fs = 0.0;         // function value at xxs
    };
    enum class MigradOutcome { Conv, NoConv, Fail, Again };
    void migrad_not_finite(int printlvl);
    bool migrad_negative_curvature_search(MigradRun& r);
    void migrad_diagonal_matrix();
    bool migrad_starting_edm(MigradRun& r);
    bool migrad_posdef_once(MigradRun& r);
    std::optional<MigradOutcome> migrad_new_gradient_terms(MigradRun& r, double& gvg,
                                                           double& delgam);
    void migrad_update_matrix(MigradRun& r, double gvg, double delgam);
    MigradOutcome migrad_iterations(MigradRun& r);
    void migrad_finish(bool converged, int printlvl);
    void hesse();
    // The steps of hesse and what they share.
    struct HesseRun {
        int s = 0;                   // strategy, 0..2
        double aimsag = 0.0;         // change of F aimed at by the steps
        double epsf = 0.0;           // rounding level of F values near the minimum
        Eigen::MatrixXd H, E;        // second derivatives, their error estimates
        std::vector<double> yp, ym;  // F at x_i + d_i and x_i - d_i
        std::string savfrom;         // step name to put back
    };
    bool hesse_pair(int i, double d, double& fp, double& fm);
    bool hesse_start(HesseRun& r);
    double hesse_first_step(const HesseRun& r, int i);
    bool hesse_target_step(const HesseRun& r, int i, double& d, double& fs1, double& fs2);
    void hesse_settle(HesseRun& r, int i, double d, double fs1, double fs2);
    void hesse_off_diagonal(HesseRun& r);
    bool hesse_invert(HesseRun& r);
    void hesse_diagonal_fallback(const HesseRun& r);
    void hes1();
    bool invert(Eigen::MatrixXd& a) const;
    bool psdf(Eigen::MatrixXd& m, bool is_v);
    bool psdf_fails(Eigen::MatrixXd& m);
    void minos(long maxcalls, const std::vector<int>& which);
    // What MINOS found on one side of one parameter.
    struct MinosResult {
        enum class Status {
            Valid,       // error is the MINOS error
            AtLimit,     // the parameter's limit comes first; error is UNDEFI
            CallLimit,   // the calls ran out before the crossing
            NoCrossing,  // the search found no crossing
            NewMinimum,  // a lower minimum turned up; the engine is left there
        };
        Status status = Status::Valid;
        double error = 0.0;
    };
    MinosResult minos_one(int k, int sgn, long maxcalls);
    // The sides of one MINOS round with an error and without one.
    struct MinosTally {
        int good = 0, bad = 0;
    };
    void minos_prepare();
    std::vector<int> minos_parameters(const std::vector<int>& which_in);
    bool minos_side(int k, int sgn, long maxcalls, MinosTally& tally);
    bool minos_new_minimum_found(long total_start, int n0, long maxcalls);
    // The steps of minos_one and what they share: the profile F_min(a) with
    // the parameter at u1 + a delta, and the crossing search on it.
    struct MinosRun {
        int k = 0, i = 0;                  // external and internal number
        long maxcalls = 0, start = 0;      // call limit, calls before the search
        double amin0 = 0.0, aim = 0.0;     // AMIN at the start, AMIN + UP
        double tlf = 0.0;                  // tolerance on F at the crossing
        double wk = 0.0, u1 = 0.0, delta = 0.0;
        double amax = 0.0;                 // largest a before the limit
        std::vector<double> xdev;          // shift of the others per error step
        std::vector<double> x0;            // internal point at the start
        std::vector<int> ext_of_int;       // internal list at the start
        std::vector<double> xlast;         // point of the last inner minimum
        std::vector<double> as, fs;        // profile points: a, F_min(a)
        bool best_set = false;             // a lower minimum turned up
        std::vector<double> best_x;
        double best_f = 0.0, best_u = 0.0;
        bool found = false, atlimit = false, calllimit = false;
        double across = 0.0;               // a of the crossing
    };
    bool minos_start(MinosRun& r, int k, int sgn, long maxcalls);
    double minos_profile(MinosRun& r, double a);
    void minos_cross(MinosRun& r);
    void minos_new_minimum(const MinosRun& r);
    void simplex(long maxcalls, double tol);
    // The steps of simplex and what they share.
    struct SimplexRun {
        int n = 0;                           // variable parameters
        long npfn = 0;                       // calls made before the search
        std::vector<std::vector<double>> P;  // the n + 1 vertices
        std::vector<double> Y;               // F at each vertex
        std::vector<double> dstep;           // first step along each axis
        int jl = 0, jh = 0;                  // lowest and highest vertex
        double prev_spread = 0.0;            // spread of F before the last move
        bool converged = false;
        bool zero_warned = false;            // "does not depend" said once
    };
    void simplex_axis_steps(SimplexRun& r);
    void simplex_axis_vertex(SimplexRun& r, int i, std::vector<double>& xb, double& fb);
    void simplex_build(SimplexRun& r);
    void simplex_expand(SimplexRun& r, const std::vector<double>& c,
                        const std::vector<double>& pstar, double ystar);
    bool simplex_contract(SimplexRun& r, const std::vector<double>& c);
    bool simplex_move(SimplexRun& r);
    void simplex_after_move(SimplexRun& r);
    void simplex_try_centroid(const SimplexRun& r);
    void simplex_finish(bool converged);
    void minimize(long maxcalls, double tol);
    bool improve(long maxcalls, int ntries);
    // The steps of improve and what they share.
    struct ImproveRun {
        int n = 0;                           // variable parameters
        long start = 0, maxcalls = 0;        // calls before the search, call limit
        Eigen::MatrixXd W;                   // the inverse of V
        std::vector<double> xstar, sig;      // the known minimum, its errors
        double amin0 = 0.0;                  // F there
        std::vector<std::vector<double>> P;  // the attempt's simplex
        std::vector<double> Yv, Fv;          // Y and F at its vertices
        bool found_lower = false;            // a vertex below amin0
        std::vector<double> xfound;          // the point the search ended on
        double ffound = 0.0;
    };
    double improve_value(const ImproveRun& r, const std::vector<double>& xx, double& f);
    void improve_start_simplex(ImproveRun& r);
    void improve_move(ImproveRun& r, int jh);
    void improve_search(ImproveRun& r);
    bool improve_settle(ImproveRun& r);
    void seek(long maxfail, double devs);
    double rand01();
    bool check_gradient(bool force);

    // ---- commands (commands.cpp)
    Next run_block();
    bool read_title();
    Next read_parameters(bool first);
    bool parameter_card(const std::string& card, bool& end, bool& fatal);
    Next command_loop();
    std::optional<Next> pre_emptive_command(const std::string& t, const std::string& s);
    Next set_covariance(const std::string& t, const std::string& s);
    Next execute(const Command& c);           // through the command table
    Next obsolete_or_unknown(const Command& c);
    Next variable_metric(const char* name, bool with_simplex);
    // One member per command of the table.
    Next cmd_minimize(const Command& c);
    Next cmd_migrad(const Command& c);
    Next cmd_simplex(const Command& c);
    Next cmd_hesse(const Command& c);
    Next cmd_minos(const Command& c);
    Next cmd_improve(const Command& c);
    Next cmd_seek(const Command& c);
    Next cmd_fix(const Command& c);
    Next cmd_release(const Command& c);
    Next cmd_restore(const Command& c);
    Next cmd_call_fcn(const Command& c);
    Next cmd_set(const Command& c);
    Next cmd_show(const Command& c);
    Next cmd_top(const Command& c);
    Next cmd_clear(const Command& c);
    Next cmd_help(const Command& c);
    Next cmd_save(const Command& c);
    Next cmd_end(const Command& c);
    Next cmd_unavailable(const Command& c);
    Next ending(const Command& c, Next what);
    Next do_set(const Command& c, const std::string& word);
    // The options of SET that change more than one switch.
    void set_parameter_value(const Command& c);
    void limit_parameter(int k, bool remove, double lo, double hi);
    void set_limits(const Command& c);
    void set_error_definition(double a);
    bool set_switch(const std::string& op, double a);
    void set_strategy(double a);
    void set_machine_precision(double e);
    void do_show(const std::string& word, const Command& c);
    void first_calls(bool& fatal);
    bool parse_command(const std::string& card, Command& c, bool& error);
};

// Fortran-style fields used by the listing.
std::string gfield(double v, int w, int d);   // Gw.d
std::string efield(double v, int w, int d);   // Ew.d
std::string ifield(long v, int w);            // Iw
std::string ffield(double v, int w, int d);   // Fw.d
std::string rtrim_copy(std::string s);
std::string upper(std::string s);

}  // namespace korva::minuit
