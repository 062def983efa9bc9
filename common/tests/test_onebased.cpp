// The 1-based arrays: element (i, j, k) where a column-major (first index
// fastest) table puts it, checked against Eigen's column-major matrices and
// the offset formula; tables start at zero and zero() clears them; a
// subscript outside its range stops the program in a checked build, and the
// check is gone in a build with NDEBUG.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <string_view>

#include "common/onebased.h"

// What the check becomes in a build with NDEBUG (written down in a unit of
// its own, which defines NDEBUG before the header).
std::string_view unchecked_form();

namespace korva {
namespace {

constexpr double value_of(int i, int j, int k) { return 10000.0 * k + 100.0 * j + i; }

TEST(OneBased, TwoIndexTablesAreColumnMajorAsEigenReadsThem) {
    Arr2<double> a(4, 3);
    F2<double, 4, 3> f;
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 4; ++i) a(i, j) = f(i, j) = value_of(i, j, 0);
    const Eigen::Map<const Eigen::Matrix<double, 4, 3>> ma(a.col(1)), mf(&f.v[0][0]);
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 4; ++i) {
            EXPECT_EQ(ma(i - 1, j - 1), value_of(i, j, 0)) << i << "," << j;
            EXPECT_EQ(mf(i - 1, j - 1), value_of(i, j, 0)) << i << "," << j;
            EXPECT_EQ(a.col(j)[i - 1], value_of(i, j, 0));  // column j from its first element
        }
    EXPECT_EQ(a.n1(), 4);
    EXPECT_EQ(a.n2(), 3);
}

TEST(OneBased, EveryElementSitsAtItsColumnMajorOffset) {
    constexpr int n1 = 3, n2 = 4, n3 = 2;
    Arr1<double> a1(n1);
    Arr3<double> a3(n1, n2, n3);
    F1<double, n1> f1;
    F3<double, n1, n2, n3> f3;
    for (int k = 1; k <= n3; ++k)
        for (int j = 1; j <= n2; ++j)
            for (int i = 1; i <= n1; ++i) a3(i, j, k) = f3(i, j, k) = value_of(i, j, k);
    for (int i = 1; i <= n1; ++i) a1(i) = f1(i) = value_of(i, 0, 0);
    const double* p3 = &a3(1, 1, 1);
    const double* q3 = &f3.v[0][0][0];
    for (int k = 1; k <= n3; ++k)
        for (int j = 1; j <= n2; ++j)
            for (int i = 1; i <= n1; ++i) {
                const int off = (i - 1) + n1 * ((j - 1) + n2 * (k - 1));
                EXPECT_EQ(p3[off], value_of(i, j, k));
                EXPECT_EQ(q3[off], value_of(i, j, k));
            }
    for (int i = 1; i <= n1; ++i) {
        EXPECT_EQ(a1.data()[i - 1], value_of(i, 0, 0));
        EXPECT_EQ(f1.v[i - 1], value_of(i, 0, 0));
    }
    const F3<double, n1, n2, n3>& cf3 = f3;
    EXPECT_EQ(cf3(n1, n2, n3), value_of(n1, n2, n3));
}

TEST(OneBased, TablesStartAtZeroAndZeroClearsThem) {
    Arr2<float> a(1000, 50);
    F2<int, 3, 2> f;
    EXPECT_EQ(a(1, 1), 0.0f);
    EXPECT_EQ(a(1000, 50), 0.0f);
    EXPECT_EQ(f(3, 2), 0);
    a(17, 9) = 2.5f;
    f(2, 2) = 7;
    a.zero();
    f.zero();
    EXPECT_EQ(a(17, 9), 0.0f);
    EXPECT_EQ(f(2, 2), 0);
}

#ifndef NDEBUG
// Each kind, one index below and one above its range: the message names the
// table and the range.
TEST(OneBasedDeathTest, SubscriptOutsideItsRangeStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Arr1<double> a1(5);
    Arr2<double> a2(4, 3);
    Arr3<double> a3(2, 3, 4);
    F1<double, 5> f1;
    F2<double, 4, 3> f2;
    F3<double, 2, 3, 4> f3;
    EXPECT_DEATH(a1(0) = 1, "index 0 outside 1..5 of Arr1");
    EXPECT_DEATH(a1(6) = 1, "index 6 outside 1..5 of Arr1");
    EXPECT_DEATH(a2(5, 1) = 1, "index 5 outside 1..4 of Arr2 first index");
    EXPECT_DEATH(a2(1, 0) = 1, "index 0 outside 1..3 of Arr2 second index");
    EXPECT_DEATH(a3(1, 1, 5) = 1, "index 5 outside 1..4 of Arr3 third index");
    EXPECT_DEATH(f1(6) = 1, "index 6 outside 1..5 of F1");
    EXPECT_DEATH(f2(1, 4) = 1, "index 4 outside 1..3 of F2 second index");
    EXPECT_DEATH(f3(3, 1, 1) = 1, "index 3 outside 1..2 of F3 first index");
    // The last element of each is inside.
    a1(5) = a2(4, 3) = a3(2, 3, 4) = f1(5) = f2(4, 3) = f3(2, 3, 4) = 1;
    EXPECT_EQ(a3(2, 3, 4), 1.0);
}
#endif

TEST(OneBased, TheCheckIsGoneWithNdebug) {
    EXPECT_EQ(::unchecked_form(), "((void)0)");
}

}  // namespace
}  // namespace korva
