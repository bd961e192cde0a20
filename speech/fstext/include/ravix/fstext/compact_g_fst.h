// The compact constant grammar FST ("compact-g-fst"): a read-only StdArc
// FST over a mapped file whose weights and label pairs sit once in tables
// that bit-packed arcs index. States with very many arcs are decoded once
// at load into plain arrays.
#pragma once

#include <fst/expanded-fst.h>
#include <fst/fst.h>

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ravix/fstext/bit_packer.h"
#include "ravix/fstext/compact_base_fst.h"
#include "ravix_export.h"

namespace fst {

// Bit widths of a compact G file, in their stored order.
struct RAVIX_API CompactGWidths {
  uint8_t weightBits = 0;        // W
  uint8_t ioLabelIndexBits = 0;  // I
  uint8_t stateBits = 0;         // S
  uint8_t stateTableBits = 0;    // T, W + A once read
  uint8_t labelBits = 0;         // L
  uint8_t arcOffsetBits = 0;     // A
  uint32_t arcBits() const { return stateBits + weightBits + ioLabelIndexBits; }
  std::string describe() const;
};

class RAVIX_API RavixCompactConstGFstAlgorithm {
 public:
  using Arc = StdArc;
  using StateId = Arc::StateId;
  static constexpr uint64_t kBigStateArcs = 2048;

  // Reads the widths and section table at `position` of the mapping and
  // checks every section, index and label against the file; throws
  // std::runtime_error naming what is wrong.
  RavixCompactConstGFstAlgorithm(const ravix::MemoryMap& mapping, uint64_t position, StateId numStates);

  TropicalWeight final(StateId s) const { return weight(stateField(s) & weightMask_); }
  size_t numArcs(StateId s) const { return firstArc(s + 1) - firstArc(s); }
  uint64_t firstArc(StateId s) const { return stateField(s) >> widths_.weightBits; }
  size_t numInputEpsilons(StateId s) const;
  size_t numOutputEpsilons(StateId s) const;
  Arc arc(uint64_t index) const;
  // The decoded arcs of a big state, or null.
  const Arc* bigStateArcs(StateId s) const;

  const CompactGWidths& widths() const { return widths_; }
  // Writes the widths, section table and sections at the stream's position.
  void write(std::ostream& out) const;

 private:
  uint64_t stateField(StateId s) const { return states_.get(static_cast<uint64_t>(s) * widths_.stateTableBits, widths_.stateTableBits); }
  TropicalWeight weight(uint64_t index) const;
  void checkStatesAndArcs(StateId numStates) const;
  void decodeBigStates(StateId numStates);

  CompactGWidths widths_;
  const float* weights_ = nullptr;
  uint64_t weightCount_ = 0;
  ravix::BitPacker ioLabels_;
  ravix::BitPacker states_;
  ravix::BitPacker arcs_;
  uint64_t weightMask_ = 0;
  uint64_t stateMask_ = 0;
  uint64_t ioIndexMask_ = 0;
  uint64_t labelMask_ = 0;
  std::unordered_map<StateId, std::vector<Arc>> bigStates_;
};

using RavixCompactConstGFstImpl = RavixCompactConstBaseFstImpl<StdArc, RavixCompactConstGFstAlgorithm>;

class RAVIX_API RavixCompactConstGFst : public ImplToExpandedFst<RavixCompactConstGFstImpl> {
 public:
  using Arc = StdArc;
  using StateId = Arc::StateId;
  using Impl = RavixCompactConstGFstImpl;
  static constexpr const char* kType = "compact-g-fst";

  explicit RavixCompactConstGFst(std::shared_ptr<Impl> impl) : ImplToExpandedFst<Impl>(std::move(impl)) {}
  RavixCompactConstGFst(const RavixCompactConstGFst& fst, bool safe = false) : ImplToExpandedFst<Impl>(fst, false) {
    static_cast<void>(safe);
  }

  // Maps and reads the file; throws std::runtime_error when it is refused.
  static RavixCompactConstGFst* Read(const boost::filesystem::path& path);
  // The library's reader entry: maps the file named by options.source;
  // null when it is refused.
  static RavixCompactConstGFst* Read(std::istream& in, const FstReadOptions& options);

  RavixCompactConstGFst* Copy(bool safe = false) const override { return new RavixCompactConstGFst(*this, safe); }
  bool Write(std::ostream& out, const FstWriteOptions& options) const override;
  bool Write(const std::string& path) const override { return Fst<Arc>::WriteFile(path); }

  void InitStateIterator(StateIteratorData<Arc>* data) const override {
    data->base = nullptr;
    data->nstates = GetImpl()->NumStates();
  }
  void InitArcIterator(StateId s, ArcIteratorData<Arc>* data) const override;

  using ImplToExpandedFst<Impl>::GetImpl;
};

// Writes `fst` as a compact G file. Weights index `weightTable` when it is
// given (every weight of the FST must be one of its entries, +inf among
// them when a state is not final); otherwise the table is the FST's
// distinct weights. Arcs are sorted by input label. Throws
// std::runtime_error when a field does not fit 64 bits or an input label
// is negative.
RAVIX_API void writeCompactGFst(const StdFst& fst, std::ostream& out, const std::vector<float>& weightTable = {},
                                const FstWriteOptions& options = FstWriteOptions());

// `fst` as a compact G FST mapped from an image written with
// writeCompactGFst to a private temporary file, unlinked at once: the
// mapping keeps the bytes. `imageBytes`, when given, receives the image's
// size. Throws as writeCompactGFst does.
RAVIX_API std::unique_ptr<RavixCompactConstGFst> compactGFromFst(const StdFst& fst,
                                                                 const std::vector<float>& weightTable = {},
                                                                 uint64_t* imageBytes = nullptr);

}  // namespace fst

namespace fst {

template <>
class ArcIterator<RavixCompactConstGFst> {
 public:
  using Arc = StdArc;
  using StateId = Arc::StateId;

  ArcIterator(const RavixCompactConstGFst& fst, StateId s)
      : algorithm_(&fst.GetImpl()->algorithm()),
        count_(algorithm_->numArcs(s)),
        first_(algorithm_->firstArc(s)),
        big_(algorithm_->bigStateArcs(s)) {
    decode();
  }

  bool Done() const { return position_ >= count_; }
  const Arc& Value() const { return big_ != nullptr ? big_[position_] : arc_; }
  void Next() {
    ++position_;
    decode();
  }
  size_t Position() const { return position_; }
  void Reset() {
    position_ = 0;
    decode();
  }
  void Seek(size_t position) {
    position_ = position;
    decode();
  }
  uint32_t Flags() const { return kArcValueFlags; }
  void SetFlags(uint8, uint8) {}

 private:
  void decode() {
    if (big_ == nullptr && position_ < count_) arc_ = algorithm_->arc(first_ + position_);
  }

  const RavixCompactConstGFstAlgorithm* algorithm_;
  size_t position_ = 0;
  size_t count_;
  uint64_t first_;
  const Arc* big_;
  Arc arc_;
};

}  // namespace fst
