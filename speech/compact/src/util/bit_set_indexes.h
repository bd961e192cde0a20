// Rank and select directories shared by the bit sets that carry them: how
// they are built from bits, checked against bits when loaded, and queried.
#ifndef COMPACT_SRC_UTIL_BIT_SET_INDEXES_H
#define COMPACT_SRC_UTIL_BIT_SET_INDEXES_H

#include <cstdint>
#include <memory>

#include "compact/util/interleaved_integer_table.h"
#include "compact/util/ranking_bit_set.h"

namespace compact {
namespace util {
namespace detail {

std::shared_ptr<InterleavedIntegerTable> buildRankTable(const uint64_t *words, uint32_t numBits);
// Refuses a stored rank table that is not the one its bits give: rank()
// results index other arrays, so a wrong table would read past them.
void checkRankTable(const InterleavedIntegerTable &table, const uint64_t *words, uint32_t numBits, const char *who);
uint32_t rankWith(const InterleavedIntegerTable &table, const uint64_t *words, uint32_t position);

// Targets are the ones, or the zeros when `zeros` is set.
SelectIndex buildSelectIndex(const uint64_t *words, uint32_t numBits, bool zeros);
// Reads a stored index in place and refuses it unless it is the one the
// bits give.
SelectIndex loadSelectIndex(const serialization::InterleavedIntegerTableData *table,
                            const serialization::CompactIntegerArrayData *positions, uint64_t marker,
                            const std::shared_ptr<serialization::DataHolder> &holder, const uint64_t *words,
                            uint32_t numBits, bool zeros, const char *who);
// Position of the k-th target, 1 <= k <= index.targets.
uint32_t selectWith(const SelectIndex &index, const uint64_t *words, uint32_t numBits, uint32_t k, bool zeros);
// Position of the j-th target (j from 1) at or after p; numBits when none.
uint32_t scanFrom(const uint64_t *words, uint32_t numBits, uint32_t j, uint32_t p, bool zeros);

}  // namespace detail
}  // namespace util
}  // namespace compact

#endif
