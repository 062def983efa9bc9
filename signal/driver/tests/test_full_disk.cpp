// korva where room runs out on the way: a folder on a small disk that fills
// while the peaks are written (fresh, and over earlier results), a
// file-size limit (ulimit -f), and a write that fails before every peak has
// passed: the run writes none of its files and the earlier results stay.
// With room for the files (not for the report) the run ends as with room to
// spare.  The full deck's report and files of a run with room to spare are
// the truth.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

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
const fs::path kLargestDeck = KORVA_LARGEST_DECK;
const std::set<std::string> kCuInputs = {"cu_phase.dat", "cu_sigma0.dat"};
const std::set<std::string> kLargestInputs = {"ge_phase.dat", "ge_sigma0.dat"};

void copy_inputs(const fs::path& to, const fs::path& from = KORVA_EXAMPLE_DIR,
                 const std::set<std::string>& inputs = kCuInputs) {
    for (const std::string& f : inputs) fs::copy_file(from / f, to / f);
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
// scripts/compare-outputs.sh masks them; the first `most` only.
std::vector<std::string> masked_lines(const std::string& report, std::size_t most = std::string::npos) {
    static const std::regex ms(" *[0-9.*]+( CPU)? ms"), sec(" *[0-9.*]+ *CPU sec"),
        cpu("(CPU[ A-Za-z()-]*[:=]?) *[0-9.E+-]+ *");
    std::vector<std::string> lines;
    std::istringstream in(report);
    for (std::string l; lines.size() < most && std::getline(in, l);) {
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

// korva on `deck` in `dir`, its report into a file outside `dir` (which
// may be the small disk), KORVA_THREADS=`threads`.
KorvaRun run_deck(const fs::path& dir, const fs::path& deck, const char* threads) {
    const TempDir out;
    const std::string report = out.path() + "/report.txt";
    korva_test::Environment env;
    env.set("KORVA_THREADS", threads);
    KorvaRun r;
    r.status = run_redirected(KORVA_BIN, "korva", dir.string(), deck.string(), report, report, {}, kNoGnuplotPath);
    r.report = slurp(report);
    r.files = folder(dir);
    return r;
}

KorvaRun run_full(const fs::path& dir, const char* threads) { return run_deck(dir, kFullDeck, threads); }
KorvaRun run_largest(const fs::path& dir, const char* threads) { return run_deck(dir, kLargestDeck, threads); }

// The full deck fresh on eight threads, once for the suite, the truth of
// every case: in 21 MB where a small disk can be mounted (its 14 MB of
// files fit, its 9 MB report does not, so the report's private file gives
// way to memory, not the run; a run with room for its report too checks it
// below), else in a plain folder.
struct NormalRun : KorvaRun {
    bool in_21_mb = false;
};

const NormalRun& normal_run() {
    static const NormalRun r = [] {
        const SmallDisk disk(21);
        const TempDir plain;
        const fs::path d = disk.mounted() ? disk.path() : fs::path(plain.path());
        copy_inputs(d);
        NormalRun run;
        static_cast<KorvaRun&>(run) = run_full(d, "8");
        run.in_21_mb = disk.mounted();
        return run;
    }();
    return r;
}

const std::string kCompletely = " *** ERROR: THE RUN COULD NOT WRITE THIS FILE COMPLETELY: ";

// Where `got` first differs from `want`; "" when they are alike.
std::string unlike(const std::vector<std::string>& want, const std::vector<std::string>& got) {
    for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        const std::string w = i < want.size() ? want[i] : "(none)", g = i < got.size() ? got[i] : "(none)";
        if (w != g) return "line " + std::to_string(i + 1) + " [" + g + "] stands for [" + w + "]";
    }
    return {};
}

// The lines a run that cannot write its files adds to the report before
// its stop (for each file that failed, or for the file whose room could not
// be had), and its last line.
std::string named_failure(const std::string& name, const std::string& reason) {
    return " *** ERROR WRITING FILE " + name + " (" + reason + "): ITS CONTENT IS INCOMPLETE";
}
std::string no_room(const std::string& name, const std::string& reason) {
    return " *** ERROR: NO ROOM FOR FILE " + name + " (" + reason + ")";
}
enum class Failure { writing, room };
const std::string kNoFile = " *** NO FILE OF THE RUN WAS WRITTEN: THE EARLIER RESULTS STAY AS THEY WERE";

// A name of the folder as it stands: its text, inode and mode.
struct Kept {
    std::string text;
    ino_t ino = 0;
    mode_t mode = 0;
    bool operator==(const Kept&) const = default;
};

std::map<std::string, Kept> kept(const fs::path& d) {
    std::map<std::string, Kept> now;
    for (const auto& [name, text] : folder(d)) {
        struct stat st {};
        EXPECT_EQ(::lstat((d / name).c_str(), &st), 0) << name;
        now[name] = Kept{text, st.st_ino, st.st_mode};
    }
    return now;
}

// A normal run's files laid down in `d` as earlier results, each output
// with a line of its own appended, so that a file the run touched shows
// (or, `halved`, each output's first half: the new results need more room).
void lay_down_earlier(const fs::path& d, const KorvaRun& normal, const std::set<std::string>& inputs,
                      bool halved = false) {
    for (const auto& [name, text] : normal.files) {
        std::ofstream out(d / name, std::ios::binary);
        if (inputs.count(name)) out << text;
        else if (halved) out << text.substr(0, text.size() / 2);
        else out << text << "an earlier result\n";
    }
}

// What a run that could not write one of its private files (or not have
// the room of its copies, `how`) must leave: exit 1; the report of a run
// that stopped before the first peak (the normal run's first lines), then
// each file that failed (the one file whose room could not be had) named
// with `reason`, then the line that says no file of the run was written,
// last; no file named at the end as cut; the folder exactly as it was
// (`before`: every name, text, inode and mode; no private folder).
void expect_nothing_written(const KorvaRun& r, const KorvaRun& normal, const std::map<std::string, Kept>& before,
                            const fs::path& d, const std::string& reason, Failure how = Failure::writing) {
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> got = masked_lines(r.report), want = masked_lines(normal.report, got.size());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), kNoFile);
    const std::string head = how == Failure::writing ? " *** ERROR WRITING FILE " : " *** ERROR: NO ROOM FOR FILE ";
    std::size_t first = 0;
    while (first < got.size() && got[first].rfind(head, 0) != 0) ++first;
    ASSERT_LT(first + 1, got.size()) << "no file is named as failed";
    for (std::size_t i = 0; i < first; ++i) {
        if (i < want.size() && got[i] == want[i]) continue;
        ADD_FAILURE() << "line " << i + 1 << " [" << got[i] << "] is not a run's with room before its first peak";
        break;
    }
    if (how == Failure::room) {
        EXPECT_EQ(first + 2, got.size()) << "one file is named as without room";
    }
    for (std::size_t i = first; i + 1 < got.size(); ++i) {
        const std::string& l = got[i];
        const std::size_t end = l.find(" (");
        const std::string name = end == std::string::npos ? std::string() : l.substr(head.size(), end - head.size());
        const std::string named = how == Failure::writing ? named_failure(name, reason) : no_room(name, reason);
        EXPECT_TRUE(normal.files.count(name) && l == named)
            << "line " << i + 1 << " [" << l << "] names no output of the run failing for " << reason;
    }
    EXPECT_EQ(r.report.find(kCompletely), std::string::npos);
    const std::map<std::string, Kept> after = kept(d);
    EXPECT_TRUE(after == before) << "the folder changed";
    for (const auto& [name, k] : after)
        if (!before.count(name)) ADD_FAILURE() << name << " is new";
}

}  // namespace

