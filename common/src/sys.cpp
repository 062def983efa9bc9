// Operating-system services: processor time, date, sleep, and a piped child without a shell.
#include "common/sys.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/frame.h"

extern char** environ;

namespace korva {

namespace {
double seconds_of(clockid_t clock) {
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return 0.0;
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}
}  // namespace

double cpu_seconds() { return seconds_of(CLOCK_PROCESS_CPUTIME_ID); }

double thread_cpu_seconds() { return seconds_of(CLOCK_THREAD_CPUTIME_ID); }

Date today() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return Date{tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900};
}

void sleep_seconds(double s) {
    if (!(s > 0)) return;
    if (s > 1e9) s = 1e9;  // the cast below must stay defined
    timespec req{};
    req.tv_sec = static_cast<time_t>(s);
    req.tv_nsec = static_cast<long>((s - static_cast<double>(req.tv_sec)) * 1e9);
    if (req.tv_nsec >= 1000000000L) req.tv_nsec = 999999999L;
    timespec rem{};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

PipeChild::~PipeChild() { close(false); }

bool PipeChild::start(const std::vector<std::string>& argv) {
    close(false);
    if (argv.empty() || argv[0].empty()) return false;
    // Output files are buffered: what the child is about to read (the data
    // files a gnuplot window plots) must be on disk before it starts.  Each
    // output is flushed through its own OutFile, so a failure is named at
    // once with the reason of that flush (never all stdio streams blindly:
    // a failure found later would be named with whatever errno holds then).
    flush_outputs();

    // A child that dies early must not take this program with it: writes
    // into its pipe then fail with EPIPE instead of raising SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);  // dup2 clears close-on-exec
    posix_spawnattr_init(&attr);
    // The child starts with SIGPIPE and SIGXFSZ at their defaults, not our
    // ignores.
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    sigaddset(&def, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    // Searched on PATH, started directly from the argument vector: no shell.
    // The C library reports a failed exec (program not found) here.
    int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        return false;
    }
    // An exec failure the library did not report shows as an exit with 127.
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid && WIFEXITED(status) &&
        WEXITSTATUS(status) == 127) {
        ::close(fds[1]);
        return false;
    }
    in_ = ::fdopen(fds[1], "w");
    if (!in_) {
        ::close(fds[1]);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, &status, 0);
        return false;
    }
    pid_ = pid;
    return true;
}

void PipeChild::close(bool wait_for_exit) {
    if (in_) {
        std::fclose(in_);  // a failed flush to a dead child is ignored
        in_ = nullptr;
    }
    if (pid_ > 0) {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, wait_for_exit ? 0 : WNOHANG);
        } while (r < 0 && errno == EINTR);
        pid_ = -1;
    }
}

}  // namespace korva
