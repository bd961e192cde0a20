// The last two stages of the content-recognition pipeline: the sink
// processor packs each full run of fingerprint bitmasks into a fingerprint,
// the notifier hands it to the client with the audio samples it covers.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "ravix/fingerprinter/fingerprint_sink.h"
#include "ravix/lookaheadmetadata/fingerprint.h"
#include "ravix/primitives/frame_payload.h"
#include "ravix/processing/processor.h"
#include "ravix_export.h"

namespace ravix {
namespace acr {

struct FingerprintPayload {
  FingerprintPayload(boost::shared_ptr<const lookaheadmetadata::Fingerprint> fingerprint, int64_t frameIndex)
      : fingerprint(std::move(fingerprint)), frameIndex(frameIndex) {}
  boost::shared_ptr<const lookaheadmetadata::Fingerprint> fingerprint;
  int64_t frameIndex;
};
using FingerprintPayloadPtr = boost::shared_ptr<FingerprintPayload>;

class RAVIX_API FingerprintSinkProcessor
    : public FingerprintSink,
      public Processor<boost::shared_ptr<FramePayload>, FingerprintPayloadPtr> {
 public:
  FingerprintSinkProcessor(uint32_t maxBitmaskLengthMsec, const RavixRecognitionFrameModel& frameModel, int p);
  void process(boost::shared_ptr<FramePayload> frame) override;
};

class RAVIX_API AcrResultNotifier : public Processor<FingerprintPayloadPtr, FingerprintPayloadPtr> {
 public:
  AcrResultNotifier(std::shared_ptr<RecognitionContext> context, int n);
  void process(FingerprintPayloadPtr payload) override;
  const std::string& config() const { return config_; }

 private:
  std::shared_ptr<RecognitionContext> context_;
  std::string config_;
};

}  // namespace acr
}  // namespace ravix
