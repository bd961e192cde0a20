/*
 * Packs integers into a bit set with one fixed width for all entries, optionally after subtracting
 * the smallest value. Both vector constructors of the plain array and the one with an offset end
 * in pack, which checks the limits and writes the bits. Files, streams and records end in
 * initialize, which checks that the stored entries fit their bits before taking them over. The
 * offset variant reuses both paths and adds only its offset, which get puts back. Writing goes
 * through the DataT objects, which mirror the stored records.
 */
#include "compact/array/compact_integer_array.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "compact/serialization/transform.h"

namespace compact {
namespace array {

using serialization::kArrayUnit;
using serialization::throwNullPointer;

namespace {

// Line numbers of the null-record checks; part of the error texts.
constexpr int kLineRecord = 59;
constexpr int kLineInitialize = 65;
constexpr int kLineFile = 89;
constexpr int kLineStream = 96;
constexpr int kLineOffsetRecord = 130;
constexpr int kLineOffsetFile = 156;
constexpr int kLineOffsetStream = 163;

// Rejects what widthFor returns for values that are too large, as well as a width given by the
// caller.
void checkWidth(unsigned int width, unsigned int limit) {
    if (width > limit) {
        throw std::invalid_argument("CompactIntegerArray: bits_per_entry is too large: " + std::to_string(width));
    }
}

}  // namespace

// Gives the entry width for values up to largest. A logarithm of kMaxBits or more becomes kMaxBits
// + 1, which checkWidth then refuses; the result is at least 1, even for a largest of 0.
template <typename T>
unsigned int CompactIntegerArray<T>::widthFor(uint64_t largest) {
    // Past the widest entry the width only has to fail the width check.
    return std::min(util::ceilLog2(largest), kMaxBits) + 1;
}

template <typename T>
CompactIntegerArray<T>::CompactIntegerArray() : bitset_(std::make_shared<util::BitSet>()) {}

template <typename T>
CompactIntegerArray<T>::CompactIntegerArray(const std::vector<T> &values) {
    // An empty input keeps width 0, so no logarithm is taken and pack stores zero bits.
    unsigned int width = 0;
    if (!values.empty()) {
        using U = std::make_unsigned_t<T>;
        // Compares in the unsigned type, so a negative value counts as a large one: an int of -1
        // becomes 4294967295 and drives the width up. CompactIntegerArrayWithOffset avoids this by
        // shifting values first.
        U largest = 0;
        for (T v : values) {
            largest = std::max(largest, static_cast<U>(v));
        }
        width = widthFor(largest);
    }
    pack(values.data(), values.data() + values.size(), width, "CompactIntegerArray");
}

// Takes the width as given; pack checks it against the upper limit only, not against the values.
template <typename T>
CompactIntegerArray<T>::CompactIntegerArray(const std::vector<T> &values, unsigned int bitsPerEntry) {
    pack(values.data(), values.data() + values.size(), bitsPerEntry, "CompactIntegerArray");
}

// Replaces the contents with the entries in [begin, end), entry i starting at bit i *
// bitsPerEntry: at 7 bits, entry 3 covers bits 21 to 27. The members are assigned last, after the
// limit checks and the building of the bits.
template <typename T>
void CompactIntegerArray<T>::pack(const T *begin, const T *end, unsigned int bitsPerEntry, const char *who) {
    if (end < begin) {
        throw std::invalid_argument(std::string(who) + ": input size is negative. Did you swap the iterators?");
    }
    checkWidth(bitsPerEntry, kMaxBits);
    const uint64_t n = static_cast<uint64_t>(end - begin);
    const uint64_t totalBits = n * bitsPerEntry;
    // Bit positions are 32-bit, so the total is computed in 64 bits and limited here; the
    // narrowing casts of positions below depend on it.
    if (totalBits > std::numeric_limits<uint32_t>::max()) {
        throw std::invalid_argument("CompactIntegerArray: too many bits: " + std::to_string(totalBits));
    }
    util::BitSetBuilder builder(static_cast<uint32_t>(totalBits));
    for (uint64_t i = 0; i < n; ++i) {
        // Going through the unsigned type of the same size keeps a negative int from being
        // sign-extended to 64 bits, which would set bits above its own 32.
        builder.setBits(static_cast<uint32_t>(i * bitsPerEntry),
                        static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(begin[i])), bitsPerEntry);
    }
    std::vector<uint64_t> words;
    builder.takeWords(words);
    bitset_ = std::make_shared<util::BitSet>(words, static_cast<uint32_t>(totalBits));
    size_ = static_cast<uint32_t>(n);
    bitsPerEntry_ = bitsPerEntry;
}

// The holder filled by the load goes to initialize together with the root, because the root points
// into the holder's bytes.
template <typename T>
CompactIntegerArray<T>::CompactIntegerArray(const std::string &path) {
    std::shared_ptr<serialization::DataHolder> holder;
    const auto *root = serialization::loadFromHolder<serialization::CompactIntegerArrayData>(path, holder);
    if (root == nullptr) {
        throwNullPointer(kArrayUnit, kLineFile);
    }
    initialize(root, holder);
}

template <typename T>
CompactIntegerArray<T>::CompactIntegerArray(std::istream &in) {
    std::shared_ptr<serialization::DataHolder> holder;
    const auto *root = serialization::loadFromStream<serialization::CompactIntegerArrayData>(in, holder);
    if (root == nullptr) {
        throwNullPointer(kArrayUnit, kLineStream);
    }
    initialize(root, holder);
}

// No holder is passed on, so the array takes no ownership of the buffer behind the record.
template <typename T>
CompactIntegerArray<T>::CompactIntegerArray(const serialization::CompactIntegerArrayData *record) {
    if (record == nullptr) {
        throwNullPointer(kArrayUnit, kLineRecord);
    }
    initialize(record, nullptr);
}

template <typename T>
CompactIntegerArray<T>::~CompactIntegerArray() = default;

// Builds and checks the bit set in a local before any member changes, so a refused record leaves
// the array as it was. The null check matters even though the constructors have their own, since
// the offset variant passes a nested record that may be absent.
template <typename T>
void CompactIntegerArray<T>::initialize(const serialization::CompactIntegerArrayData *record,
                                        std::shared_ptr<serialization::DataHolder> holder) {
    if (record == nullptr) {
        throwNullPointer(kArrayUnit, kLineInitialize);
    }
    const uint32_t width = record->bits_per_entry();
    auto bits = std::make_shared<util::BitSet>(record->bitset(), holder);
    // The product is taken in 64 bits: 2^31 entries of 4 bits would wrap to 0 in 32 bits and pass
    // for any bit set. Spare bits after the last entry are accepted.
    if (width > kMaxBits || uint64_t(record->size()) * width > bits->size()) {
        serialization::throwInconsistent("CompactIntegerArrayData: " + std::to_string(record->size()) + " entries of " +
                                         std::to_string(width) + " bits do not fit its " +
                                         std::to_string(bits->size()) + " bits");
    }
    holder_ = std::move(holder);
    bitset_ = std::move(bits);
    size_ = record->size();
    bitsPerEntry_ = width;
}

template <typename T>
std::unique_ptr<serialization::CompactIntegerArrayDataT> CompactIntegerArray<T>::toCompactIntegerArrayDataT() const {
    auto record = std::make_unique<serialization::CompactIntegerArrayDataT>();
    record->size = size_;
    record->bitset = bitset_->toBitSetDataT();
    record->bits_per_entry = bitsPerEntry_;
    return record;
}

template <typename T>
void CompactIntegerArray<T>::write(const std::string &path) const {
    serialization::writeToPath(*toCompactIntegerArrayDataT(), serialization::kCompactIntegerArrayId, path);
}

template <typename T>
void CompactIntegerArray<T>::write(std::ostream &out) const {
    serialization::writeToStream(*toCompactIntegerArrayDataT(), serialization::kCompactIntegerArrayId, out);
}

template <typename T>
serialization::DataArrayDataUnion CompactIntegerArray<T>::toDataArrayDataUnion() const {
    serialization::DataArrayDataUnion result;
    // Set takes over the contents of the temporary record and derives the union tag from its type;
    // loadDataArray switches on that tag.
    result.Set(std::move(*toCompactIntegerArrayDataT()));
    return result;
}

// Stores differences from the smallest value, so the width depends on the spread and not on the
// magnitude. For the ints {-3, 5, 2} the offset is -3, the range 8 and the packed entries are 0, 8
// and 5.
template <typename T>
CompactIntegerArrayWithOffset<T>::CompactIntegerArrayWithOffset(const std::vector<T> &values) {
    // Smallest and largest in one pass; with no values the initial pair
    // wraps around to a range of 1.
    T smallest = std::numeric_limits<T>::max();
    T largest = std::numeric_limits<T>::min();
    for (T v : values) {
        smallest = std::min(smallest, v);
        largest = std::max(largest, v);
    }
    uint64_t range;
    // This is an ordinary if, so both branches compile for each T. The 32-bit branch runs only for
    // int, the one signed type instantiated below.
    if (std::is_signed<T>::value) {
        // A 32-bit signed difference widened with its sign: a range of 2^31
        // or more turns huge and fails the width check.
        const auto diff = static_cast<int32_t>(static_cast<uint32_t>(largest) - static_cast<uint32_t>(smallest));
        range = static_cast<uint64_t>(static_cast<int64_t>(diff));
    } else {
        range = static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(largest - smallest));
    }
    const unsigned int width = CompactIntegerArray<T>::widthFor(range);
    using U = std::make_unsigned_t<T>;
    std::vector<T> shifted;
    shifted.reserve(values.size());
    for (T v : values) {
        // Subtracts in unsigned arithmetic, where wrapping is defined; a signed subtraction could
        // overflow.
        shifted.push_back(static_cast<T>(static_cast<U>(static_cast<U>(v) - static_cast<U>(smallest))));
    }
    this->pack(shifted.data(), shifted.data() + shifted.size(), width, "CompactIntegerArrayWithOffset");
    // With no values this is the largest T, harmless because there is no entry to add it to.
    offset_ = smallest;
}

