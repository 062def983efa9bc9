// An output whose text is held until the run may write it.  A program that
// names an output before it has read its deck's later cards (which can
// still stop the run, or name more inputs) says where the run reaches the
// output that it is new or replaces an older file, but writes nothing into
// the working directory until the deck has ended and no output would
// replace an input: a run that stops leaves the folder as it found it.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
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

}  // namespace korva
