#include "ravix/fstext/supplemental_record.h"

#include <fst/const-fst.h>
#include <fst/test-properties.h>
#include <fst/vector-fst.h>

#include <cstring>
#include <iterator>
#include <sstream>

namespace ravix {

namespace {

constexpr int32_t kFstMagic = 2125659606;
constexpr int32_t kSymbolTableMagic = 2125658996;
constexpr uint64_t kArcBytes = 16;
constexpr uint64_t kConstStateBytes = 20;
constexpr uint64_t kAlignment = 16;
// The constant-FST file version the library always reads aligned.
constexpr int32_t kConstAlignedVersion = 1;

// Walks the binary layout of a standard-arc FST without allocating, so
// that counts in damaged or hostile bytes cannot ask the library's
// readers for huge buffers.
class LayoutCheck {
 public:
  LayoutCheck(const char* data, size_t size, FstWeightLayout weights = FstWeightLayout::kFloat, size_t offset = 0)
      : base_(data), data_(data + offset), left_(size - offset), weights_(weights) {}

  bool fst() {
    int32_t magic = 0, version = 0, flags = 0;
    std::string type, arcType;
    uint64_t properties = 0;
    int64_t start = 0, states = 0, arcs = 0;
    if (!take(magic) || magic != kFstMagic || !text(type) || !text(arcType) || !take(version) || !take(flags) ||
        !take(properties) || !take(start) || !take(states) || !take(arcs)) {
      return false;
    }
    if ((flags & fst::FstHeader::HAS_ISYMBOLS) && !symbols()) return false;
    if ((flags & fst::FstHeader::HAS_OSYMBOLS) && !symbols()) return false;
    if (type == "const" && weights_ == FstWeightLayout::kFloat) return constBody(version, flags, states, arcs);
    if (type != "vector") return false;
    if (states >= 0 && (start < fst::kNoStateId || start >= states)) return false;
    for (int64_t s = 0; states < 0 || s < states; ++s) {
      if (states < 0 && left_ == 0) return true;
      int64_t count = 0;
      if (!weight() || !take(count) || count < 0 || !fits(count, smallestArcBytes())) return false;
      for (int64_t a = 0; a < count; ++a) {
        if (!arc(states)) return false;
      }
    }
    return true;
  }

 private:
  // States hold (final, first arc, arc count, two epsilon counts); every
  // state's arcs lie within the arc array, every next state among the states.
  // The library reads a version-1 file as aligned whatever its flags say.
  bool constBody(int32_t version, int32_t flags, int64_t states, int64_t arcs) {
    if (states < 0 || arcs < 0) return false;
    const bool aligned = version == kConstAlignedVersion || (flags & fst::FstHeader::IS_ALIGNED) != 0;
    if ((aligned && !align()) || !fits(states, kConstStateBytes)) return false;
    for (int64_t s = 0; s < states; ++s) {
      uint32_t first = 0, count = 0;
      if (!skip(4) || !take(first) || !take(count) || !skip(8)) return false;
      if (static_cast<uint64_t>(first) + count > static_cast<uint64_t>(arcs)) return false;
    }
    if ((aligned && !align()) || !fits(arcs, kArcBytes)) return false;
    for (int64_t a = 0; a < arcs; ++a) {
      if (!arc(states)) return false;
    }
    return true;
  }
  // An arc (input, output, weight, next state) whose next state is one of
  // `states` (when the count is known).
  bool arc(int64_t states) {
    int32_t next = 0;
    if (!skip(8) || !weight() || !take(next)) return false;
    return states < 0 || (next >= 0 && next < states);
  }
  // A float; a sparse power weight (default, first pair, counted pairs of
  // key and value); or a dense one (counted values, then the default).
  bool weight() {
    int64_t count = 0;
    switch (weights_) {
      case FstWeightLayout::kFloat:
        return skip(4);
      case FstWeightLayout::kSparsePower:
        return skip(12) && take(count) && count >= 0 && fits(count, 8) && skip(static_cast<uint64_t>(count) * 8);
      case FstWeightLayout::kDensePower:
        return take(count) && count >= 0 && fits(count, 4) && skip(static_cast<uint64_t>(count) * 4) && skip(4);
    }
    return false;
  }
  uint64_t smallestArcBytes() const {
    switch (weights_) {
      case FstWeightLayout::kSparsePower:
        return 32;
      case FstWeightLayout::kDensePower:
        return 24;
      default:
        return kArcBytes;
    }
  }
  bool align() {
    const auto offset = static_cast<uint64_t>(data_ - base_);
    return skip((kAlignment - offset % kAlignment) % kAlignment);
  }

