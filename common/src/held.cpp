// Outputs held until the run may write them.  See common/held.h.
#include "common/held.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/fmt.h"
#include "common/frame.h"

namespace korva {

namespace {

[[noreturn]] void cannot_hold(const std::string& name) {
    error_stop("  *** ERROR! the text of " + name + " cannot be held in a private temporary file (" +
               std::strerror(errno) + ")");
}

}  // namespace

void HeldOutput::take(const std::string& name, std::string_view msg_new, std::string_view msg_over, bool say) {
    if (say) announce_output(name, msg_new, msg_over);
    else check_output(name);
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
    // A failed write has lost held bytes: the text is not held whole, and
    // the run stops before any of it is written out.
    if (std::fwrite(text.data(), 1, text.size(), held_.get()) != text.size() || std::fputc('\n', held_.get()) == EOF ||
        std::ferror(held_.get()))
        cannot_hold(name_);
}

void HeldOutput::check() const {
    if (held()) check_output(name_);
}

void HeldOutput::write_out() {
    if (!held()) return;
    std::FILE* h = held_.get();
    if (std::fflush(h) != 0 || std::ferror(h) || std::fseek(h, 0, SEEK_SET) != 0) cannot_hold(name_);
    OutFile out = open_silent(name_);
    char block[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, h)) > 0) out.write_binary(block, n);
    if (std::ferror(h)) cannot_hold(name_);
    out.close();
    held_.reset();
}

void write_out_all(const std::vector<HeldOutput*>& outputs) {
    for (const HeldOutput* f : outputs) f->check();
    for (HeldOutput* f : outputs) f->write_out();
}

}  // namespace korva
