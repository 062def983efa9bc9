// Input files of a deck: the regular-file check and bounded line reads.
#include "common/infile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "common/frame.h"

namespace korva {

namespace {

// The run's files by identity: inputs with their names and roles, and the
// outputs it created or truncated.
using Id = std::pair<dev_t, ino_t>;
struct Files {
    std::mutex mu;
    std::map<Id, InputFile> inputs;
    std::set<Id> outputs;
};

Files& files() {
    static Files f;
    return f;
}

void note_input(const struct stat& st, const std::string& name, std::string_view role) {
    const Id id{st.st_dev, st.st_ino};
    std::lock_guard<std::mutex> lk(files().mu);
    if (files().outputs.count(id)) return;
    files().inputs.emplace(id, InputFile{name, std::string(role)});
}

std::string kind_of(mode_t m) {
    if (S_ISDIR(m)) return "a directory";
    if (S_ISFIFO(m)) return "a FIFO";
    if (S_ISCHR(m) || S_ISBLK(m)) return "a device";
    if (S_ISSOCK(m)) return "a socket";
    return "not a regular file";
}

// Opens without blocking (a FIFO with no writer would block in open) and
// checks the type on the opened descriptor, so the file checked is the file
// read.
int open_regular(const std::string& name, std::string& err) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) err = "FILE NOT FOUND: " + name;
        else err = "CANNOT OPEN FILE " + name + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        err = "NOT A REGULAR FILE: " + name + " is " + kind_of(st.st_mode);
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    note_input(st, name, "INPUT FILE");
    return fd;
}

}  // namespace

void register_input(const std::string& name, std::string_view role) {
    struct stat st {};
    if (name.empty() || ::stat(name.c_str(), &st) != 0) return;
    note_input(st, name, role);
}

void register_deck_input() {
    // A deck typed at a terminal or piped in cannot be overwritten; a deck
    // file redirected to standard input can, by an output named like it.
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return;
    note_input(st, std::string(), kDeckRole);
}

const InputFile* input_clash(const std::string& name) {
    struct stat st {};
    if (name.empty() || ::stat(name.c_str(), &st) != 0) return nullptr;
    const Id id{st.st_dev, st.st_ino};
    std::lock_guard<std::mutex> lk(files().mu);
    auto it = files().inputs.find(id);
    if (it == files().inputs.end()) return nullptr;
    // Still the file its name reaches (an inode of a file that is gone may
    // be given to a new one); the deck has no name, only its descriptor.
    struct stat now {};
    const bool there = it->second.name.empty()
                           ? ::fstat(STDIN_FILENO, &now) == 0
                           : ::stat(it->second.name.c_str(), &now) == 0;
    if (!there || Id{now.st_dev, now.st_ino} != id) return nullptr;
    return &it->second;
}

void note_output(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    std::lock_guard<std::mutex> lk(files().mu);
    files().outputs.insert(Id{st.st_dev, st.st_ino});
}

void forget_files() {
    std::lock_guard<std::mutex> lk(files().mu);
    files().inputs.clear();
    files().outputs.clear();
}

InFile::~InFile() { close(); }

InFile::InFile(InFile&& o) noexcept
    : f_(std::exchange(o.f_, nullptr)), name_(std::move(o.name_)), err_(std::move(o.err_)),
      line_no_(o.line_no_), too_long_(o.too_long_) {}

InFile& InFile::operator=(InFile&& o) noexcept {
    if (this != &o) {
        close();
        f_ = std::exchange(o.f_, nullptr);
        name_ = std::move(o.name_);
        err_ = std::move(o.err_);
        line_no_ = o.line_no_;
        too_long_ = o.too_long_;
    }
    return *this;
}

bool InFile::open(const std::string& name) {
    close();
    name_ = name;
    err_.clear();
    line_no_ = 0;
    too_long_ = false;
    const int fd = open_regular(name, err_);
    if (fd < 0) return false;
    f_ = ::fdopen(fd, "rb");
    if (!f_) {
        err_ = "CANNOT OPEN FILE " + name;
        ::close(fd);
        return false;
    }
    return true;
}

bool InFile::getline(std::string& line) {
    line.clear();
    if (!f_ || too_long_) return false;
    // The line comes in pieces, each read by one call that stops after a
    // line end.  No piece reaches past the character that makes the line
    // too long, so the bound holds the memory as a read per character would.
    char piece[256];
    bool any = false;
    for (;;) {
        const std::size_t room = std::min(sizeof piece - 1, kMaxLine + 1 - line.size());
        // fgets ends what it read with a NUL and leaves the rest of the
        // buffer alone: with no NUL there before, the last NUL is the end
        // even when the file holds NUL bytes.
        std::memset(piece, '\n', room + 1);
        if (!std::fgets(piece, static_cast<int>(room + 1), f_)) break;
        any = true;
        std::size_t k = static_cast<std::size_t>(
            static_cast<const char*>(::memrchr(piece, '\0', room + 1)) - piece);
        const bool ended = k > 0 && piece[k - 1] == '\n';
        if (ended) --k;
        if (line.size() + k > kMaxLine) {
            too_long_ = true;
            err_ = "LINE " + std::to_string(line_no_ + 1) + " OF FILE " + name_ + " IS LONGER THAN " +
                   std::to_string(kMaxLine) + " CHARACTERS";
            line.clear();
            return false;
        }
        line.append(piece, k);
        if (ended) break;
    }
    if (!any) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++line_no_;
    return true;
}

void InFile::close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
}

std::string input_file_problem(const std::string& name) {
    std::string err;
    const int fd = open_regular(name, err);
    if (fd >= 0) ::close(fd);
    return err;
}

InFile open_input_or_stop(const std::string& name) {
    InFile f;
    if (!f.open(name)) error_stop(" !!! ERROR! " + f.error());
    return f;
}

}  // namespace korva
