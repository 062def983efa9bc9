// The program frame: banner, open rule for output files, the stop and the frame that ends a run.
#include "common/frame.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <optional>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fmt.h"
#include "common/infile.h"

namespace korva {

namespace {

// Held with the thread's other lines while a LineCapture lives (files
// opened and written away from the caller report in their place).
void put_line(std::string_view text) { put_line_unchecked(text); }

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

namespace {

// A file whose writing failed: its name, the report's line that named it,
// and the file itself (device and inode) when it could be had, so that
// another name reaching it is known.
struct FailedFile {
    std::string name;
    std::string line;
    dev_t dev = 0;
    ino_t ino = 0;
    bool known = false;
};

// The output files open now, in the order they were opened (flushed in that
// order before a child starts and by the frame before it decides the exit
// status), and the files whose writing failed.
struct Outputs {
    std::mutex mu;
    std::vector<OutFile*> open;
    std::vector<FailedFile> failed;
};

Outputs& outputs() {
    static Outputs o;
    return o;
}

void track(OutFile* f) {
    std::lock_guard<std::mutex> lk(outputs().mu);
    outputs().open.push_back(f);
}

void untrack(OutFile* f) {
    std::lock_guard<std::mutex> lk(outputs().mu);
    std::vector<OutFile*>& open = outputs().open;
    open.erase(std::remove(open.begin(), open.end(), f), open.end());
}

// A moved file keeps its place among the open outputs.
void retrack(OutFile* from, OutFile* to) {
    std::lock_guard<std::mutex> lk(outputs().mu);
    std::replace(outputs().open.begin(), outputs().open.end(), from, to);
}

// The report is standard output: its lines go through stdio, and a write
// that failed (a full disk, a closed descriptor) leaves the stream's error
// flag, found here when the frame writes out what is buffered.  The reason
// is kept from the first flush that fails (stdio drops what it could not
// write, so a later flush has nothing left to fail on); a failure found by
// the error flag alone keeps no reason, rather than whatever errno holds.
std::atomic<int> report_error{0};

}  // namespace

void keep_report_reason(int why) {
    int none = 0;
    if (why != 0) report_error.compare_exchange_strong(none, why);
}

namespace {

bool report_failed() {
    errno = 0;
    if (std::fflush(stdout) != 0) {
        keep_report_reason(errno);
        return true;
    }
    return std::ferror(stdout) != 0;
}


// Names a file whose writing failed, for the reason `why`; `st` is the file
// itself when it could be had.
void report_write_failure(const std::string& name, int why, const struct stat* st) {
    FailedFile f;
    f.name = name;
    f.line = " *** ERROR WRITING FILE " + name + failure_reason(why) + ": ITS CONTENT IS INCOMPLETE";
    if (st) {
        f.dev = st->st_dev;
        f.ino = st->st_ino;
        f.known = true;
    }
    {
        std::lock_guard<std::mutex> lk(outputs().mu);
        outputs().failed.push_back(f);
    }
    put_line(f.line);
    (void)report_failed();
}

// Whether `name`, or the open descriptor `fd` (-1: none), reaches a file
// whose writing failed in this run.
bool reaches_failed(const std::string& name, int fd) {
    struct stat st {};
    const bool known = fd >= 0 ? ::fstat(fd, &st) == 0 : ::stat(name.c_str(), &st) == 0;
    std::lock_guard<std::mutex> lk(outputs().mu);
    for (const FailedFile& f : outputs().failed) {
        if (f.name == name) return true;
        if (known && f.known && f.dev == st.st_dev && f.ino == st.st_ino) return true;
    }
    return false;
}

[[noreturn]] void refuse_input(const std::string& name, const InputFile& in) {
    if (in.role == kDeckRole)
        error_stop(" !!! ERROR: THE OUTPUT FILE " + name + " IS THE " + in.role +
                   ": IT IS NOT OVERWRITTEN");
    error_stop(" !!! ERROR: THE OUTPUT FILE " + name + " IS THE " + in.role +
               (in.name == name ? std::string() : " " + in.name) +
               " READ BY THIS RUN: IT IS NOT OVERWRITTEN");
}

}  // namespace

std::vector<std::string> failed_outputs() {
    std::lock_guard<std::mutex> lk(outputs().mu);
    std::vector<std::string> names;
    for (const FailedFile& f : outputs().failed) names.push_back(f.name);
    return names;
}

std::vector<std::string> forget_failed_outputs(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lk(outputs().mu);
    std::vector<FailedFile>& failed = outputs().failed;
    const auto kept = [&](const FailedFile& f) { return std::find(names.begin(), names.end(), f.name) == names.end(); };
    const auto gone = std::stable_partition(failed.begin(), failed.end(), kept);
    std::vector<std::string> lines;
    for (auto it = gone; it != failed.end(); ++it) lines.push_back(std::move(it->line));
    failed.erase(gone, failed.end());
    return lines;
}

void refuse_failed_output(const std::string& name) {
    if (reaches_failed(name, -1))
        error_stop(" *** ERROR: THE FILE " + name +
                   " COULD NOT BE WRITTEN COMPLETELY: IT IS NOT READ BACK");
}

OutFile::OutFile(std::FILE* f, std::string name, bool replaces)
    : f_(f), name_(std::move(name)), replaces_(replaces) {
    if (!f_) return;
    track(this);
    // A file that failed earlier in the run stays failed: opened again (to
    // replace it or add to it) it takes nothing, and its content stays as
    // the failure left it.
    if (reaches_failed(name_, ::fileno(f_))) {
        failed_ = true;
        lost_ = true;
        replaces_ = false;
    }
}

OutFile::~OutFile() { close(); }

OutFile::OutFile(OutFile&& o) noexcept { take(o); }

OutFile& OutFile::operator=(OutFile&& o) noexcept {
    if (this != &o) {
        close();
        take(o);
    }
    return *this;
}

// Moves o's stream, name and state here (this holds no stream) and hands its
// place among the open outputs over, so a stop still flushes it.
void OutFile::take(OutFile& o) noexcept {
    f_ = o.f_;
    name_ = std::move(o.name_);
    failed_ = o.failed_;
    lost_ = o.lost_;
    replaces_ = o.replaces_;
    if (o.f_) retrack(&o, this);
    o.f_ = nullptr;
    o.failed_ = false;
    o.lost_ = false;
    o.replaces_ = false;
}

// The stream has lost bytes: whatever it still holds buffered is dropped,
// so that nothing more reaches the file, not even at its close (a later
// flush that succeeded would make a file with a hole look whole).
void OutFile::fail(int why) {
    failed_ = true;
    lost_ = true;
    struct stat st {};
    const bool known = f_ && ::fstat(::fileno(f_), &st) == 0;
    if (f_) __fpurge(f_);
    report_write_failure(name_, why, known ? &st : nullptr);
}

// The old content of a replaced file goes now, unless the file has become
// an input of the run since it was opened: then nothing is ever written
// into it, and the run stops when it may (not from a destructor).
void OutFile::settle(bool may_stop) {
    if (!replaces_ || !f_) return;
    replaces_ = false;
    if (const InputFile* in = input_clash(name_)) {
        failed_ = true;
        if (may_stop && std::uncaught_exceptions() == 0) refuse_input(name_, *in);
        return;
    }
    const int fd = ::fileno(f_);
    (void)::ftruncate(fd, 0);  // not a regular file (a device): nothing to cut
    note_output(fd);
}

void OutFile::write_binary(const void* data, size_t n) {
    if (!f_ || failed_ || n == 0) return;
    settle(true);
    if (failed_) return;
    // No retry: when a write fails the C library has already dropped the
    // bytes it held, so a second attempt could only hide the loss.
    errno = 0;
    if (std::fwrite(data, 1, n, f_) < n) fail(errno);
    else if (std::ferror(f_)) fail(0);
}

void OutFile::write(const void* data, size_t n) {
    if (!f_ || failed_ || n == 0) return;
    settle(true);
    if (failed_) return;
    const std::string what = nonfinite_in(std::string_view(static_cast<const char*>(data), n));
    if (!what.empty()) {
        // Nothing of this text is written, and nothing after it.  While
        // another stop unwinds (a table written by a destructor) that stop
        // ends the run; otherwise this one does.
        failed_ = true;
        if (std::uncaught_exceptions() == 0)
            error_stop(" !!! ERROR: A NON-FINITE NUMBER WOULD BE WRITTEN TO FILE " + name_ + ": " +
                       what);
        return;
    }
    write_binary(data, n);
}

void OutFile::line(std::string_view text) {
    if (!f_ || failed_) return;
    std::string s(text);
    s += '\n';
    write(s.data(), s.size());
}

void OutFile::flush() {
    settle(false);
    if (!f_ || failed_) return;
    errno = 0;
    if (std::fflush(f_) != 0) fail(errno);
    else if (std::ferror(f_)) fail(0);
}

void OutFile::end_at(long long length) {
    flush();
    if (!f_ || failed_) return;
    if (::ftruncate(::fileno(f_), static_cast<off_t>(length)) != 0) fail(errno);
}

void OutFile::close() {
    if (!f_) return;
    untrack(this);
    settle(false);
    // The final flush writes what is still buffered; a failure is reported
    // (its data is gone, a second flush would only claim success).  A file
    // that failed gets nothing more: what is buffered is dropped unwritten.
    flush();
    if (lost_) __fpurge(f_);
    const int fd = ::fileno(f_);
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    errno = 0;
    const bool closed = std::fclose(f_) == 0;
    const int why = errno;
    f_ = nullptr;
    if (!closed && !failed_) {
        failed_ = true;
        lost_ = true;
        // The descriptor is gone: the file is known by what fstat saw.
        report_write_failure(name_, why, known ? &st : nullptr);
    }
}

// An output must never replace a file this run reads as input.
void refuse_input(const std::string& name) {
    if (const InputFile* in = input_clash(name)) refuse_input(name, *in);
}

// ------------------------------------------------------------- opening

namespace {

constexpr size_t kOutBuffer = 1 << 16;

[[noreturn]] void cannot_open(const std::string& name, const std::string& why) {
    error_stop(" *** ERROR: CANNOT OPEN OUTPUT FILE \"" + name + "\" (" + why + ")");
}

[[noreturn]] void cannot_open(const std::string& name) { cannot_open(name, std::strerror(errno)); }

// The folder a path names its last component in.
std::string folder_of(const std::string& path) {
    const std::size_t k = path.rfind('/');
    if (k == std::string::npos) return ".";
    return k == 0 ? std::string("/") : path.substr(0, k);
}

// A file not there yet is created in its folder: the folder must exist and
// take new files.
void refuse_missing_folder(const std::string& name, const std::string& where) {
    const std::string dir = folder_of(where);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) cannot_open(name);
    if (!S_ISDIR(st.st_mode)) cannot_open(name, std::strerror(ENOTDIR));
    if (::access(dir.c_str(), W_OK | X_OK) != 0) cannot_open(name);
}

// Where opening a link that leads to nothing would create the file: the end
// of its chain of links.
std::string end_of_links(std::string where) {
    for (int hop = 0; hop < 40; ++hop) {
        char buf[4096];
        const ssize_t n = ::readlink(where.c_str(), buf, sizeof buf);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) break;
        std::string target(buf, static_cast<std::size_t>(n));
        where = (!target.empty() && target[0] == '/') ? target : folder_of(where) + "/" + target;
    }
    return where;
}


// Opens an existing output for writing without blocking: a named pipe (or
// socket) under an output's name would hold the run for ever waiting for a
// reader, so it is refused like any file that cannot be opened.  Devices
// (a terminal, /dev/null) stay allowed; their writes are checked as usual.
// The pipe may have appeared since check_output looked.
int open_existing(const std::string& name, int more_flags = 0) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | more_flags, 0666);
    struct stat st {};
    if (fd < 0 && errno == ENXIO) {
        error_stop(" *** ERROR: CANNOT OPEN OUTPUT FILE \"" + name + "\" (not a regular file)");
    }
    if (fd >= 0 && ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        ::close(fd);
        error_stop(" *** ERROR: CANNOT OPEN OUTPUT FILE \"" + name + "\" (not a regular file)");
    }
    if (fd >= 0) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    return fd;
}

