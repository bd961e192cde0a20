// Back-off n-gram language models walked label by label by the rescorers:
// RavixNgramLm over the engine's n-gram FST, RavixHashQuantLm over a
// hash-quantised n-gram table. A label missing at a state is looked up again
// at its back-off state, adding the back-off weight each time.
#pragma once

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "ravix/fstext/hash_ngram_quant_lm.h"
#include "ravix/fstext/ngram_fst.h"
#include "ravix/pipelines/transition_describer.h"
#include "ravix_export.h"

namespace ravix {

// The arcs of one n-gram FST state: a sorted slice [begin, end) or a hash
// table of mask + 1 slots at begin.
struct NgramArcRange {
  const fst::NgramArcRecord* begin;
  const fst::NgramArcRecord* end;
  uint32_t mask;
  bool hashed;
};

// A state without arcs (out of range or closing a block) gets an empty
// sorted range.
RAVIX_API NgramArcRange arcRangeOfState(const fst::NgramTables& tables, int32_t state);
// The arc with `label`, or an arc with label -1 when there is none.
RAVIX_API const fst::NgramArcRecord& findArcInRange(const NgramArcRange& range, int32_t label);

class RAVIX_API RavixNgramLm : public TrivialTransitionDescriber {
 public:
  RavixNgramLm(std::string name, std::shared_ptr<const fst::RavixNgramFst> fst);
  ~RavixNgramLm() override;

  void setState(int32_t state) override;
  int32_t getState() const override { return mState; }
  LmTransition transition(int32_t label) override;
  float finalCost(int32_t state) override;

 private:
  std::shared_ptr<const fst::RavixNgramFst> mFst;
  const fst::RavixNgramFstImpl* mImpl;
  fst::NgramTables mTables;
  int32_t mState;
  NgramArcRange mStateArcs;
};

// Where a hash-quantised state's arcs are: (state, arc start, arc end, 0)
// for a sorted state, (state, hash id, slot mask, slot width) for a hashed
// one.
struct HashQuantStateInfo {
  int32_t state;
  int32_t startOrHash;
  int32_t endOrMask;
  int32_t slotWidth;
};

class RAVIX_API RavixHashQuantLm : public TrivialTransitionDescriber {
 public:
  // Throws std::runtime_error when the model's header cannot describe its
  // arrays.
  RavixHashQuantLm(std::string name, boost::shared_ptr<const HashNgramQuantLm> model);
  ~RavixHashQuantLm() override;

  void setState(int32_t state) override;
  int32_t getState() const override { return mState; }
  LmTransition transition(int32_t label) override;
  float finalCost(int32_t state) override;

  HashQuantStateInfo stateInfo(int32_t state) const;

 private:
  struct StateRecord {
    uint64_t weightCode;
    uint64_t backoffState;
    bool hashed;
    uint64_t startOrHash;
  };
  // A state's record and arc range as lookups need them, in 32 bytes: every
  // field has at most 31 bits (the model's widths are refused above), so
  // the table of located states keeps twice as many in the same memory.
  struct Located {
    int32_t state;  // -1 in an empty slot
    uint32_t start;
    uint32_t end;
    uint32_t hashId;  // hashed states: the table's position
    uint32_t mask;    // hashed states: slots - 1
    uint32_t backoffState;
    uint32_t weightCode;
    uint8_t slotWidth;  // 0 for a sorted state
    bool arcsWithin;    // every label and arc of [start, end) lies in its array
  };
  static_assert(sizeof(Located) == 32, "a located state fills 32 bytes");

  // Not exported, so that the lookups' inner calls bind and inline locally.
  // Fields outside their array are refused, never read.
  RAVIX_NO_EXPORT uint64_t field(int array, uint64_t offset, uint32_t width) const;
  [[noreturn]] RAVIX_NO_EXPORT void fieldOutside(int array, uint64_t offset) const;
  RAVIX_NO_EXPORT StateRecord record(int32_t state) const;
  RAVIX_NO_EXPORT uint64_t arcStartOfHash(uint64_t hashId) const;
  RAVIX_NO_EXPORT uint64_t arcStart(const StateRecord& record) const;
  RAVIX_NO_EXPORT Located locate(int32_t state) const;
  // Back-off chains keep returning to the same few states and a search
  // keeps moving among its live states, so the states located last are
  // kept, one per slot of a direct-mapped table (64 KB a model user).
  RAVIX_NO_EXPORT const Located& located(int32_t state);
  RAVIX_NO_EXPORT float dequantise(uint64_t code) const;
  // The bits of an arc record; `within`: the arc is known to lie in its array.
  RAVIX_NO_EXPORT uint64_t arcBits(uint64_t arc, bool within) const;
  RAVIX_NO_EXPORT uint64_t labelAt(const Located& at, uint64_t arc) const;
  // The arc of `at` whose label is stored as `stored`, or kNoArc.
  static constexpr uint64_t kNoArc = ~uint64_t{0};
  RAVIX_NO_EXPORT uint64_t findArc(const Located& at, uint64_t stored) const;
  RAVIX_NO_EXPORT uint64_t probeHashed(const Located& at, uint64_t stored) const;
  // A sorted state whose labels and arcs lie within their arrays, searched
  // without branches; the other sorted states searched checked.
  RAVIX_NO_EXPORT uint64_t searchSorted(const Located& at, uint64_t stored) const;
  RAVIX_NO_EXPORT uint64_t searchSortedChecked(const Located& at, uint64_t stored) const;

  boost::shared_ptr<const HashNgramQuantLm> mModel;
  const uint64_t* mWords[4];
  uint64_t mBitCounts[4];
  uint32_t mRecordBits;
  int32_t mFirstLabel;
  int32_t mEndOfSentence;
  uint32_t mNoBackoff;
  float mLoadFactor;
  uint32_t mWeightBits;
  uint32_t mLabelBits;
  uint32_t mStateBits;
  // Kept here as well: every read through the model's pointer checks it.
  uint32_t mArcIdBits;
  uint32_t mHashIdBits;
  float mMinWeight;
  float mStepSize;
  // Back-off steps beyond the records' count run in a circle.
  uint64_t mStateLimit;
  int32_t mState;
  Located mCurrent;
  static constexpr size_t kLocatedSlots = 2048;
  std::array<Located, kLocatedSlots> mLocated;
};

}  // namespace ravix
