// The state table of the replace FST of G. A state tuple (call-stack
// prefix, sub-FST, state) of a sub-FST known at construction gets its id
// arithmetically ("rectangular" numbering: every stack prefix has a copy of
// the id range of all sub-FSTs), so the hot path hashes nothing. Ids come
// in blocks of BlockSize; only touched blocks are allocated. A precomputed
// part (blocks and prefixes, from the model's HCLG cache) is shared
// read-only by every copy through the static data; tuples of sub-FSTs
// beyond those known fall back to hash maps, in blocks of their own.
#pragma once

#include <fst/bi-table.h>
#include <fst/fst.h>
#include <fst/replace.h>
#include <sparsehash/dense_hash_map>
#include <sparsehash/dense_hash_set>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <istream>
#include <ostream>
#include <utility>
#include <vector>

#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix_export.h"

namespace ravix {

struct ReplaceStateTableMetrics {
  int64_t stateCapacity = 0;    // BlockSize x state blocks allocated, static and own
  int64_t denseTableGrowMs = 0;  // time spent sizing the own dense block table
};

// Keeps its figures in a shared record, so whoever holds the pointer from metrics() sees later
// updates and can still read the figures after the collector is gone.
class RAVIX_API ReplaceStateTableMetricsCollector {
 public:
  ReplaceStateTableMetricsCollector();
  // A record of its own holding the other's values.
  ReplaceStateTableMetricsCollector(const ReplaceStateTableMetricsCollector& other);
  ReplaceStateTableMetricsCollector& operator=(const ReplaceStateTableMetricsCollector&) = delete;

  void setStateCapacity(int64_t capacity) { mMetrics->stateCapacity = capacity; }
  // Paired with endDenseTableGrow(); the state table brackets both the initial sizing and each
  // later resize of its dense block table with the two calls.
  void startDenseTableGrow() { mStopwatch.start(); }
  void endDenseTableGrow();
  const boost::shared_ptr<ReplaceStateTableMetrics>& metrics() const { return mMetrics; }

 private:
  boost::shared_ptr<ReplaceStateTableMetrics> mMetrics;
  util::Stopwatch mStopwatch;
};

}  // namespace ravix

namespace fst {

// Offers the three calls the state table makes on its collector, with empty bodies, for a table
// that should keep no figures.
class NullReplaceStateTableMetricsCollector {
 public:
  void setStateCapacity(int64_t) {}
  void startDenseTableGrow() {}
  void endDenseTableGrow() {}
};

// A bi-table filled once (while its static data is read) and only looked
// up afterwards: FindId never inserts.
template <class I, class T, class H, class E = std::equal_to<T>>
class StaticHashBiTable {
 public:
  // dense_hash_set needs its empty key before the first insert; null can serve because the index
  // only stores addresses of elements of entries_.
  StaticHashBiTable() { index_.set_empty_key(nullptr); }
  // The index points into this object's own entries_, so a memberwise copy would leave the new
  // index pointing at the source's entries.
  StaticHashBiTable(const StaticHashBiTable&) = delete;
  StaticHashBiTable& operator=(const StaticHashBiTable&) = delete;

  I FindId(const T& entry) const {
    const auto found = index_.find(&entry);
    // A hit is a pointer to the stored entry, not to the argument, so its distance from the start
    // of entries_ is the id. With no match the result is -1.
    return found == index_.end() ? -1 : static_cast<I>(*found - entries_.data());
  }
  // A negative id becomes a huge size_t, so at() throws std::out_of_range for it just as for an id
  // past the end.
  const T& FindEntry(I id) const { return entries_.at(static_cast<size_t>(id)); }
  I Size() const { return static_cast<I>(entries_.size()); }

  // Entries take ids in order; of equal entries the first keeps the lookup.
  void Assign(std::vector<T> entries) {
    // Cleared while the old entries are still alive, because the index holds pointers to them. The
    // new pointers are taken only once entries_ has its final storage; growing the vector
    // afterwards would leave them dangling.
    index_.clear();
    entries_ = std::move(entries);
    // For entries A, B, A the third insert changes nothing: FindId(A) gives 0, while FindEntry(2)
    // still returns A and Size() is 3.
    for (const T& entry : entries_) index_.insert(&entry);
  }

 private:
  struct PointerHash {
    size_t operator()(const T* entry) const { return entry == nullptr ? 0 : H()(*entry) >> 2; }
  };
  struct PointerEqual {
    bool operator()(const T* a, const T* b) const {
      // The set compares keys with its null empty key, so null has to be handled before anything
      // is dereferenced.
      if (a == nullptr || b == nullptr) return a == b;
      return E()(*a, *b);
    }
  };

