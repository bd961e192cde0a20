// End-of-utterance detection: every in-utterance frame is put to a logic
// that answers no end, end or speculative end. A simple logic runs an
// ordered list of endpoint decisions; a speculative logic chains logics,
// the earlier ones announcing speculative ends; an adaptive logic switches
// between a default and a special logic by a vote over the sub-decoders'
// 1-best costs. The factory builds the logic of the configured mode.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ravix/utterance_detection/endpoint_decisions.h"
#include "ravix_export.h"

namespace ravix {

struct RAVIX_API EpResult {
  int32_t type = 0;  // 0 no end, 1 end, 2 speculative end
  bool bypassArbitrator = false;
  // Both fields count: two results of type end are unequal if only one bypasses the arbitrator.
  bool operator==(const EpResult& o) const { return type == o.type && bypassArbitrator == o.bypassArbitrator; }
};

// Passed around as a plain int32_t by the logics and the configuration, so the compiler does not
// check that a value is one of these.
enum EndpointSettingType : int32_t { kSettingNormal = 0, kSettingSpeculative = 1 };
// The 1-best stability input kind, beside the decisions' kinds.
constexpr int kInputOneBestStability = 3;

// Common interface that lets logics be nested: the speculative and adaptive logics hold other
// logics through it and are logics themselves. detect is not const, because an implementation may
// carry state from one frame to the next; one instance should therefore not serve two independent
// streams of frames.
class RAVIX_API EndOfUtteranceDetectionLogic {
 public:
  virtual ~EndOfUtteranceDetectionLogic();
  virtual EpResult detect(const FramePayloadPtr& payload, uint64_t utteranceIndex) = 0;
  virtual float getExpectedDelay() const = 0;
  virtual int32_t getEndpointSettingType() const = 0;
  // The set is passed by reference and filled in place, so the needs of several logics can be
  // gathered in one set.
  virtual void collectRequiredInputs(uint64_t frameIndex, std::set<int>& inputs) const = 0;
  virtual void setUtteranceStartFrame(uint64_t frameIndex) = 0;
};

using LogicPtr = boost::shared_ptr<EndOfUtteranceDetectionLogic>;

class RAVIX_API SimpleEndDetectionLogic : public EndOfUtteranceDetectionLogic {
 public:
  SimpleEndDetectionLogic(std::vector<boost::shared_ptr<EndpointDecision>> decisions, ContextPtr context,
                          int32_t settingType);
  EpResult detect(const FramePayloadPtr& payload, uint64_t utteranceIndex) override;
  float getExpectedDelay() const override;
  int32_t getEndpointSettingType() const override { return settingType_; }
  void collectRequiredInputs(uint64_t frameIndex, std::set<int>& inputs) const override;
  void setUtteranceStartFrame(uint64_t frameIndex) override;
  // Refers to the logic's own list, so the reference must not outlive the logic.
  const std::vector<boost::shared_ptr<EndpointDecision>>& decisions() const { return decisions_; }

 private:
  std::vector<boost::shared_ptr<EndpointDecision>> decisions_;
  ContextPtr context_;
  int32_t settingType_;
};

// Holds a list of logics and the index of the current one. The position in that list and any
// pending speculation are kept between frames, so the answer for a frame can depend on the frames
// before it.
class RAVIX_API SpeculativeEndDetectionLogic : public EndOfUtteranceDetectionLogic {
 public:
  // `tCount` negative: speculation never restarts.
  SpeculativeEndDetectionLogic(std::vector<LogicPtr> detectors, int32_t tCount,
                               boost::shared_ptr<EndpointFeaturesCollector> collector);
  EpResult detect(const FramePayloadPtr& payload, uint64_t utteranceIndex) override;
  float getExpectedDelay() const override;
  // The constructor is given no setting type, so unlike in the other two logics this cannot simply
  // return a stored one.
  int32_t getEndpointSettingType() const override;
  void collectRequiredInputs(uint64_t frameIndex, std::set<int>& inputs) const override;
  void setUtteranceStartFrame(uint64_t frameIndex) override;
  int32_t currentDetector() const { return mDetectorIdx; }