OutFile adopt(int fd, const std::string& name, bool replaces = false) {
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) {
        int e = errno;
        ::close(fd);
        errno = e;
        cannot_open(name);
    }
    if (!replaces) note_output(fd);
    // Fully buffered (one system call per block instead of one per line).
    // A write whose block cannot be flushed fails the file (see OutFile);
    // the final flush at close is checked; every file still open is flushed
    // by the frame at the end of the run.
    std::setvbuf(f, nullptr, _IOFBF, kOutBuffer);
    return OutFile(f, name, replaces);
}

}  // namespace

bool check_output(const std::string& name) {
    refuse_input(name);
    struct stat link {};
    if (::lstat(name.c_str(), &link) != 0) {
        if (errno != ENOENT) cannot_open(name);
        refuse_missing_folder(name, name);
        return false;
    }
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
        if (errno != ENOENT) cannot_open(name);
        // A link to nothing: opening creates the file it points to.
        refuse_missing_folder(name, end_of_links(name));
        return true;
    }
    if (S_ISDIR(st.st_mode)) cannot_open(name, std::strerror(EISDIR));
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) cannot_open(name, "not a regular file");
    if (S_ISREG(st.st_mode) && ::access(name.c_str(), W_OK) != 0) cannot_open(name);
    return true;
}

