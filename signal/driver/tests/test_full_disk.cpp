// korva where room runs out on the way: a folder on a small disk that fills
// while the peaks are written (fresh, and over earlier results), a
// file-size limit (ulimit -f) smaller than the report, and a write that
// fails before a peak stops the run with nothing kept.  The full deck's
// report and files of a run with room to spare are the truth.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "signal/driver/tests/helpers.h"

using namespace korva_test;

namespace {

const fs::path kFullDeck = KORVA_FULL_DECK;

void copy_inputs(const fs::path& to) {
    for (const char* f : {"cu_phase.dat", "cu_sigma0.dat"}) fs::copy_file(fs::path(KORVA_EXAMPLE_DIR) / f, to / f);
}

// Every name in the folder (hidden ones and folders too) with its content
// ("" for what is not a regular file).
std::map<std::string, std::string> folder(const fs::path& d) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(d))
        files[e.path().filename().string()] =
            fs::is_regular_file(fs::symlink_status(e.path())) ? slurp(e.path()) : std::string();
    return files;
}

// The report's lines, the times masked (they differ from run to run), as
// scripts/compare-outputs.sh masks them.
std::vector<std::string> masked_lines(const std::string& report) {
    static const std::regex ms(" *[0-9.*]+( CPU)? ms"), sec(" *[0-9.*]+ *CPU sec"),
        cpu("(CPU[ A-Za-z()-]*[:=]?) *[0-9.E+-]+ *");
    std::vector<std::string> lines;
    for (std::string l : lines_of(report)) {
        if (l.find(" ms") != std::string::npos) l = std::regex_replace(l, ms, " T$1 ms");
        if (l.find("CPU") != std::string::npos) {
            l = std::regex_replace(l, sec, " T CPU sec");
            l = std::regex_replace(l, cpu, "$1 T");
        }
        lines.push_back(std::move(l));
    }
    return lines;
}

struct KorvaRun {
    int status = -1;
    std::string report;  // standard output and error
    std::map<std::string, std::string> files;
};

// korva on the full deck in `dir`, its report into a file outside `dir`
// (which may be the small disk), KORVA_THREADS=`threads`.
KorvaRun run_full(const fs::path& dir, const char* threads) {
    const TempDir out;
    const std::string report = out.path() + "/report.txt";
    ::setenv("KORVA_THREADS", threads, 1);
    KorvaRun r;
    r.status = run_redirected(KORVA_BIN, "korva", dir.string(), kFullDeck.string(), report, report, {},
                              kNoGnuplotPath);
    ::unsetenv("KORVA_THREADS");
    r.report = slurp(report);
    r.files = folder(dir);
    return r;
}

// The run with room to spare, once for the suite.
const KorvaRun& normal_run() {
    static const KorvaRun r = [] {
        const TempDir d;
        copy_inputs(d.path());
        return run_full(d.path(), "8");
    }();
    return r;
}

// A tmpfs of `megabytes` mounted on a fresh folder for the life of the
// object, where the system lets the tests mount one.
class SmallDisk {
public:
    explicit SmallDisk(int megabytes) {
        const std::string size = "size=" + std::to_string(megabytes) + "m";
        mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, size.c_str()) == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    fs::path path() const { return dir_.path(); }

private:
    TempDir dir_;  // removed after the unmount
    bool mounted_ = false;
    std::string why_;
};

const std::string kCompletely = " *** ERROR: THE RUN COULD NOT WRITE THIS FILE COMPLETELY: ";

// The files the end of the report names as cut.
std::vector<std::string> listed_cut(const std::string& report) {
    std::vector<std::string> names;
    for (const std::string& l : lines_of(report))
        if (l.rfind(kCompletely, 0) == 0) names.push_back(l.substr(kCompletely.size()));
    return names;
}

// The lines of `got` that `want` does not have, where the two differ in
// more than the lines a run that ran out of room adds (a failed write's own
// line, naming the full disk, and the end list); "" when they are alike.
std::string unlike(const std::vector<std::string>& want, const std::vector<std::string>& got) {
    std::size_t w = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::string& g = got[i];
        if (w < want.size() && g == want[w]) {
            ++w;
            continue;
        }
        const bool full = g.rfind(" *** ERROR WRITING FILE ", 0) == 0 &&
                          g.find("(No space left on device): ITS CONTENT IS INCOMPLETE") != std::string::npos;
        if (!full && g.rfind(kCompletely, 0) != 0)
            return "line " + std::to_string(i + 1) + " [" + g + "] stands for line " + std::to_string(w + 1) + " [" +
                   (w < want.size() ? want[w] : std::string("(none)")) + "]";
    }
    if (w < want.size()) return "the lines from line " + std::to_string(w + 1) + " on are missing: [" + want[w] + "]";
    return {};
}

}  // namespace

