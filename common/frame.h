// The program frame: version block, banner box, output-file open rule,
// error stops and the common-string check.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>
#include <initializer_list>

namespace korva {

// The four-line version block printed after the banner box.
void version();
inline void version_() { version(); }

// Prints each line as given (the banner box lines of a program).
void banner(std::initializer_list<std::string_view> lines);

// An output file opened by the open rule.  Writes that fail are retried once
// and then reported (a write never loops forever).
class OutFile {
public:
    OutFile() = default;
    ~OutFile();
    OutFile(OutFile&& o) noexcept;
    OutFile& operator=(OutFile&& o) noexcept;
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    bool is_open() const { return f_ != nullptr; }
    const std::string& name() const { return name_; }
    std::FILE* get() const { return f_; }
    void line(std::string_view text);                // text + '\n'
    void write(const void* data, size_t n);          // raw bytes
    bool failed() const { return failed_; }
    void close();

    // Internal: adopt an opened stream.
    OutFile(std::FILE* f, std::string name) : f_(f), name_(std::move(name)) {}
private:
    std::FILE* f_ = nullptr;
    std::string name_;
    bool failed_ = false;
};

// The standard open rule on a ten-character name (cut to 10 characters,
// trailing blanks dropped): create as new and print " ... creating new file
// ...", else truncate the existing file and print " ... warning! overwriting
// previous version ...".  If even the second opening fails the run ends with
// an error stop naming the file.
// The messages are free-format lines, so standard output shows them with one
// more blank in front: "  ... creating new file ...".
// Files opened here are fully buffered: their content is complete once they
// are closed, or at the end of the run (normal or error stop); a caller that
// lets another process read a file while it stays open flushes get() first.
OutFile open_rule(std::string_view name10);

// The same rule on a full name with caller-supplied message lines (printed
// as given, after the opening).  `binary` only matters for documentation on
// POSIX.
OutFile open_rule_msgs(const std::string& name, std::string_view msg_new,
                       std::string_view msg_over);

// Opens for writing with truncation, no message (files the programs overwrite
// silently).  Error stop when it cannot be opened.
OutFile open_silent(const std::string& name);

// Prints the message line on standard output, flushes, and ends the process
// with exit status 1.  Hook: before_error_stop (if set) runs first, e.g. to
// copy the message into a program's warning file.
[[noreturn]] void error_stop(std::string_view message);
extern void (*before_error_stop)(std::string_view message);

// Ends the process normally (exit status 0) after flushing.
[[noreturn]] void normal_stop();

// The common string: exactly three characters from letters, digits, '_',
// '+', '-', the first not '-'.
bool valid_common_string(std::string_view s);

// gnuplot text for a name that comes from input: single quotes, inner
// single quotes doubled (gnuplot would run backquotes inside double quotes).
std::string gp_quote(std::string_view s);

}  // namespace korva
