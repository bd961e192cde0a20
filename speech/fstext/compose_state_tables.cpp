/*
 * Loads a fixed table of composition states from a binary stream and maps each state tuple back to
 * its number. The constructor reads a version, a count and then 17-byte records; a record's place
 * in the stream becomes its state id. Find consults the finished index and adds nothing to it.
 */
#include "ravix/fstext/compose_state_tables.h"

#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "ravix/util/located_error.h"

namespace fst {

namespace {

constexpr const char kComposeStateTablesSource[] = "fstext/dense-compose-state-table";
constexpr int kVersionLine = 158;
constexpr size_t kTupleBytes = 17;

template <size_t N>
std::array<unsigned char, N> readBytes(std::istream& in) {
  std::array<unsigned char, N> bytes{};
  if (!in.read(reinterpret_cast<char*>(bytes.data()), N)) {
    throw std::runtime_error("StaticComposeStateTable: stream ends inside the table");
  }
  return bytes;
}

uint64_t littleEndian(const unsigned char* p, size_t n) {
  uint64_t value = 0;
  // Built from the last byte down, so the result does not depend on the host's byte order: bytes
  // 02 01 give 0x0102, or 258.
  for (size_t i = n; i-- > 0;) value = (value << 8) | p[i];
  return value;
}

HclgStateTuple decodeTuple(const std::array<unsigned char, kTupleBytes>& b) {
  const auto state1 = static_cast<int32_t>(littleEndian(&b[0], 4));
  const auto state2 = static_cast<int32_t>(littleEndian(&b[4], 4));
  // A signed byte, so 0xff is read as -1. It puts the following fields at odd offsets: 4 + 4 + 1 +
  // 4 + 4 makes 17 bytes.
  const auto sequence = static_cast<signed char>(b[8]);
  const auto weightBits = static_cast<uint32_t>(littleEndian(&b[9], 4));
  float weight;
  // Copies the bit pattern; a cast would convert the integer's value instead.
  std::memcpy(&weight, &weightBits, sizeof weight);
  const auto label = static_cast<int32_t>(littleEndian(&b[13], 4));
  using Inner = HclgFilterState::FilterState1;
  return HclgStateTuple(state1, state2,
                        HclgFilterState(Inner(IntegerFilterState<signed char>(sequence),
                                              WeightFilterState<TropicalWeight>(TropicalWeight(weight))),
                                        IntegerFilterState<int>(label)));
}

}  // namespace

// The hash map needs its empty key before the first insertion, so the reading constructor
// delegates to this one.
StaticComposeStateTable::StaticComposeStateTable() { index_.set_empty_key(emptyComposeTuple<StateTuple>()); }

StaticComposeStateTable::StaticComposeStateTable(std::istream& in) : StaticComposeStateTable() {
  const auto version = static_cast<int32_t>(littleEndian(readBytes<4>(in).data(), 4));
  if (version != kVersion) {
    ravix::throwRuntimeErrorAt("Version miss match for StaticComposeStateTable. Tried to read version " +
                                   std::to_string(version) + " table into version " + std::to_string(kVersion) +
                                   " table.",
                               kComposeStateTablesSource, kVersionLine);
  }
  const uint64_t count = littleEndian(readBytes<8>(in).data(), 8);
  // Tuples are read one by one: a count the stream cannot hold fails at its
  // end instead of sizing the array first.
  for (uint64_t i = 0; i < count; ++i) {
    // Tested before the next record is read, so that every id fits in StateId.
    if (tuples_.size() >= static_cast<size_t>(std::numeric_limits<StateId>::max())) {
      throw std::runtime_error("StaticComposeStateTable: too many tuples");
    }
    const HclgStateTuple tuple = decodeTuple(readBytes<kTupleBytes>(in));
    // The index reserves this key; no composition state has it.
    if (ravix::StaticComposeHCLGEqual()(tuple, emptyComposeTuple<StateTuple>())) {
      throw std::runtime_error("StaticComposeStateTable: tuple " + std::to_string(i) + " is the empty tuple");
    }
    tuples_.push_back(tuple);
    // If a tuple occurs twice, the later id replaces the earlier one in the index, while tuples_
    // keeps both entries.
    index_[tuples_.back()] = static_cast<StateId>(i);
  }
}

StaticComposeStateTable::StateId StaticComposeStateTable::Find(const StateTuple& tuple) const {
  // An unknown tuple gives kNoStateId.
  const auto found = index_.find(tuple);
  return found == index_.end() ? kNoStateId : found->second;
}

}  // namespace fst
