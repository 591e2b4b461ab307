#include "brushes/LaneDft.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// Bitwise equality (signed zeros and all), row by row.
void ExpectSameBits(const cv::Mat& actual, const cv::Mat& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (int y = 0; y < actual.rows; ++y)
        ASSERT_EQ(std::memcmp(actual.ptr(y), expected.ptr(y), actual.cols * actual.elemSize()), 0) << "row " << y;
}

}  // namespace

TEST(LaneDft, GivesCvDftBitsForTheBlendLengths) {
    // Lengths the healing blend uses (twice n + 1): around the longest a dab
    // reaches, one and several generic odd passes (2 x 499, 2 x 13 x 17),
    // the powers of two within them by radix 4 and 2 (4 x 3, 8 x 125,
    // 16 x 31), powers of two alone (their tabulated first twiddle; 128
    // left to cv::dft), factors 3 and 5 beside generic ones, and the
    // smallest (4, left to cv::dft); row counts below, at and past a whole
    // set of lanes. The odd extensions' exact cancellations show a twiddle
    // one place off where random values alone hide it. Odd lengths (no power-of-two pass) too,
    // though the blend takes none.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-300.0f, 300.0f);
    int lanes = 0;
    for (int length : {4, 6, 8, 10, 12, 14, 16, 22, 26, 30, 98, 122, 128, 226, 242, 286, 442, 496, 500, 512, 662, 986,
                       994, 996, 998, 1000, 1002, 1202, 1994, 2002, 2026, 1024, 2048, 7, 99, 997, 1001}) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        lanes += LaneDftTakes(length);
        for (int count : {1, 8, 13}) {
            for (bool inverse : {false, true}) {
                cv::Mat rows(count, length, CV_32FC2);
                for (int y = 0; y < count; ++y)
                    for (int x = 0; x < 2 * length; ++x) rows.ptr<float>(y)[x] = value(random);
                // A row as the blend builds them: an odd extension (0, v, 0,
                // -v reversed), imaginary parts zero.
                if (count == 13) {
                    float* row = rows.ptr<float>(12);
                    const int m = length / 2 - 1;
                    for (int x = 0; x < length; ++x) row[2 * x + 1] = 0.0f;
                    row[0] = row[2 * (m + 1)] = 0.0f;
                    for (int i = 0; i < m; ++i) row[2 * (2 * m + 1 - i)] = -row[2 * (1 + i)];
                }
                cv::Mat expected = rows.clone(), actual = rows.clone();
                cv::dft(expected, expected, inverse ? cv::DFT_ROWS | cv::DFT_SCALE | cv::DFT_INVERSE : cv::DFT_ROWS);
                LaneDftRows(actual, inverse);
                ExpectSameBits(actual, expected);
            }
        }
    }
    // Only lengths of five or less and 128 stay with cv::dft where AVX2 is.
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_FALSE(LaneDftTakes(4));
        EXPECT_FALSE(LaneDftTakes(5));
        EXPECT_FALSE(LaneDftTakes(128));
        EXPECT_TRUE(LaneDftTakes(4096));
        EXPECT_EQ(lanes, 37 - 2);
    }
}
