// korva stopped by a signal while its outputs are staged, as a user stops
// it from a terminal (Ctrl-C, kill, a closed terminal): the run ends as the
// signal ends it (a shell shows 130, 143, 129) and leaves no private file
// and no hidden folder; stopped before every peak has passed it leaves every
// earlier result as it was, after that the results named so far stay.  A
// signal the run was started ignoring stays ignored.  A replaced result
// keeps its group and mode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "signal/driver/tests/helpers.h"

using namespace korva_test;

namespace {

struct Seen {
    std::string text;
    ino_t inode = 0;
};
using Snapshot = std::map<std::string, Seen>;

// Every entry of `dir` (hidden ones too), with its text and inode.
Snapshot snapshot(const fs::path& dir) {
    Snapshot s;
    for (const auto& e : fs::directory_iterator(dir)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        s[e.path().filename().string()] = {slurp(e.path()), st.st_ino};
    }
    return s;
}

// How many entries the hidden private folders of `dir` hold (-1: none is there).
int staged_entries(const fs::path& dir) {
    int most = -1;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().filename().string().rfind(".held-", 0) != 0) continue;
        int n = 0;
        for (auto it = fs::directory_iterator(e.path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            ++n;
        most = std::max(most, n);
    }
    return most;
}

// The names of `before` whose inode changed: results that took their names
// from the run.
int renamed(const Snapshot& before, const fs::path& dir) {
    int n = 0;
    for (const auto& [name, seen] : before) {
        struct stat st {};
        if (::lstat((dir / name).c_str(), &st) == 0 && st.st_ino != seen.inode) ++n;
    }
    return n;
}

// Starts korva in `dir` on `deck` as from a terminal: the three signals at
// their defaults, but `ignored` (0: none) ignored as nohup leaves it; the
// report goes to `report`.  No gnuplot is found.
pid_t start_korva(const fs::path& dir, const fs::path& deck, const fs::path& report, int ignored = 0) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        if (v.substr(0, 5) != "PATH=" && v.substr(0, 14) != "KORVA_THREADS=") env_text.emplace_back(v);
    }
    env_text.push_back(std::string("PATH=") + kNoGnuplotPath);
    // Several threads: the signal may reach any of them.
    env_text.emplace_back("KORVA_THREADS=4");
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    char name[] = "korva";
    char* argv[] = {name, nullptr};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(deck.c_str(), O_RDONLY);
        const int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::chdir(dir.c_str()) != 0 || in < 0 || out < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, s == ignored ? SIG_IGN : SIG_DFL);
        ::execve(KORVA_BIN, argv, env.data());
        ::_exit(127);
    }
    return pid;
}

// Waits, generously, until `moment` holds while korva runs, and stops it
// there (SIGSTOP, as Ctrl-Z does), so the state seen is the state the
// signal meets.  False when the run ended first.
bool stop_when(pid_t pid, const std::function<bool()>& moment) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < give_up) {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) != 0) return false;
        if (moment()) {
            ::kill(pid, SIGSTOP);
            return ::waitpid(pid, &st, WUNTRACED) == pid && WIFSTOPPED(st);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Sends `sig` to the stopped run, lets it go on and waits for its end:
// the wait status.
int signal_stopped(pid_t pid, int sig) {
    ::kill(pid, sig);
    ::kill(pid, SIGCONT);
    int st = 0;
    while (::waitpid(pid, &st, 0) == pid && WIFSTOPPED(st)) {
    }
    return st;
}

// What differs between two snapshots, one line a name: a name left behind
// or gone, and (with `texts`) a changed text or inode; empty when nothing.
std::string changes(const Snapshot& before, const Snapshot& after, bool texts) {
    std::string d;
    for (const auto& [name, seen] : after) {
        const auto it = before.find(name);
        if (it == before.end())
            d += "left behind: " + name + "\n";
        else if (texts && (seen.inode != it->second.inode || seen.text != it->second.text))
            d += "changed: " + name + "\n";
    }
    for (const auto& [name, seen] : before)
        if (after.count(name) == 0) d += "gone: " + name + "\n";
    return d;
}

std::string status_text(int st) {
    if (WIFSIGNALED(st)) return "killed by signal " + std::to_string(WTERMSIG(st));
    if (WIFEXITED(st)) return "exit " + std::to_string(WEXITSTATUS(st));
    return "status " + std::to_string(st);
}

// The full Cu deck, and the same deck calculating only the first of its g3
// and g4 peaks (the g2 shells and those peaks' files under the same names,
// in a tenth of the time).
const fs::path kFullDeck = KORVA_FULL_DECK;

std::string first_peaks_deck() {
    std::string deck = slurp(kFullDeck);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"\n10 1 10\n", "\n10 1 1\n"},
                                  {"\n3 1 3\n", "\n3 1 1\n"}}) {
        const std::size_t at = deck.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) deck.replace(at, from.size(), to);
    }
    return deck;
}

