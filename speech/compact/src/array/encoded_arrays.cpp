/*
 * Decodes three bit-packed forms of unsigned integer arrays from loaded records: Elias-Fano,
 * Fredriksson-Nikitin and PFOR. Constructors wrap the record's bits in bit sets, copy sizes and
 * widths, and check them, because get() computes bit positions from them without further tests.
 * The Fredriksson-Nikitin array owns an Elias-Fano array holding the end position of each code, so
 * its lookups decode that one first. Writing goes the other way: a record is rebuilt from the
 * members and then serialized or moved into the union.
 */
#include "compact/array/encoded_arrays.h"

#include <algorithm>
#include <stdexcept>

#include "compact/serialization/transform.h"

namespace compact {
namespace array {

using serialization::kArrayUnit;
using serialization::throwInconsistent;
using serialization::throwNullPointer;

namespace {

// Separate numbers keep a missing record, lower bits, upper bits and upper words apart in the null
// report.
constexpr int kLineEliasFano = 239;
constexpr int kLineLower = 261;
constexpr int kLineUpper = 263;
constexpr int kLineUpperWords = 264;
constexpr int kLineFredrikssonNikitin = 299;
// A PFOR record is reached through the array union, whose missing member
// is reported at this line.
constexpr int kLineRecordPfor = 174;
// Caps the low part of an Elias-Fano value, the length of a Fredriksson-Nikitin code and the low
// width of a PFOR block.
constexpr unsigned kValueBits = 32;

// The upper bits of an Elias-Fano record, checked in the order the
// loader reports them.
util::BitSet upperBits(const serialization::EliasFanoData *record,
                       const std::shared_ptr<serialization::DataHolder> &holder) {
    if (record == nullptr) {
        throwNullPointer(kArrayUnit, kLineEliasFano);
    }
    if (record->lower() == nullptr) {
        throwNullPointer(kArrayUnit, kLineLower);
    }
    if (record->upper() == nullptr) {
        throwNullPointer(kArrayUnit, kLineUpper);
    }
    if (record->upper()->words() == nullptr) {
        throwNullPointer(kArrayUnit, kLineUpperWords);
    }
    return util::BitSet(record->upper(), holder);
}

// (high << shift) | low in 32 bits; a shift of 32 or more leaves low.
uint32_t joinParts(uint64_t high, uint32_t low, unsigned shift) {
    // From a shift of 32 on, no bit of high would land in the 32-bit result, and C++ leaves a
    // shift of 64 or more undefined. Example: high 5, low 3 and shift 2 give 20 | 3 = 23.
    const uint32_t shifted = shift >= kValueBits ? 0 : static_cast<uint32_t>(high << shift);
    return shifted | low;
}

}  // namespace

// Members initialise in declaration order, so upper_ must be declared ahead of lower_: upperBits()
// is what tests record and record->lower() for null.
template <typename T>
EliasFanoArray<T>::EliasFanoArray(const serialization::EliasFanoData *record,
                                  std::shared_ptr<serialization::DataHolder> holder)
    : holder_(holder), upper_(upperBits(record, holder)), lower_(record->lower(), holder) {
    size_ = record->size();
    highBits_ = record->high_bits();
    lowBits_ = record->low_bits();
    // The product needs 64 bits: 2^28 parts of 32 bits already take 2^33 bits.
    if (lowBits_ > kValueBits || uint64_t(size_) * lowBits_ > lower_.size()) {
        throwInconsistent("EliasFanoData: lower bits do not hold " + std::to_string(size_) + " parts of " +
                          std::to_string(lowBits_) + " bits");
    }
}

template <typename T>
EliasFanoArray<T>::~EliasFanoArray() = default;

// Value i sets bit high + i of the upper bits, so the (i + 1)-th set bit less i is its high part.
// Example with 2 low bits: values 3 and 5 set bits 0 and 2; for index 1, select(2) - 1 = 1 and (1
// << 2) | 1 = 5. The caller keeps index below size_.
template <typename T>
T EliasFanoArray<T>::get(unsigned int index) const {
    const uint32_t low = static_cast<uint32_t>(lowPart(index));
    if (highBits_ == 0) {
        return low;
    }
    return joinParts(uint64_t(upper_.select(index + 1)) - index, low, lowBits_);
}

template <typename T>
std::unique_ptr<serialization::EliasFanoDataT> EliasFanoArray<T>::toEliasFanoDataT() const {
    auto record = std::make_unique<serialization::EliasFanoDataT>();
    record->size = size_;
    record->upper = upper_.toBitSetDataT();
    record->lower = lower_.toBitSetDataT();
    record->high_bits = highBits_;
    record->low_bits = lowBits_;
    return record;
}

template <typename T>
void EliasFanoArray<T>::write(const std::string &path) const {
    serialization::writeToPath(*toEliasFanoDataT(), serialization::kEliasFanoId, path);
}

template <typename T>
void EliasFanoArray<T>::write(std::ostream &out) const {
    serialization::writeToStream(*toEliasFanoDataT(), serialization::kEliasFanoId, out);
}

template <typename T>
serialization::DataArrayDataUnion EliasFanoArray<T>::toDataArrayDataUnion() const {
    serialization::DataArrayDataUnion result;
    // The temporary record lives until the end of this statement, so its contents can be moved
    // out.
    result.Set(std::move(*toEliasFanoDataT()));
    return result;
}

template <typename T>
FredrikssonNikitinArray<T>::FredrikssonNikitinArray(const serialization::FredrikssonNikitinArrayData *record,
                                                    std::shared_ptr<serialization::DataHolder> holder)
    : holder_(holder) {
    if (record == nullptr) {
        throwNullPointer(kArrayUnit, kLineFredrikssonNikitin);
    }
    bounds_ = std::make_unique<EliasFanoArray<T>>(record->bounds(), holder);
    codes_ = util::BitSet(record->codes(), holder);
    size_ = record->size();
    // Must come last, since it reads the three members set above.
    checkCodes();
}

template <typename T>
FredrikssonNikitinArray<T>::~FredrikssonNikitinArray() = default;

// Code i runs from bound i - 1 to bound i, and code 0 starts at bit 0. One select serves both
// bounds, as the second set bit is sought onward from the first. Example with 2 low bits and
// bounds 3 and 5 (upper bits 0 and 2 set): for index 1, p = 0 gives start 3, q = 2 gives end (1 <<
// 2) | 1 = 5, a code of 2 bits.
template <typename T>
void FredrikssonNikitinArray<T>::codeBounds(uint32_t index, uint64_t &start, uint64_t &end) const {
    if (index == 0) {
        start = 0;
        end = bounds_->get(0);
        return;
    }
    const util::SelectingBitSet &upper = bounds_->upper();
    const unsigned shift = bounds_->lowBits();
    const uint32_t p = upper.select(index);
    start = joinParts(uint64_t(p) - (index - 1), static_cast<uint32_t>(bounds_->lowPart(index - 1)), shift);
    // When no bit follows p there is nothing to search, and q stays at the size of the upper bits.
    uint32_t q = upper.size();
    if (uint64_t(p) + 1 < upper.size() && upper.countedOnes() != 0) {
        q = upper.selectFrom(1, p + 1);
    }
    end = joinParts(uint64_t(q) - index, static_cast<uint32_t>(bounds_->lowPart(index)), shift);
}

template <typename T>
void FredrikssonNikitinArray<T>::checkCodes() const {
    // get() reads end - start bits at start: every code must lie inside the
    // codes and fit a value.
    // Code i > 0 starts at the i-th set bit of the bounds' upper bits, so a
    // valid record has them; this also bounds the walk below by the record.
    if (size_ > bounds_->size() || (size_ > 1 && bounds_->upper().countedOnes() < size_ - 1)) {
        throwInconsistent("FredrikssonNikitinArrayData: bounds hold fewer than " + std::to_string(size_) + " codes");
    }
    for (uint32_t i = 0; i < size_; ++i) {
        uint64_t start = 0;
        uint64_t end = 0;
        codeBounds(i, start, end);
        // The order matters: with start above end the unsigned difference would wrap.
        if (start > end || end - start > kValueBits || end > codes_.size()) {
            throwInconsistent("FredrikssonNikitinArrayData: code " + std::to_string(i) + " lies outside its codes");
        }
    }
}

// Zero is stored as an empty code and any other value v as v - 1, so a 3-bit code holding 5
// decodes to 6 and a 1-bit code holding 0 decodes to 1.
template <typename T>
T FredrikssonNikitinArray<T>::get(unsigned int index) const {
    uint64_t start = 0;
    uint64_t end = 0;
    codeBounds(index, start, end);
    if (start == end) {
        return 0;
    }
    return static_cast<T>(util::readBits(codes_.words(), start, static_cast<unsigned>(end - start)) + 1);
}

template <typename T>
std::shared_ptr<serialization::FredrikssonNikitinArrayDataT> FredrikssonNikitinArray<T>::toFredrikssonNikitinArrayDataT()
    const {
    auto record = std::make_shared<serialization::FredrikssonNikitinArrayDataT>();
    record->size = size_;
    record->bounds = bounds_->toEliasFanoDataT();
    record->codes = codes_.toBitSetDataT();
    return record;
}

template <typename T>
void FredrikssonNikitinArray<T>::write(const std::string &path) const {
    serialization::writeToPath(*toFredrikssonNikitinArrayDataT(), serialization::kFredrikssonNikitinId, path);
}

template <typename T>
void FredrikssonNikitinArray<T>::write(std::ostream &out) const {
    serialization::writeToStream(*toFredrikssonNikitinArrayDataT(), serialization::kFredrikssonNikitinId, out);
}

template <typename T>
serialization::DataArrayDataUnion FredrikssonNikitinArray<T>::toDataArrayDataUnion() const {
    serialization::DataArrayDataUnion result;
    result.Set(std::move(*toFredrikssonNikitinArrayDataT()));
    return result;
}

template <typename T>
Pfor<T>::Pfor(const serialization::PforData *record, std::shared_ptr<serialization::DataHolder> holder)
    : holder_(holder) {
    if (record == nullptr) {
        throwNullPointer(kArrayUnit, kLineRecordPfor);
    }
    size_ = record->size();
    blockSize_ = record->block_size();
    // get() does not use this; it is kept so that toPforDataT() can write it back.
    reserved_ = record->reserved();
    offsetBits_ = record->offset_bits();
    exceptionIndexBits_ = record->exception_index_bits();
    blocks_ = util::BitSet(record->blocks(), holder);
    blockOffsets_ = util::BitSet(record->block_offsets(), holder);
    checkBlocks();
}

template <typename T>
Pfor<T>::~Pfor() = default;

// A block holds, from its offset on: base, low width b, exception count e, blockSize_ lows of b
// bits, e exception positions, and e highs of 32 - b bits. The extents are tested once at load
// time, as get() does not test them.
template <typename T>
void Pfor<T>::checkBlocks() const {
    // The block size is a divisor below, so 0 has to be refused first.
    if (blockSize_ == 0 || offsetBits_ > 64 || exceptionIndexBits_ > kValueBits) {
        throwInconsistent("PforData: block size " + std::to_string(blockSize_) + ", offset width " +
                          std::to_string(offsetBits_) + " or exception index width " +
                          std::to_string(exceptionIndexBits_) + " out of range");
    }
    // Rounds up to count a partly filled last block: 10 values in blocks of 4 give 13 / 4 = 3.
    const uint64_t blockCount = (uint64_t(size_) + blockSize_ - 1) / blockSize_;
    if (blockCount * offsetBits_ > blockOffsets_.size()) {
        throwInconsistent("PforData: block offsets do not cover " + std::to_string(blockCount) + " blocks");
    }
    // Without offset bits every block starts at bit 0: one block to check.
    const uint64_t distinctStarts = offsetBits_ == 0 ? std::min<uint64_t>(blockCount, 1) : blockCount;
    for (uint64_t q = 0; q < distinctStarts; ++q) {
        const uint64_t s = util::readBits(blockOffsets_.words(), q * offsetBits_, offsetBits_);
        // The header must fit before its width and count can be read.
        if (s + kHeadBits > blocks_.size()) {
            throwInconsistent("PforData: block " + std::to_string(q) + " starts outside the blocks");
        }
        const uint64_t b = util::readBits(blocks_.words(), s + kBaseBits, kWidthBits);
        const uint64_t e = util::readBits(blocks_.words(), s + kBaseBits + kWidthBits, kCountBits);
        // A b above 32 is caught first, since 32 - b would wrap. A short last block is still
        // charged for blockSize_ lows. Example: block size 4, b = 5 and one exception with a 2-bit
        // position take 20 + 2 + 27 = 49 bits after the header.
        if (b > kValueBits ||
            s + kHeadBits + blockSize_ * b + e * exceptionIndexBits_ + e * (kValueBits - b) > blocks_.size()) {
            throwInconsistent("PforData: block " + std::to_string(q) + " reaches past the blocks");
        }
    }
}

// Reads the low part at position r, then scans the block's exception positions for r, so the cost
// grows with e. Example with b = 5 and low 7: without a match the value is base + 7, while an
// exception with high 3 gives (3 << 5) + 7 = 103.
template <typename T>
T Pfor<T>::get(unsigned int index) const {
    const uint32_t q = index / blockSize_;
    const uint32_t r = index % blockSize_;
    const uint64_t *words = blocks_.words();
    const uint64_t s = util::readBits(blockOffsets_.words(), uint64_t(q) * offsetBits_, offsetBits_);
    const uint32_t base = static_cast<uint32_t>(util::readBits(words, s, kBaseBits));
    const unsigned b = static_cast<unsigned>(util::readBits(words, s + kBaseBits, kWidthBits));
    const unsigned e = static_cast<unsigned>(util::readBits(words, s + kBaseBits + kWidthBits, kCountBits));
    const uint64_t lowsAt = s + kHeadBits;
    const uint32_t low = static_cast<uint32_t>(util::readBits(words, lowsAt + uint64_t(r) * b, b));
    const uint64_t indexesAt = lowsAt + uint64_t(blockSize_) * b;
    for (unsigned j = 0; j < e; ++j) {
        if (util::readBits(words, indexesAt + uint64_t(j) * exceptionIndexBits_, exceptionIndexBits_) == r) {
            const uint64_t highsAt = indexesAt + uint64_t(e) * exceptionIndexBits_;
            const uint64_t high = util::readBits(words, highsAt + uint64_t(j) * (kValueBits - b), kValueBits - b);
            // An exception is stored whole: no base.
            return static_cast<T>(static_cast<uint32_t>((high << b) + low));
        }
    }
    return static_cast<T>(base + low);
}

template <typename T>
std::unique_ptr<serialization::PforDataT> Pfor<T>::toPforDataT() const {
    auto record = std::make_unique<serialization::PforDataT>();
    record->size = size_;
    record->block_size = blockSize_;
    record->reserved = reserved_;
    record->offset_bits = offsetBits_;
    record->exception_index_bits = exceptionIndexBits_;
    record->blocks = blocks_.toBitSetDataT();
    record->block_offsets = blockOffsets_.toBitSetDataT();
    return record;
}

template <typename T>
void Pfor<T>::write(const std::string &path) const {
    serialization::writeToPath(*toPforDataT(), serialization::kPforId, path);
}

template <typename T>
void Pfor<T>::write(std::ostream &out) const {
    serialization::writeToStream(*toPforDataT(), serialization::kPforId, out);
}

template <typename T>
serialization::DataArrayDataUnion Pfor<T>::toDataArrayDataUnion() const {
    serialization::DataArrayDataUnion result;
    result.Set(std::move(*toPforDataT()));
    return result;
}

// The template bodies live in this source file, so a further element type needs its own
// instantiation here to link.
template class EliasFanoArray<unsigned int>;
template class FredrikssonNikitinArray<unsigned int>;
template class Pfor<unsigned int>;

}  // namespace array
}  // namespace compact
