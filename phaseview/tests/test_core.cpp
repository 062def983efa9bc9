// The shared core: phase shifts from t-matrix elements, the two editions'
// unwrapping rules and the record grouping.
#include <gtest/gtest.h>

#include <memory>

#include "phaseview/tests/phase_fixture.h"
#include "phaseview/phasecore.h"

using namespace korva::phaseview;
using namespace zendri_test;

namespace {

// Back from the stored t-matrix element to the phase shift, in both
// precisions: the principal branch of delta (Re in (-pi/2, pi/2]).
TEST(PhaseShift, RecoversDeltaOnThePrincipalBranch) {
    struct Case { double re, im, want_re; };
    const Case cases[] = {
        {0.3, 0.0, 0.3},          {-1.2, 0.0, -1.2},      {1.5, 0.1, 1.5},
        {2.0, 0.0, 2.0 - kPi},    {-2.0, 0.2, kPi - 2.0}, {0.0, 0.5, 0.0},
        {7.0, 0.0, 7.0 - 2 * kPi}, {kPi / 2 - 1e-6, 0.0, kPi / 2 - 1e-6},
    };
    for (const Case& c : cases) {
        double tr, ti;
        t_fields(cd(c.re, c.im), tr, ti);
        double re, im;
        ASSERT_TRUE(phase_shift(tr, ti, re, im));
        EXPECT_NEAR(re, c.want_re, 1e-12) << c.re;
        EXPECT_NEAR(im, c.im, 1e-12) << c.re;
        float rf, imf;
        ASSERT_TRUE(phase_shift(static_cast<float>(tr), static_cast<float>(ti), rf, imf));
        EXPECT_NEAR(rf, c.want_re, 2e-6) << c.re;
        EXPECT_NEAR(imf, c.im, 2e-6) << c.re;
    }
    // Against the complex logarithm itself: delta = ln(1 + 2i z) / (2i).
    const cd z(0.37, -0.21);  // z = tr - i ti
    const cd want = std::log(1.0 + 2.0 * cd(0, 1) * z) / (2.0 * cd(0, 1));
    double re, im;
    ASSERT_TRUE(phase_shift(z.real(), -z.imag(), re, im));
    EXPECT_NEAR(re, want.real(), 1e-15);
    EXPECT_NEAR(im, want.imag(), 1e-15);
}

TEST(PhaseShift, NegativeZeroStaysOnTheUpperEdgeAndZeroIsRefused) {
    double re, im;
    // w = -1 - 0i: arg is pi, not -pi, so Re delta = +pi/2.
    ASSERT_TRUE(phase_shift(-0.0, -1.0, re, im));
    EXPECT_DOUBLE_EQ(re, kPi / 2);
    // w = 0 has no logarithm.
    EXPECT_FALSE(phase_shift(0.0, -0.5, re, im));
}

template <class Ed>
void put(PhaseTable<Ed>& t, double e, int atom, int l, double delta_re) {
    Record r;
    t_fields(cd(delta_re, 0.0), r.tr, r.ti);
    r.e = e;
    r.atom = atom;
    r.l = l;
    add_record(t, r, "test");
}

TEST(TopDrawerUnwrapping, FirstEnergyRuleAndTurns) {
    const float pi = TopDrawerEdition::pi;
    auto t = std::make_unique<PhaseTable<TopDrawerEdition>>();
    // First point: -0.5 is lifted by pi, -0.00005 is not.
    put(*t, 1.0, 1, 0, -0.5);
    put(*t, 1.0, 1, 1, -0.00005);
    put(*t, 1.0, 1, 2, 1.4);
    EXPECT_NEAR(t->r(1, 0, 0), -0.5f + pi, 1e-6);
    EXPECT_NEAR(t->r(1, 1, 0), -0.00005f, 1e-9);
    // 1.4 then -1.3: a jump of -2.7 adds a turn.
    put(*t, 2.0, 1, 2, -1.3);
    EXPECT_NEAR(t->r(1, 2, 1), -1.3f + pi, 1e-6);
    // 1.4 to -0.5 for l = 0 (from -0.5: +1.9, no turn; the turn stays 1).
    put(*t, 2.0, 1, 0, 1.4);
    EXPECT_NEAR(t->r(1, 0, 1), 1.4f + pi, 1e-6);
    // A pair first met at a later energy point starts at turn 0.
    put(*t, 2.0, 1, 3, -1.0);
    EXPECT_NEAR(t->r(1, 3, 1), -1.0f, 1e-6);
    EXPECT_EQ(t->ne(), 2);
}

TEST(GnuplotUnwrapping, JumpAbove2_6MovesTheRestOfTheCurve) {
    auto t = std::make_unique<PhaseTable<GnuplotEdition>>();
    // Curve l = 0: +2.7 between points 4 and 5 (indices 3 and 4).
    const double l0[] = {-1.0, -1.0, -1.0, -1.3, 1.4, 1.5};
    // Curve l = 1: a jump of 2.5 stays.
    const double l1[] = {-1.0, -1.0, -1.0, -1.2, 1.3, 1.3};
    for (int k = 0; k < 6; ++k) {
        put(*t, 1.0 + k, 1, 0, l0[k]);
        put(*t, 1.0 + k, 1, 1, l1[k]);
    }
    unwrap_after_reading(*t);
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(t->r(1, 0, k), k >= 4 ? l0[k] - kPi : l0[k], 1e-12) << k;
        EXPECT_NEAR(t->r(1, 1, k), l1[k], 1e-12) << k;
    }
}

