// Runs the keyword spotters of a model over one stream of frames: hands
// every frame to the enabled spotters, switches spotters on and off by
// keyword, and republishes the accepts of its spotters to its observers.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ravix/spotter/keyword_spotter.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API KeywordSpotterOrchestra {
 public:
  struct SpotterEntry {
    KeywordSpotterPtr spotter;
    bool enabled = false;
  };

  // Every spotter must be a detection or a speculation spotter.
  KeywordSpotterOrchestra(std::shared_ptr<RecognitionContext> context, std::vector<KeywordSpotterPtr> spotters);
  ~KeywordSpotterOrchestra();
  KeywordSpotterOrchestra(const KeywordSpotterOrchestra&) = delete;
  KeywordSpotterOrchestra& operator=(const KeywordSpotterOrchestra&) = delete;

  // One spotter per entry of "keyword-orchestra" / "keyword-spotters", made
  // by `maker`, in configuration order.
  static boost::shared_ptr<KeywordSpotterOrchestra> create(const Json& config, const KeywordSpotterMaker& maker,
                                                           const KeywordSpotterBuildInputs& inputs);

  const std::vector<SpotterEntry>& spotters() const { return entries_; }
  const std::set<std::string>& detectionKeywords() const { return detectionKeywords_; }

  // Switches on the disabled spotters of a detection keyword, reset to the
  // current frame count; false when the keyword is not one or nothing
  // changed.
  bool enableKeyword(const std::string& name);
  bool disableKeyword(const std::string& name);
  // One name per enabled spotter, with its type when not a detection one.
  std::vector<std::string> enabledKeywordNames() const;
  // Over all spotters: the largest keyword length plus detection latency.
  int32_t maxHistoryFrames() const;
  // Over the enabled spotters; 0 when none is enabled.
  int32_t maxScoreDiffTrackingWindowNumFrames() const;

  void process(const boost::shared_ptr<FramePayload>& frame);
  void sessionEnd();
  uint64_t frameCount() const { return frameCount_; }

  // Observers of the accepts (kind 3) of enabled spotters.
  void addObserver(const KeywordSpotterObserverPtr& observer) { observers_.push_back(observer); }

 private:
  class DetectionHandler;
  void handleDetection(const std::shared_ptr<DetectionEvent>& event);

  std::shared_ptr<RecognitionContext> context_;
  std::vector<SpotterEntry> entries_;
  std::set<std::string> detectionKeywords_;
  std::set<std::string> speculationKeywords_;
  boost::shared_ptr<DetectionHandler> handler_;
  std::vector<KeywordSpotterObserverPtr> observers_;
  uint64_t frameCount_ = 0;
};

}  // namespace ravix
