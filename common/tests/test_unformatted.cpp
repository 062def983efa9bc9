// Sequential unformatted records: a 4-byte little-endian byte count before
// and after every payload.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "common/unformatted.h"

using namespace korva;

namespace {

// Writes the bytes to a temporary file and rewinds, so the first read starts at byte zero; an
// empty vector gives an empty file, as the "empty file" case needs.
std::FILE* temp_with(const std::vector<unsigned char>& bytes) {
    std::FILE* f = std::tmpfile();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

// The count word before and after the first payload is the sum of its fields, 4+4+4+8+4 = 24
// bytes; the second record's payload is 4 bytes.
TEST(Unformatted, LayoutOfTheCompilerRuntimeRecords) {
    // Bytes of the compiler runtime's sequential unformatted records for
    // "write(u) 2, 3, 1.5, 2.5d0, 'ab  '" followed by "write(u) -1".
    const std::vector<unsigned char> want = {
        0x18, 0, 0, 0,  2, 0, 0, 0,  3, 0, 0, 0,  0, 0, 0xc0, 0x3f,
        0, 0, 0, 0, 0, 0, 0x04, 0x40,  'a', 'b', ' ', ' ',  0x18, 0, 0, 0,
        4, 0, 0, 0,  0xff, 0xff, 0xff, 0xff,  4, 0, 0, 0};
    std::FILE* f = std::tmpfile();
    RecordBuilder b;
    b.i4(2).i4(3).r4(1.5f).r8(2.5).chars("ab", 4);
    ASSERT_TRUE(write_record(f, b.bytes()));
    // Clearing the builder keeps the first record's fields out of the second record.
    b.clear();
    b.i4(-1);
    ASSERT_TRUE(write_record(f, b.bytes()));
    std::rewind(f);
    // The buffer has 8 bytes to spare, so any extra bytes written would make the sizes differ
    // instead of being cut off.
    std::vector<unsigned char> got(want.size() + 8);
    got.resize(std::fread(got.data(), 1, got.size(), f));
    EXPECT_EQ(got, want);
    std::fclose(f);
}

TEST(Unformatted, RoundTrip) {
    std::FILE* f = std::tmpfile();
    for (int r = 0; r < 3; ++r) {
        RecordBuilder b;
        b.i4(r).r4(0.1f * static_cast<float>(r)).r8(1e-300 * r).chars("label", 8);
        ASSERT_TRUE(write_record(f, b.bytes()));
    }
    ASSERT_TRUE(write_record(f, {}));  // an empty record
    std::rewind(f);
    std::vector<unsigned char> rec;
    for (int r = 0; r < 3; ++r) {
        ASSERT_EQ(read_record(f, rec), RecStatus::Ok);
        RecordCursor c(rec);
        EXPECT_EQ(c.i4(), r);
        EXPECT_EQ(c.r4(), 0.1f * static_cast<float>(r));
        EXPECT_EQ(c.r8(), 1e-300 * r);
        EXPECT_EQ(c.chars(8), "label   ");
        // A remaining count of zero shows that the cursor consumed exactly the payload, without
        // leftover bytes or an overrun.
        EXPECT_EQ(c.remaining(), 0u);
        EXPECT_FALSE(c.overrun());
    }
    ASSERT_EQ(read_record(f, rec), RecStatus::Ok);
    EXPECT_TRUE(rec.empty());
    EXPECT_EQ(read_record(f, rec), RecStatus::End);
    std::fclose(f);
}

// The record has 6 bytes: i4 takes 4, and r8 needs 8 where only 2 remain, so it yields 0.0 and
// sets overrun. After that, even a read that would fit returns 0, and chars returns spaces.
TEST(Unformatted, CursorNeverReadsPastTheRecord) {
    std::vector<unsigned char> rec = {1, 0, 0, 0, 2, 0};
    RecordCursor c(rec);
    EXPECT_EQ(c.i4(), 1);
    EXPECT_FALSE(c.overrun());
    EXPECT_EQ(c.r8(), 0.0);
    EXPECT_TRUE(c.overrun());
    EXPECT_EQ(c.i4(), 0);
    EXPECT_EQ(c.chars(3), "   ");
}

struct Damaged { const char* what; std::vector<unsigned char> bytes; RecStatus want; };

TEST(Unformatted, DamagedFilesAreCaught) {
    const Damaged cases[] = {
        {"empty file", {}, RecStatus::End},
        {"half a length word", {8, 0}, RecStatus::Truncated},
        {"payload cut", {8, 0, 0, 0, 1, 2, 3}, RecStatus::Truncated},
        {"trailer missing", {2, 0, 0, 0, 1, 2}, RecStatus::Truncated},
        {"trailer cut", {2, 0, 0, 0, 1, 2, 2, 0}, RecStatus::Truncated},
        {"trailer differs", {2, 0, 0, 0, 1, 2, 3, 0, 0, 0}, RecStatus::Inconsistent},
        {"negative length", {0xfc, 0xff, 0xff, 0xff, 1, 2, 3, 4}, RecStatus::Inconsistent},
        {"absurd length", {0, 0, 0, 0x70, 1}, RecStatus::Inconsistent},
    };
    for (const auto& c : cases) {
        std::FILE* f = temp_with(c.bytes);
        // The record starts non-empty, so the later check shows that a failed read leaves it
        // empty.
        std::vector<unsigned char> rec = {9};
        EXPECT_EQ(read_record(f, rec), c.want) << c.what;
        if (c.want != RecStatus::Ok) {
            EXPECT_TRUE(rec.empty()) << c.what;
        }
        std::fclose(f);
    }
    EXPECT_STRNE(rec_status_text(RecStatus::Truncated), rec_status_text(RecStatus::Inconsistent));
}

TEST(Unformatted, SecondRecordTruncated) {
    // The first record is complete: a count of 4, the value 7 and a trailer of 4. The second gives
    // a count of 4 but only one payload byte.
    std::FILE* f = temp_with({4, 0, 0, 0, 7, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 1});
    std::vector<unsigned char> rec;
    ASSERT_EQ(read_record(f, rec), RecStatus::Ok);
    EXPECT_EQ(RecordCursor(rec).i4(), 7);
    EXPECT_EQ(read_record(f, rec), RecStatus::Truncated);
    std::fclose(f);
}

TEST(Unformatted, FailedWriteReported) {
    std::FILE* f = std::fopen("/dev/full", "w");
    if (!f) GTEST_SKIP() << "no /dev/full";
    // With no buffer, the write to the full device fails inside write_record instead of at fclose.
    std::setvbuf(f, nullptr, _IONBF, 0);
    EXPECT_FALSE(write_record(f, {1, 2, 3}));
    std::fclose(f);
}

// A stream whose block write is refused once and would be taken after: the
// record that lost bytes is reported, and so is every later one on that
// stream (no retry makes it look whole).
TEST(Unformatted, RecordAfterALostBlockIsReportedToo) {
    // A write callback that refuses its first call with ENOSPC and accepts every call after it.
    struct Disk {
        int writes = 0;
        std::string got;
        static ssize_t write(void* c, const char* buf, size_t size) {
            auto& d = *static_cast<Disk*>(c);
            if (++d.writes == 1) {
                errno = ENOSPC;
                return -1;
            }
            d.got.append(buf, size);
            return static_cast<ssize_t>(size);
        }
    } disk;
    cookie_io_functions_t io{};
    io.write = &Disk::write;
    std::FILE* f = ::fopencookie(&disk, "w", io);
    ASSERT_NE(f, nullptr);
    std::vector<char> buffer(256);
    // The first record takes 4+100+4 = 108 bytes and fits in the 256-byte buffer. Adding the
    // second record's 208 bytes would overflow it, so flushing hits the refused write.
    std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
    EXPECT_TRUE(write_record(f, std::vector<unsigned char>(100, 1)));   // held in the buffer
    EXPECT_FALSE(write_record(f, std::vector<unsigned char>(200, 2)));  // the buffer's block is refused
    EXPECT_FALSE(write_record(f, {9}));
    std::fclose(f);
}

}  // namespace
