// The compact constant decoding graph ("compact-hclg-fst"): a read-only
// StdArc FST over a mapped file whose states are fixed-width entries and
// whose arcs are variable-width records that leave out the usual HCLG next
// states and epsilon labels. Arcs are decoded on demand into a per-thread
// ring of decoded arcs; states with very many arcs are decoded at load.
#pragma once

#include <fst/expanded-fst.h>
#include <fst/fst.h>

#include <sparsehash/dense_hash_map>

#include <atomic>
#include <boost/filesystem/path.hpp>
#include <boost/thread/tss.hpp>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "ravix/fstext/bit_packer.h"
#include "ravix/fstext/compact_base_fst.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix_export.h"

namespace fst {

// Bit widths of a compact HCLG file, in their stored order.
struct RAVIX_API CompactHclgWidths {
  uint8_t weightBits = 0;
  uint8_t stateBits = 0;
  uint8_t iLabelBits = 0;
  uint8_t oLabelBits = 0;
  uint8_t arcOffsetBits = 0;
  uint32_t entryBits() const { return uint32_t{weightBits} + arcOffsetBits + 1; }
  std::string describe() const;
};

class RAVIX_API RavixCompactConstHCLGFstAlgorithm {
 public:
  using Arc = StdArc;
  using StateId = Arc::StateId;
  // Limit of arcs decoded for a big state at load.
  static constexpr size_t kBigStateLimit = 65536;

  // Reads the widths, big-state list and table fields at `position` of the
  // mapping, checks every table, state entry and arc record against the
  // file and decodes the big states; throws std::runtime_error naming what
  // is wrong.
  RavixCompactConstHCLGFstAlgorithm(const ravix::MemoryMap& mapping, uint64_t position, StateId numStates);

  TropicalWeight final(StateId s) const { return weight(entry(s) & weightMask_); }
  bool isBig(StateId s) const { return (entry(s) >> widths_.weightBits) & 1; }
  // The pre-decoded arcs of a big state, or null.
  const std::vector<Arc>* bigStateArcs(StateId s) const;
  // Decodes the arcs of s into `out` (room for `limit` arcs); throws when
  // the state holds more.
  size_t decode(StateId s, Arc* out, size_t limit) const;
  int32_t maxArcs() const { return maxArcs_; }
  // Counts without the FST's ring (the FST answers these through it).
  size_t numArcs(StateId s) const;
  size_t numInputEpsilons(StateId s) const;
  size_t numOutputEpsilons(StateId s) const;
  const CompactHclgWidths& widths() const { return widths_; }
  // Writes the widths, max arcs, big-state list, table fields and tables.
  void write(std::ostream& out) const;

 private:
  uint64_t entry(StateId s) const {
    return states_.get(static_cast<uint64_t>(s) * widths_.entryBits(), widths_.entryBits());
  }
  uint64_t arcOffset(StateId s) const { return entry(s) >> (uint32_t{widths_.weightBits} + 1); }
  TropicalWeight weight(uint64_t index) const;
  void checkStates(StateId numStates) const;
  void checkArcs(StateId s, StateId numStates) const;

  CompactHclgWidths widths_;
  const float* weights_ = nullptr;
  uint64_t weightCount_ = 0;
  ravix::BitPacker states_;
  ravix::BitPacker arcs_;
  int32_t maxArcs_ = 0;
  uint64_t weightMask_ = 0;
  uint32_t codeBits_ = 0;
  google::dense_hash_map<StateId, std::vector<Arc>> bigStates_;
};

// One thread's ring of decoded arcs for one FST.
struct RAVIX_API HclgArcCache {
  static constexpr int32_t kAvgArcs = 2;
  struct Slot {
    int32_t state = -1;
    uint32_t first = 0;
    uint32_t count = 0;
  };

  HclgArcCache(uint64_t owner, int32_t numArcs);
  // The ring position of s's arcs, decoding them when absent; *count gets
  // their number.
  const StdArc* arcs(const RavixCompactConstHCLGFstAlgorithm& algorithm, StdArc::StateId s, size_t* count);

  uint64_t owner;  // the FST impl the ring belongs to
  int refCount = 0;
  int32_t numArcs;
  int32_t numSlots;
  google::dense_hash_map<int32_t, int32_t> index;
  std::vector<StdArc> ring;
  std::vector<Slot> slots;
  int32_t head = 0;
  int32_t tail = 0;
  int32_t writePosition = 0;
  int32_t freeArcs;

 private:
  void makeRoom(int32_t maxArcs);
  void evictTail();
  void growSlots();
};

template <int kCacheArcs = 65536>
class RavixCompactConstHCLGFstImpl : public RavixCompactConstBaseFstImpl<StdArc, RavixCompactConstHCLGFstAlgorithm> {
 public:
  using Base = RavixCompactConstBaseFstImpl<StdArc, RavixCompactConstHCLGFstAlgorithm>;
  using Base::Base;

