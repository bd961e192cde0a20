// Frames kept from the decoder: those before a sample the client names,
// and digital silence (ending the session downstream when it begins); and
// the notifier that counts runs of digital silence behind a delay window.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API UtteranceGatekeeper : public FrontendProcessor {
 public:
  explicit UtteranceGatekeeper(ContextPtr context, const std::string& name = "UtteranceGatekeeper");
  // "Expected dropSamplesBefore to be non-negative but it was actually <v>
  // at <file>:<line>" for a negative index; applies from the next frame on.
  void dropSamplesBefore(int64_t sampleIndex);
  uint64_t droppedBefore() const { return dropSamplesBefore_; }

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  uint64_t dropSamplesBefore_ = 0;
};

class RAVIX_API DigitalSilenceGatekeeper : public FrontendProcessor {
 public:
  explicit DigitalSilenceGatekeeper(ContextPtr context, const std::string& name = "DigitalSilenceGatekeeper");

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  bool inSilence_ = false;
};

class RAVIX_API DigitalSilenceNotifier : public FrontendProcessor {
 public:
  // The window length and the mute-status property come from the
  // context's recogniser settings; a window below 1 frame is refused
  // ("assertion \"mBufferNumFrames >= 1\" failed").
  explicit DigitalSilenceNotifier(ContextPtr context);
  uint32_t runLength() const { return runLength_; }

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  void logRun();

  std::deque<bool> window_;
  int32_t mBufferNumFrames;
  std::string muteProperty_;
  uint32_t runLength_ = 0;
};

}  // namespace ravix