  std::vector<T> entries_;
  google::dense_hash_set<const T*, PointerHash, PointerEqual> index_;
};

namespace rect_replace {

// Read accepts exactly this number and converts nothing, so a change to the fields or their order
// in Write needs a new value.
constexpr int32_t kStaticDataVersion = 1;
// Only sizes the initial dense block table. It is no limit: FindState grows the table when a later
// prefix needs a higher block.
constexpr int32_t kNumRectPrefixes = 127;
// Counts above this are suspicious but read.
constexpr uint64_t kLargeCount = uint64_t{1} << 40;
constexpr const char* kSource = "fstext/rect-replace-state-table";
constexpr int kVersionCheckLine = 261;
constexpr int kEmptyPrefixCheckLine = 446;

RAVIX_API void writeInt32(std::ostream& out, int32_t value);
RAVIX_API void writeInt64(std::ostream& out, int64_t value);
RAVIX_API int32_t readInt32(std::istream& in);
RAVIX_API int64_t readInt64(std::istream& in);
// A count, with the warning for a large one.
RAVIX_API uint64_t readCount(std::istream& in);
RAVIX_API void writeInt32s(std::ostream& out, const std::vector<int32_t>& values);
RAVIX_API std::vector<int32_t> readInt32s(std::istream& in);

}  // namespace rect_replace

// Write needs only Size and FindEntry from the prefix table, but Read also needs Assign. As
// template members are instantiated on use, a table type without Assign can still be written.
template <class StateId, class PrefixId, class Label, class PrefixTable>
struct RectReplaceStateTableStaticData {
  using StackPrefix = ReplaceStackPrefix<Label, StateId>;

  int32_t mBlockSize = 0;
  int64_t mRootFstId = 0;
  int32_t mRootNumStates = 0;
  int32_t mNumRectPrefixes = 0;
  // Maps a block number to the dense block it holds, or to -1 for a block of hashed tuples.
  // mDenseBlockTable is the inverse: dense block to block number, with -1 for one never touched.
  std::vector<int32_t> mBlockTable;
  std::vector<int32_t> mDenseBlockTable;
  PrefixTable mPrefixTable;
  // FST ids start at 1, and FST f covers offsets f-1 up to f. With a root of 3 states as FST 1 and
  // sub-FSTs of 5 and 4 states, this is {0, 0, 5, 9}: the root's range is empty and the last
  // element is the total.
  std::vector<int32_t> mFstStateOffsets;

  void Write(std::ostream& out) const {
    using namespace rect_replace;
    writeInt32(out, kStaticDataVersion);
    writeInt32(out, mBlockSize);
    writeInt64(out, mRootFstId);
    writeInt32(out, mRootNumStates);
    writeInt32(out, mNumRectPrefixes);
    writeInt32s(out, mBlockTable);
    writeInt32s(out, mDenseBlockTable);
    const PrefixId count = mPrefixTable.Size();
    writeInt64(out, static_cast<int64_t>(count));
    // Prefixes are written in id order without their ids; the reader numbers them by position,
    // which restores the same ids.
    for (PrefixId id = 0; id < count; ++id) {
      const StackPrefix& prefix = mPrefixTable.FindEntry(id);
      writeInt64(out, static_cast<int64_t>(prefix.prefix_.size()));
      for (const auto& pair : prefix.prefix_) {
        writeInt32(out, pair.fst_id);
        writeInt32(out, pair.nextstate);
      }
    }
    writeInt32s(out, mFstStateOffsets);
  }