  // A copy shares the tables but keeps rings of its own.
  RavixCompactConstHCLGFstImpl(const RavixCompactConstHCLGFstImpl& other) : Base(other) {}
  RavixCompactConstHCLGFstImpl& operator=(const RavixCompactConstHCLGFstImpl&) = delete;
  ~RavixCompactConstHCLGFstImpl() { cache_.reset(); }

  // The calling thread's cache, made on its first use.
  HclgArcCache& cache() const {
    HclgArcCache* cache = cache_.get();
    if (cache == nullptr || cache->owner != id_) {
      // A cache left by an earlier impl at this address is not ours.
      if (((kCacheArcs - 1) >> 16) != 0) RAVIX_THROW_AT("assertion \"((mNumArcs - 1) >> 16) == 0\" failed");
      cache_.reset(new HclgArcCache(id_, kCacheArcs));
      cache = cache_.get();
    }
    return *cache;
  }

 private:
  static uint64_t nextId() {
    static std::atomic<uint64_t> next{1};
    return next++;
  }
  const uint64_t id_ = nextId();
  mutable boost::thread_specific_ptr<HclgArcCache> cache_;
};

// Arc iteration over the decoded arcs of one state without the ring: the
// iterator owns its copy (or points at a big state's arcs).
class RAVIX_API CompactHclgStandaloneArcs {
 public:
  CompactHclgStandaloneArcs(const RavixCompactConstHCLGFstAlgorithm& algorithm, StdArc::StateId s);
  const StdArc* arcs() const { return arcs_; }
  size_t count() const { return count_; }

 private:
  std::vector<StdArc> buffer_;
  const StdArc* arcs_ = nullptr;
  size_t count_ = 0;
};

template <int kCacheArcs = 65536>
class RavixCompactConstHCLGFstT : public ImplToExpandedFst<RavixCompactConstHCLGFstImpl<kCacheArcs>> {
 public:
  using Arc = StdArc;
  using StateId = Arc::StateId;
  using Impl = RavixCompactConstHCLGFstImpl<kCacheArcs>;
  using Base = ImplToExpandedFst<Impl>;
  static constexpr const char* kType = "compact-hclg-fst";

  explicit RavixCompactConstHCLGFstT(std::shared_ptr<Impl> impl) : Base(std::move(impl)) {}
  RavixCompactConstHCLGFstT(const RavixCompactConstHCLGFstT& fst, bool safe = false) : Base(fst, false) {
    static_cast<void>(safe);
  }

  // Maps and reads the file; throws std::runtime_error when it is refused.
  static RavixCompactConstHCLGFstT* Read(const boost::filesystem::path& path);
  // The library's reader entry: maps the file named by options.source;
  // null when it is refused.
  static RavixCompactConstHCLGFstT* Read(std::istream& in, const FstReadOptions& options);

  RavixCompactConstHCLGFstT* Copy(bool safe = false) const override { return new RavixCompactConstHCLGFstT(*this, safe); }
  bool Write(std::ostream& out, const FstWriteOptions& options) const override;
  bool Write(const std::string& path) const override { return Fst<Arc>::WriteFile(path); }

  size_t NumArcs(StateId s) const override;
  size_t NumInputEpsilons(StateId s) const override { return countArcs(s, true); }
  size_t NumOutputEpsilons(StateId s) const override { return countArcs(s, false); }

  void InitStateIterator(StateIteratorData<Arc>* data) const override {
    data->base = nullptr;
    data->nstates = GetImpl()->NumStates();
  }
  void InitArcIterator(StateId s, ArcIteratorData<Arc>* data) const override;

  using Base::GetImpl;

 private:
  size_t countArcs(StateId s, bool input) const;
};

using RavixCompactConstHCLGFst = RavixCompactConstHCLGFstT<65536>;

}  // namespace fst

namespace fst {

template <int kCacheArcs>
class ArcIterator<RavixCompactConstHCLGFstT<kCacheArcs>> {
 public:
  using Arc = StdArc;
  using StateId = Arc::StateId;

  ArcIterator(const RavixCompactConstHCLGFstT<kCacheArcs>& fst, StateId s) : arcs_(fst.GetImpl()->algorithm(), s) {}

  bool Done() const { return position_ >= arcs_.count(); }
  const Arc& Value() const { return arcs_.arcs()[position_]; }
  void Next() { ++position_; }
  size_t Position() const { return position_; }
  void Reset() { position_ = 0; }
  void Seek(size_t position) { position_ = position; }
  uint32_t Flags() const { return kArcValueFlags; }
  void SetFlags(uint8, uint8) {}

