// The signal-file reader on files written by KORVA's own writer (both
// editions), on damaged files, and the signal table that theofiles builds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "common/fmt.h"
#include "fit/tests/helpers.h"
#include "signal/formats/sigfile.h"
#include "fit/fitmodel/sigread.h"

namespace {

using korva::fit::FitState;
using korva::fit::SigStatus;
using korva::fit::TamrelEd;
using St = FitState<TamrelEd>;

// A smooth test signal: amplitude, phase and derivatives that vary with the
// point index, so each column is recognisable.
struct Sig {
    // These arrays are the storage that d points into (set at the end of the constructor), so d is
    // valid only while this Sig is alive. A copied Sig would still point at the original's arrays.
    korva::EnergyRow e{}, k{}, amp{}, phi{};
    korva::DerivRows damp{}, dphi{};
    korva::SignalData d;
    // Order 2 fills only the first coordinate. Orders 3 and 4 set three and six header
    // coordinates. Labels are filled from index 1 up to na - 1 with i + 1. The path length is
    // twice the first coordinate: 9.647808 for the default.
    explicit Sig(int order, int points = 40) {
        d.n = order;
        d.code = 2;
        d.coords = {4.8239040f, 0, 0, 0, 0, 0};
        if (order == 3) d.coords = {4.8f, 4.9f, 120.0f, 0, 0, 0};
        if (order == 4) d.coords = {4.8f, 4.9f, 110.0f, 5.1f, 95.0f, -120.0f};
        d.perm = 0;
        d.type = 1;
        d.points = points;
        d.deg = 12.0f;
        d.na = order;
        // Label 0 is left as default-initialised; only labels 1..na-1 get values, so order 2 sets
        // just labels[1] = 2.
        for (int i = 1; i < d.na; ++i) d.labels[i] = i + 1;
        // For order 2 this is the round-trip length. Orders 3 and 4 get the same formula, which
        // their tests override where it matters.
        d.dist = 2 * d.coords[0];
        for (int i = 0; i < points; ++i) {
            // Wave numbers step by 0.1 from 0.5. Point 0 has k = 0.5 and e = 0.25, and point 39
            // has k = 4.4 and e = 19.36. Amplitude falls and phase rises with k, so a shifted or
            // swapped column shows up in the comparisons.
            const float kk = 0.5f + 0.1f * static_cast<float>(i);
            e[i] = kk * kk;
            k[i] = kk;
            amp[i] = 0.4f * std::exp(-0.1f * kk);
            phi[i] = 2 * 4.8f * kk - 1.5f;
            for (int c = 0; c < 6; ++c) {
                // Column c is scaled by -(c + 1)/100 and the phase column is offset by c/10, so
                // each of the six derivative columns differs from every other.
                damp[c][i] = -0.01f * static_cast<float>(c + 1) * amp[i];
                dphi[c][i] = 2 * kk + 0.1f * static_cast<float>(c);
            }
        }
        // The pointers are taken after the loop fills the arrays; the writers read through them.
        d.e = &e;
        d.k = &k;
        d.amp = &amp;
        d.phi = &phi;
        d.damp = &damp;
        d.dphi = &dphi;
    }
};

// The writer is chosen by whether ".DER" occurs anywhere in the name, so "g2.der" and "bin.der" go
// to storedera. The writers' console output is captured and returned, and every caller here
// discards it.
std::string quiet_write(const korva::SignalData& d, const std::string& name) {
    return korva_test::capture_stdout([&] {
        if (name.find(".DER") != std::string::npos)
            korva::storeder(d, name);
        else
            korva::storedera(d, name);
    });
}

// Result of one read: the reader's status, the point count left in escale.npts(1) afterwards, and
// everything the reader printed.
struct Read {
    SigStatus status;
    int npts;
    std::string out;
};

// Reads `name` as signal 1 of a peak of the given order.
Read read_as(St& st, const std::string& name, int peak_order) {
    // The state is set to one peak with one signal of the requested order before reading, so an
    // order mismatch is judged against peak_order.
    st.ggg.npeaks = 1;
    st.ggg.nsignals = 1;
    st.ggg.order(1) = peak_order;
    st.npath.n(1) = 1;
    st.derfi.name[0] = name;
    // Status starts as Ok and is overwritten inside the captured lambda. npts is taken afterwards
    // whatever the status, which lets the tables expect 0 points for dropped files.
    Read r{SigStatus::Ok, 0, ""};
    r.out = korva_test::capture_stdout([&] { r.status = korva::fit::theoread(st, 1, 1); });
    r.npts = st.escale.npts(1);
    return r;
}

// Used only to label the printed table. The trailing "?" covers any enum value the switch does not
// list.
const char* status_text(SigStatus s) {
    switch (s) {
        case SigStatus::Ok: return "read";
        case SigStatus::Dropped: return "dropped";
        case SigStatus::OrderMismatch: return "wrong order (run stops)";
        case SigStatus::CoordMismatch: return "coordinate type (run stops)";
    }
    return "?";
}

// Removes cut bytes from the end of the file. The file must be longer than cut, because file_size
// is unsigned and the subtraction would otherwise wrap.
void truncate_file(const std::string& name, long cut) {
    const auto size = std::filesystem::file_size(name);
    std::filesystem::resize_file(name, size - cut);
}

void edit_text_line(const std::string& name, int line, size_t col, const std::string& text) {
    std::vector<std::string> lines = korva_test::lines_of(korva_test::slurp(name));
    lines[line].replace(col, text.size(), text);
    std::ofstream out(name);
    for (auto& l : lines) out << l << '\n';
}

// Writes v as four little-endian bytes at offset, overwriting whatever was there. For example, 201
// becomes C9 00 00 00 and 7 becomes 07 00 00 00. The file length is unchanged.
void poke_i4(const std::string& name, long offset, int v) {
    std::FILE* f = std::fopen(name.c_str(), "r+b");
    std::fseek(f, offset, SEEK_SET);
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::fwrite(b, 1, 4, f);
    std::fclose(f);
}

// Each test gets a scratch directory and a fresh TamrelEd state. Tests that read several files
// still make separate states where one read must not see another's results.
class SignalReader : public ::testing::Test {
protected:
    korva_test::ScratchDir dir;
    std::unique_ptr<St> st = korva::fit::make_state<TamrelEd>();
};

// 'b' marks the binary edition and 't' the text edition. When both suffixes appear, the one found
// first from the left decides, and a name with neither gives 0.
TEST(SignalEdition, FirstMatchFromTheStartDecides) {
    EXPECT_EQ(korva::fit::signal_edition("cu_G21.DER"), 'b');
    EXPECT_EQ(korva::fit::signal_edition("cu_G21.der"), 't');
    EXPECT_EQ(korva::fit::signal_edition("a.DER.der"), 'b');
    EXPECT_EQ(korva::fit::signal_edition("a.der.DER"), 't');
    EXPECT_EQ(korva::fit::signal_edition("a.dat"), 0);
}

// Both editions of every order hold the same numbers; the text edition is read
// by its columns even where its fields touch (an angle of -120 degrees, a
// degeneracy of 150 and an atom count of 11 in the g4 file).
TEST_F(SignalReader, BothEditionsOfEveryOrderReadTheSame) {
    for (int order : {2, 3, 4}) {
        Sig s(order);
        // The g4 case raises the degeneracy to 150, the atom count to 11 and the labels to
        // 1001..1010. These wider values make neighbouring text fields run together, so only a
        // column-based read gets them right.
        if (order == 4) {
            s.d.deg = 150.0f;
            s.d.na = 11;
            for (int i = 1; i < 11; ++i) s.d.labels[i] = 1000 + i;
        }
        const std::string base = "s" + std::to_string(order);
        quiet_write(s.d, base + ".DER");
        quiet_write(s.d, base + ".der");
        // One state per edition, so a value left by the binary read cannot make the text
        // comparison pass.
        auto stb = korva::fit::make_state<TamrelEd>();
        auto stt = korva::fit::make_state<TamrelEd>();
        const Read rb = read_as(*stb, base + ".DER", order);
        const Read rt = read_as(*stt, base + ".der", order);
        ASSERT_EQ(rb.status, SigStatus::Ok) << rb.out;
        ASSERT_EQ(rt.status, SigStatus::Ok) << rt.out;
        ASSERT_EQ(rb.npts, 40);
        ASSERT_EQ(rt.npts, 40);
        // Coordinates and derivative columns past derivative_columns(order) must read back as 0
        // even though the arrays have six slots.
        const int nd = korva::derivative_columns(order);
        for (int c = 1; c <= 6; ++c) {
            const double want = c <= nd ? s.d.coords[c - 1] : 0.0;
            // The binary edition must match exactly, because it stores the floats. The text
            // edition only needs to be within 1e-6, because of the printed digits.
            EXPECT_EQ(stb->sig.fcoord(1, c), want) << "order " << order << " coordinate " << c;
            EXPECT_NEAR(stt->sig.fcoord(1, c), want, 1e-6);
        }
        EXPECT_EQ(stb->adeg.deg(1), s.d.deg);
        EXPECT_EQ(stt->adeg.deg(1), s.d.deg);
        // Atom count and path length are compared only for the text edition.
        EXPECT_EQ(stt->ggg.natoms(1), s.d.na);
        EXPECT_NEAR(stt->adeg.plen(1), s.d.dist, 1e-6);
        for (int i = 1; i <= 40; ++i) {
            // Energies are scaled by 13.605693122994 on reading: e[0] = 0.25 becomes about 3.4014
            // eV. The wave numbers pass through unchanged because the writer sets a nonzero
            // version word.
            EXPECT_EQ(stb->escale.e(i, 1), static_cast<double>(s.e[i - 1]) * 13.605693122994);
            EXPECT_EQ(stb->escale.k(i, 1), static_cast<double>(s.k[i - 1]));
            EXPECT_EQ(stb->amfas.t(i, 1, 1), static_cast<double>(s.amp[i - 1]));
            // A relative tolerance of 6e-7 allows for the single-precision digits in the text
            // edition. The 1e-12 keeps the bound positive when the amplitude is 0.
            EXPECT_NEAR(stt->amfas.t(i, 1, 1), s.amp[i - 1], 6e-7 * std::fabs(s.amp[i - 1]) + 1e-12);
            EXPECT_NEAR(stt->amfas.t(i, 1, 2), s.phi[i - 1], 1e-6);
            for (int c = 1; c <= 6; ++c) {
                const double wa = c <= nd ? s.damp[c - 1][i - 1] : 0.0;
                const double wp = c <= nd ? s.dphi[c - 1][i - 1] : 0.0;
                EXPECT_EQ(stb->amfad.t(i, 1, c), wa);
                // amfad columns 1..6 hold amplitude derivatives and columns 7..12 hold phase
                // derivatives.
                EXPECT_EQ(stb->amfad.t(i, 1, 6 + c), wp);
                EXPECT_NEAR(stt->amfad.t(i, 1, c), wa, 6e-7 * std::fabs(wa) + 1e-12);
                EXPECT_NEAR(stt->amfad.t(i, 1, 6 + c), wp, 1e-6);
            }
        }
    }
}

// The table of the reader on good and damaged files.
TEST_F(SignalReader, GoodAndDamagedFilesAsATable) {
    struct Case {
        const char* what;
        std::string file;
        int peak_order;
        SigStatus want;
        int want_pts;
    };
    std::vector<Case> cases;
    // Each call writes a fresh default Sig, so every damaged file starts from a good one.
    auto make = [&](int order, const std::string& name) {
        Sig s(order);
        quiet_write(s.d, name);
    };
    make(2, "g2.DER"); cases.push_back({"KORVA g2, binary", "g2.DER", 2, SigStatus::Ok, 40});
    make(2, "g2.der"); cases.push_back({"KORVA g2, text", "g2.der", 2, SigStatus::Ok, 40});
    make(4, "g4.DER"); cases.push_back({"KORVA g4, binary", "g4.DER", 4, SigStatus::Ok, 40});
    make(4, "g4.der"); cases.push_back({"KORVA g4, text", "g4.der", 4, SigStatus::Ok, 40});

    // Cutting bytes off the end damages only the last record. The expectation is nevertheless that
    // the whole signal is dropped with 0 points.
    make(2, "trunc.DER"); truncate_file("trunc.DER", 10);
    cases.push_back({"truncated last record, binary", "trunc.DER", 2, SigStatus::Dropped, 0});
    make(2, "trunc.der"); truncate_file("trunc.der", 30);
    cases.push_back({"truncated last record, text", "trunc.der", 2, SigStatus::Dropped, 0});
    // Removing 2000 bytes leaves the text file with fewer points than its header announces.
    make(2, "short.der"); truncate_file("short.der", 2000);
    cases.push_back({"file ends before its points", "short.der", 2, SigStatus::Dropped, 0});
    // Asterisks over seven characters of one data line make a single value in the middle of the
    // grid unreadable.
    make(2, "hole.der"); edit_text_line("hole.der", 10, 30, "*******");
    cases.push_back({"unreadable point in the middle", "hole.der", 2, SigStatus::Dropped, 0});
    // The files are good but are read under a peak of another order, which must give OrderMismatch
    // rather than Dropped.
    make(3, "g3.DER"); cases.push_back({"g3 file under a g2 peak", "g3.DER", 2, SigStatus::OrderMismatch, 0});
    make(3, "g3.der"); cases.push_back({"g3 text file under a g4 peak", "g3.der", 4, SigStatus::OrderMismatch, 0});
    // Byte offset 12 is where this test stores the coordinate code that the case label names. The
    // value 5 must drop the signal.
    make(2, "code.DER"); poke_i4("code.DER", 4 + 8, 5);
    cases.push_back({"coordinate code 5", "code.DER", 2, SigStatus::Dropped, 0});
    // In the text edition the same code is changed through its column on the first line.
    make(2, "code.der"); edit_text_line("code.der", 0, 8, "9");
    cases.push_back({"coordinate code 9, text", "code.der", 2, SigStatus::Dropped, 0});
    make(2, "nd.DER"); poke_i4("nd.DER", 4 + 4, 7);
    cases.push_back({"7 derivative columns", "nd.DER", 2, SigStatus::Dropped, 0});
    {
        // The file holds 40 points, but the point count poked into the header announces 201,
        // beyond what the reader accepts.
        Sig s(2, 40);
        s.d.points = 40;
        quiet_write(s.d, "many.DER");
        poke_i4("many.DER", 60 + 4, 201);
        cases.push_back({"201 points announced", "many.DER", 2, SigStatus::Dropped, 0});
    }
    {
        Sig s(2);
        // A path length of 0 drops a g2 signal, while a g4 signal with length 0 is accepted with
        // 40 points because its length is derived.
        s.d.dist = 0;
        quiet_write(s.d, "nolen.DER");
        cases.push_back({"g2 with path length 0", "nolen.DER", 2, SigStatus::Dropped, 0});
        Sig s4(4);
        s4.d.dist = 0;
        quiet_write(s4.d, "nolen4.DER");
        cases.push_back({"g4 with path length 0 (derived)", "nolen4.DER", 4, SigStatus::Ok, 40});
    }
    // Neither file is written, so absent.DER is missing and g2.dat has no recognised suffix.
    cases.push_back({"missing file", "absent.DER", 2, SigStatus::Dropped, 0});
    cases.push_back({"name without .der/.DER", "g2.dat", 2, SigStatus::Dropped, 0});

    // The table is printed for inspection only; the EXPECTs below carry the checks.
    std::string table = "\n  file                                 edition  result                        points\n";
    for (const auto& c : cases) {
        auto s = korva::fit::make_state<TamrelEd>();
        const Read r = read_as(*s, c.file, c.peak_order);
        char line[200];
        std::snprintf(line, sizeof line, "  %-36s %-8s %-29s %d\n", c.what,
                      korva::fit::signal_edition(c.file) == 'b' ? ".DER" : (korva::fit::signal_edition(c.file) ? ".der" : "-"),
                      status_text(r.status), r.npts);
        table += line;
        EXPECT_EQ(r.status, c.want) << c.what << "\n" << r.out;
        EXPECT_EQ(r.npts, c.want_pts) << c.what;
        // A dropped file must print the read error and leave amfas at 0 over the 40-point grid.
        if (c.want == SigStatus::Dropped) {
            EXPECT_NE(r.out.find(" !!! ERROR while reading file "), std::string::npos) << c.what;
            for (int i = 1; i <= 40; ++i) EXPECT_EQ(s->amfas.t(i, 1, 1), 0.0) << c.what << " keeps no partial grid";
        }
        // An order mismatch must name the expected order in its message.
        if (c.want == SigStatus::OrderMismatch) {
            EXPECT_NE(r.out.find("this signal is not calculated as a g"), std::string::npos) << c.what;
        }
    }
    std::printf("%s\n", table.c_str());
}

// Version word 0 marks wave numbers as inverse angstroms. k = 1 is read as 0.529177..., while e =
// 1 Ry becomes 13.605693122994 in both cases. The second file keeps the writer's own version word,
// so its k stays 1.
TEST_F(SignalReader, VersionWordZeroConvertsKAndRydbergBecomesEv) {
    Sig s(2, 5);
    s.k[0] = 1.0f;
    s.e[0] = 1.0f;
    quiet_write(s.d, "v0.DER");
    poke_i4("v0.DER", 4 + 48, 0);
    const Read r = read_as(*st, "v0.DER", 2);
    ASSERT_EQ(r.status, SigStatus::Ok);
    EXPECT_NE(r.out.find(". old .DER file SQK is in 1/Ang."), std::string::npos);
    EXPECT_EQ(st->escale.k(1, 1), 0.52917701005935669);
    EXPECT_EQ(st->escale.e(1, 1), 13.605693122994);
    quiet_write(s.d, "v1.DER");
    auto s1 = korva::fit::make_state<TamrelEd>();
    const Read r1 = read_as(*s1, "v1.DER", 2);
    EXPECT_NE(r1.out.find(". new .DER file SQK is in a.u. "), std::string::npos);
    EXPECT_EQ(s1->escale.k(1, 1), 1.0);
}

// The path length is rebuilt from the three distances 2, 3 and 4: twice their sum gives 18. Both
// warnings must be printed on the way.
TEST_F(SignalReader, G4PathLengthZeroIsDerivedFromTheDistances) {
    Sig s(4, 10);
    s.d.coords = {2, 3, 90, 4, 90, 0};
    s.d.dist = 0;
    quiet_write(s.d, "p.DER");
    const Read r = read_as(*st, "p.DER", 4);
    ASSERT_EQ(r.status, SigStatus::Ok);
    EXPECT_EQ(st->adeg.plen(1), 18.0);
    EXPECT_NE(r.out.find(" *** WARNING! Wrong path length! "), std::string::npos);
    EXPECT_NE(r.out.find(" *** WARNING! Path length modified: PATH= "), std::string::npos);
}

// The same state is reused for all three reads, so the first accepted coordinate type (ctype 2
// from code 3) stays in force. A later code-1 file gives CoordMismatch and does not change ctype.
TEST_F(SignalReader, CoordinateCodeThreeIsAngularAndAnotherTypeStops) {
    Sig s(2, 5);
    s.d.code = 3;
    quiet_write(s.d, "c3.DER");
    Read r = read_as(*st, "c3.DER", 2);
    ASSERT_EQ(r.status, SigStatus::Ok);
    EXPECT_EQ(st->sig.ctype, 2);
    EXPECT_NE(r.out.find(korva::listed({". MS signal ", 1, " is calculated using angular coordinates"})), std::string::npos);
    s.d.code = 2;
    quiet_write(s.d, "c2.DER");
    EXPECT_EQ(read_as(*st, "c2.DER", 2).status, SigStatus::Ok);
    s.d.code = 1;
    quiet_write(s.d, "c1.DER");
    r = read_as(*st, "c1.DER", 2);
    EXPECT_EQ(r.status, SigStatus::CoordMismatch);
    EXPECT_NE(r.out.find(" !!! ERROR!, MS signals use different coordinates: only the first set will be considered."),
              std::string::npos);
    EXPECT_EQ(st->sig.ctype, 2);
}

TEST_F(SignalReader, CollinearTriangleIsReported) {
    // Only the angle closer to 180 must be reported as collinear. The expectation compares against
    // 179.999, which lies between the two test angles.
    for (float angle : {179.9995f, 179.99f}) {
        Sig s(3, 5);
        s.d.coords[2] = angle;
        quiet_write(s.d, "t.DER");
        auto s3 = korva::fit::make_state<TamrelEd>();
        const Read r = read_as(*s3, "t.DER", 3);
        ASSERT_EQ(r.status, SigStatus::Ok);
        EXPECT_EQ(r.out.find(" is collinear: ") != std::string::npos, angle > 179.999f) << angle;
    }
}

// A zero amplitude at one point is reported but does not drop the file: all 5 points remain.
TEST_F(SignalReader, ZeroAmplitudeIsReportedAndKept) {
    Sig s(2, 5);
    s.amp[2] = 0;
    quiet_write(s.d, "z.DER");
    const Read r = read_as(*st, "z.DER", 2);
    ASSERT_EQ(r.status, SigStatus::Ok);
    EXPECT_NE(r.out.find("MS  "), std::string::npos);
    EXPECT_NE(r.out.find(" HAS 0. AMPLITUDE!"), std::string::npos);
    EXPECT_EQ(r.npts, 5);
}

// theofiles: start values against the file, the trimming at both ends.
class SignalTable : public SignalReader {
protected:
    // One g2 peak, one signal, one edge with breakpoints b1..b2 around E0 = 9000.
    std::string run(double b1, double b2, double r_start) {
        // Sets up one edge with one spline segment from b1 to b2 eV and E0 = 9000. The state is
        // one g2 peak with one signal read from t.DER. The fixture's state is reused, so tests
        // inspect st after run.
        St& s = *st;
        s.piuedge.nxas = 1;
        s.spline.nspl(1) = 1;
        s.spline.bp(1, 1) = b1;
        s.spline.bp(2, 1) = b2;
        s.e0.init(1) = 9000;
        s.ggg.npeaks = 1;
        s.ggg.nsignals = 1;
        s.ggg.order(1) = 2;
        s.npath.n(1) = 1;
        s.fit.par(1, 1) = 3;
        s.escale.edge(1) = 1;
        s.derfi.name[0] = "t.DER";
        // x[2] is the starting distance that theofiles compares with the file's distance.
        double x[100] = {};
        x[2] = r_start;
        return korva_test::capture_stdout([&] { korva::fit::theofiles(s, x); });
    }
};

TEST_F(SignalTable, TenPercentDistanceWarning) {
    Sig s(2, 40);
    // The file distance is given as 2.2 divided by the Bohr radius. A start of 2.0 differs from
    // 2.2 by 0.2 and must not warn; 2.5 differs by 0.3 and must warn.
    s.d.coords[0] = static_cast<float>(2.2 / 0.529177210903);
    quiet_write(s.d, "t.DER");
    std::string out = run(9010, 9100, 2.0);
    EXPECT_EQ(out.find("is more than 10% different from the model!"), std::string::npos) << out;
    out = run(9010, 9100, 2.5);
    EXPECT_NE(out.find(" *** is more than 10% different from the model!"), std::string::npos);
}

TEST_F(SignalTable, RisingAmplitudeAtTheEndIsCut) {
    // Rises from point 38 to 39 (2 to 4) and from 39 to 40 (4 to 5) must each be reported and cut,
    // leaving 38 points. The fit end of 9400 lies beyond the last point, so the EMAX warning is
    // printed as well.
    Sig s(2, 40);  // ends at k = 4.4, 263 eV above E0: below the fit end
    s.amp[36] = 3;
    s.amp[37] = 2;
    s.amp[38] = 4;
    s.amp[39] = 5;
    quiet_write(s.d, "t.DER");
    const std::string out = run(9005, 9400, 2.55);
    EXPECT_NE(out.find(" *** WARNING EMAX FIT ="), std::string::npos);
    EXPECT_NE(out.find(korva::listed({" *** WARNING! amplitude of signal ", 1, " increases at point", 40})), std::string::npos);
    EXPECT_NE(out.find(korva::listed({" *** WARNING! amplitude of signal ", 1, " increases at point", 39})), std::string::npos);
    EXPECT_NE(out.find(korva::listed({" Points: ", 38, " instead of", 40})), std::string::npos) << out;
    EXPECT_EQ(st->escale.npts(1), 38);
}

TEST_F(SignalTable, HighEnergyPartIsCutAndFirstUsefulPointSet) {
    Sig s(2, 40);
    quiet_write(s.d, "t.DER");
    // Grid energies (0.5 + 0.1 i)^2 Ry; fit from E0 + 50 eV to E0 + 150 eV.
    run(9050, 9150, 2.55);
    // With 20 eV added, the last point kept must be one past the last point at or below the fit
    // end, and the first useful point must be two before the first one reaching the fit start. On
    // this grid, point 11 (k = 1.5, about 30.6 eV) is the first reaching 30 eV, so first = 9.
    // Point 26 (k = 3.0, about 122.5 eV) is the last at or below 130 eV, so np = 28.
    const int np = st->escale.npts(1), first = st->escale.first(1);
    int j = 39;
    while (!(st->escale.e(j, 1) + 9000 + 20 <= 9150)) --j;
    EXPECT_EQ(np, j + 2);
    int i = 1;
    while (!(st->escale.e(i, 1) + 9000 + 20 >= 9050)) ++i;
    EXPECT_EQ(first, std::max(1, i - 2));
    EXPECT_GT(first, 1);
}

// A signal file the model names that cannot be read stops the run: the
// background alone must not be fitted and reported as the model's result.
TEST_F(SignalTable, UnreadableFileStopsTheRun) {
    // No t.DER is written in this fixture, so the file named by the model is missing when run
    // calls theofiles.
    EXPECT_EQ(korva_test::stops_matching([&] { run(9010, 9100, 2.55); }), "");  // no file t.DER
}

// ------------------------------------------------------------------------
// tamrel_vk's edition of the reader: binary whatever the name, all six
// header coordinates, Rydberg 13.6058 and Bohr 0.529177 in single precision.

using korva::fit::VkEd;

// Same set-up as read_as, but generic over the edition so the VkEd state can be read.
template <class Ed>
Read read_vk(FitState<Ed>& st, const std::string& name, int peak_order) {
    st.ggg.npeaks = 1;
    st.ggg.nsignals = 1;
    st.ggg.order(1) = peak_order;
    st.npath.n(1) = 1;
    st.derfi.name[0] = name;
    Read r{SigStatus::Ok, 0, ""};
    r.out = korva_test::capture_stdout([&] { r.status = korva::fit::theoread(st, 1, 1); });
    r.npts = st.escale.npts(1);
    return r;
}

// Every case must print that a binary file is being opened, whatever its name. A case's message is
// matched as a substring, and the empty message always matches because find("") returns 0.
TEST_F(SignalReader, SinglePrecisionEditionOnGoodAndDamagedFiles) {
    struct Case {
        const char* what;
        std::string file;
        int peak_order;
        SigStatus want;
        const char* message;
    };
    std::vector<Case> cases;
    auto make = [&](int order, const std::string& name, int points = 40) {
        Sig s(order, points);
        quiet_write(s.d, name);
    };
    make(2, "g2.DER");
    cases.push_back({"KORVA g2", "g2.DER", 2, SigStatus::Ok, ". new .DER file SQK is in a.u. "});
    // bin.der is written by the text writer and then copied to text.der. Read as binary, it must
    // be dropped.
    make(2, "bin.der");
    std::filesystem::copy_file("bin.der", "text.der");
    // Written as binary, then renamed to a name with no recognised suffix.
    make(2, "named.DER");
    std::filesystem::rename("named.DER", "binary_under_any.name");
    cases.push_back({"binary under any name", "binary_under_any.name", 2, SigStatus::Ok, ""});
    cases.push_back({"text edition is not read as text", "text.der", 2, SigStatus::Dropped, " !!! ERROR while reading file text.der"});
    make(2, "trunc.DER");
    truncate_file("trunc.DER", 10);
    cases.push_back({"truncated", "trunc.DER", 2, SigStatus::Dropped, " !!! ERROR while reading file trunc.DER"});
    make(3, "g3.DER");
    cases.push_back({"order mismatch", "g3.DER", 2, SigStatus::OrderMismatch,
                     " !!! ERROR: this signal is not calculated as a g           2  peak. It will be not considered. Please STOP the procedure!"});
    make(2, "v0.DER");
    poke_i4("v0.DER", 4 + 48, 0);
    cases.push_back({"version 0", "v0.DER", 2, SigStatus::Ok, ". old .DER file SQK is in 1/Ang."});
    make(2, "c3.DER");
    poke_i4("c3.DER", 4 + 8, 3);
    cases.push_back({"code 3", "c3.DER", 2, SigStatus::Ok, ". MS signal            1  is calculated using angular coordinates"});
    {
        // The scope ends the Sig after writing, which is fine because only the file is used later.
        Sig g(2);
        g.d.dist = 0;
        quiet_write(g.d, "nolen.DER");
    }
    cases.push_back({"path length 0", "nolen.DER", 2, SigStatus::Dropped, " *** WARNING! Wrong path length! "});
    make(2, "p201.DER");
    poke_i4("p201.DER", 60 + 4, 201);
    cases.push_back({"201 points", "p201.DER", 2, SigStatus::Dropped, "points in p201.DER: at most         200"});
    make(2, "nd7.DER");
    poke_i4("nd7.DER", 4 + 4, 7);
    cases.push_back({"nd 7", "nd7.DER", 2, SigStatus::Dropped, "derivative columns in nd7.DER: at most"});
    // Fourteen atom labels are announced, above the limit of 12 that the message names.
    make(2, "na14.DER");
    poke_i4("na14.DER", 60 + 12, 14);
    cases.push_back({"NA 14", "na14.DER", 2, SigStatus::Dropped, "atom labels in na14.DER: at most          12"});
    for (const auto& c : cases) {
        auto sv = korva::fit::make_state<VkEd>();
        const Read r = read_vk(*sv, c.file, c.peak_order);
        EXPECT_EQ(r.status, c.want) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(" ... opening binary .DER file"), std::string::npos) << c.what;
        if (c.want == SigStatus::Dropped) {
            EXPECT_EQ(r.npts, 0) << c.what;
        }
    }
    // Values as stored: energies times 13.6058 and old wave numbers times
    // 0.529177, both in single precision; all six coordinates kept.
    {
        // The version word is set to 2, and the expected wave number is scaled by 0.529177. Both
        // expectations are computed as float products, so the stored value must equal the
        // single-precision result exactly.
        Sig g(4, 5);
        g.e[0] = 1.5f;
        g.k[0] = 1.25f;
        quiet_write(g.d, "g4.DER");
        poke_i4("g4.DER", 4 + 48, 2);
        auto sv = korva::fit::make_state<VkEd>();
        ASSERT_EQ(read_vk(*sv, "g4.DER", 4).status, SigStatus::Ok);
        EXPECT_EQ(sv->escale.e(1, 1), 1.5f * 13.6058f);
        EXPECT_EQ(sv->escale.k(1, 1), 1.25f * 0.529177f);
        // Coordinates 5 and 6 come from the order-4 header values 95 and -120, which this edition
        // must keep.
        EXPECT_EQ(sv->sig.fcoord(1, 6), -120.0f);
        EXPECT_EQ(sv->sig.fcoord(1, 5), 95.0f);
    }
}

}  // namespace
