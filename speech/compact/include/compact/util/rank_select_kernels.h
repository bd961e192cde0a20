// Rank and select over stored directories, inline so that a caller's loop
// of independent queries keeps many memory reads in flight: no calls and no
// data-dependent branches on the common path.
#ifndef COMPACT_UTIL_RANK_SELECT_KERNELS_H
#define COMPACT_UTIL_RANK_SELECT_KERNELS_H

#include <cstdint>

#include "compact/util/bits.h"
#include "compact/util/interleaved_integer_table.h"

namespace compact {
namespace util {
namespace kernels {

// Rank directory: rows of 1024 bits, seven second-level counts per row at
// 128-bit blocks 1..7.
constexpr uint32_t kRankRowBits = 1024;
constexpr uint32_t kRankBlockBits = 128;
constexpr uint32_t kRankBlocksPerRow = kRankRowBits / kRankBlockBits;
// Select index: rows of 4096 targets, one second-level position per 64.
constexpr uint32_t kSelectRowTargets = 4096;
constexpr uint32_t kSelectBlockTargets = 64;

// Width of the rank directory's second-level counts (a loaded directory of
// other widths is refused, as is a first level wider than kOneLoadBits), so
// that both reads of a rank are single loads without a branch on widths.
constexpr unsigned kRankSecondBits = InterleavedIntegerTable::kRankSecondLevelBits;

// Number of set bits below position i.
CMPX_QUERY uint32_t rank(const TableView &table, const uint64_t *words, uint32_t i) {
    const uint32_t row = i / kRankRowBits;
    const uint32_t block = (i / kRankBlockBits) % kRankBlocksPerRow;
    const uint32_t inRow = block != 0 ? 1u : 0u;
    const uint64_t rowStart = uint64_t(row) * table.rowBits;
    const uint64_t second = rowStart + table.firstBits + uint64_t(block - inRow) * kRankSecondBits;
    uint64_t r = readShortField(table.words, table.bytes, rowStart, table.firstBits) +
                 (readShortField(table.words, table.bytes, second, kRankSecondBits) & (uint64_t(0) - inRow));
    // The word before i's word counts when it lies in i's 128-bit block.
    const uint32_t odd = (i >> 6) & 1u;
    r += popcount64(words[i / 64 - odd] & (uint64_t(0) - odd));
    r += popcount64(words[i / 64] & ~(~uint64_t(0) << (i % 64)));
    return static_cast<uint32_t>(r);
}

// Position of the r-th target (r from 1) at or after position p, when the
// caller knows it exists; targets are set bits, or clear bits when `flip`
// is all ones.
// The running byte counts of the word that holds the target serve both
// its count and the select in it, so that word is counted once. (Counting
// the next words ahead without a branch measured slower: a mispredicted
// exit still runs the next queries' reads ahead.)
CMPX_QUERY uint32_t scanKnown(const uint64_t *words, uint64_t p, uint32_t r, uint64_t flip) {
    uint64_t w = p / 64;
    uint64_t word = (words[w] ^ flip) & (~uint64_t(0) << (p % 64));
    uint64_t running = runningByteCounts(word);
    while ((running >> 56) < r) {
        r -= static_cast<uint32_t>(running >> 56);
        word = words[++w] ^ flip;
        running = runningByteCounts(word);
    }
    return static_cast<uint32_t>(w * 64 + selectInWord(word, running, r));
}

// Position of the k-th target, 1 <= k <= number of targets, for a row that
// is not explicit (its first-level entry is not the marker); the caller
// reads explicit rows from their array.
CMPX_QUERY uint32_t selectSampled(const TableView &table, uint64_t rowStart, const uint64_t *words, uint32_t k,
                                  uint64_t flip) {
    const uint32_t t = k - 1;
    const uint32_t row = t / kSelectRowTargets;
    const uint32_t sample = (t / kSelectBlockTargets) % (kSelectRowTargets / kSelectBlockTargets);
    const uint32_t inRow = sample != 0 ? 1u : 0u;
    const uint64_t p = rowStart + (table.second(row, sample - inRow) & (uint64_t(0) - inRow));
    return scanKnown(words, p, t % kSelectBlockTargets + 1, flip);
}

}  // namespace kernels
}  // namespace util
}  // namespace compact

#endif
