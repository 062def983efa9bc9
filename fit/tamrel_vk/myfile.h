// The direct-access spectrum file of tamrel_vk: up to eight data columns per
// energy point in fixed 32-byte records, read into the data mesh and written
// back with the fitted curves.  Kept as a checked routine of its own; the
// program reads its absorption data from text files and never calls it.
#pragma once
#include <cstdint>
#include <string>

#include "common/deck.h"
#include "fit/fitmodel/state.h"

namespace korva::tamrel_vk {

inline constexpr int MYREC = 32;  // bytes per record: one data record of 8 reals

// Values kept from the reading to the writing of one file.
struct MyFile {
    std::string path;          // the file (opened for reading and writing)
    int16_t np = 0, nw = 0, nr = 0, np3 = 0;
    int16_t npc[8] = {};
    char sample[10] = {}, col[10] = {};
    int ne = 0, na = 0;        // energy and absorption columns
};

// MODE 0 reads the spectrum into the data mesh (column prompts and cards
// from `deck`); any other MODE writes the fitted curves back into the file
// read before.  A column outside 1..8 (the absorption column outside 3..8,
// where the background column 11 - na lies within the record), more points
// than the mesh holds, or an unreadable record end the run with a message.
void myfile(korva::fit::FitState<korva::fit::VkEd>& st, MyFile& f, int mode, const korva::Deck& deck);

}  // namespace korva::tamrel_vk
