// Rank and select over stored directories, inline so that a caller's loop
// of independent queries keeps many memory reads in flight: no calls and no
// data-dependent branches on the common path.
#ifndef COMPACT_UTIL_RANK_SELECT_KERNELS_H
#define COMPACT_UTIL_RANK_SELECT_KERNELS_H

#include <cstdint>
#include <cstring>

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

// The bits from bit p under `mask` (of at most kOneLoadBits low bits), when
// the 8 bytes from p's byte lie within the words: one load, a shift and a
// mask, with nothing to clamp (the caller checks the bytes once for all its
// fields).
CMPX_QUERY uint64_t maskedInBytes(const uint64_t *words, uint64_t p, uint64_t mask) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char *>(words) + p / 8, sizeof v);
    return (v >> (p % 8)) & mask;
#else
    return readBits(words, p, kOneLoadBits) & mask;
#endif
}

// The `width`-bit field (width <= kOneLoadBits) at bit p, as maskedInBytes.
CMPX_QUERY uint64_t fieldInBytes(const uint64_t *words, uint64_t p, unsigned width) {
    return maskedInBytes(words, p, (uint64_t(1) << width) - 1);
}

// Whether the 8 bytes from the byte of bit p lie within the table's words.
CMPX_QUERY bool loadFits(const TableView &table, uint64_t p) { return p / 8 + sizeof(uint64_t) <= table.bytes; }

// Number of set bits below position i. Few instructions per query: a loop
// of independent ranks keeps as many of them waiting on their reads as the
// core's scheduler holds, so every instruction counts.
CMPX_QUERY uint32_t rank(const TableView &table, const uint64_t *words, uint32_t i) {
    const uint64_t block = (i / kRankBlockBits) % kRankBlocksPerRow;
    const uint64_t rowStart = uint64_t(i / kRankRowBits) * table.rowBits;
    // Block 0 has no second-level count: it reads block 1's under a mask of
    // no bits; the other blocks' mask is the field's width.
    const uint64_t secondMask = (uint64_t(0) - block) >> (64 - kRankSecondBits);
    const uint64_t second = rowStart + table.firstBits + (block + (block == 0 ? 1u : 0u) - 1) * kRankSecondBits;
    uint64_t r;
    if (loadFits(table, second)) {
        r = fieldInBytes(table.words, rowStart, table.firstBits) + maskedInBytes(table.words, second, secondMask);
    } else {
        // The last row's fields, near the end of the words.
        r = readShortField(table.words, table.bytes, rowStart, table.firstBits) +
            (readShortField(table.words, table.bytes, second, kRankSecondBits) & secondMask);
    }
    // The word before i's word counts when it lies in i's 128-bit block.
    const uint64_t w = i / 64;
    const uint64_t odd = w & 1u;
    r += popcount64(words[w - odd] & (uint64_t(0) - odd));
    r += popcount64(words[w] & ((uint64_t(1) << (i % 64)) - 1));
    return static_cast<uint32_t>(r);
}

// Position of the r-th target (r from 1) at or after position p, when the
// caller knows it exists, word by word; targets are set bits, or clear
// bits when `flip` is all ones. The running byte counts of the word that
// holds the target serve both its count and the select in it.
CMPX_QUERY uint32_t scanWords(const uint64_t *words, uint64_t p, uint32_t r, uint64_t flip) {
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

// Words a scan reads at once: 64 targets of a half-full sample lie within
// them, wherever in its first word the sample starts.
constexpr uint64_t kScanWords = 4;

// scanWords, the `wordCount` words readable. The words from p's on are
// counted at once and the one holding the target picked without a branch:
// a loop that stops on the counts of words still being read mispredicts,
// and a mispredicted exit discards the reads of the queries after it. Only
// a target beyond those words (sparse targets) or near the end of the words
// takes the loop.
CMPX_QUERY uint32_t scanKnown(const uint64_t *words, uint64_t wordCount, uint64_t p, uint32_t r, uint64_t flip) {
    const uint64_t w = p / 64;
    if (w + kScanWords <= wordCount) {
        const uint64_t in[kScanWords] = {(words[w] ^ flip) & (~uint64_t(0) << (p % 64)), words[w + 1] ^ flip,
                                         words[w + 2] ^ flip, words[w + 3] ^ flip};
        uint32_t before[kScanWords];
        before[0] = 0;
        for (uint64_t i = 1; i < kScanWords; ++i) before[i] = before[i - 1] + popcount64(in[i - 1]);
        if (r <= before[kScanWords - 1] + popcount64(in[kScanWords - 1])) {
            uint32_t at = 0;
            for (uint64_t i = 1; i < kScanWords; ++i) at += r > before[i] ? 1u : 0u;
            return static_cast<uint32_t>((w + at) * 64 + selectInWord(in[at], r - before[at]));
        }
    }
    return scanWords(words, p, r, flip);
}

// The `width`-bit field at bit p of the table, in one load where it can be.
CMPX_QUERY uint64_t tableField(const TableView &table, uint64_t p, unsigned width) {
    if (width <= kOneLoadBits && loadFits(table, p)) {
        return fieldInBytes(table.words, p, width);
    }
    return table.field(p, width);
}

// The first-level entry of the select row of the k-th target (k from 1):
// the row's first position, or the marker of a row listed explicitly.
CMPX_QUERY uint64_t selectRowStart(const TableView &table, uint32_t k) {
    return tableField(table, uint64_t((k - 1) / kSelectRowTargets) * table.rowBits, table.firstBits);
}

// Position of the k-th target, 1 <= k <= number of targets, for a row that
// is not explicit (its first-level entry is not the marker); the caller
// reads explicit rows from their array. `wordCount` words are readable.
CMPX_QUERY uint32_t selectSampled(const TableView &table, uint64_t rowStart, const uint64_t *words,
                                  uint64_t wordCount, uint32_t k, uint64_t flip) {
    const uint32_t t = k - 1;
    const uint32_t row = t / kSelectRowTargets;
    const uint32_t sample = (t / kSelectBlockTargets) % (kSelectRowTargets / kSelectBlockTargets);
    // Sample 0 is the row's start: it reads sample 1's offset and masks it off.
    const uint64_t inRow = uint64_t(0) - uint64_t(sample != 0 ? 1u : 0u);
    const uint64_t at =
        uint64_t(row) * table.rowBits + table.firstBits + ((uint64_t(sample) - 1) & inRow) * table.secondBits;
    const uint64_t p = rowStart + (tableField(table, at, table.secondBits) & inRow);
    return scanKnown(words, wordCount, p, t % kSelectBlockTargets + 1, flip);
}

}  // namespace kernels
}  // namespace util
}  // namespace compact

#endif
