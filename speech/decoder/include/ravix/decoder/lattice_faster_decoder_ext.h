// The token-passing lattice search: frame by frame it expands tokens over
// the decoding graph (input labels transition ids, output labels words),
// scores emitting arcs acoustically, prunes with a beam and a token limit,
// and records every surviving token and link in the trellis. The graph is
// composed on the fly with a language model: a token's search state is
// (language-model state << 32) | graph state, and word arcs are rescored
// lazily, only where they can survive. Instantiated for a language model
// and for the null rescorer (no language-model step).
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <sparsehash/dense_hash_map>
#include <sparsehash/dense_hash_set>
#include <utility>
#include <vector>

#include "ravix/decoder/language_model.h"
#include "ravix/decoder/lattice_faster_decoder_base.h"
#include "ravix/decoder/lattice_search_statistics.h"

namespace kaldi {

template <class Rescorer>
class RAVIX_API LatticeFasterDecoderExt : public LatticeFasterDecoderBase {
 public:
  using Arc = fst::StdArc;
  static constexpr bool kHasLanguageModel = !std::is_same<Rescorer, boost::shared_ptr<ravix::NullRescorer>>::value;

  LatticeFasterDecoderExt(const Fst* graph, const LatticeFasterDecoderConfig& options, Rescorer rescorer,
                          boost::shared_ptr<ravix::Id2phone> id2phone,
                          boost::shared_ptr<const TransitionModel> transitionModel, int32_t emittingLabel);
  ~LatticeFasterDecoderExt() override;

  EmittingResult ProcessEmitting(DecodableInterface* decodable, int32_t frame, int64_t frameIndex, bool sessionEnd,
                                 int32_t sessionEndFrame) override;
  boost::shared_ptr<ravix::PerFrameProcessNonemittingData> ProcessNonemitting(int32_t frame, int64_t frameIndex,
                                                                              float cutoff, bool sessionEnd) override;
  void CarryTokensOverSessionEnd(int32_t frame) override;
  void ResetSearch() override;
  float FinalCost(int32_t graphState, int32_t lmState) override;
  float PhoneLookaheadFinalCost(int32_t graphState, int32_t countLimit, int32_t phone) override;

  // The output labels of the contextual endpointing phrase; empty: off.
  void setContextualEndpointingPhrase(std::vector<int32_t> words) { mPhrase = std::move(words); }
  // Language-model states whose cached transitions stay valid.
  void retainLmStates(const std::vector<int32_t>& states) { mRetained.insert(states.begin(), states.end()); }
  const Rescorer& rescorer() const { return mRescorer; }

 private:
  struct TokenResult {
    Token* token;
    bool changed;
    bool created;
  };
  struct CacheLists {
    int32_t emitting = -1;
    int32_t nonemitting = -1;
  };
  using Link = Trellis::ForwardLink;
  // A search state's hash for the tables keyed by it. The tables take a
  // hash's low bits: identity would give every language-model state of one
  // graph state the same bucket. The graph state stays the low part, so
  // that the states of one language-model state near each other in the
  // graph stay near each other in the table; each language-model state
  // shifts them by a multiple of an odd constant.
  struct StateHash {
    size_t operator()(int64_t state) const {
      const uint64_t x = static_cast<uint64_t>(state);
      return static_cast<size_t>((x & 0xffffffffull) + (x >> 32) * 0x9e3779b97f4a7c15ull);
    }
  };

  static int64_t composeState(int32_t lmState, int32_t graphState);
  TokenResult GetOrCreateToken(int32_t frame, int64_t state, float cost);
  // Prepares the transition cache for the arcs of a token.
  void prepareCache(const Token& source, bool emitting);
  // The language-model step of one arc: (next language-model state, link
  // label), {-1, -1} for a transition left uncomputed above `bound`.
  std::pair<int32_t, int32_t> makeRescoringTransition(const Arc& arc, float* graphCost, int64_t* lookups, float bound);
  std::pair<int32_t, int32_t> appendRecord(int32_t label, float* graphCost, int64_t* lookups, float bound);
  std::pair<int32_t, int32_t> useRecord(size_t index, int32_t label, float* graphCost, int64_t* lookups, float bound);
  ravix::rescore::Transition lookUp(int32_t label, int64_t* lookups);
  // Links a token to its destination u, which `result` found or made.
  void relax(Token* source, Link* link, const TokenResult& result, bool emitting);
  uint32_t backporchOf(const Token& source, int32_t transitionId) const;
  void matchContextualPhrase(int32_t frame);
  bool matchesPhraseFrom(Token* last);
  float cutoffOfQueue(float cutoff);

  google::dense_hash_map<int64_t, Token*, StateHash> mTokenMap;
  google::dense_hash_set<Token*> mExpanded;
  Rescorer mRescorer;
  google::dense_hash_map<int64_t, CacheLists, StateHash> mCacheMap;
  int64_t mCacheState = -1;
  int32_t mCacheIndex = -1;
  int32_t mPreviousLabel = 0;
  std::vector<ravix::rescore::Transition> mRecords;
  google::dense_hash_set<int32_t> mRetained;
  bool mEmittingArcs = false;
  std::vector<Arc> mArcCache;
  int32_t mSessionEndTokenCount = 0;
  std::vector<int32_t> mPhrase;
};

extern template class RAVIX_API LatticeFasterDecoderExt<boost::shared_ptr<ravix::LanguageModel>>;
extern template class RAVIX_API LatticeFasterDecoderExt<boost::shared_ptr<ravix::NullRescorer>>;

}  // namespace kaldi