// The full deck rerun over its own earlier results (each marked with a line
// of its own) in a folder with too little room for the new ones beside
// them (16, 20 and 26 MB for its 14 MB), on one thread and on eight, and
// run fresh in 15 and 19 MB (its 14 MB of files and 9 MB of report do not
// fit): a run that cannot write its files before every peak has passed
// writes none.  Every earlier result stays, byte for byte, as the same file
// (inode and mode); the report names the file that failed and the full
// disk, says that no file was written, and names no file as cut; exit 1; no
// private folder is left.
TEST(KorvaWhereRoomRunsOut, ARunThatCannotWriteItsFilesWritesNoneAndTheEarlierResultsStay) {
    const KorvaRun& normal = normal_run();
    ASSERT_EQ(normal.status, 0) << normal.report.substr(normal.report.size() > 2000 ? normal.report.size() - 2000 : 0);
    ASSERT_GT(normal.files.size(), 100u);
    struct Case {
        int megabytes;
        bool over_earlier;
        const char* threads;
    };
    for (const Case c : {Case{16, true, "1"}, Case{16, true, "8"}, Case{20, true, "1"}, Case{20, true, "8"},
                         Case{26, true, "1"}, Case{26, true, "8"}, Case{15, false, "8"}, Case{19, false, "8"}}) {
        SCOPED_TRACE(std::to_string(c.megabytes) + " MB" + (c.over_earlier ? ", over earlier results, " : ", fresh, ") +
                     c.threads + " threads");
        const SmallDisk disk(c.megabytes);
        if (!disk.mounted()) GTEST_SKIP() << "no small disk can be mounted here (" << disk.why() << ")";
        if (c.over_earlier) lay_down_earlier(disk.path(), normal, kCuInputs);
        else copy_inputs(disk.path());
        const std::map<std::string, Kept> before = kept(disk.path());
        const KorvaRun r = run_full(disk.path(), c.threads);
        expect_nothing_written(r, normal, before, disk.path(), "No space left on device");
    }
}

