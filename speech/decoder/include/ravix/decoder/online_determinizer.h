// Online determinisation of a decoder's token trellis into a pruned
// compact lattice (an acceptor over words whose weights carry the input
// labels as strings). While decoding goes on, every frame step numbers the
// tokens of the frames handed over, prunes the trellis and determinises
// what lies far enough behind the newest frame; at the end of an utterance
// (or for a speculative result) the caller fixes the final frame,
// finalises and writes the lattice out.
//
// No lock: a frame step (usually run on a background worker, where it can
// be interrupted at each expanded token) must be finished before any other
// operation is called, and two frame steps never overlap.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <google/dense_hash_map>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "kaldi/lat/kaldi-lattice.h"
#include "ravix/decoder/string_repository.h"
#include "ravix/decoder/trellis.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API OnlineDeterminizer {
 public:
  using Token = kaldi::Trellis::Token;
  using TokenList = kaldi::Trellis::TokenList;

  // Sizes of the string repository that end finalisation early: above
  // rebuildAbove a rebuild is made; still above giveUpAbove after it, or
  // more rebuilds than the maximum, finalisation stops with a warning.
  struct StringRepoLimits {
    uint32_t rebuildAbove = 0x3200000;
    uint32_t giveUpAbove = 41943040;
  };

  // Throws std::runtime_error for a trellis without frame 0, without tokens
  // on it or without start token.
  OnlineDeterminizer(boost::shared_ptr<kaldi::Trellis> trellis, uint32_t gcPruneInterval,
                     uint32_t minFrontierAdvance, uint32_t frontierDelay, uint32_t maxStringRepoRebuilds);
  // A fresh determiniser over the same trellis, keeping the other's
  // settings and its frame and token numbering.
  OnlineDeterminizer(const OnlineDeterminizer& other);
  // A fresh determiniser over another trellis of as many frames (a
  // best-path copy), with the other's settings: every frame numbered, and
  // the other's final frame set when it has one.
  OnlineDeterminizer(const OnlineDeterminizer& other, boost::shared_ptr<kaldi::Trellis> trellis);
  OnlineDeterminizer& operator=(const OnlineDeterminizer&) = delete;
  ~OnlineDeterminizer();

  void sortNewFrames();
  // The frame step over the token lists of frames 0 .. n-1.
  void processFrames(std::vector<TokenList*> frames);
  void setFinalFrame(uint32_t frame);
  void setFinalFrameToLast();
  uint32_t getFinalFrame() const;
  bool hasFinalFrame() const { return static_cast<bool>(mFinalFrame); }
  std::pair<float, float> getBestCostsFinal() const;
  Token* getFinalFrameBestToken() const;
  // resultType 1 is a speculative result; 0 and 2 final ones.
  void finalize(int32_t resultType, bool useFinalCosts);
  void writeLattice(kaldi::CompactLattice* out) const;

  void setStringRepoLimits(const StringRepoLimits& limits) { mStringRepoLimits = limits; }
  uint32_t numStringRepoRebuilds() const { return mNumStringRepoRebuilds; }

 private:
  using Weight = kaldi::LatticeWeight;

  // Elements and transitions keep their token's number as it was when they
  // were made: pruning gives a token it deletes the number -1 (the final
  // sentinel's), and the element vectors are keys of the subset table for
  // the determiniser's whole life.
  struct Element {
    Token* token;
    int32_t index;
    int32_t string;
    Weight weight;
  };
  struct TransitionElement {
    Token* token;
    int32_t index;
    int32_t string;
    Weight weight;
    int32_t label;
  };
  struct IncomingArc {
    int32_t source;
    int32_t label;
    Weight weight;
    int32_t string;
  };
  struct OutputArc {
    int32_t label;
    int32_t next;  // -1: a final weight
    int32_t string;
    Weight weight;
  };
  struct ElementGroup {
    int32_t label;
    std::vector<Element> elements;
  };
  struct OutputState {
    std::vector<ElementGroup> groups;
    std::vector<OutputArc> arcs;
    float forwardCost = 0;
    float bestTotalCost = 0;
  };
  struct TokenEntry {
    Token* token;
    int32_t string;
    Weight weight;
  };
  using TokenMap = google::dense_hash_map<int32_t, TokenEntry>;
  struct Subset {
    Subset();
    std::list<IncomingArc> incomingArcs;
    std::vector<int32_t> tokenHeap;
    std::vector<TransitionElement> transitions;
    Weight normaliser;
    int32_t prefix = 0;
    int32_t outputState = 0;
    float priority;
    float bestBackwardCost;
    TokenMap currentTokens;
    TokenMap laterTokens;
    std::unique_ptr<std::vector<Element>> elements;
  };

  struct ElementsKey {
    const std::vector<Element>* elements;
    uint32_t hash;
  };
  struct GroupsKey {
    const std::vector<ElementGroup>* groups;
    uint32_t hash;
  };
  struct KeyHash {
    size_t operator()(const ElementsKey& key) const { return key.hash; }
    size_t operator()(const GroupsKey& key) const { return key.hash; }
  };
  struct KeyEqual {
    bool operator()(const ElementsKey& a, const ElementsKey& b) const;
    bool operator()(const GroupsKey& a, const GroupsKey& b) const;
  };

  void construct();
  int32_t sortFrameTokens(TokenList* frame, int32_t first);
  void numberFrames();

  Subset* createSubset(const IncomingArc& arc, std::unique_ptr<std::vector<Element>> elements, int32_t limit);
  void addEpsilonSuccessor(const TokenEntry& source, const kaldi::TrellisForwardLink* link, TokenMap* map,
                           std::vector<int32_t>* heap);
  bool closeSubsetLimited(Subset* subset, int32_t limit);
  void expandLimited(Subset* subset, int32_t limit);
  int32_t popToken(Subset* subset, TokenEntry* entry, bool erase);
  void expandToken(Subset* subset, const TokenEntry& entry, int32_t index, int32_t limit, bool full);
  template <typename Items>
  Weight commonPart(const Items& items, std::vector<int32_t>* prefix) const;
  void settle(Subset* subset, int32_t state, int32_t string, const Weight& weight);
  void closeSubsetFull(Subset* subset, bool useFinalCosts, int32_t limit, float costOffset);
  void determinizeSubset(Subset* subset, int32_t limit);
  void computePriority(Subset* subset);
  void lowerForwardCost(int32_t state, double cost);
  void clearWork(Subset* subset);

  void computeForwardCosts();
  void bestCosts(std::vector<double>* forward, std::vector<double>* backward) const;
  int32_t largestIndexOfFrame(int64_t frame) const;
  bool checkStringRepo();
  void finishFinalSubset(Subset* subset);
  void insertAppendedIntoQueue(size_t heapSize);

  boost::shared_ptr<kaldi::Trellis> mTrellis;
  uint32_t mGcPruneInterval;
  uint32_t mMinFrontierAdvance;
  uint32_t mFrontierDelay;
  uint32_t mFrontier = 0;
  uint32_t mNumFramesSorted = 0;
  uint32_t mLastGcFrameCount = 0;
  uint32_t mNumTokensSorted = 0;
  StringRepository mStringRepo;
  Token mFinalToken;
  bool mFinalizing = false;
  uint32_t mNumStringRepoRebuilds = 0;
  uint32_t mMaxStringRepoRebuilds;
  std::vector<Token*> mStartStack;
  std::vector<Token*> mDfsStack;
  std::vector<std::unique_ptr<OutputState>> mOutputStates;
  std::vector<Subset*> mPendingSubsets;
  std::vector<std::pair<float, Subset*>> mQueue;
  std::list<std::unique_ptr<Subset>> mSubsets;
  google::dense_hash_map<GroupsKey, int32_t, KeyHash, KeyEqual> mOutputStateTable;
  google::dense_hash_map<ElementsKey, Subset*, KeyHash, KeyEqual> mSubsetTable;
  std::vector<TokenList*> mFrames;
  boost::optional<uint32_t> mFinalFrame;
  boost::optional<std::pair<float, float>> mBestCostsFinal;
  StringRepoLimits mStringRepoLimits;
};

}  // namespace ravix
