// Support for the tests of every program: capture what code writes on
// standard output, run a test in its own scratch directory, run a program
// binary with a deck on its standard input (fork and exec, no shell), and
// read what the programs write (lines, number rows, the minimiser's last
// parameter table).  One copy of each for every test folder.
#pragma once
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/cards.h"
#include "common/frame.h"

extern char** environ;

namespace korva_test {

// The folder that scratch files and folders go under: the system's
// temporary folder (TMPDIR when it names a directory), else /tmp.
inline std::filesystem::path scratch_root() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : p;
}

// A mkstemp/mkdtemp template under scratch_root(): `stem` then six X.
inline std::vector<char> scratch_template(const char* stem) {
    const std::string t = (scratch_root() / (std::string(stem) + "XXXXXX")).string();
    return std::vector<char>(t.c_str(), t.c_str() + t.size() + 1);
}

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs `f` with file descriptor 1 pointed at a temporary file and returns
// everything written to it (stdio, iostream and raw writes alike).
// Only standard output is flushed: a file that the code under test keeps
// open stays as buffered as the code left it, so a test that reads such a
// file flushes or closes it first.  The file is unlinked at once, so nothing
// is left in the scratch folder when `f` ends the process (a death test); standard output
// is restored when `f` throws.
inline std::string capture_stdout(const std::function<void()>& f) {
    std::cout.flush();
    std::fflush(stdout);
    std::vector<char> path = scratch_template("korva_cap");
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        std::perror("mkostemp");
        std::abort();
    }
    ::unlink(path.data());
    struct Owned {
        int fd;
        ~Owned() { ::close(fd); }
    } file{fd};
    // Restores standard output on every way out of `f`.
    struct Restore {
        int saved;
        ~Restore() {
            std::cout.flush();
            std::fflush(stdout);
            ::dup2(saved, 1);
            ::close(saved);
        }
    };
    {
        Restore restore{::fcntl(1, F_DUPFD_CLOEXEC, 0)};
        ::dup2(file.fd, 1);
        f();
    }
    std::string text;
    ::lseek(file.fd, 0, SEEK_SET);
    char buf[65536];
    for (ssize_t n; (n = ::read(file.fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// The message of the stop (korva::Stop) that `f` ends with, or nothing when
// `f` returns.  What `f` prints on standard output is dropped.
inline std::optional<std::string> stop_message(const std::function<void()>& f) {
    std::optional<std::string> msg;
    capture_stdout([&] {
        try {
            f();
        } catch (const korva::Stop& s) {
            msg = s.what();
        }
    });
    return msg;
}

// A deck and the stop message reading it must end with ("" when it reads).
struct StopCase {
    std::string deck;
    std::string stop;
};

// Runs `read` once per case with `src` reading the case's deck, and lists
// the cases whose stop (none: "") is not the expected one, each with what
// came instead; empty when every case is right.  `src` reads standard input
// again afterwards.
inline std::string stop_mismatches(korva::CardReader& src, const std::vector<StopCase>& cases,
                                   const std::function<void()>& read) {
    std::string wrong;
    for (const StopCase& c : cases) {
        std::istringstream in(c.deck);
        src.rebind(in);
        const std::string got = stop_message(read).value_or("");
        if (got != c.stop) wrong += "deck \"" + c.deck + "\": \"" + got + "\", not \"" + c.stop + "\"\n";
    }
    src.rebind(std::cin);
    return wrong;
}

// Empty when `f` ends with a stop whose message matches the POSIX extended
// regular expression `pattern` (searched; an empty pattern matches every
// message), else what happened instead.
inline std::string stops_matching(const std::function<void()>& f, const std::string& pattern = "") {
    const std::optional<std::string> msg = stop_message(f);
    if (!msg) return "no stop";
    if (!pattern.empty() && !std::regex_search(*msg, std::regex(pattern, std::regex::extended)))
        return "stop \"" + *msg + "\" does not match \"" + pattern + "\"";
    return {};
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

// How `missing_in_order` matches an entry: anywhere in the text, or only as
// a whole line.
enum class Match { part, whole_line };

// The entries of `wanted` that do not stand in `text` in their order (each
// searched after the end of the one before it, from `from` on), one
// "[entry]" a line; empty when every entry is there in order.  An entry that
// is missing does not move the search on.
inline std::string missing_in_order(const std::string& text, const std::vector<std::string>& wanted,
                                    std::size_t from = 0, Match match = Match::part) {
    const auto whole = [&](std::size_t p, std::size_t n) {
        return (p == 0 || text[p - 1] == '\n') && (p + n == text.size() || text[p + n] == '\n');
    };
    std::string missing;
    std::size_t pos = from;
    for (const auto& w : wanted) {
        std::size_t p = text.find(w, pos);
        while (match == Match::whole_line && p != std::string::npos && !whole(p, w.size()))
            p = text.find(w, p + 1);
        if (p == std::string::npos)
            missing += "[" + w + "]\n";
        else
            pos = p + w.size();
    }
    return missing;
}

// The full name of `program` in the first directory of PATH that holds it
// as an executable ("" when none does).
inline std::string on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');) {
        const std::filesystem::path p = std::filesystem::path(d.empty() ? "." : d) / program;
        if (::access(p.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(p)) return p.string();
    }
    return "";
}

// The rows of a text whose lines begin with numbers: every line gives the
// numbers it starts with, up to the first word that is not one; lines with
// none (headers, blank lines) are left out.
inline std::vector<std::vector<double>> number_rows(const std::string& text) {
    std::vector<std::vector<double>> rows;
    for (const std::string& line : lines_of(text)) {
        std::istringstream l(line);
        std::vector<double> r;
        for (double v; l >> v;) r.push_back(v);
        if (!r.empty()) rows.push_back(std::move(r));
    }
    return rows;
}

// The first two numbers of every line that starts with two (plot files and
// two-column tables; a line with one number or none is left out).
inline std::vector<std::pair<double, double>> number_pairs(const std::string& text) {
    std::vector<std::pair<double, double>> v;
    for (const auto& r : number_rows(text))
        if (r.size() >= 2) v.emplace_back(r[0], r[1]);
    return v;
}

// One row of a parameter table in the minimiser's listing.
struct ParameterRow {
    std::string name;
    double value = std::numeric_limits<double>::quiet_NaN();
    double error = std::numeric_limits<double>::quiet_NaN();  // NaN: fixed or constant
};

// The rows of the last parameter table in a minimiser listing, by external
// parameter number (empty when there is none).  A row is read by its
// columns, counted from where the header's "  NO." starts: the number in
// the first four, a blank, the name in eleven, then the value and the error
// fourteen wide each.  So a name with blanks is read whole, and "fixed" or
// "constant" in the error column leaves the error NaN.  The rows end at the
// first line of another shape (a warning under a row at its limit is
// passed over).
inline std::map<int, ParameterRow> last_parameter_table(const std::string& listing) {
    std::map<int, ParameterRow> rows;
    const std::string header = "  NO.   NAME        VALUE";
    const std::size_t h = listing.rfind(header);
    if (h == std::string::npos) return rows;
    const std::size_t bol = listing.rfind('\n', h);
    const std::size_t col = bol == std::string::npos ? h : h - bol - 1;
    auto trim = [](std::string t) {
        const std::size_t a = t.find_first_not_of(' ');
        if (a == std::string::npos) return std::string();
        return t.substr(a, t.find_last_not_of(' ') - a + 1);
    };
    auto number = [&](const std::string& line, std::size_t at, std::size_t width, double& v) {
        if (line.size() <= at) return false;
        const std::string t = trim(line.substr(at, width));
        if (t.empty()) return false;
        char* end = nullptr;
        v = std::strtod(t.c_str(), &end);
        return *end == '\0';
    };
    const auto lines = lines_of(listing.substr(h));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (trim(l).rfind("WARNING -", 0) == 0) continue;
        double no = 0, value = 0;
        if (l.size() < col + 5 || l[col + 4] != ' ' || !number(l, col, 4, no) || no != std::floor(no) ||
            !number(l, col + 16, 14, value))
            break;
        ParameterRow r;
        r.name = trim(l.substr(col + 5, 11));
        r.value = value;
        double e = 0;
        if (number(l, col + 30, 14, e)) r.error = e;
        rows[static_cast<int>(no)] = r;
    }
    return rows;
}

// A fresh directory under scratch_root(), removed with its content at the
// end (the working directory stays where it is).  For set-up shared by a whole suite.
class TempDir {
public:
    TempDir() {
        std::vector<char> tmpl = scratch_template("korva_test");
        if (::mkdtemp(tmpl.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        dir_ = tmpl.data();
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

// A tmpfs of `megabytes` mounted on a fresh folder for the life of the
// object, where the system lets the tests mount one; with `inodes` > 0, of
// that many inodes at most (the folder itself takes one).
class SmallDisk {
public:
    explicit SmallDisk(int megabytes, int inodes = 0) {
        std::string options = "size=" + std::to_string(megabytes) + "m";
        if (inodes > 0) options += ",nr_inodes=" + std::to_string(inodes);
        mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    std::filesystem::path path() const { return dir_.path(); }
    // Uses up the inodes left with empty files "fill-N" (N from 0), so that
    // no file or folder can be made any more; their count.
    int use_up_inodes() const {
        int n = 0;
        for (;; ++n) {
            const std::string f = (path() / ("fill-" + std::to_string(n))).string();
            const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) return n;
            ::close(fd);
        }
    }

private:
    TempDir dir_;  // removed after the unmount
    bool mounted_ = false;
    std::string why_;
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
    std::string err;   // standard error, when it went to a file of its own
};

// The size limit on the files of a run, as the shell's `ulimit -f N` sets
// it: N blocks of 1024 bytes (bash's unit), for every file the program
// writes, its redirected report included.
struct FileSizeLimit {
    unsigned long blocks = 0;
    unsigned long long bytes() const { return 1024ULL * blocks; }
};

// Runs `binary` (argv[0] = `name`, then `args`) in directory `dir` as a
// user redirects it: standard input from the file `in`, standard output
// into `out`, standard error into `err` (one file when the names are
// equal); relative names are taken in `dir`.  A name "-" closes that
// descriptor instead, as `>&-` does, and a name "<file" opens the file
// only for reading, as `1<file` does.  With `path` set, PATH is
// replaced by it and the rest of the environment is kept.  With `limit`
// set, the program runs under that file-size limit, started with SIGXFSZ at
// its default as from a shell: a write past the limit kills it unless it
// ignores the signal.  With `piped` set, standard output (and standard
// error when `err` equals `out`) goes through a pipe, as `| cat` would take
// it, and its text into *piped: no file, so no size limit, holds the report.
// The exit status, or -1 when the program did not exit normally.
inline int run_redirected(const std::string& binary, const std::string& name, const std::string& dir,
                          const std::string& in, const std::string& out, const std::string& err,
                          const std::vector<std::string>& args = {},
                          const std::optional<std::string>& path = std::nullopt,
                          const std::optional<FileSizeLimit>& limit = std::nullopt,
                          std::string* piped = nullptr) {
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
    int pipe_fds[2] = {-1, -1};
    if (piped && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        if (limit) {
            const rlimit lim{static_cast<rlim_t>(limit->bytes()), static_cast<rlim_t>(limit->bytes())};
            if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(127);
            ::signal(SIGXFSZ, SIG_DFL);
        }
        // The files stay open only as descriptors 0 to 2 in the program.
        auto open_as = [](const std::string& f, int flags) {
            if (f == "-") return -2;
            if (!f.empty() && f[0] == '<') return ::open(f.c_str() + 1, O_RDONLY | O_CLOEXEC);
            return ::open(f.c_str(), flags | O_CLOEXEC, 0644);
        };
        const int i = open_as(in, O_RDONLY);
        const int o = pipe_fds[1] >= 0 ? pipe_fds[1] : open_as(out, O_WRONLY | O_CREAT | O_TRUNC);
        const int r = err == out ? o : open_as(err, O_WRONLY | O_CREAT | O_TRUNC);
        if (i == -1 || o == -1 || r == -1) ::_exit(127);
        const int fds[3] = {i, o, r};
        for (int k = 0; k < 3; ++k)
            if (fds[k] >= 0) ::dup2(fds[k], k);
        for (int k = 0; k < 3; ++k)
            if (fds[k] == -2) ::close(k);
        ::execve(binary.c_str(), argv.data(), env.data());
        ::_exit(127);
    }
    if (piped) {
        ::close(pipe_fds[1]);
        char block[65536];
        for (ssize_t n; (n = ::read(pipe_fds[0], block, sizeof block)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            piped->append(block, static_cast<std::size_t>(n));
        }
        ::close(pipe_fds[0]);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// How run_program starts a program, beyond its deck and arguments.
struct RunOptions {
    std::optional<std::string> path;     // PATH replaced by this, the rest of the environment kept
    std::optional<FileSizeLimit> limit;  // the file-size limit of the run (see run_redirected)
    bool stderr_apart = false;           // standard error into stderr.txt (RunResult::err), not the report's file
    bool through_pipe = false;           // standard output (and error, unless apart) through a pipe, no file
};

// Runs `binary` (argv[0] = `name`, then `args`) in directory `dir` with
// `deck` on standard input, as `opt` says.  The deck is kept as deck.in and
// the output as stdout.txt in `dir`.
inline RunResult run_program(const std::string& binary, const std::string& name, const std::string& dir,
                             const std::string& deck, const std::vector<std::string>& args,
                             const RunOptions& opt) {
    const std::filesystem::path d(dir);
    std::ofstream(d / "deck.in", std::ios::binary) << deck;
    RunResult r;
    const std::string err = opt.stderr_apart ? "stderr.txt" : "stdout.txt";
    r.status = run_redirected(binary, name, dir, "deck.in", "stdout.txt", err, args, opt.path, opt.limit,
                              opt.through_pipe ? &r.out : nullptr);
    if (!opt.through_pipe) r.out = slurp(d / "stdout.txt");
    if (opt.stderr_apart) r.err = slurp(d / "stderr.txt");
    return r;
}

// The same with standard error into stdout.txt too; with `path` set, PATH
// is replaced by it and the rest of the environment is kept.
inline RunResult run_program(const std::string& binary, const std::string& name,
                             const std::string& dir, const std::string& deck,
                             const std::vector<std::string>& args = {},
                             const std::optional<std::string>& path = std::nullopt) {
    return run_program(binary, name, dir, deck, args, RunOptions{path, std::nullopt, false, false});
}

// Sets variables of the environment that the programs started while it
// lives run with, and puts them back.
class Environment {
public:
    Environment() = default;
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        kept_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        ::setenv(name, value.c_str(), 1);
    }
    ~Environment() {
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

// Loads the failing-write library `lib` (common/testing/failing_write.cpp)
// into the programs started while `env` lives: the `at`-th `call` (fwrite,
// fflush or fclose) on output `file` fails, and every later call would
// succeed; the library writes what it did into `log`.
inline void fail_one_call(Environment& env, const std::string& lib, const std::string& file,
                          const std::string& call, int at, const std::string& log) {
    env.set("LD_PRELOAD", lib);
    // The sanitizer build: the library comes before the sanitizer's runtime
    // in the list of loaded libraries, which the runtime otherwise refuses.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.set("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0");
    env.set("FAILING_WRITE_FILE", file);
    env.set("FAILING_WRITE_CALL", call);
    env.set("FAILING_WRITE_AT", std::to_string(at));
    env.set("FAILING_WRITE_LOG", log);
}

}  // namespace korva_test