// The earlier results: one run of the first peaks, shared by the cases.
class KorvaInterrupted : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        earlier_ = new TempDir;
        decks_ = new TempDir;
        short_deck_ = fs::path(decks_->path()) / "first_peaks.deck";
        std::ofstream(short_deck_, std::ios::binary) << first_peaks_deck();
        for (const char* f : {"cu_phase.dat", "cu_sigma0.dat"})
            fs::copy_file(fs::path(KORVA_EXAMPLE_DIR) / f, fs::path(earlier_->path()) / f);
        const pid_t pid = start_korva(earlier_->path(), short_deck_, fs::path(decks_->path()) / "korva.out");
        int st = 0;
        ::waitpid(pid, &st, 0);
        first_status_ = st;
    }
    static void TearDownTestSuite() {
        delete earlier_;
        delete decks_;
        earlier_ = decks_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(WIFEXITED(first_status_) && WEXITSTATUS(first_status_) == 0) << status_text(first_status_);
        copy_files(earlier_->path(), dir_.dir());
        before_ = snapshot(dir_.dir());
        ASSERT_GT(before_.size(), 100u);  // the inputs and the run's results
    }
    Scratch dir_;
    TempDir reports_;
    Snapshot before_;
    static TempDir* earlier_;
    static TempDir* decks_;
    static fs::path short_deck_;
    static int first_status_;
};
TempDir* KorvaInterrupted::earlier_ = nullptr;
TempDir* KorvaInterrupted::decks_ = nullptr;
fs::path KorvaInterrupted::short_deck_;
int KorvaInterrupted::first_status_ = -1;

struct SignalCase {
    int sig;          // sent while the outputs are staged
    int ignored;      // ignored from the start (0: none)
    int ends_by;      // the signal the run ends by
};

const SignalCase kSignalCases[] = {
    {SIGINT, 0, SIGINT},
    {SIGTERM, 0, SIGTERM},
    {SIGHUP, 0, SIGHUP},
    // Started under nohup: SIGHUP does nothing, a later SIGTERM ends the run.
    {SIGHUP, SIGHUP, SIGTERM},
};

// The full deck stopped before every peak has passed, some of its files
// staged: nothing of the run is left, no earlier result changed (not even
// replaced by an equal file).
TEST_F(KorvaInterrupted, BeforeEveryPeakHasPassedNothingOfTheRunIsLeft) {
    for (const SignalCase& c : kSignalCases) {
        SCOPED_TRACE("signal " + std::to_string(c.sig) + ", ignored " + std::to_string(c.ignored));
        const pid_t pid = start_korva(dir_.dir(), kFullDeck, fs::path(reports_.path()) / "korva.out", c.ignored);
        ASSERT_TRUE(stop_when(pid, [&] { return staged_entries(dir_.dir()) >= 10; }))
            << "the run ended before its outputs were seen staged";
        ASSERT_EQ(renamed(before_, dir_.dir()), 0) << "stopped after the pass: a later moment than meant";
        if (c.ends_by != c.sig) ::kill(pid, c.sig);
        const int st = signal_stopped(pid, c.ends_by);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.ends_by) << status_text(st);
        EXPECT_EQ(changes(before_, snapshot(dir_.dir()), true), "");
    }
}

