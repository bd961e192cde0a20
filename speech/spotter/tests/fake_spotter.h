// A keyword spotter driven by the test: it records the frames and resets it
// is given and raises whichever event the test asks for.
#pragma once

#include <boost/make_shared.hpp>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ravix/spotter/keyword_spotter.h"

namespace ravix {
namespace test_support {

// Events are published synchronously on the test's own call, and no frame content is looked at, so
// a test decides exactly when and in what order observers run.
class FakeSpotter : public KeywordSpotter {
 public:
  FakeSpotter(std::string name, int32_t type, const KeywordSpotter* parent = nullptr)
      : KeywordSpotter(std::move(name), type, parent) {
    // EventIdProcessor throws when it compares a detection with a speculation that has no
    // threshold, so speculation fakes carry one from the start.
    if (type == kSpeculationSpotter) setOverlapThreshold(kOverlapThreshold);
  }
  static constexpr float kOverlapThreshold = 0.5f;

  void reset(uint64_t frameIndex) override { resets.push_back(frameIndex); }
  void process(const boost::shared_ptr<FramePayload>&) override {
    ++frames;
    // Called after the frame is counted. A test can raise an accept from here to switch spotters
    // while the orchestra is in the middle of its walk.
    if (onFrame) onFrame();
  }
  void sessionEnd() override { ++sessionEnds; }
  int32_t activeTokenCount() const override { return activeTokens; }
  int32_t getMaxKeywordLengthNumFrames() const override { return keywordLength; }
  int32_t getDetectionLatencyNumFrames() const override { return latency; }
  int32_t getScoreDiffTrackingWindowNumFrames() const override { return trackingWindow; }

  // The returned pointer is the very event the observers got, so a test can read what they wrote
  // into it, such as an id. The range is passed on unchecked, which also allows empty ones.
  std::shared_ptr<DetectionEvent> detect(int32_t kind, uint64_t begin, uint64_t end, float confidence = 0.5f) {
    auto event = std::make_shared<DetectionEvent>();
    event->spotter = record();
    event->kind = kind;
    event->beginFrame = begin;
    event->endFrame = end;
    event->confidence = confidence;
    publishDetection(event);
    return event;
  }
  void likelihoodRatioTest(uint64_t begin, uint64_t end, float score) {
    publishLikelihoodRatioTest(std::make_shared<const LikelihoodRatioTestEvent>(
        LikelihoodRatioTestEvent{record(), begin, end, score}));
  }
  void classification(uint64_t begin, uint64_t end, float score) {
    publishClassification(
        std::make_shared<const ClassificationEvent>(ClassificationEvent{record(), begin, end, score}));
  }
  void escalationPeriod(int32_t kind, uint64_t frame) {
    publishEscalationPeriod(
        std::make_shared<const EscalationPeriodEvent>(EscalationPeriodEvent{record(), kind, frame}));
  }

  // One entry per reset, holding the frame index it was given; its size tells how often the
  // spotter was switched on.
  std::vector<uint64_t> resets;
  int frames = 0;
  int sessionEnds = 0;
  int32_t activeTokens = 0;
  int32_t keywordLength = 0;
  int32_t latency = 0;
  int32_t trackingWindow = 0;
  std::function<void()> onFrame;
};

}  // namespace test_support
}  // namespace ravix
