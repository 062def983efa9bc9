// A name under which no output can be written (a folder, a FIFO, a link
// into a missing folder, a link to a folder) stops zendri and zendri_gp
// before their first output, whichever output it is: a folder that holds
// the results of a clean run keeps every one of them, and gains nothing.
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
using namespace korva_test;

// zendri's plot file names: one per atom the file can hold, fort.41 to
// fort.60; the example's file holds two atoms.
const std::vector<std::string> kPlotFiles = [] {
    std::vector<std::string> v;
    for (int n = 41; n <= 60; ++n) v.push_back("fort." + std::to_string(n));
    return v;
}();

}  // namespace

TEST(OutputKinds, Zendri) {
    later_outputs_refused({"zendri", ZENDRI_BIN, {ZENDRI_EXAMPLE_DIR "/cu.phs"}, "", {"cu.phs"}, {"fort.41", "fort.42"}});
}

// The names of atoms the example's file does not hold are checked too: a
// file with more atoms would write them.
TEST(OutputKinds, ZendriEveryPlotName) {
    korva_test::TempDir clean, reports;
    const fs::path report = fs::path(reports.path()) / "report.txt";
    fs::copy_file(ZENDRI_EXAMPLE_DIR "/cu.phs", fs::path(clean.path()) / "cu.phs");
    const Example e{"zendri", ZENDRI_BIN, {}, "", {"cu.phs"}, {}};
    ASSERT_EQ(run_example(e, clean.path(), report), 0) << korva_test::slurp(report);
    for (const std::string& name : kPlotFiles) {
        SCOPED_TRACE(name);
        korva_test::TempDir d;
        korva_test::copy_files(clean.path(), d.path());
        put_kind(d.path(), name, Kind::folder);
        const auto before = holdings(d.path());
        EXPECT_EQ(run_example(e, d.path(), report), 1) << korva_test::slurp(report);
        EXPECT_NE(korva_test::slurp(report).find(" *** ERROR: CANNOT OPEN OUTPUT FILE \"" + name + "\" (Is a directory)"),
                  std::string::npos);
        EXPECT_EQ(changes(before, holdings(d.path())), "");
    }
}

// The data file, then the script; no gnuplot on the PATH (the live pages
// come after the files and only warn when gnuplot cannot be started).
TEST(OutputKinds, ZendriGp) {
    const korva_test::TempDir no_gnuplot;
    later_outputs_refused({"zendri_gp", ZENDRI_GP_BIN, {ZENDRI_EXAMPLE_DIR "/cu.phs"}, "", {"cu.phs"},
                           {"cu.dat", "cu.gnu"}, no_gnuplot.path()});
}
