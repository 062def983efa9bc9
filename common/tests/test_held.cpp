// Held outputs: the text reaches the file only at write-out, a stop before
// it leaves the folder as it was, and a name that became an input of the
// run, or cannot be replaced by a file, is refused.  Staged outputs: written
// as the run goes, under their names only at the commit; a signal leaves no
// private file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/fmt.h"
#include "common/frame.h"
#include "common/held.h"
#include "common/infile.h"
#include "common/testing/korva_test.h"

using korva::HeldOutput;
using korva_test::capture_stdout;
using korva_test::ScratchDir;
using korva_test::slurp;
using korva_test::stop_message;

namespace {

void put_file(const std::string& name, const std::string& text) { std::ofstream(name) << text; }

}  // namespace

// The announcement says what the name holds when the run reaches it; the
// file keeps its old content (or stays absent) until write-out.
TEST(HeldOutput, TextReachesTheFileOnlyAtWriteOut) {
    ScratchDir dir;
    korva::forget_files();
    put_file("old.dat", "old\n");
    HeldOutput fresh, old, silent;
    const std::string said = capture_stdout([&] {
        fresh.announce("new.dat");
        old.announce("old.dat", "  new!", "  again!");
        silent.hold("quiet.dat");
    });
    EXPECT_EQ(said, "  ... creating new file ...\n  again!\n");
    for (HeldOutput* f : {&fresh, &old, &silent}) EXPECT_TRUE(f->held()) << f->name();
    fresh.line("one");
    fresh.line(std::string(100000, 'x'));  // beyond any one block of the copy
    old.line("replaced");
    silent.line("");
    EXPECT_FALSE(std::filesystem::exists("new.dat"));
    EXPECT_FALSE(std::filesystem::exists("quiet.dat"));
    EXPECT_EQ(slurp("old.dat"), "old\n");

    EXPECT_EQ(capture_stdout([&] { korva::write_out_all({&fresh, &old, &silent}); }), "");
    EXPECT_EQ(slurp("new.dat"), "one\n" + std::string(100000, 'x') + "\n");
    EXPECT_EQ(slurp("old.dat"), "replaced\n");
    EXPECT_EQ(slurp("quiet.dat"), "\n");
    // Written once: a second write-out, and one of an output never held, do
    // nothing.
    EXPECT_FALSE(fresh.held());
    put_file("new.dat", "kept\n");
    HeldOutput never;
    korva::write_out_all({&fresh, &never});
    EXPECT_EQ(slurp("new.dat"), "kept\n");
}

// A run that stops after announcing its outputs (a later card, a number
// that is not finite) leaves no file and every old file as it was.
TEST(HeldOutput, AStopBeforeWriteOutLeavesNoFile) {
    ScratchDir dir;
    korva::forget_files();
    put_file("old.dat", "old\n");
    const auto msg = stop_message([] {
        HeldOutput a, b;
        a.announce("a.dat");
        b.announce("old.dat");
        a.line("1.0 2.0");
        b.line(korva::format("(2F10.4)", {3.0, std::numeric_limits<double>::quiet_NaN()}));
    });
    EXPECT_EQ(msg, " !!! ERROR: A NON-FINITE NUMBER WOULD BE WRITTEN TO FILE old.dat: NaN in field F10.4, "
                   "value 2 of the layout (2F10.4)");
    const auto later = stop_message([] {
        HeldOutput a;
        a.announce("a.dat");
        a.line("1.0");
        korva::error_stop(" the next card");
    });
    EXPECT_EQ(later, " the next card");
    EXPECT_FALSE(std::filesystem::exists("a.dat"));
    EXPECT_EQ(slurp("old.dat"), "old\n");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(".")) ++files;
    EXPECT_EQ(files, 1u);
}

