// Outputs held until the run may write them.  See common/held.h.
#include "common/held.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/fmt.h"
#include "common/frame.h"
#include "common/infile.h"

namespace korva {

namespace {

// `why`: the errno of the call that failed (0: the failure was found by
// the stream's error flag, with no reason of its own to name).
[[noreturn]] void cannot_hold(const std::string& name, int why) {
    error_stop("  *** ERROR! the text of " + name + " cannot be held in a private temporary file" +
               failure_reason(why));
}

// The StagedOutputs that outputs open into now (none: the open rule).
std::mutex staging_mu;
StagedOutputs* staging = nullptr;

StagedOutputs* living_staging() {
    const std::lock_guard<std::mutex> lk(staging_mu);
    return staging;
}

bool is_device(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode));
}

// Copies what `h` holds, from where it stands, into `out`.  A failed read
// stops the run naming `out` with the read's own reason.
void copy_into(std::FILE* h, OutFile& out) {
    char block[1 << 16];
    for (;;) {
        errno = 0;
        const std::size_t n = std::fread(block, 1, sizeof block, h);
        const int why = errno;  // the read's own reason, before the write sets errno
        if (n > 0) out.write_binary(block, n);
        if (n == sizeof block) continue;
        if (std::ferror(h)) cannot_hold(out.name(), why);
        break;
    }
}

// Copies what `h` holds into output `name` (opened silently: its name was
// announced when it was held).
void copy_held(std::FILE* h, const std::string& name) {
    OutFile out = open_silent(name);
    copy_into(h, out);
    out.close();
}

// ------------------------------------------------------------ signal net
//
// A run stopped by SIGINT, SIGTERM or SIGHUP leaves no private file: the
// handler removes every private file of the living StagedOutputs and its
// folder, then ends the process as the signal would have.  The handler may
// run on any thread, at any moment, so it reads only what normal code has
// made before: each private file's path is a node made before the file is
// created, published into a list that only grows while the outputs live,
// and freed only once no handler can reach it any more.

// A path as the handler reads it: C text made in normal code.
std::unique_ptr<char[]> c_path(const std::string& p) {
    auto c = std::make_unique<char[]>(p.size() + 1);
    std::memcpy(c.get(), p.c_str(), p.size() + 1);
    return c;
}

struct PrivatePath {
    std::unique_ptr<char[]> path;
    const PrivatePath* next = nullptr;
};

std::atomic<const char*> net_folder{nullptr};
std::atomic<const PrivatePath*> net_paths{nullptr};
// A handler has begun: files made from now on could outlive its removals.
std::atomic<bool> net_dying{false};
// Handlers running now (each ends the process).
std::atomic<int> net_handlers{0};

constexpr int kNetSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction net_previous[std::size(kNetSignals)];
bool net_caught[std::size(kNetSignals)] = {};

}  // namespace

// The room of an output reserved under its name for its copying in (see
// StagedOutputs::make_room): undone (the file made for it removed, or the
// earlier result given back its length and time) while `live`, by normal
// code or by the signal handler, which knows it as it knows a private file.
struct Reservation {
    std::unique_ptr<char[]> name;
    const Reservation* next = nullptr;
    bool made = false;  // the file under the name was made for it
    off_t old_length = 0;
    timespec old_mtime{};
    dev_t dev = 0;
    ino_t ino = 0;
    std::atomic<bool> live{false};
};