bool announce_output(const std::string& name, std::string_view msg_new, std::string_view msg_over) {
    const bool exists = check_output(name);
    put_line(exists ? msg_over : msg_new);
    return exists;
}

OutFile open_rule_msgs(const std::string& name, std::string_view msg_new,
                       std::string_view msg_over) {
    check_output(name);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const bool created = fd >= 0;
    if (!created) fd = open_existing(name);
    if (fd < 0) cannot_open(name);
    OutFile out = adopt(fd, name, !created);
    put_line(created ? msg_new : msg_over);
    return out;
}

OutFile open_rule(std::string_view name10) {
    std::string name(name10.substr(0, 10));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // Free-format lines: one blank in front of the text.
    return open_rule_msgs(name, kCreatingNewFile, kOverwritingPrevious);
}

OutFile open_silent(const std::string& name) {
    check_output(name);
    const int fd = open_existing(name);
    if (fd < 0) cannot_open(name);
    return adopt(fd, name, true);
}

std::string failure_reason(int why) {
    return why != 0 ? std::string(" (") + std::strerror(why) + ")" : std::string();
}

OutFile adopt_output(int fd, const std::string& name) {
    if (fd < 0) cannot_open(name);
    return adopt(fd, name);
}

void cannot_open_output(const std::string& name) { cannot_open(name); }

