/*
 * Builds, checks and queries the directories that make rank and select on a bit set fast. Rank
 * uses absolute counts of ones per superblock and relative counts per block; select uses sampled
 * positions of the targets, which are the ones or the zeros, and lists positions outright for
 * groups that are spread too widely. An index that comes from stored data is compared with what
 * the bits themselves give before it is used. The query functions trust the index they get, so it
 * must belong to the same words and numBits.
 */
#include "bit_set_indexes.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "compact/array/compact_integer_array.h"
#include "compact/serialization/transform.h"

namespace compact {
namespace util {
namespace detail {
namespace {

constexpr uint32_t kSuperblockBits = RankingBitSet::kSuperblockBits;
constexpr uint32_t kBlockBits = RankingBitSet::kBlockBits;
constexpr uint32_t kBlocksPerSuperblock = RankingBitSet::kBlocksPerSuperblock;
constexpr uint32_t kGroupTargets = SelectIndex::kGroupTargets;
constexpr uint32_t kSubBlockTargets = SelectIndex::kSubBlockTargets;
constexpr uint32_t kSubBlocksPerGroup = SelectIndex::kSubBlocksPerGroup;

// first holds the ones before each superblock. second holds, superblock after superblock, the ones
// between the superblock's start and each later block; the first block has no entry because its
// count would be 0.
struct TwoLevels {
    std::vector<uint32_t> first;
    std::vector<uint32_t> second;
};

TwoLevels rankLevels(const uint64_t *words, uint32_t n) {
    TwoLevels dir;
    // The extra superblock gives position n a row of its own when n is a multiple of the
    // superblock size.
    const size_t superblocks = n / kSuperblockBits + 1;
    dir.first.reserve(superblocks);
    dir.second.assign(superblocks * (kBlocksPerSuperblock - 1), 0);
    size_t nextSecond = 0;
    uint32_t count = 0;
    uint32_t atSuperblock = 0;
    // Walk block by block (128 bits): the counts only change there.
    for (uint64_t p = 0; p <= n; p += kBlockBits) {
        if (p % kSuperblockBits == 0) {
            dir.first.push_back(count);
            atSuperblock = count;
        } else {
            dir.second[nextSecond++] = count - atSuperblock;
        }
        // Counts are stored before the block's own bits are added, so an entry covers what lies
        // strictly below p.
        const uint64_t end = std::min<uint64_t>(p + kBlockBits, n);
        for (uint64_t w = p / 64; w * 64 < end; ++w) {
            const uint64_t bitsHere = std::min<uint64_t>(64, end - w * 64);
            count += popcount64(words[w] & lowMask(static_cast<unsigned>(bitsHere)));
        }
    }
    // The last superblock's unused blocks stay 0, as do those past n.
    return dir;
}

// Word w of the targets: the bits themselves, or their complement, with
// everything at and above numBits cleared.
uint64_t targetWord(const uint64_t *words, uint32_t numBits, uint64_t w, bool zeros) {
    // Needs w * 64 < numBits. The mask matters most for zeros, as the complement turns unused bits
    // past the end into ones that would look like targets.
    const uint64_t bitsHere = std::min<uint64_t>(64, numBits - w * 64);
    const uint64_t word = zeros ? ~words[w] : words[w];
    return word & lowMask(static_cast<unsigned>(bitsHere));
}

bool sameTable(const InterleavedIntegerTable &a, const InterleavedIntegerTable &b) {
    // a may be longer than b, since stored data can carry padding; what is compared is the
    // b.size() bits that count.
    if (a.rowBits() != b.rowBits() || a.firstLevelBits() != b.firstLevelBits() ||
        a.secondLevelBits() != b.secondLevelBits() || a.size() < b.size()) {
        return false;
    }
    for (uint64_t at = 0; at < b.size(); at += 64) {
        // The last step reads just the bits that remain: for a size of 150 the widths are 64, 64
        // and 22.
        const unsigned width = static_cast<unsigned>(std::min<uint64_t>(64, b.size() - at));
        if (a.readBitField(at, width) != b.readBitField(at, width)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::shared_ptr<InterleavedIntegerTable> buildRankTable(const uint64_t *words, uint32_t numBits) {
    const TwoLevels dir = rankLevels(words, numBits);
    // A count can reach numBits itself, hence the + 1: 128 bits need 8-bit entries, not 7.
    return std::make_shared<InterleavedIntegerTable>(dir.first, dir.second, ceilLog2(uint64_t(numBits) + 1));
}

void checkRankTable(const InterleavedIntegerTable &table, const uint64_t *words, uint32_t numBits, const char *who) {
    const uint32_t rows = numBits / kSuperblockBits + 1;
    // The shape is checked before any entry is read, so the loops below stay inside the table.
    table.requireShape(rows, kBlocksPerSuperblock - 1);
    if (table.secondLevelBits() != kernels::kRankSecondBits || table.firstLevelBits() > kOneLoadBits) {
        serialization::throwInconsistent(std::string(who) + ": rank table has fields of " +
                                         std::to_string(table.firstLevelBits()) + " and " +
                                         std::to_string(table.secondLevelBits()) + " bits");
    }
    // The counts are worked out afresh from the bits and compared entry by entry, which costs a
    // full pass over the words at load time.
    const TwoLevels dir = rankLevels(words, numBits);
    for (uint32_t row = 0; row < rows; ++row) {
        bool same = table.getFirstLevelEntry(row) == dir.first[row];
        for (uint32_t k = 0; same && k + 1 < kBlocksPerSuperblock; ++k) {
            same = table.getSecondLevelEntry(row, k) == dir.second[row * (kBlocksPerSuperblock - 1) + k];
        }
        if (!same) {
            serialization::throwInconsistent(std::string(who) + ": rank table does not match its bits");
        }
    }
}

CMPX_COUNTING uint32_t rankWith(const InterleavedIntegerTable &table, const uint64_t *words, uint32_t i) {
    return kernels::rank(table.view(), words, i);
}

// Collects the position of every target, samples them into two levels, then decides group by group
// whether the samples are enough or the positions must be listed.
SelectIndex buildSelectIndex(const uint64_t *words, uint32_t numBits, bool zeros) {
    const uint32_t ones = static_cast<uint32_t>(popcountPrefix(words, numBits));
    const uint32_t n = zeros ? numBits - ones : ones;
    // Rounds up to whole groups; with no targets there is still one group, so the table has a row.
    const uint32_t groups = n == 0 ? 1 : (n - 1) / kGroupTargets + 1;
    std::vector<uint32_t> first(groups, 0);
    std::vector<uint32_t> second(size_t(groups) * kSubBlocksPerGroup, 0);
    std::vector<uint32_t> positions;
    positions.reserve(n);
    uint32_t groupStart = 0;
    for (uint64_t w = 0; w * 64 < numBits; ++w) {
        uint64_t word = targetWord(words, numBits, w, zeros);
        while (word != 0) {
            const uint32_t p = static_cast<uint32_t>(w * 64 + __builtin_ctzll(word));
            // Clears the lowest set bit, so the targets come out in ascending order.
            word &= word - 1;
            const uint32_t k = static_cast<uint32_t>(positions.size());
            // k counts targets from 0. The first target of a group is stored as an absolute
            // position, and every kSubBlockTargets-th one after it as its distance from there. The
            // - 1 below skips sub-block 0, whose distance is 0.
            if (k % kGroupTargets == 0) {
                first[k / kGroupTargets] = p;
                groupStart = p;
            } else if (k % kSubBlockTargets == 0) {
                second[size_t(k / kGroupTargets) * kSubBlocksPerGroup + (k % kGroupTargets) / kSubBlockTargets - 1] =
                    p - groupStart;
            }
            positions.push_back(p);
        }
    }

    SelectIndex index;
    index.targets = n;
    const unsigned w = ceilLog2(uint64_t(numBits) + 1);
    // The marker is all ones in w bits and cannot be a real position. For 100 bits w is 7 and the
    // marker 127, while positions end at 99.
    index.marker = lowMask(w);
    const uint64_t t = ceilLog2(numBits);
    // A group with a distance of t^4 or more is listed explicitly, which keeps the second-level
    // fields narrow. For 2^20 bits t is 20 and the limit 160000.
    const uint64_t threshold = t * t * t * t;
    uint64_t largest = 0;
    std::vector<unsigned long long> explicitList;
    for (uint32_t g = 0; g < groups; ++g) {
        for (uint32_t j = 0; j < kSubBlocksPerGroup; ++j) {
            const uint64_t v = second[size_t(g) * kSubBlocksPerGroup + j];
            if (v < threshold) {
                largest = std::max(largest, v);
            } else {
                // The marker replaces the group's first position, so a query can tell that it must
                // look in the explicit list.
                first[g] = static_cast<uint32_t>(index.marker);
            }
        }
        if (first[g] == static_cast<uint32_t>(index.marker)) {
            // Explicit groups are appended in group order, kGroupTargets positions each; the last
            // group of the set may be shorter.
            const size_t from = size_t(g) * kGroupTargets;
            const size_t to = std::min<size_t>(from + kGroupTargets, positions.size());
            explicitList.insert(explicitList.end(), positions.begin() + from, positions.begin() + to);
        }
    }
    unsigned secondBits = ceilLog2(largest + 1);
    // An explicit group keeps its index (w bits) where its second-level
    // entries would start; make sure those 63 entries leave room for it
    // rather than spill into the next group's row.
    if (!explicitList.empty()) {
        secondBits = std::max(secondBits, 1u);
    }
    index.table = std::make_shared<InterleavedIntegerTable>(first, second, w, secondBits, index.marker, kGroupTargets);
    index.positions = std::make_shared<array::CompactIntegerArray<unsigned long long>>(explicitList, w);
    return index;
}

SelectIndex loadSelectIndex(const serialization::InterleavedIntegerTableData *table,
                            const serialization::CompactIntegerArrayData *positions, uint64_t marker,
                            const std::shared_ptr<serialization::DataHolder> &holder, const uint64_t *words,
                            uint32_t numBits, bool zeros, const char *who) {
    SelectIndex stored;
    stored.table = std::make_shared<InterleavedIntegerTable>(table, holder);
    stored.positions = std::make_shared<array::CompactIntegerArray<unsigned long long>>(positions);
    stored.marker = marker;
    // select() follows the stored entries to read bits and explicit
    // positions: only the index these bits give is safe to use.
    const SelectIndex built = buildSelectIndex(words, numBits, zeros);
    // Sizes are compared before contents, so the loop below reads both lists within their bounds.
    bool same = stored.marker == built.marker && sameTable(*stored.table, *built.table) &&
                stored.positions->size() == built.positions->size() &&
                stored.positions->bitsPerEntry() == built.positions->bitsPerEntry();
    for (uint32_t i = 0; same && i < built.positions->size(); ++i) {
        same = stored.positions->get(i) == built.positions->get(i);
    }
    if (!same) {
        serialization::throwInconsistent(std::string(who) + ": select index of " + (zeros ? "zeros" : "ones") +
                                         " does not match its bits");
    }
    // The number of targets is taken from the rebuilt index, not from the stored record.
    stored.targets = built.targets;
    return stored;
}

CMPX_COUNTING uint32_t selectWith(const SelectIndex &index, const uint64_t *words, uint32_t numBits, uint32_t k,
                                 bool zeros) {
    // k counts from 1 and must not exceed the number of targets; 0 would wrap around. The group's
    // first target is k = g * kGroupTargets + 1.
    const uint32_t g = (k - 1) / kGroupTargets;
    const uint64_t f = index.table->getFirstLevelEntry(g);
    // An explicit group needs no scan: its start in the list plus the target's offset within the
    // group gives the position.
    if (f == index.marker) {
        return static_cast<uint32_t>(
            index.positions->get(static_cast<uint32_t>(index.table->getExplicitArrayIndex(g) + (k - 1) % kGroupTargets)));
    }
    // The last argument is a mask that flips the words, so that searching for zeros becomes
    // searching for ones.
    return kernels::selectSampled(index.table->view(), f, words, uint64_t(numBits) / 64 + 1, k,
                                  zeros ? ~uint64_t(0) : 0);
}

// Finds the j-th target at or after p, with j counted from 1, by walking the words without a
// directory. Returns numBits when there are fewer than j.
CMPX_COUNTING uint32_t scanFrom(const uint64_t *words, uint32_t numBits, uint32_t j, uint32_t p, bool zeros) {
    // This also catches numBits = 0, for which the lastWord computation below would wrap.
    if (p >= numBits) {
        return numBits;
    }
    // Whole words from p's word on, the bits below p and from numBits on
    // cleared.
    const uint64_t flip = zeros ? ~uint64_t(0) : 0;
    const uint64_t lastWord = (uint64_t(numBits) - 1) / 64;
    uint64_t w = p / 64;
    uint64_t word = (words[w] ^ flip) & (~uint64_t(0) << (p % 64));
    for (;;) {
        if (w == lastWord) {
            // Bits from numBits on must go before counting, because flipping makes them look like
            // zeros that belong to the set.
            word &= lowMask(static_cast<unsigned>(numBits - w * 64));
        }
        const unsigned count = popcount64(word);
        if (j <= count) {
            return static_cast<uint32_t>(w * 64 + selectInWord(word, j));
        }
        if (w == lastWord) {
            return numBits;
        }
        // Carry the rest of the search into the next word: with j = 5 and 3 targets here, it goes
        // on for the 2nd. Bits below p were cleared in the first word, so later words are taken
        // whole.
        j -= count;
        word = words[++w] ^ flip;
    }
}

}  // namespace detail
}  // namespace util
}  // namespace compact