namespace {

std::atomic<const Reservation*> net_rooms{nullptr};

// The reserved file under `r`'s name opened for writing, or -1 (it is no
// longer there: another file, or none, is under the name).
// Async-signal-safe.
int open_reserved(const Reservation& r) {
    const int fd = ::open(r.name.get(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == r.dev && st.st_ino == r.ino) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        return fd;
    }
    if (fd >= 0) ::close(fd);
    return -1;
}

// Undoes `r`, once; async-signal-safe.  Only the file that was reserved is
// touched (another file put under the name since stays).
void undo_room(const Reservation& r) {
    if (r.made) {
        struct stat st {};
        if (::lstat(r.name.get(), &st) == 0 && st.st_dev == r.dev && st.st_ino == r.ino) ::unlink(r.name.get());
        return;
    }
    const int fd = open_reserved(r);
    if (fd < 0) return;
    // The same length frees what lies reserved beyond the end; the text
    // before it is not touched.
    (void)::ftruncate(fd, r.old_length);
    const timespec times[2] = {{0, UTIME_OMIT}, r.old_mtime};
    (void)::futimens(fd, times);
    ::close(fd);
}

// Gives back what `room` reserved, unless its copy has begun; the output
// holds no reservation after.  Normal code only.
void release(Reservation*& room) {
    if (Reservation* r = std::exchange(room, nullptr); r && r->live.exchange(false)) undo_room(*r);
}

extern "C" void remove_private_and_end(int sig) {
    net_handlers.fetch_add(1);
    net_dying.store(true);
    if (const char* folder = net_folder.load()) {
        // Another thread may be making a file at this moment (its path is
        // published first): the folder is then not empty yet, so again.
        for (int round = 0; round < 200; ++round) {
            for (const PrivatePath* p = net_paths.load(); p; p = p->next) ::unlink(p->path.get());
            if (::rmdir(folder) == 0 || (errno != ENOTEMPTY && errno != EEXIST)) break;
            const timespec moment{0, 1000000};
            ::nanosleep(&moment, nullptr);
        }
    }
    for (const Reservation* r = net_rooms.load(); r; r = r->next)
        if (r->live.load()) undo_room(*r);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
}

// The handlers take the three signals while outputs are staged; a signal
// the process ignores (nohup, a script's `&`) stays ignored.
void spread_net(const std::string& folder) {
    net_folder.store(c_path(folder).release());
    struct sigaction act {};
    act.sa_handler = remove_private_and_end;
    sigemptyset(&act.sa_mask);
    for (const int s : kNetSignals) sigaddset(&act.sa_mask, s);
    for (std::size_t i = 0; i < std::size(kNetSignals); ++i) {
        net_caught[i] = ::sigaction(kNetSignals[i], nullptr, &net_previous[i]) == 0 &&
                        net_previous[i].sa_handler != SIG_IGN &&
                        ::sigaction(kNetSignals[i], &act, nullptr) == 0;
    }
}

// Publishes `path` before the file is made.  Once a handler has begun, no
// file is made any more: this thread waits for the end it brings.
void net_file(const std::string& path) {
    auto* p = new PrivatePath{c_path(path)};
    p->next = net_paths.load();
    net_paths.store(p);
    while (net_dying.load()) ::pause();
}

// Publishes the reservation of `name` (not live yet) before it is made.
Reservation* net_room(const std::string& name) {
    auto* r = new Reservation{c_path(name)};
    r->next = net_rooms.load();
    net_rooms.store(r);
    while (net_dying.load()) ::pause();
    return r;
}

void fold_net() {
    for (std::size_t i = 0; i < std::size(kNetSignals); ++i)
        if (std::exchange(net_caught[i], false)) ::sigaction(kNetSignals[i], &net_previous[i], nullptr);
    const PrivatePath* p = net_paths.exchange(nullptr);
    const Reservation* r = net_rooms.exchange(nullptr);
    const std::unique_ptr<char[]> folder(const_cast<char*>(net_folder.exchange(nullptr)));
    // A handler that began still reads the paths; it ends the process.
    while (net_handlers.load() != 0) ::pause();
    while (p) delete std::exchange(p, p->next);
    while (r) delete std::exchange(r, r->next);
}

}  // namespace

void HeldOutput::take(const std::string& name, std::string_view msg_new, std::string_view msg_over, bool say) {
    if (say) announce_output(name, msg_new, msg_over);
    else check_output(name);
    name_ = name;
    errno = 0;
    held_.reset(std::tmpfile());
    if (!held_) cannot_hold(name, errno);
}

void HeldOutput::announce(const std::string& name, std::string_view msg_new, std::string_view msg_over) {
    take(name, msg_new, msg_over, true);
}

void HeldOutput::hold(const std::string& name) { take(name, {}, {}, false); }

