// Input files named in a deck: opened only when they are regular files, and
// read line by line with a bound, so a FIFO never blocks the run and a file
// without line ends never exhausts memory.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace korva {

class InFile {
public:
    // Longest line accepted; a longer one is an error (a file without line
    // ends, /dev/zero copied to a file, a binary file read as text).
    static constexpr std::size_t kMaxLine = 65536;

    InFile() = default;
    ~InFile();
    InFile(InFile&& o) noexcept;
    InFile& operator=(InFile&& o) noexcept;
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;

    // Opens `name` for reading.  False when it does not exist, is not a
    // regular file (directory, FIFO, device, socket) or cannot be read;
    // error() then says which, naming the file.  An opened file is an input
    // of the run (register_input) unless this run wrote it.
    bool open(const std::string& name);
    bool is_open() const { return f_ != nullptr; }
    const std::string& name() const { return name_; }
    const std::string& error() const { return err_; }

    // Next line without its '\n' (a trailing '\r' dropped).  False at end of
    // file or when the line is longer than kMaxLine (too_long() then, and
    // error() names the file and line).
    bool getline(std::string& line);
    bool too_long() const { return too_long_; }
    long line_no() const { return line_no_; }

    // The stream, for binary (record) reading.
    std::FILE* get() const { return f_; }
    void close();

private:
    std::FILE* f_ = nullptr;
    std::string name_;
    std::string err_;
    long line_no_ = 0;
    bool too_long_ = false;
};

// The inputs of the run.  A file opened by InFile or accepted by
// input_file_problem() is an input of this run; a program registers the
// files its deck names and that it reads only later, when it reads the
// card.  The open rule never opens an input for writing (it compares the
// file itself: device and inode).  Files this run created as outputs and
// reads back are not inputs.
struct InputFile {
    std::string name;  // as the run named it
    std::string role;  // "INPUT FILE", "PHASE-SHIFT FILE", ...
};
void register_input(const std::string& name, std::string_view role = "INPUT FILE");
// The deck, when standard input is a regular file: an input of the run like
// any file the deck names, registered without a name under kDeckRole.  The
// program frame does this at the start of every run.
inline constexpr std::string_view kDeckRole = "DECK READ ON STANDARD INPUT";
void register_deck_input();
// The input that the file `name` is, or nullptr (also when `name` does not
// exist yet).
const InputFile* input_clash(const std::string& name);
// Internal to the open rule: the opened output `fd` is a file of this run.
void note_output(int fd);
// Forgets every input and output (tests that run several decks in one
// process).
void forget_files();

// Why `name` cannot be opened as an input file, or an empty string when it
// can (a regular, readable file).  Used before a file is handed to a reader
// that opens it itself.
std::string input_file_problem(const std::string& name);

// Opens `name`; on failure an error stop with error() as the message.
InFile open_input_or_stop(const std::string& name);

}  // namespace korva
