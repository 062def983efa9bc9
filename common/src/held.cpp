// Outputs held until the run may write them.  See common/held.h.
#include "common/held.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/fmt.h"
#include "common/frame.h"

namespace korva {

namespace {

// `why`: the errno of the call that failed (0: the failure was found by
// the stream's error flag, with no reason of its own to name).
[[noreturn]] void cannot_hold(const std::string& name, int why) {
    error_stop("  *** ERROR! the text of " + name + " cannot be held in a private temporary file" +
               (why != 0 ? std::string(" (") + std::strerror(why) + ")" : std::string()));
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
    OutFile out = open_silent(name_);
    char block[1 << 16];
    for (;;) {
        errno = 0;
        const std::size_t n = std::fread(block, 1, sizeof block, h);
        const int why = errno;  // the read's own reason, before the write sets errno
        if (n > 0) out.write_binary(block, n);
        if (n == sizeof block) continue;
        if (std::ferror(h)) cannot_hold(name_, why);
        break;
    }
    out.close();
    held_.reset();
}

void write_out_all(const std::vector<HeldOutput*>& outputs) {
    for (const HeldOutput* f : outputs) f->check();
    for (HeldOutput* f : outputs) f->write_out();
}

}  // namespace korva