 private:
  int32_t mDetectorIdx = 0;
  // Signed, although frame indices are unsigned, so that -1 can stand for no frame.
  int64_t mPendingFrame = -1;
  // -1 is no valid index into mDetectorList; check for it before using this as one.
  int32_t mSpeculativeDetectorIdx = -1;
  std::vector<LogicPtr> mDetectorList;
  int32_t t_count;
  boost::shared_ptr<EndpointFeaturesCollector> mEndpointFeaturesCollector;
};

// The adaptive logic's switching mode of a frame.
struct RAVIX_API PerFrameAdaptiveEndPointingMode : public FrameLevelMetaDataEvent {
  PerFrameAdaptiveEndPointingMode(uint64_t frame, bool special) : frameIndex(frame), endpointerInSpecialMode(special) {}
  // Has to be written in the concrete event: *this has the event's own type here, which is what
  // selects the matching visit overload.
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  uint64_t frameIndex;
  bool endpointerInSpecialMode;
};

// A ring of votes with their count.
class RAVIX_API VoteRing {
 public:
  explicit VoteRing(uint32_t capacity);
  void push(bool vote);
  void clear();
  // Returns the stored count without scanning the ring, so a caller can ask on every frame at no
  // cost that grows with the capacity.
  uint32_t votes() const { return votes_; }
  // Length of the ring vector, which is separate from capacity_.
  uint32_t size() const { return static_cast<uint32_t>(ring_.size()); }

 private:
  uint32_t capacity_;
  std::vector<bool> ring_;
  // Must change together with ring_. If a ring of three holds true, true, false and a false
  // replaces the first true, the count has to go from 2 to 1.
  uint32_t votes_ = 0;
  // Starts one before slot 0, which is why it is signed while the capacity is not.
  int64_t writeIndex_ = -1;
};

// Owns a share in both logics and points current_ at the one in use. The vote ring and current_
// last from frame to frame, so the mode chosen on earlier frames still applies to the next one.
class RAVIX_API AdaptiveEndDetectionLogic : public EndOfUtteranceDetectionLogic {
 public:
  AdaptiveEndDetectionLogic(boost::shared_ptr<EndpointFeaturesCollector> collector, uint32_t maxQueueSize,
                            uint32_t votesNeededToSwitch, std::vector<float> deltas, std::vector<float> returnDeltas,
                            uint32_t specialDecoderIndex, LogicPtr defaultLogic, LogicPtr specialLogic,
                            boost::shared_ptr<MetaStreamSink> metadata, int32_t settingType);
  EpResult detect(const FramePayloadPtr& payload, uint64_t utteranceIndex) override;
  float getExpectedDelay() const override;
  int32_t getEndpointSettingType() const override { return settingType_; }
  void collectRequiredInputs(uint64_t frameIndex, std::set<int>& inputs) const override;
  void setUtteranceStartFrame(uint64_t frameIndex) override;
  // Compares pointers, not settings: if the same object were given as default and special logic,
  // this would be true throughout.
  bool inSpecialMode() const { return current_ == special_; }
  uint32_t heldVotes() const { return mVoteQueue.size(); }

