// A matcher over a reconciled FST that accepts each word either as the
// FST's own word label or spelled out in surface labels between a start and
// an end label. While a spelling is open the matcher stays on its FST state
// and only records the labels read (a node of a label trie); the end label
// looks the concatenated spelling up as a word and takes that word's arcs.
// A surface state is an id for (FST state, spelling node); node 0 is an
// ordinary FST state.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fst/adapt/openfst.h"
#include "ravix/decoder/string_repository.h"
#include "ravix/util/logging.h"

namespace fst {

struct RavixReconcileSurfaceOptions {
  MatchType matchType = MATCH_INPUT;
  // The tables arc labels are translated into, and the optional tables
  // that give the arcs' labels their texts (no translation without one).
  std::shared_ptr<const SymbolTable> inputTarget;
  std::shared_ptr<const SymbolTable> outputTarget;
  std::shared_ptr<const SymbolTable> inputTexts;
  std::shared_ptr<const SymbolTable> outputTexts;
  std::shared_ptr<const SymbolTable> surfaceSymbols;  // texts of surface labels (required)
  std::shared_ptr<const SymbolTable> lookupSymbols;   // optional: ordinary labels translated into it
  std::shared_ptr<const SymbolTable> wordSymbols;     // spellings are looked up here (required)
  int32_t phiLabel = -1;  // matched on the FST even inside a spelling
  int32_t rhoLabel = -1;
  int32_t startLabel = -1;
  int32_t endLabel = -1;
};

template <class A>
class RavixReconcileSurfaceMatcher : public MatcherBase<A> {
 public:
  using Arc = A;
  using FST = Fst<A>;
  using Label = typename A::Label;
  using StateId = typename A::StateId;
  using Weight = typename A::Weight;

  enum Mode : int32_t { ORDINARY = 0, SPELLING = 1, ORDINARY_IN_SPELLING = 2, DONE = 3, WORD = 4 };

  RavixReconcileSurfaceMatcher(const Fst<A>& fst, const RavixReconcileSurfaceOptions& options)
      : mFst(fst.Copy()), mSorted(std::make_unique<SortedMatcher<Fst<A>>>(*mFst, options.matchType)),
        mOptions(options), mSpelling(options.endLabel != -1) {
    if (options.matchType != MATCH_INPUT && options.matchType != MATCH_OUTPUT) {
      ravix::util::logMessage(ravix::util::LOG_ERROR, "RavixReconcileSurfaceMatcher: bad match type");
      mError = true;
    }
    const StateId s0 = mFst->Start();
    if (s0 >= 0) {
      mPairs.assign(static_cast<size_t>(s0) + 1, {kNoStateId, -1});
      mPairs[static_cast<size_t>(s0)] = {s0, 0};
      mIndex.emplace(key(s0, 0), s0);
    }
  }

  RavixReconcileSurfaceMatcher(const RavixReconcileSurfaceMatcher& other, bool = false)
      : mFst(other.mFst->Copy()), mSorted(std::make_unique<SortedMatcher<Fst<A>>>(*mFst, other.mOptions.matchType)),
        mError(other.mError), mOptions(other.mOptions), mSpelling(other.mSpelling), mTrie(other.mTrie),
        mPairs(other.mPairs), mIndex(other.mIndex) {}

  RavixReconcileSurfaceMatcher* Copy(bool safe = false) const override {
    return new RavixReconcileSurfaceMatcher(*this, safe);
  }
  MatchType Type(bool test) const override { return mSorted->Type(test); }
  const Fst<A>& GetFst() const override { return *mFst; }
  uint64 Properties(uint64 props) const override { return mError ? props | kError : props; }
  uint32 Flags() const override { return 0; }

  void SetState(StateId s) override {
    mState = s;
    mMode = node(s) != 0 ? SPELLING : ORDINARY;
  }

  bool Find(Label l) override {
    const auto [q, n] = pairOf(mState);
    // A new lookup starts from what the current state is.
    mMode = n != 0 ? SPELLING : ORDINARY;
    if (mSpelling && l == mOptions.startLabel) {
      mMode = SPELLING;
      spellingStep(q, n, l);
      return true;
    }
    if (mSpelling && l == mOptions.endLabel) {
      mMode = WORD;
      const int64 word = mOptions.wordSymbols->Find(spelledText(n));
      if (word == kNoSymbol) return noMatch();
      mQ = q;
      mSorted->SetState(q);
      return mSorted->Find(static_cast<Label>(word));
    }
    if (mMode == SPELLING) {
      if (l != kNoLabel && l != mOptions.phiLabel && l != mOptions.rhoLabel) {
        spellingStep(q, n, l);
        return true;
      }
      mMode = ORDINARY_IN_SPELLING;
    }
    Label target = l;
    if (mOptions.lookupSymbols && l != kNoLabel) {
      const int64 translated = mOptions.lookupSymbols->Find(mOptions.surfaceSymbols->Find(l));
      if (translated == kNoSymbol) return noMatch();
      target = static_cast<Label>(translated);
    }
    mQ = q;
    mNode = n;
    mSorted->SetState(q);
    return mSorted->Find(target);
  }

