// The program frame: version block, banner box, output-file open rule,
// the one error stop and the frame every main runs its program through,
// and the common-string check.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <vector>

namespace korva {

// The four-line version block printed after the banner box.
void version();
inline void version_() { version(); }

// Prints each line as given (the banner box lines of a program).
void banner(std::initializer_list<std::string_view> lines);

// An output file opened by the open rule.  Once a write, flush or close of
// the file fails, the file is failed for the rest of the run: it is named
// in the report at once, nothing more reaches it (not even what is still
// buffered: a later flush that succeeded would make a file with lost bytes
// look whole; opened again, it still takes nothing), and the run ends with
// exit status 1 naming it again (see run_program).  Nothing is retried.
// The reason named is the system's answer to the file's own failing call,
// never what errno holds later: every flush of the file goes through here
// (see flush_outputs), and a failure found with no reason of its own is
// named without one.
// A text holding a number that the formatted-output layer wrote as NaN or
// Infinity is never written: the run stops naming the file and the quantity
// (see common/fmt.h).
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
    void write(const void* data, size_t n);          // text bytes
    void write_binary(const void* data, size_t n);   // bytes of a binary file
    bool failed() const { return failed_; }
    void close();
    // Writes what is buffered; a failure fails the file like a failed write.
    void flush();
    // Writes what is buffered, then ends the file at `length` bytes: for a
    // file written over its older content from the start, without cutting
    // it first (its room was made sure of beforehand), whose old tail goes
    // now.  A failure fails the file like a failed write.
    void end_at(long long length);
    // An existing file that still waits for the run's first write into it
    // (it keeps its old content until then).
    bool awaits_first_write() const { return replaces_; }

    // Internal: adopt an opened stream; `replaces` when it is an existing
    // file whose old content goes at the first write (or at the close).
    OutFile(std::FILE* f, std::string name, bool replaces = false);
private:
    // Fails the file for the failed call whose reason is `why` (the errno of
    // that very call; 0 when the failure was found without a call that gave
    // one, so no reason is named rather than a stale one).
    void fail(int why);
    void take(OutFile& o) noexcept;
    void settle(bool may_stop);
    std::FILE* f_ = nullptr;
    std::string name_;
    bool failed_ = false;  // nothing more is written into the file
    bool lost_ = false;    // a write, flush or close of the file failed
    bool replaces_ = false;
};

// The open rule's lines for a new file and for one that replaces an older
// file, as standard output shows them.
inline constexpr std::string_view kCreatingNewFile = "  ... creating new file ...";
inline constexpr std::string_view kOverwritingPrevious = "  ... warning! overwriting previous version ...";

// The open rule's verdict on an output name, the one every output goes
// through (the open rule, open_silent, open_appending, HeldOutput and every
// program's pre-check of its deck's names).  Stops the run when `name`
// cannot become, or stay, an output of this run: it reaches a file the run
// reads as input (register_input), a folder or a link to one, a FIFO or a
// socket, a link into a missing folder, a name in a missing folder, or a file
// that cannot be written.  A device (/dev/null, /dev/full, a terminal)
// passes: its writes are checked as they happen.  The stop reads as the
// opening would: " *** ERROR: CANNOT OPEN OUTPUT FILE "name" (reason)".
// Returns whether something is under the name now.
//
// Programs call it on every output name their deck fixes as soon as the
// inputs are known, before the first output is written, so a name that
// cannot be a result file stops the run before any work and leaves earlier
// runs' results as they were.
bool check_output(const std::string& name);

// check_output, then the announcement a new output makes: prints `msg_over`
// when something is under the name now, else `msg_new`.  Returns whether
// something is there.  For an output announced now and created later (the
// warning file, a held output).
bool announce_output(const std::string& name, std::string_view msg_new = kCreatingNewFile,
                     std::string_view msg_over = kOverwritingPrevious);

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
//
// A file this run has read, or will read, as input (see register_input in
// common/infile.h) is never opened for writing: the file itself is compared
// (device and inode, whatever name reaches it) and the run stops before
// anything is written into it, naming the file and both of its roles.  An
// existing file keeps its content until the first write into it (or its
// close): an input the run reads after opening the output, under a name
// the deck gives only then, is still refused there, intact.
OutFile open_rule(std::string_view name10);

// The same rule on a full name with caller-supplied message lines (printed
// as given, after the opening).  `binary` only matters for documentation on
// POSIX.
OutFile open_rule_msgs(const std::string& name, std::string_view msg_new,
                       std::string_view msg_over);

// Opens for writing with truncation, no message (files the programs overwrite
// silently).  Error stop when it cannot be opened.
OutFile open_silent(const std::string& name);

// " (reason)" for `why`, the errno of the very call that failed; nothing
// for 0 (a failure found by a stream's error flag alone), rather than a
// reason that is not the call's own.
std::string failure_reason(int why);

// The stream of an output that a part of the frame opened itself at
// descriptor `fd`, under another path (a staged output's private file,
// common/held.h): buffered as the open rule buffers, every message naming
// `name`.  fd -1 stops the run as the open rule does, errno the reason.
OutFile adopt_output(int fd, const std::string& name);