  // Fails (std::runtime_error) on another version, another block size than
  // `expectedBlockSize`, or a stream that ends early.
  void Read(std::istream& in, int32_t expectedBlockSize) {
    using namespace rect_replace;
    const int32_t version = readInt32(in);
    if (version != kStaticDataVersion) {
      ravix::throwRuntimeErrorAt("Version miss match for RectReplaceStateTableStaticData. Tried to read version " +
                                     std::to_string(version) + " data into version " +
                                     std::to_string(kStaticDataVersion) + " data.",
                                 kSource, kVersionCheckLine);
    }
    // Checked before the tables are read, because their entries count in blocks of this size and
    // would decode to other tuples under a different one.
    mBlockSize = readInt32(in);
    if (mBlockSize != expectedBlockSize) {
      throw std::runtime_error("RectReplaceStateTableStaticData of block size " + std::to_string(mBlockSize) +
                               " read into a table of block size " + std::to_string(expectedBlockSize));
    }
    mRootFstId = readInt64(in);
    mRootNumStates = readInt32(in);
    mNumRectPrefixes = readInt32(in);
    mBlockTable = readInt32s(in);
    mDenseBlockTable = readInt32s(in);
    // Gathered first because the table takes its entries in a single Assign. The count reserves
    // nothing, so an overstated one runs into the end of the stream rather than a huge allocation.
    std::vector<StackPrefix> prefixes;
    const uint64_t count = readCount(in);
    for (uint64_t i = 0; i < count; ++i) {
      StackPrefix prefix;
      const uint64_t pairs = readCount(in);
      for (uint64_t k = 0; k < pairs; ++k) {
        // Read in a statement of its own: C++ leaves the evaluation order of function arguments
        // open, so two reads inside the Push call could swap the fields.
        const int32_t fstId = readInt32(in);
        prefix.Push(fstId, readInt32(in));
      }
      prefixes.push_back(std::move(prefix));
    }
    mPrefixTable.Assign(std::move(prefixes));
    mFstStateOffsets = readInt32s(in);
  }
};

template <class Arc, class P, int BlockSize, class MetricsCollector, class Hash>
class RectReplaceStateTable {
  // A power of two divides 2^32, so even an id that has wrapped still splits into the right offset
  // by % BlockSize.
  static_assert(BlockSize > 0 && (BlockSize & (BlockSize - 1)) == 0, "block size is a power of two");

 public:
  using Label = typename Arc::Label;
  using StateId = typename Arc::StateId;
  using PrefixId = P;
  static constexpr int kBlockSize = BlockSize;
  using StateTuple = ReplaceStateTuple<StateId, PrefixId>;
  using StackPrefix = ReplaceStackPrefix<Label, StateId>;
  using StackPrefixHash = ReplaceStackPrefixHash<Label, StateId>;
  using StaticData = RectReplaceStateTableStaticData<StateId, PrefixId, Label,
                                                     StaticHashBiTable<PrefixId, StackPrefix, StackPrefixHash>>;
  // The static form of a live table, as the HCLG cache dump writes it.
  using DumpData = RectReplaceStateTableStaticData<StateId, PrefixId, Label,
                                                   CompactHashBiTable<PrefixId, StackPrefix, StackPrefixHash,
                                                                      std::equal_to<StackPrefix>, HS_STL>>;

  RectReplaceStateTable(const std::vector<std::pair<Label, const Fst<Arc>*>>& fstTuples, Label root)
      : mStaticData(staticDataOf(fstTuples, root)) {
    initialize();
    mMetrics.setStateCapacity(0);
  }

  // The data must not be null. Its blocks and prefixes keep their numbers, and the table's own
  // ones are numbered after them.
  explicit RectReplaceStateTable(boost::shared_ptr<const StaticData> staticData)
      : mStaticData(std::move(staticData)),
        mNumStaticBlocks(static_cast<uint32_t>(mStaticData->mBlockTable.size())),
        mNumStaticDenseBlocks(static_cast<uint32_t>(mStaticData->mDenseBlockTable.size())),
        mNumStaticPrefixes(static_cast<uint32_t>(mStaticData->mPrefixTable.Size())) {
    initialize();
    mMetrics.setStateCapacity(static_cast<int64_t>(mNumStaticBlocks) * BlockSize);
  }

  // Ids handed out before the copy mean the same in both tables. Afterwards each allocates on its
  // own, so the same new id may stand for different tuples.
  RectReplaceStateTable(const RectReplaceStateTable&) = default;
  RectReplaceStateTable& operator=(const RectReplaceStateTable&) = delete;

  // Static data of no blocks or prefixes: the root and the offsets of the
  // other FSTs' states (the root adds none).
  static boost::shared_ptr<const StaticData> staticDataOf(const std::vector<std::pair<Label, const Fst<Arc>*>>& fstTuples,
                                                          Label root) {
    auto made = boost::make_shared<StaticData>();
    StaticData& data = *made;
    data.mFstStateOffsets.assign(fstTuples.size() + 1, 0);
    data.mNumRectPrefixes = rect_replace::kNumRectPrefixes;
    data.mBlockSize = BlockSize;
    for (size_t i = 0; i < fstTuples.size(); ++i) {
      data.mFstStateOffsets[i + 1] = data.mFstStateOffsets[i];
      // CountStates walks every state of an FST that is not already expanded, so a lazy FST is
      // expanded here.
      const int32_t states = static_cast<int32_t>(CountStates(*fstTuples[i].second));
      if (fstTuples[i].first == root) {
        // Stays 0 when no label equals `root`; the root's state count is then 0 as well.
        data.mRootFstId = static_cast<int64_t>(i) + 1;
        data.mRootNumStates = states;
      } else {
        data.mFstStateOffsets[i + 1] += states;
      }
    }
    return made;
  }

