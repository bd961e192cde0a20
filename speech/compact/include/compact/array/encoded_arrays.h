// Read-only decoders of compressed sequences of 32-bit unsigned integers
// stored in model files: Elias-Fano, Fredriksson-Nikitin and patched
// frame-of-reference (PFOR). The library has no encoders for them.
#ifndef COMPACT_ARRAY_ENCODED_ARRAYS_H
#define COMPACT_ARRAY_ENCODED_ARRAYS_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "cmpx_export.h"
#include "compact/array/data_array.h"
#include "compact/serialization/data_holder.h"
#include "compact/util/bit_set.h"
#include "compact/util/ranking_bit_set.h"

namespace compact {
namespace array {

// Non-decreasing values: low_bits low bits each in `lower`, the high parts
// in unary in `upper` (value i's high part is select(i + 1) - i).
template <typename T>
class CMPX_EXPORT EliasFanoArray : public DataArray<T> {
public:
    explicit EliasFanoArray(const serialization::EliasFanoData *record,
                            std::shared_ptr<serialization::DataHolder> holder = nullptr);
    ~EliasFanoArray() override;

    T get(unsigned int index) const override;
    void write(const std::string &path) const override;
    void write(std::ostream &out) const override;
    serialization::DataArrayDataUnion toDataArrayDataUnion() const override;
    uint32_t size() const override { return size_; }

    uint32_t lowBits() const { return lowBits_; }
    T lowPart(uint32_t index) const {
        return static_cast<T>(util::readBits(lower_.words(), uint64_t(index) * lowBits_, lowBits_));
    }
    const util::SelectingBitSet &upper() const { return upper_; }
    std::unique_ptr<serialization::EliasFanoDataT> toEliasFanoDataT() const;

private:
    uint32_t size_ = 0;
    std::shared_ptr<serialization::DataHolder> holder_;
    util::SelectingBitSet upper_;
    util::BitSet lower_;
    uint32_t highBits_ = 0;
    uint32_t lowBits_ = 0;
};

// Variable-length codes end to end; code k ends at bit bounds[k]. A value
// v >= 1 is a code holding v - 1, 0 the empty code.
template <typename T>
class CMPX_EXPORT FredrikssonNikitinArray : public DataArray<T> {
public:
    explicit FredrikssonNikitinArray(const serialization::FredrikssonNikitinArrayData *record,
                                     std::shared_ptr<serialization::DataHolder> holder = nullptr);
    ~FredrikssonNikitinArray() override;

    T get(unsigned int index) const override;
    void write(const std::string &path) const override;
    void write(std::ostream &out) const override;
    serialization::DataArrayDataUnion toDataArrayDataUnion() const override;
    uint32_t size() const override { return size_; }

    std::shared_ptr<serialization::FredrikssonNikitinArrayDataT> toFredrikssonNikitinArrayDataT() const;

private:
    // Start and end bit of code i in `codes`.
    void codeBounds(uint32_t index, uint64_t &start, uint64_t &end) const;
    void checkCodes() const;

    uint32_t size_ = 0;
    std::unique_ptr<EliasFanoArray<T>> bounds_;
    util::BitSet codes_;
    std::shared_ptr<serialization::DataHolder> holder_;
};

// Blocks of block_size values: a 32-bit base, the width b of the packed low
// parts, the exception count e, the low parts, the exceptions' in-block
// indexes and their high parts.
template <typename T>
class CMPX_EXPORT Pfor : public DataArray<T> {
public:
    static constexpr unsigned kBaseBits = 32;
    static constexpr unsigned kWidthBits = 8;
    static constexpr unsigned kCountBits = 8;
    static constexpr unsigned kHeadBits = kBaseBits + kWidthBits + kCountBits;

    explicit Pfor(const serialization::PforData *record, std::shared_ptr<serialization::DataHolder> holder = nullptr);
    ~Pfor() override;

    T get(unsigned int index) const override;
    void write(const std::string &path) const override;
    void write(std::ostream &out) const override;
    serialization::DataArrayDataUnion toDataArrayDataUnion() const override;
    uint32_t size() const override { return size_; }

    std::unique_ptr<serialization::PforDataT> toPforDataT() const;

private:
    void checkBlocks() const;

    uint32_t size_ = 0;
    uint32_t reserved_ = 0;
    uint32_t blockSize_ = 0;
    uint32_t offsetBits_ = 0;
    uint32_t exceptionIndexBits_ = 0;
    std::shared_ptr<serialization::DataHolder> holder_;
    util::BitSet blocks_;
    util::BitSet blockOffsets_;
};

extern template class EliasFanoArray<unsigned int>;
extern template class FredrikssonNikitinArray<unsigned int>;
extern template class Pfor<unsigned int>;

}  // namespace array
}  // namespace compact

#endif