// An input of the run is refused at the announcement, and a name that
// became an input after it (a file the deck named later) at the end: no
// output is written then, not even one that clashes with nothing.
TEST(HeldOutput, ANameThatIsOrBecameAnInputIsRefused) {
    ScratchDir dir;
    korva::forget_files();
    put_file("in.dat", "measured\n");
    put_file("later.dat", "tail\n");
    korva::register_input("in.dat");
    EXPECT_EQ(stop_message([] { HeldOutput().announce("in.dat"); }),
              " !!! ERROR: THE OUTPUT FILE in.dat IS THE INPUT FILE READ BY THIS RUN: IT IS NOT OVERWRITTEN");
    EXPECT_EQ(stop_message([] { HeldOutput().hold("./in.dat"); }),
              " !!! ERROR: THE OUTPUT FILE ./in.dat IS THE INPUT FILE in.dat READ BY THIS RUN: IT IS NOT OVERWRITTEN");

    HeldOutput first, clash;
    capture_stdout([&] {
        first.announce("first.dat");
        clash.announce("later.dat");
    });
    first.line("result");
    clash.line("result");
    korva::register_input("later.dat", "TAIL FILE");
    EXPECT_EQ(stop_message([&] { korva::write_out_all({&first, &clash}); }),
              " !!! ERROR: THE OUTPUT FILE later.dat IS THE TAIL FILE READ BY THIS RUN: IT IS NOT OVERWRITTEN");
    EXPECT_FALSE(std::filesystem::exists("first.dat"));
    EXPECT_EQ(slurp("later.dat"), "tail\n");
    EXPECT_EQ(slurp("in.dat"), "measured\n");
    korva::forget_files();
}

// What no file can replace is refused where the run reaches the name, with
// the open rule's words, before anything blocks on it; a device is an
// output like any file.
TEST(HeldOutput, WhatNoFileCanReplaceIsRefusedAtTheAnnouncement) {
    ScratchDir dir;
    korva::forget_files();
    std::filesystem::create_directory("folder");
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    struct Case {
        const char* name;
        const char* why;
    };
    std::filesystem::create_symlink("missing/x.dat", "dangling");
    const Case cases[] = {{"folder", "Is a directory"},
                          {"pipe", "not a regular file"},
                          {"dangling", "No such file or directory"}};
    for (const Case& c : cases) {
        for (const bool say : {true, false}) {
            const auto msg = stop_message([&] {
                HeldOutput f;
                if (say) f.announce(c.name);
                else f.hold(c.name);
            });
            EXPECT_EQ(msg, std::string(" *** ERROR: CANNOT OPEN OUTPUT FILE \"") + c.name + "\" (" + c.why + ")")
                << c.name;
        }
    }
    HeldOutput null;
    EXPECT_EQ(capture_stdout([&] { null.announce("/dev/null"); }), "  ... warning! overwriting previous version ...\n");
    null.line("gone");
    null.write_out();
    EXPECT_FALSE(null.held());
}

// A name that has become a folder after its announcement is found before
// any held output is written: the run's earlier outputs stay as they were.
TEST(HeldOutput, ANameThatBecameAFolderStopsTheRunBeforeAnyOutputIsWritten) {
    ScratchDir dir;
    korva::forget_files();
    put_file("first.dat", "earlier run\n");
    HeldOutput first, later;
    capture_stdout([&] {
        first.announce("first.dat");
        later.announce("later.dat");
    });
    first.line("result");
    later.line("result");
    std::filesystem::create_directory("later.dat");
    EXPECT_EQ(stop_message([&] { korva::write_out_all({&first, &later}); }),
              " *** ERROR: CANNOT OPEN OUTPUT FILE \"later.dat\" (Is a directory)");
    EXPECT_EQ(slurp("first.dat"), "earlier run\n");
}

namespace {

// Every name in the working folder (hidden ones, folders and links too).
std::set<std::string> names_here() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(".")) names.insert(e.path().filename().string());
    return names;
}

// Writes `text` into the output opened by `open` and closes it.
void put(korva::OutFile f, const std::string& text) {
    f.write(text.data(), text.size());
    f.close();
}

}  // namespace