  StateId FindState(const StateTuple& tuple) {
    // Has to come first: denseIndex uses fst_id to index the offsets, which only works for the
    // FSTs they cover.
    if (isHashed(tuple)) return findHashedState(tuple);
    const uint32_t dense = denseIndex(tuple);
    const uint32_t denseBlock = dense / BlockSize;
    const StateId offset = static_cast<StateId>(dense % BlockSize);
    // With blocks of 4096, dense index 10000 is dense block 2, offset 1808. If static data has no
    // block for it, the lookup goes on to the own table, which is indexed by the same dense block
    // number.
    if (denseBlock < mNumStaticDenseBlocks && mStaticData->mDenseBlockTable[denseBlock] != -1) {
      return idOf(mStaticData->mDenseBlockTable[denseBlock], offset);
    }
    if (denseBlock >= mDenseBlockTable.size()) {
      mMetrics.startDenseTableGrow();
      mDenseBlockTable.resize(static_cast<size_t>(denseBlock) + 1, -1);
      mMetrics.endDenseTableGrow();
    }
    // Taken after the resize, which may move the elements and invalidate a reference.
    int32_t& block = mDenseBlockTable[denseBlock];
    if (block == -1) {
      // Own blocks are numbered after the static ones in order of first touch. With 5 static
      // blocks and no own ones, dense index 10000 gets block 5 and id 5 x 4096 + 1808 = 22288.
      block = static_cast<int32_t>(mNumStaticBlocks + mBlockTable.size());
      mBlockTable.push_back(static_cast<int32_t>(denseBlock));
      mMetrics.setStateCapacity((static_cast<int64_t>(block) + 1) * BlockSize);
    }
    return idOf(block, offset);
  }

  // For a rectangular id the reference is to a buffer that the next call
  // overwrites.
  const StateTuple& Tuple(StateId id) {
    // Undoes FindState: id 22288 is block 5, offset 1808; if that block holds dense block 2, the
    // dense index is 10000 again. The unsigned cast keeps this right for wrapped ids, and at()
    // throws for a block not allocated.
    const uint32_t block = static_cast<uint32_t>(id) / BlockSize;
    const int32_t dense = block < mNumStaticBlocks ? mStaticData->mBlockTable.at(block)
                                                   : mBlockTable.at(block - mNumStaticBlocks);
    if (dense == -1) {
      // A hashed block of static data carries no tuples.
      const auto found = mHashedTuples.find(id);
      // This reference points into the hash map, so adding another hashed tuple may invalidate it.
      if (found != mHashedTuples.end()) return found->second;
      mTupleBuffer = StateTuple();
      return mTupleBuffer;
    }
    mTupleBuffer = tupleOf(static_cast<uint32_t>(dense) * BlockSize + static_cast<uint32_t>(id) % BlockSize);
    return mTupleBuffer;
  }

  // Adds an unknown prefix to the own table. The static table is asked first because its lookup
  // never inserts; asking the own table first would give a static prefix a second id. With 10
  // static prefixes the first new one gets id 10.
  PrefixId FindPrefixId(const StackPrefix& prefix) {
    if (mNumStaticPrefixes > 0) {
      const PrefixId id = mStaticData->mPrefixTable.FindId(prefix);
      if (id != -1) return id;
    }
    return static_cast<PrefixId>(mNumStaticPrefixes) + mPrefixTable.FindId(prefix);
  }

  const StackPrefix& GetStackPrefix(PrefixId id) const {
    if (static_cast<uint32_t>(id) < mNumStaticPrefixes) return mStaticData->mPrefixTable.FindEntry(id);
    return mPrefixTable.FindEntry(id - static_cast<PrefixId>(mNumStaticPrefixes));
  }

  PrefixId NumPrefixes() const { return static_cast<PrefixId>(mNumStaticPrefixes) + mPrefixTable.Size(); }