// The largest deck korva takes (2,690 files, 33 MB) rerun over its earlier
// results in 45 MB on eight threads: as with the full deck, nothing of the
// run is written and every earlier result stays.  (A test of its own: its
// run with room to spare is the longest of these.)
TEST(KorvaLargestDeckWhereRoomRunsOut, ARunThatCannotWriteItsFilesWritesNoneAndTheEarlierResultsStay) {
    const SmallDisk disk(45);
    if (!disk.mounted()) GTEST_SKIP() << "no small disk can be mounted here (" << disk.why() << ")";
    const KorvaRun largest = [] {
        const TempDir d;
        copy_inputs(d.path(), KORVA_CHAIN_DIR, kLargestInputs);
        return run_largest(d.path(), "8");
    }();
    ASSERT_EQ(largest.status, 0) << largest.report.substr(largest.report.size() > 2000 ? largest.report.size() - 2000 : 0);
    ASSERT_GT(largest.files.size(), 2000u);
    lay_down_earlier(disk.path(), largest, kLargestInputs);
    const std::map<std::string, Kept> before = kept(disk.path());
    const KorvaRun r = run_largest(disk.path(), "8");
    expect_nothing_written(r, largest, before, disk.path(), "No space left on device");
}

namespace {

// The report of a fresh run (times masked) as a rerun over its results
// prints it: each file announced as replacing one.
std::vector<std::string> as_rerun(const std::string& fresh) {
    std::vector<std::string> lines = masked_lines(fresh);
    const std::map<std::string, std::string> over = {
        {std::string(korva::kCreatingNewFile), std::string(korva::kOverwritingPrevious)},
        {"  ... creating new binary file ...", "  ... warning! overwriting old binary file ..."},
        {"  ... creating new ascii file ...", "  ... warning! overwriting old asci file ..."}};
    for (std::string& l : lines)
        if (const auto it = over.find(l); it != over.end()) l = it->second;
    return lines;
}

// The private folders of held results in the system's temporary folder.
std::set<std::string> held_folders() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(P_tmpdir))
        if (e.path().filename().string().rfind("korva-held-", 0) == 0) names.insert(e.path().filename().string());
    return names;
}

// Those of `now` not among `before` that stay: another test's run may hold
// its results there for a moment, so each is given a few seconds to go.
std::set<std::string> left_behind(const std::set<std::string>& before) {
    std::set<std::string> left;
    for (int wait = 0; wait < 50; ++wait) {
        left.clear();
        for (const std::string& f : held_folders())
            if (!before.count(f)) left.insert(f);
        if (left.empty()) break;
        ::usleep(100000);
    }
    return left;
}

std::uintmax_t used_bytes(const fs::path& d) {
    const fs::space_info sp = fs::space(d);
    return sp.capacity - sp.free;
}

}  // namespace

// With room for its files a run ends as with room to spare: fresh in 21 MB
// (the suite's truth: its report's private file gave way to memory, not the
// run) and rerun over those results in 60 MB, where every file is new (no
// earlier result's mark left) and says that it replaces one, exit 0 both.
// The rerun had room for its report too: line for line (times masked), the
// reports are the same.
TEST(KorvaWhereRoomRunsOut, WithRoomForTheFilesTheRunEndsAsWithRoomToSpare) {
    const NormalRun& normal = normal_run();
    ASSERT_EQ(normal.status, 0) << normal.report.substr(normal.report.size() > 2000 ? normal.report.size() - 2000 : 0);
    if (!normal.in_21_mb) GTEST_SKIP() << "no small disk can be mounted here";
    const SmallDisk disk(60);
    ASSERT_TRUE(disk.mounted()) << disk.why();
    lay_down_earlier(disk.path(), normal, kCuInputs);
    const KorvaRun r = run_full(disk.path(), "8");
    EXPECT_EQ(r.status, 0) << r.report.substr(r.report.size() > 2000 ? r.report.size() - 2000 : 0);
    const std::vector<std::string> want = as_rerun(normal.report), got = masked_lines(r.report);
    EXPECT_TRUE(got == want) << unlike(want, got);
    EXPECT_TRUE(r.files == normal.files) << "the files differ from the fresh run's";
}