// The full deck in a folder that fills while the peaks are written (fresh
// in 21, 19 and 10 MB; over the earlier results with 7 MB left), on one
// thread and on eight.  The report's private file gives way, not the run: it never stops
// for its report, the report keeps every line of a run with room, in order
// (the only lines added: each failed file's own line naming the full disk,
// and the end list), a run whose files all fit ends with 0, and one that
// does not names the full disk and ends with 1.  Every file the end list
// names is there under its name, cut: a beginning of its whole text; every
// other file is whole, and nothing else is left in the folder.
TEST(KorvaWhereRoomRunsOut, AFullDiskNamesItsReasonAndTheReportKeepsEveryLine) {
    const KorvaRun& normal = normal_run();
    ASSERT_EQ(normal.status, 0) << normal.report.substr(normal.report.size() > 2000 ? normal.report.size() - 2000 : 0);
    ASSERT_GT(normal.files.size(), 100u);
    struct Case {
        int megabytes;
        bool over_earlier;
        const char* threads;
    };
    for (const Case c : {Case{21, false, "1"}, Case{19, false, "8"}, Case{10, false, "8"}, Case{21, true, "8"}}) {
        SCOPED_TRACE(std::to_string(c.megabytes) + " MB" + (c.over_earlier ? ", over earlier results, " : ", ") +
                     c.threads + " threads");
        const SmallDisk disk(c.megabytes);
        if (!disk.mounted()) GTEST_SKIP() << "no small disk can be mounted here (" << disk.why() << ")";
        if (c.over_earlier) {
            for (const auto& [name, text] : normal.files) std::ofstream(disk.path() / name, std::ios::binary) << text;
        } else {
            copy_inputs(disk.path());
        }
        const KorvaRun r = run_full(disk.path(), c.threads);
        EXPECT_EQ(r.report.find("cannot be read back"), std::string::npos);
        EXPECT_EQ(r.report.find("cannot be held"), std::string::npos);
        const std::vector<std::string> cut = listed_cut(r.report);
        if (cut.empty()) {
            EXPECT_EQ(r.status, 0);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.report.find("(No space left on device)"), std::string::npos);
        }
        // Over earlier results every file announces that it replaces one.
        // Over earlier results every file says that it replaces one.
        std::vector<std::string> want = masked_lines(normal.report);
        if (c.over_earlier) {
            const std::map<std::string, std::string> over = {
                {std::string(korva::kCreatingNewFile), std::string(korva::kOverwritingPrevious)},
                {"  ... creating new binary file ...", "  ... warning! overwriting old binary file ..."},
                {"  ... creating new ascii file ...", "  ... warning! overwriting old asci file ..."}};
            for (std::string& l : want)
                if (const auto it = over.find(l); it != over.end()) l = it->second;
        }
        EXPECT_EQ(unlike(want, masked_lines(r.report)), "");
        for (const std::string& name : cut) {
            EXPECT_TRUE(normal.files.count(name) && r.files.count(name)) << name << " is listed as cut but is not there";
            if (!normal.files.count(name) || !r.files.count(name)) continue;
            const std::string& whole = normal.files.at(name);
            const std::string& got = r.files.at(name);
            EXPECT_LT(got.size(), whole.size()) << name;
            EXPECT_EQ(whole.compare(0, got.size(), got), 0) << name << " is no beginning of its whole text";
        }
        std::set<std::string> names;
        for (const auto& [name, text] : r.files) {
            names.insert(name);
            if (std::find(cut.begin(), cut.end(), name) == cut.end()) {
                EXPECT_TRUE(normal.files.count(name) && normal.files.at(name) == text) << name;
            }
        }
        std::set<std::string> normal_names;
        for (const auto& [name, text] : normal.files) normal_names.insert(name);
        EXPECT_TRUE(names == normal_names) << "the names in the folder differ from a run with room";
    }
}

