// An output whose text is held until the run knows every input.  KIVRU
// names its outputs before it has read the deck's later cards, which name
// more inputs (a tail file per model) and decide whether the trace file is
// written at all: nothing is written into the working directory until the
// deck has ended and no output would replace an input, so a run that stops
// leaves the folder as it found it.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace korva::kivru {

class HeldOutput {
public:
    // Prints " >>> Opening output file " and the name, then the open rule's
    // line for what the name holds now (a new file, or one to overwrite).
    // Stops the run, as the open rule would, when the name reaches an input
    // of the run or something no output can replace (a folder, a FIFO, a
    // file that cannot be written).  The text is held in a private
    // temporary file from here on.
    void announce(const std::string& name);
    bool announced() const { return held_ != nullptr; }
    const std::string& name() const { return name_; }

    // Holds a line.  A line holding a number that is not finite stops the
    // run, as the file would refuse it.
    void line(std::string_view text);

    // The run's end: stops when the name now reaches an input (a file the
    // deck named after the announcement), else nothing.
    void refuse_inputs() const;
    // Writes the held text into the file, opened without a message (the
    // announcement gave it).  Call once every output passed refuse_inputs.
    void write_out();

private:
    struct Close {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::string name_;
    std::unique_ptr<std::FILE, Close> held_;
};

}  // namespace korva::kivru
