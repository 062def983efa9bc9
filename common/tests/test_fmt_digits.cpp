// Fixed and exponent fields take their digits from std::to_chars; the C
// library's printf, which the files written before rounded through, must
// give the same characters for every value: random doubles and floats over
// the whole exponent range of two-digit exponents, every digit count up to
// 20, and exact binary ties (n/2^k), which both settle to even.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "common/fmt.h"

using namespace korva;

namespace {

std::string c_fixed(double v, int d) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%#60.*Lf", d, static_cast<long double>(v));
    return buf;
}

std::string c_exp(double v, int d) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%#60.*E", d, v);
    return buf;
}

// One value at every digit count: fixed (when it fits the field) and
// exponent form.
::testing::AssertionResult same_as_c(double v) {
    for (int d = 0; d <= 20; ++d) {
        if (std::fabs(v) < 1e30) {
            const std::string got = fmt_f(v, 60, d), want = c_fixed(v, d);
            if (got != want)
                return ::testing::AssertionFailure()
                       << "F60." << d << " of " << v << ": '" << got << "' vs '" << want << "'";
        }
        const std::string got = fmt_es(v, 60, d), want = c_exp(v, d);
        if (got != want)
            return ::testing::AssertionFailure()
                   << "ES60." << d << " of " << v << ": '" << got << "' vs '" << want << "'";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(FmtDigits, RandomDoublesAndFloatsMatchTheCLibrary) {
    std::mt19937_64 gen(1214u);
    std::uniform_real_distribution<double> mant(1.0, 10.0);
    std::uniform_int_distribution<int> ex(-90, 90), sign(0, 1);
    for (int n = 0; n < 4000; ++n) {
        double v = mant(gen) * std::pow(10.0, ex(gen) / (n % 3 == 0 ? 1 : 10));
        if (sign(gen)) v = -v;
        ASSERT_TRUE(same_as_c(v));
        if (std::fabs(v) < 1e38 && std::fabs(v) > 1e-37) {
            ASSERT_TRUE(same_as_c(static_cast<double>(static_cast<float>(v))));
        }
    }
}

TEST(FmtDigits, ExactTiesRoundToEvenLikeTheCLibrary) {
    for (int k = 1; k <= 12; ++k)
        for (int n = 1; n < 400; n += 2) {
            const double v = std::ldexp(static_cast<double>(n), -k);  // ends in ...5
            ASSERT_TRUE(same_as_c(v));
            ASSERT_TRUE(same_as_c(-v));
            ASSERT_TRUE(same_as_c(v * 1e6));
        }
    for (double v : {0.0, -0.0, 0.5, 1.5, 2.5, 9.5, 0.05, 0.15, 0.25, 0.35, 1e-5, 123456.5})
        ASSERT_TRUE(same_as_c(v));
}

TEST(FmtDigits, ListedFloatsKeepTheirDigits) {
    // Nine significant digits of a float, fixed or exponent form, as before.
    const struct {
        float v;
        const char* want;
    } rows[] = {{1.0f, "   1.00000000    "},
                {1e-3f, "   1.00000005E-03"},
                {0.125f, "  0.125000000    "},
                {-2.5f, "  -2.50000000    "},
                {123456792.0f, "   123456792.    "},
                {3.0e10f, "   3.00000010E+10"}};
    for (const auto& r : rows) EXPECT_EQ(listed({r.v}), r.want) << r.v;
}
