// Reader of the phase-shift file and the cross-section file.
#pragma once
#include <istream>
#include <string>
#include "signal/driver/korva_state.h"

namespace korva {

// Reads both files (open in s.phase_in and s.sigma_in) into s.t, prints the
// report of atoms, l-limits and change points, checks NER_, NPH_ and LMPH_
// (a failed limit ends the run) and closes both files.
void psread(KorvaState& s);

// The same on any two streams and a tables object of a build configuration
// (config.h: its limits, its comment-line messages and report layout).
// The names go into the messages about the files' content.
template <class Cfg>
void psread(std::istream& phase, std::istream& sigma, int lin, TablesT<Cfg>& t,
            const std::string& phase_name = "the phase shifts file",
            const std::string& sigma_name = "the sigma0 file");

}  // namespace korva
