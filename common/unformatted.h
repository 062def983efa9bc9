// Fortran sequential unformatted records: every record is framed by its byte
// count as a 4-byte little-endian integer before and after the payload.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace korva {

// Builds one record's payload from native little-endian values.
class RecordBuilder {
public:
    RecordBuilder& i4(int32_t v);
    RecordBuilder& r4(float v);
    RecordBuilder& r8(double v);
    RecordBuilder& chars(const std::string& s, size_t width);  // blank padded
    const std::vector<unsigned char>& bytes() const { return buf_; }
    void clear() { buf_.clear(); }
private:
    std::vector<unsigned char> buf_;
};

// Takes values back out of a record's payload in order; running past the end
// sets a flag instead of reading out of bounds.
class RecordCursor {
public:
    explicit RecordCursor(const std::vector<unsigned char>& rec) : rec_(rec) {}
    int32_t i4();
    float r4();
    double r8();
    std::string chars(size_t width);
    bool overrun() const { return overrun_; }
    size_t remaining() const { return rec_.size() - pos_; }
private:
    const std::vector<unsigned char>& rec_;
    size_t pos_ = 0;
    bool overrun_ = false;
};

enum class RecStatus { Ok, End, Truncated, Inconsistent };

// Writes one framed record; false if the write failed, or an earlier one on
// the stream did (its error flag is set): the stream has lost bytes and
// takes nothing more of any use.
bool write_record(std::FILE* f, const std::vector<unsigned char>& payload);
// Reads one framed record.  End: clean end of file before the record;
// Truncated: the file ends inside the record; Inconsistent: the trailing
// count differs from the leading one (or a negative/absurd length).
RecStatus read_record(std::FILE* f, std::vector<unsigned char>& payload);
const char* rec_status_text(RecStatus s);

}  // namespace korva
