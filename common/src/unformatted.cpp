// Sequential unformatted records: byte-count framing on write and read.
#include "common/unformatted.h"

#include <cstring>

namespace korva {

namespace {

// Little-endian whatever the host: 0x01020304 is written as the bytes 04 03 02 01, so files read
// back alike on any machine.
void put_u32(std::vector<unsigned char>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put_u64(std::vector<unsigned char>& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
uint32_t get_u32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// The low 32-bit word comes first, matching put_u64.
uint64_t get_u64(const unsigned char* p) {
    return uint64_t(get_u32(p)) | uint64_t(get_u32(p + 4)) << 32;
}

// Larger records are taken as a damaged length word.
constexpr uint32_t kMaxRecord = 1u << 30;

}  // namespace

// The cast keeps the two's-complement bits, so -1 is stored as FF FF FF FF and i4 on a cursor
// turns it back into -1.
RecordBuilder& RecordBuilder::i4(int32_t v) {
    put_u32(buf_, static_cast<uint32_t>(v));
    return *this;
}

// The float's bit pattern is copied unchanged, so NaN payloads and signed zeros survive a write
// and read.
RecordBuilder& RecordBuilder::r4(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    put_u32(buf_, u);
    return *this;
}

RecordBuilder& RecordBuilder::r8(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    put_u64(buf_, u);
    return *this;
}

// Always exactly width bytes: a longer string is cut, a shorter one is padded with blanks.
RecordBuilder& RecordBuilder::chars(const std::string& s, size_t width) {
    for (size_t i = 0; i < width; ++i)
        buf_.push_back(static_cast<unsigned char>(i < s.size() ? s[i] : ' '));
    return *this;
}

// On a short record the cursor jumps to the end and sets overrun_, so every later read also fails
// and returns zero instead of reading past the data.
int32_t RecordCursor::i4() {
    if (remaining() < 4) {
        overrun_ = true;
        pos_ = rec_.size();
        return 0;
    }
    uint32_t u = get_u32(rec_.data() + pos_);
    pos_ += 4;
    return static_cast<int32_t>(u);
}

float RecordCursor::r4() {
    if (remaining() < 4) {
        overrun_ = true;
        pos_ = rec_.size();
        return 0.0f;
    }
    uint32_t u = get_u32(rec_.data() + pos_);
    pos_ += 4;
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

double RecordCursor::r8() {
    if (remaining() < 8) {
        overrun_ = true;
        pos_ = rec_.size();
        return 0.0;
    }
    uint64_t u = get_u64(rec_.data() + pos_);
    pos_ += 8;
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

// An overrun gives width blanks, the same padding chars writes.
std::string RecordCursor::chars(size_t width) {
    if (remaining() < width) {
        overrun_ = true;
        pos_ = rec_.size();
        return std::string(width, ' ');
    }
    std::string s(reinterpret_cast<const char*>(rec_.data() + pos_), width);
    pos_ += width;
    return s;
}

// A record is framed as length word, payload, then the same length word; a 12-byte payload makes a
// 20-byte block, written with one fwrite.
bool write_record(std::FILE* f, const std::vector<unsigned char>& payload) {
    if (!f || payload.size() >= kMaxRecord) return false;
    std::vector<unsigned char> block;
    block.reserve(payload.size() + 8);
    put_u32(block, static_cast<uint32_t>(payload.size()));
    block.insert(block.end(), payload.begin(), payload.end());
    put_u32(block, static_cast<uint32_t>(payload.size()));
    // No retry: after a failed write the C library has dropped the bytes it
    // held, and a second attempt would only hide the loss.
    return std::fwrite(block.data(), 1, block.size(), f) == block.size() && !std::ferror(f);
}

RecStatus read_record(std::FILE* f, std::vector<unsigned char>& payload) {
    payload.clear();
    if (!f) return RecStatus::End;
    unsigned char w[4];
    size_t n = std::fread(w, 1, 4, f);
    // Nothing read means the file ended cleanly between records; a partial length word means it
    // ended inside one.
    if (n == 0) return RecStatus::End;
    if (n < 4) return RecStatus::Truncated;
    uint32_t len = get_u32(w);
    if (len >= kMaxRecord) return RecStatus::Inconsistent;  // also a negative count
    payload.resize(len);
    // A zero-length record skips the payload read and goes straight to its trailing word.
    if (len > 0 && std::fread(payload.data(), 1, len, f) < len) {
        payload.clear();
        return RecStatus::Truncated;
    }
    n = std::fread(w, 1, 4, f);
    if (n < 4) {
        payload.clear();
        return RecStatus::Truncated;
    }
    // Differing length words mean the framing was lost, so the payload is dropped rather than
    // returned.
    if (get_u32(w) != len) {
        payload.clear();
        return RecStatus::Inconsistent;
    }
    return RecStatus::Ok;
}

const char* rec_status_text(RecStatus s) {
    switch (s) {
    case RecStatus::Ok: return "record read";
    case RecStatus::End: return "end of file";
    case RecStatus::Truncated: return "truncated record (the file ends inside it)";
    case RecStatus::Inconsistent: return "inconsistent record (length words differ or are absurd)";
    }
    return "unknown record status";
}

}  // namespace korva
