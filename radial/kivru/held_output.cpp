// Outputs held until the end of the deck.  See held_output.h.
#include "radial/kivru/held_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/fmt.h"
#include "common/frame.h"

namespace korva::kivru {

namespace {

// Uses the same message prefix that the planted-output tests search for.
[[noreturn]] void cannot_open(const std::string& name, const std::string& why) {
    korva::error_stop(" *** ERROR: CANNOT OPEN OUTPUT FILE \"" + name + "\" (" + why + ")");
}

[[noreturn]] void cannot_hold(const std::string& name) {
    korva::error_stop("  *** ERROR! the text of " + name + " cannot be held in a private temporary file (" +
                      std::strerror(errno) + ")");
}

}  // namespace

void HeldOutput::announce(const std::string& name) {
    korva::print_listed({" >>> Opening output file ", name});
    korva::refuse_input(name);
    // lstat tells whether anything is under the name, even a link into a missing folder. stat
    // follows a link, so a link to a folder is judged by its target.
    struct stat link {};
    const bool exists = ::lstat(name.c_str(), &link) == 0;
    struct stat st {};
    // The checks run only when the name both exists and resolves; a dangling link skips them.
    if (exists && ::stat(name.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) cannot_open(name, std::strerror(EISDIR));
        if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) cannot_open(name, "not a regular file");
        if (::access(name.c_str(), W_OK) != 0) cannot_open(name, std::strerror(errno));
    }
    korva::print_line(exists ? "  ... warning! overwriting previous version ..." : "  ... creating new file ...");
    name_ = name;
    // The text goes to an anonymous temporary file, so nothing is created under the name before
    // write_out.
    held_.reset(std::tmpfile());
    if (!held_) cannot_hold(name);
}

void HeldOutput::line(std::string_view text) {
    // Each line is scanned before it is held, and the stop names the output file.
    const std::string what = korva::nonfinite_in(text);
    if (!what.empty())
        korva::error_stop(" !!! ERROR: A NON-FINITE NUMBER WOULD BE WRITTEN TO FILE " + name_ + ": " + what);
    // A short write or a failed newline stops the run.
    if (std::fwrite(text.data(), 1, text.size(), held_.get()) != text.size() || std::fputc('\n', held_.get()) == EOF)
        cannot_hold(name_);
}

void HeldOutput::refuse_inputs() const { korva::refuse_input(name_); }

void HeldOutput::write_out() {
    std::FILE* h = held_.get();
    // Flushes and rewinds the held text before reading it back.
    if (std::fflush(h) != 0 || std::fseek(h, 0, SEEK_SET) != 0) cannot_hold(name_);
    korva::OutFile out = korva::open_silent(name_);
    char block[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, h)) > 0) out.write_binary(block, n);
    if (std::ferror(h)) cannot_hold(name_);
    out.close();
    // The deleter closes the temporary file, and announced() turns false.
    held_.reset();
}

}  // namespace korva::kivru
