// A name under which no output can be written (a folder, a FIFO, a link
// into a missing folder, a link to a folder) stops bertz before its first
// output, whichever output it is: a folder that holds the results of a clean
// run keeps every one of them, and gains nothing.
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

}  // namespace

// The example: five plot files, the two reports, then the scan.
TEST(OutputKinds, Bertz) {
    later_outputs_refused({"bertz", BERTZ_BIN, {BERTZ_EXAMPLE_DIR "/deck"}, "deck", {},
                           {"BaTiO3_Ba-K.sam", "BaTiO3_Ba-L1.sam", "BaTiO3_Ba-L2.sam", "BaTiO3_Ba-L3.sam",
                            "BaTiO3_Ti-K.sam", "fort.16", "fort.10", "fort.49"}});
}
