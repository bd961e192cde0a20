/*
 * Runs a table of fractions through the in-place reduction and checks both halves, zeros and
 * 64-bit extremes included. With one side 0 the divisor is the other side, so 0/48000 becomes 0/1.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "commontime/LinearTransform.h"

TEST(LinearTransformTest, ReducesByGreatestCommonDivisor) {
    struct Case {
        uint64_t n, d, wantN, wantD;
    } cases[] = {
        {1000000000, 1000000000, 1, 1},
        {1000000000, 19200000, 625, 12},
        {1000000000, 32768, 1953125, 64},
        {7, 13, 7, 13},
        {0, 48000, 0, 1},
        {48000, 0, 1, 0},
        {0, 0, 0, 0},
        {UINT64_MAX, UINT64_MAX / 5, 5, 1},
        {(1ULL << 63), (1ULL << 62) * 3 / 2, 4, 3},
    };
    for (const Case &c : cases) {
        uint64_t n = c.n, d = c.d;
        android::LinearTransform::reduce(&n, &d);
        EXPECT_EQ(n, c.wantN) << c.n << "/" << c.d;
        EXPECT_EQ(d, c.wantD) << c.n << "/" << c.d;
    }
}
