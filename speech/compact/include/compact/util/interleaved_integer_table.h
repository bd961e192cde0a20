// A two-level table of small unsigned integers in one bit set: each row is a
// first-level entry followed directly by its second-level entries, so a
// lookup of both touches one small span of memory. Rank and select
// directories live in it.
#ifndef COMPACT_UTIL_INTERLEAVED_INTEGER_TABLE_H
#define COMPACT_UTIL_INTERLEAVED_INTEGER_TABLE_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cmpx_export.h"
#include "compact/util/bit_set.h"

namespace compact {
namespace util {

class CMPX_EXPORT CheckInterleavedIntegerTableParameters {
protected:
    CheckInterleavedIntegerTableParameters() = default;
    CheckInterleavedIntegerTableParameters(size_t firstCount, size_t secondCount, unsigned firstBits,
                                           unsigned secondBits);
};

// The words and widths of a table, for lookups inlined into their callers.
struct TableView {
    const uint64_t *words = nullptr;
    uint64_t rowBits = 0;
    unsigned firstBits = 0;
    unsigned secondBits = 0;
    uint64_t bytes = 0;  // of the words

    uint64_t first(uint32_t row) const { return field(row * rowBits, firstBits); }
    uint64_t second(uint32_t row, uint32_t j) const {
        return field(row * rowBits + firstBits + uint64_t(j) * secondBits, secondBits);
    }

    uint64_t field(uint64_t p, unsigned width) const { return readField(words, bytes, p, width); }
};

class CMPX_EXPORT InterleavedIntegerTable : public CheckInterleavedIntegerTableParameters, private BitSet {
public:
    // Widest field a table reads in one go.
    static constexpr unsigned kMaxFieldBits = 64;
    static constexpr unsigned kRankSecondLevelBits = 10;

    // A rank directory: second-level width 10, never explicit rows.
    InterleavedIntegerTable(const std::vector<uint32_t> &first, const std::vector<uint32_t> &second,
                            unsigned firstBits);
    // A select directory: a row whose first-level value equals `marker` (when
    // not 0) carries, after its first-level entry, its index into an outside
    // array, advancing by `step` per such row.
    InterleavedIntegerTable(const std::vector<uint32_t> &first, const std::vector<uint32_t> &second,
                            unsigned firstBits, unsigned secondBits, uint64_t marker, uint32_t step);
    explicit InterleavedIntegerTable(const serialization::InterleavedIntegerTableData *record,
                                     std::shared_ptr<serialization::DataHolder> holder = nullptr);
    explicit InterleavedIntegerTable(const std::string &path);
    ~InterleavedIntegerTable() override;

    uint64_t getFirstLevelEntry(uint32_t row) const {
        return readBits(data_, uint64_t(row) * rowBits_, firstBits_);
    }
    uint64_t getSecondLevelEntry(uint32_t row, uint32_t j) const {
        return readBits(data_, uint64_t(row) * rowBits_ + firstBits_ + uint64_t(j) * secondBits_, secondBits_);
    }
    uint64_t getExplicitArrayIndex(uint32_t row) const {
        return readBits(data_, uint64_t(row) * rowBits_ + firstBits_, firstBits_);
    }

    // The `width` bits (0 .. 64) at a bit position of the table.
    uint64_t readBitField(uint64_t position, unsigned width) const { return readBits(data_, position, width); }

    TableView view() const {
        return TableView{data_, rowBits_, static_cast<unsigned>(firstBits_), static_cast<unsigned>(secondBits_),
                         uint64_t(numWords()) * sizeof(uint64_t)};
    }

    uint32_t rowBits() const { return rowBits_; }
    unsigned firstLevelBits() const { return firstBits_; }
    unsigned secondLevelBits() const { return secondBits_; }
    using BitSet::size;

    // Refuses a loaded table that cannot hold `rows` rows of `perRow`
    // second-level entries each.
    void requireShape(uint32_t rows, uint32_t perRow) const;

    std::unique_ptr<serialization::InterleavedIntegerTableDataT> toInterleavedIntegerTableDataT() const;
    void write(const std::string &path) const override;
    void write(std::ostream &out) const override;

private:
    void build(const std::vector<uint32_t> &first, const std::vector<uint32_t> &second, uint64_t marker,
               uint32_t step);
    void initialize(const serialization::InterleavedIntegerTableData *record);

    uint32_t rowBits_ = 0;
    int16_t firstBits_ = 0;
    int16_t secondBits_ = 0;
    std::shared_ptr<serialization::DataHolder> holder_;
};

}  // namespace util
}  // namespace compact

#endif
