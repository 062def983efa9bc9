// Fixed-size arrays of the fit state.
//
// Every table is sized once for the limits of its edition and lives on the
// heap for the whole run.  Indices are 1-based with the first index running
// fastest, the way the routines and their documentation count: the tables
// are the common 1-based arrays (common/onebased.h), whose storage comes from
// calloc, so a table starts at zero and pages that a run never touches (the
// large per-signal tables of a background-only fit) cost nothing.
#pragma once

#include "common/onebased.h"

namespace korva::fit {

using korva::Arr1;
using korva::Arr2;
using korva::Arr3;
using korva::F1;
using korva::F2;
using korva::F3;

}  // namespace korva::fit
