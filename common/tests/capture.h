// Test helpers: capture what a piece of code writes on standard output, and
// run a test inside its own scratch directory.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace korva_test {

// Runs `f` with file descriptor 1 pointed at a temporary file and returns
// everything written to it (stdio and raw writes alike).
inline std::string capture_stdout(const std::function<void()>& f) {
    std::fflush(stdout);
    char path[] = "/tmp/korva_capXXXXXX";
    int fd = ::mkstemp(path);
    int saved = ::dup(1);
    ::dup2(fd, 1);
    f();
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

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Changes into a fresh directory for the lifetime of the object.
class ScratchDir {
public:
    ScratchDir() {
        char tmpl[] = "/tmp/korva_testXXXXXX";
        dir_ = ::mkdtemp(tmpl);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    ~ScratchDir() {
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& path() const { return dir_; }
private:
    std::string dir_;
    std::filesystem::path old_;
};

}  // namespace korva_test