namespace {

// korva on the full deck in `dir` with the size of the files it writes
// limited to `blocks` of 1024 bytes (ulimit -f), its report through a pipe.
KorvaRun run_limited(const fs::path& dir, unsigned long blocks, const char* threads) {
    korva_test::Environment env;
    env.set("KORVA_THREADS", threads);
    korva_test::RunOptions opt;
    opt.path = kNoGnuplotPath;
    opt.limit = korva_test::FileSizeLimit{blocks};
    opt.through_pipe = true;
    const RunResult run = korva_test::run_program(KORVA_BIN, "korva", dir.string(), slurp(kFullDeck), {}, opt);
    KorvaRun r;
    r.status = run.status;
    r.report = run.out;
    r.files = folder(dir);
    r.files.erase("deck.in");
    return r;
}

}  // namespace

// Under `ulimit -f 4096` (4 MB: every result file of the full deck fits,
// its 9 MB report does not) with the report through a pipe, korva ends
// with 0 and writes every file and the report as without the limit.
TEST(KorvaWhereRoomRunsOut, AFileSizeLimitBelowTheReportLeavesTheRunAsWithoutIt) {
    const KorvaRun& normal = normal_run();
    ASSERT_EQ(normal.status, 0);
    std::size_t largest = 0;
    for (const auto& [name, text] : normal.files) largest = std::max(largest, text.size());
    const korva_test::FileSizeLimit limit{4096};
    ASSERT_LT(largest, limit.bytes());
    ASSERT_GT(normal.report.size(), limit.bytes());
    const TempDir d;
    copy_inputs(d.path());
    const KorvaRun r = run_limited(d.path(), limit.blocks, "1");
    EXPECT_EQ(r.status, 0) << r.report.substr(r.report.size() > 2000 ? r.report.size() - 2000 : 0);
    EXPECT_TRUE(masked_lines(r.report) == masked_lines(normal.report)) << unlike(masked_lines(normal.report), masked_lines(r.report));
    EXPECT_TRUE(r.files == normal.files);
}

// A peak beyond single precision stops the run with nothing kept (a g3
// triangle of two 1.0 A sides, after the g2 peaks were written privately)
// where a write of one of those private files had failed: the end of the
// report names no file as cut (none of the run is there), it says that no
// file was written and the earlier results stay, and they do, byte for
// byte, nothing added.  Without the failed write the report says nothing
// of it, as before.
TEST(KorvaStopsBeforeAnyFile, AFailedPrivateFileIsNoFileOfTheRun) {
    const Scratch s;
    copy_inputs(s.dir());
    const std::string example = slurp(fs::path(KORVA_EXAMPLE_DIR) / "deck");
    ASSERT_EQ(run_korva(s, example).status, 0);
    std::string deck = example;
    const std::string triangle = "2.5527 2.5527 60.0 8.0";
    ASSERT_NE(deck.find(triangle), std::string::npos);
    deck.replace(deck.find(triangle), triangle.size(), "1.0 1.0 60.0 8.0");
    const std::string no_file = " *** NO FILE OF THE RUN WAS WRITTEN: THE EARLIER RESULTS STAY AS THEY WERE";
    const std::string stop =
        " *** ERROR IN KORVA: G3 PEAK 1 WITH SIDES 1.0000 A AND 1.0000 A AT 60.0000 DEGREES: ITS SIGNAL LEAVES "
        "SINGLE PRECISION WITH THE PHASE SHIFTS OF cu_phase.dat (A PATH TERM, DERIVATIVE OR REPORT NUMBER IS NOT "
        "FINITE) ***";
    const std::map<std::string, std::string> earlier = folder(s.dir());
    for (const bool fail : {true, false}) {
        SCOPED_TRACE(fail ? "a failed write" : "no failed write");
        const fs::path log = s.dir().parent_path() / (s.dir().filename().string() + ".log");
        RunResult r;
        {
            korva_test::Environment env;
            if (fail) korva_test::fail_one_call(env, FAILING_WRITE_LIB, "CU_G21X2.der", "fwrite", 1, log.string());
            r = run_korva(s, deck);
        }
        if (fail) {
            EXPECT_EQ(slurp(log).rfind("failed fwrite", 0), 0u) << slurp(log);
            fs::remove(log);
        }
        const std::vector<std::string> lines = lines_of(r.out);
        EXPECT_EQ(r.status, 1);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), stop);
        EXPECT_EQ(count_of(r.out, no_file), fail ? 1 : 0);
        EXPECT_EQ(r.out.find(kCompletely), std::string::npos);
        std::map<std::string, std::string> now = folder(s.dir());
        now.erase("deck.in");
        now.erase("stdout.txt");
        std::map<std::string, std::string> then = earlier;
        then.erase("deck.in");
        then.erase("stdout.txt");
        EXPECT_TRUE(now == then) << "the earlier results changed";
    }
}