TEST(PhaseRecordGrouping, AnEnergyThatComesBackOpensANewPoint) {
    auto t = std::make_unique<PhaseTable<GnuplotEdition>>();
    put(*t, 1.0, 1, 0, 0.1);
    put(*t, 1.0, 2, 0, 0.1);
    put(*t, 2.0, 1, 0, 0.1);
    put(*t, 1.0, 1, 0, 0.1);
    EXPECT_EQ(t->ne(), 3);
    EXPECT_EQ(t->nat, 2);
    EXPECT_EQ(t->records, 4);
}

// Complex mode and maximum l are taken from all records.
TEST(PhaseRecordGrouping, ComplexFlagAndMaximumLFromAllRecords) {
    auto t = std::make_unique<PhaseTable<GnuplotEdition>>();
    const int maxima[] = {3, 3, 5, 5, 4};
    for (int k = 0; k < 5; ++k)
        for (int l = 0; l <= maxima[k]; ++l) {
            Record r;
            t_fields(cd(0.1, 0.01), r.tr, r.ti);
            r.e = k;
            r.atom = 1;
            r.l = l;
            r.imk = k == 2 ? -0.1 : 0.0;
            add_record(*t, r, "test");
        }
    EXPECT_TRUE(t->complex_potential);
    EXPECT_EQ(t->atom_lmax(1), 5);
}

// The committed file with every record split over two or three lines reads
// the same numbers as the file with one record per line, in both editions
// (free-format records and the blank-separated field stream).
template <class Ed>
void expect_split_reads_as_one_line() {
    const std::string dir = KORVA_PHASE_DATA;
    auto one = std::make_unique<PhaseTable<Ed>>();
    auto split = std::make_unique<PhaseTable<Ed>>();
    const std::string a = korva_test::capture_stdout([&] { read_phase_file(dir + "/ps_lines.dat", *one); });
    const std::string b = korva_test::capture_stdout([&] { read_phase_file(dir + "/ps_split.dat", *split); });
    EXPECT_EQ(one->ne(), 30);
    EXPECT_EQ(one->records, 240);
    EXPECT_EQ(split->records, 240);
    EXPECT_EQ(one->energy, split->energy);
    EXPECT_TRUE(one->re == split->re);
    EXPECT_TRUE(one->im == split->im);
    EXPECT_EQ(one->lmax_at, split->lmax_at);
    EXPECT_EQ(a.find("WARNING"), std::string::npos) << a;
    EXPECT_EQ(b.find("WARNING"), std::string::npos) << b;
}

TEST(Reading, SplitRecordsReadAsOneLineInBothEditions) {
    expect_split_reads_as_one_line<TopDrawerEdition>();
    expect_split_reads_as_one_line<GnuplotEdition>();
}

// The file cut inside its last record: the records before it are read and
// the warning names the line where reading stopped.
TEST(Reading, CutLastRecordIsReportedWithItsLine) {
    auto t = std::make_unique<PhaseTable<TopDrawerEdition>>();
    const std::string out = korva_test::capture_stdout(
        [&] { read_phase_file(std::string(KORVA_PHASE_DATA) + "/ps_cut.dat", *t); });
    EXPECT_EQ(t->records, 239);
    EXPECT_NE(out.find("reading stopped at line 241 of"), std::string::npos) << out;
}

}  // namespace
