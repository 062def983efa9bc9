// A disk that fails once, for the tests that run the real programs: loaded
// into a program with LD_PRELOAD, this library stands between the program
// and the C library's stream calls and makes one of them fail on one named
// output, as a full disk does, while every other call, and every later one,
// goes through as usual (the disk has room again).
//
// What it does is set by the environment of the program it is loaded into
// (the programs themselves read none of these):
//   FAILING_WRITE_FILE  the output's file name (its last component)
//   FAILING_WRITE_CALL  which call fails: fwrite, fputs, fputc, fflush or
//                       fclose
//   FAILING_WRITE_AT    the how-manieth such call on that file fails (1: the
//                       first); a flush of every stream (fflush(NULL)) while
//                       the output's stream is open counts as a flush of it,
//                       as it flushes it
//   FAILING_WRITE_LOG   a file to which it adds one line per event:
//                       "failed <call> <bytes>" when the call fails, with the
//                       size of the file then; "after <call>" for every
//                       later call that would still put bytes into it;
//                       "closed after <n> <call> calls" when the file is
//                       closed before the failing call came.
// The failing call drops what the stream holds buffered and sets its error
// flag, as the C library does when the system refuses a write (ENOSPC), and
// returns the failure; the bytes of that call are lost too.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <string>

namespace {

struct Setup {
    std::string file, call, log;
    long at = 0;
    bool active = false;
};

// Never destroyed: the streams are still flushed after the program's
// static objects are gone (the C++ streams' and the C library's exit
// flushes), and those calls come here too.
const Setup& setup() {
    static const Setup& s = *new Setup([] {
        Setup r;
        const char* file = std::getenv("FAILING_WRITE_FILE");
        const char* call = std::getenv("FAILING_WRITE_CALL");
        const char* at = std::getenv("FAILING_WRITE_AT");
        const char* log = std::getenv("FAILING_WRITE_LOG");
        if (!file || !call || !at || !log) return r;
        r.file = file;
        r.call = call;
        r.at = std::atol(at);
        r.log = log;
        r.active = !r.file.empty() && r.at > 0;
        return r;
    }());
    return s;
}

std::mutex& guard() {
    static std::mutex m;
    return m;
}
long calls = 0;       // calls of the chosen kind on the file so far
bool failed = false;  // the one failure has happened
// The output's stream, from the first call on it to its close: what a flush
// of every stream flushes too.
std::atomic<std::FILE*> open_target{nullptr};

template <class Fn>
Fn real(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// Whether the stream writes into the named output (by its last component).
bool is_target(std::FILE* f) {
    if (!setup().active || !f) return false;
    const int fd = ::fileno(f);
    if (fd < 0) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    const char* base = std::strrchr(path, '/');
    if (setup().file != (base ? base + 1 : path)) return false;
    open_target = f;
    return true;
}

void note(const std::string& line) {
    const int fd = ::open(setup().log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

// Fails the stream as a refused write does: its buffered bytes are gone and
// its error flag is set.  Returns the size of the file as the failure left it.
long long drop(std::FILE* f) {
    __fpurge(f);
    f->_flags |= 0x0020;  // the stream's error flag, as ferror reads it
    struct stat st {};
    return ::fstat(::fileno(f), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

enum class Verdict { Pass, Fail };

// Decides a call on `f` of kind `call`; `data` says whether it puts bytes
// into the file (a flush or close only does when bytes are buffered).
Verdict decide(std::FILE* f, const char* call, bool data) {
    if (!is_target(f)) return Verdict::Pass;
    std::lock_guard<std::mutex> lk(guard());
    if (failed) {
        if (data || __fpending(f) > 0) note(std::string("after ") + call);
        return Verdict::Pass;
    }
    if (setup().call != call || ++calls != setup().at) return Verdict::Pass;
    failed = true;
    note(std::string("failed ") + call + " " + std::to_string(drop(f)));
    return Verdict::Fail;
}

}  // namespace

extern "C" {

size_t fwrite(const void* p, size_t size, size_t n, std::FILE* f) {
    static const auto next = real<size_t (*)(const void*, size_t, size_t, std::FILE*)>("fwrite");
    if (decide(f, "fwrite", size * n > 0) == Verdict::Fail) {
        errno = ENOSPC;
        return 0;
    }
    return next(p, size, n, f);
}

int fputs(const char* s, std::FILE* f) {
    static const auto next = real<int (*)(const char*, std::FILE*)>("fputs");
    if (decide(f, "fputs", *s != '\0') == Verdict::Fail) {
        errno = ENOSPC;
        return EOF;
    }
    return next(s, f);
}

int fputc(int c, std::FILE* f) {
    static const auto next = real<int (*)(int, std::FILE*)>("fputc");
    if (decide(f, "fputc", true) == Verdict::Fail) {
        errno = ENOSPC;
        return EOF;
    }
    return next(c, f);
}

int fflush(std::FILE* f) {
    static const auto next = real<int (*)(std::FILE*)>("fflush");
    if (!f) {
        // Every stream: the output's among them, then the others as usual.
        std::FILE* t = open_target;
        const bool fail = t && decide(t, "fflush", false) == Verdict::Fail;
        const int rc = next(nullptr);
        if (!fail) return rc;
        errno = ENOSPC;
        return EOF;
    }
    if (decide(f, "fflush", false) == Verdict::Fail) {
        errno = ENOSPC;
        return EOF;
    }
    return next(f);
}

int fclose(std::FILE* f) {
    static const auto next = real<int (*)(std::FILE*)>("fclose");
    const bool target = is_target(f);
    if (target) {
        std::lock_guard<std::mutex> lk(guard());
        if (!failed && setup().call != "fclose")
            note("closed after " + std::to_string(calls) + " " + setup().call + " calls");
    }
    const bool fail = decide(f, "fclose", false) == Verdict::Fail;
    if (target) {
        std::FILE* self = f;
        open_target.compare_exchange_strong(self, nullptr);
    }
    if (fail) {
        next(f);  // the stream goes all the same, its bytes lost
        errno = ENOSPC;
        return EOF;
    }
    return next(f);
}

}  // extern "C"
