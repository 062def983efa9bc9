// What the end-to-end tests of the examples share: one example run (its
// program, folder, deck or argument, and the korva deck run before it) and
// a run of the built program with its standard streams on named files, as a
// user redirects them (fork and exec, no shell).
#pragma once
#include <string>
#include <vector>

#include "common/testing/korva_test.h"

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
// to `err` (one file when the names are equal), PATH is `path`.  Relative
// names are taken in `dir`.  The exit status, or -1 when the program did
// not exit normally.
inline int run_redirected(const Example& e, const std::string& dir, const std::string& in, const std::string& out,
                          const std::string& err, const std::string& path) {
    std::vector<std::string> args;
    if (*e.arg) args.emplace_back(e.arg);
    return korva_test::run_redirected(e.binary, e.program, dir, in, out, err, args, path);
}

}  // namespace korva_examples
