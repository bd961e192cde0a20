// Endpoint decisions: each looks at one in-utterance frame and settles it
// (end, or not the end) or abstains. The end-of-utterance logic asks its
// ordered list and takes the first that settles.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ravix/inference/inference.h"
#include "ravix/inference/tensor_bridge.h"
#include "ravix/primitives/range.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix/util/engine_utils.h"
#include "ravix/utterance_detection/endpoint_features.h"
#include "ravix/utterance_detection/uttdet_vad_feature_extractor.h"
#include "ravix_export.h"

namespace ravix {

// Puts a family of endpoint rules behind one interface, so a caller can keep them in a list
// without knowing how each one judges. Feature rules take subunit reports from a shared collector
// and reduce them through a calculator, VAD rules count votes in a queue they own, and network
// rules pair an inference context with a threshold. Besides its verdict, a rule names the decoder
// outputs it needs at a frame and says whether rules behind it may run. The utterance start
// arrives through a separate call, which must come before the frames it applies to.
struct RAVIX_API DecisionResult {
  bool decided = false;
  bool isEndpoint = false;
  // Both flags take part, so an undecided result with isEndpoint set would not equal kAbstain.
  // Build results from the three constants below to keep comparisons reliable.
  bool operator==(const DecisionResult& o) const { return decided == o.decided && isEndpoint == o.isEndpoint; }
};
constexpr DecisionResult kDecidedEnd{true, true};
constexpr DecisionResult kDecidedContinue{true, false};
// isEndpoint has no meaning while decided is false. It stays false so that a reader looking at
// that flag alone does not see an end.
constexpr DecisionResult kAbstain{false, false};

// Kinds of decoder output a decision reads at a frame.
enum RequiredInput : int { kInputSampleRange = 0, kInputEndpointFeatures = 1, kInputEndpointSignal = 2 };

// The endpointing settings of the dynamic configuration.
struct RAVIX_API EndpointDynamicConfig {
  bool bypassArbitrator = false;
  float endpointMinPauseDuration = 20.0f;
  float endpointMaxPauseDuration = 100.0f;
  float expectedFinalPauseDurationThreshold = 10.0f;
  // Unset is different from zero: none means that no threshold is configured, while 0 would be a
  // real limit. makeEndPointFeaturesCalculator takes the same kind of optional.
  boost::optional<float> pseudoFinalPauseDurationThreshold;
  // ContextualEndpointDecision takes a plain float, so this has to be checked and unwrapped before
  // one is built.
  boost::optional<float> contextualFinalPauseDurationThreshold;
};

// The frame model's terms the decisions use: frames per decoder step is
// the LFR frame count times the decoding-rate factor.
struct RAVIX_API DecisionFrameModel {
  uint32_t lfrFrameCount = 1;
  uint32_t decodingRateFactor = 1;
  // The cast comes before the multiplication, so the product is formed in float and cannot wrap as
  // a 32-bit integer. With an LFR count of 3 and a factor of 2 the result is 6; the defaults give
  // 1.
  float framesPerDecoderStep() const { return static_cast<float>(lfrFrameCount) * decodingRateFactor; }
};
RAVIX_API DecisionFrameModel decisionFrameModel(const RavixFrameModel& model);

class RAVIX_API EndpointDecision {
 public:
  explicit EndpointDecision(bool bypassArbitrator = false) : bypassArbitrator_(bypassArbitrator) {}
  virtual ~EndpointDecision();
  // Not const, because a decision may carry state from frame to frame, as the one-best rule does
  // with its next check frame.
  virtual DecisionResult decide(const FramePayloadPtr& payload) = 0;
  virtual std::string getName() const = 0;
  virtual float getExpectedDelay() const { return 0.0f; }
  // Implementations add to the set and do not clear it, so one set can be passed through several
  // decisions. A kind requested twice is stored once, and the default requests nothing.
  virtual void collectRequiredInputs(uint64_t frameIndex, std::set<int>& inputs) const {}
  virtual bool letsLaterDecisionsRun(uint64_t frameIndex) const { return true; }
  // Does nothing by default. A decision whose count must not reach back past the utterance start
  // has to override it.
  virtual void setUtteranceStartFrame(uint64_t frameIndex) {}
  bool bypassArbitrator() const { return bypassArbitrator_; }

