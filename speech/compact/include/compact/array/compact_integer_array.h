// Bit-packed integer arrays: every entry takes bits_per_entry bits, end to
// end in one bit set, read back in constant time.
#ifndef COMPACT_ARRAY_COMPACT_INTEGER_ARRAY_H
#define COMPACT_ARRAY_COMPACT_INTEGER_ARRAY_H

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "cmpx_export.h"
#include "compact/array/data_array.h"
#include "compact/serialization/data_holder.h"
#include "compact/util/bit_set.h"

namespace compact {
namespace array {

// Instances: unsigned int, unsigned long long (built from values) and int
// (the base of the signed array with offset).
template <typename T>
class CMPX_EXPORT CompactIntegerArray : public DataArray<T> {
public:
    static constexpr unsigned kMaxBits = sizeof(T) * 8;

    CompactIntegerArray();
    // Width: ceil_log2(largest) + 1, 0 for no values.
    explicit CompactIntegerArray(const std::vector<T> &values);
    // Each value's low `bitsPerEntry` bits.
    CompactIntegerArray(const std::vector<T> &values, unsigned int bitsPerEntry);
    explicit CompactIntegerArray(const std::string &path);
    explicit CompactIntegerArray(std::istream &in);
    // Over a verified record that the caller keeps alive.
    explicit CompactIntegerArray(const serialization::CompactIntegerArrayData *record);
    ~CompactIntegerArray() override;

    T get(unsigned int index) const override {
        return static_cast<T>(util::readBits(bitset_->words(), uint64_t(index) * bitsPerEntry_, bitsPerEntry_));
    }
    void write(const std::string &path) const override;
    void write(std::ostream &out) const override;
    serialization::DataArrayDataUnion toDataArrayDataUnion() const override;
    uint32_t size() const override { return size_; }

    unsigned int bitsPerEntry() const { return bitsPerEntry_; }
    const util::BitSet &bits() const { return *bitset_; }
    std::unique_ptr<serialization::CompactIntegerArrayDataT> toCompactIntegerArrayDataT() const;

    // The automatic width of a largest value.
    static unsigned int widthFor(uint64_t largest);

protected:
    void pack(const T *begin, const T *end, unsigned int bitsPerEntry, const char *who);
    void initialize(const serialization::CompactIntegerArrayData *record,
                    std::shared_ptr<serialization::DataHolder> holder);

    uint32_t size_ = 0;
    std::shared_ptr<serialization::DataHolder> holder_;
    std::shared_ptr<util::BitSet> bitset_;
    uint32_t bitsPerEntry_ = 0;
};

// Values stored as differences from the smallest one.
template <typename T>
class CMPX_EXPORT CompactIntegerArrayWithOffset : public CompactIntegerArray<T> {
public:
    explicit CompactIntegerArrayWithOffset(const std::vector<T> &values);
    explicit CompactIntegerArrayWithOffset(const std::string &path);
    explicit CompactIntegerArrayWithOffset(std::istream &in);
    explicit CompactIntegerArrayWithOffset(const serialization::CompactIntegerArrayWithOffsetData *record);
    ~CompactIntegerArrayWithOffset() override;

    T get(unsigned int index) const override;
    void write(const std::string &path) const override;
    void write(std::ostream &out) const override;
    serialization::DataArrayDataUnion toDataArrayDataUnion() const override;

    T offset() const { return offset_; }
    std::unique_ptr<serialization::CompactIntegerArrayWithOffsetDataT> toCompactIntegerArrayWithOffsetDataT() const;

private:
    void initializeWithOffset(const serialization::CompactIntegerArrayWithOffsetData *record);

    T offset_{};
    std::shared_ptr<serialization::DataHolder> holder_;
};

extern template class CompactIntegerArray<unsigned int>;
extern template class CompactIntegerArray<unsigned long long>;
extern template class CompactIntegerArray<int>;
extern template class CompactIntegerArrayWithOffset<int>;
extern template class CompactIntegerArrayWithOffset<unsigned int>;
extern template class CompactIntegerArrayWithOffset<unsigned long long>;

}  // namespace array
}  // namespace compact

#endif
