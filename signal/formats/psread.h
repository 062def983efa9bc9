// Reader of the phase-shift file and the cross-section file.
#pragma once
#include <istream>
#include <string>
#include "signal/formats/tables.h"

namespace korva {

// Reads both files into t, prints the report of atoms, l-limits and change
// points and checks the configuration's limits (NER_, NPH_ and LMPH_ for
// korva; a failed limit ends the run).  The configuration (config.h) also
// gives the comment-line messages and the report layout; the names go into
// the messages about the files' content.
template <class Cfg>
void psread(std::istream& phase, std::istream& sigma, int lin, TablesT<Cfg>& t,
            const std::string& phase_name = "the phase shifts file",
            const std::string& sigma_name = "the sigma0 file");

}  // namespace korva
