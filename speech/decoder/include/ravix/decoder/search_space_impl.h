// The flat-token search of the one-pass tarvek decoder: per frame one
// sorted vector of tokens (a graph state, a language-model state, a cost),
// duplicates removed by sorting, history in an append-only vector of trace
// records compacted at every incremental lattice build. The language model,
// when there is one, is applied whenever a word is emitted, through a cache
// of its transitions kept for the search's lifetime.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <sparsehash/dense_hash_map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fst/adapt/openfst.h"
#include "kaldi/decoder/decodable-itf.h"
#include "kaldi/hmm/transition-model.h"
#include "kaldi/lat/kaldi-lattice.h"
#include "ravix/decoder/language_model.h"
#include "ravix/utterance_detection/endpoint_features.h"
#include "ravix_export.h"

namespace ravix {

class Id2phone;

namespace Tarvek {

struct SearchToken {
  int32_t state;
  int32_t lmState;
  float cost;
  int32_t traceIndex;
  int32_t nonSpeechCount;
  int32_t alignmentIndex;
};

struct TraceRecord {
  int32_t lmState;
  int32_t state;
  float cost;
  int32_t frame;
  int32_t word;
  int32_t prevTrace;
};

struct AlignmentRecord {
  int32_t transitionId;
  int32_t prevAlignment;
};

struct SearchSpaceOptions {
  float beam = 16.0f;
  int32_t maxActive = -1;  // compared unsigned: -1 is no limit
  bool sortedGraph = false;
  bool stateAlign = false;
  float latticeBeam = 10.0f;
  bool traceAllArcs = false;  // required for lattices
};

class RAVIX_API SearchSpaceBase {
 public:
  virtual ~SearchSpaceBase();
  virtual void initDecoding() = 0;
  // Frame `frame` + 1: the emitting stage, then the epsilon closure.
  virtual void processOne(int32_t frame, kaldi::DecodableInterface& decodable) = 0;
  virtual void processEmitting(kaldi::DecodableInterface& decodable, int32_t frame) = 0;
  virtual void processNonEmitting(int32_t frame) = 0;
  virtual void setOptions(const SearchSpaceOptions& options) = 0;
  // With a frame, it must be the last one processed (std::logic_error).
  virtual bool reachedFinal(boost::optional<int32_t> frame = boost::none) = 0;
  // A linear lattice of the best path, its words with their frames; false
  // without tokens.
  virtual bool getBestPath(kaldi::Lattice* path, std::vector<std::pair<int32_t, int32_t>>* words) = 0;
  // Turns the trace made since the last call into lattice states and arcs;
  // `final` prunes with the lattice beam and writes the lattice, with the
  // frame of each of its states.
  virtual void buildLattice(kaldi::Lattice* lattice, std::vector<int32_t>* frames, bool final) = 0;
  virtual SubunitEndPointFeatures getEndpointingData() = 0;
  // One label per frame: the speech id, then the best token's trailing
  // non-speech frames as the non-speech id; returns the speech frames.
  virtual int32_t getSpeechLabels(std::vector<int32_t>* labels, int32_t* nonSpeechId, int32_t* speechId,
                                  int32_t* speechFrames) = 0;
  virtual float bestCost() const = 0;
  virtual int32_t bestTokenNonSpeechCount() const = 0;
  virtual int32_t numActiveTokens() const = 0;
};

template <class Rescorer>
class RAVIX_API SearchSpace : public SearchSpaceBase {
 public:
  using Fst = fst::Fst<fst::StdArc>;
  static constexpr bool kHasLanguageModel = !std::is_same<Rescorer, boost::shared_ptr<NullRescorer>>::value;

  // `kept` is only kept alive; the id-to-phone map's ignored phones are the
  // non-speech phones (none without a map).
  SearchSpace(boost::shared_ptr<const void> kept, boost::shared_ptr<const kaldi::TransitionModel> transitionModel,
              boost::shared_ptr<const Id2phone> id2phone, boost::shared_ptr<const Fst> graph, Rescorer rescorer);
  ~SearchSpace() override;

