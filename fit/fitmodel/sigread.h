// Signal files in the fit model: reading every signal file named on the deck
// into the signal table (theoread, theofiles).
//
// A signal file holds a header record, a path record and one record per grid
// point, in a text edition (.der) and a binary edition (.DER).  The text
// edition is read by the writer's fixed columns, because its fields can touch
// (a degeneracy of 100 or more after the point count, an angle of -100 or
// less after the field before it).  A file that cannot be read whole (missing,
// a truncated or unreadable record, a limit exceeded) is dropped: its signal
// keeps no points and contributes nothing to the model, and the reason is
// reported.  A file of the wrong order, or of another coordinate type than
// the first file, ends the run.
#pragma once
#include <string>

#include "fit/fitmodel/state.h"

namespace korva::fit {

// What the reader of one edition accepts.
template <class Ed>
struct SigTraits {
    static constexpr bool text_edition = true;   // .der names select the text edition
    static constexpr bool all_coords = false;    // only the first nd header coordinates are kept
    // A signal the model names must be read whole: fitting without it would
    // report the parameters of another model as a success.
    static constexpr bool dropped_stops = true;
};
template <>
struct SigTraits<VkEd> {
    static constexpr bool text_edition = false;  // binary whatever the name
    static constexpr bool all_coords = true;
    static constexpr bool dropped_stops = true;
};

inline constexpr int NLABEL_MAX = 12;  // atom labels of a path record

enum class SigStatus {
    Ok,             // read whole
    Dropped,        // not usable: reported, no points kept
    OrderMismatch,  // calculated for another peak order: the run must stop
    CoordMismatch,  // another coordinate type than the first file: the run must stop
};

// The records of one signal file as stored (single-precision file values).
struct SigRecords {
    int order = 0, nd = 0, code = 0;
    float coords[6] = {};
    int perm = 0, stype = 0, ntop = 0, version = 0;
    int npts = 0;
    float deg = 0;
    int na = 0;
    int labels[NLABEL_MAX] = {};
    float plen = 0;
};

// Edition of a signal-file name: 't' text, 'b' binary, 0 neither (the first
// ".der" or ".DER" found from the start decides, ".der" tried first).
char signal_edition(const std::string& name);

// Reads the file of signal index n as a signal of peak npeak.
template <class Ed>
SigStatus theoread(FitState<Ed>& st, int npeak, int n);

// Reads every signal file of the deck, checks it against the start values
// of the model (parameter vector x, x[j-1] parameter j) and trims every grid
// to the range the fit can reach.  Ends the run on a signal of the wrong
// order or coordinate type.
template <class Ed>
void theofiles(FitState<Ed>& st, const double* x);

}  // namespace korva::fit
