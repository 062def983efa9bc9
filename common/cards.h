// Line-based card input shared by everything in one process.
//
// The minimiser and the programs take turns on standard input: the minimiser
// reads its title, parameter cards and commands, the program's user function
// reads its own cards in between.  Both go through the same CardReader, which
// reads exactly one line per request and never buffers past it, so neither
// side can swallow the other's cards.
#pragma once
#include <istream>
#include <string>

namespace korva {

class CardReader {
public:
    explicit CardReader(std::istream& in) : in_(&in) {}
    // Reads the next line (without its newline; a trailing '\r' is dropped).
    // Returns false at end of input; `line` is then empty.
    bool next(std::string& line);
    bool at_end() const { return eof_; }
    long lines_read() const { return count_; }
    // Points the reader at another stream (tests).
    void rebind(std::istream& in) { in_ = &in; eof_ = false; }

private:
    std::istream* in_;
    bool eof_ = false;
    long count_ = 0;
};

// The process-wide reader on standard input.
CardReader& cards();

}  // namespace korva
