// Utterances the client delimits itself: it reports start and end sample
// indexes by utterance index; each is mapped to a local frame, where the
// utterance opens or closes with the same notifications, metadata and
// metrics as the controller's.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <vector>

#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API ExternalUtteranceDetectionProcessor : public FrontendProcessor {
 public:
  struct BoundaryEvent {
    uint64_t sample = 0;
    uint64_t latestEndSample = 0;
    int64_t clientTime = 0;
    std::chrono::steady_clock::time_point received;
  };
  enum State : int { kWaitingForStart = 0, kStartPending = 1, kInUtterance = 2, kEndPending = 3 };

  explicit ExternalUtteranceDetectionProcessor(ContextPtr context);
  // Run on the pipeline thread (queued by the engine's interface).
  void onExternalStartOfUtterance(uint64_t uttIdx, uint64_t sample, int64_t clientTime);
  void onExternalEndOfUtterance(uint64_t uttIdx, uint64_t sample, int64_t clientTime);
  int state() const { return state_; }

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;
  void onSessionEnd() override;

 private:
  uint64_t currentUtterance() const;
  void report(const FramePayloadPtr& payload, int flag) const;
  void openUtterance(const FramePayloadPtr& frame);
  void closeUtterance(const FramePayloadPtr& frame, bool forced);
  BoundaryEvent boundary(uint64_t sample, int64_t clientTime) const;

  int state_ = kWaitingForStart;
  uint64_t latestEndSample_ = 0;
  std::list<FramePayloadPtr> buffer_;
  std::vector<BoundaryEvent> mSouEvents;
  std::vector<BoundaryEvent> mEouEvents;
  uint64_t firstFrame_ = 0;
};

}  // namespace ravix