// Loads straight into the holder_ member, because initializeWithOffset takes only the record and
// reads the holder from there.
template <typename T>
CompactIntegerArrayWithOffset<T>::CompactIntegerArrayWithOffset(const std::string &path) {
    const auto *root = serialization::loadFromHolder<serialization::CompactIntegerArrayWithOffsetData>(path, holder_);
    if (root == nullptr) {
        throwNullPointer(kArrayUnit, kLineOffsetFile);
    }
    initializeWithOffset(root);
}

template <typename T>
CompactIntegerArrayWithOffset<T>::CompactIntegerArrayWithOffset(std::istream &in) {
    const auto *root = serialization::loadFromStream<serialization::CompactIntegerArrayWithOffsetData>(in, holder_);
    if (root == nullptr) {
        throwNullPointer(kArrayUnit, kLineOffsetStream);
    }
    initializeWithOffset(root);
}

template <typename T>
CompactIntegerArrayWithOffset<T>::CompactIntegerArrayWithOffset(
    const serialization::CompactIntegerArrayWithOffsetData *record) {
    if (record == nullptr) {
        throwNullPointer(kArrayUnit, kLineOffsetRecord);
    }
    initializeWithOffset(record);
}

template <typename T>
CompactIntegerArrayWithOffset<T>::~CompactIntegerArrayWithOffset() = default;

