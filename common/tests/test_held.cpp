// Held outputs: the text reaches the file only at write-out, a stop before
// it leaves the folder as it was, and a name that became an input of the
// run, or cannot be replaced by a file, is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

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