 private:
  CompactHclgStandaloneArcs arcs_;
  size_t position_ = 0;
};

// The standalone iterator behind the library's generic arc iteration.
class RAVIX_API CompactHclgArcIteratorBase : public ArcIteratorBase<StdArc> {
 public:
  CompactHclgArcIteratorBase(const RavixCompactConstHCLGFstAlgorithm& algorithm, StdArc::StateId s)
      : arcs_(algorithm, s) {}
  bool Done() const override { return position_ >= arcs_.count(); }
  const StdArc& Value() const override { return arcs_.arcs()[position_]; }
  void Next() override { ++position_; }
  size_t Position() const override { return position_; }
  void Reset() override { position_ = 0; }
  void Seek(size_t position) override { position_ = position; }
  uint8 Flags() const override { return kArcValueFlags; }
  void SetFlags(uint8, uint8) override {}

 private:
  CompactHclgStandaloneArcs arcs_;
  size_t position_ = 0;
};

// Reads a compact HCLG file mapped at `mapping` into `impl` (header and
// tables); throws std::runtime_error when it is refused.
RAVIX_API void readCompactHclg(const boost::filesystem::path& path,
                               RavixCompactConstBaseFstImpl<StdArc, RavixCompactConstHCLGFstAlgorithm>* impl);
// Writes the header and body of a compact HCLG FST.
RAVIX_API bool writeCompactHclg(const RavixCompactConstBaseFstImpl<StdArc, RavixCompactConstHCLGFstAlgorithm>& impl,
                                std::ostream& out, const FstWriteOptions& options);

template <int kCacheArcs>
RavixCompactConstHCLGFstT<kCacheArcs>* RavixCompactConstHCLGFstT<kCacheArcs>::Read(const boost::filesystem::path& path) {
  auto impl = std::make_shared<Impl>(kType, ravix::mapFile(path));
  readCompactHclg(path, impl.get());
  return new RavixCompactConstHCLGFstT(std::move(impl));
}

template <int kCacheArcs>
RavixCompactConstHCLGFstT<kCacheArcs>* RavixCompactConstHCLGFstT<kCacheArcs>::Read(std::istream&,
                                                                                 const FstReadOptions& options) {
  try {
    return Read(boost::filesystem::path(options.source));
  } catch (const std::exception& e) {
    LOG(ERROR) << "RavixCompactConstHCLGFst::Read: " << e.what() << ": " << options.source;
    return nullptr;
  }
}

template <int kCacheArcs>
bool RavixCompactConstHCLGFstT<kCacheArcs>::Write(std::ostream& out, const FstWriteOptions& options) const {
  return writeCompactHclg(*GetImpl(), out, options);
}

template <int kCacheArcs>
void RavixCompactConstHCLGFstT<kCacheArcs>::InitArcIterator(StateId s, ArcIteratorData<Arc>* data) const {
  const auto& algorithm = GetImpl()->algorithm();
  HclgArcCache& cache = GetImpl()->cache();
  data->ref_count = nullptr;
  // The ring is replaced only while no iterator reads it, and only holds
  // states that fit it.
  if (cache.refCount != 0 || algorithm.maxArcs() > kCacheArcs / 4) {
    data->base = new CompactHclgArcIteratorBase(algorithm, s);
    return;
  }
  data->base = nullptr;
  if (algorithm.isBig(s)) {
    const auto* arcs = algorithm.bigStateArcs(s);
    if (arcs == nullptr) RAVIX_THROW_AT("assertion \"it != mBigStateArcMap.end()\" failed");
    data->arcs = arcs->data();
    data->narcs = arcs->size();
    return;
  }
  size_t count = 0;
  data->arcs = cache.arcs(algorithm, s, &count);
  data->narcs = count;
  data->ref_count = &cache.refCount;
  ++cache.refCount;
}

template <int kCacheArcs>
size_t RavixCompactConstHCLGFstT<kCacheArcs>::NumArcs(StateId s) const {
  ArcIteratorData<Arc> data;
  InitArcIterator(s, &data);
  if (data.base == nullptr) {
    if (data.ref_count != nullptr) --*data.ref_count;
    return data.narcs;
  }
  size_t count = 0;
  for (; !data.base->Done(); data.base->Next()) ++count;
  delete data.base;
  return count;
}

template <int kCacheArcs>
size_t RavixCompactConstHCLGFstT<kCacheArcs>::countArcs(StateId s, bool input) const {
  size_t count = 0;
  for (ArcIterator<Fst<Arc>> arcs(*this, s); !arcs.Done(); arcs.Next()) {
    const Arc& arc = arcs.Value();
    count += (input ? arc.ilabel : arc.olabel) == 0 ? 1 : 0;
  }
  return count;
}

}  // namespace fst
