// An output whose text is held until the run may write it.  A program that
// names an output before it has read its deck's later cards (which can
// still stop the run, or name more inputs) says where the run reaches the
// output that it is new or replaces an older file, but writes nothing into
// the working directory until the deck has ended and no output would
// replace an input: a run that stops leaves the folder as it found it.
#pragma once
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/frame.h"

namespace korva {

class HeldOutput {
public:
    // Takes `name` as an output of the run and prints `msg_over` when
    // something is there under the name now, else `msg_new` (a program
    // prints its own heading line before).  Stops the run, as the open rule
    // would, when the name reaches an input of the run or something no
    // output can replace (a folder, a FIFO, a file that cannot be written).
    // The text is held in a private temporary file from here on.
    void announce(const std::string& name, std::string_view msg_new = kCreatingNewFile,
                  std::string_view msg_over = kOverwritingPrevious);
    // The same without a message (an output the program never announces).
    void hold(const std::string& name);
    bool held() const { return held_ != nullptr; }
    const std::string& name() const { return name_; }

    // Holds a line (`text` and a line end).  A line holding a number that is
    // not finite stops the run, as the file would refuse it.
    void line(std::string_view text);

    // Stops the run when the name can no longer be this run's output: it
    // reaches an input (a file the deck named after the announcement) or
    // has become something no output can replace (check_output); nothing
    // when nothing is held.
    void check() const;
    // Writes the held text into the file, opened without a message (the
    // announcement gave it), and holds nothing more; nothing when nothing is
    // held.  Call once every output of the run passed check.
    void write_out();

private:
    void take(const std::string& name, std::string_view msg_new, std::string_view msg_over, bool say);
    struct Close {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::string name_;
    std::unique_ptr<std::FILE, Close> held_;
};

// The end of a run that holds outputs: every held one is checked against
// the inputs and for what is under its name first, then each is written,
// so a clash writes none of them.
void write_out_all(const std::vector<HeldOutput*>& outputs);

// Outputs written while the run may still stop with none of them kept: a
// run that finds out only as it goes whether it may keep its results (korva
// learns peak by peak whether single precision holds a peak's signal) writes
// its files as it goes, each into a private file of a private folder, and
// gives them their names only at commit(), when every check has passed.
// Until then no output of the run exists under its name and no earlier file
// is replaced; discard() (or the destructor) removes every private file, so
// a run that stops leaves the folder as it found it.
//
// While one lives (one at a time), open_output and open_output_silent open
// into it.  The private folder is made in the working folder, where each
// output takes its name by a rename; where the working folder takes no new
// folder (a disk full to its last block, no inode left) it is made in the
// system's temporary folder, and commit() copies the text in.  A name that
// reaches something a rename must not replace (a link, a file with other
// names, another owner's file) is copied in too, through the open rule; a
// device (/dev/null, a terminal) is no file of the run and is opened at
// once, as by the open rule.
//
// Copied in, an output would replace an earlier file by writing into it:
// where the disk lacks the room, the earlier result would be cut before the
// new text is whole.  So where every output is copied in, each stays
// private until commit() (pass() changes nothing there), and make_room()
// makes sure, before the first copy, of the room of every copy: all of them
// go in, or none.
//
// While one lives, SIGINT, SIGTERM and SIGHUP (each unless the process
// ignores it) remove every private file and the private folder, and undo
// the room reserved for copies not yet begun, then end the process as the
// signal would have: before the outputs take their names no output of the
// run exists and no earlier file has changed; after, the outputs named so
// far stay.  A signal that cannot be caught (SIGKILL) may leave the private
// folder behind.
struct Reservation;  // the room of one copy (held.cpp)

class StagedOutputs {
public:
    StagedOutputs();
    ~StagedOutputs();
    StagedOutputs(const StagedOutputs&) = delete;
    StagedOutputs& operator=(const StagedOutputs&) = delete;