  const boost::shared_ptr<const StaticData>& staticData() const { return mStaticData; }
  const MetricsCollector& metricsCollector() const { return mMetrics; }
  uint32_t numStaticBlocks() const { return mNumStaticBlocks; }
  size_t numOwnBlocks() const { return mBlockTable.size(); }

  // The static form of this table: its own blocks and prefixes.
  boost::shared_ptr<DumpData> dumpData() const {
    auto dump = boost::make_shared<DumpData>();
    dump->mBlockSize = mStaticData->mBlockSize;
    dump->mRootFstId = mStaticData->mRootFstId;
    dump->mRootNumStates = mStaticData->mRootNumStates;
    dump->mNumRectPrefixes = mStaticData->mNumRectPrefixes;
    dump->mFstStateOffsets = mStaticData->mFstStateOffsets;
    // Hashed blocks go out as -1 and their tuples are not dumped, so a table built on the dump
    // returns a default tuple for those ids.
    dump->mBlockTable = mBlockTable;
    dump->mDenseBlockTable = mDenseBlockTable;
    // The fresh table numbers prefixes as they are inserted, so going in id order keeps their ids.
    // That matters because the dense indices are computed from prefix ids.
    for (PrefixId k = 0; k < mPrefixTable.Size(); ++k) dump->mPrefixTable.FindId(mPrefixTable.FindEntry(k));
    return dump;
  }

 private:
  using OwnPrefixTable = CompactHashBiTable<PrefixId, StackPrefix, StackPrefixHash, std::equal_to<StackPrefix>, HS_STL>;

  void initialize() {
    // dense_hash_map needs an empty key before first use, and that key can never be stored: no
    // caller may look up the tuple of three -1s or the id -1.
    mHashedStates.set_empty_key(StateTuple(-1, -1, -1));
    mHashedTuples.set_empty_key(-1);
    // Room for the root plus one copy of all sub-FST states per expected prefix. A root of 1000
    // states and 300 others with 127 prefixes give 39100 indices, rounded up to 10 blocks of 4096.
    const uint64_t wanted = static_cast<uint32_t>(mStaticData->mRootNumStates) +
                            static_cast<uint32_t>(mStaticData->mNumRectPrefixes) * totalStates();
    const uint32_t initialBlocks = static_cast<uint32_t>((static_cast<uint32_t>(wanted) + BlockSize - 1ull) / BlockSize);
    mMetrics.startDenseTableGrow();
    mDenseBlockTable.assign(initialBlocks, -1);
    // Only reserved, as this table gains an entry when a block is touched, whereas the dense table
    // needs its -1 entries at once.
    if (initialBlocks > mNumStaticBlocks) mBlockTable.reserve(initialBlocks - mNumStaticBlocks);
    mMetrics.endDenseTableGrow();
    // Prefix id 0 must be the empty prefix, since the numbering gives 0 to the root's range. In a
    // new own table this call inserts it as 0; static prefixes must already have it first.
    if (FindPrefixId(StackPrefix()) != 0) {
      ravix::throwRuntimeErrorAt("assertion \"FindPrefixId(StackPrefix()) == 0\" failed", rect_replace::kSource,
                                 rect_replace::kEmptyPrefixCheckLine);
    }
  }

  // The numbering's limits are not checked: ids wrap rather than overflow.
  static StateId idOf(int32_t block, StateId offset) {
    return static_cast<StateId>(static_cast<uint32_t>(block) * BlockSize + static_cast<uint32_t>(offset));
  }

  uint32_t numFsts() const {
    const auto& offsets = mStaticData->mFstStateOffsets;
    return offsets.empty() ? 0 : static_cast<uint32_t>(offsets.size() - 1);
  }
  uint32_t totalStates() const {
    return mStaticData->mFstStateOffsets.empty() ? 0 : static_cast<uint32_t>(mStaticData->mFstStateOffsets.back());
  }

  // Sub-FSTs unknown at construction have no dense range; nor has the root
  // below the empty prefix (its states are not in the offsets, so a dense
  // index would fall into another sub-FST's range).
  bool isHashed(const StateTuple& t) const {
    // As unsigned, a negative fst_id exceeds the number of FSTs and so counts as hashed too.
    const uint32_t f = static_cast<uint32_t>(t.fst_id);
    if (f > numFsts() || f == 0) return true;
    return t.prefix_id != 0 && static_cast<int64_t>(t.fst_id) == mStaticData->mRootFstId;
  }

