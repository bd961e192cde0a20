// Reference encoders of the tests: the library only decodes these formats,
// so the tests build records from the layouts themselves.
#ifndef COMPACT_TESTS_ENCODING_HELPERS_H
#define COMPACT_TESTS_ENCODING_HELPERS_H

#include <memory>
#include <vector>

#include "compact/util/bit_set.h"
#include "compact_generated.h"

namespace compact {
namespace testing {

inline std::shared_ptr<serialization::BitSetDataT> bitsOf(const util::BitSetBuilder &builder) {
    return builder.toBitSetDataT();
}

// Elias-Fano of non-decreasing values with `low` low bits; `forceUpper`
// writes the unary high parts even when they are all 0.
inline std::shared_ptr<serialization::EliasFanoDataT> eliasFano(const std::vector<uint32_t> &values, unsigned low,
                                                                bool forceUpper = false) {
    util::BitSetBuilder lower;
    util::BitSetBuilder upper;
    uint64_t highest = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        lower.appendBits(values[i], low);
        const uint64_t high = low >= 32 ? 0 : values[i] >> low;
        highest = std::max(highest, high);
        while (upper.size() < high + i) {
            upper.push_back(false);
        }
        upper.push_back(true);
    }
    auto record = std::make_shared<serialization::EliasFanoDataT>();
    record->size = static_cast<uint32_t>(values.size());
    record->lower = lower.toBitSetDataT();
    record->upper = upper.toBitSetDataT();
    record->low_bits = low;
    record->high_bits = (highest != 0 || forceUpper) ? 1 : 0;
    return record;
}

// Codes of width max(1, bit length of v - 1) holding v - 1; 0 the empty code.
inline std::shared_ptr<serialization::FredrikssonNikitinArrayDataT> fredrikssonNikitin(const std::vector<uint32_t> &values) {
    util::BitSetBuilder codes;
    std::vector<uint32_t> ends;
    for (uint32_t v : values) {
        if (v != 0) {
            const uint32_t code = v - 1;
            unsigned width = 1;
            while (width < 32 && (code >> width) != 0) {
                ++width;
            }
            codes.appendBits(code, width);
        }
        ends.push_back(codes.size());
    }
    auto record = std::make_shared<serialization::FredrikssonNikitinArrayDataT>();
    record->size = static_cast<uint32_t>(values.size());
    record->bounds = eliasFano(ends, 2, true);
    record->codes = codes.toBitSetDataT();
    return record;
}

}  // namespace testing
}  // namespace compact

#endif