  bool Done() const override {
    switch (mMode) {
      case SPELLING:
        return false;
      case DONE:
        return true;
      case ORDINARY:
      case ORDINARY_IN_SPELLING:
      case WORD:
        return mSorted->Done();
    }
    throw std::runtime_error(unknownMode("Done()"));
  }

  const Arc& Value() const override {
    switch (mMode) {
      case SPELLING:
        return mArc;
      case ORDINARY:
      case ORDINARY_IN_SPELLING: {
        const Arc& arc = mSorted->Value();
        mArc = Arc(translate(arc.ilabel, mOptions.inputTexts, mOptions.inputTarget),
                   translate(arc.olabel, mOptions.outputTexts, mOptions.outputTarget), arc.weight,
                   idOf(arc.nextstate, mMode == ORDINARY ? 0 : mNode));
        return mArc;
      }
      case WORD: {
        const Arc& arc = mSorted->Value();
        mArc = Arc(mOptions.endLabel, mOptions.endLabel, arc.weight, idOf(arc.nextstate, 0));
        return mArc;
      }
      case DONE:
        break;
    }
    throw std::runtime_error(unknownMode("Value()"));
  }

  void Next() override {
    switch (mMode) {
      case ORDINARY:
      case ORDINARY_IN_SPELLING:
      case WORD:
        mSorted->Next();
        return;
      case SPELLING:
      case DONE:
        mMode = DONE;
        return;
    }
    throw std::runtime_error(unknownMode("Next()"));
  }

  Weight Final(StateId s) const override {
    const auto [q, n] = pairOf(s);
    return n != 0 ? Weight::Zero() : mFst->Final(q);
  }

  // (FST state, spelling node) of a surface state.
  std::pair<StateId, int32_t> pairOf(StateId s) const {
    if (s < 0 || static_cast<size_t>(s) >= mPairs.size()) return {kNoStateId, 0};
    return mPairs[static_cast<size_t>(s)];
  }
  int32_t node(StateId s) const { return pairOf(s).second; }
  size_t numStates() const { return mPairs.size(); }

 private:
  static uint64_t key(StateId q, int32_t n) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(q)) << 32) | static_cast<uint32_t>(n);
  }

  StateId idOf(StateId q, int32_t n) const {
    const auto found = mIndex.find(key(q, n));
    if (found != mIndex.end()) return found->second;
    const StateId id = static_cast<StateId>(mPairs.size());
    mPairs.emplace_back(q, n);
    mIndex.emplace(key(q, n), id);
    return id;
  }

  void spellingStep(StateId q, int32_t n, Label l) {
    const int32_t next = l == 0 ? n : mTrie.successor(n, l);
    mArc = Arc(l, l, Weight::One(), idOf(q, next));
  }

  bool noMatch() {
    mMode = DONE;
    return false;
  }

  // The texts of the labels read since the start label.
  std::string spelledText(int32_t n) const {
    std::vector<int32_t> labels;
    mTrie.convertToVector(n, &labels);
    std::string text;
    for (size_t i = 1; i < labels.size(); ++i) text += mOptions.surfaceSymbols->Find(labels[i]);
    return text;
  }

  static Label translate(Label label, const std::shared_ptr<const SymbolTable>& texts,
                         const std::shared_ptr<const SymbolTable>& target) {
    if (!texts || !target) return label;
    const int64 translated = target->Find(texts->Find(label));
    return translated == kNoSymbol ? label : static_cast<Label>(translated);
  }

  std::string unknownMode(const char* operation) const {
    return "Unknown collection state enum " + std::to_string(static_cast<int32_t>(mMode)) +
           " in reconcile surface matcher " + operation;
  }

  std::unique_ptr<const Fst<A>> mFst;
  std::unique_ptr<SortedMatcher<Fst<A>>> mSorted;
  bool mError = false;
  RavixReconcileSurfaceOptions mOptions;
  bool mSpelling;
  Mode mMode = ORDINARY;
  StateId mState = kNoStateId;
  StateId mQ = kNoStateId;
  int32_t mNode = 0;
  mutable Arc mArc;
  ravix::StringRepository mTrie;
  mutable std::vector<std::pair<StateId, int32_t>> mPairs;
  mutable std::unordered_map<uint64_t, StateId> mIndex;
};

}  // namespace fst