// The first peaks again, stopped after every peak has passed with some
// results named: those stay, every name is there, and no private file or
// hidden folder is left.  One earlier result has a second name, so its text
// goes in through the name at the end and stays private until then: it
// still was when the signal came, and both names keep the earlier text.
TEST_F(KorvaInterrupted, AfterThePassTheNamedResultsStayAndNothingPrivate) {
    fs::create_hard_link(dir_ / "CUFG21.DER", dir_ / "twin.DER");
    before_ = snapshot(dir_.dir());
    const pid_t pid = start_korva(dir_.dir(), short_deck_, fs::path(reports_.path()) / "korva.out");
    ASSERT_TRUE(stop_when(pid, [&] { return renamed(before_, dir_.dir()) > 0; }))
        << "the run ended before a result took its name";
    EXPECT_GE(staged_entries(dir_.dir()), 1) << "nothing private when the signal came";
    const int st = signal_stopped(pid, SIGINT);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT) << status_text(st);
    const Snapshot after = snapshot(dir_.dir());
    EXPECT_EQ(changes(before_, after, false), "");
    EXPECT_GT(renamed(before_, dir_.dir()), 0);
    for (const char* twin : {"CUFG21.DER", "twin.DER"}) {
        EXPECT_EQ(after.at(twin).inode, before_.at(twin).inode) << twin;
        EXPECT_TRUE(after.at(twin).text == before_.at(twin).text) << twin;
    }
}

// A group the file's owner may give a file other than `now`: any group for
// root, else one of the user's other groups (none: nothing).
std::optional<gid_t> another_group(gid_t now) {
    if (::geteuid() == 0) return now == 12345 ? 12346 : 12345;
    std::vector<gid_t> mine(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)) + 1);
    mine.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(mine.size()), mine.data()), 0)));
    for (const gid_t g : mine)
        if (g != now) return g;
    return std::nullopt;
}

// The example's results in `dir` (its inputs, deck and report aside), each
// given group `g` and mode 664: their texts.
std::map<std::string, std::string> regroup_results(const fs::path& dir, gid_t g) {
    std::map<std::string, std::string> texts;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name == "cu_phase.dat" || name == "cu_sigma0.dat" || name == "deck.in" || name == "stdout.txt") continue;
        texts[name] = slurp(e.path());
        if (::chown(e.path().c_str(), static_cast<uid_t>(-1), g) != 0 || ::chmod(e.path().c_str(), 0664) != 0)
            ADD_FAILURE() << "cannot give " << name << " group " << g;
    }
    return texts;
}

// Every result of the example, given another group and mode 664 after its
// first run, keeps both when the example runs again (as writing into the
// file would), and the run writes what the first did.
TEST(KorvaGroups, AReplacedResultKeepsItsGroupAndMode) {
    Scratch s;
    for (const char* f : {"cu_phase.dat", "cu_sigma0.dat"})
        fs::copy_file(fs::path(KORVA_EXAMPLE_DIR) / f, s / f);
    const std::string deck = slurp(fs::path(KORVA_EXAMPLE_DIR) / "deck");
    ASSERT_EQ(run_korva(s, deck).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat((s / "cu_phase.dat").c_str(), &st), 0);
    const std::optional<gid_t> group = another_group(st.st_gid);
    if (!group) GTEST_SKIP() << "no other group to give a file";
    const std::map<std::string, std::string> first = regroup_results(s.dir(), *group);
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(run_korva(s, deck).status, 0);
    for (const auto& [name, text] : first) {
        ASSERT_EQ(::stat((s / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_gid, *group) << name;
        EXPECT_EQ(st.st_mode & 07777, 0664u) << name;
        EXPECT_TRUE(slurp(s / name) == text) << name;
    }
}

}  // namespace
