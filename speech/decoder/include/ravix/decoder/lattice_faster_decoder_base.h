// The base of the lattice-generating searches: it owns the token trellis
// and the search options, picks the failsafe emitting label and the
// session-end label, and computes what the engine reads of a running
// search per frame: reachability of a final state, the token entropy,
// the expected backporch, the endpoint features and phone posteriors.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "fst/adapt/openfst.h"
#include "kaldi/decoder/decodable-itf.h"
#include "kaldi/decoder/lattice-faster-decoder-config.h"
#include "kaldi/hmm/transition-model.h"
#include "ravix/utterance_detection/endpoint_features.h"
#include "ravix/decoder/trellis.h"
#include "ravix_export.h"

namespace ravix {
class Id2phone;
struct PerFrameProcessEmittingData;
struct PerFrameProcessNonemittingData;
}  // namespace ravix

namespace kaldi {

class RAVIX_API LatticeFasterDecoderBase {
 public:
  using Fst = fst::Fst<fst::StdArc>;
  using Token = Trellis::Token;
  using EmittingResult = std::pair<boost::shared_ptr<ravix::PerFrameProcessEmittingData>, float>;

  // One queued token of an emitting pass and its arcs' range in the arc
  // cache.
  struct EmittingEntry {
    Token* token;
    int32_t firstArc;
    int32_t endArc;
  };

  // `emittingLabel`: the failsafe arcs' input label; 0 picks the first
  // non-speech transition id, -1 switches failsafe arcs off. Throws
  // std::runtime_error when no failsafe label can be found.
  LatticeFasterDecoderBase(const Fst* graph, const LatticeFasterDecoderConfig& options,
                           boost::shared_ptr<ravix::Id2phone> id2phone,
                           boost::shared_ptr<const TransitionModel> transitionModel, int32_t emittingLabel);
  virtual ~LatticeFasterDecoderBase();
  LatticeFasterDecoderBase(const LatticeFasterDecoderBase&) = delete;
  LatticeFasterDecoderBase& operator=(const LatticeFasterDecoderBase&) = delete;

  virtual EmittingResult ProcessEmitting(DecodableInterface* decodable, int32_t frame, int64_t frameIndex,
                                         bool sessionEnd, int32_t sessionEndFrame) = 0;
  virtual boost::shared_ptr<ravix::PerFrameProcessNonemittingData> ProcessNonemitting(int32_t frame, int64_t frameIndex,
                                                                                      float cutoff,
                                                                                      bool sessionEnd) = 0;
  virtual void CarryTokensOverSessionEnd(int32_t frame) = 0;
  // A fresh trellis, counters zero, queues empty, the failsafe warning
  // may be logged again.
  virtual void ResetSearch();
  virtual float FinalCost(int32_t graphState, int32_t lmState) = 0;
  virtual float PhoneLookaheadFinalCost(int32_t graphState, int32_t countLimit, int32_t phone) = 0;

  // Whether a token of `frame` (else of the trellis's last frame) has a
  // finite final cost; final costs are computed once per token.
  bool ReachedFinal(bool useGivenFrame, int32_t frame);
  // The entropy in nats of the posterior distribution of the frame's tokens.
  float frameEntropy(int32_t frame) const;
  // The posterior-weighted trailing non-speech frames of the frame's
  // tokens with a final cost; 0 before the final costs are computed.
  float GetExpectedBackporchFrame(int32_t frame) const;
  boost::shared_ptr<ravix::SubunitEndPointFeatures> computeEndpointFeatures(int32_t frame);
  // Per phone (indexed by phone id), the posterior of the frame's tokens
  // whose last input label is of that phone.
  std::vector<float> computePhonePosteriors(int32_t frame) const;

  const boost::shared_ptr<Trellis>& trellis() const { return mTrellis; }
  const LatticeFasterDecoderConfig& options() const { return mConfig; }
  float currentBeam() const { return mCurrentBeam; }
  void setCurrentBeam(float beam) { mCurrentBeam = beam; }
  int32_t failsafeEmittingLabel() const { return mFailsafeEmittingLabel; }
  int32_t sessionEndLabel() const { return mSessionEndLabel; }
  bool failsafeWarningLogged() const { return mFailsafeWarningLogged; }
  // The statistics of the utterance: frames whose emitting cutoff
  // max_active lowered, frames whose emitting queue exceeded it, and the
  // language-model lookups of the emitting and of the non-emitting passes.
  uint64_t maxActiveCutoffFrames() const { return mMaxActiveCutoffFrames; }
  uint64_t maxActiveExceededFrames() const { return mMaxActiveExceededFrames; }
  uint64_t emittingLmLookups() const { return mEmittingLmLookups; }
  uint64_t nonemittingLmLookups() const { return mNonemittingCount; }

 protected:
  // The token's graph and language-model states.
  static int32_t graphStateOf(const Token& token) { return static_cast<int32_t>(token.state & 0xffffffff); }
  static int32_t lmStateOf(const Token& token) { return static_cast<int32_t>(token.state >> 32); }
  // The phone a transition id stands for (the id itself without a model).
  int32_t phoneOf(int32_t transitionId) const;

  boost::shared_ptr<Trellis> mTrellis;
  uint64_t mMaxActiveCutoffFrames = 0;
  uint64_t mMaxActiveExceededFrames = 0;
  uint64_t mEmittingLmLookups = 0;
  uint64_t mNonemittingCount = 0;
  const Fst* mFst;
  const LatticeFasterDecoderConfig mConfig;
  bool mFailsafeWarningLogged = false;
  float mCurrentBeam;
  std::vector<EmittingEntry> mEmittingToksQueue;
  std::vector<Token*> mNonEmittingToksQueue;
  boost::shared_ptr<ravix::Id2phone> mId2phone;
  boost::shared_ptr<const TransitionModel> mTransitionModel;
  int32_t mFailsafeEmittingLabel;
  const float mFailsafeArcCost = 1.0e10f;
  int32_t mSessionEndLabel = -1;
  std::pair<int32_t, float> mPhoneLookaheadCache{-1, std::numeric_limits<float>::infinity()};

 private:
  void scanLabels(int32_t emittingLabel);
  // The frame's tokens, after checking that the trellis holds the frame.
  Token* tokensOf(int32_t frame) const;
  float finalCostOf(Token& token);
};

}  // namespace kaldi
