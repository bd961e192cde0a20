// A word-level FST matched subword by subword. A matcher state remembers
// the FST state, how many characters of the next word were read and the
// range of that state's arcs whose word texts still begin with them; a
// subword narrows the range, a word-end label completes the word. While a
// word is open a share of its cost proportional to the characters read is
// charged already (the look-ahead), and the completion charges the rest, so
// that a spelled word costs exactly its arc's weight.
//
// Within one FST state the arcs must be sorted by word text in byte order,
// calls (negative labels) first: the ranges are found by binary search.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fst/adapt/openfst.h"
#include "fst/adapt/state_description.h"
#include "ravix_export.h"

namespace ravix {

// Matchers whose states have final costs of their own.
class RAVIX_API SubwordMatcherBase {
 public:
  virtual float finalCost(int32_t state) const = 0;
  virtual ~SubwordMatcherBase();
};

// What a subword state stands for; identified by its first four fields.
struct SubwordStateRecord {
  int32_t fstState;
  int32_t prefixLength;
  int32_t rangeStart;
  int32_t rangeEnd;
  float baseCost;
  float lookAheadCost;
};

// A range of arc indices; end >= start.
struct RAVIX_API SubwordRange {
  SubwordRange(int32_t start, int32_t end);
  int32_t start;
  int32_t end;
};

enum class SubwordBackoffPolicy : int32_t {
  BACKOFF_TO_START_STATE = 0,
  STAY_IN_CURRENT_STATE = 1,
  FOLLOW_PHI_LABELS = 2,
};

// The policy of a configuration text; throws std::invalid_argument for an
// unknown one.
RAVIX_API SubwordBackoffPolicy subwordBackoffPolicyOf(const std::string& text);

// Word texts of arcs and the binary searches over them.
class RAVIX_API PrefixLookupUtil {
 public:
  PrefixLookupUtil(boost::shared_ptr<const fst::StdFst> fst, fst::MatchType matchType,
                   std::shared_ptr<const fst::SymbolTable> wordSymbols);

  int32_t labelOf(const fst::StdArc& arc) const;
  // The text of the arc's label on the match side ("" when it has none).
  std::string wordText(const fst::StdArc& arc) const;
  // In [begin, end) of the arcs of `state`: the first arc whose text from
  // character `offset` on is not smaller than `piece`.
  int32_t lowerBound(int32_t state, int32_t begin, int32_t end, size_t offset, const std::string& piece) const;
  // In [begin, end): the first arc whose text from `offset` on does not
  // begin with `piece`.
  int32_t upperBound(int32_t state, int32_t begin, int32_t end, size_t offset, const std::string& piece) const;
  const fst::StdArc& arc(int32_t state, int32_t index) const;

 private:
  boost::shared_ptr<const fst::StdFst> mFst;
  fst::MatchType mMatchType;
  std::shared_ptr<const fst::SymbolTable> mWordSymbols;
};

class RAVIX_API SubwordRescorerMatcher : public fst::MatcherBase<fst::StdArc>,
                                         public SubwordMatcherBase,
                                         public fst::TrivialStateDescriber<int> {
 public:
  using Accumulator = std::function<float(float, float)>;

  // `subwords`: texts by subword label. `givenSymbols`: the table call
  // labels are translated into, and the word table when the FST has none
  // on the matched side. A second word-end label below 1 is the first.
  SubwordRescorerMatcher(boost::shared_ptr<const fst::StdFst> fst, fst::MatchType matchType, int32_t failureLabel,
                         int32_t wordEndLabel1, int32_t wordEndLabel2,
                         std::shared_ptr<const std::vector<std::string>> subwords,
                         std::shared_ptr<const fst::SymbolTable> givenSymbols, const std::string& accumulatorType,
                         SubwordBackoffPolicy backoffPolicy);
  ~SubwordRescorerMatcher() override;

  // Same configuration and tables, a fresh record table.
  SubwordRescorerMatcher* Copy(bool safe = false) const override;
  fst::MatchType Type(bool test) const override;
  const fst::Fst<fst::StdArc>& GetFst() const override { return *mFst; }
  uint64_t Properties(uint64_t props) const override;
  uint32_t Flags() const override { return 0; }
  void SetState(int32_t state) override;
  // Always a match: what nothing continues gets the backoff policy's arc.
  bool Find(int32_t label) override;
  bool Done() const override { return mCursor >= mArcs.size(); }
  const fst::StdArc& Value() const override { return mArcs[mCursor]; }
  void Next() override { ++mCursor; }
  fst::TropicalWeight Final(int32_t state) const override { return fst::TropicalWeight(finalCost(state)); }

  float finalCost(int32_t state) const override;

  int32_t startState() const { return mStartState; }
  int32_t currentState() const { return mCurrentState; }
  const SubwordStateRecord& record(int32_t state) const { return *mRecords.at(static_cast<size_t>(state)); }
  size_t numStates() const { return mRecords.size(); }
  const std::vector<fst::StdArc>& arcs() const { return mArcs; }
  int32_t failureLabel() const { return mFailureLabel; }
  const fst::SymbolTable& wordSymbols() const { return *mWordSymbols; }
  const std::shared_ptr<const fst::SymbolTable>& givenSymbols() const { return mGivenSymbols; }
  const fst::StdFst& fst() const { return *mFst; }

  // The subword state at the start of a word in `fstState`, entered with
  // base cost `baseCost`.
  int32_t wordStartState(int32_t fstState, float baseCost);

  static const char* describerName() { return "<SubwordRescorerMatcher>"; }

 private:
  struct KeyHash {
    size_t operator()(const SubwordStateRecord& r) const;
  };
  struct KeyEqual {
    bool operator()(const SubwordStateRecord& a, const SubwordStateRecord& b) const;
  };

  SubwordRescorerMatcher(const SubwordRescorerMatcher& other);

  int32_t numArcs(int32_t fstState) const;
  bool isWordEnd(int32_t label) const { return label == mWordEndLabel1 || label == mWordEndLabel2; }
  // The record's id, creating it with these costs when it is new.
  int32_t findOrAdd(const SubwordStateRecord& record);
  void addCompletion(const SubwordStateRecord& from, const fst::StdArc& arc);
  void findEpsilon(const SubwordStateRecord& r);
  void findWordEnd(const SubwordStateRecord& r);
  void findSubword(const SubwordStateRecord& r, int32_t label);
  void backoff(const SubwordStateRecord& r);

  boost::shared_ptr<const fst::StdFst> mFst;
  fst::MatchType mMatchType;
  int32_t mFailureLabel;
  int32_t mWordEndLabel1;
  int32_t mWordEndLabel2;
  std::shared_ptr<const std::vector<std::string>> mSubwords;
  std::shared_ptr<const fst::SymbolTable> mWordSymbols;
  std::shared_ptr<const PrefixLookupUtil> mLookup;
  int32_t mCurrentState = -1;
  int32_t mStartState = -1;
  std::vector<fst::StdArc> mArcs;
  size_t mCursor = 0;
  std::vector<std::unique_ptr<SubwordStateRecord>> mRecords;
  std::unordered_map<SubwordStateRecord, int32_t, KeyHash, KeyEqual> mStateIdLookup;
  std::string mAccumulatorType;
  Accumulator mAccumulate;
  SubwordBackoffPolicy mBackoffPolicy;
  std::shared_ptr<const fst::SymbolTable> mGivenSymbols;
  bool mError = false;
};

// -log(e^-a + e^-b) of two costs, as the larger plus log1p of the
// exponent of the difference of their negations.
RAVIX_API float logPlusCosts(float a, float b);

}  // namespace ravix