 private:
  bool bypassArbitrator_;
};

// Decisions that read the decoder's endpoint features of the frame.
class RAVIX_API FeatureEndpointDecision : public EndpointDecision {
 public:
  FeatureEndpointDecision(bool bypassArbitrator, boost::shared_ptr<EndpointFeaturesCollector> collector,
                          boost::shared_ptr<EndPointFeaturesCalculator> calculator);
  void collectRequiredInputs(uint64_t, std::set<int>& inputs) const override { inputs.insert(kInputEndpointFeatures); }

 protected:
  // Joins the two members below: the collector holds the frame's subunit reports, and the
  // calculator folds them into the four expected pause values.
  EndpointFeatures features(const FramePayloadPtr& payload) const;

  boost::shared_ptr<EndpointFeaturesCollector> mEndpointFeaturesCollector;
  boost::shared_ptr<EndPointFeaturesCalculator> mFeaturesCalculator;
};

class RAVIX_API UnderMinEndpointDecision : public FeatureEndpointDecision {
 public:
  UnderMinEndpointDecision(const EndpointDynamicConfig& config, boost::shared_ptr<EndpointFeaturesCollector> collector,
                           boost::shared_ptr<EndPointFeaturesCalculator> calculator);
  DecisionResult decide(const FramePayloadPtr& payload) override;
  // The reported name differs from the class name, so look for this string when tracing a result
  // back to its rule.
  std::string getName() const override { return "final_pause"; }
  // False for every frame, even one on which decide abstains, so this rule's position in the list
  // determines which others get a chance.
  bool letsLaterDecisionsRun(uint64_t) const override { return false; }

 private:
  float minPause_;
  float finalPauseThreshold_;
  bool pseudo_;
};

class RAVIX_API PauseDurationEndpointDecision : public FeatureEndpointDecision {
 public:
  PauseDurationEndpointDecision(const EndpointDynamicConfig& config,
                                boost::shared_ptr<EndpointFeaturesCollector> collector,
                                boost::shared_ptr<EndPointFeaturesCalculator> calculator);
  DecisionResult decide(const FramePayloadPtr& payload) override;
  std::string getName() const override { return "pause_duration"; }

 private:
  float maxPause_;
};

class RAVIX_API ContextualEndpointDecision : public FeatureEndpointDecision {
 public:
  ContextualEndpointDecision(bool bypassArbitrator, float threshold,
                             boost::shared_ptr<EndpointFeaturesCollector> collector,
                             boost::shared_ptr<EndPointFeaturesCalculator> calculator);
  DecisionResult decide(const FramePayloadPtr& payload) override;
  std::string getName() const override { return "contextual"; }

 private:
  float threshold_;
};

class RAVIX_API OneBestFeaturesEndpointDecision : public FeatureEndpointDecision {
 public:
  // `firstCheckFrame`: the utterance start plus the minimum pause in frames.
  OneBestFeaturesEndpointDecision(bool bypassArbitrator, float minPause, int32_t nonSpeechLimit,
                                  const DecisionFrameModel& frameModel, uint64_t firstCheckFrame,
                                  boost::shared_ptr<EndpointFeaturesCollector> collector,
                                  boost::shared_ptr<EndPointFeaturesCalculator> calculator);
  DecisionResult decide(const FramePayloadPtr& payload) override;
  std::string getName() const override { return "one_best"; }
  // Replaces the unconditional request of the feature base class, and takes the frame index so
  // that the request can depend on the frame.
  void collectRequiredInputs(uint64_t frameIndex, std::set<int>& inputs) const override;
  // With a next check frame of 120, frame 119 gives false and frame 120 gives true. The answer
  // follows the current value of nextCheckFrame_, so asking before or after that value moves can
  // give different results.
  bool letsLaterDecisionsRun(uint64_t frameIndex) const override { return frameIndex >= nextCheckFrame_; }
  uint64_t nextCheckFrame() const { return nextCheckFrame_; }