void HeldOutput::line(std::string_view text) {
    if (!held()) throw std::logic_error("a line for an output that is not held: " + name_);
    const std::string what = nonfinite_in(text);
    if (!what.empty()) error_stop(" !!! ERROR: A NON-FINITE NUMBER WOULD BE WRITTEN TO FILE " + name_ + ": " + what);
    // A failed write has lost held bytes: the text is not held whole, and
    // the run stops before any of it is written out.
    std::FILE* h = held_.get();
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), h) != text.size() || std::fputc('\n', h) == EOF) cannot_hold(name_, errno);
    if (std::ferror(h)) cannot_hold(name_, 0);
}

void HeldOutput::check() const {
    if (held()) check_output(name_);
}

void HeldOutput::write_out() {
    if (!held()) return;
    std::FILE* h = held_.get();
    errno = 0;
    if (std::fflush(h) != 0) cannot_hold(name_, errno);
    if (std::ferror(h)) cannot_hold(name_, 0);
    errno = 0;
    if (std::fseek(h, 0, SEEK_SET) != 0) cannot_hold(name_, errno);
    copy_held(h, name_);
    held_.reset();
}

void write_out_all(const std::vector<HeldOutput*>& outputs) {
    for (const HeldOutput* f : outputs) f->check();
    for (HeldOutput* f : outputs) f->write_out();
}

// ------------------------------------------------------------ staged outputs

StagedOutputs::StagedOutputs() {
    const std::lock_guard<std::mutex> lk(staging_mu);
    if (staging) throw std::logic_error("outputs staged twice at once");
    // A name beginning with a dot: no output of a run is named so, and
    // mkdtemp makes a folder that was not there.
    char here[] = "./.held-XXXXXX";
    if (::mkdtemp(here)) {
        folder_ = here;
        in_place_ = true;
    } else {
        // The system's temporary folder, as tmpfile() takes it: the
        // programs read no environment variable but KORVA_THREADS.
        std::string where = std::string(P_tmpdir) + "/korva-held-XXXXXX";
        if (!::mkdtemp(where.data()))
            error_stop(std::string(" *** ERROR! the outputs of the run cannot be held in a private "
                                   "temporary folder (") +
                       std::strerror(errno) + ")");
        folder_ = where;
    }
    spread_net(folder_);
    live_ = true;
    staging = this;
}

StagedOutputs::~StagedOutputs() {
    (void)discard();
    if (scratch_) std::fclose(scratch_);
}

OutFile StagedOutputs::open(const std::string& name, std::string_view msg_new,
                            std::string_view msg_over) {
    return stage(name, msg_new, msg_over, true);
}

OutFile StagedOutputs::open_silent(const std::string& name) { return stage(name, {}, {}, false); }

