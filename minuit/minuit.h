// The project's minimiser in data-driven mode.
//
// The program hands over only its user function; the minimiser reads the
// title card, the parameter cards and its commands from the shared card
// reader, calls the function, and prints its listing on standard output.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "common/cards.h"

namespace korva::minuit {

constexpr int MAXEXT = 100;  // parameters
constexpr int MAXINT = 50;   // variable parameters

// The value the minimiser presets FVAL to before the first calls and CALL
// FCN; a function that leaves it there has "not set" its value.
constexpr double UNDEFI = -54321.0;

// fcn(npar, grad, fval, xval, iflag):
//   npar  number of variable parameters;
//   grad  gradient array (MAXEXT entries; only filled by the user function
//         when it computes derivatives itself);
//   fval  the function value to return;
//   xval  external values of all parameters, xval[k-1] is parameter k
//         (MAXEXT entries; undefined parameters are 0);
//   iflag 1 first call, 2 derivatives wanted, 3 final call, 4 ordinary
//         evaluation, other values from CALL FCN n.
using Fcn = std::function<void(int npar, double* grad, double& fval,
                               const double* xval, int iflag)>;

// Runs one data-driven job: title, parameters, commands until
// END/EXIT/RETURN/STOP or end of input.  Returns 0 on a normal end.
//
// RETURN returns 0 to the caller.  EXIT, STOP and the end of input end the
// run normally (korva::normal_stop: the program frame ends it with status
// 0); a fatal error (a refused parameter card, a user function that never
// sets its value) ends it through korva::error_stop (status 1).  A stop
// thrown by the user function passes through unchanged: the minimiser holds
// no state outside its session and frees what it holds while it unwinds.
struct Options;
int mintio(const Fcn& fcn, korva::CardReader& in = korva::cards());
// The same with options (a hook at the start of every data block).
int mintio(const Fcn& fcn, korva::CardReader& in, const Options& opt);

// ---------------------------------------------------------------------------
// The same job as an object, for callers that want to look at the result
// afterwards (tests, drivers) or keep the process alive.

// How a run ended.
enum class Ending { Return, Exit, Stop, EndOfInput, Fatal };

struct Options {
    // Receives every listing line (without newline).  Empty: standard
    // output through the shared print layer.
    std::function<void(std::string_view)> out;
    // Called when a data block starts, just before its first call of the
    // user function (IFLAG 1): a later call with a deck IFLAG (CALL FCN 1,
    // 6, ...) without this hook in between belongs to the same block.
    std::function<void()> block_start;
};

// One parameter as the minimiser sees it now.
struct ParamInfo {
    enum Kind { Undefined, Constant, Variable, Fixed } kind = Undefined;
    std::string name;        // trailing blanks removed
    double value = 0.0;
    double error = 0.0;      // parabolic error (0 unless variable)
    bool limited = false;
    double lower = 0.0, upper = 0.0;
    // MINOS errors: 0 when not computed; at_limit_* when the search hit
    // the parameter's limit.
    double eplus = 0.0, eminus = 0.0;
    bool plus_at_limit = false, minus_at_limit = false;
    double global_cc = 0.0;
    int internal = 0;        // 1-based internal number, 0 if not variable
};

struct Status {
    double fmin = 0.0;       // best function value (0 if none yet)
    double edm = 0.0;        // estimated distance to minimum (UP if unknown)
    double errdef = 1.0;     // UP
    int npari = 0;           // variable parameters
    int nparx = 0;           // highest defined parameter number
    int istat = 0;           // covariance status 0..3
    int converged = 0;       // +1 converged, 0 unchanged since, -1 failed
    long calls = 0;          // user-function calls in this block
};

// Which numbers of the parameter cards a fit program refuses before its
// deck is read.  The cards are REALs.
//  - steps: a variable parameter's step below single precision's smallest
//    normal number gives the minimiser a first curvature of 1E76 or more,
//    which no step it can take corrects: the fit would stay where it started
//    and call that a minimum.
//  - every_number: for a user function that computes in single precision,
//    also every limit, step and value beyond single precision or too small
//    for it to hold whole: it would reach the model as an infinity or as a
//    value without its digits.
enum class CardCheck { steps, every_number };

// What a fit program cannot use of the card of parameter p, in the card's
// own words ("its step 1.4e-45 is below ..."), or empty.  Limits come before
// the value: the minimiser keeps a value between its limits, so limits
// beyond single precision would carry it.
std::string card_fault(const ParamInfo& p, CardCheck which);

class Session;
// Stops the run at the first parameter whose card has a fault (card_fault),
// naming the parameter, what is wrong and the value, before the user
// function reads its deck.  One rule for every program that hands the
// minimiser its cards.
void check_parameter_cards(const Session& s, CardCheck which);

class Session {
public:
    Session(const Fcn& fcn, korva::CardReader& in, Options opt = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs data blocks until an ending command or the end of input; never
    // ends the process.  After Ending::Fatal, fatal_message() holds the
    // last line of the run.
    Ending run();
    const std::string& fatal_message() const;

    ParamInfo param(int k) const;   // k = 1..MAXEXT
    Status status() const;
    // External error matrix of the variable parameters, row-major npari^2
    // (empty when there is no matrix).
    std::vector<double> covariance() const;
    // Correlation coefficient of two variable parameters (external numbers).
    double correlation(int k1, int k2) const;

    struct Engine;
private:
    std::unique_ptr<Engine> e_;
};

// Runs the session's data blocks to the end of the job, as a program's
// data-driven run ends: RETURN returns to the program, a fatal end is an
// error stop with the minimiser's last line, an ending command or the end of
// the input is the normal end of the run.
void run_to_end(Session& s);

}  // namespace korva::minuit
