// The project's minimiser in data-driven mode.
//
// The program hands over only its user function; the minimiser reads the
// title card, the parameter cards and its commands from the shared card
// reader, calls the function, and prints its listing on standard output.
#pragma once
#include <functional>
#include "cards.h"

namespace minuit {

constexpr int MAXEXT = 100;  // parameters
constexpr int MAXINT = 50;   // variable parameters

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
int mintio(const Fcn& fcn, korva::CardReader& in = korva::cards());

}  // namespace minuit
