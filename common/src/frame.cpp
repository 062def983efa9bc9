// The program frame: banner, open rule for output files, error and normal stops.
#include "common/frame.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace korva {

namespace {

void put_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

constexpr size_t kVersionWidth = 53;

// Centred in the width of the version block, the odd blank going left.
std::string centred(std::string_view text) {
    if (text.size() >= kVersionWidth) return std::string(text.substr(0, kVersionWidth));
    size_t rest = kVersionWidth - text.size();
    size_t left = (rest + 1) / 2;
    return std::string(left, ' ') + std::string(text) + std::string(rest - left, ' ');
}

std::string build_line() {
#if defined(__clang__)
    std::string how = std::string("Built with ") + __VERSION__;
#elif defined(__GNUC__)
    std::string how = std::string("Built with GNU C++ ") + __VERSION__;
#else
    std::string how = "Built with a C++20 compiler";
#endif
    while (!how.empty() && how.back() == ' ') how.pop_back();
    return centred(how);
}

}  // namespace

void version() {
    put_line("           Version  12.2023 (Tolvessa source)        ");
    put_line("            Tested and compiled - Dec 2023           ");
    put_line(build_line());
    put_line(" ");
}

void banner(std::initializer_list<std::string_view> lines) {
    for (std::string_view l : lines) put_line(l);
}

// ---------------------------------------------------------------- OutFile

OutFile::~OutFile() { close(); }

OutFile::OutFile(OutFile&& o) noexcept
    : f_(o.f_), name_(std::move(o.name_)), failed_(o.failed_) {
    o.f_ = nullptr;
    o.failed_ = false;
}

OutFile& OutFile::operator=(OutFile&& o) noexcept {
    if (this != &o) {
        close();
        f_ = o.f_;
        name_ = std::move(o.name_);
        failed_ = o.failed_;
        o.f_ = nullptr;
        o.failed_ = false;
    }
    return *this;
}

namespace {
void report_write_failure(const std::string& name) {
    put_line(" *** ERROR WRITING FILE " + name + " (" + std::strerror(errno) +
             "): ITS CONTENT IS INCOMPLETE");
    std::fflush(stdout);
}
}  // namespace

void OutFile::write(const void* data, size_t n) {
    if (!f_ || failed_ || n == 0) return;
    const char* p = static_cast<const char*>(data);
    size_t done = std::fwrite(p, 1, n, f_);
    if (done < n) {  // one retry, never more
        std::clearerr(f_);
        done += std::fwrite(p + done, 1, n - done, f_);
    }
    if (done < n) {
        failed_ = true;
        report_write_failure(name_);
    }
}

void OutFile::line(std::string_view text) {
    if (!f_ || failed_) return;
    std::string s(text);
    s += '\n';
    write(s.data(), s.size());
}

void OutFile::close() {
    if (!f_) return;
    // The final flush writes what is still buffered; a failure is reported
    // (its data is gone, a second flush would only claim success).
    if (!failed_ && (std::fflush(f_) != 0 || std::ferror(f_))) {
        failed_ = true;
        report_write_failure(name_);
    }
    if (std::fclose(f_) != 0 && !failed_) {
        failed_ = true;
        report_write_failure(name_);
    }
    f_ = nullptr;
}

// ------------------------------------------------------------- opening

namespace {

constexpr size_t kOutBuffer = 1 << 16;

[[noreturn]] void cannot_open(const std::string& name) {
    error_stop(" *** ERROR: CANNOT OPEN OUTPUT FILE \"" + name + "\" (" +
               std::strerror(errno) + ")");
}

OutFile adopt(int fd, const std::string& name) {
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) {
        int e = errno;
        ::close(fd);
        errno = e;
        cannot_open(name);
    }
    // Fully buffered (one system call per block instead of one per line).
    // A write whose block cannot be flushed is retried once and then
    // reported; the final flush at close is checked; every stream is
    // flushed by the normal and the error stop.
    std::setvbuf(f, nullptr, _IOFBF, kOutBuffer);
    return OutFile(f, name);
}

}  // namespace

OutFile open_rule_msgs(const std::string& name, std::string_view msg_new,
                       std::string_view msg_over) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const bool created = fd >= 0;
    if (!created) fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) cannot_open(name);
    OutFile out = adopt(fd, name);
    put_line(created ? msg_new : msg_over);
    return out;
}

OutFile open_rule(std::string_view name10) {
    std::string name(name10.substr(0, 10));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // Free-format lines: one blank in front of the text.
    return open_rule_msgs(name, "  ... creating new file ...",
                          "  ... warning! overwriting previous version ...");
}

OutFile open_silent(const std::string& name) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) cannot_open(name);
    return adopt(fd, name);
}

// ------------------------------------------------------------- stops

void (*before_error_stop)(std::string_view message) = nullptr;

void error_stop(std::string_view message) {
    if (auto hook = before_error_stop) {
        before_error_stop = nullptr;  // an error inside the hook must not recurse
        hook(message);
    }
    put_line(message);
    std::fflush(stdout);
    std::exit(1);  // flushes and closes every open stream
}

void normal_stop() {
    std::fflush(stdout);
    std::exit(0);
}

// ------------------------------------------------------------- names

bool valid_common_string(std::string_view s) {
    if (s.size() != 3 || s[0] == '-') return false;
    for (char c : s) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                  (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string gp_quote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    out += '\'';
    return out;
}

}  // namespace korva