OutFile open_appending(const std::string& name) {
    check_output(name);
    const int fd = open_existing(name, O_APPEND);
    if (fd < 0) cannot_open(name);
    return adopt(fd, name);
}

// ------------------------------------------------------------- stops

void error_stop(std::string_view message) { throw Stop(std::string(message)); }

void normal_stop() { throw NormalEnd{}; }

namespace {

// Every output file still open, flushed in the order of opening: at the
// end, so a failure decides the exit status (files kept open in long-lived
// state close only later); before a child starts (`written_only`), leaving
// a file that still waits for its first write as it is, since it holds
// nothing and keeps what is under its name until then.
void flush_open_outputs(bool written_only = false) {
    std::vector<OutFile*> open;
    {
        std::lock_guard<std::mutex> lk(outputs().mu);
        open = outputs().open;
    }
    for (OutFile* f : open)
        if (!written_only || !f->awaits_first_write()) f->flush();
}

// A line of the frame's own: in the report while the report can be
// written, else on standard error, so the user still reads it.
void say(const std::string& line) {
    if (!report_failed()) {
        put_line(line);
        if (!report_failed()) return;
    }
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The stop that ends the run on an exception that is not the project's
// own: a programming error (a malformed run-time layout) or memory that
// could not be had.  Printed and handled like any stop.
Stop stop_for(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return Stop(std::string(" *** ERROR: THE RUN RAN OUT OF MEMORY (") + e.what() + ")");
    return Stop(std::string(" *** ERROR: THE RUN STOPPED ON AN INTERNAL ERROR: ") + e.what());
}

}  // namespace

void flush_report() { (void)report_failed(); }

void flush_outputs() {
    flush_open_outputs(true);
    flush_report();
}

namespace {

// What sound_descriptors found of standard output, where the report goes.
enum class Report { Writable, Closed, ReadOnly };

// Holds every closed standard descriptor by /dev/null, so that no file the
// run opens can take its number (a result file would receive the report);
// says whether standard output was open, and open for writing.
Report sound_descriptors() {
    Report report = Report::Writable;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 1) report = Report::Closed;
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    // Open but only for reading (`1</dev/null`, a descriptor opened
    // read-only, or one that reaches no file at all): no write can succeed.
    if (report == Report::Writable) {
        const int fl = ::fcntl(1, F_GETFL);
        if (fl != -1 && ((fl & O_ACCMODE) == O_RDONLY || (fl & O_PATH) != 0)) report = Report::ReadOnly;
    }
    return report;
}

}  // namespace

