// The direct-access spectrum file: a file built here record by record is
// read into the data mesh and receives the fitted curves; the column and
// size limits end the run with a message.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "common/cards.h"
#include "common/testing/korva_test.h"
#include "fit/fitmodel/io.h"
#include "fit/tamrel_vk/myfile.h"

namespace {

using korva::tamrel_vk::MYREC;
using korva::tamrel_vk::MyFile;
using St = korva::fit::FitState<korva::fit::VkEd>;

using Rec = std::vector<unsigned char>;

// Writes v as a little-endian 16-bit word at byte o, low byte first, whatever the host order; e.g.
// 7 gives bytes 07 00.
void put16(Rec& b, int o, int v) {
    b[o] = static_cast<unsigned char>(v & 0xff);
    b[o + 1] = static_cast<unsigned char>((v >> 8) & 0xff);
}
// Reads the word back through int16_t, so it comes out signed: bytes ff ff give -1, not 65535.
int get16(const Rec& b, int o) { return static_cast<int16_t>(b[o] | (b[o + 1] << 8)); }
// Copies four bytes in host order, matching how make_file stores its floats with memcpy.
float getf(const Rec& b, int o) {
    float v;
    std::memcpy(&v, b.data() + o, 4);
    return v;
}

// np points, nr extra records; column c of point k holds 100 c + k.
void make_file(const std::string& name, int np, int nr) {
    // Layout: record 1 is the header, records 2 and 3 hold text and floats, then nr extra records
    // and eight more, then one record per point; all bytes start at zero.
    std::vector<Rec> r(nr + 8 + np, Rec(MYREC, 0));
    // Header words at bytes 0, 2, 4 and 6: the point count, 7, the extra record count and 9.
    put16(r[0], 0, np);
    put16(r[0], 2, 7);
    put16(r[0], 4, nr);
    put16(r[0], 6, 9);
    // One word per column at bytes 8 to 22, each 1; the reader rewrites those of the chosen
    // columns.
    for (int c = 0; c < 8; ++c) put16(r[0], 8 + 2 * c, 1);
    std::memcpy(r[1].data(), "SAMPLE-CU 1234567890", 20);
    const float f3[3] = {1.5f, 2.5f, 3.5f};
    std::memcpy(r[2].data(), f3, 12);
    // Point k sits in 1-based record nr + 8 + k, column c at byte 4 (c - 1); with nr = 6, point 3,
    // column 5 is 503 in record 17.
    for (int k = 1; k <= np; ++k)
        for (int c = 1; c <= 8; ++c) {
            const float v = static_cast<float>(100 * c + k);
            std::memcpy(r[nr + 8 + k - 1].data() + 4 * (c - 1), &v, 4);
        }
    std::FILE* f = std::fopen(name.c_str(), "wb");
    for (auto& b : r) std::fwrite(b.data(), 1, MYREC, f);
    std::fclose(f);
}

// Takes a 1-based record number, as the program's direct-access records are counted; a short read
// returns an empty record.
Rec record(const std::string& name, int r) {
    Rec b(MYREC);
    std::FILE* f = std::fopen(name.c_str(), "rb");
    std::fseek(f, (r - 1) * MYREC, SEEK_SET);
    if (std::fread(b.data(), 1, MYREC, f) != MYREC) b.clear();
    std::fclose(f);
    return b;
}

// Keeps every byte, zeros included, so a label compares with its padding.
std::string text(const Rec& b) { return std::string(b.begin(), b.end()); }

// Keeps the state and the MyFile between calls, so the read in mode 0 and the write in mode 1 work
// on one file and mesh; out collects the printed text of every call.
struct Session {
    std::unique_ptr<St> st = korva::fit::make_state<korva::fit::VkEd>();
    MyFile f;
    std::string out;
    void go(int mode, const std::string& cards) {
        std::istringstream s(cards);
        korva::CardReader in(s);
        out += korva_test::capture_stdout([&] { korva::tamrel_vk::myfile(*st, f, mode, korva::fit::deck(in)); });
    }
};

TEST(VkMyfile, ReadsColumnsAndWritesTheFittedCurves) {
    korva_test::ScratchDir dir;
    make_file("spectrum.bin", 5, 6);
    Session r;
    r.f.path = "spectrum.bin";
    // The deck names column 1 as energy and column 5 as absorption, so E(3) = 100 + 3 and A(3) =
    // 500 + 3.
    r.go(0, "1\n5\n");
    EXPECT_EQ(r.st->energy.NP, 5);
    EXPECT_EQ(r.st->energy.E(3), 103.0f);
    EXPECT_EQ(r.st->data.A(3), 503.0f);
    EXPECT_NE(r.out.find("  >>> FILE NAME: spectrum.bin"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" NP=           5 NPC="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" >>>            5   DATA ENERGY POINTS!"), std::string::npos) << r.out;
    // Record 1 written back with the counts of the chosen columns.
    const Rec r1 = record("spectrum.bin", 1);
    // Columns 1 and 5 now carry the point count 5; column 2, not chosen, keeps the 1 make_file
    // wrote.
    EXPECT_EQ(get16(r1, 8 + 2 * 0), 5);
    EXPECT_EQ(get16(r1, 8 + 2 * 4), 5);
    EXPECT_EQ(get16(r1, 8 + 2 * 1), 1);

    // Fitted curves.
    St& st = *r.st;
    // Edge 8979.04 shows as "K( 8979.0)" in record 7, and the spline bounds and parameter count go
    // into the label of record 8.
    st.edge.ee(1) = 8979.04f;
    st.jump.J(1) = 0.75f;
    st.exafs.remesh = 'N';
    st.spline.nspl(1) = 2;
    st.spline.bp(1, 1) = 9010;
    st.spline.bp(3, 1) = 9360;
    st.spline.npar(1) = 7;
    for (int i = 1; i <= 5; ++i) {
        st.energy.K(i, 1) = 0.1f * static_cast<float>(i);
        st.exafs.X(i) = 0.01f * static_cast<float>(i);
        st.teor.t(i, 1) = 1.0f;
        st.teor.t(i, 2) = 0.02f * static_cast<float>(i);
        st.teor.t(i, 7) = 0.5f;
        st.teor.t(i, 12) = 2.0f;
    }
    // Writing reads no cards, so the deck is empty.
    r.go(1, "");
    EXPECT_EQ(st.ch1.fourier, 'S');
    EXPECT_EQ(text(record("spectrum.bin", 2)).substr(0, 20), "SAMPLE-CU 1534867890");
    EXPECT_EQ(text(record("spectrum.bin", 7)), "K( 8979.0)" + std::string(22, ' '));
    EXPECT_EQ(text(record("spectrum.bin", 8)).substr(0, 30), "EXAFS  9010.- 9360. SPL 7 Par ");
    EXPECT_EQ(text(record("spectrum.bin", 9)).substr(0, 3), "CHI");
    EXPECT_EQ(text(record("spectrum.bin", 11)).substr(0, 3), "SPL");
    EXPECT_EQ(text(record("spectrum.bin", 12)).substr(0, 8), "ALPHARES");
    EXPECT_EQ(text(record("spectrum.bin", 13)).substr(0, 7), "RESIDUO");
    const Rec r3 = record("spectrum.bin", 3);
    EXPECT_EQ(getf(r3, 0), 1.5f);
    EXPECT_EQ(getf(r3, 22), 8979.04f);
    EXPECT_EQ(getf(r3, 26), 0.75f);
    // Point 3 with six extra records: 6 + 8 + 3.
    const Rec d = record("spectrum.bin", 6 + 8 + 3);
    EXPECT_EQ(getf(d, 0), 103.0f);                  // energy column kept
    EXPECT_EQ(getf(d, 4), 0.3f);                    // k
    EXPECT_EQ(getf(d, 8), 0.03f);                   // EXAFS
    EXPECT_EQ(getf(d, 12), 0.06f);                  // theoretical EXAFS
    EXPECT_EQ(getf(d, 16), 503.0f);                 // absorption column kept
    EXPECT_EQ(getf(d, 20), 1.5f);                   // background column 11 - 5 = 6
    // Absorption 503 minus t(i,12) = 2.0 plus t(i,7) = 0.5.
    EXPECT_EQ(getf(d, 24), 503.0f - 2.0f + 0.5f);   // ALPHARES
    // EXAFS 0.03 minus theoretical 0.02 x 3.
    EXPECT_EQ(getf(d, 28), 0.03f - 0.06f);          // RESIDUO
}

TEST(VkMyfile, AbsorptionColumnFourLeavesAlphares) {
    korva_test::ScratchDir dir;
    make_file("spectrum.bin", 3, 5);
    Session r;
    r.f.path = "spectrum.bin";
    // Absorption from column 4, so point 2 holds 402 and ALPHARES is 402 minus t(i,12) = 1.0.
    r.go(0, "1\n4\n");
    r.st->exafs.remesh = 'Y';
    r.st->spline.nspl(1) = 1;
    for (int i = 1; i <= 3; ++i) r.st->teor.t(i, 12) = 1.0f;
    r.go(1, "");
    EXPECT_EQ(text(record("spectrum.bin", 12)).substr(0, 8), "ALPHARES");
    // No edge energy was set, so the label reads 0.0; remesh 'Y' adds the mesh text.
    EXPECT_EQ(text(record("spectrum.bin", 7)), "K(    0.0) - mesh Dk=const      ");
    EXPECT_EQ(getf(record("spectrum.bin", 5 + 8 + 2), 24), 402.0f - 1.0f);
}

// The label of the k column tells a re-meshed spectrum by the deck's yes
// answer: "Y" or "S", upper case only.
TEST(VkMyfile, RemeshLabelFollowsTheYesAnswer) {
    korva_test::ScratchDir dir;
    const struct {
        char answer;
        bool remeshed;
    } cases[] = {{'Y', true}, {'S', true}, {'y', false}, {'s', false}, {'N', false}, {' ', false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.answer));
        // The file is made again for every case, so the labels of the previous write do not carry
        // over.
        make_file("spectrum.bin", 3, 5);
        Session r;
        r.f.path = "spectrum.bin";
        r.go(0, "1\n5\n");
        r.st->exafs.remesh = c.answer;
        r.st->spline.nspl(1) = 1;
        r.go(1, "");
        EXPECT_EQ(text(record("spectrum.bin", 7)),
                  c.remeshed ? "K(    0.0) - mesh Dk=const      " : "K(    0.0)" + std::string(22, ' '));
    }
}