 private:
  float minPause_;
  int32_t nonSpeechLimit_;
  DecisionFrameModel frameModel_;
  // Tied to one utterance through firstCheckFrame. This class does not override
  // setUtteranceStartFrame, so that call leaves the value as it was.
  uint64_t nextCheckFrame_;
};

class RAVIX_API VadEndpointDecision : public EndpointDecision {
 public:
  // Takes over the queue, so the caller must move it in. Queues are not shared between decisions,
  // and a lower bound set on one leaves the others alone.
  VadEndpointDecision(bool bypassArbitrator, std::unique_ptr<VadVotingQueue> queue, float decodingRateFactor);
  // The voting queue waits for the frame's VAD verdict, so asking it about a frame can block the
  // calling thread.
  DecisionResult decide(const FramePayloadPtr& payload) override;
  std::string getName() const override { return "vad"; }
  float getExpectedDelay() const override;

 protected:
  std::unique_ptr<VadVotingQueue> queue_;
  float decodingRateFactor_;
};

class RAVIX_API VadTimeoutDecision : public VadEndpointDecision {
 public:
  using VadEndpointDecision::VadEndpointDecision;
  DecisionResult decide(const FramePayloadPtr& payload) override;
  std::string getName() const override { return "vad_timeout"; }
  // Keeps silence from before the utterance out of the count. At one VAD frame per decoder frame,
  // a window of 100 at frame 540 reaches back to 441, but a start at 500 leaves only the 41 frames
  // from 500 to 540. The bound stays until the next call, so each utterance needs its own, and
  // queue_ must not be null.
  void setUtteranceStartFrame(uint64_t frameIndex) override { queue_->setLowerBound(frameIndex); }
};

// Derives from the plain base class because it needs no calculator: it requests the decoder's own
// signal, which the collector returns as an optional, so a missing signal can be told from a false
// one.
class RAVIX_API DecoderEndpointSignalDecision : public EndpointDecision {
 public:
  DecoderEndpointSignalDecision(bool bypassArbitrator, boost::shared_ptr<EndpointFeaturesCollector> collector);
  DecisionResult decide(const FramePayloadPtr& payload) override;
  std::string getName() const override { return "decoder_endpoint_signal"; }
  void collectRequiredInputs(uint64_t, std::set<int>& inputs) const override { inputs.insert(kInputEndpointSignal); }

 private:
  boost::shared_ptr<EndpointFeaturesCollector> mEndpointFeaturesCollector;
};

class RAVIX_API SampleRangeEndpointDecision : public EndpointDecision {
 public:
  SampleRangeEndpointDecision(bool bypassArbitrator, const Range& range, bool loose)
      : EndpointDecision(bypassArbitrator), range_(range), loose_(loose) {}
  DecisionResult decide(const FramePayloadPtr& payload) override;
  std::string getName() const override { return "determined_range"; }
  void collectRequiredInputs(uint64_t, std::set<int>& inputs) const override { inputs.insert(kInputSampleRange); }

 private:
  Range range_;
  bool loose_;
};

// Never abstains and never reads the payload. Where the first settled answer wins, a rule placed
// behind it is not reached.
class RAVIX_API AllSpeechEndpointDecision : public EndpointDecision {
 public:
  using EndpointDecision::EndpointDecision;
  DecisionResult decide(const FramePayloadPtr&) override { return kDecidedContinue; }
  std::string getName() const override { return "all_speech"; }
};

// Ends the utterance on the first frame it is asked about, so rules that should have a say must
// stand ahead of it.
class RAVIX_API AllNonSpeechEndpointDecision : public EndpointDecision {
 public:
  using EndpointDecision::EndpointDecision;
  DecisionResult decide(const FramePayloadPtr&) override { return kDecidedEnd; }
  std::string getName() const override { return "all_nonspeech"; }
};

struct RAVIX_API DynamicThresholdConfig {
  uint64_t dynamicThresholdWindowSize = 1;
  uint64_t gatingWindowSize = 1;
  uint64_t gatingWindowThreshold = 0;
  // Maps a non-speech count to a threshold. The map keeps its keys sorted and unique, so the two
  // points around a count are neighbours.
  std::map<uint64_t, float> dynamicThresholdPoints;
};

// The DNN endpointer's threshold for a frame: fixed, or interpolated from
// the non-speech count of the recent frames once the gate opens.
class RAVIX_API DynamicThreshold {
 public:
  DynamicThreshold(float epThreshold, boost::optional<DynamicThresholdConfig> config,
                   boost::shared_ptr<UttdetVadFeatureExtractor> extractor);
  // With a configuration present the result can change from frame to frame, so ask again for each
  // frame and do not cache it.
  float value(uint64_t frameIndex) const;