// Staged outputs say at once what the name holds, as the open rule would, but
// no output exists under its name, and no earlier file changes, before the
// commit; then each takes its name, an old file's permissions kept, and the
// private folder is gone.  An output opened again replaces what the run wrote
// under the name.  Opened after the commit, outputs go straight to the name.
TEST(StagedOutputs, OutputsTakeTheirNamesOnlyAtTheCommit) {
    ScratchDir dir;
    korva::forget_files();
    put_file("old.dat", "old\n");
    ASSERT_EQ(::chmod("old.dat", 0640), 0);
    const std::set<std::string> before = names_here();
    std::string said;
    {
        korva::StagedOutputs staged;
        said = capture_stdout([&] {
            put(korva::open_output("new.dat", "  new", "  over"), "fresh\n");
            put(korva::open_output("old.dat", "  new", "  over"), "replaced\n");
            put(korva::open_output_silent("quiet.dat"), std::string(100000, 'q'));
            put(korva::open_output("twice.dat", "  new", "  over"), "first\n");
            put(korva::open_output("twice.dat", "  new", "  over"), "second\n");
        });
        // Nothing under the outputs' names yet: one private folder more.
        const std::set<std::string> now = names_here();
        EXPECT_EQ(now.size(), before.size() + 1);
        for (const std::string& n : before) EXPECT_TRUE(now.count(n)) << n;
        for (const std::string& n : now) {
            if (!before.count(n)) {
                EXPECT_EQ(n[0], '.') << n;
            }
        }
        EXPECT_EQ(slurp("old.dat"), "old\n");
        staged.commit();
        EXPECT_EQ(capture_stdout([] { put(korva::open_output("after.dat", "  new", "  over"), "x\n"); }),
                  "  new\n");
    }
    EXPECT_EQ(said, "  new\n  over\n  new\n  over\n");
    EXPECT_EQ(names_here(),
              (std::set<std::string>{"after.dat", "new.dat", "old.dat", "quiet.dat", "twice.dat"}));
    EXPECT_EQ(slurp("new.dat"), "fresh\n");
    EXPECT_EQ(slurp("old.dat"), "replaced\n");
    EXPECT_EQ(slurp("quiet.dat"), std::string(100000, 'q'));
    EXPECT_EQ(slurp("twice.dat"), "second\n");
    struct stat st {};
    ASSERT_EQ(::stat("old.dat", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A run that stops before the commit (or discards) leaves the folder as it
// found it: no output, no private file, every old file as it was.
TEST(StagedOutputs, AStopBeforeTheCommitLeavesTheFolderAsItWas) {
    ScratchDir dir;
    korva::forget_files();
    put_file("old.dat", "old\n");
    const std::set<std::string> before = names_here();
    const auto msg = stop_message([] {
        korva::StagedOutputs staged;
        capture_stdout([] {
            put(korva::open_output("new.dat", "  new", "  over"), "fresh\n");
            put(korva::open_output_silent("old.dat"), "replaced\n");
        });
        std::FILE* scratch = staged.scratch();
        std::fputs("held\n", scratch);
        korva::error_stop(" a later peak");
    });
    EXPECT_EQ(msg, " a later peak");
    EXPECT_EQ(names_here(), before);
    EXPECT_EQ(slurp("old.dat"), "old\n");
    {
        korva::StagedOutputs staged;
        capture_stdout([] { put(korva::open_output("new.dat", "  new", "  over"), "fresh\n"); });
        staged.discard();
        // Discarded: what opens now goes straight to its name.
        capture_stdout([] { put(korva::open_output_silent("direct.dat"), "x\n"); });
    }
    EXPECT_EQ(names_here(), (std::set<std::string>{"direct.dat", "old.dat"}));
}

// Where writing into the file is not what a rename would do, the text goes
// in through the name at the commit: a link's target is written (the link
// stays), a file with a second name is written under both.  A device is no
// file of the run: written at once.  What no output may replace is refused
// at the opening with the open rule's words.
TEST(StagedOutputs, LinksSecondNamesAndDevicesAreWrittenAsByTheOpenRule) {
    ScratchDir dir;
    korva::forget_files();
    put_file("target.dat", "old target\n");
    std::filesystem::create_symlink("target.dat", "link.dat");
    put_file("hard.dat", "old pair\n");
    std::filesystem::create_hard_link("hard.dat", "twin.dat");
    std::filesystem::create_symlink("/dev/null", "null.dat");
    std::filesystem::create_directory("folder.dat");
    put_file("in.dat", "measured\n");
    korva::register_input("in.dat");
    {
        korva::StagedOutputs staged;
        const std::string said = capture_stdout([] {
            put(korva::open_output("link.dat", "  new", "  over"), "through the link\n");
            put(korva::open_output("hard.dat", "  new", "  over"), "both names\n");
            put(korva::open_output("null.dat", "  new", "  over"), "gone\n");
        });
        EXPECT_EQ(said, "  over\n  over\n  over\n");
        EXPECT_EQ(stop_message([] { korva::open_output_silent("folder.dat"); }),
                  " *** ERROR: CANNOT OPEN OUTPUT FILE \"folder.dat\" (Is a directory)");
        EXPECT_EQ(stop_message([] { korva::open_output("in.dat", "  new", "  over"); }),
                  " !!! ERROR: THE OUTPUT FILE in.dat IS THE INPUT FILE READ BY THIS RUN: IT IS NOT OVERWRITTEN");
        EXPECT_EQ(slurp("target.dat"), "old target\n");
        EXPECT_EQ(slurp("twin.dat"), "old pair\n");
        staged.commit();
    }
    EXPECT_TRUE(std::filesystem::is_symlink("link.dat"));
    EXPECT_EQ(slurp("target.dat"), "through the link\n");
    EXPECT_EQ(slurp("hard.dat"), "both names\n");
    EXPECT_EQ(slurp("twin.dat"), "both names\n");
    EXPECT_EQ(std::filesystem::read_symlink("null.dat"), "/dev/null");
    EXPECT_EQ(slurp("in.dat"), "measured\n");
    EXPECT_EQ(names_here(), (std::set<std::string>{"folder.dat", "hard.dat", "in.dat", "link.dat", "null.dat",
                                                   "target.dat", "twin.dat"}));
    korva::forget_files();
}

// Once every check has passed, the outputs written so far may take their
// names while the run goes on: those a rename names take them at
// take_names() (a link's target waits for the commit, as it is copied in),
// an output opened from then on goes straight to its name, and one the run
// opened before takes its name first, so the message and the text are those
// of a second opening.
TEST(StagedOutputs, AfterThePassTheOutputsTakeTheirNamesAsTheRunGoesOn) {
    ScratchDir dir;
    korva::forget_files();
    put_file("target.dat", "old target\n");
    std::filesystem::create_symlink("target.dat", "link.dat");
    korva::StagedOutputs staged;
    std::string said = capture_stdout([] {
        put(korva::open_output("first.dat", "  new", "  over"), "first\n");
        put(korva::open_output("again.dat", "  new", "  over"), "once\n");
        put(korva::open_output("link.dat", "  new", "  over"), "through the link\n");
    });
    // Still writing into this one when the names are taken.
    korva::OutFile open = korva::open_output_silent("open.dat");
    open.line("before");
    EXPECT_FALSE(staged.passed());
    staged.pass();
    EXPECT_TRUE(staged.passed());
    staged.take_names();
    open.line("after");
    open.close();
    EXPECT_EQ(slurp("first.dat"), "first\n");
    EXPECT_EQ(slurp("open.dat"), "before\nafter\n");
    EXPECT_EQ(slurp("target.dat"), "old target\n");
    said += capture_stdout([] {
        put(korva::open_output("again.dat", "  new", "  over"), "twice\n");
        put(korva::open_output("later.dat", "  new", "  over"), "later\n");
    });
    EXPECT_EQ(said, "  new\n  new\n  over\n  over\n  new\n");
    EXPECT_EQ(slurp("again.dat"), "twice\n");
    EXPECT_EQ(slurp("later.dat"), "later\n");
    staged.commit();
    EXPECT_EQ(slurp("target.dat"), "through the link\n");
    EXPECT_TRUE(std::filesystem::is_symlink("link.dat"));
    EXPECT_EQ(names_here(), (std::set<std::string>{"again.dat", "first.dat", "later.dat", "link.dat", "open.dat",
                                                   "target.dat"}));
}

// A private file whose writing failed (here: past a small file-size limit,
// with SIGXFSZ ignored as the frame ignores it) makes the staged outputs
// failed, while those that did not fail do not; discarded, every private
// file goes, the failed ones leave the frame's failed files, and the lines
// that named them come back in the order of the failures (not of the
// openings), for the run to print after it drops the lines it held.
TEST(StagedOutputs, AFailedPrivateFileIsKnownAndItsLinesComeBackAtTheDiscard) {
    ScratchDir dir;
    korva::forget_files();
    put_file("old.dat", "old\n");
    const std::set<std::string> before = names_here();
    const std::string big(200000, 'x');
    std::vector<std::string> lines;
    std::string said;
    {
        korva::StagedOutputs staged;
        said = capture_stdout([&] {
            put(korva::open_output("whole.dat", "  new", "  over"), "whole\n");
            korva::OutFile first = korva::open_output_silent("first.dat");
            first.line("held in the buffer");
            EXPECT_FALSE(staged.failed());
            rlimit was {};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
            const rlimit small{4096, was.rlim_max};
            struct sigaction ignore {}, xfsz {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGXFSZ, &ignore, &xfsz);
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            put(korva::open_output_silent("second.dat"), big);
            first.write(big.data(), big.size());
            first.close();
            ::setrlimit(RLIMIT_FSIZE, &was);
            ::sigaction(SIGXFSZ, &xfsz, nullptr);
        });
        EXPECT_TRUE(staged.failed());
        EXPECT_EQ(korva::failed_outputs(), (std::vector<std::string>{"second.dat", "first.dat"}));
        lines = staged.discard();
        EXPECT_FALSE(staged.failed());
    }
    const std::vector<std::string> named = {
        " *** ERROR WRITING FILE second.dat (File too large): ITS CONTENT IS INCOMPLETE",
        " *** ERROR WRITING FILE first.dat (File too large): ITS CONTENT IS INCOMPLETE"};
    EXPECT_EQ(lines, named);
    EXPECT_EQ(said, "  new\n" + named[0] + "\n" + named[1] + "\n");
    EXPECT_TRUE(korva::failed_outputs().empty());
    EXPECT_EQ(names_here(), before);
    EXPECT_EQ(slurp("old.dat"), "old\n");
}

// A file of the user's replaced by an output keeps its group as well as its
// mode, as when written into.
TEST(StagedOutputs, AReplacedFileKeepsItsGroup) {
    ScratchDir dir;
    korva::forget_files();
    put_file("old.dat", "old\n");
    struct stat st {};
    ASSERT_EQ(::stat("old.dat", &st), 0);
    // Any group for root, else another group of the user's.
    std::optional<gid_t> group;
    if (::geteuid() == 0) group = st.st_gid == 12345 ? 12346 : 12345;
    std::vector<gid_t> mine(64);
    mine.resize(static_cast<std::size_t>(std::max(::getgroups(64, mine.data()), 0)));
    for (const gid_t g : mine)
        if (!group && g != st.st_gid) group = g;
    if (!group) GTEST_SKIP() << "no other group to give a file";
    ASSERT_EQ(::chown("old.dat", static_cast<uid_t>(-1), *group), 0);
    ASSERT_EQ(::chmod("old.dat", 0664), 0);
    {
        korva::StagedOutputs staged;
        capture_stdout([] { put(korva::open_output_silent("old.dat"), "replaced\n"); });
        staged.commit();
    }
    ASSERT_EQ(::stat("old.dat", &st), 0);
    EXPECT_EQ(st.st_gid, *group);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(slurp("old.dat"), "replaced\n");
}

namespace {

struct SignalCase {
    int sig;
    bool ignored;  // from the start, as nohup leaves SIGHUP
    bool passed;   // the signal comes after the pass and the renames
};

// A process that stages outputs as a run does (the report's scratch file, a
// new file, a replaced one, one copied in through a link, one still being
// written) and gets `c.sig`; it commits when it lives on.  Its wait status.
int staged_run_signalled(const SignalCase& c) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) {
        int st = 0;
        return ::waitpid(pid, &st, 0) == pid ? st : -1;
    }
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::signal(c.sig, c.ignored ? SIG_IGN : SIG_DFL);
    korva::StagedOutputs staged;
    std::fputs("held\n", staged.scratch());
    put(korva::open_output("new.dat", "  new", "  over"), "fresh\n");
    put(korva::open_output("old.dat", "  new", "  over"), "replaced\n");
    put(korva::open_output("link.dat", "  new", "  over"), "through the link\n");
    korva::OutFile open = korva::open_output_silent("open.dat");
    open.line("begun");
    if (c.passed) {
        staged.pass();
        staged.take_names();
    }
    std::raise(c.sig);
    open.close();
    staged.commit();
    ::_exit(0);
}

}  // namespace

// SIGINT, SIGTERM and SIGHUP while outputs are staged remove every private
// file (the report's too) and the folder, then end the process as the
// signal does; before the pass no earlier file changed, after it the
// outputs named stay (the link's target, copied in at the commit, was not
// reached).  A signal ignored from the start stays ignored, and the actions
// before the outputs were staged come back after them.
TEST(StagedOutputs, ASignalLeavesNoPrivateFile) {
    const std::set<std::string> earlier{"link.dat", "old.dat", "target.dat"};
    const std::set<std::string> all{"link.dat", "new.dat", "old.dat", "open.dat", "target.dat"};
    const SignalCase cases[] = {{SIGINT, false, false}, {SIGTERM, false, false}, {SIGHUP, false, false},
                                {SIGINT, false, true},  {SIGHUP, true, false}};
    for (const SignalCase& c : cases) {
        SCOPED_TRACE("signal " + std::to_string(c.sig) + (c.ignored ? ", ignored" : "") +
                     (c.passed ? ", after the pass" : ""));
        ScratchDir dir;
        korva::forget_files();
        put_file("old.dat", "old\n");
        put_file("target.dat", "old target\n");
        std::filesystem::create_symlink("target.dat", "link.dat");
        const int st = staged_run_signalled(c);
        const bool lives = c.ignored;
        EXPECT_TRUE(lives ? WIFEXITED(st) && WEXITSTATUS(st) == 0 : WIFSIGNALED(st) && WTERMSIG(st) == c.sig)
            << st;
        EXPECT_EQ(names_here(), c.passed || lives ? all : earlier);
        EXPECT_EQ(slurp("old.dat"), c.passed || lives ? "replaced\n" : "old\n");
        EXPECT_EQ(slurp("target.dat"), lives ? "through the link\n" : "old target\n");
    }
    struct sigaction before {}, during {}, after {};
    ::sigaction(SIGTERM, nullptr, &before);
    {
        ScratchDir dir;
        korva::StagedOutputs staged;
        ::sigaction(SIGTERM, nullptr, &during);
    }
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_NE(during.sa_handler, before.sa_handler);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

namespace {

std::uintmax_t used_bytes() {
    const std::filesystem::space_info sp = std::filesystem::space(".");
    return sp.capacity - sp.free;
}

// An earlier file as it stands: its text, inode, mode and time.
struct Earlier {
    std::string text;
    ino_t ino = 0;
    mode_t mode = 0;
    long long mtime_ns = 0;
    bool operator==(const Earlier&) const = default;
};

Earlier earlier(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(name.c_str(), &st), 0) << name;
    return {slurp(name), st.st_ino, st.st_mode, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

// A working folder on a small tmpfs whose inodes are used up, with two
// earlier files (a long one and a short one), or nothing where no tmpfs
// can be mounted here.
struct NoInodeLeft {
    korva_test::SmallDisk disk{1, 16};
    std::filesystem::path old = std::filesystem::current_path();
    NoInodeLeft() {
        if (!disk.mounted()) return;
        std::filesystem::current_path(disk.path());
        put_file("long.dat", std::string(300000, 'l'));
        put_file("short.dat", "short\n");
        (void)disk.use_up_inodes();
    }
    ~NoInodeLeft() { std::filesystem::current_path(old); }
};

}  // namespace

// Where the working folder takes no private folder (no inode left), the
// outputs are held in the system's temporary folder and copied in at the
// commit, each into the earlier file (its inode and mode kept; a longer
// earlier text ends with the new one).  The pass changes nothing there:
// until the commit no earlier file changes.  Before the first copy,
// make_room() makes sure of the room of every copy: where one cannot have
// it, it names that output and the full disk, and every earlier file stays
// as it was (text, inode, mode, time), the room reserved for the others
// given back; discarded, nothing of the run is left.
TEST(StagedOutputs, CopiedInTheyAllGoInOrNone) {
    for (const bool room : {false, true}) {
        SCOPED_TRACE(room ? "with room" : "without room for the short file's new text");
        const NoInodeLeft here;
        if (!here.disk.mounted()) GTEST_SKIP() << "no small disk can be mounted here (" << here.disk.why() << ")";
        korva::forget_files();
        const std::set<std::string> names = names_here();
        const Earlier long_before = earlier("long.dat"), short_before = earlier("short.dat");
        const std::uintmax_t used = used_bytes();
        const std::string grown(room ? 200000 : 900000, 'n');
        std::string line;
        {
            korva::StagedOutputs staged;
            (void)capture_stdout([&] {
                put(korva::open_output("long.dat", "  new", "  over"), "new\n");
                put(korva::open_output("short.dat", "  new", "  over"), "first\n");
                staged.pass();
                put(korva::open_output("short.dat", "  new", "  over"), grown);
            });
            EXPECT_EQ(names_here(), names) << "a private folder was made here";
            EXPECT_TRUE(earlier("long.dat") == long_before && earlier("short.dat") == short_before);
            EXPECT_TRUE(staged.may_keep_nothing());
            line = staged.make_room();
            if (room) {
                EXPECT_EQ(line, "");
                staged.commit();
            } else {
                EXPECT_EQ(line, " *** ERROR: NO ROOM FOR FILE short.dat (No space left on device)");
                EXPECT_TRUE(earlier("long.dat") == long_before && earlier("short.dat") == short_before);
                EXPECT_EQ(used_bytes(), used) << "the room reserved is not given back";
                EXPECT_TRUE(staged.discard().empty());
            }
        }
        EXPECT_EQ(names_here(), names);
        if (!room) {
            EXPECT_TRUE(earlier("long.dat") == long_before && earlier("short.dat") == short_before);
            EXPECT_EQ(used_bytes(), used);
            continue;
        }
        EXPECT_EQ(slurp("long.dat"), "new\n");
        EXPECT_EQ(slurp("short.dat"), grown);
        EXPECT_EQ(earlier("long.dat").ino, long_before.ino);
        EXPECT_EQ(earlier("short.dat").ino, short_before.ino);
        EXPECT_EQ(earlier("short.dat").mode, short_before.mode);
    }
}

// A signal between make_room() and the commit undoes the room reserved,
// with the private files: the file made for a new output (an inode was
// freed once the outputs were held elsewhere) goes, and the earlier file
// keeps its text, length and time, the room beyond its end given back.
TEST(StagedOutputs, ASignalBeforeTheCopiesGivesTheRoomBack) {
    const NoInodeLeft here;
    if (!here.disk.mounted()) GTEST_SKIP() << "no small disk can be mounted here (" << here.disk.why() << ")";
    korva::forget_files();
    const Earlier short_before = earlier("short.dat");
    const std::uintmax_t used = used_bytes();
    std::set<std::string> names = names_here();
    names.erase("fill-0");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        korva::StagedOutputs staged;
        ::unlink("fill-0");
        put(korva::open_output("short.dat", "  new", "  over"), std::string(200000, 'n'));
        put(korva::open_output("new.dat", "  new", "  over"), std::string(100000, 'm'));
        if (!staged.make_room().empty() || ::access("new.dat", F_OK) != 0) ::_exit(3);
        std::raise(SIGTERM);
        ::_exit(0);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
    EXPECT_EQ(names_here(), names);
    EXPECT_TRUE(earlier("short.dat") == short_before);
    EXPECT_EQ(used_bytes(), used);
}
