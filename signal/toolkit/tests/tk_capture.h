// Captures what a piece of code writes on standard output.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace tk_test {

inline std::string capture_stdout(const std::function<void()>& f) {
    // Flushing first keeps output buffered before the call out of the capture file.
    std::fflush(stdout);
    char path[] = "/tmp/korva_tkcapXXXXXX";
    const int fd = ::mkstemp(path);
    // The original descriptor 1 is saved so it can be restored after f runs.
    const int saved = ::dup(1);
    ::dup2(fd, 1);
    f();
    // Flushing again makes sure all of f's stdio output reaches the file before descriptor 1 is
    // switched back.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(fd);
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    ::unlink(path);
    return ss.str();
}

inline int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    // Resuming at p + 1 counts overlapping matches: "aa" occurs twice in "aaa".
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace tk_test
