// A name under which no output can be written (a folder, a FIFO, a link
// into a missing folder, a link to a folder) stops tasbin and wolpes before
// their first output, whichever output it is: a folder that holds the
// results of a clean run keeps every one of them, and gains nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "common/testing/output_kinds.h"

namespace {

namespace fs = std::filesystem;
using korva_test::later_outputs_refused;

const std::string kTasbin = TASBIN_EXAMPLE_DIR;
const std::string kWolpes = WOLPES_EXAMPLE_DIR;

}  // namespace

// The crystal examples: the cell listing, then per photoabsorber the
// absorber coordinates, the cluster, the bond list, the two pictures and the
// phase-shift cluster input.
TEST(OutputKinds, TasbinCopper) {
    later_outputs_refused({"tasbin", TASBIN_BIN, {kTasbin + "/cu.deck"}, "cu.deck", {},
                           {"Cu.cel", "cu xyz.xan", "cu .ato", "cu .leg", "cu .reg", "cu .top", "cu .in"}});
}

TEST(OutputKinds, TasbinRutile) {
    later_outputs_refused({"tasbin", TASBIN_BIN, {kTasbin + "/rutile.deck"}, "rutile.deck", {},
                           {"rutile.cel", "ru xyz.xan", "ru .ato", "ru .leg", "ru .reg", "ru .top", "ru .in"}});
}

// wolpes holds its outputs to the end of the run; the disordered cluster
// writes the disorder file too, last.
TEST(OutputKinds, Wolpes) {
    later_outputs_refused({"wolpes", WOLPES_BIN, {kWolpes + "/cu_.ato", kWolpes + "/deck"}, "deck", {},
                           {"cu_.zpk", "cu_.chi", "cu_.vmk"}});
}

TEST(OutputKinds, WolpesDisordered) {
    korva_test::TempDir decks;
    const fs::path deck = fs::path(decks.path()) / "deck";
    std::ofstream(deck) << "dis\n0.4\n4.0\n";
    const fs::path ato = fs::path(decks.path()) / "dis.ato";
    fs::copy_file(WOLPES_FIXTURES "/cudis.ato", ato);
    later_outputs_refused({"wolpes", WOLPES_BIN, {ato.string(), deck.string()}, "deck", {},
                           {"dis.zpk", "dis.chi", "dis.vmk", "dis.dbw"}});
}