// Where the working folder can take no private folder (its tmpfs has no
// inode left), korva holds its results in the system's temporary folder
// and copies them in once every peak has passed: all go in, or none.  Over
// its earlier results cut to half their length, in 10 MB (the new ones do
// not fit), on one thread and on eight, and fresh (no file can be made): exit
// 1, the file whose room could not be had named with the full disk, the NO
// FILE line last; every earlier result stays byte for byte as the same
// file, no file is made, the room the run reserved is given back, and no
// private folder stays behind, here or in the temporary folder.  In 200 MB
// every result goes in over the earlier one (the same file), as the fresh
// run wrote it, with the report of a rerun, exit 0.
TEST(KorvaWhereNoPrivateFolderCanBeMade, TheResultsGoInAllOrNone) {
    const NormalRun& normal = normal_run();
    ASSERT_EQ(normal.status, 0) << normal.report.substr(normal.report.size() > 2000 ? normal.report.size() - 2000 : 0);
    struct Case {
        int megabytes;
        bool over_earlier;
        const char* threads;
    };
    for (const Case c : {Case{10, true, "1"}, Case{10, true, "8"}, Case{10, false, "8"}, Case{200, true, "8"}}) {
        SCOPED_TRACE(std::to_string(c.megabytes) + " MB" + (c.over_earlier ? ", over half-length earlier results, " : ", fresh, ") +
                     c.threads + " threads");
        const SmallDisk disk(c.megabytes, static_cast<int>(normal.files.size()) + 16);
        if (!disk.mounted()) GTEST_SKIP() << "no small disk can be mounted here (" << disk.why() << ")";
        if (c.over_earlier) lay_down_earlier(disk.path(), normal, kCuInputs, true);
        else copy_inputs(disk.path());
        ASSERT_GT(disk.use_up_inodes(), 0);
        const std::map<std::string, Kept> before = kept(disk.path());
        const std::uintmax_t used = used_bytes(disk.path());
        const std::set<std::string> held = held_folders();
        const KorvaRun r = run_full(disk.path(), c.threads);
        EXPECT_TRUE(left_behind(held).empty()) << "a private folder stays in " << P_tmpdir;
        if (c.megabytes > 100) {
            EXPECT_EQ(r.status, 0) << r.report.substr(r.report.size() > 2000 ? r.report.size() - 2000 : 0);
            const std::vector<std::string> want = as_rerun(normal.report), got = masked_lines(r.report);
            EXPECT_TRUE(got == want) << unlike(want, got);
            const std::map<std::string, Kept> after = kept(disk.path());
            EXPECT_EQ(after.size(), before.size());
            for (const auto& [name, k] : before) {
                const auto now = after.find(name);
                const auto fresh = normal.files.find(name);
                ASSERT_TRUE(now != after.end()) << name;
                if (fresh != normal.files.end()) {
                    EXPECT_TRUE(now->second.text == fresh->second) << name << " is not new";
                }
                EXPECT_EQ(now->second.ino, k.ino) << name << " is another file";
            }
            continue;
        }
        expect_nothing_written(r, normal, before, disk.path(), "No space left on device", Failure::room);
        EXPECT_EQ(used_bytes(disk.path()), used) << "the room reserved is not given back";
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

// A write into a private file that fails (here the first g2 peak's text
// signal file, or the last g2 peak's, while a g3 triangle of two 1.0 A
// sides, beyond single precision, is computed) stops the run with nothing
// kept, over the example's earlier results: the report names the file with
// its reason, then says that no file was written and the earlier results
// stay (before the stop of the peak beyond single precision, where there is
// one), and names no file as cut at its end; every earlier result stays,
// byte for byte, as the same file.  Without a failed write the peak beyond
// single precision stops the run as before, saying nothing of files.
TEST(KorvaStopsBeforeAnyFile, AFailedPrivateFileIsNoFileOfTheRun) {
    const Scratch s;
    copy_inputs(s.dir());
    const std::string example = slurp(fs::path(KORVA_EXAMPLE_DIR) / "deck");
    ASSERT_EQ(run_korva(s, example).status, 0);
    std::string beyond = example;
    const std::string triangle = "2.5527 2.5527 60.0 8.0";
    ASSERT_NE(beyond.find(triangle), std::string::npos);
    beyond.replace(beyond.find(triangle), triangle.size(), "1.0 1.0 60.0 8.0");
    const std::string overflow =
        " *** ERROR IN KORVA: G3 PEAK 1 WITH SIDES 1.0000 A AND 1.0000 A AT 60.0000 DEGREES: ITS SIGNAL LEAVES "
        "SINGLE PRECISION WITH THE PHASE SHIFTS OF cu_phase.dat (A PATH TERM, DERIVATIVE OR REPORT NUMBER IS NOT "
        "FINITE) ***";
    const auto earlier = [&] {
        std::map<std::string, Kept> k = kept(s.dir());
        k.erase("deck.in");
        k.erase("stdout.txt");
        return k;
    };
    const std::map<std::string, Kept> before = earlier();
    struct Case {
        const char* fails;  // the file whose first fwrite fails ("": none)
        const std::string* deck;
        std::vector<std::string> last;  // the report's last lines
    };
    const std::string failed = " (No space left on device): ITS CONTENT IS INCOMPLETE";
    for (const Case& c : {Case{"CU_G21X2.der", &example, {" *** ERROR WRITING FILE CU_G21X2.der" + failed, kNoFile}},
                          Case{"CU_G23X2.der", &beyond, {" *** ERROR WRITING FILE CU_G23X2.der" + failed, kNoFile, overflow}},
                          Case{"", &beyond, {overflow}}}) {
        SCOPED_TRACE(*c.fails ? std::string("a failed write of ") + c.fails : std::string("no failed write"));
        const fs::path log = s.dir().parent_path() / (s.dir().filename().string() + ".log");
        RunResult r;
        {
            korva_test::Environment env;
            if (*c.fails) korva_test::fail_one_call(env, FAILING_WRITE_LIB, c.fails, "fwrite", 1, log.string());
            r = run_korva(s, *c.deck);
        }
        if (*c.fails) {
            EXPECT_EQ(slurp(log).rfind("failed fwrite", 0), 0u) << slurp(log);
            fs::remove(log);
        }
        const std::vector<std::string> lines = lines_of(r.out);
        EXPECT_EQ(r.status, 1);
        ASSERT_GE(lines.size(), c.last.size());
        EXPECT_TRUE(std::equal(c.last.begin(), c.last.end(), lines.end() - static_cast<std::ptrdiff_t>(c.last.size())))
            << r.out.substr(r.out.size() > 1000 ? r.out.size() - 1000 : 0);
        EXPECT_EQ(count_of(r.out, kNoFile), *c.fails ? 1 : 0);
        EXPECT_EQ(count_of(r.out, " *** ERROR WRITING FILE "), *c.fails ? 1 : 0);
        EXPECT_EQ(r.out.find(kCompletely), std::string::npos);
        EXPECT_TRUE(earlier() == before) << "the earlier results changed";
    }
}

// The full deck rerun over its earlier results (each marked) under
// `ulimit -f 100` (100 KB: some of its files are larger), its report
// through a pipe: as on a full disk, nothing of the run is written, the
// file that crossed the limit is named "(File too large)", and every
// earlier result stays as it was.
TEST(KorvaWhereRoomRunsOut, AFileOverTheSizeLimitWritesNoFileOverTheEarlierResults) {
    const KorvaRun& normal = normal_run();
    ASSERT_EQ(normal.status, 0);
    const korva_test::FileSizeLimit limit{100};
    std::size_t largest = 0;
    for (const auto& [name, text] : normal.files) largest = std::max(largest, text.size());
    ASSERT_GT(largest, limit.bytes());
    const TempDir d;
    lay_down_earlier(d.path(), normal, kCuInputs);
    const std::map<std::string, Kept> before = kept(d.path());
    KorvaRun r = run_limited(d.path(), limit.blocks, "8");
    fs::remove(fs::path(d.path()) / "deck.in");
    expect_nothing_written(r, normal, before, d.path(), "File too large");
}
