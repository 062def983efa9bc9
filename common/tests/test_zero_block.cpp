// The zero-page block: zeros from the start, its values kept, emptied when
// moved from, and zero() writing zeros again; the fit state's 1-based
// tables use it for their storage.
#include <gtest/gtest.h>

#include <complex>
#include <utility>

#include "common/zero_block.h"

using korva::ZeroBlock;

TEST(ZeroBlock, StartsAtZeroKeepsValuesAndMovesOut) {
    ZeroBlock<std::complex<float>> a(1u << 20);  // 8 MB: calloc's fresh pages
    ASSERT_EQ(a.size(), 1u << 20);
    EXPECT_EQ(a[0], std::complex<float>(0.0f, 0.0f));
    EXPECT_EQ(a[(1u << 20) - 1], std::complex<float>(0.0f, 0.0f));
    a[12345] = {1.5f, -2.0f};
    ZeroBlock<std::complex<float>> b(std::move(a));
    EXPECT_EQ(b[12345], std::complex<float>(1.5f, -2.0f));
    EXPECT_TRUE(a.empty());  // NOLINT: the moved-from block is empty, not stale
    EXPECT_EQ(a.size(), 0u);
    a.zero();  // harmless on an empty block
    b.zero();
    EXPECT_EQ(b[12345], std::complex<float>(0.0f, 0.0f));
    b.reset(3);
    EXPECT_EQ(b.size(), 3u);
    EXPECT_EQ(b[2], std::complex<float>(0.0f, 0.0f));
    ZeroBlock<double> c;
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c.data(), nullptr);
    c = ZeroBlock<double>(4);
    c[3] = 7.0;
    ZeroBlock<double> d;
    d = std::move(c);
    EXPECT_EQ(d[3], 7.0);
    EXPECT_EQ(c.size(), 0u);  // NOLINT
}
