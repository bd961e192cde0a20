// Start and end of speech by counting votes: the VAD annotation's verdicts
// are collected per side (inside and outside an utterance) into tables by
// frame, and a voting queue counts, over a sliding window of recent frames,
// speech outside an utterance or non-speech inside one.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ravix/metrics/metrics_event.h"
#include "ravix/util/ravix_frame_model.h"
#include "ravix/util/recognition_context.h"
#include "ravix/util/resetter.h"
#include "ravix/utterance_detection/vad_annotation.h"
#include "ravix_export.h"

namespace ravix {

// One counting question of a voting queue.
struct RAVIX_API CountingQuery {
  bool isEnd = false;
  uint64_t window = 0;     // decoder frames
  uint64_t threshold = 0;  // frames
  bool strict = false;
  bool requireFullWindow = false;
  uint64_t lowerBound = 0;  // frames before it are not counted
  boost::optional<std::chrono::milliseconds> timeout;
};

// The VAD queue keys of an endpoint or start configuration.
struct RAVIX_API VadQueueDetectionSpec {
  bool bypassArbitrator = false;
  bool countsInMilliseconds = false;
  uint32_t window = 0;
  uint32_t count = 0;
  uint32_t rightContextCount = 0;
  float nonspeechThreshold = 0.5f;
};

// The frame model's terms the counting uses.
struct RAVIX_API VoteFrameModel {
  bool useFullResolution = true;
  uint32_t stride = 1;            // VAD frames per decoder frame
  uint32_t frameShiftUsec = 10000;
};
RAVIX_API VoteFrameModel voteFrameModel(const RavixFrameModel& model);

// Windows and counts in frames; in milliseconds when the queue settings say so
// (window rounded down, threshold up). Lower bound 0, timeout 0 ms.
RAVIX_API CountingQuery makeCountingQuery(bool isEnd, const VadQueueDetectionSpec& spec, bool strict,
                                          bool requireFullWindow, const VoteFrameModel& frameModel);

class RAVIX_API UttdetVadFeatureExtractor : public MetaStreamSink,
                                             public MetaDataElementVisitor,
                                             public MetricsSink,
                                             public MetricsEventVisitor {
 public:
  struct Count {
    bool valid = false;
    uint64_t sum = 0;
    uint64_t framesVisited = 0;
  };
  // One side's table, guarded by its own mutex; waiters are told of every
  // stored verdict. The verdicts are held by value: a frame's slot costs no
  // allocation of its own.
  template <typename Event>
  struct Side {
    std::mutex mutex;
    std::condition_variable stored;
    std::vector<boost::optional<Event>> table;
  };
  struct Shared {
    Side<VadDecisionForInUttFrames> inUtt;
    Side<VadDecisionForOutUttFrames> outUtt;
  };

  UttdetVadFeatureExtractor();
  ~UttdetVadFeatureExtractor() override;

  void add(const boost::shared_ptr<const MetaDataElement>& event) override;
  void add(const boost::shared_ptr<const MetricsEvent>& event) override;
  // Only the VAD verdicts and utterance boundaries are read.
  bool takesFrameHistory() const override { return false; }
  using MetaDataElementVisitor::visit;
  using MetricsEventVisitor::visit;
  void visit(const VadDecisionForInUttFrames& event) override;
  void visit(const VadDecisionForOutUttFrames& event) override;

  virtual Count countNonSpeech(uint64_t window, uint64_t frameIndex);
  // Called with that side's mutex held (the voting queue holds it).
  virtual bool isBelowNonSpeechThreshold(uint64_t frameIndex, const CountingQuery& query);
  virtual bool isAtSpeechThreshold(uint64_t frameIndex, const CountingQuery& query);

  const std::shared_ptr<Shared>& shared() const { return shared_; }

 protected:
  std::shared_ptr<Shared> shared_;
};

class RAVIX_API UttdetVoteQueueVadFeatureExtractor : public UttdetVadFeatureExtractor {
 public:
  explicit UttdetVoteQueueVadFeatureExtractor(const VoteFrameModel& frameModel) : frameModel_(frameModel) {}

  using UttdetVadFeatureExtractor::visit;
  void visit(const StartOfUtteranceDiscoveryMetricsEvent& event) override;
  void visit(const EndOfUtteranceDiscoveryFrameMetricsEvent& event) override;

  Count countNonSpeech(uint64_t window, uint64_t frameIndex) override;
  bool isBelowNonSpeechThreshold(uint64_t frameIndex, const CountingQuery& query) override;
  bool isAtSpeechThreshold(uint64_t frameIndex, const CountingQuery& query) override;

 private:
  template <typename Event, typename Predicate>
  Count windowedCount(const std::vector<boost::optional<Event>>& table, uint64_t frame, uint64_t window,
                      bool strict, bool requireFullWindow, uint64_t lowerBound, Predicate predicate) const;

  boost::optional<uint64_t> lastStartOfUtteranceFrame_;
  boost::optional<uint64_t> lastFinalEndOfUtteranceFrame_;
  VoteFrameModel frameModel_;
};

RAVIX_API boost::shared_ptr<UttdetVadFeatureExtractor> makeUttdetVadFeatureExtractor(bool useVoteQueue,
                                                                                      const VoteFrameModel& frameModel);

class RAVIX_API VadVotingQueue {
 public:
  VadVotingQueue(boost::shared_ptr<UttdetVadFeatureExtractor> collector, const CountingQuery& query);
  // Start mode: at least `threshold` speech frames in the window; end mode:
  // at least `threshold` non-speech frames. Waits for the frame's verdict.
  bool decide(uint64_t frameIndex);
  void setLowerBound(uint64_t frame) { mQuery.lowerBound = frame; }
  const CountingQuery& query() const { return mQuery; }

 private:
  template <typename Event>
  bool waitAndDecide(UttdetVadFeatureExtractor::Side<Event>& side, uint64_t frameIndex);

  boost::shared_ptr<UttdetVadFeatureExtractor> mCollector;
  CountingQuery mQuery;
};

// Resets once enough non-speech has passed; counts again after the reset.
class RAVIX_API VadBasedResetter : public Resetter {
 public:
  explicit VadBasedResetter(std::unique_ptr<VadVotingQueue> queue);
  bool shouldReset(int32_t frame) override;
  void onReset(int32_t frame) override;
  bool isLastFrameBeforeReset(int32_t) override { return false; }

 private:
  std::unique_ptr<VadVotingQueue> queue_;
};

class RAVIX_API VadResetProcessor : public ResetProcessor {
 public:
  using ResetProcessor::ResetProcessor;
};

struct RAVIX_API VadResetConfig {
  bool enabled = false;
  VadQueueDetectionSpec spec;
};

// A frame-based resetter every `resetAfterMs` (none for -1) and a VAD-based
// one when configured and an extractor exists, as one processor appended
// to the pipeline; nothing when neither.
RAVIX_API boost::shared_ptr<VadResetProcessor> buildVadResetProcessor(
    Pipeline& pipeline, const std::shared_ptr<RecognitionContext>& context, int32_t resetAfterMs,
    const RavixFrameModel& frameModel, const std::set<primitives::FeatureTypeT>& resetTargets,
    const boost::shared_ptr<UttdetVadFeatureExtractor>& extractor, const VadResetConfig& config);

}  // namespace ravix