 private:
  float epThreshold_;
  boost::optional<DynamicThresholdConfig> config_;
  boost::shared_ptr<UttdetVadFeatureExtractor> extractor_;
};

// The DNN endpointer's per-frame end posterior, on the metadata stream.
struct RAVIX_API PerFrameEpDnnPosteriors : public FrameLevelMetaDataEvent {
  PerFrameEpDnnPosteriors(uint64_t frame, float p) : frameIndex(frame), posterior(p) {}
  // Passes the concrete type, so overload resolution picks the visitor's method for this event.
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  uint64_t frameIndex;
  float posterior;
};

// Both network decisions keep a copy of this struct. The copies still share the network, the
// metadata sink and the dumps, because those are held by shared pointer.
struct RAVIX_API DnnEndpointIo {
  boost::shared_ptr<const inference::Network> network;
  std::string inputTag;
  std::string outputTag;
  boost::shared_ptr<MetaStreamSink> metadata;
  boost::shared_ptr<VectorDump> inputDump;
  boost::shared_ptr<VectorDump> outputDump;
  int32_t vadEpEmbeddingDim = 0;
};

// The end posterior of a network fed the endpointing embedding, the
// non-speech posterior and the decoder's pause features.
class RAVIX_API DnnEndpointDecision : public FeatureEndpointDecision {
 public:
  DnnEndpointDecision(bool bypassArbitrator, boost::shared_ptr<EndpointFeaturesCollector> collector,
                      boost::shared_ptr<EndPointFeaturesCalculator> calculator, bool usePseudoFinalFeature,
                      const DnnEndpointIo& io, DynamicThreshold threshold);
  DecisionResult decide(const FramePayloadPtr& payload) override;
  std::string getName() const override { return "ep_dnn"; }
  bool letsLaterDecisionsRun(uint64_t) const override { return false; }

 private:
  bool usePseudoFinalFeature_;
  DnnEndpointIo io_;
  // The network is const and can be shared, so each decision evaluates through a context member of
  // its own.
  boost::shared_ptr<inference::Context> evaluator_;
  DynamicThreshold threshold_;
};

// The end posterior of a network fed the endpointing embedding alone, with
// the frame-level tensors of the recognition's tensor provider.
class RAVIX_API VadAssistedDnnEndpointDecision : public EndpointDecision {
 public:
  // The two tensor lists default to empty, which leaves the embedding as the network's input with
  // no frame-level tensors consumed or published.
  VadAssistedDnnEndpointDecision(bool bypassArbitrator, const DnnEndpointIo& io, DynamicThreshold threshold,
                                 ContextPtr recognitionContext,
                                 std::vector<inference::ConsumedTensor> frameInputs = {},
                                 std::vector<inference::PublishedTensor> frameOutputs = {});
  DecisionResult decide(const FramePayloadPtr& payload) override;
  std::string getName() const override { return "vad_assisted_ep_dnn"; }
  bool letsLaterDecisionsRun(uint64_t) const override { return false; }

 private:
  DnnEndpointIo io_;
  boost::shared_ptr<inference::Context> evaluator_;
  DynamicThreshold threshold_;
  ContextPtr context_;
  std::vector<inference::ConsumedTensor> frameInputs_;
  std::vector<inference::PublishedTensor> frameOutputs_;
};

}  // namespace ravix
