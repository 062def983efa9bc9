// What the end-to-end tests of the examples share: one example run (its
// program, folder, deck or argument, and the korva deck run before it) and
// a run of the built program with its standard streams on named files, as a
// user redirects them (fork and exec, no shell).
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace korva_examples {

struct Example {
    const char* program;
    const char* binary;
    const char* folder;  // examples/<folder>
    const char* deck;    // the deck on standard input ("": none)
    const char* arg;     // the one argument ("": none)
    const char* before;  // a korva deck of the folder run first ("": none)
};

// Runs the example's program (with its argument, if any) in `dir`: standard
// input is the file `in`, standard output goes to `out` and standard error
// to `err` (one file when the names are equal), PATH is `path`.  The names
// are taken from the caller's working directory.  The exit status, or -1
// when the program did not exit normally.
inline int run_redirected(const Example& e, const std::string& dir, const std::string& in, const std::string& out,
                          const std::string& err, const std::string& path) {
    std::vector<const char*> argv{e.program};
    if (*e.arg) argv.push_back(e.arg);
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int i = ::open(in.c_str(), O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int r = err == out ? o : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || o < 0 || r < 0 || ::chdir(dir.c_str()) != 0 || ::setenv("PATH", path.c_str(), 1) != 0)
            ::_exit(127);
        ::dup2(i, 0);
        ::dup2(o, 1);
        ::dup2(r, 2);
        ::execv(e.binary, const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace korva_examples
