/*
 * Stores a sequence of bits in 64-bit words with a count of its ones, and builds, copies, loads
 * and saves it. Reads go through data_, which points either into the object's own words_ or into a
 * loaded buffer that holder_ keeps alive; empty words_ marks the second case. BitSetBuilder edits
 * its words in place and must repoint data_ whenever the vector may have moved, and build() hands
 * out an independent copy.
 */
#include "compact/util/bit_set.h"

#include <stdexcept>

#include "compact/serialization/transform.h"

namespace compact {
namespace util {

using serialization::kUtilUnit;
using serialization::throwNullPointer;

// One zero word is kept even without bits, so that data_ is not null.
BitSet::BitSet() : words_(1, 0) { data_ = words_.data(); }

BitSet::BitSet(const std::vector<uint64_t> &words, uint32_t numBits) {
    if (uint64_t(numBits) > uint64_t(64) * words.size()) {
        throw std::invalid_argument("vector is not large enough to hold bits");
    }
    adopt(words, numBits);
}

BitSet::BitSet(const serialization::BitSetData *record, std::shared_ptr<serialization::DataHolder> holder)
    : holder_(std::move(holder)) {
    if (record == nullptr) {
        throwNullPointer(kUtilUnit, 95);
    }
    if (record->words() == nullptr) {
        throwNullPointer(kUtilUnit, 96);
    }
    numBits_ = record->num_bits();
    numOnes_ = record->num_ones();
    if (record->words()->size() < numWords()) {
        serialization::throwInconsistent("BitSetData: " + std::to_string(record->words()->size()) +
                                         " words cannot hold " + std::to_string(numBits_) + " bits");
    }
    // The verifier checks a vector's length field, not its 8-byte elements:
    // a hostile buffer could place them off their alignment.
    if (reinterpret_cast<uintptr_t>(record->words()->data()) % alignof(uint64_t) != 0) {
        serialization::throwInconsistent("BitSetData: words are not 8-byte aligned");
    }
    // The words are borrowed, not copied, and words_ stays empty; they live as long as the buffer
    // does.
    data_ = record->words()->data();
}

BitSet::BitSet(const BitSet &other)
    : BitSetParamChecker(other),
      words_(other.words_),
      numBits_(other.numBits_),
      numOnes_(other.numOnes_),
      holder_(other.holder_) {
    // Owned words were copied, so data_ must point into the new vector rather than the other
    // object's. Borrowed words are shared through holder_.
    data_ = words_.empty() ? other.data_ : words_.data();
}

BitSet &BitSet::operator=(const BitSet &other) {
    if (this != &other) {
        words_ = other.words_;
        numBits_ = other.numBits_;
        numOnes_ = other.numOnes_;
        holder_ = other.holder_;
        data_ = words_.empty() ? other.data_ : words_.data();
    }
    return *this;
}

BitSet::~BitSet() = default;

void BitSet::adopt(std::vector<uint64_t> words, uint32_t numBits) {
    // There is one word more than full words, even when numBits is a multiple of 64. For 130 bits
    // that is 3 words, and the mask keeps the low 2 bits of the last, so no stray ones remain past
    // the end.
    words.resize(numBits / 64 + 1, 0);
    words.back() &= lowMask(numBits % 64);
    words_ = std::move(words);
    data_ = words_.data();
    numBits_ = numBits;
    numOnes_ = static_cast<uint32_t>(popcountPrefix(data_, numBits));
    holder_.reset();
}

std::unique_ptr<serialization::BitSetDataT> BitSet::toBitSetDataT() const {
    if (data_ == nullptr) {
        throwNullPointer(kUtilUnit, 72);
    }
    auto record = std::make_unique<serialization::BitSetDataT>();
    record->words.assign(data_, data_ + numWords());
    record->num_bits = numBits_;
    record->num_ones = numOnes_;
    return record;
}

void BitSet::write(const std::string &path) const {
    serialization::writeToPath(*toBitSetDataT(), serialization::kBitSetId, path);
}

void BitSet::write(std::ostream &out) const {
    serialization::writeToStream(*toBitSetDataT(), serialization::kBitSetId, out);
}

BitSetBuilder::BitSetBuilder(uint32_t numBits) {
    words_.assign(numBits / 64 + 1, 0);
    repoint();
    numBits_ = numBits;
}

void BitSetBuilder::push_back(bool bit) {
    // Keeps a spare zero word after the one that takes the new bit: the first push onto an empty
    // builder grows it from 1 word to 2, the push at position 64 to 3.
    if (words_.size() <= numBits_ / 64 + 1) {
        words_.push_back(0);
        repoint();
    }
    const uint32_t position = numBits_++;
    set(position, bit);
}

void BitSetBuilder::set(uint32_t position, bool bit) {
    uint64_t &word = words_[position / 64];
    const uint64_t mask = uint64_t(1) << (position % 64);
    const bool was = (word & mask) != 0;
    // The count moves only when the bit really changes, so setting the same bit twice is harmless.
    if (bit && !was) {
        word |= mask;
        ++numOnes_;
    } else if (!bit && was) {
        word &= ~mask;
        --numOnes_;
    }
}

// Overwrites width bits, at most 64, from position on; the words must already exist, and numBits_
// is not changed.
void BitSetBuilder::setBits(uint32_t position, uint64_t value, unsigned width) {
    if (width == 0) {
        return;
    }
    value &= lowMask(width);
    const uint64_t w = position / 64;
    const unsigned s = position % 64;
    replaceBits(words_[w], lowMask(width) << s, value << s);
    // The field crosses into the next word. At position 60 with width 8, the low 4 bits went into
    // the top of the first word and value >> 4 goes here. s is above 0 in this branch, so the
    // shift stays below 64.
    if (s + width > 64) {
        replaceBits(words_[w + 1], lowMask(s + width - 64), value >> (64 - s));
    }
}

void BitSetBuilder::replaceBits(uint64_t &word, uint64_t mask, uint64_t bits) {
    const uint64_t updated = (word & ~mask) | (bits & mask);
    numOnes_ = numOnes_ - popcount64(word) + popcount64(updated);
    word = updated;
}

void BitSetBuilder::appendBits(uint64_t value, unsigned count) {
    const uint64_t newSize = uint64_t(numBits_) + count;
    if (newSize / 64 > numBits_ / 64) {
        // Growing must come before setBits, which writes without growing. The new size is at least
        // one word above numBits_ / 64 + 1, so the spare word left by push_back is not cut off.
        words_.resize(newSize / 64 + 1, 0);
        repoint();
    }
    const uint32_t start = numBits_;
    numBits_ = static_cast<uint32_t>(newSize);
    setBits(start, value, count);
}

std::shared_ptr<BitSet> BitSetBuilder::build() const { return std::make_shared<BitSet>(static_cast<const BitSet &>(*this)); }

void BitSetBuilder::takeWords(std::vector<uint64_t> &out) {
    // The old contents of out are dropped, and the builder is left with no words and a null data_,
    // which toBitSetDataT rejects.
    out.swap(words_);
    words_.clear();
    data_ = nullptr;
    numBits_ = 0;
    numOnes_ = 0;
}

}  // namespace util
}  // namespace compact
