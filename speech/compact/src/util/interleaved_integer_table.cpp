/*
 * Packs two levels of integers into one bit set, row by row: a first-level value, then that row's
 * equal share of second-level values, each level at its own fixed width. Building checks counts
 * and widths first, lays out the rows in a builder and hands the finished words to the underlying
 * bit set. Loading wraps the bits of a serialized record together with their shared holder and
 * takes the widths from the record. A loaded table does not know how many rows it should have, so
 * code that relies on a layout has to call requireShape() with the numbers it expects.
 */
#include "compact/util/interleaved_integer_table.h"

#include <algorithm>
#include <stdexcept>

#include "compact/serialization/transform.h"

namespace compact {
namespace util {
namespace {

constexpr const char *kPrefix = "InterleavedIntegerTable: ";

void checkWidth(unsigned bits, const char *what) {
    if (bits > InterleavedIntegerTable::kMaxFieldBits) {
        throw std::invalid_argument(std::string(kPrefix) + what + " is too large: " + std::to_string(bits));
    }
}

}  // namespace

// Runs as a base-class constructor, so bad counts are refused before build() divides by the number
// of first-level entries. The multiple rule gives each row the same number of second-level
// entries.
CheckInterleavedIntegerTableParameters::CheckInterleavedIntegerTableParameters(size_t firstCount, size_t secondCount,
                                                                               unsigned firstBits,
                                                                               unsigned secondBits) {
    if (firstCount == 0) {
        throw std::invalid_argument(std::string(kPrefix) + "first level entries size = 0");
    }
    if (secondCount == 0) {
        throw std::invalid_argument(std::string(kPrefix) + "second level entries size = 0");
    }
    if (secondCount % firstCount != 0) {
        throw std::invalid_argument(std::string(kPrefix) +
                                    "second level entries size must be a multiple of first level entries size: " +
                                    std::to_string(secondCount) + ", " + std::to_string(firstCount));
    }
    checkWidth(firstBits, "first_level_int_bits");
    checkWidth(secondBits, "second_level_int_bits_");
}

InterleavedIntegerTable::InterleavedIntegerTable(const std::vector<uint32_t> &first,
                                                 const std::vector<uint32_t> &second, unsigned firstBits)
    : CheckInterleavedIntegerTableParameters(first.size(), second.size(), firstBits, kRankSecondLevelBits),
      firstBits_(static_cast<int16_t>(firstBits)),
      secondBits_(kRankSecondLevelBits) {
    // A 32-bit first-level value can never equal a marker of 64 ones, so no row of this table is
    // treated as marked.
    build(first, second, ~uint64_t(0), 0);
}

InterleavedIntegerTable::InterleavedIntegerTable(const std::vector<uint32_t> &first,
                                                 const std::vector<uint32_t> &second, unsigned firstBits,
                                                 unsigned secondBits, uint64_t marker, uint32_t step)
    : CheckInterleavedIntegerTableParameters(first.size(), second.size(), firstBits, secondBits),
      firstBits_(static_cast<int16_t>(firstBits)),
      secondBits_(static_cast<int16_t>(secondBits)) {
    build(first, second, marker, step);
}

// Row r starts at bit r * rowBits_. With 2 first-level values of 10 bits and 6 second-level values
// of 5 bits, perRow is 3, a row takes 25 bits and the total is 50; the last entry of row 1 sits at
// 25 + 10 + 2 * 5 = 45.
void InterleavedIntegerTable::build(const std::vector<uint32_t> &first, const std::vector<uint32_t> &second,
                                    uint64_t marker, uint32_t step) {
    const uint64_t perRow = second.size() / first.size();
    rowBits_ = static_cast<uint32_t>(firstBits_ + perRow * secondBits_);
    // Summed in 64 bits so that an oversized table is caught here, before positions are narrowed
    // to 32 bits.
    const uint64_t total = uint64_t(first.size()) * firstBits_ + uint64_t(second.size()) * secondBits_;
    if (total > UINT32_MAX) {
        throw std::invalid_argument(std::string(kPrefix) + "too many bits: " + std::to_string(total));
    }
    BitSetBuilder builder(static_cast<uint32_t>(total));
    uint64_t explicitIndex = 0;
    for (size_t row = 0; row < first.size(); ++row) {
        const uint64_t at = row * rowBits_;
        builder.setBits(static_cast<uint32_t>(at), first[row], firstBits_);
        for (uint64_t j = 0; j < perRow; ++j) {
            builder.setBits(static_cast<uint32_t>(at + firstBits_ + j * secondBits_), second[row * perRow + j],
                            secondBits_);
        }
        // A marked row carries an index right after its first-level field. The index grows by step
        // per marked row, not per row: with step 8, the marked rows get 0, 8, 16. A marker of 0
        // turns this off.
        if (marker != 0 && uint64_t(first[row]) == marker) {
            const uint64_t p = at + firstBits_;
            // The index is as wide as a first-level field, but is cut at the end of the table. If
            // p is 44 and total is 50, a 10-bit field shrinks to 6 bits.
            const unsigned width = static_cast<unsigned>(std::min<uint64_t>(firstBits_, total > p ? total - p : 0));
            builder.setBits(static_cast<uint32_t>(p), explicitIndex, width);
            explicitIndex += step;
        }
    }
    std::vector<uint64_t> words;
    builder.takeWords(words);
    adopt(std::move(words), static_cast<uint32_t>(total));
}

// Bases are initialized before members, so the BitSet gets its copy of holder before the pointer
// is moved into holder_.
InterleavedIntegerTable::InterleavedIntegerTable(const serialization::InterleavedIntegerTableData *record,
                                                 std::shared_ptr<serialization::DataHolder> holder)
    : BitSet(record == nullptr ? nullptr : record->bitset(), holder), holder_(std::move(holder)) {
    initialize(record);
}

InterleavedIntegerTable::InterleavedIntegerTable(const std::string &path) {
    const auto *record = serialization::loadFromHolder<serialization::InterleavedIntegerTableData>(path, holder_);
    if (record->bitset() == nullptr) {
        serialization::throwNullPointer(serialization::kUtilUnit, 192);
    }
    // The record exists only once the file is loaded, so the base part is assigned here instead of
    // in an initializer list.
    static_cast<BitSet &>(*this) = BitSet(record->bitset(), holder_);
    initialize(record);
}

InterleavedIntegerTable::~InterleavedIntegerTable() = default;

void InterleavedIntegerTable::initialize(const serialization::InterleavedIntegerTableData *record) {
    rowBits_ = record->row_bits();
    firstBits_ = record->first_level_int_bits();
    secondBits_ = record->second_level_int_bits();
    // The stored widths land in signed fields, so negative values are refused before the unsigned
    // comparison with the limit.
    if (firstBits_ < 0 || secondBits_ < 0 || unsigned(firstBits_) > kMaxFieldBits ||
        unsigned(secondBits_) > kMaxFieldBits) {
        serialization::throwInconsistent(std::string(kPrefix) + "stored field widths out of range");
    }
}

// The row width must match exactly, while the bit count only has to be large enough. With widths
// 10 and 5 and perRow 3, row_bits must be 25, and 4 rows need at least 100 bits. The products are
// taken in 64 bits so that large counts cannot wrap and pass.
void InterleavedIntegerTable::requireShape(uint32_t rows, uint32_t perRow) const {
    const uint64_t expectedRow = uint64_t(firstBits_) + uint64_t(perRow) * secondBits_;
    if (rowBits_ != expectedRow || uint64_t(rows) * rowBits_ > numBits_) {
        serialization::throwInconsistent(std::string(kPrefix) + "stored table does not hold " + std::to_string(rows) +
                                         " rows of " + std::to_string(perRow) + " entries");
    }
}

std::unique_ptr<serialization::InterleavedIntegerTableDataT> InterleavedIntegerTable::toInterleavedIntegerTableDataT()
    const {
    auto record = std::make_unique<serialization::InterleavedIntegerTableDataT>();
    record->bitset = toBitSetDataT();
    record->row_bits = rowBits_;
    record->first_level_int_bits = firstBits_;
    record->second_level_int_bits = secondBits_;
    return record;
}

void InterleavedIntegerTable::write(const std::string &path) const {
    serialization::writeToPath(*toInterleavedIntegerTableDataT(), serialization::kTableId, path);
}

void InterleavedIntegerTable::write(std::ostream &out) const {
    serialization::writeToStream(*toInterleavedIntegerTableDataT(), serialization::kTableId, out);
}

}  // namespace util
}  // namespace compact