    // The open rule for output `name` (open_rule_msgs, open_silent): the
    // name is checked (check_output) and the message printed now, as of the
    // folder before the run (an output of the run opened again replaces it,
    // as on the disk); the file written is private until commit().  Every
    // message, and every failure of the returned file, names `name`.
    OutFile open(const std::string& name, std::string_view msg_new, std::string_view msg_over);
    OutFile open_silent(const std::string& name);

    // A private file without a name, for text held with the outputs (the
    // run's report); closed at discard or destruction.  Stops the run when
    // it cannot be made.
    std::FILE* scratch();

    // Every check the outputs waited for has passed: outputs opened from
    // now on are opened by the open rule at once (one the run opened before
    // takes its name first), and take_names() may run while earlier outputs
    // are still being written.  Where the outputs are copied in, they stay
    // private until commit().
    void pass();
    bool passed() const;
    // No output has taken its name yet, so the run may still keep none:
    // true until pass() where the outputs take their names by renames, until
    // commit() where they are copied in.
    bool may_keep_nothing() const;
    // After pass(), from any one thread: the outputs that take their names
    // by a rename take them now, in order (a file still being written goes
    // on being written under its name).  Stops the run when one cannot.
    void take_names();
    // Where the outputs are copied in: before the first copy, the room that
    // every copy needs is made sure of under its name.  Each output's length
    // is reserved in the file it will be written into (the earlier result,
    // beyond its end, which keeps its size and text; a file made for it
    // where nothing is there), so that commit() writes every copy over the
    // earlier text without needing a block more.  When the room of one
    // cannot be had, every reservation is released (each earlier result as
    // it was, each file made for one removed) and the line naming that
    // output and the reason is returned: the run keeps nothing (discard()).
    // Empty when the room is sure, where the file system reserves no room
    // (the copy then goes in as the open rule writes), and where the outputs
    // take their names by renames.  Call once every output's writing has
    // ended; what is reserved and not yet copied is released at discard().
    std::string make_room();
    // Every output takes its name, in the order of their first opening (the
    // copied ones too), and the private folder goes.  Outputs opened from
    // then on are opened by the open rule at once.  Call once every output's
    // writing has ended.
    void commit();
    // Whether the writing of a private file has failed (a write, flush or
    // close; a full disk, the size limit): that output cannot take its name
    // whole, so a run that must keep all of its outputs or none keeps none.
    bool failed() const;
    // Removes every private file and the folder; nothing was written.  After
    // pass(), the outputs that took their names stay.  A private file whose
    // writing failed cut no file of the run: it leaves the frame's failed
    // files, and the report's lines that named it are returned, in order,
    // for a run that drops the lines it held.
    std::vector<std::string> discard();

private:
    struct Staged {
        std::string name, path;
        bool rename = false;  // takes its name by a rename (else copied in)
        bool named = false;   // has taken it
        bool reached = false; // its copying in through the name has begun
        // Its room, reserved under its name until its copying in begins.
        Reservation* room = nullptr;
    };
    OutFile stage(const std::string& name, std::string_view msg_new, std::string_view msg_over,
                  bool say);
    bool direct() const;
    void give_name(Staged& f, bool copy);
    void copy_in(Staged& f);
    int reserve(Staged& f);
    std::vector<std::string> drop_every_private();
    void end();

    mutable std::mutex mu_;
    bool passed_ = false;
    std::string folder_;
    bool in_place_ = false;  // the folder is in the working folder
    std::vector<Staged> files_;
    std::unordered_map<std::string, std::size_t> index_;
    std::FILE* scratch_ = nullptr;
    bool live_ = false;
};

// The open rule and open_silent of common/frame.h, opening into the living
// StagedOutputs when there is one.
OutFile open_output(const std::string& name, std::string_view msg_new, std::string_view msg_over);
OutFile open_output_silent(const std::string& name);

}  // namespace korva
