/*
 * Checks the word-level bit helpers against values worked out by hand, bit-by-bit scans and the
 * built-in remainder operator, with emphasis on word boundaries and the ends of the integer range.
 */
#include "compact/util/bits.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace compact {
namespace util {
namespace {

// The result is the width needed for the values 0 to x - 1: x = 5 gives 3 because 4 needs three
// bits, while 0 and 1 need none.
TEST(Bits, CeilLog2CountsTheBitsOfTheValuesBelowX) {
    const std::vector<std::pair<uint64_t, unsigned>> cases = {
        {0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4},
        {uint64_t(1) << 32, 32}, {(uint64_t(1) << 32) + 1, 33}, {~uint64_t(0), 64}};
    for (const auto &c : cases) {
        EXPECT_EQ(ceilLog2(c.first), c.second) << c.first;
    }
}

TEST(Bits, ReadBitsJoinsAFieldAcrossTwoWords) {
    // Bits 60 to 63 of the first word are 1111 and the low three bits of the second are 101, which
    // join to 1011111, or 0x5F.
    const uint64_t words[2] = {0xF000000000000000ull, 0x5ull};
    EXPECT_EQ(readBits(words, 60, 7), 0x5Full);  // bits 60..66
    EXPECT_EQ(readBits(words, 64, 64), 0x5ull);
    EXPECT_EQ(readBits(words, 0, 64), words[0]);
    EXPECT_EQ(readBits(words, 13, 0), 0u);
}

TEST(Bits, SelectInWordAndPrefixCountsAgreeWithAScan) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 2000; ++round) {
        // Combining two random words with AND leaves about a quarter of the bits set; the OR in
        // every third round makes denser words.
        uint64_t v = rng() & rng();
        if (round % 3 == 0) {
            v |= rng();
        }
        unsigned r = 0;
        for (unsigned bit = 0; bit < 64; ++bit) {
            if ((v >> bit) & 1) {
                ++r;
                // Ranks start at 1, and after the scan r is the word's total count.
                ASSERT_EQ(selectInWord(v, r), bit) << std::hex << v << " r=" << r;
            }
        }
        ASSERT_EQ(popcount64(v), r);
    }
    const uint64_t words[3] = {~uint64_t(0), 0xFFull, ~uint64_t(0)};
    EXPECT_EQ(popcountPrefix(words, 0), 0u);
    EXPECT_EQ(popcountPrefix(words, 64), 64u);
    EXPECT_EQ(popcountPrefix(words, 68), 68u);
    // The 130 bits hold 64 ones from the first word, 8 from the second and 2 from the third.
    EXPECT_EQ(popcountPrefix(words, 130), 72u + 2u);
}

// Remainders by a fixed divisor equal the division's: divisors 1, powers
// of two and their neighbours, primes and the largest, against dividends
// at the edges and at random.
TEST(Bits, FixedDivisorRemaindersEqualTheDivisions) {
    const std::vector<uint32_t> divisors = {1u, 2u, 3u, 7u, 64u, 65u, 1000003u, (1u << 31) - 1, 1u << 31,
                                            (1u << 31) + 1, 0xFFFFFFFEu, 0xFFFFFFFFu};
    std::mt19937 rng(17);
    for (uint32_t d : divisors) {
        const FixedDivisor divisor(d);
        // For large divisors 2 * d and d + 1 wrap modulo 2^32; the result is still a valid
        // dividend, since both sides use the same number.
        std::vector<uint32_t> dividends = {0u, 1u, d - 1, d, d + 1, 0xFFFFFFFFu, 0xFFFFFFFEu, 2 * d, 2 * d - 1};
        for (int i = 0; i < 20000; ++i) dividends.push_back(static_cast<uint32_t>(rng()));
        for (uint32_t a : dividends) ASSERT_EQ(divisor.remainder(a), a % d) << a << " mod " << d;
    }
}

}  // namespace
}  // namespace util
}  // namespace compact