 private:
  boost::shared_ptr<EndpointFeaturesCollector> mEndpointFeaturesCollector;
  VoteRing mVoteQueue;
  uint32_t mVotesNeededToSwitch;
  std::vector<float> mDeltas;
  std::vector<float> mReturnDeltas;
  uint32_t mSpecialDecoderIndex;
  LogicPtr default_;
  LogicPtr special_;
  // Expected to be one of the two logics above. Members are initialised in declaration order, so
  // it has to stay below them if it is to be set from default_ in an initialiser list.
  LogicPtr current_;
  boost::shared_ptr<MetaStreamSink> metadata_;
  int32_t settingType_;
};

// ---- the endpointing configuration ----

struct EndpointUttdetLogicConfig;

struct RAVIX_API EndpointSearchConfig {
  bool bypassArbitrator = false;
  int32_t count = 0;  // non-speech frames of the best token that end the utterance
};

struct RAVIX_API EndpointDnnConfig {
  bool bypassArbitrator = false;
  float epThreshold = 0.5f;
  std::string inputTag;
  std::string outputTag;
  boost::optional<DynamicThresholdConfig> dynamicThreshold;
  std::vector<inference::ConsumedTensor> frameInputs;
  std::vector<inference::PublishedTensor> frameOutputs;
  VectorDumpSettings dumps;
};

// The nested configurations are held by pointer because EndpointUttdetLogicConfig contains this
// struct by value; holding them by value would make the type contain itself. The pointers start
// out empty.
struct RAVIX_API EndpointAdaptiveConfig {
  boost::shared_ptr<const EndpointUttdetLogicConfig> defaultConfig;
  boost::shared_ptr<const EndpointUttdetLogicConfig> specialConfig;
  uint32_t maxQueueSize = 0;
  uint32_t votesNeededToSwitch = 0;
  // Sorted as text, so "10" comes before "2"; iteration does not follow the decoder number.
  std::map<std::string, float> deltas;  // decoder index (decimal text) -> margin
  std::map<std::string, float> returnDeltas;
  uint32_t specialDecoderIndex = 0;
};

// Each entry is a complete logic configuration with its own mode, in the order of the chain.
struct RAVIX_API EndpointSpeculativeConfig {
  std::vector<boost::shared_ptr<const EndpointUttdetLogicConfig>> endpointers;
  // The default is negative, the value for which the speculative logic never restarts speculation.
  int32_t tCount = -1;
};

// End-of-utterance detection modes.
enum EndpointMode : int32_t {
  // The numbers are explicit and jump from 1 to 5. The configuration stores the mode as a plain
  // int32_t, so it can hold a number not listed here, and code that branches on it has to allow
  // for that.
  kModeAllSpeech = 0,
  kModeVadQueue = 1,
  kModeDynamic = 5,
  kModeDynamicV2 = 6,
  kModeDynamicDnn = 7,
  kModeAdaptive = 8,
  kModeDetermined = 9,
  kModeLooselyDetermined = 10,
  kModeSpeculative = 11,
  kModeVadAssistedDnn = 12,
  kModeRnntDecoderAssistedDnn = 13
};

// Carries the settings of every mode side by side, with mode telling which of them matter. Left at
// its defaults it asks for the all-speech mode with the normal setting type. Through the adaptive
// and speculative members it can describe a whole tree of logics.
struct RAVIX_API EndpointUttdetLogicConfig {
  int32_t mode = kModeAllSpeech;
  int32_t settingType = kSettingNormal;
  VadQueueDetectionSpec vadQueue;
  EndpointSearchConfig search;
  EndpointDynamicConfig dynamicConfig;
  EndpointAdaptiveConfig adaptive;
  EndpointDnnConfig epDnn;
  EndpointSpeculativeConfig speculative;
  bool decoderEndpointDecisionBypass = false;
  // Unlike vadQueue, which is present with default values, this one can be absent, so test it
  // before reading it.
  boost::optional<VadQueueDetectionSpec> timeoutVadQueue;
  bool emitSpeculativeEndMetric = false;
};

// "deltas" entries as a vector one longer than the entries, 0.0 where
// none is named; a key past that length is refused.
RAVIX_API std::vector<float> deltaVector(const std::map<std::string, float>& deltas);

struct RAVIX_API EndOfUtteranceLogicInputs {
  boost::shared_ptr<EndpointFeaturesCollector> collector;
  boost::shared_ptr<UttdetVadFeatureExtractor> extractor;
  // A std::shared_ptr, while the other shared members are boost pointers; the two kinds do not
  // convert into each other.
  std::shared_ptr<const RavixFrameModel> frameModel;
  boost::shared_ptr<MetaStreamSink> metadata;
  uint64_t utteranceStartFrame = 0;
  // Empty unless a range was set, so it must be tested before use.
  boost::optional<Range> determinedRange;
  boost::shared_ptr<const inference::Network> network;
  int32_t vadDnnEpEmbeddingOutputDim = 0;
  ContextPtr context;
};

// Takes a single set of inputs, even when the configuration nests further logics.
RAVIX_API LogicPtr createEndOfUtteranceDetectionLogic(const EndpointUttdetLogicConfig& config,
                                                      const EndOfUtteranceLogicInputs& inputs);

}  // namespace ravix
