// Names that cannot be output files, planted under an output name of a g(r)
// or edge program before a run: a folder (holding a file of its own), a
// FIFO, a symbolic link into a missing folder and a link to a folder.  The
// run must refuse the name before its first output and leave the thing as
// it was.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"

namespace radial_test {

enum class Planted { Folder, Fifo, DanglingLink, LinkToFolder };
inline constexpr Planted kPlanted[] = {Planted::Folder, Planted::Fifo, Planted::DanglingLink, Planted::LinkToFolder};

inline const char* planted_name(Planted p) {
    switch (p) {
        case Planted::Folder: return "a folder";
        case Planted::Fifo: return "a FIFO";
        case Planted::DanglingLink: return "a link into a missing folder";
        default: return "a link to a folder";
    }
}

// Puts the thing under `name` in the current folder, in place of a file.
inline void plant(Planted p, const std::string& name) {
    namespace fs = std::filesystem;
    fs::remove(name);
    switch (p) {
        case Planted::Folder:
            fs::create_directory(name);
            std::ofstream(name + "/inside") << "kept\n";
            break;
        case Planted::Fifo: ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0) << name; break;
        case Planted::DanglingLink: fs::create_symlink("no_such_folder/" + name, name); break;
        case Planted::LinkToFolder:
            fs::create_directory("target_folder");
            std::ofstream("target_folder/inside") << "kept\n";
            fs::create_symlink("target_folder", name);
            break;
    }
}

// Whether `name` is still what plant() made, with what it held.
inline ::testing::AssertionResult still_planted(Planted p, const std::string& name) {
    namespace fs = std::filesystem;
    const auto st = fs::symlink_status(name);
    bool ok = false;
    switch (p) {
        case Planted::Folder:
            ok = fs::is_directory(st) && korva_test::slurp(name + "/inside") == "kept\n" &&
                 std::distance(fs::directory_iterator(name), fs::directory_iterator{}) == 1;
            break;
        case Planted::Fifo: ok = fs::is_fifo(st); break;
        case Planted::DanglingLink:
            ok = fs::is_symlink(st) && fs::read_symlink(name) == "no_such_folder/" + name &&
                 !fs::exists("no_such_folder");
            break;
        case Planted::LinkToFolder:
            ok = fs::is_symlink(st) && fs::read_symlink(name) == "target_folder" &&
                 korva_test::slurp("target_folder/inside") == "kept\n" &&
                 std::distance(fs::directory_iterator("target_folder"), fs::directory_iterator{}) == 1;
            break;
    }
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << " is no longer " << planted_name(p) << " as it was";
}

// The files a clean run left, by name.
inline std::map<std::string, std::string> read_files(const std::vector<std::string>& names) {
    std::map<std::string, std::string> m;
    for (const auto& n : names) m[n] = korva_test::slurp(n);
    return m;
}

// For every output name and every planted thing: the results of a clean
// run are in the folder, the thing is planted under the name, and `run()`
// (in the current folder) must end with status 1, the refusal naming the
// output, no line `not_reached[name]` (the fit, the reading of the data:
// what comes after the refusal), every other result of the clean run byte for byte and the
// thing as it was.  `setup()` copies the program's inputs into a new folder.
template <class Setup, class Run>
void refuse_planted_outputs(const std::vector<std::string>& outputs, const std::map<std::string, std::string>& clean,
                            const std::map<std::string, std::string>& not_reached, Setup setup, Run run) {
    for (const std::string& name : outputs) {
        for (Planted p : kPlanted) {
            korva_test::ScratchDir dir;
            setup();
            for (const auto& [n, text] : clean) std::ofstream(n, std::ios::binary) << text;
            plant(p, name);
            const korva_test::RunResult r = run(dir);
            const std::string what = name + " as " + planted_name(p);
            EXPECT_EQ(r.status, 1) << what << "\n" << r.out;
            EXPECT_NE(r.out.find(" *** ERROR: CANNOT OPEN OUTPUT FILE \"" + name + "\""), std::string::npos)
                << what << "\n" << r.out;
            if (const auto nr = not_reached.find(name); nr != not_reached.end()) {
                EXPECT_EQ(r.out.find(nr->second), std::string::npos) << what << "\n" << r.out;
            }
            EXPECT_TRUE(still_planted(p, name)) << what;
            for (const auto& [n, text] : clean) {
                if (n != name) {
                    EXPECT_EQ(korva_test::slurp(n), text) << what << ": " << n << " changed";
                }
            }
        }
    }
}

}  // namespace radial_test
