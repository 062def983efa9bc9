// Input files: only regular files are opened, lines are read with a bound,
// and checked conversions refuse what does not fit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/checked.h"
#include "common/infile.h"
#include "common/testing/korva_test.h"

using korva::InFile;

// Each case must make open() fail with an error containing the given text, and
// input_file_problem() on the same name must return exactly that error, so checking a name before
// opening it and opening it report alike.
TEST(InputFile, RefusesWhatIsNotARegularFileNamingIt) {
    korva_test::ScratchDir dir;
    std::filesystem::create_directory("adir");
    // The test stops here if the FIFO cannot be made, because the "afifo" case would otherwise be
    // checking a missing file instead of a named pipe.
    ASSERT_EQ(::mkfifo("afifo", 0600), 0);
    struct Case { const char* name; const char* says; };
    const Case cases[] = {
        {"missing.dat", "FILE NOT FOUND: missing.dat"},
        {"adir", "adir is a directory"},
        {"afifo", "afifo is a FIFO"},      // must not block in open
        {"/dev/zero", "/dev/zero is a device"},
    };
    for (const Case& c : cases) {
        InFile f;
        EXPECT_FALSE(f.open(c.name)) << c.name;
        EXPECT_NE(f.error().find(c.says), std::string::npos) << f.error();
        EXPECT_EQ(korva::input_file_problem(c.name), f.error());
    }
}

TEST(InputFile, ReadsLinesAndStopsAtAnOverlongOne) {
    korva_test::ScratchDir dir;
    {
        std::ofstream o("a.dat");
        // The three lines end in CRLF, in LF and in nothing, so getline() must drop the carriage
        // return and still return the unterminated last line.
        o << "one\r\ntwo\nlast-without-newline";
    }
    InFile f;
    ASSERT_TRUE(f.open("a.dat"));
    EXPECT_EQ(korva::input_file_problem("a.dat"), "");
    std::string l;
    ASSERT_TRUE(f.getline(l));
    EXPECT_EQ(l, "one");
    ASSERT_TRUE(f.getline(l));
    EXPECT_EQ(l, "two");
    ASSERT_TRUE(f.getline(l));
    EXPECT_EQ(l, "last-without-newline");
    // line_no() counts the lines returned so far, three after the last one.
    EXPECT_EQ(f.line_no(), 3);
    EXPECT_FALSE(f.getline(l));
    // Reaching the end of the file is not counted as an overlong line.
    EXPECT_FALSE(f.too_long());

    {
        std::ofstream o("long.dat");
        // The second line is kMaxLine + 10 characters with no newline; "ok" still reads, and then
        // getline() refuses the second line.
        o << "ok\n" << std::string(InFile::kMaxLine + 10, 'x');
    }
    // The same InFile is opened on a second file and must read from its start.
    ASSERT_TRUE(f.open("long.dat"));
    ASSERT_TRUE(f.getline(l));
    EXPECT_FALSE(f.getline(l));
    EXPECT_TRUE(f.too_long());
    EXPECT_NE(f.error().find("LINE 2 OF FILE long.dat"), std::string::npos) << f.error();
}

TEST(CheckedConversion, RefusesNonFiniteAndOutOfRange) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(korva::to_int_checked(std::nan("")));
    EXPECT_FALSE(korva::to_int_checked(inf));
    EXPECT_FALSE(korva::to_int_checked(-inf));
    // 2147483648.0 is one past INT_MAX and is refused; 2147483647.9 truncates toward zero to
    // INT_MAX, just as -2.7 gives -2.
    EXPECT_FALSE(korva::to_int_checked(2147483648.0));
    EXPECT_EQ(*korva::to_int_checked(2147483647.9), 2147483647);
    EXPECT_EQ(*korva::to_int_checked(-2.7), -2);
    // With bounds 1 and 10, 11.0 is refused even though it fits an int.
    EXPECT_FALSE(korva::to_int_checked(11.0, 1, 10));
    // 2.5 rounds up to 3, not to the even 2.
    EXPECT_EQ(*korva::nint_checked(2.5, 0, 10), 3);
    // FLT_MAX is about 3.4028e38, so 1e39 is beyond it and -3.4e38 lies within it.
    EXPECT_FALSE(korva::fits_float(1e39));
    EXPECT_TRUE(korva::fits_float(-3.4e38));
    // The clamped form does not refuse: NaN gives the lower bound 0 and 1e30 gives the upper bound
    // 5.
    EXPECT_EQ(korva::to_int_clamped(std::nan(""), 0, 5), 0);
    EXPECT_EQ(korva::to_int_clamped(1e30, 0, 5), 5);
}