OutFile StagedOutputs::stage(const std::string& name, std::string_view msg_new,
                             std::string_view msg_over, bool say) {
    std::unique_lock<std::mutex> lk(mu_);
    if (live_ && direct()) {
        // What the run wrote under the name before is there first.
        if (const auto it = index_.find(name); it != index_.end()) give_name(files_[it->second], true);
    }
    const bool there = !direct() ? check_output(name) : false;
    // A device is no file of the run: written now, by its own rule.
    if (direct() || (there && is_device(name))) {
        lk.unlock();
        return say ? open_rule_msgs(name, msg_new, msg_over) : korva::open_silent(name);
    }
    int fd = -1;
    bool again = false;
    if (const auto it = index_.find(name); it != index_.end()) {
        // Opened again: the run replaces what it wrote under the name.
        fd = ::open(files_[it->second].path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        again = true;
    } else {
        Staged f;
        f.name = name;
        const bool plain = name.find('/') == std::string::npos;
        f.path = folder_ + "/" + (plain ? name : std::to_string(files_.size()));
        // A rename replaces the directory entry: only where that is what
        // writing into the file would do (nothing there, or a file of ours
        // with no other name), else the text is copied in through the name.
        struct stat st {};
        const bool own_file = there && ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                              st.st_nlink == 1 && st.st_uid == ::geteuid();
        f.rename = in_place_ && plain && (!there || own_file);
        net_file(f.path);
        fd = ::open(f.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // The file it replaces keeps its group and permissions, as when
        // written into; a group the user cannot give (one they are not in)
        // stays only if the text goes in through the name.
        if (fd >= 0 && own_file && f.rename) {
            if (::fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0) (void)::fchmod(fd, st.st_mode & 07777);
            else f.rename = false;
        }
        if (fd >= 0) {
            index_.emplace(name, files_.size());
            files_.push_back(std::move(f));
        }
    }
    OutFile out = adopt_output(fd, name);
    if (say) put_line_unchecked(there || again ? msg_over : msg_new);
    return out;
}

std::FILE* StagedOutputs::scratch() {
    const std::lock_guard<std::mutex> lk(mu_);
    if (scratch_ || !live_) return scratch_;
    // A name no private file has (the folder holds only the run's), known
    // to the signal handler before the file is made.
    std::string path = folder_ + "/.scratch";
    while (index_.count(path.substr(folder_.size() + 1)) != 0) path += '_';
    net_file(path);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::unlink(path.c_str());
    scratch_ = fd >= 0 ? ::fdopen(fd, "w+") : nullptr;
    if (!scratch_) {
        const int e = errno;
        if (fd >= 0) ::close(fd);
        error_stop(std::string(" *** ERROR! the report of the run cannot be held in a private "
                               "temporary file (") +
                   std::strerror(e) + ")");
    }
    return scratch_;
}

// Outputs open under their names at once: none is staged, or every check
// has passed where they take their names by renames.  Under mu_.
bool StagedOutputs::direct() const { return !live_ || (passed_ && in_place_); }

void StagedOutputs::copy_in(Staged& f) {
    errno = 0;
    std::FILE* in = std::fopen(f.path.c_str(), "rbe");
    if (!in) cannot_hold(f.name, errno);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closing(in, std::fclose);
    // Its room reserved: the text goes over the earlier one from the start,
    // into blocks the file holds already, and the file ends where it does.
    // The reservation is the copy's from here: a signal leaves the file as
    // the copy reached it, as any copying in.
    int fd = -1;
    if (f.room) {
        check_output(f.name);
        fd = open_reserved(*f.room);
        std::exchange(f.room, nullptr)->live.store(false);
    }
    if (fd < 0) {
        copy_held(in, f.name);
    } else {
        OutFile out = adopt_output(fd, f.name);
        copy_into(in, out);
        errno = 0;
        const long pos = std::ftell(in);
        if (pos < 0) cannot_hold(f.name, errno);
        out.end_at(pos);
        out.close();
    }
    ::unlink(f.path.c_str());
}

// Gives f its name: by a rename, or (`copy`) by copying it in where a
// rename cannot or must not.  Under mu_.
void StagedOutputs::give_name(Staged& f, bool copy) {
    if (f.named) return;
    if (f.rename && ::rename(f.path.c_str(), f.name.c_str()) == 0) {
        f.named = true;
        return;
    }
    if (f.rename && errno != EXDEV) cannot_open_output(f.name);
    if (!copy) return;
    f.reached = true;
    copy_in(f);
    f.named = true;
}

// Every file still private goes, under mu_.  One whose name never reached
// the disk (no rename, no copy begun) cut no file of the run when its
// writing failed: it leaves the end list.  The lines that named those
// failures.
std::vector<std::string> StagedOutputs::drop_every_private() {
    std::vector<std::string> unnamed;
    for (Staged& f : files_) {
        if (f.named) continue;
        ::unlink(f.path.c_str());
        release(f.room);
        if (!f.reached) unnamed.push_back(f.name);
    }
    return forget_failed_outputs(unnamed);
}

void StagedOutputs::pass() {
    const std::lock_guard<std::mutex> lk(mu_);
    passed_ = true;
}

bool StagedOutputs::passed() const {
    const std::lock_guard<std::mutex> lk(mu_);
    return passed_;
}

bool StagedOutputs::may_keep_nothing() const {
    const std::lock_guard<std::mutex> lk(mu_);
    return live_ && !direct();
}

// Reserves f's room under its name.  0 when it is reserved, or where it
// cannot be (the file system reserves nothing, the name reaches no regular
// file of ours to write over, an input of the run): the copy then goes in
// by the open rule.  Else the reason why the room cannot be had.  Under
// mu_.
int StagedOutputs::reserve(Staged& f) {
    struct stat held {};
    if (::stat(f.path.c_str(), &held) != 0) return 0;  // the copy names what is wrong
    if (input_clash(f.name)) return 0;                   // refused at the copy, untouched
    // Known to the signal handler before anything is made; live (to be
    // undone) from the moment the file is known as the one reserved.  A
    // signal between the making of a new file and that moment leaves it,
    // empty.
    Reservation* r = net_room(f.name);
    int fd = ::open(f.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
    r->made = fd >= 0;
    if (fd < 0 && errno != EEXIST) return errno == ENOSPC || errno == EDQUOT ? errno : 0;
    if (fd < 0) fd = ::open(f.name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (r->made) ::unlink(f.name.c_str());
        ::close(fd);
        return 0;
    }
    r->old_length = st.st_size;
    r->old_mtime = st.st_mtim;
    r->dev = st.st_dev;
    r->ino = st.st_ino;
    r->live.store(true);
    f.room = r;
    int why = 0;
    // The new text's length, at least; what the earlier text holds already
    // (and any room beyond its end) is taken as it is.
    if (held.st_size > 0) {
        while (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, held.st_size) != 0 && (why = errno) == EINTR) why = 0;
    }
    ::close(fd);
    if (why == ENOSPC || why == EDQUOT || why == EFBIG) return why;
    // No reservation here (not supported): as the open rule writes.
    if (why != 0) release(f.room);
    return 0;
}

std::string StagedOutputs::make_room() {
    const std::lock_guard<std::mutex> lk(mu_);
    if (!live_ || in_place_) return {};
    for (Staged& f : files_) {
        if (f.named || f.room) continue;
        if (const int why = reserve(f); why != 0) {
            for (Staged& g : files_) release(g.room);
            return " *** ERROR: NO ROOM FOR FILE " + f.name + failure_reason(why);
        }
    }
    return {};
}

void StagedOutputs::take_names() {
    // One output a time: the openings of the outputs still being written
    // go on between them.  No output joins the list after pass().
    for (std::size_t i = 0;; ++i) {
        const std::lock_guard<std::mutex> lk(mu_);
        if (!live_ || !passed_ || i >= files_.size()) return;
        if (files_[i].rename) give_name(files_[i], false);
    }
}

void StagedOutputs::commit() {
    const std::lock_guard<std::mutex> lk(mu_);
    if (!live_) return;
    try {
        for (Staged& f : files_) give_name(f, true);
    } catch (...) {
        // The outputs still private go; those named stay, as written.
        // (Their lines are in the report, which is printed after.)
        (void)drop_every_private();
        end();
        throw;
    }
    end();
}

bool StagedOutputs::failed() const {
    const std::lock_guard<std::mutex> lk(mu_);
    if (!live_) return false;
    for (const std::string& name : failed_outputs())
        if (const auto it = index_.find(name); it != index_.end() && !files_[it->second].named) return true;
    return false;
}

std::vector<std::string> StagedOutputs::discard() {
    const std::lock_guard<std::mutex> lk(mu_);
    if (!live_) return {};
    if (scratch_) std::fclose(std::exchange(scratch_, nullptr));
    std::vector<std::string> lines = drop_every_private();
    end();
    return lines;
}

void StagedOutputs::end() {
    ::rmdir(folder_.c_str());
    fold_net();
    files_.clear();
    index_.clear();
    live_ = false;
    const std::lock_guard<std::mutex> lk(staging_mu);
    if (staging == this) staging = nullptr;
}

OutFile open_output(const std::string& name, std::string_view msg_new, std::string_view msg_over) {
    if (StagedOutputs* s = living_staging()) return s->open(name, msg_new, msg_over);
    return open_rule_msgs(name, msg_new, msg_over);
}

OutFile open_output_silent(const std::string& name) {
    if (StagedOutputs* s = living_staging()) return s->open_silent(name);
    return open_silent(name);
}

}  // namespace korva
