/*
 * Counts how often composed states are expanded and writes the state tables with these counts to a
 * binary stream. Counts are indexed by the state id from mComposeStateTable, the order in which
 * write() puts out the tuples.
 */
#include <cstring>

#include "ravix/decoder/dynamic_fsts_static_model.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

constexpr const char kHclgCacheExpandedStateTableSource[] = "decoder/hclg_cache_expanded_state_table";
constexpr int kNoGTableLine = 173;

// Shifting the bytes out gives the same output on any host: 0x0102 in 2 bytes becomes 02 01. The
// buffer limits bytes to 8.
void writeLittleEndian(std::ostream& out, uint64_t value, size_t bytes) {
  char buffer[8];
  for (size_t i = 0; i < bytes; ++i) buffer[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  out.write(buffer, static_cast<std::streamsize>(bytes));
}

// A tuple takes 17 bytes: 4 + 4 + 1 + 4 + 4. The weight is written as its raw bits.
void writeTuple(std::ostream& out, const fst::HclgStateTuple& tuple) {
  const HclgTupleFields fields(tuple);
  uint32_t weightBits = 0;
  std::memcpy(&weightBits, &fields.weight, sizeof weightBits);
  writeLittleEndian(out, static_cast<uint32_t>(fields.state1), 4);
  writeLittleEndian(out, static_cast<uint32_t>(fields.state2), 4);
  writeLittleEndian(out, static_cast<unsigned char>(fields.sequence), 1);
  writeLittleEndian(out, weightBits, 4);
  writeLittleEndian(out, static_cast<uint32_t>(fields.label), 4);
}

}  // namespace

void HclgCacheExpandedStateTable::countExpansion(const fst::HclgStateTuple& tuple) {
  const int id = mComposeStateTable.FindState(tuple);
  // With 3 counts, id 5 grows the vector to 6 and leaves 3 and 4 at zero.
  if (static_cast<size_t>(id) >= mExpansionCounts.size()) mExpansionCounts.resize(static_cast<size_t>(id) + 1, 0);
  ++mExpansionCounts[static_cast<size_t>(id)];
}

void HclgCacheExpandedStateTable::write(std::ostream& out) const {
  // Checked before the first byte is written, so this failure leaves the stream untouched.
  if (!mGFstStateTable)
    throwRuntimeErrorAt("GFstStateTable should not be null.", kHclgCacheExpandedStateTableSource, kNoGTableLine);
  writeLittleEndian(out, static_cast<uint32_t>(kVersion), 4);
  const int count = mComposeStateTable.Size();
  writeLittleEndian(out, static_cast<uint64_t>(count), 8);
  for (int s = 0; s < count; ++s) writeTuple(out, mComposeStateTable.Tuple(s));
  mGFstStateTable->dumpData()->Write(out);
  // The counts may be fewer than the states, so they carry a length of their own.
  writeLittleEndian(out, static_cast<uint64_t>(mExpansionCounts.size()), 8);
  for (const int32_t expansions : mExpansionCounts) writeLittleEndian(out, static_cast<uint32_t>(expansions), 4);
}

}  // namespace ravix
