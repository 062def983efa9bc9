// Outputs held until the run may write them.  See common/held.h.
#include "common/held.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/fmt.h"
#include "common/frame.h"

namespace korva {

namespace {

[[noreturn]] void cannot_open(const std::string& name, const std::string& why) {
    error_stop(" *** ERROR: CANNOT OPEN OUTPUT FILE \"" + name + "\" (" + why + ")");
}

[[noreturn]] void cannot_hold(const std::string& name) {
    error_stop("  *** ERROR! the text of " + name + " cannot be held in a private temporary file (" +
               std::strerror(errno) + ")");
}

// Stops, with the open rule's words, when what is under `name` now could
// not be replaced by the output at the end of the run; says whether
// something is there.
bool refuse_unreplaceable(const std::string& name) {
    refuse_input(name);
    struct stat link {};
    const bool exists = ::lstat(name.c_str(), &link) == 0;
    struct stat st {};
    if (exists && ::stat(name.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) cannot_open(name, std::strerror(EISDIR));
        if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) cannot_open(name, "not a regular file");
        if (::access(name.c_str(), W_OK) != 0) cannot_open(name, std::strerror(errno));
    }
    return exists;
}

}  // namespace

void HeldOutput::take(const std::string& name, std::string_view msg_new, std::string_view msg_over, bool say) {
    const bool exists = refuse_unreplaceable(name);
    if (say) print_line(exists ? msg_over : msg_new);
    name_ = name;
    held_.reset(std::tmpfile());
    if (!held_) cannot_hold(name);
}

void HeldOutput::announce(const std::string& name, std::string_view msg_new, std::string_view msg_over) {
    take(name, msg_new, msg_over, true);
}

void HeldOutput::hold(const std::string& name) { take(name, {}, {}, false); }

void HeldOutput::line(std::string_view text) {
    if (!held()) throw std::logic_error("a line for an output that is not held: " + name_);
    const std::string what = nonfinite_in(text);
    if (!what.empty()) error_stop(" !!! ERROR: A NON-FINITE NUMBER WOULD BE WRITTEN TO FILE " + name_ + ": " + what);
    if (std::fwrite(text.data(), 1, text.size(), held_.get()) != text.size() || std::fputc('\n', held_.get()) == EOF)
        cannot_hold(name_);
}

void HeldOutput::refuse_inputs() const {
    if (held()) refuse_input(name_);
}

void HeldOutput::write_out() {
    if (!held()) return;
    std::FILE* h = held_.get();
    if (std::fflush(h) != 0 || std::fseek(h, 0, SEEK_SET) != 0) cannot_hold(name_);
    OutFile out = open_silent(name_);
    char block[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, h)) > 0) out.write_binary(block, n);
    if (std::ferror(h)) cannot_hold(name_);
    out.close();
    held_.reset();
}

void write_out_all(const std::vector<HeldOutput*>& outputs) {
    for (const HeldOutput* f : outputs) f->refuse_inputs();
    for (HeldOutput* f : outputs) f->write_out();
}

}  // namespace korva