int run_program(const std::function<void()>& body, const StopHandler& on_stop) {
    // The report is what the user reads of a run: without it the run would
    // leave results nobody saw computed, so nothing is done.
    const Report report = sound_descriptors();
    if (report != Report::Writable) {
        std::fprintf(stderr, " *** ERROR: STANDARD OUTPUT %s (%s): THE REPORT CANNOT BE WRITTEN, "
                             "SO THE RUN DOES NOTHING\n",
                     report == Report::Closed ? "IS CLOSED" : "CANNOT BE WRITTEN", std::strerror(EBADF));
        std::fflush(stderr);
        return 1;
    }
    // A file that would grow past the size limit (ulimit -f) must fail its
    // write with EFBIG and take the path of any failed write (named with its
    // reason, the end list, exit 1), not kill the run with no word and a
    // cut file under its name.
    std::signal(SIGXFSZ, SIG_IGN);
    // A new run: no input read but the deck, no output written, no write
    // failed yet.
    forget_files();
    register_deck_input();
    {
        std::lock_guard<std::mutex> lk(outputs().mu);
        outputs().failed.clear();
    }
    std::clearerr(stdout);
    report_error = 0;
    int status = 0;
    std::optional<Stop> stop;
    try {
        body();
    } catch (const Stop& s) {
        stop.emplace(s);
    } catch (const NormalEnd&) {
    } catch (const std::exception& e) {
        stop.emplace(stop_for(e));
    }
    if (stop) {
        if (on_stop) {
            try {
                on_stop(*stop);
            } catch (const std::exception&) {
                // The copy into the warning file failed: the message below
                // still ends the run.
            }
        }
        (void)report_failed();
        say(stop->what());
        status = 1;
    }
    (void)report_failed();
    flush_open_outputs();
    // Whatever ended the run, its last lines name every file it could not
    // write completely: one a line, since a name may hold blanks.
    std::vector<std::string> names;
    for (const std::string& n : failed_outputs())
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    for (const std::string& n : names) say(" *** ERROR: THE RUN COULD NOT WRITE THIS FILE COMPLETELY: " + n);
    if (!names.empty()) status = 1;
    // A report that could not be written completely is a failed run, like
    // a file; the user learns it on standard error.
    if (report_failed()) {
        say(std::string(" *** ERROR WRITING THE REPORT ON STANDARD OUTPUT") +
            failure_reason(report_error) +
            ": IT IS INCOMPLETE");
        status = 1;
    }
    return status;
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
