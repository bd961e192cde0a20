#include <algorithm>
#include <stdexcept>
#include <vector>

#include "compact/array/compact_integer_array.h"
#include "compact/util/ranking_bit_set.h"

namespace compact {
namespace util {

SelectingBitSet::SelectingBitSet(const BitSet &bits) : BitSet(bits) {
    // Count the ones ourselves: a stored count is not trusted here.
    const uint32_t n = static_cast<uint32_t>(popcountPrefix(data_, numBits_));
    countedOnes_ = n;
    const uint32_t blocks = n == 0 ? 1 : (n - 1) / kBlockOnes + 1;
    std::vector<uint32_t> first(blocks, 0);
    std::vector<uint32_t> second(size_t(blocks) * kSamplesPerBlock, 0);
    std::vector<uint32_t> positions;
    positions.reserve(n);
    uint32_t blockStart = 0;
    for (uint32_t w = 0; uint64_t(w) * 64 < numBits_; ++w) {
        uint64_t word = data_[w] & lowMask(static_cast<unsigned>(std::min<uint64_t>(64, numBits_ - uint64_t(w) * 64)));
        while (word != 0) {
            const uint32_t p = w * 64 + static_cast<uint32_t>(__builtin_ctzll(word));
            word &= word - 1;
            const uint32_t c = static_cast<uint32_t>(positions.size());
            if (c % kBlockOnes == 0) {
                first[c / kBlockOnes] = p;
                blockStart = p;
            } else if (c % kSampleOnes == 0) {
                second[size_t(c / kBlockOnes) * kSamplesPerBlock + (c % kBlockOnes) / kSampleOnes - 1] = p - blockStart;
            }
            positions.push_back(p);
        }
    }

    const unsigned w = ceilLog2(uint64_t(numBits_) + 1);
    marker_ = lowMask(w);
    const uint64_t t = ceilLog2(numBits_);
    const uint64_t threshold = t * t * t * t;
    uint64_t largest = 0;
    std::vector<unsigned long long> explicitList;
    for (uint32_t b = 0; b < blocks; ++b) {
        for (uint32_t k = 0; k < kSamplesPerBlock; ++k) {
            const uint64_t v = second[size_t(b) * kSamplesPerBlock + k];
            if (v < threshold) {
                largest = std::max(largest, v);
            } else {
                first[b] = static_cast<uint32_t>(marker_);
            }
        }
        if (first[b] == static_cast<uint32_t>(marker_)) {
            const size_t from = size_t(b) * kBlockOnes;
            const size_t to = std::min<size_t>(from + kBlockOnes, positions.size());
            if (from > positions.size()) {
                throw std::invalid_argument("one_index is out of range: " + std::to_string(from));
            }
            explicitList.insert(explicitList.end(), positions.begin() + from, positions.begin() + to);
        }
    }
    unsigned secondBits = ceilLog2(largest + 1);
    // An explicit block keeps its index (w bits) where its second-level
    // entries would start; make sure those 63 entries leave room for it
    // rather than spill into the next block's row.
    if (!explicitList.empty()) {
        secondBits = std::max(secondBits, 1u);
    }
    table_ = std::make_shared<InterleavedIntegerTable>(first, second, w, secondBits, marker_, kBlockOnes);
    explicitPositions_ = std::make_shared<array::CompactIntegerArray<unsigned long long>>(explicitList, w);
}

SelectingBitSet::~SelectingBitSet() = default;

uint32_t SelectingBitSet::select(uint32_t k) const {
    if (k == 0 || k > countedOnes_) {
        return numBits_;
    }
    const uint32_t block = (k - 1) / kBlockOnes;
    const uint64_t f = table_->getFirstLevelEntry(block);
    if (f == marker_) {
        return static_cast<uint32_t>(
            explicitPositions_->get(static_cast<uint32_t>(table_->getExplicitArrayIndex(block) + (k - 1) % kBlockOnes)));
    }
    uint64_t p = f;
    const uint32_t g = ((k - 1) % kBlockOnes) / kSampleOnes;
    if (g != 0) {
        p += table_->getSecondLevelEntry(block, g - 1);
    }
    return selectFrom((k - 1) % kSampleOnes + 1, static_cast<uint32_t>(p));
}

uint32_t SelectingBitSet::selectFrom(uint32_t j, uint32_t p) const {
    uint64_t at = p;
    while (at < numBits_) {
        const unsigned width = static_cast<unsigned>(std::min<uint64_t>(64, numBits_ - at));
        const uint64_t chunk = readBits(data_, at, width);
        const unsigned count = popcount64(chunk);
        if (j <= count) {
            return static_cast<uint32_t>(at + selectInWord(chunk, j));
        }
        j -= count;
        at += 64;
    }
    return numBits_;
}

}  // namespace util
}  // namespace compact