  template <typename T>
  bool take(T& value) {
    if (left_ < sizeof(T)) return false;
    std::memcpy(&value, data_, sizeof(T));
    return skip(sizeof(T));
  }
  bool skip(uint64_t bytes) {
    if (bytes > left_) return false;
    data_ += bytes;
    left_ -= bytes;
    return true;
  }
  bool fits(int64_t count, uint64_t each) const { return static_cast<uint64_t>(count) <= left_ / each; }
  bool text(std::string& out) {
    int32_t length = 0;
    if (!take(length) || length < 0 || static_cast<uint64_t>(length) > left_) return false;
    out.assign(data_, static_cast<size_t>(length));
    return skip(static_cast<uint64_t>(length));
  }
  bool symbols() {
    int32_t magic = 0;
    std::string name;
    int64_t available = 0, size = 0;
    if (!take(magic) || magic != kSymbolTableMagic || !text(name) || !take(available) || !take(size) || size < 0) {
      return false;
    }
    for (int64_t i = 0; i < size; ++i) {
      std::string symbol;
      int64_t key = 0;
      if (!text(symbol) || !take(key)) return false;
    }
    return true;
  }

  const char* base_;
  const char* data_;
  uint64_t left_;
  FstWeightLayout weights_;
};

}  // namespace

bool plausibleStdFstBytes(const char* data, size_t size) { return LayoutCheck(data, size).fst(); }

bool storedPropertiesHold(const fst::StdFst& fst) {
  // The library's property test walks from the start state: states without
  // one, or a start outside them, cannot be tested.
  const int64_t states = fst::CountStates(fst);
  const int64_t start = fst.Start();
  if (start >= states || (start == fst::kNoStateId && states > 0) || start < fst::kNoStateId) return false;
  const uint64_t stored = fst.Properties(fst::kFstProperties, false);
  uint64_t known = 0;
  const uint64_t computed = fst::internal::ComputeProperties(fst, fst::kFstProperties, &known);
  return fst::internal::CompatProperties(stored, computed);
}

bool plausibleStdFstBytesAt(const char* file, size_t size, size_t offset) {
  return offset <= size && LayoutCheck(file, size, FstWeightLayout::kFloat, offset).fst();
}

bool plausibleVectorFstBytes(const char* data, size_t size, FstWeightLayout weights) {
  return LayoutCheck(data, size, weights).fst();
}

fst::StdFst* readStdFst(std::istream& in, const std::string& source) {
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!plausibleStdFstBytes(bytes.data(), bytes.size())) return nullptr;
  std::istringstream checked(bytes);
  return readCheckedStdFst(checked, source);
}

fst::StdFst* readCheckedStdFst(std::istream& in, const std::string& source) {
  fst::FstHeader header;
  if (!header.Read(in, source)) return nullptr;
  if (header.ArcType() != fst::StdArc::Type()) return nullptr;
  fst::FstReadOptions options(source, &header);
  if (header.FstType() == "vector") return fst::StdVectorFst::Read(in, options);
  if (header.FstType() == "const") return fst::StdConstFst::Read(in, options);
  return nullptr;
}

}  // namespace ravix
