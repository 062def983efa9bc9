// Support for the tests of every program: capture what code writes on
// standard output, run a test in its own scratch directory, and run a
// program binary with a deck on its standard input (fork and exec, no shell).
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace korva_test {

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs `f` with file descriptor 1 pointed at a temporary file and returns
// everything written to it (stdio and raw writes alike).
inline std::string capture_stdout(const std::function<void()>& f) {
    std::fflush(stdout);
    char path[] = "/tmp/korva_capXXXXXX";
    const int fd = ::mkstemp(path);
    const int saved = ::dup(1);
    ::dup2(fd, 1);
    f();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(fd);
    std::string text = slurp(path);
    ::unlink(path);
    return text;
}

// Names the cases of a parameterised suite by their index ("case3"), so
// test names stay stable and readable whatever the parameter type holds.
struct CaseIndexName {
    template <class Info>
    std::string operator()(const Info& info) const {
        return "case" + std::to_string(info.index);
    }
};
inline constexpr CaseIndexName case_index_name{};

// The lines of a text (a last line without '\n' counts; no empty line after
// a final '\n').
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// How many times `what` occurs in `text`.
inline int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// A fresh directory, removed with its content at the end (the working
// directory stays where it is).  For set-up shared by a whole suite.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/korva_testXXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        dir_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return dir_; }
private:
    std::string dir_;
};

// Changes into a fresh directory for the lifetime of the object.
class ScratchDir {
public:
    ScratchDir() : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
    ~ScratchDir() { std::filesystem::current_path(old_); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return dir_.path(); }
private:
    TempDir dir_;
    std::filesystem::path old_;
};

// Copies every regular file of directory `from` into directory `to`.
inline void copy_files(const std::filesystem::path& from, const std::filesystem::path& to) {
    for (const auto& e : std::filesystem::directory_iterator(from))
        if (e.is_regular_file())
            std::filesystem::copy_file(e.path(), to / e.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
}

struct RunResult {
    int status = -1;   // exit status, -1 when the program did not exit normally
    std::string out;   // standard output and standard error together
};

// Runs `binary` (argv[0] = `name`, then `args`) in directory `dir` with
// `deck` on standard input.  The deck is kept as deck.in and the output as
// stdout.txt in `dir`.  With `path` set, PATH is replaced by it and the rest
// of the environment is kept.
inline RunResult run_program(const std::string& binary, const std::string& name,
                             const std::string& dir, const std::string& deck,
                             const std::vector<std::string>& args = {},
                             const std::optional<std::string>& path = std::nullopt) {
    const std::filesystem::path d(dir);
    std::ofstream(d / "deck.in", std::ios::binary) << deck;
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (!path || std::string_view(*e).substr(0, 5) != "PATH=") env_text.emplace_back(*e);
    if (path) env_text.push_back("PATH=" + *path);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> argv_text{name};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        const int in = ::open("deck.in", O_RDONLY);
        const int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execve(binary.c_str(), argv.data(), env.data());
        ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    RunResult r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(d / "stdout.txt");
    return r;
}

}  // namespace korva_test