TEST(VkMyfileDeath, LimitsEndTheRun) {
    korva_test::ScratchDir dir;
    make_file("spectrum.bin", 3, 5);
    make_file("big.bin", 7501, 5);
    make_file("low.bin", 3, 4);
    auto reads = [](const std::string& name, const std::string& cards) {
        ::dup2(2, 1);  // the messages on standard output, where the death test looks
        auto st = korva::fit::make_state<korva::fit::VkEd>();
        MyFile f;
        f.path = name;
        std::istringstream s(cards);
        korva::CardReader in(s);
        korva::tamrel_vk::myfile(*st, f, 0, korva::fit::deck(in));
    };
    EXPECT_EQ(korva_test::stops_matching([&] { reads("spectrum.bin", "1\n2\n"); }, "data column +2  outside +3"), "");
    // Column 9 lies past the eight columns of each point.
    EXPECT_EQ(korva_test::stops_matching([&] { reads("spectrum.bin", "9\n5\n"); }, "data column +9  outside"), "");
    // 7501 points are more than the mesh limit allows.
    EXPECT_EQ(korva_test::stops_matching([&] { reads("big.bin", "1\n5\n"); }, "increase NP_ to +7501"), "");
    // No file of this name was made.
    EXPECT_EQ(korva_test::stops_matching([&] { reads("absent.bin", "1\n5\n"); }, "cannot open the spectrum file"), "");
    // Four extra records are refused where five are read.
    EXPECT_EQ(korva_test::stops_matching([&] { reads("low.bin", "1\n5\n"); }, "would overlap the column labels"), "");
    // A file name with a directory part ending in "]" is shown without it.
    std::rename("spectrum.bin", "disk]spectrum.bin");
    Session r;
    r.f.path = "disk]spectrum.bin";
    r.go(0, "1\n5\n");
    EXPECT_NE(r.out.find("  >>> FILE NAME: spectrum.bin"), std::string::npos) << r.out;
}

}  // namespace