  // The root's states come first, then one full range per prefix from id 1 on. With offsets {0, 0,
  // 5, 9} and 3 root states, prefix 2, FST 3, state 1 gives 1 + 3 + 1 x 9 + 5 = 18. For prefix 0
  // the fst_id is ignored, and tupleOf gives back the root.
  uint32_t denseIndex(const StateTuple& t) const {
    const uint32_t s = static_cast<uint32_t>(t.fst_state);
    if (t.prefix_id == 0) return s;
    const auto& offsets = mStaticData->mFstStateOffsets;
    return s + static_cast<uint32_t>(mStaticData->mRootNumStates) +
           (static_cast<uint32_t>(t.prefix_id) - 1) * totalStates() + static_cast<uint32_t>(offsets[t.fst_id - 1]);
  }

  StateTuple tupleOf(uint32_t dense) const {
    const uint32_t root = static_cast<uint32_t>(mStaticData->mRootNumStates);
    if (dense < root) return StateTuple(0, static_cast<StateId>(mStaticData->mRootFstId), static_cast<StateId>(dense));
    const int64_t total = totalStates();
    // Without sub-FST states there is nothing to divide by, yet the root's last block can still
    // contain indices past its states; those get a default tuple.
    if (total <= 0 || mStaticData->mFstStateOffsets.size() < 2) return StateTuple();
    const int64_t q = static_cast<int64_t>(dense - root) / total;
    const int32_t r = static_cast<int32_t>(static_cast<int64_t>(dense - root) % total);
    const auto& offsets = mStaticData->mFstStateOffsets;
    const auto first = offsets.begin() + 1;
    const auto last = offsets.end() - 1;
    // Finds the last FST starting at or before r; equal offsets are passed over, so the root's
    // empty range is never chosen. Index 18 from denseIndex leaves 15 after the root: q = 1, r =
    // 6, which falls in FST 3 at state 6 - 5 = 1, with prefix 2.
    const StateId f = static_cast<StateId>(std::upper_bound(first, last, r) - offsets.begin());
    return StateTuple(static_cast<PrefixId>(q + 1), f,
                      static_cast<StateId>(static_cast<uint32_t>(r) - static_cast<uint32_t>(offsets[f - 1])));
  }

  StateId findHashedState(const StateTuple& tuple) {
    const auto found = mHashedStates.find(tuple);
    if (found != mHashedStates.end()) return found->second;
    // The number of hashed tuples so far gives the slot, so it must be read before the inserts
    // below. At 0, 4096, 8192 and so on, with blocks of 4096, the slot is 0 and a new block is
    // opened.
    const StateId k = static_cast<StateId>(mHashedTuples.size() % BlockSize);
    if (k == 0) {
      mHashedBlock = static_cast<int32_t>(mNumStaticBlocks + mBlockTable.size());
      mBlockTable.push_back(-1);
      mMetrics.setStateCapacity((static_cast<int64_t>(mHashedBlock) + 1) * BlockSize);
    }
    const StateId id = idOf(mHashedBlock, k);
    // Both maps are filled together: one answers FindState, the other Tuple, and the size of the
    // second picks the next slot.
    mHashedStates[tuple] = id;
    mHashedTuples[id] = tuple;
    return id;
  }

  google::dense_hash_map<StateTuple, StateId, Hash> mHashedStates;
  google::dense_hash_map<StateId, StateTuple> mHashedTuples;
  // The hashed block now being filled. Rectangular blocks may take later numbers in the meantime,
  // so it need not be the newest block.
  int32_t mHashedBlock = -1;
  StateTuple mTupleBuffer{-1, -1, -1};
  MetricsCollector mMetrics;
  // Own blocks only: entry i describes block mNumStaticBlocks + i. The values in mDenseBlockTable
  // are full block numbers with the static ones counted in.
  std::vector<int32_t> mBlockTable;
  std::vector<int32_t> mDenseBlockTable;
  OwnPrefixTable mPrefixTable;
  // Declared ahead of the three counts because members are initialized in declaration order and
  // the counts are read from it.
  boost::shared_ptr<const StaticData> mStaticData;
  uint32_t mNumStaticBlocks = 0;
  uint32_t mNumStaticDenseBlocks = 0;
  uint32_t mNumStaticPrefixes = 0;
};

// The decoding graph's table of G.
using GReplaceStateTable =
    RectReplaceStateTable<StdArc, int, 4096, ravix::ReplaceStateTableMetricsCollector, ReplaceHash<int, int>>;

}  // namespace fst
