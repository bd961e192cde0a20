// Read-only bit sequences in 64-bit words, owned or read in place from a
// loaded buffer, and the builder that makes them.
#ifndef COMPACT_UTIL_BIT_SET_H
#define COMPACT_UTIL_BIT_SET_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cmpx_export.h"
#include "compact/serialization/data_holder.h"
#include "compact/util/bits.h"
#include "compact_generated.h"

namespace compact {
namespace util {

class CMPX_EXPORT BitSetParamChecker {};

// Bit p is bit p % 64 of word p / 64. A set of n bits always has n / 64 + 1
// words: rank at position n reads the spare word.
class CMPX_EXPORT BitSet : public BitSetParamChecker {
public:
    BitSet();
    // Copies the words, keeping n / 64 + 1 of them; bits at and above n are
    // cleared. Fails when the words hold fewer than n bits.
    BitSet(const std::vector<uint64_t> &words, uint32_t numBits);
    // Reads the record's words in place; `holder` keeps them alive.
    explicit BitSet(const serialization::BitSetData *record,
                    std::shared_ptr<serialization::DataHolder> holder = nullptr);
    BitSet(const BitSet &other);
    BitSet &operator=(const BitSet &other);
    virtual ~BitSet();

    virtual void write(const std::string &path) const;
    virtual void write(std::ostream &out) const;

    bool test(uint32_t position) const { return getBit(data_, position); }
    bool get(uint32_t position) const { return test(position); }
    uint32_t size() const { return numBits_; }
    uint32_t numOnes() const { return numOnes_; }
    uint32_t numWords() const { return numBits_ / 64 + 1; }
    const uint64_t *words() const { return data_; }

    std::unique_ptr<serialization::BitSetDataT> toBitSetDataT() const;

protected:
    void adopt(std::vector<uint64_t> words, uint32_t numBits);

    std::vector<uint64_t> words_;
    const uint64_t *data_ = nullptr;
    uint32_t numBits_ = 0;
    uint32_t numOnes_ = 0;
    std::shared_ptr<serialization::DataHolder> holder_;
};

// The only way to make bits: start with a number of zero bits or with none,
// set or append bits, then turn the builder into a BitSet.
class CMPX_EXPORT BitSetBuilder : public BitSet {
public:
    explicit BitSetBuilder(uint32_t numBits = 0);

    void push_back(bool bit);
    void append(bool bit) { push_back(bit); }
    // Sets bit p, keeping the count of ones exact.
    void set(uint32_t position, bool bit);
    // Sets `width` bits from p to the low bits of value, least significant first.
    void setBits(uint32_t position, uint64_t value, unsigned width);
    // Appends `count` bits from the low bits of value.
    void appendBits(uint64_t value, unsigned count);

    // A bit set with a copy of the bits.
    std::shared_ptr<BitSet> build() const;
    // Hands the words over and leaves the builder empty.
    void takeWords(std::vector<uint64_t> &out);

private:
    void repoint() { data_ = words_.data(); }
    void replaceBits(uint64_t &word, uint64_t mask, uint64_t bits);
};

}  // namespace util
}  // namespace compact

#endif