// Shared end of the three loading constructors. holder_ must already be set when the record lies
// in a loaded buffer; it stays null for a bare record.
template <typename T>
void CompactIntegerArrayWithOffset<T>::initializeWithOffset(
    const serialization::CompactIntegerArrayWithOffsetData *record) {
    const auto expected = serialization::elementTypeCode<T>();
    // Checked before anything is taken over, since the offset's byte count and the meaning of the
    // entries depend on the element type.
    if (record->type() != expected) {
        throw std::runtime_error("You are trying to read an array of type " +
                                 serialization::valueTypeName(static_cast<int>(record->type())) +
                                 " into a compact integer array with offset of type " + typeid(T).name());
    }
    // Passes a copy of the holder, which initialize hands to the bit set and then moves back into
    // holder_.
    this->initialize(record->array(), holder_);
    if (record->offset() == nullptr || record->offset()->size() < sizeof(T)) {
        serialization::throwInconsistent("CompactIntegerArrayWithOffsetData: offset holds fewer than " +
                                         std::to_string(sizeof(T)) + " bytes");
    }
    using U = std::make_unsigned_t<T>;
    // Reassembles the offset from bytes stored lowest first, whatever the byte order of the
    // machine. For int, FD FF FF FF gives 0xFFFFFFFD, which is -3. Bytes beyond sizeof(T) are
    // ignored.
    U offset = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        offset |= static_cast<U>(static_cast<U>(record->offset()->Get(static_cast<flatbuffers::uoffset_t>(i))) << (8 * i));
    }
    offset_ = static_cast<T>(offset);
}

