// The phase-shift file's records and its angular-momentum report, read one
// way for every program that takes the file (korva, dunev, zendri and
// zendri_gp).  An edition says how a program separates values, where a
// record may start and which precision its values must fit; the programs
// keep their own tables and messages.
#pragma once
#include <deque>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "common/infile.h"

namespace korva::phasefile {

// How one program reads the file.
struct Edition {
    bool commas;        // commas separate values as blanks do
    bool line_records;  // a record starts on a new line; values after its
                        // seventh on its last line are skipped
    bool single;        // every real must fit single precision
};

// korva, dunev and the TopDrawer viewer: free-format records (blanks or
// commas), each starting on a new line, single precision.
inline constexpr Edition kFreeFormat{true, true, true};
// The gnuplot viewer: a stream of blank-separated fields in double
// precision; line ends carry no meaning.
inline constexpr Edition kFieldStream{false, false, false};

// One record: E, Re k, Im k, atom, l, Re t, Im t as the file gives them.
struct Record {
    double e = 0, rek = 0, imk = 0, tr = 0, ti = 0;
    long atom = 0, l = 0;
    long first_line = 0;  // line where the record starts
    long line = 0;        // line where it ends
};

// Where the lines come from: an open stream or an input file.
class LineSource {
public:
    virtual ~LineSource() = default;
    // Next line without its line end (a trailing '\r' dropped); false at
    // the end.  A line longer than InFile::kMaxLine ends the run.
    virtual bool next(std::string& line) = 0;
};

class StreamLines final : public LineSource {
public:
    StreamLines(std::istream& in, std::string name) : in_(in), name_(std::move(name)) {}
    bool next(std::string& line) override;

private:
    std::istream& in_;
    std::string name_;
    long line_no_ = 0;
};

class FileLines final : public LineSource {
public:
    explicit FileLines(InFile& f) : f_(f) {}
    bool next(std::string& line) override;

private:
    InFile& f_;
};

// How the first line is told to be a title.
enum class CommentRule {
    TwoNumbers,  // data when the file starts with two numbers (which may
                 // run on into the following lines)
    SevenFields  // data when the first line alone holds the seven fields
};

// What the start of the file holds.
enum class Start {
    Empty,    // the first values run into the end of the file
    Comment,  // the first line is a title: reading goes on after it
    Data      // the records start on the first line
};

// What the next record read gave.
enum class Got {
    Record,     // seven values
    End,        // the end of the file before a record
    Truncated,  // the file ends inside a record (first_line() says where
                // it starts, values() how many it held)
    Bad         // a value that is not a number of its kind, or not finite
                // or beyond the edition's precision (line() says where)
};

class Reader {
public:
    Reader(LineSource& src, Edition ed) : src_(src), ed_(ed) {}

    // The comment test; afterwards the reader stands at the first record.
    Start start(CommentRule rule);

    Got next(Record& r);
    // Line of the last value read (for Bad, the offending line).
    long line() const { return line_no_; }
    // First line of the record that Truncated or Bad refers to.
    long first_line() const { return first_line_; }
    // Values the truncated or bad record held before it stopped.
    int values() const { return values_; }
    // The offending text of Bad, and whether it was written as a number
    // that is not finite or does not fit the edition's precision.
    const std::string& bad_token() const { return bad_; }
    bool bad_is_nonfinite() const { return nonfinite_; }

private:
    bool fetch();  // next line into line_, from the replay queue first
    bool token(std::string& tok);
    enum class Field { Ok, End, Bad };
    Field real(std::string& tok, double& v);
    Field integer(std::string& tok, long& v);

    LineSource& src_;
    Edition ed_;
    std::deque<std::string> replay_;  // lines looked at by the comment test
    std::string line_;
    std::size_t pos_ = 0;
    bool have_line_ = false;
    long line_no_ = 0;
    long first_line_ = 0;
    int values_ = 0;
    std::string bad_;
    bool nonfinite_ = false;
};

// One change point of an atom's l-limit: the 1-based energy point where it
// begins and the new limit.
struct ChangePoint {
    int point = 0;
    int lmax = 0;
};

// The change points of one atom over its per-point l-limits lmae[0..n-1]:
// the first point, then every point whose limit differs from the last
// change point's.  At most `limit` change points are kept; a further change
// overwrites the limit of the last one (keeping its point) and counts in
// `overflows`.
std::vector<ChangePoint> change_points(const int* lmae, int n, int limit, int& overflows);

// The report rows of a list of change points: one blank and "  KEN  " with
// the points, one blank and "  LMAX " with the limits, `width` columns
// each, `per_line` to a line (further lines begin the same way).
std::vector<std::string> change_rows(const std::vector<ChangePoint>& cp, int width, int per_line);

}  // namespace korva::phasefile