  void initDecoding() override;
  void processOne(int32_t frame, kaldi::DecodableInterface& decodable) override;
  void processEmitting(kaldi::DecodableInterface& decodable, int32_t frame) override;
  void processNonEmitting(int32_t frame) override;
  void setOptions(const SearchSpaceOptions& options) override { mOptions = options; }
  bool reachedFinal(boost::optional<int32_t> frame = boost::none) override;
  bool getBestPath(kaldi::Lattice* path, std::vector<std::pair<int32_t, int32_t>>* words) override;
  void buildLattice(kaldi::Lattice* lattice, std::vector<int32_t>* frames, bool final) override;
  SubunitEndPointFeatures getEndpointingData() override;
  int32_t getSpeechLabels(std::vector<int32_t>* labels, int32_t* nonSpeechId, int32_t* speechId,
                          int32_t* speechFrames) override;
  float bestCost() const override { return mBestCost; }
  int32_t bestTokenNonSpeechCount() const override;
  int32_t numActiveTokens() const override { return static_cast<int32_t>(mTokens.size()); }

  const std::vector<TraceRecord>& trace() const { return mTrace; }
  const std::vector<SearchToken>& tokens() const { return mTokens; }
  int32_t nonSpeechTransitionId() const { return mNonSpeechTransitionId; }
  int32_t speechTransitionId() const { return mSpeechTransitionId; }

 private:
  struct LatticeArcRecord {
    int32_t from;
    int32_t to;
    int32_t word;
    float weight;
  };

  bool isWordArc(const fst::StdArc& arc, int32_t fromState) const;
  // The language-model step of a word arc: the new state, its cost added.
  int32_t languageModelStep(int32_t label, int32_t lmState, float* cost);
  bool isNonSpeech(int32_t transitionId) const;
  float finalWeight(int32_t state) const { return mGraph->Final(state).Value(); }
  void expandEpsilons(const SearchToken& token, float cutoff, int32_t frame);
  void applyMaxActive(std::vector<SearchToken>& tokens) const;
  int32_t latticeState(const TraceRecord& record, bool create, bool* created);
  void markFinalRecords();
  void linkBatch(const std::vector<std::vector<int32_t>>& byFrame, int32_t firstFrame);
  void compactTrace();
  void writePrunedLattice(kaldi::Lattice* lattice, std::vector<int32_t>* frames, float bestTotal);

  boost::shared_ptr<const void> mKept;
  boost::shared_ptr<const kaldi::TransitionModel> mTransitionModel;
  boost::shared_ptr<const Id2phone> mId2phone;
  SearchSpaceOptions mOptions;
  std::vector<TraceRecord> mTrace;
  std::vector<SearchToken> mCandidates;
  std::vector<SearchToken> mTokens;
  std::vector<SearchToken> mPending;
  std::vector<AlignmentRecord> mAlignments;
  boost::shared_ptr<const Fst> mGraph;
  float mBestCost = 0;
  size_t mBestIndex = 0;
  bool mAnyFinal = false;
  int32_t mFrames = 0;
  // Lattice building: lattice states per (frame, lm state, state), their
  // frames and final weights, the arcs, and which trace records have one.
  size_t mFirstUnprocessed = 1;
  std::vector<std::unordered_map<int64_t, int32_t>> mLatticeStateMaps;
  std::vector<int32_t> mLatticeStateFrames;
  std::vector<LatticeArcRecord> mLatticeArcs;
  std::vector<std::pair<int32_t, float>> mLatticeFinals;
  std::vector<char> mUsed;
  int32_t mNonSpeechTransitionId = -1;
  int32_t mSpeechTransitionId = -1;
  int32_t mRescorerStart = 0;
  Rescorer mRescorer;
  google::dense_hash_map<int64_t, std::pair<int32_t, float>> mTransitionCache;
};

extern template class RAVIX_API SearchSpace<boost::shared_ptr<NullRescorer>>;
extern template class RAVIX_API SearchSpace<boost::shared_ptr<LanguageModel>>;

}  // namespace Tarvek
}  // namespace ravix