// Undoes the shift modulo the size of T: a stored 8 with offset -3 adds 8 and 4294967293, which
// wraps to 5. The index goes to the base class as it is.
template <typename T>
T CompactIntegerArrayWithOffset<T>::get(unsigned int index) const {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(CompactIntegerArray<T>::get(index)) + static_cast<U>(offset_)));
}

template <typename T>
std::unique_ptr<serialization::CompactIntegerArrayWithOffsetDataT>
CompactIntegerArrayWithOffset<T>::toCompactIntegerArrayWithOffsetDataT() const {
    auto record = std::make_unique<serialization::CompactIntegerArrayWithOffsetDataT>();
    record->type = serialization::elementTypeCode<T>();
    record->array = this->toCompactIntegerArrayDataT();
    using U = std::make_unsigned_t<T>;
    // Shifts the unsigned image, so the bytes of a negative offset are well defined; the order
    // must match the loop in initializeWithOffset.
    const U offset = static_cast<U>(offset_);
    for (size_t i = 0; i < sizeof(T); ++i) {
        record->offset.push_back(static_cast<uint8_t>(offset >> (8 * i)));
    }
    return record;
}

template <typename T>
void CompactIntegerArrayWithOffset<T>::write(const std::string &path) const {
    serialization::writeToPath(*toCompactIntegerArrayWithOffsetDataT(), serialization::kCompactIntegerArrayWithOffsetId,
                               path);
}

template <typename T>
void CompactIntegerArrayWithOffset<T>::write(std::ostream &out) const {
    serialization::writeToStream(*toCompactIntegerArrayWithOffsetDataT(),
                                 serialization::kCompactIntegerArrayWithOffsetId, out);
}

template <typename T>
serialization::DataArrayDataUnion CompactIntegerArrayWithOffset<T>::toDataArrayDataUnion() const {
    serialization::DataArrayDataUnion result;
    result.Set(std::move(*toCompactIntegerArrayWithOffsetDataT()));
    return result;
}

// The member templates are defined in this source file, so other code can link only against the
// element types listed here. A new type needs its own line, and a signed one wider than 32 bits
// also needs another range computation in the offset constructor.
template class CompactIntegerArray<unsigned int>;
template class CompactIntegerArray<unsigned long long>;
template class CompactIntegerArray<int>;
template class CompactIntegerArrayWithOffset<int>;
template class CompactIntegerArrayWithOffset<unsigned int>;
template class CompactIntegerArrayWithOffset<unsigned long long>;

}  // namespace array
}  // namespace compact
