// The card reader: lines of standard input shared by the minimiser and the programs.
#include "common/cards.h"

#include <iostream>

namespace korva {

bool CardReader::next(std::string& line) {
    line.clear();
    if (eof_ || !std::getline(*in_, line)) {
        eof_ = true;
        line.clear();
        return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++count_;
    return true;
}

CardReader& cards() {
    // std::cin stays synchronised with C stdio; everything that reads
    // standard input goes through this one reader, so no line is ever
    // taken from under another reader.
    static CardReader reader(std::cin);
    return reader;
}

}  // namespace korva
