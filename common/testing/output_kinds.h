// Names under which no output can be written (a folder, a FIFO, a link
// into a missing folder, a link to a folder), put in turn under every output
// name of an example after a clean run: the run must stop before its first
// output, naming the file, and leave every earlier result as it was (bytes
// and time of writing) with nothing added.
#pragma once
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

namespace korva_test {

namespace fs = std::filesystem;

// Names that no output can replace, put under an output's name in a copy of
// a folder after a clean run, and what the folder holds before and after.

enum class Kind { folder, fifo, link_into_missing_folder, link_to_folder };
constexpr Kind kKinds[] = {Kind::folder, Kind::fifo, Kind::link_into_missing_folder, Kind::link_to_folder};

inline const char* kind_name(Kind k) {
    switch (k) {
        case Kind::folder: return "a folder";
        case Kind::fifo: return "a FIFO";
        case Kind::link_into_missing_folder: return "a link into a missing folder";
        case Kind::link_to_folder: return "a link to a folder";
    }
    return "";
}

// Makes `folder` holding one file of its own, so that a run that empties or
// replaces a folder shows.
inline void make_folder_holding_a_file(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "inside", std::ios::binary) << "kept\n";
}

// Puts `kind` under `name` in `dir`, in place of what the clean run wrote
// there.  A folder holds a file of its own; a link to a folder points at the
// folder "kept" beside it, which holds one too.
inline void put_kind(const fs::path& dir, const std::string& name, Kind kind) {
    fs::remove(dir / name);
    switch (kind) {
        case Kind::folder: make_folder_holding_a_file(dir / name); break;
        case Kind::fifo: ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0) << name; break;
        case Kind::link_into_missing_folder: fs::create_symlink("missing/" + name, dir / name); break;
        case Kind::link_to_folder:
            make_folder_holding_a_file(dir / "kept");
            fs::create_symlink("kept", dir / name);
            break;
    }
}

// What stands under `p`: a file with its bytes and the time it was last
// written (a file written again with the same bytes shows), a link with its
// target, a folder with every name it holds and what stands there, in order
// of name.
inline std::string holding(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "nothing";
    if (S_ISREG(st.st_mode))
        return "file written " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ": " +
               slurp(p);
    if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(p).string();
    if (S_ISFIFO(st.st_mode)) return "FIFO";
    if (!S_ISDIR(st.st_mode)) return "other";
    std::map<std::string, std::string> inside;
    for (const auto& in : fs::directory_iterator(p)) inside[in.path().filename().string()] = holding(in.path());
    std::string v = "folder holding";
    for (const auto& [name, what] : inside) v += " [" + name + ": " + what + "]";
    return v;
}

// Every name in `dir` with what stands there.
inline std::map<std::string, std::string> holdings(const fs::path& dir) {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator(dir)) m[e.path().filename().string()] = holding(e.path());
    return m;
}

// The same for the folder of a run made by run_program: its deck and report
// left out.
inline std::map<std::string, std::string> run_folder_state(const fs::path& dir) {
    std::map<std::string, std::string> m = holdings(dir);
    m.erase("deck.in");
    m.erase("stdout.txt");
    return m;
}

// The names whose holding differs between two snapshots, one a line.
inline std::string changes(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
    std::string d;
    for (const auto& [name, what] : before) {
        const auto it = after.find(name);
        if (it == after.end()) d += "removed: " + name + "\n";
        else if (it->second != what) d += "changed: " + name + "\n";
    }
    for (const auto& [name, what] : after)
        if (!before.count(name)) d += "added: " + name + "\n";
    return d;
}

// Keeps a reader on a FIFO while the program runs, so a program that
// opened it for writing would go on (and be caught) instead of blocking.
struct FifoReader {
    int fd = -1;
    explicit FifoReader(const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
    }
    ~FifoReader() {
        if (fd >= 0) ::close(fd);
    }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;
};

// One example run: the program, the files it reads (copied into the
// folder), its deck there ("" for none) and its arguments, every file a
// clean run of it writes, and the PATH it runs with (none: the test's).
// A program that writes more files than are worth planting under (korva's
// hundred signal and plot files) names a few of each kind in `planted`
// and leaves `outputs` empty: the clean run must write each of them.
// `not_reached` gives, for an output name, a text of the report that comes
// only after where that name must be refused (the fit, the reading of a
// data file): a report that holds it ran past its stop.
struct Example {
    const char* program;
    const char* binary;
    std::vector<std::string> inputs;
    std::string deck;
    std::vector<std::string> args;
    std::vector<std::string> outputs;
    std::optional<std::string> path = std::nullopt;
    std::map<std::string, std::string> not_reached = {};
    std::vector<std::string> planted = {};
};

// Runs the example in `dir` as a user does, its deck redirected from the
// file in the folder, its report into `report` outside the folder.
inline int run_example(const Example& e, const fs::path& dir, const fs::path& report) {
    return run_redirected(e.binary, e.program, dir.string(), e.deck.empty() ? "/dev/null" : e.deck,
                                      report.string(), report.string(), e.args, e.path);
}

// After a clean run, every output name in turn holds each kind of thing no
// output can replace: the run ends with status 1 naming it, its report holds
// nothing of what comes past that stop, and the folder keeps every file of
// the clean run and the thing put there as they were, with nothing added.
inline void later_outputs_refused(const Example& e) {
    TempDir clean, reports;
    const fs::path report = fs::path(reports.path()) / "report.txt";
    for (const std::string& in : e.inputs) fs::copy_file(in, fs::path(clean.path()) / fs::path(in).filename());
    std::set<std::string> inputs;
    for (const auto& [name, what] : holdings(clean.path())) inputs.insert(name);
    ASSERT_EQ(run_example(e, clean.path(), report), 0) << slurp(report);
    std::set<std::string> written;
    for (const auto& [name, what] : holdings(clean.path()))
        if (!inputs.count(name)) written.insert(name);
    if (e.planted.empty()) {
        ASSERT_EQ(written, std::set<std::string>(e.outputs.begin(), e.outputs.end()));
    }
    for (const std::string& name : e.planted) ASSERT_TRUE(written.count(name)) << name;
    for (const std::string& name : e.planted.empty() ? e.outputs : e.planted)
        for (const Kind kind : kKinds) {
            SCOPED_TRACE(std::string(e.program) + ": " + kind_name(kind) + " named \"" + name + "\"");
            TempDir d;
            copy_files(clean.path(), d.path());
            put_kind(d.path(), name, kind);
            const auto before = holdings(d.path());
            int status = 0;
            {
                const FifoReader reader(fs::path(d.path()) / name);
                status = run_example(e, d.path(), report);
            }
            const std::string out = slurp(report);
            EXPECT_EQ(status, 1) << out;
            EXPECT_NE(out.find(" *** ERROR: CANNOT OPEN OUTPUT FILE \"" + name + "\" ("), std::string::npos) << out;
            if (const auto past = e.not_reached.find(name); past != e.not_reached.end()) {
                EXPECT_EQ(out.find(past->second), std::string::npos) << out;
            }
            EXPECT_EQ(changes(before, holdings(d.path())), "");
        }
}

}  // namespace korva_test