// The open rule's stop for an output that cannot be opened, errno the
// reason: " *** ERROR: CANNOT OPEN OUTPUT FILE "name" (reason)".
[[noreturn]] void cannot_open_output(const std::string& name);

// Opens an output of this run again to add to its end, no message (a file
// the run wrote, closed and now continues).  The same verdict as every
// output: a name that has become a folder, a FIFO or an input since stops
// the run, never blocks it.
OutFile open_appending(const std::string& name);

// The one way a run ends on an error: every library throws a Stop carrying
// the message line exactly as it is printed; the program frame (run_program)
// catches it once, lets the program copy it into its warning file when
// to_warning_file() says so, prints it on standard output and ends the run
// with exit status 1.  Nothing below main ends the process.
class Stop : public std::runtime_error {
public:
    explicit Stop(const std::string& message, bool to_warning_file = true)
        : std::runtime_error(message), to_warning_file_(to_warning_file) {}
    // False for errors of the deck that a program reports on standard output
    // only (its warning file keeps the warnings of the fit).
    bool to_warning_file() const { return to_warning_file_; }

private:
    bool to_warning_file_;
};

// Throws the Stop with `message` (copied into the warning file, where the
// program keeps one).
[[noreturn]] void error_stop(std::string_view message);

// The normal end of a run from deep inside it (a deck's STOP, a "no" that
// ends the program): unwinds to the frame, which ends with status 0 (1 when a
// file could not be written completely).  Not an error: no std::exception.
struct NormalEnd {};
[[noreturn]] void normal_stop();

// The program frame.  Runs `body`; a Stop is handed to `on_stop` (the
// program copies it where it must; a Stop thrown there is ignored), printed
// as one line of standard output, and the status is 1.  Any other
// std::exception (a programming error, memory that could not be had) is
// turned into such a stop naming it, so it too ends with its message, the
// outputs flushed and status 1.  A NormalEnd or the return of `body` is a
// normal end.  Then every output file still open is flushed (files kept open
// in long-lived state are complete before the status is decided), and a run
// with a file whose writing failed ends with status 1: whatever the end (a
// normal end, normal_stop or a stop, after the stop's line), the report's
// last lines name the files, one a line (a name may hold blanks),
//   " *** ERROR: THE RUN COULD NOT WRITE THIS FILE COMPLETELY: name".
// These lines are the frame's own: they go to the report, never into a
// program's warning file.  The report itself counts like a file: when standard
// output could not be written completely the status is 1, and the frame's
// own lines (the stop, the failed files) go to standard error instead.
// Before anything else the run's standard descriptors are made sound: a
// closed standard input or error is held by /dev/null (the deck then ends at
// once; frame lines for standard error are lost), so no file the run opens
// can take descriptor 0, 1 or 2; a standard output, where the report would
// go, that is closed or cannot take a write (open only for reading) refuses
// the run (exit 1, one line on standard error), before any file exists.
// Returns the exit status for main.
using StopHandler = std::function<void(const Stop&)>;
int run_program(const std::function<void()>& body, const StopHandler& on_stop = {});

// Writes out what the report (standard output) holds buffered, as a program
// must before it starts another process on the same output.  A write that
// fails is kept with the system's reason for the frame's closing line (a
// plain fflush would lose the reason: stdio drops what it could not write,
// and the frame's own flush would then find nothing to fail on).
void flush_report();

// Keeps `why`, the errno of a write of the report (standard output) that
// failed inside stdio, as the reason the frame's closing line names: stdio
// keeps only its error flag, and a later flush has nothing left to fail on.
// The first reason kept stays.
void keep_report_reason(int why);

// Writes out what every open output file and the report hold buffered, as a
// program must before it starts another process that may read them (a
// gnuplot window plotting a data file of the run).  Each file is flushed
// through its OutFile, so a failure fails that file at once, named with the
// reason of its own flush (a flush of every stdio stream would leave a
// failure to be found later and named with whatever errno holds then); a
// file nothing was written into yet is left as it is.  Called while no
// other thread writes files.
void flush_outputs();

// Stops the run, as the open rule would, when `name` reaches a file this run
// reads as input (register_input); the input half of check_output, for a
// name that is checked again only against inputs named later.
void refuse_input(const std::string& name);

// Files whose writing failed in this run, in the order of the failures; the
// frame's exit status is 1 when there is one.
std::vector<std::string> failed_outputs();

// Failed files that the run removed before they ever had their names
// (private files of staged outputs, common/held.h, discarded with the
// rest): nothing under those names is the run's, so the names leave the
// failed files and the frame's end list.  Returns the report's lines that
// named their failures, in the order of the failures (none: no name was
// among them), for a run that drops the report lines it held and must
// still say why no file of it is there.
std::vector<std::string> forget_failed_outputs(const std::vector<std::string>& names);

// For a program that reads back a file it wrote earlier in the run: stops
// the run, naming the file, when `name` reaches a file whose writing failed
// (its content is cut: what is read from it would be wrong).
void refuse_failed_output(const std::string& name);

// The common string: exactly three characters from letters, digits, '_',
// '+', '-', the first not '-'.
bool valid_common_string(std::string_view s);

// gnuplot text for a name that comes from input: single quotes, inner
// single quotes doubled (gnuplot would run backquotes inside double quotes).
std::string gp_quote(std::string_view s);

}  // namespace korva
